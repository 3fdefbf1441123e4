// JSON for scripts (module "luaJSON"): JSONToLua reads JSON text into script
// values, LuaToJSON writes a script value as compact or pretty JSON into a new
// pstr. Reading, writing, number formatting and escaping are RapidJSON's;
// this module maps the two worlds straight from and onto the script stack,
// without a document tree.
//
//   JSON object -> table (raw sets; a null member leaves the key absent)
//   JSON array  -> table at 1, 2, ... (a null leaves a hole)
//   integers of 64 signed bits -> integers; other numbers -> floats
//
// A table is written as an array when all its keys are numbers (its length
// the largest positive integer key, holes as null), else as an object whose
// keys must all be strings; a "__json_keys" table (read through metamethods,
// so a class can give it) lists the keys to write, in order.
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <vector>

#include "MOR/core/appRegistry.h"
#include "VEX/serial/luaPStr.h"
#include "lua.hpp"

namespace VEX {

namespace {

constexpr char kCanNotConvert[] = "Can not convert to JSON!";
constexpr char kNonStringKeys[] = "JSON objects do not support non-string keys.";
constexpr char kBadJsonKeys[] = "__json_keys is not a table(or nil)";
constexpr char kStringOrPStrExpected[] = "string or pstr expected";

// Reader and writer take their memory from a pool whose first 32 KiB lie on
// the stack, so small documents cost no heap allocation.
constexpr size_t kStackPoolSize = 32768;
constexpr size_t kPoolChunkSize = 65536;
using Pool = rapidjson::MemoryPoolAllocator<>;

// Tables nest at most this deep whatever max_depth says: the writer recurses
// on the native stack.
constexpr int kMaxNativeDepth = 200;
// The most text a pstr holds; a conversion that would write more fails.
constexpr size_t kMaxText = 0x7FFFFFFF;

// --- Reading -------------------------------------------------------------------------

// Events of the reader become values on the script stack. A container is its
// table on the stack (with the pending key above it inside an object) and a
// counter: the next array index, or -1 for an object.
class JsonToLuaHandler {
public:
	explicit JsonToLuaHandler(lua_State* L) : m_L(L) {}

	bool Null()
	{
		lua_pushnil(m_L);
		return Store();
	}
	bool Bool(bool b)
	{
		lua_pushboolean(m_L, b);
		return Store();
	}
	bool Int(int i) { return Integer(i); }
	bool Uint(unsigned u) { return Integer(u); }
	bool Int64(int64_t i) { return Integer(i); }
	bool Uint64(uint64_t u)
	{
		if (u > uint64_t(INT64_MAX)) {
			lua_pushnumber(m_L, lua_Number(u));
			return Store();
		}
		return Integer(lua_Integer(u));
	}
	bool Double(double d)
	{
		lua_pushnumber(m_L, d);
		return Store();
	}
	bool RawNumber(const char*, rapidjson::SizeType, bool) { return false; } // not asked for
	bool String(const char* s, rapidjson::SizeType n, bool)
	{
		lua_pushlstring(m_L, s, n);
		return Store();
	}
	bool Key(const char* s, rapidjson::SizeType n, bool)
	{
		lua_pushlstring(m_L, s, n);
		return true;
	}
	bool StartObject() { return Open(-1); }
	bool EndObject(rapidjson::SizeType) { return Close(); }
	bool StartArray() { return Open(0); }
	bool EndArray(rapidjson::SizeType) { return Close(); }

private:
	bool Integer(lua_Integer i)
	{
		lua_pushinteger(m_L, i);
		return Store();
	}
	bool Open(lua_Integer counter)
	{
		if (!lua_checkstack(m_L, 2))
			return false;
		lua_createtable(m_L, 0, 0);
		m_containers.push_back(counter);
		return true;
	}
	bool Close()
	{
		m_containers.pop_back();
		return Store();
	}
	// The value on the stack top joins its container; a value at the top
	// level stays where it is.
	bool Store()
	{
		if (m_containers.empty())
			return true;
		lua_Integer& counter = m_containers.back();
		if (counter < 0)
			lua_rawset(m_L, -3);
		else
			lua_rawseti(m_L, -2, ++counter);
		return true;
	}

	lua_State* m_L;
	std::vector<lua_Integer> m_containers;
};

int l_JSONToLua(lua_State* L)
{
	const int type = lua_type(L, 1);
	size_t length = 0;
	const char* text = type == LUA_TNUMBER ? lua_tolstring(L, 1, &length) : LuaToStringOrPStr(L, 1, &length);
	if (!text) {
		lua_pushstring(L, kStringOrPStrExpected);
		return 1;
	}
	// The text ends at its first zero byte.
	if (const void* zero = memchr(text, 0, length))
		length = size_t(static_cast<const char*>(zero) - text);

	char stackPool[kStackPoolSize];
	Pool pool(stackPool, sizeof stackPool, kPoolChunkSize);
	rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, Pool> reader(&pool);
	rapidjson::MemoryStream stream(text, length);
	JsonToLuaHandler handler(L);
	const int top = lua_gettop(L);
	// The iterative parser keeps its nesting on the heap: a deeply nested
	// document cannot overflow the native stack.
	const rapidjson::ParseResult result = reader.Parse<rapidjson::kParseIterativeFlag>(stream, handler);
	if (result.IsError()) {
		lua_settop(L, top);
		lua_pushfstring(L, "%s (%d)", rapidjson::GetParseError_En(result.Code()), int(result.Offset()));
		return 1;
	}
	lua_pushnil(L);
	lua_insert(L, -2);
	return 2;
}

// --- Writing -------------------------------------------------------------------------

struct JsonWriteOptions {
	bool pretty = false;
	bool sort_keys = false;
	int32_t max_depth = 16;
	const char* error = nullptr; // the last object-level error
};

using TextBuffer = rapidjson::GenericStringBuffer<rapidjson::UTF8<>, Pool>;
using CompactWriter = rapidjson::Writer<TextBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>, Pool>;
using PrettyWriter = rapidjson::PrettyWriter<TextBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>, Pool>;

// Walks a script value onto a RapidJSON writer. A value that cannot be
// written fails the conversion but not the walk: a null stands in for it so
// that the writer's structure stays whole, and the text is dropped at the end.
template <class Writer>
class JsonWriter {
public:
	JsonWriter(lua_State* L, Writer& writer, const TextBuffer& out, JsonWriteOptions& options)
		: m_L(L), m_writer(writer), m_out(out), m_options(options) {}

	bool Value(int index, int depth)
	{
		switch (lua_type(m_L, index)) {
		case LUA_TNIL: return m_writer.Null();
		case LUA_TBOOLEAN: return m_writer.Bool(lua_toboolean(m_L, index) != 0);
		case LUA_TNUMBER:
			if (lua_isinteger(m_L, index))
				return m_writer.Int64(lua_tointeger(m_L, index));
			return m_writer.Double(lua_tonumber(m_L, index));
		case LUA_TSTRING: {
			size_t n;
			const char* s = lua_tolstring(m_L, index, &n);
			if (n > kMaxText)
				return Failed();
			return m_writer.String(s, rapidjson::SizeType(n));
		}
		case LUA_TTABLE: return Table(index, depth + 1);
		default: return Failed();
		}
	}

private:
	bool Failed()
	{
		m_writer.Null();
		return false;
	}
	bool ObjectFailed(const char* error)
	{
		m_options.error = error;
		return Failed();
	}
	// Text past what a pstr holds ends the walk.
	bool Overflowed() const { return m_out.GetSize() > kMaxText; }

	bool Table(int index, int depth)
	{
		if (depth > m_options.max_depth || depth > kMaxNativeDepth || !lua_checkstack(m_L, 4))
			return Failed();
		// Every key a number: an array as long as the largest positive
		// integer key.
		lua_Integer length = 0, present = 0;
		lua_pushnil(m_L);
		while (lua_next(m_L, index)) {
			lua_pop(m_L, 1);
			if (lua_type(m_L, -1) != LUA_TNUMBER) {
				lua_pop(m_L, 1);
				return Object(index, depth);
			}
			if (lua_isinteger(m_L, -1) && lua_tointeger(m_L, -1) > 0) {
				length = std::max(length, lua_tointeger(m_L, -1));
				++present;
			}
		}
		return Array(index, depth, length, present);
	}

	bool Array(int index, int depth, lua_Integer length, lua_Integer present)
	{
		// Each hole is at least "null,": a table whose holes alone pass what
		// a pstr holds fails before anything is written.
		if (uint64_t(length - present) > kMaxText / 5)
			return Failed();
		bool ok = m_writer.StartArray();
		for (lua_Integer i = 1; i <= length && !Overflowed(); ++i) {
			lua_rawgeti(m_L, index, i);
			ok &= Value(lua_gettop(m_L), depth);
			lua_pop(m_L, 1);
		}
		return m_writer.EndArray() && ok && !Overflowed();
	}

	bool Object(int index, int depth)
	{
		const int keysType = lua_getfield(m_L, index, "__json_keys");
		bool ok;
		if (keysType == LUA_TTABLE)
			ok = ListedMembers(index, depth, lua_gettop(m_L));
		else if (keysType == LUA_TNIL)
			ok = AllMembers(index, depth);
		else
			ok = ObjectFailed(kBadJsonKeys);
		lua_pop(m_L, 1);
		return ok;
	}

	// The keys that __json_keys lists, in its order; null for a key the
	// object lacks.
	bool ListedMembers(int index, int depth, int keys)
	{
		const lua_Integer n = lua_Integer(lua_rawlen(m_L, keys));
		for (lua_Integer i = 1; i <= n; ++i) {
			const bool isString = lua_rawgeti(m_L, keys, i) == LUA_TSTRING;
			lua_pop(m_L, 1);
			if (!isString)
				return ObjectFailed(kNonStringKeys);
		}
		bool ok = m_writer.StartObject();
		for (lua_Integer i = 1; i <= n && !Overflowed(); ++i) {
			lua_rawgeti(m_L, keys, i);
			ok &= Member(index, depth);
		}
		return m_writer.EndObject() && ok && !Overflowed();
	}

	// Every key of the table, which must all be strings: in traversal order,
	// or sorted by their bytes.
	bool AllMembers(int index, int depth)
	{
		lua_Integer count = 0;
		lua_pushnil(m_L);
		while (lua_next(m_L, index)) {
			lua_pop(m_L, 1);
			if (lua_type(m_L, -1) != LUA_TSTRING) {
				lua_pop(m_L, 1);
				return ObjectFailed(kNonStringKeys);
			}
			++count;
		}
		bool ok = m_writer.StartObject();
		if (m_options.sort_keys) {
			ok &= SortedMembers(index, depth, count);
		} else {
			lua_pushnil(m_L);
			while (lua_next(m_L, index)) {
				lua_pop(m_L, 1);
				if (Overflowed()) {
					lua_pop(m_L, 1);
					break;
				}
				lua_pushvalue(m_L, -1);
				ok &= Member(index, depth);
			}
		}
		return m_writer.EndObject() && ok && !Overflowed();
	}

	// The keys are anchored in a table of their own while the values are
	// written (writing may run script code that changes the object).
	bool SortedMembers(int index, int depth, lua_Integer count)
	{
		lua_createtable(m_L, int(std::min<lua_Integer>(count, INT32_MAX)), 0);
		const int anchor = lua_gettop(m_L);
		std::vector<std::string_view> names;
		names.reserve(size_t(count));
		lua_Integer i = 0;
		lua_pushnil(m_L);
		while (lua_next(m_L, index)) {
			lua_pop(m_L, 1);
			size_t n;
			const char* s = lua_tolstring(m_L, -1, &n);
			names.emplace_back(s, n);
			lua_pushvalue(m_L, -1);
			lua_rawseti(m_L, anchor, ++i);
		}
		// string_view compares bytes as unsigned characters.
		std::sort(names.begin(), names.end());
		bool ok = true;
		for (const std::string_view& name : names) {
			if (Overflowed())
				break;
			lua_pushlstring(m_L, name.data(), name.size());
			ok &= Member(index, depth);
		}
		lua_pop(m_L, 1);
		return ok;
	}

	// Writes the key on the stack top (all its bytes) and the value the table
	// holds raw under it; pops the key.
	bool Member(int index, int depth)
	{
		size_t n;
		const char* name = lua_tolstring(m_L, -1, &n);
		if (n > kMaxText) {
			lua_pop(m_L, 1);
			return false;
		}
		m_writer.Key(name, rapidjson::SizeType(n));
		lua_rawget(m_L, index);
		const bool ok = Value(lua_gettop(m_L), depth);
		lua_pop(m_L, 1);
		return ok;
	}

	lua_State* m_L;
	Writer& m_writer;
	const TextBuffer& m_out;
	JsonWriteOptions& m_options;
};

JsonWriteOptions ReadOptions(lua_State* L)
{
	JsonWriteOptions options;
	if (lua_isnoneornil(L, 2))
		return options;
	luaL_checktype(L, 2, LUA_TTABLE);
	lua_getfield(L, 2, "pretty");
	options.pretty = lua_toboolean(L, -1) != 0;
	lua_getfield(L, 2, "sort_keys");
	options.sort_keys = lua_toboolean(L, -1) != 0;
	lua_getfield(L, 2, "max_depth");
	if (lua_isnumber(L, -1))
		options.max_depth = int32_t(uint32_t(uint64_t(lua_tointeger(L, -1))));
	lua_pop(L, 3);
	return options;
}

template <class Writer>
bool WriteJson(lua_State* L, TextBuffer& out, Pool& pool, JsonWriteOptions& options)
{
	Writer writer(out, &pool);
	if constexpr (std::is_same_v<Writer, PrettyWriter>)
		writer.SetIndent('\t', 1);
	JsonWriter<Writer> walker(L, writer, out, options);
	return walker.Value(1, 0);
}

int l_LuaToJSON(lua_State* L)
{
	JsonWriteOptions options = ReadOptions(L);
	char stackPool[kStackPoolSize];
	Pool pool(stackPool, sizeof stackPool, kPoolChunkSize);
	TextBuffer out(&pool);
	const bool ok = options.pretty ? WriteJson<PrettyWriter>(L, out, pool, options)
								   : WriteJson<CompactWriter>(L, out, pool, options);
	if (!ok || out.GetSize() > kMaxText) {
		lua_pushstring(L, options.error ? options.error : kCanNotConvert);
		return 1;
	}
	lua_pushnil(L);
	const int64_t n = int64_t(out.GetSize());
	LuaPStr::Create(L, out.GetString(), n, n, 0);
	return 2;
}

void RegisterJSON(lua_State* L)
{
	lua_register(L, "JSONToLua", l_JSONToLua);
	lua_register(L, "LuaToJSON", l_LuaToJSON);
}

LuaModuleRegistration s_luaJSONRegistration("luaJSON", RegisterJSON);

} // namespace

} // namespace VEX
