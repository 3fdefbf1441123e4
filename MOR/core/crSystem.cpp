/*
 * Answers questions about the system: the time in a unit the caller picks, text from the system
 * code page as UTF-8, and the user's language and date format. The platform calls supply the raw
 * values, and the code here scales, converts or maps them, with a fixed fallback where a locale or
 * pattern is of no use.
 */
#include "MOR/core/crSystem.h"

#include "MOR/core/crUtf8.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/locale.h"

#include <cstring>
#include <vector>

namespace MOR {

namespace {

inline uint64_t Scale(uint64_t c, uint64_t f, uint64_t a)
{
	// Computes c * a / f without the full product, which could overflow 64 bits. The high half of
	// c is divided first and its remainder carried down by 32 bits; that remainder must stay below
	// 2^32, which holds for any f up to 2^32.
	const uint64_t e = a * (c >> 32);
	return ((e % f) << 32) / f + (a * (c & 0xFFFFFFFFu)) / f + ((e / f) << 32);
}

} // namespace

uint64_t ScaleTicks(uint64_t c, uint64_t f, uint64_t a) { return Scale(c, f, a); }

uint64_t GetPreciseTicks(uint32_t a)
{
	// Read once; the counter's frequency never changes.
	static const uint64_t frequencyBy10 = platform::PerfFrequency() / 10;
	// Milliseconds of a nanosecond counter, the common case: the same
	// formula with constant divisors, which compile to multiplications.
	if (frequencyBy10 == 100000000 && a == 1000)
		return Scale(platform::PerfCounter(), 100000000, 100);
	// Frequency and a are both divided by ten, which leaves their ratio as it is. At 1 GHz with a
	// = 1000, a count of 5,000,000,000 gives 5,000,000,000 * 100 / 100,000,000 = 5000.
	if (frequencyBy10)
		return ScaleTicks(platform::PerfCounter(), frequencyBy10, a / 10);
	const uint64_t t = platform::TickCount64();
	return a == 1000 ? t : ScaleTicks(t, 1000, a);
}

std::string AnsiToUtf8(const char* text)
{
	const size_t n = strlen(text);
	std::vector<char16_t> units(n + 1, 0);
	platform::AnsiToUtf16(text, n, units.data());
	// A UTF-16 unit needs at most three bytes in UTF-8, so n units leave zeros at the end, and the
	// returned string stops there.
	std::vector<char> bytes(4 * n + 4, 0);
	Utf16ToUtf8(n, units.data(), bytes.data(), bytes.data() + bytes.size());
	return std::string(bytes.data());
}

struct LocaleLanguage {
	const char* locale;
	const char* language;
};

// The array size must match the number of rows: an extra element would have a null locale, which
// the comparison below cannot take.
static const LocaleLanguage s_localeLanguages[30] = {
	{"es-AR", "Latam"}, {"de-AT", "German"}, {"fr-BE", "French"}, {"nl-BE", "Dutch"},
	{"pt-BR", "Brazilian"}, {"fr-CA", "French"}, {"es-CL", "Latam"}, {"zh-CN", "Schinese"},
	{"es-CO", "Latam"}, {"da-DK", "Danish"}, {"fi-FI", "Finland"}, {"fr-FR", "French"},
	{"de-DE", "German"}, {"zh-HK", "Tchinese"}, {"it-IT", "Italian"}, {"ja-JP", "Japanese"},
	{"es-MX", "Latam"}, {"nl-NL", "Dutch"}, {"nb-NO", "Norwegian"}, {"pl-PL", "Polish"},
	{"pt-PT", "Portuguese"}, {"ru-RU", "Russian"}, {"zh-SG", "Schinese"}, {"ko-KR", "Koreana"},
	{"es-ES", "Spanish"}, {"sv-SE", "Swedish"}, {"de-CH", "German"}, {"fr-CH", "French"},
	{"zh-TW", "Tchinese"}, {"tr-TR", "Turkish"},
};

const char* LanguageOfLocale(const std::string& localeName)
{
	for (const LocaleLanguage& row : s_localeLanguages)
		if (localeName == row.locale)
			return row.language;
	// Only whole names match, so "en-US" and a bare "de" both end here.
	return "English";
}

std::string GetUserLanguage() { return LanguageOfLocale(platform::UserLocaleName()); }

std::string GetUserDateFormat()
{
	// The system hands out at most 11 characters; a longer pattern fails.
	if (platform::UserLocaleName().empty())
		return "DDMMYYYY";
	std::string pattern = platform::UserShortDatePattern();
	if (pattern.empty() || Utf8ToWide(pattern.c_str()).size() > 11)
		return "DDMMYYYY";
	return pattern;
}

} // namespace MOR
