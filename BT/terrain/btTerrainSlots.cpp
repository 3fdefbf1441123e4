// The terrain's root-signature slot layouts: the compute layout of the bake,
// the process layout of the full-target passes (normal map, chunk index
// texture, bake quads) and the render layout of the chunk parts.
#include <iterator>

#include "BT/device/reSlotsLayout.h"

namespace BT {

namespace {

// The records as visibility, kind, register, count. The render layout's
// table 7 holds the five frame textures of the queue's set-up (t8-t12).
constexpr TSlotRecord kTerrainComputeSlots[] = {
	{5, 5, 0, 1}, {5, 2, 0, 3}, {5, 3, 0, 5}, {5, 4, 3, 1},
};
constexpr TSlotRecord kTerrainProcessSlots[] = {
	{0, 5, 0, 1}, {4, 5, 0, 1}, {4, 2, 0, 5}, {4, 2, 5, 6}, {4, 0, 0, 6}, {0, 4, 1, 3}, {4, 4, 3, 1},
};
constexpr TSlotRecord kTerrainRenderSlots[] = {
	{0, 5, 0, 1}, {4, 5, 0, 1}, {4, 2, 0, 0}, {4, 1, 0, 0}, {4, 1, 6, 2}, {0, 2, 0, 1},
	{4, 2, 0, 8}, {4, 2, 8, 5}, {0, 0, 0, 0}, {4, 0, 0, 6}, {0, 4, 1, 3}, {4, 4, 1, 4},
};

void TerrainSlotsLayout(uint32_t, TSlotList* lists)
{
	lists[SlotsLayoutTerrainCompute].assign(std::begin(kTerrainComputeSlots), std::end(kTerrainComputeSlots));
	lists[SlotsLayoutTerrainProcess].assign(std::begin(kTerrainProcessSlots), std::end(kTerrainProcessSlots));
	lists[SlotsLayoutTerrainRender].assign(std::begin(kTerrainRenderSlots), std::end(kTerrainRenderSlots));
}

SlotsLayoutRegistration s_terrainSlotsRegistration("TerrainRenderer", TerrainSlotsLayout);

} // namespace

} // namespace BT
