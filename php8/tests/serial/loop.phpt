--TEST--
Port\Serial on loop://: each object its own loopback plug: bytes, lines, modem lines, discards, settings
--FILE--
<?php
require __DIR__ . '/serial_helpers.inc';
use Port\Serial;

$lines = fn(Serial $serial) => json_encode(['CTS' => $serial->getCts(), 'DSR' => $serial->getDsr(),
    'RI' => $serial->getRi(), 'CD' => $serial->getCd()]);

$a = new Serial('loop://', timeout: 0.05);
$b = new Serial('loop://', 115200, 'E', 7, 2, timeout: 0.05);
echo "-- two plugs, each with its own bytes\n";
var_dump($a->write("first\n"), $b->write('second'), $a->available(), $b->available());
var_dump($b->read(100), $a->readLine(), $a->available(), $a->read(), $b->read());

echo "-- every byte value, as it was written\n";
$values = pattern(4096);
var_dump($a->write($values), $a->read(4096) === $values);

echo "-- lines: up to and including the end of line, or what came by the time-out or the length\n";
$a->write("one\r\ntwo\r\nthree\nfour");
foreach ([["\r\n", 100], ["\r\n", 100], ["\r\n", 3], ["\r\n", 100], ["\n", 100]] as [$eol, $max]) {
    echo json_encode($eol), ' ', $max, ': ', json_encode($a->readLine($eol, $max)), "\n";
}
$a->write("a line with no end");
echo json_encode($a->readLine()), "\n";

echo "-- DTR drives DSR and CD, RTS drives CTS, a break reads as RI; DTR and RTS raised on open\n";
echo $lines($a), "\n";
foreach ([[false, true, false], [true, false, false], [false, false, true], [true, true, true],
    [true, true, false]] as [$dtr, $rts, $break]) {
    $a->setDtr($dtr);
    $a->setRts($rts);
    $a->setBreak($break);
    printf("DTR=%d RTS=%d break=%d: %s\n", $dtr, $rts, $break, $lines($a));
}
echo 'the other plug: ', $lines($b), "\n";
$a->sendBreak(0.01);
echo 'after a sent break: ', $lines($a), "\n";

echo "-- discarding\n";
$a->write('thrown away');
$a->discardInput();
var_dump($a->available(), $a->read(20));
$a->discardOutput();
$a->drain();

echo "-- settings and time-outs changed on the open port\n";
var_dump($a->reconfigure(), $a->reconfigure(baudRate: 300, parity: 'o'), $a->reconfigure(null, 'M', 5, 1.5, 'xonxoff'));
$a->setTimeout(0);
[$read, $ms] = timed(fn() => $a->read(10));
echo json_encode($read), $ms < 500 ? ' at once' : " after $ms ms", "\n";
$a->write('abc');
var_dump($a->read(3), $a->write(''), $a->read(0));

echo "-- the plug holds 64 KiB: a write waits for room up to its time-out, and says how much went\n";
$full = new Serial('loop://', timeout: 0, writeTimeout: 0.1);
echo outcome(fn() => $full->write(pattern(65536 + 100))), "\n";
var_dump($full->available(), $full->read(70000) === pattern(65536), $full->write('room again'));

echo "-- one object's close leaves the other open\n";
$a->close();
var_dump($a->isOpen(), $b->isOpen(), $b->write('still'), $b->read(5));
?>
--EXPECTF--
-- two plugs, each with its own bytes
int(6)
int(6)
int(6)
int(6)
string(6) "second"
string(6) "first
"
int(0)
string(0) ""
string(0) ""
-- every byte value, as it was written
int(4096)
bool(true)
-- lines: up to and including the end of line, or what came by the time-out or the length
"\r\n" 100: "one\r\n"
"\r\n" 100: "two\r\n"
"\r\n" 3: "thr"
"\r\n" 100: "ee\nfour"
"\n" 100: ""
"a line with no end"
-- DTR drives DSR and CD, RTS drives CTS, a break reads as RI; DTR and RTS raised on open
{"CTS":true,"DSR":true,"RI":false,"CD":true}
DTR=0 RTS=1 break=0: {"CTS":true,"DSR":false,"RI":false,"CD":false}
DTR=1 RTS=0 break=0: {"CTS":false,"DSR":true,"RI":false,"CD":true}
DTR=0 RTS=0 break=1: {"CTS":false,"DSR":false,"RI":true,"CD":false}
DTR=1 RTS=1 break=1: {"CTS":true,"DSR":true,"RI":true,"CD":true}
DTR=1 RTS=1 break=0: {"CTS":true,"DSR":true,"RI":false,"CD":true}
the other plug: {"CTS":true,"DSR":true,"RI":false,"CD":true}
after a sent break: {"CTS":true,"DSR":true,"RI":false,"CD":true}
-- discarding
int(0)
string(0) ""
-- settings and time-outs changed on the open port
NULL
NULL
NULL
"" at once
string(3) "abc"
int(0)
string(0) ""
-- the plug holds 64 KiB: a write waits for room up to its time-out, and says how much went
Port\SerialException: Cannot write to loop://: timed out: %s (65536 of 65636 bytes written)
int(65536)
bool(true)
int(10)
-- one object's close leaves the other open
bool(false)
bool(true)
int(5)
string(5) "still"
