// The argument shapes of the terrain functions: each reader is one of the
// shared reader families (luaArgs.h) fixed to the kinds and positions of the
// functions named beside it. A function that takes several forms picks one
// by the type of argument 1 and reads it with that form's reader.
//
// Families, as the readers here follow them:
//   ranged (min M, max N)  fills a LuaArgsStatus; a count below M fails
//                          ("Invalid Number of Arguments"), nils at the end
//                          beyond M are dropped, then positions 1 ..
//                          min(count, N) are read in order and anything after
//                          N is not looked at. A tail reader does the same
//                          from its first position on.
//   exact                  fills a LuaArgsStatus; the count must equal the
//                          shape's length.
//   error text             returns null or the message; required positions
//                          that the count does not reach are "Invalid Number
//                          of Arguments", optional ones are read when
//                          present, later ones are ignored unless the reader
//                          is exact.
// Every reader stops at the first bad position; the status then names it and
// the type found there. Callers report with LuaReportArgs or
// LuaReportArgError and their qualified name.
#pragma once
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "MOR/math/crPoint.h"
#include "VEX/script/luaArgs.h"

namespace VEX {

class GameObject;

extern const char* const ErrExpectedIntBoolMap; // "Expected map<int, bool>"
extern const char* const ErrExpectedIntMap;     // "Expected map<int, int>"
extern const char* const ErrExpectedPoints;     // "Expected vector<MOR::Point>"
extern const char* const ErrExpectedNone;       // "Expected none"

using LuaIntBoolMap = std::unordered_map<int32_t, bool>;
using LuaIntMap = std::unordered_map<int32_t, int32_t>;

// "position" below is a point value or a live game object's current
// position; "point" and "box" accept only those values; "flag" is nil, false
// or true; "keyword flag" is any value (LuaBoolOrName: set its name first).

// --- Ranged -------------------------------------------------------------------------------------

// GetHeightGrid: grid (1), keyword flag (2); 1 to 2.
bool LuaReadGridAndKeyword(lua_State* L, LuaArgsStatus& status, LuaGrid*& grid, LuaBoolOrName& keyword);
// SetPassability: grid (1), map of flags (2, emptied first even when it
// fails), number (3), flag (4); 2 to 4.
bool LuaReadSetPassabilityArgs(lua_State* L, LuaArgsStatus& status, LuaGrid*& grid, LuaIntBoolMap& map,
							   int32_t& value, bool& flag);
// SetTypes: grid (1), map of numbers (2); 2 to 2.
bool LuaReadGridAndIntMap(lua_State* L, LuaArgsStatus& status, LuaGrid*& grid, LuaIntMap& map);
// SplinePassable: points (1), number (2), flag (3), number (4); 1 to 4.
bool LuaReadSplinePassableArgs(lua_State* L, LuaArgsStatus& status, std::vector<MOR::Point>& points, int32_t& a,
							   bool& flag, int32_t& b);
// SetForcedImpassableBox: box (1), flag (2); 1 to 2.
bool LuaReadBoxAndFlag(lua_State* L, LuaArgsStatus& status, MOR::Box& box, bool& flag);
// SetForcedImpassableBox after the caller's number 1: number (2), number
// (3), number (4), flag (5); 2 to 5.
bool LuaReadForcedImpassableTail(lua_State* L, LuaArgsStatus& status, int32_t& a, int32_t& b, int32_t& c,
								 bool& flag);
// SetForcedImpassableOutline: numbers (1 to 4), flag (5), number (6); 4 to 6.
bool LuaReadForcedOutlineArgs(lua_State* L, LuaArgsStatus& status, int32_t (&numbers)[4], bool& flag,
							  int32_t& value);
// SetForcedImpassableOutline after the caller's box 1: flag (2), number (3);
// 1 to 3.
bool LuaReadForcedOutlineTail(lua_State* L, LuaArgsStatus& status, bool& flag, int32_t& value);
// SetHeightGrid, SetTypeGrid: table (1); at least 1.
bool LuaReadTableArg(lua_State* L, LuaArgsStatus& status, LuaTable& table);
// GetTerrainSlope, GetGrassDensity, GetColorization: position (1); at
// least 1.
bool LuaReadPositionArg(lua_State* L, LuaArgsStatus& status, MOR::Point& position);
// GetHeight: position (1), flag (2); 1 to 2.
bool LuaReadPositionAndFlag(lua_State* L, LuaArgsStatus& status, MOR::Point& position, bool& flag);
// IsPointInBounds, GetSurfaceNormal, GetSlopeOrientation: position (1),
// number (2); 1 to 2.
bool LuaReadPositionAndInt(lua_State* L, LuaArgsStatus& status, MOR::Point& position, int32_t& value);
// GetTerrainNormal: position (1), number (2), number (3); 1 to 3.
bool LuaReadPositionAndTwoInts(lua_State* L, LuaArgsStatus& status, MOR::Point& position, int32_t& a, int32_t& b);
// GetTerrainType: number (1), number (2), keyword flag (3); 2 to 3.
bool LuaReadTwoIntsAndKeyword(lua_State* L, LuaArgsStatus& status, int32_t& x, int32_t& y, LuaBoolOrName& keyword);
// SetWindBoxStrength: box (1), point (2), flag (3); 2 to 3.
bool LuaReadBoxPointAndFlag(lua_State* L, LuaArgsStatus& status, MOR::Box& box, MOR::Point& point, bool& flag);
// SetHeightAndTypeInLine (the caller requires 8): point (1), point (2),
// number (3), numbers (4 to 8).
bool LuaReadHeightAndTypeInLineArgs(lua_State* L, LuaArgsStatus& status, MOR::Point& from, MOR::Point& to,
									int32_t& value, int32_t (&numbers)[5]);
// SetTypeCircle, ReplaceTypeCircle with four arguments (the caller requires
// 4 and reads the point 1): numbers (2 to 4).
bool LuaReadThreeIntsAfterPoint(lua_State* L, LuaArgsStatus& status, int32_t& a, int32_t& b, int32_t& c);

// --- Exact --------------------------------------------------------------------------------------

// SetTypeCircle with three arguments: point (1), number (2), number (3).
bool LuaReadPointAndTwoInts(lua_State* L, LuaArgsStatus& status, MOR::Point& point, int32_t& a, int32_t& b);
// SetTypeBox: box (1), number (2).
bool LuaReadBoxAndInt(lua_State* L, LuaArgsStatus& status, MOR::Box& box, int32_t& value);
// IsWaterNearby, IsLandNearby with a position: position (1), number (2).
bool LuaReadPositionAndRadius(lua_State* L, LuaArgsStatus& status, MOR::Point& position, int32_t& radius);

// --- Error text ---------------------------------------------------------------------------------

// FindTerrainType with a number at 4: numbers (1 to 4), keyword flag (5),
// number (6); at least 4, later arguments ignored.
const char* LuaReadFindTerrainTypeArgs(lua_State* L, int32_t (&numbers)[4], LuaBoolOrName& keyword, int32_t& value);
// FindTerrainType otherwise: numbers (1 to 3), table (4), keyword flag (5),
// number (6).
const char* LuaReadFindTerrainTypeArgs(lua_State* L, int32_t (&numbers)[3], LuaTable& types, LuaBoolOrName& keyword,
									   int32_t& value);
// AreaPassable after the caller's number 1: numbers (2 to 4), number (5),
// keyword flag (6); at least 4, later arguments ignored.
const char* LuaReadAreaPassableArgs(lua_State* L, int32_t (&numbers)[3], int32_t& value, LuaBoolOrName& keyword);
// IsPassable, IsTunnelPassable, GetPassCost with four arguments: number
// (1), number (2), nothing (3), number (4); exactly 4.
const char* LuaReadPassQueryArgs(lua_State* L, int32_t& x, int32_t& y, int32_t& value);
// PassTypeCircleOr, PassTypeCircleSet with an object: object (1), number
// (2), number (3); exactly 3.
const char* LuaReadObjectAndTwoInts(lua_State* L, GameObject*& object, int32_t& a, int32_t& b);

// --- Value count --------------------------------------------------------------------------------

// FindAreaPassable's trailing arguments from index (negative: from the top):
// number, keyword flag, number, function; how many of the four read (the
// keyword flag always does), without stopping at a failure.
int LuaReadFindAreaPassableTail(lua_State* L, int index, int32_t& a, LuaBoolOrName& keyword, int32_t& b,
								LuaFunction& filter);

} // namespace VEX
