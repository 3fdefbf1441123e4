// The monotonic clock and the conversions that sit directly on the system:
// ANSI code page text, the user's language and short date pattern.
#pragma once
#include <cstdint>
#include <string>

namespace MOR {

// The monotonic clock in the given unit (1000 = milliseconds). Only
// differences matter; the unit should be a multiple of 10.
uint64_t GetPreciseTicks(uint32_t ticksPerSecond);

// The split formula behind GetPreciseTicks: ticks * counter / frequency
// computed without overflowing 64 bits. Exposed for tests.
uint64_t ScaleTicks(uint64_t counter, uint64_t frequency, uint64_t ticksPerSecond);

std::string AnsiToUtf8(const char* text);

// The language of the user's locale ("German" for de-CH), "English" when the
// locale is unknown or unreadable.
std::string GetUserLanguage();
// The language of a given locale name; the table lookup behind GetUserLanguage.
const char* LanguageOfLocale(const std::string& localeName);

// The locale's short date pattern, "DDMMYYYY" when it cannot be read.
std::string GetUserDateFormat();

} // namespace MOR
