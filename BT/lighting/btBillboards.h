// Billboards: distant map objects whose entity has a billboard are drawn as
// flat impostors. The map is cut into square patches; each patch owns a
// chain of pool blocks holding one 16-byte instance record per billboard
// object standing in it, uploaded to a GPU buffer per block. Patches are
// rebuilt only where the object model reported a change (the dirty list of
// VEX/objects/geMap.h), runs of a changed area in parallel. The entities'
// atlases share five texture arrays (one slice per entity) plus two border
// arrays; every draw uses three small geometry buffers. The main scene draws
// the blocks into the G-buffer, the shadow cascades as depth.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "BT/device/reGFXResource.h"
#include "BT/device/reSlotsLayout.h"
#include "BT/frame/btRenderQueue.h"
#include "MOR/core/appConfig.h"
#include "MOR/core/crStrID.h"
#include "MOR/math/crPoint.h"
#include "MOR/memory/crRefCounted.h"
#include "MOR/tasks/crTask.h"

struct lua_State;

namespace MOR {
class TRequestsBatch;
}

namespace VEX {
class GameObject;
class Terrain;
} // namespace VEX

namespace BT {

class TGraphicsPass;
class TSceneDescr;
struct ShaderDefine;
class TSubmissionQueue;
struct BillboardBlock;

// A list of names that scripts set from a table of strings (or pstr values)
// and read as an array of strings.
class LuaStrIDArray : public VEX::LuaVarOf<std::vector<MOR::StrID>> {
public:
	using LuaVarOf::LuaVarOf;
	bool SetFromLua(lua_State* L, int index) override;
	void PushToLua(lua_State* L) override;
	const char* TypeName() const override { return "array"; }
};

// --- Configuration ("bt.BillboardPatchInMeters" and
// "config.BillboardsSuspendInvalidate" belong to the object model) ---
extern VEX::LuaInt MaxNumberOfBillboardObjects;          // "bt.MaxNumberOfBillboardObjects"
extern VEX::LuaInt BillboardScreenshotCaptureSize;       // "bt.BillboardScreenshotCaptureSize"
extern VEX::LuaInt BillboardScreenshotSize;              // "bt.BillboardScreenshotSize"
extern VEX::LuaInt BillboardScreenshotGridWidth;         // "bt.BillboardScreenshotGridWidth"
extern LuaStrIDArray BillboardEntities;                  // "bt.BillboardEntities"
extern VEX::LuaStr BillboardDirectory;                   // "bt.BillboardDirectory"
extern VEX::LuaInt BillboardShadowMaxDistance;           // "bt.BillboardShadowMaxDistance"
extern VEX::LuaInt BillboardDirectionsMaxDistance;       // "bt.BillboardDirectionsMaxDistance"
extern VEX::LuaInt BillboardDebug;                       // "bt.BillboardDebug"
extern VEX::LuaInt BillboardMaterialQualityReductionLevel; // "bt.BillboardMaterialQualityReductionLevel"
extern VEX::LuaInt BillboardForcedBorders;               // "bt.BillboardForcedBorders"

// --- Patches ---

inline constexpr uint32_t kBillboardsPerBlock = 1024;
inline constexpr uint32_t kBillboardBlockBytes = kBillboardsPerBlock * 16;
// The texture arrays hold at most this many entities.
inline constexpr uint32_t kMaxBillboardEntities = 256;

// One instance record: the second vertex stream of the billboard draw.
#pragma pack(push, 1)
struct BillboardInstance {
	int16_t x, y;        // position in the patch, 1/q metres
	int16_t z;           // height of the box centre, centimetres
	uint8_t radius;      // decimetres
	uint8_t zero;
	uint16_t marker;     // kBillboardInstanceMarker
	int8_t halfX, halfY; // half the box's extents, decimetres
	uint8_t slice;       // texture-array slice of the entity
	uint8_t angle;       // complement of the angle in 1/255 turns
	uint16_t color;      // RGB565 of the colour modifier
};
#pragma pack(pop)
static_assert(sizeof(BillboardInstance) == 16);
inline constexpr uint16_t kBillboardInstanceMarker = 1497;

// What one record is made of, read from the object at its time.
struct BillboardSource {
	MOR::Point pos;        // visual position, millimetres
	float scale = 1;       // percent / 100
	MOR::Box box;          // the entity's first state's box, millimetres
	int32_t radius = 0;    // world bounding-sphere radius, millimetres
	int32_t angle = 0;     // minutes of arc
	uint32_t color = 0;    // 0xRRGGBB
	uint8_t slice = 0;
};

// The record of an object in the patch at (originX, originY) millimetres,
// with q steps per metre; conversions into the narrow fields saturate.
BillboardInstance MakeBillboardInstance(const BillboardSource& source, int32_t originX, int32_t originY, float q);

// The render operation of a block; the block holds two, one per scene group.
class BillboardRenderOp final : public IRenderOp {
public:
	uint32_t WriteObjectParams(ProgramHandle* program, const TSceneDescr* scene, uint8_t* destination) override;
	void GetGeometry(DrawGeometry& geometry) override;
	uint16_t GetInstanceCount() const override;

	ProgramHandle* m_program = nullptr; // this frame's
	BillboardBlock* m_block = nullptr;
};

struct BillboardBlock {
	MOR::RCPtr<GFXResource> m_instances; // 16384 bytes; null when the device had none to give
	uint32_t m_count = 0;
	std::atomic<uint8_t> m_inUse{0}; // 1 while a patch chain owns the block
	float m_bounds[6] = {};          // metres; the chain's first block only
	BillboardBlock* m_next = nullptr;
	float m_drawConstants[8] = {};
	BillboardRenderOp m_ops[2];
};

// The patches of the loaded terrain and the block pool.
struct BillboardPatches {
	int32_t m_width = 0;      // patches per side
	int32_t m_patchMeters = 0; // the edge the grid was built with
	std::vector<BillboardBlock*> m_slots; // the first block of each patch's chain, c + r x width
	std::vector<BillboardBlock*> m_pool;
	std::atomic<bool> m_exhaustedLogged{false};
};
BillboardPatches& GetBillboardPatches();

// Entity name -> texture-array slice; names not in it read as slice 0.
extern std::unordered_map<uint32_t, uint8_t> BillboardEntityIndex; // by MOR::StrID::m_id

// For a terrain of the given height-vertex count along x: clamps the patch
// edge to it, sizes the grid and the pool and gives the blocks their buffers.
void InitBillboardMap(int32_t terrainVertices);
void ResetBillboards();
// The frame's patch update: takes the dirty list and rebuilds its patches,
// runs of each box's patches in parallel, adding upload passes to the queue.
void UpdateBillboardPatches(TSubmissionQueue* queue);
// The arrangement std::sort leaves a list in when every comparison is
// false (all records of one entity), made without comparing.
void BillboardOneEntityOrder(uint32_t* first, uint32_t* last);
// Row k of a dirty box (patch indices, max inclusive).
void RebuildBillboardPatchRow(const MOR::Box& box, int32_t k, TSubmissionQueue* queue);
// Columns first..last (inclusive) of that row.
void RebuildBillboardPatches(const MOR::Box& box, int32_t k, int32_t first, int32_t last, TSubmissionQueue* queue);
// Whether runs of still objects may have their records made eight at a
// time where the processor has AVX2 (they may by default); both ways give
// the same bytes.
void AllowBillboardStillGroups(bool allow);
// Whether those groups may be sixteen at a time where the processor has
// AVX-512 (by default), or stay eight at a time.
void AllowBillboardSixteenLaneGroups(bool allow);

// --- Textures and geometry ---

inline constexpr uint32_t kBillboardAtlasCount = 5;
struct BillboardResources {
	MOR::RCPtr<GFXResource> m_atlases[kBillboardAtlasCount]; // "_bc", "_rt", "_nm", "_siao", "_dep"
	MOR::RCPtr<GFXResource> m_borders[2];                     // the files' margins; the forced value
	MOR::RCPtr<GFXResource> m_vertices, m_fanIndices, m_quadIndices;
};
BillboardResources& GetBillboardResources();

extern const char* const kBillboardAtlasSuffixes[kBillboardAtlasCount];
extern const float kBillboardVertices[5][4];
extern const uint16_t kBillboardFanIndices[12];
extern const uint16_t kBillboardQuadIndices[6];

// The arrays' side and mip count from the configuration.
struct BillboardAtlasShape {
	uint32_t side = 0, levels = 0, reduction = 0;
};
BillboardAtlasShape BillboardAtlasShapeNow();

void LoadBillboardTextures(MOR::TRequestsBatch& batch);
void ReleaseBillboardTextures();
void CreateBillboardGeometry(TSubmissionQueue& queue);
void ReleaseBillboardGeometry();
void OnBillboardForcedBordersChanged(VEX::LuaVar* var);
void FillForcedBillboardBorders(float value, TSubmissionQueue* queue);

// --- Drawing ---

inline constexpr char kBillboardShader[] = "DL_Billboards.fx";
enum : uint32_t {
	BillboardVariantDepth = 0x01,
	BillboardVariantDebug = 0x04,
	BillboardVariantSnow = 0x08,
	BillboardVariantBlendDirections = 0x10,
	BillboardVariantNoCustomDepth = 0x20,
	BillboardVariantMotionVectors = 0x40,
};
const ShaderDefine* BillboardDefines();
// The program of a variant from the device's shader cache; null without one.
ProgramHandle* BillboardProgram(uint32_t variant);

// The square root of the largest squared distance from the point to the
// corners of the box (min x, y, z, max x, y, z).
float BoxFarthestDistance(const float (&box)[6], const float (&point)[3]);
// The variant of a main-scene patch at dMain metres from the main camera.
uint32_t BillboardMainVariant(float dMain, float snow, bool upscaler);
void GatherBillboards(TSceneDescr& scene, TRenderQueue& queue);
void BindBillboardResources(TGraphicsPass* pass, const TSceneDescr* scene, uint32_t flags);
void BindBillboardDepthResources(TGraphicsPass* pass, const TSceneDescr* scene, uint32_t flags);
void BuildBillboardSlotsLayout(uint32_t deviceKind, TSlotList* lists);
// Gives the scene inputs the billboard queues' set-up (main thread, between
// frames: with the geometry).
void InstallBillboardQueueSetup();

// --- Capture ---
// Scripts render an entity once per atlas cell (BillboardMap turns a cell
// into a view direction) and call CaptureBillboardFrame; the next frame
// reads the centre S x S of the G-buffer and depth back and a task turns the
// views into the cell of five atlases and four border bytes. The task that
// completes the W x W cells writes the atlases (TGA) and the border table
// (DDS).

// One capture: S and W are taken when it begins, so that a change of the
// settings meanwhile cannot resize its buffers under running tasks. Tasks
// hold a count, so that one running after the files were written writes
// into buffers that still exist.
struct BillboardCapture : MOR::RefCounted {
	BillboardCapture(int32_t size, int32_t grid);

	std::atomic<int32_t> m_framesDone{0};
	std::string m_paths[kBillboardAtlasCount];
	std::vector<uint8_t> m_atlases[kBillboardAtlasCount]; // (S W)^2 x 4 bytes each
	std::string m_borderPath;
	std::vector<uint8_t> m_borders; // W^2 x 4 bytes
	int32_t m_size, m_grid;         // S, W
};
// The capture made by the latest BeginCaptureBillboardEntity.
extern MOR::RCPtr<BillboardCapture> CurrentBillboardCapture;

class BillboardFrameCaptureTask : public MOR::Task {
public:
	// The five inputs: S x S texels each, of 4, 4, 4, 4 (a float depth, 0
	// for no geometry) and 1 bytes; owned by the task.
	struct Input {
		uint8_t* m_pixels = nullptr;
		uint32_t m_pitch = 0;
	};
	static constexpr uint32_t kInputBytes[5] = {4, 4, 4, 4, 1};

	BillboardFrameCaptureTask(MOR::RCPtr<BillboardCapture> capture, int32_t a, int32_t cell);
	~BillboardFrameCaptureTask() override;
	void Run() override;

	MOR::RCPtr<BillboardCapture> m_capture;
	int32_t m_a, m_cell;
	Input m_inputs[5];
};

// The view direction of grid position (x, y) of n, scaled by d.
void BillboardMapDirection(float x, float y, float n, int32_t d, int32_t (&out)[3]);
// The capture tasks waiting for the frame's read-back, oldest first.
std::vector<BillboardFrameCaptureTask*> TakePendingBillboardCaptures();
// The frame step: the read-back of the views for every waiting task.
void CaptureBillboards(TSubmissionQueue& queue);
void RegisterBillboardsLua(lua_State* L);

} // namespace BT
