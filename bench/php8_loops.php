<?php
// The loops the PHP 8 benchmarks time and count, each making $n calls of one function named
// literally (so the engine calls it as it calls any internal function known when the script is
// compiled). The hand-written yardsticks are there when port_hand.so is loaded.
$loops = [
    'port_outport' => function (int $n) {
        for ($i = 0; $i < $n; ++$i) {
            port_outport(888, $i);
        }
    },
    'intdiv' => function (int $n) {
        for ($i = 0; $i < $n; ++$i) {
            intdiv(888, 7);
        }
    },
];
if (function_exists('hand_outport')) {
    $loops['hand_outport'] = function (int $n) {
        for ($i = 0; $i < $n; ++$i) {
            hand_outport(888, $i);
        }
    };
    $loops['hand_outport_unguarded'] = function (int $n) {
        for ($i = 0; $i < $n; ++$i) {
            hand_outport_unguarded(888, $i);
        }
    };
}
$loops['empty'] = function (int $n) {
    for ($i = 0; $i < $n; ++$i) {
    }
};
return $loops;
