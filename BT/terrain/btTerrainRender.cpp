/*
 * Spreads a limited pool of baked chunks over quadtrees of terrain nodes, one tree per root
 * square, so that the ground largest on screen gets the finest detail. Each update handles pending
 * reloads, waits for the roots' tasks, measures the nodes from the view and collects requests by
 * node; a bake budget then decides which requests get a chunk or a re-bake. The resulting splat
 * tasks go to the frame through the hooks at the end. A chunk and its node refer to each other, so
 * both links must change together. Setup has to run before SetTerrain, which needs the pool and
 * the sizes.
 */
#include "BT/terrain/btTerrainRender.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "BT/cameras/btFrustum.h"
#include "BT/device/reRenderDevice.h"
#include "BT/device/reSubmissionGraph.h"
#include "BT/device/reSubmissionQueue.h"
#include "BT/frame/btFrameFeatures.h"
#include "BT/frame/btRenderConfig.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btScene.h"
#include "BT/lighting/btEnginePostproc.h"
#include "BT/resources/crResourceRequest.h"
#include "BT/resources/reTexture.h"
#include "BT/shaders/reMaterial.h"
#include "MOR/core/crDebug.h"
#include "VEX/world/geTerrain.h"

namespace BT {

namespace {

// The layout settings rebuild the renderer; the material quality reloads the
// textures. Each asks once: a target already set is left alone.
void AskForTerrainRebuild(VEX::LuaVar*)
{
	if (TR_ForceReloadNoTextures.m_value == 1)
		return;
	// Only a flag is raised here and Update does the work, so several settings changed between two
	// updates cost one rebuild.
	TR_ForceReloadNoTextures.m_value = 1;
	TR_ForceReloadNoTextures.Touch();
}

void AskForTerrainTextureReload(VEX::LuaVar*)
{
	if (TR_ForceReloadTextures.m_value == 1)
		return;
	TR_ForceReloadTextures.m_value = 1;
	TR_ForceReloadTextures.Touch();
}

// Serves both as the priority that passes the bake budget and as the bounds of a request rectangle
// that is still empty.
constexpr float kTerrainInfinity = std::numeric_limits<float>::infinity();

} // namespace

// Budget of one update in the units of BakeCost. It is compared before a bake is added, so a
// positive budget lets at least one bake through, even one that costs more than the whole budget.
VEX::LuaFloat TR_MaxChunksPerFrame("bt.TR_MaxChunksPerFrame", 1.0f);
VEX::LuaFloat TR_ChunkBasePerUpdate("bt.TR_ChunkBasePerUpdate", 0.5f);
// SetTerrain raises this value when the pool can't give each root a chunk and leave one over.
VEX::LuaInt TR_MaxChunks("bt.TR_MaxChunks", 100, AskForTerrainRebuild);
VEX::CachedLuaInt TR_ChunkSize("bt.TR_ChunkSize", 512, AskForTerrainRebuild);
VEX::LuaInt TR_TexelsPerMeter("bt.TR_TexelsPerMeter", 64);
VEX::LuaInt TR_DetailedDecalSearchRadius("bt.TR_DetailedDecalSearchRadius", 5);
// Zero stops new bakes, but nodes are still measured and hole buffers still rebuilt.
VEX::LuaInt TR_Process("bt.TR_Process", 1);
VEX::LuaInt TR_ChunkDetoriationCoef("bt.TR_ChunkDetoriationCoef", 70);
// While this is nonzero both reload flags stay set, so a suspended reload runs later instead of
// being lost.
VEX::LuaInt TR_ReloadSuspended("bt.TR_ReloadSuspended", 0);
VEX::LuaInt TR_ForceReloadTextures("bt.TR_ForceReloadTextures", 0);
VEX::LuaInt TR_ForceReloadNoTextures("bt.TR_ForceReloadNoTextures", 0);
VEX::LuaInt TR_BoundingConeCull("bt.TR_BoundingConeCull", 1);
VEX::LuaInt TR_ChunkCameraOffset("bt.TR_ChunkCameraOffset", 20);
VEX::LuaInt TR_ChunkPriorityModifier("bt.TR_ChunkPriorityModifier", 1);
VEX::LuaInt TR_TerrainTreeRows("bt.TR_TerrainTreeRows", 4);
VEX::LuaInt ForcedMinNodeSize("bt.ForcedMinNodeSize", 0);
VEX::LuaInt TR_UseDetailedTerrainDecals("bt.TR_UseDetailedTerrainDecals", 1);
// A negative level turns the debug request off; any other repeats it at each update that gets as
// far as DebugRequest.
VEX::LuaInt TerrainDebugInvalidateChunkLevel("bt.TerrainDebugInvalidateChunkLevel", -1);
VEX::LuaInt TR_ShowHeight("bt.TR_ShowHeight", 0);
VEX::LuaInt TR_BakeTerrainDecals("bt.TR_BakeTerrainDecals", 1);
VEX::LuaInt TR_MaterialQualityReductionLevel("bt.TR_MaterialQualityReductionLevel", 0, AskForTerrainTextureReload);
VEX::LuaInt TR_MinVisibleDecalChunkSize("bt.TR_MinVisibleDecalChunkSize", 1024);
VEX::LuaInt TR_DecalSearchRadius("bt.TR_DecalSearchRadius", 50);
VEX::LuaInt TR_UseQualityCompression("bt.TR_UseQualityCompression", 1);
VEX::LuaInt TR_SkirtDepth("bt.TR_SkirtDepth", -1000, AskForTerrainRebuild);
VEX::LuaInt TR_MaxInvAreaPerFrame("bt.TR_MaxInvAreaPerFrame", 65536);
VEX::LuaInt TerrainBlurChunkSizeMax("bt.TerrainBlurChunkSizeMax", -1);
VEX::LuaInt TerrainSplatMaskRectTileSize("bt.TerrainSplatMaskRectTileSize", 4);
VEX::LuaInt TerrainSplatMaskCompute("bt.TerrainSplatMaskCompute", 1);
VEX::LuaInt TerrainSplatDisableRects("bt.TerrainSplatDisableRects", 0);

TerrainRenderer g_TerrainRenderer;

// Counts the levels from the root down to the leaf size, never fewer than 2. A root of 8 leaves
// per side has k = 8: 7 shifts to 3 and then 1, log is 2 and the result 4, for sizes 8, 4, 2 and
// 1. A leaf size of 0 also gives 2.
int32_t TerrainTreeLevels(int32_t rootSize, int32_t leafSize)
{
	const int32_t k = leafSize > 0 ? rootSize / leafSize : 0;
	if (k <= 2)
		return 2;
	int32_t log = 0;
	for (uint32_t v = uint32_t(k - 1); v > 1; v >>= 1)
		++log;
	return log + 2;
}

// A mask of 0 means the box lies wholly inside and needs no more plane tests. Without a frustum a
// box counts as inside unless its mask already says outside.
uint32_t TTerrainView::Cull(const float (&box)[6], uint32_t mask) const
{
	return m_frustum ? m_frustum->TestBox(box, mask) : (mask == kCullOutside ? kCullOutside : 0);
}

// A new request starts with an inverted infinite rectangle, so the first call takes over its
// bounds exactly and later ones form the union.
void TChunkRequest::Grow(float x0, float y0, float x1, float y1)
{
	m_rect[0] = std::min(m_rect[0], x0);
	m_rect[1] = std::min(m_rect[1], y0);
	m_rect[2] = std::max(m_rect[2], x1);
	m_rect[3] = std::max(m_rect[3], y1);
}

// --- Chunks ------------------------------------------------------------------------

TNode* TChunk::Node() const { return m_root ? &m_root->m_nodes[m_node] : nullptr; }

// Moves a pool chunk to another node and sets up its five drawing parts: part 0 for the whole
// area, parts 1 to 4 for the quadrants. The node must not hold a chunk yet, or that chunk would go
// on pointing at it. Nothing is baked here; the caller has to queue a splat or a request.
void TChunk::Assign(TSubmissionQueue& queue, TRoot* root, uint32_t node, const TNodeArea& area)
{
	// The old node must lose its link first, or it would go on naming a chunk that now shows other
	// ground.
	if (TNode* previous = Node())
		previous->m_chunk = kNoChunk;
	m_root = root;
	m_node = node;
	m_area = area;
	TNode& target = root->m_nodes[node];
	target.m_chunk = m_index;

	TerrainRenderer& renderer = *root->m_renderer;
	VEX::Terrain* terrain = root->m_terrain;
	m_ops[0].SetupPart(this, area.x, area.y, area.size, renderer.m_n, m_index);
	m_indexBuffers[0].reset();
	m_indexCounts[0] = 0;
	if (renderer.PartNeedsOwnIndices(target, area))
		renderer.BuildHoleIndexBuffer(queue, terrain, area, m_indexBuffers[0], m_indexCounts[0]);
	m_ops[0].m_holeIndexBuffer = m_indexBuffers[0];
	m_ops[0].m_holeIndexCount = m_indexCounts[0];
	// A node on the last level has no children to index, so its quadrant parts are left untouched.
	if (!root->HasChildren(node))
		return;
	for (int32_t i = 1; i <= 4; ++i) {
		const TNodeArea quadrant = ChildArea(area, i);
		m_indexBuffers[i].reset();
		m_indexCounts[i] = 0;
		// The children of node a sit at 4a + 1 to 4a + 4, so node 2 has nodes 9 to 12.
		if (renderer.PartNeedsOwnIndices(root->m_nodes[4 * node + uint32_t(i)], quadrant))
			renderer.BuildHoleIndexBuffer(queue, terrain, quadrant, m_indexBuffers[i], m_indexCounts[i]);
		m_ops[i].SetupPart(this, quadrant.x, quadrant.y, quadrant.size, renderer.m_n, m_index);
		m_ops[i].m_holeIndexBuffer = m_indexBuffers[i];
		m_ops[i].m_holeIndexCount = m_indexCounts[i];
	}
}

// --- Roots ---------------------------------------------------------------------------

TRoot::TRoot(TerrainRenderer* renderer, VEX::Terrain* terrain, const TNodeArea& area, int32_t levels)
	: m_nodes(TerrainTreeNodes(levels)), m_levels(levels), m_renderer(renderer), m_terrain(terrain),
	  m_minMaxTask(this), m_holesTask(this), m_area(area)
{
}

// The owner waits for the tasks first (TerrainRenderer::DeleteRoots).
TRoot::~TRoot() = default;

// Both tasks work on this root, so they must have finished before the root is deleted or its nodes
// are read.
void TRoot::WaitTasks()
{
	MOR::RenderTasks.Wait(&m_minMaxTask);
	MOR::RenderTasks.Wait(&m_holesTask);
}

void TRoot::SubmitHoles(float x0, float y0, float x1, float y1)
{
	// The root has a single hole task and its rectangle is overwritten below, so an earlier run
	// has to end first.
	MOR::RenderTasks.Wait(&m_holesTask);
	if (!m_terrain->m_holes)
		return;
	m_holesTask.m_rect[0] = x0;
	m_holesTask.m_rect[1] = y0;
	m_holesTask.m_rect[2] = x1;
	m_holesTask.m_rect[3] = y1;
	MOR::RenderTasks.Submit(&m_holesTask);
}

// --- The renderer ------------------------------------------------------------------

TerrainRenderer::TerrainRenderer() = default;

TerrainRenderer::~TerrainRenderer()
{
	// At exit the queues may be gone: roots whose tasks still run are left.
	for (std::unique_ptr<TRoot>& root : m_roots)
		if (!root->m_minMaxTask.IsIdle() || !root->m_holesTask.IsIdle())
			root.release();
}

void TerrainRenderer::DeleteRoots()
{
	for (std::unique_ptr<TRoot>& root : m_roots)
		root->WaitTasks();
	// Chunks let go of the nodes that go with the roots.
	for (TChunk& chunk : m_chunks)
		chunk.m_root = nullptr;
	// Requests point at roots and are keyed by node addresses, so they must go before the roots
	// do.
	m_requests.Clear();
	m_roots.clear();
}

void TerrainRenderer::Unbind()
{
	// Must come before the flag is cleared, because ResetChunks does nothing on a renderer that is
	// not initialised.
	ResetChunks();
	DeleteRoots();
	m_terrain = nullptr;
	m_initialised = false;
}

void TerrainRenderer::SetTerrain(TSubmissionQueue& queue, VEX::Terrain* terrain)
{
	// Stays false until the last step, so an early return for an unusable terrain leaves Update
	// with nothing to do.
	m_initialised = false;
	m_splats.clear();
	m_dirtyMasks.assign(m_chunks.size(), 0);
	DeleteRoots();
	m_terrain = terrain;
	// A width below 2 would make the division by width - 1 below a division by zero.
	if (!terrain || terrain->m_width < 2 || m_sizes.m_leafSize <= 0 || m_chunks.empty())
		return;
	// A map that is not square is drawn in the square of its longer side:
	// the grid textures and the trees are of that side, and roots cover only
	// the map.
	m_n = std::max(terrain->m_width, terrain->m_height);
	m_metresPerCell = float(terrain->m_worldWidth) * 0.001f / float(terrain->m_width - 1);
	m_widthMetres = m_metresPerCell * float(m_n - 1);
	const int32_t cells = m_n - 1;
	const int32_t cellsX = terrain->m_width - 1, cellsY = std::max(terrain->m_height - 1, 1);
	CreateGridTextures(queue);

	const int32_t rows = int32_t(std::clamp<int64_t>(TR_TerrainTreeRows.m_value, 1, 16));
	// Finds the smallest power of two not below cells / rows. With 1000 cells and 4 rows the
	// target is 250 and the root size 256, which gives 4 roots per row, the last one reaching to
	// 1024.
	int32_t rootSize = 1;
	while (rootSize < cells / rows)
		rootSize *= 2;
	// Roots cover the whole grid (the last row and column may reach past
	// it), and each takes a pool chunk of its own with one to spare.
	int32_t perRow = (cellsX + rootSize - 1) / rootSize, perColumn = (cellsY + rootSize - 1) / rootSize;
	// Doubling the root size cuts the number of roots until the count fits the pool's limit. Chunk
	// indices are passed as bytes, so this limit can't be raised on its own.
	while (perRow * perColumn >= kMaxPoolChunks) {
		rootSize *= 2;
		perRow = (cellsX + rootSize - 1) / rootSize;
		perColumn = (cellsY + rootSize - 1) / rootSize;
	}
	const int32_t roots = perRow * perColumn;
	// Equality also counts as too few: 100 roots on a pool of 100 would pin every chunk and leave
	// none for finer nodes, so the pool grows to 101.
	if (size_t(roots) >= m_chunks.size()) {
		const int32_t needed = roots + 1;
		MOR::LogDebug.Print("bt.TR_MaxChunks %lld is below the terrain's %d roots: the terrain uses %d chunks",
							static_cast<long long>(TR_MaxChunks.m_value), roots, needed);
		const size_t old = m_chunks.size();
		// Growing may move the chunks in memory. That is possible here because the splat list was
		// cleared and the old roots deleted, and no new root has been made yet.
		m_chunks.resize(size_t(needed));
		for (size_t i = old; i < m_chunks.size(); ++i)
			m_chunks[i].m_index = uint8_t(i);
		m_dirtyMasks.assign(m_chunks.size(), 0);
		// The layer arrays follow the pool at the next rebuild.
		TR_MaxChunks.m_value = needed;
		AskForTerrainRebuild(&TR_MaxChunks);
	}
	m_rootSize = rootSize;
	m_rootsPerSide = perRow;
	for (int32_t i = 0; i < perColumn; ++i)
		for (int32_t j = 0; j < perRow; ++j)
			CreateRoot(queue, {j * rootSize, i * rootSize, rootSize}, uint8_t(i * perRow + j));

	// Half and an eighth of the side match mips 1 and 3 of the normal map, the two that
	// UpdateNormalMapMips draws through these temporaries.
	for (int32_t i = 0; i < 2; ++i) {
		const uint32_t side = uint32_t(std::max(1, m_n / (i == 0 ? 2 : 8)));
		m_normalTemps[i] =
			TerrainCreateTexture(GFXResourceFlagPersistent | GFXResourceFlagUsageRTV | GFXResourceFlagUsageSRV,
								 MOR::fmt_unorm8_c2, side, side, 1, 1);
	}
	// The far end is the last unit inside the grid, hence the - 1, and the product is formed in 64
	// bits so a large grid can't overflow it. For 1001 cells it is 600599, which NormalMapCellRect
	// rounds up to 1005 and cuts back to 1001.
	const int64_t whole = std::min<int64_t>(int64_t(600) * m_n - 1, INT32_MAX);
	const TCellRect all{0, 0, int32_t(whole), int32_t(whole)};
	UpdateNormalMap(queue, &all, 1);
	m_initialised = true;
	PostProcess::SetExternalRegister(MOR::StrID("#TerrainHeight"), true, false, m_heightTexture);
}

void TerrainRenderer::CreateRoot(TSubmissionQueue& queue, const TNodeArea& area, uint8_t chunkIndex)
{
	auto owned = std::make_unique<TRoot>(this, m_terrain, area, TerrainTreeLevels(area.size, m_sizes.m_leafSize));
	TRoot& root = *owned;
	m_roots.push_back(std::move(owned));

	const bool decal = area.size == m_sizes.m_minNodeSize ? HasDetailedDecalNear(area)
														  : area.size != m_sizes.m_leafSize;
	root.MarkSplitNodes(0, area, decal);

	// The root's chunk is pinned and baked in the first update whatever the
	// budget. It is assigned before the root's tasks start: from then on they
	// write the nodes (hole flags, heights), which the update reads after
	// waiting for them, and the chunk's dirty mask, which tells it to rebuild.
	const float rect[4] = {float(area.x), float(area.y), float(area.x + area.size), float(area.y + area.size)};
	// The root's index is also its chunk's index, so the roots take the front of the pool.
	TChunk& chunk = m_chunks[chunkIndex];
	root.m_chunk = chunkIndex;
	chunk.Assign(queue, &root, 0, area);
	// AssignChunks skips pinned chunks when it looks for one to reuse, so a root keeps its chunk
	// and its area never goes without one.
	chunk.m_flags |= kChunkPinned;
	TChunkRequest& request = FindOrAddRequest(&root, 0, area);
	// Marked dirty and not for display: the node already has its chunk, and only requests without
	// the display flag reach the re-bake pass.
	request.m_flags |= kRequestDirty;
	request.m_priority = kTerrainInfinity;
	request.Grow(rect[0], rect[1], rect[2], rect[3]);

	std::copy(rect, rect + 4, root.m_minMaxTask.m_rect);
	MOR::RenderTasks.Submit(&root.m_minMaxTask);
	std::copy(rect, rect + 4, root.m_holesTask.m_rect);
	if (m_terrain->m_holes)
		MOR::RenderTasks.Submit(&root.m_holesTask);
	m_terrain->InvalidateWaterAll();
}

// Holds one request per node, so callers merge into what is there: they add flags, raise the
// priority and grow the rectangle. The node's address can serve as key because a root's node list
// isn't resized while requests exist.
TChunkRequest& TerrainRenderer::FindOrAddRequest(TRoot* root, uint32_t node, const TNodeArea& area)
{
	auto [request, added] = m_requests.Emplace(&root->m_nodes[node]);
	if (added) {
		request->m_priority = 0;
		request->m_flags = 0;
		request->m_root = root;
		request->m_node = node;
		request->m_area = area;
		request->m_rect[0] = request->m_rect[1] = kTerrainInfinity;
		request->m_rect[2] = request->m_rect[3] = -kTerrainInfinity;
	}
	return *request;
}

// Frees every chunk but leaves the roots standing without their pinned ones, so the callers go on
// to delete or rebuild the roots.
void TerrainRenderer::ResetChunks()
{
	if (!m_initialised)
		return;
	// The tasks write the node flags and dirty masks that are cleared below; one still running
	// could set them again.
	for (std::unique_ptr<TRoot>& root : m_roots)
		root->WaitTasks();
	m_requests.Clear();
	std::fill(m_dirtyMasks.begin(), m_dirtyMasks.end(), 0);
	for (TChunk& chunk : m_chunks) {
		// Node() needs m_root, so the node's link has to be cleared before m_root is.
		if (TNode* node = chunk.Node())
			node->m_chunk = kNoChunk;
		chunk.m_root = nullptr;
		chunk.m_node = 0;
		chunk.m_materialCount = 0;
		// A freed chunk is neither baked nor pinned to a root any more.
		chunk.m_flags = 0;
	}
	m_splats.clear();
	for (MOR::RCPtr<GFXResource>& temp : m_normalTemps)
		Drop(temp);
	RetireDropped();
	std::lock_guard hold(m_changeLock);
	m_typeAreas.clear();
	m_typeAreas.shrink_to_fit();
	m_typeProgress = 0;
}

// --- Measuring ---------------------------------------------------------------------

float TerrainRenderer::ComputeNodePriority(const TNode& node, const TTerrainView& view, const TNodeArea& area) const
{
	// Measures how large the node's box appears: its eight corners are projected to pixels and a
	// size is summed over the six faces. The result only ranks nodes against each other and
	// against the threshold.
	const float m = m_metresPerCell;
	// A view looking straight down has no horizontal direction to shift along.
	float dx = view.m_forward[0], dy = view.m_forward[1];
	const float length = std::sqrt(dx * dx + dy * dy);
	if (length > 1e-6f) {
		dx /= length;
		dy /= length;
	} else {
		dx = dy = 0;
	}
	// Pushes the box ahead along the view, as if the camera stood further back. With the setting
	// at 20 a root moves by 20 and a node of a quarter of its size by 5.
	const float offset =
		m_rootSize > 0 ? float(area.size) / float(m_rootSize) * float(TR_ChunkCameraOffset.m_value) : 0.0f;
	const float x0 = float(area.x) * m + dx * offset, y0 = float(area.y) * m + dy * offset;
	const float x1 = x0 + float(area.size) * m, y1 = y0 + float(area.size) * m;
	const float z0 = float(node.m_minHeight) * 0.002f, z1 = float(node.m_maxHeight) * 0.002f;

	const float left = view.m_viewport[0], top = view.m_viewport[1];
	const float right = std::max(view.m_viewport[2], left), bottom = std::max(view.m_viewport[3], top);
	const MOR::Matrix4& vp = view.m_viewProjection;
	float px[8], py[8];
	for (int32_t i = 0; i < 8; ++i) {
		const float p[3] = {(i & 1) ? x1 : x0, (i & 2) ? y1 : y0, (i & 4) ? z1 : z0};
		float clip[4];
		for (int32_t r = 0; r < 4; ++r)
			clip[r] = vp.m[r][0] * p[0] + vp.m[r][1] * p[1] + vp.m[r][2] * p[2] + vp.m[r][3];
		px[i] = (clip[0] / clip[3] + 1.0f) * (right - left) * 0.5f + left;
		py[i] = (1.0f - clip[1] / clip[3]) * (bottom - top) * 0.5f + top;
	}
	static constexpr uint8_t kFaces[6][4] = {{0, 1, 2, 3}, {0, 2, 4, 6}, {2, 3, 6, 7},
											 {1, 3, 5, 7}, {0, 1, 4, 5}, {4, 5, 6, 7}};
	float sum = 0;
	for (const auto& face : kFaces) {
		float e[4];
		for (int32_t k = 0; k < 4; ++k) {
			const int32_t a = face[k], b = face[(k + 1) & 3];
			e[k] = std::hypot(px[b] - px[a], py[b] - py[a]);
		}
		const float t = (e[0] + e[1] + e[2] + e[3]) * 0.5f;
		float product = 1;
		// Rounding on a flat face can make t - edge slightly negative; the floor at 0 keeps the
		// square root from giving NaN.
		for (float edge : e)
			product *= std::max(0.0f, t - edge);
		sum += std::sqrt(product);
	}
	// A box through the eye plane (or a camera not yet placed) measures
	// nothing sensible: no NaN may reach the sorts, and only the bakes that
	// ask for it pass the budget as infinite.
	const float priority = sum * float(TR_ChunkPriorityModifier.m_value);
	if (std::isnan(priority))
		return 0;
	return std::clamp(priority, -std::numeric_limits<float>::max(), std::numeric_limits<float>::max());
}

// Gives the node's true bounds for culling, without the forward shift that ComputeNodePriority
// applies to its own box.
void TerrainNodeBox(const TerrainRenderer& renderer, const TNode& node, const TNodeArea& area, float (&box)[6])
{
	const float m = renderer.m_metresPerCell;
	box[0] = float(area.x) * m;
	box[1] = float(area.y) * m;
	box[2] = float(node.m_minHeight) * 0.002f;
	box[3] = float(area.x + area.size) * m;
	box[4] = float(area.y + area.size) * m;
	box[5] = float(node.m_maxHeight) * 0.002f;
}

// Walks down the tree and returns the priority that the parent builds on. It goes below a node
// only if that node has a chunk, so detail arrives one level after another and a child is not
// requested before its parent is there.
float TerrainRenderer::NodePass(TRoot& root, const TTerrainView& view, uint32_t a, const TNodeArea& area,
								uint32_t mask)
{
	TNode& node = root.m_nodes[a];
	float priority = ComputeNodePriority(node, view, area);
	// A node that holds a chunk gets a bonus of a fifth, which stops two nearly equal nodes from
	// taking it from each other in turn: held at 100 it counts as 120, and a request must exceed
	// that.
	if (node.m_chunk != kNoChunk)
		priority *= 1.2f;
	// Returns before the chunk's priority is touched, so a culled node keeps its last value and
	// only the decay in Update lowers it.
	if (mask == kCullOutside)
		return 0;
	if (node.m_chunk == kNoChunk) {
		if (priority >= m_sizes.m_threshold) {
			TChunkRequest& request = FindOrAddRequest(&root, a, area);
			request.m_flags |= kRequestDisplay;
			request.m_priority = std::max(request.m_priority, priority);
			request.Grow(float(area.x), float(area.y), float(area.x + area.size), float(area.y + area.size));
		}
		return 0;
	}
	TChunk& chunk = m_chunks[node.m_chunk];
	chunk.m_priority = priority;
	if ((node.m_flags & kNodeSplit) && root.HasChildren(a)) {
		for (int32_t i = 1; i <= 4; ++i) {
			const uint32_t child = 4 * a + uint32_t(i);
			const TNodeArea childArea = ChildArea(area, i);
			// Once a node is wholly inside the frustum its children are too, so the mask stays 0
			// and no box is tested.
			uint32_t childMask = 0;
			if (mask != 0) {
				float box[6];
				TerrainNodeBox(*this, root.m_nodes[child], childArea, box);
				childMask = view.Cull(box, mask);
			}
			const float result = NodePass(root, view, child, childArea, childMask);
			// Keeps a parent at least 1 above its children: a child at 500 lifts it to 501 or
			// more. The chunk with the lowest priority is reused first, so fine nodes give theirs
			// up before the coarse node above them.
			chunk.m_priority = std::max(chunk.m_priority, result + 1.0f);
		}
	}
	return chunk.m_priority;
}

// --- The update ----------------------------------------------------------------------

void TerrainRenderer::Update(TSubmissionQueue& queue, const TTerrainView& view)
{
	m_splats.clear();
	if (!m_initialised)
		return;
	if (m_batch) {
		if (m_batch->IsFinished())
			MOR::TRequestsBatch::Delete(m_batch);
		if (m_batch)
			return;
	}
	if (TR_ReloadSuspended.m_value == 0) {
		if (TR_ForceReloadTextures.m_value != 0) {
			// Cleared before the reload starts, because AskForTerrainTextureReload ignores a
			// change while the flag is still 1.
			TR_ForceReloadTextures.m_value = 0;
			TR_ForceReloadTextures.Touch();
			ReloadMaterialTextures();
		}
		if (TR_ForceReloadNoTextures.m_value != 0) {
			VEX::Terrain* terrain = m_terrain;
			ResetChunks();
			ReleaseResources(false);
			Setup(queue);
			SetTerrain(queue, terrain);
			// The new roots have only just started their tasks, so measuring waits for the next
			// update.
			return;
		}
	}

	for (std::unique_ptr<TRoot>& root : m_roots)
		MOR::RenderTasks.Wait(&root->m_holesTask);
	// The node pass reads heights and cones too, which the min-max tasks
	// write.
	for (std::unique_ptr<TRoot>& root : m_roots)
		MOR::RenderTasks.Wait(&root->m_minMaxTask);

	for (std::unique_ptr<TRoot>& root : m_roots) {
		float box[6];
		TerrainNodeBox(*this, root->m_nodes[0], root->m_area, box);
		NodePass(*root, view, 0, root->m_area, view.Cull(box, kCullAllPlanes));
	}
	DebugRequest();
	// Runs after the node pass, which refreshes visible nodes. For a culled node the factor is
	// applied again on every update in which its chunk lacks the last main stamp.
	for (TChunk& chunk : m_chunks)
		if (chunk.m_frameStamp != m_lastMainStamp)
			chunk.m_priority *= m_sizes.m_decay;
	ProcessTypeChanges(queue);
	RebuildHoleBuffers(queue);
	if (TR_Process.m_value == 0 || RenderTerrain.m_value == 0) {
		UpdateChunkIndexTexture(queue);
		return;
	}
	ProcessHeightChanges(queue);
	ProcessWaterChanges(queue);
	ProcessColorizationChanges(queue);
	RefreshMaterialResolutions();
	// Comes last because it sorts the collected requests, empties the map and puts back only what
	// the budget left over.
	AssignChunks(queue);
}

void TerrainRenderer::RebuildHoleBuffers(TSubmissionQueue& queue)
{
	for (TChunk& chunk : m_chunks) {
		// The mask has one drop bit and one rebuild bit per part, each shifted by the part's
		// number. Update has waited for the hole tasks by now, so reading and clearing it here
		// doesn't race with them.
		uint32_t& mask = m_dirtyMasks[chunk.m_index];
		if (!mask)
			continue;
		for (int32_t j = 0; j < kChunkParts; ++j) {
			const bool part = chunk.m_root && (j == 0 || chunk.m_root->HasChildren(chunk.m_node));
			const TNodeArea area = j == 0 ? chunk.m_area : ChildArea(chunk.m_area, j);
			// A part on the map's edge keeps its own quads when its last
			// hole goes: its buffer is rebuilt, not dropped.
			const bool drop = (mask & (kDirtyDrop0 << j)) && !(part && MeetsMapEdge(area));
			if (drop) {
				chunk.m_indexBuffers[j].reset();
				chunk.m_indexCounts[j] = 0;
				chunk.m_ops[j].m_holeIndexBuffer.reset();
				chunk.m_ops[j].m_holeIndexCount = 0;
			} else if (mask & ((kDirtyRebuild0 | kDirtyDrop0) << j)) {
				chunk.m_indexBuffers[j].reset();
				chunk.m_indexCounts[j] = 0;
				// A quadrant gets its own buffer only while its node is split; otherwise it ends
				// with none and a count of 0.
				if (part && (j == 0 || (chunk.Node()->m_flags & kNodeSplit)))
					BuildHoleIndexBuffer(queue, chunk.m_root->m_terrain, area, chunk.m_indexBuffers[j],
										 chunk.m_indexCounts[j]);
				chunk.m_ops[j].m_holeIndexBuffer = chunk.m_indexBuffers[j];
				chunk.m_ops[j].m_holeIndexCount = chunk.m_indexCounts[j];
			}
		}
		mask = 0;
	}
}

void TerrainRenderer::DebugRequest()
{
	const int64_t level = TerrainDebugInvalidateChunkLevel.m_value;
	if (level < 0 || !m_terrain)
		return;
	const int32_t cx = m_terrain->m_width / 2, cy = m_terrain->m_height / 2;
	for (std::unique_ptr<TRoot>& root : m_roots) {
		TNodeArea area = root->m_area;
		if (cx < area.x || cx >= area.x + area.size || cy < area.y || cy >= area.y + area.size)
			continue;
		uint32_t a = 0;
		int64_t depth = 0;
		while (depth < level && (root->m_nodes[a].m_flags & kNodeSplit) && root->HasChildren(a)) {
			const int32_t half = area.size / 2;
			// Children are numbered 1 to 4, x first and then y: a centre in the far half of x but
			// the near half of y lies in child 2.
			const int32_t i = 1 + (cx >= area.x + half ? 1 : 0) + (cy >= area.y + half ? 2 : 0);
			a = 4 * a + uint32_t(i);
			area = ChildArea(area, i);
			++depth;
		}
		if (depth != level)
			continue;
		TChunkRequest& request = FindOrAddRequest(root.get(), a, area);
		// AssignChunks gives chunks only to display requests and re-bakes only the others, so the
		// flag has to match whether the node holds a chunk.
		request.m_flags |= root->m_nodes[a].m_chunk == kNoChunk ? kRequestDisplay : kRequestDirty;
		request.m_priority = kTerrainInfinity;
		request.Grow(float(area.x), float(area.y), float(area.x + area.size), float(area.y + area.size));
		return;
	}
}

void TerrainRenderer::RefreshMaterialResolutions()
{
	static constexpr int32_t kCheckedMaps[3] = {mapBaseColor, mapNormal, mapRM};
	for (TChunk& chunk : m_chunks) {
		if ((chunk.m_flags & kChunkPinned) || chunk.m_materialCount <= 0 || !chunk.m_root)
			continue;
		bool below = false, improved = false;
		const int32_t count = std::min<int32_t>(chunk.m_materialCount, int32_t(chunk.m_materials.size()));
		for (int32_t i = 0; i < count; ++i) {
			const TChunkMaterial& entry = chunk.m_materials[size_t(i)];
			if (!entry.m_material)
				continue;
			for (int32_t slot : kCheckedMaps) {
				if (below)
					break;
				const TTexture* texture = entry.m_material->m_textures[size_t(slot)].Get();
				// A map without a texture counts as level 0.
				const uint8_t level = texture ? texture->GetResidentLevels() : 0;
				if (level < entry.m_lowestLevel)
					below = true;
				else if (level > entry.m_highestLevel)
					improved = true;
			}
			// Asked for on every pass, even when the chunk won't be re-baked, and outside the slot
			// loop so that its early exit doesn't skip it.
			entry.m_material->RequestTextureResolution(float(entry.m_resolution));
		}
		// One map below its baked range blocks the re-bake, since baking now would lose detail
		// there. With a range of 5 to 7 a map at 8 asks for a sharper bake, while another at 4
		// holds it back.
		if (!below && improved) {
			TChunkRequest& request = FindOrAddRequest(chunk.m_root, chunk.m_node, chunk.m_area);
			request.m_flags |= kRequestSharper;
			request.m_priority = std::max(request.m_priority, 0.0f);
			const TNodeArea& area = chunk.m_area;
			request.Grow(float(area.x), float(area.y), float(area.x + area.size), float(area.y + area.size));
		}
	}
}

float TerrainRenderer::BakeCost(const float (&rect)[4]) const
{
	// The cost is the area in whole chunks plus a fixed part. With the default 0.5 a full chunk
	// costs 1.5, and a rectangle of half the side costs 0.25 + 0.5 = 0.75, so two of those fit a
	// budget of 1.
	const float w = std::max(0.0f, rect[2] - rect[0]), h = std::max(0.0f, rect[3] - rect[1]);
	const float size = float(m_sizes.m_chunkSize);
	return w * h / (size * size) + TR_ChunkBasePerUpdate.m_value;
}

TSplatTask* TerrainRenderer::AddSplat(TChunk& chunk, const float (&rect)[4])
{
	// Tasks are reused from update to update, the list's length being the next free one. The pool
	// holds pointers, so tasks already handed out stay in place when it grows.
	if (m_splats.size() == m_splatPool.size())
		m_splatPool.push_back(std::make_unique<TSplatTask>());
	TSplatTask* task = m_splatPool[m_splats.size()].get();
	task->m_chunk = &chunk;
	std::copy(rect, rect + 4, task->m_rect);
	task->m_queue = nullptr;
	m_splats.push_back(task);
	return task;
}

void TerrainRenderer::AssignChunks(TSubmissionQueue& queue)
{
	const float budget = TR_MaxChunksPerFrame.m_value;
	m_candidates.clear();
	for (const TChunk& chunk : m_chunks)
		if (!(chunk.m_flags & kChunkPinned))
			m_candidates.push_back(chunk.m_index);
	// Candidates are sorted downwards and requests upwards, so the backs of the two lists pair the
	// least useful chunk with the most urgent request.
	std::sort(m_candidates.begin(), m_candidates.end(),
			  [this](uint8_t a, uint8_t b) { return m_chunks[a].m_priority > m_chunks[b].m_priority; });
	m_ordered.clear();
	for (const auto& entry : m_requests)
		if (entry.second.m_flags & kRequestDisplay)
			m_ordered.push_back(entry.second);
	const auto byPriority = [](const TChunkRequest& a, const TChunkRequest& b) { return a.m_priority < b.m_priority; };
	std::sort(m_ordered.begin(), m_ordered.end(), byPriority);

	float sum = 0;
	while (!m_ordered.empty() && !m_candidates.empty()) {
		const TChunkRequest& request = m_ordered.back();
		TChunk& chunk = m_chunks[m_candidates.back()];
		// Later pairs can only be worse, so the first one that fails ends the loop. Infinite
		// priorities sort to the back of the list and are served first, whatever has been spent.
		if (chunk.m_priority >= request.m_priority || (sum >= budget && std::isfinite(request.m_priority)))
			break;
		chunk.Assign(queue, request.m_root, request.m_node, request.m_area);
		chunk.m_priority = request.m_priority;
		AddSplat(chunk, request.m_rect);
		sum += BakeCost(request.m_rect);
		m_ordered.pop_back();
		m_candidates.pop_back();
	}

	// Re-bakes of nodes that keep their chunks; display requests live for
	// one update.
	m_ordered.clear();
	for (auto& entry : m_requests) {
		TChunkRequest& request = entry.second;
		const TNode& node = request.m_root->m_nodes[request.m_node];
		// A re-bake request whose node has lost its chunk is dropped here; the node is baked in
		// full once it gets a chunk again.
		if (!(request.m_flags & kRequestDisplay) && node.m_chunk != kNoChunk) {
			request.m_priority = std::max(request.m_priority, m_chunks[node.m_chunk].m_priority);
			m_ordered.push_back(request);
		}
	}
	m_requests.Clear();
	std::sort(m_ordered.begin(), m_ordered.end(), byPriority);
	while (!m_ordered.empty()) {
		const TChunkRequest& request = m_ordered.back();
		// The sum carries on from the loop above, so re-bakes share what the newly shown nodes
		// left of the budget.
		if (sum >= budget && std::isfinite(request.m_priority))
			break;
		const TNode& node = request.m_root->m_nodes[request.m_node];
		AddSplat(m_chunks[node.m_chunk], request.m_rect);
		sum += BakeCost(request.m_rect);
		m_ordered.pop_back();
	}
	// Re-bakes that did not fit return with their flags and rectangles, and later changes to the
	// same nodes merge into them.
	for (const TChunkRequest& left : m_ordered)
		*m_requests.Emplace(&left.m_root->m_nodes[left.m_node]).first = left;

	if (sum > 0) {
		UpdateChunkIndexTexture(queue);
		UpdateChunkNeighbours(queue);
	}
}

// --- The render engine's hooks ----------------------------------------------------

namespace {

// Without a main view the default view is returned; its frustum pointer is expected to be null, in
// which case Cull treats every root as inside.
TTerrainView MainSceneTerrainView(const RenderEngine& engine)
{
	TTerrainView view;
	if (!engine.m_mainView || !engine.m_mainView->scene)
		return view;
	const TMainScene& scene = *engine.m_mainView->scene;
	view.m_frustum = &scene.frustum;
	// The projection without jitter keeps priorities from wavering between frames while the camera
	// stands still.
	MOR::Matrix4x4Product(view.m_viewProjection, scene.camera.m_projectionNoJitter, scene.camera.m_view);
	const int32_t* rect = engine.m_mainView->viewRect;
	view.m_viewport[0] = float(rect[0]);
	view.m_viewport[1] = float(rect[1]);
	// Right and bottom are entries 3 and 4 of the view rectangle; entry 2 is not used.
	view.m_viewport[2] = float(rect[3]);
	view.m_viewport[3] = float(rect[4]);
	const MOR::Pointf forward = scene.camera.GetAxis(2);
	view.m_forward[0] = forward.x;
	view.m_forward[1] = forward.y;
	view.m_forward[2] = forward.z;
	return view;
}

struct TerrainRendererHooks {
	TerrainRendererHooks()
	{
		FrameFeatures& features = g_FrameFeatures;
		features.m_setupTerrainRenderer = [](const void* terrain, TSubmissionQueue& queue) {
			InstallTerrainSceneHooks();
			TerrainRenderer& renderer = g_TerrainRenderer;
			// The same order as the rebuild in Update: free the chunks, release, set up, then bind
			// the terrain.
			renderer.ResetChunks();
			renderer.ReleaseResources(false);
			renderer.Setup(queue);
			// The engine hands the bound terrain over read-only; the renderer
			// queues water updates on it.
			renderer.SetTerrain(queue, static_cast<VEX::Terrain*>(const_cast<void*>(terrain)));
			renderer.RetireDropped();
		};
		// The engine resets the chunks before a terrain goes: the roots go
		// with it, so no update reads a terrain that is no longer bound.
		// The GPU copies of its grids and what the setup made go with it too:
		// the next terrain's setup makes them again, and at shutdown none
		// may outlive the device.
		// The frames in flight may still read them (a load or a map change
		// replaces the terrain between frames): they are retired, not freed.
		features.m_resetTerrainChunks = [] {
			TerrainRenderer& renderer = g_TerrainRenderer;
			// Goes first because it waits for the tasks that may still be reading the terrain and
			// its grids.
			renderer.Unbind();
			renderer.ReleaseResources(true);
			renderer.ReleaseGridTextures();
			renderer.RetireDropped();
		};
		features.m_releaseTerrainRenderer = [] {
			g_TerrainRenderer.ReleaseResources(true);
			g_TerrainRenderer.RetireDropped();
		};
		features.m_updateTerrain = [](TSubmissionQueue& queue, std::vector<TFrameSplatTask>& splats) {
			RenderEngine* engine = g_RenderEngine.load();
			if (!engine)
				return;
			TerrainRenderer& renderer = g_TerrainRenderer;
			renderer.Update(queue, MainSceneTerrainView(*engine));
			renderer.RetireDropped();
			// The frame gets pointers to tasks the renderer still owns; the next update reuses
			// them, so they must not be kept beyond it. Without a graph a task has no queue.
			for (TSplatTask* task : renderer.m_splats) {
				task->m_queue = queue.m_graph ? queue.m_graph->CreateQueue("TR_SplatChunk") : nullptr;
				splats.push_back({task, task->m_queue});
			}
		};
		features.m_resetSplatTasks = [](std::vector<TFrameSplatTask>&) { g_TerrainRenderer.m_splats.clear(); };
	}
};
TerrainRendererHooks s_terrainRendererHooks;

} // namespace

} // namespace BT
