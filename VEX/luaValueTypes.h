// Registry references of the metatables of the script value types whose
// modules register them (point, box, grid, grid reference); LUA_NOREF until
// then. The argument readers and the locals dump recognise values by them.
#pragma once

namespace VEX {

extern int g_LuaPointMetaRef; // full userdata holding a MOR::Point (12 bytes)
extern int g_LuaBoxMetaRef;   // full userdata holding a MOR::Box (24 bytes)
extern int g_LuaGridMetaRef;
extern int g_LuaGridRefMetaRef;

// A grid as the grid module defines it.
struct LuaGrid;
// The payload of a grid-reference value.
struct LuaGridRef {
	LuaGrid* grid; // null when cleared
};

} // namespace VEX
