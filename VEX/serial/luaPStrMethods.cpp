// The methods of pstr values. Argument errors and failed operations are
// reported ("%s: %s" with the method's qualified name) and give the method's
// failure result; none raises a script error.
#include "MOR/core/crHash.h"
#include "MOR/streams/crPersist.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/serial/luaCode.h"
#include "VEX/serial/luaPStr.h"
#include "VEX/serial/luaPersist.h"
#include "lua/luaCore.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace VEX {

namespace {

// The same ceiling as in LuaPStr, where length and capacity are 32-bit. Methods that take a size
// compare against it before casting to int32_t or size_t, so a bad size gives a report and a
// failure result.
constexpr int64_t kMaxSize = INT32_MAX;
constexpr char kBadRange[] = "start > 0 && end >= start";
constexpr char kBadSize[] = "size >= 0 && size <= 0x7FFFFFFF";

bool IsDigitChar(char c) { return c >= '0' && c <= '9'; }

void Report(lua_State* L, const char* name, const char* message) { LuaReportArgError(L, name, message, 1); }

// The counted form of the methods that take only the pstr.
LuaPStr* ReadSelf(lua_State* L, const char* name)
{
	LuaArgsStatus status;
	LuaPStr* p = nullptr;
	if (!LuaReadArgRange<1>(L, status, 1, 1, p)) {
		LuaReportArgs(L, name, status);
		return nullptr;
	}
	return p;
}

// An integer argument when it is a number, else def.
int64_t IntArg(lua_State* L, int index, int64_t def)
{
	lua_Integer i;
	return LuaToIntegerIfNumber(L, index, i) ? i : def;
}

// A text argument: a string, a number's text or a pstr's bytes.
const char* TextArg(lua_State* L, int index, size_t& n)
{
	if (lua_type(L, index) == LUA_TNUMBER)
		return lua_tolstring(L, index, &n);
	return LuaToStringOrPStr(L, index, &n);
}

// Appends bytes that may be the buffer's own: the source is looked up again
// after the block has grown.
bool AppendFrom(lua_State* L, LuaPStr& p, int source, const char* text, size_t n)
{
	if (n == 0)
		return true;
	// The test is on identity, not content: text belongs to the buffer itself when the value at
	// source is this very pstr. For any other source the growth inside Append does not touch text.
	if (lua_topstr(L, source) != &p)
		return p.Append(L, text, n);
	// Reserve may move the block and leave text pointing at the old one, so the copy below reads
	// from the new m_pData. With "ab" appended to itself, n is 2, the bytes at 0..1 go to 2..3 and
	// the length becomes 4.
	if (!p.Reserve(L, size_t(p.m_nLength) + n))
		return false;
	memmove(p.m_pData + p.m_nLength, p.m_pData, n);
	p.m_nLength += int32_t(n);
	return true;
}

// Resolves 1-based positions (negative from the end, each clamped down to
// the length); false when the range is empty or starts before 1.
bool ResolveRange(int64_t length, int64_t& i, int64_t& j)
{
	// With length 5, the pair -2, -1 becomes 4, 5 and selects the last two bytes. A start of 0
	// stays 0 and fails, and 9, 9 is clamped to 5, 5 and selects the last byte.
	if (i < 0)
		i += length + 1;
	if (j < 0)
		j += length + 1;
	i = std::min(i, length);
	j = std::min(j, length);
	return i > 0 && j >= i;
}

int l_len(lua_State* L)
{
	const LuaPStr* p = ReadSelf(L, "VEX::lua_PStrLen");
	lua_pushinteger(L, p ? p->m_nLength : 0);
	return 1;
}

// The runtime passes the operand of # twice.
int l_len_meta(lua_State* L)
{
	// Dropping the repeated operand leaves the single argument that ReadSelf asks for. Two
	// different arguments stay in place and go through its count check.
	if (lua_gettop(L) == 2 && lua_rawequal(L, 1, 2))
		lua_settop(L, 1);
	return l_len(L);
}

// Serves both __tostring and str. A failed argument check gives the same empty string as an empty
// buffer, so a caller that needs text gets it either way.
int l_tostring(lua_State* L)
{
	const LuaPStr* p = ReadSelf(L, "VEX::lua_PStrToStr");
	if (p && p->m_nLength > 0)
		lua_pushlstring(L, p->m_pData, size_t(p->m_nLength));
	else
		lua_pushliteral(L, "");
	return 1;
}

int l_equals(lua_State* L)
{
	const LuaPStr* p = lua_topstr(L, 1);
	if (!p) {
		Report(L, "VEX::lua_PStrEquals", "str1");
		lua_pushboolean(L, 0);
		return 1;
	}
	// A number is compared by its text, so a pstr holding "12" equals 12. A second value with no
	// text gives false without a report, and the n == 0 test keeps memcmp away from the null block
	// of an empty buffer.
	size_t n = 0;
	const char* other = lua_type(L, 2) == LUA_TNUMBER ? lua_tolstring(L, 2, &n) : LuaToStringOrPStr(L, 2, &n);
	lua_pushboolean(L, other && n == size_t(p->m_nLength) && (n == 0 || memcmp(other, p->m_pData, n) == 0));
	return 1;
}

// The text of an operand of the order metamethods, up to its first zero byte.
const char* OrderText(lua_State* L, int index, size_t& n)
{
	const char* text = TextArg(L, index, n);
	if (text)
		n = strnlen(text, n);
	return text;
}

// Either operand may be a plain string or a number, since the runtime calls the metamethod when
// just one side is a pstr. Bytes compare as unsigned, and a text that is a prefix of the other
// comes first: for "ab" and "abc" memcmp over 2 bytes gives 0, then the lengths 2 and 3 decide.
int Compare(lua_State* L, bool orEqual)
{
	size_t na = 0, nb = 0;
	const char* a = OrderText(L, 1, na);
	const char* b = OrderText(L, 2, nb);
	if (!a || !b) {
		Report(L, "VEX::lua_PStrOp", "pchStr1 && pchStr2");
		lua_pushboolean(L, 0);
		return 1;
	}
	int order = memcmp(a, b, std::min(na, nb));
	if (order == 0)
		order = na < nb ? -1 : na > nb ? 1 : 0;
	lua_pushboolean(L, order < 0 || (orEqual && order == 0));
	return 1;
}
int l_lt(lua_State* L) { return Compare(L, false); }
int l_le(lua_State* L) { return Compare(L, true); }

// Checks the values 2.. of append and __concat; adds their reserved size.
bool CheckAppendValues(lua_State* L, int64_t& size)
{
	const int top = lua_gettop(L);
	for (int i = 2; i <= top; ++i) {
		size_t n = 0;
		// An estimate for reserving, not a bound: a 64-bit value can take 20 characters, in which
		// case Append grows the block during the write.
		if (lua_type(L, i) == LUA_TNUMBER)
			size += 12;
		else if (LuaToStringOrPStr(L, i, &n))
			size += int64_t(n);
		else {
			LuaReportError(L, "Invalid value type!", 1);
			return false;
		}
	}
	return true;
}

// Expects CheckAppendValues to have passed, so each value is a number, a string or a pstr and text
// is not null. Numbers go through AppendInt and are written as integers, cut to 32 bits when p has
// pstrfForce32.
void AppendValues(lua_State* L, LuaPStr& p)
{
	const int top = lua_gettop(L);
	for (int i = 2; i <= top; ++i) {
		if (lua_type(L, i) == LUA_TNUMBER) {
			lua_Integer v = 0;
			LuaToIntegerIfNumber(L, i, v);
			p.AppendInt(L, v);
		} else {
			// The length is read afresh for each value because p may be among them and grow on the
			// way: with p = "ab", append(p, p) adds 2 bytes and then 4, giving 8.
			size_t n = 0;
			const char* text = LuaToStringOrPStr(L, i, &n);
			AppendFrom(L, p, i, text, n);
		}
	}
}

// The left operand must be a pstr, so a string on the left is reported and gives nil. The result
// is a new buffer with no flags set; neither operand changes.
int l_concat(lua_State* L)
{
	static constexpr char kName[] = "VEX::lua_PStrConcat";
	LuaPStr* a = lua_topstr(L, 1);
	if (!a) {
		Report(L, kName, "str1");
		lua_pushnil(L);
		return 1;
	}
	int64_t size = a->m_nLength;
	if (!CheckAppendValues(L, size))
		return 0;
	// Tested before Create, whose Reserve would raise the out-of-memory error for such a size
	// instead of giving a report and nil.
	if (size > kMaxSize) {
		Report(L, kName, kBadSize);
		lua_pushnil(L);
		return 1;
	}
	LuaPStr* result = LuaPStr::Create(L, nullptr, 0, size, 0);
	result->Append(L, a->m_pData, size_t(a->m_nLength));
	// The stack goes from a, b, result to a, result, b and then to result, b. The new pstr stays
	// on the stack throughout, which keeps the collector from taking it while it is filled.
	lua_insert(L, 2);
	lua_remove(L, 1); // the values now start at 2, behind the result
	AppendValues(L, *result);
	lua_settop(L, 1);
	return 1;
}

// Every value is checked before the first is written, so an invalid one leaves the buffer as it
// was and the call gives no result. On success the pstr itself is returned, which lets calls be
// chained.
int l_append(lua_State* L)
{
	LuaPStr* p = lua_topstr(L, 1);
	if (!p) {
		Report(L, "VEX::lua_PStrConcat", "str1");
		lua_pushnil(L);
		return 1;
	}
	int64_t size = 0;
	if (!CheckAppendValues(L, size))
		return 0;
	AppendValues(L, *p);
	lua_settop(L, 1);
	return 1;
}

// The stream a save or load handed to scripts, or null for anything else.
template <class Stream>
Stream* StreamArg(lua_State* L, int index, Stream* active)
{
	const int type = lua_type(L, index);
	if (!active || (type != LUA_TLIGHTUSERDATA && type != LUA_TUSERDATA))
		return nullptr;
	// The script's pointer is compared with the active stream and never dereferenced, so a stream
	// kept from an earlier save or load, or any other userdata, is refused unless its address is
	// the active one.
	return lua_touserdata(L, index) == active ? active : nullptr;
}

// Stores the length as 4 bytes in native byte order, then that many bytes; l_read relies on this
// layout. Flags and spare capacity are not stored. Success gives no result, failure gives false.
int l_write(lua_State* L)
{
	static constexpr char kName[] = "VEX::lua_PStrWrite";
	const LuaPStr* p = lua_topstr(L, 1);
	MOR::PersistWriteStream* stream = StreamArg(L, 2, LuaActiveSaveStream());
	const char* error = !p || !stream ? "pStr && pStream" : nullptr;
	if (!error) {
		const int32_t length = p->m_nLength;
		error = stream->WriteBytes(&length, sizeof length);
		if (!error && length > 0)
			error = stream->WriteBytes(p->m_pData, size_t(length));
	}
	if (!error)
		return 0;
	Report(L, kName, error);
	lua_pushboolean(L, 0);
	return 1;
}

int l_read(lua_State* L)
{
	static constexpr char kName[] = "VEX::lua_PStrRead";
	MOR::PersistReadStream* stream = StreamArg(L, 1, LuaActiveLoadStream());
	if (!stream) {
		Report(L, kName, "pStr && pStream");
		lua_pushboolean(L, 0);
		return 1;
	}
	int32_t length = 0;
	// A negative length is passed on as the largest count, so it cannot turn into a small
	// plausible one. The check comes before the allocation, so a damaged length does not lead to a
	// huge request.
	const char* error = stream->ReadBytes(&length, sizeof length);
	// A stored length is bounded by what the stream holds.
	if (!error)
		error = stream->CheckCount(length < 0 ? UINT64_MAX : uint64_t(length), 1);
	if (error) {
		Report(L, kName, error);
		lua_pushboolean(L, 0);
		return 1;
	}
	LuaPStr* p = LuaPStr::Create(L, nullptr, 0, 0, 0);
	// Gives a block of exactly the stored size, without the doubling of Reserve. For length 0 the
	// capacity already matches and no block is allocated.
	p->Realloc(L, length);
	if (length > 0 && (error = stream->ReadBytes(p->m_pData, size_t(length)))) {
		Report(L, kName, error);
		lua_pushboolean(L, 0);
		return 1;
	}
	// The length is set last: until the bytes have arrived the pstr counts as empty, and a failed
	// read leaves no buffer that claims unread bytes.
	p->m_nLength = length;
	return 1;
}

int l_free(lua_State* L)
{
	LuaPStr* p = ReadSelf(L, "VEX::lua_PStrFree");
	if (!p) {
		lua_pushnil(L);
		return 1;
	}
	// Letting go of a borrowed block also clears its flag, so the pstr becomes an ordinary empty
	// buffer that can grow with a block of its own. An owned block is returned to the allocator by
	// Realloc.
	if (p->m_uFlags & pstrfBorrowed) // the block stays with its owner
		*p = {p->m_uFlags & ~pstrfBorrowed, 0, 0, nullptr};
	else
		p->Realloc(L, 0);
	p->m_nLength = 0;
	return 0;
}

// The pstr and a size of the size methods; false after a report.
bool ReadSize(lua_State* L, const char* name, LuaPStr*& p, int64_t& size)
{
	LuaArgsStatus status;
	if (!LuaReadArgRange<1>(L, status, 2, 2, p, size)) {
		LuaReportArgs(L, name, status);
		return false;
	}
	// Both bounds matter for the casts that follow: a negative size would become a huge size_t,
	// and one above the limit would not fit m_nLength.
	if (size < 0 || size > kMaxSize) {
		Report(L, name, kBadSize);
		return false;
	}
	return true;
}

int l_resize(lua_State* L)
{
	LuaPStr* p = nullptr;
	int64_t n = 0;
	if (!ReadSize(L, "VEX::lua_PStrResize", p, n)) {
		lua_pushboolean(L, 0);
		return 1;
	}
	// False here means a borrowed block that is too small; an owned buffer grows or raises.
	// Shrinking keeps the capacity.
	const bool ok = p->Reserve(L, size_t(n));
	if (ok) {
		// Bytes past the old length may be uninitialised or left from earlier content, so they are
		// cleared before they become part of the text. Going from length 3 to 5 clears the bytes
		// at offsets 3 and 4.
		if (n > p->m_nLength)
			memset(p->m_pData + p->m_nLength, 0, size_t(n - p->m_nLength));
		p->m_nLength = int32_t(n);
	}
	lua_pushboolean(L, ok);
	return 1;
}

int l_reserve(lua_State* L)
{
	LuaPStr* p = nullptr;
	int64_t n = 0;
	if (!ReadSize(L, "VEX::lua_PStrReserve", p, n)) {
		lua_pushboolean(L, 0);
		return 1;
	}
	// Changes the capacity but not the length, so the extra room stays invisible to scripts that
	// ask for the size.
	lua_pushboolean(L, p->Reserve(L, size_t(n)));
	return 1;
}

int l_append_sub(lua_State* L)
{
	static constexpr char kName[] = "VEX::lua_PStrAppendSubstr";
	LuaPStr* p = lua_topstr(L, 1);
	const char* error = !p ? "str1" : lua_type(L, 2) != LUA_TSTRING ? "lua_type(L, 2) == LUA_TSTRING" : nullptr;
	if (error) {
		Report(L, kName, error);
		lua_pushnil(L);
		return 1;
	}
	size_t n = 0;
	const char* s = lua_tolstring(L, 2, &n);
	// Positions that are missing or not integers fall back to the whole string. Unlike in
	// ResolveRange, negatives do not count from the end: a start of -2 becomes 1, and a negative
	// end appends nothing. For "hello" with 2, 3 the copy starts at s + 1 and takes 2 bytes, "el".
	int64_t i = lua_isinteger(L, 3) ? lua_tointeger(L, 3) : 1;
	int64_t j = lua_isinteger(L, 4) ? lua_tointeger(L, 4) : int64_t(n);
	i = std::max<int64_t>(i, 1);
	j = std::min<int64_t>(j, int64_t(n));
	if (j >= i)
		p->Append(L, s + i - 1, size_t(j - i + 1));
	lua_settop(L, 1);
	return 1;
}

int l_appendv(lua_State* L)
{
	if (!lua_topstr(L, 1)) {
		Report(L, "VEX::lua_PStrValueToLuaCode", "lua_topstr(L, 1)");
		lua_pushnil(L);
		return 1;
	}
	const int top = lua_gettop(L);
	// An optional argument from the fourth on is handed over as a stack index, the last one given;
	// 0 stands for none. The writer's result is not looked at, so the pstr is returned either way.
	WriteLuaCodeValue(L, 1, ReadLuaCodeIndent(L), top >= 4 ? top : 0);
	lua_settop(L, 1);
	return 1;
}

int l_appendt(lua_State* L)
{
	const char* error = !lua_topstr(L, 1) ? "lua_topstr(L, 1)"
		: lua_type(L, 2) != LUA_TTABLE	  ? "lua_type(L, 2) == LUA_TTABLE"
										  : nullptr;
	if (error) {
		Report(L, "VEX::lua_PStrTableToLuaCode", error);
		lua_pushnil(L);
		return 1;
	}
	const int top = lua_gettop(L);
	// Works like l_appendv with one more argument in front: the fourth is read as a boolean, so
	// the optional index starts at the fifth.
	WriteLuaCodeTable(L, 1, ReadLuaCodeIndent(L), lua_toboolean(L, 4), top >= 5 ? top : 0);
	lua_settop(L, 1);
	return 1;
}

int l_appends(lua_State* L)
{
	LuaPStr* p = lua_topstr(L, 1);
	if (!p) {
		Report(L, "VEX::lua_PStrStringToLuaCode", "pStr");
		lua_pushnil(L);
		return 1;
	}
	size_t n = 0;
	const char* text = TextArg(L, 2, n);
	// A value without text is written as an empty literal, so the generated code still has a
	// string in that place.
	if (!text)
		text = "", n = 0;
	// A missing, nil or false third argument selects double quotes, the exact string "auto"
	// selects Auto, and any other true value selects single quotes.
	LuaQuote quote = LuaQuote::Single;
	if (!lua_toboolean(L, 3)) {
		quote = LuaQuote::Double;
	} else if (lua_type(L, 3) == LUA_TSTRING) {
		size_t m = 0;
		const char* name = lua_tolstring(L, 3, &m);
		if (m == 4 && memcmp(name, "auto", 4) == 0)
			quote = LuaQuote::Auto;
	}
	AppendStringLiteral(L, *p, text, n, quote);
	lua_settop(L, 1);
	return 1;
}

int AppendTuple(lua_State* L, bool checksum)
{
	if (!lua_topstr(L, 1)) {
		Report(L, "VEX::lua_PStrAppendTupple", "pStr");
		lua_pushnil(L);
		return 1;
	}
	const int top = lua_gettop(L);
	// The target pstr is pushed again above the arguments, so the tuple's values remain the
	// untouched range 2..top.
	lua_pushvalue(L, 1);
	if (top >= 2)
		WriteLuaCodeTuple(L, checksum, 2, top);
	else if (checksum) // an empty tuple behind its header
		WriteLuaCodeTuple(L, checksum, top + 2, top + 1);
	return 0;
}
int l_append_tuple(lua_State* L) { return AppendTuple(L, false); }
int l_append_tuple_checksum(lua_State* L) { return AppendTuple(L, true); }

int l_appendr(lua_State* L)
{
	static constexpr char kName[] = "VEX::lua_PStrRepeat";
	LuaArgsStatus status;
	LuaPStr* p = nullptr;
	LuaText text;
	int64_t count = 0;
	if (!LuaReadArgRange<1>(L, status, 3, 3, p, text, count)) {
		LuaReportArgs(L, kName, status);
		lua_pushnil(L);
		return 1;
	}
	if (count > 0 && text.length > 0) {
		// The count is tested on its own because the 64-bit product can wrap: 2^62 copies of 4
		// bytes multiply to 0, and the total alone would pass. For "ab" with 3 copies of a 2-byte
		// text the total is 2 + 3 * 2 = 8.
		const uint64_t total = uint64_t(p->m_nLength) + uint64_t(count) * text.length;
		if (count > kMaxSize || total > uint64_t(kMaxSize) || !p->Reserve(L, size_t(total))) {
			Report(L, kName, "pStr->Reserve(pStr->m_nLength + int(str.m_uLen * nCount))");
			lua_pushnil(L);
			return 1;
		}
		if (lua_topstr(L, 2) == p)
			text.text = p->m_pData; // the block may have moved
		// The single Reserve above covers every copy, so the block does not move inside the loop.
		// When the buffer repeats itself, text.length is still the old length and the source is
		// the untouched start of the block.
		for (int64_t i = 0; i < count; ++i) {
			memmove(p->m_pData + p->m_nLength, text.text, text.length);
			p->m_nLength += int32_t(text.length);
		}
	}
	lua_settop(L, 1);
	return 1;
}

// The 32-bit slot of setInt and getInt; null (after a report when the
// position is bad) when there is none.
int32_t* IntSlot(lua_State* L, const char* name, int posIndex, bool& reported)
{
	// Tells two null results apart: an empty buffer leaves this false and the callers return no
	// value, while a reported error sets it and they return nil.
	reported = false;
	LuaPStr* p = lua_topstr(L, 1);
	if (!p) {
		Report(L, name, "str");
		reported = true;
		return nullptr;
	}
	if (p->m_nLength == 0)
		return nullptr;
	const int64_t pos = IntArg(L, posIndex, 0);
	// All four bytes must lie inside the block.
	if (pos < 0 || pos > (int64_t(p->m_nAllocSize) - 4) / 4) {
		Report(L, name, "pos >= 0 && pos * sizeof(MOR::int32) < (size_t)str->m_nAllocSize");
		reported = true;
		return nullptr;
	}
	// Positions count 32-bit slots from 0, so position 2 addresses the bytes at offsets 8 to 11.
	return reinterpret_cast<int32_t*>(p->m_pData + 4 * pos);
}

int l_setInt(lua_State* L)
{
	bool reported;
	int32_t* slot = IntSlot(L, "VEX::lua_PStrSetInt", 3, reported);
	if (!slot) {
		if (!reported)
			return 0;
		lua_pushnil(L);
		return 1;
	}
	// Only the low 32 bits are stored: 4294967295 is written as -1, and l_getInt reads it back as
	// -1. The value is argument 2 and the position argument 3, and the length of the buffer does
	// not change.
	const int32_t value = int32_t(uint32_t(uint64_t(IntArg(L, 2, 0))));
	memcpy(slot, &value, sizeof value);
	return 0;
}

int l_getInt(lua_State* L)
{
	bool reported;
	const int32_t* slot = IntSlot(L, "VEX::lua_PStrGetInt", 2, reported);
	if (!slot) {
		if (!reported)
			return 0;
		lua_pushnil(L);
		return 1;
	}
	int32_t value;
	// Copied rather than read through the pointer, so the access needs no int32_t object or
	// alignment at that address.
	memcpy(&value, slot, sizeof value);
	lua_pushinteger(L, value);
	return 1;
}

int l_fill(lua_State* L)
{
	static constexpr char kName[] = "VEX::lua_PStrFill";
	LuaPStr* p = lua_topstr(L, 1);
	if (!p) {
		Report(L, kName, "str");
		lua_pushnil(L);
		return 1;
	}
	const int64_t count = IntArg(L, 2, 0);
	// The low 8 bits are taken, so 256 fills with 0 and -1 with 255.
	const int byte = int(IntArg(L, 3, 0) & 255);
	if (count > kMaxSize) {
		Report(L, kName, kBadSize);
		lua_pushnil(L);
		return 1;
	}
	// Filling starts at the first byte and replaces the content: the length becomes count even if
	// it was larger before. A count of 0 or less, or a borrowed block that is too small, changes
	// nothing.
	if (count > 0 && p->Reserve(L, size_t(count))) {
		memset(p->m_pData, byte, size_t(count));
		p->m_nLength = int32_t(count);
	}
	return 0;
}

int l_clear(lua_State* L)
{
	LuaPStr* p = ReadSelf(L, "VEX::lua_PStrClear");
	if (!p) {
		lua_pushnil(L);
		return 1;
	}
	// A length above 0 guarantees a block, so the first byte can be written; an empty buffer may
	// have a null m_pData. The capacity is kept for reuse.
	if (p->m_nLength != 0) {
		p->m_nLength = 0;
		p->m_pData[0] = 0;
	}
	lua_settop(L, 1);
	return 1;
}

int l_sub(lua_State* L)
{
	static constexpr char kName[] = "VEX::lua_PStrSub";
	const LuaPStr* p = lua_topstr(L, 1);
	if (!p) {
		Report(L, kName, "str");
		lua_pushnil(L);
		return 1;
	}
	// An empty buffer answers before the range is resolved, since no range is valid at length 0
	// and every call would be reported.
	if (p->m_nLength == 0) {
		lua_pushliteral(L, "");
		return 1;
	}
	// The end defaults to the start, so sub(3) gives one byte. A missing start becomes 0, which
	// ResolveRange refuses.
	int64_t i = IntArg(L, 2, 0);
	int64_t j = IntArg(L, 3, i);
	if (!ResolveRange(p->m_nLength, i, j)) {
		Report(L, kName, kBadRange);
		lua_pushliteral(L, "");
		return 1;
	}
	lua_pushlstring(L, p->m_pData + i - 1, size_t(j - i + 1));
	return 1;
}

int l_byte(lua_State* L)
{
	static constexpr char kName[] = "VEX::lua_PStrByte";
	LuaArgsStatus status;
	LuaPStr* p = nullptr;
	int64_t i = 0;
	int64_t j = 0;
	const char* error = nullptr;
	if (!LuaReadArgRange<1>(L, status, 3, 2, p, i, j)) {
		error = status.Text();
	} else {
		// Without an end, one byte is returned. This must come before ResolveRange, which would
		// otherwise see the initial 0 and refuse the range.
		if (lua_gettop(L) < 3 || lua_isnil(L, 3))
			j = i;
		if (p->m_nLength == 0)
			return 0;
		if (!ResolveRange(p->m_nLength, i, j))
			error = kBadRange;
		else if (!lua_checkstack(L, int(j - i + 1)))
			error = "string slice too long";
	}
	if (error) {
		Report(L, kName, error);
		lua_pushinteger(L, 0);
		return 1;
	}
	const auto* bytes = reinterpret_cast<const unsigned char*>(p->m_pData);
	for (int64_t k = i; k <= j; ++k)
		lua_pushinteger(L, bytes[k - 1]);
	return int(j - i + 1);
}

int l_hash(lua_State* L)
{
	static constexpr char kName[] = "VEX::lua_PStrHash";
	const LuaPStr* p = lua_topstr(L, 1);
	if (!p) {
		Report(L, kName, "str");
		lua_pushnil(L);
		return 1;
	}
	if (p->m_nLength == 0)
		return 0;
	// Without positions the whole buffer is hashed. An empty buffer has returned no value by now,
	// while a bad range is reported and gives nil.
	int64_t i = IntArg(L, 2, 1);
	int64_t j = IntArg(L, 3, p->m_nLength);
	if (!ResolveRange(p->m_nLength, i, j)) {
		Report(L, kName, kBadRange);
		lua_pushnil(L);
		return 1;
	}
	lua_pushinteger(L, MOR::HashXXH32(p->m_pData + i - 1, size_t(j - i + 1)));
	return 1;
}

int l_find_newline(lua_State* L)
{
	LuaArgsStatus status;
	LuaPStr* p = nullptr;
	int64_t pos = 0;
	if (!LuaReadArgRange<1>(L, status, 2, 1, p, pos)) {
		LuaReportArgs(L, "VEX::lua_PStrFindNewLine", status);
		return 0;
	}
	if (pos < 0)
		pos = 0;
	const char* data = p->m_pData;
	const int64_t n = p->m_nLength;
	// Offsets here count from 0, unlike the 1-based positions of sub and byte. The results are the
	// offset of the line break and of the text behind it, so the second can be passed back as pos
	// to walk the lines.
	for (int64_t k = pos; k < n; ++k) {
		const char c = data[k];
		if (c != '\n' && c != '\r')
			continue;
		int64_t next = k + 1;
		// Two different break characters form one break, two equal ones are two. In "ab\r\ncd" the
		// results are 2 and 4; in "a\n\nb" they are 1 and 2, and the next call finds the empty
		// line.
		if (next < n && (data[next] == '\n' || data[next] == '\r') && data[next] != c)
			++next;
		lua_pushinteger(L, k);
		lua_pushinteger(L, next);
		return 2;
	}
	return 0;
}

int l_flags(lua_State* L)
{
	const LuaPStr* p = ReadSelf(L, "VEX::lua_PStrGetFlags");
	if (!p) {
		lua_pushboolean(L, 0);
		return 1;
	}
	lua_pushinteger(L, p->m_uFlags);
	return 1;
}

int l_find(lua_State* L)
{
	LuaArgsStatus status;
	LuaPStr* p = nullptr;
	LuaText pattern;
	int64_t init = 1;
	if (!LuaReadArgRange<1>(L, status, 3, 2, p, pattern, init)) {
		LuaReportArgs(L, "VEX::lua_PStrFind", status);
		return 0;
	}
	if (p->m_nLength < init)
		return 0;
	// The search compares plain bytes, with no pattern characters, and both texts end at their
	// first zero byte. An init below 1 starts at the beginning.
	const size_t from = size_t(std::max<int64_t>(init, 1) - 1);
	const size_t length = p->m_nLength ? strnlen(p->m_pData, size_t(p->m_nLength)) : 0;
	const size_t m = strnlen(pattern.text, pattern.length);
	// The first test must come before the subtraction: a zero byte ahead of the start makes length
	// smaller than from, and length - from would wrap to a huge size.
	if (from > length || m > length - from)
		return 0;
	const void* found = memmem(p->m_pData + from, length - from, pattern.text, m);
	if (!found)
		return 0;
	lua_pushinteger(L, static_cast<const char*>(found) - p->m_pData + 1);
	return 1;
}

// --- appendf -------------------------------------------------------------------

// The quoted form of the q conversion.
bool AppendFormatQuoted(PStrWriteBuffer& out, const char* s, size_t n)
{
	bool ok = out.Write('"');
	// Ordinary bytes are written in runs, and run marks the start of the one still pending. For
	// a"b the run a goes out at the quote, followed by the escape; run then moves to b, which the
	// final write adds.
	const char* run = s;
	const char* end = s + n;
	for (const char* c = s; c < end; ++c) {
		const char* escape;
		switch (*c) {
		// Three digits keep a digit that follows in the text from being read as part of the
		// escape.
		case '\0': escape = "\\000"; break;
		case '\r': escape = "\\r"; break;
		case '"': escape = "\\\""; break;
		case '\\': escape = "\\\\"; break;
		case '\n': escape = "\\\n"; break;
		default: continue;
		}
		ok = ok && out.Write(run, size_t(c - run)) && out.Write(escape, strlen(escape));
		run = c + 1;
	}
	return ok && out.Write(run, size_t(end - run)) && out.Write('"');
}

// The formatted text of the arguments 3.. by the format at 2; null on
// success, else the message.
const char* Format(lua_State* L, LuaPStr& p, PStrWriteBuffer& out, const char* format, size_t formatLength)
{
	static constexpr char kBadOption[] = "Invalid format option!";
	static constexpr char kNumber[] = "Number expected!";
	static constexpr char kString[] = "String expected!";
	const char* f = format;
	const char* end = format + formatLength;
	int argument = 3;
	char directive[32];
	char text[512];
	while (f < end) {
		const char* plain = f;
		while (f < end && *f != '%')
			++f;
		// The result is not tested: a refused write leaves the staging area full, so the Flush in
		// l_appendf fails too and the output is cut back there.
		out.Write(plain, size_t(f - plain));
		if (f == end)
			break;
		const char* start = f++;
		if (f < end && *f == '%') {
			out.Write('%');
			++f;
			continue;
		}
		int flags = 0;
		// strchr also finds the terminating zero of its list, so the second test keeps a zero byte
		// in the format from counting as a flag.
		while (f < end && strchr("-+ #0", *f) && *f)
			++f, ++flags;
		if (flags > 5)
			return kBadOption;
		int width = 0;
		while (f < end && IsDigitChar(*f) && width < 2)
			++f, ++width;
		bool precision = false;
		if (f < end && *f == '.') {
			precision = true;
			++f;
			int digits = 0;
			while (f < end && IsDigitChar(*f) && digits < 2)
				++f, ++digits;
		}
		// Width and precision take at most two digits each, so a third one lands here: "%123d" is
		// refused, as is a format that ends inside a directive.
		if (f == end || IsDigitChar(*f))
			return kBadOption;
		const char letter = *f++;
		const size_t directiveLength = size_t(f - start) - 1; // without the letter
		// The limits above keep this within 32 bytes: the percent sign, 5 flags, 2 width digits,
		// the point and 2 precision digits make 11, and "ll", the letter and the zero bring it to
		// 15.
		memcpy(directive, start, directiveLength);
		const int value = argument++;
		// Completes the directive for snprintf with the length modifier placed before the letter,
		// so "%5d" becomes "%5lld" for a 64-bit argument.
		const auto finish = [&](const char* modifier) {
			const size_t m = strlen(modifier);
			memcpy(directive + directiveLength, modifier, m);
			directive[directiveLength + m] = letter;
			directive[directiveLength + m + 1] = 0;
		};
		switch (letter) {
		case 'e':
		case 'E':
		case 'f':
		case 'g':
		case 'G': {
			const lua_Number number = lua_tonumberx(L, value, nullptr);
			if (number == 0 && lua_type(L, value) != LUA_TNUMBER)
				return kNumber;
			finish("");
			// The longest result fits the 512 bytes: the largest double with "%.99f" takes a sign,
			// 309 digits, the point and 99 decimals, 410 characters. The clamp also turns a
			// negative error result into 0 bytes.
			const int n = snprintf(text, sizeof text, directive, number);
			out.Write(text, size_t(std::clamp(n, 0, int(sizeof text) - 1)));
			break;
		}
		case 'd':
		case 'i':
		case 'o':
		case 'u':
		case 'x':
		case 'X':
		case 'c': {
			lua_Integer number = 0;
			if (!LuaToIntegerIfNumber(L, value, number)) {
				lua_Number n = lua_tonumberx(L, value, nullptr);
				// Casting an infinite, NaN or out-of-range double to an integer is undefined, so
				// those become 0; 9.2e18 lies just below 2^63. A numeric text is rounded down:
				// "-2.5" gives -3.
				number = std::isfinite(n) && std::fabs(n) < 9.2e18 ? lua_Integer(std::floor(n)) : 0;
			}
			if (number == 0 && lua_type(L, value) != LUA_TNUMBER)
				return kNumber;
			int n;
			if (letter == 'c') {
				finish("");
				n = snprintf(text, sizeof text, directive, int(number));
			} else if (p.m_uFlags & pstrfForce32) {
				finish("");
				n = snprintf(text, sizeof text, directive, int32_t(uint32_t(uint64_t(number))));
			} else {
				finish("ll");
				n = snprintf(text, sizeof text, directive, static_cast<long long>(number));
			}
			out.Write(text, size_t(std::clamp(n, 0, int(sizeof text) - 1)));
			break;
		}
		case 'q':
		case 's': {
			size_t n = 0;
			const char* s = TextArg(L, value, n);
			if (!s)
				return kString;
			if (letter == 'q') {
				// Flags, width and precision are accepted in front of q but have no effect.
				AppendFormatQuoted(out, s, n);
			} else if (directiveLength == 1) {
				// A bare %s copies the bytes directly, with no length limit and with zero bytes
				// kept, unlike the route through snprintf below.
				out.Write(s, n);
			} else {
				// A precision prints at most 99 bytes, so with one given, a longer source can be
				// cut to 4095 bytes in the copy without losing output.
				if (!precision && n >= 4096)
					return "String too long!";
				// The C conversion reads a zero-terminated copy.
				char copy[4096];
				const size_t m = std::min(n, sizeof copy - 1);
				memcpy(copy, s, m);
				copy[m] = 0;
				finish("");
				const int k = snprintf(text, sizeof text, directive, copy);
				out.Write(text, size_t(std::clamp(k, 0, int(sizeof text) - 1)));
			}
			break;
		}
		case 'v': {
			// WriteLuaCodeValue appends straight to the pstr, so the staged text must go in first
			// or it would end up behind the value. After a refused flush, null is returned and the
			// Flush in l_appendf reports the failure again.
			if (!out.Flush())
				return nullptr;
			const int top = lua_gettop(L);
			// The writer is given the index of the pstr, with the value pushed right above it, and
			// the stack is cut back to top afterwards so that argument indices stay valid for
			// later directives.
			lua_pushvalue(L, 1);
			lua_pushvalue(L, value);
			const bool written = WriteLuaCodeValue(L, top + 1, 0, 0);
			lua_settop(L, top);
			if (!written)
				return ""; // stops without a message of its own
			break;
		}
		default: return kBadOption;
		}
	}
	return nullptr;
}

int l_appendf(lua_State* L)
{
	static constexpr char kName[] = "VEX::pstr_Format";
	if (lua_gettop(L) < 2) {
		Report(L, kName, "lua_gettop(L) - nIdxStart > 0");
		lua_pushnil(L);
		return 1;
	}
	LuaPStr* p = lua_topstr(L, 1);
	if (!p) {
		Report(L, kName, "pStr");
		lua_pushnil(L);
		return 1;
	}
	const int type = lua_type(L, 2);
	if (type != LUA_TSTRING && type != LUA_TNUMBER) {
		lua_settop(L, 1);
		return 1;
	}
	size_t n = 0;
	const char* format = lua_tolstring(L, 2, &n);
	// Kept for undoing: any failure cuts the text back to this length, though the capacity gained
	// stays. A format that is neither string nor number has already returned the pstr unchanged.
	const int32_t before = p->m_nLength;
	PStrWriteBuffer out(L, *p);
	const char* error = Format(L, *p, out, format, n);
	if (!error && out.Flush()) {
		lua_settop(L, 1);
		return 1;
	}
	// An empty message means failure without a further report, and a null error with a failed
	// Flush also gets none. In each case the call returns no value.
	if (error && *error)
		LuaReportError(L, error, 1);
	p->m_nLength = std::min(p->m_nLength, before);
	return 0;
}

} // namespace

// Metamethods and script methods share one table because RegisterLuaPStr makes the metatable its
// own __index. The # operator needs l_len_meta for its doubled operand, while size uses l_len
// directly. luaL_setfuncs leaves the table on the stack, where the caller goes on to take its
// reference.
void RegisterLuaPStrMethods(lua_State* L)
{
	static const luaL_Reg kMethods[] = {
		{"__len", l_len_meta},
		{"__eq", l_equals},
		{"__lt", l_lt},
		{"__le", l_le},
		{"__concat", l_concat},
		{"__tostring", l_tostring},
		{"__write", l_write},
		{"__read", l_read},
		{"free", l_free},
		{"size", l_len},
		{"resize", l_resize},
		{"equals", l_equals},
		{"append", l_append},
		{"append_sub", l_append_sub},
		{"appendf", l_appendf},
		{"appendv", l_appendv},
		{"appendt", l_appendt},
		{"appends", l_appends},
		{"append_tuple", l_append_tuple},
		{"append_tuple_checksum", l_append_tuple_checksum},
		{"appendr", l_appendr},
		{"reserve", l_reserve},
		{"setInt", l_setInt},
		{"getInt", l_getInt},
		{"fill", l_fill},
		{"str", l_tostring},
		{"clear", l_clear},
		{"sub", l_sub},
		{"byte", l_byte},
		{"hash", l_hash},
		{"find_newline", l_find_newline},
		{"parseTuples", l_pstr_parseTuples},
		{"flags", l_flags},
		{"find", l_find},
		{nullptr, nullptr},
	};
	luaL_setfuncs(L, kMethods, 0);
}

} // namespace VEX
