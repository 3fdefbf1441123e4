// Fixture of the compute-grid function tests: the engine's script modules
// and three helpers that make grids of given cells and show them.
//   FGrid({cells} [, width]), UGrid(bits, {cells} [, width]): a float or
//     unsigned grid of the cells, row by row (width defaults to #cells);
//   Cells(g): the cells as text joined by commas ("%.9g" for floats, so
//     "-0", "inf" and "nan", of either sign, show as such);
//   Near(a, b, tolerance): |a - b| <= tolerance.
#pragma once
#include <cmath>
#include <string>

#include "MOR/core/appRegistry.h"
#include "VEX/grids/luaComputeGrid.h"
#include "tests/VEX/script/scriptLibTestSupport.h"

namespace test {

class ComputeGridScript : public ScriptLibTest {
protected:
	void SetUp() override
	{
		VEX::RegisterLuaModules(L);
		lua_register(L, "FGrid", [](lua_State* s) { return MakeGrid(s, 'F', 32, 1); });
		lua_register(L, "UGrid", [](lua_State* s) { return MakeGrid(s, 'U', int(luaL_checkinteger(s, 1)), 2); });
		lua_register(L, "Cells", ShowCells);
		EXPECT_EQ(RunIn(L, "function Near(a, b, tolerance) return a - b <= tolerance and b - a <= tolerance end"), "");
	}
	void TearDown() override { EXPECT_EQ(RunIn(L, "FGrid, UGrid, Cells, Near = nil collectgarbage()"), ""); }

private:
	static int MakeGrid(lua_State* L, char type, int bits, int at)
	{
		const int n = int(lua_rawlen(L, at));
		const int width = lua_isnoneornil(L, at + 1) ? n : int(luaL_checkinteger(L, at + 1));
		lua_getglobal(L, "NewComputeGrid");
		lua_pushinteger(L, width);
		lua_pushinteger(L, width ? n / width : 0);
		lua_pushlstring(L, &type, 1);
		lua_pushinteger(L, bits);
		lua_call(L, 4, 1);
		VEX::LuaGrid* grid = nullptr;
		if (VEX::LuaCheckGrid(L, -1, grid))
			return luaL_error(L, "no grid");
		VEX::DispatchComputeGrid(*grid, [&](auto& g) {
			using T = std::remove_reference_t<decltype(*g.m_data)>;
			for (int i = 0; i < n; ++i) {
				lua_rawgeti(L, at, i + 1);
				if constexpr (std::is_same_v<T, float>)
					g.m_data[i] = float(lua_tonumber(L, -1));
				else
					g.m_data[i] = T(lua_tointeger(L, -1));
				lua_pop(L, 1);
			}
		});
		return 1;
	}
	static int ShowCells(lua_State* L)
	{
		VEX::LuaGrid* grid = nullptr;
		if (VEX::LuaCheckGrid(L, 1, grid))
			return luaL_error(L, "no grid");
		std::string text;
		VEX::DispatchComputeGrid(*grid, [&](auto& g) {
			for (int64_t i = 0; i < g.CellCount(); ++i) {
				char cell[32];
				if constexpr (std::is_same_v<std::remove_reference_t<decltype(*g.m_data)>, float>)
					snprintf(cell, sizeof cell, "%.9g", std::isnan(g.m_data[i]) ? NAN : double(g.m_data[i]));
				else
					snprintf(cell, sizeof cell, "%d", int(g.m_data[i]));
				text += (i ? "," : "") + std::string(cell);
			}
		});
		lua_pushstring(L, text.c_str());
		return 1;
	}
};

} // namespace test
