<?php
// One loop of N calls, for counting instructions per loop turn (php8_count_instructions.sh):
//   php bench/php8_loop.php KIND N
// KIND is port_outport, intdiv, hand_outport, hand_outport_unguarded (port_hand.so) or empty.
[, $kind, $n] = $argv + [null, 'port_outport', '100000'];
$n = (int)$n;
switch ($kind) {
case 'port_outport':
    for ($i = 0; $i < $n; ++$i) {
        port_outport(888, $i);
    }
    break;
case 'intdiv':
    for ($i = 0; $i < $n; ++$i) {
        intdiv(888, 7);
    }
    break;
case 'hand_outport':
    for ($i = 0; $i < $n; ++$i) {
        hand_outport(888, $i);
    }
    break;
case 'hand_outport_unguarded':
    for ($i = 0; $i < $n; ++$i) {
        hand_outport_unguarded(888, $i);
    }
    break;
case 'empty':
    for ($i = 0; $i < $n; ++$i) {
    }
    break;
default:
    fwrite(STDERR, "unknown loop $kind\n");
    exit(2);
}
