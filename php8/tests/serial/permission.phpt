--TEST--
Port\Serial: a device the user may not open fails "permission denied", in a process of a user without the device's group
--SKIPIF--
<?php require __DIR__ . '/serial_helpers.inc';
echo serial_skip_reason() ?? (!running_as_root() || !is_executable('/usr/bin/setpriv')
    ? 'skip needs root and setpriv to run a process as nobody' : ''); ?>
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
