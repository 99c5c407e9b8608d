<?php
// A script's error handler ends the script on the module's warning: the engine's fatal error jumps
// out of the call, and nothing of the module's may be left behind.
register_shutdown_function(function () {
    port_outport(888, 0x5A);
    var_dump(port_inport(888));
});
set_error_handler(function (int $level, string $message) {
    trigger_error("ended on: $message", E_USER_ERROR);
});
port_outport('not a port', 1);
