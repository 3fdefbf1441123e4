// The user's locale, as the system's locale queries would give it.
#pragma once
#include <string>

namespace platform {

// The user's default locale in the system's form ("de-CH" for de_CH.UTF-8);
// empty when none can be read. "C" and "POSIX" read as "en-US".
std::string UserLocaleName();

// The locale's short date pattern spelled with the system's letters
// ("dd.MM.yyyy", "MM/dd/yy"); empty when it cannot be read.
std::string UserShortDatePattern();

// The user's monetary thousands separator (LC_MONETARY); "," for the "C"
// and "POSIX" locales, as for "en-US"; empty when it cannot be read.
std::string UserMonetaryThousandsSeparator();

// Pure helpers, exposed for tests.
std::string LocaleNameFromPosix(const char* posixName);
std::string DatePatternFromStrftime(const char* format);

} // namespace platform
