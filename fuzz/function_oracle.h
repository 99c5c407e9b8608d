// The fuzzer's own table of the module's 39 script functions: what each takes, which port function
// it calls and what it returns. It is the oracle the checks judge the module by, so it is written
// here and not taken from the module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace fuzz {

// How a parameter is declared, and so which engine types it takes and how it reaches the port
// library: Text (null, string; a zero-terminated text), Buffer (null, string; a copy of the
// bytes), Integer (null, integer, boolean, resource; masked), Truth (null, boolean; 1 or 0), Size
// (taken as Integer; the buffer size, clamped to the buffer's length).
enum class Param : uint8_t { Text, Buffer, Integer, Truth, Size };

// What a function returns when its port call succeeds.
enum class Result : uint8_t {
    None,     // null
    Int32,    // integer, the port function's signed 32-bit result
    Byte,     // integer 0..255, the low byte
    Word,     // integer 0..65535, the low 16 bits
    Bits32,   // integer, the 32 bits as a signed number
    Boolean,  // boolean: the low byte is not zero
    Joystick, // string, seven unsigned decimals joined by ':'
    Captured, // string, the captured bytes, no longer than the buffer argument
};

struct Function {
    const char *script; // the script function's name
    const char *port;   // the port library function it calls
    Result result;
    size_t count; // parameters
    Param params[2];
    uint32_t masks[2]; // for Integer parameters: the bits handed to the port library
};

inline constexpr size_t kFunctionCount = 39;
// Declared without its bound, so that the definition's static_assert counts its entries.
extern const Function kFunctions[];

bool Takes(Param param, uint8_t type);

// The function a name finds: the engine and the module compare names with a to z read as A to Z.
std::optional<size_t> FindFunction(std::string_view name);

} // namespace fuzz
