<?php
// Plays a short sine tone, waits while it plays, then captures as many bytes and shows them.
//
//   php -n -d extension=build/php8/port.so examples/sound_loop.php [PLAYBACK [CAPTURE]]
//
// PLAYBACK and CAPTURE are ALSA devices (hw:0,0, plughw:1,0, ...): PORT_SOUND_OUT's and
// PORT_SOUND_IN's, else "default", unless given (CAPTURE is PLAYBACK's when only that is); the
// example names them before it opens them. 8-bit unsigned samples (silence is 128) at 11025 Hz. On
// real devices the capture records the microphone or line input; PORT_DEVICES=virtual captures
// exactly what was played.

if (!extension_loaded('port')) {
    fwrite(STDERR, "The port module is not loaded: run php with -d extension=/path/to/port.so\n");
    exit(1);
}

$rate = 11025;
$frequency = 441;
$seconds = 0.25;

// The port library reads PORT_SOUND_OUT and PORT_SOUND_IN at its first sound call: set before it,
// they count.
if (isset($argv[1])) {
    putenv("PORT_SOUND_OUT=$argv[1]");
    putenv('PORT_SOUND_IN=' . ($argv[2] ?? $argv[1]));
}
$device = fn(string $variable) => (string) getenv($variable) ?: 'default';
echo 'Playback on ', $device('PORT_SOUND_OUT'), ', capture from ', $device('PORT_SOUND_IN'),
    " (unless PORT_DEVICES makes them virtual)\n";
echo 'Sound devices: ', port_soundis() ? 'capture and playback can be opened' : 'not available', "\n";
port_soundsetrate($rate);
$bytes = port_soundsetbytes(1);
echo 'Format: ', port_soundgetrate(), ' Hz, ', $bytes, " byte a sample\n";

$size = (int) ($rate * $seconds);
$tone = '';
for ($i = 0; $i < $size; $i++) {
    $tone .= chr(128 + (int) round(100 * sin(2 * M_PI * $frequency * $i / $rate)));
}
echo "Playing $size bytes ($frequency Hz for $seconds s)\n";
$start = microtime(true);
port_soundout($tone, $size);

// Waits while it plays, never more than 2 s beyond the tone's own length.
$limit_ms = (int) ($seconds * 1000) + 2000;
for ($waited = 0; port_soundbusy() && $waited < $limit_ms; $waited += 10) {
    port_delay(10);
}
printf("Played for about %d ms%s\n", (microtime(true) - $start) * 1000,
    port_soundbusy() ? ' (still busy, gave up waiting)' : '');

$captured = port_soundin(str_repeat("\x80", $size), $size);
$values = array_values(unpack('C*', $captured) ?: []);
echo 'Captured ', strlen($captured), " bytes\n";
echo 'First values: ', implode(' ', array_slice($values, 0, 16)), "\n";
if ($values !== []) {
    echo 'Range: ', min($values), ' to ', max($values),
        $captured === $tone ? ' (the same bytes as played)' : '', "\n";
}
