/*
 * Reads one script call front to back from a single Reader, so where each field sits depends on
 * the choices read before it. The name comes first, because the function it finds supplies the
 * argument count and the port function to fault. An input that runs out yields zeros rather than
 * an error, so any byte sequence decodes to a call.
 */
#include "call_decoder.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

#include "function_oracle.h"

namespace fuzz {
namespace {

// Stores the table index before the name is altered, so `function` is only the starting point: the
// returned name may match another entry or none. A head of 0x0A gives mode 2 in the shared buffer.
std::string DecodeName(Reader &in, size_t &function, Placement &placement) {
    const uint8_t head = in.Byte();
    const uint8_t mode = head & 3;
    const uint8_t where = head >> 2 & 3;
    placement = where < 2    ? Placement::OwnBlock
                : where == 2 ? Placement::SharedBuffer
                             : Placement::EntryName;
    function = in.Byte() % kFunctionCount;
    std::string name = kFunctions[function].script;
    switch (mode) {
    case 1: {
        const uint32_t mask = in.U32();
        for (size_t i = 0; i < name.size(); ++i) {
            const char c = name[i];
            // The mask repeats every 32 characters. Only ASCII letters are flipped, since 0x20 is
            // a case bit for them alone.
            if ((mask >> (i % 32) & 1) != 0 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
                name[i] = static_cast<char>(c ^ 0x20);
            }
        }
        break;
    }
    case 2: {
        const uint8_t operation = in.Byte() % 3;
        const uint8_t position = in.Byte();
        // Read even for a removal, which ignores it, so the operation does not shift the fields
        // that follow.
        const char c = static_cast<char>(in.Byte());
        if (operation == 0) {
            name[position % name.size()] = c;
        } else if (operation == 1) {
            name.insert(name.begin() + position % (name.size() + 1), c);
        } else {
            name.erase(position % name.size(), 1);
        }
        break;
    }
    case 3:
        name = in.Bytes(in.Byte() % 40);
        break;
    default:
        break;
    }
    // The engine's names end at their first zero byte.
    return name.substr(0, name.find('\0'));
}

Argument DecodeArgument(Reader &in) {
    static constexpr uint8_t kTypes[] = {IS_NULL,  IS_LONG,   IS_DOUBLE, IS_BOOL,
                                         IS_ARRAY, IS_OBJECT, IS_STRING, IS_RESOURCE};
    Argument arg;
    const uint8_t head = in.Byte();
    const uint8_t kind = (head & 0x0F) % 9;
    // A head of 0xA6 is a string with reference count 3 and the reference flag set.
    arg.refcount = 1 + (head >> 4 & 7);
    arg.is_ref = head >> 7;
    if (kind == 8) {
        arg.type = static_cast<uint8_t>(8 + in.Byte() % 248);
        arg.bits = in.U64();
        return arg;
    }
    arg.type = kTypes[kind];
    if (arg.type == IS_STRING) {
        const size_t length = std::min<size_t>(in.U16() % 1025, in.Left());
        arg.bytes = in.Bytes(length);
    } else if (arg.type == IS_DOUBLE) {
        const uint8_t selector = in.Byte() % 4;
        arg.bits = in.U64();
        const double special[] = {0, std::numeric_limits<double>::quiet_NaN(),
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity()};
        // Selector 0 keeps the raw bits. The eight bytes are consumed either way, so later fields
        // stay in place.
        if (selector != 0) {
            std::memcpy(&arg.bits, &special[selector], sizeof arg.bits);
        }
    } else {
        arg.bits = in.U64();
    }
    return arg;
}

void DecodeRecorder(Reader &in, size_t target, Call &call) {
    call.result = in.U32();
    call.joystick_mask = in.Byte() & 0x7F;
    for (int n = 0; n < 7; ++n) {
        if ((call.joystick_mask >> n & 1) != 0) {
            call.joystick[n] = in.U32();
        }
    }
    call.capture = in.Bytes(in.Byte() % 17);
    // An exhausted input reads 0 here, so a truncated call faults its own port function.
    const uint8_t fault = in.Byte() % 8;
    if (fault == 0) {
        call.fault = kFunctions[target].port;
    } else if (fault == 1) {
        call.fault = kFunctions[in.Byte() % kFunctionCount].port;
    } else if (fault == 3) {
        call.fault = kFunctions[target].port;
        call.fault_kind = RECORDER_THROW;
    }
}

} // namespace

Call DecodeCall(Reader &in) {
    Call call;
    call.name = DecodeName(in, call.function, call.placement);
    // The port results are programmed for the function the name finds, else for the one it was
    // made from.
    const size_t target = FindFunction(call.name).value_or(call.function);
    const uint8_t count = in.Byte() % 8;
    // A count byte of 14 gives 6, which selects the function's own count.
    const size_t argc = count < 5 ? count : kFunctions[target].count;
    for (size_t i = 0; i < argc; ++i) {
        call.args.push_back(DecodeArgument(in));
    }
    DecodeRecorder(in, target, call);
    call.function = target;
    return call;
}

} // namespace fuzz
