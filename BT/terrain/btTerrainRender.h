// The terrain renderer's core: the bound terrain is covered by a grid of
// square roots, each with a quadtree of nodes down to the leaf size, and
// drawn from a fixed pool of baked chunks. Every update measures each node
// on screen, asks for a chunk for every node larger than one chunk texture,
// hands the pool's least important chunks to the most important requests
// within a per-frame bake budget and queues their bakes.
//
// Units: node and chunk coordinates are cells of the height grid (600 world
// units); node heights are terrain height values (value x 2 world units).
//
// Each root keeps its nodes' height ranges, normal cones and hole flags
// current through two analysis tasks on "Render Task" that revisit only the
// nodes overlapping a dirty rectangle (btTerrainAnalysis.cpp).
//
// Update, SetTerrain, ResetChunks and ReleaseResources run on the frame path
// and are not locked against each other; the analysis tasks write only the
// nodes of their root and the dirty masks of those nodes' chunks, and are
// waited for before their results are read or their rectangles change.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "BT/device/reGFXResource.h"
#include "MOR/core/crFlatHashMap.h"
#include "MOR/math/crMatrix.h"
#include "MOR/tasks/crTask.h"
#include "VEX/serial/asyncLuaOp.h"
#include "app/appConfig.h"

namespace VEX {
class Terrain;
}
namespace MOR {
class TRequestsBatch;
}

namespace BT {

class Material;
class TFrustum;
class TSubmissionQueue;
class TerrainRenderer;

// --- Settings ---------------------------------------------------------------------

extern VEX::LuaFloat TR_MaxChunksPerFrame;            // "bt.TR_MaxChunksPerFrame": bake budget of one update
extern VEX::LuaFloat TR_ChunkBasePerUpdate;           // "bt.TR_ChunkBasePerUpdate": fixed cost of a bake
extern VEX::LuaInt TR_MaxChunks;                      // "bt.TR_MaxChunks": pool size
extern VEX::CachedLuaInt TR_ChunkSize;                // "bt.TR_ChunkSize": chunk texture size (texels)
extern VEX::LuaInt TR_TexelsPerMeter;                 // "bt.TR_TexelsPerMeter"
extern VEX::LuaInt TR_DetailedDecalSearchRadius;      // "bt.TR_DetailedDecalSearchRadius" (metres)
extern VEX::LuaInt TR_Process;                        // "bt.TR_Process"
extern VEX::LuaInt TR_ChunkDetoriationCoef;           // "bt.TR_ChunkDetoriationCoef" (percent)
extern VEX::LuaInt TR_ReloadSuspended;                // "bt.TR_ReloadSuspended"
extern VEX::LuaInt TR_ForceReloadTextures;            // "bt.TR_ForceReloadTextures"
extern VEX::LuaInt TR_ForceReloadNoTextures;          // "bt.TR_ForceReloadNoTextures"
extern VEX::LuaInt TR_BoundingConeCull;               // "bt.TR_BoundingConeCull"
extern VEX::LuaInt TR_ChunkCameraOffset;              // "bt.TR_ChunkCameraOffset" (metres)
extern VEX::LuaInt TR_ChunkPriorityModifier;          // "bt.TR_ChunkPriorityModifier"
extern VEX::LuaInt TR_TerrainTreeRows;                // "bt.TR_TerrainTreeRows"
extern VEX::LuaInt ForcedMinNodeSize;                 // "bt.ForcedMinNodeSize" (cells)
extern VEX::LuaInt TR_UseDetailedTerrainDecals;       // "bt.TR_UseDetailedTerrainDecals"
extern VEX::LuaInt TerrainDebugInvalidateChunkLevel;  // "bt.TerrainDebugInvalidateChunkLevel"
extern VEX::LuaInt TR_ShowHeight;                     // "bt.TR_ShowHeight"
extern VEX::LuaInt TR_BakeTerrainDecals;              // "bt.TR_BakeTerrainDecals"
extern VEX::LuaInt TR_MaterialQualityReductionLevel;  // "bt.TR_MaterialQualityReductionLevel"
extern VEX::LuaInt TR_MinVisibleDecalChunkSize;       // "bt.TR_MinVisibleDecalChunkSize"
extern VEX::LuaInt TR_DecalSearchRadius;              // "bt.TR_DecalSearchRadius"
extern VEX::LuaInt TR_UseQualityCompression;          // "bt.TR_UseQualityCompression"
extern VEX::LuaInt TR_SkirtDepth;                     // "bt.TR_SkirtDepth"
extern VEX::LuaInt TR_MaxInvAreaPerFrame;             // "bt.TR_MaxInvAreaPerFrame" (type cells)
extern VEX::LuaInt TerrainBlurChunkSizeMax;           // "bt.TerrainBlurChunkSizeMax"
extern VEX::LuaInt TerrainSplatMaskRectTileSize;      // "bt.TerrainSplatMaskRectTileSize"
extern VEX::LuaInt TerrainSplatMaskCompute;           // "bt.TerrainSplatMaskCompute"
extern VEX::LuaInt TerrainSplatDisableRects;          // "bt.TerrainSplatDisableRects"

// --- Records --------------------------------------------------------------------------

inline constexpr uint8_t kNoChunk = 255;
inline constexpr int32_t kMaxPoolChunks = 255;

// Node flags.
inline constexpr uint8_t kNodeHoles = 0x1;
inline constexpr uint8_t kNodeSplit = 0x2;

// Chunk flags.
inline constexpr uint8_t kChunkBaked = 0x1;
inline constexpr uint8_t kChunkPinned = 0x2;

// Request flags.
inline constexpr uint8_t kRequestDisplay = 0x1; // the node has no chunk
inline constexpr uint8_t kRequestSharper = 0x2; // its materials' textures got sharper
inline constexpr uint8_t kRequestDirty = 0x4;   // a dirty area, or a pinned chunk's first bake

// Bits of a chunk's dirty mask: rebuild part j's hole index buffer, or drop it.
inline constexpr uint32_t kDirtyRebuild0 = 0x1;
inline constexpr uint32_t kDirtyDrop0 = 0x20;
inline constexpr int32_t kChunkParts = 5; // the whole node, then its four quadrants

// The result of a frustum test that lies wholly outside.
inline constexpr uint32_t kCullOutside = 0x40000000;
inline constexpr uint32_t kCullAllPlanes = 0x0FFFFFFF;

// A cone bounding surface normals: unit axis and half-angle in radians.
struct TNormalCone {
	float m_axis[3] = {0, 0, 1};
	float m_halfAngle = 0;
};

// A square area of cells.
struct TNodeArea {
	int32_t x = 0, y = 0, size = 0;
};

// The view an update measures nodes in. The view-projection matrix maps a
// world point in metres (column vector) to clip space; viewport is left, top,
// right, bottom in pixels; forward is the view's unit look direction. A null
// frustum culls nothing.
struct TTerrainView {
	const TFrustum* m_frustum = nullptr;
	MOR::Matrix4 m_viewProjection = MOR::Matrix4::Identity();
	float m_viewport[4] = {0, 0, 0, 0};
	float m_forward[3] = {0, 0, 1};

	// kCullOutside, or the mask of planes the box (min x, y, z, max x, y, z
	// metres) still straddles; 0 inside.
	uint32_t Cull(const float (&box)[6], uint32_t mask) const;
};

// The sizes the renderer setup derives from the materials and settings.
struct TTerrainSizes {
	int32_t m_chunkSize = 0;   // T: the applied copy of bt.TR_ChunkSize
	int32_t m_minNodeSize = 0; // cells, a power of two
	int32_t m_leafSize = 0;    // cells
	float m_threshold = 0;     // T x T pixels: the on-screen area that earns a chunk
	float m_decay = 0.7f;      // the share of its priority an undrawn chunk keeps
	// The minimum node size the terrain materials call for (tile sizes
	// against the material texture width); 0 until the materials set it.
	int32_t m_materialMinNodeSize = 0;
};

struct TNode {
	uint8_t m_chunk = kNoChunk;
	uint16_t m_minHeight = 65535, m_maxHeight = 0; // height values, water included
	uint8_t m_flags = 0;
	TNormalCone m_cone;
};

class TRoot;

// The part of a chunk the scenes draw: the whole node area or one quadrant.
// It draws the hole index buffer it is given, or the shared full grid.
class TerrainRenderOp {
public:
	// The part's draw data for a part of area (x, y, s) cells of chunk
	// index on a terrain of N vertices per side.
	void SetupPart(class TChunk* chunk, int32_t x, int32_t y, int32_t s, int32_t n, uint8_t index);

	TChunk* m_chunk = nullptr;
	float m_origin[2] = {0, 0};
	float m_invN = 0;
	uint8_t m_chunkIndex = kNoChunk;
	MOR::RCPtr<GFXResource> m_holeIndexBuffer; // null: the shared grid
	int32_t m_holeIndexCount = 0;
};

// A material a chunk's bake used, with the resolution it asked for and the
// texture levels it saw (lowest acceptable, highest seen).
struct TChunkMaterial {
	Material* m_material = nullptr;
	uint16_t m_resolution = 0;
	uint8_t m_lowestLevel = 0, m_highestLevel = 0;
};

class TChunk {
public:
	// Gives the chunk to node n of root (area in cells): frees the chunk's
	// previous node, sets up its parts and builds their hole index buffers.
	void Assign(TSubmissionQueue& queue, TRoot* root, uint32_t node, const TNodeArea& area);
	TNode* Node() const;

	float m_priority = 0;
	TRoot* m_root = nullptr;
	uint32_t m_node = 0; // meaningful while m_root is set
	TNodeArea m_area;
	uint8_t m_index = 0;
	uint8_t m_flags = 0;
	MOR::RCPtr<GFXResource> m_indexBuffers[kChunkParts];
	int32_t m_indexCounts[kChunkParts] = {};
	TerrainRenderOp m_ops[kChunkParts];
	uint16_t m_frameStamp = 0;
	int32_t m_materialCount = 0;
	std::vector<TChunkMaterial> m_materials;
};

// A wish for a bake of a node's chunk.
struct TChunkRequest {
	float m_priority = 0;
	uint8_t m_flags = 0;
	TRoot* m_root = nullptr;
	uint32_t m_node = 0;
	TNodeArea m_area;
	float m_rect[4]; // x0, y0, x1, y1 cells; empty (+inf, +inf, -inf, -inf) when made

	// Grows the bake rectangle by the cells [x0, x1) x [y0, y1).
	void Grow(float x0, float y0, float x1, float y1);
};

// The bake of one rectangle of one chunk, run in parallel after the update.
class TSplatTask : public MOR::Task {
public:
	void Run() override;

	TChunk* m_chunk = nullptr;
	float m_rect[4] = {};
	TSubmissionQueue* m_queue = nullptr; // made for the frame the task runs in
};

// Recomputes the height range and normal cone of the root's nodes that
// overlap its rectangle.
class CalculateTerrainMinMax : public VEX::MapTask {
public:
	explicit CalculateTerrainMinMax(TRoot* root) : m_root(root) {}
	void Run() override;
	// Node a of area (x, y, s): outputs the node's (new) range and cone.
	void Calc(uint32_t a, const TNodeArea& area, uint16_t& minHeight, uint16_t& maxHeight, TNormalCone& cone,
			  const float (&rect)[4]);

	TRoot* m_root;
	float m_rect[4] = {};
	uint16_t m_minHeight = 32767, m_maxHeight = 0;
	TNormalCone m_cone;
};

// Recomputes the hole flags of the root's nodes that overlap its rectangle
// and asks for their chunks' hole index buffers.
class CalculateTerrainHoles : public VEX::MapTask {
public:
	explicit CalculateTerrainHoles(TRoot* root) : m_root(root) {}
	void Run() override;
	void Calc(uint32_t a, const TNodeArea& area, bool& previous, bool& result, const float (&rect)[4]);

	TRoot* m_root;
	float m_rect[4] = {};
};

// A cell rectangle, inclusive.
struct TCellRect {
	int32_t x0, y0, x1, y1;
};

class TRoot {
public:
	TRoot(TerrainRenderer* renderer, VEX::Terrain* terrain, const TNodeArea& area, int32_t levels);
	~TRoot();
	TRoot(const TRoot&) = delete;
	TRoot& operator=(const TRoot&) = delete;

	bool HasChildren(uint32_t node) const { return 4 * uint64_t(node) + 4 < m_nodes.size(); }
	// Marks node a split by the split rule and recurses while it is larger
	// than the minimum node size.
	void MarkSplitNodes(uint32_t a, const TNodeArea& area, bool decal);
	// Re-applies the split rule to the nodes meeting the rectangles and asks
	// for re-bakes of their chunks.
	void MarkDirty(const TCellRect* rects, int32_t count, uint32_t a, const TNodeArea& area, bool decal);
	// Waits for both analysis tasks.
	void WaitTasks();
	// Resubmits the holes task for the cells [x0, x1] x [y0, y1] (floats,
	// touching edges overlap) when the terrain has a hole grid.
	void SubmitHoles(float x0, float y0, float x1, float y1);

	std::vector<TNode> m_nodes;
	int32_t m_levels = 0;
	uint8_t m_chunk = kNoChunk; // pinned to node 0
	TerrainRenderer* m_renderer;
	VEX::Terrain* m_terrain;
	CalculateTerrainMinMax m_minMaxTask;
	CalculateTerrainHoles m_holesTask;
	TNodeArea m_area;
};

class TerrainRenderer {
public:
	TerrainRenderer();
	~TerrainRenderer();
	TerrainRenderer(const TerrainRenderer&) = delete;
	TerrainRenderer& operator=(const TerrainRenderer&) = delete;

	// --- Building and the frame ---

	// Derives the sizes, sizes the pool and applies bt.TR_ChunkSize; clears
	// bt.TR_ForceReloadNoTextures.
	void Setup(TSubmissionQueue& queue);
	// Builds the roots for a terrain. Without a leaf size (no setup yet) the
	// renderer stays uninitialised.
	void SetTerrain(TSubmissionQueue& queue, VEX::Terrain* terrain);
	// The per-frame update, measuring nodes in view.
	void Update(TSubmissionQueue& queue, const TTerrainView& view);
	// Drops all chunk state (after waiting for every analysis task).
	void ResetChunks();
	void ReleaseResources(bool all);
	// The terrain goes: waits for the tasks and drops the roots.
	void Unbind();

	// --- Measuring ---

	// The summed on-screen area of the node box's six faces, times
	// bt.TR_ChunkPriorityModifier.
	float ComputeNodePriority(const TNode& node, const TTerrainView& view, const TNodeArea& area) const;
	// The node's priority for the node pass: requests a chunk or updates the
	// chunk's priority, recursing into split nodes.
	float NodePass(TRoot& root, const TTerrainView& view, uint32_t a, const TNodeArea& area, uint32_t mask);

	// --- Analysis (btTerrainAnalysis.cpp) ---

	static void MergeNormalCone(TNormalCone& a, const TNormalCone& b);
	bool HasDetailedDecalNear(const TNodeArea& area) const;
	// Builds the index buffer that leaves the hole cells of the part out;
	// a null buffer and count 0 when there is no device.
	void BuildHoleIndexBuffer(TSubmissionQueue& queue, VEX::Terrain* terrain, const TNodeArea& area,
							  MOR::RCPtr<GFXResource>& buffer, int32_t& count);
	// The indices of that buffer; their count. out is resized to the buffer's
	// capacity.
	static int32_t WriteHoleIndices(const VEX::Terrain& terrain, const TNodeArea& area, std::vector<uint16_t>& out);
	// The sampling step of a node of s cells, and the vertices per row of a
	// part's hole index buffer.
	static int32_t SampleStep(int32_t s);
	static int32_t HoleGridVertices(int32_t s);

	// --- Requests ---

	TChunkRequest& FindOrAddRequest(TRoot* root, uint32_t node, const TNodeArea& area);
	void SetLastMainSceneStamp(uint16_t stamp) { m_lastMainStamp = stamp; }

	// --- Parts of other pieces of the terrain renderer, called at their steps ---

	void ProcessTypeChanges(TSubmissionQueue& queue);
	void ProcessHeightChanges(TSubmissionQueue& queue);
	void ProcessWaterChanges(TSubmissionQueue& queue);
	void ProcessColorizationChanges(TSubmissionQueue& queue);
	void UpdateChunkIndexTexture(TSubmissionQueue& queue);
	void UpdateChunkNeighbours(TSubmissionQueue& queue);
	void ReloadMaterialTextures();

	// --- State ---

	VEX::Terrain* m_terrain = nullptr;
	int32_t m_n = 0;              // height vertices per side
	float m_widthMetres = 0;
	float m_metresPerCell = 0;
	int32_t m_rootSize = 0;       // R
	int32_t m_rootsPerSide = 0;   // E
	std::vector<std::unique_ptr<TRoot>> m_roots; // row by row
	std::vector<TChunk> m_chunks;
	std::vector<uint32_t> m_dirtyMasks; // per pool chunk
	MOR::FlatHashMap<TNode*, TChunkRequest> m_requests;
	TTerrainSizes m_sizes;
	bool m_initialised = false;
	MOR::TRequestsBatch* m_batch = nullptr; // the materials' outstanding texture requests
	uint16_t m_lastMainStamp = 0; // of the most recent main-scene submission
	// The bakes the last update queued, in order; the frame runs and then
	// resets them.
	std::vector<TSplatTask*> m_splats;

private:
	void CreateRoot(TSubmissionQueue& queue, const TNodeArea& area, uint8_t chunk);
	void DeleteRoots();
	void DebugRequest();
	void RefreshMaterialResolutions();
	void AssignChunks(TSubmissionQueue& queue);
	float BakeCost(const float (&rect)[4]) const;
	TSplatTask* AddSplat(TChunk& chunk, const float (&rect)[4]);
	void RebuildHoleBuffers(TSubmissionQueue& queue);

	// Reused across updates, so that a steady update allocates nothing.
	std::vector<uint8_t> m_candidates;
	std::vector<TChunkRequest> m_ordered;
	std::vector<std::unique_ptr<TSplatTask>> m_splatPool;
	std::vector<uint16_t> m_holeIndices;
};

extern TerrainRenderer g_TerrainRenderer;

// Node a's area from its parent's: child i (1 .. 4) of area (x, y, s).
inline TNodeArea ChildArea(const TNodeArea& parent, int32_t i)
{
	const int32_t half = parent.size / 2;
	return {parent.x + ((i - 1) & 1) * half, parent.y + ((i - 1) >> 1) * half, half};
}

// Levels of a root of R cells with leaves of leaf cells, and its node count.
int32_t TerrainTreeLevels(int32_t rootSize, int32_t leafSize);
inline size_t TerrainTreeNodes(int32_t levels) { return ((size_t(1) << (2 * levels)) - 1) / 3; }

} // namespace BT
