/*
 * Drives the script table utf8 with small Lua chunks and checks both what comes back and what is
 * logged. The tests pass their chunks to RunCases, which runs them in order on one Lua state and
 * expects no raised error. Line breaking reads settings that outlive a chunk, namely the candidate
 * ranges and two config variables, so later chunks of that test build on what earlier ones set.
 * The fixture empties these settings again after a test.
 */
#include "VEX/script/luaUtf8.h"
#include "tests/VEX/script/scriptLibTestSupport.h"

#include <gtest/gtest.h>

namespace {

class ScriptUtf8 : public test::ScriptLibTest {
protected:
	void TearDown() override
	{
		// The ranges and the config variables live outside the fixture, so anything left here
		// would change where a later test finds its breaks.
		VEX::LineBreakCandidates.clear();
		SetStrVar("const.LineBreak_ForbiddenSOL", "");
		SetStrVar("const.LineBreak_ForbiddenEOL", "");
	}
};

TEST_F(ScriptUtf8, CharacterOperations)
{
	// Two kinds of position appear here. sub and rfind count characters: the last x of
	// '\xC3\xA9x\xC3\xA9x' is found at 4, though it is the sixth byte. Advance and Retreat work on
	// byte offsets from 1: in the four bytes of 'a\xC3\xA9b' one step from 2 leads to 4, ten steps
	// stop at 5, just past the text, and Retreat stays at 1. byte yields 16 bits, so U+1F600 comes
	// back as 0xF600.
	RunCases({
		{"check(utf8.len('\\xC3\\xA9a') == 2 and utf8.len('ab\\0cd') == 2 and utf8.len('') == 0)", ""},
		{"local s = 'a\\xC3\\xA9b\\xE2\\x82\\xAC'\n"
		 "check(utf8.sub(s, -2) == 'b\\xE2\\x82\\xAC' and utf8.sub(s, 2, 2) == '\\xC3\\xA9')\n"
		 "check(utf8.sub(s, 3, 2) == '' and utf8.sub(s, 5) == '' and utf8.sub(s, -10, 1) == 'a')",
		 ""},
		{"check(utf8.byte('\\xF0\\x9F\\x98\\x80', 1) == 0xF600 and utf8.byte('a\\xC3\\xA9', 2) == 0xE9)\n"
		 "check(utf8.byte('a', 2) == false and utf8.byte('a', 0) == false)",
		 ""},
		// A lead byte cut off at the end decodes with zeros, never past the text.
		{"check(utf8.byte('\\xE2', 1) == 0x2000)", ""},
		{"check(utf8.rfind('abcabc', 'bc') == 5 and utf8.rfind('\\xC3\\xA9x\\xC3\\xA9x', 'x') == 4)\n"
		 "check(utf8.rfind('ab', 'abc') == false and utf8.rfind('', 'a') == false)",
		 ""},
		{"local s = 'a\\xC3\\xA9b'\n"
		 "check(utf8.Advance(s, 1, 0) == 1 and utf8.Advance(s, 1) == 2 and utf8.Advance(s, 2) == 4)\n"
		 "check(utf8.Advance(s, 1, 10) == 5 and utf8.Retreat(s, 1) == 1 and utf8.Retreat(s, 4) == 2)\n"
		 "check(utf8.Retreat(s, 5, 2) == 2)",
		 ""},
		{"check(utf8.IsSeparator(' ', 1) == 1 and isint(utf8.IsSeparator(' ', 1)))\n"
		 "check(utf8.IsSeparator('a', 1) == 0 and utf8.IsSeparator('\\xC3\\xA9', 1) == 0 and utf8.IsSeparator('a', 2) == false)",
		 ""},
		{"check(utf8.IsAlpha('\\xC3\\xA9', 1) == true and utf8.IsAlpha('1', 1) == false and utf8.IsAlpha('a', 2) == false)", ""},
		{"check(utf8.IsStrMoniker('abc') == false and utf8.IsStrMoniker('abcd') == true and utf8.IsStrMoniker('ab', 2))\n"
		 "check(select('#', utf8.IsStrMoniker('a\\tbcd')) == 0 and select('#', utf8.IsStrMoniker(string.rep('a', 1025))) == 0)\n"
		 "check(select('#', utf8.IsStrMoniker(1234)) == 0 and utf8.IsStrMoniker(string.rep('a', 9), 4, 9))",
		 ""},
		{"check(utf8.ToUtf16('A') == 'A\\0\\0\\0' and utf8.ToUtf16('\\xE2\\x82\\xAC') == '\\xAC\\x20\\0\\0')", ""},
		{"check(utf8.IsValidString('\\xC0\\x80') == false and utf8.IsValidString('') and utf8.IsValidString(nil))\n"
		 "check(utf8.IsValidString('a\\0b') == false and utf8.IsValidString('\\xF4\\x90\\x80\\x80') == false)\n"
		 "check(utf8.IsValidString('\\xE2\\x82') == false and utf8.IsValidString('\\xF0\\x9F\\x98\\x80') and utf8.IsValidString(12))",
		 ""},
	});
}

TEST_F(ScriptUtf8, BadArgumentsAreReported)
{
	// A bad call logs its report and the chunk runs on with a fallback: 0 from len, sub, byte and
	// rfind, an empty string from ToUtf16, and no value at all from Advance and Retreat, hence the
	// counting with select.
	RunCases({
		{"check(utf8.len() == 0)", "VEX::utf8_len: Invalid Number of Arguments"},
		{"check(utf8.len({}) == 0)", "VEX::utf8_len: Expected string"},
		{"check(utf8.sub('a') == 0)", "VEX::utf8_sub: Invalid Number of Arguments"},
		{"check(utf8.byte('a', 'x') == 0)", "VEX::utf8_byte: Expected number"},
		{"check(utf8.rfind('a') == 0)", "VEX::utf8_RFind: Invalid Number of Arguments"},
		{"check(utf8.ToUtf16() == '')", "VEX::utf8_ToUtf16: Invalid Number of Arguments"},
		{"check(select('#', utf8.Advance('a', 1, -1)) == 0)", "VEX::utf8_Advance: nSymbolsCount >= 0"},
		{"check(select('#', utf8.Retreat('a')) == 0)", "VEX::utf8_Retreat: Invalid Number of Arguments"},
		{"check(select('#', utf8.Retreat({}, 1)) == 0)", "VEX::utf8_Retreat: Expected string"},
	});
}

TEST_F(ScriptUtf8, LineBreaking)
{
	// The range set by the last chunk stays in force for the calls below until it is cleared.
	// These ideographs take three bytes, so the breaks between four of them lie at 4, 7 and 10,
	// and 13 is the end.
	RunCases({
		{"check(utf8.SetLineBreakCandidates({1, 2, 3}) == 'range not complete.')\n"
		 "check(utf8.SetLineBreakCandidates(5) == 'not a table.')\n"
		 "check(utf8.SetLineBreakCandidates({1, 'x'}) == 'invalid number')\n"
		 "check(utf8.SetLineBreakCandidates({}) == nil)",
		 ""},
		{"check(utf8.FindNextLineBreakCandidate('ab cd', 1) == 3 and utf8.FindNextLineBreakCandidate('ab cd', 5) == 6)\n"
		 "check(utf8.FindNextLineBreakCandidate('abcd', 1) == 5 and utf8.FindNextLineBreakCandidate('ab', 3) == nil)\n"
		 "check(utf8.FindNextLineBreakCandidate('\\xC3', 1) == nil and utf8.FindNextLineBreakCandidate('a  b', 1) == 2)",
		 ""},
		// Ideographs break before each other, except before one that may not
		// begin a line and after one that may not end one.
		{"utf8.SetLineBreakCandidates({0x4E00, 0x9FFF})\n"
		 "local a, b, c, d = '\\xE4\\xB8\\x80', '\\xE4\\xB8\\x81', '\\xE4\\xB8\\x82', '\\xE4\\xB8\\x83'\n"
		 "local s = a .. b .. c .. d\n"
		 "check(utf8.FindNextLineBreakCandidate(s, 1) == 4 and utf8.FindNextLineBreakCandidate(s, 4) == 7)",
		 ""},
	});
	// A break at 4 would now put U+4E01 at the start of a line, so the search from 1 goes on to 7.
	SetStrVar("const.LineBreak_ForbiddenSOL", "\xE4\xB8\x81");
	RunCases({
		{"check(utf8.FindNextLineBreakCandidate('\xE4\xB8\x80\xE4\xB8\x81\xE4\xB8\x82\xE4\xB8\x83', 1) == 7)", ""},
	});
	// U+4E02 fills bytes 7 to 9 and a break at 10 would leave it last on its line, so the search
	// from 7 runs to 13. The start-of-line rule still holds, which keeps the first result at 7.
	SetStrVar("const.LineBreak_ForbiddenEOL", "\xE4\xB8\x82");
	RunCases({
		{"local s = '\xE4\xB8\x80\xE4\xB8\x81\xE4\xB8\x82\xE4\xB8\x83'\n"
		 "check(utf8.FindNextLineBreakCandidate(s, 1) == 7 and utf8.FindNextLineBreakCandidate(s, 7) == 13)",
		 ""},
	});
	VEX::LineBreakCandidates.clear();
	SetStrVar("const.LineBreak_ForbiddenSOL", "!");
	SetStrVar("const.LineBreak_ForbiddenEOL", "(");
	// In 'a !b c' the space at 2 is passed over because '!' would begin the next line, which
	// leaves the space at 5.
	RunCases({
		{"local first, last = utf8.GetLineBreakInfo(' !a(')\n"
		 "check(first == true and last == true)\n"
		 "first, last = utf8.GetLineBreakInfo('a!')\n"
		 "check(first == false and last == false and utf8.GetLineBreakInfo('') == nil)\n"
		 "check(utf8.FindNextLineBreakCandidate('a !b c', 1) == 5)",
		 ""},
	});
}

} // namespace
