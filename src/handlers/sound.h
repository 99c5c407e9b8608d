// Sound: the two sound truths, the capability reports, buffers in and out, rate and sample size.
#pragma once

#include "handler_support.h"

namespace kelvax {

namespace detail {

// The size handed on with a buffer: the low 32 bits of the script's integer, never more than the
// buffer holds (a negative integer reads as a size above 2147483647 and is clamped too).
inline uint32_t BufferSize(int64_t requested, size_t buffer_length) {
    const uint32_t size = static_cast<uint32_t>(requested);
    return size <= buffer_length ? size : static_cast<uint32_t>(buffer_length);
}

inline uint8_t *BufferOf(std::string &buffer) { return reinterpret_cast<uint8_t *>(buffer.data()); }

} // namespace detail

PORT_HANDLER(port_soundis) { ReturnValue.SetBoolean((GuardedCall(SOUNDIS) & 0xFFu) != 0); }
PORT_HANDLER(port_soundbusy) { ReturnValue.SetBoolean((GuardedCall(SOUNDBUSY) & 0xFFu) != 0); }

PORT_HANDLER(port_soundcapin) { GuardedCall(SOUNDCAPIN); }
PORT_HANDLER(port_soundcapout) { GuardedCall(SOUNDCAPOUT); }

PORT_HANDLER(port_soundin) {
    std::string buffer = TextParam(Parameters, 0);
    const uint32_t size = detail::BufferSize(Int64Param(Parameters, 1), buffer.size());
    GuardedCall(SOUNDIN, detail::BufferOf(buffer), size);
    // The captured bytes, zero bytes and all.
    buffer.resize(size);
    ReturnValue.SetBytes(std::move(buffer));
}

PORT_HANDLER(port_soundout) {
    std::string buffer = TextParam(Parameters, 0);
    const uint32_t size = detail::BufferSize(Int64Param(Parameters, 1), buffer.size());
    GuardedCall(SOUNDOUT, detail::BufferOf(buffer), size);
}

PORT_HANDLER(port_soundgetrate) {
    ReturnValue.SetUInt16(static_cast<uint16_t>(GuardedCall(SOUNDGETRATE) & 0xFFFFu));
}
PORT_HANDLER(port_soundsetrate) { GuardedCall(SOUNDSETRATE, Int32Param(Parameters, 0) & 0xFFFFu); }

PORT_HANDLER(port_soundgetbytes) {
    ReturnValue.SetUInt16(static_cast<uint16_t>(GuardedCall(SOUNDGETBYTES) & 0xFFFFu));
}
PORT_HANDLER(port_soundsetbytes) {
    ReturnValue.SetUInt32(GuardedCall(SOUNDSETBYTES, Int32Param(Parameters, 0) & 0xFFFFu));
}

} // namespace kelvax
