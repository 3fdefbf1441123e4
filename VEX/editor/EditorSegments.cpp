// Strokes: each brush call covers the segment from the previous to the
// current brush position, with a radius around it. The stroke geometry here
// is shared by the mask brush, the value brush into any grid and the pattern
// brushes' sampler.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "MOR/grids/crComputeGrid.h"
#include "MOR/math/crPoly2D.h"
#include "MOR/math/crTrig.h"
#include "VEX/editor/EditorExports.h"
#include "VEX/values/luaValueTypes.h"
#include "VEX/world/geTerrain.h"
#include "lua.hpp"

namespace EDIT {

using MOR::Box;
using MOR::Point;
using VEX::Terrain;

namespace {

constexpr char kDrawName[] = "EDIT::l_DrawSegment";
constexpr char kBoundsName[] = "EDIT::l_GetSegmentBoundingBox";
constexpr char kGridSegmentName[] = "EDIT::l_SetGridSegment";

constexpr int32_t kCell = Terrain::kCellSize;

// Rounds to the nearest multiple of kCell for coordinates from 0 up, a half going up. The sum is
// 64-bit because adding half a cell could overflow an int32.
int32_t SnapToVertex(int32_t v) { return int32_t((int64_t(v) + kCell / 2) / kCell * kCell); }

int32_t ClampToInt32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// The length of the 2D vector from a to b, as the stroke distances take it.
int64_t Length2D(const Point& a, const Point& b)
{
	// Widened before subtracting, since the difference of two int32 coordinates may not fit 32
	// bits.
	const int64_t dx = int64_t(b.x) - a.x, dy = int64_t(b.y) - a.y;
	return int64_t(MOR::ISqrt64(uint64_t(dx * dx + dy * dy)));
}

} // namespace

int64_t SegmentDistance(const Point& a, const Point& b, const Point& p)
{
	return int64_t(MOR::ISqrt64(uint64_t(MOR::SegmentPointDist2D2(a, b, p))));
}

// The half-open range of terrain vertices within r of the segment's bounds, clipped to the map.
// With snap the caller's a and b are themselves moved onto vertices. The extra cell makes the end
// exclusive: for x = 10 cells and r = 2 cells, x0 is 8 and x1 is 13, so vertices 8 to 12 are
// visited. A stroke wholly off the map gives an end at or below its start, and loops over it do
// nothing.
VertexRect GetSegmentCellBox(const Terrain& terrain, Point& a, Point& b, int32_t r, bool snap)
{
	if (snap)
		for (Point* p : {&a, &b}) {
			p->x = SnapToVertex(p->x);
			p->y = SnapToVertex(p->y);
			if (p->z != MOR::nInvalidZ)
				p->z = SnapToVertex(p->z);
		}
	const int64_t minX = int64_t(std::min(a.x, b.x)) - r, minY = int64_t(std::min(a.y, b.y)) - r;
	const int64_t maxX = int64_t(std::max(a.x, b.x)) + r + kCell, maxY = int64_t(std::max(a.y, b.y)) + r + kCell;
	return {int32_t(std::max<int64_t>(minX / kCell, 0)), int32_t(std::max<int64_t>(minY / kCell, 0)),
			int32_t(std::min<int64_t>(maxX / kCell, terrain.m_width)),
			int32_t(std::min<int64_t>(maxY / kCell, terrain.m_height))};
}

Box WorldBoxOf(const VertexRect& rect)
{
	return {{rect.x0 * kCell, rect.y0 * kCell, MOR::nInvalidZ}, {rect.x1 * kCell, rect.y1 * kCell, MOR::nInvalidZ}};
}

// Returns the world box of the vertices visited, nil for bad arguments, or the result of
// ReportFalse without a terrain or a usable mask.
int l_DrawSegment(lua_State* L)
{
	Terrain* terrain = VEX::GetTerrain();
	if (!terrain)
		return ReportFalse(L, kDrawName, kNoTerrain);
	VEX::LuaGrid* mask = nullptr;
	Point a, b;
	int32_t inner = 0, outer = 0;
	const char* mode = "";
	FloatArg value{1.0f}, endValue;
	bool snap = false;
	int count;
	if (!ReadEditorArgs(L, kDrawName, 6, count, mask, a, b, inner, outer, mode, value, endValue, snap)) {
		lua_pushnil(L);
		return 1;
	}
	// The end value is the eighth argument; without it the stroke keeps one value along its
	// length.
	if (count < 8)
		endValue = value;
	const char* error;
	float* cells = MapSizedFloatCells(mask, *terrain, false, error);
	if (!cells)
		return ReportFalse(L, kDrawName, error);
	// Must come before the distances below are taken, because snapping moves a and b.
	const VertexRect rect = GetSegmentCellBox(*terrain, a, b, outer, snap);
	// An unknown mode stays kNone: no cell changes, but the box is still returned.
	enum { kMax, kAdd, kSet, kNone } op = kNone;
	if (strcmp(mode, "max") == 0)
		op = kMax;
	else if (strcmp(mode, "add") == 0)
		op = kAdd;
	else if (strcmp(mode, "set") == 0)
		op = kSet;
	if (op != kNone) {
		// A snapped brush is square, so its reach must take in the corners: with outer 3000 a
		// corner vertex is about 4242 away.
		const double reach = snap ? std::sqrt(2.0 * double(outer) * double(outer)) + kCell : double(outer);
		const float length = float(Length2D(a, b));
		const float v0 = value.value, v1 = endValue.value;
		for (int32_t t = rect.y0; t < rect.y1; ++t)
			for (int32_t i = rect.x0; i < rect.x1; ++i) {
				const Point p{i * kCell, t * kCell, MOR::nInvalidZ};
				const int64_t d = SegmentDistance(a, b, p);
				if (double(d) > reach)
					continue;
				// Full strength up to inner, then linear down to 0 at reach. The divisor cannot be
				// 0 here, as d lies above inner and not beyond reach.
				const float c =
					snap || d <= inner ? 1.0f : float(1.0 - double(d - inner) / (reach - double(inner)));
				// Smooths the falloff so that it is flat at both ends: with inner 1000, outer 3000
				// and d 2500, c is 0.25 and w about 0.156.
				const float w = (3.0f - 2.0f * c) * c * c;
				float& m = cells[size_t(t) * size_t(terrain->m_width) + size_t(i)];
				if (op == kMax) {
					m = std::max(m, w * v0);
				} else if (op == kAdd) {
					m = std::min(m + w * v0, 1.0f);
				} else {
					// A stroke of no length blends from its start value alone.
					const float f = length > 0.0f ? float(Length2D(a, p)) / length : 0.0f;
					// The weight mixes stroke and old value: v0 0, v1 1, f 0.25, w 0.5 over an old
					// 1 gives 0.125 + 0.5 = 0.625.
					m = ((1.0f - f) * v0 + f * v1) * w + (1.0f - w) * m;
				}
			}
	}
	VEX::LuaPushBox(L, WorldBoxOf(rect));
	return 1;
}

// Shares GetSegmentCellBox with l_DrawSegment, so the same points, outer radius and snap give the
// same box. Both failures return nil.
int l_GetSegmentBoundingBox(lua_State* L)
{
	Point a, b;
	int32_t r = 0;
	bool snap = false;
	int count;
	if (!ReadEditorArgs(L, kBoundsName, 3, count, a, b, r, snap)) {
		lua_pushnil(L);
		return 1;
	}
	Terrain* terrain = VEX::GetTerrain();
	if (!terrain) {
		Report(L, kBoundsName, kNoTerrain);
		lua_pushnil(L);
		return 1;
	}
	VEX::LuaPushBox(L, WorldBoxOf(GetSegmentCellBox(*terrain, a, b, r, snap)));
	return 1;
}

// Writes value into each unprotected cell whose corner is within r of the segment. A size of 0 or
// less writes nothing, yet the box is still returned.
int l_SetGridSegment(lua_State* L)
{
	Terrain* terrain = VEX::GetTerrain();
	if (!terrain)
		return ReportFalse(L, kGridSegmentName, kNoTerrain);
	VEX::LuaGrid* grid = nullptr;
	int32_t size = 0, r = 0;
	Point a, b;
	uint32_t value = 0;
	VEX::LuaGrid* protection = nullptr;
	int count;
	if (!ReadEditorArgs(L, kGridSegmentName, 6, count, grid, size, a, b, r, value, protection)) {
		lua_pushboolean(L, false);
		return 1;
	}
	const int64_t minX = int64_t(std::min(a.x, b.x)) - r, minY = int64_t(std::min(a.y, b.y)) - r;
	const int64_t maxX = int64_t(std::max(a.x, b.x)) + r, maxY = int64_t(std::max(a.y, b.y)) + r;
	if (size > 0) {
		// Cells whose corner lies within the clipped world bounds, both ends
		// included: the distance test then picks those within the radius.
		const auto cell = [size](int64_t v, int32_t limit) { return std::clamp<int64_t>(v, 0, limit) / size; };
		// Columns come from x and rows from y. With size 500, minX -200 and maxX 1200 give columns
		// 0 to 2.
		const int64_t j0 = cell(minX, terrain->m_worldWidth), j1 = cell(maxX, terrain->m_worldWidth);
		const int64_t i0 = cell(minY, terrain->m_worldHeight), i1 = cell(maxY, terrain->m_worldHeight);
		for (int64_t i = i0; i <= i1 && i < grid->m_height; ++i)
			for (int64_t j = j0; j <= j1 && j < grid->m_width; ++j) {
				if (protection) {
					const bool inside = j < protection->m_width && i < protection->m_height;
					// A nonzero protection value keeps the cell; beyond the protection grid its
					// default decides.
					if ((inside ? protection->GetValue(int32_t(j), int32_t(i)) : protection->m_default) != 0)
						continue;
				}
				const Point p{int32_t(j * size), int32_t(i * size), MOR::nInvalidZ};
				if (SegmentDistance(a, b, p) <= r)
					grid->SetValue(int32_t(j), int32_t(i), value);
			}
		// The + 1 is needed because j1 and i1 are the last cells themselves, not ends past them.
		grid->Compact({{int32_t(j0), int32_t(i0), 0}, {int32_t(j1) + 1, int32_t(i1) + 1, 0}});
	}
	// This is the stroke's own extent, neither clipped to the map nor aligned to cells, so it is
	// clamped to what a Point can hold.
	VEX::LuaPushBox(L, {{ClampToInt32(minX), ClampToInt32(minY), MOR::nInvalidZ},
						{ClampToInt32(maxX), ClampToInt32(maxY), MOR::nInvalidZ}});
	return 1;
}

} // namespace EDIT
