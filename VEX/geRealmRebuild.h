// The pieces of the pass-grid rebuild (Realm::RebuildGrids): work boxes on
// the pass-grid tiles, row-segment writes into pass grids, the parallel
// re-application of object surfaces and the slab levels.
//
// Every parallel step splits its box into at most 64 work boxes on a
// lattice of 64 pass cells (38400 world units from the pass origin for
// surfaces), so no two tasks write one tile of a pass grid; the caller
// waits for all of them and helps run them.
#pragma once
#include <cstdint>
#include <vector>

#include "MOR/crFunctionRef.h"
#include "MOR/crPoint.h"
#include "VEX/geTerrain.h"
#include "app/appConfig.h"

namespace VEX {

class GameObject;

inline constexpr int32_t kPassWorkTile = 64;       // pass cells
inline constexpr int32_t kSurfaceWorkTile = 38400; // world units

// The work boxes of box on a lattice of tile size from offset.
void SplitWorkBoxes(const MOR::Box& box, int32_t tile, int32_t offset, std::vector<MOR::Box>& out);
// Runs body on every work box of box, in parallel on the "Game Task"
// workers (a single box on the calling thread).
void ForEachWorkBox(const MOR::Box& box, int32_t tile, int32_t offset, MOR::FunctionRef<void(const MOR::Box&)> body);

// Cells of the box (clipped to the grid) set to value.
void SetPassCells(PassGrid& grid, const MOR::Box& cells, uint32_t value);
// Cells of the box whose bit is set in where get value.
void SetPassCellsWhere(PassGrid& grid, const PassGrid& where, const MOR::Box& cells, uint32_t value);

// Applies one object's surfaces of the mask's kinds to the terrain's grids
// within the vertex, type-cell and pass-cell boxes. The object-surface
// module installs it; without it re-application applies nothing.
using ApplyObjectSurfacesFn = void (*)(GameObject* object, const MOR::Box& vertices, const MOR::Box& typeCells,
									   const MOR::Box& passCells, int32_t mask);
void SetApplyObjectSurfaces(ApplyObjectSurfacesFn fn);
// Applies again the surfaces of the mask's kinds of the objects near the
// world box, in parallel work boxes; Height surfaces go last.
void ReapplySurfacesInBox(const MOR::Box& box, int32_t mask);

// The slab floors near the pass box marked into the level pass grids, their
// edges trimmed and the ground under them resolved (const.FloorSlabMaxRadius
// 0: nothing).
void ApplyLevelPassInBox(const MOR::Box& pass);
// One-cell strips between slab centres removed from the ground and level
// pass grids.
void RemoveMidSlabPassHolesInBox(const MOR::Box& pass);

extern LuaBool ShowRebuildBox; // "config.ShowRebuildBox": each rebuilt pass box as a debug box

} // namespace VEX
