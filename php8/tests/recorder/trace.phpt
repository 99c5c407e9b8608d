--TEST--
port: PORT_TRACE writes a line for every port call, with the library's reason; a trace file that cannot be opened is reported once
--SKIPIF--
<?php require __DIR__ . '/skip_without_recorder.inc'; ?>
--FILE--
<?php
require __DIR__ . '/recorder_helpers.inc';

// $code in a new PHP with the module and the recorder, PORT_TRACE and the recorder set by $env (no
// PORT_TRACE when it has none, no log of the recorder's), in the folder $folder; what it wrote to
// $streams ("2>&1", or "2>&1 >/dev/null" for standard error alone).
function traced(array $env, string $code, string $folder, string $streams = '2>&1'): string {
    return (string) shell_exec('cd ' . escapeshellarg($folder) . ' && env -u PORT_TRACE '
        . php_command($env + ['RECORDER_LOG' => ''], '-r ' . escapeshellarg($code)) . " $streams");
}

// Each line of a trace without its two times: "thread N  CALL[  reason: TEXT]".
function show_trace(string $trace): void {
    foreach (explode("\n", rtrim($trace, "\n")) as $line) {
        echo preg_match('/^ *\d+\.\d{3} us  (thread \d+  .+)  \(\d+\.\d{3} us\)((  reason: .*)?)$/',
            $line, $match) ? $match[1] . $match[2] : "(not a trace line) $line", "\n";
    }
}

// Outside the tests' folder, which is the source tree where the runner has no --temp-target.
$folder = sys_get_temp_dir() . '/kelvax-trace.' . getmypid();
@mkdir($folder);
$file = "$folder/trace.log";

echo "-- a file\n";
echo traced(['PORT_TRACE' => $file, 'RECORDER_RESULTS' => 'OPENCOM=1,INPORT=0x1FF',
    'RECORDER_CAPTURE' => '8081', 'RECORDER_LAST_ERROR' => 'no such device: /dev/ttyS0'], '
    port_opencom("COM1:9600,N,8,1\t");
    port_outport(888, 255);
    var_dump(port_inport(888));
    port_sendbyte(65);
    port_soundin(str_repeat("\0", 3), 3);
    port_soundout(str_repeat("\x7f", 100), 100);
    port_dtr(true);
    port_joystick();
    echo "done\n";', $folder);
show_trace(file_get_contents($file));

echo "-- appended to, by a second process\n";
traced(['PORT_TRACE' => $file], 'port_timeinit();', $folder);
echo count(file($file)), " lines\n";
show_trace(implode('', array_slice(file($file), -2)));
unlink($file);

echo "-- standard error\n";
show_trace(traced(['PORT_TRACE' => 'stderr'], 'port_timeinit(); echo "done\n";', $folder,
    '2>&1 >/dev/null'));

echo "-- a file that cannot be opened\n";
$output = traced(['PORT_TRACE' => "$folder/no such folder/trace.log", 'RECORDER_RESULTS' => 'INPORT=7'],
    'var_dump(port_inport(1), port_inport(2));', $folder);
echo str_replace($folder, 'FOLDER', $output);

echo "-- unset, and empty\n";
foreach ([[], ['PORT_TRACE' => '']] as $env) {
    var_dump(traced($env, 'port_timeinit(); port_outport(1, 2);', $folder, '2>&1 >/dev/null'));
}
var_dump(array_values(array_diff(scandir($folder), ['.', '..'])));
rmdir($folder);
?>
--EXPECT--
-- a file
int(255)
done
thread 1  OPENCOM("COM1:9600,N,8,1\t") = 1  reason: no such device: /dev/ttyS0
thread 1  OUTPORT(888, 255)
thread 1  INPORT(888) = 511
thread 1  SENDBYTE(65)  reason: no such device: /dev/ttyS0
thread 1  SOUNDIN(<808180>, 3)
thread 1  SOUNDOUT(<7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f>... (100 bytes), 100)
thread 1  DTR(1)
thread 1  JOYSTICK(0, 0, 0, 0, 0, 0, 0)
thread 1  CLOSECOM()
-- appended to, by a second process
11 lines
thread 1  TIMEINIT()
thread 1  CLOSECOM()
-- standard error
thread 1  TIMEINIT()
thread 1  CLOSECOM()
-- a file that cannot be opened
port: PORT_TRACE: cannot open FOLDER/no such folder/trace.log: No such file or directory
int(7)
int(7)
-- unset, and empty
string(0) ""
string(0) ""
array(0) {
}
