#pragma once
// The skirmish map's terrain: the height and type grids the map folder holds.
#include <cstdint>
#include <string>

#include "tools/content/contentFiles.h"

namespace BT {

// Vertices per side: 108 cells of 600 mm, a little under 65 m.
inline constexpr uint32_t kSkirmishMapVertices = 109;
inline constexpr char kSkirmishMapFolder[] = "Maps/Skirmish/";

// "height.grid": one little-endian 16-bit value per vertex, row 0 first, in
// steps of 2 mm. "type.grid": one terrain type per cell.
inline void WriteMapContent(CContentWriter& out)
{
	constexpr uint32_t side = kSkirmishMapVertices;
	constexpr uint16_t groundHeight = 2500; // 5 m, so that the dip has room below
	std::string heights(side * side * 2, '\0');
	for (uint32_t i = 0; i < side * side; ++i) {
		heights[i * 2] = char(groundHeight & 0xff);
		heights[i * 2 + 1] = char(groundHeight >> 8);
	}
	out.File(std::string(kSkirmishMapFolder) + "height.grid", heights);
	out.File(std::string(kSkirmishMapFolder) + "type.grid", std::string((side - 1) * (side - 1), '\0'));
}

} // namespace BT
