--TEST--
Port\Serial on a pseudo-terminal: 1 MiB of every byte value each way with a Python device, in one read and one write
--SKIPIF--
<?php require __DIR__ . '/serial_helpers.inc'; echo serial_skip_reason() ?? terminal_skip_reason(); ?>
--FILE--
<?php
require __DIR__ . '/serial_helpers.inc';
use Port\Serial;

const MIB = 1 << 20;
$peer = new Peer();
$serial = new Serial($peer->path(), 115200, timeout: 30, writeTimeout: 30);
var_dump($serial->getPort() === $peer->path());

echo "-- to the device\n";
$peer->ask('expect ' . MIB);
var_dump($serial->write(pattern(MIB)));
$serial->drain();
echo $peer->line(), "\n";

echo "-- from the device, in one read\n";
$peer->say('send ' . MIB);
$got = $serial->read(MIB);
echo $peer->line(), "\n";
var_dump(strlen($got), $got === pattern(MIB));

echo "-- from the device, in a read larger than the first string the read makes\n";
$peer->say('send ' . (3 * MIB + 5));
$got = $serial->read(3 * MIB + 5);
echo $peer->line(), "\n";
var_dump(strlen($got), $got === pattern(3 * MIB + 5));

echo "-- both ways at once, with the device sending back what it gets\n";
$peer->ask('echo on');
$sent = pattern(256 * 1024);
var_dump($serial->write($sent), $serial->read(strlen($sent)) === $sent);
?>
--EXPECT--
bool(true)
-- to the device
int(1048576)
got 1048576 matching
-- from the device, in one read
sent 1048576
int(1048576)
bool(true)
-- from the device, in a read larger than the first string the read makes
sent 3145733
int(3145733)
bool(true)
-- both ways at once, with the device sending back what it gets
int(262144)
bool(true)
