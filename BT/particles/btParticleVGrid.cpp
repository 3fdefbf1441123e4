/*
 * Caches blocks of the world whose cells tell how much room there is around them, from 0 at or
 * beside an obstacle to 255 in the open. BuildLookup maps a region to block pointers, adds missing
 * blocks under the lock and fills them after releasing it. Filling runs from FillFree, which marks
 * the free cells, through a distance transform to the clearance bytes, and ends by setting
 * m_built, which readers test first. FrameUpdate discards blocks that lookups have not asked for
 * lately, so the pointers in a lookup are borrowed and do not keep a block alive.
 */
#include "BT/particles/btParticleVGrid.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "BT/debug/btDelayedRenderer.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btRenderWorld.h"
#include "BT/particles/btParticleCollision.h"
#include "BT/particles/btParticlePlacement.h"
#include "MOR/grids/crDistanceTransform.h"
#include "VEX/collision/geCollisionWorld.h"
#include "VEX/world/geTerrain.h"

namespace BT::Particles {

namespace {

constexpr int32_t kWork = kVGridBlockCells + 2; // the block grown by a cell on every side
// Start value of free cells in the distance transform: larger than any distance within a block, so
// that a block without obstacles ends up fully clear.
constexpr float kFreeCost = 1e19f;

uint16_t CurrentFrame()
{
	const RenderEngine* engine = g_RenderEngine.load(std::memory_order_acquire);
	return engine ? engine->m_frameStamp.load(std::memory_order_relaxed) : 0;
}

// Terrain height (world units) at a column given in whole metres.
int32_t TerrainHeightAt(const VEX::Terrain* terrain, int32_t x, int32_t y)
{
	// Whole metres are turned into thousandths for the query. No terrain gives the lowest int32,
	// which lies under every box.
	return terrain ? terrain->GetHeight({x * 1000, y * 1000, 0}) : INT32_MIN;
}

int32_t FloorDiv6(float v)
{
	// Rounds down, not towards zero, so coordinate -1 falls into block -1 and not into block 0.
	return int32_t(std::floor(v / float(kVGridBlockCells)));
}

int32_t CeilDiv6(float v)
{
	// Gives an exclusive upper block: a region from 1 to 13 covers blocks 0 to 2, since 13 / 6
	// rounds up to 3.
	return int32_t(std::ceil(v / float(kVGridBlockCells)));
}

} // namespace

VGrid& VGrid::Instance()
{
	static VGrid grid;
	return grid;
}

// --- Lookups ------------------------------------------------------------------------------

void VGrid::BuildLookup(const float (&region)[6], VGridLookup& lookup)
{
	BuildLookup(region, lookup, CurrentFrame());
}

void VGrid::BuildLookup(const float (&region)[6], VGridLookup& lookup, uint16_t frame)
{
	int32_t lo[3], count[3];
	int64_t n = 1;
	for (int k = 0; k < 3; ++k) {
		// A region of no number (or beyond the int32 range) gives no blocks.
		if (!(std::fabs(region[k]) < 1e9f && std::fabs(region[k + 3]) < 1e9f)) {
			n = 0;
			break;
		}
		lo[k] = FloorDiv6(region[k]);
		count[k] = std::max(CeilDiv6(region[k + 3]) - lo[k], 0);
		n *= count[k];
	}
	lookup.m_blocks.clear();
	// An empty, inverted or too large region yields a lookup with no blocks and zero extents.
	if (n <= 0 || n > kVGridMaxLookupBlocks) {
		lookup.m_count[0] = lookup.m_count[1] = lookup.m_count[2] = 0;
		for (float& e : lookup.m_extent)
			e = 0.0f;
		return;
	}
	for (int k = 0; k < 3; ++k) {
		lookup.m_count[k] = count[k];
		lookup.m_origin[k] = float(lo[k] * kVGridBlockCells);
		lookup.m_extent[k] = float(count[k] * kVGridBlockCells);
	}
	// Factors that turn a block position into an index, with x fastest, as in the loop below. With
	// counts 3 and 2 in x and y, block (1, 1, 1) has index 1 + 3 + 6 = 10.
	lookup.m_stride[0] = 1.0f;
	lookup.m_stride[1] = float(count[0]);
	lookup.m_stride[2] = float(count[0] * count[1]);
	// Starts with null pointers. An entry stays null if another thread is still building its block
	// or if the cache is full.
	lookup.m_blocks.resize(size_t(n));

	// Blocks made here are built by this call, after the lock.
	MOR::fat_vector<VGridBlock*, 16> made;
	{
		std::lock_guard lock(m_lock);
		size_t i = 0;
		for (int32_t z = 0; z < count[2]; ++z)
			for (int32_t y = 0; y < count[1]; ++y)
				for (int32_t x = 0; x < count[0]; ++x, ++i) {
					const std::array<int32_t, 3> key{lo[0] + x, lo[1] + y, lo[2] + z};
					auto it = m_blocks.find(key);
					if (it != m_blocks.end()) {
						// Stamped even while unbuilt, so a block in demand does not age out.
						it->second.m_lastUsed = frame;
						// The acquire pairs with the release at the end of BuildBlock: whoever
						// sees true also sees the finished clearance bytes.
						if (it->second.m_block->m_built.load(std::memory_order_acquire))
							lookup.m_blocks[i] = it->second.m_block.get();
						continue;
					}
					if (m_blocks.size() >= kVGridMaxBlocks)
						continue;
					auto block = std::make_unique<VGridBlock>();
					for (int k = 0; k < 3; ++k) {
						block->m_intMin[k] = key[size_t(k)] * kVGridBlockCells;
						block->m_intMax[k] = block->m_intMin[k] + kVGridBlockCells;
						block->m_min[k] = float(block->m_intMin[k]);
						block->m_max[k] = float(block->m_intMax[k]);
					}
					// The pointer can be handed out at once because this call builds the block
					// before it returns. Moving the unique_ptr into the map leaves the block's
					// address unchanged.
					lookup.m_blocks[i] = block.get();
					made.push_back(block.get());
					m_blocks.emplace(key, Entry{frame, std::move(block)});
				}
	}
	// Collision queries run without the lock, so lookups on other threads go on meanwhile and skip
	// these blocks until they are built.
	for (VGridBlock* block : made)
		BuildBlock(*block);
}

// --- Blocks -------------------------------------------------------------------------------

void VGrid::FillFree(const int32_t (&box)[6], const int32_t (&origin)[3], bool (&cells)[512])
{
	for (int k = 0; k < 3; ++k)
		if (box[k] >= box[k + 3])
			return;
	// Under the terrain at its centre column: solid.
	const int32_t h = TerrainHeightAt(FrameTerrain(), (box[0] + box[3]) / 2, (box[1] + box[4]) / 2);
	// A box whose top is below the ground stays unmarked, which means solid. A top of 10 is
	// compared as 10000, in 64 bits so that the product cannot overflow.
	if (int64_t(h) > int64_t(box[5]) * 1000)
		return;

	// Two levels of halving: up to 64 parts, octant by octant, x fastest.
	struct Part {
		int32_t box[6];
	};
	MOR::fat_vector<Part, 64> parts;
	const auto split = [](const int32_t (&b)[6], MOR::fat_vector<Part, 64>& out) {
		int32_t m[3];
		for (int k = 0; k < 3; ++k)
			m[k] = (b[k] + b[k + 3]) / 2;
		for (int o = 0; o < 8; ++o) {
			Part part;
			bool empty = false;
			for (int k = 0; k < 3; ++k) {
				const bool high = (o >> k) & 1;
				part.box[k] = high ? m[k] : b[k];
				part.box[k + 3] = high ? b[k + 3] : m[k];
				// A side of one cell cannot be halved, so one of its halves is empty and is left
				// out.
				empty |= part.box[k] >= part.box[k + 3];
			}
			if (!empty)
				out.push_back(part);
		}
	};
	MOR::fat_vector<Part, 64> octants;
	split(box, octants);
	for (const Part& octant : octants)
		split(octant.box, parts);
	// A single part means the box is one cell that the caller found touched. It stays solid, and
	// the recursion ends here.
	if (parts.size() == 1)
		return;

	VEX::CollisionQuery query;
	query.m_flags = VEX::cqfSingleResult | VEX::cqfFrontAndBack | VEX::cqfResultIfStartInside;
	query.m_maskAny = VEX::cmTerrain | VEX::cmObstruction;
	for (const Part& part : parts) {
		// One shape per part, in the same order, so that a hit's shape number is also the index of
		// the part.
		query.m_shapes.push_back({});
		VEX::CollisionQuery::Shape& shape = query.m_shapes.back();
		shape.desc.kind = VEX::ckBox;
		for (int k = 0; k < 3; ++k) {
			shape.desc.centre[k] = float(part.box[k] + part.box[k + 3]) * 0.5f;
			shape.desc.extent[k] = float(part.box[k + 3] - part.box[k]) * 0.5f;
		}
	}
	VEX::CollideWorld(query);
	bool touched[64] = {};
	for (const VEX::CollisionQuery::Hit& hit : query.m_hits)
		if (hit.shape < parts.size())
			touched[hit.shape] = true;
	for (size_t i = 0; i < parts.size(); ++i) {
		const int32_t(&b)[6] = parts[i].box;
		if (touched[i]) {
			// Something touches this part, so it is split further: the 8-cell cube gives parts of
			// 2 cells a side, and those give single cells. Untouched parts are marked free as a
			// whole.
			FillFree(b, origin, cells);
			continue;
		}
		for (int32_t z = b[2]; z < b[5]; ++z)
			for (int32_t y = b[1]; y < b[4]; ++y)
				for (int32_t x = b[0]; x < b[3]; ++x) {
					const int32_t cx = x - origin[0], cy = y - origin[1], cz = z - origin[2];
					if (cx >= 0 && cx < kWork && cy >= 0 && cy < kWork && cz >= 0 && cz < kWork)
						cells[cx + kWork * (cy + kWork * cz)] = true;
				}
	}
}

void VGrid::BuildBlock(VGridBlock& block)
{
	// Starts one cell outside the block, so that cells at its faces also see obstacles just
	// beyond. One cell is enough, because distances of 2 or more all count as fully clear below.
	const int32_t origin[3] = {block.m_intMin[0] - 1, block.m_intMin[1] - 1, block.m_intMin[2] - 1};
	const int32_t box[6] = {origin[0], origin[1], origin[2], origin[0] + kWork, origin[1] + kWork, origin[2] + kWork};
	bool cells[kWork * kWork * kWork] = {};
	FillFree(box, origin, cells);
	float field[kWork * kWork * kWork];
	for (size_t i = 0; i < std::size(field); ++i)
		field[i] = cells[i] ? kFreeCost : 0.0f;
	MOR::DistanceTransform3D(field, kWork, kWork, kWork);
	for (int32_t z = 0; z < kVGridBlockCells; ++z)
		for (int32_t y = 0; y < kVGridBlockCells; ++y)
			for (int32_t x = 0; x < kVGridBlockCells; ++x) {
				const float d = field[(x + 1) + kWork * ((y + 1) + kWork * (z + 1))];
				// The field holds squared distances. An obstacle (0) and its direct neighbour (1)
				// both give 0, a diagonal neighbour (2) gives 0.414 and the byte 105, and 4 or
				// more gives 255.
				const float c = std::clamp(std::sqrt(d) - 1.0f, 0.0f, 1.0f);
				block.m_clearance[x + kVGridBlockCells * (y + kVGridBlockCells * z)] = uint8_t(c * 255.0f);
			}
	// Set last, with release order, so that no reader takes the block before its bytes are
	// written.
	block.m_built.store(true, std::memory_order_release);
}

// --- Upkeep -------------------------------------------------------------------------------

void VGrid::FrameUpdate()
{
	FrameUpdate(CurrentFrame());
}

void VGrid::FrameUpdate(uint16_t frame)
{
	std::lock_guard lock(m_lock);
	// A signed 16-bit age: a stamp from before the counter wrapped is still
	// old, not in the future.
	std::erase_if(m_blocks, [frame](const auto& entry) {
		// With frame 3 and stamp 65530 the unsigned difference wraps to 9, the true age.
		return int16_t(uint16_t(frame - uint16_t(entry.second.m_lastUsed))) > kVGridMaxAge;
	});
	if (DebugRenderParticleCollisions.m_value == 0)
		return;
	const VEX::Terrain* terrain = FrameTerrain();
	std::lock_guard debugLock(DelayedRenderer::Lock());
	for (const auto& [key, entry] : m_blocks) {
		const VGridBlock& block = *entry.m_block;
		// A block still being built by its maker has no clearance yet.
		if (!block.m_built.load(std::memory_order_acquire))
			continue;
		for (int32_t z = 0; z < kVGridBlockCells; ++z)
			for (int32_t y = 0; y < kVGridBlockCells; ++y)
				for (int32_t x = 0; x < kVGridBlockCells; ++x) {
					const uint32_t v = block.m_clearance[x + kVGridBlockCells * (y + kVGridBlockCells * z)];
					// Cells with full clearance are not drawn, leaving only those at or near
					// obstacles.
					if (v == 255)
						continue;
					const glm::vec3 lo(float(block.m_intMin[0] + x), float(block.m_intMin[1] + y),
									   float(block.m_intMin[2] + z));
					const int32_t ground = terrain ? terrain->GetHeight({TruncToInt32((lo.x + 0.5f) * 1000.0f + 0.1f),
																		 TruncToInt32((lo.y + 0.5f) * 1000.0f + 0.1f), 0})
												   : INT32_MIN;
					// Skips cells whose floor lies a metre or more under the ground at the middle
					// of their column. Without terrain the ground is so low that every cell
					// passes.
					if (!(double(lo.z) > double(ground) * 0.001 - 1.0))
						continue;
					// The clearance goes into two of the colour bytes, so a box is black at 0 and
					// grows brighter with more room.
					DelayedRenderer::AddBox(lo, lo + glm::vec3(1.0f), 0xFF000000u | v << 16 | v << 8, true, true, 0);
				}
	}
}

size_t VGrid::GetBlockCount()
{
	std::lock_guard lock(m_lock);
	return m_blocks.size();
}

// Takes block coordinates, not cells, and never creates a block. The result may still be unbuilt,
// so test m_built before reading it.
VGridBlock* VGrid::FindBlock(int32_t bx, int32_t by, int32_t bz)
{
	std::lock_guard lock(m_lock);
	auto it = m_blocks.find({bx, by, bz});
	return it == m_blocks.end() ? nullptr : it->second.m_block.get();
}

void VGrid::Clear()
{
	std::lock_guard lock(m_lock);
	// Frees every block, so no lookup that is still read and no build in progress may refer to
	// one.
	m_blocks.clear();
}

} // namespace BT::Particles
