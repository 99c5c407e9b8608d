<?php
// Writes a value to an I/O port, 888 (0x378, the first parallel port's data register) unless
// told another, reads it back and shows a few other ports.
//
//   php -n -d extension=build/php8/port.so examples/io_ports.php [VALUE [PORT]]
//
// VALUE is 0 to 255 (default 0x55), PORT 0 to 65535 (default 888), each decimal or 0x
// hexadecimal; the example names the port before it writes to it. On real hardware this drives the
// port (the parallel port's data lines at 888); it needs the right to the ports (root,
// CAP_SYS_RAWIO), else every port reads 0xFF and writes do nothing. PORT_DEVICES=virtual uses a
// 64 KiB space of its own.

if (!extension_loaded('port')) {
    fwrite(STDERR, "The port module is not loaded: run php with -d extension=/path/to/port.so\n");
    exit(1);
}

// A decimal or 0x hexadecimal number from the command line, or -1.
function number_given(string $text): int {
    return match (true) {
        preg_match('/^[0-9]+$/', $text) === 1 => intval($text, 10),
        preg_match('/^0x[0-9a-f]+$/i', $text) === 1 => intval(substr($text, 2), 16),
        default => -1,
    };
}

$value = isset($argv[1]) ? number_given($argv[1]) : 0x55;
if ($value < 0 || $value > 255) {
    fwrite(STDERR, "VALUE must be 0 to 255, decimal or 0x hexadecimal\n");
    exit(1);
}
$port = isset($argv[2]) ? number_given($argv[2]) : 888;
if ($port < 0 || $port > 65535) {
    fwrite(STDERR, "PORT must be 0 to 65535, decimal or 0x hexadecimal\n");
    exit(1);
}

printf("Writing 0x%02X to I/O port %d (0x%03X), which reads 0x%02X before\n", $value, $port, $port,
    port_inport($port));
port_outport($port, $value);
$read = port_inport($port);
printf("Wrote 0x%02X, read back 0x%02X: %s\n", $value, $read,
    $read === $value ? 'the same' : 'different (no right to the port, or no device there)');

echo "A few ports:\n";
foreach ([0x378 => 'LPT1 data', 0x379 => 'LPT1 status', 0x37A => 'LPT1 control', 0x278 => 'LPT2 data',
    0x3BC => 'LPT on a video card'] as $number => $name) {
    printf("  0x%03X %-20s 0x%02X\n", $number, $name, port_inport($number));
}
