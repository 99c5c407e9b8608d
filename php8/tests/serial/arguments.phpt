--TEST--
Port\Serial: every bad argument throws ValueError naming it, a wrong type TypeError; named arguments and defaults
--FILE--
<?php
require __DIR__ . '/serial_helpers.inc';
use Port\Serial;

echo "-- the constructor: checked before anything is opened\n";
foreach ([
    fn() => new Serial(''),
    fn() => new Serial("/dev/tty\0S0"),
    fn() => new Serial('loop://', 0),
    fn() => new Serial('loop://', -9600),
    fn() => new Serial('loop://', 20000001),
    fn() => new Serial('loop://', parity: 'X'),
    fn() => new Serial('loop://', parity: ''),
    fn() => new Serial('loop://', parity: 'NO'),
    fn() => new Serial('loop://', dataBits: 4),
    fn() => new Serial('loop://', dataBits: 9),
    fn() => new Serial('loop://', stopBits: 0),
    fn() => new Serial('loop://', stopBits: 1.25),
    fn() => new Serial('loop://', stopBits: 3),
    fn() => new Serial('loop://', stopBits: NAN),
    fn() => new Serial('loop://', flowControl: 'dsrdtr'),
    fn() => new Serial('loop://', flowControl: ''),
    fn() => new Serial('loop://', timeout: -0.001),
    fn() => new Serial('loop://', timeout: NAN),
    fn() => new Serial('loop://', timeout: -INF),
    fn() => new Serial('loop://', writeTimeout: -1),
] as $call) {
    echo outcome($call), "\n";
}

echo "-- the port's forms: one the library cannot read is the argument's fault\n";
foreach (['/tmp/ttyS0', '/dev/../dev/ttyS0', 'COM0', 'COM01', 'ttyS0', 'socket://127.0.0.1', 'rfc2217://:2217',
    'loop://x'] as $port) {
    echo json_encode($port), ': ', preg_replace('/ \(bad settings text: .*\)$/', ' (bad settings text: ...)',
        outcome(fn() => new Serial($port))), "\n";
}

echo "-- types, from the argument information\n";
foreach ([
    fn() => new Serial(),
    fn() => new Serial([]),
    fn() => new Serial('loop://', 'fast'),
    fn() => new Serial('loop://', 9600, 'N', 8, 'one'),
    fn() => new Serial('loop://', exclusive: []),
    fn() => new Serial('loop://', timeout: 'never'),
    fn() => new Serial('loop://', speed: 9600),
    fn() => new Serial('loop://', 9600, 'N', 8, 1, 'none', 1.0, null, true, 'more'),
    fn() => Serial::list(1),
] as $call) {
    echo outcome($call), "\n";
}

$serial = new Serial('loop://', timeout: 0);
echo "-- the methods\n";
foreach ([
    fn() => $serial->read(-1),
    fn() => $serial->read('all'),
    fn() => $serial->readLine(''),
    fn() => $serial->readLine("\n", 0),
    fn() => $serial->readLine("\n", -5),
    fn() => $serial->readLine(maxLength: 0),
    fn() => $serial->write(),
    fn() => $serial->write([]),
    fn() => $serial->setDtr(),
    fn() => $serial->setRts([]),
    fn() => $serial->sendBreak(-0.1),
    fn() => $serial->sendBreak(NAN),
    fn() => $serial->sendBreak(4294968),
    fn() => $serial->setTimeout(-1),
    fn() => $serial->setTimeout(),
    fn() => $serial->setWriteTimeout(NAN),
    fn() => $serial->reconfigure(baudRate: 0),
    fn() => $serial->reconfigure(parity: 'x'),
    fn() => $serial->reconfigure(null, null, 10),
    fn() => $serial->reconfigure(stopBits: 2.5),
    fn() => $serial->reconfigure(flowControl: 'dtrdsr'),
    fn() => $serial->reconfigure(speed: 1200),
    fn() => $serial->getCts(true),
    fn() => $serial->available(0),
] as $call) {
    echo outcome($call), "\n";
}
echo "-- a refused argument changes nothing: the port is open and as it was\n";
var_dump($serial->isOpen(), $serial->write('ok'), $serial->read(5));

echo "-- named arguments, in any order, and the rest their defaults\n";
foreach ([
    fn() => new Serial(timeout: 0, port: 'loop://', parity: 'e', dataBits: 7, stopBits: 2),
    fn() => new Serial('loop://', 115200, flowControl: 'RTSCTS', stopBits: 1.5, dataBits: 5),
    fn() => new Serial('loop://', baudRate: 31250, parity: 's', flowControl: 'XonXoff', timeout: null,
        writeTimeout: 0.5, exclusive: false),
    fn() => new Serial('loop://', timeout: INF, writeTimeout: 1e300),
] as $call) {
    $made = $call();
    echo get_class($made), ' ', $made->getPort(), ' open: ', var_export($made->isOpen(), true), "\n";
}
?>
--EXPECT--
-- the constructor: checked before anything is opened
ValueError: Port\Serial::__construct(): Argument #1 ($port) must not be empty
ValueError: Port\Serial::__construct(): Argument #1 ($port) must not contain any null bytes
ValueError: Port\Serial::__construct(): Argument #2 ($baudRate) must be from 1 to 20000000
ValueError: Port\Serial::__construct(): Argument #2 ($baudRate) must be from 1 to 20000000
ValueError: Port\Serial::__construct(): Argument #2 ($baudRate) must be from 1 to 20000000
ValueError: Port\Serial::__construct(): Argument #3 ($parity) must be "N", "E", "O", "M" or "S"
ValueError: Port\Serial::__construct(): Argument #3 ($parity) must be "N", "E", "O", "M" or "S"
ValueError: Port\Serial::__construct(): Argument #3 ($parity) must be "N", "E", "O", "M" or "S"
ValueError: Port\Serial::__construct(): Argument #4 ($dataBits) must be from 5 to 8
ValueError: Port\Serial::__construct(): Argument #4 ($dataBits) must be from 5 to 8
ValueError: Port\Serial::__construct(): Argument #5 ($stopBits) must be 1, 1.5 or 2
ValueError: Port\Serial::__construct(): Argument #5 ($stopBits) must be 1, 1.5 or 2
ValueError: Port\Serial::__construct(): Argument #5 ($stopBits) must be 1, 1.5 or 2
ValueError: Port\Serial::__construct(): Argument #5 ($stopBits) must be 1, 1.5 or 2
ValueError: Port\Serial::__construct(): Argument #6 ($flowControl) must be "none", "rtscts" or "xonxoff"
ValueError: Port\Serial::__construct(): Argument #6 ($flowControl) must be "none", "rtscts" or "xonxoff"
ValueError: Port\Serial::__construct(): Argument #7 ($timeout) must be null or a number of seconds from 0
ValueError: Port\Serial::__construct(): Argument #7 ($timeout) must be null or a number of seconds from 0
ValueError: Port\Serial::__construct(): Argument #7 ($timeout) must be null or a number of seconds from 0
ValueError: Port\Serial::__construct(): Argument #8 ($writeTimeout) must be null or a number of seconds from 0
-- the port's forms: one the library cannot read is the argument's fault
"\/tmp\/ttyS0": ValueError: Port\Serial::__construct(): Argument #1 ($port) must be a device path, COMn, rfc2217://HOST:PORT, socket://HOST:PORT or loop:// (bad settings text: ...)
"\/dev\/..\/dev\/ttyS0": ValueError: Port\Serial::__construct(): Argument #1 ($port) must be a device path, COMn, rfc2217://HOST:PORT, socket://HOST:PORT or loop:// (bad settings text: ...)
"COM0": ValueError: Port\Serial::__construct(): Argument #1 ($port) must be a device path, COMn, rfc2217://HOST:PORT, socket://HOST:PORT or loop:// (bad settings text: ...)
"COM01": ValueError: Port\Serial::__construct(): Argument #1 ($port) must be a device path, COMn, rfc2217://HOST:PORT, socket://HOST:PORT or loop:// (bad settings text: ...)
"ttyS0": ValueError: Port\Serial::__construct(): Argument #1 ($port) must be a device path, COMn, rfc2217://HOST:PORT, socket://HOST:PORT or loop:// (bad settings text: ...)
"socket:\/\/127.0.0.1": ValueError: Port\Serial::__construct(): Argument #1 ($port) must be a device path, COMn, rfc2217://HOST:PORT, socket://HOST:PORT or loop:// (bad settings text: ...)
"rfc2217:\/\/:2217": ValueError: Port\Serial::__construct(): Argument #1 ($port) must be a device path, COMn, rfc2217://HOST:PORT, socket://HOST:PORT or loop:// (bad settings text: ...)
"loop:\/\/x": ValueError: Port\Serial::__construct(): Argument #1 ($port) must be a device path, COMn, rfc2217://HOST:PORT, socket://HOST:PORT or loop:// (bad settings text: ...)
-- types, from the argument information
ArgumentCountError: Port\Serial::__construct() expects at least 1 argument, 0 given
TypeError: Port\Serial::__construct(): Argument #1 ($port) must be of type string, array given
TypeError: Port\Serial::__construct(): Argument #2 ($baudRate) must be of type int, string given
TypeError: Port\Serial::__construct(): Argument #5 ($stopBits) must be of type float, string given
TypeError: Port\Serial::__construct(): Argument #9 ($exclusive) must be of type bool, array given
TypeError: Port\Serial::__construct(): Argument #7 ($timeout) must be of type ?float, string given
Error: Unknown named parameter $speed
ArgumentCountError: Port\Serial::__construct() expects at most 9 arguments, 10 given
ArgumentCountError: Port\Serial::list() expects exactly 0 arguments, 1 given
-- the methods
ValueError: Port\Serial::read(): Argument #1 ($length) must be greater than or equal to 0
TypeError: Port\Serial::read(): Argument #1 ($length) must be of type int, string given
ValueError: Port\Serial::readLine(): Argument #1 ($eol) must not be empty
ValueError: Port\Serial::readLine(): Argument #2 ($maxLength) must be greater than 0
ValueError: Port\Serial::readLine(): Argument #2 ($maxLength) must be greater than 0
ValueError: Port\Serial::readLine(): Argument #2 ($maxLength) must be greater than 0
ArgumentCountError: Port\Serial::write() expects exactly 1 argument, 0 given
TypeError: Port\Serial::write(): Argument #1 ($data) must be of type string, array given
ArgumentCountError: Port\Serial::setDtr() expects exactly 1 argument, 0 given
TypeError: Port\Serial::setRts(): Argument #1 ($on) must be of type bool, array given
ValueError: Port\Serial::sendBreak(): Argument #1 ($seconds) must be from 0 to 4294967.295 seconds
ValueError: Port\Serial::sendBreak(): Argument #1 ($seconds) must be from 0 to 4294967.295 seconds
ValueError: Port\Serial::sendBreak(): Argument #1 ($seconds) must be from 0 to 4294967.295 seconds
ValueError: Port\Serial::setTimeout(): Argument #1 ($timeout) must be null or a number of seconds from 0
ArgumentCountError: Port\Serial::setTimeout() expects exactly 1 argument, 0 given
ValueError: Port\Serial::setWriteTimeout(): Argument #1 ($writeTimeout) must be null or a number of seconds from 0
ValueError: Port\Serial::reconfigure(): Argument #1 ($baudRate) must be from 1 to 20000000
ValueError: Port\Serial::reconfigure(): Argument #2 ($parity) must be "N", "E", "O", "M" or "S"
ValueError: Port\Serial::reconfigure(): Argument #3 ($dataBits) must be from 5 to 8
ValueError: Port\Serial::reconfigure(): Argument #4 ($stopBits) must be 1, 1.5 or 2
ValueError: Port\Serial::reconfigure(): Argument #5 ($flowControl) must be "none", "rtscts" or "xonxoff"
Error: Unknown named parameter $speed
ArgumentCountError: Port\Serial::getCts() expects exactly 0 arguments, 1 given
ArgumentCountError: Port\Serial::available() expects exactly 0 arguments, 1 given
-- a refused argument changes nothing: the port is open and as it was
bool(true)
int(2)
string(2) "ok"
-- named arguments, in any order, and the rest their defaults
Port\Serial loop:// open: true
Port\Serial loop:// open: true
Port\Serial loop:// open: true
Port\Serial loop:// open: true
