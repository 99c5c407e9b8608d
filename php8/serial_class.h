// The class Port\Serial (a serial port object: any number open at once, each its own port of the
// port library's) and Port\SerialException, registered at module start.
#pragma once

namespace kelvax::php8 {

void RegisterSerialClasses();

} // namespace kelvax::php8
