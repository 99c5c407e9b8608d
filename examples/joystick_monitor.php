<?php
// Prints the joystick's seven values N times, every 200 ms.
//
//   php -n -d extension=build/php8/port.so examples/joystick_monitor.php [N [DEVICE]]
//
// N defaults to 10. DEVICE is the joystick, PORT_JOYSTICK's or else /dev/input/js0 unless given;
// the example names it before it reads it. The axes read 0 to 65535 (the middle is 32768); without
// a joystick every value is 0. PORT_DEVICES=virtual gives a joystick that moves by itself.

if (!extension_loaded('port')) {
    fwrite(STDERR, "The port module is not loaded: run php with -d extension=/path/to/port.so\n");
    exit(1);
}

$count = isset($argv[1]) ? (int) $argv[1] : 10;
if ($count < 1 || $count > 100000) {
    fwrite(STDERR, "N must be 1 to 100000\n");
    exit(1);
}

// The port library reads PORT_JOYSTICK at its first joystick call: set before it, it counts.
if (isset($argv[2])) {
    putenv("PORT_JOYSTICK=$argv[2]");
}
echo 'Joystick: ', (string) getenv('PORT_JOYSTICK') ?: '/dev/input/js0',
    " (unless PORT_DEVICES makes it virtual)\n";
printf("%5s %6s %6s %6s %6s %6s %6s  %s\n", '#', 'X', 'Y', 'Z', 'R', 'U', 'V', 'buttons pressed');
for ($i = 1; $i <= $count; $i++) {
    [$x, $y, $z, $r, $u, $v, $buttons] = array_map('intval', explode(':', port_joystick()));
    $pressed = [];
    for ($button = 0; $button < 32; $button++) {
        if ($buttons & (1 << $button)) {
            $pressed[] = $button;
        }
    }
    printf("%5d %6d %6d %6d %6d %6d %6d  %s\n", $i, $x, $y, $z, $r, $u, $v,
        $pressed === [] ? '-' : implode(' ', $pressed));
    if ($i < $count) {
        port_delay(200);
    }
}
