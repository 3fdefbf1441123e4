// The engine's utf8 table: character-based string operations over UTF-8
// text, and the line-breaking rules the scripts wrap text with (the ranges
// of code points at which a line may break, and the characters that may not
// begin or end a line).
//
// A string is read up to its first zero byte. A character is a byte that is
// not a continuation byte with the continuation bytes after it. The simple
// decoder takes a character's bits without checks and keeps 16 of them; the
// strict one is the validating decoder of standard UTF-8 (no overlong forms,
// nothing above U+10FFFF).
#include "MOR/core/appConfig.h"
#include "MOR/core/crUtf8.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaLibs.h"
#include "VEX/script/luaState.h"
#include "VEX/script/luaUtf8.h"

#include <cstring>
#include <string>
#include <vector>

namespace VEX {

// Scripts reach this code through the closures that RegisterUtf8Extensions puts into the utf8
// table, each reading its arguments and returning plain Lua values. Most of them wrap the argument
// in a Text, which steps over character starts without validating. The line-break functions and
// the validity check instead run Utf8DecodeStrict over the full Lua length, so a zero byte does
// not end their input. FindNextLineBreak combines this range list with the two forbidden-character
// settings. The list is process-wide state: SetLineBreakCandidates replaces it, and until then
// only a space can offer a break.
std::vector<int32_t> LineBreakCandidates;

namespace {

using MOR::Utf8IsContinuation;

// Text up to its first zero byte.
struct Text {
	// A view that owns nothing: the bytes belong to a Lua string or a std::string, which must
	// outlive it. Offsets are 0-based bytes, while character indexes are 1-based.
	const unsigned char* p = nullptr;
	size_t n = 0;

	void Set(const char* text, size_t length)
	{
		p = reinterpret_cast<const unsigned char*>(text);
		n = strnlen(text, length);
	}
	// Offset of the next character start after the one at i (n at the end).
	size_t Next(size_t i) const
	{
		// Steps before testing, so i must be below n; called with i equal to n it would return n +
		// 1.
		++i;
		while (i < n && Utf8IsContinuation(p[i]))
			++i;
		return i;
	}
	size_t Previous(size_t i) const
	{
		if (i > 0)
			--i;
		// From the middle of a character this stops at that same character's start, which
		// therefore counts as one step back.
		while (i > 0 && Utf8IsContinuation(p[i]))
			--i;
		return i;
	}
	// Counts the bytes that start a character, so stray continuation bytes add nothing and
	// malformed text still gets a length.
	int64_t Length() const
	{
		int64_t count = 0;
		for (size_t i = 0; i < n; ++i)
			count += !Utf8IsContinuation(p[i]);
		return count;
	}
	// Byte offset of the index-th character start (1-based); n when there
	// is no such character.
	size_t CharacterAt(int64_t index) const
	{
		if (index < 1)
			return n;
		for (size_t i = 0; i < n; ++i)
			if (!Utf8IsContinuation(p[i]) && --index == 0)
				return i;
		return n;
	}
	// The simple code of the character at i: the lead byte's payload and the
	// low 6 bits of each byte its leading ones announce (zeros past the end).
	char16_t SimpleCode(size_t i) const
	{
		const unsigned lead = p[i];
		if (lead < 0x80)
			return char16_t(lead);
		// k is the number of leading one bits. For the bytes E2 82 AC it is 3: the lead gives 2,
		// the next byte makes 0x82, and the last makes 0x20AC.
		int k = 0;
		while (k < 8 && (lead & (0x80u >> k)))
			++k;
		// A lead of 0xFF has eight leading ones and no payload bits left, so it starts from 0.
		uint32_t code = k < 8 ? lead & (0x7Fu >> k) : 0;
		for (int j = 1; j < k; ++j) {
			const unsigned b = i + size_t(j) < n ? p[i + size_t(j)] : 0;
			code = (code << 6) | (b & 0x3F);
		}
		return char16_t(code);
	}
};

} // namespace

// On -1 the length is not written, so a caller must test the result before using it.
int32_t Utf8DecodeStrict(const unsigned char* p, size_t n, size_t* length)
{
	static const uint32_t limits[] = {0xFF, 0x7F, 0x7FF, 0xFFFF};
	if (n == 0)
		return -1;
	uint32_t c = p[0];
	if (c < 0x80) {
		*length = 1;
		return int32_t(c);
	}
	uint32_t result = 0;
	size_t count = 0;
	// Each one bit after the top one announces a continuation byte, and shifting c left brings the
	// next such bit under the mask. The bound count >= n is tested before p[count] is read, so a
	// cut-off sequence never reads past the end.
	for (; c & 0x40; c <<= 1) {
		if (++count > 3 || count >= n || (p[count] & 0xC0) != 0x80)
			return -1;
		result = (result << 6) | (p[count] & 0x3F);
	}
	// The lead has been shifted count times, so its payload lies within the low 7 bits and needs
	// count * 5 more places. For E2 82 AC, count is 2, the continuation bytes gave 0xAC, and the
	// lead adds 8 << 10 = 0x2000, making 0x20AC.
	result |= (c & 0x7F) << (count * 5);
	// A count of 0 means the lead was itself a continuation byte. The limits entry is the largest
	// code a shorter form can hold: C0 80 decodes to 0, which is not above 0x7F, and is refused as
	// overlong.
	if (count == 0 || result > 0x10FFFF || result <= limits[count])
		return -1;
	*length = count + 1;
	return int32_t(result);
}

// Whether the code is one of the set's characters; the walk stops at the
// set's end or at its first invalid sequence, so 0 is in no set.
static bool InSet(int32_t code, const std::string& set)
{
	const auto* p = reinterpret_cast<const unsigned char*>(set.c_str());
	const size_t n = strlen(set.c_str());
	for (size_t i = 0; i < n;) {
		size_t length;
		const int32_t c = Utf8DecodeStrict(p + i, n - i, &length);
		if (c < 0)
			return false;
		if (c == code)
			return true;
		i += length;
	}
	return false;
}

static bool IsCandidate(int32_t code)
{
	if (code == 0x20)
		return true;
	// The list is read in pairs with both ends included; testing i + 1 keeps an unpaired last
	// value from being read as a range.
	for (size_t i = 0; i + 1 < LineBreakCandidates.size(); i += 2)
		if (LineBreakCandidates[i] <= code && code <= LineBreakCandidates[i + 1])
			return true;
	return false;
}

// Slides a window of previous, current and next character over the text and asks at each step
// whether the line may end before current. With "ab cd", pos 1, and neither b nor c forbidden, b
// is no candidate, the space at offset 2 is, and the result is 3.
int64_t FindNextLineBreak(const char* s, size_t n, int64_t pos)
{
	const auto* p = reinterpret_cast<const unsigned char*>(s);
	if (pos < 1 || uint64_t(pos) > n)
		return 0;
	size_t length;
	int32_t previous = Utf8DecodeStrict(p + pos - 1, n - size_t(pos - 1), &length);
	if (previous < 0)
		return 0;
	// The character at pos is only ever the previous one, so a break never falls before it and
	// each line keeps at least one character.
	size_t at = size_t(pos - 1) + length; // the current character C
	if (at >= n)
		return int64_t(n) + 1;
	int32_t current = Utf8DecodeStrict(p + at, n - at, &length);
	if (current < 0)
		return 0;
	const std::string& forbiddenSOL = LineBreakForbiddenSOL.m_value;
	const std::string& forbiddenEOL = LineBreakForbiddenEOL.m_value;
	for (;;) {
		const size_t nextAt = at + length;
		const bool last = nextAt >= n;
		bool nextInvalid = false;
		int32_t next = 0;
		size_t nextLength = 0;
		if (!last) {
			next = Utf8DecodeStrict(p + nextAt, n - nextAt, &nextLength);
			if (next < 0) {
				// The undecodable bytes do not stop the search yet: current stands in as its own
				// successor, so a break before it can still be returned. Only if there is none
				// does the function give 0 below.
				next = current;
				nextInvalid = true;
			}
		}
		// A previous character that may not end a line blocks the break, except when a space
		// follows current.
		if (IsCandidate(current) && !(previous != 0 && next != 0x20 && InSet(previous, forbiddenEOL))) {
			// A space at the end of the text or before another space is accepted at once, as no
			// visible character would begin the next line here.
			if (current == 0x20 && (next == 0 || next == 0x20))
				return int64_t(at) + 1;
			// After a space the next line really begins with the character behind it, so that one
			// is checked against the start-of-line set.
			const int32_t begins = current == 0x20 ? next : current;
			if (!InSet(begins, forbiddenSOL))
				return int64_t(at) + 1;
		}
		if (last)
			return int64_t(n) + 1;
		if (nextInvalid)
			return 0;
		previous = current;
		current = next;
		at = nextAt;
		length = nextLength;
	}
}

// --- Script functions -----------------------------------------------------------

static void Report(lua_State* L, const char* name, const char* message) { LuaReportArgError(L, name, message, 1); }

// Returns the result count, so a script function can report, hand 0 to the script and leave in a
// single return statement.
static int ReportZero(lua_State* L, const char* name, const LuaArgsStatus& status)
{
	LuaReportArgs(L, name, status);
	lua_pushinteger(L, 0);
	return 1;
}

static int utf8_len(lua_State* L)
{
	LuaArgsStatus status;
	LuaText s;
	LuaCheckArgs(status, L, s);
	if (!status.ok)
		return ReportZero(L, "VEX::utf8_len", status);
	Text text;
	text.Set(s.text, s.length);
	lua_pushinteger(L, text.Length());
	return 1;
}

static int utf8_sub(lua_State* L)
{
	static const char* const name = "VEX::utf8_sub";
	LuaArgsStatus status;
	LuaText s;
	int64_t i = 0, j = -1;
	const int count = lua_gettop(L);
	status.expected = 3;
	status.minimum = 2;
	status.actual = count;
	if (count < 2 || count > 3) {
		Report(L, name, ErrInvalidArgCount);
		lua_pushinteger(L, 0);
		return 1;
	}
	if (!LuaReadArgsAt<1>(status, count, L, s, i, j))
		return ReportZero(L, name, status);
	Text text;
	text.Set(s.text, s.length);
	const int64_t n = text.Length();
	// Negative indexes count from the end: with 5 characters, -1 becomes 5. An index still below 1
	// after this is raised to 1 for the start, while such an end gives an empty result.
	if (i < 0)
		i += n + 1;
	if (j < 0)
		j += n + 1;
	const int64_t first = i < 1 ? 1 : i;
	int64_t lastIndex = j > n ? n : j;
	if (first > n || lastIndex < first) {
		lua_pushliteral(L, "");
		return 1;
	}
	const size_t from = text.CharacterAt(first);
	// The end is the start of the character after the last one. For "aé€" with i = j = 2, from is
	// 1 and to is 3, so both bytes of é are copied. The range check above guarantees that both
	// characters exist.
	const size_t to = text.Next(text.CharacterAt(lastIndex));
	lua_pushlstring(L, s.text + from, to - from);
	return 1;
}

// The character a function with (s, i) arguments looks at: its offset, or n
// when i is out of range; false after a report.
static bool ReadCharacterArgs(lua_State* L, const char* name, Text& text, size_t& at)
{
	LuaArgsStatus status;
	LuaText s;
	int64_t index = 0;
	LuaCheckArgs(status, L, s, index);
	if (!status.ok) {
		// This leaves a 0 on the stack, which is why callers return 1 after a failure.
		ReportZero(L, name, status);
		return false;
	}
	text.Set(s.text, s.length);
	at = text.CharacterAt(index);
	return true;
}

static int utf8_byte(lua_State* L)
{
	Text text;
	size_t at;
	if (!ReadCharacterArgs(L, "VEX::utf8_byte", text, at))
		return 1;
	// An index outside the text gives false rather than a number, and negative indexes are not
	// counted from the end here.
	if (at >= text.n)
		lua_pushboolean(L, 0);
	else
		lua_pushinteger(L, text.SimpleCode(at));
	return 1;
}

static int utf8_IsAlpha(lua_State* L)
{
	Text text;
	size_t at;
	if (!ReadCharacterArgs(L, "VEX::utf8_IsAlpha", text, at))
		return 1;
	lua_pushboolean(L, at < text.n && MOR::Utf16IsAlpha(text.SimpleCode(at)));
	return 1;
}

static int utf8_IsSeparator(lua_State* L)
{
	Text text;
	size_t at;
	if (!ReadCharacterArgs(L, "VEX::utf8_IsSeparator", text, at))
		return 1;
	if (at >= text.n) {
		lua_pushboolean(L, 0);
		return 1;
	}
	// One-byte characters are classified by the byte test, longer ones by their 16-bit code. The
	// answer is the number 0 or 1, and since 0 is true in Lua, scripts must compare it instead of
	// testing it directly.
	const bool letter = text.Next(at) - at == 1 ? MOR::IsByteAlpha(text.p[at]) : MOR::Utf16IsAlpha(text.SimpleCode(at));
	lua_pushinteger(L, letter ? 0 : 1);
	return 1;
}

static int utf8_rfind(lua_State* L)
{
	LuaArgsStatus status;
	LuaText s, sub;
	LuaCheckArgs(status, L, s, sub);
	if (!status.ok)
		return ReportZero(L, "VEX::utf8_RFind", status);
	Text text, needle;
	text.Set(s.text, s.length);
	needle.Set(sub.text, sub.length);
	// The copies are cut at the first zero byte and are zero-terminated, as the search takes plain
	// C strings.
	const std::string haystack(s.text, text.n), pattern(sub.text, needle.n);
	const char* found = MOR::Utf8RFind(haystack.c_str(), pattern.c_str());
	if (!found) {
		lua_pushboolean(L, 0);
		return 1;
	}
	// Turns the byte offset of the match into a character index by counting the characters before
	// it: "a" in "éa" is found at offset 2, with one character before it, so the result is 2.
	Text before;
	before.Set(haystack.c_str(), size_t(found - haystack.c_str()));
	lua_pushinteger(L, before.Length() + 1);
	return 1;
}

// Advance and Retreat: (s, pos [, count]); false after a report.
static bool ReadStepArgs(lua_State* L, const char* name, Text& text, size_t& at, int64_t& count)
{
	LuaText s;
	int64_t pos = 0;
	count = 1;
	const int n = lua_gettop(L);
	const char* error = nullptr;
	if (const char* message = LuaReadArg(L, 1, s))
		error = message;
	else if (n < 2)
		error = ErrInvalidArgCount;
	else if (const char* message2 = LuaReadArg(L, 2, pos))
		error = message2;
	else if (n >= 3 && !lua_isnil(L, 3) && LuaReadArg(L, 3, count))
		error = ErrExpectedNumber;
	else if (count < 0)
		error = "nSymbolsCount >= 0";
	if (error) {
		Report(L, name, error);
		return false;
	}
	text.Set(s.text, s.length);
	// pos is a byte position, not a character index, and is clamped to the text: below 1 it
	// becomes offset 0, and past the end it becomes n, from where Retreat can reach the last
	// character.
	at = pos < 1 ? 0 : size_t(pos - 1) < text.n ? size_t(pos - 1) : text.n;
	return true;
}

static int utf8_Advance(lua_State* L)
{
	Text text;
	size_t at;
	int64_t count;
	if (!ReadStepArgs(L, "VEX::utf8_Advance", text, at, count))
		return 0;
	// Zero steps hand back the script's own value, without the clamping applied to pos.
	if (count == 0) {
		lua_pushvalue(L, 2);
		return 1;
	}
	for (; count > 0 && at < text.n; --count)
		at = text.Next(at);
	// Running out of text is no error: the result is then n + 1, one past the last byte.
	lua_pushinteger(L, lua_Integer(at) + 1);
	return 1;
}

static int utf8_Retreat(lua_State* L)
{
	Text text;
	size_t at;
	int64_t count;
	if (!ReadStepArgs(L, "VEX::utf8_Retreat", text, at, count))
		return 0;
	if (count == 0) {
		lua_pushvalue(L, 2);
		return 1;
	}
	for (; count > 0 && at > 0; --count)
		at = text.Previous(at);
	lua_pushinteger(L, lua_Integer(at) + 1);
	return 1;
}

// Limits are in characters, by default 4 to 1024. A text that is too short gives false, but a
// control character or too many characters give no result at all.
static int utf8_IsStrMoniker(lua_State* L)
{
	if (lua_type(L, 1) != LUA_TSTRING)
		return 0;
	lua_Integer minimum = 4, maximum = 1024;
	if (lua_type(L, 2) == LUA_TNUMBER)
		LuaToIntegerIfNumber(L, 2, minimum);
	if (lua_type(L, 3) == LUA_TNUMBER)
		LuaToIntegerIfNumber(L, 3, maximum);
	size_t length;
	const char* s = lua_tolstring(L, 1, &length);
	Text text;
	text.Set(s, length);
	lua_Integer count = 0;
	for (size_t i = 0; i < text.n; i = text.Next(i)) {
		if (text.p[i] < 0x20 || ++count > maximum)
			return 0;
	}
	lua_pushboolean(L, count >= minimum);
	return 1;
}

static int utf8_ToUtf16(lua_State* L)
{
	LuaArgsStatus status;
	LuaText s;
	LuaCheckArgs(status, L, s);
	if (!status.ok) {
		LuaReportArgs(L, "VEX::utf8_ToUtf16", status);
		lua_pushliteral(L, "");
		return 1;
	}
	Text text;
	text.Set(s.text, s.length);
	std::string out;
	out.reserve(2 * size_t(text.Length() + 1));
	for (size_t i = 0; i < text.n; i = text.Next(i)) {
		const char16_t code = text.SimpleCode(i);
		// Low byte first, so the units are little-endian. The two closing zero bytes count in the
		// string's length: "A" gives the four bytes 41 00 00 00.
		out += char(code & 0xFF);
		out += char(code >> 8);
	}
	out.append(2, '\0');
	lua_pushlstring(L, out.data(), out.size());
	return 1;
}

static int utf8_IsValidString(lua_State* L)
{
	const int type = lua_type(L, 1);
	if (type != LUA_TSTRING && type != LUA_TNUMBER) {
		lua_pushboolean(L, 1);
		return 1;
	}
	size_t n;
	const auto* p = reinterpret_cast<const unsigned char*>(lua_tolstring(L, 1, &n));
	bool valid = true;
	for (size_t i = 0, length; valid && i < n; i += length) {
		const int32_t code = Utf8DecodeStrict(p + i, n - i, &length);
		// Zero bytes decode to 0 and make the string invalid, because the other functions would
		// stop reading there.
		valid = code > 0;
	}
	lua_pushboolean(L, valid);
	return 1;
}

// Success returns nothing and failure returns a message. A wrong type or an odd number of values
// is refused before the current ranges are touched; an empty table removes them all.
static int utf8_SetLineBreakCandidates(lua_State* L)
{
	if (lua_type(L, 1) != LUA_TTABLE) {
		lua_pushliteral(L, "not a table.");
		return 1;
	}
	const size_t n = lua_rawlen(L, 1);
	if (n % 2 != 0) {
		lua_pushliteral(L, "range not complete.");
		return 1;
	}
	LineBreakCandidates.assign(n, 0);
	for (size_t i = 0; i < n; ++i) {
		lua_rawgeti(L, 1, lua_Integer(i + 1));
		lua_Integer value;
		const bool number = lua_type(L, -1) == LUA_TNUMBER && LuaToIntegerIfNumber(L, -1, value);
		lua_pop(L, 1);
		if (!number) {
			lua_pushliteral(L, "invalid number");
			return 1;
		}
		// Values outside 32 bits keep their low 32 bits.
		LineBreakCandidates[i] = int32_t(uint32_t(uint64_t(value)));
	}
	return 0;
}

static int utf8_GetLineBreakInfo(lua_State* L)
{
	if (lua_type(L, 1) != LUA_TSTRING)
		return 0;
	size_t n;
	const auto* p = reinterpret_cast<const unsigned char*>(lua_tolstring(L, 1, &n));
	if (n == 0)
		return 0;
	size_t length = 0;
	int32_t first = Utf8DecodeStrict(p, n, &length);
	// A leading space is skipped, and the character after it is judged, matching how
	// FindNextLineBreak treats a break at a space.
	if (first == 0x20)
		first = length < n ? Utf8DecodeStrict(p + length, n - length, &length) : 0;
	// Walks back from the last byte to the start of its character, so only that character is
	// decoded.
	size_t lastAt = n - 1;
	while (lastAt > 0 && Utf8IsContinuation(p[lastAt]))
		--lastAt;
	const int32_t last = Utf8DecodeStrict(p + lastAt, n - lastAt, &length);
	// The first result says that the text may not begin a line, the second that it may not end
	// one. Undecodable characters give false.
	lua_pushboolean(L, first > 0 && InSet(first, LineBreakForbiddenSOL.m_value));
	lua_pushboolean(L, last > 0 && InSet(last, LineBreakForbiddenEOL.m_value));
	return 2;
}

static int utf8_FindNextLineBreakCandidate(lua_State* L)
{
	if (lua_type(L, 1) != LUA_TSTRING || lua_type(L, 2) != LUA_TNUMBER)
		return 0;
	size_t n;
	const char* s = lua_tolstring(L, 1, &n);
	lua_Integer pos = 0;
	LuaToIntegerIfNumber(L, 2, pos);
	const int64_t found = FindNextLineBreak(s, n, pos);
	// A failed search becomes no result, so the script sees nil instead of a position.
	if (found == 0)
		return 0;
	lua_pushinteger(L, found);
	return 1;
}

void RegisterUtf8Extensions(lua_State* L)
{
	static const luaL_Reg functions[] = {
		{"len", utf8_len},
		{"sub", utf8_sub},
		{"byte", utf8_byte},
		{"rfind", utf8_rfind},
		{"Advance", utf8_Advance},
		{"Retreat", utf8_Retreat},
		{"IsAlpha", utf8_IsAlpha},
		{"IsSeparator", utf8_IsSeparator},
		{"IsStrMoniker", utf8_IsStrMoniker},
		{"ToUtf16", utf8_ToUtf16},
		{"FindNextLineBreakCandidate", utf8_FindNextLineBreakCandidate},
		{"GetLineBreakInfo", utf8_GetLineBreakInfo},
		{"SetLineBreakCandidates", utf8_SetLineBreakCandidates},
		{"IsValidString", utf8_IsValidString},
		{nullptr, nullptr},
	};
	LuaGetGlobalTable(L, "utf8");
	// Entries of the same name already in the table are replaced, and its other entries stay.
	luaL_setfuncs(L, functions, 0);
	lua_pop(L, 1);
}

} // namespace VEX
