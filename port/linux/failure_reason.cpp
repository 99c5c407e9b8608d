#include "failure_reason.h"

#include <cstring>
#include <iterator>
#include <string>

namespace port {

namespace {

// In the order of FailureKind.
constexpr std::string_view kKindTexts[] = {
    "bad settings text", "no such device", "permission denied", "busy",
    "not a terminal",    "own terminal",   "rate refused",      "connection refused",
    "name not found",    "timed out",      "option refused",    "connection lost",
    "not open",
};
static_assert(std::size(kKindTexts) == static_cast<size_t>(FailureKind::NotOpen) + 1);

// Cleared, not freed, between calls: the text's buffer stays the thread's, so the pointer handed
// out stays valid while a program reads it.
thread_local std::string reason;
thread_local bool kept = false;

} // namespace

std::string_view FailureKindText(FailureKind kind) { return kKindTexts[static_cast<size_t>(kind)]; }

void SetFailureReason(FailureKind kind, std::string_view detail) {
    if (kept) {
        return;
    }
    std::string text(FailureKindText(kind));
    if (!detail.empty()) {
        text.append(": ").append(detail);
    }
    reason = std::move(text);
}

std::string ErrorText(int error) {
    char buffer[128];
    std::string text = ::strerror_r(error, buffer, sizeof buffer);
    if (!text.empty() && text.front() >= 'A' && text.front() <= 'Z') {
        text.front() = static_cast<char>(text.front() - 'A' + 'a');
    }
    return text;
}

void ClearFailureReason() noexcept { reason.clear(); }

const char *FailureReason() noexcept { return reason.c_str(); }

FailureReasonKept::FailureReasonKept() noexcept : was_kept_(kept) { kept = true; }
FailureReasonKept::~FailureReasonKept() { kept = was_kept_; }

} // namespace port
