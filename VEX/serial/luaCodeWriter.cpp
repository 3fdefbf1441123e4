// The Lua-code writer: script values as source text appended to a pstr.
#include "VEX/serial/luaCode.h"

#include "VEX/script/luaBaseLib.h"
#include "VEX/script/luaCall.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaSharedLib.h"
#include "VEX/script/luaState.h"
#include "VEX/script/luaTableLib.h"
#include "VEX/serial/luaPStr.h"
#include "lua/luaCore.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace VEX {

// Read at every table. It belongs with the pathfinding module's settings,
// which is where scripts look for it.
LuaInt MaxLuaCodeTableDepth("config.MaxLuaCodeTableDepth", 50);

namespace {

// The text one write may append. A value whose tables share tables stands
// for text far larger than itself (each level of {t, t} doubles it), so a
// write that grows past this is dropped whole.
constexpr int64_t kMaxLuaCodeBytes = int64_t(256) << 20;
constexpr char kLuaCodeCycle[] = "Table contains itself!";
constexpr char kLuaCodeTooLong[] = "Lua code too long!";

// The write in progress on this thread, shared with the writes that
// __toluacode methods start inside it: the tables whose constructors are
// open, the outermost write's buffer and its length before the write, and
// the tables refused so far.
struct LuaCodeWrite {
	std::vector<const void*> m_open;
	LuaPStr* m_pstr = nullptr;
	int32_t m_start = 0;
	uint64_t m_refused = 0;
	// Set when a write that the running method started lost its value to a
	// refused table: the method's text lacks that value, so it goes whole.
	bool m_methodRefused = false;
	bool m_tooLong = false;
};
thread_local LuaCodeWrite* t_write = nullptr;

// Joins the write in progress, or opens one that the outermost scope closes.
class WriteScope {
public:
	WriteScope(lua_State* L, LuaPStr& p) : m_L(L)
	{
		if (t_write) {
			m_refusedBefore = t_write->m_refused;
			return;
		}
		m_write.m_pstr = &p;
		m_write.m_start = p.m_nLength;
		t_write = &m_write;
		m_outermost = true;
	}
	~WriteScope()
	{
		if (m_outermost)
			t_write = nullptr;
	}
	WriteScope(const WriteScope&) = delete;
	WriteScope& operator=(const WriteScope&) = delete;

	bool TooLong() const { return t_write->m_tooLong; }
	// The outermost write drops all its text when it grew too long: false.
	bool Close(bool written);

private:
	lua_State* m_L;
	LuaCodeWrite m_write;
	uint64_t m_refusedBefore = 0;
	bool m_outermost = false;
};

// True, from then on for the whole write, once p holds more text of it than
// a write may append.
bool OverBudget(const LuaPStr& p)
{
	LuaCodeWrite& write = *t_write;
	if (!write.m_tooLong) {
		const int64_t length = p.m_nLength;
		write.m_tooLong = length - (&p == write.m_pstr ? write.m_start : 0) > kMaxLuaCodeBytes;
	}
	return write.m_tooLong;
}

// Marks a table's constructor open while its entries are written.
class OpenTable {
public:
	explicit OpenTable(const void* table) { t_write->m_open.push_back(table); }
	~OpenTable() { t_write->m_open.pop_back(); }
	OpenTable(const OpenTable&) = delete;
	OpenTable& operator=(const OpenTable&) = delete;
};

void Append(lua_State* L, LuaPStr& p, const char* text, size_t n) { p.Append(L, text, n); }
template <size_t N>
void Append(lua_State* L, LuaPStr& p, const char (&text)[N])
{
	p.Append(L, text, N - 1);
}

// Shortens the buffer to n bytes; a buffer that script code emptied in the
// meantime stays as it is.
void CutTo(LuaPStr& p, int32_t n) { p.m_nLength = std::min(p.m_nLength, n); }

bool WriteScope::Close(bool written)
{
	if (!m_outermost) {
		if (!written && t_write->m_refused != m_refusedBefore)
			t_write->m_methodRefused = true;
		return written;
	}
	if (!OverBudget(*m_write.m_pstr))
		return written;
	CutTo(*m_write.m_pstr, m_write.m_start);
	LuaReportError(m_L, kLuaCodeTooLong, 1);
	return false;
}

// A line break and the tabs of the entry indent.
void AppendLineBreak(lua_State* L, LuaPStr& p, int32_t tabs)
{
	static const char kTabs[] = "\n\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";
	constexpr int32_t kChunk = int32_t(sizeof kTabs) - 2;
	int32_t n = std::min(tabs, kChunk);
	Append(L, p, kTabs, size_t(n) + 1);
	for (tabs -= n; tabs > 0; tabs -= n) {
		n = std::min(tabs, kChunk);
		Append(L, p, kTabs + 1, size_t(n));
	}
}

bool IsReservedWord(const char* s, size_t n)
{
	static const char* const kWords[] = {"and", "break", "do", "else", "elseif", "end", "false", "for", "function",
		"goto", "if", "in", "local", "nil", "not", "or", "repeat", "return", "then", "true", "until", "while"};
	for (const char* word : kWords)
		if (strlen(word) == n && memcmp(word, s, n) == 0)
			return true;
	return false;
}

bool IsIdentifier(const char* s, size_t n)
{
	const auto nameStart = [](unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
	if (n == 0 || !nameStart(static_cast<unsigned char>(s[0])))
		return false;
	for (size_t i = 1; i < n; ++i) {
		const unsigned char c = static_cast<unsigned char>(s[i]);
		if (!nameStart(c) && !(c >= '0' && c <= '9'))
			return false;
	}
	return !IsReservedWord(s, n);
}

// The level of the long brackets that enclose text safely: one more than
// the longest run of '=' between a ']' and a following ']' (or the end).
int LongBracketLevel(const char* s, size_t n)
{
	int level = 0;
	for (size_t i = 0; i < n; ++i) {
		if (s[i] != ']')
			continue;
		size_t k = i + 1;
		while (k < n && s[k] == '=')
			++k;
		if (k == n || s[k] == ']')
			level = std::max(level, int(k - i - 1) + 1);
	}
	return level;
}

bool WriteValueAt(lua_State* L, int pstrIndex, int value, int32_t indent, int extra, int depth);

// The text of a pstr's bytes, or of a script string, as a literal.
void AppendTextLiteral(lua_State* L, LuaPStr& p, int value)
{
	size_t n = 0;
	const char* text = LuaToStringOrPStr(L, value, &n);
	AppendStringLiteral(L, p, text, n, LuaQuote::Auto);
}

// -1: the value has no __toluacode; else whether it wrote itself.
int WriteThroughMethod(lua_State* L, int pstrIndex, int value, int32_t indent, int extra)
{
	const int top = lua_gettop(L);
	if (!lua_getmetatable(L, value))
		return -1;
	LuaPushErrorHandler(L);
	lua_getfield(L, top + 1, "__toluacode");
	if (!lua_isfunction(L, -1)) {
		lua_settop(L, top);
		return -1;
	}
	lua_pushvalue(L, value);
	lua_pushinteger(L, indent);
	lua_pushvalue(L, pstrIndex);
	int nargs = 3;
	if (extra) {
		lua_pushnil(L);
		lua_pushvalue(L, extra);
		nargs = 5;
	}
	LuaPStr& p = *lua_topstr(L, pstrIndex);
	const int32_t before = p.m_nLength;
	const bool outerRefused = std::exchange(t_write->m_methodRefused, false);
	int written = 0;
	if (lua_pcall(L, nargs, 1, top + 2) != LUA_OK) {
		if (lua_type(L, -1) == LUA_TNUMBER)
			lua_tostring(L, -1);
		LuaReportError(L, "Failed to execute __toluacode!", 1);
	} else {
		written = lua_topstr(L, -1) != nullptr && !t_write->m_methodRefused;
	}
	t_write->m_methodRefused = outerRefused;
	// A value that is not written leaves nothing of itself behind.
	if (!written)
		CutTo(p, before);
	lua_settop(L, top);
	return written;
}

// A function is written as the source text the scripts give for it.
void WriteFunction(lua_State* L, LuaPStr& p, int pstrIndex, int value, int32_t indent)
{
	const int top = lua_gettop(L);
	LuaGetFunction(L, nullptr, "GetFuncSourceStringIndent");
	lua_pushinteger(L, indent);
	lua_pushvalue(L, value);
	lua_pushliteral(L, "");
	if (LuaCallFunction(L, "GetFuncSourceStringIndent", 3, 1, 0) != LUA_OK) {
		lua_settop(L, top);
		Append(L, p, "function() end");
		return;
	}
	const int source = lua_gettop(L);
	LuaGetFunction(L, nullptr, "Msg");
	lua_pushliteral(L, "OnFunctionSerialized");
	lua_pushvalue(L, pstrIndex);
	lua_pushvalue(L, value);
	LuaCallFunction(L, "Msg", 3, 0, 0);
	lua_settop(L, source);
	size_t n = 0;
	if (lua_type(L, source) == LUA_TNUMBER)
		lua_tostring(L, source);
	if (const char* text = LuaToStringOrPStr(L, source, &n)) {
		if (lua_topstr(L, source) == &p) {
			const std::string copy(text, n); // the block may move as it grows
			Append(L, p, copy.data(), n);
		} else {
			Append(L, p, text, n);
		}
	}
	lua_settop(L, top);
}

bool IsSequenceKey(lua_State* L, int key, size_t n)
{
	lua_Integer i;
	return LuaToIntegerIfNumber(L, key, i) && i >= 1 && uint64_t(i) <= n;
}

bool WriteTableAt(lua_State* L, int pstrIndex, int table, int32_t indent, bool sequenceOnly, int extra, int depth)
{
	LuaPStr& p = *lua_topstr(L, pstrIndex);
	// A table inside its own constructor would be written without end.
	const void* self = lua_topointer(L, table);
	std::vector<const void*>& open = t_write->m_open;
	if (std::find(open.begin(), open.end(), self) != open.end()) {
		if (t_write->m_refused++ == 0)
			LuaReportError(L, kLuaCodeCycle, 1);
		return false;
	}
	// The compact form keeps its negative indent at every level, so its
	// nesting is counted on the side, as deep as the indented form allows.
	const int64_t level = indent >= 0 ? indent : depth;
	bool empty = true;
	if (level < MaxLuaCodeTableDepth.m_value) {
		lua_pushnil(L);
		if (lua_next(L, table)) {
			lua_pop(L, 2);
			empty = false;
		}
	}
	if (empty) {
		Append(L, p, "{}");
		return true;
	}
	if (!lua_checkstack(L, 8))
		return false;
	const OpenTable inside(self);
	Append(L, p, "{");
	const int32_t opened = p.m_nLength;
	const int32_t entry = indent >= 0 ? indent + 1 : indent;
	const auto endEntry = [&] {
		if (indent >= 0) {
			Append(L, p, ",");
			AppendLineBreak(L, p, entry);
		} else {
			Append(L, p, ",");
		}
	};
	if (indent >= 0)
		AppendLineBreak(L, p, entry);
	const size_t n = lua_rawlen(L, table);
	const int top = lua_gettop(L);

	if (!sequenceOnly) {
		lua_createtable(L, 0, 0);
		const int keys = top + 1;
		lua_Integer count = 0;
		lua_pushnil(L);
		while (lua_next(L, table)) {
			lua_pop(L, 1);
			if (!IsSequenceKey(L, -1, n)) {
				lua_pushvalue(L, -1);
				lua_rawseti(L, keys, ++count);
			}
		}
		if (count >= 2)
			TableQuickSort(L, keys, 1, count, LuaValueLess);
		for (lua_Integer i = 1; i <= count; ++i) {
			lua_rawgeti(L, keys, i);
			size_t length = 0;
			if (lua_type(L, -1) == LUA_TSTRING) {
				const char* key = lua_tolstring(L, -1, &length);
				if (length == 7 && memcmp(key, "__index", 7) == 0) {
					lua_settop(L, keys);
					continue;
				}
			}
			const int32_t mark = p.m_nLength;
			lua_pushvalue(L, pstrIndex);
			lua_pushvalue(L, -2);
			lua_rawget(L, table);
			if (WriteLuaCodeKey(L, p)) {
				if (WriteValueAt(L, pstrIndex, lua_gettop(L), entry, extra, depth + 1))
					endEntry();
				else
					CutTo(p, mark);
			}
			lua_settop(L, keys);
		}
		lua_settop(L, top);
	}

	for (size_t i = 1; i <= n; ++i) {
		lua_rawgeti(L, table, lua_Integer(i));
		if (!WriteValueAt(L, pstrIndex, top + 1, entry, extra, depth + 1))
			Append(L, p, "nil");
		endEntry();
		lua_settop(L, top);
	}
	if (p.m_nLength > opened)
		--p.m_nLength;
	Append(L, p, "}");
	return true;
}

bool WriteValueAt(lua_State* L, int pstrIndex, int value, int32_t indent, int extra, int depth)
{
	LuaPStr& p = *lua_topstr(L, pstrIndex);
	if (OverBudget(p))
		return false;
	switch (lua_type(L, value)) {
	case LUA_TNIL:
		Append(L, p, "nil");
		return true;
	case LUA_TBOOLEAN:
		if (lua_toboolean(L, value))
			Append(L, p, "true");
		else
			Append(L, p, "false");
		return true;
	case LUA_TNUMBER: {
		lua_Integer i = 0;
		LuaToIntegerIfNumber(L, value, i);
		p.AppendInt(L, i);
		return true;
	}
	case LUA_TSTRING:
		AppendTextLiteral(L, p, value);
		return true;
	case LUA_TTABLE:
	case LUA_TUSERDATA: {
		if (lua_topstr(L, value)) {
			AppendTextLiteral(L, p, value);
			return true;
		}
		const int written = WriteThroughMethod(L, pstrIndex, value, indent, extra);
		if (written >= 0)
			return written != 0;
		if (lua_type(L, value) == LUA_TTABLE)
			return WriteTableAt(L, pstrIndex, value, indent, false, extra, depth);
		LuaReportError(L, "Userdata without __toluacode method!", 1);
		return false;
	}
	case LUA_TFUNCTION:
		WriteFunction(L, p, pstrIndex, value, indent);
		return true;
	default: // absent, light userdata, thread
		return false;
	}
}

} // namespace

bool WriteLuaCodeValue(lua_State* L, int pstrIndex, int32_t indent, int extra)
{
	pstrIndex = lua_absindex(L, pstrIndex);
	if (extra)
		extra = lua_absindex(L, extra);
	if (pstrIndex + 1 > lua_gettop(L) || !lua_topstr(L, pstrIndex))
		return false;
	WriteScope scope(L, *lua_topstr(L, pstrIndex));
	return scope.Close(WriteValueAt(L, pstrIndex, pstrIndex + 1, indent, extra, 0));
}

bool WriteLuaCodeTable(lua_State* L, int pstrIndex, int32_t indent, bool sequenceOnly, int extra)
{
	pstrIndex = lua_absindex(L, pstrIndex);
	if (extra)
		extra = lua_absindex(L, extra);
	if (!lua_topstr(L, pstrIndex) || lua_type(L, pstrIndex + 1) != LUA_TTABLE)
		return false;
	WriteScope scope(L, *lua_topstr(L, pstrIndex));
	return scope.Close(!scope.TooLong() && WriteTableAt(L, pstrIndex, pstrIndex + 1, indent, sequenceOnly, extra, 0));
}

bool WriteLuaCodeKey(lua_State* L, LuaPStr& p)
{
	const int key = lua_gettop(L) - 2;
	switch (lua_type(L, key)) {
	case LUA_TBOOLEAN:
		if (lua_toboolean(L, key))
			Append(L, p, "[true] = ");
		else
			Append(L, p, "[false] = ");
		return true;
	case LUA_TNUMBER: {
		lua_Integer i = 0;
		LuaToIntegerIfNumber(L, key, i);
		Append(L, p, "[");
		p.AppendInt(L, i);
		Append(L, p, "] = ");
		return true;
	}
	case LUA_TSTRING: {
		size_t n = 0;
		const char* s = lua_tolstring(L, key, &n);
		if (IsIdentifier(s, n)) {
			Append(L, p, s, n);
			Append(L, p, " = ");
		} else {
			Append(L, p, "[");
			AppendStringLiteral(L, p, s, n, LuaQuote::Auto);
			Append(L, p, "] = ");
		}
		return true;
	}
	default:
		return false;
	}
}

void AppendStringLiteral(lua_State* L, LuaPStr& p, const char* bytes, size_t length, LuaQuote quote)
{
	// The buffer's own bytes are copied first: its block may move as it grows.
	std::string copy;
	if (p.m_pData && bytes >= p.m_pData && bytes < p.m_pData + p.m_nAllocSize) {
		copy.assign(bytes, length);
		bytes = copy.data();
	}
	PStrWriteBuffer out(L, p);
	const char* end = bytes + length;
	if ((p.m_uFlags & pstrfLongBrackets) && !memchr(bytes, 0, length) &&
		(memchr(bytes, '\n', length) || memchr(bytes, '\r', length))) {
		const int level = LongBracketLevel(bytes, length);
		out.Write(" [", 2);
		for (int i = 0; i < level; ++i)
			out.Write('=');
		out.Write('[');
		out.Write(bytes, length);
		out.Write(']');
		for (int i = 0; i < level; ++i)
			out.Write('=');
		out.Write(']');
		out.Flush();
		return;
	}
	char q = quote == LuaQuote::Single ? '\'' : '"';
	if (quote == LuaQuote::Auto) {
		for (const char* c = bytes; c < end; ++c) {
			if (*c == '\'')
				break;
			if (*c == '"') {
				q = '\'';
				break;
			}
		}
	}
	out.Write(q);
	const char* run = bytes;
	for (const char* c = bytes; c < end; ++c) {
		const char* escape;
		switch (*c) {
		case '\0': escape = "\\000"; break;
		case '\n': escape = "\\n"; break;
		case '\r': escape = "\\r"; break;
		case 26: escape = "\\026"; break;
		case '\\': escape = "\\\\"; break;
		default:
			if (*c != q)
				continue;
			escape = q == '"' ? "\\\"" : "\\'";
		}
		out.Write(run, size_t(c - run));
		out.Write(escape, strlen(escape));
		run = c + 1;
	}
	out.Write(run, size_t(end - run));
	out.Write(q);
	out.Flush();
}

void WriteLuaCodeTuple(lua_State* L, bool checksum, int first, int last)
{
	const int pstrIndex = lua_gettop(L);
	LuaPStr* p = lua_topstr(L, pstrIndex);
	if (!p)
		return;
	first = lua_absindex(L, first);
	last = lua_absindex(L, last);
	WriteScope scope(L, *p);
	const int32_t start = p->m_nLength;
	static constexpr char kPlaceholder[kChecksumHeaderSize] = {};
	const bool header = checksum && p->Append(L, kPlaceholder, sizeof kPlaceholder);
	for (int i = first; i <= last; ++i) {
		if (i > first)
			Append(L, *p, ",");
		if (!WriteValueAt(L, pstrIndex, i, -1, 0, 0))
			Append(L, *p, "nil");
	}
	if (!scope.Close(true))
		return;
	const int32_t text = start + int32_t(kChecksumHeaderSize);
	if (header && p->m_nLength >= text) {
		char h[kChecksumHeaderSize];
		ChecksumHeader(p->m_pData + text, size_t(p->m_nLength - text), h);
		memcpy(p->m_pData + start, h, sizeof h);
	}
}

int32_t ReadLuaCodeIndent(lua_State* L)
{
	switch (lua_type(L, 3)) {
	case LUA_TNUMBER: {
		lua_Integer i = 0;
		LuaToIntegerIfNumber(L, 3, i);
		return int32_t(uint32_t(uint64_t(i)));
	}
	case LUA_TSTRING: {
		size_t n = 0;
		const char* s = lua_tolstring(L, 3, &n);
		return n == 1 && s[0] == ' ' ? -1 : 0;
	}
	default:
		return 0;
	}
}

// --- Script functions ----------------------------------------------------------

// The values as one compact tuple in a new buffer sized to fit; no values
// give the empty string.
static int TupleToLuaCode(lua_State* L, bool checksum)
{
	const int n = lua_gettop(L);
	if (n == 0) {
		lua_pushliteral(L, "");
		return 1;
	}
	LuaPStr* p = LuaPStr::Create(L, nullptr, 0, 2048, 0);
	WriteLuaCodeTuple(L, checksum, 1, n);
	p->Realloc(L, p->m_nLength);
	return 1;
}

static int l_TupleToLuaCodePStr(lua_State* L) { return TupleToLuaCode(L, false); }
static int l_TupleToLuaCodeChecksumPStr(lua_State* L) { return TupleToLuaCode(L, true); }

void RegisterLuaCodeWriter(lua_State* L)
{
	lua_register(L, "TupleToLuaCodePStr", l_TupleToLuaCodePStr);
	lua_register(L, "TupleToLuaCodeChecksumPStr", l_TupleToLuaCodeChecksumPStr);
}

} // namespace VEX
