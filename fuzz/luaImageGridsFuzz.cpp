// libFuzzer target of the image files scripts read into compute grids
// (built by tools/fuzz). Bit 0 of the first byte reads the rest as a raw
// square of 16-bit samples, else as a picture. Whatever the bytes, the
// grids that come back must match them: one square of the samples, or one
// grid of bytes per channel, all of the picture's size.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "MOR/core/appRegistry.h"
#include "MOR/memory/crObjectPool.h"
#include "VEX/grids/luaComputeGrid.h"
#include "VEX/script/luaState.h"
#include "fuzz/crImageExercise.h"
#include "lua.hpp"

namespace {

lua_State* ImageGridsState()
{
	static lua_State* L = [] {
		MOR::CreateObjectPool();
		lua_State* state = VEX::CreateLuaState();
		VEX::RegisterLuaModules(state);
		lua_settop(state, 0);
		return state;
	}();
	return L;
}

MOR::ComputeGrid<float>* FloatGridAt(lua_State* L, int index)
{
	VEX::LuaGrid* grid = nullptr;
	if (VEX::LuaCheckGrid(L, index, grid) || grid->GetPersistID() != MOR::ComputeGrid<float>::PersistID)
		abort();
	return static_cast<MOR::ComputeGrid<float>*>(grid);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	fuzz::Seeds seeds = fuzz::ImageSeeds();
	for (auto& seed : seeds)
		seed.second.insert(seed.second.begin(), '\0');
	seeds.push_back({"raw-2x2", std::string("\1\x01\x00\x02\x00\x03\x01\xFF\xFF", 9)});
	fuzz::WriteSeeds(seeds);
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	if (size < 1)
		return 0;
	lua_State* L = ImageGridsState();
	lua_settop(L, 0);
	const bool raw = data[0] & 1;
	const uint8_t* bytes = data + 1;
	const size_t n = size - 1;
	const char* error = nullptr;
	const int count = VEX::PushImageGrids(L, bytes, n, raw, error);
	if ((count == 0) != (error != nullptr) || lua_gettop(L) != count)
		abort();
	if (raw && count) {
		const MOR::ComputeGrid<float>* grid = FloatGridAt(L, 1);
		if (count != 1 || grid->m_width != grid->m_height || size_t(grid->CellCount()) * 2 != n)
			abort();
		for (size_t i = 0; i < n / 2; ++i)
			if (grid->m_data[i] != float(bytes[2 * i] | bytes[2 * i + 1] << 8))
				abort();
	} else if (count) {
		if (count != 1 && count != 3 && count != 4)
			abort();
		const MOR::ComputeGrid<float>* first = FloatGridAt(L, 1);
		for (int c = 1; c <= count; ++c) {
			const MOR::ComputeGrid<float>* grid = FloatGridAt(L, c);
			if (grid->m_width != first->m_width || grid->m_height != first->m_height)
				abort();
			for (int64_t i = 0; i < grid->CellCount(); ++i)
				if (!(grid->m_data[i] >= 0.0f && grid->m_data[i] <= 255.0f))
					abort();
		}
	}
	lua_settop(L, 0);
	// Grid cells live outside the script heap: these go now.
	lua_gc(L, LUA_GCCOLLECT, 0);
	return 0;
}
