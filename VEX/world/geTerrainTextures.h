// The terrain texture table: what each terrain-type value of the type map
// means (name, material, placement, colour). The scripts fill it at start-up
// with TerrainTexturesLoad; a remap sits between the stored type values and
// the records, so scripts can redirect a value without touching the map.
// Named surface remaps redirect the values object surfaces paint.
//
// All changes come from the script functions on the game thread; the
// renderer reads the table only while no load can run.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace VEX {

struct TerrainType {
	std::string m_name; // compared without regard to ASCII case
	std::string m_materialName;
	bool m_vertical = false;
	bool m_inside = false;
	float m_blurRadius = 0;
	float m_size = 0;
	float m_offsetX = 0, m_offsetY = 0;
	float m_rotation = 0; // degrees
	float m_red = 0, m_green = 0, m_blue = 0;
	float m_factor1 = 0, m_factor2 = 0;
	int32_t m_zOrder = 0; // rank among the records, after a load
	int32_t m_index = -1; // the definition's sort key
};

namespace TerrainTextures {

// The smallest type value whose record has the name; -1 before the first
// load or when none has.
int32_t FindIndexByName(std::string_view name);
// The record a type value draws with. Before the first load the value picks
// the record itself; a value beyond the remap reads as record 0, and an
// empty table as an empty record.
const TerrainType& GetType(int32_t value);
// The records in the table (64 empty ones before the first load).
int32_t Count();
// A type value painted by an object surface, through the active surface
// remap (the value taken as a signed byte); unchanged without an entry.
uint8_t RemapSurfaceType(uint8_t painted);
// Back to the start-up state: 64 empty records, no remap, no surface
// remaps. For tests, which share one process.
void Reset();

} // namespace TerrainTextures

} // namespace VEX
