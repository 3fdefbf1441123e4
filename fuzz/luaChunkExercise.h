// Drives the engine's binary-chunk loader over one input: the bytes taken as
// a chunk, or a valid chunk with bytes of it replaced. Whatever the input,
// the load either succeeds or fails with one of the loader's own texts, never
// with a crash, a read out of bounds or another message (which aborts, so
// that the fuzzer reports it). Shared by the libFuzzer target and a unit test.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lua.hpp"

namespace fuzz {

// A chunk with every part the format has: constants of each kind (a string
// longer than a length byte holds among them), nested functions, upvalues,
// locals, varargs and the debug information.
inline const std::string& BaseChunk()
{
	static const std::string chunk = [] {
		const std::string source = "local up, flag = 1, true\n"
								   "local t = {false, 1.5, 2^53, 'short', '" + std::string(300, 'L') + "'}\n"
								   "local function inner(a, ...)\n"
								   "  local x, n = up + a, select('#', ...)\n"
								   "  return function(b) if flag then return x + b, n end return #t end\n"
								   "end\n"
								   "return inner, t\n";
		lua_State* L = luaL_newstate();
		std::string bytes;
		if (luaL_loadbuffer(L, source.data(), source.size(), "=base") == LUA_OK)
			lua_dump(
				L,
				[](lua_State*, const void* p, size_t n, void* out) {
					static_cast<std::string*>(out)->append(static_cast<const char*>(p), n);
					return 0;
				},
				&bytes, 0);
		lua_close(L);
		return bytes;
	}();
	return chunk;
}

// "" when the chunk loaded, else the loader's message.
inline std::string LoadChunk(lua_State* L, const void* data, size_t size)
{
	const int top = lua_gettop(L);
	std::string result;
	if (luaL_loadbufferx(L, static_cast<const char*>(data), size, "=chunk", "b") != LUA_OK)
		result = lua_tostring(L, -1) ? lua_tostring(L, -1) : "?";
	else // what loaded is dumped again, which walks every part of it
		lua_dump(L, [](lua_State*, const void*, size_t, void*) { return 0; }, nullptr, 0);
	lua_settop(L, top);
	return result;
}

// The texts the loader gives a damaged or foreign chunk.
inline bool IsChunkError(const std::string& message)
{
	static const char* const kTexts[] = {
		"truncated", "corrupted", "not a", "version mismatch in", "format mismatch in", "int size mismatch in",
		"Instruction size mismatch in", "double size mismatch in", "endianness mismatch in", "float format mismatch in",
	};
	for (const char* text : kTexts)
		if (message == std::string("chunk: ") + text + " precompiled chunk")
			return true;
	return false;
}

inline void ExerciseChunk(const uint8_t* data, size_t size)
{
	static lua_State* L = luaL_newstate();
	if (size == 0)
		return;
	std::string bytes;
	if (data[0] & 1) {
		bytes = BaseChunk();
		for (size_t i = 1; i + 2 < size; i += 3)
			bytes[(data[i] | size_t(data[i + 1]) << 8) % bytes.size()] = char(data[i + 2]);
		bytes[0] = LUA_SIGNATURE[0]; // the first byte chooses this loader
	} else {
		bytes.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
		if (bytes.empty() || bytes[0] != LUA_SIGNATURE[0])
			bytes.insert(0, 1, LUA_SIGNATURE[0]); // a text chunk is not the loader's
	}
	const std::string result = LoadChunk(L, bytes.data(), bytes.size());
	if (!result.empty() && !IsChunkError(result)) {
		fprintf(stderr, "unexpected chunk error: %s\n", result.c_str());
		abort();
	}
	lua_gc(L, LUA_GCCOLLECT, 0); // the collector walks what was loaded or left
}

} // namespace fuzz
