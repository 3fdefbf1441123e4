// The pieces of the pass-grid rebuild (Realm::RebuildGrids): work boxes on
// the pass-grid tiles, row-segment writes into pass grids, the parallel
// re-application of object surfaces and the slab levels.
//
// Every parallel step splits its box into at most 64 work boxes on a
// lattice of 64 pass cells (38400 world units from the pass origin for
// surfaces), so no two tasks write one tile of a pass grid; the caller
// waits for all of them and helps run them.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "MOR/core/appConfig.h"
#include "MOR/math/crPoint.h"
#include "MOR/tasks/crFunctionRef.h"
#include "VEX/objects/geEnumeration.h"
#include "VEX/world/geTerrain.h"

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
// module installs it; without it re-application applies nothing. It runs on
// the "Game Task" workers, one work box per task at a time, and writes only
// inside the boxes it is given.
using ApplyObjectSurfacesFn = void (*)(GameObject* object, const MOR::Box& vertices, const MOR::Box& typeCells,
									   const MOR::Box& passCells, int32_t mask);
// Installs fn and returns the one it replaces.
ApplyObjectSurfacesFn SetApplyObjectSurfaces(ApplyObjectSurfacesFn fn);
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

// The slab rule of one work box (pass cells): the "Slab" spots of the slab
// objects near it marked into the level pass grids, then the floor edges
// trimmed and the ground under floors resolved.
class ApplyPFLevelPassEnum {
public:
	ApplyPFLevelPassEnum(Terrain& terrain, const MOR::Box& box);
	ApplyPFLevelPassEnum(const ApplyPFLevelPassEnum&) = delete;
	ApplyPFLevelPassEnum& operator=(const ApplyPFLevelPassEnum&) = delete;

	// The whole rule (const.FloorSlabMaxRadius below 1: nothing).
	void Run();
	// A slab spot at its world position: skipped on a forced-impassable cell
	// or under water deeper than const.MaxPassableWaterDepth, else its
	// 1200-unit box is marked.
	void MarkSlabSpot(const MOR::Point& s);
	// Marks a box (world units) at height z into its level: cells inside the
	// work box into the level pass grid, those of the ring around it into
	// the ring.
	void MarkSlabBox(const MOR::Box& box, int32_t z);
	// Floor runs lose their end cells where a unit could not step off,
	// unless the ring says the floor continues.
	void TrimSlabEdges();
	// A ground cell under a floor goes; a floor cell on the ground's own
	// level goes when the ground holds it.
	void RemoveGroundUnderSlabs();

	int32_t m_lowest = Terrain::kPassLevels, m_highest = -1; // levels touched

private:
	EEnumerationStatus MarkObject(GameObject* object);
	bool IsRingCell(int32_t x, int32_t y) const;
	int32_t RingIndex(int32_t x, int32_t y) const;
	bool GetRing(int32_t level, int32_t x, int32_t y) const;
	void SetRing(int32_t level, int32_t x, int32_t y, bool value);
	bool SlabEdgeTest(int32_t a, int32_t b, int32_t n, int32_t dx, int32_t dy, const PassGrid* lower) const;

	Terrain& m_terrain;
	MOR::Box m_box;
	int32_t m_slabType = -1;
	int32_t m_tolerance = 100; // const.passSpheroidCollisionOffsetZ
	int32_t m_origin = 0;
	int32_t m_w = 0, m_h = 0;
	// Per level, the ring bits of the cells just outside the box.
	std::array<std::unique_ptr<std::vector<uint32_t>>, Terrain::kPassLevels> m_ring;
};

// Removes one-cell runs of the box, along rows and then columns, that hold
// no slab-aligned cell (parity p) and whose aligned neighbours on the
// aligned row or column are both clear.
void RemoveMidSlabPassStrips(PassGrid& grid, const MOR::Box& box, int32_t p);

extern LuaBool ShowRebuildBox; // "config.ShowRebuildBox": each rebuilt pass box as a debug box

} // namespace VEX
