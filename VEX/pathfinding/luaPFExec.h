// What the unit functions of the table "pf" share: reading the unit and its
// path component, reporting bad arguments and the answers after an error.
#pragma once
#include <cstdint>

#include "MOR/math/crPoint.h"
#include "VEX/script/luaArgs.h"
#include "lua.hpp"

namespace VEX {

class GameObject;
struct ComponentPath;

// A class number beyond the pathfinding classes, as SetPfClass and
// ChangePathFlags report it.
inline constexpr const char* kErrNoSuchPfClass = "pfClass < g_PathContext.size()";

// What a function leaves on the stack after it reported an error.
enum class PathOnError { Nothing, Nil, False, Zero, EmptyString, Failed };

// One call of a unit function: its error context ("VEX::l_<Name>"), the
// argument count (trailing nils dropped down to the minimum) and, once read,
// the unit and its component.
struct PathCall {
	lua_State* L;
	const char* context;
	PathOnError onError;
	int count = 0;
	GameObject* unit = nullptr;
	ComponentPath* path = nullptr;

	PathCall(lua_State* state, const char* name, PathOnError whenFailed)
		: L(state), context(name), onError(whenFailed)
	{
	}

	// Checks the count against minimum .. maximum and reads argument 1 as
	// the unit with its path component ("pPath" when it has none, or
	// missing, the text given).
	bool Begin(int minimum, int maximum, const char* missingPath = "pPath");
	// Counts only, for functions whose first argument is no unit.
	bool Count(int minimum, int maximum);
	// Reads argument index; reports the reader's text when it fails.
	template <class T>
	bool Read(int index, T& out)
	{
		if (const char* message = LuaReadArg(L, index, out)) {
			Report(message);
			return false;
		}
		return true;
	}
	// Reads argument index when the call has it; absent, out keeps its
	// default.
	template <class T>
	bool Opt(int index, T& out)
	{
		return count < index || Read(index, out);
	}
	// Reports "<context>: <text>".
	void Report(const char* text) const;
	// Reports and leaves the answer after an error; the result count.
	int Fail(const char* text) const;
	// The answer after an error that was already reported.
	int Failed() const;
};

// The unit's position as requests see it: 2D for units on the terrain.
MOR::Point PathUnitPosition(GameObject* unit);

// Pushes a point as a point value, or as x, y and z when split (z
// 2147483647 when missing); the result count.
int PushPathPoint(lua_State* L, const MOR::Point& p, bool split);

// The functions of the table "pf" by group.
void RegisterPathTunnelFunctions(lua_State* L);
void RegisterPathMoveFunctions(lua_State* L);

} // namespace VEX
