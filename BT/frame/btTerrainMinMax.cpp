/*
 * Keeps a quadtree of lowest and highest terrain heights and uses it to find the terrain blocks in
 * a view's frustum. The tree is a flat array in which node n has its children at 4n + 1 to 4n + 4,
 * filled from the leaves up through a hook set at static initialisation. A query walks it for each
 * view, notes the blocks in bit sets, then adds the neighbours of the seen blocks and may sort the
 * patches by distance. After a height change, a region update widens the leaves it touches and
 * merges their parents again.
 */
#include "BT/frame/btTerrainMinMax.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>

#include "BT/cameras/btFrustum.h"
#include "BT/frame/btFrameFeatures.h"
#include "BT/frame/btRenderConfig.h"
#include "VEX/world/geTerrain.h"

namespace BT {

namespace {

using MinMaxNode = TTerrainMinMaxTree::TNode;
constexpr int32_t kTile = TTerrainMinMaxTree::kTileSize;

// Nodes are read by queries while a region update may write them.
inline float LoadRelaxed(const float& value) { return std::atomic_ref<float>(const_cast<float&>(value)).load(std::memory_order_relaxed); }
// Each float is atomic only by itself, so a query during an update may pair a new minimum with an
// old maximum.
inline void StoreRelaxed(float& value, float v) { std::atomic_ref<float>(value).store(v, std::memory_order_relaxed); }

// Part of each stored leaf maximum. UpdateNode subtracts it again to get back to samples, so it
// has to be the same value there as when the leaf was stored.
float VisHeight() { return float(MaxVisHeight.m_value); }

const VEX::Terrain* TerrainOf(const TTerrainMinMaxTree& tree) { return static_cast<const VEX::Terrain*>(tree.m_terrain); }

// A leaf whose first sample lies past the grid's last cell.
bool LeafOutsideGrid(const VEX::Terrain* terrain, int32_t x, int32_t y)
{
	// A width of 257 samples makes 256 cells, the last starting at 255, so a leaf at 256 is
	// outside.
	return !terrain || !terrain->m_heights || x >= terrain->m_width - 1 || y >= terrain->m_height - 1;
}

// Widens [lo, hi] (samples) with the grid's samples in the rectangle, clipped
// to the grid.
void WidenWithSamples(const VEX::Terrain& terrain, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t& lo, int32_t& hi)
{
	x1 = std::min(x1, terrain.m_width - 1);
	y1 = std::min(y1, terrain.m_height - 1);
	for (int32_t y = std::max(y0, 0); y <= y1; ++y) {
		const uint16_t* row = terrain.m_heights + size_t(y) * size_t(terrain.m_width);
		for (int32_t x = std::max(x0, 0); x <= x1; ++x) {
			lo = std::min<int32_t>(lo, row[x]);
			hi = std::max<int32_t>(hi, row[x]);
		}
	}
}

void StoreLeaf(MinMaxNode& node, int32_t lo, int32_t hi)
{
	StoreRelaxed(node.m_min, float(lo) * 2 * 0.001f);
	StoreRelaxed(node.m_max, float(hi) * 2 * 0.001f + VisHeight());
}

void MergeChildren(MinMaxNode* nodes, uint32_t node)
{
	float lo = FLT_MAX, hi = -FLT_MAX;
	for (uint32_t c = 4 * node + 1; c <= 4 * node + 4; ++c) {
		lo = std::min(lo, LoadRelaxed(nodes[c].m_min));
		hi = std::max(hi, LoadRelaxed(nodes[c].m_max));
	}
	StoreRelaxed(nodes[node].m_min, lo);
	StoreRelaxed(nodes[node].m_max, hi);
}

// The node's square of extent cells at (x, y); level counts from 1 at the root.
void FillMinMax(TTerrainMinMaxTree& tree, uint32_t node, int32_t level, int32_t levels, int32_t x, int32_t y,
				int32_t extent)
{
	if (level >= levels) {
		const VEX::Terrain* terrain = TerrainOf(tree);
		if (LeafOutsideGrid(terrain, x, y)) {
			StoreLeaf(tree.m_nodes[node], 0, 0);
			return;
		}
		int32_t lo = INT32_MAX, hi = INT32_MIN;
		// The far edge is included, extent + 1 samples a side, so neighbouring leaves share their
		// border samples and the surface between samples is covered.
		WidenWithSamples(*terrain, x, y, x + extent, y + extent, lo, hi);
		StoreLeaf(tree.m_nodes[node], lo, hi);
		return;
	}
	const int32_t half = extent / 2;
	FillMinMax(tree, 4 * node + 1, level + 1, levels, x, y, half);
	FillMinMax(tree, 4 * node + 2, level + 1, levels, x + half, y, half);
	FillMinMax(tree, 4 * node + 3, level + 1, levels, x, y + half, half);
	FillMinMax(tree, 4 * node + 4, level + 1, levels, x + half, y + half, half);
	MergeChildren(tree.m_nodes, node);
}

struct InstallMinMaxFill {
	InstallMinMaxFill() { g_FrameFeatures.m_buildTerrainMinMax = FillMinMax; }
} s_installMinMaxFill;

// Three block bit sets of one query: on the stack for maps up to 64 x 64
// blocks, else on the heap.
class QueryBits {
public:
	explicit QueryBits(int32_t blocks) : m_words((size_t(blocks) + 63) / 64)
	{
		if (m_words * 3 > kInlineWords)
			m_heap = std::make_unique<uint64_t[]>(m_words * 3);
		std::memset(Base(), 0, m_words * 3 * sizeof(uint64_t));
	}
	uint64_t* Set(int32_t which) { return Base() + m_words * size_t(which); }
	void Clear(int32_t which) { std::memset(Set(which), 0, m_words * sizeof(uint64_t)); }
	static bool Test(const uint64_t* set, int32_t i) { return (set[i >> 6] >> (i & 63)) & 1; }
	static void Mark(uint64_t* set, int32_t i) { set[i >> 6] |= uint64_t(1) << (i & 63); }
	// The n (at most 3) bits from i on, bit 0 first.
	static uint32_t Window(const uint64_t* set, int32_t i, int32_t n)
	{
		const int32_t shift = i & 63;
		uint64_t bits = set[i >> 6] >> shift;
		// Only a window that runs into the next word reads it: with shift 63 and n = 3, bit 0
		// comes from this word and the other two from the next. The test also keeps a window at
		// the end of the set from reading past it.
		if (shift + n > 64)
			bits |= set[(i >> 6) + 1] << (64 - shift);
		return uint32_t(bits) & ((1u << n) - 1);
	}

private:
	static constexpr size_t kInlineWords = 3 * 64;
	uint64_t* Base() { return m_heap ? m_heap.get() : m_inline; }
	size_t m_words;
	uint64_t m_inline[kInlineWords];
	std::unique_ptr<uint64_t[]> m_heap;
};

// kSeen is emptied for each view and kTouched for each neighbour pass, while kAdded lasts for the
// whole query, so a block gets one new patch however many views see it.
enum : int32_t { kSeen = 0, kAdded = 1, kTouched = 2 };

struct QueryWalk {
	const TTerrainMinMaxTree& tree;
	const TFrustum& frustum;
	float* range;
	std::vector<TVisPatch>* patches;
	QueryBits& bits;
	float cameraX, cameraY;
	int32_t vertsX, vertsY;

	void Mark(int32_t bx, int32_t by, float lo, float hi)
	{
		if (bx >= tree.m_widthInTiles || by >= tree.m_heightInTiles)
			return;
		const int32_t b = by * tree.m_widthInTiles + bx;
		QueryBits::Mark(bits.Set(kSeen), b);
		if (patches && !QueryBits::Test(bits.Set(kAdded), b)) {
			TVisPatch& patch = patches->emplace_back();
			patch.blockX = uint16_t(bx);
			patch.blockY = uint16_t(by);
			patch.minHeight = lo;
			patch.maxHeight = hi;
			patch.distanceSq = BlockDistanceSq(bx, by, cameraX, cameraY);
			patch.direct = true;
			QueryBits::Mark(bits.Set(kAdded), b);
		}
		if (range) {
			range[0] = std::min(range[0], lo);
			range[1] = std::max(range[1], hi);
		}
	}

	void Visit(uint32_t node, int32_t level, int32_t x, int32_t y, int32_t extent, uint32_t mask)
	{
		const MinMaxNode& n = tree.m_nodes[node];
		const float lo = LoadRelaxed(n.m_min), hi = LoadRelaxed(n.m_max);
		uint32_t straddled = 0;
		// Below a node inside every plane nothing is tested any more.
		if (mask) {
			const float box[6] = {float(x) * kSampleMetres, float(y) * kSampleMetres, lo,
								  float(x + extent) * kSampleMetres, float(y + extent) * kSampleMetres, hi};
			// Only planes that the parent's box straddled are tested, as a box inside a plane has
			// its children inside too.
			straddled = frustum.TestBox(box, mask);
			if (straddled == kFrustumOutside)
				return;
		}
		if (level >= tree.m_levels) {
			if (x < vertsX - 1 && y < vertsY - 1)
				Mark(x / kTile, y / kTile, lo, hi);
			return;
		}
		const int32_t half = extent / 2;
		// The children are visited round the square: 1, 2, 4, 3. This sets the order of new
		// patches, and with it which patch hands its heights to a shared neighbour.
		Visit(4 * node + 1, level + 1, x, y, half, straddled);
		Visit(4 * node + 2, level + 1, x + half, y, half, straddled);
		Visit(4 * node + 4, level + 1, x + half, y + half, half, straddled);
		Visit(4 * node + 3, level + 1, x, y + half, half, straddled);
	}
};

// Walks the patch list from last to first: every patch of a block seen in
// view v gets bit v, and brings in its unseen 3 x 3 neighbours with its own
// height range.
void AddViewNeighbours(const TTerrainMinMaxTree& tree, std::vector<TVisPatch>& patches, QueryBits& bits, int32_t v,
					   int32_t count, float cameraX, float cameraY)
{
	bits.Clear(kTouched);
	const uint64_t* seen = bits.Set(kSeen);
	uint64_t* added = bits.Set(kAdded);
	uint64_t* touched = bits.Set(kTouched);
	const int32_t w = tree.m_widthInTiles, h = tree.m_heightInTiles;
	// The index starts from the size before this loop, so patches appended below are not visited
	// and the seen area grows by one block only. Indices and copied heights are used because
	// emplace_back may move the patches.
	for (size_t i = patches.size(); i-- > 0;) {
		const int32_t bx = patches[i].blockX, by = patches[i].blockY;
		if (!QueryBits::Test(seen, by * w + bx))
			continue;
		patches[i].viewCount = uint16_t(count);
		patches[i].SetView(v);
		const float lo = patches[i].minHeight, hi = patches[i].maxHeight;
		const int32_t x0 = std::max(bx - 1, 0), x1 = std::min(bx + 1, w - 1);
		const uint32_t rowFull = (1u << (x1 - x0 + 1)) - 1;
		for (int32_t ny = std::max(by - 1, 0); ny <= std::min(by + 1, h - 1); ++ny) {
			// Inside the seen area whole rows of the neighbourhood are seen.
			if (QueryBits::Window(seen, ny * w + x0, x1 - x0 + 1) == rowFull)
				continue;
			for (int32_t nx = x0; nx <= x1; ++nx) {
				const int32_t b = ny * w + nx;
				if (QueryBits::Test(seen, b))
					continue;
				if (QueryBits::Test(added, b)) {
					// Its patch is somewhere in the list; a mark here and one pass at the end save
					// a search for each neighbour.
					QueryBits::Mark(touched, b);
					continue;
				}
				TVisPatch& patch = patches.emplace_back();
				patch.blockX = uint16_t(nx);
				patch.blockY = uint16_t(ny);
				patch.minHeight = lo;
				patch.maxHeight = hi;
				patch.distanceSq = BlockDistanceSq(nx, ny, cameraX, cameraY);
				patch.viewCount = uint16_t(count);
				patch.SetView(v);
				patch.direct = false;
				QueryBits::Mark(added, b);
			}
		}
	}
	for (TVisPatch& patch : patches)
		if (QueryBits::Test(touched, patch.blockY * w + patch.blockX)) {
			patch.viewCount = uint16_t(count);
			patch.SetView(v);
		}
}

// Recomputes the nodes over the box after a height change; leaves only widen.
void UpdateNode(TTerrainMinMaxTree& tree, uint32_t node, int32_t level, int32_t x, int32_t y, int32_t extent,
				const int32_t box[4])
{
	// The box is min x, min y, max x, max y in samples, inclusive. A node that only touches it is
	// still updated, because border samples are shared: for a box starting at 32, the node from 0
	// to 32 goes on.
	if (x > box[2] || y > box[3] || x + extent < box[0] || y + extent < box[1])
		return;
	if (level >= tree.m_levels) {
		const VEX::Terrain* terrain = TerrainOf(tree);
		if (LeafOutsideGrid(terrain, x, y))
			return;
		MinMaxNode& n = tree.m_nodes[node];
		// Back to samples. Rounded, not truncated, so that a range stored
		// and read back is the same and never shrinks.
		int32_t hi = int32_t(std::lround((LoadRelaxed(n.m_max) - VisHeight()) * 1000.0f)) / 2;
		int32_t lo = int32_t(std::lround(LoadRelaxed(n.m_min) * 1000.0f)) / 2;
		// Only the changed samples are read and the old extremes are kept, so a levelled hill
		// leaves its old maximum until the tree is filled again.
		WidenWithSamples(*terrain, std::max(box[0], x), std::max(box[1], y), std::min(box[2], x + extent),
						 std::min(box[3], y + extent), lo, hi);
		StoreLeaf(n, lo, hi);
		return;
	}
	const int32_t half = extent / 2;
	UpdateNode(tree, 4 * node + 1, level + 1, x, y, half, box);
	UpdateNode(tree, 4 * node + 2, level + 1, x + half, y, half, box);
	UpdateNode(tree, 4 * node + 3, level + 1, x, y + half, half, box);
	UpdateNode(tree, 4 * node + 4, level + 1, x + half, y + half, half, box);
	MergeChildren(tree.m_nodes, node);
}

} // namespace

// Squared distance on the ground from the camera to the nearest point of the block, 0 inside it:
// 30 m beyond it in x and 40 m in y give 2500.
float BlockDistanceSq(int32_t blockX, int32_t blockY, float cameraX, float cameraY)
{
	auto axis = [](int32_t block, float p) {
		const float lo = float(block) * kBlockMetres, hi = float(block + 1) * kBlockMetres;
		return p < lo ? lo - p : p > hi ? p - hi : 0.0f;
	};
	const float dx = axis(blockX, cameraX), dy = axis(blockY, cameraY);
	return dx * dx + dy * dy;
}

void TTerrainMinMaxTree::Query(const TMinMaxView* views, int32_t count, const float cameraPosition[2],
							   std::vector<TVisPatch>* patches) const
{
	if (!m_nodes)
		return;
	count = std::min(count, TVisPatch::kMaxViews);
	const VEX::Terrain* terrain = TerrainOf(*this);
	const int32_t vertsX = terrain ? terrain->m_width : 0, vertsY = terrain ? terrain->m_height : 0;
	QueryBits bits(int32_t(m_widthInTiles) * m_heightInTiles);
	for (int32_t v = 0; v < count; ++v) {
		float* range = views[v].range;
		if (range) {
			// Starts inverted, so a view that sees no block ends with its minimum above its
			// maximum.
			range[0] = FLT_MAX;
			range[1] = -FLT_MAX;
		}
		bits.Clear(kSeen);
		QueryWalk walk{*this, *views[v].frustum, range, patches, bits, cameraPosition[0], cameraPosition[1], vertsX, vertsY};
		walk.Visit(0, 1, 0, 0, m_size - 1, kFrustumAllPlanes);
		if (patches)
			AddViewNeighbours(*this, *patches, bits, v, count, cameraPosition[0], cameraPosition[1]);
	}
	// The sort is stable, so blocks at equal distance keep the order the walks gave them.
	if (patches && VEX::SortVis.m_value)
		std::stable_sort(patches->begin(), patches->end(),
						 [](const TVisPatch& a, const TVisPatch& b) { return a.distanceSq < b.distanceSq; });
}

void TTerrainMinMaxTree::UpdateRegion(const int32_t box[4])
{
	if (!m_nodes)
		return;
	UpdateNode(*this, 0, 1, 0, 0, m_size - 1, box);
}

} // namespace BT
