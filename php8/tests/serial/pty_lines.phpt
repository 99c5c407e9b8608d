--TEST--
Port\Serial on a pseudo-terminal: readLine up to its end of line, however the line comes
--SKIPIF--
<?php require __DIR__ . '/serial_helpers.inc'; echo serial_skip_reason() ?? terminal_skip_reason(); ?>
--FILE--
<?php
require __DIR__ . '/serial_helpers.inc';
use Port\Serial;

const MIB = 1 << 20;
$peer = new Peer();
$serial = new Serial($peer->path(), timeout: 5);

echo "-- lines that came at once\n";
$peer->write("AT\r\r\nOK\r\nfirst\nsecond\n");
foreach (["\r\n", "\r\n", "\n", "\n"] as $eol) {
    echo json_encode($serial->readLine($eol)), "\n";
}

echo "-- a line in pieces, and an end of line split between them\n";
$peer->later(50, 'par');
$peer->later(150, "tial\r");
$peer->later(250, "\nnext");
echo json_encode($serial->readLine("\r\n")), "\n";
echo json_encode($serial->read(4)), "\n";

echo "-- a line longer than maxLength comes in parts\n";
$peer->write(str_repeat('x', 10) . "\n");
echo json_encode($serial->readLine("\n", 4)), ' ', json_encode($serial->readLine("\n", 4)), ' ',
    json_encode($serial->readLine("\n", 4)), "\n";

echo "-- an end of line across a megabyte, the first string a read makes\n";
$peer->write(str_repeat('a', MIB - 1) . "\r\nnext", false);
$line = $serial->readLine("\r\n", 4 * MIB);
echo strlen($line), ' ', json_encode(substr($line, -3)), ' ', json_encode($serial->read(4)), ' ', $peer->line(), "\n";

echo "-- a three-byte end of line whose start repeats: \"-->\" in \"--->\"\n";
$peer->write("a---> b-->");
echo json_encode($serial->readLine('-->')), ' ', json_encode($serial->readLine('-->')), "\n";

echo "-- what came by the time-out\n";
$serial->setTimeout(0.2);
$peer->write('no end');
[$line, $ms] = timed(fn() => $serial->readLine());
echo json_encode($line), ', ', waited($ms, 200), "\n";
?>
--EXPECT--
-- lines that came at once
"AT\r\r\n"
"OK\r\n"
"first\n"
"second\n"
-- a line in pieces, and an end of line split between them
"partial\r\n"
"next"
-- a line longer than maxLength comes in parts
"xxxx" "xxxx" "xx\n"
-- an end of line across a megabyte, the first string a read makes
1048577 "a\r\n" "next" written
-- a three-byte end of line whose start repeats: "-->" in "--->"
"a--->" " b-->"
-- what came by the time-out
"no end", waited 200 ms
