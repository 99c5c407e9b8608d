<?php
// The class Port\Serial as a script sees it, for editors and other tools that read PHP declarations
// (port.stub.php has the module's functions). The class lives in the module (port.so): never include
// this file where the module is loaded, it would declare the classes a second time.
//
// A time-out is in seconds: null waits for ever (so does INF), 0 never waits. A bad argument throws
// ValueError naming it, a wrong type TypeError; a port that cannot be opened or used throws
// SerialException with the port library's reason and the port's name, as does every method but
// close(), isOpen() and getPort() once the port is closed.

namespace Port;

/** A serial port of its own, opened by the constructor; any number may be open at once. */
final class Serial
{
    /** Opens $port (a device path, COMn, rfc2217://HOST:PORT, socket://HOST:PORT or loop://) with these settings, for this object alone when $exclusive. */
    public function __construct(string $port, int $baudRate = 9600, string $parity = 'N', int $dataBits = 8, float $stopBits = 1, string $flowControl = 'none', ?float $timeout = 1.0, ?float $writeTimeout = null, bool $exclusive = true) {}

    /** Writes all of $data, waiting for room up to the write time-out; returns its length (on a time-out SerialException says how many bytes went). */
    public function write(string $data): int {}

    /** Returns once $length bytes have arrived, or what arrived when the time-out ran out ("" possibly). */
    public function read(int $length = 1): string {}

    /** Returns the bytes up to and including $eol, or what arrived by the time-out or by $maxLength bytes. */
    public function readLine(string $eol = "\n", int $maxLength = 65536): string {}

    /** The number of bytes that have arrived and can be read at once. */
    public function available(): int {}

    /** Waits until what was written has been sent, up to the write time-out. */
    public function drain(): void {}

    /** Throws away what has arrived and was not read. */
    public function discardInput(): void {}

    /** Throws away what was written and not yet sent. */
    public function discardOutput(): void {}

    /** Raises (true) or drops (false) the DTR line. */
    public function setDtr(bool $on): void {}

    /** Raises (true) or drops (false) the RTS line. */
    public function setRts(bool $on): void {}

    /** Holds a break on the line (true) or ends it (false). */
    public function setBreak(bool $on): void {}

    /** Holds a break for $seconds (to the millisecond), then ends it. */
    public function sendBreak(float $seconds = 0.25): void {}

    /** The CTS line, or null where the port has none (a pseudo-terminal, a raw socket, an RFC 2217 server that has not reported). */
    public function getCts(): ?bool {}

    /** The DSR line, or null where the port has none. */
    public function getDsr(): ?bool {}

    /** The RI line, or null where the port has none. */
    public function getRi(): ?bool {}

    /** The CD line, or null where the port has none. */
    public function getCd(): ?bool {}

    /** Changes the settings given (null keeps one as it is) of the open port. */
    public function reconfigure(?int $baudRate = null, ?string $parity = null, ?int $dataBits = null, ?float $stopBits = null, ?string $flowControl = null): void {}

    /** Sets the time-out of each read and readLine (null: for ever). */
    public function setTimeout(?float $timeout): void {}

    /** Sets the time-out of each write (null: for ever). */
    public function setWriteTimeout(?float $writeTimeout): void {}

    /** Lets what was written go out and closes the port; a closed port stays closed. */
    public function close(): void {}

    /** Whether the port is open (false once closed). */
    public function isOpen(): bool {}

    /** The port as the constructor was given it. */
    public function getPort(): string {}

    /** The machine's serial ports, each ['port', 'id', 'driver', 'description', 'vendorId', 'productId', 'serialNumber'] (null where unknown). */
    public static function list(): array {}
}

/** Why a serial port could not be opened or used, with the port's name. */
class SerialException extends \RuntimeException
{
}
