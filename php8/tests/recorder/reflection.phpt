--TEST--
port: reflection lists the 39 functions in the module's order with untyped, required parameters named as in port.stub.php
--EXTENSIONS--
tokenizer
--FILE--
<?php
$stub_file = __DIR__ . '/../../port.stub.php';

// The stub's functions in order: name => [parameter names, types or defaults seen, doc comment].
function read_stub(string $file): array {
    $tokens = array_values(array_filter(token_get_all(file_get_contents($file)),
        fn($token) => !is_array($token) || !in_array($token[0], [T_WHITESPACE, T_COMMENT], true)));
    $functions = [];
    $doc = null;
    for ($i = 0; $i < count($tokens); $i++) {
        $token = $tokens[$i];
        if (is_array($token) && $token[0] === T_DOC_COMMENT) {
            $doc = $token[1];
            continue;
        }
        if (!is_array($token) || $token[0] !== T_FUNCTION) {
            if ($token !== '{' && $token !== '}') {
                $doc = null;
            }
            continue;
        }
        $name = $tokens[++$i][1];
        $parameters = [];
        $extras = [];
        for ($i += 2; $tokens[$i] !== ')'; $i++) {
            $item = $tokens[$i];
            if (is_array($item) && $item[0] === T_VARIABLE) {
                $parameters[] = substr($item[1], 1);
            } elseif ($item !== ',') {
                $extras[] = is_array($item) ? $item[1] : $item;
            }
        }
        if ($tokens[$i + 1] === ':') {
            $extras[] = 'return type';
        }
        $functions[$name] = [$parameters, $extras, $doc];
        $doc = null;
    }
    return $functions;
}

$stub = read_stub($stub_file);
$extension = new ReflectionExtension('port');
$functions = $extension->getFunctions();
echo count($functions), ' functions, ', count($stub), " in the stub\n";

foreach ($functions as $key => $function) {
    $names = array_map(fn(ReflectionParameter $parameter) => $parameter->getName(), $function->getParameters());
    echo $function->getName(), '(', implode(', ', array_map(fn($name) => '$' . $name, $names)), ')';
    $problems = [];
    if ($key !== $function->getName() || $function->getExtensionName() !== 'port' || !$function->isInternal()) {
        $problems[] = 'not the module\'s own';
    }
    foreach ($function->getParameters() as $parameter) {
        if ($parameter->hasType()) {
            $problems[] = '$' . $parameter->getName() . ' has a type';
        }
        if ($parameter->isOptional() || $parameter->isVariadic() || $parameter->isPassedByReference()) {
            $problems[] = '$' . $parameter->getName() . ' is not a plain required parameter';
        }
    }
    if ($function->getNumberOfRequiredParameters() !== count($names)) {
        $problems[] = 'requires ' . $function->getNumberOfRequiredParameters();
    }
    if ($function->hasReturnType()) {
        $problems[] = 'has a return type';
    }
    $position = array_search($function->getName(), array_keys($functions), true);
    $declared = array_keys($stub)[$position] ?? null;
    if ($declared !== $function->getName()) {
        $problems[] = 'the stub has ' . ($declared ?? 'nothing') . ' here';
    } else {
        [$parameters, $extras, $doc] = $stub[$declared];
        if ($parameters !== $names) {
            $problems[] = 'the stub names ' . implode(', ', $parameters);
        }
        if ($extras !== []) {
            $problems[] = 'the stub declares ' . implode(' ', $extras);
        }
        if ($doc === null || str_contains($doc, "\n") || !preg_match('/^\/\*\* [A-Z].*\. @return [a-z|]+ \*\/$/', $doc)) {
            $problems[] = 'the stub has no one-line doc comment with @return';
        }
    }
    echo $problems === [] ? '' : ' -- ' . implode('; ', $problems), "\n";
}

// The stub is plain PHP that declares these functions and nothing else.
$command = escapeshellarg((string) getenv('TEST_PHP_EXECUTABLE')) . ' -n -r '
    . escapeshellarg('include ' . var_export($stub_file, true) . ';'
        . ' echo implode(" ", get_defined_functions()["user"]), "|", count(get_declared_classes()), "|",'
        . ' count(get_defined_constants(true)["user"] ?? []);') . ' 2>&1';
$baseline = escapeshellarg((string) getenv('TEST_PHP_EXECUTABLE')) . ' -n -r '
    . escapeshellarg('echo count(get_declared_classes());') . ' 2>&1';
[$declared, $classes, $constants] = explode('|', (string) shell_exec($command)) + ['', '', ''];
var_dump($declared === implode(' ', array_keys($functions)), $classes === shell_exec($baseline), $constants);
?>
--EXPECT--
39 functions, 39 in the stub
port_opencom($Settings)
port_dtr($Value)
port_rts($Value)
port_cts()
port_dsr()
port_ri()
port_dcd()
port_txd($Value)
port_sendbyte($Data)
port_readbyte()
port_closecom()
port_inport($port)
port_outport($port, $Data)
port_soundis()
port_soundcapin()
port_soundcapout()
port_soundin($Puffer, $size)
port_soundout($Puffer, $size)
port_soundgetrate()
port_soundsetrate($Value)
port_soundgetbytes()
port_soundsetbytes($Value)
port_soundbusy()
port_joyx()
port_joyy()
port_joyz()
port_joyr()
port_joyu()
port_joyv()
port_joybutton()
port_joystick()
port_timeout($ms)
port_delay($ms)
port_delayus($us)
port_timeinitus()
port_timereadus()
port_realtime($On)
port_timeinit()
port_timeread()
bool(true)
bool(true)
string(1) "0"
