// Grids as script values.
//
// A grid value ("VEX.Grid") is a full userdata whose payload is the grid
// object itself, built in place; collecting it releases the cells. A grid
// reference ("VEX.GridRef") points at a grid held elsewhere (the terrain's,
// or one the editor made for it) and deletes it only when it owns it. Both
// metatables carry the same methods and both are read as grids by
// LuaCheckGrid, so scripts use a reference like the grid it points to.
//
// Scripts make sixteen kinds, named by the persist id of their class:
//   "BGR1" "BGR2" "BGR4" "BGR8" "BGRA" "BGRB"   dense bit grids of 1..32 bits
//   "QDC1" "QDC8" "QDCA" "QDCB"                 64 x 64 tiled grids
//   "QDA8" "QDAA" "QDAB"                        16 x 16 tiled grids
//   "CGU8" "CGUA" "CGFB"                        compute grids (u8, u16, float)
// Cell values cross into scripts as unsigned 32-bit integers.
#pragma once
#include <cstdint>

#include "MOR/grids/crComputeGrid.h"
#include "MOR/streams/crBlock.h"
#include "VEX/values/luaValueTypes.h"
#include "lua.hpp"

namespace VEX {

// Null, with the grid in out, when the value at index is a grid value or a
// reference that still has its grid; else "Grid expected".
const char* LuaCheckGrid(lua_State* L, int index, LuaGrid*& out);

// A new empty grid value of the kind pid names, pushed; null (nothing
// pushed) for a kind scripts do not make.
LuaGrid* NewGridByPersistId(lua_State* L, uint32_t pid);
// The same by bits per cell and tile size (1 for the dense bit grids).
LuaGrid* NewGridByKind(lua_State* L, int64_t bits, int64_t tile);

// Pushes a reference to grid; with owned the reference deletes the grid
// (made with new) when it is freed or collected.
void LuaPushGridRef(lua_State* L, LuaGrid* grid, bool owned);

// New compute-grid values of a size, pushed; the cells are not set (the
// callers write every one). A size that cannot be had leaves the grid 0 x 0.
MOR::ComputeGrid<MOR::uint8>* LuaNewComputeGridU8(lua_State* L, int32_t width, int32_t height);
MOR::ComputeGrid<MOR::uint16>* LuaNewComputeGridU16(lua_State* L, int32_t width, int32_t height);

// --- Grid streams -----------------------------------------------------------
// A grid stream: tag 0, version 0, format 1, the u32 persist id, the grid's
// body; LZ4 page-compressed (pages of 0x20000) unless uncompressed.

// Writes grid as a stream into a new memory block.
const char* WriteGridStream(const LuaGrid& grid, bool uncompressed, MOR::RCPtr<MOR::CMemBlock>& out);
// Reads a stream (compressed or not) and pushes the new grid; on failure
// pushes nothing and returns the error text.
const char* ReadGridStream(lua_State* L, MOR::IBlock* block);

// The methods and global functions, in the order the module registers them.
int l_GridGC(lua_State* L);
int l_GridWrite(lua_State* L);
int l_GridRead(lua_State* L);
int l_GridToLuaCode(lua_State* L);
int l_GridClone(lua_State* L);
int l_GridNewInstance(lua_State* L);
int l_GridFree(lua_State* L);
int l_GridClear(lua_State* L);
int l_GridSize(lua_State* L);
int l_GridGet(lua_State* L);
int l_GridSet(lua_State* L);
int l_GridResize(lua_State* L);
int l_GridBits(lua_State* L);
int l_GridCopy(lua_State* L);
int l_GridCopyRect(lua_State* L);
int l_GridHash(lua_State* L);
int l_GridFloodfill(lua_State* L);
int l_GridEquals(lua_State* L);

int l_GridNew(lua_State* L);
int l_GridNewHierarchical(lua_State* L);
int l_GridStats(lua_State* L);
int l_GridWriteStr(lua_State* L);
int l_GridWriteFile(lua_State* L);
int l_GridReadStr(lua_State* L);
int l_GridReadFile(lua_State* L);
int l_GridGetPID(lua_State* L);
int l_GridGetSizeInBytes(lua_State* L);
int l_IsGrid(lua_State* L);

// Arguments on the stack, trailing nils not counted.
int LuaCountArgs(lua_State* L);

} // namespace VEX
