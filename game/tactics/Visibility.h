// The visibility module ("Visibility"): the shared parameters of line of
// sight and line of fire, the body colliders and target spots of units, the
// hit tests of segments against bodies and obstacles, and the view ranges
// and cones of attack positions.
//
// Units are hit through a light description of their bodies that the
// scripts give per species (UpdateUnitColliders): spheres and capsules
// spanned between entity spots, grouped into named body parts, and the
// target spots attacks aim at. The two stores of that description are
// written only by UpdateUnitColliders on the game thread and read on the
// game thread, or by tasks of a script call that waits for them; they take
// no lock.
#pragma once
#include <cstdint>
#include <memory>

#include "MOR/core/appConfig.h"
#include "MOR/core/crFlatHashMap.h"
#include "MOR/core/crStrID.h"
#include "MOR/math/crPoint.h"
#include "MOR/memory/crFatVector.h"

struct lua_State;

namespace VEX {

class Entity;
class GameObject;

// --- Parameters ------------------------------------------------------------------------------
// Read at the moment of use: the scripts may change them at any time.

extern LuaInt MaxLOFRange;           // "const.MaxLOFRange"
extern LuaInt CombatObjectMaxRadius; // "const.CombatObjectMaxRadius"
extern LuaInt LOSProneHeight;        // "const.LOSProneHeight"
extern LuaInt LOSCrouchHeight;       // "const.LOSCrouchHeight"
extern LuaInt LOSStandingHeight;     // "const.LOSStandingHeight"
extern LuaInt LOSPointsDistForward;  // "const.LOSPointsDistForward"
extern LuaInt LOSPointsDistAside;    // "const.LOSPointsDistAside"
extern LuaInt LOSCoverMaxConeAngle;  // "const.LOSCoverMaxConeAngle"
extern LuaInt LOSSlabMaxConeAngle;   // "const.LOSSlabMaxConeAngle"
extern LuaInt UnitHitRadius;         // "const.UnitHitRadius"

inline int32_t ParamValue(const LuaInt& var) { return int32_t(uint64_t(var.m_value)); }

// The collision mask of plain line-of-sight rays (cmTerrain | cmObstruction),
// published to the scripts as const.collideMaskAnyLOS.
inline constexpr int32_t kCollideMaskAnyLOS = 9;

// Class names the module compares objects against.
extern const MOR::StrID g_ClassHittableObject; // "HittableObject"
extern const MOR::StrID g_ClassTerrainCollision; // "TerrainCollision"
extern const MOR::StrID g_ClassWaterPlane;     // "WaterPlane"
extern const MOR::StrID g_ClassSmokeObj;       // "SmokeObj"

// The ray statistics of the module: time spent colliding and rays cast,
// written by the game thread once its tasks have finished.
struct LOSProfileStats {
	int32_t lastCollideMs = 0;
	uint64_t lastRayCount = 0;
};
LOSProfileStats& GetLOSProfileStats();

// --- Unit colliders and target spots --------------------------------------------------------
// Spot type ids are 0x100000 + the index of the spot name (EntitySpots);
// 0 or a negative id is no spot.

enum EUnitColliderType : uint32_t {
	ucSphere = 1,
	ucCapsule = 2,
};

struct UnitCollider {
	uint32_t type = ucSphere;
	int32_t radius = 0;      // world units, > 0
	int32_t spot1 = 0;       // index into the set's spots: centre, or first end
	int32_t spot2 = -1;      // second end of a capsule; -1 for a sphere
	MOR::StrID bodyPart;     // id of the body part holding it
	int32_t targetSpot = 0;  // spot type id of its TargetSpot, 0 none
};
static_assert(sizeof(UnitCollider) == 24);

// The colliders of one species; spots lists each spot type once, in the
// order colliders first used them.
struct UnitColliderSet {
	MOR::fat_vector<int32_t, 64> spots; // spot type ids
	MOR::fat_vector<UnitCollider, 64> colliders;
};

// The aim points of one species; bodyParts[i] is target spot i's body part
// (empty for the default target spots). A spot may repeat.
struct TargetSpotSet {
	MOR::fat_vector<int32_t, 64> spots;
	MOR::fat_vector<MOR::StrID, 64> bodyParts;
};

using UnitColliderStore = MOR::FlatHashMap<MOR::StrID, std::unique_ptr<UnitColliderSet>>;
using TargetSpotStore = MOR::FlatHashMap<MOR::StrID, std::unique_ptr<TargetSpotSet>>;

// The two stores by species; TargetSpotSets' entry of the empty species
// holds the default target spots.
UnitColliderStore& UnitColliderSets();
TargetSpotStore& TargetSpotSets();
// The set of a species, null without one.
const UnitColliderSet* FindUnitColliderSet(MOR::StrID species);
const TargetSpotSet* FindTargetSpotSet(MOR::StrID species);

// Rebuilds both stores from the script globals UnitColliders, EntitySpots
// and const.DefaultTargetSpots; malformed entries are skipped.
void UpdateUnitColliders(lua_State* L);

// The relation of other to observer's team: 0 none, 1 ally (wins), 2 enemy,
// from the scripts' team tables (team_mask, ally_mask, enemy_mask).
int32_t GetTeamRelation(lua_State* L, GameObject* observer, GameObject* other);

// Reads the script list on the stack top into spot type ids (entries that do
// not translate through EntitySpots are skipped); returns the list's length.
// Spot type ids: up to 64 without allocation, and copyable, so that the
// records holding them are.
class SpotList : public MOR::fat_vector<int32_t, 64> {
public:
	SpotList() = default;
	SpotList(const SpotList& other) : fat_vector() { append(other.data(), other.size()); }
	SpotList& operator=(const SpotList& other)
	{
		if (this != &other) {
			clear();
			append(other.data(), other.size());
		}
		return *this;
	}
};
int32_t ReadSpotList(lua_State* L, SpotList& out);

// The world positions of entity spots (indices) for a placement: scaled
// (percent), mirrored in y, turned by angle about axis and moved to
// position, whose ground-marker z is first resolved to the walkable
// surface.
void CalcEntitySpotsWorld(const Entity* entity, int32_t state, int32_t phase, MOR::Point position,
	const MOR::Point& axis, int32_t angle, int32_t scale, bool mirrored, const int32_t* spots, int32_t count,
	MOR::Point* out);
// The name the interaction positions know it by.
inline void GetEntitySpotsWorldPos(const Entity* entity, int32_t state, int32_t phase, const MOR::Point& position,
	const MOR::Point& axis, int32_t angle, int32_t scale, bool mirrored, const int32_t* spots, int32_t count,
	MOR::Point* out)
{
	CalcEntitySpotsWorld(entity, state, phase, position, axis, angle, scale, mirrored, spots, count, out);
}
// The same for spot type ids of a game object placed at position with angle,
// its axis, scale and mirroring its own; nothing without an entity.
void CalcObjectSpotsWorld(GameObject* object, int32_t state, int32_t phase, const MOR::Point& position,
	int32_t angle, const int32_t* spotTypes, int32_t count, MOR::Point* out);

// Script functions of the module defined beside their Parts' code.
int l_UpdateUnitColliders(lua_State* L);
int l_GetBodyHitArea(lua_State* L);
int l_SetAreaAttackProneHitPos(lua_State* L);
int l_SetAreaAttackStandingHitPos(lua_State* L);

// The object's axis, or for an attached object its world axis once the
// running axis transitions end.
MOR::Point ObjectWorldAxis(GameObject* object);

// The first spot index of the type in the entity's state, -1 when it has
// none.
int32_t FirstSpotOfType(const Entity* entity, int32_t state, int32_t spotType);

} // namespace VEX
