--TEST--
port: timing functions pass 16-bit delays and time-outs and return the timers' 32 bits
--SKIPIF--
<?php require __DIR__ . '/skip_without_recorder.inc'; ?>
--ENV--
RECORDER_RESULTS=TIMEREAD=4294967295,TIMEREADUS=2147483648
--FILE--
<?php
require __DIR__ . '/recorder_helpers.inc';

$log = recorder_log();

$resource = fopen('php://memory', 'r');

echo "-- delays and the time-out pass the low 16 bits\n";
foreach (['port_delay', 'port_delayus', 'port_timeout'] as $function) {
    foreach ([[10], [65535], [65536], [-1], [PHP_INT_MAX], [true], [false], [null], [$resource], [10.0], ['10'], [],
        [1, 2]] as $args) {
        run($log, $function, $args);
    }
}

echo "-- timers\n";
foreach ([[], [1]] as $args) {
    run($log, 'port_timeread', $args);
    run($log, 'port_timereadus', $args);
}
foreach ([0, 1000, 2147483647, 2147483648, 4294967295] as $value) {
    calls($log);
    $output = child(['RECORDER_RESULTS' => "TIMEREAD=$value,TIMEREADUS=$value"],
        'var_dump(port_timeread(), port_timereadus());');
    echo $value, ': ', $output, ' -> ', implode(' ', calls($log)), "\n";
}

echo "-- inits and realtime\n";
foreach ([
    ['port_timeinit', []],
    ['port_timeinitus', []],
    ['port_timeinit', [1]],
    ['port_timeinitus', [1]],
    ['port_realtime', [true]],
    ['port_realtime', [false]],
    ['port_realtime', [null]],
    ['port_realtime', [1]],
    ['port_realtime', ['on']],
    ['port_realtime', []],
] as [$function, $args]) {
    run($log, $function, $args);
}
?>
--EXPECTF--
-- delays and the time-out pass the low 16 bits
port_delay(10) -> DELAY(10) => NULL
port_delay(65535) -> DELAY(65535) => NULL
port_delay(65536) -> DELAY(0) => NULL
port_delay(-1) -> DELAY(65535) => NULL
port_delay(9223372036854775807) -> DELAY(65535) => NULL
port_delay(true) -> DELAY(65535) => NULL
port_delay(false) -> DELAY(0) => NULL
port_delay(NULL) -> (no port call) => NULL
port_delay(resource) -> (no port call) => NULL

Warning: Wrong parameter type for port_delay() in %s on line %d
port_delay(10.0) -> (no port call) => NULL

Warning: Wrong parameter type for port_delay() in %s on line %d
port_delay("10") -> (no port call) => NULL
port_delay() -> (no port call) => ArgumentCountError: Wrong parameter count for port_delay()
port_delay(1, 2) -> (no port call) => ArgumentCountError: Wrong parameter count for port_delay()
port_delayus(10) -> DELAYUS(10) => NULL
port_delayus(65535) -> DELAYUS(65535) => NULL
port_delayus(65536) -> DELAYUS(0) => NULL
port_delayus(-1) -> DELAYUS(65535) => NULL
port_delayus(9223372036854775807) -> DELAYUS(65535) => NULL
port_delayus(true) -> DELAYUS(65535) => NULL
port_delayus(false) -> DELAYUS(0) => NULL
port_delayus(NULL) -> (no port call) => NULL
port_delayus(resource) -> (no port call) => NULL

Warning: Wrong parameter type for port_delayus() in %s on line %d
port_delayus(10.0) -> (no port call) => NULL

Warning: Wrong parameter type for port_delayus() in %s on line %d
port_delayus("10") -> (no port call) => NULL
port_delayus() -> (no port call) => ArgumentCountError: Wrong parameter count for port_delayus()
port_delayus(1, 2) -> (no port call) => ArgumentCountError: Wrong parameter count for port_delayus()
port_timeout(10) -> TIMEOUT(10) => NULL
port_timeout(65535) -> TIMEOUT(65535) => NULL
port_timeout(65536) -> TIMEOUT(0) => NULL
port_timeout(-1) -> TIMEOUT(65535) => NULL
port_timeout(9223372036854775807) -> TIMEOUT(65535) => NULL
port_timeout(true) -> TIMEOUT(65535) => NULL
port_timeout(false) -> TIMEOUT(0) => NULL
port_timeout(NULL) -> (no port call) => NULL
port_timeout(resource) -> (no port call) => NULL

Warning: Wrong parameter type for port_timeout() in %s on line %d
port_timeout(10.0) -> (no port call) => NULL

Warning: Wrong parameter type for port_timeout() in %s on line %d
port_timeout("10") -> (no port call) => NULL
port_timeout() -> (no port call) => ArgumentCountError: Wrong parameter count for port_timeout()
port_timeout(1, 2) -> (no port call) => ArgumentCountError: Wrong parameter count for port_timeout()
-- timers
port_timeread() -> TIMEREAD() => int(-1)
port_timereadus() -> TIMEREADUS() => int(-2147483648)
port_timeread(1) -> (no port call) => ArgumentCountError: Wrong parameter count for port_timeread()
port_timereadus(1) -> (no port call) => ArgumentCountError: Wrong parameter count for port_timereadus()
0: int(0) int(0) -> TIMEREAD() TIMEREADUS() CLOSECOM()
1000: int(1000) int(1000) -> TIMEREAD() TIMEREADUS() CLOSECOM()
2147483647: int(2147483647) int(2147483647) -> TIMEREAD() TIMEREADUS() CLOSECOM()
2147483648: int(-2147483648) int(-2147483648) -> TIMEREAD() TIMEREADUS() CLOSECOM()
4294967295: int(-1) int(-1) -> TIMEREAD() TIMEREADUS() CLOSECOM()
-- inits and realtime
port_timeinit() -> TIMEINIT() => NULL
port_timeinitus() -> TIMEINITUS() => NULL
port_timeinit(1) -> (no port call) => ArgumentCountError: Wrong parameter count for port_timeinit()
port_timeinitus(1) -> (no port call) => ArgumentCountError: Wrong parameter count for port_timeinitus()
port_realtime(true) -> REALTIME(1) => NULL
port_realtime(false) -> REALTIME(0) => NULL
port_realtime(NULL) -> REALTIME(0) => NULL

Warning: Wrong parameter type for port_realtime() in %s on line %d
port_realtime(1) -> (no port call) => NULL

Warning: Wrong parameter type for port_realtime() in %s on line %d
port_realtime("on") -> (no port call) => NULL
port_realtime() -> (no port call) => ArgumentCountError: Wrong parameter count for port_realtime()
