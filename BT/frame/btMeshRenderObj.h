// Mesh render objects: the render side of a game object whose entity state
// has meshes. The object holds the state's render data (levels of detail,
// their meshes and materials), keeps the level of detail with hysteresis,
// derives its render flags from the owner, its materials and the frame, and
// owns one render operation per level, mesh part and pass kind. A gather
// hands it each scene it reaches; the object routes its operations of the
// level it draws into that scene's queues.
//
// Operations choose their program from the part's material: the material's
// flag word 0 with the features the object requests in bits 52-61, reduced
// for the pass's effect. A material that lacks a requested terrain or
// depth-test feature still draws, and the scripts hear of it through
// GameTestsError.
//
// Skinned decals: a part whose material is a skinned decal is drawn over the
// parts of the objects attached in its receiver's chain, one operation per
// decal part whose bounds meet it; the receiver then draws only those.
//
// Instances: an object with an instancing component draws every copy its
// enumerator lists with one draw per operation; copies fade out with their
// distance to the camera, and their keys sort by depth. In a light's shadow
// scene an object that has not changed for a while goes to the static queue,
// whose content the light draws again only when its hash or an object in it
// changed.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "BT/frame/btRenderObj.h"
#include "BT/frame/btRenderQueue.h"
#include "BT/shaders/btPipelineState.h"
#include "BT/shaders/btProgramKey.h"
#include "MOR/math/crMatrix.h"

struct lua_State;

namespace BT {

class BTMesh;
class Material;
class ShaderCache;
class StateRenderData;
class SubMeshDev;

// --- Render flags of mesh render objects (besides btRenderObj.h's) --------------------
inline constexpr uint32_t rofDepthPrepass = 0x40;               // drawn in the depth pre-pass
inline constexpr uint32_t rofTranslucent = 0x80;                // opacity below 255
inline constexpr uint32_t rofCutMaterial = 0x200;               // a material of cut mode 2 or 3
inline constexpr uint32_t rofDeposition = 0x400;
inline constexpr uint32_t rofTerrainTypeDeposition = 0x800;
inline constexpr uint32_t rofClipPlane = 0x2000;
inline constexpr uint32_t rofObjectFlag29 = 0x4000;             // the owner's game flag bit 29
inline constexpr uint32_t rofCastShadows = 0x8000;
inline constexpr uint32_t rofCastLightShadows = 0x10000;
inline constexpr uint32_t rofDecalObject = 0x40000;             // a decal material (shader kind 2 or 4)
inline constexpr uint32_t rofObjectMarking = 0x80000;
inline constexpr uint32_t rofSpecialAlpha = 0x100000;
inline constexpr uint32_t rofTerrainDistortion = 0x200000;
inline constexpr uint32_t rofUnderConstruction = 0x400000;
inline constexpr uint32_t rofFrameAnimation = 0x2000000;
inline constexpr uint32_t rofSkinnedDecals = 0x8000000;
inline constexpr uint32_t rofMotionVectors = 0x20000000;
inline constexpr uint32_t rofMovedSinceLastFrame = 0x40000000;
inline constexpr uint32_t rofTerrainChunkDeposition = 0x80000000;

// What SetStateRenderData recomputes from the materials.
inline constexpr uint32_t kStateDataFlagsKept = 0xF4EA7DFF;
// A change in these also rebuilds the operations when the data is bound.
inline constexpr uint32_t kStateDataFlagsRebuild = 0x08118000;
// Frame overrides whose change bits rebind the state data.
inline constexpr uint32_t kOverrideRebindMask = 0x0B158200;

// A bone-palette offset of an object without bones.
inline constexpr int32_t kNoBonePalette = -65536;

// SetStateRenderData's answers.
inline constexpr int kStateDataBound = 1;
inline constexpr int kStateDataUndrawable = 2;

// Pass kinds of mesh operations.
enum EMeshPassKind : uint8_t {
	mpkNone = 0,
	mpkDeferred = 1,
	mpkDepthPrepass = 2,
	mpkDecal = 3,
	mpkForward = 4,
	mpkTranslucent = 5,
	mpkContourInner = 6,
	mpkContourOuter = 7,
	mpkShadow = 8,
	mpkMarking = 9,
	mpkPostLighting = 10,
};

// Material shader kinds (MaterialData::m_specialType) and what the
// operations read of the material flag word 0.
inline constexpr uint64_t kMatTwoSidedSecondPass = 0x8000;
inline constexpr uint64_t kMatAfterLighting = 0x8000000;
inline constexpr uint64_t kMatForward = 0x40000;
inline constexpr uint64_t kMatFrameAnimation = 0x2000;
inline constexpr uint64_t kMatStencilVariant = 0x10000000;
inline constexpr uint64_t kMatBlendMaterials = uint64_t(1) << 34;
// Requested features (bits 0-9, placed at bit 52 of the key) whose absence
// from the material is reported.
inline constexpr uint32_t kReportedFeatures = 0x317;
inline constexpr uint64_t kMaterialKeyKept = 0xC00FFFFFFFFFFFFFull;

// The warning's text; at most this many characters reach the scripts.
inline constexpr char kMaterialFeatureWarning[] = "Material %s is about to be used as %s but it was not enabled in "
												  "3ds max. All Requested flags 0x%llx/All Provided flags 0x%llx";
inline constexpr size_t kMaterialFeatureWarningMax = 511;
inline constexpr char kGameTestsErrorGlobal[] = "GameTestsError";

// The effects mesh operations draw with.
inline constexpr char kEffectDeferredMesh[] = "DL_Mesh.fx";
inline constexpr char kEffectDepthOnly[] = "MeshDepthOnly.fx";
inline constexpr char kEffectDecal[] = "DL_Decal.fx";
inline constexpr char kEffectSkinnedDecal[] = "DL_SkinnedDecal.fx";
inline constexpr char kEffectWater[] = "WaterObj.fx";
inline constexpr char kEffectForward[] = "MeshShader.fx";
inline constexpr char kEffectConstruction[] = "Construction.fx";
inline constexpr char kEffectMarking[] = "ObjectMarking.fx";

// Per frame what the mesh render objects read of the frame settings; the
// frame fills it before objects are gathered.
struct MeshFrameSettings {
	bool depthPrepass = false;             // "bt.DepthPrepass" of the frame
	int32_t depthPrepassPixelThreshold = 0; // "bt.DepthPrepassPixelThreshold"
	float mainViewScale = 1.0f;            // viewScale of the main scene's first queue
	bool shadows = false;                  // sun shadows on: the renderer switch or the frame's flag
	bool contours = false;                 // outer contours are enabled
};
extern MeshFrameSettings g_MeshFrame;

class BTRenderObj;

// What a light's shadow scene offers the objects gathered into it: its two
// mesh queues and its light's shadow cache. The light shadow scenes fill it
// through g_LightShadowTargetOf; while that is null, objects add nothing to
// light shadow scenes.
struct LightShadowTarget {
	TRenderQueue* staticQueue = nullptr;
	TRenderQueue* dynamicQueue = nullptr;
	std::atomic<uint64_t>* staticContentHash = nullptr; // XOR of the static objects' hashes
	std::atomic<uint8_t>* staticDirty = nullptr;        // set when the static part must be drawn again
	bool cacheActive = false;                           // the light keeps a static shadow cache
	uint16_t cacheFrame = 0;                            // the frame the cache was drawn in
	uint16_t frame = 0;                                 // the current frame stamp
};
extern bool (*g_LightShadowTargetOf)(TSceneDescr& view, LightShadowTarget& target);

// The seed of the objects' hashes in the static content hash.
inline constexpr uint64_t kLightShadowObjectSeed = 0x27D4EB2F288ABE45ull;

// The marking word of a marked object whose range (bits 4-15) is 0: the
// object-marking code fills bits 4-31 from the object's hierarchy box; while
// it is null the word is used as it is.
extern uint32_t (*g_DefaultMarkingRange)(uint32_t word, VEX::GameObject* object);

// The requested-feature bits of a program for the owner's render flags,
// before the material reduces them.
uint32_t RequestedMeshFeatures(uint32_t renderFlags);
// The requested features as the material's feature flags (its render flags)
// allow them.
uint32_t MaterialAllowedFeatures(uint32_t requested, uint32_t materialRenderFlags);

class BTRenderObj : public RenderObj {
public:
	// One draw of one part in one pass.
	class RenderOp : public IRenderOp {
	public:
		RenderOp();
		~RenderOp() override;
		RenderOp(const RenderOp&) = delete;
		RenderOp& operator=(const RenderOp&) = delete;

		void BeginDraw(ProgramHandle* program, TGraphicsPass* pass) override;
		void EndDraw(ProgramHandle* program, TGraphicsPass* pass, TRenderQueue* queue) override;
		void GetGeometry(DrawGeometry& geometry) override;
		bool CanBatchWith(const IRenderOp* other) const override;
		uint16_t GetInstanceCount() const override;
		uint32_t WriteObjectParams(ProgramHandle* program, const TSceneDescr* scene, uint8_t* destination) override;
		uint32_t WriteInstanceData(ProgramHandle* program, const TSceneDescr* scene, uint8_t* destination,
								   uint16_t instanceIndex) override;

		// The texture table size a program's feature word asks for; 0 none.
		static int32_t TextureCount(uint64_t featureWord);
		// The stencil reference byte of a draw with the program.
		uint8_t StencilReference(const ProgramHandle& program) const;

		BTRenderObj* owner = nullptr;
		ProgramHandle* program = nullptr;
		uint8_t kind = mpkNone;
		Material* material = nullptr;
		SubMeshDev* part = nullptr;
		uint8_t lod = 0;
		uint32_t sortKey = 0; // material id << 17 | part sort key
		// Set only for skinned-decal operations: the render object whose
		// part is drawn over the receiver.
		BTRenderObj* decalObject = nullptr;
		SubMeshDev* receiverPart = nullptr; // the receiver's skinned-decal part
		MOR::Matrix3x4 decalTransform{};
	};

	struct ROSkinnedDecalData {
		MOR::Matrix3x4 receiverTransform{};
		std::vector<std::unique_ptr<RenderOp>> ops;
	};

	// The copies an instancing component asks for, drawn by one draw per
	// operation.
	struct InstancingBlock {
		struct Instance {
			MOR::Matrix3x4 transform; // object space
			uint32_t color;           // R, G, B, A from the low byte
		};
		std::vector<Instance> instances;
		float box[6] = {};        // object space: min x, y, z, max x, y, z
		MOR::Pointf sphereCentre; // object space
		float sphereRadius = -1.0f;
		uint8_t minAlpha = 255, maxAlpha = 255;
		// Instances fade out between these distances to the camera (metres);
		// no fade while far is not above near.
		float fadeNear = 0, fadeFar = 0;
		float randomRange = 0; // metres each instance's distance is offset by, at most
		uint64_t seed = 0;     // of the offsets; the time of the last rebuild
		bool built = false;    // false until the list is enumerated within the budget
	};

	explicit BTRenderObj(VEX::GameObject* owner);
	~BTRenderObj() override;

	int Update(int32_t time, int32_t flags) override;
	int GetVertexCount() override;
	int GetTriangleCount() override;
	int SelectLOD(const TSceneDescr& view) override;
	int UpdateLOD(VEX::GameObject* object) override;
	void UpdatePlacement(VEX::GameObject* object, int32_t time) override;
	bool SkipInView(const TSceneDescr& view) override;
	int RebuildRenderOps() override;
	void AddToRenderQueues(TSceneDescr& view, RenderItemBatch& batch) override;
	bool GetLocalBounds(MOR::Pointf& centre, float& radius) override;
	bool GetLocalBox(float (&box)[6]) override;
	bool CheckInvalidation(const RenderInvalidation& words) override;
	float GetLocalRadius() override;
	int GetRenderOpCount() override { return int(m_renderOps.size()); }
	IRenderOp* GetRenderOp(int index) override;
	void UpdateColorAndFlags(VEX::GameObject* owner, int32_t time) override;

	// Binds the data (null: none) and recomputes the flags its materials
	// give; kStateDataBound, or kStateDataUndrawable.
	virtual int SetStateRenderData(StateRenderData* data);

	// Follows the owner's instancing component: rebuilds the list while the
	// frame's instance budget allows, frees the block without the
	// component. 1 when the instances changed.
	int UpdateInstancing(VEX::GameObject* owner, int32_t time);
	// The instances' alphas from the object's opacity and their distances to
	// the camera; 1 when any changed.
	int UpdateInstanceFade();
	// Inserts the shadow operations of the current level into one of a light
	// shadow scene's queues: the static one while the light keeps a cache and
	// the object has not changed for bt.LightShadowsStaticObjThreshold frames.
	void GatherLightShadow(const LightShadowTarget& target, const TSceneDescr& view, RenderItemBatch& batch);

	// The level of detail for a camera at this position (render metres).
	int SelectLODAt(const MOR::Pointf& camera) const;
	// Appends an operation of the current level, part and material and
	// resolves its program.
	RenderOp* AddRenderOp(uint8_t kind, const char* shader, uint64_t programKey, const RenderStateKey& state);

	StateRenderData* m_stateData = nullptr; // owned by the entity state
	std::vector<std::unique_ptr<RenderOp>> m_renderOps;
	std::unique_ptr<ROSkinnedDecalData> m_skinnedDecals;
	std::unique_ptr<InstancingBlock> m_instancing;
	uint32_t m_markingParams = 0;
	// The owner's frame animation: time since its start, its phase, curve
	// and speed words, and the speed word's low 15 bits.
	int32_t m_frameAnimStart = 0;
	uint32_t m_frameAnimParams[3] = {};
	uint16_t m_frameAnimWord = 0;
	// Bone-palette offsets of the current and previous frame in the frame's
	// bone buffer, in 16-byte units; the animated kind fills them.
	int32_t m_bonePalettes[2] = {kNoBonePalette, kNoBonePalette};
	uint8_t m_contourOuterId = 0; // 0 none; 15 only occludes contours
	uint8_t m_sortPriority = 0;   // 3 bits
	float m_clipPlane[4] = {};    // object space; zero when none

private:
	// What RebuildRenderOps is at while it adds operations.
	struct BuildCursor {
		uint8_t lod = 0;
		SubMeshDev* part = nullptr;
		Material* material = nullptr;
	};
	void BuildPartOps(const BuildCursor& at);
	// The bounding sphere of one copy: the entity state's, else the meshes'.
	bool GetMeshBounds(MOR::Pointf& centre, float& radius);
	void BuildSkinnedDecals(const BuildCursor& at);
	// The 3 x 4 world matrix of m_transform.
	MOR::Matrix3x4 WorldMatrix() const;

	BuildCursor m_cursor;
};

// The mesh render object of a game object (the render-object creation's
// maker for mesh objects): animated when its state's data has an animation
// that resolves, without data when it has no entity; null when the data
// cannot be drawn.
BTRenderObj* CreateMeshRenderObj(VEX::GameObject* object);

// The animated kind's maker, filled in by the animated render objects; while
// it is null a state with an animation gets the plain kind.
extern BTRenderObj* (*g_CreateAnimRenderObj)(VEX::GameObject* object);

// The program of a mesh operation: the material key with the requested
// features, adjusted for the pass, looked up in the render engine's shader
// cache (null without one) and stored in the operation.
void ResolveMeshProgram(BTRenderObj::RenderOp& op, const char* shader, uint64_t programKey,
						const RenderStateKey& state);
// The same against a given cache; the key it looked up is returned.
ProgramKey ResolveMeshProgramIn(ShaderCache* cache, BTRenderObj::RenderOp& op, const char* shader,
								uint64_t programKey, const RenderStateKey& state);

// The material of a mesh part: a part's own index into the mesh's
// sub-materials, else the mesh's material; null while not loaded.
Material* PartMaterial(const BTMesh& mesh, const SubMeshDev& part);

// The clip plane of a clip-plane word: x and y as signed 16-bit (/ 32767),
// z from them with its sign in bit 62, the signed 30-bit distance above bit
// 32 (/ 32767); a word with bit 63 holds a world plane, which is turned into
// the placement's object space and normalised.
void DecodeClipPlane(uint64_t value, const MOR::Transform& placement, float (&plane)[4]);

// Live counters, for the statistics.
int32_t LiveMeshRenderObjs();
int32_t LiveMeshRenderOps();

// The script function GetEntityShaders.
int l_GetEntityShaders(lua_State* L);

} // namespace BT
