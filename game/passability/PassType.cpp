/*
 * Marks cells of the terrain's pass-type grids from two script tables, one of repulsors with
 * packed points and one of fire areas with plain points. UpdatePassType stops the path searches,
 * clears the types in a box, lets the two Apply functions write theirs and then invalidates the
 * paths there. Fire is applied last, so its type stays where both mark a cell. The Lua entry
 * refuses to start during another update or a slab tunnel rebuild.
 */
#include "game/passability/PassType.h"

#include <string>

#include "MOR/core/crDebug.h"
#include "MOR/core/crStrID.h"
#include "VEX/pathfinding/pfPathContext.h"
#include "VEX/pathfinding/pfPathTask.h"
#include "VEX/pathfinding/pfTunnels.h"
#include "VEX/values/luaValueTypes.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geTerrain.h"
#include "MOR/core/appRegistry.h"
#include "VEX/script/luaError.h"
#include "game/passability/PassSlabLua.h"
#include "game/passability/PassTunnel.h"
#include "lua.hpp"

namespace VEX {

using MOR::nInvalidZ;
using MOR::Point;

LuaInt AmbientMaxPassRadius("const.AmbientMaxPassRadius", 10);

namespace {

const MOR::StrID s_ambientLifeAvoid("AmbientLifeAvoid");
const MOR::StrID s_fireTerrain("FireTerrain");

constexpr int32_t kUnset = int32_t(0x80000000);

// A packed point integer: x and y signed 22-bit fields, z a signed 20-bit
// one; -2^21 (x, y) and -2^19 (z) stand for 0x80000000, 2^19 - 1 for no z.
Point UnpackPoint(int64_t v)
{
	auto field22 = [](uint64_t bits) {
		// The shift left puts bit 21 into the sign bit and the shift back spreads it, so 0x3FFFFF
		// becomes -1.
		const int32_t c = int32_t(uint32_t(bits << 10)) >> 10;
		return c == -(1 << 21) ? kUnset : c;
	};
	const int32_t z = int32_t(v >> 44);
	return {field22(uint64_t(v) & 0x3FFFFF), field22((uint64_t(v) >> 22) & 0x3FFFFF),
			z == (1 << 19) - 1 ? nInvalidZ : z == -(1 << 19) ? kUnset : z};
}

// Sets the pass-type cells touching p's pass cell and its neighbours to
// type, when p's x, y lie in the box.
void MarkPassType(Terrain& terrain, const MOR::Box& box, const Point& p, int32_t type)
{
	if (p.x < box.min.x || p.x >= box.max.x || p.y < box.min.y || p.y >= box.max.y)
		return;
	const PassPoint v = VoxelOf(p);
	PassTypeGrid* grid = terrain.GetPassTypeGrid(v.IsGround() ? Terrain::kGroundLevel : v.level);
	if (!grid)
		return;
	// A pass-type cell covers two pass cells, so the range holds the types of v and its direct
	// neighbours: column 5 gives cells 2 to 3, column 4 gives 1 to 2. Cells beyond the grid are
	// skipped.
	for (int32_t j = (v.y - 1) / 2; j <= (v.y + 1) / 2; ++j)
		for (int32_t k = (v.x - 1) / 2; k <= (v.x + 1) / 2; ++k)
			if (k >= 0 && j >= 0 && k < grid->m_width && j < grid->m_height)
				grid->SetValue(k, j, uint32_t(type));
}

// Calls visit(L) with each element i of the table at index that is a table
// on top, popping it afterwards.
template <class Visit>
void ForEachTableElement(lua_State* L, int index, Visit&& visit)
{
	// The length is read once, without metamethods. A visit must leave the stack as it found it,
	// because the pop below has to remove the element itself.
	const lua_Integer n = lua_Integer(lua_rawlen(L, index));
	for (lua_Integer i = 1; i <= n; ++i) {
		lua_rawgeti(L, index, i);
		if (lua_istable(L, -1))
			visit();
		lua_pop(L, 1);
	}
}

} // namespace

void ApplyRepulsorPassTypes(lua_State* L, const MOR::Box& box)
{
	Terrain* terrain = GetTerrain();
	const int32_t type = GetPassTypeIndex(s_ambientLifeAvoid);
	if (!terrain || type < 0)
		return;
	const int top = lua_gettop(L);
	lua_getglobal(L, "g_VisitRepulsors");
	if (lua_istable(L, -1)) {
		const int repulsors = lua_gettop(L);
		ForEachTableElement(L, repulsors, [&] {
			lua_getfield(L, -1, "apply_pass");
			const bool apply = lua_toboolean(L, -1);
			// The flag just pushed lies above the element, which is therefore at -2.
			lua_getfield(L, -2, "area_positions");
			if (apply && lua_istable(L, -1)) {
				const int list = lua_gettop(L);
				const lua_Integer n = lua_Integer(lua_rawlen(L, list));
				for (lua_Integer v = 1; v <= n; ++v) {
					lua_rawgeti(L, list, v);
					lua_Integer packed = 0;
					if (!LuaToIntegerOrText(L, -1, packed))
						packed = 0;
					lua_pop(L, 1);
					MarkPassType(*terrain, box, UnpackPoint(packed), type);
				}
			}
			lua_pop(L, 2);
		});
	}
	lua_settop(L, top);
}

void ApplyFirePassTypes(lua_State* L, const MOR::Box& box)
{
	Terrain* terrain = GetTerrain();
	const int32_t type = GetPassTypeIndex(s_fireTerrain);
	if (!terrain || type < 0)
		return;
	const int top = lua_gettop(L);
	lua_getglobal(L, "g_FireAreas");
	if (lua_istable(L, -1)) {
		const int areas = lua_gettop(L);
		ForEachTableElement(L, areas, [&] {
			lua_getfield(L, -1, "fire_positions");
			if (lua_istable(L, -1)) {
				const int list = lua_gettop(L);
				const lua_Integer n = lua_Integer(lua_rawlen(L, list));
				for (lua_Integer v = 1; v <= n; ++v) {
					lua_rawgeti(L, list, v);
					const Point* p = LuaToPoint(L, -1);
					// The point is copied while its Lua value is still on the stack, and p is not
					// used after the pop.
					const Point at = p ? *p : Point{0, 0, nInvalidZ};
					lua_pop(L, 1);
					MarkPassType(*terrain, box, at, type);
				}
			}
			lua_pop(L, 1);
		});
	}
	lua_settop(L, top);
}

void UpdatePassType(lua_State* L, const MOR::Box* box)
{
	Terrain* terrain = g_Realm ? GetTerrain() : nullptr;
	if (!terrain)
		return;
	// Without a box the outermost pass cells are left out on each side.
	const MOR::Box pass = box ? terrain->WorldBoxToPassBox(*box)
							  : MOR::Box{{1, 1, 0}, {terrain->m_passWidth - 1, terrain->m_passHeight - 1,
												  Terrain::kPassLevels}};
	// No path search may read the grids while they change.
	PathTask::StopAndWait();
	terrain->ClearPassTypesInBox(pass);
	// The world box is rebuilt from the pass box, so marking and path invalidation cover the same
	// whole cells that were cleared, not just the caller's box.
	const int64_t origin = terrain->m_passOrigin, cell = Terrain::kCellSize;
	const MOR::Box world{{int32_t(origin + cell * pass.min.x), int32_t(origin + cell * pass.min.y), nInvalidZ},
						 {int32_t(origin + cell * pass.max.x), int32_t(origin + cell * pass.max.y), nInvalidZ}};
	// A type that is not configured is reported but does not stop the update. Its Apply function
	// returns without marking, and the other still works.
	std::string missing;
	for (const MOR::StrID& name : {s_ambientLifeAvoid, s_fireTerrain})
		if (GetPassTypeIndex(name) < 0)
			missing += std::string(missing.empty() ? "" : ", ") + name.Text();
	if (!missing.empty())
		MOR::LogDebug.PrintError("%s: pass type not configured: %s", "VEX::l_UpdatePassType", missing.c_str());
	ApplyRepulsorPassTypes(L, world);
	ApplyFirePassTypes(L, world);
	InvalidatePathsInBox(world);
}

namespace {

bool s_updating = false;

int l_UpdatePassType(lua_State* L)
{
	// Table reads may run metamethods; a rebuild's callbacks are scripts.
	if (s_updating || IsRebuildingSlabTunnels()) {
		LuaReportArgError(L, "VEX::l_UpdatePassType", kPassTunnelBusy, 1);
		return 0;
	}
	// Resets the flag when the function returns, so that later calls are accepted again.
	struct Running {
		Running() { s_updating = true; }
		~Running() { s_updating = false; }
	} running;
	const MOR::Box* box = LuaToBox(L, 1);
	// The copy keeps the box independent of the Lua value while the update reads script tables.
	const MOR::Box copy = box ? *box : MOR::Box{};
	UpdatePassType(L, box ? &copy : nullptr);
	return 0;
}

void RegisterPassType(lua_State* L) { lua_register(L, "UpdatePassType", l_UpdatePassType); }

LuaModuleRegistration s_passTypeRegistration("PassType", RegisterPassType);

} // namespace

} // namespace VEX
