--TEST--
port on the virtual devices: a moving joystick, seven values of which six are axes 0..65535
--ENV--
PORT_DEVICES=virtual
--FILE--
<?php
$axes = ['port_joyx', 'port_joyy', 'port_joyz', 'port_joyr', 'port_joyu', 'port_joyv'];

// port_joystick's text as seven integers, or null when it is not seven unsigned decimals.
function values(): ?array {
    $text = port_joystick();
    return is_string($text) && preg_match('/^\d+(:\d+){6}$/', $text) ? array_map('intval', explode(':', $text)) : null;
}

function in_range(array $values): bool {
    foreach (array_slice($values, 0, 6) as $value) {
        if ($value < 0 || $value > 65535) {
            return false;
        }
    }
    return $values[6] >= 0 && $values[6] <= 0xFFFFFFFF;
}

echo "-- the text and the single values\n";
$first = values();
var_dump($first !== null && in_range($first));
foreach ([...$axes, 'port_joybutton'] as $function) {
    $value = $function();
    echo $function, ': ', is_int($value) && $value >= 0 && $value <= ($function === 'port_joybutton' ? 0xFFFFFFFF : 65535)
        ? 'in range' : var_export($value, true), "\n";
}

// Each single value lies where port_joystick's values read just before and just after it put it
// (the joystick moves meanwhile); a few tries, in case the process was held up between the reads.
foreach ([...$axes, 'port_joybutton'] as $index => $function) {
    $agrees = false;
    for ($try = 0; $try < 5 && !$agrees; $try++) {
        $before = values();
        $value = $function();
        $after = values();
        $slack = $function === 'port_joybutton' ? 0 : 200;
        $agrees = $value >= min($before[$index], $after[$index]) - $slack
            && $value <= max($before[$index], $after[$index]) + $slack
            && ($function !== 'port_joybutton' || $before[6] === $after[6]);
    }
    echo $function, ' agrees with port_joystick: ', var_export($agrees, true), "\n";
}

echo "-- over 1.2 s\n";
$samples = [];
$start = hrtime(true);
for ($i = 0; $i <= 12; $i++) {
    $samples[] = [(hrtime(true) - $start) / 1e9, values()];
    if ($i < 12) {
        port_delay(100);
    }
}
$valid = array_filter($samples, fn($sample) => $sample[1] !== null && in_range($sample[1]));
echo count($valid), " of 13 samples valid\n";
[$t0, $v0] = $samples[0];
[$t1, $v1] = $samples[12];
foreach (['X', 'Y', 'Z', 'R', 'U', 'V'] as $index => $axis) {
    echo $axis, ' moved: ', var_export($v0[$index] !== $v1[$index], true), "\n";
}

// X and Y go round a circle about the middle, once in 8 s.
$radii = array_map(fn($sample) => hypot($sample[1][0] - 32768, $sample[1][1] - 32768), $samples);
$mean = array_sum($radii) / count($radii);
echo 'X, Y on a circle: ', var_export($mean > 16384 && max($radii) - min($radii) < $mean * 0.02, true), "\n";
$angle = fn(array $values) => rad2deg(atan2($values[1] - 32768, $values[0] - 32768));
$turned = abs(fmod($angle($v1) - $angle($v0) + 540, 360) - 180);
$expected = ($t1 - $t0) * 360 / 8;
echo 'turned 45 degrees a second: ', var_export(abs($turned - $expected) < 10, true), "\n";

// The buttons step once a second: they change, at most once in each second begun.
$masks = array_map(fn($sample) => $sample[1][6], $samples);
$changes = 0;
for ($i = 1; $i < count($masks); $i++) {
    $changes += $masks[$i] !== $masks[$i - 1] ? 1 : 0;
}
echo 'buttons changed: ', var_export($changes >= 1 && $changes <= ceil($t1 - $t0), true), "\n";
?>
--EXPECT--
-- the text and the single values
bool(true)
port_joyx: in range
port_joyy: in range
port_joyz: in range
port_joyr: in range
port_joyu: in range
port_joyv: in range
port_joybutton: in range
port_joyx agrees with port_joystick: true
port_joyy agrees with port_joystick: true
port_joyz agrees with port_joystick: true
port_joyr agrees with port_joystick: true
port_joyu agrees with port_joystick: true
port_joyv agrees with port_joystick: true
port_joybutton agrees with port_joystick: true
-- over 1.2 s
13 of 13 samples valid
X moved: true
Y moved: true
Z moved: true
R moved: true
U moved: true
V moved: true
X, Y on a circle: true
turned 45 degrees a second: true
buttons changed: true
