// Number formatting as the text view writes floats: the general format with at most 15 significant
// digits and the locale's decimal separator, read once when the library is loaded.
#pragma once

#include <string>

namespace kelvax {

void LoadFormatSettings();
char DecimalSeparator();

std::string FormatFloatGeneral(double value, char decimal_separator);

} // namespace kelvax
