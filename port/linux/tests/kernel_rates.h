// A pseudo-terminal's rates as the kernel keeps them, read from its master with TCGETS2: the test's
// own look, apart from the library's, at what a port set. <asm/termbits.h> clashes with glibc's
// <termios.h>, so the look is made in a file of its own and this header includes neither.
#pragma once

#include <cstdint>
#include <optional>

namespace kelvax::test {

struct KernelRates {
    uint32_t output = 0;       // c_ospeed
    uint32_t input = 0;        // c_ispeed
    bool output_other = false; // CBAUD is BOTHER: the output rate is a number, not a Bxxx
    bool input_own = false;    // CIBAUD is set: the input rate is not the output's
};

// The rates of the slave of `master`; nullopt when TCGETS2 fails.
std::optional<KernelRates> SlaveRates(int master);

} // namespace kelvax::test
