<?php
// Sends a line through a serial port, reads its echo back and shows the port's input lines.
//
//   php -n -d extension=build/php8/port.so examples/serial_echo.php [PORT]
//
// PORT is COM1 (the default), COM2, ... or a device such as /dev/ttyUSB0 (colons in its name are
// fine), opened at 9600 baud, no parity, 8 data bits, 1 stop bit; or full settings, all four of
// them, such as "COM2:19200,E,7,1": a PORT that ends in a colon and a rate, and whatever follows.
// COMn is the device PORT_COMn names, else /dev/ttyS<n-1> (COM1 is /dev/ttyS0, which may be the
// machine's console): the example says which before it opens it.
// The echo needs a loopback plug (TXD to RXD, RTS to CTS, DTR to DSR and DCD) or the virtual
// devices (PORT_DEVICES=virtual).

if (!extension_loaded('port')) {
    fwrite(STDERR, "The port module is not loaded: run php with -d extension=/path/to/port.so\n");
    exit(1);
}

$port = $argv[1] ?? 'COM1';
$settings = preg_match('/:\s*\d+\s*(,.*)?$/s', $port) ? $port : "$port:9600,N,8,1";
$timeout_ms = 200;

// The device a COMn port stands for, as the port library finds it.
$device = preg_match('/^\s*(COM([1-9][0-9]*))\s*:/i', $settings, $com) === 1
    ? " ($com[1] is " . ((string) getenv("PORT_COM$com[2]") ?: '/dev/ttyS' . ($com[2] - 1)) . ')'
    : '';
echo "Opening $settings$device\n";
if (port_opencom($settings) !== 1) {
    echo "Could not open $settings (no such device, no right to it, busy, or settings the driver",
        " refuses)\n";
    exit(1);
}

$line = 'Hello from PHP at ' . date('H:i:s') . "\r\n";
foreach (str_split($line) as $char) {
    port_sendbyte(ord($char));
}
echo 'Sent:     ', json_encode($line), ' (', strlen($line), " bytes)\n";

// Each byte must arrive within the time-out; the first that does not ends the reading.
port_timeout($timeout_ms);
$echo = '';
while (strlen($echo) < strlen($line)) {
    $byte = port_readbyte();
    if ($byte < 0) {
        break;
    }
    $echo .= chr($byte);
}
echo 'Received: ', json_encode($echo), ' (', strlen($echo), " bytes)\n";
if ($echo === $line) {
    echo "The echo matches.\n";
} elseif ($echo === '') {
    echo "No echo within $timeout_ms ms: is a loopback plug fitted?\n";
} else {
    echo "The echo differs from what was sent.\n";
}

// 1 or 0 for each line; -1 when the device has no modem lines (a pseudo-terminal, for example).
$state = fn(int $value) => match ($value) { 1 => 'on', 0 => 'off', default => 'unknown (the device has no modem lines)' };
echo "Line status:\n";
foreach (['CTS' => port_cts(), 'DSR' => port_dsr(), 'RI' => port_ri(), 'DCD' => port_dcd()] as $name => $value) {
    printf("  %-4s %s\n", $name, $state($value));
}

port_closecom();
