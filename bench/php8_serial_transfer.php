<?php
// The PHP 8 side of serial_bulk_transfer.py: moves SIZE bytes through a pseudo-terminal's slave in
// one direction, with the class Port\Serial or with PHP's own streams:
//
//   php -n -d extension=BUILD/php8/port.so bench/php8_serial_transfer.php \
//       WAY DIRECTION SLAVE SIZE CRC
//
// WAY class: one Port\Serial::read($size), or one write($data) then drain(); WAY stream: fopen
// (the caller set the slave to raw mode), fread until all came, or fwrite until all went then
// fflush. DIRECTION read or write. What is read is checked against the CRC-32 CRC after the
// clock stopped; what is written is SIZE bytes of the caller's pattern (byte i is
// (i * 131 + i / 256) % 256), made before. It prints "ready" once the port is open and waits for
// a line on standard input before it starts; then "<start> <seconds>": CLOCK_MONOTONIC's
// nanoseconds just before its first read or write, and the seconds to its last byte (a write's
// drain or flush included). An error goes to standard error, with exit status 1.
[, $way, $direction, $slave, $size, $want_crc] = $argv + array_fill(0, 6, '');
$size = (int)$size;

function fail(string $message): never {
    fwrite(STDERR, "php8_serial_transfer.php: $message\n");
    exit(1);
}

function pattern(int $size): string {
    $block = '';
    for ($i = 0; $i < 65536; ++$i) {
        $block .= chr(($i * 131 + ($i >> 8)) & 0xFF);
    }
    // The pattern repeats every 65536 bytes: (i * 131) and (i >> 8) both wrap there.
    return substr(str_repeat($block, intdiv($size, 65536) + 1), 0, $size);
}

$data = $direction === 'write' ? pattern($size) : '';
if ($way === 'class') {
    $serial = new Port\Serial($slave, 115200, timeout: 10, writeTimeout: 10);
} elseif ($way === 'stream') {
    $file = fopen($slave, 'r+b') or fail("cannot open $slave");
} else {
    fail("unknown way $way");
}
echo "ready\n";
fgets(STDIN);

$start = hrtime(true);
switch ("$way $direction") {
case 'class read':
    $data = $serial->read($size);
    break;
case 'class write':
    $serial->write($data);
    $serial->drain();
    break;
case 'stream read':
    while (strlen($data) < $size) {
        $chunk = fread($file, $size - strlen($data));
        if ($chunk === false || $chunk === '') {
            break;
        }
        $data .= $chunk;
    }
    break;
case 'stream write':
    for ($sent = 0; $sent < $size; $sent += $written) {
        $written = fwrite($file, $sent === 0 ? $data : substr($data, $sent));
        if ($written === false || $written === 0) {
            fail("fwrite stopped after $sent bytes");
        }
    }
    fflush($file);
    break;
default:
    fail("unknown direction $direction");
}
$seconds = (hrtime(true) - $start) / 1e9;

$got = strlen($data);
if ($direction === 'read' && ($got !== $size || sprintf('%u', crc32($data)) !== $want_crc)) {
    fail("$way read: $got of $size bytes, " . ($got === $size ? 'wrong' : 'short'));
}
printf("%d %.6f\n", $start, $seconds);
