// The fast reader of compact Lua code: one pass over the text, values pushed
// straight onto the script stack, tables filled as they are read.
#include "VEX/serial/luaCode.h"

#include "VEX/script/luaError.h"
#include "VEX/script/luaSharedLib.h"
#include "VEX/script/luaState.h"
#include "VEX/serial/luaPStr.h"
#include "VEX/values/luaValueTypes.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace VEX {

namespace {

// Parse recognises this message by its address, not its text, so a stack failure must store this
// very array in m_message.
constexpr char kNoStackRoom[] = "cannot ensure that the stack will be big enough";

// Plain range tests on ASCII bytes keep the grammar independent of the C locale and accept char
// values that are negative where char is signed.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsNameChar(char c) { return IsNameStart(c) || IsDigit(c); }

// An integer at p: an optional '+', an optional '-', digits (wrapping past
// 64 bits). p moves behind the signs, and behind the digits when there are
// some.
bool ScanInteger(const char*& p, const char* end, int64_t& out)
{
	// "+-5" therefore reads as -5, while "-+5" fails because a plus is looked for only in front of
	// the minus.
	bool negative = false;
	if (p < end && *p == '+')
		++p;
	if (p < end && *p == '-') {
		negative = true;
		++p;
	}
	if (p == end || !IsDigit(*p))
		return false;
	// The sum is kept unsigned because overflow there wraps by definition, where signed overflow
	// would be undefined. Negating as 0 - value also handles the lowest 64-bit integer, whose
	// magnitude has no positive signed counterpart.
	uint64_t value = 0;
	for (; p < end && IsDigit(*p); ++p)
		value = value * 10 + uint64_t(*p - '0');
	out = int64_t(negative ? 0 - value : value);
	return true;
}

} // namespace

// The first message wins: a later Fail during the same parse leaves the text and position alone,
// so the report names the original cause. Code that wants to try another reading has to clear
// m_message first. The kError result lets callers fail and return in one statement.
LuaCodeParser::Token LuaCodeParser::Fail(const char* message, size_t position)
{
	if (!m_message) {
		m_message = message;
		m_errorPos = position;
	}
	return kError;
}

// Has to succeed before anything is pushed, since nesting and long tuples can use up the slots
// Parse reserves at its start. It overwrites an earlier message instead of going through Fail.
bool LuaCodeParser::Room(int n)
{
	if (lua_checkstack(m_L, n))
		return true;
	m_message = kNoStackRoom;
	return false;
}

void LuaCodeParser::SkipSpace()
{
	while (m_cursor < m_end && IsSpace(*m_cursor))
		++m_cursor;
}

// Reads "(", count integers separated by commas, and ")", with blanks allowed between them. With
// count 0 it accepts just "()". On failure the cursor stays where reading stopped and values may
// be partly filled, so a caller that retries must restore the cursor itself.
bool LuaCodeParser::ReadArguments(int64_t* values, int count)
{
	// Positions reported from here start at 1, while NextToken's own offsets start at 0.
	const auto at = [this](const char* p) { return size_t(p - m_start) + 1; };
	SkipSpace();
	if (m_cursor == m_end || *m_cursor != '(')
		return Fail("expects open bracket", at(m_cursor)), false;
	++m_cursor;
	for (int i = 0; i < count; ++i) {
		SkipSpace();
		if (i > 0) {
			if (m_cursor == m_end || *m_cursor != ',')
				return Fail("expects comma", at(m_cursor)), false;
			++m_cursor;
			SkipSpace();
		}
		if (!ScanInteger(m_cursor, m_end, values[i]))
			return Fail("expecting number", at(m_cursor)), false;
	}
	SkipSpace();
	if (m_cursor == m_end || *m_cursor != ')')
		return Fail("expecting number", at(m_cursor)), false;
	++m_cursor;
	return true;
}

// Tries three coordinates, then rewinds and tries two. For "point(4,5)" the first attempt stops at
// ")" with "expects comma"; that message is cleared, the second attempt reads 4 and 5, and z
// becomes nInvalidZ. When both fail, one message pointing at the keyword replaces the detailed
// ones.
LuaCodeParser::Token LuaCodeParser::ReadPointArguments(size_t keyword)
{
	const char* arguments = m_cursor;
	if (ReadArguments(m_args, 3))
		return kPoint;
	m_message = nullptr;
	m_cursor = arguments;
	if (ReadArguments(m_args, 2)) {
		m_args[2] = MOR::nInvalidZ;
		return kPoint;
	}
	m_message = nullptr;
	return Fail("Could not read point arguments", keyword);
}

// Consumes one token and leaves its payload in the member fields without touching the script
// stack. Pushing is left to StoreValue, because a literal inside a key bracket must not be pushed
// as a value. Strings and names are kept as pointers into the text, which must stay alive and
// unmoved until they are used.
LuaCodeParser::Token LuaCodeParser::NextToken()
{
	if (m_cursor == m_end)
		return kEnd;
	const char* token = m_cursor;
	const size_t offset = size_t(token - m_start);
	switch (*token) {
	case ',': ++m_cursor; return kComma;
	case '[': ++m_cursor; return kOpenKey;
	case ']': ++m_cursor; return kCloseKey;
	case '{': ++m_cursor; return kOpenTable;
	case '}': ++m_cursor; return kCloseTable;
	case ' ':
	case '\t':
	case '\n':
	case '\r': ++m_cursor; return kSpace;
	case '"':
	case '\'': {
		const char quote = *token;
		bool escapes = false;
		const char* p = token + 1;
		// A backslash as the last byte moves p to one past m_end, which is why the test below is
		// >= and not ==.
		while (p < m_end && *p != quote) {
			if (*p == '\\') {
				escapes = true;
				++p; // the escaped byte never closes the literal
			}
			++p;
		}
		if (p >= m_end) {
			// The text's last byte closes the literal even when escaped.
			if (m_end - token < 2 || m_end[-1] != quote)
				return Fail("eof reached while literal end expected", size_t(m_end - m_start));
			p = m_end - 1;
		}
		m_string = token + 1;
		m_stringLength = size_t(p - m_string);
		m_stringEscapes = escapes;
		m_cursor = p + 1;
		return kString;
	}
	default: break;
	}
	// Only integers are read. For "1.5" the token is 1 and the cursor stops at the dot, which
	// Parse then rejects with "expects comma" when outside a key bracket.
	if (*token == '+' || *token == '-' || IsDigit(*token)) {
		if (!ScanInteger(m_cursor, m_end, m_integer))
			return Fail("bad syntax, expecting number", size_t(m_cursor - m_start));
		return kInteger;
	}
	// Matches a whole word only: "RGB" does not match the start of "RGBA(", and "nilly" stays a
	// name. Keywords are tested before names, so a key spelled like one has to be written in
	// brackets, as in ["box"]=1; a bare box=1 fails for want of an open bracket.
	const auto keyword = [&](const char* word, size_t n) {
		if (size_t(m_end - token) < n || memcmp(token, word, n) != 0 || (token + n < m_end && IsNameChar(token[n])))
			return false;
		m_cursor = token + n;
		return true;
	};
	const auto colour = [&](Token kind, int count) {
		if (!ReadArguments(m_args, count))
			return kError;
		// The range check runs after the closing bracket was read, so the reported position lies
		// behind the whole colour and not at the offending component.
		for (int i = 0; i < count; ++i)
			if (m_args[i] < 0 || m_args[i] > 255)
				return Fail("expects number between 0 and 255", size_t(m_cursor - m_start));
		return kind;
	};
	switch (*token) {
	case 'I':
		if (keyword("InvalidPos", 10)) {
			if (ReadArguments(m_args, 0))
				return kInvalidPos;
			m_message = nullptr;
			return Fail("Could not read InvalidPos", offset);
		}
		break;
	case 'R':
		if (keyword("RGB", 3))
			return colour(kRGB, 3);
		if (keyword("RGBA", 4))
			return colour(kRGBA, 4);
		break;
	case 'b':
		if (keyword("box", 3))
			return ReadArguments(m_args, 4) ? kBox : kError;
		break;
	case 'f':
		if (keyword("false", 5)) {
			m_bool = false;
			return kBool;
		}
		break;
	case 'n':
		if (keyword("nil", 3))
			return kNil;
		break;
	case 'p':
		if (keyword("point", 5))
			return ReadPointArguments(offset);
		break;
	case 't':
		if (keyword("true", 4)) {
			m_bool = true;
			return kBool;
		}
		break;
	default: break;
	}
	if (!IsNameStart(*token))
		return Fail("unknown symbol", offset);
	const char* p = token + 1;
	while (p < m_end && IsNameChar(*p))
		++p;
	// The "=" is consumed as part of the name token, so Parse can push the key at once and the
	// next token starts its value.
	m_name = token;
	m_nameLength = size_t(p - token);
	m_cursor = p;
	SkipSpace();
	if (m_cursor == m_end || *m_cursor != '=')
		return Fail("assignment sign '=' expected after identifier", offset);
	++m_cursor;
	return kName;
}

// Text without a backslash goes to the stack directly. Otherwise the decoded bytes are gathered in
// m_unescaped, whose storage is reused from one string to the next.
bool LuaCodeParser::PushString(const char* s, size_t n, bool escapes)
{
	if (!escapes) {
		lua_pushlstring(m_L, s, n);
		return true;
	}
	m_unescaped.clear();
	const char* end = s + n;
	for (const char* p = s; p < end; ++p) {
		if (*p != '\\') {
			m_unescaped += *p;
			continue;
		}
		if (++p == end)
			break; // a backslash at the very end is dropped
		switch (*p) {
		case '"':
		case '\'':
		case '\\': m_unescaped += *p; break;
		case 'n': m_unescaped += '\n'; break;
		case 'r': m_unescaped += '\r'; break;
		case 't': m_unescaped += '\t'; break;
		default:
			// Exactly three digits form a byte value: \065 gives 65, "A", and \300 gives 300 & 255
			// = 44. With fewer digits the pair is dropped, so \65 leaves just the "5". The loop's
			// own increment steps over the third digit.
			if (end - p >= 3 && IsDigit(p[0]) && IsDigit(p[1]) && IsDigit(p[2])) {
				m_unescaped += char((100 * (p[0] - '0') + 10 * (p[1] - '0') + (p[2] - '0')) & 255);
				p += 2;
			}
			// Any other pair is dropped.
		}
	}
	lua_pushlstring(m_L, m_unescaped.data(), m_unescaped.size());
	return true;
}

bool LuaCodeParser::PushLiteral()
{
	switch (m_token) {
	case kBool: lua_pushboolean(m_L, m_bool); break;
	case kInteger: lua_pushinteger(m_L, m_integer); break;
	case kNil: lua_pushnil(m_L); break;
	case kString: return PushString(m_string, m_stringLength, m_stringEscapes);
	// Components pack as alpha, red, green, blue from the top byte down, and RGB gets alpha 255.
	// RGB(1,2,3) becomes 0xFF010203 and RGBA(1,2,3,4) becomes 0x04010203. The 64-bit arithmetic
	// keeps the result positive even when the top bit of the colour is set.
	case kRGB: lua_pushinteger(m_L, int64_t(0xFF000000u) + (m_args[0] << 16) + (m_args[1] << 8) + m_args[2]); break;
	case kRGBA: lua_pushinteger(m_L, (m_args[3] << 24) + (m_args[0] << 16) + (m_args[1] << 8) + m_args[2]); break;
	case kPoint:
		LuaPushPoint(m_L, MOR::Point{int32_t(m_args[0]), int32_t(m_args[1]), int32_t(m_args[2])});
		break;
	case kInvalidPos: LuaPushPoint(m_L, MOR::InvalidPoint); break;
	case kBox: {
		// Corners may come in any order; each axis is sorted on its own. box(10,20,5,30) gives the
		// minimum 5,20 and the maximum 10,30.
		const auto lo = [](int64_t a, int64_t b) { return int32_t(a < b ? a : b); };
		const auto hi = [](int64_t a, int64_t b) { return int32_t(a < b ? b : a); };
		LuaPushBox(m_L, MOR::Box{{lo(m_args[0], m_args[2]), lo(m_args[1], m_args[3]), MOR::nInvalidZ},
							{hi(m_args[0], m_args[2]), hi(m_args[1], m_args[3]), MOR::nInvalidZ}});
		break;
	}
	default: return false;
	}
	return true;
}

// Decides where a literal goes: into the key fields inside a bracket, under a waiting string key,
// at an explicit index, or at the next sequence index. At level 0 there is no table to fill, so
// the value simply stays on the stack as one of the results.
bool LuaCodeParser::StoreValue()
{
	if (m_bracket) {
		// Inside a key bracket only an integer or a string counts.
		if (m_token == kInteger) {
			m_bracketInteger = true;
			m_explicitIndex = m_integer;
		} else if (m_token == kString) {
			m_bracketString = true;
			m_keyString = m_string;
			m_keyStringLength = m_stringLength;
			m_keyStringEscapes = m_stringEscapes;
		}
		return true;
	}
	if (!Room(2) || !PushLiteral())
		return false;
	// The stack holds table, key, value here, hence -3. The raw set pops both key and value,
	// leaving the table on top for the next entry.
	if (m_keyPending[m_level]) {
		lua_rawset(m_L, -3);
		m_keyPending[m_level] = false;
		return true;
	}
	int64_t index;
	if (m_indexPending) {
		index = m_explicitIndex;
		m_indexPending = false;
	} else {
		// A nil uses up an index too, so {nil,5} puts 5 at index 2. Explicit indices do not move
		// the counter: {[5]=1,2} stores 1 at index 5 and 2 at index 1.
		index = ++m_position[m_level];
	}
	++m_values[m_level];
	if (m_level > 0)
		lua_rawseti(m_L, -2, index);
	return true;
}

// Pushes the new table above its parent, or above the parent's waiting key, and leaves it
// unattached until CloseTable.
bool LuaCodeParser::OpenTable()
{
	const size_t at = size_t(m_cursor - m_start);
	if (m_bracket)
		return Fail("Missing identifier", at), false;
	if (m_level >= kMaxLevel)
		return Fail("maximal nested tables number exceeded", at), false;
	if (!Room(3))
		return false;
	if (!m_keyPending[m_level]) {
		if (m_indexPending) {
			// The slot is fixed now, because the counters of deeper levels take over until the
			// table closes. In {{},7} the inner table claims index 1 here and 7 later gets index
			// 2.
			m_openIndex[m_level + 1] = m_explicitIndex;
			m_indexPending = false;
		} else {
			m_openIndex[m_level + 1] = ++m_position[m_level];
		}
		++m_values[m_level];
	}
	lua_createtable(m_L, 1, 0);
	++m_level;
	m_position[m_level] = 0;
	m_values[m_level] = 0;
	m_keyPending[m_level] = false;
	return true;
}

// Attaches the finished table, which is on the top of the stack, to its parent. KeyWaiting must be
// asked before the level drops, since it looks at the current level. A table that closes to level
// 0 stays on the stack as a result.
bool LuaCodeParser::CloseTable()
{
	const size_t at = size_t(m_cursor - m_start);
	if (m_level == 0)
		return Fail("table end without begin found", at), false;
	if (KeyWaiting())
		return Fail("identifier without value found", at), false;
	--m_level;
	if (m_level > 0) {
		if (m_keyPending[m_level]) {
			lua_rawset(m_L, -3);
			m_keyPending[m_level] = false;
		} else {
			lua_rawseti(m_L, -2, m_openIndex[m_level + 1]);
		}
	}
	return true;
}

// Turns what was read between the brackets into a pending key and consumes the "=" behind it. An
// integer only sets m_indexPending and takes no stack slot, while a string is pushed and waits
// under its value. If both were read the integer wins; an empty string is refused as a missing
// identifier.
bool LuaCodeParser::CloseKey()
{
	const size_t at = size_t(m_cursor - m_start);
	if (!m_bracket)
		return Fail("Missing opening bracket '['", at), false;
	m_bracket = false;
	if (m_bracketInteger) {
		m_indexPending = true;
	} else if (m_bracketString && m_keyStringLength > 0) {
		if (KeyWaiting())
			return Fail("identifier without value found", at), false;
		if (!Room(2) || !PushString(m_keyString, m_keyStringLength, m_keyStringEscapes))
			return false;
		m_keyPending[m_level] = true;
	} else {
		return Fail("Missing identifier", at), false;
	}
	SkipSpace();
	if (m_cursor == m_end || *m_cursor != '=')
		return Fail("assignment sign '=' expected after identifier", size_t(m_cursor - m_start)), false;
	++m_cursor;
	return true;
}

// Tokens drive a stack of open tables. For "{7,a=9}" the stack grows to nil and the table, 7 goes
// to index 1, the key "a" is pushed, 9 is stored under it, the table closes to level 0, and the
// result is 2. All state that could leak from an earlier text is reset here, so one parser can be
// reused.
int LuaCodeParser::Parse(lua_State* L, const char* text, size_t length)
{
	m_L = L;
	m_start = m_cursor = text;
	m_end = text + length;
	m_message = nullptr;
	m_errorPos = 0;
	m_level = 0;
	m_bracket = m_bracketInteger = m_bracketString = m_indexPending = false;
	m_position[0] = m_values[0] = 0;
	m_keyPending[0] = false;
	const int base = lua_gettop(L);
	if (!lua_checkstack(L, 112)) {
		lua_pushstring(L, kNoStackRoom);
		return 1;
	}
	// This nil marks success: it is the first result when parsing works and is cut off together
	// with everything else when it fails.
	lua_pushnil(L);
	for (;;) {
		m_token = NextToken();
		if (m_token == kEnd) {
			if (m_level > 0)
				Fail("'end of file while expecting closing bracket", size_t(m_cursor - m_start));
			break;
		}
		// Blanks behind each token are skipped here, so kSpace turns up only at the start of the
		// text or right after the "=" that CloseKey consumes.
		SkipSpace();
		switch (m_token) {
		case kBool:
		case kInteger:
		case kCloseTable:
		case kNil:
		case kString:
		case kRGB:
		case kRGBA:
		case kPoint:
		case kInvalidPos:
		case kBox:
			// A finished value must be followed by a comma, a closing brace or the end of the
			// text. "1 2" fails at char 3. The failed token replaces the value, so nothing is
			// stored. Inside a key bracket the check is off because "]" follows there.
			if (!m_bracket && m_cursor < m_end && *m_cursor != ',' && *m_cursor != '}')
				m_token = Fail("expects comma", size_t(m_cursor - m_start) + 1);
			break;
		default: break;
		}
		const size_t at = size_t(m_cursor - m_start);
		bool go = true;
		switch (m_token) {
		case kError: go = false; break;
		case kComma:
			// A comma stores nothing itself, so a trailing or doubled comma adds no entry: {1,,2}
			// fills indices 1 and 2.
			if (KeyWaiting())
				go = (Fail("identifier without value found", at), false);
			break;
		case kOpenKey:
			if (m_level == 0)
				go = (Fail("identifier declaration found outside table", at), false);
			else if (m_bracket)
				go = (Fail("Identifiers require just a single opening bracket", at), false);
			else
				m_bracket = true, m_bracketInteger = m_bracketString = false;
			break;
		case kCloseKey: go = CloseKey(); break;
		case kOpenTable: go = OpenTable(); break;
		case kCloseTable: go = CloseTable(); break;
		case kName:
			if (m_level == 0)
				go = (Fail("identifier declaration found outside table", at), false);
			else if (KeyWaiting())
				go = (Fail("identifier without value found", at), false);
			else if ((go = Room(2))) {
				lua_pushlstring(L, m_name, m_nameLength);
				m_keyPending[m_level] = true;
			}
			break;
		case kSpace: break;
		default: go = StoreValue(); break;
		}
		if (!go)
			break;
	}
	if (m_message) {
		// Drops the nil, finished values, half-built tables and waiting keys in one step, so the
		// caller finds exactly one new slot with the message.
		lua_settop(L, base);
		if (m_message == kNoStackRoom) {
			lua_pushstring(L, kNoStackRoom);
		} else {
			char text[256];
			snprintf(text, sizeof text, "%s, At char: %d", m_message, int(m_errorPos));
			lua_pushstring(L, text);
		}
		return 1;
	}
	return m_values[0] + 1;
}

// --- Script functions ----------------------------------------------------------

// An offset argument: a number or numeric text as an integer (floats
// floored); def when absent or not numeric.
static int64_t ReadOffset(lua_State* L, int index, int64_t def)
{
	int isNumber = 0;
	if (lua_isinteger(L, index))
		return lua_tointeger(L, index);
	const lua_Number n = lua_tonumberx(L, index, &isNumber);
	if (!isNumber)
		return def;
	// The negated test also catches NaN, which ends up as INT64_MIN; the bounds keep the
	// conversion to int64_t within range.
	if (!(n >= -9.2e18 && n <= 9.2e18))
		return n > 0 ? INT64_MAX : INT64_MIN;
	return int64_t(std::floor(n));
}

// LuaCodeToTupleFast(text [, start [, end]]): nil and the values, or the
// message.
static int l_LuaCodeToTupleFast(lua_State* L)
{
	size_t length = 0;
	const int type = lua_type(L, 1);
	const char* text = type == LUA_TNUMBER ? lua_tolstring(L, 1, &length) : LuaToStringOrPStr(L, 1, &length);
	if (!text)
		return 0;
	// Offsets start at 0 and the end is exclusive: for "1,2,3" with 2 and 3 only "2" is read. A
	// negative or too large end means the end of the text, while a negative start or an empty
	// range returns nothing at all.
	const int64_t start = ReadOffset(L, 2, 0);
	int64_t end = ReadOffset(L, 3, int64_t(length));
	if (end < 0 || end > int64_t(length))
		end = int64_t(length);
	if (start < 0 || end <= start)
		return 0;
	const char* p = text + start;
	size_t n = size_t(end - start);
	if (!ChecksumVerifyAndSkip(p, n)) {
		lua_pushliteral(L, "checksum");
		return 1;
	}
	LuaCodeParser parser;
	const int base = lua_gettop(L);
	// Error positions count from p, not from the beginning of the argument.
	parser.Parse(L, p, n);
	return lua_gettop(L) - base;
}

// pstr:parseTuples(fn): calls fn with the values of each line; nil when
// every line was accepted, else the list of what failed.
int l_pstr_parseTuples(lua_State* L)
{
	static constexpr char kName[] = "VEX::lua_PStrParseTuples";
	const char* error = lua_gettop(L) != 2 ? "nargs == 2" : !lua_isfunction(L, 2) ? "lua_isfunction(L, 2)" : nullptr;
	if (error) {
		LuaReportArgError(L, kName, error, 1);
		lua_pushliteral(L, "params");
		return 1;
	}
	const LuaPStr* p = lua_topstr(L, 1);
	if (!p || !p->m_pData) {
		lua_pushnil(L);
		return 1;
	}
	// fn may change or free the buffer: the walk reads a copy.
	const std::string bytes(p->m_pData, size_t(p->m_nLength));
	// The slots stay fixed through the whole loop: 1 the buffer, 2 fn, 3 the error list, 4 the
	// handler. Each round works above slot 4.
	lua_createtable(L, 0, 0);
	const int errors = 3;
	LuaPushErrorHandler(L);
	const int handler = 4;
	lua_Integer failed = 0;
	LuaCodeParser parser;
	const char* cursor = bytes.data();
	const char* end = cursor + bytes.size();
	while (cursor < end) {
		while (cursor < end && *cursor == '\0')
			++cursor;
		const char* line = cursor;
		while (cursor < end && *cursor != '\n' && *cursor != '\r')
			++cursor;
		const char* lineEnd = cursor;
		if (cursor < end) {
			const char first = *cursor++;
			// Two different break bytes in a row, "\r\n" or "\n\r", end one line; two equal ones
			// end two lines.
			if (cursor < end && (*cursor == '\n' || *cursor == '\r') && *cursor != first)
				++cursor;
		}
		const char* text = line;
		size_t n = size_t(lineEnd - line);
		if (!ChecksumVerifyAndSkip(text, n)) {
			lua_pushliteral(L, "checksum");
			lua_rawseti(L, errors, ++failed);
			continue;
		}
		lua_pushvalue(L, 2);
		const int count = parser.Parse(L, text, n);
		if (count == 1) {
			lua_rawseti(L, errors, ++failed); // a message, or nil for a line without values
		} else {
			// With fn in slot 5, Parse put its nil in slot 6 and the values from slot 7 on.
			// Removing the nil leaves the values directly above fn, as lua_pcall expects.
			lua_remove(L, handler + 2); // the nil in front of the values
			if (lua_pcall(L, count - 1, 1, handler) == LUA_OK) {
				const int type = lua_type(L, -1);
				// fn refuses a line by returning a number or a string, which goes into the list as
				// it is; results of other types count as acceptance.
				if (type == LUA_TNUMBER || type == LUA_TSTRING) {
					lua_pushvalue(L, -1);
					lua_rawseti(L, errors, ++failed);
				}
			}
		}
		// Clears whatever the branch taken left above the handler, so that the next line finds fn
		// and the values in the same slots again.
		lua_settop(L, handler);
	}
	if (failed == 0)
		lua_pushnil(L);
	else
		lua_pushvalue(L, errors);
	return 1;
}

void RegisterLuaCodeReader(lua_State* L) { lua_register(L, "LuaCodeToTupleFast", l_LuaCodeToTupleFast); }

} // namespace VEX
