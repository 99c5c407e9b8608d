--TEST--
port on the virtual devices: delays, the millisecond and microsecond timers, the real-time switch
--ENV--
PORT_DEVICES=virtual
--FILE--
<?php
// Nanoseconds on PHP's own monotonic clock.
function now(): int {
    return hrtime(true);
}

echo "-- delayus(1000)\n";
port_timeinitus();
port_delayus(1000);
$us = port_timereadus();
var_dump($us >= 1000, $us < 500000);

echo "-- delays wait at least as long as asked\n";
foreach ([['port_delayus', 1, 1], ['port_delayus', 50, 1], ['port_delayus', 100, 1], ['port_delayus', 5000, 1],
    ['port_delayus', 65535, 1], ['port_delay', 1, 1000], ['port_delay', 30, 1000]] as [$function, $amount, $us]) {
    $start = now();
    $function($amount);
    $took = (now() - $start) / 1000;
    echo $function, '(', $amount, '): ', var_export($took >= $amount * $us && $took < $amount * $us + 500000, true), "\n";
}

// Each timer read lies between the times PHP's clock puts around its init and its read.
echo "-- the timers count from their init in their units\n";
foreach ([['port_timeinitus', 'port_timereadus', 1000, 20], ['port_timeinit', 'port_timeread', 1000000, 60]]
    as [$init, $read, $unit, $wait]) {
    $before_init = now();
    $init();
    $after_init = now();
    port_delay($wait);
    $before_read = now();
    $value = $read();
    $after_read = now();
    $least = intdiv($before_read - $after_init, $unit) - 1;
    $most = intdiv($after_read - $before_init, $unit) + 1;
    echo $read, ': ', var_export($value >= $least && $value <= $most && $value >= $wait, true), "\n";
}
$first = port_timereadus();
$second = port_timereadus();
echo 'counting up: ', var_export($second >= $first, true), "\n";

echo "-- realtime\n";
// The calling thread's nice value, scheduling policy and priority.
function scheduling(): array {
    $stat = file_get_contents('/proc/thread-self/stat');
    $fields = explode(' ', substr($stat, strrpos($stat, ')') + 2));
    return ['nice' => (int) $fields[16], 'policy' => (int) $fields[38], 'rt_priority' => (int) $fields[37]];
}
$before = scheduling();
var_dump(port_realtime(true));
$during = scheduling();
// SCHED_FIFO (policy 1) at some priority, else a nice value no higher than before.
echo 'at least as urgent: ', var_export(($during['policy'] === 1 && $during['rt_priority'] >= 1)
    || ($during['policy'] === $before['policy'] && $during['nice'] <= $before['nice']), true), "\n";
var_dump(port_realtime(false));
echo 'restored: ', var_export(scheduling() === $before, true), "\n";
?>
--EXPECT--
-- delayus(1000)
bool(true)
bool(true)
-- delays wait at least as long as asked
port_delayus(1): true
port_delayus(50): true
port_delayus(100): true
port_delayus(5000): true
port_delayus(65535): true
port_delay(1): true
port_delay(30): true
-- the timers count from their init in their units
port_timereadus: true
port_timeread: true
counting up: true
-- realtime
NULL
at least as urgent: true
NULL
restored: true
