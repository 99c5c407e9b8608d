<?php
// One million port_outport calls against one million intdiv calls in the same run: the cost of a
// port function call on PHP 8 relative to a plain internal function. Run on the virtual devices:
//   PORT_DEVICES=virtual php -d extension=build/php8/port.so bench/php8_outport_vs_intdiv.php
// With the yardstick extension loaded too (-d extension=build/php8/port_hand.so), it also times a
// hand-written port_outport, with and without the fault guard.
//
// The calls run in rounds of 100 000, the loops taking turns round by round, so that a change in
// the machine's speed during the run (a shared machine's clock and neighbours) falls on all of
// them alike. Reported: the mean over all calls and the fastest round, both per call.
$calls = (int)($argv[1] ?? 1000000);
$round = min($calls, 100000);
$rounds = intdiv($calls, $round);

$loops = require __DIR__ . '/php8_loops.php';

$total = array_fill_keys(array_keys($loops), 0);
$fastest = array_fill_keys(array_keys($loops), INF);
foreach ($loops as $loop) { // warm up
    $loop($round);
}
for ($r = 0; $r < $rounds; ++$r) {
    foreach ($loops as $name => $loop) {
        $start = hrtime(true);
        $loop($round);
        $time = hrtime(true) - $start;
        $total[$name] += $time;
        $fastest[$name] = min($fastest[$name], $time);
    }
}

$made = $rounds * $round;
printf("calls:          %d each, in %d rounds of %d taking turns\n", $made, $rounds, $round);
printf("%-23s %10s %10s %16s %16s\n", '', 'mean ns', 'fastest ns', 'mean / intdiv', 'fastest / intdiv');
foreach ($loops as $name => $loop) {
    printf("%-23s %10.1f %10.1f %16.2f %16.2f\n", "$name:", $total[$name] / $made,
        $fastest[$name] / $round, $total[$name] / $total['intdiv'],
        $fastest[$name] / $fastest['intdiv']);
}
printf("ratio:          %.2f (port_outport / intdiv over all calls, loop included; fastest rounds %.2f)\n",
    $total['port_outport'] / $total['intdiv'], $fastest['port_outport'] / $fastest['intdiv']);
