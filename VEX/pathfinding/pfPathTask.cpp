/*
 * One background task works through a ring of unit path requests, and two separate searches find a
 * passable point near a given one. A request is put in the ring by the enqueuing thread, moved to
 * m_current as the task is queued, searched in Run, and published to the unit through an atomic
 * result word; the task submits itself again while entries remain. The nearest-point search tries
 * the cells at the point first, then scans ground, levels and tunnel entrances against one shared
 * best distance. The shell search walks growing cubes of cells around the point and stops once the
 * caller's filter has accepted a cell.
 */
#include "VEX/pathfinding/pfPathTask.h"

#include <algorithm>
#include <cstdlib>

#include "VEX/objects/geGameSession.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectComponents.h"
#include "VEX/pathfinding/pfPathContext.h"
#include "VEX/pathfinding/pfPathfinder.h"
#include "VEX/pathfinding/pfTunnels.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geWalkable.h"

namespace VEX {

using MOR::nInvalidZ;
using MOR::Point;

// --- Path task -----------------------------------------------------------------------------

namespace {
// The search state and result of a unit's path: the path task writes it
// while the game thread reads it.
std::atomic_ref<uint32_t> ResultWord(ComponentPath& path) { return std::atomic_ref<uint32_t>(path.m_result); }

AStarPathfinder* RealmPathfinder()
{
	// The cast gives null when the realm's pathfinder is of another type. Run then does no search
	// but still marks the unit's path as done.
	return g_Realm ? dynamic_cast<AStarPathfinder*>(g_Realm->m_pathfinder.get()) : nullptr;
}
} // namespace

PathTask& PathTask::Instance()
{
	// Never destroyed: queues and handles may outlive any static order.
	static PathTask* task = new PathTask;
	return *task;
}

uint32_t PathTask::Waiting() const
{
	// Equal indices mean an empty ring. When the write index has wrapped round and is the smaller,
	// the unsigned difference wraps too, and the modulo gives the true count only if kRingSize is
	// a power of two.
	return (m_write.load(std::memory_order_acquire) - m_read.load(std::memory_order_acquire)) % kRingSize;
}

void PathTask::Enqueue(GameObject* unit, PathRequest request)
{
	// A null unit or one without a path component is dropped silently, with no result bit set.
	ComponentPath* path = unit ? unit->GetComponentPath() : nullptr;
	if (!path)
		return;
	ObjectHandle handle = HandleRegistry::Instance().Acquire(unit);
	for (;;) {
		{
			// The lock only orders the enqueuing threads among themselves; the task takes entries
			// without it. It is released before RunOne below, so others are not held up by work
			// done there.
			std::lock_guard lock(m_writeLock);
			// One slot stays unused, as a completely filled ring would have equal indices and look
			// empty.
			if (Waiting() < kRingSize - 1) {
				// The queued bit is set before the entry is published. Set afterwards, it could
				// land after the task had already added pfrDone.
				ResultWord(*path).fetch_or(pfrQueued);
				const uint32_t w = m_write.load(std::memory_order_relaxed);
				// Handle and request are moved from only on the pass that finds room, so a retry
				// after a full ring still has them whole.
				m_ring[w] = {std::move(handle), std::move(request)};
				// The release store pairs with the acquire load in OnQueued: a task that sees the
				// new index also sees the finished entry.
				m_write.store((w + 1) % kRingSize, std::memory_order_release);
				break;
			}
		}
		// Full: the task frees a slot when it takes its next unit, as a
		// queued run of it completes.
		MOR::GameTasks.RunOne();
	}
	// Left as it is when queued or running: its completion sees the new
	// unit and starts it again.
	MOR::GameTasks.Submit(this);
}

void PathTask::Enqueue(GameObject* unit)
{
	const ComponentPath* path = unit ? unit->GetComponentPath() : nullptr;
	if (!path)
		return;
	// The search works from this request and not from the component's fields, so those may change
	// once the request is queued without affecting it.
	PathRequest request;
	request.start = path->m_start;
	request.dests = path->m_dests;
	request.flags = path->m_flags;
	request.restrictCentre = path->m_restrictCentre;
	request.restrictRadius = path->m_restrictRadius;
	request.maxRange = path->m_maxRange;
	request.minRange = path->m_minRange;
	Enqueue(unit, std::move(request));
}

// Takes one entry per submission. The slot is free again before its search starts, which is what
// Enqueue waits for when the ring is full.
void PathTask::OnQueued()
{
	const uint32_t r = m_read.load(std::memory_order_relaxed);
	if (r == m_write.load(std::memory_order_acquire))
		return;
	// The entry has to be moved out before m_read advances: after that store an enqueuing thread
	// may write over the slot.
	m_current = std::move(m_ring[r]);
	m_read.store((r + 1) % kRingSize, std::memory_order_release);
}

// Searches for m_current and publishes the outcome. A dead unit, a missing pathfinder or an
// unknown context leaves result at 0, yet pfrDone is still set, so a reader waiting for it is not
// left hanging.
void PathTask::Run()
{
	GameObject* unit = m_current.unit.Get();
	ComponentPath* path = unit ? unit->GetComponentPath() : nullptr;
	AStarPathfinder* pathfinder = RealmPathfinder();
	uint32_t result = 0;
	if (path && unit->IsAlive() && pathfinder) {
		const PathRequest& q = m_current.request;
		// The low byte of the flags picks the context, while FindPath gets the whole word.
		if (const PathContext* context = GetPathContext(int32_t(q.flags & 0xFF)))
			result = pathfinder->FindPath(q.start, q.dests, context, q.flags, q.restrictCentre, q.restrictRadius,
										  q.maxRange, q.minRange, unit, path->m_path, false);
	}
	// After the last queued search; before the unit learns it is done, as
	// the game thread may then free the unit and the realm.
	if (Waiting() == 0 && pathfinder)
		pathfinder->ResetAreaMaps();
	// The path is written before the game thread can see pfrDone.
	if (path)
		ResultWord(*path).fetch_or(result | pfrDone, std::memory_order_release);
	// Drops the handle and the request now, so that an idle task does not hold on to its last
	// unit.
	m_current = {};
}

// Each run handles a single entry, so the rest of the ring, including what was added during the
// run, depends on this new submission.
bool PathTask::OnDone()
{
	if (Waiting() != 0)
		MOR::GameTasks.Submit(this);
	return true;
}

void PathTask::StopAndWait()
{
	PathTask& task = Instance();
	// Without workers nobody else runs it: this thread does.
	MOR::GameTasks.Wait(&task, MOR::GameTasks.ThreadCount() > 0);
}

// --- Nearest passable point ---------------------------------------------------------------

namespace {
uint64_t Square(int64_t v) { return uint64_t(v * v); }
// True for 600, 1800, 3000 and so on. Negative coordinates never match, since their remainder is
// zero or negative.
bool IsSlabCentre(int32_t v) { return v % 1200 == 600; }

// The height of the height vertex nearest to (x, y), clamped to the map.
int32_t VertexHeight(const Terrain& terrain, int32_t x, int32_t y)
{
	if (!terrain.m_heights)
		return 0;
	// Adding 300 before the division rounds to the nearest vertex: 899 gives 1, 900 gives 2.
	const int64_t i = std::clamp<int64_t>(int64_t(x) + 300, 0, terrain.m_worldWidth) / 600;
	const int64_t j = std::clamp<int64_t>(int64_t(y) + 300, 0, terrain.m_worldHeight) / 600;
	return int32_t(terrain.m_heights[size_t(j) * size_t(terrain.m_width) + size_t(i)]) * 2;
}
} // namespace

NearestPassableSearch::NearestPassableSearch(const PathContext* context, const Terrain& terrain, const Point& centre,
											 uint32_t flags, int32_t destlockRadius, GameObject* unit)
	: m_context(context), m_terrain(terrain), m_centre(centre), m_aligned((flags & pfmVoxelAligned) != 0),
	  m_destlockRadius(destlockRadius), m_unit(unit)
{
}

// Applies the caller's conditions to a point, with the arithmetic test first. It does not check
// that the point's cell is set in the grid; the level scan and the cell test do that before
// calling it.
bool NearestPassableSearch::NearestPassableFilter(const Point& candidate) const
{
	if (m_aligned && (!IsSlabCentre(candidate.x) || !IsSlabCentre(candidate.y)))
		return false;
	if (m_destlockRadius != 0 && !CanPlaceDestlock(candidate, m_destlockRadius, m_unit, nullptr, false))
		return false;
	if (m_context->m_hasImpassableType) {
		PassVoxel v;
		if (m_context->GetPassCost(WorldToPassVoxel(v, candidate)) == pfImpassableCost)
			return false;
	}
	return true;
}

// Height difference to the centre, or 0 when the centre has no height, which makes the search
// purely horizontal. A candidate without a height counts as lying on the terrain.
int32_t NearestPassableSearch::HeightDelta(const Point& candidate) const
{
	if (m_centre.z == nInvalidZ)
		return 0;
	const int32_t z = candidate.z != nInvalidZ ? candidate.z : VertexHeight(m_terrain, candidate.x, candidate.y);
	// Subtracted as unsigned, so that extreme heights wrap instead of overflowing a signed value.
	return int32_t(uint32_t(z) - uint32_t(m_centre.z));
}

// Offers a candidate as the new best. kRefused means it was near enough but failed the filter, so
// the next cell along may still do; kStop means it was taken or is no nearer than the best. The
// filter runs last, only for candidates that would win, and a tie keeps the earlier one.
int NearestPassableSearch::Test(const Point& candidate)
{
	const uint64_t d2 = Square(int64_t(candidate.x) - m_centre.x) + Square(int64_t(candidate.y) - m_centre.y);
	if (d2 >= m_best2)
		return kStop;
	const uint64_t total = d2 + Square(HeightDelta(candidate));
	if (total >= m_best2)
		return kStop;
	if (!NearestPassableFilter(candidate))
		return kRefused;
	m_best = candidate;
	m_best2 = total;
	return kStop;
}

// Splits each row of the box into runs of set cells and tests the point of a run nearest the
// centre first. Cells further along the run are tried only while the filter refuses, so a long
// open run usually costs one test.
void NearestPassableSearch::NearestPassableLevelScan(int32_t level, const MOR::Box& box)
{
	const PassGrid* grid = m_context->GetPassGrid(level);
	if (!grid)
		return;
	const int32_t origin = m_terrain.m_passOrigin;
	const int32_t z = level == PassVoxel::kGroundLevelCode ? nInvalidZ : level * Terrain::kLevelHeight;
	const int32_t step = m_aligned ? 1200 : 600;
	const int32_t x0 = std::max(box.min.x, 0), x1 = std::min(box.max.x, grid->m_width);
	const int32_t y0 = std::max(box.min.y, 0), y1 = std::min(box.max.y, grid->m_height);
	for (int32_t row = y0; row < y1; ++row) {
		const int32_t rowStart = row * 600 + origin;
		int32_t y;
		if (m_aligned) {
			y = rowStart + 300;
			// Rows whose middle is not a slab centre cannot hold an aligned point. With an origin
			// of 300, row 0 has its middle at 600 and is kept, row 1 at 1200 is skipped.
			if (!IsSlabCentre(y))
				continue;
		} else {
			// The nearest y inside the row's 600 units, so an unaligned result need not be a cell
			// centre.
			y = std::clamp(m_centre.y, rowStart, rowStart + 599);
		}
		for (int32_t a = x0; a < x1;) {
			if (!grid->GetValue(a, row)) {
				++a;
				continue;
			}
			int32_t b = a + 1;
			while (b < x1 && grid->GetValue(b, row))
				++b;
			// The run covers x from m up to but not including o.
			const int32_t m = a * 600 + origin, o = b * 600 + origin;
			a = b;
			int32_t t = std::clamp(m_centre.x, m, o - 1);
			if (m_aligned) {
				// Moves to the centre of the slab holding t: 1000 becomes 600, 1300 becomes 1800.
				t = t / 1200 * 1200 + 600;
				if (t < m)
					t += 1200;
				else if (t >= o)
					t -= 1200;
				if (t < m)
					continue;
			}
			if (Test({t, y, z}) != kRefused)
				continue;
			// Goes outwards on both sides of the refused point. Each side ends on its own at the
			// first candidate that is not refused, as cells beyond it are horizontally farther
			// away.
			for (int32_t x = t - step; x >= m; x -= step)
				if (Test({x, y, z}) != kRefused)
					break;
			for (int32_t x = t + step; x < o; x += step)
				if (Test({x, y, z}) != kRefused)
					break;
		}
	}
}

// Offers tunnel entrances inside the half-open box whose own cell is not passable; passable cells
// are left to the level scans.
void NearestPassableSearch::NearestPassableTunnelScan(const TunnelMap& map, const MOR::Box& worldBox, uint32_t mask, uint32_t required)
{
	if (map.IsDisabled())
		return;
	PassVoxel previous{PassVoxel::kGroundLevelCode, PassVoxel::kGroundLevelCode, PassVoxel::kGroundLevelCode};
	for (const auto& [key, bucket] : map.Buckets())
		for (const TunnelRecord& r : bucket) {
			const Point& e = r.entrance;
			if (!r.Matches(mask, required) || e.x < worldBox.min.x || e.x >= worldBox.max.x ||
				e.y < worldBox.min.y || e.y >= worldBox.max.y)
				continue;
			const PassVoxel v = VoxelOf(e);
			// Entrances that follow each other in the same cell are tested once. The starting
			// value of previous is a mere placeholder.
			if (v == previous || m_context->IsPassableVoxel(v))
				continue;
			previous = v;
			const uint64_t d2 = Square(int64_t(e.x) - m_centre.x) + Square(int64_t(e.y) - m_centre.y);
			if (d2 >= m_best2)
				continue;
			const bool flat = e.x == INT32_MIN || e.y == INT32_MIN || e.z == INT32_MIN;
			// q serves only to measure the distance, with the terrain's height put in for an
			// entrance lacking one. The filter and the result get the entrance as stored.
			const Point q{e.x, e.y, flat ? VertexHeight(m_terrain, e.x, e.y) : e.z};
			const uint64_t total = d2 + Square(HeightDelta(q));
			if (total < m_best2 && NearestPassableFilter(e)) {
				m_best = e;
				m_best2 = total;
			}
		}
}

// The early stages return the first cell that passes, without comparing distances: the cell of p,
// its slab centre, then cells directly above or below. Only when these fail are whole levels
// scanned for the nearest point. A result on the ground has nInvalidZ as its height.
Point FindNearestPassable(const PassLayer* context, const Point& p, int32_t radius, uint32_t flags,
						  int32_t destlockRadius, GameObject* unit)
{
	const Terrain* terrain = GetTerrain();
	if (!context || !terrain || p == MOR::InvalidPoint)
		return MOR::InvalidPoint;
	const TunnelMap* tunnels = GetTunnelMap();
	NearestPassableSearch search(context, *terrain, p, flags, destlockRadius, unit);
	Point found = MOR::InvalidPoint;
	// A cell test: the passable cell's point at base's x, y, or the entrance
	// of a tunnel starting there.
	auto cellTest = [&](const PassVoxel& v, const Point& base) {
		// A passable cell that the filter refuses ends the test here; tunnels are looked up only
		// for cells that are not passable.
		if (context->IsPassableVoxel(v)) {
			const Point candidate{base.x, base.y, v.IsGround() ? nInvalidZ : v.level * Terrain::kLevelHeight};
			if (search.NearestPassableFilter(candidate))
				found = candidate;
			return found != MOR::InvalidPoint;
		}
		Point entrance;
		if (context->FindTunnelAt(v, entrance, tunnels) && search.NearestPassableFilter(entrance))
			found = entrance;
		return found != MOR::InvalidPoint;
	};

	Point base = p;
	PassVoxel v;
	WorldToPassVoxel(v, base);
	if (cellTest(v, base))
		return found;
	// An aligned search cannot accept p itself unless it is a slab centre, so the centre of its
	// slab is tried: x = 1300 becomes 1800. From here on v and base stand for that centre, also in
	// the vertical tests below.
	if ((flags & pfmVoxelAligned) && !(IsSlabCentre(p.x) && IsSlabCentre(p.y))) {
		base = {p.x / 1200 * 1200 + 600, p.y / 1200 * 1200 + 600, p.z};
		WorldToPassVoxel(v, base);
		if (cellTest(v, base))
			return found;
	}
	// A negative radius means no limit. The 64-bit type keeps p.x + r + 1 below from overflowing.
	const int64_t r = radius < 0 ? INT32_MAX : radius;
	int32_t h = nInvalidZ;
	if (!v.IsGround()) {
		const int32_t z = v.level;
		// The level above counts only within the radius: with v.level 2 and p.z 1500, level 3 lies
		// at 2100, so a radius under 600 skips it.
		if (z + 1 < Terrain::kPassLevels && std::abs(int64_t(z + 1) * 700 - p.z) <= r &&
			cellTest({v.x, v.y, int16_t(z + 1)}, base))
			return found;
		h = GetWalkableSurfaceZ(p);
		if (h != nInvalidZ && std::abs(int64_t(h) - p.z) < 700 && std::abs(int64_t(h) - p.z) <= r &&
			cellTest({v.x, v.y, PassVoxel::kGroundLevelCode}, base))
			return found;
	} else {
		h = GetWalkableSurfaceZ(p);
		if (h != nInvalidZ) {
			// The levels just below and above the surface: a height of 1500 gives levels 2 and 3,
			// at 1400 and 2100.
			const int32_t i = h / 700;
			for (int32_t level : {i, i + 1})
				if (level >= 0 && level < Terrain::kPassLevels && std::abs(int64_t(level) * 700 - h) <= r &&
					cellTest({v.x, v.y, int16_t(level)}, base))
					return found;
		} else if (cellTest({v.x, v.y, PassVoxel::kGroundLevelCode}, base)) {
			return found;
		}
	}

	// A point without a height is measured from the walkable surface. If that has none either, z0
	// stays nInvalidZ and heights play no part in the distance or in the choice of levels.
	const int32_t z0 = p.z != nInvalidZ ? p.z : h;
	search.SetCentre({p.x, p.y, z0});
	MOR::Box world{{0, 0, nInvalidZ}, {terrain->m_worldWidth, terrain->m_worldHeight, nInvalidZ}};
	// A radius over twice the world's width scans the whole map and every level instead of a box
	// around p.
	const bool bounded = 2 * int64_t(terrain->m_worldWidth) >= r;
	if (bounded) {
		world.min.x = int32_t(std::clamp<int64_t>(p.x - r, 0, terrain->m_worldWidth));
		world.min.y = int32_t(std::clamp<int64_t>(p.y - r, 0, terrain->m_worldHeight));
		// The box's maximum is exclusive, hence the extra 1.
		world.max.x = int32_t(std::clamp<int64_t>(p.x + r + 1, 0, terrain->m_worldWidth));
		world.max.y = int32_t(std::clamp<int64_t>(p.y + r + 1, 0, terrain->m_worldHeight));
	}
	const MOR::Box cells = terrain->WorldBoxToPassBox(world);
	// All scans share one best distance, so their order decides only ties, where the earlier scan
	// wins, and how soon later candidates can be cut off.
	search.NearestPassableLevelScan(PassVoxel::kGroundLevelCode, cells);
	const int32_t lowest = terrain->LowestPassLevel(), highest = terrain->HighestPassLevel();
	if (lowest <= highest) {
		int64_t from = lowest, to = highest;
		if (bounded && z0 != nInvalidZ) {
			// For z0 = 1500 and r = 1000 this gives levels 0 to 4 before clamping; the added 1
			// makes up for the division rounding down.
			from = std::clamp<int64_t>((int64_t(z0) - r) / 700, lowest, highest);
			to = std::clamp<int64_t>((int64_t(z0) + r) / 700 + 1, lowest, highest);
		}
		for (int64_t level = from; level <= to; ++level)
			search.NearestPassableLevelScan(int32_t(level), cells);
	}
	if (tunnels)
		search.NearestPassableTunnelScan(*tunnels, world, context->tunnel_mask, context->tunnel_flags | fTunnelActiveOnImpassable);
	return search.Best();
}

// --- Passable points in shells --------------------------------------------------------------

namespace {

// The candidates of one shell search: every cell tested updates the running
// state (the largest answer so far) and the best accepted cell.
class ShellSearch {
public:
	static constexpr int64_t kGround = PassVoxel::kGroundLevelCode;

	ShellSearch(const PathContext& context, const Terrain& terrain, const Point& start, bool flat, int32_t cx,
				int32_t cy, uint64_t max2, uint64_t min2, PassablePointFilter filter)
		: m_context(context), m_terrain(terrain), m_start(start), m_flat(flat), m_cx(cx), m_cy(cy), m_max2(max2),
		  m_min2(min2), m_filter(filter)
	{
	}

	// The cell (x, y) of the level with q as its candidate point.
	void Test(int64_t level, int32_t x, int32_t y, const Point& q)
	{
		const PassVoxel v{int16_t(x), int16_t(y), int16_t(level)};
		if (m_context.m_hasImpassableType && m_context.GetPassCost(v) == pfImpassableCost)
			return;
		// A ground cell has no height of its own, so a search with a height measures to the
		// terrain there. The filter still gets q unchanged.
		Point measured = q;
		if (!m_flat && q.z == nInvalidZ)
			measured.z = m_terrain.GetHeight(q);
		const uint64_t d2 = m_start.Dist2(measured);
		// Both limits are inclusive. Cells outside them never reach the filter: too far counts as
		// -1, too near as 0.
		int result = d2 > m_max2 ? -1 : d2 < m_min2 ? 0 : m_filter(q);
		if (result == kShellAbort) {
			// An abort throws away even a cell accepted earlier, and the callers' loops end
			// because Accepted and Done both report it.
			m_aborted = true;
			m_best = MOR::InvalidPoint;
			return;
		}
		// Other answers of the filter are ignored and leave the state as it was.
		if (result < -2 || result > 1)
			return;
		if (result == 1 && d2 < m_best2) {
			m_best = q;
			m_best2 = d2;
		}
		m_state = std::max(m_state, result);
	}
	// The start cell when it is set in the level's grid.
	void TestStart(int64_t level, const Point& q)
	{
		// The centre is clamped to the terrain's pass size, so it is checked again against this
		// grid's own size.
		const PassGrid* grid = Grid(level);
		if (grid && m_cx < grid->m_width && m_cy < grid->m_height && grid->GetValue(m_cx, m_cy))
			Test(level, m_cx, m_cy, q);
	}
	// The set cells at Chebyshev distance r from the centre on the level:
	// top row, bottom row, then the columns between them.
	void ScanRing(int64_t level, int32_t r)
	{
		const PassGrid* grid = Grid(level);
		if (!grid || m_aborted)
			return;
		const int32_t w = grid->m_width, h = grid->m_height;
		// The rows include the corners, and the columns below leave them out, so no cell of a ring
		// is tested twice. With r = 0 the ring is the single centre cell, handled by the first row
		// alone.
		const int32_t x0 = std::max(m_cx - r, 0), x1 = std::min(m_cx + r + 1, w);
		if (m_cy - r >= 0 && m_cy - r < h)
			ScanRow(*grid, level, m_cy - r, x0, x1);
		if (r > 0 && m_cy + r < h)
			ScanRow(*grid, level, m_cy + r, x0, x1);
		const int32_t y0 = std::max(m_cy - r + 1, 0), y1 = std::min(m_cy + r, h);
		if (r > 0 && m_cx - r >= 0 && m_cx - r < w)
			ScanColumn(*grid, level, m_cx - r, y0, y1);
		if (r > 0 && m_cx + r < w)
			ScanColumn(*grid, level, m_cx + r, y0, y1);
	}
	bool Accepted() const { return m_state == 1 || m_aborted; }
	// A state of -1 means that no cell so far did better than lying too far away, so larger shells
	// are not tried. A single 0 keeps the search going, as the state never falls.
	bool Done() const { return m_state == 1 || m_state == -1 || m_aborted; }
	bool Aborted() const { return m_aborted; }
	const Point& Best() const { return m_best; }

private:
	// Level codes below 0 other than the ground have no grid.
	const PassGrid* Grid(int64_t level) const
	{
		if (level != kGround && (level < 0 || level >= Terrain::kPassLevels))
			return nullptr;
		return m_context.GetPassGrid(int32_t(level));
	}
	Point Centre(int64_t level, int32_t x, int32_t y) const
	{
		return PassVoxelToWorld({int16_t(x), int16_t(y), int16_t(level)});
	}
	void ScanRow(const PassGrid& grid, int64_t level, int32_t y, int32_t x0, int32_t x1)
	{
		for (int32_t x = x0; x < x1 && !m_aborted;) {
			const int32_t a = x;
			// GetRowRun moves x to the end of the stretch it examined. The loop has no other step
			// and relies on x advancing for closed stretches too.
			if (grid.GetRowRun(x, x1, y))
				for (int32_t c = a; c < x && !m_aborted; ++c)
					Test(level, c, y, Centre(level, c, y));
		}
	}
	void ScanColumn(const PassGrid& grid, int64_t level, int32_t x, int32_t y0, int32_t y1)
	{
		for (int32_t y = y0; y < y1 && !m_aborted;) {
			const int32_t a = y;
			if (grid.ScanColumnRun(x, y, y1))
				for (int32_t r = a; r < y && !m_aborted; ++r)
					Test(level, x, r, Centre(level, x, r));
		}
	}

	const PathContext& m_context;
	const Terrain& m_terrain;
	Point m_start;
	bool m_flat;
	int32_t m_cx, m_cy;
	uint64_t m_max2, m_min2;
	PassablePointFilter m_filter;
	// Answers are ranked -2, -1, 0, 1; the starting -2 means that no tested cell has counted yet.
	int m_state = -2;
	bool m_aborted = false;
	Point m_best = MOR::InvalidPoint;
	uint64_t m_best2 = UINT64_MAX;
};

} // namespace

Point FindPassablePointInShells(const PassLayer* context, const Point& p, int32_t maxDistance, int32_t minDistance,
								PassablePointFilter filter)
{
	const Terrain* terrain = GetTerrain();
	if (!context || !terrain || p == MOR::InvalidPoint || maxDistance < minDistance || !filter)
		return MOR::InvalidPoint;
	const int32_t w = terrain->m_passWidth, h = terrain->m_passHeight;
	if (w <= 0 || h <= 0)
		return MOR::InvalidPoint;
	constexpr int64_t kGround = ShellSearch::kGround;
	const int32_t hT = terrain->m_heights ? terrain->GetHeight(p) : nInvalidZ;
	// The level nearest the terrain height: 1500 gives 2, 1800 gives 3.
	const int64_t fT = hT == nInvalidZ ? kGround : (int64_t(hT) + 350) / 700;
	const int32_t origin = terrain->m_passOrigin;
	// A point outside the map searches from the nearest edge cell.
	const int32_t cx = int32_t(std::clamp<int64_t>((int64_t(p.x) - origin) / 600, 0, w - 1));
	const int32_t cy = int32_t(std::clamp<int64_t>((int64_t(p.y) - origin) / 600, 0, h - 1));

	const bool flat = p.z == nInvalidZ;
	Point start = p;
	int64_t mainLevel, down, up, gap;
	if (flat) {
		mainLevel = kGround;
		start.z = hT;
		// Offset by one so that the first step gives the two levels around the ground: with fT =
		// 2, i = 1 scans levels 2 and 3, i = 2 scans 1 and 4.
		down = fT + 1;
		up = fT;
		gap = 0;
	} else {
		int64_t a = (int64_t(p.z) + 350) / 700;
		const int64_t lowest = terrain->LowestPassLevel(), highest = terrain->HighestPassLevel();
		if (lowest <= highest) {
			const int64_t toGround = std::abs(fT - a);
			// A height beyond the existing levels moves to the nearest of them, unless the ground
			// is as near or nearer. With a = 9, highest = 5 and fT = 1 the start becomes level 5;
			// with fT = 7 it stays at 9.
			if (a < lowest && lowest - a < toGround)
				a = lowest;
			else if (a > highest && a - highest < toGround)
				a = highest;
		}
		mainLevel = down = up = a;
		gap = std::abs(fT - a);
	}

	const int64_t max = std::max(maxDistance, 0), min = std::max(minDistance, 0);
	ShellSearch search(*context, *terrain, start, flat, cx, cy, uint64_t(max * max), uint64_t(min * min), filter);
	search.TestStart(mainLevel, p);
	if (!flat && gap == 0 && !search.Aborted())
		search.TestStart(kGround, {p.x, p.y, nInvalidZ});

	// Rounded up: a distance of 1500 gives 3, so rings 1 and 2 are walked. The largest int32_t
	// value means no distance limit, and the line below then stops at the last ring that can touch
	// the map.
	const int64_t shells = maxDistance > 0x7FFFFFFE ? INT64_MAX : (max + 599) / 600;
	const int64_t limit = std::min<int64_t>(shells, std::max({h - cy, cy + 1, w - cx, cx + 1}));
	for (int32_t r = 1; r < limit && !search.Done(); ++r) {
		if (cx - r < 0 && cx + r >= w && cy - r < 0 && cy + r >= h)
			break;
		search.ScanRing(mainLevel, r);
		if (search.Accepted())
			break;
		bool groundSeen = false;
		// The sides of the cube: ring r on each level less than r steps away. The levels exactly r
		// steps away are its caps and are scanned as full squares further down.
		for (int32_t i = 1; i < r && !search.Accepted(); ++i) {
			search.ScanRing(down - i, r);
			search.ScanRing(up + i, r);
			if (!flat && !groundSeen && i >= gap) {
				search.ScanRing(kGround, r);
				groundSeen = true;
			}
		}
		// The ground joins once the shell reaches it, and then needs its whole square, as its
		// inner rings were not scanned before. With gap = 2, shell 1 leaves it out, shell 2 scans
		// rings 0 to 2, and shell 3 adds only ring 3.
		const bool groundSquare = !flat && gap <= r && !groundSeen;
		for (int32_t rho = 0; rho <= r && !search.Accepted(); ++rho) {
			search.ScanRing(down - r, rho);
			search.ScanRing(up + r, rho);
			if (groundSquare)
				search.ScanRing(kGround, rho);
		}
	}
	return search.Best();
}

} // namespace VEX
