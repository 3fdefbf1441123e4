// Where an attack starts and where it may go: a candidate attack position's
// firing direction, cone-and-sector test and weapon origin; the view range
// and cone around a position, widened by the unit hit radius; and the
// snapping of a point to the pass slab a unit would stand on. Angles are in
// minutes of arc (21600 a turn, 0 along +x).
#pragma once
#include <cstdint>

#include "MOR/math/crPoint.h"

namespace VEX {

class GameObject;

// A candidate position an attacker fires from (a stance, a step-out beside
// cover, a large animal's body slab), with its firing cone and sectors.
struct AttackPosition {
	MOR::Point attackPos = MOR::InvalidPoint; // explicit origin of every shot when valid
	GameObject* attacker = nullptr;
	GameObject* weaponVisual = nullptr;
	MOR::Point relativeAttackPos{0, 0, 0}; // x along the aim, y sideways, z up
	MOR::Point headOffset{0, 0, 0};        // the attacker's "Head" spot from its origin, unturned
	int32_t anim = -1;                     // attack animation state; -1 none
	MOR::Point slabPos = MOR::InvalidPoint; // pos snapped to its pass slab
	MOR::Point pos = MOR::InvalidPoint;    // the position fired from
	int32_t stance = 0;                    // 0 none, 1 standing, 2 crouch, 3 prone
	int32_t coneAngle = -1;                // full opening; < 0 none
	int32_t direction = -1;                // fixed firing direction; -1 towards the target
	uint8_t sectorMask = 255;              // the 45-degree compass sectors that may be fired into
	bool aimIK = false;                    // the weapon origin follows the aim
	bool requiresLOS = false;              // lines from here need sight of the target

	// 0 .. 21599.
	int32_t GetFiringDirection(const MOR::Point& target) const;
	bool TestConeAndSectors(const MOR::Point& target) const;
	MOR::Point GetWeaponOrigin(const MOR::Point& target) const;
};

// A range band around a position, optionally narrowed to a cone along a
// direction; the cone's apex is set back so that its sides pass hitRadius
// away from the position.
struct ViewRangeCone {
	MOR::Point position = MOR::InvalidPoint;
	int32_t maxRange = 0;   // <= 0 none
	int32_t minRange2D = 0;
	int32_t coneAngle = -1; // < 0 none
	int32_t heading = 0;    // the cone's direction without a direction point
	MOR::Point axis = MOR::InvalidPoint; // length 4096; invalid when the cone follows heading
	MOR::Point apex = MOR::InvalidPoint;
	int32_t hitRadius = 0;   // const.UnitHitRadius when built
	int32_t cosHalfCone = 0; // x 4096

	void Init(const MOR::Point& p, int32_t maxRange, int32_t coneAngle, int32_t heading, MOR::Point direction,
		int32_t minRange2D);
	bool Contains(const MOR::Point& q) const;
};

// The pass slab a unit stands on at q, else the slab centre at the voxel
// step height of q's level.
MOR::Point SnapToPassSlab(const MOR::Point& q);

} // namespace VEX
