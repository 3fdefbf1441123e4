/*
 * Runs small Lua scripts against the engine's additions to the string library. A case pairs a
 * script with the report it should cause, empty when none is due; bad arguments are reported and
 * answered with a fallback value instead of a raised error.
 */
#include "VEX/script/luaString.h"
#include "tests/VEX/script/scriptLibTestSupport.h"

#include <gtest/gtest.h>

namespace {

class ScriptString : public test::ScriptLibTest {};

TEST_F(ScriptString, AffixesSearchAndComparison)
{
	// In 'aaab' the search for 'aab' fails at 1 on the third letter and has to restart at 2, not
	// after the letters already matched. Positions are 1-based, and an empty needle finds nothing,
	// unlike in string.find.
	RunCases({
		{"check(string.starts_with('Hello', 'he') == false and string.starts_with('Hello', 'he', true) == true)\n"
		 "check(string.ends_with('abc', '') and ('abc'):ends_with('BC', true) and not string.starts_with('ab', 'abc'))",
		 ""},
		{"check(string.starts_with('a') == false)", "VEX::l_str_starts_with: Invalid Number of Arguments"},
		{"check(string.ends_with('a', {}) == false)", "VEX::l_str_ends_with: Expected string"},
		{"check(string.cmp_lower('ABC', 'abc') == 0 and string.cmp_lower('a', 'B') < 0 and string.cmp_lower('b', 'A') > 0)", ""},
		{"check(string.cmp_lower('a') == false)", "VEX::l_str_cmp_lower: Invalid Number of Arguments"},
		{"check(string.find_lower('Hello World', 'WORLD') == 7 and string.find_lower('abc', 'c', 10) == nil)\n"
		 "check(string.find_lower('aaab', 'aab') == 2 and string.find_lower('abcabc', 'C', 4) == 6 and string.find_lower('xXaAB', 'AAb') == 3)\n"
		 "check(string.find_lower('abc', '') == nil and string.find_lower('ab', 'abc') == nil)",
		 ""},
		{"check(string.find_lower(nil, 'a') == 'Could not read string param')", "VEX::l_str_find_lower: pch != nullptr"},
		{"check(string.find_lower('a', nil) == 'Could not read string-to-find param')",
		 "VEX::l_str_find_lower: pch1 != nullptr"},
	});
}

TEST_F(ScriptString, Concat)
{
	// true is skipped along with its separator, whereas nil counts as an empty item and keeps it,
	// giving ',a'. The number 5 as separator acts as an empty one, and 1e300, hundreds of digits
	// long, is cut to 63 characters.
	RunCases({
		{"check(string.concat(', ', 'a', 1, 2.5, true, 'b') == 'a, 1, 2.500000, b')", ""},
		{"check(string.concat(',', nil, 'a') == ',a' and string.concat(',', 'x') == 'x')", ""},
		{"check(select('#', string.concat(',')) == 0 and string.concat(5, 'a', 'b') == 'ab')", ""},
		{"check(#string.concat('', 1e300) == 63)", ""},
	});
}

TEST_F(ScriptString, FuzzyMatch)
{
	// Besides the verdict come the score and the 1-based positions of the matched characters. For
	// 'b' in 'abc_b' the b at 5 scores 102 and beats the one at 2. A searched string may have 254
	// characters; 255 is refused.
	RunCases({
		{"local ok, score, at = string.fuzzy_match('ab', 'a_b')\n"
		 "check(ok == true and score == 150 and #at == 2 and at[1] == 1 and at[2] == 3)",
		 ""},
		// The later, better-placed match wins over the first one found.
		{"local ok, score, at = string.fuzzy_match('b', 'abc_b')\n"
		 "check(ok and at[1] == 5 and score == 100 - 18 + 20, score)",
		 ""},
		{"local ok, score, at = string.fuzzy_match('fb', 'FooBar')\n"
		 "check(ok and at[1] == 1 and at[2] == 4 and score == 150, score)",
		 ""},
		{"check(string.fuzzy_match('', 'x') == false and string.fuzzy_match('xyz', 'xy') == false)", ""},
		{"check(string.fuzzy_match(string.rep('a', 255), 'a') == 'Pattern string is too long (max 256 characters)')",
		 "VEX::l_str_fuzzy_match: pattern.m_uLen < maxIndex"},
		{"check(string.fuzzy_match('a', string.rep('a', 255)) == 'Searched string is too long (max 256 characters)')",
		 "VEX::l_str_fuzzy_match: str.m_uLen < maxIndex"},
		{"check(string.fuzzy_match('a', string.rep('a', 254)) == true)", ""},
		{"check(string.fuzzy_match('a') == nil)", "VEX::l_str_fuzzy_match: Invalid Number of Arguments"},
	});
}

} // namespace
