// The engine's additions to the string table: prefix and suffix tests,
// case-insensitive search and comparison, a scored fuzzy subsequence match
// and joining values with a separator. Case folding is ASCII's, whatever the
// user's locale.
#include "MOR/memory/crFatVector.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaLibs.h"
#include "VEX/script/luaString.h"
#include "VEX/script/luaState.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace VEX {

// ASCII case folding by table: the searches fold every byte they look at.
static constexpr struct FoldTable {
	unsigned char m_lower[256];
	constexpr FoldTable() : m_lower()
	{
		// 'A' (65) becomes 'a' (97). Bytes from 128 up map to themselves, so UTF-8 letters outside
		// ASCII match by exact bytes.
		for (int c = 0; c < 256; ++c)
			m_lower[c] = (unsigned char)(c >= 'A' && c <= 'Z' ? c + 32 : c);
	}
} s_fold;

// The unsigned parameter matters: where plain char is signed, a byte such as 0xC3 would otherwise
// be a negative index.
static unsigned char Lower(unsigned char c) { return s_fold.m_lower[c]; }
static bool IsLower(unsigned char c) { return c >= 'a' && c <= 'z'; }
static bool IsUpper(unsigned char c) { return c >= 'A' && c <= 'Z'; }

// Reads the two text arguments of a function (trailing nils dropped down
// to two); false after the report.
static bool ReadTwoTexts(lua_State* L, const char* name, LuaText& a, LuaText& b)
{
	LuaArgsStatus status;
	const int count = status.Begin(L, 2, 2);
	// The count is tested first, so with fewer than two arguments nothing is read and the call
	// goes straight to the report.
	status.ok = count >= 2 && LuaReadArgsAt<1>(status, count, L, a, b);
	if (!status.ok)
		LuaReportArgs(L, name, status);
	return status.ok;
}

// Both pointers must have n readable bytes; the callers compare lengths beforehand. With n of 0
// the result is true.
static bool SameBytes(const char* a, const char* b, size_t n, bool ignoreCase)
{
	if (!ignoreCase)
		return memcmp(a, b, n) == 0;
	for (size_t i = 0; i < n; ++i)
		if (Lower(a[i]) != Lower(b[i]))
			return false;
	return true;
}

static int AffixTest(lua_State* L, const char* name, bool atEnd)
{
	LuaText s, affix;
	if (!ReadTwoTexts(L, name, s, affix)) {
		lua_pushboolean(L, 0);
		return 1;
	}
	// An empty affix matches any text, even an empty one.
	bool result = affix.length == 0;
	if (!result && affix.length <= s.length) {
		// For "readme.lua" and ".lua" the suffix test starts at 10 - 4 = 6. The length test above
		// keeps this subtraction from wrapping.
		const char* from = atEnd ? s.text + (s.length - affix.length) : s.text;
		// The third script argument is optional: when absent it reads as false and the comparison
		// is exact.
		result = SameBytes(from, affix.text, affix.length, lua_toboolean(L, 3));
	}
	lua_pushboolean(L, result);
	return 1;
}

static int l_str_starts_with(lua_State* L) { return AffixTest(L, "VEX::l_str_starts_with", false); }
static int l_str_ends_with(lua_State* L) { return AffixTest(L, "VEX::l_str_ends_with", true); }

int CompareNoCase(const char* a, size_t na, const char* b, size_t nb)
{
	const size_t n = na < nb ? na : nb;
	for (size_t i = 0; i < n; ++i) {
		const int d = int(Lower(a[i])) - int(Lower(b[i]));
		if (d != 0)
			return d;
	}
	// When one text is a prefix of the other, the longer one's next folded byte gives the result:
	// "ab" against "abc" returns -99. A zero byte there would read as equal, which l_str_cmp_lower
	// rules out by cutting both texts at their first zero.
	return na < nb ? -int(Lower(b[n])) : na > nb ? int(Lower(a[n])) : 0;
}

// Positions are 1-based and 0 means not found, also for an empty sub. Any init below 1 starts at
// the beginning; unlike string.find, a negative one does not count from the end.
int64_t FindLower(const char* s, size_t n, const char* sub, size_t m, int64_t init)
{
	const size_t start = init > 1 ? size_t(init - 1) : 0;
	// start > n is tested before n - start is formed, as the unsigned difference would wrap.
	if (m == 0 || start > n || n - start < m)
		return 0;
	// The first byte is looked for in both cases with memchr, which walks
	// the text far faster than a byte loop.
	const unsigned char lower = Lower(sub[0]);
	const unsigned char upper = lower >= 'a' && lower <= 'z' ? lower - 32 : lower;
	// With n = 10 and m = 3 this is s + 8, so the last candidate starts at offset 7 and SameBytes
	// never reads past the text.
	const char* const end = s + (n - m) + 1; // candidates start before it
	// Each pointer holds the next candidate in its own case and becomes null once memchr finds no
	// more. It is searched onward only after being used up, so no stretch is scanned twice for one
	// case.
	const char* nextLower = s + start;
	const char* nextUpper = s + start;
	for (;;) {
		if (nextLower && nextLower < end && (unsigned char)*nextLower != lower)
			nextLower = static_cast<const char*>(memchr(nextLower, lower, size_t(end - nextLower)));
		if (upper != lower && nextUpper && nextUpper < end && (unsigned char)*nextUpper != upper)
			nextUpper = static_cast<const char*>(memchr(nextUpper, upper, size_t(end - nextUpper)));
		// The nearer of the two candidates is tried first, which makes the result the leftmost
		// match. For a first byte that is no letter, upper equals lower and one pointer does all
		// the work.
		const char* at = nextLower && nextLower < end ? nextLower : nullptr;
		if (upper != lower && nextUpper && nextUpper < end && (!at || nextUpper < at))
			at = nextUpper;
		if (!at)
			return 0;
		if (SameBytes(at + 1, sub + 1, m - 1, true))
			return int64_t(at - s) + 1;
		// Only the pointer that gave the candidate moves, and by one byte, so overlaps are kept:
		// "aab" in "aaab" fails at offset 0, fits at 1 and returns 2.
		if (at == nextLower)
			++nextLower;
		else
			++nextUpper;
	}
}

// find_lower(s, sub [, init]): every occurrence is seen, also one that
// starts inside a longer partial match.
static int l_str_find_lower(lua_State* L)
{
	static const char* const name = "VEX::l_str_find_lower";
	LuaText s, sub;
	// LuaReadArg gives a non-zero result on failure. The script then gets a message string where a
	// position would be.
	if (LuaReadArg(L, 1, s)) {
		LuaReportArgError(L, name, "pch != nullptr", 1);
		lua_pushliteral(L, "Could not read string param");
		return 1;
	}
	if (LuaReadArg(L, 2, sub)) {
		LuaReportArgError(L, name, "pch1 != nullptr", 1);
		lua_pushliteral(L, "Could not read string-to-find param");
		return 1;
	}
	lua_Integer init = 1;
	// An init that is not a number is ignored and the search starts at 1.
	if (lua_type(L, 3) == LUA_TNUMBER)
		LuaToIntegerIfNumber(L, 3, init);
	const int64_t found = FindLower(s.text, strnlen(s.text, s.length), sub.text, strnlen(sub.text, sub.length), init);
	if (found == 0)
		return 0;
	lua_pushinteger(L, found);
	return 1;
}

static int l_str_cmp_lower(lua_State* L)
{
	LuaArgsStatus status;
	LuaText a, b;
	LuaCheckArgs(status, L, a, b);
	if (!status.ok) {
		LuaReportArgs(L, "VEX::l_str_cmp_lower", status);
		lua_pushboolean(L, 0);
		return 1;
	}
	lua_pushinteger(L, CompareNoCase(a.text, strnlen(a.text, a.length), b.text, strnlen(b.text, b.length)));
	return 1;
}

// --- Fuzzy matching -------------------------------------------------------------

static constexpr int kMaxMatches = 256;
// Marks an unused slot. l_str_fuzzy_match refuses texts of 255 bytes or more, so real offsets end
// at 253 and never equal it.
static constexpr uint8_t kNoMatch = 255;

// Starts at 100, less 6 for each byte before the first match, at most 18. For "fb" in "fooBar" the
// offsets are 0 and 3: 30 for the start of the text and 20 for the capital after a small letter
// give 150. Needs count of at least 1, as matches[0] is read at once.
static int FuzzyScore(const uint8_t* matches, int count, const char* sbegin)
{
	int score = 100 + std::max(-6 * int(matches[0]), -18);
	for (int i = 0; i < count; ++i) {
		const int at = matches[i];
		if (i > 0 && at == matches[i - 1] + 1)
			score += 10;
		if (at == 0) {
			// Offset 0 has no byte before it, so the tests below must be skipped.
			score += 30;
			continue;
		}
		const unsigned char before = sbegin[at - 1], here = sbegin[at];
		if (IsLower(before) && IsUpper(here))
			score += 20;
		if (before == ' ' || before == '.' || before == '_')
			score += 20;
	}
	return score;
}

// Takes the first fitting byte for each pattern byte, and at each hit also calls itself to see
// what skipping that hit would give. The better-scoring path ends up in matches and outScore.
bool FuzzyMatchRecursive(const char* p, const char* sp, int& outScore, const char* sbegin, const uint8_t* sourceMatches,
						 uint8_t* matches, int capacity, int next, int& counter)
{
	// The counter is shared by the whole search: the tenth call and later ones fail at once. This
	// bounds time and stack, so the score is the best one found, not surely the best possible.
	if (++counter >= 10 || !*p || !*sp)
		return false;
	bool haveRecursive = false, first = true;
	uint8_t best[kMaxMatches];
	int bestScore = 0;
	while (*p && *sp) {
		if (Lower(*p) == Lower(*sp)) {
			if (next >= capacity)
				return false;
			// A nested call starts with an empty array, so the offsets its caller had already
			// matched are copied in before its own first hit.
			if (first && sourceMatches)
				memcpy(matches, sourceMatches, size_t(next));
			first = false;
			uint8_t recursive[kMaxMatches];
			memset(recursive, kNoMatch, sizeof recursive);
			int recursiveScore = 0;
			// Runs before the current hit is recorded: the nested search looks for the same
			// pattern byte from sp + 1, with next unchanged.
			if (FuzzyMatchRecursive(p, sp + 1, recursiveScore, sbegin, matches, recursive, kMaxMatches, next, counter) &&
				(!haveRecursive || recursiveScore > bestScore)) {
				memcpy(best, recursive, sizeof best);
				bestScore = recursiveScore;
				haveRecursive = true;
			}
			matches[next++] = uint8_t(sp - sbegin);
			++p;
		}
		++sp;
	}
	const bool matched = !*p;
	if (matched)
		outScore = FuzzyScore(matches, next, sbegin);
	// On equal scores this call's own path is kept. outScore is compared only if matched, when it
	// has just been set.
	if (haveRecursive && (!matched || bestScore > outScore)) {
		memcpy(matches, best, size_t(capacity));
		outScore = bestScore;
		return true;
	}
	return matched;
}

static int l_str_fuzzy_match(lua_State* L)
{
	static const char* const name = "VEX::l_str_fuzzy_match";
	LuaText pattern, s;
	if (!ReadTwoTexts(L, name, pattern, s))
		return 0;
	// The longest text accepted is 254 bytes, which also leaves room for the closing zero in the
	// buffers below.
	if (pattern.length >= kMaxMatches - 1) {
		LuaReportArgError(L, name, "pattern.m_uLen < maxIndex", 1);
		lua_pushliteral(L, "Pattern string is too long (max 256 characters)");
		return 1;
	}
	if (s.length >= kMaxMatches - 1) {
		LuaReportArgError(L, name, "str.m_uLen < maxIndex", 1);
		lua_pushliteral(L, "Searched string is too long (max 256 characters)");
		return 1;
	}
	// Both up to their first zero byte, zero-terminated.
	char p[kMaxMatches], text[kMaxMatches];
	const size_t pn = strnlen(pattern.text, pattern.length), tn = strnlen(s.text, s.length);
	memcpy(p, pattern.text, pn);
	p[pn] = '\0';
	memcpy(text, s.text, tn);
	text[tn] = '\0';
	uint8_t matches[kMaxMatches];
	memset(matches, kNoMatch, sizeof matches);
	int score = 0, counter = 0;
	// The capacity is the pattern's length, so one slot per pattern byte is used. An empty pattern
	// does not match and returns false and 0.
	if (!FuzzyMatchRecursive(p, text, score, text, nullptr, matches, int(pn), 0, counter)) {
		lua_pushboolean(L, 0);
		lua_pushinteger(L, 0);
		return 2;
	}
	lua_pushboolean(L, 1);
	lua_pushinteger(L, score);
	lua_createtable(L, int(pn), 0);
	for (size_t i = 0; i < pn && matches[i] != kNoMatch; ++i) {
		// Offsets become Lua positions: 0 and 3 are returned as {1, 4}.
		lua_pushinteger(L, matches[i] + 1);
		lua_rawseti(L, -2, lua_Integer(i + 1));
	}
	return 3;
}

// --- Joining ------------------------------------------------------------------------

static int l_str_concat(lua_State* L)
{
	const int n = lua_gettop(L);
	if (n < 2)
		return 0;
	// A single string needs no joining and is returned as it is.
	if (n == 2 && lua_type(L, 2) == LUA_TSTRING) {
		lua_pushvalue(L, 2);
		return 1;
	}
	size_t sepLength = 0;
	// A separator that is not a string, even a number, is ignored and the values are joined
	// directly.
	const char* sep = lua_type(L, 1) == LUA_TSTRING ? lua_tolstring(L, 1, &sepLength) : nullptr;
	MOR::fat_vector<char, 2048> out;
	for (int i = 2; i <= n; ++i) {
		const char* bytes;
		size_t length;
		char number[64];
		const int type = lua_type(L, i);
		if (type == LUA_TSTRING) {
			bytes = lua_tolstring(L, i, &length);
		} else if (type == LUA_TNUMBER) {
			// Integers and floats print differently: 3 gives "3", 3.0 gives "3.000000".
			const int written = lua_isinteger(L, i) ? snprintf(number, sizeof number, "%lld", (long long)lua_tointeger(L, i))
													: snprintf(number, sizeof number, "%f", lua_tonumber(L, i));
			bytes = number;
			// snprintf returns the full length even when it cuts the text, as for 1e300, so the
			// length is held to the 63 bytes stored.
			length = std::min(size_t(written), sizeof number - 1);
		} else {
			// Other types are left out together with their separator: concat(",", "a", nil, "b")
			// gives "a,b".
			continue;
		}
		if (sep && i > 2)
			out.append(sep, sepLength);
		out.append(bytes, length);
	}
	lua_pushlstring(L, out.data(), out.size());
	return 1;
}

void RegisterStringExtensions(lua_State* L)
{
	static const luaL_Reg functions[] = {
		{"starts_with", l_str_starts_with}, {"ends_with", l_str_ends_with}, {"find_lower", l_str_find_lower},
		{"cmp_lower", l_str_cmp_lower},     {"fuzzy_match", l_str_fuzzy_match}, {"concat", l_str_concat},
		{nullptr, nullptr},
	};
	// Adds to the table luaopen_string made. Strings look up their methods there, so
	// s:starts_with("x") works too.
	LuaGetGlobalTable(L, LUA_STRLIBNAME);
	luaL_setfuncs(L, functions, 0);
	lua_pop(L, 1);
}

} // namespace VEX
