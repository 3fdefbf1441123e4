// Editing operations on the terrain: heights in a circle, types in a box or
// a circle (also by slope or by replacing one type), remapping every type,
// the forced-passability grids and clearing pass data. An edited height or
// type becomes the new base, so its XOR mask value is cleared; the changed
// area is announced. Callers ask for a rebuild of the area afterwards.
#include <algorithm>

#include "MOR/math/crTrig.h"
#include "VEX/world/geRealmRebuild.h"
#include "VEX/world/geTerrain.h"

namespace VEX {

using MOR::Box;
using MOR::nInvalidZ;
using MOR::Point;

namespace {

constexpr int32_t kCell = Terrain::kCellSize;
// Returned when an edit changed nothing, so a caller can tell that no area needs a rebuild.
constexpr Box kEmptyBox{{0, 0, nInvalidZ}, {0, 0, nInvalidZ}};

// An index as the editing ranges take it: below 0 (or absurdly large) 0,
// above hi hi.
int32_t ClampIndex(int64_t v, int32_t hi)
{
	if (v < 0 || v >= 4194304)
		return 0;
	// A map too small for the operation can give a negative hi; raising it to 0 keeps std::min
	// from returning a negative index.
	return int32_t(std::min<int64_t>(v, std::max(hi, 0)));
}

int64_t Sq(int64_t v) { return v * v; }

// A range of cells from lo to hi (inclusive) on both axes, clamped.
struct CellRange {
	int32_t x0, y0, x1, y1;
};
// Division drops the remainder, so each limit becomes the cell it falls in, and both end cells
// belong to the range. Callers widen their limits first, then test each cell exactly.
CellRange Range(int64_t x0, int64_t y0, int64_t x1, int64_t y1, int32_t hiX, int32_t hiY)
{
	return {ClampIndex(x0 / kCell, hiX), ClampIndex(y0 / kCell, hiY), ClampIndex(x1 / kCell, hiX),
			ClampIndex(y1 / kCell, hiY)};
}

} // namespace

Box Terrain::SetHeightCircle(const Point& c, int32_t a, int32_t b, int32_t height, int32_t mode)
{
	if (!m_heights || m_width < 2 || m_height < 2)
		return kEmptyBox;
	// Heights are stored halved to fit 16 bits, so a height of 5000 is written as 2500. Clamping
	// comes first, which turns a negative height into 0.
	const int64_t t = std::clamp(height, 0, MAX_HEIGHT_SCALED) / 2;
	const int64_t A = a, Bv = b;
	const CellRange r = Range(c.x - Bv - 600, c.y - Bv - 600, c.x + Bv + 600, c.y + Bv + 600, m_width - 2, m_height - 2);
	bool changed = false;
	{
		// The write object lives only for this block, so it is gone before InvalidateHeight runs
		// below.
		HeightWrite write;
		for (int32_t j = r.y0; j <= r.y1; ++j)
			for (int32_t i = r.x0; i <= r.x1; ++i) {
				// Squares are taken in 64 bits, because a distance above 46340 units would already
				// overflow a 32-bit square.
				const uint64_t d2 = uint64_t(Sq(int64_t(kCell) * i - c.x) + Sq(int64_t(kCell) * j - c.y));
				uint16_t& stored = m_heights[size_t(j) * m_width + i];
				const int64_t old = stored;
				int64_t value;
				// Within radius a the target height applies in full. Mode 1 can only lower a
				// vertex and mode 2 can only raise it; other modes set it either way.
				if (d2 <= uint64_t(Sq(A))) {
					value = t;
					if (mode == 1)
						value = std::min(t, old);
					else if (mode == 2)
						value = std::max(t, old);
				} else if (d2 <= uint64_t(Sq(Bv))) {
					value = old;
					if (A != Bv) {
						const int64_t root = int64_t(MOR::ISqrt64(d2));
						// Blends linearly from the target at radius a to the old height at radius
						// b. With a = 1000, b = 3000, t = 2000 and old = 1000, a vertex at
						// distance 2000 gets 1000 * -1000 / 2000 + 2000 = 1500. Multiplying before
						// dividing keeps the precision, and the A != Bv test keeps the divisor
						// from being zero.
						value = (root - A) * (old - t) / (Bv - A) + t;
					}
					if (mode == 1)
						value = std::min(value, old);
					else if (mode == 2)
						value = std::max(value, old);
				} else {
					continue;
				}
				stored = uint16_t(std::clamp<int64_t>(value, 0, 0xFFFF));
				// The mask is cleared for each vertex within the circle, even one whose height
				// stays as it was.
				if (m_heightXor)
					m_heightXor->SetValue(i, j, 0);
				changed |= stored != old;
			}
	}
	if (!changed)
		return kEmptyBox;
	auto clampInt = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
	// The box is the circle's own bounding square, not the widened search range. The sums are made
	// in 64 bits and clamped, so a circle near the int32 limits cannot wrap round.
	const Box box{{clampInt(int64_t(c.x) - Bv), clampInt(int64_t(c.y) - Bv), nInvalidZ},
				  {clampInt(int64_t(c.x) + Bv), clampInt(int64_t(c.y) + Bv), nInvalidZ}};
	InvalidateHeight(box);
	return box;
}

namespace {

// Gives a type cell its type and clears its mask; true when it changed.
bool PaintType(Terrain& t, int32_t i, int32_t j, int32_t type)
{
	// The indices are not checked here: callers must pass a cell inside the type map and have
	// tested m_types. Only the low 8 bits of type are kept, for the comparison as well as the
	// store.
	uint8_t& cell = t.m_types[size_t(j) * t.m_typeWidth + i];
	const bool changed = cell != uint8_t(type);
	cell = uint8_t(type);
	if (t.m_typeXor)
		t.m_typeXor->SetValue(i, j, 0);
	return changed;
}

// The announcement of the circle operations: the range's corners, clipped
// to the world.
void AnnounceRange(Terrain& t, const CellRange& r)
{
	t.InvalidateType({{std::min(kCell * r.x0, t.m_worldWidth), std::min(kCell * r.y0, t.m_worldHeight), nInvalidZ},
					  {std::min(kCell * r.x1, t.m_worldWidth), std::min(kCell * r.y1, t.m_worldHeight), nInvalidZ}});
}

} // namespace

void Terrain::SetTypeBox(const Box& box, int32_t type)
{
	if (!m_types || m_typeWidth < 1 || m_typeHeight < 1)
		return;
	// The type map is one smaller than the vertex grid on each axis, so m_width - 2 is its last
	// column. The cell that holds box.max is painted too.
	const CellRange r = Range(box.min.x, box.min.y, box.max.x, box.max.y, m_width - 2, m_height - 2);
	bool changed = false;
	for (int32_t j = r.y0; j <= r.y1; ++j)
		for (int32_t i = r.x0; i <= r.x1; ++i)
			changed |= PaintType(*this, i, j, type);
	if (!changed)
		return;
	// Out to the world's edge, so that the last type column is announced too.
	InvalidateType({{std::clamp(kCell * (r.x0 - 1), 0, m_worldWidth), std::clamp(kCell * (r.y0 - 1), 0, m_worldHeight),
					 nInvalidZ},
					{std::clamp(kCell * (r.x1 + 1), 0, m_worldWidth), std::clamp(kCell * (r.y1 + 1), 0, m_worldHeight),
					 nInvalidZ}});
}

void Terrain::SetTypeCircle(const Point& c, int32_t r, int32_t type)
{
	if (!m_types || m_typeWidth < 1 || m_typeHeight < 1)
		return;
	const int64_t R = r;
	// Cells are tested by their corner plus 300, so the search range is shifted down by the same
	// 300: 900 below the circle and 300 above it.
	const CellRange range = Range(c.x - R - 900, c.y - R - 900, c.x + R + 300, c.y + R + 300, m_width - 2, m_height - 2);
	bool changed = false;
	for (int32_t j = range.y0; j <= range.y1; ++j)
		for (int32_t i = range.x0; i <= range.x1; ++i)
			if (Sq(R) >= Sq(int64_t(kCell) * i - c.x + 300) + Sq(int64_t(kCell) * j - c.y + 300))
				changed |= PaintType(*this, i, j, type);
	if (changed)
		AnnounceRange(*this, range);
}

void Terrain::SetTypeCircleBySlope(const Point& c, int32_t r, int32_t flat, int32_t steep)
{
	if (!m_types || m_typeWidth < 1 || m_typeHeight < 1)
		return;
	const int64_t R = r;
	const CellRange range = Range(c.x - R - 600, c.y - R - 600, c.x + R + 600, c.y + R + 600, m_width - 2, m_height - 2);
	bool changed = false;
	for (int32_t j = range.y0; j <= range.y1; ++j)
		for (int32_t i = range.x0; i <= range.x1; ++i)
			if (Sq(R) >= Sq(int64_t(kCell) * i - c.x) + Sq(int64_t(kCell) * j - c.y)) {
				const MOR::Pointf normal = GetSurfaceNormal({kCell * i, kCell * j, nInvalidZ});
				// A larger upward part of the normal means flatter ground; a value of exactly
				// 0.3535 counts as steep. The normal is sampled at the cell's corner, the same
				// point the circle test uses.
				changed |= PaintType(*this, i, j, normal.z > 0.3535f ? flat : steep);
			}
	if (changed)
		AnnounceRange(*this, range);
}

// Each cell is compared by its base type, not its mask. If both types are equal, matching cells
// still lose their mask value, but nothing is announced.
void Terrain::ReplaceTypeInCircle(const Point& c, int32_t r, int32_t oldType, int32_t newType)
{
	if (!m_types || m_typeWidth < 1 || m_typeHeight < 1)
		return;
	const int64_t R = r, cx = int64_t(c.x) + 300, cy = int64_t(c.y) + 300;
	const CellRange range = Range(cx - R - 600, cy - R - 600, cx + R + 600, cy + R + 600, m_width - 2, m_height - 2);
	bool changed = false;
	for (int32_t j = range.y0; j <= range.y1; ++j)
		for (int32_t i = range.x0; i <= range.x1; ++i)
			if (Sq(R) >= Sq(int64_t(kCell) * i - cx) + Sq(int64_t(kCell) * j - cy) &&
				m_types[size_t(j) * m_typeWidth + i] == uint8_t(oldType))
				changed |= PaintType(*this, i, j, newType);
	if (changed)
		AnnounceRange(*this, range);
}

void Terrain::RemapTypes(const uint8_t (&table)[256])
{
	if (m_typeXor)
		m_typeXor->Fill(0);
	bool baseChanged = false;
	// A table entry of 255 means "keep", for the base layer and for cells alike.
	if (table[uint8_t(m_baseLayer)] != 255) {
		m_baseLayer = table[uint8_t(m_baseLayer)];
		baseChanged = true;
	}
	Box changed{{0, 0, nInvalidZ}, {0, 0, nInvalidZ}};
	if (m_types)
		for (int32_t j = 0; j < m_typeHeight; ++j)
			for (int32_t i = 0; i < m_typeWidth; ++i) {
				uint8_t& cell = m_types[size_t(j) * m_typeWidth + i];
				// Each cell is looked up once, by its old type, so a table can swap two types:
				// with 1 to 2 and 2 to 1, no cell is mapped twice.
				const uint8_t to = table[cell];
				if (to == 255 || to == cell)
					continue;
				cell = to;
				changed.AddPoint(i, j, nInvalidZ);
			}
	if (baseChanged) {
		InvalidateType({{0, 0, nInvalidZ}, {m_worldWidth, m_worldHeight, nInvalidZ}});
	} else if (!changed.IsEmpty()) {
		// The collected box is in cell indices; it is scaled to world units here, with a margin of
		// one cell on each side.
		InvalidateType({{kCell * (changed.min.x - 1), kCell * (changed.min.y - 1), nInvalidZ},
						{kCell * (changed.max.x + 1), kCell * (changed.max.y + 1), nInvalidZ}});
	}
}

void Terrain::SetPassCircle(PassGrid& grid, const Point& c, int32_t r, uint32_t value)
{
	const int64_t R = r;
	auto clampInt = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
	const Box pass = WorldBoxToPassBox({{clampInt(c.x - R - 600), clampInt(c.y - R - 600), nInvalidZ},
										{clampInt(c.x + R + 600), clampInt(c.y + R + 600), nInvalidZ}});
	for (int32_t i = pass.min.y; i < pass.max.y; ++i)
		for (int32_t j = pass.min.x; j < pass.max.x;) {
			// Tests a pass cell by its corner, counted from the pass origin, in the row i of the
			// outer loop.
			auto inside = [&](int32_t col) {
				return Sq(int64_t(m_passOrigin) + int64_t(kCell) * col - c.x) +
						   Sq(int64_t(m_passOrigin) + int64_t(kCell) * i - c.y) <=
					   Sq(R);
			};
			if (!inside(j)) {
				++j;
				continue;
			}
			// Neighbouring cells inside the circle are written as one run. If columns 3 to 6 are
			// inside, k stops at 7 and the box spans 3 up to but not including 7. The run holds at
			// least column j, so the loop always advances.
			int32_t k = j;
			while (k < pass.max.x && inside(k))
				++k;
			SetPassCells(grid, {{j, i, 0}, {k, i + 1, 0}}, value);
			j = k;
		}
}

void Terrain::MarkForcedImpassable(const Box& box, uint32_t value)
{
	if (m_forcedImpassable)
		SetPassCells(*m_forcedImpassable, WorldBoxToPassBox(box), value);
}

// The box's x and y are pass cells here, not world units as in MarkForcedImpassable, and its z
// limits are levels.
void Terrain::ClearPassabilityInBox(PassGrid& grid, int32_t level, const Box& box)
{
	const bool bounded = box.min.z != nInvalidZ && box.max.z != nInvalidZ;
	const int32_t lo = box.min.z, hi = box.max.z;
	const bool ground = level == kGroundLevel || level == int16_t(kGroundLevel);
	if (!ground) {
		// The upper level is exclusive: limits 2 and 5 clear levels 2, 3 and 4.
		if (bounded && lo <= level && level < hi)
			SetPassCells(grid, box, 0);
		return;
	}
	if (!bounded) {
		SetPassCells(grid, box, 0);
		return;
	}
	if (lo == -32768)
		return;
	// For the ground, the level limits become a height band, and only cells whose terrain height
	// lies in it are cleared.
	const int64_t zLo = int64_t(kLevelHeight) * lo, zHi = int64_t(kLevelHeight) * hi;
	// Cells are set one at a time below, so the box is first clipped to the grid.
	const int32_t x1 = std::min(box.max.x, grid.m_width), y1 = std::min(box.max.y, grid.m_height);
	for (int32_t y = std::max(box.min.y, 0); y < y1; ++y)
		for (int32_t x = std::max(box.min.x, 0); x < x1; ++x) {
			const int64_t h = GetHeight({m_passOrigin + kCell * x + 300, m_passOrigin + kCell * y + 300, nInvalidZ});
			// An upper limit of -32768 leaves the band open at the top.
			if (h >= zLo && (hi == -32768 || h < zHi))
				grid.SetValue(x, y, 0);
		}
}

void Terrain::ClearPassTypesInBox(const Box& box)
{
	const bool allLevels = box.min.z == nInvalidZ || box.max.z == nInvalidZ || (box.min.z <= 0 && box.max.z >= kPassLevels);
	// Visits the ground grid and each level grid that exists; a level slot may be empty.
	auto each = [&](auto fn) {
		if (m_passTypeGround)
			fn(*m_passTypeGround);
		for (auto& slot : m_levelPassType)
			if (PassTypeGrid* grid = slot.load(std::memory_order_acquire))
				fn(*grid);
	};
	// A box that comes within one cell of each edge counts as the whole map and takes the quicker
	// Fill. The z range matters only for this choice: the loop further down clears the box in each
	// grid, whatever its levels.
	if (box.min.x <= 1 && box.min.y <= 1 && box.max.x >= m_passWidth - 1 && box.max.y >= m_passHeight - 1 && allLevels) {
		each([](PassTypeGrid& grid) { grid.Fill(0); });
		return;
	}
	if (box.IsEmpty())
		return;
	// Entries are addressed by halved pass coordinates, and box.max is exclusive. Pass columns 3
	// to 6 (min 3, max 7) give entries 1 to 3, so columns 2 and 7, which share those entries, are
	// cleared as well.
	const int32_t x0 = std::max(box.min.x / 2, 0), y0 = std::max(box.min.y / 2, 0);
	const int32_t x1 = (box.max.x - 1) / 2, y1 = (box.max.y - 1) / 2;
	each([&](PassTypeGrid& grid) {
		for (int32_t y = y0; y <= std::min(y1, grid.m_height - 1); ++y)
			for (int32_t x = x0; x <= std::min(x1, grid.m_width - 1); ++x)
				grid.SetValue(x, y, 0);
	});
}

} // namespace VEX
