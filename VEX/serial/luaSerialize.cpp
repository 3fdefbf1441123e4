#include "VEX/serial/luaSerialize.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "MOR/core/crDebug.h"
#include "MOR/memory/crAlloc.h"
#include "MOR/streams/crBlob.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaState.h"
#include "VEX/serial/luaPStr.h"
#include "VEX/values/luaValueTypes.h"
#include "lua/luaCore.h"

namespace VEX {

LuaStr SerializeCompressAlgo("config.SerializeCompressAlgo", "lz4");

namespace {

enum : uint8_t {
	tInvalid = 0,
	tNil = 1,
	tTrue = 2,
	tFalse = 3,
	tPointer = 4,
	tClass = 5,
	tInt8 = 10,
	tInt16 = 11,
	tInt24 = 12,
	tInt32 = 13,
	tZero = 15,
	tOne = 16,
	tMinusOne = 17,
	tInt48 = 18,
	tInt64 = 19,
	tString8 = 21,
	tString16 = 22,
	tString32 = 23,
	tTable = 30,
	tArrayEnd = 31,
	tTableEnd = 32,
	tPoint16 = 40,
	tPoint16Z = 41,
	tPoint32 = 42,
	tPoint32Z = 43,
	tPoint20 = 44,
	tBox = 45,
	tPStr8 = 50,
	tPStr16 = 51,
	tPStr32 = 52,
	tShortString = kSerializeShortStringTag, // up to 89: the length is tag - 60
	tHandle16 = 90,
	tHandle32 = 91,
	tReplaced = 92,
	tStringIndex = 100, // 101..254: the entry tag - 100 of the string table
};
constexpr size_t kMaxShortString = kSerializeMaxShortString;
constexpr lua_Integer kMaxStringIndex = 154;
constexpr uint32_t kLength32Bias = 0x80000000u;
constexpr size_t kSharedCapacity = 2048;

// --- Byte order --------------------------------------------------------------------

inline void PutLE(uint8_t* at, uint64_t value, int n)
{
	for (int i = 0; i < n; ++i)
		at[i] = uint8_t(value >> (8 * i));
}

inline uint64_t GetLE(const uint8_t* at, int n)
{
	uint64_t value = 0;
	for (int i = 0; i < n; ++i)
		value |= uint64_t(at[i]) << (8 * i);
	return value;
}

// An n-byte field stores value + 2^(8n-1); the bias is the top bit flipped.
inline uint64_t Biased(int64_t value, int n) { return uint64_t(value) ^ (uint64_t(1) << (8 * n - 1)); }
inline int64_t Unbiased(uint64_t stored, int n)
{
	const int shift = 64 - 8 * n;
	return int64_t(stored << shift ^ uint64_t(1) << 63) >> shift;
}

inline bool Fits(int64_t value, int bits) { return value >= -(int64_t(1) << (bits - 1)) && value < int64_t(1) << (bits - 1); }

inline void PutBiased(SerializeBuffer& out, lua_State* L, uint8_t tag, int64_t value, int n)
{
	uint8_t* at = out.Extend(L, size_t(n) + 1);
	at[0] = tag;
	PutLE(at + 1, Biased(value, n), n);
}

// The lengths of strings and pstrs: 1 and 2 bytes as they are, 4 bytes
// biased by 2^31.
void PutBytes(SerializeBuffer& out, lua_State* L, uint8_t tag8, const char* bytes, size_t n)
{
	const int width = n <= 0xFF ? 1 : n <= 0xFFFF ? 2 : 4;
	uint8_t* at = out.Extend(L, 1 + size_t(width) + n);
	at[0] = uint8_t(tag8 + (width == 4 ? 2 : width - 1));
	PutLE(at + 1, width == 4 ? uint64_t(n) + kLength32Bias : uint64_t(n), width);
	if (n)
		memcpy(at + 1 + width, bytes, n);
}

// --- Writing -------------------------------------------------------------------

void DebugTypeLine(lua_State* L, int type)
{
	if (MOR::LogDebug.m_enabled)
		MOR::LogDebug.Print("trying to serialize a value of type %d (%s)", type, lua_typename(L, type));
}

// Pushes the global of that name read raw: a strict globals table must not
// turn a missing class table into an error.
void PushRawGlobal(lua_State* L, const char* name)
{
	lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
	lua_pushstring(L, name);
	lua_rawget(L, -2);
	lua_remove(L, -2);
}

void WriteString(SerializeBuffer& out, lua_State* L, int index, int stringTable)
{
	size_t n;
	const char* bytes = lua_tolstring(L, index, &n);
	if (stringTable && n) {
		lua_pushvalue(L, index);
		lua_rawget(L, stringTable);
		int isNumber = 0;
		const lua_Integer entry = lua_tointegerx(L, -1, &isNumber);
		lua_pop(L, 1);
		if (isNumber && entry >= 1 && entry <= kMaxStringIndex) {
			out.Put(L, uint8_t(tStringIndex + entry));
			return;
		}
	}
	if (n <= kMaxShortString) {
		uint8_t* at = out.Extend(L, 1 + n);
		at[0] = uint8_t(tShortString + n);
		memcpy(at + 1, bytes, n);
		return;
	}
	PutBytes(out, L, tString8, bytes, n);
}

// Calls the function below the value on the stack top with the value,
// protected, with the engine's error handler: results on success (the
// function and value replaced), false with both removed on an error.
bool ProtectedCall(lua_State* L, int results)
{
	const int function = lua_gettop(L) - 1;
	LuaPushErrorHandler(L);
	lua_insert(L, function);
	const bool ok = lua_pcall(L, 1, results, function) == LUA_OK;
	lua_remove(L, function);
	if (!ok)
		lua_pop(L, 1);
	return ok;
}

struct Writer {
	SerializeBuffer& out;
	lua_State* L;
	int stringTable;
	int callback;

	const char* Value(int index, int depth);
	const char* Table(int index, int depth);
	const char* PlainTable(int index, int depth);
	bool TryMetaSerialize(int index, int depth, const char*& error);
	bool IsClassObject(int index);
};

const char* Writer::Value(int index, int depth)
{
	if (depth >= kSerializeMaxDepthLevel)
		return kSerializeMaxDepth;
	index = lua_absindex(L, index);
	const int type = lua_type(L, index);
	switch (type) {
	case LUA_TNIL: out.Put(L, tNil); return nullptr;
	case LUA_TBOOLEAN: out.Put(L, lua_toboolean(L, index) ? tTrue : tFalse); return nullptr;
	case LUA_TNUMBER: {
		lua_Integer value;
		LuaToIntegerIfNumber(L, index, value);
		SerializeInteger(out, L, value);
		return nullptr;
	}
	case LUA_TSTRING: WriteString(out, L, index, stringTable); return nullptr;
	case LUA_TTABLE: return Table(index, depth);
	case LUA_TLIGHTUSERDATA:
		out.Put(L, tPointer);
		SerializeInteger(out, L, int64_t(uintptr_t(lua_touserdata(L, index))));
		return nullptr;
	case LUA_TUSERDATA:
		// Points first, the commonest (a userdata has one metatable, so the
		// order of the tests does not matter otherwise).
		if (const MOR::Point* p = LuaToPoint(L, index)) {
			SerializePoint(out, L, *p);
			return nullptr;
		}
		if (const LuaPStr* pstr = lua_topstr(L, index)) {
			PutBytes(out, L, tPStr8, pstr->m_pData, size_t(pstr->m_nLength));
			return nullptr;
		}
		if (const MOR::Box* b = LuaToBox(L, index)) {
			out.Put(L, tBox);
			SerializePoint(out, L, b->min);
			SerializePoint(out, L, b->max);
			return nullptr;
		}
		out.Put(L, tNil);
		return kSerializeUserdata;
	default:
		out.Put(L, tInvalid);
		DebugTypeLine(L, type);
		return kSerializeInvalidType;
	}
}

// A class object: its field "class" (read with metamethods) names a non-nil
// entry of g_Classes.
bool Writer::IsClassObject(int index)
{
	lua_getfield(L, index, "class");
	if (lua_type(L, -1) != LUA_TSTRING) {
		lua_pop(L, 1);
		return false;
	}
	PushRawGlobal(L, "g_Classes");
	bool found = false;
	if (lua_type(L, -1) == LUA_TTABLE) {
		lua_pushvalue(L, -2);
		lua_gettable(L, -2);
		found = !lua_isnil(L, -1);
		lua_pop(L, 1);
	}
	lua_pop(L, 2);
	return found;
}

// The metatable's raw "__serialize" function, offered the table: true when
// it wrote the table (tag 5 with its two results, or a lone false), false
// when there is none or its call failed.
bool Writer::TryMetaSerialize(int index, int depth, const char*& error)
{
	if (!lua_getmetatable(L, index))
		return false;
	lua_pushliteral(L, "__serialize");
	lua_rawget(L, -2);
	lua_remove(L, -2);
	if (lua_type(L, -1) != LUA_TFUNCTION) {
		lua_pop(L, 1);
		return false;
	}
	lua_pushvalue(L, index);
	if (!ProtectedCall(L, 2))
		return false;
	const int first = lua_gettop(L) - 1;
	if (lua_type(L, first) == LUA_TSTRING) {
		out.Put(L, tClass);
		error = Value(first, depth + 1);
		if (!error)
			error = Value(first + 1, depth + 1);
	} else {
		out.Put(L, tFalse);
	}
	lua_pop(L, 2);
	return true;
}

const char* Writer::Table(int index, int depth)
{
	// Every level holds a key, a value and a call's temporaries.
	luaL_checkstack(L, 8, nullptr);
	const char* error = nullptr;
	if (IsClassObject(index)) {
		if (callback) {
			lua_pushvalue(L, callback);
			lua_pushvalue(L, index);
			if (ProtectedCall(L, 1)) {
				const int type = lua_type(L, -1);
				if (type != LUA_TNIL && type != LUA_TBOOLEAN) {
					out.Put(L, tReplaced);
					error = Value(lua_gettop(L), depth + 1);
					lua_pop(L, 1);
					return error;
				}
				lua_pop(L, 1);
			}
		}
		lua_pushliteral(L, "handle");
		lua_rawget(L, index);
		const int type = lua_type(L, -1);
		if (type == LUA_TBOOLEAN) {
			lua_pop(L, 1);
			out.Put(L, tFalse);
			return nullptr;
		}
		if (type != LUA_TNIL) {
			const int64_t handle = lua_tointeger(L, -1);
			lua_pop(L, 1);
			if (Fits(handle, 16))
				PutBiased(out, L, tHandle16, handle, 2);
			else
				PutBiased(out, L, tHandle32, int32_t(uint32_t(uint64_t(handle))), 4);
			return nullptr;
		}
		lua_pop(L, 1);
		if (TryMetaSerialize(index, depth, error))
			return error;
		return kSerializeNoHandle;
	}
	if (TryMetaSerialize(index, depth, error))
		return error;
	return PlainTable(index, depth);
}

// The array part t[1..n] (n the raw border), then every other pair in
// traversal order; number keys whose integer lies in 1..n belong to the
// array part.
const char* Writer::PlainTable(int index, int depth)
{
	out.Put(L, tTable);
	const lua_Integer n = lua_Integer(lua_rawlen(L, index));
	for (lua_Integer i = 1; i <= n; ++i) {
		lua_rawgeti(L, index, i);
		const char* error = Value(-1, depth + 1);
		lua_pop(L, 1);
		if (error)
			return error;
	}
	out.Put(L, tArrayEnd);
	lua_pushnil(L);
	while (lua_next(L, index)) {
		lua_Integer key;
		if (LuaToIntegerIfNumber(L, -2, key) && key >= 1 && key <= n) {
			lua_pop(L, 1);
			continue;
		}
		const char* error = Value(-2, depth + 1);
		if (!error)
			error = Value(-1, depth + 1);
		lua_pop(L, 1);
		if (error) {
			lua_pop(L, 1);
			return error;
		}
	}
	out.Put(L, tTableEnd);
	return nullptr;
}

// --- Reading -------------------------------------------------------------------

// A table being read: its stack slot, how many array entries it holds, and
// the array values and key/value slots gathered above it.
struct TableFill {
	int table;
	lua_Integer stored = 0;
	int arrayCount = 0;
	int pairSlots = 0;
};

struct Reader {
	const uint8_t* p;
	const uint8_t* end;
	lua_State* L;
	int stringTable;
	int callback;
	bool refusePointers;

	bool Value(int depth);
	bool Bytes(int width, bool pstr);
	bool Table(int depth);
	void Flush(TableFill& fill);
	bool ClassObject(int depth);
	bool Replaced(int depth);
	bool GameObject(int width);
	bool TableString(int index);
	bool Fail(int top)
	{
		lua_settop(L, top);
		return false;
	}
};

bool Reader::Value(int depth)
{
	if (p == end || depth > kUnserializeMaxDepth || !lua_checkstack(L, 4))
		return false;
	const uint8_t tag = *p;
	if (tag > tStringIndex && tag < 255) {
		++p;
		return TableString(tag - tStringIndex);
	}
	if (tag >= tShortString && tag < tShortString + kMaxShortString + 1) {
		const size_t n = tag - tShortString;
		if (size_t(end - p - 1) < n)
			return false;
		// Names and other short texts recur: the core's string cache finds
		// them without hashing.
		LuaPushLString(L, reinterpret_cast<const char*>(p + 1), n);
		p += 1 + n;
		return true;
	}
	switch (tag) {
	case tNil: ++p; lua_pushnil(L); return true;
	case tTrue: ++p; lua_pushboolean(L, 1); return true;
	case tFalse: ++p; lua_pushboolean(L, 0); return true;
	case tInt8: case tInt16: case tInt24: case tInt32: case tZero: case tOne: case tMinusOne: case tInt48: case tInt64: {
		int64_t value;
		if (!UnserializeInteger(p, end, value))
			return false;
		lua_pushinteger(L, value);
		return true;
	}
	case tPointer: {
		++p;
		int64_t value;
		if (refusePointers || !UnserializeInteger(p, end, value))
			return false;
		lua_pushlightuserdata(L, reinterpret_cast<void*>(uintptr_t(value)));
		return true;
	}
	case tString8: case tString16: case tString32: return Bytes(tag == tString32 ? 4 : tag - tString8 + 1, false);
	case tPStr8: case tPStr16: case tPStr32: return Bytes(tag == tPStr32 ? 4 : tag - tPStr8 + 1, true);
	case tPoint16: case tPoint16Z: case tPoint32: case tPoint32Z: case tPoint20: {
		MOR::Point point;
		if (!UnserializePoint(p, end, point))
			return false;
		LuaPushPoint(L, point);
		return true;
	}
	case tBox: {
		++p;
		MOR::Box box;
		if (!UnserializePoint(p, end, box.min) || !UnserializePoint(p, end, box.max))
			return false;
		LuaPushBox(L, box);
		return true;
	}
	case tTable: ++p; return Table(depth);
	case tClass: ++p; return ClassObject(depth);
	case tHandle16: case tHandle32: ++p; return GameObject(tag == tHandle16 ? 2 : 4);
	case tReplaced: ++p; return Replaced(depth);
	case tInvalid:
		if (MOR::LogDebug.m_enabled)
			MOR::LogDebug.Print("Trying to unserialize an invalid type!");
		return false;
	default:
		if (MOR::LogDebug.m_enabled)
			MOR::LogDebug.Print("Unknown serialize type %d", tag);
		return false;
	}
}

// A string or pstr: its length in width bytes (4: biased by 2^31), then the
// bytes, all before the end.
bool Reader::Bytes(int width, bool pstr)
{
	if (end - p - 1 < width)
		return false;
	uint64_t n = GetLE(p + 1, width);
	if (width == 4) {
		if (n < kLength32Bias)
			return false;
		n -= kLength32Bias;
	}
	const uint8_t* bytes = p + 1 + width;
	if (uint64_t(end - bytes) < n)
		return false;
	if (pstr)
		LuaPStr::Create(L, bytes, int64_t(n), int64_t(n), 0);
	else
		lua_pushlstring(L, reinterpret_cast<const char*>(bytes), size_t(n));
	p = bytes + n;
	return true;
}

// The values of a table gather on the stack and go in once its items end, the
// table made at their count: one filled an entry at a time is rebuilt at
// every power of two. A long table goes in by chunks, so the stack stays
// short at any depth.
bool Reader::Table(int depth)
{
	constexpr int kChunk = 1024;
	const int top = lua_gettop(L);
	const int table = top + 1;
	lua_pushnil(L); // the table's slot
	TableFill fill{table};
	for (;;) {
		if (p == end)
			return Fail(top);
		if (*p == tArrayEnd) {
			++p;
			break;
		}
		if (fill.arrayCount >= kChunk)
			Flush(fill);
		if (*p == tNil) { // a hole: the index still advances
			if (!lua_checkstack(L, 1))
				return Fail(top);
			++p;
			lua_pushnil(L);
		} else if (!Value(depth + 1)) {
			return Fail(top);
		}
		++fill.arrayCount;
	}
	for (;;) {
		if (p == end)
			return Fail(top);
		if (*p == tTableEnd) {
			++p;
			Flush(fill);
			return true;
		}
		if (fill.arrayCount + fill.pairSlots >= kChunk)
			Flush(fill);
		if (!Value(depth + 1) || !Value(depth + 1))
			return Fail(top);
		fill.pairSlots += 2;
	}
}

// Moves the gathered array values (from index stored + 1) and then the
// gathered pairs into the table, which is made now when it is not yet. A nil
// key drops its pair; so does a NaN one, which no table holds (only an
// __unserialize or callback result can be one).
void Reader::Flush(TableFill& fill)
{
	const int table = fill.table;
	if (lua_isnil(L, table)) {
		lua_createtable(L, fill.arrayCount, fill.pairSlots / 2);
		lua_replace(L, table);
	}
	int slot = table + 1;
	for (int i = 1; i <= fill.arrayCount; ++i, ++slot)
		if (!lua_isnil(L, slot)) {
			lua_pushvalue(L, slot);
			lua_rawseti(L, table, fill.stored + i);
		}
	for (const int last = slot + fill.pairSlots; slot < last; slot += 2) {
		const int keyType = lua_type(L, slot);
		if (keyType == LUA_TNIL || (keyType == LUA_TNUMBER && lua_tonumber(L, slot) != lua_tonumber(L, slot)))
			continue;
		lua_pushvalue(L, slot);
		lua_pushvalue(L, slot + 1);
		lua_rawset(L, table);
	}
	fill.stored += fill.arrayCount;
	fill.arrayCount = fill.pairSlots = 0;
	lua_settop(L, table);
}

// Tag 5: the class name, looked up in the globals; its __unserialize (read
// with metamethods) is called with the data item.
bool Reader::ClassObject(int depth)
{
	const int top = lua_gettop(L);
	if (!Value(depth + 1) || lua_type(L, -1) != LUA_TSTRING)
		return Fail(top);
	lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
	lua_pushvalue(L, -2);
	lua_rawget(L, -2);
	if (lua_type(L, -1) != LUA_TTABLE)
		return Fail(top);
	lua_getfield(L, -1, "__unserialize");
	if (lua_type(L, -1) != LUA_TFUNCTION)
		return Fail(top);
	lua_replace(L, top + 1);
	lua_settop(L, top + 1);
	if (!Value(depth + 1))
		return Fail(top);
	if (!ProtectedCall(L, 1))
		return Fail(top);
	return true;
}

// Tag 92: the inner item, handed to the caller's callback, whose result is
// the value.
bool Reader::Replaced(int depth)
{
	const int top = lua_gettop(L);
	if (!callback)
		return false;
	lua_pushvalue(L, callback);
	if (!Value(depth + 1))
		return Fail(top);
	const int type = lua_type(L, -1);
	if (type == LUA_TNIL || type == LUA_TBOOLEAN || !ProtectedCall(L, 1))
		return Fail(top);
	return true;
}

// Tags 90 and 91: HandleToObject[handle], read with metamethods; nil when
// there is no such object.
bool Reader::GameObject(int width)
{
	if (end - p < width)
		return false;
	const int64_t handle = Unbiased(GetLE(p, width), width);
	p += width;
	PushRawGlobal(L, "HandleToObject");
	if (lua_type(L, -1) == LUA_TTABLE) {
		lua_geti(L, -1, handle);
		lua_remove(L, -2);
	} else {
		lua_pop(L, 1);
		lua_pushnil(L);
	}
	if (lua_isnil(L, -1) && MOR::LogDebug.m_enabled)
		MOR::LogDebug.Print("Missing object with handle %d", int(handle));
	return true;
}

bool Reader::TableString(int index)
{
	if (stringTable) {
		lua_rawgeti(L, stringTable, index);
		const int type = lua_type(L, -1);
		if (type == LUA_TSTRING || type == LUA_TNUMBER)
			return true;
		lua_pop(L, 1);
	}
	if (MOR::LogDebug.m_enabled)
		MOR::LogDebug.Print("Failed to unserialize a string serialized as index %d", index);
	return false;
}

// --- The shared output buffer ------------------------------------------------------

// The tuple functions write into one process-wide buffer, kept at 2048 bytes
// between calls; a tuple serialized while another is being written (from a
// callback or a __serialize function) gets a buffer of its own.
struct OutputLease {
	static SerializeBuffer s_shared;
	static bool s_busy;

	SerializeBuffer own;
	bool shared;

	OutputLease() : shared(!s_busy)
	{
		if (shared) {
			s_busy = true;
			s_shared.Reserve(kSharedCapacity);
		}
	}
	~OutputLease()
	{
		if (!shared)
			return;
		s_shared.ShrinkTo(kSharedCapacity);
		s_busy = false;
	}
	SerializeBuffer& Buffer() { return shared ? s_shared : own; }
};
SerializeBuffer OutputLease::s_shared;
bool OutputLease::s_busy = false;

struct MorDeleter {
	void operator()(void* p) const { MorFree(p); }
};
using MorBytes = std::unique_ptr<uint8_t, MorDeleter>;

// The argument slots that flags announce: the string table and the callback
// are used only when they hold a table and a function. Returns the index of
// the first value.
int ReadTupleSlots(lua_State* L, int flags, int index, int& stringTable, int& callback)
{
	stringTable = callback = 0;
	if (flags & sfStringTable) {
		if (lua_type(L, index) == LUA_TTABLE)
			stringTable = index;
		++index;
	}
	if (flags & sfCallback) {
		if (lua_type(L, index) == LUA_TFUNCTION)
			callback = index;
		++index;
	}
	return index;
}

// Reads values until the bytes are used up or a read fails; returns how many
// it pushed.
int UnserializeAll(lua_State* L, const uint8_t* p, const uint8_t* end, int stringTable, int callback)
{
	const int top = lua_gettop(L);
	while (p < end && UnserializeValue(p, end, L, stringTable, callback, false)) {
	}
	return lua_gettop(L) - top;
}

// The bytes of a data argument: a string, a pstr, or a number as its text.
const char* ReadBytes(lua_State* L, int index, size_t* n)
{
	if (lua_type(L, index) == LUA_TNUMBER)
		return lua_tolstring(L, index, n);
	return LuaToStringOrPStr(L, index, n);
}

void PushBytes(lua_State* L, const void* bytes, size_t n, bool pstr, uint32_t flags)
{
	if (pstr)
		LuaPStr::Create(L, bytes, int64_t(n), int64_t(n), flags);
	else
		lua_pushlstring(L, static_cast<const char*>(bytes), n);
}

// --- Script functions -------------------------------------------------------------

int l_Serialize(lua_State* L) { return SerializeTuple(L, 0, 1); }
int l_SerializePstr(lua_State* L) { return SerializeTuple(L, sfPStr, 1); }
int l_SerializeAndCompress(lua_State* L) { return SerializeTuple(L, sfCompress, 1); }
int l_SerializeStr(lua_State* L) { return SerializeTuple(L, sfStringTable, 1); }
int l_Unserialize(lua_State* L) { return UnserializeTuple(L, 0, 1); }
int l_UnserializeStr(lua_State* L) { return UnserializeTuple(L, sfStringTable, 1); }

// The flags of SerializeEx and UnserializeEx: the first argument, a number.
bool ReadFlags(lua_State* L, const char* qualifiedName, int& flags)
{
	lua_Integer value;
	const char* error = lua_gettop(L) == 0				   ? ErrInvalidArgCount
						: !LuaToIntegerIfNumber(L, 1, value) ? ErrExpectedNumber
															 : nullptr;
	if (error) {
		LuaReportArgError(L, qualifiedName, error, 1);
		return false;
	}
	flags = int(value);
	return true;
}

int l_SerializeEx(lua_State* L)
{
	int flags;
	return ReadFlags(L, "VEX::l_SerializeEx", flags) ? SerializeTuple(L, flags, 2) : 0;
}

int l_UnserializeEx(lua_State* L)
{
	int flags;
	return ReadFlags(L, "VEX::l_UnserializeEx", flags) ? UnserializeTuple(L, flags, 2) : 0;
}

int l_GetMissingObjectHandles(lua_State* L)
{
	lua_newtable(L);
	return 1;
}

// Compress and CompressPstr: the block of the data, by the named codec or
// the configured one.
int CompressTo(lua_State* L, bool pstr)
{
	size_t n;
	const char* data = ReadBytes(L, 1, &n);
	if (!data || n == 0) {
		PushBytes(L, "", 0, pstr, 0);
		return 1;
	}
	const char* format = SerializeCompressAlgo.m_value.c_str();
	size_t formatLength = SerializeCompressAlgo.m_value.size();
	const int formatType = lua_type(L, 2);
	if (formatType == LUA_TSTRING || formatType == LUA_TNUMBER)
		format = lua_tolstring(L, 2, &formatLength);
	uint8_t* block = nullptr;
	size_t length = 0;
	// A name is matched whole: one with a zero byte inside names nothing.
	const char* error = strlen(format) != formatLength
							? MOR::kUnknownFormat
							: MOR::CompressBuffer(data, n, &block, &length, format);
	MorBytes owned(block);
	if (error) {
		LuaReportArgError(L, "VEX::l_Compress", error, 1);
		return 0;
	}
	PushBytes(L, block, length, pstr, 0);
	return 1;
}

int l_Compress(lua_State* L) { return CompressTo(L, false); }
int l_CompressPstr(lua_State* L) { return CompressTo(L, true); }

// Decompress and DecompressPstr: nothing at all on a failure. A start
// position p > 1 skips p - 1 bytes (compared unsigned: a negative one skips
// everything).
int DecompressTo(lua_State* L, bool pstr)
{
	size_t n;
	const char* data = ReadBytes(L, 1, &n);
	lua_Integer position;
	if (data && LuaToIntegerIfNumber(L, 2, position) && uint64_t(position) > 1) {
		const uint64_t skip = uint64_t(position) - 1;
		if (skip < n) {
			data += skip;
			n -= size_t(skip);
		} else {
			n = 0;
		}
	}
	if (!data || n == 0) {
		PushBytes(L, "", 0, pstr, 0);
		return 1;
	}
	// The content lands in its string or pstr without a copy.
	size_t length;
	if (MOR::DecompressedSize(data, n, &length))
		return 0;
	char shortString[kLuaMaxShortString];
	char* to = shortString;
	bool pushed = true;
	if (pstr) {
		LuaPStr* result = LuaPStr::Create(L, nullptr, 0, int64_t(length), 0);
		result->m_nLength = int32_t(length);
		to = result->m_pData;
	} else if (char* string = LuaPushStringBuffer(L, length)) {
		to = string;
	} else {
		pushed = false; // a short string: interned once its bytes are known
	}
	if (MOR::DecompressInto(data, n, to, length)) {
		if (pushed)
			lua_pop(L, 1);
		return 0;
	}
	if (!pushed)
		lua_pushlstring(L, shortString, length);
	return 1;
}

int l_Decompress(lua_State* L) { return DecompressTo(L, false); }
int l_DecompressPstr(lua_State* L) { return DecompressTo(L, true); }

int l_DecompressAndUnserialize(lua_State* L)
{
	size_t n;
	const char* data = ReadBytes(L, 1, &n);
	if (!data || n == 0)
		return 0;
	uint8_t* content = nullptr;
	size_t length = 0;
	const char* error = MOR::DecompressBuffer(data, n, &content, &length);
	MorBytes owned(content);
	if (error) {
		LuaReportArgError(L, "VEX::l_DecompressAndUnserialize", error, 1);
		return 0;
	}
	return UnserializeAll(L, content, content + length, 0, 0);
}

} // namespace

// --- The buffer ------------------------------------------------------------------------

SerializeBuffer::~SerializeBuffer() { MorFree(m_data); }

void SerializeBuffer::Grow(lua_State* L, size_t n)
{
	if (n > SIZE_MAX / 2 - m_size || !Reserve(std::max(m_size + n, 2 * m_capacity)))
		LuaRaiseOutOfMemory(L);
}

bool SerializeBuffer::Reserve(size_t n)
{
	if (n <= m_capacity)
		return true;
	auto* data = static_cast<uint8_t*>(MorRealloc(m_data, n));
	if (!data)
		return false;
	m_data = data;
	m_capacity = n;
	return true;
}

void SerializeBuffer::ShrinkTo(size_t n)
{
	if (m_capacity <= n)
		return;
	m_size = 0;
	if (auto* data = static_cast<uint8_t*>(MorRealloc(m_data, n))) {
		m_data = data;
		m_capacity = n;
	}
}

// --- Items -----------------------------------------------------------------------------

void SerializeInteger(SerializeBuffer& out, lua_State* L, int64_t value)
{
	switch (value) {
	case 0: out.Put(L, tZero); return;
	case 1: out.Put(L, tOne); return;
	case -1: out.Put(L, tMinusOne); return;
	default: break;
	}
	static constexpr struct {
		uint8_t tag;
		int bytes;
	} kWidths[] = {{tInt8, 1}, {tInt16, 2}, {tInt24, 3}, {tInt32, 4}, {tInt48, 6}};
	for (const auto& width : kWidths)
		if (Fits(value, 8 * width.bytes)) {
			PutBiased(out, L, width.tag, value, width.bytes);
			return;
		}
	PutBiased(out, L, tInt64, value, 8);
}

bool UnserializeInteger(const uint8_t*& cursor, const uint8_t* end, int64_t& out)
{
	if (cursor == end)
		return false;
	int bytes;
	switch (*cursor++) {
	case tZero: out = 0; return true;
	case tOne: out = 1; return true;
	case tMinusOne: out = -1; return true;
	case tInt8: bytes = 1; break;
	case tInt16: bytes = 2; break;
	case tInt24: bytes = 3; break;
	case tInt32: bytes = 4; break;
	case tInt48: bytes = 6; break;
	case tInt64: bytes = 8; break;
	default: return false;
	}
	if (end - cursor < bytes)
		return false;
	out = Unbiased(GetLE(cursor, bytes), bytes);
	cursor += bytes;
	return true;
}

void SerializePoint(SerializeBuffer& out, lua_State* L, const MOR::Point& p)
{
	if (p.z != MOR::nInvalidZ) {
		const bool narrow = Fits(p.x, 16) && Fits(p.y, 16) && Fits(p.z, 16);
		const int n = narrow ? 2 : 4;
		uint8_t* at = out.Extend(L, 1 + 3 * size_t(n));
		at[0] = narrow ? tPoint16Z : tPoint32Z;
		PutLE(at + 1, Biased(p.x, n), n);
		PutLE(at + 1 + n, Biased(p.y, n), n);
		PutLE(at + 1 + 2 * n, Biased(p.z, n), n);
		return;
	}
	if (!(Fits(p.x, 16) && Fits(p.y, 16)) && Fits(p.x, 20) && Fits(p.y, 20)) {
		uint8_t* at = out.Extend(L, 6);
		at[0] = tPoint20;
		at[1] = uint8_t(uint32_t(p.x) >> 12);
		PutLE(at + 2, uint32_t(p.x) << 20 | (uint32_t(p.y) & 0xFFFFF), 4);
		return;
	}
	const int n = Fits(p.x, 16) && Fits(p.y, 16) ? 2 : 4;
	uint8_t* at = out.Extend(L, 1 + 2 * size_t(n));
	at[0] = n == 2 ? tPoint16 : tPoint32;
	PutLE(at + 1, Biased(p.x, n), n);
	PutLE(at + 1 + n, Biased(p.y, n), n);
}

bool UnserializePoint(const uint8_t*& cursor, const uint8_t* end, MOR::Point& out)
{
	if (cursor == end)
		return false;
	const uint8_t tag = *cursor++;
	if (tag == tPoint20) {
		if (end - cursor < 5)
			return false;
		const uint32_t word = uint32_t(GetLE(cursor + 1, 4));
		const uint32_t x = uint32_t(cursor[0]) << 12 | word >> 20;
		// Both 20-bit fields are sign-extended.
		out = {int32_t(x << 12) >> 12, int32_t(word << 12) >> 12, MOR::nInvalidZ};
		cursor += 5;
		return true;
	}
	if (tag < tPoint16 || tag > tPoint32Z)
		return false;
	const int n = tag <= tPoint16Z ? 2 : 4;
	const bool hasZ = tag == tPoint16Z || tag == tPoint32Z;
	const int fields = hasZ ? 3 : 2;
	if (end - cursor < fields * n)
		return false;
	out.x = int32_t(Unbiased(GetLE(cursor, n), n));
	out.y = int32_t(Unbiased(GetLE(cursor + n, n), n));
	out.z = hasZ ? int32_t(Unbiased(GetLE(cursor + 2 * n, n), n)) : MOR::nInvalidZ;
	cursor += fields * n;
	return true;
}

// --- Values ----------------------------------------------------------------------------

const char* SerializeValue(SerializeBuffer& out, lua_State* L, int index, int stringTable, int depth, int callback)
{
	Writer writer{out, L, stringTable, callback};
	return writer.Value(index, depth);
}

bool UnserializeValue(const uint8_t*& cursor, const uint8_t* end, lua_State* L, int stringTable, int callback,
					  bool refusePointers)
{
	Reader reader{cursor, end, L, stringTable, callback, refusePointers};
	const int top = lua_gettop(L);
	if (!reader.Value(0)) {
		lua_settop(L, top);
		return false;
	}
	cursor = reader.p;
	return true;
}

// --- Tuples ----------------------------------------------------------------------------

int SerializeTuple(lua_State* L, int flags, int first)
{
	int stringTable, callback;
	const int top = lua_gettop(L);
	const int values = ReadTupleSlots(L, flags, first, stringTable, callback);
	OutputLease lease;
	SerializeBuffer& out = lease.Buffer();
	out.Clear();
	for (int i = values; i <= top; ++i)
		if (const char* error = SerializeValue(out, L, i, stringTable, 0, callback)) {
			lua_pushboolean(L, 0);
			lua_pushstring(L, error);
			return 2;
		}
	if (out.Size() == 0) {
		lua_pushliteral(L, "");
		return 1;
	}
	const void* bytes = out.Data();
	size_t n = out.Size();
	MorBytes packed;
	if (flags & sfCompress) {
		uint8_t* block = nullptr;
		const char* error = MOR::CompressBuffer(bytes, n, &block, &n, SerializeCompressAlgo.m_value.c_str());
		packed.reset(block);
		if (error) {
			LuaReportArgError(L, "VEX::SerializeTuple", error, 1);
			return 0;
		}
		bytes = block;
	}
	PushBytes(L, bytes, n, (flags & sfPStr) != 0, pstrfBinary);
	return 1;
}

int UnserializeTuple(lua_State* L, int flags, int first)
{
	int stringTable, callback;
	const int data = ReadTupleSlots(L, flags, first, stringTable, callback);
	size_t n;
	const char* bytes = LuaToStringOrPStr(L, data, &n);
	if (!bytes || n == 0)
		return 0;
	// A pstr may change under the reader (a callback or __unserialize can
	// append to it): read a string copy, which nothing can change.
	if (lua_type(L, data) == LUA_TUSERDATA) {
		lua_pushlstring(L, bytes, n);
		lua_replace(L, data);
		bytes = lua_tostring(L, data);
	}
	const auto* p = reinterpret_cast<const uint8_t*>(bytes);
	return UnserializeAll(L, p, p + n, stringTable, callback);
}

void RegisterLuaSerialize(lua_State* L)
{
	static const luaL_Reg functions[] = {
		{"Serialize", l_Serialize},
		{"SerializeEx", l_SerializeEx},
		{"SerializePstr", l_SerializePstr},
		{"SerializeAndCompress", l_SerializeAndCompress},
		{"SerializeStr", l_SerializeStr},
		{"Unserialize", l_Unserialize},
		{"UnserializeEx", l_UnserializeEx},
		{"UnserializeStr", l_UnserializeStr},
		{"GetMissingObjectHandles", l_GetMissingObjectHandles},
		{"Compress", l_Compress},
		{"CompressPstr", l_CompressPstr},
		{"Decompress", l_Decompress},
		{"DecompressPstr", l_DecompressPstr},
		{"DecompressAndUnserialize", l_DecompressAndUnserialize},
	};
	for (const luaL_Reg& f : functions)
		lua_register(L, f.name, f.func);
}

} // namespace VEX
