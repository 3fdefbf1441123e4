// Script values as Lua source text ("Lua code"), and the fast reader of the
// literal subset that the compact form uses.
//
// The writer appends to a pstr: tables become constructors, strings quoted
// literals, tables and userdata with a __toluacode metamethod write
// themselves, functions are written through their source text. An indent
// >= 0 selects the indented form (a line break and one tab per level), a
// negative indent the compact form, which is what the reader reads back,
// one tuple per line, optionally behind the checksum header of protected
// strings. A table met again inside its own constructor is not written, and
// a write whose text would grow past 256 MiB is dropped whole; both are
// reported to the scripts, never raised.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "MOR/core/appConfig.h"
#include "lua.hpp"

namespace VEX {

struct LuaPStr;

// "config.MaxLuaCodeTableDepth": a table reached this deep is written "{}".
extern LuaInt MaxLuaCodeTableDepth;

enum class LuaQuote { Single, Double, Auto };

// The value in the slot right above the pstr at pstrIndex; extra is the stack
// index of a value handed to every __toluacode call, 0 for none. False when
// the value was not written (nothing of it stays in the buffer).
bool WriteLuaCodeValue(lua_State* L, int pstrIndex, int32_t indent, int extra);
// The table right above the pstr as a constructor, even when it has a
// __toluacode of its own.
bool WriteLuaCodeTable(lua_State* L, int pstrIndex, int32_t indent, bool sequenceOnly, int extra);
// The key of an entry; the key, the pstr and the value are the top three
// slots, in that order. False (nothing written) for a key of another type.
bool WriteLuaCodeKey(lua_State* L, LuaPStr& pstr);
void AppendStringLiteral(lua_State* L, LuaPStr& pstr, const char* bytes, size_t length, LuaQuote quote);
// The values first..last as a compact tuple ("nil" for one that cannot be
// written), optionally behind the checksum header. The pstr is on the top.
void WriteLuaCodeTuple(lua_State* L, bool checksum, int first, int last);
// Argument 3 of the script methods: a number's integer value (low 32 bits),
// -1 for the one-space string, else 0.
int32_t ReadLuaCodeIndent(lua_State* L);

// The script globals of the writer and of the reader; the pstr method that
// reads a buffer line by line.
void RegisterLuaCodeWriter(lua_State* L);
void RegisterLuaCodeReader(lua_State* L);
int l_pstr_parseTuples(lua_State* L);

// The reader of compact Lua code: literals, tables, RGB/RGBA colours,
// points and boxes; no script compiler runs. One parser reads one text, or
// the lines of a buffer one after another.
class LuaCodeParser {
public:
	static constexpr int kMaxLevel = 255;

	// Pushes nil and the values and returns their count + 1, or pushes the
	// message ("%s, At char: %d") and returns 1.
	int Parse(lua_State* L, const char* text, size_t length);

private:
	enum Token : uint8_t {
		kError = 0,
		kBool = 2,
		kComma = 3,
		kInteger = 6,
		kOpenKey = 7,
		kCloseKey = 11,
		kSpace = 14,
		kOpenTable = 15,
		kCloseTable = 16,
		kNil = 17,
		kString = 18,
		kEnd = 19,
		kRGB = 21,
		kRGBA = 22,
		kPoint = 23,
		kInvalidPos = 24,
		kBox = 26,
		kName = 27,
	};

	Token NextToken();
	Token Fail(const char* message, size_t position);
	bool ReadArguments(int64_t* values, int count);
	Token ReadPointArguments(size_t keyword);
	void SkipSpace();
	bool PushString(const char* start, size_t length, bool escapes);
	bool PushLiteral(); // the value of m_token
	bool StoreValue();
	bool OpenTable();
	bool CloseTable();
	bool CloseKey();
	bool Room(int n);
	bool KeyWaiting() const { return m_keyPending[m_level] || m_indexPending; }

	lua_State* m_L = nullptr;
	const char* m_start = nullptr;
	const char* m_cursor = nullptr;
	const char* m_end = nullptr;
	const char* m_message = nullptr;
	Token m_token = kEnd;
	size_t m_errorPos = 0;
	int m_level = 0;
	bool m_bracket = false;
	// Inside a key bracket: what was read there.
	bool m_bracketInteger = false;
	bool m_bracketString = false;
	bool m_indexPending = false;
	int64_t m_explicitIndex = 0;
	// The literal of the last value token.
	bool m_bool = false;
	int64_t m_integer = 0;
	const char* m_string = nullptr;
	size_t m_stringLength = 0;
	bool m_stringEscapes = false;
	int64_t m_args[4] = {};
	const char* m_name = nullptr;
	size_t m_nameLength = 0;
	// The string read inside a key bracket.
	const char* m_keyString = nullptr;
	size_t m_keyStringLength = 0;
	bool m_keyStringEscapes = false;
	// Per level: the last sequence index used, the positional values stored,
	// whether a string key waits (it is on the stack above the table), and
	// the index of an open table chosen when it was opened (unused when it
	// was opened under a key). A level's entries are set when it opens, so
	// the arrays need no clearing.
	int32_t m_position[kMaxLevel + 1];
	int32_t m_values[kMaxLevel + 1];
	bool m_keyPending[kMaxLevel + 1];
	int64_t m_openIndex[kMaxLevel + 2];
	std::string m_unescaped;
};

} // namespace VEX
