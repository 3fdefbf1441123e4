// The editor's exchange of terrain grids with scripts: regions of the
// terrain's grids copied out to grid values and written back, two grids
// compared region by region, and live references to the terrain's grids.
//
// A name fixes the terrain grid, its cell size in world units and its
// origin; the height and type maps, which the terrain keeps as raw arrays,
// are seen through compute grids that borrow the terrain's storage.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "MOR/grids/crComputeGrid.h"
#include "MOR/grids/crHierarchicalGrid.h"
#include "VEX/editor/EditorExports.h"
#include "VEX/grids/luaGrid.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/values/luaValueTypes.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geTerrain.h"
#include "lua.hpp"

namespace EDIT {

// Argument kinds of the exchange, apart so that the shared readers of other
// files in the same build unit stay visible.
namespace exchange_args {

// A box argument that may be nil (then the whole map).
struct OptionalBox {
	// Keeps its default value when the argument is nil, so read it only when given is true.
	MOR::Box box;
	bool given = false;
};
// Returns null on success, as the readers it is used beside do. Nil counts as success and leaves
// given false, which the callers take as a request for their own default area.
inline const char* LuaReadArg(lua_State* L, int index, OptionalBox& out)
{
	if (lua_isnil(L, index))
		return nullptr;
	// Set before the box is read, so a box that fails to read also leaves given true. The returned
	// error has to be checked first.
	out.given = true;
	return VEX::LuaReadArg(L, index, out.box);
}

} // namespace exchange_args

using MOR::Box;
using MOR::Grid;
using MOR::Point;
using VEX::Terrain;

namespace {

constexpr char kGetGridName[] = "EDIT::l_GetGrid";
constexpr char kSetGridName[] = "EDIT::l_SetGrid";
constexpr char kDifferenceName[] = "EDIT::l_GetGridDifference";
constexpr char kGridRefName[] = "EDIT::l_GetGridRef";

// These texts are what Report hands to the script side as the reason of a failure; the last one is
// a prefix to which l_GetGridRef adds the name.
constexpr char kEmptyBounds[] = "!bxBounds.IsEmpty()";
constexpr char kEmptyName[] = "name.m_uLen > 0";
constexpr char kNoHeightMap[] = "pTerrain->GetHeightPtr()";
constexpr char kNoTypeMap[] = "pTerrain->GetTypePtr()";
constexpr char kUnsupportedRef[] = "Unsupported grid reference name: ";

// What the rebuilds after a written grid cover.
constexpr int32_t kExchangePassRebuild = 0x411;
constexpr int32_t kExchangeGrassRebuild = 0x200;

constexpr int32_t kExchangeCell = Terrain::kCellSize;

enum EGridKind { kHeight, kType, kGrass, kColorize, kImpassability, kPassability, kPass };

// One row of the name table. The functions below take the cell size, the origin and the class of a
// result grid from it, so a new terrain grid needs a row here as well as a case in TerrainGrid,
// ReadRegion and l_SetGrid.
struct TerrainGridName {
	const char* name;
	EGridKind kind;
	// Box coordinates are divided by this to get cells, so it must never be zero.
	int32_t cell;       // world units per cell
	bool passOrigin;    // counted from the pass origin, else from 0
	uint32_t persistId; // the kind of grid made from it
};

constexpr TerrainGridName kTerrainGrids[] = {
	{"height", kHeight, kExchangeCell, false, MOR::ComputeGrid<MOR::uint16>::PersistID},
	{"terrain_type", kType, kExchangeCell, false, MOR::ComputeGrid<MOR::uint8>::PersistID},
	{"grass_density", kGrass, 2400, false, MOR::HierarchicalGrid<16, 8>::PersistID},
	{"colorize", kColorize, 1200, false, MOR::HierarchicalGrid<16, 32>::PersistID},
	{"impassability", kImpassability, kExchangeCell, true, VEX::PassGrid::PersistID},
	{"passability", kPassability, kExchangeCell, true, VEX::PassGrid::PersistID},
	{"pass", kPass, kExchangeCell, true, VEX::PassGrid::PersistID},
};

// Finds the row whose name matches exactly, case included, or null. The lengths are compared first
// because the text comes with its own length: "pass" has 4 characters and so cannot match the row
// "passability". The returned pointer refers to the constant table and stays valid.
const TerrainGridName* FindTerrainGrid(const VEX::LuaText& name)
{
	for (const TerrainGridName& row : kTerrainGrids)
		if (strlen(row.name) == name.length && memcmp(row.name, name.text, name.length) == 0)
			return &row;
	return nullptr;
}

// A compute grid over cells it does not own: deleting it leaves them.
template <class T>
std::unique_ptr<MOR::ComputeGrid<T>> BorrowCells(T* cells, int32_t w, int32_t h)
{
	auto view = std::make_unique<MOR::ComputeGrid<T>>();
	view->m_width = w, view->m_height = h;
	view->m_data = cells;
	// Without this flag the view would free the terrain's own array when it is destroyed. The view
	// holds a bare pointer, so it must not be used after the terrain replaces or frees that array.
	view->m_borrowed = true;
	return view;
}

// The terrain grid of a name, for the span of one call; null when the
// terrain lacks it.
class TerrainGrid {
public:
	// Height and type get a fresh view held by m_view, while the other kinds point straight at
	// grids the terrain owns. In both cases writes through Get() reach the terrain itself.
	TerrainGrid(Terrain& terrain, EGridKind kind)
	{
		switch (kind) {
		case kHeight:
			if (terrain.m_heights)
				m_view = BorrowCells(terrain.m_heights, terrain.m_width, terrain.m_height);
			// The view is empty when the terrain has no height array, which makes Get() return
			// null just as a missing grid of another kind does.
			m_grid = m_view.get();
			break;
		case kType:
			if (terrain.m_types)
				m_view = BorrowCells(terrain.m_types, terrain.m_typeWidth, terrain.m_typeHeight);
			m_grid = m_view.get();
			break;
		case kGrass: m_grid = terrain.m_grass.get(); break;
		case kColorize: m_grid = terrain.m_colorization.get(); break;
		case kImpassability: m_grid = terrain.m_forcedImpassable.get(); break;
		case kPassability: m_grid = terrain.m_forcedPassable.get(); break;
		case kPass: m_grid = terrain.m_passGround.get(); break;
		}
	}
	Grid* Get() const { return m_grid; }

private:
	// Filled for height and type alone. For those two kinds the pointer from Get() dies with this
	// object; for the others it lives as long as the terrain's grid.
	std::unique_ptr<Grid> m_view;
	Grid* m_grid = nullptr;
};

// The z range counts only when the box has one, so a flat box without z is not taken for empty.
bool IsEmptyBounds(const Box& box) { return box.IsEmpty() || (box.HasZ() && box.min.z >= box.max.z); }

// Carries no z, so a request for "pass" without bounds reads the ground grid and not the level
// grids.
Box WholeMap(const Terrain& terrain)
{
	return {{0, 0, MOR::nInvalidZ}, {terrain.m_worldWidth, terrain.m_worldHeight, MOR::nInvalidZ}};
}

// The cells of a grid that a world box reads: from (x0, y0), w x h of them.
struct CellRegion {
	int32_t x0 = 0, y0 = 0, w = 0, h = 0;
};

// An inverted range gives 0 and not a negative size, so a box that lies wholly beyond the clamped
// limits turns into an empty region.
int32_t Span(int64_t from, int64_t to) { return int32_t(std::max<int64_t>(to - from, 0)); }

// Turns a world box into cells, with a rounding rule that differs by kind. The sums are done in 64
// bits because rounding up adds almost a cell to a coordinate that may already be near the 32-bit
// limit.
CellRegion ReadRegion(const Terrain& terrain, const TerrainGridName& name, const Box& box)
{
	const int64_t minX = box.min.x, minY = box.min.y, maxX = box.max.x, maxY = box.max.y;
	const int64_t o = terrain.m_passOrigin;
	switch (name.kind) {
	case kHeight:
	case kType: {
		// The start rounds down and the end rounds up, so a cell that is partly covered is read
		// whole: a box from 0 to one unit past the first cell gives two type cells. Both ends are
		// held to the map.
		const int64_t x0 = std::max<int64_t>(0, minX / kExchangeCell), y0 = std::max<int64_t>(0, minY / kExchangeCell);
		const int32_t w = name.kind == kHeight ? terrain.m_width : terrain.m_typeWidth;
		const int32_t h = name.kind == kHeight ? terrain.m_height : terrain.m_typeHeight;
		const int64_t x1 = std::min<int64_t>((maxX + kExchangeCell - 1) / kExchangeCell, w);
		const int64_t y1 = std::min<int64_t>((maxY + kExchangeCell - 1) / kExchangeCell, h);
		// The height map's region holds both end vertices.
		const int64_t extra = name.kind == kHeight ? 1 : 0;
		// Cells lie between vertices, so a height region needs one more column and row than the
		// cells it spans: a box of two cells from 0 reads vertices 0, 1 and 2.
		return {int32_t(x0), int32_t(y0), Span(x0, x1 + extra), Span(y0, y1 + extra)};
	}
	case kGrass:
	case kColorize: {
		// Here both ends round down, so a last cell that is only partly covered is left out. With
		// grass cells of 2400, a box from 0 to 5000 gives cells 0 and 1.
		const int64_t x0 = minX / name.cell, y0 = minY / name.cell;
		return {int32_t(x0), int32_t(y0), Span(x0, maxX / name.cell), Span(y0, maxY / name.cell)};
	}
	case kImpassability:
	case kPassability: {
		// These grids start at the pass origin, so it is subtracted before the division, and the
		// box is first cut to the area that leaves the origin's margin free on both sides of the
		// world.
		const int64_t x0 = (std::max(o, minX) - o) / kExchangeCell, y0 = (std::max(o, minY) - o) / kExchangeCell;
		// Subtracting 1 before the division and adding 1 after it rounds up without adding a cell
		// at an exact border: an end exactly one cell from the origin gives 1, and one unit more
		// gives 2.
		const int64_t x1 = (std::min<int64_t>(maxX, terrain.m_worldWidth - o) - o - 1) / kExchangeCell + 1;
		const int64_t y1 = (std::min<int64_t>(maxY, terrain.m_worldHeight - o) - o - 1) / kExchangeCell + 1;
		return {int32_t(x0), int32_t(y0), Span(x0, x1), Span(y0, y1)};
	}
	case kPass: {
		// Inside the outer ring of pass cells.
		const Box pass = terrain.WorldBoxToPassBox(box);
		return {pass.min.x, pass.min.y, Span(pass.min.x, pass.max.x), Span(pass.min.y, pass.max.y)};
	}
	}
	return {};
}

Box RegionBox(const CellRegion& region)
{
	return {{region.x0, region.y0, MOR::nInvalidZ}, {region.x0 + region.w, region.y0 + region.h, MOR::nInvalidZ}};
}

// The pass cells of the box's level range: a cell is set where it is
// passable on any level of the range that has a grid.
void CopyPassLevels(Terrain& terrain, const Box& box, const CellRegion& region, Grid& out)
{
	const Box pass = terrain.WorldBoxToPassBox(box);
	// Cells are only ever set here and never cleared, which joins the levels with a logical or.
	// The output must therefore arrive filled with zeros, as l_GetGrid prepares it.
	for (int32_t level = pass.min.z; level < pass.max.z; ++level) {
		// Level grids are published through atomic pointers. The acquire load makes the contents
		// written before a matching release store visible here.
		const VEX::PassGrid* grid = terrain.LevelPassGrids()[level].load(std::memory_order_acquire);
		if (!grid)
			continue;
		for (int32_t y = 0; y < region.h; ++y)
			for (int32_t x = 0; x < region.w; ++x)
				if (grid->IsInside(region.x0 + x, region.y0 + y) && grid->GetValue(region.x0 + x, region.y0 + y))
					out.SetValue(x, y, 1);
	}
}

// The reference painted onto the height vertices: each non-zero reference
// cell sets the vertices of its corners and between.
void PaintHeightMask(const Terrain& terrain, const Box& box, const Grid& reference, int32_t refCell, Grid& out)
{
	// Height cells per reference cell. With k = 4, reference cell 1 paints vertices 4 to 8, and
	// cell 2 starts again at 8: neighbours share their border vertices.
	const int32_t k = std::max(1, refCell / kExchangeCell);
	const int64_t rx0 = std::max<int64_t>(0, box.min.x / refCell), ry0 = std::max<int64_t>(0, box.min.y / refCell);
	const int64_t rx1 = std::min<int64_t>((int64_t(box.max.x) + refCell - 1) / refCell, reference.m_width - 1);
	const int64_t ry1 = std::min<int64_t>((int64_t(box.max.y) + refCell - 1) / refCell, reference.m_height - 1);
	for (int64_t ry = ry0; ry < ry1; ++ry)
		for (int64_t rx = rx0; rx < rx1; ++rx) {
			if (reference.GetValue(int32_t(rx), int32_t(ry)) == 0)
				continue;
			// The end is exclusive, hence the extra 1 for the far corner, and it is cut to the map
			// so that cells at the border do not paint past the last vertex.
			const int64_t vx1 = std::min<int64_t>(rx * k + k + 1, terrain.m_width);
			const int64_t vy1 = std::min<int64_t>(ry * k + k + 1, terrain.m_height);
			for (int64_t vy = ry * k; vy < vy1; ++vy)
				for (int64_t vx = rx * k; vx < vx1; ++vx)
					out.SetValue(int32_t(vx), int32_t(vy), 1);
		}
}

int PushNil(lua_State* L)
{
	lua_pushnil(L);
	return 1;
}

} // namespace

// Gives a copy of the region, plus a mask grid when a reference is used. Failures with a report
// give nil, and an unknown name gives no results at all. The copy is independent of the terrain;
// l_GetGridRef is the way to a live grid.
int l_GetGrid(lua_State* L)
{
	Terrain* terrain = VEX::GetTerrain();
	if (!terrain) {
		Report(L, kGetGridName, kNoTerrain);
		return PushNil(L);
	}
	VEX::LuaText nameArg;
	exchange_args::OptionalBox bounds;
	VEX::LuaGrid* reference = nullptr;
	int32_t refCell = 0;
	int count;
	if (!ReadEditorArgs(L, kGetGridName, 1, count, nameArg, bounds, reference, refCell))
		return PushNil(L);
	const Box box = bounds.given ? bounds.box : WholeMap(*terrain);
	if (IsEmptyBounds(box)) {
		Report(L, kGetGridName, kEmptyBounds);
		return PushNil(L);
	}
	const TerrainGridName* name = FindTerrainGrid(nameArg);
	if (!name)
		return 0;
	const TerrainGrid source(*terrain, name->kind);
	const CellRegion region = ReadRegion(*terrain, *name, box);
	// The new grid is left on the Lua stack by this call, so the order in which grids are created
	// is the order of the results.
	Grid* result = VEX::NewGridByPersistId(L, name->persistId);
	result->Init(region.w, region.h, 0);
	// Both a reference and a positive cell size are needed; otherwise the copy is plain. This test
	// also protects the divisions by refCell further down.
	const bool masked = reference && refCell > 0;
	if (!masked) {
		// A z range asks for the passability joined over its levels. If the terrain lacks the grid
		// in the plain case, the script still receives a grid of the right size holding zeros.
		if (name->kind == kPass && box.HasZ())
			CopyPassLevels(*terrain, box, region, *result);
		else if (source.Get())
			result->CopyRect(*source.Get(), RegionBox(region), {0, 0, 0});
		return 1;
	}
	const int32_t cell = name->cell;
	// The region's width measured in reference cells. With grass cells of 2400 and a reference of
	// 600, 3 cells become 12 mask cells; with colorize cells of 1200 and a reference of 2400, 5
	// cells become 2.
	const int32_t maskW = refCell < cell ? region.w * (cell / refCell) : region.w / std::max(1, refCell / cell);
	const int32_t maskH = refCell < cell ? region.h * (cell / refCell) : region.h / std::max(1, refCell / cell);
	Grid* outMask = VEX::NewGridByPersistId(L, VEX::PassGrid::PersistID);
	if (name->kind == kHeight) {
		outMask->Init(region.w, region.h, 0);
		// Heights sit on vertices while the reference marks areas, so the reference is first
		// painted onto a map-sized vertex grid. The copy then sees source and mask at the same
		// cell size, and the returned mask has the size of the region.
		VEX::PassGrid vertices(terrain->m_width, terrain->m_height, 0);
		PaintHeightMask(*terrain, box, *reference, refCell, vertices);
		if (source.Get())
			result->CopyRectMasked(*source.Get(), RegionBox(region), {0, 0, 0}, kExchangeCell, vertices, kExchangeCell, outMask);
	} else {
		outMask->Init(maskW, maskH, 0);
		if (source.Get())
			result->CopyRectMasked(*source.Get(), RegionBox(region), {0, 0, 0}, cell, *reference, refCell, outMask);
	}
	return 2;
}

// Success returns nothing, a missing terrain gives false and unreadable arguments give nil. The
// box says where the grid lands on the terrain.
int l_SetGrid(lua_State* L)
{
	Terrain* terrain = VEX::GetTerrain();
	if (!terrain)
		return ReportFalse(L, kSetGridName, kNoTerrain);
	VEX::LuaText nameArg;
	VEX::LuaGrid* grid = nullptr;
	exchange_args::OptionalBox bounds;
	VEX::LuaGrid* reference = nullptr;
	int32_t refCell = 0;
	int count;
	if (!ReadEditorArgs(L, kSetGridName, 2, count, nameArg, grid, bounds, reference, refCell))
		return PushNil(L);
	const TerrainGridName* name = FindTerrainGrid(nameArg);
	// "pass" can be read but not written through here, and it is dropped without a report just as
	// an unknown name is.
	if (!name || name->kind == kPass)
		return 0;
	const Box box = bounds.given ? bounds.box : WholeMap(*terrain);
	const TerrainGrid target(*terrain, name->kind);
	const int64_t minX = box.min.x, minY = box.min.y, maxX = box.max.x, maxY = box.max.y;
	int64_t x0, y0, w, h;
	if (name->passOrigin) {
		const int64_t o = terrain->m_passOrigin;
		x0 = (minX - o) / kExchangeCell, y0 = (minY - o) / kExchangeCell;
		w = (maxX - o - 1) / kExchangeCell + 1 - x0, h = (maxY - o - 1) / kExchangeCell + 1 - y0;
	} else {
		// Both ends round down, so a last cell that is partly covered is not written: with
		// colorize cells of 1200, a box from 0 to 3000 writes cells 0 and 1.
		x0 = minX / name->cell, y0 = minY / name->cell;
		w = maxX / name->cell - x0, h = maxY / name->cell - y0;
	}
	if (Grid* destination = target.Get()) {
		// Lives until the end of this block, so the copy runs inside it and it has ended before
		// the invalidation and the rebuilds start.
		Terrain::HeightWrite write;
		// The source is always read from its own cell (0, 0): the grid holds just the region, not
		// the whole map. Clamping makes an inverted box copy nothing.
		const Box from{{0, 0, MOR::nInvalidZ},
					   {int32_t(std::clamp<int64_t>(w, 0, INT32_MAX)), int32_t(std::clamp<int64_t>(h, 0, INT32_MAX)),
						MOR::nInvalidZ}};
		const Point at{int32_t(x0), int32_t(y0), 0};
		if (reference && refCell > 0)
			destination->CopyRectMasked(*grid, from, at, name->cell, *reference, refCell, nullptr);
		else
			destination->CopyRect(*grid, from, at);
	}
	// What depends on the written cells is refreshed after the copy, since doing it earlier would
	// work from the old values.
	switch (name->kind) {
	case kHeight:
		terrain->InvalidateHeight(box);
		if (VEX::g_Realm)
			VEX::g_Realm->RebuildGrids(box, kExchangePassRebuild, false);
		// Comes last, once the new heights are in place and the realm's grids have been rebuilt
		// from them.
		ResetObjectsZ(box);
		break;
	case kType: terrain->InvalidateType(box); break;
	case kColorize: {
		const int32_t c = name->cell;
		// The box passed on is in colorize cells, not world units. It is widened by one terrain
		// cell on each side, then the start rounds down and the end rounds up, so cells that
		// merely touch the changed area are included.
		terrain->InvalidateColorization(
			{{int32_t(std::max<int64_t>(minX - kExchangeCell, 0) / c), int32_t(std::max<int64_t>(minY - kExchangeCell, 0) / c), MOR::nInvalidZ},
			 {int32_t(std::clamp<int64_t>((maxX + kExchangeCell + c - 1) / c, 0, INT32_MAX)),
			  int32_t(std::clamp<int64_t>((maxY + kExchangeCell + c - 1) / c, 0, INT32_MAX)), MOR::nInvalidZ}});
		break;
	}
	case kGrass:
		if (VEX::g_Realm)
			VEX::g_Realm->RebuildGrids(box, kExchangeGrassRebuild, false);
		break;
	case kImpassability:
	case kPassability:
		if (VEX::g_Realm)
			VEX::g_Realm->RebuildGrids(box, kExchangePassRebuild, false);
		break;
	// Already turned away above; the case only completes the switch.
	case kPass: break;
	}
	return 0;
}

// Returns three values: the differing part of the first grid, the same part of the second, and the
// world box around it. Both grids are indexed with terrain cells, so they are expected to start at
// the map's origin, unlike the region grid that l_SetGrid takes.
int l_GetGridDifference(lua_State* L)
{
	Terrain* terrain = VEX::GetTerrain();
	if (!terrain)
		return ReportFalse(L, kDifferenceName, kNoTerrain);
	VEX::LuaText nameArg;
	VEX::LuaGrid *a = nullptr, *b = nullptr;
	exchange_args::OptionalBox bounds;
	int32_t cellArg = 0;
	int count;
	if (!ReadEditorArgs(L, kDifferenceName, 3, count, nameArg, a, b, bounds, cellArg)) {
		lua_pushboolean(L, false);
		return 1;
	}
	const TerrainGridName* name = FindTerrainGrid(nameArg);
	// "pass" is handled like an unknown name: the cell size then comes from the argument, the
	// origin is 0 and the results take the class of the first grid.
	if (name && name->kind == kPass)
		name = nullptr;
	const int32_t cell = name ? name->cell : cellArg;
	const int32_t o = name && name->passOrigin ? terrain->m_passOrigin : 0;
	const uint32_t kind = name ? name->persistId : a->GetPersistID();

	// Missing or empty bounds compare the full extent of the first grid.
	CellRegion search{0, 0, a->m_width, a->m_height};
	if (bounds.given && !IsEmptyBounds(bounds.box)) {
		// A script may leave the cell size at 0. World bounds cannot be turned into cells then, so
		// nothing is searched and the division is avoided.
		if (cell == 0) {
			search = {};
		} else {
			const Box& box = bounds.box;
			const int64_t x0 = (int64_t(box.min.x) - o) / cell, y0 = (int64_t(box.min.y) - o) / cell;
			search = {int32_t(x0), int32_t(y0), Span(x0, (int64_t(box.max.x) - o) / cell),
					  Span(y0, (int64_t(box.max.y) - o) / cell)};
		}
	}
	// Reading the default outside a grid lets two grids of different sizes be compared without a
	// special case.
	const auto valueAt = [](const Grid& g, int32_t x, int32_t y) {
		return g.IsInside(x, y) ? g.GetValue(x, y) : g.m_default;
	};
	Box differ;
	bool any = false;
	for (int32_t y = search.y0; y < search.y0 + search.h; ++y)
		for (int32_t x = search.x0; x < search.x0 + search.w; ++x)
			if (valueAt(*a, x, y) != valueAt(*b, x, y)) {
				// The first difference starts the box and later ones widen it, with exclusive
				// ends. Differences at (7, 2) and (3, 5) give min (3, 2) and max (8, 6), so parts
				// of 5 by 4 cells.
				if (!any)
					differ = {{x, y, MOR::nInvalidZ}, {x + 1, y + 1, MOR::nInvalidZ}}, any = true;
				else
					differ.min.x = std::min(differ.min.x, x), differ.min.y = std::min(differ.min.y, y),
					differ.max.x = std::max(differ.max.x, x + 1), differ.max.y = std::max(differ.max.y, y + 1);
			}
	const int32_t dw = differ.max.x - differ.min.x, dh = differ.max.y - differ.min.y;
	for (const Grid* from : {a, b}) {
		Grid* part = VEX::NewGridByPersistId(L, kind);
		if (!part) {
			// Nil keeps the place of a grid that could not be made, so the box stays the third
			// result.
			lua_pushnil(L);
			continue;
		}
		part->Init(dw, dh, 0);
		if (any)
			part->CopyRect(*from, differ, {0, 0, 0});
	}
	// The way back from cells to world units: with colorize cells of 1200, cells 3 to 8 become
	// 3600 to 9600. For grids counted from the pass origin, the origin is added again.
	const auto world = [cell, o](int32_t v) { return int32_t(int64_t(v) * cell + o); };
	VEX::LuaPushBox(L, {{world(differ.min.x), world(differ.min.y), MOR::nInvalidZ},
						{world(differ.max.x), world(differ.max.y), MOR::nInvalidZ}});
	return 3;
}

// Hands out the terrain's grid itself, so script writes change the terrain at once. Nothing is
// invalidated or rebuilt here, in contrast to l_SetGrid.
int l_GetGridRef(lua_State* L)
{
	Terrain* terrain = VEX::GetTerrain();
	if (!terrain) {
		Report(L, kGridRefName, kNoTerrain);
		return 0;
	}
	VEX::LuaText nameArg;
	if (const char* error = lua_gettop(L) < 1 ? VEX::ErrInvalidArgCount : VEX::LuaReadArg(L, 1, nameArg)) {
		Report(L, kGridRefName, error);
		return 0;
	}
	if (nameArg.length == 0) {
		Report(L, kGridRefName, kEmptyName);
		return 0;
	}
	const TerrainGridName* name = FindTerrainGrid(nameArg);
	if (!name) {
		// The text is built with its explicit length, and the string has to outlive the Report
		// call that reads it.
		const std::string message = kUnsupportedRef + std::string(nameArg.text, nameArg.length);
		Report(L, kGridRefName, message.c_str());
		return 0;
	}
	switch (name->kind) {
	case kHeight:
		if (!terrain->m_heights) {
			Report(L, kGridRefName, kNoHeightMap);
			return 0;
		}
		// The view was made just for this reference, so it is released from its unique_ptr and
		// passed with true; grids that the terrain owns are passed with false.
		VEX::LuaPushGridRef(L, BorrowCells(terrain->m_heights, terrain->m_width, terrain->m_height).release(), true);
		return 1;
	case kType:
		if (!terrain->m_types) {
			Report(L, kGridRefName, kNoTypeMap);
			return 0;
		}
		VEX::LuaPushGridRef(L, BorrowCells(terrain->m_types, terrain->m_typeWidth, terrain->m_typeHeight).release(), true);
		return 1;
	case kPass: {
		// Only the first layer's grids exist: the ground grid and the
		// level grids.
		const int32_t layer = lua_type(L, 3) == LUA_TNUMBER ? int32_t(lua_tointeger(L, 3)) : 0;
		if (layer != 0)
			return 0;
		VEX::PassGrid* grid = nullptr;
		// Tests the exact Lua type, so a numeric string counts as no level and gives the ground
		// grid, as nil does.
		if (lua_type(L, 2) != LUA_TNUMBER) {
			grid = terrain->m_passGround.get();
		} else {
			const lua_Integer level = lua_tointeger(L, 2);
			// The level is checked before it is used as an index. One out of range leaves the
			// pointer null and ends like a level without a grid, with no results.
			if (level >= 0 && level < Terrain::kPassLevels)
				grid = terrain->LevelPassGrids()[level].load(std::memory_order_acquire);
		}
		if (!grid)
			return 0;
		VEX::LuaPushGridRef(L, grid, false);
		return 1;
	}
	default: {
		// The temporary is gone after this line. The pointer survives because the kinds that get
		// here are owned by the terrain; height and type would dangle, which is why they have
		// their own cases.
		Grid* grid = TerrainGrid(*terrain, name->kind).Get();
		if (!grid)
			return 0;
		VEX::LuaPushGridRef(L, grid, false);
		return 1;
	}
	}
}

} // namespace EDIT
