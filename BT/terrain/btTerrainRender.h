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
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "BT/device/reGFXResource.h"
#include "BT/device/reResourceViews.h"
#include "BT/frame/btRenderQueue.h"
#include "BT/resources/crResource.h"
#include "MOR/core/appConfig.h"
#include "MOR/core/crFlatHashMap.h"
#include "MOR/math/crMatrix.h"
#include "MOR/math/crPoint.h"
#include "MOR/tasks/crTask.h"
#include "VEX/serial/asyncLuaOp.h"

namespace VEX {
class Terrain;
struct TerrainType;
class GameObject;
class Entity;
}
namespace MOR {
class TRequestsBatch;
}

namespace BT {

class BTMesh;
class Material;
class ProgramHandle;
class TFrustum;
class TSubmissionQueue;
class TerrainRenderer;
class TMainScene;
class TDepthOnlyScene;
class TGraphicsPass;
class TComputePass;
class VertexLayout;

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
// The chunk texture sizes (texels a side): each chunk of the pool is a layer
// of that size in every chunk texture array.
inline constexpr int32_t kMinChunkSize = 4;
inline constexpr int32_t kMaxChunkSize = 2048;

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
	int32_t m_mipCount = 1;    // K: mips of the chunk textures
	int32_t m_alignment = 4;   // A: texels a bake rectangle is aligned to
	float m_splatMargin = 2;   // c: cells a type edit reaches by blurring
	// The smallest tile of the terrain types (metres), a power of two once
	// a setup ran with types; a later setup can only lower it.
	float m_smallestTile = std::numeric_limits<float>::max();
	uint32_t m_insideMask[8] = {}; // bit i: type i is an "inside" type
};

// The size rules of the setup.
// K from T: log2(T) - 5 when T has at least 7 trailing zero bits, else 1.
int32_t TerrainChunkMipCount(int32_t chunkSize);
// The minimum node size (cells) for the smallest tile x (a power of two),
// chunk size T and material texture width B (0: no material textures).
int32_t TerrainMinNodeSize(int32_t smallestTile, int32_t chunkSize, int32_t materialWidth);

// The splat parameters of one terrain type, as the bake reads them.
struct TMaterialParams {
	float m_color[3];
	float m_blurRadius;
	float m_factors[2];
	float m_offset[2];
	float m_size;
	float m_sinRotation, m_cosRotation;
	int32_t m_materialSlice;
};
static_assert(sizeof(TMaterialParams) == 48);

// A 2D texture (array) of the current device; null without one.
MOR::RCPtr<GFXResource> TerrainCreateTexture(uint32_t flags, EDataFormat format, uint32_t width, uint32_t height,
											 uint32_t slices, uint32_t mips);
// Uploads bytes into a buffer through an upload pass of the queue; nothing
// without a graph or mapped memory.
void TerrainUploadBuffer(TSubmissionQueue& queue, GFXResource* buffer, const void* bytes, size_t size);

// The per-type rectangle buffer of a bake: 256 types' (x0, y0, x1, y1).
inline constexpr uint32_t kMaterialRectBytes = 4096;

// The BC1 single-colour endpoint tables the bake's compressor reads.
inline constexpr size_t kBCEndpointTableSize = 4480;
void FillBCEndpointTable(uint32_t (&table)[kBCEndpointTableSize / 4]);

// The constant blocks of the bake's passes.
struct TMaskConstants {
	int32_t m_types[256];
	int32_t m_rect[4]; // cells
	int32_t m_count;
	int32_t m_step;
	int32_t m_chunkSize;
};
static_assert(sizeof(TMaskConstants) == 1052);
struct TMaskDrawConstants {
	float m_rect[4];
	int32_t m_types[3];
	int32_t m_chunkSize;
	int32_t m_step;
};
static_assert(sizeof(TMaskDrawConstants) == 36);
struct TMaskRectConstants {
	int32_t m_types[256];
	int32_t m_width, m_height; // cells
	int32_t m_tile;
};
static_assert(sizeof(TMaskRectConstants) == 1036);
struct TSplatConstants {
	float m_rect[4]; // the splat rectangle clipped to the chunk
	int32_t m_origin[2];
	int32_t m_size;
	float m_invExtent; // 1 / max(size + 2c, T)
	int32_t m_types[256];
	int32_t m_chunkSize;
	int32_t m_width; // W
	int32_t m_count;
	float m_margin;
	float m_invWorld; // 1 / (W m)
	float m_metresPerCell;
};
static_assert(sizeof(TSplatConstants) == 1080);
struct TDecalSharedConstants {
	float m_origin[2]; // metres
	float m_size;
	uint32_t m_unused;
	uint32_t m_insideMask[8];
};
static_assert(sizeof(TDecalSharedConstants) == 48);
inline constexpr int32_t kDecalBatchSize = 16;
struct TDecalBatchConstants {
	float m_mapping[2];
	uint32_t m_mappingWord;
	float m_invWorld;
	uint8_t m_bounds[16];
	float m_decalParams[4];
	float m_colors[kDecalBatchSize][4];
	float m_scales[kDecalBatchSize];
	float m_world[kDecalBatchSize][12];
	float m_translationScale[kDecalBatchSize][12];
	float m_rotation[kDecalBatchSize][12];
};
static_assert(sizeof(TDecalBatchConstants) == 2672);
struct TCompressConstants {
	int32_t m_rect[4]; // texels at this mip
	int32_t m_mip;
};
static_assert(sizeof(TCompressConstants) == 20);

// The root constant blocks of one bake, packed at 256-byte steps into a few
// buffers, each filled by one upload that Finish (or the destructor) places
// before the bake's first pass: one buffer and one upload a bake in place of
// one of each per block.
class TSplatConstantArena {
public:
	// Expected: the bytes the first block holds (at least a default size).
	explicit TSplatConstantArena(TSubmissionQueue& queue, uint32_t expected = 0);
	~TSplatConstantArena();
	TSplatConstantArena(const TSplatConstantArena&) = delete;
	TSplatConstantArena& operator=(const TSplatConstantArena&) = delete;

	// A copy of the block; its binding (empty without a device).
	TSubresourceBinding Add(const void* bytes, uint32_t size);
	// A cleared block of T in the arena for the caller to fill in place, as
	// Add of a value-initialised T would copy it; null without a device.
	template <class T>
	T* Place(TSubresourceBinding& binding)
	{
		static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_default_constructible_v<T>);
		void* at = Reserve(sizeof(T), binding);
		return at ? new (at) T : nullptr;
	}
	void Finish();

	// Room for size bytes, cleared to the block's 256-byte step.
	void* Reserve(uint32_t size, TSubresourceBinding& binding);

	struct TBlock {
		MOR::RCPtr<GFXResource> m_buffer;
		std::unique_ptr<uint8_t[]> m_bytes;
		uint32_t m_capacity = 0, m_used = 0;
		uint32_t m_room = 0; // of m_bytes
	};

private:
	TSubmissionQueue& m_queue;
	size_t m_first; // the queue's first item of the bake
	uint32_t m_expected;
	// The thread's blocks, kept between arenas with their bytes; the first
	// m_count are this arena's.
	std::vector<TBlock> m_blocks;
	size_t m_count = 0;
	// Empty items kept after m_first for the uploads.
	static constexpr size_t kUploadPlaces = 2;
	size_t m_places = 0;
};

// A decal object a bake stamps, copied under the map's read lock.
struct TDecalEntry {
	VEX::GameObject* m_object;
	int32_t m_z;
	uint64_t m_classHash;
};
static_assert(sizeof(TDecalEntry) == 24);

// What the bake reads of a decal object, copied once under the map's shared
// lock: the game thread may move or change it while the bake records.
struct TDecalState {
	const VEX::GameObject* m_object = nullptr;
	MOR::Point m_position;  // visual position now
	MOR::Point m_axis;      // world axis (the attach transform's when attached)
	int32_t m_angle = 0;    // arc minutes
	int32_t m_scale = 100;  // percent
	uint64_t m_colour = 0;  // colour modifier
	int32_t m_opacity = 100; // hierarchy opacity, percent
	int32_t m_state = -1;   // the entity state the decal draws
	uint64_t m_classHash = 0;
	MOR::Box m_box;         // world bounding box
	const VEX::Entity* m_entity = nullptr; // read with the rest: the decal walk needs no record
};

// A chunk layer array or bake temporary: name, material texture slot (-1
// none), format and the texture.
struct TTerrainTextureRecord {
	const char* m_name;
	int32_t m_slot;
	EDataFormat m_format;
	MOR::RCPtr<GFXResource> m_texture;
};

// The terrain types present in one 16 x 16 tile of the type grid.
struct TTypePresence {
	uint64_t m_bits[4] = {};
	bool Has(uint32_t type) const { return (m_bits[type >> 6] >> (type & 63)) & 1; }
};
inline constexpr int32_t kTypeTileSize = 16;

// The variant programs of one effect file; entry v is null for a skipped
// combination.
struct TTerrainProgramTable {
	std::vector<ProgramHandle*> m_entries;
	ProgramHandle* operator[](size_t v) const { return v < m_entries.size() ? m_entries[v] : nullptr; }
};

// The terrain define table shared by every variant program (closed by an
// all-zero entry).
struct ShaderDefine;
const ShaderDefine* TerrainDefines();
// The effect files of the module's shader set, in order.
inline constexpr const char* kTerrainShaderSet[] = {"TerrainSplatMask.fx",		 "TerrainSplat.fx",
													 "Terrain.fx",				 "TerrainSplatDecal.fx",
													 "TerrainCompressChunk.fx", "TerrainBlur.fx"};
class ShaderRegistry;
// The module's shader-set provider: enters the set's missing names with the
// terrain define table.
void TerrainShaderSetProvider(ShaderRegistry& registry);

// A flag set of the terrain programs: its effect, its byte of the variant
// and its combinations; skip rejects a combination.
struct TTerrainFlagSet {
	const char* m_effect;
	int32_t m_byte;
	int32_t m_count;
	bool (*m_skip)(uint32_t v);
};
extern const TTerrainFlagSet BuildSplatShaderFlags, SplatShaderFlags, TerrainShaderFlags, DecalShaderFlags,
	CompressionShaderFlags, SplatBlurShaderFlags;
// The 128-bit variant of combination v of a flag set (low word, high word).
void TerrainVariant(const TTerrainFlagSet& set, uint32_t v, uint64_t (&variant)[2]);

// Where a water-grid-shaped field goes: the grid's cell size (world units)
// and dimensions, and the output image.
struct TShoreFieldDesc {
	int32_t m_cellX = 0, m_cellY = 0; // world units
	int32_t m_width = 0, m_height = 0;
	uint16_t* m_data = nullptr;
	size_t m_rowPitch = 0;  // bytes
	int32_t m_cellSize = 0; // world units, of the distances written
};

// The constant blocks of the normal-map passes.
struct TNormalMapConstants {
	int32_t x0, y0, x1, y1;
	int32_t cellUnits; // 600
	int32_t n;
	int32_t two;
};
static_assert(sizeof(TNormalMapConstants) == 28);
struct TNormalMipConstants {
	int32_t x0, y0, x1, y1;
	int32_t n;
	int32_t sourceMip;
	int32_t step;
};
static_assert(sizeof(TNormalMipConstants) == 28);

// The cell rectangle the normal map is rendered for a world rectangle
// (inclusive) of a terrain of n vertices per side: 15-cell blocks; false
// when the rectangle is empty.
bool NormalMapCellRect(const int32_t (&world)[4], int32_t n, int32_t (&cells)[4]);

struct TNode {
	uint8_t m_chunk = kNoChunk;
	uint16_t m_minHeight = 65535, m_maxHeight = 0; // height values, water included
	uint8_t m_flags = 0;
	TNormalCone m_cone;
};

class TRoot;

// Grid meshes of the chunk parts: LOD i has 64 >> i quads per side plus a
// skirt ring.
inline constexpr int32_t kTerrainGridLods = 7;

// Item flags of the instance-data writer: bit 0 leaves out the grid
// scales, bit 2 adds the previous view-projection product.
inline constexpr uint32_t kTerrainItemDepthOnly = 0x1;
inline constexpr uint32_t kTerrainItemMotion = 0x4;

// The part of a chunk the scenes draw: the whole node area or one quadrant.
// It draws the hole index buffer it is given, or the shared full grid.
class TerrainRenderOp : public IRenderOp {
public:
	// The part's draw data for a part of area (x, y, s) cells of chunk
	// index on a terrain of N vertices per side.
	void SetupPart(class TChunk* chunk, int32_t x, int32_t y, int32_t s, int32_t n, uint8_t index);

	uint32_t WriteInstanceData(ProgramHandle* program, const TSceneDescr* scene, uint8_t* destination,
							   uint16_t instanceIndex) override;
	void GetGeometry(DrawGeometry& geometry) override;
	// The instance record for the item flags: the transform under the view
	// projection (and the previous one), the origin and step, the scales;
	// bytes written.
	uint32_t WriteInstanceFields(uint32_t itemFlags, const MOR::Matrix4& viewProjection,
								 const MOR::Matrix4& previousViewProjection, uint8_t* destination) const;
	// The item flags a program of "Terrain.fx" draws with.
	static uint32_t ItemFlagsOf(const ProgramHandle* program);

	TChunk* m_chunk = nullptr;
	int32_t m_lod = 0;
	int32_t m_indexCount = 0; // of the shared grid of m_lod
	int32_t m_gridStep = 0;   // grid vertices per side, skirt included
	float m_invN = 0;
	// Maps a grid vertex (u, v, z, 1) to metres; row-major.
	float m_transform[4][4] = {};
	float m_origin[2] = {0, 0}; // cells
	float m_invStepCount = 0;   // 1 / (grid step - 1)
	float m_cellsPerStep = 0;   // I
	float m_metresPerCell = 0;
	uint8_t m_chunkIndex = kNoChunk;
	// "Terrain.fx": main, motion vectors, depth only, debug textures; then
	// the depth-only program with the device's shadow depth state.
	ProgramHandle* m_programs[4] = {};
	ProgramHandle* m_shadowProgram = nullptr;
	MOR::RCPtr<GFXResource> m_holeIndexBuffer; // null: the shared grid
	int32_t m_holeIndexCount = 0;
};

// A material a chunk's bake used, with the resolution it asked for and the
// texture levels it saw (lowest acceptable, highest seen).
struct TChunkMaterial {
	Material* m_material = nullptr;
	MOR::TResourceReference<Material> m_held; // keeps m_material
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
	// Adds the parts that stand for node a (area in cells, plane mask of its
	// box) to the main scene's queues, stamping the chunks drawn.
	void SubmitMain(TMainScene& scene, uint32_t a, const TNodeArea& area, uint32_t mask, uint16_t stamp);
	// The same walk into a depth-only scene; cone mode 1 or 2 leaves out
	// parts whose normals face away from or towards the view.
	void SubmitDepth(TDepthOnlyScene& scene, uint32_t a, const TNodeArea& area, uint32_t mask, int32_t coneMode);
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

private:
	// MarkDirty's walk; grows newlySplit (x0, y0, x1, y1) by the nodes that
	// became split.
	void MarkDirtyNodes(const TCellRect* rects, int32_t count, uint32_t a, const TNodeArea& area, bool decal,
						float (&newlySplit)[4]);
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
	// Lets a resource go: the frames in flight may still read it, so it
	// waits in m_retired until RetireDropped hands the lot to the submission
	// graph, which frees them once the frame being collected is done (or at
	// its teardown). Every operation that drops resources retires them
	// before it returns, so none outlives the device in m_retired.
	void Drop(MOR::RCPtr<GFXResource>& resource);
	void RetireDropped();
	std::vector<MOR::RCPtr<GFXResource>> m_retired;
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
	// Whether a part has an index buffer of its own: its node has holes, or
	// it meets the map's edge. There the shared grid's skirt ring would hang
	// past the map with stretched ground, and past the last row or column
	// (roots of a map whose cells are no whole number of roots reach there)
	// its cells are no ground: the part's own quads stop at the edge.
	bool PartNeedsOwnIndices(const TNode& node, const TNodeArea& area) const;
	bool MeetsMapEdge(const TNodeArea& area) const;
	// Builds the index buffer that leaves the hole cells of the part, and
	// those past the map, out; a null buffer and count 0 when there is no
	// device.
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

	// --- Setup (btTerrainSetup.cpp) ---

	void CreateBakeTargets();
	void CreateGridIndexBuffers(TSubmissionQueue& queue);
	void CreateGridVertexBuffers(TSubmissionQueue& queue);
	void CreateOverlayDefault(TSubmissionQueue& queue);
	void ReleaseBakeTargets();
	// The splat parameters of the terrain types, in type order; updates the
	// margin, the smallest tile and the inside mask.
	std::vector<TMaterialParams> BuildMaterialParams(std::span<const VEX::TerrainType* const> types);
	// The minimum node size, leaf size and decay from the smallest tile, the
	// chunk size and the settings.
	void DeriveNodeSizes();
	// Grid LOD i: its vertices (three floats each) and indices.
	static std::vector<float> GridVertices(int32_t lod, int64_t skirtDepth);
	static std::vector<uint16_t> GridIndices(int32_t lod);

	// --- Programs (btTerrainShaders.cpp) ---

	void CreatePrograms();
	static void BuildVariantTable(const TTerrainFlagSet& set, TTerrainProgramTable& table);

	// --- Grid textures and change tracking (btTerrainGrids.cpp) ---

	// The terrain change callback's work, any thread.
	void OnTerrainChange(VEX::Terrain* terrain, int32_t kind, const int32_t (&box)[4]);
	void AddTypeDirtyArea(const VEX::Terrain* terrain, const int32_t (&box)[4]);
	void ProcessTypeChanges(TSubmissionQueue& queue);
	void ProcessHeightChanges(TSubmissionQueue& queue);
	void ProcessWaterChanges(TSubmissionQueue& queue);
	void ProcessColorizationChanges(TSubmissionQueue& queue);
	void UpdateHeights(TSubmissionQueue& queue, const TCellRect* worldRects, int32_t count);
	void UpdateColorization(TSubmissionQueue& queue, const TCellRect* worldRects, int32_t count);
	// Creates the grid textures when missing or of another size, and
	// uploads every grid.
	void CreateGridTextures(TSubmissionQueue& queue);
	void ReleaseGridTextures();
	// Rebuilds the presence sets of the tiles that cells [x0, x1] x [y0, y1]
	// touch.
	void RefreshTypeTiles(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
	// Every tile's set, with the type rows copied into texture (rows of
	// pitch bytes) when given: tile rows in parallel on "Game Task", or here
	// with parallel false.
	void BuildTypePresence(bool parallel, uint8_t* texture = nullptr, size_t pitch = 0);
	const TTypePresence& TypeTile(int32_t tx, int32_t ty) const
	{
		return m_typePresence[size_t(ty) * size_t(m_typeTilesX) + size_t(tx)];
	}

	// --- Normal map and shore field (btTerrainNormalMap.cpp) ---

	void UpdateNormalMap(TSubmissionQueue& queue, const TCellRect* worldRects, int32_t count);
	void UpdateNormalMapMips(TSubmissionQueue& queue, const int32_t (&cells)[4]);
	static void ComputeShoreField(int32_t width, int32_t height, const VEX::Terrain& terrain,
								  const TShoreFieldDesc& desc);

	// --- Parts of other pieces of the terrain renderer, called at their steps ---

	void UpdateChunkIndexTexture(TSubmissionQueue& queue);
	void UpdateChunkNeighbours(TSubmissionQueue& queue);
	void ReloadMaterialTextures();

	// --- Splat baking (btTerrainSplat.cpp) ---

	// Records the whole bake of rect (cells) of the chunk into the queue.
	void SplatChunk(TSubmissionQueue& queue, TChunk& chunk, float x0, float y0, float x1, float y1);
	// Grows rect by the margin and snaps it outward to the alignment from
	// the chunk's origin (bake step 1).
	void SnapSplatRect(const TChunk& chunk, float (&rect)[4]) const;
	// The mip-0 texel rectangle of a snapped rect, clipped to [0, T].
	void CompressionRect(const TChunk& chunk, const float (&rect)[4], int32_t (&texels)[4]) const;
	// The types present in the tiles the snapped rect's search box meets,
	// ascending; their count.
	int32_t PresentTypes(const TChunk& chunk, const float (&rect)[4], int32_t (&types)[256]) const;
	// The decals on the chunk's search box, sorted by handle, with their
	// states copied at time under the map's shared lock (when decals are
	// baked at all).
	void GatherDecals(const TChunk& chunk, const float (&rect)[4], int32_t time, std::vector<TDecalState>& out) const;
	bool RegisterDecalMaterial(VEX::GameObject* object, const TNode* node, TChunk& chunk, uint16_t texels);
	// The list step of RegisterDecalMaterial: the material's entry asks for
	// at least texels (doubled for a split node); false when the list holds
	// 500 other materials.
	static bool AddChunkMaterial(TChunk& chunk, Material* material, const MOR::TResourceReference<Material>& held,
								 bool split, uint16_t texels);
	// Sorts the entries and cuts them into batches of one class, at most
	// 16 each: the end index of each batch.
	static std::vector<size_t> DecalBatches(std::vector<TDecalEntry>& entries);
	// The same into ends, which keeps its room.
	static void DecalBatches(std::vector<TDecalEntry>& entries, std::vector<size_t>& ends);
	// From the copied states (sorted by object) of the batch's objects.
	static void FillDecalInstances(TDecalBatchConstants& block, std::span<const TDecalEntry> batch,
								   std::span<const TDecalState> states);
	// Draws the decal submeshes of the batch's mesh (its first object's
	// state's) instanced, one instance per entry, into the open pass.
	void DrawDecalBatch(TSplatConstantArena& constants, TGraphicsPass& pass, std::span<const TDecalEntry> batch,
						std::span<const TDecalState> states, TChunk& chunk);
	// The first-level mesh of the object's entity state, while it and its
	// material are loaded; null otherwise.
	static const BTMesh* DecalMeshOf(const VEX::GameObject& object, int32_t state);
	// The decal program of a variant over a mesh's vertex layout.
	ProgramHandle* DecalProgram(uint32_t variant, const VertexLayout* layout) const;
	// The decal program variant of the first object of a batch: SI, MIRRORED
	// for an odd count of mirrored objects along its attach chain, always
	// COLORIZATION_BC_ROUGHNESS.
	static uint32_t DecalVariant(const VEX::GameObject& object, bool si);
	// The material of the object's current entity state; empty when none.
	static MOR::TResourceReference<Material> DecalMaterialOf(VEX::GameObject& object);

	// --- Material textures (btTerrainMaterials.cpp) ---

	// Both name lists from the types' materials.
	void BuildMaterialLists(std::span<const VEX::TerrainType* const> types);
	// Creates the material arrays for the unique list at reduction level.
	void CreateMaterialArrays(int32_t level);
	// The batch's start: checks each unique material and asks for its maps
	// in its slices, skipping level mips of each file.
	void ValidateAndRequestMaterials(uint8_t level, MOR::TRequestsBatch* batch);
	// The array size for a first map of width x height at reduction level:
	// width, height, mips.
	static void MaterialArraySize(int32_t width, int32_t height, int32_t level, int32_t (&out)[3]);

	// --- Render op and scene submission (btTerrainRenderOp.cpp) ---

	// The chunk table: 256 records by chunk index, then the first
	// (roots + chunks) of them sorted by size, largest first.
	struct TChunkRecord {
		int32_t x = 0, y = 0, size = 0;
		uint32_t word = 0;
	};
	using TChunkTable = std::array<TChunkRecord, 512>;
	void BuildChunkTable(TChunkTable& table) const;
	// Four neighbour sizes per chunk index (INT_MAX: none).
	using TNeighbourTable = std::array<int32_t, 2048>;
	void BuildNeighbourTable(TNeighbourTable& table) const;
	// The main scene's terrain queue binding; BindResources binds flags
	// 0x10, 0x20 and 0x400 only.
	void BindQueueResources(TGraphicsPass* pass, const TSceneDescr* scene, uint32_t flags);
	void BindResources(TGraphicsPass* pass, const TSceneDescr* scene, uint32_t flags);
	// The view projections the parts are drawn with: a main-scene
	// submission of a new frame moves the current one to the previous.
	void NoteMainViewProjection(const MOR::Matrix4& viewProjection, uint16_t stamp);

	// --- State ---

	VEX::Terrain* m_terrain = nullptr;
	int32_t m_n = 0;              // height vertices per side of the square drawn: the longer side
	float m_widthMetres = 0;
	float m_metresPerCell = 0;
	int32_t m_rootSize = 0;       // R
	int32_t m_rootsPerSide = 0;   // E, roots per row
	std::vector<std::unique_ptr<TRoot>> m_roots; // row by row
	std::vector<TChunk> m_chunks;
	std::vector<uint32_t> m_dirtyMasks; // per pool chunk
	MOR::FlatHashMap<TNode*, TChunkRequest> m_requests;
	TTerrainSizes m_sizes;
	bool m_initialised = false;
	MOR::TRequestsBatch* m_batch = nullptr; // the materials' outstanding texture requests
	uint16_t m_lastMainStamp = 0; // of the most recent main-scene submission
	MOR::Matrix4 m_mainViewProjection = MOR::Matrix4::Identity();
	MOR::Matrix4 m_previousViewProjection = MOR::Matrix4::Identity();
	uint16_t m_viewProjectionStamp = 0;
	bool m_hasViewProjection = false;
	// The texture of the frame's overlay object while it has one: the
	// terrain then draws with its debug-texture program. The default, one
	// clear texel, stands in for it in the frame textures otherwise.
	MOR::RCPtr<GFXResource> m_overlayTexture;
	MOR::RCPtr<GFXResource> m_overlayDefault;
	// The bakes the last update queued, in order; the frame runs and then
	// resets them.
	std::vector<TSplatTask*> m_splats;

	// What the setup makes.
	TTerrainTextureRecord m_chunkLayers[5] = {
		{"TR_ChunkColor", 0, MOR::fmt_srgb_bc1, {}},  {"TR_ChunkNM", 2, MOR::fmt_unorm_bc5, {}},
		{"TR_ChunkRM", 1, MOR::fmt_unorm_bc5, {}},	   {"TR_ChunkSI", 4, MOR::fmt_unorm_bc4, {}},
		{"TR_ChunkHeight", -1, MOR::fmt_unorm_bc4, {}}};
	TTerrainTextureRecord m_bakeTemps[5] = {
		{"TR_TempNormal", 2, MOR::fmt_uint32_c4, {}}, {"TR_TempBC", 0, MOR::fmt_uint32_c2, {}},
		{"TR_TempRM", 1, MOR::fmt_uint32_c4, {}},	  {"TR_TempSI", 4, MOR::fmt_uint32_c2, {}},
		{"TR_TempHeight", -1, MOR::fmt_uint32_c2, {}}};
	MOR::RCPtr<GFXResource> m_materialParamBuffer, m_materialMaskArray, m_splatTargets[3], m_materialRectBuffer,
		m_bcEndpointTable, m_quadIndexBuffer;
	// What each bake copies into the rectangle buffer first: every type's
	// rectangle empty, then every type's rectangle whole.
	MOR::RCPtr<GFXResource> m_materialRectStarts[2];
	MOR::RCPtr<GFXResource> m_gridIndexBuffers[kTerrainGridLods], m_gridVertexBuffers[kTerrainGridLods];
	int32_t m_gridVertexCounts[kTerrainGridLods] = {};
	// The unique terrain material list (a material's slice) and the width B
	// of the material textures; the material textures' reload fills them.
	std::vector<std::string> m_uniqueMaterials;
	int32_t m_materialWidth = 0;
	// The material names of the types whose material is loaded, in type
	// order (duplicates kept).
	std::vector<std::string> m_loadedMaterials;
	// The unique materials, held loaded while the lists name them.
	std::vector<MOR::TResourceReference<Material>> m_heldMaterials;
	// The material arrays: base colour, normal map, RM, then the SI record
	// the bake binds empty.
	TTerrainTextureRecord m_materialArrays[4] = {{"TR_MaterialBC", 0, MOR::fmt_invalid, {}},
												 {"TR_MaterialNM", 2, MOR::fmt_invalid, {}},
												 {"TR_MaterialRM", 1, MOR::fmt_invalid, {}},
												 {"TR_MaterialSI", 4, MOR::fmt_invalid, {}}};
	int32_t m_materialMipCount = 0; // L
	// Bound in place of a material array that is not there: a device may not
	// read an empty view, and the splat reads a 1 x 1 array as missing.
	MOR::RCPtr<GFXResource> m_materialPlaceholder;
	int32_t m_typeCount = 0;

	// The programs.
	TTerrainProgramTable m_buildSplatPrograms, m_splatPrograms, m_terrainPrograms, m_decalPrograms,
		m_compressionPrograms, m_blurPrograms;
	ProgramHandle* m_fillIndexProgram = nullptr;
	ProgramHandle* m_normalMapProgram = nullptr;
	ProgramHandle* m_normalMipProgram = nullptr;
	ProgramHandle* m_maskRectProgram = nullptr;

	// The GPU grid textures, made for m_gridWorldWidth and m_gridIndexSize.
	MOR::RCPtr<GFXResource> m_heightTexture, m_typeTexture, m_colorTexture, m_waterTexture, m_shoreTexture,
		m_normalMap, m_chunkIndexTexture, m_chunkTable, m_neighbourTable;
	// The normal map's intermediate targets: N/2 and N/8 per side.
	MOR::RCPtr<GFXResource> m_normalTemps[2];
	int32_t m_gridWorldWidth = 0, m_gridIndexSize = 0;
	bool m_gridTextures = false;
	std::vector<TTypePresence> m_typePresence; // row by row
	int32_t m_typeTilesX = 0, m_typeTilesY = 0;

	// The change records, under m_changeLock.
	std::mutex m_changeLock;
	TCellRect m_pendingHeight{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN}; // world units
	TCellRect m_pendingColor{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
	std::vector<TCellRect> m_typeAreas; // type cells
	size_t m_typeProgress = 0;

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

// Makes the renderer the scenes' terrain source and the binder of the main
// scene's terrain queues.
void InstallTerrainSceneHooks();

// Node a's area from its parent's: child i (1 .. 4) of area (x, y, s).
inline TNodeArea ChildArea(const TNodeArea& parent, int32_t i)
{
	const int32_t half = parent.size / 2;
	return {parent.x + ((i - 1) & 1) * half, parent.y + ((i - 1) >> 1) * half, half};
}

// A node's box in metres (min x, y, z, max x, y, z) from its area and
// height range.
void TerrainNodeBox(const TerrainRenderer& renderer, const TNode& node, const TNodeArea& area, float (&box)[6]);

// Levels of a root of R cells with leaves of leaf cells, and its node count.
int32_t TerrainTreeLevels(int32_t rootSize, int32_t leafSize);
inline size_t TerrainTreeNodes(int32_t levels) { return ((size_t(1) << (2 * levels)) - 1) / 3; }

} // namespace BT
