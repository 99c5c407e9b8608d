--TEST--
Port\Serial: a device the user may not open fails "permission denied", in a process of a user without the device's group
--SKIPIF--
<?php require __DIR__ . '/serial_helpers.inc';
$nobody = ['/usr/bin/setpriv', '--reuid=65534', '--regid=65534', '--clear-groups'];
echo serial_skip_reason() ?? (!running_as_root() || !is_executable('/usr/bin/setpriv')
    ? 'skip needs root and setpriv to run a process as nobody'
    // A build in a folder of root's alone (a package build's temporary copy) is not nobody's to load.
    : ((new Program(array_merge($nobody, php_command(), ['-r', 'echo extension_loaded("port") ? "yes" : "no", "\n";']), true))->line() !== 'yes'
        ? 'skip nobody cannot load the module from this build folder' : '')); ?>
--FILE--
<?php
require __DIR__ . '/serial_helpers.inc';

// The pseudo-terminal is root's, for its group tty to write: nobody may not open it.
$peer = new Peer();
$child = new Program(array_merge(['/usr/bin/setpriv', '--reuid=65534', '--regid=65534', '--clear-groups'],
    php_command(), ['-r', 'try { new Port\Serial($argv[1]); echo "opened\n"; }'
    . ' catch (Throwable $e) { echo get_class($e), ": ", $e->getMessage(), "\n"; }', '--', $peer->path()]));
echo str_replace($peer->path(), 'PTY', (string) $child->line()), "\n";
?>
--EXPECTF--
Port\SerialException: Cannot open PTY: permission denied: %s
