// Surface properties of height fields: slope and lighting per cell, and the
// water basins of a height grid in the terrain's height units.
//
// The basin fill works on a fill grid of one cell per 2 x 2 height cells;
// the fill grid doubles as the flood's state (65535 flooded or border, 0 not
// yet looked at, else the cell's cached ground level), so a flood needs no
// memory beyond its two lists of cells.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "MOR/math/crTrig.h"
#include "VEX/grids/luaComputeGrid.h"
#include "VEX/grids/luaGrid.h"
#include "VEX/objects/geObject.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/terrain/luaRandomMap.h"

namespace VEX {

namespace {

using HeightGrid = MOR::ComputeGrid<MOR::uint16>;
using FloatGrid = MOR::ComputeGrid<float>;

constexpr char kSlopeName[] = "VEX::lua_GridSlope";
constexpr char kOrientationName[] = "VEX::lua_GridOrientation";
constexpr char kWaterAreaName[] = "VEX::lua_GridWaterArea";
constexpr char kWaterLevelName[] = "VEX::lua_GridWaterLevel";

constexpr char kSlopeTiles[] = "nTileXY > 0 && nTileZ > 0";
constexpr char kOrientationKind[] = "gSrc->GetPersistID() == MOR::ComputeGrid<float>::PersistID";
constexpr char kWaterHeightKind[] = "gSrc->GetPersistID() == MOR::ComputeGrid<MOR::uint16>::PersistID";
constexpr char kWaterFillKind[] = "gDst->GetPersistID() == MOR::ComputeGrid<MOR::uint16>::PersistID";
constexpr char kWaterCovers[] = "gSrc->m_width >= 2 * gDst->m_width - 1 && gSrc->m_height >= 2 * gDst->m_height - 1";
constexpr char kWaterStartInside[] = "x >= 0 && x < gSrc->m_width && y >= 0 && y < gSrc->m_height";
constexpr char kWaterLevelRange[] = "z >= 0 && z <= Terrain::MAX_HEIGHT";
constexpr char kWaterAreaPositive[] = "nArea >= 0";
constexpr char kWaterErrPct[] = "nErrPct >= 0 && nErrPct < 100";

constexpr int32_t kSlopeFullTurn = 21600;
// Ground() never yields this value for a depth of 0 or more, so a cached level cannot be mistaken
// for it.
constexpr uint16_t kFloodMarked = 65535;

int ReportSlopeNothing(lua_State* L, const char* name, const char* message)
{
	LuaReportArgError(L, name, message, 1);
	return 0;
}

// The integer difference along one axis at index i of n cells: the central
// one (not halved) inside, the one-sided one at an edge; k says which (2
// central, 1 edge).
template <class Read>
void SlopeDifference(Read read, int32_t i, int32_t n, int64_t& raw, int64_t& k)
{
	// raw / k is the difference per cell, previous minus next, so it is positive where the values
	// fall. For heights 10, 14, 20 index 1 gives raw = -10 and k = 2, index 0 gives raw = -4 and k
	// = 1. Leaving the division to the caller keeps the integers exact.
	k = 1;
	if (n < 2)
		raw = 0;
	else if (i == 0)
		raw = int64_t(read(0)) - int64_t(read(1));
	else if (i == n - 1)
		raw = int64_t(read(n - 2)) - int64_t(read(n - 1));
	else
		raw = int64_t(read(i - 1)) - int64_t(read(i + 1)), k = 2;
}

// The float differences of a float grid at (x, y), in single precision.
void FloatDifferences(const FloatGrid& g, int32_t x, int32_t y, float& gx, float& gy)
{
	const int32_t W = g.m_width, H = g.m_height;
	const float* row = g.m_data + size_t(y) * W;
	auto column = [&](int32_t v) { return g.m_data[size_t(v) * W + x]; };
	// A grid one cell wide has no neighbour to compare with and counts as flat along that axis.
	if (W < 2)
		gx = 0;
	else if (x == 0)
		gx = row[0] - row[1];
	else if (x == W - 1)
		gx = row[W - 2] - row[W - 1];
	else
		gx = (row[x - 1] - row[x + 1]) / 2;
	if (H < 2)
		gy = 0;
	else if (y == 0)
		gy = column(0) - column(1);
	else if (y == H - 1)
		gy = column(H - 2) - column(H - 1);
	else
		gy = (column(y - 1) - column(y + 1)) / 2;
}

// Reads the two required tile sizes after the grids.
auto SlopeTileReader(lua_State* L, int32_t& tileXY, int32_t& tileZ)
{
	// The tile sizes are captured by reference, so the caller's variables must outlive the reader.
	return [L, &tileXY, &tileZ](int first) -> const char* {
		const int count = LuaCountArgs(L);
		if (count > first + 1)
			return ErrInvalidArgCount;
		return LuaGetArgs(first + 1, count, L, first, tileXY, tileZ);
	};
}

} // namespace

// --- GridSlope, GridOrientation -------------------------------------------------------------------

int lua_GridSlope(lua_State* L)
{
	LuaGrid* src = nullptr;
	LuaGrid* dst = nullptr;
	int32_t tileXY = 0, tileZ = 0;
	// The casts and the shared index below rely on the destination having the source's kind and
	// size.
	if (!LuaReadGridDest(L, kSlopeName, false, src, dst, SlopeTileReader(L, tileXY, tileZ)))
		return 0;
	// A positive tileZ is needed for the division in the float branch, and a positive tileXY keeps
	// the divisor of the integer branch above zero.
	if (tileXY <= 0 || tileZ <= 0) {
		LuaReportGridError(L, kSlopeName, kSlopeTiles);
		return 1;
	}
	const int32_t W = src->m_width, H = src->m_height;
	if (src->GetPersistID() == FloatGrid::PersistID) {
		const auto& s = static_cast<const FloatGrid&>(*src);
		auto& d = static_cast<FloatGrid&>(*dst);
		// The result is the sine of the slope angle: r2 / (g * g + r2) is the squared cosine. A
		// flat cell gives 0; with r = 1, gx = 1 and gy = 0 it is sqrt(1 - 1/2), about 0.707, for
		// 45 degrees.
		const float r = float(tileXY) / float(tileZ), r2 = r * r;
		for (int32_t y = 0; y < H; ++y) {
			for (int32_t x = 0; x < W; ++x) {
				float gx, gy;
				FloatDifferences(s, x, y, gx, gy);
				d.m_data[size_t(y) * W + x] = std::sqrt(1.0f - r2 / (gx * gx + gy * gy + r2));
			}
		}
	} else if (src->GetPersistID() == HeightGrid::PersistID) {
		const auto& s = static_cast<const HeightGrid&>(*src);
		auto& d = static_cast<HeightGrid&>(*dst);
		using Wide = unsigned __int128;
		for (int32_t y = 0; y < H; ++y) {
			for (int32_t x = 0; x < W; ++x) {
				int64_t dx, dy, kx, ky;
				SlopeDifference([&](int32_t i) { return s.m_data[size_t(y) * W + i]; }, x, W, dx, kx);
				SlopeDifference([&](int32_t j) { return s.m_data[size_t(j) * W + x]; }, y, H, dy, ky);
				// A, ex and ey are the run and the two rises brought to a common denominator, so
				// that no fraction is rounded early. The factors kx and ky make up for central
				// differences spanning two cells.
				const Wide A = Wide(kx * ky) * Wide(tileXY);
				const Wide ex = Wide(ky * tileZ) * Wide(dx < 0 ? -dx : dx);
				const Wide ey = Wide(kx * tileZ) * Wide(dy < 0 ? -dy : dy);
				const Wide a2 = A * A;
				// The squared cosine in units of 1 / 2^24. The shifted a2 can need up to 90 bits,
				// hence the 128-bit type. The cell becomes 4096 times the sine: 0 when flat, and
				// at 45 degrees drop is 2^23 and the cell 2896.
				const Wide drop = (a2 << 24) / (a2 + ex * ex + ey * ey);
				d.m_data[size_t(y) * W + x] = MOR::uint16(MOR::ISqrt(uint32_t((Wide(1) << 24) - drop)));
			}
		}
	} else {
		LuaReportGridError(L, kSlopeName, kGridTypeNotSupported);
	}
	return 1;
}

int lua_GridOrientation(lua_State* L)
{
	LuaGrid* src = nullptr;
	LuaGrid* dst = nullptr;
	int32_t tileXY = 0, tileZ = 0, azimuth = 0, elevation = 0;
	auto readRest = [L, &tileXY, &tileZ, &azimuth, &elevation](int first) -> const char* {
		const int count = LuaCountArgs(L);
		// The angles are optional, and clearing them here means nothing from an earlier run of the
		// reader remains when they are left out.
		azimuth = 0, elevation = 0;
		if (count > first + 3)
			return ErrInvalidArgCount;
		return LuaGetArgs(first + 1, count, L, first, tileXY, tileZ, azimuth, elevation);
	};
	if (!LuaReadGridDest(L, kOrientationName, false, src, dst, readRest))
		return 0;
	if (tileXY <= 0 || tileZ <= 0) {
		LuaReportGridError(L, kOrientationName, kSlopeTiles);
		return 1;
	}
	if (src->GetPersistID() != FloatGrid::PersistID) {
		LuaReportGridError(L, kOrientationName, kOrientationKind);
		return 1;
	}
	// Brings negative angles into 0..21599 as well: -90 becomes 21510.
	auto wrap = [](int32_t a) { return ((a % kSlopeFullTurn) + kSlopeFullTurn) % kSlopeFullTurn; };
	float sinAz, cosAz, sinEl, cosEl;
	MOR::SinCosF(wrap(azimuth), sinAz, cosAz);
	MOR::SinCosF(wrap(elevation), sinEl, cosEl);
	// A unit vector towards the light. Azimuth 0 points along +y and 5400 along +x; an elevation
	// of 5400 points straight up.
	const float lx = sinAz * cosEl, ly = cosAz * cosEl, lz = sinEl;
	const auto& s = static_cast<const FloatGrid&>(*src);
	auto& d = static_cast<FloatGrid&>(*dst);
	const float b = float(tileZ), D = float(tileXY);
	for (int32_t y = 0; y < s.m_height; ++y) {
		for (int32_t x = 0; x < s.m_width; ++x) {
			float gx, gy;
			FloatDifferences(s, x, y, gx, gy);
			// (F, G, D) is the surface normal before scaling to unit length, and the quotient is
			// its cosine with the light. It is not clamped, so cells facing away are negative. A
			// flat cell gives lz, and D > 0 keeps the root from being zero.
			const float F = gx * b, G = gy * b;
			d.m_data[size_t(y) * s.m_width + x] = (F * lx + G * ly + D * lz) / std::sqrt(F * F + G * G + D * D);
		}
	}
	return 1;
}

// --- Basin fill ------------------------------------------------------------------------------------

namespace {

// When filled is false, level and area carry no result and the callers put in their own values.
// The area counts fill cells, not height cells.
struct BasinResult {
	bool filled = false;
	int64_t level = 0;
	int64_t area = 0;
};

// Floods outward from a start cell, wave by wave. Run() overwrites the whole fill grid, and
// Ground() reads heights without bounds checks, so the grids must have passed CheckBasinGrids
// first.
class BasinFill {
public:
	BasinFill(const HeightGrid& heights, HeightGrid& fill, int32_t depth)
		: m_heights(heights), m_fill(fill), m_depth(depth)
	{
	}

	// area >= 1: the level whose basin comes nearest area within tolerance;
	// else the basin below level.
	BasinResult Run(int32_t x, int32_t y, int64_t level, int64_t area, int64_t tolerance)
	{
		const int32_t We = m_fill.m_width, He = m_fill.m_height;
		// Fill cell i is centred on height cell 2 * i, so x = 7 and x = 8 both start from fill
		// cell 4.
		const int32_t si = (x + 1) / 2, sj = (y + 1) / 2;
		if (si < 2 || si > We - 2 || sj < 2 || sj > He - 2)
			return {};
		const bool byArea = area >= 1;
		const int64_t startGround = Ground(si, sj);
		// One above the start's ground is the lowest level that floods the start cell at all.
		int64_t L = byArea ? startGround + 1 : level;
		if (startGround >= L)
			return {};

		m_fill.FillCells(0);
		// The marked border stops the flood, so the steps to neighbours need no bounds checks. It
		// also keeps Ground() away from the outermost cells, whose surroundings reach outside the
		// height grid.
		for (int32_t i = 0; i < We; ++i)
			m_fill.m_data[i] = m_fill.m_data[size_t(He - 1) * We + i] = kFloodMarked;
		for (int32_t j = 0; j < He; ++j)
			m_fill.m_data[size_t(j) * We] = m_fill.m_data[size_t(j) * We + We - 1] = kFloodMarked;
		m_fill.m_data[size_t(sj) * We + si] = kFloodMarked;
		// The start cell is already counted. A previous of 0 means that no lower level has been
		// completed.
		int64_t count = 1, previous = 0;
		std::vector<int32_t> current, next;
		current.reserve(size_t(2) * (We + He));
		next.reserve(size_t(2) * (We + He));
		current.push_back(sj * We + si);
		const int32_t steps[4] = {-1, 1, -We, We}; // left, right, up, down
		for (;;) {
			next.clear();
			int64_t added = 0;
			for (const int32_t cell : current) {
				bool shore = false;
				for (const int32_t step : steps) {
					const int32_t n = cell + step;
					MOR::uint16& state = m_fill.m_data[n];
					if (state == kFloodMarked)
						continue;
					// Ground() can itself return 0 when the depth is large. That cell is not
					// mistaken for a new one later, because L is at least 1 here and the next test
					// floods it at once.
					if (state == 0)
						state = MOR::uint16(Ground(n % We, n / We));
					if (state < L) {
						state = kFloodMarked;
						++count, ++added;
						next.push_back(n);
					} else {
						// A dry neighbour makes this cell part of the shore, which the search by
						// area keeps in its list so that a higher level can continue from there.
						shore = true;
					}
				}
				if (byArea && shore)
					next.push_back(cell);
			}
			if (byArea) {
				// A level is finished when a wave adds nothing. Stopping early at twice the area
				// is sound: the previous count was below the area and so is at least as near,
				// which means the partial count is never returned.
				if (added == 0 || count >= 2 * area) {
					if (count >= area - tolerance) {
						// The nearer of the last two levels wins, the lower one on a tie. For area
						// 100 and tolerance 5, counts of 80 and then 130 return the level with 80,
						// while 60 and then 96 return the one with 96.
						if (std::abs(previous - area) <= std::abs(count - area)) {
							// Even the lowest level spreads too far, so there is no basin of about
							// this size.
							if (previous == 0)
								return {};
							return {true, L - 1, previous};
						}
						return {true, L, count};
					}
					// The next level goes on from the shore cells.
					previous = count;
					// The level must stay below the flood marker, or marked cells could no longer
					// be told from ground.
					if (++L >= kFloodMarked)
						return {};
				}
			}
			// With a given level the flood has run out. In the search by area no shore is left to
			// rise over, so what was flooded is the answer.
			if (next.empty())
				return {true, L, count};
			current.swap(next);
		}
	}

private:
	// The lowest height around fill cell (i, j), kept clear of the state
	// values and lowered by the depth.
	int64_t Ground(int32_t i, int32_t j) const
	{
		const int32_t Wh = m_heights.m_width;
		int32_t lowest = 65535;
		// The 5 x 5 blocks of adjacent fill cells overlap, so a narrow low channel between them is
		// not missed. For i = We - 2 the last column read is 2 * We - 2, just inside the width
		// CheckBasinGrids demands.
		for (int32_t y = 2 * j - 2; y <= 2 * j + 2; ++y)
			for (int32_t x = 2 * i - 2; x <= 2 * i + 2; ++x)
				lowest = std::min<int32_t>(lowest, m_heights.m_data[size_t(y) * Wh + x]);
		lowest = std::clamp(lowest, 1, 65534);
		// Lowering the ground makes the flood reach further: with depth 20 a lowest height of 500
		// counts as 480 and floods from level 481.
		return std::max(lowest - m_depth, 0);
	}

	const HeightGrid& m_heights;
	HeightGrid& m_fill;
	int32_t m_depth;
};

// The checks of both water functions: null or the failed one.
const char* CheckBasinGrids(const LuaGrid& heights, const LuaGrid& fill, int64_t x, int64_t y)
{
	// The kinds are checked before anything else because the callers cast both grids on the
	// strength of this.
	if (heights.GetPersistID() != HeightGrid::PersistID)
		return kWaterHeightKind;
	if (fill.GetPersistID() != HeightGrid::PersistID)
		return kWaterFillKind;
	if (int64_t(heights.m_width) < 2 * int64_t(fill.m_width) - 1 ||
		int64_t(heights.m_height) < 2 * int64_t(fill.m_height) - 1)
		return kWaterCovers;
	if (x < 0 || x >= heights.m_width || y < 0 || y >= heights.m_height)
		return kWaterStartInside;
	return nullptr;
}

// A world position as a height cell: (p + 300) / 600.
int64_t BasinCell(int64_t v) { return (v + 300) / 600; }

} // namespace

int lua_GridWaterArea(lua_State* L)
{
	LuaGrid* heights = nullptr;
	LuaGrid* fill = nullptr;
	int32_t x = 0, y = 0, level = 0;
	MOR::Point p{};
	GameObject* object = nullptr;
	int64_t cx = 0, cy = 0, z = 0;
	// The readers return null on success. The forms are tried in turn: cell and level, then a
	// world point, then an object whose position serves as the point.
	if (!LuaGetExactArgs(L, heights, fill, x, y, level)) {
		cx = x, cy = y, z = level;
	} else {
		const char* error = LuaGetExactArgs(L, heights, fill, p);
		if (error && !LuaGetExactArgs(L, heights, fill, object))
			p = object->GetPos(), error = nullptr;
		// When no form fits, the first one is read again so that its message is the one reported.
		if (error)
			return ReportSlopeNothing(L, kWaterAreaName, LuaGetExactArgs(L, heights, fill, x, y, level));
		// World positions go to the nearest height cell: 899 gives 1, and 900 gives 2.
		cx = BasinCell(p.x), cy = BasinCell(p.y);
		// Two world units make one height unit. A missing z becomes -1, which the range check
		// below refuses.
		z = p.z == MOR::nInvalidZ ? -1 : p.z / 2;
	}
	if (const char* error = CheckBasinGrids(*heights, *fill, cx, cy))
		return ReportSlopeNothing(L, kWaterAreaName, error);
	if (z < 0 || z > 65535)
		return ReportSlopeNothing(L, kWaterAreaName, kWaterLevelRange);
	BasinFill basin(static_cast<const HeightGrid&>(*heights), static_cast<HeightGrid&>(*fill), 0);
	// An area of 0 selects the flood to a given level.
	const BasinResult result = basin.Run(int32_t(cx), int32_t(cy), z, 0, 0);
	lua_pushinteger(L, result.filled ? result.area : 0);
	return 1;
}

int lua_GridWaterLevel(lua_State* L)
{
	LuaGrid* heights = nullptr;
	LuaGrid* fill = nullptr;
	int32_t x = 0, y = 0, area = 0, depth = 0, percent = 0;
	MOR::Point p{};
	GameObject* object = nullptr;
	const int count = LuaCountArgs(L);
	int64_t cx = 0, cy = 0;
	if (!LuaGetArgs(5, count, L, 1, heights, fill, x, y, area, depth, percent)) {
		cx = x, cy = y;
	} else {
		// A failed attempt may have written these optional values, and they would survive if the
		// next form leaves them out.
		depth = 0, percent = 0;
		const char* error = LuaGetArgs(4, count, L, 1, heights, fill, p, area, depth, percent);
		if (error) {
			depth = 0, percent = 0;
			if (!LuaGetArgs(4, count, L, 1, heights, fill, object, area, depth, percent))
				p = object->GetPos(), error = nullptr;
		}
		if (error)
			return ReportSlopeNothing(L, kWaterLevelName,
									  LuaGetArgs(5, count, L, 1, heights, fill, x, y, area, depth, percent));
		cx = BasinCell(p.x), cy = BasinCell(p.y);
	}
	if (const char* error = CheckBasinGrids(*heights, *fill, cx, cy))
		return ReportSlopeNothing(L, kWaterLevelName, error);
	// An area of 0 passes, but Run() then takes it as a flood to level 0, which finds no basin, so
	// the script gets 0 and 0.
	if (area < 0)
		return ReportSlopeNothing(L, kWaterLevelName, kWaterAreaPositive);
	if (percent < 0 || percent >= 100)
		return ReportSlopeNothing(L, kWaterLevelName, kWaterErrPct);
	// The depth arrives in world units and is halved to height units; the resulting level is
	// doubled again on return.
	BasinFill basin(static_cast<const HeightGrid&>(*heights), static_cast<HeightGrid&>(*fill), depth / 2);
	// Rounded to the nearest cell: 5 percent of 130 is (650 + 50) / 100 = 7.
	const int64_t tolerance = (int64_t(area) * percent + 50) / 100;
	const BasinResult result = basin.Run(int32_t(cx), int32_t(cy), 0, area, tolerance);
	lua_pushinteger(L, result.filled ? result.level * 2 : 0);
	// Without a basin the requested area is handed back beside a level of 0.
	lua_pushinteger(L, result.filled ? result.area : area);
	return 2;
}

} // namespace VEX
