// How an export of the library runs its body: contained, so that an error inside it (no memory,
// no thread to be had) never leaves the library, whose callers are C. The call then does nothing
// and returns `failed`, the value that says nothing came of it.
#pragma once

namespace port {

template <typename Body> void Contained(Body body) noexcept {
    try {
        body();
    } catch (...) {
    }
}

template <typename Result, typename Body> Result Contained(Result failed, Body body) noexcept {
    try {
        return body();
    } catch (...) {
        return failed;
    }
}

} // namespace port
