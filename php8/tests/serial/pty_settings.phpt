--TEST--
Port\Serial on a pseudo-terminal: no modem lines (null), line settings and breaks taken without effect, settings changed on the open port
--SKIPIF--
<?php require __DIR__ . '/serial_helpers.inc';
echo serial_skip_reason() ?? terminal_skip_reason() ??
    (getenv('KELVAX_UNDER_QEMU') ? 'skip qemu-user has no TIOCSBRK and TIOCCBRK' : ''); ?>
--FILE--
<?php
require __DIR__ . '/serial_helpers.inc';
use Port\Serial;

$peer = new Peer();
$serial = new Serial($peer->path(), 19200, 'E', 7, 2, timeout: 5);

echo "-- a pseudo-terminal has no modem lines\n";
echo json_encode(['CTS' => $serial->getCts(), 'DSR' => $serial->getDsr(), 'RI' => $serial->getRi(),
    'CD' => $serial->getCd()]), "\n";
foreach ([true, false] as $on) {
    var_dump($serial->setDtr($on), $serial->setRts($on), $serial->setBreak($on));
}
[$sent, $ms] = timed(fn() => $serial->sendBreak(0.1));
echo 'sendBreak(0.1): ', json_encode($sent), ', ', waited($ms, 100), "\n";

echo "-- new settings on the open port; the bytes go on as they were\n";
foreach ([[115200, 'N', 8, 1, 'none'], [300, 'o', 5, 1.5, 'RTSCTS'], [4000000, 'M', 6, 2, 'none']] as $settings) {
    var_dump($serial->reconfigure(...$settings));
}
$peer->ask('expect 4096');
var_dump($serial->write(pattern(4096)));
echo $peer->line(), "\n";
$peer->write('back');
var_dump($serial->read(4));
?>
--EXPECT--
-- a pseudo-terminal has no modem lines
{"CTS":null,"DSR":null,"RI":null,"CD":null}
NULL
NULL
NULL
NULL
NULL
NULL
sendBreak(0.1): null, waited 100 ms
-- new settings on the open port; the bytes go on as they were
NULL
NULL
NULL
int(4096)
got 4096 matching
string(4) "back"
