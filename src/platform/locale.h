// The user's locale, as far as number formatting needs it.
#pragma once

namespace kelvax::platform {

char LocaleDecimalSeparator();

} // namespace kelvax::platform
