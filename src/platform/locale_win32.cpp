#include <windows.h>

#include "platform/locale.h"

namespace kelvax::platform {

// The decimal separator of the user's Windows locale.
char LocaleDecimalSeparator() {
    char separator[4] = {};
    if (GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, separator, sizeof separator) == 0 ||
        separator[0] == '\0') {
        return '.';
    }
    return separator[0];
}

} // namespace kelvax::platform
