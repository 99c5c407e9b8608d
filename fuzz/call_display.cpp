/*
 * Builds text for calls and values from small pieces up: the full form of a call extends
 * ShowInvocation, which joins the text of each argument, and names, string contents and captures
 * pass through Quoted. Nothing is shared between calls; each function returns fresh text.
 * Arguments are shown from their decoded bits, results from the engine value itself.
 */
#include "call_display.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "function_oracle.h"

namespace fuzz {
namespace {

// Shows the placement asked for: a name that is not one of the entry's own is put in the shared
// buffer but still shown as the entry's.
const char *Show(Placement placement) {
    switch (placement) {
    case Placement::SharedBuffer:
        return " [shared name buffer]";
    case Placement::EntryName:
        return " [the entry's own name]";
    default:
        return "";
    }
}

} // namespace

std::string Quoted(std::string_view bytes) {
    std::string out = "\"";
    for (const char c : bytes) {
        // Without the cast, a negative char such as 0xE9 would be sign-extended and print as more
        // than two hex digits. Quotes and backslashes are escaped too, so the text maps back to
        // exactly one byte sequence.
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F && c != '"' && c != '\\') {
            out += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", u);
            out += hex;
        }
    }
    return out + "\"";
}

std::string Show(const Argument &arg) {
    char text[64];
    switch (arg.type) {
    case IS_NULL:
        return "null";
    case IS_LONG:
        std::snprintf(text, sizeof text, "int(%" PRId64 ")", static_cast<int64_t>(arg.bits));
        return text;
    case IS_DOUBLE: {
        double value;
        std::memcpy(&value, &arg.bits, sizeof value);
        // Seventeen significant digits are enough to tell any two finite doubles apart.
        std::snprintf(text, sizeof text, "float(%.17g)", value);
        return text;
    }
    case IS_BOOL:
        // Printed raw because the checks read different low bits: 2 counts as true for an integer
        // parameter but false for a truth one.
        std::snprintf(text, sizeof text, "bool(lval 0x%" PRIx64 ")", arg.bits);
        return text;
    case IS_ARRAY:
        return "array";
    case IS_OBJECT:
        return "object";
    case IS_STRING:
        return "string(" + std::to_string(arg.bytes.size()) + ") " + Quoted(arg.bytes);
    case IS_RESOURCE:
        std::snprintf(text, sizeof text, "resource(%" PRId64 ")", static_cast<int64_t>(arg.bits));
        return text;
    default:
        return "type(" + std::to_string(arg.type) + ")";
    }
}

std::string Show(const zval &value) {
    char text[64];
    switch (value.type) {
    case IS_NULL:
        return "NULL";
    case IS_BOOL:
        std::snprintf(text, sizeof text, "bool(lval %ld)", value.value.lval);
        return text;
    case IS_LONG:
        return "int(" + std::to_string(value.value.lval) + ")";
    case IS_DOUBLE:
        std::snprintf(text, sizeof text, "float(%.17g)", value.value.dval);
        return text;
    case IS_STRING:
        // Run shows the result before GiveBackResult rejects malformed strings, so they must be
        // survivable here; a length of -1 would otherwise become a huge size.
        if (value.value.str.val == nullptr || value.value.str.len < 0) {
            return "string(" + std::to_string(value.value.str.len) + ") without bytes";
        }
        return "string(" + std::to_string(value.value.str.len) + ") " +
               Quoted({value.value.str.val, static_cast<size_t>(value.value.str.len)});
    default:
        return "type(" + std::to_string(value.type) + ")";
    }
}

std::string ShowInvocation(const Call &call) {
    std::string out = Quoted(call.name) + Show(call.placement) + "(";
    for (size_t i = 0; i < call.args.size(); ++i) {
        out += (i > 0 ? ", " : "") + Show(call.args[i]);
    }
    return out + ")";
}

std::string Show(const Call &call) {
    std::string out = ShowInvocation(call);
    char text[64];
    std::snprintf(text, sizeof text, "\n  port result %s=0x%08x", kFunctions[call.function].port,
                  call.result);
    out += text;
    std::snprintf(text, sizeof text, ", joystick mask 0x%02x", call.joystick_mask);
    out += text;
    // Prints all seven values, including those left at zero; the mask tells a programmed zero from
    // an unset one.
    for (size_t n = 0; n < std::size(call.joystick); ++n) {
        out += (n > 0 ? ":" : " ") + std::to_string(call.joystick[n]);
    }
    out += ", capture " + Quoted(call.capture);
    out += std::string(", fault ") + (call.fault != nullptr ? call.fault : "none");
    if (call.fault_kind == RECORDER_THROW) {
        out += " (throws)";
    }
    return out;
}

} // namespace fuzz
