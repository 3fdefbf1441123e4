// Target bodies and segment hit tests: the records that line of fire and
// the body hit queries exchange, and the two batch tests that turn segments
// into hits, against the bodies of units (their species' colliders) and
// against the obstacles of the collision world.
#pragma once
#include <cstdint>

#include "MOR/core/crStrID.h"
#include "MOR/math/crPoint.h"
#include "MOR/memory/crFatVector.h"
#include "game/tactics/Visibility.h"

struct lua_State;

namespace VEX {

class Entity;
class GameObject;

// A unit, or a hypothetical placement of one, as a target of hits.
struct TargetBody {
	GameObject* object = nullptr; // the unit whose body is tested; null for a bare point
	const Entity* entity = nullptr;
	MOR::StrID species;
	int32_t stance = 1;
	int32_t state = -1;
	int32_t phase = 0;
	MOR::Point position = MOR::InvalidPoint;
	MOR::Point axis{0, 0, 4096};
	int32_t angle = 0;
	int32_t scale = 100;
	bool mirrored = false;
	MOR::Point boundCenter{0, 0, MOR::nInvalidZ};
	int32_t boundRadius = 0;
	bool perSpotAreaCheck = false;
	bool ignoreTargetHit = false;
	int32_t resultSlot = 0;
	bool targetGroupFound = false;
	SpotList spots; // spot type ids of the aim points

	// From a game object (a target dummy stands for its unit, placed where
	// the dummy is).
	void InitFromObject(lua_State* L, GameObject* o);
	// A bare point.
	void InitFromPoint(const MOR::Point& p);
	// World positions of the body's spots.
	void CalcSpotsWorld(MOR::Point* out) const;
};

// One ray to test, with what it aims at.
struct HitSegment {
	MOR::Point start{0, 0, MOR::nInvalidZ};
	MOR::Point end{0, 0, MOR::nInvalidZ};
	MOR::Point origin{0, 0, MOR::nInvalidZ};      // before any extension
	MOR::Point targetPoint{0, 0, MOR::nInvalidZ}; // the aimed point
	int32_t target = -1; // index of the aimed body, -1 none
	int32_t source = 0;
	int32_t spotIndex = -1;
	MOR::StrID bodyPart;
	int32_t targetSpot = -1;
	uint8_t blocked = 0, eye = 0;
};

// One hit of one segment.
struct SegmentHit {
	uint32_t segment = 0;
	int32_t sequence = 0; // obstacles: hits before it; bodies: 1000000 + body hits before it in the call
	int32_t distance = 0; // from the segment's start
	int32_t relation = 0; // bodies: team relation to the attacker
	GameObject* object = nullptr;
	int32_t normal[3] = {0, 0, 0}; // obstacles: surface normal x 1000
	int32_t targetSpot = -1;
	MOR::StrID bodyPart;
	uint8_t isTarget = 0;
	uint8_t grazing = 0, ignored = 0;
};

using SegmentHits = MOR::fat_vector<SegmentHit, 64>;

// Error texts of the module's script functions, after their qualified names.
inline constexpr char kBodyHitP1Invalid[] = "p1->IsValid()";
inline constexpr char kBodyHitP2Invalid[] = "p2->IsValid()";
inline constexpr char kBodyHitNoObject[] = "target_dummy.obj";

// Fills the body from a point, a game object or a target table; other values
// leave it unchanged.
void ReadTargetBody(lua_State* L, int index, TargetBody& body);

// Whether the segment meets the sphere; out is the first point of the
// segment inside it (the start when the start is inside).
bool SegmentHitsSphere(const MOR::Point& start, const MOR::Point& end, const MOR::Point& centre, int32_t radius,
	MOR::Point& out);
// The same for the capsule between a and b.
bool SegmentHitsCapsule(const MOR::Point& start, const MOR::Point& end, const MOR::Point& a, const MOR::Point& b,
	int32_t radius, MOR::Point& out);

// Body hits of the segments: each body against each segment, at most one hit
// per pair (the nearest collider). attacker and targets may be null.
void CollideSegmentsWithBodies(lua_State* L, SegmentHits& hits, const HitSegment* segments, int32_t segmentCount,
	const TargetBody* bodies, int32_t bodyCount, GameObject* attacker, const TargetBody* targets);
// Obstacle hits of the segments in one collision query, in the query's hit
// order.
void CollideSegmentsWithObstacles(SegmentHits& hits, const HitSegment* segments, int32_t segmentCount,
	uint32_t queryFlags, uint32_t collisionMask, bool skipHiddenLandmines, const TargetBody* targets);

// The area-attack hit positions the scripts store.
using AreaAttackHitPositions = MOR::fat_vector<MOR::Point, 64>;
const AreaAttackHitPositions& GetAreaAttackProneHitPos();
const AreaAttackHitPositions& GetAreaAttackStandingHitPos();

} // namespace VEX
