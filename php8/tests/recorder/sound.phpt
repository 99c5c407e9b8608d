--TEST--
port: sound functions hand over whole buffers, return the captured bytes, 16-bit settings and low-byte truths
--SKIPIF--
<?php require __DIR__ . '/skip_without_recorder.inc'; ?>
--ENV--
RECORDER_RESULTS=SOUNDIS=256,SOUNDBUSY=255,SOUNDGETRATE=44100,SOUNDGETBYTES=0x10002,SOUNDSETBYTES=2
RECORDER_CAPTURE=0100ff
--FILE--
<?php
require __DIR__ . '/recorder_helpers.inc';

$log = recorder_log();

$resource = fopen('php://memory', 'r');
$with_zero = "ab\0c";
$long = str_repeat('a', 70000);

echo "-- soundout hands over every byte up to the size\n";
foreach ([[$with_zero, 4], [$with_zero, 2], [$with_zero, 0], [$with_zero, 100], [$with_zero, -1],
    [$with_zero, 0x100000002], [$with_zero, true], [$with_zero, false], ['', 5], [null, 5], [$long, 70000],
    ['abc', null], ['abc', $resource], [1, 1], [$resource, 1], ['abc', '3'], ['abc', 3.0], ['abc'], ['abc', 3, 3]]
    as $args) {
    run($log, 'port_soundout', $args);
}

echo "-- soundin returns the captured bytes, as many as the clamped size\n";
foreach ([['abcdef', 6], ['abcdef', 2], ['abcdef', 0], ['abcdef', 1000], ['abcdef', -5], ['abcdef', true],
    [null, 10], ['', 10], [$with_zero, 4], ['abcdef', null], [1, 1], ['abcdef', 6.0], ['abcdef']] as $args) {
    run($log, 'port_soundin', $args, 'dumped_bytes'); // the captured bytes in hexadecimal
}
$buffer = 'abcdef';
port_soundin($buffer, 6);
port_soundout($buffer, 6);
echo 'the script\'s buffer after soundin and soundout: ', show($buffer), "\n";

echo "-- with nothing captured the copy of the buffer comes back\n";
calls($log);
echo child([], 'var_dump(bin2hex(port_soundin("xy\0z", 4)));'), ' -> ', implode(' ', calls($log)), "\n";

echo "-- truths, rates and sample sizes\n";
foreach ([
    ['port_soundis', []],
    ['port_soundbusy', []],
    ['port_soundgetrate', []],
    ['port_soundgetbytes', []],
    ['port_soundcapin', []],
    ['port_soundcapout', []],
    ['port_soundis', [1]],
    ['port_soundbusy', [1]],
    ['port_soundgetrate', [1]],
    ['port_soundgetbytes', [1]],
    ['port_soundcapin', [1]],
    ['port_soundcapout', [1]],
] as [$function, $args]) {
    run($log, $function, $args);
}
foreach ([[2], [65537], [-1], [true], [false], [null], [2.0], ['2'], []] as $args) {
    run($log, 'port_soundsetbytes', $args);
}
foreach ([[8000], [65535], [65536], [70000], [-1], [true], [false], [null], [8000.0], ['8000'], []] as $args) {
    run($log, 'port_soundsetrate', $args);
}

echo "-- soundis and soundbusy look at the lowest byte only\n";
foreach ([1, 255, 0, 256, 0xFFFFFF00, 0x80000001] as $value) {
    calls($log);
    $output = child(['RECORDER_RESULTS' => "SOUNDIS=$value,SOUNDBUSY=$value"], 'var_dump(port_soundis(), port_soundbusy());');
    echo sprintf('0x%X', $value), ': ', $output, ' -> ', implode(' ', calls($log)), "\n";
}

echo "-- soundgetrate and soundgetbytes return 16 bits, soundsetbytes all 32\n";
foreach ([1, 44100, 0x10002, 0xFFFF, 0xFFFFFFFF, 0] as $value) {
    calls($log);
    $output = child(['RECORDER_RESULTS' => "SOUNDGETRATE=$value,SOUNDGETBYTES=$value,SOUNDSETBYTES=$value"],
        'var_dump(port_soundgetrate(), port_soundgetbytes(), port_soundsetbytes(1));');
    echo sprintf('0x%X', $value), ': ', $output, ' -> ', implode(' ', calls($log)), "\n";
}
?>
--EXPECTF--
-- soundout hands over every byte up to the size
port_soundout("ab\000c", 4) -> SOUNDOUT("ab\x00c", 4) => NULL
port_soundout("ab\000c", 2) -> SOUNDOUT("ab", 2) => NULL
port_soundout("ab\000c", 0) -> SOUNDOUT("", 0) => NULL
port_soundout("ab\000c", 100) -> SOUNDOUT("ab\x00c", 4) => NULL
port_soundout("ab\000c", -1) -> SOUNDOUT("ab\x00c", 4) => NULL
port_soundout("ab\000c", 4294967298) -> SOUNDOUT("ab", 2) => NULL
port_soundout("ab\000c", true) -> SOUNDOUT("ab\x00c", 4) => NULL
port_soundout("ab\000c", false) -> SOUNDOUT("", 0) => NULL
port_soundout("", 5) -> SOUNDOUT("", 0) => NULL
port_soundout(NULL, 5) -> SOUNDOUT("", 0) => NULL
port_soundout(<70000 bytes>, 70000) -> SOUNDOUT("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"..., 70000) => NULL
port_soundout("abc", NULL) -> (no port call) => NULL
port_soundout("abc", resource) -> (no port call) => NULL

Warning: Wrong parameter type for port_soundout() in %s on line %d
port_soundout(1, 1) -> (no port call) => NULL

Warning: Wrong parameter type for port_soundout() in %s on line %d
port_soundout(resource, 1) -> (no port call) => NULL

Warning: Wrong parameter type for port_soundout() in %s on line %d
port_soundout("abc", "3") -> (no port call) => NULL

Warning: Wrong parameter type for port_soundout() in %s on line %d
port_soundout("abc", 3.0) -> (no port call) => NULL
port_soundout("abc") -> (no port call) => ArgumentCountError: Wrong parameter count for port_soundout()
port_soundout("abc", 3, 3) -> (no port call) => ArgumentCountError: Wrong parameter count for port_soundout()
-- soundin returns the captured bytes, as many as the clamped size
port_soundin("abcdef", 6) -> SOUNDIN("abcdef", 6) => string(6) hex "0100ff0100ff"
port_soundin("abcdef", 2) -> SOUNDIN("ab", 2) => string(2) hex "0100"
port_soundin("abcdef", 0) -> SOUNDIN("", 0) => string(0) hex ""
port_soundin("abcdef", 1000) -> SOUNDIN("abcdef", 6) => string(6) hex "0100ff0100ff"
port_soundin("abcdef", -5) -> SOUNDIN("abcdef", 6) => string(6) hex "0100ff0100ff"
port_soundin("abcdef", true) -> SOUNDIN("abcdef", 6) => string(6) hex "0100ff0100ff"
port_soundin(NULL, 10) -> SOUNDIN("", 0) => string(0) hex ""
port_soundin("", 10) -> SOUNDIN("", 0) => string(0) hex ""
port_soundin("ab\000c", 4) -> SOUNDIN("ab\x00c", 4) => string(4) hex "0100ff01"
port_soundin("abcdef", NULL) -> (no port call) => NULL

Warning: Wrong parameter type for port_soundin() in %s on line %d
port_soundin(1, 1) -> (no port call) => NULL

Warning: Wrong parameter type for port_soundin() in %s on line %d
port_soundin("abcdef", 6.0) -> (no port call) => NULL
port_soundin("abcdef") -> (no port call) => ArgumentCountError: Wrong parameter count for port_soundin()
the script's buffer after soundin and soundout: "abcdef"
-- with nothing captured the copy of the buffer comes back
string(8) "7879007a" -> SOUNDIN("xy\x00z", 4) CLOSECOM()
-- truths, rates and sample sizes
port_soundis() -> SOUNDIS() => bool(false)
port_soundbusy() -> SOUNDBUSY() => bool(true)
port_soundgetrate() -> SOUNDGETRATE() => int(44100)
port_soundgetbytes() -> SOUNDGETBYTES() => int(2)
port_soundcapin() -> SOUNDCAPIN() => NULL
port_soundcapout() -> SOUNDCAPOUT() => NULL
port_soundis(1) -> (no port call) => ArgumentCountError: Wrong parameter count for port_soundis()
port_soundbusy(1) -> (no port call) => ArgumentCountError: Wrong parameter count for port_soundbusy()
port_soundgetrate(1) -> (no port call) => ArgumentCountError: Wrong parameter count for port_soundgetrate()
port_soundgetbytes(1) -> (no port call) => ArgumentCountError: Wrong parameter count for port_soundgetbytes()
port_soundcapin(1) -> (no port call) => ArgumentCountError: Wrong parameter count for port_soundcapin()
port_soundcapout(1) -> (no port call) => ArgumentCountError: Wrong parameter count for port_soundcapout()
port_soundsetbytes(2) -> SOUNDSETBYTES(2) => int(2)
port_soundsetbytes(65537) -> SOUNDSETBYTES(1) => int(2)
port_soundsetbytes(-1) -> SOUNDSETBYTES(65535) => int(2)
port_soundsetbytes(true) -> SOUNDSETBYTES(65535) => int(2)
port_soundsetbytes(false) -> SOUNDSETBYTES(0) => int(2)
port_soundsetbytes(NULL) -> (no port call) => NULL

Warning: Wrong parameter type for port_soundsetbytes() in %s on line %d
port_soundsetbytes(2.0) -> (no port call) => NULL

Warning: Wrong parameter type for port_soundsetbytes() in %s on line %d
port_soundsetbytes("2") -> (no port call) => NULL
port_soundsetbytes() -> (no port call) => ArgumentCountError: Wrong parameter count for port_soundsetbytes()
port_soundsetrate(8000) -> SOUNDSETRATE(8000) => NULL
port_soundsetrate(65535) -> SOUNDSETRATE(65535) => NULL
port_soundsetrate(65536) -> SOUNDSETRATE(0) => NULL
port_soundsetrate(70000) -> SOUNDSETRATE(4464) => NULL
port_soundsetrate(-1) -> SOUNDSETRATE(65535) => NULL
port_soundsetrate(true) -> SOUNDSETRATE(65535) => NULL
port_soundsetrate(false) -> SOUNDSETRATE(0) => NULL
port_soundsetrate(NULL) -> (no port call) => NULL

Warning: Wrong parameter type for port_soundsetrate() in %s on line %d
port_soundsetrate(8000.0) -> (no port call) => NULL

Warning: Wrong parameter type for port_soundsetrate() in %s on line %d
port_soundsetrate("8000") -> (no port call) => NULL
port_soundsetrate() -> (no port call) => ArgumentCountError: Wrong parameter count for port_soundsetrate()
-- soundis and soundbusy look at the lowest byte only
0x1: bool(true) bool(true) -> SOUNDIS() SOUNDBUSY() CLOSECOM()
0xFF: bool(true) bool(true) -> SOUNDIS() SOUNDBUSY() CLOSECOM()
0x0: bool(false) bool(false) -> SOUNDIS() SOUNDBUSY() CLOSECOM()
0x100: bool(false) bool(false) -> SOUNDIS() SOUNDBUSY() CLOSECOM()
0xFFFFFF00: bool(false) bool(false) -> SOUNDIS() SOUNDBUSY() CLOSECOM()
0x80000001: bool(true) bool(true) -> SOUNDIS() SOUNDBUSY() CLOSECOM()
-- soundgetrate and soundgetbytes return 16 bits, soundsetbytes all 32
0x1: int(1) int(1) int(1) -> SOUNDGETRATE() SOUNDGETBYTES() SOUNDSETBYTES(1) CLOSECOM()
0xAC44: int(44100) int(44100) int(44100) -> SOUNDGETRATE() SOUNDGETBYTES() SOUNDSETBYTES(1) CLOSECOM()
0x10002: int(2) int(2) int(65538) -> SOUNDGETRATE() SOUNDGETBYTES() SOUNDSETBYTES(1) CLOSECOM()
0xFFFF: int(65535) int(65535) int(65535) -> SOUNDGETRATE() SOUNDGETBYTES() SOUNDSETBYTES(1) CLOSECOM()
0xFFFFFFFF: int(65535) int(65535) int(-1) -> SOUNDGETRATE() SOUNDGETBYTES() SOUNDSETBYTES(1) CLOSECOM()
0x0: int(0) int(0) int(0) -> SOUNDGETRATE() SOUNDGETBYTES() SOUNDSETBYTES(1) CLOSECOM()
