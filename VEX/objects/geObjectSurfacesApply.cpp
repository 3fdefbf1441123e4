// Objects shape the map's grids through their surfaces: a changed object
// asks the realm to rebuild the box its surfaces cover, and the rebuild
// collects each object's world triangles per type and applies them: the
// "collision" ones block pass cells a walking unit would touch, "road" marks
// roads, "terrain" paints terrain types, "height" raises the terrain and
// "terrain_hole" cuts it.
#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>

#include "MOR/math/crGeometry.h"
#include "VEX/entities/geEntity.h"
#include "VEX/objects/geClass.h"
#include "VEX/objects/geMap.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectServices.h"
#include "VEX/objects/geObjectSurfaces.h"
#include "VEX/world/geRealmRebuild.h"
#include "VEX/world/geTerrain.h"
#include "VEX/world/geVoxelGrid.h"

namespace VEX {

// Works in two halves that meet in the realm. InvalidateSurfaces turns a changed object into a
// world box and a mask of kinds for RebuildGrids. Later the registered ApplyObjectSurfacesInBoxes
// runs ApplySurfaces, which fills a SurfaceLists through CollectSurfaces and hands the triangles
// to the terrain type by type. Collision triangles also go through RasterizePassSurfaces, which
// tests a spheroid over each candidate pass cell and writes 0 where it comes too near. Masks have
// bit t set for surface type t throughout.
bool PassEditsSuspended = false;

namespace {

// Types 0, 2, 4, 8, 9 and 10: the kinds applied to grids.
constexpr int32_t kGridKinds = 0x715;
// Types 0, 4 and 10: what walkable surfaces add to a rebuild.
constexpr int32_t kWalkableKinds = 0x411;

int32_t StateOf(const GameObject* object)
{
	const uint32_t state = object->GetState();
	return state == InvalidState ? -1 : int32_t(state);
}

bool Detached(const MOR::Point& p) { return p == ptInvalidPos; }

// The terrain's rasterisers take plain corner arrays.
const MOR::Point (&Corners(const SurfaceTriangle& t))[3]
{
	// The cast relies on the three points lying back to back without padding. The reference points
	// into t, so it must not outlive the triangle.
	static_assert(sizeof(SurfaceTriangle) == 3 * sizeof(MOR::Point));
	return *reinterpret_cast<const MOR::Point(*)[3]>(t.data());
}

// The range is half open, and an invalid z on either side counts as a match, so shapes without a
// height are tested in x and y alone.
bool ZWithin(int32_t z, int32_t lo, int32_t hi)
{
	return z == MOR::nInvalidZ || lo == MOR::nInvalidZ || hi == MOR::nInvalidZ || (z >= lo && z < hi);
}

} // namespace

// The ground level needs its own case: -32768 * 700 would give -22937600, an ordinary height,
// instead of the marker.
int32_t PassLevelToZ(int32_t level) { return level == -32768 ? MOR::nInvalidZ : level * Terrain::kLevelHeight; }

// Clearing the vectors keeps their capacity, which is what makes reusing one SurfaceLists across
// objects worthwhile.
void SurfaceLists::Clear()
{
	for (auto& list : triangles)
		list.clear();
	for (auto& list : values)
		list.clear();
	counts.fill(0);
	total = 0;
}

// --- Invalidation ----------------------------------------------------------------------------

void GameObject::InvalidateSurfaces(int32_t mask, const MOR::Point* margin, bool recursive, const MOR::Box* within)
{
	// This comes before the early return, so a baked decal refreshes the terrain types even when
	// the object is hidden or pass edits are suspended.
	if (m_enumFlags & efBakedTerrainDecal) {
		MOR::Box box;
		GetObjectBBox(box);
		ObjectRealm().InvalidateTerrainType(box);
	}
	// Returning here also skips the children, whatever their own flags, since the recursion is at
	// the end.
	if (!(m_enumFlags & efVisible) || PassEditsSuspended || mask == 0 || Detached(GetPos()))
		return;
	if (m_enumFlags & (efApplyToGrids | efWalkable)) {
		MOR::Box box{};
		int32_t found = 0;
		if (const Entity* entity = GetEntity())
			found = entity->CalcSurfacesBox(StateOf(this), box, -1);
		// The margin widens the local box before the area test and before the transform, so it
		// turns with the object. Heights grow only when both the margin and the box have one.
		if (margin) {
			box.min.x -= margin->x, box.max.x += margin->x;
			box.min.y -= margin->y, box.max.y += margin->y;
			if (margin->IsValidZ() && box.HasZ())
				box.min.z -= margin->z, box.max.z += margin->z;
		}
		if (box.min.x < box.max.x && box.min.y < box.max.y) {
			MOR::Box world;
			GetRelativeBox(world, box, GetObjectTime(), false);
			if (within)
				world.IntersectWith(*within);
			// Starts from the types the state really has and drops those the object's flags do not
			// let through. With both flags set, a state with only type 2 (mask 0x4) ends as 0x415,
			// so a walkable surface also rebuilds collision, height and road. The caller's mask
			// still has the last word.
			int32_t kinds = found;
			if (!(m_enumFlags & efApplyToGrids))
				kinds &= ~kGridKinds;
			if (!(m_enumFlags & efWalkable))
				kinds &= ~4;
			else if (kinds & 4)
				kinds |= kWalkableKinds;
			if ((mask & kinds) && (!within || !world.IsEmpty()))
				ObjectRealm().RebuildGrids(world, mask & kinds);
		}
	}
	if (recursive)
		ForEachChild([&](GameObject* child) { child->InvalidateSurfaces(mask, margin, true, within); });
}

// --- Collection --------------------------------------------------------------------------------

int32_t GameObject::CollectSurfaces(MOR::Box& box, SurfaceLists& lists, int32_t mask, uint8_t& childCounter,
	bool recursive)
{
	// Appends to the lists and only extends the box, so a caller can gather several objects in one
	// go and must clear the lists itself. A detached object ends the descent: its children are not
	// visited.
	if (mask == 0 || !MapGridExists() || Detached(GetSurfacePos()))
		return 0;
	int32_t collected = 0;
	if (const Entity* entity = GetEntity()) {
		MOR::Box local{};
		const int32_t found = entity->CalcSurfacesBox(StateOf(this), local, -1);
		const int32_t types = mask & found;
		if (local.min.x < local.max.x && local.min.y < local.max.y && types) {
			MOR::Box world;
			GetRelativeBox(world, local, GetObjectTime(), !(m_gameFlags & gofScaleSurfaces));
			box.Extend(world);
			const MOR::Point size = GetMapGrid().size;
			// Only a box that reaches past the map makes the triangles be checked one by one. A
			// triangle with any corner outside is then dropped whole, not cut.
			const bool offMap = world.min.x < 0 || world.min.y < 0 || world.max.x >= size.x || world.max.y >= size.y;
			auto onMap = [&](const MOR::Point& p) { return p.x >= 0 && p.y >= 0 && p.x < size.x && p.y < size.y; };
			for (int32_t t = 0; t < kNumSurfaceTypes; ++t) {
				if (!(types & (1 << t)))
					continue;
				EnumSurfaces(
					t,
					[&](const MOR::Point& a, const MOR::Point& b, const MOR::Point& c, uint32_t value) {
						if (offMap && !(onMap(a) && onMap(b) && onMap(c)))
							return true;
						lists.triangles[size_t(t)].push_back({a, b, c});
						// Type 2 values are shifted by the child's number in the walk, so that
						// equal values of different children differ. The sum is stored as a byte
						// and wraps: value 250 in child 10 becomes 4. Type 9 values keep their own
						// number unless the realm remaps them.
						if (t == 2)
							value += childCounter;
						else if (uint8_t to; t == 9 && ObjectRealm().RemapTerrainType(uint8_t(value), to))
							value = to;
						lists.values[size_t(t)].push_back(uint8_t(value));
						++lists.counts[size_t(t)];
						++lists.total;
						++collected;
						return true;
					},
					!(m_gameFlags & gofScaleSurfaces));
			}
		}
	}
	if (recursive)
		ForEachChild([&](GameObject* child) {
			// Counted up before the descent and shared by reference, so numbers run depth first
			// over the whole tree and the starting object keeps the caller's value.
			++childCounter;
			collected += child->CollectSurfaces(box, lists, mask, childCounter, true);
		});
	return collected;
}

// --- Application ----------------------------------------------------------------------------

void GameObject::ApplySurfaces(const SurfaceTargets& targets, SurfaceLists& lists, int32_t mask)
{
	const CStaticClass* cls = GetStaticClass();
	const uint32_t classFlags = cls ? cls->m_classFlags : 0;
	// Each test below only removes bits: 0x10 is height, 4 is type 2 and 0x100 is the terrain
	// hole, which an object under construction does not cut yet.
	if (classFlags & cfNoHeightSurfs)
		mask &= ~0x10;
	if (!(m_enumFlags & efApplyToGrids))
		mask &= ~kGridKinds;
	if (!(m_enumFlags & efWalkable))
		mask &= ~4;
	if (m_gameFlags & gofUnderConstruction)
		mask &= ~0x100;
	// Cleared before the early return, so the lists never keep the previous object's triangles.
	lists.Clear();
	if (mask == 0 || !MapGridExists() || Detached(GetPos()))
		return;
	MOR::Box box{};
	uint8_t children = 0;
	// Not recursive: only this object's own triangles are applied. The box is required by the call
	// but not used afterwards.
	CollectSurfaces(box, lists, mask, children, false);
	Terrain* terrain = GetTerrain();
	if (!terrain)
		return;
	const auto& collision = lists.triangles[0];
	if (!collision.empty()) {
		if (classFlags & cfBlockPass)
			for (const SurfaceTriangle& t : collision)
				terrain->ApplyPassTriangle(targets.passCells, Corners(t), 1);
		RasterizePassSurfaces(collision.data(), int32_t(collision.size()), targets.passCells);
	}
	for (const SurfaceTriangle& t : lists.triangles[10])
		terrain->ApplyPassTriangle(targets.passCells, Corners(t), 2);
	for (size_t i = 0; i < lists.triangles[9].size(); ++i)
		terrain->ApplyTypeTriangle(targets.typeCells, Corners(lists.triangles[9][i]), lists.values[9][i], false);
	if (!(m_gameFlags & gofIgnoreHeightSurfaces))
		for (const SurfaceTriangle& t : lists.triangles[4])
			terrain->ApplyHeightTriangle(targets.heightVertices, Corners(t));
	if (!lists.triangles[8].empty()) {
		// The hole triangles are written under the terrain's shared lock because several workers
		// may run this at once. It is taken only when there is something to cut.
		std::lock_guard lock(Terrain::HolesLock());
		for (const SurfaceTriangle& t : lists.triangles[8])
			terrain->ApplyHoleTriangle(targets.heightVertices, Corners(t));
	}
}

// The rebuild's surface re-application runs this on its workers, one
// object of one work box at a time; each worker keeps its own lists, so
// their storage is reused across objects and rebuilds.
namespace {

void ApplyObjectSurfacesInBoxes(GameObject* object, const MOR::Box& vertices, const MOR::Box& typeCells,
	const MOR::Box& passCells, int32_t mask)
{
	// One set of lists per thread, so workers need no lock for them. ApplySurfaces clears them at
	// the start of each object.
	thread_local SurfaceLists lists;
	object->ApplySurfaces({vertices, typeCells, passCells}, lists, mask);
}

// The constructor of this static object installs the callback during static initialisation.
const struct ApplyRegistration {
	ApplyRegistration() { SetApplyObjectSurfaces(ApplyObjectSurfacesInBoxes); }
} s_applyRegistration;

} // namespace

// --- Pass-cell blocking ----------------------------------------------------------------------

namespace {

// A walking unit: an upright spheroid of width w and height h, its centre
// h / 2 + offset above the step; z scaled by ratio makes it a sphere.
struct Spheroid {
	int32_t w, h, offset;
	float ratio, radius2;

	// The clamps to a quarter of the int32 range keep h / 2 + offset from overflowing. A height of
	// 0 gives ratio 1, a plain sphere of the width. With w 1500, h 2500 and offset 100, the ratio
	// is 0.6, radius2 is 750 * 750 = 562500 and Probe() is 1350.
	static Spheroid Of(int64_t w, int64_t h, int64_t z)
	{
		Spheroid s;
		s.w = int32_t(std::clamp<int64_t>(w, 0, INT32_MAX / 4));
		s.h = int32_t(std::clamp<int64_t>(h, 0, INT32_MAX / 4));
		s.offset = int32_t(std::clamp<int64_t>(z, INT32_MIN / 4, INT32_MAX / 4));
		s.ratio = s.h ? float(s.w) / float(s.h) : 1.0f;
		const float half = float(s.w / 2);
		s.radius2 = half * half;
		return s;
	}
	int32_t Probe() const { return h / 2 + offset; }
};

// A triangle prepared for one spheroid: its box grown by the spheroid, its
// corners with z scaled and the dot products of the distance test.
struct PreparedTriangle {
	MOR::Box box;
	MOR::Pointf v0, v1, v2;
	float a00, a01, a11;

	// The grown box gives a cheap rejection before the distance test. Invalid heights are left
	// alone, as shifting the marker would turn it into a real height. The corners use the same z
	// ratio as the probe, so both must come from the same spheroid.
	void Init(const SurfaceTriangle& t, const Spheroid& s)
	{
		box = MOR::Box::FromPoints(t.data(), t.data() + 3);
		box.max = {box.max.x + 1, box.max.y + 1, box.max.z == MOR::nInvalidZ ? box.max.z : box.max.z + 1};
		const int32_t hw = s.w / 2, hh = s.h / 2;
		box.min.x -= hw, box.min.y -= hw, box.max.x += hw, box.max.y += hw;
		if (box.min.z != MOR::nInvalidZ)
			box.min.z -= hh;
		if (box.max.z != MOR::nInvalidZ)
			box.max.z += hh;
		auto f = [&](const MOR::Point& p) { return MOR::Pointf{float(p.x), float(p.y), float(p.z) * s.ratio}; };
		v0 = f(t[0]), v1 = f(t[1]), v2 = f(t[2]);
		const MOR::Pointf e1{v1.x - v0.x, v1.y - v0.y, v1.z - v0.z}, e2{v2.x - v0.x, v2.y - v0.y, v2.z - v0.z};
		a00 = e1.x * e1.x + e1.y * e1.y + e1.z * e1.z;
		a01 = e2.x * e1.x + e2.y * e1.y + e2.z * e1.z;
		a11 = e2.x * e2.x + e2.y * e2.y + e2.z * e2.z;
	}
	bool Holds(int32_t x, int32_t y, int32_t z) const
	{
		return x >= box.min.x && x < box.max.x && y >= box.min.y && y < box.max.y && ZWithin(z, box.min.z, box.max.z);
	}
};

} // namespace

void RasterizePassSurfaces(const SurfaceTriangle* triangles, int32_t count, const MOR::Box& passTarget)
{
	if (Terrain* terrain = GetTerrain())
		RasterizePassSurfaces(*terrain, triangles, count, passTarget);
}

void RasterizePassSurfaces(Terrain& terrainRef, const SurfaceTriangle* triangles, int32_t count,
	const MOR::Box& passTarget)
{
	Terrain* terrain = &terrainRef;
	// The first triangle seeds the bounds below, so an empty list must leave here.
	if (count <= 0)
		return;
	const Spheroid normal = Spheroid::Of(PassSpheroidWidth.m_value, PassSpheroidHeight.m_value,
		PassSpheroidCollisionOffsetZ.m_value);
	const Spheroid voxel = Spheroid::Of(PassVoxelTileSpheroidWidth.m_value, PassVoxelTileSpheroidHeight.m_value,
		PassVoxelTileSpheroidCollisionOffsetZ.m_value);
	// One set of bounds serves both spheroids, so it grows by the larger of each size.
	const int32_t wm = std::max(normal.w, voxel.w), hm = std::max(normal.h, voxel.h);
	MOR::Box bounds = MOR::Box::FromPoints(triangles[0].data(), triangles[0].data() + 3);
	for (int32_t i = 1; i < count; ++i)
		bounds.Extend(MOR::Box::FromPoints(triangles[i].data(), triangles[i].data() + 3));
	const int32_t grow = wm / 2 + 1;
	bounds.min.x -= grow, bounds.min.y -= grow, bounds.max.x += grow, bounds.max.y += grow;
	if (bounds.min.z != MOR::nInvalidZ)
		bounds.min.z -= hm / 2 + 1;
	if (bounds.max.z != MOR::nInvalidZ)
		bounds.max.z += hm / 2 + 1;
	const int64_t origin = terrain->m_passOrigin;
	// The cell range is deliberately loose and is narrowed per cell later. With origin 0, width
	// 1500 and a triangle starting at x 6000, bounds.min.x is 5249 and x0 is 4499 / 600 = 7, while
	// the first centre inside the bounds is cell 9 at 5700.
	const int32_t x0 = std::max<int64_t>(passTarget.min.x, (int64_t(bounds.min.x) - wm / 2 - origin) / 600);
	const int32_t x1 = std::min<int64_t>(passTarget.max.x, (int64_t(bounds.max.x) + wm / 2 - origin) / 600 + 1);
	const int32_t y0 = std::max<int64_t>(passTarget.min.y, (int64_t(bounds.min.y) - wm / 2 - origin) / 600);
	const int32_t y1 = std::min<int64_t>(passTarget.max.y, (int64_t(bounds.max.y) + wm / 2 - origin) / 600 + 1);
	if (x0 >= x1 || y0 >= y1)
		return;
	// The first half holds the triangles prepared for the normal spheroid and the second half the
	// same triangles for the voxel one, so index i in either half means the same triangle.
	std::vector<PreparedTriangle> prepared(size_t(count) * 2);
	for (int32_t i = 0; i < count; ++i) {
		prepared[size_t(i)].Init(triangles[i], normal);
		prepared[size_t(count + i)].Init(triangles[i], voxel);
	}
	// Per spheroid and row of cells, the triangles whose grown box holds the
	// row's centre line, so that a cell tries only those.
	const int32_t rows = y1 - y0;
	auto rowOf = [&](int64_t worldY) { // the first row whose centre is at or above worldY
		// Rounds up on both sides of zero. With origin 0, worldY 900 gives row 1, whose centre is
		// 900, and 901 gives row 2. Applied to an exclusive box edge, it yields an exclusive row
		// end that agrees with Holds.
		const int64_t d = worldY - origin - 300;
		return d <= 0 ? -((-d) / 600) : (d + 599) / 600;
	};
	std::array<std::vector<int32_t>, 2> rowStart, rowTriangles;
	for (int set = 0; set < 2; ++set) {
		std::vector<int32_t>& start = rowStart[size_t(set)];
		std::vector<int32_t>& list = rowTriangles[size_t(set)];
		// Counts go one slot late, so the running sum turns them into start offsets. If triangle 0
		// covers rows 0 and 1 and triangle 1 covers row 1, the counts 0, 1, 2 become 0, 1, 3, and
		// the list is 0, 0, 1.
		start.assign(size_t(rows) + 1, 0);
		auto span = [&](int32_t i, int64_t& from, int64_t& to) {
			const MOR::Box& b = prepared[size_t(set * count + i)].box;
			from = std::max<int64_t>(rowOf(b.min.y), y0);
			to = std::min<int64_t>(rowOf(b.max.y), y1);
		};
		for (int32_t i = 0; i < count; ++i) {
			int64_t from, to;
			span(i, from, to);
			for (int64_t y = from; y < to; ++y)
				++start[size_t(y - y0) + 1];
		}
		for (int32_t r = 0; r < rows; ++r)
			start[size_t(r) + 1] += start[size_t(r)];
		list.resize(size_t(start[size_t(rows)]));
		// A separate write cursor per row, since start must stay intact for the lookups below.
		std::vector<int32_t> fill(start.begin(), start.end() - 1);
		for (int32_t i = 0; i < count; ++i) {
			int64_t from, to;
			span(i, from, to);
			for (int64_t y = from; y < to; ++y)
				list[size_t(fill[size_t(y - y0)]++)] = i;
		}
	}

	// A level's steps lie within its 700 units: levels whose probes cannot
	// reach the triangles' heights are passed over whole.
	const int32_t probeLow = std::min(normal.Probe(), voxel.Probe()), probeHigh = std::max(normal.Probe(), voxel.Probe());
	auto apply = [&](PassGrid& grid, const PassGrid* exclusion, int32_t level) {
		const int32_t levelZ = PassLevelToZ(level);
		// At level 2 steps lie in 1400 to 2099, so a probe of 1350 reaches 3449 at most, and
		// triangles whose grown bounds begin at 3450 are skipped. The sums are 64-bit to avoid
		// overflow.
		if (levelZ != MOR::nInvalidZ && bounds.HasZ() &&
			(int64_t(levelZ) + Terrain::kLevelHeight - 1 + probeHigh < bounds.min.z ||
				int64_t(levelZ) + probeLow >= bounds.max.z))
			return;
		const int32_t width = std::min(x1, grid.m_width), height = std::min(y1, grid.m_height);
		// Neighbouring cells are often blocked by the same triangle, so the last one that hit is
		// tried first. It may not belong to the current row or spheroid, which is harmless because
		// blocks() repeats the box test with the current set.
		int32_t lastHit = -1;
		for (int32_t y = std::max(y0, 0); y < height; ++y) {
			for (int32_t x = std::max(x0, 0); x < width;) {
				int32_t end = x;
				// GetRowRun moves end to the end of the run starting at x; a false result lets the
				// whole run be skipped. The loop advances only through end.
				if (!grid.GetRowRun(end, width, y)) {
					x = end;
					continue;
				}
				for (; x < end; ++x) {
					// The size checks come first because the exclusion grid need not be as large
					// as this one.
					if (exclusion && x < exclusion->m_width && y < exclusion->m_height && exclusion->GetValue(x, y))
						continue;
					const int32_t cx = int32_t(origin + 600 * int64_t(x) + 300);
					const int32_t cy = int32_t(origin + 600 * int64_t(y) + 300);
					if (cx < bounds.min.x || cx >= bounds.max.x || cy < bounds.min.y || cy >= bounds.max.y)
						continue;
					// Must hold on both axes. With a pass origin of 300, cell 0 is centred at 600
					// and qualifies, cell 1 at 1200 does not and cell 2 at 1800 does, so one cell
					// in four uses the voxel spheroid.
					const bool tileCentre = cx % 1200 == 600 && cy % 1200 == 600;
					const Spheroid& s = tileCentre ? voxel : normal;
					const PreparedTriangle* set = prepared.data() + (tileCentre ? count : 0);
					const std::vector<int32_t>& start = rowStart[tileCentre];
					const int32_t* candidates = rowTriangles[tileCentre].data() + start[size_t(y - y0)];
					const int32_t candidateCount = start[size_t(y - y0) + 1] - start[size_t(y - y0)];
					// The search starts from the level's base height, or from an invalid z for the
					// ground grid. A valid step is raised to the spheroid's centre.
					int32_t z = FindVoxelStepZ({cx, cy, levelZ}, nullptr, true);
					if (z != MOR::nInvalidZ)
						z += s.Probe();
					if (!ZWithin(z, bounds.min.z, bounds.max.z))
						continue;
					const MOR::Pointf probe{float(cx), float(cy), float(z) * s.ratio};
					auto blocks = [&](int32_t i) {
						const PreparedTriangle& t = set[i];
						// The comparison is strict: a triangle exactly at the radius does not
						// block the cell.
						return t.Holds(cx, cy, z) &&
							MOR::TrianglePointDist2(probe, t.v0, t.v1, t.v2, t.a00, t.a01, t.a11) < s.radius2;
					};
					bool blocked = lastHit >= 0 && blocks(lastHit);
					for (int32_t k = 0; k < candidateCount && !blocked; ++k)
						if (const int32_t i = candidates[k]; i != lastHit && blocks(i)) {
							blocked = true;
							lastHit = i;
						}
					if (blocked)
						grid.SetValue(x, y, 0);
				}
			}
		}
	};
	if (terrain->m_passGround)
		apply(*terrain->m_passGround, terrain->m_forcedPassable.get(), -32768);
	// Levels without a grid are passed over, and the forced-passable exclusion applies to the
	// ground grid alone.
	for (int32_t level = 0; level < Terrain::kPassLevels; ++level)
		if (PassGrid* grid = terrain->LevelPassGrids()[level].load())
			apply(*grid, nullptr, level);
}

} // namespace VEX
