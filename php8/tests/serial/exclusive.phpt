--TEST--
Port\Serial: several ports at once; a port held exclusively is busy for other objects, processes and port_opencom
--SKIPIF--
<?php require __DIR__ . '/serial_helpers.inc'; echo serial_skip_reason() ?? terminal_skip_reason(); ?>
--FILE--
<?php
require __DIR__ . '/serial_helpers.inc';
use Port\Serial;

$first = new Peer();
$second = new Peer();
$busy = fn(callable $open) => preg_replace(['~/dev/pts/\d+~', '/ by process \d+/'], ['PTY', ' by process N'], outcome($open));

echo "-- two devices, two objects, each with its own bytes\n";
$a = new Serial($first->path(), timeout: 5);
$b = new Serial($second->path(), timeout: 5);
$first->write('to a');
$second->write('to b');
var_dump($a->read(4), $b->read(4));

echo "-- a second object on a held device\n";
echo $busy(fn() => new Serial($first->path())), "\n";
echo "-- port_opencom on it\n";
var_dump(port_opencom($first->path() . ':9600,N,8,1'));

echo "-- another process\n";
$child = php_process('try { new Port\Serial($argv[1]); echo "opened\n"; }'
    . ' catch (Port\SerialException $e) { echo get_class($e), ": ", $e->getMessage(), "\n"; }', [$first->path()]);
echo preg_replace(['~/dev/pts/\d+~', '/ by process \d+/'], ['PTY', ' by process N'], $child->line()), "\n";

echo "-- once closed, the device is free again\n";
$a->close();
$again = new Serial($first->path(), timeout: 5);
$first->write('again');
var_dump($again->read(5));
unset($again); // the object's end closes it too
var_dump(port_opencom($first->path() . ':9600,N,8,1'));

echo "-- port_opencom's port is held against objects\n";
echo $busy(fn() => new Serial($first->path())), "\n";
port_closecom();

echo "-- a process that holds it\n";
$holder = php_process('$serial = new Port\Serial($argv[1]); echo "holding\n"; fgets(STDIN); echo "done\n";', [$first->path()]);
echo $holder->line(), "\n";
echo $busy(fn() => new Serial($first->path())), "\n";
$holder->say('');
echo $holder->line(), "\n";
$holder->end();
var_dump((new Serial($first->path()))->isOpen());

echo "-- without exclusive use, several may share a device\n";
$c = new Serial($first->path(), exclusive: false, timeout: 5);
$d = new Serial($first->path(), exclusive: false, timeout: 5);
$first->ask('expect 2');
var_dump($c->write("\0"), $d->write("\1"));
echo $first->line(), "\n";
?>
--EXPECTF--
-- two devices, two objects, each with its own bytes
string(4) "to a"
string(4) "to b"
-- a second object on a held device
Port\SerialException: Cannot open PTY: busy: %s
-- port_opencom on it
int(0)
-- another process
Port\SerialException: Cannot open PTY: busy: %s
-- once closed, the device is free again
string(5) "again"
int(1)
-- port_opencom's port is held against objects
Port\SerialException: Cannot open PTY: busy: %s
-- a process that holds it
holding
Port\SerialException: Cannot open PTY: busy: %s
done
bool(true)
-- without exclusive use, several may share a device
int(1)
int(1)
got 2 matching
