--TEST--
port on the virtual devices: what is played is captured next, busy for the playing time; rate and sample size
--ENV--
PORT_DEVICES=virtual
--FILE--
<?php
// Waits, at most $limit ms, while a sound plays; how long it was busy in ms.
function wait_while_busy(int $limit = 3000): float {
    $start = hrtime(true);
    for ($waited = 0; port_soundbusy() && $waited < $limit; $waited += 2) {
        port_delay(2);
    }
    return (hrtime(true) - $start) / 1e6;
}

function capture(int $size): string {
    return port_soundin(str_repeat('.', $size), $size);
}

echo "-- the device and its defaults\n";
var_dump(port_soundis(), port_soundbusy(), port_soundgetrate(), port_soundgetbytes());

echo "-- round trips\n";
$tone = '';
for ($i = 0; $i < 1000; $i++) {
    $tone .= chr(128 + (int) round(100 * sin(2 * M_PI * $i / 25)));
}
foreach (["abc", "\x00\x80\xff\x00", "x", $tone] as $played) {
    port_soundout($played, strlen($played));
    wait_while_busy();
    $captured = capture(strlen($played));
    echo strlen($played), ' bytes: ', strlen($played) > 16 ? var_export($captured === $played, true) : bin2hex($captured), "\n";
}
echo 'only the first bytes: ', (port_soundout("abcdef", 3) ?? 'NULL'), ' ', bin2hex(capture(4)), "\n";

echo "-- silence where nothing was played\n";
echo bin2hex(capture(4)), "\n";
port_soundout("ab", 2);
port_soundout("cd", 2);
echo 'two sounds, then more: ', bin2hex(capture(6)), "\n";
var_dump(capture(0));

echo "-- soundsetbytes takes 1 or 2 and returns the value in force\n";
foreach ([3, 0, 2, 65535, 65537, -1, 1, 2] as $bytes) {
    echo $bytes, ': ', port_soundsetbytes($bytes), ', get ', port_soundgetbytes(), "\n";
}
echo '16-bit silence and round trip: ', bin2hex(capture(4)), ' ';
port_soundout("\x01\x02\x03\x04", 4);
echo bin2hex(capture(6)), "\n";
port_soundsetbytes(1);

echo "-- soundsetrate takes 1 to 65535 (0 is ignored)\n";
foreach ([8000, 0, 44100, 1, 65535, 65536, 70000, 11025] as $rate) {
    port_soundsetrate($rate);
    echo $rate, ': ', port_soundgetrate(), "\n";
}

echo "-- busy while it plays\n";
$fifth = str_repeat("\x80", 2205);     // 0.2 s at 11025 Hz, 1 byte a sample
$start = hrtime(true);
port_soundout($fifth, strlen($fifth));
$returned = (hrtime(true) - $start) / 1e6;
echo 'soundout returns at once: ', var_export($returned < 150, true), ', busy: ', var_export(port_soundbusy(), true), "\n";
$busy = wait_while_busy();
echo 'busy for 0.2 s: ', var_export($busy >= 180 && $busy < 2500, true), ', then busy: ', var_export(port_soundbusy(), true), "\n";
echo 'captured: ', var_export(capture(2205) === $fifth, true), "\n";
port_soundout($fifth, strlen($fifth));
$start = hrtime(true);
port_soundout('z', 1);
$waited = (hrtime(true) - $start) / 1e6;
echo 'the next soundout waits for the sound before: ', var_export($waited >= 180 && $waited < 2500, true), "\n";
wait_while_busy();
echo 'both captured: ', var_export(capture(2206) === $fifth . 'z', true), "\n";
port_soundsetrate(22050);
port_soundout($fifth, strlen($fifth));
$busy = wait_while_busy();
echo 'at 22050 Hz busy for 0.1 s: ', var_export($busy >= 90 && $busy < 2500, true), "\n";
port_soundsetbytes(2);
port_soundout($fifth . 'x', strlen($fifth) + 1);
$busy = wait_while_busy();
echo 'with 2 bytes a sample busy for 0.05 s: ', var_export($busy >= 45 && $busy < 2500, true), "\n";
?>
--EXPECT--
-- the device and its defaults
bool(true)
bool(false)
int(11025)
int(1)
-- round trips
3 bytes: 616263
4 bytes: 0080ff00
1 bytes: 78
1000 bytes: true
only the first bytes: NULL 61626380
-- silence where nothing was played
80808080
two sounds, then more: 616263648080
string(0) ""
-- soundsetbytes takes 1 or 2 and returns the value in force
3: 1, get 1
0: 1, get 1
2: 2, get 2
65535: 2, get 2
65537: 1, get 1
-1: 1, get 1
1: 1, get 1
2: 2, get 2
16-bit silence and round trip: 00000000 010203040000
-- soundsetrate takes 1 to 65535 (0 is ignored)
8000: 8000
0: 8000
44100: 44100
1: 1
65535: 65535
65536: 65535
70000: 4464
11025: 11025
-- busy while it plays
soundout returns at once: true, busy: true
busy for 0.2 s: true, then busy: false
captured: true
the next soundout waits for the sound before: true
both captured: true
at 22050 Hz busy for 0.1 s: true
with 2 bytes a sample busy for 0.05 s: true
