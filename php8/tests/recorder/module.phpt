--TEST--
port: the module's name, version and information section, and CLOSECOM at module shutdown
--SKIPIF--
<?php require __DIR__ . '/skip_without_recorder.inc'; ?>
--FILE--
<?php
require __DIR__ . '/recorder_helpers.inc';

$log = recorder_log();

calls($log);
var_dump(extension_loaded('port'), phpversion('port') === '0.3', phpversion('port'));
var_dump(count(get_extension_funcs('port')));

echo "-- the information section\n";
ob_start();
phpinfo(INFO_MODULES);
$info = ob_get_clean();
// The section runs from the line "port" to the next module's name.
preg_match('/^port\n\n(.*?)\n\n/ms', $info, $section);
var_dump($section[1] ?? '(no port section)');
echo 'port calls: ', implode(' ', calls($log)), "\n";

echo "-- module shutdown closes the serial port, after everything the script did\n";
foreach ([
    '-r ' . escapeshellarg(''),
    '-r ' . escapeshellarg('port_inport(5); port_opencom("COM1"); echo "done";'),
    '-r ' . escapeshellarg('port_closecom(); port_dtr(true);'),
    '-r ' . escapeshellarg('port_sendbyte(1); exit(3);'),
    '-r ' . escapeshellarg('port_sendbyte(2); throw new Exception("stop");'),
    '-m',
] as $arguments) {
    calls($log);
    $output = output_of(php_command([], "-d display_errors=1 $arguments"));
    $made = calls($log);
    if ($arguments === '-m') {
        $output = in_array('port', explode(' ', $output), true) ? 'lists port' : 'does not list port';
    }
    echo $arguments, ': ', preg_replace('/.*Exception: stop.*/', 'Exception: stop', $output), "\n";
    echo '  ', implode(' ', $made), "\n";
    echo '  last: ', end($made) === 'CLOSECOM()' ? 'CLOSECOM()' : 'not CLOSECOM()', "\n";
}
?>
--EXPECT--
bool(true)
bool(true)
string(3) "0.3"
int(39)
-- the information section
string(27) "PORT.DLL Support => enabled"
port calls: 
-- module shutdown closes the serial port, after everything the script did
-r '': 
  CLOSECOM()
  last: CLOSECOM()
-r 'port_inport(5); port_opencom("COM1"); echo "done";': done
  INPORT(5) OPENCOM("COM1") CLOSECOM()
  last: CLOSECOM()
-r 'port_closecom(); port_dtr(true);': 
  CLOSECOM() DTR(1) CLOSECOM()
  last: CLOSECOM()
-r 'port_sendbyte(1); exit(3);': 
  SENDBYTE(1) CLOSECOM()
  last: CLOSECOM()
-r 'port_sendbyte(2); throw new Exception("stop");': Exception: stop
  SENDBYTE(2) CLOSECOM()
  last: CLOSECOM()
-m: lists port
  CLOSECOM()
  last: CLOSECOM()
