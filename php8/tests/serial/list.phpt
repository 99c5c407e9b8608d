--TEST--
Port\Serial::list(): this machine's serial ports from /sys, each with its seven fields; a ttyS only where a UART is, no pseudo-terminals
--FILE--
<?php
require __DIR__ . '/serial_helpers.inc';
use Port\Serial;

$peer = is_executable(PYTHON) ? new Peer() : null; // a pseudo-terminal that must not be listed
$ports = Serial::list();
var_dump(array_is_list($ports));

$keys = ['port', 'id', 'driver', 'description', 'vendorId', 'productId', 'serialNumber'];
$problems = [];
foreach ($ports as $entry) {
    $name = $entry['port'] ?? '?';
    if (array_keys($entry) !== $keys) {
        $problems[] = "$name: keys " . implode(', ', array_keys($entry));
        continue;
    }
    if (!preg_match('~^/dev/[^/]+$~', $name) || filetype($name) !== 'char') {
        $problems[] = "$name: not a character device in /dev";
    }
    if (preg_match('~^/dev/(pts|pty|ptmx|tty\d*$|console)~', $name)) {
        $problems[] = "$name: a pseudo-terminal or console";
    }
    if ($entry['id'] !== null && (!str_starts_with($entry['id'], '/dev/serial/by-id/') || realpath($entry['id']) !== $name)) {
        $problems[] = "$name: id {$entry['id']} does not lead to it";
    }
    foreach (['driver', 'description', 'serialNumber'] as $text) {
        if ($entry[$text] !== null && (!is_string($entry[$text]) || $entry[$text] === '')) {
            $problems[] = "$name: $text " . var_export($entry[$text], true);
        }
    }
    foreach (['vendorId', 'productId'] as $id) {
        if ($entry[$id] !== null && (!is_int($entry[$id]) || $entry[$id] < 0 || $entry[$id] > 0xFFFF)) {
            $problems[] = "$name: $id " . var_export($entry[$id], true);
        }
    }
}
$names = array_column($ports, 'port');
$sorted = $names;
natsort($sorted);
if (array_values($sorted) !== $names) {
    $problems[] = 'not sorted: ' . implode(' ', $names);
}

// Every /dev/serial/by-id link is there by its device; a ttyS exactly where the kernel has a UART
// (its /proc table, readable by root, says "uart:unknown" for the 8250 driver's placeholders).
foreach (glob('/dev/serial/by-id/*') ?: [] as $link) {
    if (!in_array(realpath($link), $names, true)) {
        $problems[] = "$link: its device " . realpath($link) . ' is not listed';
    }
}
$uarts = @file('/proc/tty/driver/serial');
if ($uarts !== false) {
    foreach ($uarts as $row) {
        if (preg_match('/^(\d+): uart:(\S+)/', $row, $match) && file_exists("/dev/ttyS{$match[1]}")) {
            $listed = in_array("/dev/ttyS{$match[1]}", $names, true);
            if ($listed !== ($match[2] !== 'unknown')) {
                $problems[] = "/dev/ttyS{$match[1]} (uart {$match[2]}) " . ($listed ? 'listed' : 'not listed');
            }
        }
    }
}
if ($peer !== null && in_array($peer->path(), $names, true)) {
    $problems[] = $peer->path() . ': the pseudo-terminal is listed';
}
echo $problems === [] ? "every entry as it should be\n" : implode("\n", $problems) . "\n";
echo 'the same again: ', var_export(Serial::list() === $ports, true), "\n";
?>
--EXPECT--
bool(true)
every entry as it should be
the same again: true
