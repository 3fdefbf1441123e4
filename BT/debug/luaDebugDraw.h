// The debug drawing functions of the renderer's script table and the unit
// log's two functions: scripts leave arrows, segments, triangles, terrain
// circles and rectangles, splines, polygons, boxes, cut cones and texts in
// the world (btDebugRenderables.h), clear them, and set the offset and depth
// test that apply to them. They run on the game thread; a bad call is
// reported as "%s: %s" with the function's qualified name and does nothing.
#pragma once
#include <span>

#include "lua.hpp"

namespace BT {

int l_DbgSetVectorOffset(lua_State* L);
int l_DbgGetVectorOffset(lua_State* L);
int l_DbgSetVectorZTest(lua_State* L);
int l_DbgClearVectors(lua_State* L);
int l_DbgClearTexts(lua_State* L);
int l_DbgAddVector(lua_State* L);
int l_DbgAddSegment(lua_State* L);
int l_DbgAddSpline(lua_State* L);
int l_DbgAddPoly(lua_State* L);
int l_DbgAddTerrainRect(lua_State* L);
int l_DbgAddBox(lua_State* L);
int l_DbgAddCircle(lua_State* L);
int l_DbgAddTriangle(lua_State* L);
int l_DbgDrawCutCone(lua_State* L);
int l_DbgAddText(lua_State* L);
// The unit log (luaUnitLog.cpp).
int l_LogUnit(lua_State* L);
int l_LogUnitDraw(lua_State* L);

// The seventeen functions above by their script names.
std::span<const luaL_Reg> DebugDrawFunctions();
// Sets them as globals of the state.
void RegisterDebugDrawFunctions(lua_State* L);

} // namespace BT
