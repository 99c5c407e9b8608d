--TEST--
port: argument match by declared type and count, function names without regard to case, silent null integers
--SKIPIF--
<?php require __DIR__ . '/skip_without_recorder.inc'; ?>
--ENV--
RECORDER_RESULTS=CTS=5,INPORT=7,OPENCOM=3
--FILE--
<?php
require __DIR__ . '/recorder_helpers.inc';

$log = recorder_log();

$resource = fopen('php://memory', 'r');

echo "-- each declared type against every value type\n";
// port_opencom takes a text, port_sendbyte an integer, port_dtr a truth.
foreach (['port_opencom', 'port_sendbyte', 'port_dtr'] as $function) {
    foreach ([null, 'x', '7', 7, 7.0, true, false, [], new stdClass, $resource] as $value) {
        run($log, $function, [$value]);
    }
}

echo "-- the count must match exactly, and is checked before the types\n";
foreach ([
    ['port_outport', [1]],
    ['port_outport', [1, 2, 3]],
    ['port_outport', []],
    ['port_cts', [1]],
    ['port_cts', ['x']],
    ['port_dtr', []],
    ['port_dtr', [1, 2]],
    ['port_soundin', ['x', 1.5, 'y']],
    ['port_outport', [1, 2, 3, 4, 5, 6]], // more than a call carries on the stack
] as [$function, $args]) {
    run($log, $function, $args);
}

echo "-- the first refused parameter raises the one warning\n";
foreach ([['a', 'b'], [1.0, []], [888, 1.0], [null, 'b'], ['a', null], [$resource, 1.5]] as $args) {
    run($log, 'port_outport', $args);
}
foreach ([[1, 'x'], ['x', 'y'], [null, 1.0]] as $args) {
    run($log, 'port_soundout', $args);
}

echo "-- null or a resource to an integer ends the call silently\n";
foreach ([
    ['port_inport', [null]],
    ['port_inport', [$resource]],
    ['port_outport', [888, null]],
    ['port_outport', [null, 1]],
    ['port_outport', [null, null]],
    ['port_outport', [$resource, 1]],
    ['port_delay', [null]],
    ['port_soundsetbytes', [null]],
    ['port_soundin', ['abc', null]],
] as [$function, $args]) {
    run($log, $function, $args);
}

echo "-- names without regard to case\n";
calls($log);
var_dump(PORT_INPORT(1), Port_OutPort(9, 1), port_CTS());
echo implode(' ', calls($log)), "\n";
foreach ([
    ['PORT_INPORT', [2]],
    ['Port_OutPort', [9, 2]],
    ['PORT_DTR', [1]],
    ['pOrT_oPeNcOm', ['COM1']],
] as [$function, $args]) {
    run($log, $function, $args);
}
var_dump(function_exists('PORT_SOUNDIS'), function_exists('port_inpor'), function_exists('port_inportx'));

echo "-- named arguments follow the declared names\n";
foreach ([
    ['port_outport', ['Data' => 2, 'port' => 1]],
    ['port_outport', [1, 'Data' => 3]],
    ['port_outport', ['port' => 1]],
    ['port_outport', [1, 'data' => 3]],
    ['port_soundout', ['size' => 1, 'Puffer' => 'xy']],
    ['port_dtr', ['Value' => true]],
] as [$function, $args]) {
    run($log, $function, $args);
}

echo "-- every call returns its own result, and a failed call leaves the module usable\n";
for ($i = 0; $i < 2; $i++) {
    run($log, 'port_cts', []);
    run($log, 'port_closecom', []);
    run($log, 'port_outport', [888, null]);
    run($log, 'port_outport', [888, 1]);
    run($log, 'port_inport', ['x']);
    run($log, 'port_inport', [888]);
}

echo "-- a warning turned into an exception by the script's handler\n";
set_error_handler(function (int $severity, string $message): bool {
    throw new ErrorException($message, 0, $severity);
});
foreach ([['port_dtr', [1]], ['port_dtr', [true]]] as [$function, $args]) {
    calls($log);
    try {
        var_dump($function(...$args));
    } catch (ErrorException $e) {
        echo 'ErrorException: ', $e->getMessage(), "\n";
    }
    echo '  port calls: ', implode(' ', calls($log)), "\n";
}
restore_error_handler();
?>
--EXPECTF--
-- each declared type against every value type
port_opencom(NULL) -> OPENCOM("") => int(3)
port_opencom("x") -> OPENCOM("x") => int(3)
port_opencom("7") -> OPENCOM("7") => int(3)

Warning: Wrong parameter type for port_opencom() in %s on line %d
port_opencom(7) -> (no port call) => NULL

Warning: Wrong parameter type for port_opencom() in %s on line %d
port_opencom(7.0) -> (no port call) => NULL

Warning: Wrong parameter type for port_opencom() in %s on line %d
port_opencom(true) -> (no port call) => NULL

Warning: Wrong parameter type for port_opencom() in %s on line %d
port_opencom(false) -> (no port call) => NULL

Warning: Wrong parameter type for port_opencom() in %s on line %d
port_opencom([]) -> (no port call) => NULL

Warning: Wrong parameter type for port_opencom() in %s on line %d
port_opencom(object) -> (no port call) => NULL

Warning: Wrong parameter type for port_opencom() in %s on line %d
port_opencom(resource) -> (no port call) => NULL
port_sendbyte(NULL) -> (no port call) => NULL

Warning: Wrong parameter type for port_sendbyte() in %s on line %d
port_sendbyte("x") -> (no port call) => NULL

Warning: Wrong parameter type for port_sendbyte() in %s on line %d
port_sendbyte("7") -> (no port call) => NULL
port_sendbyte(7) -> SENDBYTE(7) => NULL

Warning: Wrong parameter type for port_sendbyte() in %s on line %d
port_sendbyte(7.0) -> (no port call) => NULL
port_sendbyte(true) -> SENDBYTE(255) => NULL
port_sendbyte(false) -> SENDBYTE(0) => NULL

Warning: Wrong parameter type for port_sendbyte() in %s on line %d
port_sendbyte([]) -> (no port call) => NULL

Warning: Wrong parameter type for port_sendbyte() in %s on line %d
port_sendbyte(object) -> (no port call) => NULL
port_sendbyte(resource) -> (no port call) => NULL
port_dtr(NULL) -> DTR(0) => NULL

Warning: Wrong parameter type for port_dtr() in %s on line %d
port_dtr("x") -> (no port call) => NULL

Warning: Wrong parameter type for port_dtr() in %s on line %d
port_dtr("7") -> (no port call) => NULL

Warning: Wrong parameter type for port_dtr() in %s on line %d
port_dtr(7) -> (no port call) => NULL

Warning: Wrong parameter type for port_dtr() in %s on line %d
port_dtr(7.0) -> (no port call) => NULL
port_dtr(true) -> DTR(1) => NULL
port_dtr(false) -> DTR(0) => NULL

Warning: Wrong parameter type for port_dtr() in %s on line %d
port_dtr([]) -> (no port call) => NULL

Warning: Wrong parameter type for port_dtr() in %s on line %d
port_dtr(object) -> (no port call) => NULL

Warning: Wrong parameter type for port_dtr() in %s on line %d
port_dtr(resource) -> (no port call) => NULL
-- the count must match exactly, and is checked before the types
port_outport(1) -> (no port call) => ArgumentCountError: Wrong parameter count for port_outport()
port_outport(1, 2, 3) -> (no port call) => ArgumentCountError: Wrong parameter count for port_outport()
port_outport() -> (no port call) => ArgumentCountError: Wrong parameter count for port_outport()
port_cts(1) -> (no port call) => ArgumentCountError: Wrong parameter count for port_cts()
port_cts("x") -> (no port call) => ArgumentCountError: Wrong parameter count for port_cts()
port_dtr() -> (no port call) => ArgumentCountError: Wrong parameter count for port_dtr()
port_dtr(1, 2) -> (no port call) => ArgumentCountError: Wrong parameter count for port_dtr()
port_soundin("x", 1.5, "y") -> (no port call) => ArgumentCountError: Wrong parameter count for port_soundin()
port_outport(1, 2, 3, 4, 5, 6) -> (no port call) => ArgumentCountError: Wrong parameter count for port_outport()
-- the first refused parameter raises the one warning

Warning: Wrong parameter type for port_outport() in %s on line %d
port_outport("a", "b") -> (no port call) => NULL

Warning: Wrong parameter type for port_outport() in %s on line %d
port_outport(1.0, []) -> (no port call) => NULL

Warning: Wrong parameter type for port_outport() in %s on line %d
port_outport(888, 1.0) -> (no port call) => NULL

Warning: Wrong parameter type for port_outport() in %s on line %d
port_outport(NULL, "b") -> (no port call) => NULL

Warning: Wrong parameter type for port_outport() in %s on line %d
port_outport("a", NULL) -> (no port call) => NULL

Warning: Wrong parameter type for port_outport() in %s on line %d
port_outport(resource, 1.5) -> (no port call) => NULL

Warning: Wrong parameter type for port_soundout() in %s on line %d
port_soundout(1, "x") -> (no port call) => NULL

Warning: Wrong parameter type for port_soundout() in %s on line %d
port_soundout("x", "y") -> (no port call) => NULL

Warning: Wrong parameter type for port_soundout() in %s on line %d
port_soundout(NULL, 1.0) -> (no port call) => NULL
-- null or a resource to an integer ends the call silently
port_inport(NULL) -> (no port call) => NULL
port_inport(resource) -> (no port call) => NULL
port_outport(888, NULL) -> (no port call) => NULL
port_outport(NULL, 1) -> (no port call) => NULL
port_outport(NULL, NULL) -> (no port call) => NULL
port_outport(resource, 1) -> (no port call) => NULL
port_delay(NULL) -> (no port call) => NULL
port_soundsetbytes(NULL) -> (no port call) => NULL
port_soundin("abc", NULL) -> (no port call) => NULL
-- names without regard to case
int(7)
NULL
int(5)
INPORT(1) OUTPORT(9, 1) CTS()
PORT_INPORT(2) -> INPORT(2) => int(7)
Port_OutPort(9, 2) -> OUTPORT(9, 2) => NULL

Warning: Wrong parameter type for port_dtr() in %s on line %d
PORT_DTR(1) -> (no port call) => NULL
pOrT_oPeNcOm("COM1") -> OPENCOM("COM1") => int(3)
bool(true)
bool(false)
bool(false)
-- named arguments follow the declared names
port_outport(Data: 2, port: 1) -> OUTPORT(1, 2) => NULL
port_outport(1, Data: 3) -> OUTPORT(1, 3) => NULL
port_outport(port: 1) -> (no port call) => ArgumentCountError: Wrong parameter count for port_outport()
port_outport(1, data: 3) -> (no port call) => Error: Unknown named parameter $data
port_soundout(size: 1, Puffer: "xy") -> SOUNDOUT("x", 1) => NULL
port_dtr(Value: true) -> DTR(1) => NULL
-- every call returns its own result, and a failed call leaves the module usable
port_cts() -> CTS() => int(5)
port_closecom() -> CLOSECOM() => NULL
port_outport(888, NULL) -> (no port call) => NULL
port_outport(888, 1) -> OUTPORT(888, 1) => NULL

Warning: Wrong parameter type for port_inport() in %s on line %d
port_inport("x") -> (no port call) => NULL
port_inport(888) -> INPORT(888) => int(7)
port_cts() -> CTS() => int(5)
port_closecom() -> CLOSECOM() => NULL
port_outport(888, NULL) -> (no port call) => NULL
port_outport(888, 1) -> OUTPORT(888, 1) => NULL

Warning: Wrong parameter type for port_inport() in %s on line %d
port_inport("x") -> (no port call) => NULL
port_inport(888) -> INPORT(888) => int(7)
-- a warning turned into an exception by the script's handler
ErrorException: Wrong parameter type for port_dtr()
  port calls: 
NULL
  port calls: DTR(1)
