#include "MOR/core/crWildcard.h"

#include <gtest/gtest.h>

namespace {

TEST(MatchWildcard, MatchesStarsAndQuestionMarks)
{
	struct Case {
		const char* pattern;
		const char* text;
		bool match;
	} cases[] = {
		{"*.txt", "A.TXT", true}, // letters fold
		{"a?c", "abc", true},
		{"a?c", "ac", false},
		{"*", "", true},
		{"a*", "a", true},
		{"*b*", "abc", true},
		{"a*??", "ab", true}, // a trailing run ignores its count of '?'
		{"a*??", "a", false}, // only '*' may remain when the text ends
		{"*?c", "c", false},  // the character after the star must leave room for the '?'
		{"*?c", "xc", true},
		{"*.lua", "foo.lua.bak", false},
		{"*.lua", "foo.bar.lua", true},
		{"*ab", "aab", true}, // retried one position further on
		{"", "", true},
		{"", "a", false},
		{"abc", "ab", false},
		{"a[c", "A[C", true},
		{"a[c", "a{c", false}, // only letters fold
		{"**x", "yyx", true},
	};
	for (const Case& c : cases)
		EXPECT_EQ(MOR::MatchWildcard(c.pattern, c.text), c.match) << c.pattern << " / " << c.text;
}

TEST(CharEqualNoCase, FoldsAsciiLettersOnly)
{
	EXPECT_TRUE(MOR::CharEqualNoCase('a', 'A'));
	EXPECT_TRUE(MOR::CharEqualNoCase('Z', 'z'));
	EXPECT_FALSE(MOR::CharEqualNoCase('@', '`'));
	EXPECT_FALSE(MOR::CharEqualNoCase('[', '{'));
	EXPECT_FALSE(MOR::CharEqualNoCase('\xC4', '\xE4'));
}

} // namespace
