--TEST--
port: I/O port functions pass 16-bit port numbers and 8-bit data and return the low 8 bits read
--SKIPIF--
<?php require __DIR__ . '/skip_without_recorder.inc'; ?>
--ENV--
RECORDER_RESULTS=INPORT=0x1FF
--FILE--
<?php
require __DIR__ . '/recorder_helpers.inc';

$log = recorder_log();

$resource = fopen('php://memory', 'r');

echo "-- inport reads the low 16 bits of the port\n";
foreach ([[888], [888 + 65536], [-1], [0x100000378], [true], [false], [null], [$resource], ['888'], [888.0], [[]],
    [new stdClass], [], [888, 1]] as $args) {
    run($log, 'port_inport', $args);
}

echo "-- only the low 8 bits of INPORT's result count\n";
foreach ([255, 0x1FF, 0x12345634, 0xFFFFFF00, 0x80, 0] as $value) {
    calls($log);
    $output = child(['RECORDER_RESULTS' => "INPORT=$value"], 'var_dump(port_inport(888));');
    echo sprintf('0x%X', $value), ': ', $output, ' -> ', implode(' ', calls($log)), "\n";
}

echo "-- outport writes the low 8 bits to the low 16-bit port\n";
foreach ([[888, 255], [888, 511], [888, -2], [-1, 0], [0x10378, 0x141], [888, true], [true, false], [null, 1],
    [888, null], [$resource, 1], ['a', 'b'], [888, 1.0], [888, '1'], [[], 1], [888], [888, 1, 2]] as $args) {
    run($log, 'port_outport', $args);
}
?>
--EXPECTF--
-- inport reads the low 16 bits of the port
port_inport(888) -> INPORT(888) => int(255)
port_inport(66424) -> INPORT(888) => int(255)
port_inport(-1) -> INPORT(65535) => int(255)
port_inport(4294968184) -> INPORT(888) => int(255)
port_inport(true) -> INPORT(65535) => int(255)
port_inport(false) -> INPORT(0) => int(255)
port_inport(NULL) -> (no port call) => NULL
port_inport(resource) -> (no port call) => NULL

Warning: Wrong parameter type for port_inport() in %s on line %d
port_inport("888") -> (no port call) => NULL

Warning: Wrong parameter type for port_inport() in %s on line %d
port_inport(888.0) -> (no port call) => NULL

Warning: Wrong parameter type for port_inport() in %s on line %d
port_inport([]) -> (no port call) => NULL

Warning: Wrong parameter type for port_inport() in %s on line %d
port_inport(object) -> (no port call) => NULL
port_inport() -> (no port call) => ArgumentCountError: Wrong parameter count for port_inport()
port_inport(888, 1) -> (no port call) => ArgumentCountError: Wrong parameter count for port_inport()
-- only the low 8 bits of INPORT's result count
0xFF: int(255) -> INPORT(888) CLOSECOM()
0x1FF: int(255) -> INPORT(888) CLOSECOM()
0x12345634: int(52) -> INPORT(888) CLOSECOM()
0xFFFFFF00: int(0) -> INPORT(888) CLOSECOM()
0x80: int(128) -> INPORT(888) CLOSECOM()
0x0: int(0) -> INPORT(888) CLOSECOM()
-- outport writes the low 8 bits to the low 16-bit port
port_outport(888, 255) -> OUTPORT(888, 255) => NULL
port_outport(888, 511) -> OUTPORT(888, 255) => NULL
port_outport(888, -2) -> OUTPORT(888, 254) => NULL
port_outport(-1, 0) -> OUTPORT(65535, 0) => NULL
port_outport(66424, 321) -> OUTPORT(888, 65) => NULL
port_outport(888, true) -> OUTPORT(888, 255) => NULL
port_outport(true, false) -> OUTPORT(65535, 0) => NULL
port_outport(NULL, 1) -> (no port call) => NULL
port_outport(888, NULL) -> (no port call) => NULL
port_outport(resource, 1) -> (no port call) => NULL

Warning: Wrong parameter type for port_outport() in %s on line %d
port_outport("a", "b") -> (no port call) => NULL

Warning: Wrong parameter type for port_outport() in %s on line %d
port_outport(888, 1.0) -> (no port call) => NULL

Warning: Wrong parameter type for port_outport() in %s on line %d
port_outport(888, "1") -> (no port call) => NULL

Warning: Wrong parameter type for port_outport() in %s on line %d
port_outport([], 1) -> (no port call) => NULL
port_outport(888) -> (no port call) => ArgumentCountError: Wrong parameter count for port_outport()
port_outport(888, 1, 2) -> (no port call) => ArgumentCountError: Wrong parameter count for port_outport()
