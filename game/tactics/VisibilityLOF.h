// Line of fire: whether and how an attacker's shot reaches its targets.
//
// A query reads its parameters (LOFParams) and target bodies, builds the
// attacker's candidate attack positions, counts how much of each target
// each position sees, traces eye and weapon segments from every position to
// every aimed spot, collides them in one batch with the obstacles of the
// collision world and in one batch with the bodies of units, walks every
// segment's hits under the penetration rules and keeps, per target, the best
// position and one line per body part. Everything runs on the game thread
// inside one script call; only the line-of-sight counts spread over the
// "Game Task" queue.
#pragma once
#include <cstdint>
#include <vector>

#include "MOR/core/crStrID.h"
#include "MOR/math/crPoint.h"
#include "MOR/math/crRandom.h"
#include "MOR/memory/crFatVector.h"
#include "game/tactics/VisibilityBodies.h"
#include "game/tactics/VisibilityCones.h"

struct lua_State;

namespace VEX {

class GameObject;

// Objects of a query: up to 64 without allocation, and copyable, so that
// the records holding them are.
class LOFObjectList : public MOR::fat_vector<GameObject*, 64> {
public:
	LOFObjectList() = default;
	LOFObjectList(const LOFObjectList& other) : fat_vector() { append(other.data(), other.size()); }
	LOFObjectList& operator=(const LOFObjectList& other)
	{
		if (this != &other) {
			clear();
			append(other.data(), other.size());
		}
		return *this;
	}
};
// Target bodies own their spot lists, so they live in a std::vector.
using TargetBodyList = std::vector<TargetBody>;
using AttackPositionList = MOR::fat_vector<AttackPosition, 64>;
using HitSegmentList = MOR::fat_vector<HitSegment, 64>;

// Error texts of the line-of-fire script functions, after their qualified
// names.
inline constexpr char kLOFNoAttacker[] = "lof_params.obj";

// The parameters of one line-of-fire query; the script key of each field is
// its name.
struct LOFParams {
	MOR::Point attackPos = MOR::InvalidPoint; // explicit origin of every line when valid
	GameObject* obj = nullptr;                // the attacker
	MOR::StrID species, bodyType;             // of the attacker, when a unit
	MOR::StrID actionId;
	GameObject* weaponVisual = nullptr;
	bool aimIK = true;
	int32_t stance = 1;
	int32_t losStance = 1;          // of the attacker's line-of-sight points
	int32_t penetrationClass = -1;  // < 0: no defense stops the shot
	int32_t maxPiercedObjects = 0;
	bool canStuckOnUnit = true;     // hit units count as pierced objects
	int32_t maxPenetrationRange = 0;
	MOR::Point stepPos = MOR::InvalidPoint;
	MOR::Point occupiedPos = MOR::InvalidPoint;
	int32_t objAngle = 0;
	ViewRangeCone attackArea;
	// Per stance, filled on first use: the attack anim (-1 not yet), the
	// weapon origin relative to the attacker and the "Head" spot relative
	// to its origin (invalid not yet).
	int32_t attackAnim[4] = {-1, -1, -1, -1};
	MOR::Point relativeAttackPos[4] = {MOR::InvalidPoint, MOR::InvalidPoint, MOR::InvalidPoint, MOR::InvalidPoint};
	MOR::Point headPos[4] = {MOR::InvalidPoint, MOR::InvalidPoint, MOR::InvalidPoint, MOR::InvalidPoint};
	bool canUseCovers = true;
	bool prediction = false;
	bool groupSpots = true;
	bool outputCollisions = false;
	bool outputCollisionsNorm = false;
	bool outputIgnoredHits = false;
	bool outputAllSegments = false;
	bool insideAttackAreaCheck = true;
	bool ignoreLOS = false;
	bool requireLOS = false;
	bool forcedHitOnEyeContact = true;
	bool ignoreSmoke = false;
	MOR::StrID targetSpotGroup;
	LOFObjectList ignoreColliders;
	LOFObjectList additionalColliders;
	bool fireRelativePointAttack = false;
	bool clampToTarget = false;
	bool emplacementWeapon = false;
	bool forceHitSeenTarget = true;
	int64_t seed = 0;
};

// One evaluated segment.
struct LineOfFire {
	MOR::Point start, end, origin, targetPoint;
	int32_t target = -1;
	int32_t attackPosition = -1;
	int32_t spotIndex = 0;
	MOR::StrID bodyPart;
	int32_t targetSpot = -1;
	bool eye = false;
	int32_t segment = -1;    // index in the query's segment list
	int32_t firstHit = 0;    // in the sorted hit list
	int32_t hitCount = 0;
	int32_t consideredHits = 0; // up to and including the hit that stopped the shot
	int32_t los = 0;
	int32_t targetDistance = -1; // from start; -1 not reached
	int32_t allyHits = 0, enemyHits = 0;
	bool aimedSpotHit = false;
	int32_t stopDistance = -1;
	int32_t lastObstacleDistance = -1; // of the last non-unit object passed
	bool grazing = false;
	bool forced = false;
	bool adjacentIgnored = false;
	bool grouped = false;
};

// Lines of one group or result: up to 64 without allocation, and copyable,
// so that the results holding them are.
class LineOfFireList : public MOR::fat_vector<LineOfFire, 64> {
public:
	LineOfFireList() = default;
	LineOfFireList(const LineOfFireList& other) : fat_vector() { append(other.data(), other.size()); }
	LineOfFireList& operator=(const LineOfFireList& other)
	{
		if (this != &other) {
			clear();
			append(other.data(), other.size());
		}
		return *this;
	}
};

// The answer for one result slot.
struct LOFTargetResult {
	int32_t attackPosition = -1; // -1: none chosen yet
	int32_t target = -1;         // target body index
	uint8_t los[2] = {0, 0};     // clear rays to the upper and to the low points
	bool forcedSeen = false;
	int32_t best = -1;
	LineOfFireList lines;
};

using LOFTargetResults = std::vector<LOFTargetResult>;

// --- Parameters and targets -----------------------------------------------------------------

// Fills the record from a parameter table or a game object (the attacker);
// never reports: unusable fields keep their defaults.
void ReadLOFParams(lua_State* L, int index, LOFParams& params);
// Appends the target bodies of a point, a game object, a target description
// or a list of these (slot i - 1 for element i); true for a non-empty list.
bool ReadLOFTargets(lua_State* L, int index, TargetBodyList& bodies, int32_t slot);

// --- Attack positions -----------------------------------------------------------------------

void BuildAttackPositions(lua_State* L, LOFParams& params, AttackPositionList& out);

// --- Segments and hits ----------------------------------------------------------------------

// Narrows each body's spots to what the requested body part (empty: any)
// aims at.
void SelectTargetSpots(TargetBody* bodies, int32_t count, MOR::StrID bodyPart);
// Two bytes per (target, attack position): clear rays to the target's upper
// and to its low points.
void ComputeAttackPositionLOS(lua_State* L, std::vector<uint8_t>& los, const LOFParams& params,
	const AttackPosition* positions, int32_t positionCount, const TargetBody* bodies, int32_t bodyCount);
// Per target, per attack position, per aimed point: the eye segment (when
// enabled) and the weapon segment.
void BuildLOFSegments(HitSegmentList& out, const LOFParams& params, const AttackPosition* positions,
	int32_t positionCount, TargetBody* bodies, int32_t bodyCount, const std::vector<uint8_t>& los);
// One segment from origin toward the aimed point, its start drawn back to
// the attacker and its end run to the attack range.
void MakeLOFSegment(HitSegment& out, const LOFParams& params, const AttackPosition& position, const TargetBody& body,
	const MOR::Point& origin, const MOR::Point& aimed, int32_t target, int32_t positionIndex, int32_t spotIndex,
	bool eye);
// The unit bodies segments are tested against: the targets in the attack
// area, then g_Units, g_Animals and additional_colliders.
void CollectLOFBodies(lua_State* L, TargetBodyList& out, const LOFParams& params, const TargetBody* bodies,
	int32_t bodyCount);
// The cover objects at p that shelter without obstructing: their hits do
// not stop the shots of a unit standing at p.
void GetAdjacentCoverObjects(lua_State* L, LOFObjectList& out, const MOR::Point& p);

// --- Evaluation and choice ------------------------------------------------------------------

// One step of the tie-break generator; state becomes the draw.
inline uint64_t LOFRandomDraw(int64_t& state)
{
	state = MOR::AsyncRandStep(state);
	return uint64_t(state);
}

// Fills one result per target body (indexed by its resultSlot) and the
// query's sorted hit list.
void ComputeLinesOfFire(lua_State* L, LOFTargetResults& results, SegmentHits& hits, LOFParams& params,
	const AttackPosition* positions, int32_t positionCount, TargetBody* bodies, int32_t bodyCount);
// Walks the segment's hits (hits[0 .. count - 1], by distance) under the
// penetration rules; forced: nothing before the target stops the shot.
void EvaluateLineOfFire(LineOfFire& line, const LOFParams& params, const TargetBody& body,
	const HitSegment& segment, SegmentHit* hits, int32_t firstHit, int32_t count, const uint8_t los[2], bool forced,
	const LOFObjectList& adjacent);
// > 0 when a is the better line, < 0 when b is, 0 when neither.
int CompareLinesOfFire(const LineOfFire& a, const LineOfFire& b);
// Keeps one line per body part (or spot), equal candidates drawn by the
// generator; eye lines go.
void GroupLinesOfFire(LineOfFireList& lines, const LOFParams& params, int64_t& state);

// --- Script results -------------------------------------------------------------------------

// The hit tables of hits[0 .. count - 1] of the segment start-end as an
// array; distances from from; ignored hits only when asked for.
void PushLOFHits(lua_State* L, const SegmentHit* hits, int32_t count, const MOR::Point& start, const MOR::Point& end,
	const MOR::Point& from, bool normals, bool ignored);

// Script functions.
int l_CheckLOF(lua_State* L);
int l_GetAttackDummies(lua_State* L);
int l_DebugLOS(lua_State* L);
int l_GetAreaAttackTargets(lua_State* L);

} // namespace VEX
