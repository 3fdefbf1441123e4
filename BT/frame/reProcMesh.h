// Procedural meshes: code-built render objects of "Mesh" classes, drawing a
// vertex stream that a script wrote into a pstr, with the program of a
// registered rule, the script's uniform bytes after the fixed object
// parameters and up to two textures of the procedural-mesh resource table.
//
// Custom-data slots of a mesh object: 0 the vertex stream (a string or a
// pstr), 1 the rule index with the depth-test flag in bit 31, 3 the mesh
// flags, 4 the uniform bytes, 12 and 13 resource-table slots, 14 the
// checksum of slots 1 and 4.
//
// The renderer never reads script memory: CodeRenderableWriteChecksum, on
// the game thread, copies the stream and uniform bytes into an immutable
// snapshot, and the render side applies only snapshot bytes. The checksum
// of the live slots still decides whether an update is applied, so a script
// that is halfway through rewriting its slots is not seen.
#pragma once
#include <cmath>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "BT/device/reGFXResource.h"
#include "BT/frame/reCodeRenderable.h"
#include "MOR/math/crMatrix.h"
#include "MOR/memory/crRefCounted.h"

struct lua_State;

namespace VEX {
class GameObject;
struct ComponentCustomData;
} // namespace VEX

namespace BT {

inline constexpr char kProcMeshShaderFile[] = "ProceduralMesh.fx";

// A stream vertex, as scripts write it: positions in millimetres, a z of
// kProcMeshNoZ for "no height", colour 0xAARRGGBB, normal of length 4096.
#pragma pack(push, 1)
struct ProcMeshVertex {
	int32_t x, y, z;
	uint32_t color;
	uint16_t u, v;
	int32_t nx, ny, nz;
};
// The vertex buffer's layout.
struct ProcMeshGPUVertex {
	float position[3]; // metres
	float normal[3];   // unit length; (0, 0, 1) for a zero normal
	uint32_t color;    // 0xAABBGGRR
	uint16_t u, v;
};
#pragma pack(pop)
static_assert(sizeof(ProcMeshVertex) == 32 && sizeof(ProcMeshGPUVertex) == 32);
inline constexpr int32_t kProcMeshNoZ = 0x7FFFFFFF;

// Mesh flags (custom-data slot 3).
inline constexpr uint32_t mfWorldSpace = 0x1;
inline constexpr uint32_t mfOffsetByTerrainCursor = 0x2;
inline constexpr uint32_t mfTerrainHeightFieldSnapped = 0x10;
inline constexpr uint32_t mfPassabilityFieldSnapped = 0x20;
inline constexpr uint32_t mfTerrainDistorted = 0x8000;
inline constexpr uint32_t mfSortByHeight = 0x10000;

// The checksum of a mesh object's rule and uniform slots.
inline constexpr uint32_t kProcMeshChecksumSeed = 0x12345678;
uint32_t ProcMeshChecksum(uint32_t ruleSlot, uint32_t uniformSlot);

struct ProcMeshRule {
	MOR::StrID shaderFile;
	uint64_t keyLow = 0;
	uint64_t keyHigh = 0;
	int32_t depthTestMode = 0; // 0 never, 1 always, 2 runtime
};

// Rules in registration order; registered on the game thread, read by
// frame tasks. Guarded by ProcMeshRulesLock; never shrinks.
extern std::vector<ProcMeshRule> ProcMeshRules;
extern std::mutex ProcMeshRulesLock;
// The rule at index; false when there is none.
bool GetProcMeshRule(int32_t index, ProcMeshRule& out);

// The stream and uniform bytes of a mesh object as its last checksum saw
// them, with the slot values they were read from.
class ProcMeshSnapshot : public MOR::RefCounted {
public:
	uint32_t streamSlot = 0;  // slot 0
	uint32_t uniformSlot = 0; // slot 4
	bool hasStream = false;   // slot 0 named a string or pstr
	bool hasUniforms = false;
	std::string stream;
	std::string uniforms;
};
// Game thread: copies the object's slot-0 and slot-4 bytes into a new
// snapshot and makes it the object's current one.
void TakeProcMeshSnapshot(VEX::GameObject* object, const VEX::ComponentCustomData& component);
// The object's current snapshot, or null.
MOR::RCPtr<ProcMeshSnapshot> GetProcMeshSnapshot(const VEX::GameObject* object);
// The byte length of a string slot's value: a pstr's length, else the
// length of the script string whose bytes the slot names.
size_t ProcMeshSlotBytes(const VEX::ComponentCustomData& component, int slot, const char** bytes);

// count vertices of the stream into the GPU layout.
void ConvertProcMeshVertices(const ProcMeshVertex* source, ProcMeshGPUVertex* destination, size_t count);
// Centre (metres) and radius of the vertices' box-centred sphere.
void ProcMeshBounds(const ProcMeshVertex* vertices, size_t count, float (&sphere)[4]);

// The terrain cursor the meshes with mfOffsetByTerrainCursor follow; no z
// when there is none.
MOR::Point ProcMeshTerrainCursor();

class MeshCR : public CodeRenderObj {
public:
	static constexpr int kUniformArenaWords = 16;
	// How often a first application takes the slots again while their
	// checksum does not match, before it gives up for the frame.
	static constexpr int kFirstApplyReads = 4;

	explicit MeshCR(VEX::GameObject* owner);
	~MeshCR() override;

	int Update(int32_t time, int32_t flags) override;
	void UpdatePlacement(VEX::GameObject* object, int32_t time) override;
	bool SkipInView(const TSceneDescr& view) override;
	int RebuildRenderOps() override;
	bool GetLocalBounds(MOR::Pointf& centre, float& radius) override;
	bool ApplyCustomData(const VEX::ComponentCustomData& component, int32_t time, uint64_t dirtyBits) override;

	void BeginDraw(ProgramHandle* program, TGraphicsPass* pass) override;
	uint32_t WriteObjectParams(ProgramHandle* program, const TSceneDescr* scene, uint8_t* destination) override;
	void GetGeometry(DrawGeometry& geometry) override;
	uint32_t GetObjectParamsSize(ProgramHandle* program) const override;

	// The world matrix the draw uses.
	MOR::Matrix4 DrawWorldMatrix() const;
	const uint32_t* Uniforms() const { return m_uniformCount > kUniformArenaWords ? m_uniformHeap.data() : m_uniformArena; }
	uint32_t UniformCount() const { return m_uniformCount; }

	int32_t m_ruleIndex = -1;
	uint32_t m_meshFlags = 0;
	MOR::RCPtr<GFXResource> m_vertexBuffer;
	uint32_t m_resourceSlots[2] = {};
	int32_t m_objectTime = 0;
	MOR::Matrix4 m_previousWorld{{{NAN, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
	bool m_hasRule = false;

private:
	void SetUniforms(const char* bytes, size_t length);
	// Bytes of the fixed block, with the previous world matrix when the
	// program draws motion vectors.
	uint32_t FixedParamsBytes(ProgramHandle* program) const;

	uint32_t m_uniformArena[kUniformArenaWords] = {};
	std::vector<uint32_t> m_uniformHeap;
	uint32_t m_uniformCount = 0;
};

// Live mesh objects (statistics and tests).
int32_t LiveProcMeshObjects();

} // namespace BT
