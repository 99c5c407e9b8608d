--TEST--
Port\Serial: a port a request leaves open (kept, in a cycle, or at a fatal error) is closed at its end; the next request of the process opens it again
--SKIPIF--
<?php require __DIR__ . '/serial_helpers.inc'; echo serial_skip_reason() ?? terminal_skip_reason(); ?>
--FILE--
<?php
require __DIR__ . '/serial_helpers.inc';

$peer = new Peer();
$folder = scratch_folder();
$open = '$serial = new Port\Serial($_GET["port"]); echo "opened, ";';
foreach ([
    'kept' => "<?php $open \$GLOBALS['kept'] = \$serial; echo 'left open';",
    'cycle' => "<?php $open \$a = new stdClass; \$a->self = \$a; \$a->serial = \$serial; unset(\$a, \$serial); echo 'left in a cycle';",
    'fatal' => "<?php $open no_such_function();",
    'written' => "<?php $open \$serial->write(implode(array_map(fn(\$i) => chr((\$i + (\$i >> 8)) % 256), range(0, 999))));"
        . " echo 'wrote, left open';",
] as $name => $script) {
    file_put_contents("$folder/$name.php", $script);
}

// PHP's built-in server: one process, its requests one after the other.
$port = free_tcp_port();
$server = new Program(array_merge(php_command(), ['-d', 'display_errors=1', '-d', 'html_errors=0',
    '-S', "127.0.0.1:$port", '-t', $folder]), true);
var_dump(eventually(fn() => listens($server->pid(), $port)));
$get = fn(string $name) => preg_replace('/ in \S+ on line \d+/', '', trim((string) @file_get_contents(
    "http://127.0.0.1:$port/$name.php?port=" . urlencode($peer->path()), false,
    stream_context_create(['http' => ['ignore_errors' => true]]))));

foreach (['kept', 'kept', 'cycle', 'kept', 'fatal', 'kept'] as $request) {
    echo "$request: ", $get($request), "\n";
}
echo "-- what a request wrote and left open goes out at its end\n";
$peer->ask('expect 1000');
echo 'written: ', $get('written'), "\n";
echo $peer->line(), "\n";
echo $get('kept'), "\n";
?>
--EXPECTF--
bool(true)
kept: opened, left open
kept: opened, left open
cycle: opened, left in a cycle
kept: opened, left open
fatal: opened, %AFatal error: Uncaught Error: Call to undefined function no_such_function()%A
kept: opened, left open
-- what a request wrote and left open goes out at its end
written: opened, wrote, left open
got 1000 matching
opened, left open
