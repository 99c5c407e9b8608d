<?php
// A modem dialogue with the class Port\Serial: sends AT commands and reads the modem's answers
// line by line, as a terminal program does before it dials.
//
//   php -n -d extension=build/php8/port.so examples/modem_dialogue.php [PORT]
//
// PORT is the modem, /dev/ttyACM0 (a USB modem) unless given: any device (/dev/ttyUSB0,
// /dev/serial/by-id/...), COMn, rfc2217://HOST:PORT or socket://HOST:PORT, opened at 9600 baud,
// 8 data bits, no parity, 1 stop bit. loop:// is a loopback plug: each command comes back as a
// modem's echo would, and nobody answers. Without a modem, php8/tests/serial/serial_peer.py
// plays one on a pseudo-terminal:
//
//   python3 php8/tests/serial/serial_peer.py --serve /tmp/modem &   # writes "slave /dev/pts/N"
//   php -n -d extension=build/php8/port.so examples/modem_dialogue.php /dev/pts/N

if (!class_exists('Port\Serial')) {
    fwrite(STDERR, "The port module is not loaded: run php with -d extension=/path/to/port.so\n");
    exit(1);
}

use Port\Serial;
use Port\SerialException;

$port = $argv[1] ?? '/dev/ttyACM0';
$commands = ['AT', 'ATE0', 'ATI'];
$answer_seconds = 1.0;

echo "Opening $port at 9600 baud, 8N1\n";
try {
    $modem = new Serial($port, 9600, timeout: $answer_seconds, writeTimeout: 2.0);
} catch (SerialException $e) {
    echo $e->getMessage(), "\n"; // "Cannot open PORT: why"
    exit(1);
}

// The modem's lines after a command: its echo while echo is on, information lines, and the final
// result (OK, ERROR, ...); none when it says nothing within the time-out. A modem ends each line
// with CR (its register S3), and begins and ends an answer with CR LF.
function answer(Serial $modem): array {
    $lines = [];
    while (($line = $modem->readLine("\r")) !== '') {
        $line = trim($line, "\r\n");
        if ($line === '') {
            continue; // the empty line of "\r\nOK\r\n"
        }
        echo "< $line\n";
        $lines[] = $line;
        if (in_array($line, ['OK', 'ERROR', 'NO CARRIER', 'BUSY', 'NO DIALTONE'], true)) {
            break;
        }
    }
    return $lines;
}

$answered = 0;
try {
    $modem->discardInput();
    foreach ($commands as $command) {
        echo "> $command\n";
        $modem->write("$command\r");
        $lines = answer($modem);
        $result = end($lines);
        if ($result === 'OK') {
            $answered++;
        } elseif ($result === false || $result === $command) {
            echo "  no answer within $answer_seconds s\n";
            break; // nor will there be to the next
        } else {
            echo "  the modem says $result\n";
        }
    }
} catch (SerialException $e) {
    echo 'The port failed: ', $e->getMessage(), "\n";
} finally {
    $modem->close();
}

if ($answered === count($commands)) {
    echo "The modem answered every command.\n";
    exit(0);
}
echo $answered === 0 ? "No modem answered on $port.\n" : "The modem refused a command.\n";
exit(1);
