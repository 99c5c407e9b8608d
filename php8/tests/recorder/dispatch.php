<?php
$log = getenv('RECORDER_LOG') ?: exit("RECORDER_LOG is not set\n");

// The port calls logged since the last look, and a clean log for the next.
function calls(string $log): array {
    $lines = file($log, FILE_IGNORE_NEW_LINES);
    file_put_contents($log, '');
    return $lines === false ? ['(no log)'] : $lines;
}

function show(mixed $value): string {
    return match (true) {
        is_resource($value) => 'resource',
        is_array($value) => '[]',
        is_object($value) => 'object',
        is_string($value) => '"' . addcslashes($value, "\0..\37\"\\") . '"',
        default => var_export($value, true),
    };
}

function dumped(mixed $value): string {
    ob_start();
    var_dump($value);
    return trim(ob_get_clean());
}

// One call: the arguments, the port calls it caused and the result (or the error it threw).
function run(string $log, string $function, array $args): void {
    calls($log);
    try {
        $result = dumped($function(...$args));
    } catch (Error $e) {
        $result = get_class($e) . ': ' . $e->getMessage();
    }
    $made = calls($log);
    $shown = [];
    foreach ($args as $key => $value) {
        $shown[] = (is_string($key) ? "$key: " : '') . show($value);
    }
    echo $function, '(', implode(', ', $shown), ') -> ',
        $made === [] ? '(no port call)' : implode(' ', $made), ' => ', $result, "\n";
}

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
