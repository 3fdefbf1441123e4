// libFuzzer target of the script grid streams (built by tools/fuzz). The
// first byte picks the form: bit 0 reads the rest as Base64 text, else as
// stream bytes (raw or compressed). A grid that reads is written again and
// must read back with the same hash.
#include "MOR/core/appRegistry.h"
#include "MOR/memory/crObjectPool.h"
#include "MOR/streams/crPageCompress.h"
#include "VEX/grids/luaGrid.h"
#include "VEX/script/luaState.h"
#include "fuzz/fuzzSeeds.h"
#include "lua.hpp"

#include <cstdlib>
#include <string>

namespace {

// One grid of each kind with a few cells set, written in each form.
const char kSeeds[] = R"(
	local grids = {}
	for _, k in ipairs{{1, 1}, {1, 2}, {1, 4}, {1, 8}, {1, 16}, {1, 32}, {64, 1}, {64, 8}, {64, 16}, {64, 32},
	                   {16, 8}, {16, 16}, {16, 32}} do
		grids[#grids + 1] = NewHierarchicalGrid(70, 20, k[1], k[2], 1)
	end
	grids[#grids + 1] = NewComputeGrid(9, 5, 'u', 8, 3)
	grids[#grids + 1] = NewComputeGrid(9, 5, 'u', 16, 3)
	grids[#grids + 1] = NewComputeGrid(9, 5, 'f', 0, 3)
	seeds = {}
	for _, g in ipairs(grids) do
		g:set(0, 0, 0) g:set(5, 3, 2)
		seeds[#seeds + 1] = '\0' .. GridWriteStr(g, false, nil, true)
		seeds[#seeds + 1] = '\0' .. GridWriteStr(g)
		seeds[#seeds + 1] = '\1' .. GridWriteStr(g, true)
	end
)";

lua_State* State()
{
	static lua_State* L = [] {
		MOR::BlockCodecTable.Register(MOR::kSignatureLZ4, MOR::OpenLZ4Block);
		MOR::BlockCodecTable.Register(MOR::kSignatureZstd, MOR::OpenZstdBlock);
		MOR::CreateObjectPool();
		lua_State* state = VEX::CreateLuaState();
		VEX::RegisterLuaModules(state);
		lua_settop(state, 0);
		return state;
	}();
	return L;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	lua_State* L = State();
	if (luaL_dostring(L, kSeeds) != LUA_OK)
		abort();
	fuzz::Seeds seeds;
	lua_getglobal(L, "seeds");
	for (lua_Integer i = 1; lua_rawgeti(L, -1, i) == LUA_TSTRING; ++i) {
		size_t n;
		const char* bytes = lua_tolstring(L, -1, &n);
		seeds.push_back({"grid" + std::to_string(i), std::string(bytes, n)});
		lua_pop(L, 1);
	}
	lua_settop(L, 0);
	// Grid cells live outside the script heap: the seeds' grids go now.
	lua_gc(L, LUA_GCCOLLECT, 0);
	fuzz::WriteSeeds(seeds);
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	if (size < 2)
		return 0;
	lua_State* L = State();
	lua_settop(L, 0);
	lua_getglobal(L, "GridReadStr");
	lua_pushlstring(L, reinterpret_cast<const char*>(data + 1), size - 1);
	lua_pushboolean(L, data[0] & 1);
	lua_call(L, 2, 2);
	VEX::LuaGrid* grid = nullptr;
	if (!VEX::LuaCheckGrid(L, 1, grid)) {
		MOR::RCPtr<MOR::CMemBlock> bytes;
		if (VEX::WriteGridStream(*grid, false, bytes))
			abort();
		if (VEX::ReadGridStream(L, bytes.get()))
			abort();
		VEX::LuaGrid* again = nullptr;
		if (VEX::LuaCheckGrid(L, -1, again) || again->GetHash() != grid->GetHash())
			abort();
	}
	lua_settop(L, 0);
	lua_gc(L, LUA_GCCOLLECT, 0);
	return 0;
}
