// Forced passability: the editor marks pass cells passable or impassable
// whatever the terrain and objects say, in a circle or a box, then has the
// realm rebuild the passability of the touched area.
#include <algorithm>

#include "VEX/editor/EditorExports.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geRealmRebuild.h"
#include "VEX/world/geTerrain.h"
#include "lua.hpp"

namespace EDIT {

using MOR::Box;
using MOR::Point;
using VEX::Terrain;

namespace {

// What a passability mark rebuilds: the pass grids and what derives from them.
constexpr int32_t kPassEditRebuild = 0x411;
constexpr int32_t kHalfPassCell = Terrain::kCellSize / 2;

enum EForcedGrid { kForcedPassable, kForcedImpassable };

VEX::PassGrid* ForcedGrid(Terrain& terrain, EForcedGrid which)
{
	return which == kForcedPassable ? terrain.m_forcedPassable.get() : terrain.m_forcedImpassable.get();
}

void RebuildAfterMarks(const Box& box)
{
	if (VEX::g_Realm)
		VEX::g_Realm->RebuildGrids(box, kPassEditRebuild, false);
}

int SetForcedCircle(lua_State* L, const char* name, EForcedGrid which)
{
	Terrain* terrain = RealmTerrain(L, name);
	if (!terrain) {
		lua_pushboolean(L, false);
		return 1;
	}
	Point p;
	int32_t r = 0;
	bool set = false;
	VEX::LuaArgsStatus status;
	VEX::LuaCheckArgs(status, L, p, r, set);
	if (!status.ok) {
		VEX::LuaReportArgs(L, name, status);
		lua_pushboolean(L, false);
		return 1;
	}
	// Pass cells are marked by their minimum corner: the centre moves by
	// half a cell so that the cells around the point are taken.
	const Point c{p.x - kHalfPassCell, p.y - kHalfPassCell, p.z};
	if (VEX::PassGrid* grid = ForcedGrid(*terrain, which))
		terrain->SetPassCircle(*grid, c, r, set ? 1 : 0);
	RebuildAfterMarks(PassCircleRebuildBox(p, r));
	return 0;
}

int SetForcedBox(lua_State* L, const char* name, EForcedGrid which)
{
	Terrain* terrain = RealmTerrain(L, name);
	if (!terrain) {
		lua_pushboolean(L, false);
		return 1;
	}
	Box box;
	bool set = false;
	VEX::LuaArgsStatus status;
	VEX::LuaCheckArgs(status, L, box, set);
	if (!status.ok) {
		VEX::LuaReportArgs(L, name, status);
		lua_pushboolean(L, false);
		return 1;
	}
	if (which == kForcedImpassable)
		terrain->MarkForcedImpassable(box, set ? 1 : 0);
	else if (terrain->m_forcedPassable)
		VEX::SetPassCells(*terrain->m_forcedPassable, terrain->WorldBoxToPassBox(box), set ? 1 : 0);
	RebuildAfterMarks(box);
	return 0;
}

} // namespace

Box PassCircleRebuildBox(const Point& p, int32_t r)
{
	const auto grow = [](int32_t v, int32_t by) {
		return int32_t(std::clamp<int64_t>(int64_t(v) + by, INT32_MIN, INT32_MAX));
	};
	Box box;
	box.AddPoint(p.x - kHalfPassCell, p.y - kHalfPassCell, p.z);
	box.min.x = grow(box.min.x, -r), box.min.y = grow(box.min.y, -r);
	box.max.x = grow(box.max.x, r), box.max.y = grow(box.max.y, r);
	if (box.HasZ())
		box.min.z = grow(box.min.z, -r), box.max.z = grow(box.max.z, r);
	return box;
}

int l_SetPassableCircle(lua_State* L) { return SetForcedCircle(L, "EDIT::l_SetPassableCircle", kForcedPassable); }
int l_SetImpassableCircle(lua_State* L) { return SetForcedCircle(L, "EDIT::l_SetImpassableCircle", kForcedImpassable); }
int l_SetPassableBox(lua_State* L) { return SetForcedBox(L, "EDIT::l_SetPassableBox", kForcedPassable); }
int l_SetImpassableBox(lua_State* L) { return SetForcedBox(L, "EDIT::l_SetImpassableBox", kForcedImpassable); }

} // namespace EDIT
