// Cubic Bézier splines for scripts (luaBezierSpline.cpp): the module registers
// its global functions and const.SplineRange at start-up.
#pragma once
#include "MOR/math/crPoint.h"
#include "lua.hpp"

namespace VEX {

// Pushes four new point values in order; returns 4. Every script function
// that returns a spline or a coefficient form pushes it this way.
int BS3_PushSpline(lua_State* L, const MOR::Point& p0, const MOR::Point& p1, const MOR::Point& p2,
	const MOR::Point& p3);

} // namespace VEX
