// Drives the loading of a saved script state over one input: the section's
// item bytes taken as they are, or a valid section with bytes of it replaced
// (so that damaged but plausible saves are reached at once). Whatever loads
// is then run: its functions called and its coroutines resumed on a bounded
// budget of instructions, its coroutines' frames walked, and the value saved
// again. Shared by the libFuzzer target and the unit tests; whatever the
// input, it must end without a crash or a read out of bounds.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "MOR/streams/crPersist.h"
#include "VEX/serial/luaPersist.h"
#include "lua.hpp"
#include "lstate.h"

namespace fuzz {

// The script heap of a test state: the system heap with a cap on the bytes in
// use, so that a section that asks for a huge table or stack fails with the
// memory error, and one large block kept back, for the process, for the next
// allocation of its size (every save and load builds a reference table of
// 40 MB, which would otherwise be fresh pages each time). One thread only.
class ScriptHeap {
public:
	explicit ScriptHeap(size_t cap) : m_cap(cap) {}
	ScriptHeap(const ScriptHeap&) = delete;
	ScriptHeap& operator=(const ScriptHeap&) = delete;

	static void* Alloc(void* ud, void* block, size_t oldSize, size_t newSize)
	{
		auto* heap = static_cast<ScriptHeap*>(ud);
		const size_t old = block ? oldSize : 0;
		if (newSize == 0) {
			heap->m_used -= old;
			if (old >= kWarmMin && !s_warm) {
				s_warm = block;
				s_warmSize = old;
			} else {
				free(block);
			}
			return nullptr;
		}
		if (heap->m_used - old + newSize > heap->m_cap)
			return nullptr;
		void* result;
		if (!block && s_warm && newSize == s_warmSize) {
			result = s_warm;
			s_warm = nullptr;
		} else {
			result = realloc(block, newSize);
		}
		if (result)
			heap->m_used = heap->m_used - old + newSize;
		return result;
	}

private:
	static constexpr size_t kWarmMin = 1 << 20;
	size_t m_cap;
	size_t m_used = 0;
	static inline void* s_warm;
	static inline size_t s_warmSize;
};

// The scripts' side of a save: permanents that name the globals and a few
// library functions both ways, the data value in the global "data", the
// loaded value in "loaded".
inline constexpr char kPersistScriptSide[] = R"(
	local names = {_G = _G, yield = coroutine.yield, pcall = pcall, print = print}
	savePermanents, loadPermanents = {}, {}
	for name, value in pairs(names) do
		savePermanents[value] = name
		loadPermanents[name] = value
	end
	function GetLuaSaveGameData() return savePermanents, data end
	function GetLuaLoadGamePermanents() return loadPermanents end
	function LuaLoadGameData(value) loaded = value end
)";

// A script state on its own heap with the base, coroutine, table, string and
// math libraries (nothing that reaches files or the process) and the
// scripts' side of a save.
class PersistState {
public:
	explicit PersistState(size_t cap = size_t(256) << 20) : m_heap(cap), L(lua_newstate(ScriptHeap::Alloc, &m_heap))
	{
		static const luaL_Reg libraries[] = {
			{"_G", luaopen_base},
			{LUA_COLIBNAME, luaopen_coroutine},
			{LUA_TABLIBNAME, luaopen_table},
			{LUA_STRLIBNAME, luaopen_string},
			{LUA_MATHLIBNAME, luaopen_math},
		};
		for (const luaL_Reg& library : libraries) {
			luaL_requiref(L, library.name, library.func, 1);
			lua_pop(L, 1);
		}
		for (const char* name : {"dofile", "loadfile", "load"}) {
			lua_pushnil(L);
			lua_setglobal(L, name);
		}
		Run(kPersistScriptSide);
	}
	~PersistState() { lua_close(L); }
	PersistState(const PersistState&) = delete;
	PersistState& operator=(const PersistState&) = delete;
	operator lua_State*() const { return L; }

	// Runs a chunk; returns the error message, or "" when it ran.
	std::string Run(const char* code)
	{
		if (luaL_loadstring(L, code) != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK) {
			std::string message = lua_tostring(L, -1) ? lua_tostring(L, -1) : "?";
			lua_pop(L, 1);
			return message;
		}
		return "";
	}

private:
	ScriptHeap m_heap;

public:
	lua_State* L;
};

inline constexpr uint32_t kPersistTag = MOR::FourCC("svgm");
inline constexpr uint16_t kPersistVersion = 7;

// Saves the state's data; the section's bytes (after the stream header).
inline std::vector<uint8_t> SaveSection(lua_State* L, std::string* error = nullptr)
{
	MOR::RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock;
	{
		MOR::RCPtr<MOR::PersistWriteStream> out;
		MOR::OpenPersistWrite(out, block, kPersistTag, kPersistVersion, 0x10000, 0);
		const char* result = VEX::PersistLuaState(L, *out);
		if (error)
			*error = result ? result : "";
		out->Finish();
	}
	std::vector<uint8_t> bytes(block->GetSize());
	block->Read(0, bytes.data(), bytes.size());
	bytes.erase(bytes.begin(), bytes.begin() + std::min<ptrdiff_t>(8, ptrdiff_t(bytes.size())));
	return bytes;
}

// Loads a section from its bytes; "" or the load's error text.
inline std::string LoadSection(lua_State* L, const uint8_t* section, size_t size)
{
	MOR::RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock;
	{
		MOR::RCPtr<MOR::PersistWriteStream> out;
		MOR::OpenPersistWrite(out, block, kPersistTag, kPersistVersion, 0x10000, 0);
		out->WriteBytes(section, size);
		out->Finish();
	}
	MOR::RCPtr<MOR::PersistReadStream> in;
	if (MOR::OpenPersistRead(in, block, kPersistTag, 0x10000, 0))
		return "stream";
	const char* error = VEX::UnpersistLuaState(L, *in);
	return error ? error : "";
}

// A valid section of every kind of item: shared and cyclic tables with
// metatables, closures sharing upvalues, floats, long strings, a table
// replaced through __persist, and coroutines suspended in nested calls (one
// inside a table constructor and a concatenation, one inside pcall).
inline const std::vector<uint8_t>& BasePersistSection()
{
	static const std::vector<uint8_t> section = [] {
		PersistState state;
		state.Run(R"(
			local shared = 0
			local function inc(by) shared = shared + (by or 1) return shared end
			local mt = {__index = function(t, k) return k end}
			local cycle = setmetatable({}, mt)
			cycle.self = cycle
			local function nested(a)
				local t = {a, coroutine.yield(a * 2), a + 1}
				local s = 'x' .. coroutine.yield(#t) .. 'y'
				return inc(#s)
			end
			local co = coroutine.create(function(a)
				local n = 1
				local get = function() return n end
				n = nested(a) + get()
				return n
			end)
			coroutine.resume(co, 3)
			local trapped = coroutine.create(function() pcall(function() coroutine.yield(1) end) end)
			coroutine.resume(trapped)
			data = {
				cycle = cycle, inc = inc, co = co, trapped = trapped,
				list = {1, 2.5, 'three', {4}, [1.5] = 'half', long = string.rep('long', 20)},
				proxy = setmetatable({}, {__persist = function() return function(v) return {version = v} end end}),
				loop = function(n) local s = 0 for i = 1, n do s = s + i end return s end,
				vararg = function(...) local t = {...} return select('#', ...), t[1] end,
			}
		)");
		// The trapped coroutine goes on through pcall's continuation, which
		// no script can name: the saving side names it, and the loading side
		// gives that name a table, so the section holds a coroutine that
		// loads dead.
		lua_getglobal(state, "data");
		lua_getfield(state, -1, "trapped");
		const CallInfo* inPcall = lua_tothread(state, -1)->ci->previous->previous;
		lua_pop(state, 2);
		lua_getglobal(state, "savePermanents");
		lua_pushcfunction(state, reinterpret_cast<lua_CFunction>(reinterpret_cast<void (*)()>(inPcall->u.c.k)));
		lua_pushliteral(state, "finish");
		lua_rawset(state, -3);
		lua_pop(state, 1);
		return SaveSection(state);
	}();
	return section;
}

// Raises an error once a load or a run has spent its instructions.
inline int& InstructionBudget()
{
	static int budget;
	return budget;
}

inline void CountInstructions(lua_State* L, lua_Debug*)
{
	if (--InstructionBudget() < 0)
		luaL_error(L, "instruction budget spent");
}

// Calls the functions and resumes the coroutines found in the value on top,
// walking tables breadth-first; at most limit values are looked at.
inline void RunLoaded(lua_State* L, int limit)
{
	const int queue = lua_gettop(L) + 1;
	lua_createtable(L, limit, 0);
	lua_pushvalue(L, -2);
	lua_rawseti(L, queue, 1);
	lua_createtable(L, 0, limit); // seen
	const int seen = queue + 1;
	int head = 1, tail = 1;
	while (head <= tail && head <= limit) {
		lua_rawgeti(L, queue, head++);
		const int v = lua_gettop(L);
		if (lua_type(L, v) == LUA_TTABLE) {
			lua_pushnil(L);
			while (lua_next(L, v) && tail < limit) {
				for (int i = -2; i <= -1; ++i) {
					if (!lua_istable(L, i) && !lua_isfunction(L, i) && !lua_isthread(L, i))
						continue;
					lua_pushvalue(L, i);
					if (lua_rawget(L, seen) == LUA_TNIL) {
						lua_pushvalue(L, i - 1);
						lua_pushboolean(L, 1);
						lua_rawset(L, seen);
						lua_pushvalue(L, i - 1);
						lua_rawseti(L, queue, ++tail);
					}
					lua_pop(L, 1);
				}
				lua_pop(L, 1);
			}
		} else if (lua_type(L, v) == LUA_TFUNCTION) {
			InstructionBudget() = 20;
			lua_pushvalue(L, v);
			lua_pushinteger(L, 3);
			lua_pcall(L, 1, 0, 0);
		} else if (lua_type(L, v) == LUA_TTHREAD) {
			lua_State* co = lua_tothread(L, v);
			luaL_traceback(L, co, nullptr, 0);
			lua_pop(L, 1);
			for (int step = 0; step < 3 && lua_status(co) == LUA_YIELD; ++step) {
				InstructionBudget() = 20;
				lua_pushinteger(co, step);
				if (lua_resume(co, L, 1) > LUA_YIELD)
					break;
				lua_settop(co, 0);
			}
		}
		lua_settop(L, seen);
	}
	lua_settop(L, queue - 1);
}

// One input: its first byte chooses the form. Even: the rest is a section's
// item bytes. Odd: the rest is (position, byte) pairs written over the base
// section.
inline void ExercisePersist(const uint8_t* data, size_t size)
{
	if (size == 0)
		return;
	std::vector<uint8_t> section;
	if (!(data[0] & 1)) {
		section = {'L', 'U', 'A', 0};
		section.insert(section.end(), data + 1, data + size);
	} else {
		section = BasePersistSection();
		for (size_t i = 1; i + 2 < size; i += 3)
			section[(size_t(data[i]) << 8 | data[i + 1]) % section.size()] = data[i + 2];
	}
	PersistState state(size_t(64) << 20);
	// Every count hook spends one unit: 1,000 instructions.
	lua_sethook(state, CountInstructions, LUA_MASKCOUNT, 1000);
	InstructionBudget() = 50;
	if (!LoadSection(state, section.data(), section.size()).empty())
		return;
	// Run in protected mode: what loaded code does may raise anywhere.
	lua_pushcfunction(state, [](lua_State* L) {
		lua_getglobal(L, "loaded");
		RunLoaded(L, 64);
		lua_setglobal(L, "data");
		return 0;
	});
	lua_pcall(state, 0, 0, 0);
	InstructionBudget() = 50;
	std::string error;
	SaveSection(state, &error);
}

} // namespace fuzz
