// Height fields for map generation: what a viewer cannot see, the highest
// cell of a box, hydraulic and thermal erosion, and neighbour differences.
//
// Erosion runs its flow step in a fixed number of bands of rows, the even
// bands and then the odd ones. A band adds into the rows just outside it,
// which belong to its neighbours; those never run at the same time, and
// every cell's accumulators receive their additions in the same order at
// any worker count, so the result is the same to the bit.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

#include "MOR/tasks/crTask.h"
#include "VEX/objects/geObject.h"
#include "VEX/world/geTerrain.h"
#include "VEX/grids/luaComputeGrid.h"
#include "VEX/grids/luaGrid.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/terrain/luaRandomMap.h"

namespace VEX {

namespace {

using OccludeGrid = MOR::ComputeGrid<MOR::uint16>;
using ErosionGrid = MOR::ComputeGrid<float>;

// Computes on the raw cells of height grids for scripts; arguments are checked first, so a refused
// call leaves the grids unchanged. Occlusion fills the rays from the viewer before the octants
// between them, because the octants read the rays. Erosion alternates two halves: flow reads three
// grids and gathers changes in accumulators, then the changes are applied and the accumulators
// cleared. Neighbour differences overwrite the grid they read, so their direction of travel
// matters. The highest-cell search and the test of an object against an occlusion grid only read.
constexpr char kOccludeName[] = "VEX::lua_GridOccludeHeight";
constexpr char kMaxHeightName[] = "VEX::lua_GridGetMaxHeight";
constexpr char kErosionName[] = "VEX::GridErosion";
constexpr char kNeighborDiffName[] = "VEX::lua_GridNeighborDiff";

constexpr char kOccludeSrcKind[] = "gSrc->GetPersistID() == MOR::ComputeGrid<DType>::PersistID";
constexpr char kOccludeSame[] = "CheckSameGrids(gSrc, gDst)";
constexpr char kOccludeOffset[] = "goffset >= 0 && goffset <= max_v";
constexpr char kOccludeViewer[] = "x0 >= 0 && x0 < w && y0 >= 0 && y0 < h";
constexpr char kMaxHeightEnd[] = "x1 > 0 && x1 <= w && y1 > 0 && y1 <= h";
constexpr char kIsOccludedName[] = "VEX::lua_GridIsOccluded";
constexpr char kIsOccludedBorder[] = "g_iPassBorder > 0";
constexpr char kIsOccludedOnMap[] = "bxMap.Point2DInside(ptPos2D)";
constexpr char kIsOccludedKind[] = "gGrid->GetPersistID() == MOR::ComputeGrid<MOR::uint16>::PersistID";
constexpr char kErosionHeightKind[] = "gHeight->GetPersistID() == MOR::ComputeGrid<float>::PersistID";
constexpr char kErosionWater[] = "CheckSameGrids(gHeight, gWater)";
constexpr char kErosionSediment[] = "CheckSameGrids(gHeight, gSediment)";
constexpr char kErosionIterations[] = "nIterations > 0";

// Added to divisors that can be 0: the water of a dry cell and the drop sums of a flat one.
constexpr float kErosionEpsilon = 1.1920929e-7f;
// The flow step's bands: at most this many, of at least two rows each.
constexpr int32_t kErosionMaxBands = 64;

int ReportOccludeNothing(lua_State* L, const char* name, const char* message)
{
	LuaReportArgError(L, name, message, 1);
	return 0;
}

int ReportOccludeValue(lua_State* L, const char* name, const char* message, bool truth, bool isNil)
{
	LuaReportArgError(L, name, message, 1);
	if (isNil)
		lua_pushnil(L);
	else
		lua_pushboolean(L, truth);
	return 1;
}

// A cell behind the sight line that reaches s is raised to it.
MOR::uint16 OccludedCell(MOR::uint16 ground, float s)
{
	// Ground above the line is visible and stays. A negative s loses to any ground, so the cast
	// below only sees values from 0 to 65535 and cuts off the fraction.
	if (float(ground) > s)
		return ground;
	return MOR::uint16(int32_t(std::min(65535.0f, s)));
}

void OccludeHeights(const OccludeGrid& src, OccludeGrid& dst, int32_t x0, int32_t y0, int32_t h0)
{
	// Heights are carried outward in dst: a cell is judged by cells one step nearer the viewer,
	// which hold the sight line where they are hidden. src is read only at the cell being written,
	// so both may be the same grid.
	const int32_t W = src.m_width, H = src.m_height;
	auto at = [W](int32_t x, int32_t y) { return size_t(y) * W + x; };
	const float viewer = float(h0);
	dst.m_data[at(x0, y0)] = src.m_data[at(x0, y0)];
	// The rays: left, right, up, down, up-left, down-left, up-right, down-right.
	const int32_t rays[8][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
	for (const auto& r : rays) {
		// An axis the ray does not move along sets no limit; a diagonal stops at the nearer edge.
		const int32_t nx = r[0] < 0 ? x0 : r[0] > 0 ? W - x0 - 1 : INT32_MAX;
		const int32_t ny = r[1] < 0 ? y0 : r[1] > 0 ? H - y0 - 1 : INT32_MAX;
		const int32_t n = std::min(nx, ny);
		for (int32_t d = 1; d <= n; ++d) {
			const size_t cell = at(x0 + r[0] * d, y0 + r[1] * d);
			// Nothing stands between the viewer and a direct neighbour, and the formula below
			// would divide by 0.
			if (d == 1) {
				dst.m_data[cell] = src.m_data[cell];
				continue;
			}
			// Extends the line from the viewer through the previous cell by one step. With the
			// viewer at 100 and 120 at distance 2 it reaches (120 * 3 - 100) / 2 = 130 at distance
			// 3: ground of 125 is raised to 130, ground of 140 stays.
			const float p = dst.m_data[at(x0 + r[0] * (d - 1), y0 + r[1] * (d - 1))];
			dst.m_data[cell] = OccludedCell(src.m_data[cell], (p * float(d) - viewer) / float(d - 1));
		}
	}
	// The octants between the rays: major axis x or y, and the two signs.
	MOR::GameTasks.ParallelFor(8, [&](int32_t octant) {
		// The octants can run at once, because each writes only cells with 0 < b < a in its own
		// direction, never a ray. Bit 0 gives the sign along the major axis, bit 1 along the minor
		// one.
		const bool majorX = octant < 4;
		const int32_t sa = (octant & 1) ? 1 : -1, sb = (octant & 2) ? 1 : -1;
		auto cellOf = [&](int32_t a, int32_t b, int32_t& x, int32_t& y) {
			x = x0 + (majorX ? sa * a : sb * b);
			y = y0 + (majorX ? sb * b : sa * a);
			return x >= 0 && x < W && y >= 0 && y < H;
		};
		for (int32_t a = 2;; ++a) {
			int32_t x, y;
			if (!cellOf(a, 0, x, y))
				break; // the major axis left the grid
			for (int32_t b = 1; b < a && cellOf(a, b, x, y); ++b) {
				int32_t px, py, qx, qy;
				cellOf(a - 1, b, px, py);
				cellOf(a - 1, b - 1, qx, qy);
				const float near = dst.m_data[at(px, py)], far = dst.m_data[at(qx, qy)];
				// The sight line to (a, b) crosses the previous column at b - b / a, so the cell
				// at b - 1 gets the share b / a. For a = 4 and b = 1 the crossing is at 0.75:
				// three quarters of near, one quarter of far.
				const float q = near + (far - near) * float(b) / float(a);
				dst.m_data[at(x, y)] = OccludedCell(src.m_data[at(x, y)], (q * float(a) - viewer) / float(a - 1));
			}
		}
	});
}

} // namespace

// --- GridOccludeHeight, GridGetMaxHeight ----------------------------------------------------------

int lua_GridOccludeHeight(lua_State* L)
{
	LuaGrid* src = nullptr;
	LuaGrid* dst = nullptr;
	int32_t x0 = 0, y0 = 0, offset = 0;
	MOR::Point viewer{};
	const int count = LuaCountArgs(L);
	// Tries x and y first, then a point given in grid cells. When both forms fail, the first is
	// read again to report its error.
	if (LuaGetArgs(4, count, L, 1, src, dst, x0, y0, offset)) {
		offset = 0;
		if (LuaGetArgs(3, count, L, 1, src, dst, viewer, offset))
			return ReportOccludeNothing(L, kOccludeName, LuaGetArgs(4, count, L, 1, src, dst, x0, y0, offset));
		x0 = viewer.x, y0 = viewer.y;
	}
	const char* error = src->GetPersistID() != OccludeGrid::PersistID					? kOccludeSrcKind
						: !CheckSameGrids(*src, *dst)									? kOccludeSame
						: offset < 0 || offset > 65535									? kOccludeOffset
						: x0 < 0 || x0 >= src->m_width || y0 < 0 || y0 >= src->m_height ? kOccludeViewer
																						: nullptr;
	if (error)
		return ReportOccludeValue(L, kOccludeName, error, false, true);
	const auto& s = static_cast<const OccludeGrid&>(*src);
	// The viewer stands at most at the top of the 16-bit range.
	const int32_t h0 = std::min(int32_t(s.m_data[size_t(y0) * s.m_width + x0]) + offset, 65535);
	OccludeHeights(s, static_cast<OccludeGrid&>(*dst), x0, y0, h0);
	lua_pushboolean(L, true);
	return 1;
}

// The end is exclusive: it may equal the grid size, while the start may not. An end not past the
// start scans nothing and returns the start cell.
int lua_GridGetMaxHeight(lua_State* L)
{
	LuaGrid* grid = nullptr;
	int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
	MOR::Box box{};
	if (LuaGetExactArgs(L, grid, x0, y0, x1, y1)) {
		if (LuaGetExactArgs(L, grid, box))
			return ReportOccludeNothing(L, kMaxHeightName, LuaGetExactArgs(L, grid, x0, y0, x1, y1));
		x0 = box.min.x, y0 = box.min.y, x1 = box.max.x, y1 = box.max.y;
	}
	if (grid->GetPersistID() != OccludeGrid::PersistID)
		return ReportOccludeValue(L, kMaxHeightName, kOccludeSrcKind, false, true);
	const int32_t w = grid->m_width, h = grid->m_height;
	if (x0 < 0 || x0 >= w || y0 < 0 || y0 >= h)
		return ReportOccludeValue(L, kMaxHeightName, kOccludeViewer, false, true);
	if (x1 <= 0 || x1 > w || y1 <= 0 || y1 > h)
		return ReportOccludeValue(L, kMaxHeightName, kMaxHeightEnd, false, true);
	const auto& g = static_cast<const OccludeGrid&>(*grid);
	int32_t best = g.m_data[size_t(y0) * w + x0], bx = x0, by = y0;
	for (int32_t y = y0; y < y1; ++y) {
		for (int32_t x = x0; x < x1; ++x) {
			const int32_t v = g.m_data[size_t(y) * w + x];
			if (v > best)
				best = v, bx = x, by = y;
		}
	}
	lua_pushinteger(L, best);
	lua_pushinteger(L, bx);
	lua_pushinteger(L, by);
	return 3;
}

// --- GridIsOccluded -------------------------------------------------------------------------------

int lua_GridIsOccluded(lua_State* L)
{
	GameObject* object = nullptr;
	LuaGrid* grid = nullptr;
	if (const char* error = LuaGetExactArgs(L, object, grid))
		return ReportOccludeNothing(L, kIsOccludedName, error);
	const Terrain* terrain = GetTerrain();
	if (!terrain)
		return ReportOccludeValue(L, kIsOccludedName, kNoMapP, false, true);
	if (grid->GetPersistID() != OccludeGrid::PersistID)
		return ReportOccludeValue(L, kIsOccludedName, kIsOccludedKind, false, true);
	const int64_t B = terrain->m_passOrigin;
	if (B <= 0)
		return ReportOccludeValue(L, kIsOccludedName, kIsOccludedBorder, false, true);
	// Not hidden is told by returning no value: here, in the interior and at the end.
	if (!object->IsOnMap())
		return 0;
	const MOR::Point p = object->GetPos();
	const int64_t Wm = terrain->m_worldWidth, Hm = terrain->m_worldHeight;
	const int64_t x = p.x, y = p.y;
	if (x < 0 || x >= Wm || y < 0 || y >= Hm)
		return ReportOccludeValue(L, kIsOccludedName, kIsOccludedOnMap, true, false);
	if (x >= B && x < Wm - B && y >= B && y < Hm - B)
		return 0; // the playable interior
	const auto& g = static_cast<const OccludeGrid&>(*grid);
	const int64_t gx = x * g.m_width / Wm, gy = y * g.m_height / Hm;
	if (gx < 0 || gx >= g.m_width || gy < 0 || gy >= g.m_height)
		return lua_pushboolean(L, true), 1;
	const int32_t cell = g.m_data[size_t(gy) * g.m_width + gx];
	// A cell of 0 counts as hidden without comparing heights.
	if (cell == 0)
		return lua_pushboolean(L, true), 1;
	// Depth in the border band: 1 at its inner edge, B at the map's edge, 0 outside the band. With
	// B 1000 and an extent of 10000, 999 and 9000 give 1, while 0 and 9999 give 1000.
	auto depth = [B](int64_t v, int64_t extent) -> int64_t {
		if (v < B)
			return B - v;
		if (v > extent - B - 1)
			return v - (extent - B) + 1;
		return 0;
	};
	// The smaller depth as a percentage below 100: depths 900 and 700 with B 1000 give 70000 /
	// 1001 = 69. An object in the band on one axis only gets 0.
	const int32_t v = int32_t(std::min(depth(x, Wm), depth(y, Hm)) * 100 / (B + 1));
	// Adding half of 600 picks the nearest vertex: 899 gives 1, 900 gives 2. The clamp keeps the
	// index on the map.
	const int64_t u = std::clamp<int64_t>(x + 300, 0, Wm - 1), w = std::clamp<int64_t>(y + 300, 0, Hm - 1);
	const int32_t ground = terrain->m_heights[size_t(w / 600) * terrain->m_width + size_t(u / 600)];
	MOR::Box bounds{};
	object->GetObjectBBox(bounds);
	// The sum wraps at 32 bits.
	const int32_t seen = int32_t(uint32_t(v) * 2u * uint32_t(ground) + uint32_t(100 - v) * uint32_t(bounds.max.z));
	if (cell * 200 >= seen)
		return lua_pushboolean(L, true), 1;
	return 0;
}

// --- GridErosion -----------------------------------------------------------------------------------

namespace {

// Script values after scaling; talus is a drop in height between neighbouring cells.
struct ErosionParams {
	float rain, capacity, evaporation, dissolving, slopeTransfer, slopeRemoval, talus;
};

struct ErosionCell {
	float water, sediment, height;
};

// Keeps plain pointers to the cells of three equally sized grids, which must outlive it and are
// changed by Run. The accumulators start at zero, as ApplyRow leaves them after a pass.
class Erosion {
public:
	Erosion(ErosionGrid& height, ErosionGrid& water, ErosionGrid& sediment, const ErosionParams& k)
		: m_W(height.m_width), m_H(height.m_height), m_h(height.m_data), m_w(water.m_data),
		  m_s(sediment.m_data), m_k(k), m_acc(std::make_unique<ErosionCell[]>(size_t(m_W) * m_H))
	{
	}

	// The stages of a pass must not overlap: all flow, then the edge copy, then applying. Flow
	// writes accumulators only, so every row sees the state from the start of the pass.
	void Run(int64_t passes)
	{
		const size_t n = size_t(m_W) * m_H;
		// The first cell stands for the whole water grid: exactly 0 gives every cell a first rain,
		// any other value continues with the water passed in.
		if (n > 0 && m_w[0] == 0.0f)
			std::fill(m_w, m_w + n, m_k.rain);
		const int32_t interior = m_H - 2;
		// With one-row bands, two bands of the same phase would both add to the row between them.
		// A height of 102 gives 50 bands of 2 rows, 1026 gives 64 of 16. A height below 3 gives no
		// bands and so no flow.
		const int32_t bands = interior < 2 ? (interior > 0 ? 1 : 0) : std::min(kErosionMaxBands, interior / 2);
		for (int64_t pass = 0; pass < passes; ++pass) {
			for (int32_t phase = 0; phase < 2; ++phase) {
				const int32_t inPhase = (bands - phase + 1) / 2;
				MOR::GameTasks.ParallelFor(inPhase, [&](int32_t i) {
					const int32_t band = 2 * i + phase;
					const int32_t y0 = 1 + int32_t(int64_t(band) * interior / bands);
					const int32_t y1 = 1 + int32_t(int64_t(band + 1) * interior / bands);
					for (int32_t y = y0; y < y1; ++y)
						FlowRow(y);
				});
			}
			CopyEdges();
			MOR::GameTasks.ParallelFor(m_H, [&](int32_t y) { ApplyRow(y); });
		}
	}

private:
	size_t At(int32_t x, int32_t y) const { return size_t(y) * m_W + x; }

	void FlowRow(int32_t y)
	{
		static constexpr int32_t kSteps[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0},
												 {1, 0},   {-1, 1}, {0, 1},  {1, 1}};
		for (int32_t x = 1; x < m_W - 1; ++x) {
			const size_t c = At(x, y);
			const float S = m_h[c] + m_w[c] + m_s[c];
			float drops[8], terrain[8];
			float dropSum = 0, surfaceSum = S, terrainSum = 0, terrainMax = 0;
			int32_t lower = 0;
			for (int k = 0; k < 8; ++k) {
				const size_t nb = At(x + kSteps[k][0], y + kSteps[k][1]);
				const float Sk = m_h[nb] + m_w[nb] + m_s[nb];
				drops[k] = Sk < S ? S - Sk : 0.0f;
				if (Sk < S) {
					dropSum += drops[k];
					surfaceSum += Sk;
					++lower;
				}
				const bool diagonal = kSteps[k][0] != 0 && kSteps[k][1] != 0;
				const float dh = m_h[c] - m_h[nb];
				// A diagonal neighbour is farther away by the root of 2, so a drop of 10 counts as
				// 7.07.
				terrain[k] = diagonal ? std::max(0.0f, dh * 0.70710677f) : std::max(0.0f, dh);
				terrainSum += terrain[k];
				terrainMax = std::max(terrainMax, terrain[k]);
			}
			// Levels the cell with its lower neighbours, but never gives away more water than it
			// holds. At S 10 beside 4 and 7 the mean is 7 and the excess 3; with enough water, the
			// drops of 6 and 3 split it into 2 and 1.
			const float excess = S - surfaceSum / float(lower + 1);
			const float moving = excess < 0 ? 0.0f : std::min(m_w[c], excess);
			const float concentration = m_s[c] / (m_w[c] + kErosionEpsilon);
			const float U = std::max(0.0f, terrainMax - m_k.talus);
			for (int k = 0; k < 8; ++k) {
				ErosionCell& to = m_acc[At(x + kSteps[k][0], y + kSteps[k][1])];
				if (drops[k] > 0) {
					const float w = moving * drops[k] / (dropSum + kErosionEpsilon);
					to.water += w;
					to.sediment += w * concentration;
				}
				to.height += U * terrain[k] / (terrainSum + kErosionEpsilon);
			}
			ErosionCell& self = m_acc[c];
			self.water -= moving;
			self.sediment -= concentration * moving;
			// Ground above the talus limit goes to the lower neighbours; the part below it is
			// taken off at the rate slopeRemoval and given to none. With talus 100, a steepest
			// drop of 150 and a rate of 0.5, the neighbours gain 50 and the cell loses 100 * 0.5 +
			// 50 = 100.
			self.height -= (terrainMax - U) * m_k.slopeRemoval + U;
		}
	}

	// Border cells take the accumulators of their nearest interior cell.
	void CopyEdges()
	{
		// Without an interior there is nothing to copy, and std::clamp requires a low bound that
		// is not above the high one.
		if (m_W < 3 || m_H < 3)
			return;
		auto copy = [this](int32_t x, int32_t y) {
			m_acc[At(x, y)] = m_acc[At(std::clamp(x, 1, m_W - 2), std::clamp(y, 1, m_H - 2))];
		};
		for (int32_t y = 1; y < m_H - 1; ++y)
			copy(0, y), copy(m_W - 1, y);
		for (int32_t x = 0; x < m_W; ++x)
			copy(x, 0), copy(x, m_H - 1);
	}

	void ApplyRow(int32_t y)
	{
		for (int32_t x = 0; x < m_W; ++x) {
			const size_t c = At(x, y);
			ErosionCell& a = m_acc[c];
			// Evaporation comes before settling, so the remaining water decides what is carried:
			// 800 water at a capacity of 0.01 hold 8, and of 12 sediment the other 4 join the
			// ground.
			float water = (m_w[c] + a.water) * (1.0f - m_k.evaporation);
			const float sediment1 = m_s[c] + a.sediment;
			const float deposit = std::max(0.0f, sediment1 - water * m_k.capacity);
			const float height1 = deposit + m_h[c] + a.height * m_k.slopeTransfer;
			// Higher ground gets more rain: 1.5 times the base amount at 32768.
			water = water + (height1 * (1.0f / 65536.0f) + 1.0f) * m_k.rain;
			m_w[c] = water;
			// Uses the water after the rain, and takes at most height1 so that the ground does not
			// end below 0.
			const float dissolved = std::min(height1, water * m_k.dissolving);
			m_h[c] = height1 - dissolved;
			m_s[c] = sediment1 - deposit + dissolved;
			a = {};
		}
	}

	int32_t m_W, m_H;
	float* m_h;
	float* m_w;
	float* m_s;
	ErosionParams m_k;
	std::unique_ptr<ErosionCell[]> m_acc;
};

} // namespace

int lua_GridErosion(lua_State* L)
{
	LuaGrid* height = nullptr;
	LuaGrid* water = nullptr;
	LuaGrid* sediment = nullptr;
	int32_t iterations = 1, rain = 10, capacity = 10, evaporation = 500, dissolving = 10, transfer = 500,
			removal = 1000, talus = 2700, scale = 1000;
	LuaArgsStatus status;
	if (!LuaReadArgRange<1>(L, status, 12, 3, height, water, sediment, iterations, rain, capacity, evaporation,
							dissolving, transfer, removal, talus, scale))
		return ReportOccludeNothing(L, kErosionName, status.Text());
	const char* error = height->GetPersistID() != ErosionGrid::PersistID ? kErosionHeightKind
						: !CheckSameGrids(*height, *water)				? kErosionWater
						: !CheckSameGrids(*height, *sediment)			? kErosionSediment
						: iterations <= 0								? kErosionIterations
																		: nullptr;
	if (error)
		return ReportOccludeValue(L, kErosionName, error, false, false);
	const float s = float(scale);
	// With the defaults, rain is 10 * 500 / 1000 = 5. talus is not divided by scale: it is an
	// angle in minutes of arc, and 2700 is 45 degrees, tangent 1, a drop of 600.
	const ErosionParams k{float(rain) * 500.0f / s,
						  float(capacity) / s,
						  float(evaporation) / s,
						  float(dissolving) / s,
						  float(transfer) / s,
						  float(removal) / s,
						  std::tan(float(talus) * 0.00029088822f) * 600.0f};
	Erosion erosion(static_cast<ErosionGrid&>(*height), static_cast<ErosionGrid&>(*water),
					static_cast<ErosionGrid&>(*sediment), k);
	// Runs one pass more than iterations, added in 64 bits so that the largest count does not
	// overflow.
	erosion.Run(int64_t(iterations) + 1);
	lua_pushboolean(L, true);
	return 1;
}

// --- GridNeighborDiff ------------------------------------------------------------------------------

namespace {

template <class T>
void NeighborDiff(MOR::ComputeGrid<T>& g, bool forward)
{
	// Differences run from the far end, where the neighbour is still unchanged; sums run from the
	// near end, where it is already restored. The casts wrap, and the sums undo that: in uint8 the
	// row 5, 3 becomes 5, 254, and 5 + 254 = 259 comes back as 3.
	const int32_t W = g.m_width, H = g.m_height;
	T* c = g.m_data;
	auto at = [W](int32_t x, int32_t y) { return size_t(y) * W + x; };
	if (forward) {
		for (int32_t y = 0; y < H; ++y)
			for (int32_t x = W - 1; x >= 1; --x)
				c[at(x, y)] = T(c[at(x, y)] - c[at(x - 1, y)]);
		for (int32_t x = 0; x < W; ++x)
			for (int32_t y = H - 1; y >= 1; --y)
				c[at(x, y)] = T(c[at(x, y)] - c[at(x, y - 1)]);
	} else {
		// The columns were differenced last, so they are summed first.
		for (int32_t x = 0; x < W; ++x)
			for (int32_t y = 1; y < H; ++y)
				c[at(x, y)] = T(c[at(x, y)] + c[at(x, y - 1)]);
		for (int32_t y = 0; y < H; ++y)
			for (int32_t x = 1; x < W; ++x)
				c[at(x, y)] = T(c[at(x, y)] + c[at(x - 1, y)]);
	}
}

} // namespace

int lua_GridNeighborDiff(lua_State* L)
{
	LuaGrid* grid = nullptr;
	LuaBoolOrName direction;
	if (const char* error = LuaGetExactArgs(L, grid, direction))
		return ReportOccludeNothing(L, kNeighborDiffName, error);
	// nil is accepted and counts as false, so it sums the differences back.
	if (!lua_isnil(L, 2) && !lua_isboolean(L, 2))
		return ReportOccludeNothing(L, kNeighborDiffName, "Expected boolean or nil");
	const bool forward = lua_toboolean(L, 2);
	if (grid->GetPersistID() == MOR::ComputeGrid<MOR::uint8>::PersistID)
		NeighborDiff(static_cast<MOR::ComputeGrid<MOR::uint8>&>(*grid), forward);
	else if (grid->GetPersistID() == MOR::ComputeGrid<MOR::uint16>::PersistID)
		NeighborDiff(static_cast<MOR::ComputeGrid<MOR::uint16>&>(*grid), forward);
	else
		return ReportOccludeValue(L, kNeighborDiffName, kGridTypeNotSupported, false, true);
	lua_pushboolean(L, true);
	return 1;
}

} // namespace VEX
