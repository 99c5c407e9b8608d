--TEST--
Port\Serial: no clone, no serializing, no properties; close() and what a closed port's methods do
--FILE--
<?php
require __DIR__ . '/serial_helpers.inc';
use Port\Serial;

$serial = new Serial('loop://', timeout: 0);
echo "-- the object\n";
foreach ([
    fn() => clone $serial,
    fn() => serialize($serial),
    fn() => unserialize('O:11:"Port\Serial":0:{}'),
    fn() => $serial->speed = 9600,
    fn() => (array) $serial,
    fn() => get_object_vars($serial),
    fn() => json_encode($serial),
    fn() => $serial->__construct('loop://'),
    fn() => (new ReflectionClass(Serial::class))->newInstanceWithoutConstructor(),
    fn() => new Port\SerialException('why') instanceof RuntimeException,
] as $call) {
    echo outcome($call), "\n";
}
var_dump($serial);
echo "-- still open, as it was\n";
var_dump($serial->isOpen(), $serial->getPort(), $serial->write('x'), $serial->read());

echo "-- closed\n";
$serial->write('left behind');
var_dump($serial->close(), $serial->close(), $serial->isOpen(), $serial->getPort());
foreach ([
    'write' => fn() => $serial->write('x'),
    'read' => fn() => $serial->read(),
    'readLine' => fn() => $serial->readLine(),
    'available' => fn() => $serial->available(),
    'drain' => fn() => $serial->drain(),
    'discardInput' => fn() => $serial->discardInput(),
    'discardOutput' => fn() => $serial->discardOutput(),
    'setDtr' => fn() => $serial->setDtr(true),
    'setRts' => fn() => $serial->setRts(false),
    'setBreak' => fn() => $serial->setBreak(true),
    'sendBreak' => fn() => $serial->sendBreak(),
    'getCts' => fn() => $serial->getCts(),
    'getDsr' => fn() => $serial->getDsr(),
    'getRi' => fn() => $serial->getRi(),
    'getCd' => fn() => $serial->getCd(),
    'reconfigure' => fn() => $serial->reconfigure(19200),
    'setTimeout' => fn() => $serial->setTimeout(1),
    'setWriteTimeout' => fn() => $serial->setWriteTimeout(1),
] as $method => $call) {
    echo $method, ': ', outcome($call), "\n";
}
echo "-- a failed constructor leaves nothing open behind, and the object is gone\n";
echo outcome(fn() => new Serial('/dev/no-such-serial-port')), "\n";
?>
--EXPECTF--
-- the object
Error: Trying to clone an uncloneable object of class Port\Serial
Exception: Serialization of 'Port\Serial' is not allowed
Exception: Unserialization of 'Port\Serial' is not allowed
Error: Cannot create dynamic property Port\Serial::$speed
array (
)
array (
)
"{}"
Error: Cannot call Port\Serial::__construct() twice
ReflectionException: Class Port\Serial is an internal class marked as final that cannot be instantiated without invoking its constructor
true
object(Port\Serial)#%d (0) {
}
-- still open, as it was
bool(true)
string(7) "loop://"
int(1)
string(1) "x"
-- closed
NULL
NULL
bool(false)
string(7) "loop://"
write: Port\SerialException: Cannot write to loop://: the port is closed
read: Port\SerialException: Cannot read from loop://: the port is closed
readLine: Port\SerialException: Cannot read from loop://: the port is closed
available: Port\SerialException: Cannot count the bytes waiting on loop://: the port is closed
drain: Port\SerialException: Cannot drain the output of loop://: the port is closed
discardInput: Port\SerialException: Cannot discard the input of loop://: the port is closed
discardOutput: Port\SerialException: Cannot discard the output of loop://: the port is closed
setDtr: Port\SerialException: Cannot set DTR on loop://: the port is closed
setRts: Port\SerialException: Cannot set RTS on loop://: the port is closed
setBreak: Port\SerialException: Cannot set the break on loop://: the port is closed
sendBreak: Port\SerialException: Cannot send a break on loop://: the port is closed
getCts: Port\SerialException: Cannot read CTS of loop://: the port is closed
getDsr: Port\SerialException: Cannot read DSR of loop://: the port is closed
getRi: Port\SerialException: Cannot read RI of loop://: the port is closed
getCd: Port\SerialException: Cannot read CD of loop://: the port is closed
reconfigure: Port\SerialException: Cannot reconfigure loop://: the port is closed
setTimeout: Port\SerialException: Cannot set the time-out of loop://: the port is closed
setWriteTimeout: Port\SerialException: Cannot set the write time-out of loop://: the port is closed
-- a failed constructor leaves nothing open behind, and the object is gone
Port\SerialException: Cannot open /dev/no-such-serial-port: no such device: %s
