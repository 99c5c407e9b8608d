--TEST--
port: serial functions pass their settings, truths and bytes to the port library and return its results
--SKIPIF--
<?php require __DIR__ . '/skip_without_recorder.inc'; ?>
--ENV--
RECORDER_RESULTS=OPENCOM=1,CTS=1,DSR=0,RI=4294967295,DCD=256,READBYTE=65
--FILE--
<?php
require __DIR__ . '/recorder_helpers.inc';

$log = recorder_log();

$resource = fopen('php://memory', 'r');

echo "-- opencom and closecom\n";
foreach ([
    ['port_opencom', ['COM1:9600,N,8,1']],
    ['port_opencom', ['COM2:19200,E,7,2']],
    ['port_opencom', [null]],
    ['port_opencom', ["COM1\0:x"]],
    ['port_opencom', [1]],
    ['port_opencom', [1.0]],
    ['port_opencom', [true]],
    ['port_opencom', [$resource]],
    ['port_opencom', []],
    ['port_opencom', ['COM1', 'COM2']],
    ['port_closecom', []],
    ['port_closecom', []],
    ['port_closecom', [1]],
] as [$function, $args]) {
    run($log, $function, $args);
}

echo "-- output lines take a truth\n";
foreach (['port_dtr', 'port_rts', 'port_txd'] as $function) {
    foreach ([[true], [false], [null], [1], ['true'], [1.0], [], [true, true]] as $args) {
        run($log, $function, $args);
    }
}

echo "-- input lines and readbyte\n";
foreach (['port_cts', 'port_dsr', 'port_ri', 'port_dcd', 'port_readbyte'] as $function) {
    run($log, $function, []);
    run($log, $function, [0]);
}

echo "-- the whole 32-bit result, not narrowed\n";
$inputs = ['CTS', 'DSR', 'RI', 'DCD', 'READBYTE', 'OPENCOM'];
foreach ([1, 0, 4294967295, 256, 2147483648, 70000] as $value) {
    calls($log);
    $results = implode(',', array_map(fn($port) => "$port=$value", $inputs));
    $output = child(['RECORDER_RESULTS' => $results],
        'foreach (["port_cts", "port_dsr", "port_ri", "port_dcd", "port_readbyte"] as $f) var_dump($f());'
        . ' var_dump(port_opencom("COM1"));');
    echo $value, ': ', $output, ' -> ', implode(' ', calls($log)), "\n";
}

echo "-- sendbyte sends the low 8 bits\n";
foreach ([[65], [256], [321], [-1], [0x100000041], [true], [false], [null], [$resource], ['65'], [65.0], [[]], [],
    [1, 2]] as $args) {
    run($log, 'port_sendbyte', $args);
}
?>
--EXPECTF--
-- opencom and closecom
port_opencom("COM1:9600,N,8,1") -> OPENCOM("COM1:9600,N,8,1") => int(1)
port_opencom("COM2:19200,E,7,2") -> OPENCOM("COM2:19200,E,7,2") => int(1)
port_opencom(NULL) -> OPENCOM("") => int(1)
port_opencom("COM1\000:x") -> OPENCOM("COM1") => int(1)

Warning: Wrong parameter type for port_opencom() in %s on line %d
port_opencom(1) -> (no port call) => NULL

Warning: Wrong parameter type for port_opencom() in %s on line %d
port_opencom(1.0) -> (no port call) => NULL

Warning: Wrong parameter type for port_opencom() in %s on line %d
port_opencom(true) -> (no port call) => NULL

Warning: Wrong parameter type for port_opencom() in %s on line %d
port_opencom(resource) -> (no port call) => NULL
port_opencom() -> (no port call) => ArgumentCountError: Wrong parameter count for port_opencom()
port_opencom("COM1", "COM2") -> (no port call) => ArgumentCountError: Wrong parameter count for port_opencom()
port_closecom() -> CLOSECOM() => NULL
port_closecom() -> CLOSECOM() => NULL
port_closecom(1) -> (no port call) => ArgumentCountError: Wrong parameter count for port_closecom()
-- output lines take a truth
port_dtr(true) -> DTR(1) => NULL
port_dtr(false) -> DTR(0) => NULL
port_dtr(NULL) -> DTR(0) => NULL

Warning: Wrong parameter type for port_dtr() in %s on line %d
port_dtr(1) -> (no port call) => NULL

Warning: Wrong parameter type for port_dtr() in %s on line %d
port_dtr("true") -> (no port call) => NULL

Warning: Wrong parameter type for port_dtr() in %s on line %d
port_dtr(1.0) -> (no port call) => NULL
port_dtr() -> (no port call) => ArgumentCountError: Wrong parameter count for port_dtr()
port_dtr(true, true) -> (no port call) => ArgumentCountError: Wrong parameter count for port_dtr()
port_rts(true) -> RTS(1) => NULL
port_rts(false) -> RTS(0) => NULL
port_rts(NULL) -> RTS(0) => NULL

Warning: Wrong parameter type for port_rts() in %s on line %d
port_rts(1) -> (no port call) => NULL

Warning: Wrong parameter type for port_rts() in %s on line %d
port_rts("true") -> (no port call) => NULL

Warning: Wrong parameter type for port_rts() in %s on line %d
port_rts(1.0) -> (no port call) => NULL
port_rts() -> (no port call) => ArgumentCountError: Wrong parameter count for port_rts()
port_rts(true, true) -> (no port call) => ArgumentCountError: Wrong parameter count for port_rts()
port_txd(true) -> TXD(1) => NULL
port_txd(false) -> TXD(0) => NULL
port_txd(NULL) -> TXD(0) => NULL

Warning: Wrong parameter type for port_txd() in %s on line %d
port_txd(1) -> (no port call) => NULL

Warning: Wrong parameter type for port_txd() in %s on line %d
port_txd("true") -> (no port call) => NULL

Warning: Wrong parameter type for port_txd() in %s on line %d
port_txd(1.0) -> (no port call) => NULL
port_txd() -> (no port call) => ArgumentCountError: Wrong parameter count for port_txd()
port_txd(true, true) -> (no port call) => ArgumentCountError: Wrong parameter count for port_txd()
-- input lines and readbyte
port_cts() -> CTS() => int(1)
port_cts(0) -> (no port call) => ArgumentCountError: Wrong parameter count for port_cts()
port_dsr() -> DSR() => int(0)
port_dsr(0) -> (no port call) => ArgumentCountError: Wrong parameter count for port_dsr()
port_ri() -> RI() => int(-1)
port_ri(0) -> (no port call) => ArgumentCountError: Wrong parameter count for port_ri()
port_dcd() -> DCD() => int(256)
port_dcd(0) -> (no port call) => ArgumentCountError: Wrong parameter count for port_dcd()
port_readbyte() -> READBYTE() => int(65)
port_readbyte(0) -> (no port call) => ArgumentCountError: Wrong parameter count for port_readbyte()
-- the whole 32-bit result, not narrowed
1: int(1) int(1) int(1) int(1) int(1) int(1) -> CTS() DSR() RI() DCD() READBYTE() OPENCOM("COM1") CLOSECOM()
0: int(0) int(0) int(0) int(0) int(0) int(0) -> CTS() DSR() RI() DCD() READBYTE() OPENCOM("COM1") CLOSECOM()
4294967295: int(-1) int(-1) int(-1) int(-1) int(-1) int(-1) -> CTS() DSR() RI() DCD() READBYTE() OPENCOM("COM1") CLOSECOM()
256: int(256) int(256) int(256) int(256) int(256) int(256) -> CTS() DSR() RI() DCD() READBYTE() OPENCOM("COM1") CLOSECOM()
2147483648: int(-2147483648) int(-2147483648) int(-2147483648) int(-2147483648) int(-2147483648) int(-2147483648) -> CTS() DSR() RI() DCD() READBYTE() OPENCOM("COM1") CLOSECOM()
70000: int(70000) int(70000) int(70000) int(70000) int(70000) int(70000) -> CTS() DSR() RI() DCD() READBYTE() OPENCOM("COM1") CLOSECOM()
-- sendbyte sends the low 8 bits
port_sendbyte(65) -> SENDBYTE(65) => NULL
port_sendbyte(256) -> SENDBYTE(0) => NULL
port_sendbyte(321) -> SENDBYTE(65) => NULL
port_sendbyte(-1) -> SENDBYTE(255) => NULL
port_sendbyte(4294967361) -> SENDBYTE(65) => NULL
port_sendbyte(true) -> SENDBYTE(255) => NULL
port_sendbyte(false) -> SENDBYTE(0) => NULL
port_sendbyte(NULL) -> (no port call) => NULL
port_sendbyte(resource) -> (no port call) => NULL

Warning: Wrong parameter type for port_sendbyte() in %s on line %d
port_sendbyte("65") -> (no port call) => NULL

Warning: Wrong parameter type for port_sendbyte() in %s on line %d
port_sendbyte(65.0) -> (no port call) => NULL

Warning: Wrong parameter type for port_sendbyte() in %s on line %d
port_sendbyte([]) -> (no port call) => NULL
port_sendbyte() -> (no port call) => ArgumentCountError: Wrong parameter count for port_sendbyte()
port_sendbyte(1, 2) -> (no port call) => ArgumentCountError: Wrong parameter count for port_sendbyte()
