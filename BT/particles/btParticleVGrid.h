// The particle collision voxel grid: a process-wide cache of free space in
// blocks of 6 x 6 x 6 cells of 1 m, each cell holding its clearance (up to
// 1 m, in 255ths) from terrain and obstructions. The collision behaviour asks
// it whether a particle's next move stays in free space, to skip the swept
// test. Blocks are made on demand (at most 72), built outside the lock by the
// caller that made them, published through their built flag, and dropped
// once unused for 60 frames.
#pragma once
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "MOR/memory/crFatVector.h"

namespace BT::Particles {

inline constexpr int32_t kVGridBlockCells = 6;
inline constexpr size_t kVGridMaxBlocks = 72;
inline constexpr int32_t kVGridMaxAge = 60; // frames
// A lookup wider than this many blocks is not built: its region is far
// larger than the cap of blocks could cover.
inline constexpr int32_t kVGridMaxLookupBlocks = 1024;

struct VGridBlock {
	uint8_t m_clearance[216]; // cell (x, y, z) at x + 6y + 36z; 255 = 1 m or more
	float m_min[3];
	float m_max[3];
	int32_t m_intMin[3];
	int32_t m_intMax[3];
	// Set once the clearance is complete (release); readers take it under
	// the grid lock (acquire).
	std::atomic<bool> m_built{false};
};

// The blocks over one region, for one call, on the caller's stack: x
// fastest, null where no built block is to be had.
struct VGridLookup {
	MOR::fat_vector<VGridBlock*, 64> m_blocks;
	int32_t m_count[3] = {0, 0, 0};
	float m_origin[3] = {0, 0, 0};
	float m_extent[3] = {0, 0, 0};
	float m_stride[3] = {1, 0, 0};
};

enum VGridAnswer : int32_t { vgNoData = 0, vgFree = 1, vgNear = 2 };

class VGrid {
public:
	// The one grid of the process.
	static VGrid& Instance();

	// Fills the lookup for the region (metres, min x, y, z, max x, y, z),
	// making the missing blocks while the cap allows and building them before
	// it returns. frame: the renderer's 16-bit frame number.
	void BuildLookup(const float (&region)[6], VGridLookup& lookup, uint16_t frame);
	void BuildLookup(const float (&region)[6], VGridLookup& lookup);
	// The answer for a particle at p moving by d over the coming step;
	// inline, as the collision step asks it for every slot holder.
	static VGridAnswer Query(const VGridLookup& lookup, const float (&p)[3], const float (&d)[3]);
	// Once per frame: drops the blocks unused for more than 60 frames and,
	// with bt.DebugRenderParticleCollisions, draws the cells near something.
	void FrameUpdate(uint16_t frame);
	void FrameUpdate();

	// The clearance of a block from the collision world and the terrain.
	static void BuildBlock(VGridBlock& block);
	// Marks the free cells of box (integer metres, min then max) in cells, an
	// 8 x 8 x 8 array over origin .. origin + 8.
	static void FillFree(const int32_t (&box)[6], const int32_t (&origin)[3], bool (&cells)[512]);

	size_t GetBlockCount();
	// The block of these coordinates, null when the map has none.
	VGridBlock* FindBlock(int32_t bx, int32_t by, int32_t bz);
	void Clear();

private:
	struct Entry {
		int32_t m_lastUsed = 0;
		std::unique_ptr<VGridBlock> m_block;
	};
	std::mutex m_lock;
	// Ordered by x, then y, then z.
	std::map<std::array<int32_t, 3>, Entry> m_blocks;
};

inline VGridAnswer VGrid::Query(const VGridLookup& lookup, const float (&p)[3], const float (&d)[3])
{
	// The origin is a whole multiple of 6, so the offset from it gives both
	// the block and the cell, truncating as it is never negative.
	int32_t block[3], cell[3];
	for (int k = 0; k < 3; ++k) {
		const float q = p[k] - lookup.m_origin[k];
		if (!(q >= 0.0f && q < lookup.m_extent[k]))
			return vgNoData;
		const int32_t whole = int32_t(q);
		// Rounding at the far edge may give the count itself.
		block[k] = std::min(whole / kVGridBlockCells, lookup.m_count[k] - 1);
		cell[k] = std::min(whole - block[k] * kVGridBlockCells, kVGridBlockCells - 1);
	}
	const VGridBlock* b =
		lookup.m_blocks[size_t(block[0] + lookup.m_count[0] * (block[1] + lookup.m_count[1] * block[2]))];
	if (!b)
		return vgNoData;
	const float clearance =
		float(b->m_clearance[cell[0] + kVGridBlockCells * (cell[1] + kVGridBlockCells * cell[2])]) * (1.0f / 255.0f);
	return d[0] * d[0] + d[1] * d[1] + d[2] * d[2] < clearance * clearance ? vgFree : vgNear;
}

} // namespace BT::Particles
