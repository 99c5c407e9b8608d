--TEST--
port on the virtual devices: a serial loopback conversation, its lines and time-outs
--ENV--
PORT_DEVICES=virtual
--FILE--
<?php
function lines(): string {
    return sprintf('CTS=%d DSR=%d RI=%d DCD=%d', port_cts(), port_dsr(), port_ri(), port_dcd());
}

// Milliseconds port_readbyte took, and what it returned.
function timed_read(): array {
    $start = hrtime(true);
    $byte = port_readbyte();
    return [$byte, (hrtime(true) - $start) / 1e6];
}

// Every byte waiting, read with the time-out in force.
function read_all(int $limit): array {
    $bytes = [];
    while (count($bytes) < $limit && ($byte = port_readbyte()) >= 0) {
        $bytes[] = $byte;
    }
    return $bytes;
}

echo "-- no port open\n";
echo lines(), "\n";
[$byte, $ms] = timed_read();
echo 'readbyte: ', $byte, $ms < 500 ? ' at once' : " after $ms ms", "\n";
port_sendbyte(65);
port_dtr(true);

echo "-- settings\n";
foreach (['COM1:9600,N,8,1', 'COM2:19200,E,7,2', ' COM1 : 115200 , O , 5 , 1.5 ', '/dev/ttyUSB0:4000000,S,6,1',
    'COM12:50,M,8,2', 'COM0:9600,N,8,1', 'COM01:9600,N,8,1', 'COM1:31250,N,8,1', 'COM1:0,N,8,1',
    'COM1:9600,X,8,1',
    'COM1:9600,N,9,1', 'COM1:9600,N,4,1', 'COM1:9600,N,8,3', '/dev/../x:9600,N,8,1', '/tmp/x:9600,N,8,1',
    '', 'COM1', 'COM1:9600,N,8'] as $settings) {
    // A second opencom closes the first port, even when its text is bad.
    echo json_encode($settings), ': ', port_opencom($settings), ', ', lines(), "\n";
}

echo "-- the default time-out is 1000 ms\n";
var_dump(port_opencom('COM1:9600,N,8,1'));
[$byte, $ms] = timed_read();
echo 'readbyte: ', $byte, $ms >= 950 && $ms < 3000 ? ' after about 1 s' : " after $ms ms", "\n";

echo "-- what is sent comes back\n";
port_timeout(50);
$message = "Hello, port!\r\n";
foreach (str_split($message) as $char) {
    port_sendbyte(ord($char));
}
foreach ([0, 255, 256, 321, -1] as $value) {
    port_sendbyte($value);
}
$received = read_all(100);
var_dump(implode('', array_map('chr', array_slice($received, 0, strlen($message)))) === $message);
echo implode(' ', array_slice($received, strlen($message))), "\n";
[$byte, $ms] = timed_read();
echo 'then readbyte: ', $byte, $ms >= 45 && $ms < 900 ? ' after about 50 ms' : " after $ms ms", "\n";
port_timeout(0);
[$byte, $ms] = timed_read();
echo 'with time-out 0: ', $byte, $ms < 40 ? ' at once' : " after $ms ms", "\n";

echo "-- 64 KiB are held, more is dropped\n";
for ($i = 0; $i < 65536 + 100; $i++) {
    port_sendbyte($i);
}
$received = read_all(70000);
$in_order = true;
foreach ($received as $i => $byte) {
    $in_order = $in_order && $byte === ($i & 0xFF);
}
var_dump(count($received), $in_order);

echo "-- DTR drives DSR and DCD, RTS drives CTS, a break reads as RI\n";
foreach ([[true, true, false], [false, true, false], [true, false, false], [false, false, false],
    [false, false, true], [true, true, true], [true, true, false]] as [$dtr, $rts, $txd]) {
    port_dtr($dtr);
    port_rts($rts);
    port_txd($txd);
    printf("DTR=%d RTS=%d TXD=%d: %s\n", $dtr, $rts, $txd, lines());
}

echo "-- opening again throws away what arrived before and raises DTR and RTS\n";
port_dtr(false);
port_rts(false);
port_sendbyte(1);
var_dump(port_opencom('COM2:9600,N,8,1'));
echo lines(), ', readbyte: ', port_readbyte(), "\n";

echo "-- closed\n";
port_sendbyte(2);
port_closecom();
echo lines(), "\n";
[$byte, $ms] = timed_read();
echo 'readbyte: ', $byte, $ms < 500 ? ' at once' : " after $ms ms", "\n";
port_closecom();
echo lines(), "\n";

echo "-- the time-out outlives closecom\n";
port_timeout(300);
port_closecom();
var_dump(port_opencom('COM1:9600,N,8,1'));
[$byte, $ms] = timed_read();
echo 'readbyte: ', $byte, $ms >= 290 && $ms < 950 ? ' after about 300 ms' : " after $ms ms", "\n";
port_closecom();
?>
--EXPECT--
-- no port open
CTS=-1 DSR=-1 RI=-1 DCD=-1
readbyte: -1 at once
-- settings
"COM1:9600,N,8,1": 1, CTS=1 DSR=1 RI=0 DCD=1
"COM2:19200,E,7,2": 1, CTS=1 DSR=1 RI=0 DCD=1
" COM1 : 115200 , O , 5 , 1.5 ": 1, CTS=1 DSR=1 RI=0 DCD=1
"\/dev\/ttyUSB0:4000000,S,6,1": 1, CTS=1 DSR=1 RI=0 DCD=1
"COM12:50,M,8,2": 1, CTS=1 DSR=1 RI=0 DCD=1
"COM0:9600,N,8,1": 0, CTS=-1 DSR=-1 RI=-1 DCD=-1
"COM01:9600,N,8,1": 0, CTS=-1 DSR=-1 RI=-1 DCD=-1
"COM1:31250,N,8,1": 1, CTS=1 DSR=1 RI=0 DCD=1
"COM1:0,N,8,1": 0, CTS=-1 DSR=-1 RI=-1 DCD=-1
"COM1:9600,X,8,1": 0, CTS=-1 DSR=-1 RI=-1 DCD=-1
"COM1:9600,N,9,1": 0, CTS=-1 DSR=-1 RI=-1 DCD=-1
"COM1:9600,N,4,1": 0, CTS=-1 DSR=-1 RI=-1 DCD=-1
"COM1:9600,N,8,3": 0, CTS=-1 DSR=-1 RI=-1 DCD=-1
"\/dev\/..\/x:9600,N,8,1": 0, CTS=-1 DSR=-1 RI=-1 DCD=-1
"\/tmp\/x:9600,N,8,1": 0, CTS=-1 DSR=-1 RI=-1 DCD=-1
"": 0, CTS=-1 DSR=-1 RI=-1 DCD=-1
"COM1": 0, CTS=-1 DSR=-1 RI=-1 DCD=-1
"COM1:9600,N,8": 0, CTS=-1 DSR=-1 RI=-1 DCD=-1
-- the default time-out is 1000 ms
int(1)
readbyte: -1 after about 1 s
-- what is sent comes back
bool(true)
0 255 0 65 255
then readbyte: -1 after about 50 ms
with time-out 0: -1 at once
-- 64 KiB are held, more is dropped
int(65536)
bool(true)
-- DTR drives DSR and DCD, RTS drives CTS, a break reads as RI
DTR=1 RTS=1 TXD=0: CTS=1 DSR=1 RI=0 DCD=1
DTR=0 RTS=1 TXD=0: CTS=1 DSR=0 RI=0 DCD=0
DTR=1 RTS=0 TXD=0: CTS=0 DSR=1 RI=0 DCD=1
DTR=0 RTS=0 TXD=0: CTS=0 DSR=0 RI=0 DCD=0
DTR=0 RTS=0 TXD=1: CTS=0 DSR=0 RI=1 DCD=0
DTR=1 RTS=1 TXD=1: CTS=1 DSR=1 RI=1 DCD=1
DTR=1 RTS=1 TXD=0: CTS=1 DSR=1 RI=0 DCD=1
-- opening again throws away what arrived before and raises DTR and RTS
int(1)
CTS=1 DSR=1 RI=0 DCD=1, readbyte: -1
-- closed
CTS=-1 DSR=-1 RI=-1 DCD=-1
readbyte: -1 at once
CTS=-1 DSR=-1 RI=-1 DCD=-1
-- the time-out outlives closecom
int(1)
readbyte: -1 after about 300 ms
