--TEST--
Port\Serial: the class and its exception as serial.stub.php declares them, each method with a line of documentation
--SKIPIF--
<?php if (!extension_loaded('reflection')) echo 'skip no Reflection'; ?>
--FILE--
<?php
require __DIR__ . '/serial_helpers.inc';
$stub = __DIR__ . '/../../serial.stub.php';

// The stub's classes, declared by an engine without the module, as Reflection sees them there,
// with what else the stub declares and the methods whose documentation is not one line.
$code = 'require $argv[1]; $classes = get_declared_classes(); $functions = get_defined_functions()["user"];'
    . ' require $argv[2];'
    . ' $new = array_values(array_diff(get_declared_classes(), $classes));'
    . ' $undocumented = [];'
    . ' foreach ($new as $class) { foreach (array_merge([new ReflectionClass($class)], (new ReflectionClass($class))->getMethods()) as $item) {'
    . '   $doc = $item->getDocComment();'
    . '   if (($item instanceof ReflectionClass || $item->getDeclaringClass()->getName() === $class)'
    . '       && ($doc === false || str_contains($doc, "\n") || !preg_match("/^\\/\\*\\* [A-Z].*\\. \\*\\/\$/", $doc))) {'
    . '     $undocumented[] = $item->getName(); } } }'
    . ' echo json_encode(["classes" => $new, "functions" => array_values(array_diff(get_defined_functions()["user"], $functions)),'
    . '   "undocumented" => $undocumented, "Port\\\\Serial" => describe_class("Port\\\\Serial"),'
    . '   "Port\\\\SerialException" => describe_class("Port\\\\SerialException")]);';
$output = shell_exec(escapeshellarg((string) getenv('TEST_PHP_EXECUTABLE')) . ' -n -r ' . escapeshellarg($code)
    . ' -- ' . escapeshellarg(__DIR__ . '/serial_helpers.inc') . ' ' . escapeshellarg($stub) . ' 2>&1');
$declared = json_decode((string) $output, true) ?? ['output' => $output];

foreach (['Port\Serial', 'Port\SerialException'] as $class) {
    $lines = describe_class($class);
    echo implode("\n", $lines), "\n";
    echo 'the stub declares the same: ', var_export(($declared[$class] ?? null) === $lines, true), "\n";
}
echo 'the stub declares: ', implode(', ', $declared['classes'] ?? ['?']), '; functions: ',
    json_encode($declared['functions'] ?? null), "\n";
echo 'without one line of documentation: ', json_encode($declared['undocumented'] ?? $declared), "\n";
echo 'from the module: ', (new ReflectionClass('Port\Serial'))->getExtensionName(), ', ',
    (new ReflectionClass('Port\SerialException'))->getExtensionName(), "\n";
?>
--EXPECT--
final class Port\Serial
    public __construct(string $port, int $baudRate = 9600, string $parity = 'N', int $dataBits = 8, float $stopBits = 1.0, string $flowControl = 'none', ?float $timeout = 1.0, ?float $writeTimeout = NULL, bool $exclusive = true)
    public write(string $data): int
    public read(int $length = 1): string
    public readLine(string $eol = '
', int $maxLength = 65536): string
    public available(): int
    public drain(): void
    public discardInput(): void
    public discardOutput(): void
    public setDtr(bool $on): void
    public setRts(bool $on): void
    public setBreak(bool $on): void
    public sendBreak(float $seconds = 0.25): void
    public getCts(): ?bool
    public getDsr(): ?bool
    public getRi(): ?bool
    public getCd(): ?bool
    public reconfigure(?int $baudRate = NULL, ?string $parity = NULL, ?int $dataBits = NULL, ?float $stopBits = NULL, ?string $flowControl = NULL): void
    public setTimeout(?float $timeout): void
    public setWriteTimeout(?float $writeTimeout): void
    public close(): void
    public isOpen(): bool
    public getPort(): string
    public static list(): array
the stub declares the same: true
class Port\SerialException extends RuntimeException
the stub declares the same: true
the stub declares: Port\Serial, Port\SerialException; functions: []
without one line of documentation: []
from the module: port, port
