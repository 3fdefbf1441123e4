// The rebuild of a box: heights, holes and types restored from the XOR
// masks, object surfaces applied again, the ground and slab pass rules, the
// forced-passability grids, the walkable surfaces, and the scripts and the
// path watch told.
#include "VEX/world/geRealmRebuild.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "MOR/math/crBox.h"
#include "MOR/math/crTrig.h"
#include "MOR/tasks/crTask.h"
#include "VEX/entities/geEntity.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/objects/geMapEnum.h"
#include "VEX/objects/geNetHashLog.h"
#include "VEX/objects/geObject.h"
#include "VEX/pathfinding/pfPathTask.h"
#include "VEX/script/luaCall.h"
#include "VEX/script/luaThreads.h"
#include "VEX/values/luaValueTypes.h"
#include "VEX/world/geDebugShapes.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geWalkable.h"
#include "lua/luaCore.h"

namespace VEX {

using MOR::Box;
using MOR::nInvalidZ;
using MOR::Point;

LuaInt FloorSlabMaxRadius("const.FloorSlabMaxRadius", 0);
LuaBool ShowRebuildBox("config.ShowRebuildBox", false);

namespace {

// The literals 300, 599, 600 and 19200 further down are half a cell, the round-up term, one cell
// and 32 cells, so they hold only while this is 600.
constexpr int32_t kCell = Terrain::kCellSize;
constexpr int32_t kTile = 64; // cells per side of a pass-grid tile
// One 32-bit word holds 32 rows of one column, so a tile block is two bands of 64 words: rows 0 to
// 31, then rows 32 to 63.
constexpr int32_t kWordRows = 32;

// While this is null, ReapplySurfacesInBox returns at once and a rebuild leaves object surfaces
// unapplied.
constinit ApplyObjectSurfacesFn s_applySurfaces = nullptr;

// Rows ly0..ly1 (exclusive) of columns lx0..lx1 of one tile, in tile-local
// cells, get value; where (a block of the same layout) limits the write to
// its set bits.
void SetTileCells(PassGrid& grid, size_t tile, int32_t lx0, int32_t lx1, int32_t ly0, int32_t ly1, uint32_t value,
				  const uint32_t* where)
{
	// A uniform tile that already has the value stays uniform, which spares it a block.
	const int32_t e = grid.m_tiles[tile];
	if (e == MOR::kFailedTile || (!PassGrid::IsBlock(e) && PassGrid::UniformValue(e) == value))
		return;
	uint32_t* block = grid.MakeBlock(tile);
	if (!block)
		return;
	// ly1 is exclusive, hence the - 1. Rows 20 to 40 touch both bands: the first gets a = 20, b =
	// 32, the second a = 0, b = 8.
	for (int32_t wy = ly0 / kWordRows; wy <= (ly1 - 1) / kWordRows; ++wy) {
		const int32_t a = std::max(ly0, wy * kWordRows) - wy * kWordRows;
		const int32_t b = std::min(ly1, wy * kWordRows + kWordRows) - wy * kWordRows;
		// A full band is handled apart because shifting a 32-bit value by 32 is undefined. For a =
		// 20, b = 32 the result is 0xFFF00000.
		const uint32_t rows = b - a == kWordRows ? ~0u : ((1u << (b - a)) - 1) << a;
		uint32_t* words = block + size_t(wy) * kTile;
		const uint32_t* limit = where ? where + size_t(wy) * kTile : nullptr;
		for (int32_t lx = lx0; lx < lx1; ++lx) {
			const uint32_t bits = limit ? rows & limit[lx] : rows;
			words[lx] = value ? words[lx] | bits : words[lx] & ~bits;
		}
	}
}

// Calls fn(tile, lx0, lx1, ly0, ly1) for each tile part of the box clipped
// to the grid.
template <class F>
void ForEachTilePart(const PassGrid& grid, const Box& cells, F fn)
{
	const int32_t x0 = std::max(cells.min.x, 0), y0 = std::max(cells.min.y, 0);
	const int32_t x1 = std::min(cells.max.x, grid.m_width), y1 = std::min(cells.max.y, grid.m_height);
	// The division of x1 - 1 and y1 - 1 below needs a box that is not empty after clipping.
	if (x0 >= x1 || y0 >= y1 || !grid.m_tiles)
		return;
	for (int32_t ty = y0 / kTile; ty <= (y1 - 1) / kTile; ++ty)
		for (int32_t tx = x0 / kTile; tx <= (x1 - 1) / kTile; ++tx) {
			// Columns 50 to 130 give three parts: 50 to 64 of tile 0, 0 to 64 of tile 1 and 0 to 2
			// of tile 2.
			const int32_t bx = tx * kTile, by = ty * kTile;
			fn(size_t(tx) + size_t(ty) * size_t(grid.m_tilesX), std::max(x0, bx) - bx, std::min(x1, bx + kTile) - bx,
			   std::max(y0, by) - by, std::min(y1, by + kTile) - by);
		}
}

} // namespace

void SetPassCells(PassGrid& grid, const Box& cells, uint32_t value)
{
	value &= 1;
	ForEachTilePart(grid, cells, [&](size_t tile, int32_t lx0, int32_t lx1, int32_t ly0, int32_t ly1) {
		// A tile whose cells inside the grid are all covered becomes uniform.
		const int32_t bx = int32_t(tile % size_t(grid.m_tilesX)) * kTile, by = int32_t(tile / size_t(grid.m_tilesX)) * kTile;
		// An edge tile counts as covered once its cells inside the grid are. In a grid 100 cells
		// wide, tile 1 has 36 such columns, so lx1 == 36 is enough.
		if (lx0 == 0 && ly0 == 0 && lx1 == std::min(kTile, grid.m_width - bx) && ly1 == std::min(kTile, grid.m_height - by))
			grid.SetTileUniform(tile, value);
		else
			SetTileCells(grid, tile, lx0, lx1, ly0, ly1, value, nullptr);
	});
}

void SetPassCellsWhere(PassGrid& grid, const PassGrid& where, const Box& cells, uint32_t value)
{
	value &= 1;
	// Tile indices match only between grids of equal size. Otherwise the copy goes cell by cell
	// over the area both grids have.
	if (where.m_width != grid.m_width || where.m_height != grid.m_height || !where.m_tiles) {
		const int32_t x1 = std::min({cells.max.x, grid.m_width, where.m_width});
		const int32_t y1 = std::min({cells.max.y, grid.m_height, where.m_height});
		for (int32_t y = std::max(cells.min.y, 0); y < y1; ++y)
			for (int32_t x = std::max(cells.min.x, 0); x < x1; ++x)
				if (where.GetValue(x, y))
					grid.SetValue(x, y, value);
		return;
	}
	ForEachTilePart(grid, cells, [&](size_t tile, int32_t lx0, int32_t lx1, int32_t ly0, int32_t ly1) {
		const int32_t e = where.m_tiles[tile];
		// A uniform tile of the limiting grid needs no mask: with 1 the whole part is written,
		// with 0 nothing is.
		if (!PassGrid::IsBlock(e)) {
			if (PassGrid::UniformValue(e) & 1)
				SetTileCells(grid, tile, lx0, lx1, ly0, ly1, value, nullptr);
			return;
		}
		SetTileCells(grid, tile, lx0, lx1, ly0, ly1, value, where.BlockOf(e));
	});
}

// --- Work boxes -------------------------------------------------------------------------------

void SplitWorkBoxes(const Box& box, int32_t tile, int32_t offset, std::vector<Box>& out)
{
	out.clear();
	if (box.IsEmpty())
		return;
	const int64_t T = tile;
	struct Axis {
		int64_t min, max, start, n, g;
	};
	// For T = 1000, offset 0 and the range 250 to 2600, s is 0 and n is 3, which cuts the range
	// into 250-1000, 1000-2000 and 2000-2600.
	auto axis = [&](int64_t min, int64_t max) {
		const int64_t rel = min - offset, relMax = max - offset;
		const int64_t s = rel - rel % T;
		int64_t n = ((relMax + T - 1) / T * T - s + T - 1) / T;
		// A range no longer than one tile stays whole even across a tile line: 900 to 1100 would
		// count 2 tiles but is kept as 1.
		if (std::max<int64_t>(max - min, 0) <= T)
			n = 1;
		return Axis{min, max, s + offset, std::max<int64_t>(n, 1), 0};
	};
	Axis ax = axis(box.min.x, box.max.x), ay = axis(box.min.y, box.max.y);
	// At most 64 pieces are made, shared between the axes in proportion to their tile counts. For
	// 40 by 10 tiles, ax.g is the root of 40 * 64 / 10 = 256, so 16, and ay.g is 4; the x cuts
	// then fall after 2, 5, 7, 10 tiles and so on.
	if (ax.n * ay.n > 64) {
		ax.g = std::clamp<int64_t>(MOR::ISqrt(uint32_t(std::min<int64_t>(ax.n * 64 / ay.n, UINT32_MAX))), 1, 64);
		ay.g = 64 / ax.g;
	} else {
		ax.g = ax.n, ay.g = ay.n;
	}
	auto end = [&](const Axis& a, int64_t k) { return std::min(a.start + ((k + 1) * a.n / a.g) * T, a.max); };
	int64_t y0 = ay.min;
	for (int64_t ky = 0; ky < ay.g; ++ky) {
		const int64_t y1 = ky == ay.g - 1 && ay.n == 1 ? ay.max : end(ay, ky);
		int64_t x0 = ax.min;
		for (int64_t kx = 0; kx < ax.g; ++kx) {
			const int64_t x1 = kx == ax.g - 1 && ax.n == 1 ? ax.max : end(ax, kx);
			// An axis can get more pieces than it has tiles, and some are then empty. With 2 by 33
			// tiles, ay.g is 64 and the first y cut lies at 1 * 33 / 64 = 0 tiles.
			if (x0 < x1 && y0 < y1)
				out.push_back({{int32_t(x0), int32_t(y0), box.min.z}, {int32_t(x1), int32_t(y1), box.max.z}});
			// The maximum keeps the next piece from starting before this one when a cut lies at or
			// below x0, so pieces neither overlap nor step back.
			x0 = std::max(x0, x1);
		}
		y0 = std::max(y0, y1);
	}
}

void ForEachWorkBox(const Box& box, int32_t tile, int32_t offset, MOR::FunctionRef<void(const Box&)> body)
{
	std::vector<Box> boxes;
	SplitWorkBoxes(box, tile, offset, boxes);
	// A single box runs on the calling thread. With more, body can run on several threads at once,
	// so whatever it shares between boxes must stand concurrent use.
	if (boxes.size() == 1)
		body(boxes[0]);
	else if (!boxes.empty())
		MOR::GameTasks.ParallelFor(int32_t(boxes.size()), [&](int32_t i) { body(boxes[size_t(i)]); });
}

// --- Terrain steps ----------------------------------------------------------------------------

void Terrain::RestoreHeightRow(int32_t y, int32_t x0, int32_t x1)
{
	if (!m_heights || !m_heightXor || y < 0 || y >= m_height)
		return;
	HeightWrite write;
	// x1 is inclusive here, unlike the exclusive bounds of the cell boxes.
	for (int32_t x = std::max(x0, 0); x <= std::min(x1, m_width - 1); ++x) {
		const uint32_t mask = m_heightXor->GetValue(x, y);
		if (!mask)
			continue;
		uint16_t& height = m_heights[size_t(y) * m_width + x];
		// The mask is the base height XOR the current one, so a second XOR brings the base back:
		// 0x5DC ^ 0x634 = 0x3E8. Clearing the mask afterwards matters, since another restore would
		// otherwise put the changed height back.
		height = uint16_t(height ^ mask);
		m_heightXor->SetValue(x, y, 0);
	}
}

void Terrain::ResetPassBox(const Box& pass)
{
	// Ground cells start out passable and the later steps clear them; level cells start at 0. The
	// two resets are therefore opposite.
	if (m_passGround)
		SetPassCells(*m_passGround, pass, 1);
	for (auto& slot : m_levelPass)
		if (PassGrid* grid = slot.load(std::memory_order_acquire))
			SetPassCells(*grid, pass, 0);
}

// Clears ground cells that are too steep or too deep under water. It sets no cell to 1, so a cell
// that has become passable again depends on ResetPassBox having run first.
void Terrain::ApplyGroundPassRule(const Box& pass, bool walkables, bool waterAtCellCentre)
{
	if (!m_passGround || !m_heights || pass.IsEmpty())
		return;
	int16_t sine = 0, cosine = 4096;
	MOR::SinCos(int32_t(std::clamp<int64_t>(MaxPassableTerrainSlope.m_value, 0, 4800)), sine, cosine);
	// The greatest height difference allowed over 300 units, half a cell: 300 times the tangent of
	// the slope. Equal sine and cosine give 300. The clamp above bounds the angle before its
	// cosine becomes the divisor.
	const int64_t g = int64_t(sine) * 600 / (2 * int64_t(cosine));
	const int64_t w = MaxWalkableHeightDiff.m_value;
	const int64_t d = (MaxPassableWaterDepth.m_value & 0xFFFF) / 2;
	m_passEvaluations.fetch_add(1, std::memory_order_relaxed);

	const int32_t origin = m_passOrigin;
	const int32_t lastX = m_worldWidth - 1, lastY = m_worldHeight - 1;
	ForEachWorkBox(pass, kPassWorkTile, 0, [&](const Box& box) {
		const int32_t n = box.max.x - box.min.x;
		// Terrain heights on the 300-unit lattice of a row: samples 2n + 1.
		std::vector<int32_t> rowA(static_cast<size_t>(2 * n + 1)), rowB(rowA.size()), rowC(rowA.size());
		auto fillRow = [&](std::vector<int32_t>& row, int32_t wy) {
			const int32_t wx0 = origin + kCell * box.min.x;
			for (size_t k = 0; k < row.size(); ++k)
				row[k] = GetHeight({wx0 + 300 * int32_t(k), wy, nInvalidZ});
		};
		std::vector<uint8_t> failed(static_cast<size_t>(n));
		bool haveNext = false;
		for (int32_t y = box.min.y; y < box.max.y; ++y) {
			const int32_t y0 = origin + kCell * y;
			// The far edge of one cell row is the near edge of the next, so the samples in rowC
			// are reused and two rows are filled instead of three.
			if (haveNext)
				std::swap(rowA, rowC);
			else
				fillRow(rowA, y0);
			fillRow(rowB, y0 + 300);
			fillRow(rowC, y0 + 600);
			haveNext = true;
			const std::vector<int32_t>* rows[3] = {&rowA, &rowB, &rowC};

			// One query for the whole row, widened by a cell, decides whether the finer queries
			// per 32 cells are made at all.
			const bool rowWalk = walkables && HasWalkablesInBox({{origin + kCell * box.min.x - kCell, y0 - kCell, nInvalidZ},
																 {origin + kCell * (box.max.x + 1), y0 + kCell, nInvalidZ}});
			bool windowWalk = false;
			for (int32_t x = box.min.x; x < box.max.x; ++x) {
				const int32_t i = x - box.min.x;
				const int32_t x0 = origin + kCell * x;
				// The answer holds for 32 cells, 32 * 600 = 19200 units, and is asked again at the
				// next multiple of 32. Cells in a window without walkables take the cheaper path
				// over the sampled rows.
				if (rowWalk && i % 32 == 0)
					windowWalk = HasWalkablesInBox({{x0 - kCell, y0 - kCell, nInvalidZ}, {x0 + 19200, y0 + kCell, nInvalidZ}});
				bool fail = false;
				if (windowWalk) {
					auto at = [&](int32_t px, int32_t py, GameObject*& object) {
						return GetWalkableSurfaceZAndObject({std::clamp(px, 0, lastX), std::clamp(py, 0, lastY), nInvalidZ},
															object);
					};
					GameObject* centreObject = nullptr;
					const int64_t A = at(x0 + 300, y0 + 300, centreObject);
					for (int32_t j = 0; j < 3 && !fail; ++j)
						for (int32_t ii = 0; ii < 3 && !fail; ++ii) {
							GameObject* object = nullptr;
							const int64_t B = at(x0 + 300 * ii, y0 + 300 * j, object);
							int64_t D = B > A ? B - A : A - B;
							// Corner samples are about 1.4 times as far from the centre as edge
							// samples, so their difference is scaled by 5/7. A corner 420 higher
							// counts as 300.
							if (!(ii == 1 && j == 1))
								D = 5 * D / 7;
							// The walkable limit applies if either the sample or the centre lies
							// on an object; between two terrain points the slope limit does.
							fail = D > (object || centreObject ? w : g);
							if (ii == 0 && j == 0 && object && w < 0)
								fail = true;
						}
				} else {
					// Cell i uses samples 2i to 2i + 2 of the three rows, so its centre is sample
					// 2i + 1 of the middle one.
					const int64_t A = (*rows[1])[size_t(2 * i + 1)];
					for (int32_t j = 0; j < 3 && !fail; ++j)
						for (int32_t ii = 0; ii < 3 && !fail; ++ii) {
							const int64_t B = (*rows[j])[size_t(2 * i + ii)];
							const int64_t D = B > A ? B - A : A - B;
							fail = (ii == 1 && j == 1 ? D : 5 * D / 7) > g;
						}
				}
				if (!fail && m_water) {
					const uint32_t W = m_water->m_width > 0 ? [&] {
						// The two x formulas agree for origin 0 but can differ otherwise: with
						// origin 600 and x = 1 the first gives 1500 / 1200 = 1, the second 0 + 900
						// / 1200 = 0. Cells outside the water grid take its default.
						const int32_t wx = waterAtCellCentre ? (kCell * x + origin + 300) / 1200 : x / 2 + (origin + 300) / 1200;
						const int32_t wy = (kCell * y + origin + 300) / 1200;
						return wx >= 0 && wy >= 0 && wx < m_water->m_width && wy < m_water->m_height ? m_water->GetValue(wx, wy)
																							  : m_water->m_default;
					}()
																: m_water->m_default;
					// Values below 4 or with either low bit set skip the depth test: 8 is tested,
					// 6 is not.
					if (W >= 4 && (W & 3) == 0) {
						const int32_t vx = std::min((x0 + 300) / kCell, m_width - 1), vy = std::min((y0 + 300) / kCell, m_height - 1);
						// The depth is measured against the stored vertex height, not the
						// interpolated GetHeight, and compared with the halved limit.
						fail = int64_t(W & ~3u) - m_heights[size_t(std::max(vy, 0)) * m_width + std::max(vx, 0)] > d;
					}
				}
				failed[size_t(i)] = fail;
			}
			// Runs of failed cells are cleared a segment at a time.
			for (int32_t i = 0; i < n;) {
				if (!failed[size_t(i)]) {
					++i;
					continue;
				}
				int32_t k = i;
				while (k < n && failed[size_t(k)])
					++k;
				SetPassCells(*m_passGround, {{box.min.x + i, y, 0}, {box.min.x + k, y + 1, 0}}, 0);
				i = k;
			}
		}
	});
}

// --- Surface re-application -------------------------------------------------------------------

ApplyObjectSurfacesFn SetApplyObjectSurfaces(ApplyObjectSurfacesFn fn) { return std::exchange(s_applySurfaces, fn); }

namespace {

// Half the widest of the pass spheroids.
int32_t SurfaceMargin()
{
	auto width = [](const char* name) -> int64_t {
		const LuaInt* var = dynamic_cast<const LuaInt*>(FindLuaVar(name));
		// A variable that is missing or not a LuaInt counts as 1500. RebuildMargin in geRealm.cpp
		// computes the same reach for widening requests, so the two need to change together.
		return var ? int64_t(var->m_value) : 1500;
	};
	return int32_t(std::clamp<int64_t>(std::max(width("const.passSpheroidWidth") / 2,
												width("const.passVoxelTileSpheroidWidth") / 2),
									   0, INT32_MAX / 4));
}

// Works in 64 bits and saturates, so a box near the int32 limits does not wrap around. The z range
// is kept.
Box Grow(const Box& box, int64_t by)
{
	auto c = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
	return {{c(box.min.x - by), c(box.min.y - by), box.min.z}, {c(box.max.x + by), c(box.max.y + by), box.max.z}};
}

// The vertex, type-cell and pass-cell boxes of a world box.
void CellBoxes(const Terrain& t, const Box& box, Box& vertices, Box& types, Box& pass)
{
	// Rounds outward to a half-open range: 700 to 1300 gives lo = 1 and hi = 1899 / 600 = 3, cells
	// 1 and 2.
	auto range = [](int32_t min, int32_t max, int32_t bound, int32_t& lo, int32_t& hi) {
		lo = std::max(min / kCell, 0);
		hi = int32_t(std::min<int64_t>((int64_t(max) + kCell - 1) / kCell, bound));
	};
	vertices = types = {{0, 0, nInvalidZ}, {0, 0, nInvalidZ}};
	range(box.min.x, box.max.x, t.m_width, vertices.min.x, vertices.max.x);
	range(box.min.y, box.max.y, t.m_height, vertices.min.y, vertices.max.y);
	// There is one type cell fewer than vertices along each axis.
	range(box.min.x, box.max.x, t.m_width - 1, types.min.x, types.max.x);
	range(box.min.y, box.max.y, t.m_height - 1, types.min.y, types.max.y);
	pass = t.WorldBoxToPassBox(box);
}

} // namespace

// Splits the box into work boxes; each gathers the objects that reach it, sorts them and applies
// them to its own cells. An object that spans several work boxes is applied once for each, with
// different cell boxes.
void ReapplySurfacesInBox(const Box& box, int32_t mask)
{
	Realm* realm = g_Realm;
	Terrain* terrain = realm ? realm->m_terrain.get() : nullptr;
	if (!s_applySurfaces || !terrain || mask == 0 || box.IsEmpty())
		return;
	const int32_t margin = SurfaceMargin();
	ForEachWorkBox(box, kSurfaceWorkTile, terrain->m_passOrigin, [&](const Box& work) {
		const Box widened = Grow(work, margin);
		struct Kept {
			uint64_t key;
			GameObject* object;
		};
		std::vector<Kept> kept;
		MapEnumBox(
			Grow(widened, realm->m_maxSurfRadius2D),
			[&](GameObject* object) {
				const Entity* entity = object->GetEntity();
				if (!entity)
					return esContinue;
				const uint32_t kinds = uint32_t(entity->m_surfaceTypes);
				uint32_t meets = kinds & uint32_t(mask);
				// Collision surfaces count only while the object has its collision flag set.
				if (!(object->m_enumFlags & efCollision))
					meets &= ~uint32_t(esCollision);
				const bool collider = (mask & esCollision) && (object->m_enumFlags & efCollision) && entity->TestCollisionMask(2);
				if (!meets && !collider)
					return esContinue;
				Point centre;
				int32_t radius = 0;
				object->GetBSphere(int32_t(object->GetState()), centre, radius);
				const Point pos = object->GetPos();
				// The box's max is exclusive, so a position exactly at max.x is 1 unit outside. An
				// object is dropped when its position is at least its radius away, which also
				// drops any with radius 0.
				const int64_t dx = pos.x < widened.min.x ? widened.min.x - pos.x : pos.x >= widened.max.x ? pos.x - widened.max.x + 1 : 0;
				const int64_t dy = pos.y < widened.min.y ? widened.min.y - pos.y : pos.y >= widened.max.y ? pos.y - widened.max.y + 1 : 0;
				if (dx * dx + dy * dy >= int64_t(radius) * radius)
					return esContinue;
				Box surfaces;
				object->GetSurfacesBBox(surfaces, -1, 0);
				if ((surfaces.HasZ() && widened.HasZ() ? surfaces.Intersect(widened) : surfaces.Intersect2D(widened)) ==
					MOR::irOutside)
					return esContinue;
				// Objects with height surfaces rank 100 or more and go last; terrain and hole
				// surfaces together give 11, neither gives 0. The arena offset in the low 32 bits
				// settles ties, so the order does not depend on the enumeration.
				const uint64_t rank = 100 * ((kinds & esHeight) != 0) + 10 * ((kinds & esTerrain) != 0) +
									  ((kinds & esTerrainHole) != 0);
				kept.push_back({rank << 32 | ObjectArena::ToOffset(object), object});
				return esContinue;
			},
			efVisible, efApplyToGrids | efWalkable);
		std::sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.key < b.key; });
		Box vertices, types, pass;
		// The cells come from the unwidened work box: the margin decides which objects are
		// considered, not how far they may write.
		CellBoxes(*terrain, work, vertices, types, pass);
		for (const Kept& k : kept)
			s_applySurfaces(k.object, vertices, types, pass, mask);
	});
}

// --- The rebuild ------------------------------------------------------------------------------

namespace {

// Msg(name, box) on the current script state.
void SendPassMessage(const char* name, const Box& box)
{
	lua_State* L = GetCurrentScriptState();
	if (!L)
		return;
	// Restoring the saved top leaves the script stack balanced whatever the call leaves on it.
	const int top = lua_gettop(L);
	LuaGetFunction(L, nullptr, "Msg");
	lua_pushstring(L, name);
	LuaPushBox(L, box);
	LuaCallFunction(L, "Msg", 2, 0, 0);
	lua_settop(L, top);
}

} // namespace

// The steps build on each other: base terrain is restored, object heights return, the ground rule
// reads those heights and the walkables, then the other surfaces and the forced-passable cells go
// on top.
void Realm::RebuildNow(const Box& box, int32_t mask, const Box& callerBox)
{
	Terrain* terrain = m_terrain.get();
	if (!terrain) {
		if (mask & esWalk) {
			InvalidateWalkables(box);
			UpdateWalkables();
		}
		return;
	}
	// No search reads the pass grids while they change.
	PathTask::StopAndWait();
	// Script handlers run before this is cleared at the end. Their rebuild requests are dropped,
	// which prevents a nested rebuild; a return added in between would leave the realm blocked.
	m_rebuildBlocked = 1;
	terrain->SuspendInvalidation(0);

	// Walkables are refreshed first because ApplyGroundPassRule queries them.
	if (mask & esWalk) {
		InvalidateWalkables(box);
		UpdateWalkables();
	}
	const int32_t vx0 = std::max(box.min.x / kCell, 0), vy0 = std::max(box.min.y / kCell, 0);
	const int32_t vx1 = int32_t(std::min<int64_t>((int64_t(box.max.x) + 599) / kCell, terrain->m_width));
	const int32_t vy1 = int32_t(std::min<int64_t>((int64_t(box.max.y) + 599) / kCell, terrain->m_height));
	if (mask & esHeight) {
		for (int32_t y = vy0; y < vy1; ++y)
			terrain->RestoreHeightRow(y, vx0, vx1 - 1);
		terrain->InvalidateHeight(box);
	}
	if ((mask & esTerrainHole) && terrain->m_holes) {
		{
			std::lock_guard lock(Terrain::HolesLock());
			// A box that covers the whole grid takes a plain fill, without the per-tile clearing
			// and compaction. The inner scope releases the lock before InvalidateHeight is called.
			if (vx0 == 0 && vy0 == 0 && vx1 == terrain->m_width && vy1 == terrain->m_height) {
				terrain->m_holes->Fill(0);
			} else {
				const Box cells{{vx0, vy0, 0}, {vx1, vy1, 0}};
				SetPassCells(*terrain->m_holes, cells, 0);
				terrain->m_holes->Compact(cells);
			}
		}
		terrain->InvalidateHeight(box);
	}
	if (mask & esTerrain) {
		const int32_t tx1 = std::min(vx1, terrain->m_width - 1), ty1 = std::min(vy1, terrain->m_height - 1);
		for (int32_t y = vy0; y < ty1; ++y)
			terrain->RestoreTypeRow(y, vx0, tx1 - 1);
		terrain->InvalidateType(box);
	}

	const Box pass = terrain->WorldBoxToPassBox(box);
	const bool passKinds = (mask & esAllPassAndWalk) != 0;
	bool heightsApplied = false;
	if (passKinds) {
		// Object heights must be back before ApplyGroundPassRule, or slopes would be judged on the
		// bare terrain.
		if (mask & esHeight) {
			ReapplySurfacesInBox(box, esHeight);
			heightsApplied = true;
		}
		if (ShowRebuildBox.m_value && !pass.IsEmpty()) {
			const int32_t origin = terrain->m_passOrigin;
			const Point first{origin + kCell * pass.min.x + kCell / 2, origin + kCell * pass.min.y + kCell / 2, nInvalidZ};
			const Point last{origin + kCell * (pass.max.x - 1) + kCell / 2, origin + kCell * (pass.max.y - 1) + kCell / 2,
							 nInvalidZ};
			const float h = float(terrain->GetHeight(first)) * 0.001f;
			DebugShapes().AddBox({float(first.x) * 0.001f, float(first.y) * 0.001f, h},
										{float(last.x) * 0.001f, float(last.y) * 0.001f, h + 10.0f},
										0xFFFFFF00, true, false, 0);
		}
		// The reset comes first, as it overwrites earlier results in the box with 1 on the ground
		// and 0 on the levels.
		terrain->ResetPassBox(pass);
		if (terrain->m_passGround && terrain->m_forcedImpassable)
			SetPassCellsWhere(*terrain->m_passGround, *terrain->m_forcedImpassable, pass, 0);
		terrain->ApplyGroundPassRule(pass, true);
		ApplyLevelPassInBox(pass);
		SendPassMessage("OnPassabilityRebuilding", box);
	}
	// Walkables and, if already applied, heights are taken out so they are not handled twice:
	// 0x415 becomes 0x411, then 0x401. If nothing remains, ReapplySurfacesInBox returns at once.
	int32_t surfaceMask = mask & ~esWalk;
	if (heightsApplied)
		surfaceMask &= ~esHeight;
	ReapplySurfacesInBox(box, surfaceMask);
	if (passKinds) {
		// Forced-passable cells come after the slope rule, the forced-impassable cells and the
		// object surfaces, so on the ground grid they win over all three.
		if (terrain->m_passGround && terrain->m_forcedPassable)
			SetPassCellsWhere(*terrain->m_passGround, *terrain->m_forcedPassable, pass, 1);
		RemoveMidSlabPassHolesInBox(pass);
		++terrain->m_passId; // every change of the pass grids moves the counter the scripts read
		// While a game loads, the counter still moves, but no paths are invalidated and scripts
		// are not told.
		if (!g_LoadingGame) {
			InvalidatePathsInBox(box);
			SendPassMessage("OnPassabilityChanged", box);
		}
	}
	if (terrain->GetSuspendInvalidation()) {
		terrain->ResumeInvalidation(0);
		terrain->FlushHeightInvalidation();
		terrain->FlushTypeInvalidation();
		terrain->FlushColorizationInvalidation();
	}
	if (!g_LoadingGame && NetEnableUpdateHash.m_value) {
		NetHashLogLine line;
		line.AddString("RebuildGrids");
		// The box is logged as RebuildGrids received it, before widening. For a replayed queue
		// entry that is the merged box.
		for (int32_t v : {callerBox.min.x, callerBox.min.y, callerBox.max.x, callerBox.max.y})
			line.AddSigned(v);
		line.Commit();
	}
	m_rebuildBlocked = 0;
}

} // namespace VEX
