/*
 * Checks conversions between UTF-8, UTF-16 and Unicode escapes, together with a separator test and
 * a backward search on UTF-8 text. The converters that fill a caller's buffer take its begin and
 * past-the-end pointers, and return null on success or an error text when the room runs out. A
 * length of -1 means that the text runs to its terminator. Byte results go through Hex, so that a
 * mismatch prints readably.
 */
#include "MOR/core/crUtf8.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string Hex(const std::string& s)
{
	std::string out;
	char b[4];
	// Going through unsigned char keeps 0xC3 from being sign-extended, which would format as
	// FFFFFFC3 and be cut off in the four-byte buffer, sized for a space, two digits and the
	// terminator.
	for (unsigned char c : s) {
		snprintf(b, sizeof b, "%s%02X", out.empty() ? "" : " ", c);
		out += b;
	}
	return out;
}

TEST(UnicodeEscapesToUtf8, DecodesEscapesAndCopiesEverythingElse)
{
	struct Case {
		const char* source;
		const char* hex;
	} cases[] = {
		{"\\u0041\\u00e9", "41 C3 A9"},
		{"\\u20AC", "E2 82 AC"},
		{"ab\\u00", "61 62 5C 75 30 30"},        // too short: plain bytes
		{"\\uzz12", "5C 75 7A 7A 31 32"},        // not hexadecimal
		{"x\\u0000y", "78"},                     // an escaped zero ends the text
		{"\\u07FF\\u0800", "DF BF E0 A0 80"},    // two- and three-byte boundaries
		{"\\uD83D\\uDE00", "ED A0 BD ED B8 80"}, // surrogates stay unpaired
		{"", ""},
	};
	for (const Case& c : cases) {
		// Old content shows that the result replaces the string instead of being appended, even
		// for an empty source.
		std::string out = "old";
		EXPECT_EQ(MOR::UnicodeEscapesToUtf8(out, c.source, -1), nullptr) << c.source;
		EXPECT_EQ(Hex(out), c.hex) << c.source;
	}
	std::string out;
	MOR::UnicodeEscapesToUtf8(out, "\\u0041\\u0042", 6); // the length bounds the escapes
	EXPECT_EQ(out, "A");
}

TEST(Utf16ToUtf8, FitsExactlyAndOverflowsByOne)
{
	const char16_t units[] = {u'A', 0x20AC, 0};
	char exact[5]; // 1 + 3 bytes and the terminator
	EXPECT_EQ(MOR::Utf16ToUtf8(2, units, exact, exact + 5), nullptr);
	EXPECT_EQ(Hex(std::string(exact, 4)), "41 E2 82 AC");
	EXPECT_EQ(exact[4], 0);
	char shortBuffer[4];
	EXPECT_STREQ(MOR::Utf16ToUtf8(2, units, shortBuffer, shortBuffer + 4), "UTF8 buffer overflow");
}

TEST(Utf8ToUtf16, DecodesCharactersAndNeedsRoomForTheTerminator)
{
	char16_t out[8] = {};
	EXPECT_EQ(MOR::Utf8ToUtf16("A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", out, out + 8, -1), nullptr);
	EXPECT_EQ(out[0], u'A');
	EXPECT_EQ(out[1], 0xE9);
	EXPECT_EQ(out[2], 0x20AC);
	EXPECT_EQ(out[3], 0xF600); // low 16 bits of U+1F600
	EXPECT_EQ(out[4], 0);

	char16_t two[2];
	EXPECT_STREQ(MOR::Utf8ToUtf16("ab", two, two + 2, -1), "UTF8 buffer overflow");
	// With an explicit length no terminator is demanded, so two units fill the buffer exactly;
	// with -1 the same text needs a third.
	EXPECT_EQ(MOR::Utf8ToUtf16("ab", two, two + 2, 2), nullptr);
}

TEST(Utf8ToUtf16, MalformedTextNeverReadsPastTheTerminator)
{
	// Cut-short sequences, stray continuation bytes and overlong leads.
	const char* texts[] = {"\xC3", "\x80\x80", "a\xE2\x82", "\xFF\xFE", "\xF8\x88\x80\x80\x80"};
	for (const char* text : texts) {
		char16_t out[16];
		// The non-zero filler means that a zero found below was written by the conversion.
		std::fill(std::begin(out), std::end(out), char16_t(0xAAAA));
		EXPECT_EQ(MOR::Utf8ToUtf16(text, out, out + 16, -1), nullptr);
		int n = 0;
		while (n < 16 && out[n] != 0)
			++n;
		EXPECT_LT(n, 16) << Hex(text); // terminated
	}
}

TEST(Utf8ToWide, ConvertsShortAndLongTexts)
{
	// Starts non-null so that the null below proves the call reset it.
	const char* error = "unset";
	EXPECT_EQ(MOR::Utf8ToWide("h\xC3\xA9", &error), u"h\u00e9");
	EXPECT_EQ(error, nullptr);
	std::string longText(5000, 'x');
	longText += "\xE2\x82\xAC";
	std::u16string wide = MOR::Utf8ToWide(longText.c_str());
	EXPECT_EQ(wide.size(), 5001u);
	EXPECT_EQ(wide.back(), 0x20AC);
}

TEST(Utf8IsSeparator, LettersAreNotSeparators)
{
	struct Case {
		const char* text;
		bool separator;
	} cases[] = {
		{" ", true}, {",", true}, {"", true}, {"a", false}, {"Z", false},
		{"\xC3\xA9", false},     // e-acute
		{"\xE2\x82\xAC", true},  // euro sign
		{"\xE4\xB8\xAD", false}, // a CJK ideograph is a letter
	};
	for (const Case& c : cases)
		EXPECT_EQ(MOR::Utf8IsSeparator(c.text, -1), c.separator) << Hex(c.text);
}

TEST(Utf8RFind, FindsTheLastOccurrence)
{
	const char* text = "abcab";
	EXPECT_EQ(MOR::Utf8RFind(text, "ab"), text + 3);
	EXPECT_EQ(MOR::Utf8RFind(text, "abc"), text);
	EXPECT_EQ(MOR::Utf8RFind(text, "x"), nullptr);
	// An empty needle finds nothing, unlike std::string::rfind, which would return the end.
	EXPECT_EQ(MOR::Utf8RFind(text, ""), nullptr);
	EXPECT_EQ(MOR::Utf8RFind(text, "abcabc"), nullptr);
	EXPECT_EQ(MOR::Utf8RFind("", "a"), nullptr);
	const char* utf8 = "\xC3\xA9x\xC3\xA9x";
	// The offset counts bytes: the first e-acute takes two and the x one, so the last match starts
	// at 3.
	EXPECT_EQ(MOR::Utf8RFind(utf8, "\xC3\xA9"), utf8 + 3);
}

} // namespace
