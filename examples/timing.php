<?php
// Measures how precisely port_delayus waits, with the microsecond timer, and port_delay with the
// millisecond timer.
//
//   php -n -d extension=build/php8/port.so examples/timing.php

if (!extension_loaded('port')) {
    fwrite(STDERR, "The port module is not loaded: run php with -d extension=/path/to/port.so\n");
    exit(1);
}

$rounds = 5;
echo "port_delayus, $rounds rounds each (microseconds):\n";
printf("%10s %10s %10s %10s %10s\n", 'asked', 'shortest', 'mean', 'longest', 'mean late');
foreach ([10, 50, 100, 500, 1000, 5000, 20000] as $us) {
    $took = [];
    for ($i = 0; $i < $rounds; $i++) {
        port_timeinitus();
        port_delayus($us);
        $took[] = port_timereadus();
    }
    $mean = array_sum($took) / $rounds;
    printf("%10d %10d %10.1f %10d %10.1f\n", $us, min($took), $mean, max($took), $mean - $us);
}

echo "\nport_delay, $rounds rounds each (milliseconds):\n";
printf("%10s %10s %10s\n", 'asked', 'shortest', 'longest');
foreach ([1, 10, 50] as $ms) {
    $took = [];
    for ($i = 0; $i < $rounds; $i++) {
        port_timeinit();
        port_delay($ms);
        $took[] = port_timeread();
    }
    printf("%10d %10d %10d\n", $ms, min($took), max($took));
}
