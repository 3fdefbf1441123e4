// Attack positions' directions, cones and weapon origins, view ranges and
// cones, and pass-slab snapping.
#include "game/tactics/VisibilityCones.h"

#include <cstdlib>

#include "MOR/math/crTrig.h"
#include "VEX/objects/geObject.h"
#include "VEX/world/geVoxelGrid.h"
#include "VEX/world/geWalkable.h"
#include "game/passability/PassSlab.h"
#include "game/tactics/Visibility.h"
#include "game/tactics/Weapons.h"

namespace VEX {

using MOR::nInvalidZ;
using MOR::Point;

namespace {

// Angles are in minutes of arc: 21600 make a full turn and 5400 a right angle.
constexpr int32_t kHalfTurn = 10800;

// The angle wrapped into -10799 .. 10800.
int32_t SignedAngle(int32_t angle)
{
	// For example, 16200 becomes -5400, so the absolute value of a wrapped difference is the
	// smaller angle between two directions.
	const int32_t r = MOR::NormalizeAngle(angle);
	return r > kHalfTurn ? r - MOR::nFullTurn : r;
}

// The direction from a to b, 0 .. 21599.
int32_t AngleTo(const Point& a, const Point& b)
{
	return MOR::NormalizeAngle(MOR::Atan2(int64_t(b.y) - a.y, int64_t(b.x) - a.x));
}

int64_t Square(int64_t v) { return v * v; }

uint64_t Dist2D2(const Point& a, const Point& b)
{
	return uint64_t(Square(int64_t(b.x) - a.x) + Square(int64_t(b.y) - a.y));
}

// Squared distance, 2D when either z is the ground marker.
uint64_t ConeDist2(const Point& a, const Point& b)
{
	uint64_t d2 = Dist2D2(a, b);
	if (a.IsValidZ() && b.IsValidZ())
		d2 += uint64_t(Square(int64_t(b.z) - a.z));
	return d2;
}

// The vector from a to b; its z only when both have one.
Point Delta(const Point& a, const Point& b)
{
	const bool flat = !a.IsValidZ() || !b.IsValidZ();
	return {b.x - a.x, b.y - a.y, flat ? nInvalidZ : b.z - a.z};
}

int64_t Dot(const Point& axis, const Point& v)
{
	// Drops the z term when either vector is flat, since the marker value would swamp the sum.
	int64_t dot = int64_t(axis.x) * v.x + int64_t(axis.y) * v.y;
	if (axis.IsValidZ() && v.IsValidZ())
		dot += int64_t(axis.z) * v.z;
	return dot;
}

Point ResolvedGround(Point p)
{
	if (p.z == nInvalidZ && p.x != INT32_MIN && p.y != INT32_MIN)
		p.z = GetWalkableSurfaceZ(p);
	return p;
}

} // namespace

// --- Attack positions -----------------------------------------------------------------------

int32_t AttackPosition::GetFiringDirection(const Point& target) const
{
	if (direction != -1)
		return direction;
	if (target.IsValid())
		return AngleTo(pos, target);
	// A weapon attached to the attacker, or none at all, takes the attacker's heading; a weapon
	// standing on its own uses its own.
	GameObject* object = !weaponVisual || weaponVisual->GetParent() == attacker ? attacker : weaponVisual;
	if (!object)
		return 0;
	Point up;
	int32_t heading = 0;
	object->GetVisualOrientation(up, heading);
	return heading;
}

bool AttackPosition::TestConeAndSectors(const Point& target) const
{
	const int32_t toTarget = AngleTo(pos, target);
	// A negative cone angle means no cone. When direction is -1 and the target is valid, the
	// firing direction is the direction to the target, so the difference is 0 and the test passes.
	if (coneAngle >= 0 && std::abs(SignedAngle(GetFiringDirection(target) - toTarget)) > coneAngle / 2)
		return false;
	if (sectorMask == 255)
		return true;
	// Eight sectors of 2700, each centred on a multiple of 2700. 1349 falls in sector 0 and 1350
	// in sector 1, while 21000 gives 8 and wraps to sector 0.
	const int32_t sector = (toTarget + 1350) / 2700 % 8;
	return sectorMask >> sector & 1;
}

Point AttackPosition::GetWeaponOrigin(const Point& target) const
{
	if (attackPos.IsValid())
		return attackPos;
	const int32_t angle = GetFiringDirection(target);
	// The target is passed on only for a weapon that uses aimIK and hangs on the attacker;
	// otherwise an invalid point stands for no aiming.
	const bool aimed = aimIK && weaponVisual && attacker && weaponVisual->GetParent() == attacker;
	return CalcAimedSpotPos(pos, angle, aimed ? target : MOR::InvalidPoint, relativeAttackPos);
}

// --- View ranges and cones ------------------------------------------------------------------

void ViewRangeCone::Init(const Point& p, int32_t maxRange_, int32_t coneAngle_, int32_t heading_, Point direction,
	int32_t minRange2D_)
{
	position = ResolvedGround(p);
	maxRange = maxRange_;
	minRange2D = minRange2D_;
	coneAngle = coneAngle_;
	heading = heading_;
	axis = MOR::InvalidPoint;
	hitRadius = ParamValue(UnitHitRadius);
	cosHalfCone = 0;
	apex = position;
	if (coneAngle < 0)
		return;
	const int32_t s = MOR::Sin(MOR::NormalizeAngle(coneAngle / 2));
	// Moving the apex back by hitRadius / sin(half angle) shifts the cone's sides outward by
	// hitRadius. Sines are scaled by 4096: a cone of 3600 has a half angle of 1800 and sine 2048,
	// so the backset is twice hitRadius. A zero sine leaves the apex in place.
	const int32_t backset = s == 0 ? 0 : int32_t(MOR::MulDivRound(hitRadius, 4096, s));
	// Without a direction point the axis stays invalid, which makes Contains use the flat test by
	// heading.
	if (!direction.IsValid()) {
		const Point back = MOR::RotatePoint2D({backset, 0, 0}, heading);
		apex = {position.x - back.x, position.y - back.y, position.z};
		return;
	}
	direction = ResolvedGround(direction);
	// Equal points give no axis to build, so the cone is dropped and only the range limits remain.
	if (direction == position) {
		coneAngle = -1;
		return;
	}
	axis = Delta(position, direction);
	axis.SetLen(4096);
	Point back = axis;
	back.SetLen(backset);
	apex = {position.x - back.x, position.y - back.y, back.IsValidZ() && position.IsValidZ() ? position.z - back.z : position.z};
	// Cosine as the sine a quarter turn further on, at the same 4096 scale as the axis length, so
	// Contains can compare the two products directly.
	cosHalfCone = MOR::Sin(coneAngle / 2 + 5400);
}

bool ViewRangeCone::Contains(const Point& q) const
{
	if (maxRange > 0) {
		uint64_t d2;
		if (coneAngle < 0) {
			// Distance to the vertical segment rising the standing height
			// above the position.
			d2 = Dist2D2(position, q);
			if (position.IsValidZ() && q.IsValidZ()) {
				const int64_t top = int64_t(position.z) + ParamValue(LOSStandingHeight);
				// Zero between the foot and the top of the segment; outside it, the gap to the
				// nearer end.
				const int64_t dz = q.z < position.z ? int64_t(position.z) - q.z : q.z > top ? q.z - top : 0;
				d2 += uint64_t(dz * dz);
			}
		} else {
			d2 = Dist2D2(position, q);
		}
		if (d2 > uint64_t(Square(int64_t(maxRange) + hitRadius)))
			return false;
	}
	// The near limit shrinks by hitRadius as the far one grows by it. The first condition keeps
	// the difference positive, since squaring a negative one would reject points wrongly.
	if (minRange2D > hitRadius && Dist2D2(position, q) < uint64_t(Square(int64_t(minRange2D) - hitRadius)))
		return false;
	if (coneAngle < 0)
		return true;
	const uint64_t hit2 = uint64_t(Square(hitRadius));
	if (axis.IsValid()) {
		const Point v = Delta(apex, q);
		const int64_t length = int64_t(MOR::ISqrt64(ConeDist2(apex, q)));
		if (Dot(axis, v) < length * cosHalfCone)
			return false;
		// The apex lies behind the position, so the cone also covers some points at its back. For
		// cones up to a half turn these count only within hitRadius; beyond that the point must
		// lie in front.
		if (coneAngle > kHalfTurn || ConeDist2(position, q) <= hit2)
			return true;
		return Dot(axis, Delta(position, q)) >= 0;
	}
	if (std::abs(SignedAngle(heading - AngleTo(apex, q))) > coneAngle / 2)
		return false;
	if (Dist2D2(position, q) <= hit2)
		return true;
	if (coneAngle > kHalfTurn)
		return true;
	// At most 5400 to either side, the flat counterpart of the dot product test above.
	return std::abs(SignedAngle(heading - AngleTo(position, q))) < 5401;
}

// --- Pass slabs -----------------------------------------------------------------------------

Point SnapToPassSlab(const Point& q)
{
	const Point r = GetPassSlabPos(q, nullptr);
	if (r.IsValid())
		return r;
	// With no slab found, falls back to the centre of the tile and the base of the level; the
	// voxel search then replaces that z.
	Point centre{q.x / kSlabTile * kSlabTile + kSlabTile / 2, q.y / kSlabTile * kSlabTile + kSlabTile / 2,
		q.z == nInvalidZ ? nInvalidZ : q.z / kSlabLevel * kSlabLevel};
	centre.z = FindVoxelStepZ(centre, nullptr, false);
	return centre;
}

} // namespace VEX
