--TEST--
Port\Serial on a pseudo-terminal: the device goes away; reads and writes then throw, and the object closes
--SKIPIF--
<?php require __DIR__ . '/serial_helpers.inc'; echo serial_skip_reason() ?? terminal_skip_reason(); ?>
--FILE--
<?php
require __DIR__ . '/serial_helpers.inc';
use Port\Serial;

$peer = new Peer();
$path = $peer->path();
$serial = new Serial($path, timeout: 5);
$peer->write('last words');
echo json_encode($serial->read(10)), "\n";

echo "-- gone while a read waits for ever\n";
$serial->setTimeout(null);
$peer->say('drop');
[$read, $ms] = timed(fn() => $serial->read(100));
echo str_replace($path, 'PTY', $read instanceof Throwable ? get_class($read) . ': ' . $read->getMessage() : json_encode($read)), "\n";
echo $peer->line(), "\n";

echo "-- then every call that needs the device\n";
foreach ([
    fn() => $serial->read(),
    fn() => $serial->readLine(),
    fn() => $serial->write('anyone?'),
] as $call) {
    echo str_replace($path, 'PTY', outcome($call)), "\n";
}
echo "-- and close, which still works, once\n";
var_dump($serial->isOpen(), $serial->close(), $serial->isOpen(), $serial->close());
?>
--EXPECTF--
"last words"
-- gone while a read waits for ever
Port\SerialException: Cannot read from PTY: connection lost: %s
dropped
-- then every call that needs the device
Port\SerialException: Cannot read from PTY: connection lost: %s
Port\SerialException: Cannot read from PTY: connection lost: %s
Port\SerialException: Cannot write to PTY: connection lost: %s (0 of 7 bytes written)
-- and close, which still works, once
bool(true)
NULL
bool(false)
NULL
