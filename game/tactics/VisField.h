// The visibility field: every walkable position of a rebuilt box rated by
// the positions within two tiles of it (at any level) that it sees, each
// weighted by the cover it has against that one, plus a small jitter of its
// key so that ties between equal places break the same way every time.
// Keys are packed stance positions with stance 0 at the position's step
// height; an absent key reads 0.
//
// Also here: where the head of a unit of a stance is, whether units at two
// packed positions see each other for their stances (leaning past high
// cover), and the collapse of candidate positions onto their best
// neighbours in the field.
//
// The game thread rebuilds the field; its tasks on the "Game Task" queue
// read the cover map, the grids and the collision world, and write tables
// of their own that are merged in work-box order.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "MOR/core/appConfig.h"
#include "MOR/math/crBox.h"
#include "MOR/math/crPoint.h"

namespace VEX {

extern LuaInt HighCoverVisFieldPoints;    // "const.highCoverVisFieldPoints"
extern LuaInt LowCoverVisFieldPoints;     // "const.lowCoverVisFieldPoints"
extern LuaInt NoCoverVisFieldPoints;      // "const.noCoverVisFieldPoints"
extern LuaInt VoxelVisFieldTaskBoxSizeX;  // "bt.VoxelVisFieldTaskBoxSizeX"
extern LuaInt VoxelVisFieldTaskBoxSizeY;  // "bt.VoxelVisFieldTaskBoxSizeY"

// Eye heights above the step by stance: none, standing, crouch, prone.
inline constexpr int32_t kStanceHeights[4] = {0, 1700, 1150, 166};

class VisField {
public:
	// Empties the field and rates the positions of the box rounded out to
	// whole tiles and levels (SnapBoxToSlabs). Game thread.
	static void Rebuild(const MOR::Box& box);
	// The points under the key with its stance bits cleared; 0 when absent.
	// Never inserts, so tasks may read it while nothing rebuilds.
	static int32_t Get(uint32_t packed);
	static void Set(uint32_t key, int32_t value);
	static void Clear();
	static size_t Size();
};

// The jitter of a key, 0..79.
uint32_t VisFieldJitter(uint32_t key);

// The box rounded outward to whole tiles and levels; an empty box becomes
// the point box of its minimum corner; an unbounded z stays so.
MOR::Box SnapBoxToSlabs(const MOR::Box& box);

// The mask (bit observer stance x 4 + target stance) with the bits of the
// stance pairs at a and b that cannot see each other cleared. Game thread.
uint32_t StancePairVisibility(const MOR::Point& a, const MOR::Point& b, uint32_t mask);

// Each point moved to its best walking neighbour among the points (a
// higher field value, ties to the larger packed value, same stance),
// passes times, duplicates dropped, in input order.
std::vector<uint32_t> CollapsePointsToBest(const std::vector<uint32_t>& points, int32_t passes);

} // namespace VEX
