// Marking the library's one export.
#pragma once

#if defined(_WIN32)
#define KELVAX_EXPORT extern "C" __declspec(dllexport)
#else
#define KELVAX_EXPORT extern "C" __attribute__((visibility("default")))
#endif
