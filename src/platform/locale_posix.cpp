#include <clocale>

#include "platform/locale.h"

namespace kelvax::platform {

// The separator of the process's current numeric locale (the engine sets it; "." in the C locale).
char LocaleDecimalSeparator() {
    const std::lconv *conventions = std::localeconv();
    if (conventions == nullptr || conventions->decimal_point == nullptr ||
        conventions->decimal_point[0] == '\0') {
        return '.';
    }
    return conventions->decimal_point[0];
}

} // namespace kelvax::platform
