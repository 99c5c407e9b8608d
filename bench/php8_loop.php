<?php
// One loop of N calls, for counting instructions per loop turn (php8_count_instructions.sh):
//   php bench/php8_loop.php KIND N
// KIND is a loop of php8_loops.php: port_outport, port_inport, intdiv, hand_outport,
// hand_outport_unguarded (with port_hand.so loaded) or empty.
$loops = require __DIR__ . '/php8_loops.php';
[, $kind, $n] = $argv + [null, 'port_outport', '100000'];
if (!isset($loops[$kind])) {
    fwrite(STDERR, "unknown loop $kind\n");
    exit(2);
}
$loops[$kind]((int)$n);
