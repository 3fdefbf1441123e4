// Moves between pathfinding levels: cell steps across levels, straight
// walks over pass cells and the straight-move cost of the combat path.
#include <algorithm>
#include <cstdlib>
#include <optional>

#include "MOR/math/crTrig.h"
#include "MOR/memory/crFatVector.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geMapEnum.h"
#include "VEX/objects/geObjectComponents.h"
#include "VEX/pathfinding/pfPathTask.h"
#include "VEX/pathfinding/pfUnitPath.h"
#include "game/passability/PassSlab.h"

namespace VEX {

using MOR::nInvalidZ;

namespace {

constexpr int32_t kCell = Terrain::kCellSize;
constexpr int32_t kStepTolerance = 200; // the largest height step between two cells

bool PassesOn(const PathContext& c, const PassPoint& cell, int32_t level)
{
	return level >= INT16_MIN && level <= INT16_MAX && c.IsPassableVoxel({cell.x, cell.y, int16_t(level)});
}

// The coordinate of cell c's own range nearest to v.
int32_t NearestInCell(int32_t v, int16_t c)
{
	const int64_t low = int64_t(g_PassOrigin) + int64_t(kCell) * c;
	return int32_t(std::clamp<int64_t>(v, low, low + kCell - 1));
}

// The walk height on cell a's side of its border with cell b, on the level
// at z: the step at a's centre moved a unit away from b, then at the point
// of a's cell nearest b's centre (through the object found first, when it
// carries a unit there).
int64_t BorderHeight(const PassPoint& a, const PassPoint& b, int32_t z)
{
	const MOR::Point ac = PassVoxelToWorld({a.x, a.y, 0}), bc = PassVoxelToWorld({b.x, b.y, 0});
	GameObject* object = nullptr;
	const int32_t first = FindVoxelStepZ({ac.x + (a.x - b.x), ac.y + (a.y - b.y), z}, &object, false);
	const MOR::Point near{NearestInCell(bc.x, a.x), NearestInCell(bc.y, a.y), z};
	if (!object)
		return FindVoxelStepZ(near, nullptr, false);
	const int32_t walk = object->GetSpotStepZ(near, false);
	return walk == nInvalidZ ? first : walk;
}

// Enters cell n from the walk's current cell, straight or through the
// corner cell on the line's side, and makes it current.
bool EnterCell(const PathContext& c, const PassPoint& start, int32_t dx, int32_t dy, PassPoint n, PassLineWalk& walk)
{
	const PassPoint p = walk.current;
	if (n.x == p.x || n.y == p.y) {
		n.level = p.level;
		if (!StepToAdjacentPassCell(c, p, n))
			return false;
	} else {
		const int64_t s = int64_t(dy) * (p.x + n.x - 2 * start.x) - int64_t(dx) * (p.y + n.y - 2 * start.y);
		auto through = [&](int16_t cx, int16_t cy) {
			PassPoint corner{cx, cy, p.level};
			if (!StepToAdjacentPassCell(c, p, corner))
				return false;
			n.level = corner.level;
			return StepToAdjacentPassCell(c, corner, n);
		};
		const bool entered = s > 0 ? through(p.x, n.y) : s < 0 ? through(n.x, p.y) : through(n.x, p.y) || through(p.x, n.y);
		if (!entered)
			return false;
	}
	if (n.level != p.level)
		walk.sameLevel = false;
	walk.current = n;
	return true;
}

template <class Test>
bool Walk(const PathContext& c, const PassPoint& start, int32_t dx, int32_t dy, PassLineWalk& walk, Test&& test)
{
	if (!c.IsPassableVoxel(start))
		return false;
	walk.current = start;
	walk.sameLevel = true;
	if (!test(start))
		return false;
	// Bresenham along the longer axis (y on ties); the accumulator's bias
	// decides which way a tie of the minor axis goes.
	const bool alongX = std::abs(dx) > std::abs(dy);
	const int32_t major = alongX ? std::abs(dx) : std::abs(dy), minor = alongX ? std::abs(dy) : std::abs(dx);
	const int32_t minorDelta = alongX ? dy : dx;
	const int32_t sx = (dx > 0) - (dx < 0), sy = (dy > 0) - (dy < 0);
	int32_t error = major / 2 - (minorDelta > 0 && major % 2 == 0 ? 1 : 0);
	int32_t x = start.x, y = start.y;
	for (int32_t i = 0; i < major; ++i) {
		(alongX ? x : y) += alongX ? sx : sy;
		error += minor;
		if (error >= major) {
			(alongX ? y : x) += alongX ? sy : sx;
			error -= major;
		}
		const PassPoint n{int16_t(x), int16_t(y), 0};
		if (!EnterCell(c, start, dx, dy, n, walk) || !test(walk.current))
			return false;
	}
	return true;
}

// The objects near the line from a to b that could occupy one of its cells
// (efUnit) or lock one (efResting, efDestlock), found once for the line: the
// per-cell tests are run only for cells that one of them comes near, so a
// long line through empty ground costs one enumeration. A unit radius of 0
// or less makes the lock test read whole map cells: then every cell is
// tested once anything is found.
class LineOccupants {
public:
	LineOccupants(const MOR::Point& a, const MOR::Point& b)
	{
		m_reach = std::max<int64_t>(kOccupantReach, PathMaxUnitRadius.m_value);
		auto at = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
		const MOR::Box box{{at(std::min(a.x, b.x) - m_reach), at(std::min(a.y, b.y) - m_reach), nInvalidZ},
						   {at(std::max(a.x, b.x) + m_reach + 1), at(std::max(a.y, b.y) + m_reach + 1), nInvalidZ}};
		constexpr uint32_t kWanted = efUnit | efResting | efDestlock;
		MapEnumBox(
			box,
			[this](GameObject* object) {
				m_near.push_back(object->LoadStoredPos());
				return esContinue;
			},
			0, kWanted);
		if (PathMaxUnitRadius.m_value <= 0)
			m_everyCell = !m_near.empty() || MapEnumCells(box, [](GameObject*) { return esStop; }, 0, kWanted) == esStop;
	}
	bool Near(const MOR::Point& c) const
	{
		if (m_everyCell)
			return true;
		for (const MOR::Point& p : m_near) {
			const int64_t dx = int64_t(p.x) - c.x, dy = int64_t(p.y) - c.y;
			if (dx * dx + dy * dy <= m_reach * m_reach)
				return true;
		}
		return false;
	}

private:
	MOR::fat_vector<MOR::Point, 32> m_near;
	int64_t m_reach = 0;
	bool m_everyCell = false;
};

} // namespace

bool StepToAdjacentPassCell(const PathContext& c, const PassPoint& from, PassPoint& to)
{
	if (PassesOn(c, to, from.level)) {
		to.level = from.level;
		return true;
	}
	const Terrain* terrain = GetTerrain();
	if (from.IsGround()) {
		if (!terrain)
			return false;
		const int64_t h = terrain->GetHeight(PassVoxelToWorld(from));
		const int64_t level = (h + kSlabLevel / 2) / kSlabLevel;
		if (std::abs(level * kSlabLevel - h) > kStepTolerance || !PassesOn(c, to, int32_t(level)))
			return false;
		to.level = int16_t(level);
		return true;
	}
	const int64_t z = int64_t(from.level) * kSlabLevel;
	if (terrain && PassesOn(c, to, PassPoint::kGroundLevelCode) &&
		std::abs(z - terrain->GetHeight(PassVoxelToWorld({to.x, to.y, PassPoint::kGroundLevelCode}))) <= kStepTolerance) {
		to.level = PassPoint::kGroundLevelCode;
		return true;
	}
	for (const int32_t level : {from.level - 1, from.level + 1}) {
		if (!PassesOn(c, to, level))
			continue;
		const int64_t fromSide = BorderHeight(from, to, from.level * kSlabLevel);
		const int64_t toSide = BorderHeight(to, from, level * kSlabLevel);
		if (std::abs(fromSide - toSide) <= kStepTolerance) {
			to.level = int16_t(level);
			return true;
		}
	}
	return false;
}

bool WalkPassLine(const PathContext& c, const PassPoint& start, int32_t dx, int32_t dy, PassLineWalk& walk)
{
	return Walk(c, start, dx, dy, walk, [](const PassPoint&) { return true; });
}

bool WalkPassLineChecked(const PathContext& c, const PassPoint& start, int32_t dx, int32_t dy, PassLineWalk& walk,
						 MOR::FunctionRef<bool(const PassPoint&)> test)
{
	return Walk(c, start, dx, dy, walk, test);
}

int32_t GetStraightMoveCost(const MOR::Point& from, const MOR::Point& to, uint8_t& occupied, bool destinationOnly,
							const PathContext* context, GameObject* ignore1, GameObject* ignore2, bool testOccupants,
							const MOR::Point& exempt, const SlabPointSet* blocked)
{
	auto slab = [](const MOR::Point& p) {
		return MOR::Point{SlabCentre(p.x), SlabCentre(p.y), p.IsValidZ() ? p.z / kSlabLevel * kSlabLevel : nInvalidZ};
	};
	const MOR::Point a = slab(from), b = slab(to);
	const PassPoint A = VoxelOf(a), B = VoxelOf(b);
	occupied = 0;
	if (A.x == B.x && A.y == B.y)
		return 0;
	const PathContext* c = context ? context : passslab::FirstContext();
	if (!c)
		return 0;
	int64_t sum = 0, count = 0;
	if (!destinationOnly && c->IsPassableVoxel(A)) {
		GameObject* ignore[2];
		int32_t ignored = 0;
		std::optional<LineOccupants> nearLine;
		if (testOccupants) {
			nearLine.emplace(a, b);
			for (GameObject* object : {ignore1, ignore2})
				if (object)
					ignore[ignored++] = object;
		}
		const ComponentPath* path = ignore1 ? ignore1->GetComponentPath() : nullptr;
		GameObject* ownLock = path ? path->m_destlock : nullptr;
		const bool exemptValid = exempt.IsValid();
		PassLineWalk walk;
		const bool walked = WalkPassLineChecked(*c, A, B.x - A.x, B.y - A.y, walk, [&](const PassPoint& v) {
			if (blocked || testOccupants) {
				const MOR::Point centre = PassVoxelToWorld(v);
				if (blocked && blocked->Find(centre))
					return false;
				if (testOccupants && !(exemptValid && exempt.Dist2(centre) == 0) && nearLine->Near(centre)) {
					if (FindPosOccupant(centre, ignore, ignored))
						occupied = 1;
					if (!CanPlaceDestlock(centre, 0, ignore1, ownLock, false))
						occupied = 1;
				}
			}
			sum += c->CheckClearance(v);
			++count;
			return true;
		});
		if (!walked)
			return 0;
	} else {
		if (!c->IsPassableVoxel(B))
			return 0;
		sum = c->CheckClearance(B);
		count = 1;
	}
	const int64_t dx = int64_t(a.x) - b.x, dy = int64_t(a.y) - b.y;
	const int64_t d = int64_t(MOR::ISqrt64(uint64_t(dx * dx + dy * dy)));
	const int64_t base = std::max<int64_t>(c->Cost(0), 1);
	const __int128 cost = __int128(d) * sum / (__int128(count) * base * 12);
	return int32_t(std::clamp<__int128>(cost, 0, INT32_MAX));
}

} // namespace VEX
