#include "MOR/net/crBase64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

std::string Encode(const std::string& bytes, char breakChar = '\n', int alphabet = MOR::kBase64Standard)
{
	std::string out(MOR::Base64EncodedLength(bytes.size(), breakChar) + 1, '#');
	const size_t n = MOR::Base64Encode(bytes.data(), bytes.size(), out.data(), alphabet, breakChar);
	EXPECT_EQ(n, out.size() - 1);
	EXPECT_EQ(out[n], '\0');
	out.resize(n);
	return out;
}

std::string Decode(const std::string& text, int alphabet = MOR::kBase64Standard, int64_t length = -2)
{
	const int64_t n = MOR::Base64Decode(text.c_str(), length == -2 ? int64_t(text.size()) : length, nullptr, 0, alphabet);
	std::string out(size_t(n) + 2, '\0');
	EXPECT_EQ(MOR::Base64Decode(text.c_str(), length == -2 ? int64_t(text.size()) : length, out.data(), out.size(),
								alphabet),
			  n);
	out.resize(size_t(n));
	return out;
}

std::string Pattern(size_t n)
{
	std::string s(n, '\0');
	for (size_t i = 0; i < n; ++i)
		s[i] = char(i * 37 + 11);
	return s;
}

} // namespace

TEST(Base64, EncodesGroupsWithPadding)
{
	struct Case {
		std::string bytes;
		const char* text;
	} cases[] = {
		{"", ""},
		{"M", "TQ=="},
		{"Ma", "TWE="},
		{"Man", "TWFu"},
		{"\xfb\xff"s, "+/8="},
		{"\0\0\0\0"s, "AAAAAA=="},
	};
	for (const Case& c : cases)
		EXPECT_EQ(Encode(c.bytes), c.text);
	EXPECT_EQ(Encode("\xfb\xff"s, '\n', MOR::kBase64Url), "-_8=");
}

TEST(Base64, BreaksFollowThe76PositionRule)
{
	// 60 bytes: 76 characters, a break, 4 more.
	const std::string text = Encode(Pattern(60));
	ASSERT_EQ(text.size(), 81u);
	EXPECT_EQ(text[76], '\n');
	// Breaks count toward the position: the first line holds 76 characters,
	// every later one 75, and nothing follows the last character.
	const std::string long_ = Encode(Pattern(600), ' ');
	std::vector<size_t> breaks;
	for (size_t i = 0; i < long_.size(); ++i)
		if (long_[i] == ' ')
			breaks.push_back(i);
	ASSERT_GE(breaks.size(), 3u);
	EXPECT_EQ(breaks[0], 76u);
	for (size_t i = 1; i < breaks.size(); ++i)
		EXPECT_EQ(breaks[i] - breaks[i - 1], 76u);
	EXPECT_NE(long_.back(), ' ');
	// Lengths agree with the encoder for every size around the breaks, and
	// padding after a break replaces the characters on either side of it.
	for (size_t n = 0; n < 400; ++n)
		EXPECT_EQ(Decode(Encode(Pattern(n), ' ')), Pattern(n)) << n;
	// 112 bytes: the second break falls before the last of 152 characters.
	const std::string split = Encode(Pattern(112));
	EXPECT_TRUE(split.ends_with("=\n=")) << split;
	EXPECT_EQ(MOR::Base64EncodeToString(Pattern(60).data(), 60), Encode(Pattern(60)));
}

TEST(Base64, UrlSafeAlphabetAvoidsPlusAndSlash)
{
	std::string all;
	for (int i = 0; i < 256; ++i)
		all += char(i);
	const std::string text = Encode(all, '\n', MOR::kBase64Url);
	EXPECT_EQ(text.find_first_of("+/"), std::string::npos);
	EXPECT_NE(text.find_first_of("-_"), std::string::npos);
	EXPECT_EQ(Decode(text, MOR::kBase64Url), all);
	// "+" and "/" are foreign to it and skipped; "." is its padding.
	EXPECT_EQ(Decode("-_8.", MOR::kBase64Url), "\xfb\xff"s);
	EXPECT_EQ(Decode("-+_/8.", MOR::kBase64Url), "\xfb\xff"s);
}

TEST(Base64, DecodingSkipsForeignCharactersAndStopsAtAZeroByte)
{
	struct Case {
		std::string text;
		std::string bytes;
	} cases[] = {
		{"TQ", "M"},                // two characters without padding
		{"TWE", "Ma"},
		{"T Q\r\n==", "M"},         // blanks and breaks inside a group
		{"TWFu\0TWFu"s, "Man"},     // a zero byte ends the input
		{"==", ""},                 // padding alone decodes to nothing
		{"=", ""},
		{"", ""},
		{"!!!", ""},
	};
	for (const Case& c : cases)
		EXPECT_EQ(Decode(c.text), c.bytes) << c.text;
	// Length -1 reads up to the terminating zero.
	EXPECT_EQ(Decode("TWFuTQ==", MOR::kBase64Standard, -1), "ManM");
	EXPECT_EQ(Decode("TWFuTQ==", MOR::kBase64Standard, 4), "Man");
}

TEST(Base64, DecodingNeverWritesPastTheCapacity)
{
	char buffer[8];
	memset(buffer, '#', sizeof buffer);
	EXPECT_EQ(MOR::Base64Decode("TWFuTWFu", -1, buffer, 4, MOR::kBase64Standard), 6);
	EXPECT_EQ(std::string(buffer, 8), "ManM####");
	EXPECT_EQ(MOR::Base64Decode("TWFuTWFu", -1, nullptr, 100, MOR::kBase64Standard), 6);
}
