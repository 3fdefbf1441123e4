// Copies of the terrain's sparse grids into the dense grids that scripts
// hold (GetWaterGrid, GetGrassGrid).
#pragma once
#include "MOR/grids/crComputeGrid.h"
#include "MOR/grids/crHierarchicalGrid.h"

namespace VEX {

// The destination takes the source's size, then every cell: the water
// values with their two low bits (the water's flags) cleared, the grass
// values as they are. False, with the destination left empty, when its cells
// cannot be had.
bool CopyWaterGrid(const MOR::HierarchicalGrid<64, 16>& water, MOR::ComputeGrid<MOR::uint16>& destination);
bool CopyGrassGrid(const MOR::HierarchicalGrid<16, 8>& grass, MOR::ComputeGrid<MOR::uint8>& destination);

} // namespace VEX
