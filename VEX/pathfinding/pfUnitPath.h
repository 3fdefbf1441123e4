// Units on their paths: the request that turns destinations into a path held
// in the unit's path component, the movement step that walks it, the ground
// orientation of units that follow the ground and the avoidance of other
// moving units. Game thread only, under the game lock.
//
// Answers of requests and steps are the pf result codes (negative) or a wait
// in ms before the scripts call again; a request answers 0 when the path is
// ready to be stepped.
#pragma once
#include <algorithm>
#include <cstdint>
#include <vector>

#include "MOR/core/appConfig.h"
#include "MOR/math/crPoint.h"
#include "MOR/math/crTrig.h"
#include "VEX/pathfinding/pfPathFlags.h"

struct lua_State;

namespace VEX {

class GameObject;
struct ComponentPath;
struct NetHashLogLine;

// The movement settings ("const.Path*").
extern LuaInt PathMaxZTolerance;           // spot z against the ground or a pass level
extern LuaInt PathMaxImpassableSourceDist; // radius for a passable start (pfmImpassableSource)
extern LuaInt PathTurnMinAngle;            // smallest turn smoothed or taken as an arc
extern LuaInt PathTurnMaxAngle;            // largest one
extern LuaInt PathTurnMinTime;             // shortest turn, ms
extern LuaInt PathTurnRadius;              // radius of smoothed corners and turn arcs
extern LuaInt PathTurnAnimRadius;          // turn animations below this radius
extern LuaInt PathTurnAnimChnl;            // channel of the turn animations, 0 none
extern LuaInt PathTurnAnimBlendTime;
extern LuaInt PathMaxUnitRadius;           // largest radius of any unit
// Cosines (x 4096) of the two turn angles, refreshed when scripts set them.
extern int32_t g_PathTurnMinCos, g_PathTurnMaxCos;

// Squared 2D distance, and the length of a squared one (the root of the
// value shifted right by 2 until it fits 32 bits, shifted back).
// Inline: the avoidance scan takes hundreds of them per step.
//
// Any two points have a distance: each square fits 64 unsigned bits, and a
// sum beyond them (points near opposite ends of the coordinate range, the
// invalid position among them) saturates.
inline uint64_t SquareOfDiff(int32_t a, int32_t b)
{
	// A negative difference wraps to 2^64 - d, whose square is d * d modulo
	// 2^64, and d * d fits.
	const uint64_t d = uint64_t(int64_t(a) - b);
	return d * d;
}
inline uint64_t SaturatingSum(uint64_t a, uint64_t b)
{
	const uint64_t s = a + b;
	return s < a ? UINT64_MAX : s;
}
inline uint64_t Dist2D2(const MOR::Point& a, const MOR::Point& b)
{
	return SaturatingSum(SquareOfDiff(a.x, b.x), SquareOfDiff(a.y, b.y));
}
inline int32_t RoundedLength(uint64_t squared)
{
	return int32_t(std::min<uint64_t>(MOR::ISqrt64(squared), INT32_MAX));
}

// Sync-log lines of path operations: only sync objects write them, and only
// while the log is on. A point list hashes its count, then each point.
bool PathSyncLogged(GameObject* unit);
void AddPathPoints(NetHashLogLine& line, const std::vector<MOR::Point>& points);

// The squared distance, saturating as Dist2D2 does; a point without z takes
// the walkable height there when the other has one, so that the distance is
// 3D; 2D when neither has.
uint64_t PathDist2(const MOR::Point& a, const MOR::Point& b);

// Ends a movement for a failure or an arrival: the unit rests at pos, its
// animations settle and, unless kept, its path is forgotten. Wait times and
// pfTunnel pass unchanged.
int32_t FinishPath(int32_t result, GameObject* unit, ComponentPath* path, const MOR::Point& pos, bool keep);

// The destinations of a request, read from the script arguments after the
// unit.
struct PathDestinations {
	std::vector<MOR::Point> points;
	int32_t maxRange = 0, minRange = 0;
	uint32_t flags = 0;            // pfStraightPath, pfRangeDest
	GameObject* target = nullptr; // when the destination is an object
};
// Null on success, else why the arguments are no destination.
const char* ReadPathDestinations(lua_State* L, GameObject* unit, PathDestinations& out);

// The spots of the type (SpotTypeFromName) of the object where the unit
// may stand: zHigh < zLow takes the object's z to a level of the unit's
// class within PathMaxZTolerance, zLow == zHigh keeps spots on the ground
// within it, else spots with z in [zLow, zHigh]. Appended to out; false
// when the object has no spot of the type.
bool PlaceSpots(GameObject* unit, GameObject* object, int32_t spotType, int32_t zLow, int32_t zHigh,
				std::vector<MOR::Point>& out);

// The request of argument 1 (a unit) to the destinations of arguments 2 on.
// unit, path and pos are the unit, its component (null: none) and position;
// searched tells whether a search ran in this call. Destination arguments
// that read as none answer pfFailed with the reader's text in *refused.
int32_t RequestPath(lua_State* L, GameObject*& unit, ComponentPath*& path, MOR::Point& pos, bool& startImpassable,
					bool& searched, const char** refused = nullptr);

// One movement step of a unit holding a path: a wait >= 1 or a result code.
int32_t StepPath(GameObject* unit, ComponentPath* path, const MOR::Point& pos);
// Moves the target along the path: 0, pfFinished or pfTunnel.
int32_t AdvancePath(GameObject* unit, ComponentPath* path, const MOR::Point& pos);
// Starts the move to the target; the time it ends.
int32_t MoveStep(GameObject* unit, ComponentPath* path, const MOR::Point& pos);

// May put a detour in front of the path around other moving units.
void AvoidCollisions(GameObject* unit, ComponentPath* path, const MOR::Point& pos);
// What a detour's clearance (the gap it leaves to the nearest obstacle, below
// 0 an overlap) costs at that obstacle's radius: 0 unless it overlaps,
// larger the deeper the overlap and the smaller the radius.
int64_t AvoidOverlapScore(int64_t clearance, int64_t radius);
// The largest clearance below 0 costing at least cost (>= 1) at the radius,
// INT64_MIN when none does: as the cost only grows as the clearance falls,
// exactly the clearances up to it cost that much.
int64_t AvoidCostlyClearance(int64_t cost, int64_t radius);

// The up vector (length 4096) of a unit at c facing heading, from the ground
// sampled at the three offsets; upright without the path component.
MOR::Point ComputeGroundNormal(const MOR::Point& c, int32_t heading, const MOR::Point (&offsets)[3]);
MOR::Point ComputeUnitGroundNormal(GameObject* unit, const MOR::Point& pos, int32_t heading);

} // namespace VEX
