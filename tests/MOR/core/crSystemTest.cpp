/*
 * Checks tick scaling, Windows-1252 decoding and the translation of POSIX locale settings into
 * language names, separators and date patterns. The pure conversions are compared with fixed or
 * exactly computed results, while the clock test sleeps and so leaves room for scheduling delays.
 * Tests that depend on the user's locale build a LocaleEnvironment first, query inside its scope,
 * and get the old variables back when it is destroyed. Those variables belong to the whole
 * process, so such tests must not overlap in threads.
 */
#include "MOR/core/crSystem.h"

#include "platform/locale.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

namespace {

// The split sums two rounded-down quotients, so it may come out one tick low.
TEST(GetPreciseTicks, SplitScalingStaysWithinATickOfExactArithmetic)
{
	const uint64_t counters[] = {0, 1, 0xFFFFFFFFull, 0x100000000ull, 123456789012345ull, 86400ull * 1000000000ull * 30,
								 0x7FFFFFFFFFFFull};
	const uint64_t units[] = {1000, 1000000, 10000000};
	const uint64_t frequency = 100000000; // a 1 GHz counter, divided by 10
	for (uint64_t c : counters)
		for (uint64_t a : units) {
			// The product can pass 64 bits: 30 days of nanoseconds, 2.592e15, times 1000000 is
			// about 2.6e21, while uint64_t ends near 1.8e19.
			const unsigned __int128 exact = (unsigned __int128)(a / 10) * c / frequency;
			const uint64_t split = MOR::ScaleTicks(c, frequency, a / 10);
			EXPECT_LE(split, uint64_t(exact)) << c << " " << a;
			// The one is added to split because exact is 0 for a counter of 0, where exact - 1
			// would wrap to the largest uint64_t.
			EXPECT_GE(split + 1, uint64_t(exact)) << c << " " << a;
		}
}

TEST(GetPreciseTicks, UnitsAgreeAndTimeMovesOn)
{
	const uint64_t ms = MOR::GetPreciseTicks(1000);
	const uint64_t us = MOR::GetPreciseTicks(1000000);
	EXPECT_NEAR(double(us / 1000), double(ms), 2.0);
	std::this_thread::sleep_for(std::chrono::milliseconds(20));
	const uint64_t later = MOR::GetPreciseTicks(1000);
	EXPECT_GE(later - ms, 19u);
	// Catches a wrong unit: counted in microseconds, the 20 ms sleep would give about 20000.
	EXPECT_LT(later - ms, 5000u);
}

TEST(AnsiToUtf8, DecodesWindows1252)
{
	EXPECT_EQ(MOR::AnsiToUtf8(""), "");
	EXPECT_EQ(MOR::AnsiToUtf8("abc"), "abc");
	EXPECT_EQ(MOR::AnsiToUtf8("\xE9"), "\xC3\xA9");
	EXPECT_EQ(MOR::AnsiToUtf8("\x80"), "\xE2\x82\xAC");
	EXPECT_EQ(MOR::AnsiToUtf8("\x9F\xFF"), "\xC5\xB8\xC3\xBF");
	// Windows-1252 assigns no character to 0x81, so it is expected to come through as U+0081.
	EXPECT_EQ(MOR::AnsiToUtf8("\x81"), "\xC2\x81");
}

TEST(UserLanguage, LocalesMapToLanguages)
{
	EXPECT_STREQ(MOR::LanguageOfLocale("de-CH"), "German");
	EXPECT_STREQ(MOR::LanguageOfLocale("pt-BR"), "Brazilian");
	EXPECT_STREQ(MOR::LanguageOfLocale("tr-TR"), "Turkish");
	EXPECT_STREQ(MOR::LanguageOfLocale("en-GB"), "English");
	EXPECT_STREQ(MOR::LanguageOfLocale("de"), "English");
	EXPECT_STREQ(MOR::LanguageOfLocale(""), "English");
}

// Sets the locale variables for one test and restores them.
class LocaleEnvironment {
public:
	explicit LocaleEnvironment(const char* lang)
	{
		// LC_ALL and the LC_ categories outrank LANG, so one left set by the host would hide the
		// value under test.
		for (const char* var : {"LC_ALL", "LC_MESSAGES", "LC_TIME", "LC_MONETARY", "LANG"}) {
			const char* v = getenv(var);
			// An unset variable is kept apart from an empty one, so the destructor can unset it
			// again; the text is copied because getenv's pointer may not outlive a later setenv or
			// unsetenv.
			m_saved.emplace_back(var, v ? std::optional<std::string>(v) : std::nullopt);
			unsetenv(var);
		}
		if (lang)
			setenv("LANG", lang, 1);
	}
	~LocaleEnvironment()
	{
		for (auto& [var, value] : m_saved)
			value ? (void)setenv(var, value->c_str(), 1) : (void)unsetenv(var);
	}

private:
	std::vector<std::pair<const char*, std::optional<std::string>>> m_saved;
};

TEST(UserLanguage, ComesFromTheEnvironment)
{
	{
		LocaleEnvironment env("de_CH.UTF-8");
		EXPECT_EQ(MOR::GetUserLanguage(), "German");
	}
	{
		LocaleEnvironment env("en_GB.UTF-8");
		EXPECT_EQ(MOR::GetUserLanguage(), "English");
	}
	{
		LocaleEnvironment env(nullptr);
		EXPECT_EQ(MOR::GetUserLanguage(), "English");
		EXPECT_EQ(MOR::GetUserDateFormat(), "DDMMYYYY");
	}
	{
		LocaleEnvironment env("C.UTF-8");
		EXPECT_EQ(MOR::GetUserDateFormat(), "MM/dd/yy");
	}
}

TEST(PlatformLocale, MonetarySeparatorIsTheLocalesWithACommaForTheCLocale)
{
	struct Case {
		const char* lang;
		const char* separator;
	} cases[] = {{nullptr, ","}, {"C.UTF-8", ","}, {"POSIX", ","}, {"xx_NOWHERE.UTF-8", ""}};
	for (const Case& c : cases) {
		LocaleEnvironment env(c.lang);
		EXPECT_EQ(platform::UserMonetaryThousandsSeparator(), c.separator) << (c.lang ? c.lang : "none");
	}
}

TEST(PlatformLocale, PosixNamesAndDatePatternsTranslate)
{
	EXPECT_EQ(platform::LocaleNameFromPosix("de_CH.UTF-8"), "de-CH");
	EXPECT_EQ(platform::LocaleNameFromPosix("sr_RS@latin"), "sr-RS");
	EXPECT_EQ(platform::LocaleNameFromPosix("C"), "en-US");
	EXPECT_EQ(platform::LocaleNameFromPosix(""), "");
	EXPECT_EQ(platform::DatePatternFromStrftime("%d.%m.%Y"), "dd.MM.yyyy");
	EXPECT_EQ(platform::DatePatternFromStrftime("%m/%d/%y"), "MM/dd/yy");
	EXPECT_EQ(platform::DatePatternFromStrftime("%Y-%m-%d"), "yyyy-MM-dd");
	EXPECT_EQ(platform::DatePatternFromStrftime("%e %b %Y"), "d MMM yyyy");
}

} // namespace
