--TEST--
Port\Serial: each reason an open fails for, in SerialException's message with the port's name
--FILE--
<?php
require __DIR__ . '/serial_helpers.inc';
use Port\Serial;

$refused = free_tcp_port();
// Takes connections (the system's backlog does) and never answers.
$silent = stream_socket_server('tcp://127.0.0.1:0');
$silent_port = (int) substr(strrchr(stream_socket_get_name($silent, false), ':'), 1);

foreach ([
    '/dev/no-such-serial-port',
    '/dev/null',
    '/dev/tty',
    "socket://127.0.0.1:$refused",
    'socket://no-such-host.invalid:2217',
    "rfc2217://127.0.0.1:$silent_port",
] as $port) {
    echo str_replace([(string) $refused, (string) $silent_port], ['PORT', 'PORT'], outcome(fn() => new Serial($port))), "\n";
}
?>
--EXPECTF--
Port\SerialException: Cannot open /dev/no-such-serial-port: no such device: %s
Port\SerialException: Cannot open /dev/null: not a terminal: %s
Port\SerialException: Cannot open /dev/tty: own terminal: %s
Port\SerialException: Cannot open socket://127.0.0.1:PORT: connection refused: %s
Port\SerialException: Cannot open socket://no-such-host.invalid:2217: name not found: %s
Port\SerialException: Cannot open rfc2217://127.0.0.1:PORT: timed out: %s
