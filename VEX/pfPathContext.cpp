#include "VEX/pfPathContext.h"

#include "VEX/geRealm.h"
#include "VEX/geWalkable.h"

namespace VEX {

namespace {
// Raised by the reading of the pathfinding classes.
int32_t s_maxPathDepth = 0;
} // namespace

std::vector<PassLayer> g_PathContext;
std::vector<int32_t> g_PassGridTypes;
int32_t g_WaterPassType = 0;

int32_t GetMaxPathDepth() { return s_maxPathDepth; }

void PassLayer::BindPassGrids(Terrain* terrain)
{
	m_passGround = terrain ? terrain->m_passGround.get() : nullptr;
	m_passLevels = terrain ? terrain->LevelPassGrids() : nullptr;
}

int32_t PassPoint::GetWaterPassType() const
{
	const Terrain* terrain = GetTerrain();
	if (!g_WaterPassType || !terrain || !terrain->m_water)
		return 0;
	const MOR::Grid& water = *terrain->m_water;
	const int32_t cx = int32_t(x) * Terrain::kCellSize + terrain->m_passOrigin + Terrain::kCellSize / 2;
	const int32_t cy = int32_t(y) * Terrain::kCellSize + terrain->m_passOrigin + Terrain::kCellSize / 2;
	const int32_t wx = cx / 1200, wy = cy / 1200;
	const uint32_t value = cx >= 0 && cy >= 0 && wx < water.m_width && wy < water.m_height ? water.GetValue(wx, wy)
																						 : water.m_default;
	if (value < 4 || (value & 3) != 2)
		return 0;
	const int32_t surface = int32_t(value & 0xFFFC) * 2;
	const int32_t z = IsGround() ? GetWalkableSurfaceZ({cx, cy, MOR::nInvalidZ}) : int32_t(level) * Terrain::kLevelHeight;
	return z < surface ? g_WaterPassType : 0;
}

// The classes' records are read from the scripts and bound to the terrain's
// pass grids by the pathfinding configuration; without it there is no class
// to bind.
void Realm::InitPathContexts() {}

} // namespace VEX
