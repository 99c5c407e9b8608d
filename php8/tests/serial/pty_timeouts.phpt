--TEST--
Port\Serial on a pseudo-terminal: read, readLine and write wait as long as their time-out, never less
--SKIPIF--
<?php require __DIR__ . '/serial_helpers.inc'; echo serial_skip_reason() ?? terminal_skip_reason(); ?>
--FILE--
<?php
require __DIR__ . '/serial_helpers.inc';
use Port\Serial;

$peer = new Peer();
$serial = new Serial($peer->path(), timeout: 0.3);

echo "-- the read time-out: what came by then\n";
foreach ([0.3, 0.05, 1.0] as $seconds) {
    $serial->setTimeout($seconds);
    $peer->write('ab');
    [$read, $ms] = timed(fn() => $serial->read(10));
    echo json_encode($read), ', ', waited($ms, $seconds * 1000), "\n";
}
[$read, $ms] = timed(fn() => $serial->readLine());
echo 'nothing: ', json_encode($read), ', ', waited($ms, 1000), "\n";

echo "-- 0 never waits\n";
$serial->setTimeout(0);
[$read, $ms] = timed(fn() => $serial->read(10));
echo json_encode($read), $ms < 200 ? ' at once' : " after $ms ms", "\n";
$peer->write('xyz');
var_dump(eventually(fn() => $serial->available() === 3), $serial->read(10));

echo "-- null waits for ever: here until the device sends, 1.5 s later (beyond the first time-out)\n";
$serial->setTimeout(null);
$peer->later(1500, 'late');
echo json_encode($serial->read(4)), "\n";

echo "-- bytes that come slowly: those that came within the time-out\n";
$serial->setTimeout(0.5);
$peer->later(100, 'a');
$peer->later(300, 'b');
$peer->later(1500, 'c');
[$read, $ms] = timed(fn() => $serial->read(3));
echo json_encode($read), ', ', waited($ms, 500), "\n";
$serial->setTimeout(5);
echo json_encode($serial->read()), "\n";

echo "-- the write time-out, on a device that reads nothing\n";
$peer->ask('hold');
$serial->setWriteTimeout(0.2);
$size = 8 << 20;
$data = pattern($size);
[$thrown, $ms] = timed(fn() => $serial->write($data));
echo preg_replace('/\(\d+ of/', '(N of', $thrown->getMessage()), ', ', waited($ms, 200), "\n";
$went = preg_match('/\((\d+) of/', $thrown->getMessage(), $match) ? (int) $match[1] : -1;
echo 'some went, not all: ', var_export($went > 0 && $went < $size, true), "\n";
echo "-- what it says went is what the device gets once it reads\n";
$peer->ask("expect $went");
$peer->ask('release');
echo str_replace(" $went ", ' N ', $peer->line()), "\n";
?>
--EXPECTF--
-- the read time-out: what came by then
"ab", waited 300 ms
"ab", waited 50 ms
"ab", waited 1000 ms
nothing: "", waited 1000 ms
-- 0 never waits
"" at once
bool(true)
string(3) "xyz"
-- null waits for ever: here until the device sends, 1.5 s later (beyond the first time-out)
"late"
-- bytes that come slowly: those that came within the time-out
"ab", waited 500 ms
"c"
-- the write time-out, on a device that reads nothing
Cannot write to %s: timed out%s(N of 8388608 bytes written), waited 200 ms
some went, not all: true
-- what it says went is what the device gets once it reads
got N matching
