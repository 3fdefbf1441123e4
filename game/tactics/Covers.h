// Packed stance positions and the cover map.
//
// A packed stance position is a slab tile, a height and a stance in one
// unsigned 32-bit value: bits 0-8 tile x (x / 1200), 9-17 tile y, 18-29 the
// z code (z / 175, a quarter level; 4095 for a position without z), 30-31
// the stance (0 none, 1 standing, 2 crouch, 3 prone). Tile fields saturate
// at 0 and 511, the z code at 0 and 4094; divisions use the raw world
// coordinates and truncate toward zero. Unpacking gives the tile's centre.
//
// The cover map holds, for each walkable slab tile that offers cover, its
// cover byte: four 2-bit cover levels toward -y, +x, +y and -x (bits 0-1,
// 2-3, 4-5, 6-7). Keys are the packed tile centres with stance 0; a terrain
// tile is stored under z code 4095 and under its level. The game thread
// writes it (the rebuild, the map-done clear); tasks read it only while no
// rebuild runs.
//
// The rebuild finds the slab edges where the first path context's grids are
// cut, and decides each from the wall slabs standing on it (high cover when
// they span the high-cover levels), the step test (pass), else a grid of
// short rays cast across the edge: enough low rays hit for cover, enough
// high ones, one of them in the top rows, for high cover. Work boxes of 16
// x 16 tiles run as tasks on the "Game Task" queue, each into a table of its
// own, merged in box order, so the result does not depend on the workers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "MOR/core/appConfig.h"
#include "MOR/math/crBox.h"
#include "MOR/math/crPoint.h"
#include "MOR/tasks/crFunctionRef.h"

namespace VEX {

class GameObject;

// The ray grid and work boxes of the rebuild.
extern LuaInt VoxelCoverRaysGridColumns;                 // "bt.VoxelCoverRaysGridColumns"
extern LuaInt VoxelCoverRaysGridRows;                    // "bt.VoxelCoverRaysGridRows"
extern LuaInt VoxelCoverRaysGridHiRows;                  // "bt.VoxelCoverRaysGridHiRows"
extern LuaInt VoxelCoverRaysGridHiTopRowsAtLeastOneRay;  // "bt.VoxelCoverRaysGridHiTopRowsAtLeastOneRay"
extern LuaInt VoxelCoverRaysGridPaddingSide;             // "bt.VoxelCoverRaysGridPaddingSide"
extern LuaInt VoxelCoverRaysGridPaddingZ;                // "bt.VoxelCoverRaysGridPaddingZ"
extern LuaInt VoxelCoverRaysLoThreshold;                 // "bt.VoxelCoverRaysLoThreshold"
extern LuaInt VoxelCoverRaysHiThreshold;                 // "bt.VoxelCoverRaysHiThreshold"
extern LuaInt VoxelCoverRaysLengthPercents;              // "bt.VoxelCoverRaysLengthPercents"
extern LuaInt VoxelCoverHighCount;                       // "bt.VoxelCoverHighCount"
extern LuaInt VoxelCoverTaskBoxSizeX;                    // "bt.VoxelCoverTaskBoxSizeX"
extern LuaInt VoxelCoverTaskBoxSizeY;                    // "bt.VoxelCoverTaskBoxSizeY"

// The ray grid of an edge as the config variables set it, clamped so that
// every row and column count is usable.
struct CoverRayGrid {
	int32_t columns, rows, hiRows, hiTop;
	int32_t paddingSide, paddingZ, loThreshold, hiThreshold, length, highCount;
	int32_t low, high;                  // rays of the low and the high group
	int32_t columnSpacing, rowSpacing;

	static CoverRayGrid FromConfig();
	int32_t Rays() const { return low + high; }
	// The level the hits give: 3 (none) with too few low hits, 1 (low) with
	// too few high ones or none in the top rows, else 2 (high).
	int32_t Classify(int32_t lowHits, int32_t highHits, bool topHit) const;
};

// The cover level of one direction of a slab tile.
enum ECoverLevel : uint8_t {
	CoverPass = 0, // the neighbour tile that way can be entered
	CoverLow = 1,
	CoverHigh = 2,
	CoverNone = 3, // blocked without cover, or nothing computed
};

// Where each direction's level lies in a cover byte.
inline constexpr int kCoverShiftMinusY = 0;
inline constexpr int kCoverShiftPlusX = 2;
inline constexpr int kCoverShiftPlusY = 4;
inline constexpr int kCoverShiftMinusX = 6;

inline constexpr uint32_t kStanceZNone = 4095; // the z code of a position without z

// Packs p and the stance (clamped to 0..3) into word, all 32 bits, and
// returns it.
uint32_t PackStancePos(uint32_t& word, const MOR::Point& p, int32_t stance);
inline uint32_t PackStancePos(const MOR::Point& p, int32_t stance)
{
	uint32_t word;
	return PackStancePos(word, p, stance);
}
// The tile centre of a packed position (z code x 175, nInvalidZ for 4095)
// and, when asked for, its stance.
inline MOR::Point UnpackStancePos(uint32_t value, int32_t* stance = nullptr)
{
	if (stance)
		*stance = int32_t(value >> 30);
	const uint32_t code = value >> 18 & 0xFFF;
	return {int32_t(value & 0x1FF) * 1200 + 600, int32_t(value >> 9 & 0x1FF) * 1200 + 600,
			code == kStanceZNone ? MOR::nInvalidZ : int32_t(code) * 175};
}

class CoverMap {
public:
	// The cover byte of the slab tile and level holding p (z truncated to
	// its level; nInvalidZ finds the terrain entry): true and out written
	// when the map has an entry, else false and out untouched (callers
	// preset 0xFF). p is not checked to be a pass slab.
	static bool GetCover(const MOR::Point& p, uint8_t& out);
	static bool GetCoverLevels(const MOR::Point& p, uint8_t& out) { return GetCover(p, out); }
	// The cover a has against an attacker at b: 2 high, 1 low, 0 none, from
	// the directions toward b in x (first) and y; b's height plays no part.
	static int32_t GetCoverLevelFrom(const MOR::Point& a, const MOR::Point& b);
	// Stores the byte under a packed key (the rebuild's writer).
	static void SetCover(uint32_t key, uint8_t cover);
	static bool Has(uint32_t key);
	// Erases every entry whose key the test picks.
	static void EraseWhere(MOR::FunctionRef<bool(uint32_t)> test);
	// Empties the map, keeping its storage; runs when a map is closed.
	static void Clear();
	static size_t Size();
	// Every entry, by key.
	static std::vector<std::pair<uint32_t, uint8_t>> Entries();

	// Recomputes the covers of every level and the terrain in the box
	// widened to whole patches (GetCoverPatchBox, clipped); entries outside
	// stay. Game thread; returns when the tasks' tables are merged.
	static void Rebuild(const MOR::Box& box);
	// The distinct objects hit by the rays of the edges of p's tile and
	// level (and the terrain level), directions in mask (bit k: -y, +x, +y,
	// -x), in the order they were first hit. Game thread.
	static void GetCoverObjects(std::vector<GameObject*>& out, const MOR::Point& p, uint32_t mask);
};

// The box's x and y widened to whole patches of 16 x 16 tiles (19200), up
// to tile 512 at most, z from 0 to 130900; with clip, limited to the box.
MOR::Box GetCoverPatchBox(const MOR::Box& box, bool clip);

// The name the line of fire knows it by.
inline void CollectCoverObjects(std::vector<GameObject*>& out, const MOR::Point& p, uint32_t mask)
{
	CoverMap::GetCoverObjects(out, p, mask);
}

} // namespace VEX
