--TEST--
Port\Serial on rfc2217://: pyserial's RFC 2217 server in front of its loop:// port is told the settings and lines, and carries every byte value
--SKIPIF--
<?php require __DIR__ . '/serial_helpers.inc'; echo serial_skip_reason(true); ?>
--FILE--
<?php
require __DIR__ . '/serial_helpers.inc';
use Port\Serial;

[$server, $port] = start_rfc2217_server();
$url = "rfc2217://127.0.0.1:$port";
$lines = fn(Serial $serial) => json_encode(['CTS' => $serial->getCts(), 'DSR' => $serial->getDsr(),
    'RI' => $serial->getRi(), 'CD' => $serial->getCd()]);

echo "-- the settings, at the open and changed on the open port\n";
// The server prints its port's state at each change, the settings one by one: the whole of each.
$told = fn(string $state) => $server->lineStartingWith($state) ?? "never told $state";
$serial = new Serial($url, 19200, 'E', 7, 2, timeout: 5);
echo $told('baud 19200 parity E data 7 stop 2 dtr 1 rts 1 break 0'), "\n";
$serial->reconfigure(baudRate: 300, parity: 'O', dataBits: 5, stopBits: 1.5);
echo $told('baud 300 parity O data 5 stop 1.5 dtr 1 rts 1 break 0'), "\n";
$serial->reconfigure(4000000, 'S', 6, 1);
echo $told('baud 4000000 parity S data 6 stop 1 dtr 1 rts 1 break 0'), "\n";
$serial->reconfigure(9600, 'N', 8, 1);
echo $told('baud 9600 parity N data 8 stop 1 dtr 1 rts 1 break 0'), "\n";

echo "-- every byte value, through the loop and back\n";
$values = pattern(4096);
var_dump($serial->write($values), $serial->drain(), $serial->read(4096) === $values);
$serial->write("a line\r\nrest");
echo json_encode($serial->readLine("\r\n")), ' ', json_encode($serial->read(4)), "\n";

echo "-- the lines: DTR drives DSR, RTS drives CTS, carrier and no ring, as the server reports them\n";
var_dump(eventually(fn() => $serial->getDsr() === true && $serial->getCts() === true));
echo $lines($serial), "\n";
$serial->setDtr(false);
echo $told('baud 9600 parity N data 8 stop 1 dtr 0 rts 1 break 0'), "\n";
var_dump(eventually(fn() => $serial->getDsr() === false));
$serial->setRts(false);
echo $told('baud 9600 parity N data 8 stop 1 dtr 0 rts 0 break 0'), "\n";
var_dump(eventually(fn() => $serial->getCts() === false));
echo $lines($serial), "\n";
$serial->setBreak(true);
echo $told('baud 9600 parity N data 8 stop 1 dtr 0 rts 0 break 1'), "\n";
echo "-- closing ends the held break\n";
$serial->close();
echo $told('baud 9600 parity N data 8 stop 1 dtr 0 rts 0 break 0'), "\n";

echo "-- a rate the server's port refuses\n";
[$refusing, $refusing_port] = start_rfc2217_server(['--refuse-baud', '57600']);
echo str_replace((string) $refusing_port, 'PORT', outcome(fn() => new Serial("rfc2217://127.0.0.1:$refusing_port", 57600))), "\n";
var_dump((new Serial("rfc2217://127.0.0.1:$refusing_port", 38400))->isOpen());
?>
--EXPECT--
-- the settings, at the open and changed on the open port
baud 19200 parity E data 7 stop 2 dtr 1 rts 1 break 0
baud 300 parity O data 5 stop 1.5 dtr 1 rts 1 break 0
baud 4000000 parity S data 6 stop 1 dtr 1 rts 1 break 0
baud 9600 parity N data 8 stop 1 dtr 1 rts 1 break 0
-- every byte value, through the loop and back
int(4096)
NULL
bool(true)
"a line\r\n" "rest"
-- the lines: DTR drives DSR, RTS drives CTS, carrier and no ring, as the server reports them
bool(true)
{"CTS":true,"DSR":true,"RI":false,"CD":true}
baud 9600 parity N data 8 stop 1 dtr 0 rts 1 break 0
bool(true)
baud 9600 parity N data 8 stop 1 dtr 0 rts 0 break 0
bool(true)
{"CTS":false,"DSR":false,"RI":false,"CD":true}
baud 9600 parity N data 8 stop 1 dtr 0 rts 0 break 1
-- closing ends the held break
baud 9600 parity N data 8 stop 1 dtr 0 rts 0 break 0
-- a rate the server's port refuses
Port\SerialException: Cannot open rfc2217://127.0.0.1:PORT: option refused: baud rate 57600 answered 9600 by 127.0.0.1:PORT
bool(true)
