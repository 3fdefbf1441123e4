// Slab occupancy: which unit or target dummy stands on a slab.
#include <algorithm>

#include "VEX/objects/geClass.h"
#include "VEX/objects/geMapEnum.h"
#include "VEX/objects/geObject.h"
#include "game/passability/PassSlab.h"

namespace VEX {

using MOR::nInvalidZ;

namespace {

constexpr int64_t kCoverRadius2 = 600 * 600;
constexpr int64_t kOccupantHeight = 2 * kSlabLevel;

uint64_t FlatDistance2(int64_t x, int64_t y, int64_t cx, int64_t cy)
{
	const int64_t dx = x - cx, dy = y - cy;
	return uint64_t(dx * dx) + uint64_t(dy * dy);
}

// Whether a large animal at p facing the angle covers (x, y): the tiles
// ahead and behind (within 600 of their centres), and the exact points half
// way there where it stands on a tile border.
bool LargeAnimalCovers(int64_t x, int64_t y, const MOR::Point& p, int32_t angle)
{
	const MOR::Point d = SlabBackOffset(angle);
	for (const int64_t sign : {1, -1}) {
		if (FlatDistance2(x, y, p.x + sign * d.x, p.y + sign * d.y) <= uint64_t(kCoverRadius2))
			return true;
		if (x == p.x + sign * (d.x / 2) && y == p.y + sign * (d.y / 2))
			return true;
	}
	return false;
}

} // namespace

MOR::Point SlabBackOffset(int32_t angle)
{
	static constexpr int32_t kBack[8][2] = {{-1200, 0}, {-1200, -1200}, {0, -1200},  {1200, -1200},
											{1200, 0},  {1200, 1200},   {0, 1200},   {-1200, 1200}};
	const int64_t octant = ((int64_t(angle) + 1350) % 21600 + 21600) % 21600 / 2700;
	return {kBack[octant][0], kBack[octant][1], 0};
}

GameObject* FindPosOccupant(const MOR::Point& p, GameObject* const* ignore, int32_t count)
{
	passslab::AssertGameThread();
	if (!p.IsValid())
		return nullptr;
	int64_t z = p.z;
	if (z == nInvalidZ) {
		const Terrain* terrain = GetTerrain();
		if (!terrain)
			return nullptr;
		z = terrain->GetHeight(p);
	}
	GameObject* found = nullptr;
	bool foundDummy = false;
	GameObject* const* ignoreEnd = ignore ? ignore + std::max(count, 0) : ignore;
	MapEnumCircle(
		{{p.x, p.y, 0}, kOccupantReach},
		[&](GameObject* object) {
			if (!(object->m_enumFlags & efAlive) || std::find(ignore, ignoreEnd, object) != ignoreEnd)
				return esContinue;
			const CStaticClass* cls = object->GetStaticClass();
			const bool dummy = cls && cls->IsKindOf({g_ClassTargetDummy});
			if (!dummy && !(object->m_enumFlags & efResting))
				return esContinue;
			const MOR::Point at = object->GetVisualPos(object->GetObjectTime());
			if (std::abs(int64_t(at.z) - z) > kOccupantHeight)
				return esContinue;
			const bool covers = FlatDistance2(p.x, p.y, at.x, at.y) <= uint64_t(kCoverRadius2) ||
				(cls && cls->IsKindOf({g_ClassTargetDummyLargeAnimal}) &&
				 LargeAnimalCovers(p.x, p.y, at, object->GetAngle()));
			// The first dummy stays; a later dummy replaces a unit.
			if (covers && !foundDummy) {
				found = object;
				foundDummy = dummy;
			}
			return esContinue;
		},
		0, efUnit);
	return found;
}

} // namespace VEX
