/*
 * Converts the Lua arguments of the terrain functions into typed C++ outputs. A public reader
 * fixes the positions, the count limits and the output types, then hands them to a shared family
 * that walks the arguments in order. Where a type needs a conversion of its own, the output is
 * wrapped in a small adapter struct, and overload resolution on that struct picks the matching
 * LuaReadArg. Ranged and exact readers leave the outcome in the caller's LuaArgsStatus, while the
 * error text readers return a message or null. An output whose optional argument is absent is not
 * written, so the caller must set its default beforehand.
 */
#include "VEX/terrain/luaTerrainArgs.h"

#include <algorithm>

#include "VEX/script/luaGameValues.h"
#include "lua.hpp"

namespace VEX {

const char* const ErrExpectedIntBoolMap = "Expected map<int, bool>";
const char* const ErrExpectedIntMap = "Expected map<int, int>";
const char* const ErrExpectedPoints = "Expected vector<MOR::Point>";
const char* const ErrExpectedNone = "Expected none";

namespace {

// The kinds that the shared readers have no argument kind for, as
// references to the caller's outputs (found by the families through their
// type).
struct TerrainPositionArg {
	// A wrapper is needed because a plain MOR::Point output selects the reader that takes point
	// values only. Wrapping it routes the argument through LuaReadValue, which also takes a game
	// object's position.
	MOR::Point& out;
};
const char* LuaReadArg(lua_State* L, int index, TerrainPositionArg& arg)
{
	// Reading into a local keeps the caller's point unchanged when the conversion fails.
	MOR::Point p;
	if (const char* error = LuaReadValue(L, index, p))
		return error;
	arg.out = p;
	return nullptr;
}

struct TerrainIntMapArg {
	LuaIntMap& out;
};
const char* LuaReadArg(lua_State* L, int index, TerrainIntMapArg& arg)
{
	// The caller's map goes straight to the reader, without the local copy used for positions, so
	// its content should not be relied on after a failure.
	return LuaReadIntMap(L, index, arg.out) ? nullptr : ErrExpectedIntMap;
}

struct TerrainPointsArg {
	std::vector<MOR::Point>& out;
};
const char* LuaReadArg(lua_State* L, int index, TerrainPointsArg& arg)
{
	return LuaReadPointArray(L, index, arg.out) ? nullptr : ErrExpectedPoints;
}

// Holds a position that must be nil or absent. It has no output, but it takes up one place in the
// argument list so that the kinds after it keep their positions.
struct TerrainNoneArg {};
const char* LuaReadArg(lua_State* L, int index, TerrainNoneArg&)
{
	return lua_isnoneornil(L, index) ? nullptr : ErrExpectedNone;
}

// The ranged family from Start on: at least minimum arguments after dropping
// nils at the end beyond it, positions Start .. min(count, maximum) read.
template <int Start, class... T>
bool ReadTerrainRange(lua_State* L, LuaArgsStatus& status, int32_t maximum, int32_t minimum, T&... outs)
{
	// The count is that of the whole call, not of the arguments from Start on, so the limits of a
	// tail reader include the arguments its caller has already read.
	const int count = status.Begin(L, maximum, minimum);
	if (count < minimum) {
		status.message = ErrInvalidArgCount;
		return status.ok = false;
	}
	// Capping at maximum is what ignores surplus arguments. For a shape of at most 2, a call with
	// 3 arguments reads positions 1 and 2 and leaves the third alone.
	return status.ok = LuaReadArgsAt<Start>(status, std::min(count, maximum), L, outs...);
}

template <class... T>
bool ReadTerrainExact(lua_State* L, LuaArgsStatus& status, T&... outs)
{
	LuaCheckArgs(status, L, outs...);
	return status.ok;
}

// Fills the status by hand for a reader that answers only true or false. The type name is taken
// from the stack at that index, so this has to run while the bad argument is still there.
void FailAt(lua_State* L, LuaArgsStatus& status, int index, const char* message)
{
	status.ok = false;
	status.message = message;
	status.typeName = lua_typename(L, lua_type(L, index));
	status.index = index;
}

} // namespace

// --- Ranged -------------------------------------------------------------------------------------

bool LuaReadGridAndKeyword(lua_State* L, LuaArgsStatus& status, LuaGrid*& grid, LuaBoolOrName& keyword)
{
	return ReadTerrainRange<1>(L, status, 2, 1, grid, keyword);
}

bool LuaReadSetPassabilityArgs(lua_State* L, LuaArgsStatus& status, LuaGrid*& grid, LuaIntBoolMap& map,
							   int32_t& value, bool& flag)
{
	// This shape spells out the ranged steps because LuaReadIntBoolMap takes no index and so
	// cannot go through the positional family. The grid is read first, so a bad grid is reported
	// before the map is touched.
	const int count = status.Begin(L, 4, 2);
	if (count < 2) {
		status.message = ErrInvalidArgCount;
		return status.ok = false;
	}
	if (!detail::ReadArgInto(status, L, 1, grid))
		return status.ok = false;
	// The shared map reader reads argument 2, where this shape holds its map.
	if (!LuaReadIntBoolMap(L, map)) {
		FailAt(L, status, 2, ErrExpectedIntBoolMap);
		return false;
	}
	// With a count of 2 the last position lies before the starting position 3, so value and flag
	// keep what the caller put in them.
	return status.ok = LuaReadArgsAt<3>(status, std::min(count, 4), L, value, flag);
}

bool LuaReadGridAndIntMap(lua_State* L, LuaArgsStatus& status, LuaGrid*& grid, LuaIntMap& map)
{
	TerrainIntMapArg mapArg{map};
	return ReadTerrainRange<1>(L, status, 2, 2, grid, mapArg);
}

bool LuaReadSplinePassableArgs(lua_State* L, LuaArgsStatus& status, std::vector<MOR::Point>& points, int32_t& a,
							   bool& flag, int32_t& b)
{
	TerrainPointsArg pointsArg{points};
	return ReadTerrainRange<1>(L, status, 4, 1, pointsArg, a, flag, b);
}

bool LuaReadBoxAndFlag(lua_State* L, LuaArgsStatus& status, MOR::Box& box, bool& flag)
{
	return ReadTerrainRange<1>(L, status, 2, 1, box, flag);
}

bool LuaReadForcedImpassableTail(lua_State* L, LuaArgsStatus& status, int32_t& a, int32_t& b, int32_t& c,
								 bool& flag)
{
	// Both limits count the caller's argument 1. A call with 3 arguments fills a and b, and leaves
	// c and flag as they were.
	return ReadTerrainRange<2>(L, status, 5, 2, a, b, c, flag);
}

bool LuaReadForcedOutlineArgs(lua_State* L, LuaArgsStatus& status, int32_t (&numbers)[4], bool& flag,
							  int32_t& value)
{
	return ReadTerrainRange<1>(L, status, 6, 4, numbers[0], numbers[1], numbers[2], numbers[3], flag, value);
}

bool LuaReadForcedOutlineTail(lua_State* L, LuaArgsStatus& status, bool& flag, int32_t& value)
{
	// The minimum of 1 is met by the box alone, so both outputs may stay unwritten on success.
	return ReadTerrainRange<2>(L, status, 3, 1, flag, value);
}

bool LuaReadTableArg(lua_State* L, LuaArgsStatus& status, LuaTable& table)
{
	return ReadTerrainRange<1>(L, status, 1, 1, table);
}

bool LuaReadPositionArg(lua_State* L, LuaArgsStatus& status, MOR::Point& position)
{
	TerrainPositionArg positionArg{position};
	return ReadTerrainRange<1>(L, status, 1, 1, positionArg);
}

bool LuaReadPositionAndFlag(lua_State* L, LuaArgsStatus& status, MOR::Point& position, bool& flag)
{
	TerrainPositionArg positionArg{position};
	return ReadTerrainRange<1>(L, status, 2, 1, positionArg, flag);
}

bool LuaReadPositionAndInt(lua_State* L, LuaArgsStatus& status, MOR::Point& position, int32_t& value)
{
	TerrainPositionArg positionArg{position};
	return ReadTerrainRange<1>(L, status, 2, 1, positionArg, value);
}

bool LuaReadPositionAndTwoInts(lua_State* L, LuaArgsStatus& status, MOR::Point& position, int32_t& a, int32_t& b)
{
	TerrainPositionArg positionArg{position};
	return ReadTerrainRange<1>(L, status, 3, 1, positionArg, a, b);
}

bool LuaReadTwoIntsAndKeyword(lua_State* L, LuaArgsStatus& status, int32_t& x, int32_t& y, LuaBoolOrName& keyword)
{
	return ReadTerrainRange<1>(L, status, 3, 2, x, y, keyword);
}

bool LuaReadBoxPointAndFlag(lua_State* L, LuaArgsStatus& status, MOR::Box& box, MOR::Point& point, bool& flag)
{
	// The point is passed without the position wrapper, so a game object is refused here.
	return ReadTerrainRange<1>(L, status, 3, 2, box, point, flag);
}

bool LuaReadHeightAndTypeInLineArgs(lua_State* L, LuaArgsStatus& status, MOR::Point& from, MOR::Point& to,
									int32_t& value, int32_t (&numbers)[5])
{
	// Fewer than 8 arguments fail, but a ninth is ignored, since the maximum only caps what is
	// read.
	return ReadTerrainRange<1>(L, status, 8, 8, from, to, value, numbers[0], numbers[1], numbers[2], numbers[3],
							   numbers[4]);
}

bool LuaReadThreeIntsAfterPoint(lua_State* L, LuaArgsStatus& status, int32_t& a, int32_t& b, int32_t& c)
{
	// Argument 1 is counted but not checked here; the caller has to read the point itself.
	return ReadTerrainRange<2>(L, status, 4, 4, a, b, c);
}

// --- Exact --------------------------------------------------------------------------------------

bool LuaReadPointAndTwoInts(lua_State* L, LuaArgsStatus& status, MOR::Point& point, int32_t& a, int32_t& b)
{
	return ReadTerrainExact(L, status, point, a, b);
}

bool LuaReadBoxAndInt(lua_State* L, LuaArgsStatus& status, MOR::Box& box, int32_t& value)
{
	return ReadTerrainExact(L, status, box, value);
}

bool LuaReadPositionAndRadius(lua_State* L, LuaArgsStatus& status, MOR::Point& position, int32_t& radius)
{
	TerrainPositionArg positionArg{position};
	return ReadTerrainExact(L, status, positionArg, radius);
}

// --- Error text ---------------------------------------------------------------------------------

const char* LuaReadFindTerrainTypeArgs(lua_State* L, int32_t (&numbers)[4], LuaBoolOrName& keyword, int32_t& value)
{
	// The leading 4 is the number of required arguments and the 1 before the outputs is the first
	// position. The two overloads differ in the array's length, so the caller's choice of a 4 or 3
	// element array selects the form.
	return LuaGetArgs(4, lua_gettop(L), L, 1, numbers[0], numbers[1], numbers[2], numbers[3], keyword, value);
}

const char* LuaReadFindTerrainTypeArgs(lua_State* L, int32_t (&numbers)[3], LuaTable& types, LuaBoolOrName& keyword,
									   int32_t& value)
{
	return LuaGetArgs(4, lua_gettop(L), L, 1, numbers[0], numbers[1], numbers[2], types, keyword, value);
}

const char* LuaReadAreaPassableArgs(lua_State* L, int32_t (&numbers)[3], int32_t& value, LuaBoolOrName& keyword)
{
	return LuaGetArgs(4, lua_gettop(L), L, 2, numbers[0], numbers[1], numbers[2], value, keyword);
}

const char* LuaReadPassQueryArgs(lua_State* L, int32_t& x, int32_t& y, int32_t& value)
{
	TerrainNoneArg none;
	// The -1 asks for an exact count, so the unused third argument must be passed as an explicit
	// nil, as in (x, y, nil, value).
	return LuaGetArgs(-1, lua_gettop(L), L, 1, x, y, none, value);
}

const char* LuaReadObjectAndTwoInts(lua_State* L, GameObject*& object, int32_t& a, int32_t& b)
{
	return LuaGetArgs(-1, lua_gettop(L), L, 1, object, a, b);
}

// --- Value count --------------------------------------------------------------------------------

int LuaReadFindAreaPassableTail(lua_State* L, int index, int32_t& a, LuaBoolOrName& keyword, int32_t& b,
								LuaFunction& filter)
{
	// An absolute index lets the additions below step upward through the arguments. Left relative,
	// an index of -1 plus 1 would give 0, which is not a valid stack position.
	index = lua_absindex(L, index);
	// Each comparison adds 0 or 1, and + does not short-circuit, so all four reads run whatever
	// the others do. A number, any value, a text that is no number and a function give 3. The sum
	// does not tell which read failed.
	return (LuaReadArg(L, index, a) == nullptr) + (LuaReadArg(L, index + 1, keyword) == nullptr) +
		   (LuaReadArg(L, index + 2, b) == nullptr) + (LuaReadArg(L, index + 3, filter) == nullptr);
}

} // namespace VEX
