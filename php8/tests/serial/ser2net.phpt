--TEST--
Port\Serial on rfc2217:// and socket:// through Debian's ser2net in front of a Python device on a pseudo-terminal
--SKIPIF--
<?php require __DIR__ . '/serial_helpers.inc';
echo serial_skip_reason() ?? (ser2net_program() === null ? 'skip ser2net is not installed (Debian package ser2net)' : ''); ?>
--FILE--
<?php
require __DIR__ . '/serial_helpers.inc';
use Port\Serial;

$peer = new Peer();
$peer->ask('echo on');
$folder = scratch_folder();
$values = pattern(4096);

foreach (['rfc2217', 'socket'] as $kind) {
    echo "-- $kind://\n";
    // A server of its own each time: ser2net lets the device go a while after a client leaves.
    [$server, $ports] = start_ser2net($peer->path(), $folder);
    $serial = new Serial("$kind://127.0.0.1:{$ports[$kind]}", 115200, timeout: 5);
    var_dump($serial->write($values), $serial->read(strlen($values)) === $values);
    $serial->write("AT\r\n");
    echo json_encode($serial->readLine("\r\n")), "\n";
    echo 'CTS ', json_encode($serial->getCts()), ', RI ', json_encode($serial->getRi()), "\n";
    $serial->close();
    $server->end();
}
?>
--EXPECT--
-- rfc2217://
int(4096)
bool(true)
"AT\r\n"
CTS false, RI false
-- socket://
int(4096)
bool(true)
"AT\r\n"
CTS null, RI null
