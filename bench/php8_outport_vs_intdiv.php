<?php
// One million port_outport calls against one million intdiv calls in the same run: the cost of a
// port function call on PHP 8 relative to a plain internal function. Run on the virtual devices:
//   PORT_DEVICES=virtual php -d extension=build/php8/port.so bench/php8_outport_vs_intdiv.php
// With the yardstick extension loaded too (-d extension=build/php8/port_hand.so), it also times a
// hand-written port_outport, with and without the fault guard.
$calls = (int)($argv[1] ?? 1000000);

function measure(callable $loop): float
{
    $best = INF;
    for ($attempt = 0; $attempt < 3; ++$attempt) {
        $start = hrtime(true);
        $loop();
        $best = min($best, hrtime(true) - $start);
    }
    return $best;
}

$outport = measure(function () use ($calls) {
    for ($i = 0; $i < $calls; ++$i) {
        port_outport(888, $i);
    }
});
$intdiv = measure(function () use ($calls) {
    for ($i = 0; $i < $calls; ++$i) {
        intdiv(888, 7);
    }
});
$hand = [];
if (function_exists('hand_outport')) {
    $hand['hand_outport'] = measure(function () use ($calls) {
        for ($i = 0; $i < $calls; ++$i) {
            hand_outport(888, $i);
        }
    });
    $hand['hand, no guard'] = measure(function () use ($calls) {
        for ($i = 0; $i < $calls; ++$i) {
            hand_outport_unguarded(888, $i);
        }
    });
}
$empty = measure(function () use ($calls) {
    for ($i = 0; $i < $calls; ++$i) {
    }
});

printf("calls:          %d (best of 3 runs)\n", $calls);
printf("port_outport:   %.1f ns per call\n", $outport / $calls);
printf("intdiv:         %.1f ns per call\n", $intdiv / $calls);
foreach ($hand as $name => $time) {
    printf("%-15s %.1f ns per call (ratio to intdiv %.2f)\n", "$name:", $time / $calls, $time / $intdiv);
}
printf("empty loop:     %.1f ns per turn\n", $empty / $calls);
printf("ratio:          %.2f (port_outport / intdiv, loop included)\n", $outport / $intdiv);
printf("ratio of calls: %.2f (loop taken out)\n", ($outport - $empty) / max(1, $intdiv - $empty));
