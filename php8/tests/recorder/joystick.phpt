--TEST--
port: joystick values keep their 32 bits and port_joystick joins the seven values unsigned
--SKIPIF--
<?php require __DIR__ . '/skip_without_recorder.inc'; ?>
--ENV--
RECORDER_RESULTS=JOYX=32768,JOYY=4294967295,JOYZ=2147483648,JOYR=65535,JOYU=1,JOYV=0,JOYBUTTON=5
RECORDER_JOYSTICK=1:2:3:4:5:6:4294967295
--FILE--
<?php
require __DIR__ . '/recorder_helpers.inc';

$log = recorder_log();

$single = ['port_joyx', 'port_joyy', 'port_joyz', 'port_joyr', 'port_joyu', 'port_joyv', 'port_joybutton'];

echo "-- single values\n";
foreach ($single as $function) {
    run($log, $function, []);
    run($log, $function, [1]);
}
foreach ([0, 32768, 65536, 2147483648, 4294967295] as $value) {
    calls($log);
    $results = implode(',', array_map(fn($function) => strtoupper(substr($function, 5)) . "=$value", $single));
    $output = child(['RECORDER_RESULTS' => $results],
        'foreach (' . var_export($single, true) . ' as $f) var_dump($f());');
    echo $value, ': ', $output, ' -> ', implode(' ', calls($log)), "\n";
}

echo "-- port_joystick\n";
run($log, 'port_joystick', []);
run($log, 'port_joystick', [1]);
run($log, 'port_joystick', [null]);
// What JOYSTICK writes; values it leaves unwritten read 0.
foreach (['0:0:0:0:0:0:0', '4294967295:4294967295:4294967295:4294967295:4294967295:4294967295:4294967295',
    '2147483648:100:7:10:65535:32768:5', '9:8', ''] as $written) {
    calls($log);
    $output = child(['RECORDER_JOYSTICK' => $written], 'var_dump(port_joystick());');
    echo '"', $written, '": ', $output, ' -> ', implode(' ', calls($log)), "\n";
}
?>
--EXPECTF--
-- single values
port_joyx() -> JOYX() => int(32768)
port_joyx(1) -> (no port call) => ArgumentCountError: Wrong parameter count for port_joyx()
port_joyy() -> JOYY() => int(-1)
port_joyy(1) -> (no port call) => ArgumentCountError: Wrong parameter count for port_joyy()
port_joyz() -> JOYZ() => int(-2147483648)
port_joyz(1) -> (no port call) => ArgumentCountError: Wrong parameter count for port_joyz()
port_joyr() -> JOYR() => int(65535)
port_joyr(1) -> (no port call) => ArgumentCountError: Wrong parameter count for port_joyr()
port_joyu() -> JOYU() => int(1)
port_joyu(1) -> (no port call) => ArgumentCountError: Wrong parameter count for port_joyu()
port_joyv() -> JOYV() => int(0)
port_joyv(1) -> (no port call) => ArgumentCountError: Wrong parameter count for port_joyv()
port_joybutton() -> JOYBUTTON() => int(5)
port_joybutton(1) -> (no port call) => ArgumentCountError: Wrong parameter count for port_joybutton()
0: int(0) int(0) int(0) int(0) int(0) int(0) int(0) -> JOYX() JOYY() JOYZ() JOYR() JOYU() JOYV() JOYBUTTON() CLOSECOM()
32768: int(32768) int(32768) int(32768) int(32768) int(32768) int(32768) int(32768) -> JOYX() JOYY() JOYZ() JOYR() JOYU() JOYV() JOYBUTTON() CLOSECOM()
65536: int(65536) int(65536) int(65536) int(65536) int(65536) int(65536) int(65536) -> JOYX() JOYY() JOYZ() JOYR() JOYU() JOYV() JOYBUTTON() CLOSECOM()
2147483648: int(-2147483648) int(-2147483648) int(-2147483648) int(-2147483648) int(-2147483648) int(-2147483648) int(-2147483648) -> JOYX() JOYY() JOYZ() JOYR() JOYU() JOYV() JOYBUTTON() CLOSECOM()
4294967295: int(-1) int(-1) int(-1) int(-1) int(-1) int(-1) int(-1) -> JOYX() JOYY() JOYZ() JOYR() JOYU() JOYV() JOYBUTTON() CLOSECOM()
-- port_joystick
port_joystick() -> JOYSTICK() => string(22) "1:2:3:4:5:6:4294967295"
port_joystick(1) -> (no port call) => ArgumentCountError: Wrong parameter count for port_joystick()
port_joystick(NULL) -> (no port call) => ArgumentCountError: Wrong parameter count for port_joystick()
"0:0:0:0:0:0:0": string(13) "0:0:0:0:0:0:0" -> JOYSTICK() CLOSECOM()
"4294967295:4294967295:4294967295:4294967295:4294967295:4294967295:4294967295": string(76) "4294967295:4294967295:4294967295:4294967295:4294967295:4294967295:4294967295" -> JOYSTICK() CLOSECOM()
"2147483648:100:7:10:65535:32768:5": string(33) "2147483648:100:7:10:65535:32768:5" -> JOYSTICK() CLOSECOM()
"9:8": string(13) "9:8:0:0:0:0:0" -> JOYSTICK() CLOSECOM()
"": string(13) "0:0:0:0:0:0:0" -> JOYSTICK() CLOSECOM()
