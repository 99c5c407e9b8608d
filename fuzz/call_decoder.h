// Decoding a fuzz input into script calls.
//
// The input format (bytes read past the end read as zero), per call:
//   name      mode byte (low two bits: 0 exact, 1 case changed, 2 near miss, 3 arbitrary; the next
//             two where the name lives: 0 or 1 a block of its own, 2 one buffer every call shares,
//             3 the module entry's own name when the name is exactly one, else the shared buffer),
//             function byte (index into the table, modulo 39), then for mode 1 four bytes of case
//             mask, for mode 2 an operation byte (0 change, 1 insert, 2 remove), a position byte
//             and a character byte, for mode 3 a length byte (modulo 40) and that many bytes
//   arguments count byte (modulo 8: 0 to 4 is the count, 5 to 7 the function's own count), then per
//             argument a type byte (low four bits modulo 9: null, integer, float, boolean, array,
//             object, string, resource, unknown; bits 4 to 6 the reference count less one, bit 7
//             the reference flag) and its content: a string has a 16-bit length (little-endian,
//             modulo 1025, no more than the bytes left) and its bytes; a float a selector byte (0
//             raw, 1 NaN, 2 infinity, 3 minus infinity) and eight bytes; an unknown type a code
//             byte (the type is 8 plus it modulo 248) and eight bytes; every other type eight
//             bytes of value
//   recorder  the 32-bit result (little-endian) of the called function's port function; a joystick
//             mask byte (low seven bits) and a 32-bit value for each bit set; a capture length
//             byte (modulo 17) and that many bytes; a fault byte (modulo 8: 0 faults the called
//             function, 1 the function whose index the next byte gives, 3 makes the called
//             function throw a C++ exception, else none)
// fuzz/make_seeds.py writes inputs in this format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/zend_types.h"
#include "recorder_control.h"

namespace fuzz {

class Reader {
public:
    Reader(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    bool Empty() const { return size_ == 0; }
    size_t Left() const { return size_; }

    uint8_t Byte() {
        if (size_ == 0) {
            return 0;
        }
        --size_;
        return *data_++;
    }
    // Little-endian; each part read in its own statement, so the order is the byte order.
    uint32_t U16() {
        const uint32_t low = Byte();
        return low | uint32_t{Byte()} << 8;
    }
    uint32_t U32() {
        const uint32_t low = U16();
        return low | U16() << 16;
    }
    uint64_t U64() {
        const uint64_t low = U32();
        return low | uint64_t{U32()} << 32;
    }
    std::string Bytes(size_t count) {
        std::string bytes;
        for (size_t i = 0; i < count; ++i) {
            bytes += static_cast<char>(Byte());
        }
        return bytes;
    }

private:
    const uint8_t *data_;
    size_t size_;
};

struct Argument {
    uint8_t type = IS_NULL;
    uint64_t bits = 0; // the value's first eight bytes: lval, or the double's bits
    std::string bytes; // a string's bytes
    uint32_t refcount = 1;
    uint8_t is_ref = 0;
};

// Where the active name lives. The module may remember names by address; the engine passes a
// function's own name, and an address may hold another name later.
enum class Placement : uint8_t { OwnBlock, SharedBuffer, EntryName };

struct Call {
    size_t function = 0; // the table entry the port results are programmed for
    std::string name;    // the active function name, without a zero byte
    Placement placement = Placement::OwnBlock;
    std::vector<Argument> args;
    uint32_t result = 0;
    uint32_t joystick[7] = {};
    uint32_t joystick_mask = 0;
    std::string capture;
    const char *fault = nullptr; // the port function that faults, if any
    int fault_kind = RECORDER_ACCESS_VIOLATION;
};

Call DecodeCall(Reader &in);

} // namespace fuzz
