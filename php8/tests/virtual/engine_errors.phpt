--TEST--
port on the virtual devices: a large result beside its buffer within the memory limit; a fatal error on the module's warning leaves the module in order
--ENV--
PORT_DEVICES=virtual
--INI--
memory_limit=64M
--FILE--
<?php
// The capture is made once in the engine's memory: beside its 24 MiB buffer, it fits in 64 MiB.
$size = 24 * 1024 * 1024;
$captured = port_soundin(str_repeat('.', $size), $size);
var_dump(strlen($captured));
unset($captured);

// An error handler that ends the script on the module's warning. The module has let go of all it
// held for the call, and a shutdown function's port calls work as before.
register_shutdown_function(function () {
    port_outport(888, 0x5A);
    var_dump(port_inport(888));
    var_dump(strlen(port_soundin('abc', 3)));
});
set_error_handler(function (int $level, string $message) {
    trigger_error("ended on: $message", E_USER_ERROR);
});
port_outport('not a port', 1);
echo "not reached\n";
?>
--EXPECTF--
int(25165824)

Fatal error: ended on: Wrong parameter type for port_outport() in %s on line %d
int(90)
int(3)
