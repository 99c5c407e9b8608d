<?php
// The PHP 8 side of serial_bulk_read.py: receives `size` bytes from a pseudo-terminal's slave in
// one of three ways and prints the seconds it took, timed from just before its first read:
//
//   php -n -d extension=BUILD/php8/port.so bench/php8_serial_read.php MODE SLAVE SIZE SUM CRC
//
// MODE readbyte: port_readbyte, one call a byte, the port opened with port_opencom("SLAVE:...");
// fread8192 and fread1: PHP's own fread on the slave opened with fopen (the caller set it to raw
// mode), 8192 bytes or one a call. Each loop does the least it can with what it read (an addition,
// or a string append); the sum or the CRC-32 of the bytes is checked against SUM or CRC after the
// clock stopped. It prints "ready" once the port is open and waits for a line on standard input
// before it starts, so that the writer starts only then; then "<seconds>", or an error and exit 1.
// MODE intdiv reads nothing: the same loop with an intdiv() call for each byte, the bound of any
// function called once a byte.
[, $mode, $slave, $size, $want_sum, $want_crc] = $argv + array_fill(0, 6, '');
$size = (int)$size;

if ($mode === 'readbyte') {
    if (port_opencom("$slave:115200,N,8,1") !== 1) {
        fwrite(STDERR, "port_opencom($slave) failed\n");
        exit(1);
    }
    port_timeout(2000);
} elseif ($mode !== 'intdiv') {
    $file = fopen($slave, 'rb');
    if ($file === false) {
        exit(1);
    }
}
echo "ready\n";
fgets(STDIN);

$sum = 0;
$data = '';
$start = hrtime(true);
switch ($mode) {
case 'readbyte':
    for ($i = 0; $i < $size; ++$i) {
        $byte = port_readbyte();
        if ($byte < 0) {
            break;
        }
        $sum += $byte;
    }
    $got = $i;
    break;
case 'intdiv':
    for ($got = 0; $got < $size; ++$got) {
        $sum += intdiv($got, 7);
    }
    $seconds = (hrtime(true) - $start) / 1e9;
    printf("%.6f\n", $seconds);
    exit(0);
case 'fread8192':
    for ($got = 0; $got < $size; $got += strlen($chunk)) {
        $chunk = fread($file, min(8192, $size - $got));
        if ($chunk === false || $chunk === '') {
            break;
        }
        $data .= $chunk;
    }
    break;
case 'fread1':
    for ($got = 0; $got < $size; ++$got) {
        $byte = fread($file, 1);
        if ($byte === false || $byte === '') {
            break;
        }
        $data .= $byte;
    }
    break;
default:
    fwrite(STDERR, "unknown mode $mode\n");
    exit(1);
}
$seconds = (hrtime(true) - $start) / 1e9;

$right = $mode === 'readbyte' ? $sum === (int)$want_sum : sprintf('%u', crc32($data)) === $want_crc;
if ($got !== $size || !$right) {
    fwrite(STDERR, "$mode: $got of $size bytes, " . ($right ? 'right' : 'wrong') . "\n");
    exit(1);
}
printf("%.6f\n", $seconds);
