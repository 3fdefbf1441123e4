// Deferred shading: the opaque queues of the main scene write four G-buffer
// textures, and one graphics pass draws a screen quad with
// "DeferredShading.fx" twice (the sky variant, then the shading variant)
// into the lit target. Features add blocks of per-frame constants to one
// shared constant buffer that the lighting pass reads. The module also owns
// two shared meshes (a screen quad and a unit sphere) that every full-screen
// pass draws through DrawHelperMesh.
#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "BT/device/reGFXResource.h"
#include "BT/shaders/btProgramKey.h"

struct lua_State;

namespace BT {

class ProgramHandle;
class ShaderCache;
class TGraphicsPass;
class TMainScene;
class TSceneDescr;
class TSubmissionQueue;
struct TMainView;

namespace Deferred {

inline constexpr char kShaderFile[] = "DeferredShading.fx";

// The shared meshes of DrawHelperMesh.
enum EHelperMesh : int {
	HelperMeshQuad = 0,
	HelperMeshSphere = 1,
	kHelperMeshCount = 2,
};
inline constexpr uint32_t kSphereVertexCount = 182;
inline constexpr uint32_t kSphereIndexCount = 1080;
inline constexpr uint32_t kQuadIndexCount = 6;

// The G-buffer textures, in the order they are made and published.
enum EGBuffer : int {
	GBufferNormal = 0,
	GBufferBaseColor,
	GBufferRM,
	GBufferGeometryNormal,
	kGBufferCount,
};
inline constexpr const char* kGBufferRegisters[kGBufferCount] = {"#GBufferNormal", "#GBufferBaseColor", "#GBufferRM",
																  "#GBufferGeometryNormal"};

// Bits of the 128-bit variant key (all in the low half).
inline constexpr uint64_t kKeyPcfMask = 0x3;
inline constexpr uint64_t kKeyShadow = 1ull << 2;
inline constexpr uint64_t kKeySao = 1ull << 3;
inline constexpr uint64_t kKeyLightShadow = 1ull << 4;
inline constexpr uint64_t kKeySss = 1ull << 5;
inline constexpr uint64_t kKeyRenderInSss = 1ull << 6;
inline constexpr uint64_t kKeySkyIS = 1ull << 32;
inline constexpr uint64_t kKeyEnvMapOnly = 1ull << 33;
inline constexpr uint64_t kKeyCaptureCubemap = 1ull << 34;
inline constexpr uint64_t kKeyDebugMode = 1ull << 36;
inline constexpr int kKeyDebugModeShift = 40;
inline constexpr uint64_t kKeyPassShading = 1ull << 48;
// The heaviest shading variant, compiled ahead of use.
inline constexpr uint64_t kKeyHeaviest = 0x3F | kKeyPassShading;

// A feature's block of the shared constants. Features are static objects
// that register themselves on construction, so the list (and the constant
// layout) follows static-construction order.
class FeatureBase {
public:
	virtual ~FeatureBase() = default;
	virtual void OnInit() {}
	virtual void Reserved() {}
	virtual void OnUpdate() {}
	virtual void OnRecord(TSubmissionQueue& queue, TMainView& view)
	{
		(void)queue;
		(void)view;
	}
	virtual void FillConstants(const TSceneDescr& scene, uint8_t* destination)
	{
		(void)scene;
		(void)destination;
	}
	virtual int GetConstantsSize() = 0;
};

void RegisterFeature(FeatureBase* feature);
// Takes a feature out of the list (a feature that goes before the process
// ends leaves no dangling entry).
void UnregisterFeature(FeatureBase* feature);
// The registered features in list order.
const std::vector<FeatureBase*>& Features();

template <class T>
class Feature : public FeatureBase {
protected:
	Feature() { RegisterFeature(this); }
	~Feature() override { UnregisterFeature(this); }
};

// The module's own feature: the view rays and the inverse render size; it
// also builds the frame's variant key.
class MainFeature : public Feature<MainFeature> {
public:
	MainFeature();
	void FillConstants(const TSceneDescr& scene, uint8_t* destination) override;
	int GetConstantsSize() override { return 80; }
};

// The define table of "DeferredShading.fx", closed by an all-zero entry.
const ShaderDefine* DefineTable();
// Appends the 30 flag and debug-mode entries (once per process).
void AddCommonDefines();
// The script module "DeferModes": GetDeferredShaders, the common defines,
// the "const" flags and the table "DeferModes".
void RegisterScriptNames(lua_State* L);
// The frame's variant key (its low half; the high half is always 0 for this
// shader), rebuilt by MainFeature::FillConstants.
extern uint64_t VariantKey;
// The frame key from the render configuration and what the frame has.
uint64_t BuildVariantKey(bool hasCascades, bool hasAmbientObscurance);

// The shared meshes' index counts (0 before Init).
uint32_t HelperMeshIndexCount(int mesh);
// Geometry of the shared meshes.
void BuildQuadMesh(std::vector<float>& vertices, std::vector<uint16_t>& indices);
void BuildSphereMesh(std::vector<float>& vertices, std::vector<uint16_t>& indices);

// Binds mesh's vertex and index buffers and draws them indexed, instances
// times; no other state is set.
void DrawHelperMesh(TGraphicsPass* pass, int mesh, int instances);

// The render engine's shader cache, else the device's; null without both.
// The lighting modules make their programs here.
ShaderCache* ProgramCache();

void Init(TSubmissionQueue& queue);
void Update(bool sizeChanged);
void Record(TSubmissionQueue& queue, TMainScene& scene);
void Shutdown();

// The G-buffer texture, or null before the first Update.
GFXResource* GetGBuffer(int index);
// The constant buffer of every feature's block, or null.
GFXResource* SharedConstants();

} // namespace Deferred

// Pushes a table with table[s] = true for every string of the set, in the
// set's order, and empties the set. Returns 1, the number of results.
int LuaPushStringSet(lua_State* L, std::set<std::string>& strings);

} // namespace BT
