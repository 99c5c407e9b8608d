<?php
// The loops the PHP 8 benchmarks time and count, each making $n calls of one function named
// literally with constant arguments (so the engine calls it as it calls any internal function
// known when the script is compiled). The hand-written yardsticks are there when port_hand.so is
// loaded.
$loops = [
    'port_outport' => function (int $n) {
        for ($i = 0; $i < $n; ++$i) {
            port_outport(888, 255);
        }
    },
    'port_inport' => function (int $n) {
        for ($i = 0; $i < $n; ++$i) {
            port_inport(888);
        }
    },
    'intdiv' => function (int $n) {
        for ($i = 0; $i < $n; ++$i) {
            intdiv(7, 2);
        }
    },
];
if (function_exists('hand_outport')) {
    $loops['hand_outport'] = function (int $n) {
        for ($i = 0; $i < $n; ++$i) {
            hand_outport(888, 255);
        }
    };
    $loops['hand_outport_unguarded'] = function (int $n) {
        for ($i = 0; $i < $n; ++$i) {
            hand_outport_unguarded(888, 255);
        }
    };
}
$loops['empty'] = function (int $n) {
    for ($i = 0; $i < $n; ++$i) {
    }
};

// Before anything is timed or counted: each function the loops compare with port_outport writes
// what port_outport writes, as port_inport reads it back from the virtual I/O ports; otherwise the
// figures would mean nothing.
foreach (['port_outport', 'hand_outport', 'hand_outport_unguarded'] as $writer) {
    if (!isset($loops[$writer])) {
        continue;
    }
    foreach ([0x1A5, 0x5A, -1, 0] as $value) {
        port_outport(888, 0x11);
        $writer(888, $value);
        $read = port_inport(888);
        if ($read !== ($value & 0xFF)) {
            fwrite(STDERR, sprintf("%s(888, %d) left %s at port 888, not %d: not measured\n",
                $writer, $value, var_export($read, true), $value & 0xFF));
            exit(1);
        }
    }
}
return $loops;
