// The post-process graph: scripts describe registers (screen-sized, fixed or
// texture-backed targets), passes (a shader variant) and stages (one use of a
// pass or of a built-in custom pass reading up to 7 registers and writing up
// to 8); engine features bind external registers by name. BuildGraph turns
// the definitions into registers and stages, double-buffering every register
// a stage both reads and writes; Record turns them into the frame's passes,
// switching stages by up to 32 named predicates with optional rate limits.
// Each shader stage gets one constant buffer whose named blocks (the 24 of
// PostShaderData) are filled only when its program declares them.
#pragma once
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "BT/device/reGFXResource.h"
#include "BT/device/reRenderPass.h"
#include "BT/resources/crResource.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/shaders/btShaderTypes.h"
#include "MOR/core/appConfig.h"
#include "MOR/core/crStrID.h"

namespace BT {

class TGraphicsPass;
class TMainScene;
class TSceneDescr;
class TSubmissionQueue;

namespace PostProcess {

// Register flags.
enum : uint32_t {
	rfClearOnce = 0x01,
	rfExternal = 0x02,        // bound with the first option of SetExternalRegister
	rfExternalFinal = 0x04,   // second option: the frame's last write ends in the bound resource
	rfTexture = 0x08,
	rfFlipworty = 0x10,
	rfSwapped = 0x20,         // resource and flip resource swapped for this frame
	rfMipsGenerated = 0x40,
	rfBackbufferBaseSize = 0x80,
};
// Stage flags: bit 0, then bit k + 1 when output k flips its register.
inline constexpr uint32_t sfFullResolution = 0x1;

inline constexpr int32_t kMaxStageInputs = 7;
inline constexpr int32_t kMaxStageOutputs = 8;
inline constexpr int32_t kMaxPredicates = 32;
// Pass defines live in a table that never moves (program keys point at it).
inline constexpr int32_t kMaxPasses = 256;

struct Register {
	MOR::RCPtr<GFXResource> m_resource;
	MOR::RCPtr<GFXResource> m_flipResource;
	MOR::TResourceReference<> m_texture;
	MOR::StrID m_name;
	float m_sizeMultiplier = 0;
	int32_t m_sizeDivisor = 0;
	int32_t m_size = 0;
	int32_t m_writeCounter = 0;
	uint32_t m_registerFlags = 0;
	float m_clearColor[4] = {};
	uint32_t m_resourceFlags = 0;
	uint32_t m_format = 0;

	// The resource a read or write sees at the current write count.
	GFXResource* Current() const { return (m_writeCounter & 1) ? m_flipResource.get() : m_resource.get(); }
};

// "Export Register": the custom name and its seven paths.
struct ExportData {
	MOR::StrID m_custom;
	std::string m_paths[kMaxStageInputs];
};

struct Stage {
	int32_t m_inputs[kMaxStageInputs];
	uint32_t m_inputFormats[kMaxStageInputs] = {};
	int32_t m_outputs[kMaxStageOutputs];
	uint32_t m_outputFormats[kMaxStageOutputs] = {};
	ProgramHandle* m_program = nullptr;
	int32_t m_dispatchX = 0, m_dispatchY = 0;
	uint32_t m_predicateMask = 0;
	uint32_t m_flags = 0;
	MOR::StrID m_name;
	MOR::StrID m_custom;
	std::unique_ptr<ExportData> m_customData;

	Stage()
	{
		std::fill(std::begin(m_inputs), std::end(m_inputs), -1);
		std::fill(std::begin(m_outputs), std::end(m_outputs), -1);
	}
};

// Script definitions, kept until the next PostProc_SetRegistersAndStages.
struct RegisterDef {
	std::string m_name;
	std::string m_sizeMultiplier;
	std::string m_clearColor;
	int32_t m_registerFlags = 0;
	int32_t m_size = 0;
	int32_t m_sizeDivisor = 0;
	int32_t m_format = 0;
	int32_t m_resourceFlags = 0;
	MOR::TResourceReference<> m_texture;
};
struct RegisterRef {
	std::string m_name;
	int32_t m_format = 0;
};
struct StageDef {
	std::string m_predicates;
	std::string m_name;
	std::string m_pass;
	std::string m_custom;
	int32_t m_flags = 0;
	std::vector<RegisterRef> m_inputs;
	std::vector<RegisterRef> m_outputs;
};
struct PassDef {
	MOR::StrID m_shader;
	uint64_t m_variant = 0;
	int32_t m_dispatchX = 0, m_dispatchY = 0;
};

// The graph's state. The definition tables change on the game thread under
// m_lock; the built registers and stages are touched only by the frame task.
struct Graph {
	std::mutex m_lock;
	std::atomic<bool> m_rebuild{false};
	std::atomic<int32_t> m_clearMode{0}; // 0 never built, 1 normal, 2 full clear due
	uint32_t m_defaultFormat = 0;

	std::vector<Register> m_registers;
	std::vector<std::pair<MOR::StrID, int32_t>> m_registerNames; // small: searched linearly
	std::vector<Stage> m_stages;

	std::vector<RegisterDef> m_registerDefs;
	std::vector<StageDef> m_stageDefs;
	std::vector<std::pair<std::string, PassDef>> m_passes;
	std::vector<MOR::StrID> m_shaderList;

	// Frame recording state.
	int32_t m_lastPresentedFrame = -1;
	uint32_t m_activeMask = 0;
	std::vector<uint8_t> m_staging; // the constant block composed per shader stage

	int32_t FindRegister(MOR::StrID name) const;
	void MapRegister(MOR::StrID name, int32_t index);
	void RemoveRegister(int32_t index);
	const PassDef* FindPass(const std::string& name) const;
};

Graph& GetGraph();

// Width and height of a description by its kind: buffers a row, cubes
// square, swap chains and unknown kinds a single texel.
void DescSize(const GFXResourceDesc& desc, uint32_t& width, uint32_t& height);

// The shared define list of post-process programs: "PASS_<NAME>" for variant k.
const ShaderDefine* PostProcessDefines();

// Defines a pass; false (logged) when the define table is full.
bool DefinePass(const std::string& name, MOR::StrID shader, int32_t dispatchX, int32_t dispatchY);
// Asks for a rebuild at the next frame.
void RequestRebuild();

void SetExternalRegister(MOR::StrID name, bool first, bool second, MOR::RCPtr<GFXResource> resource);
void BuildGraph();
void CreateRegisterResources();
void ClearRegisters(TSubmissionQueue& queue);
// False when nothing was recorded or no stage wrote "#BackBuffer".
bool Record(TSubmissionQueue& queue);
void ReleaseAll();
// Drops the built registers and stages (engine post-init).
void ResetBuilt();

// Predicates: an index is made on first use; names past the 32nd have none.
int32_t FindOrCreatePredicate(const std::string& name);
bool IsPredicateSet(const std::string& name);
void SetPredicate(const std::string& name, bool value);
int32_t GetPredicateMaxFps(const std::string& name);
void SetPredicateMaxFps(const std::string& name, int32_t fps);
// Test hook: forgets every predicate.
void ResetPredicates();
uint32_t ActivePredicateWord();
// The max-fps filter of one frame over the active word.
uint32_t FilterPredicates(uint32_t mask, int32_t nowMs);

// The per-frame rebuild request: calls "PP_Rebuild" when a watched variable changed.
void CheckRebuildVariables(lua_State* L);

// --- Built-in custom passes ---

// What a custom stage hands its pass: the views of its inputs and outputs.
struct CustomPassViews {
	const Stage* stage = nullptr;
	MOR::RCPtr<GFXResource> inputs[kMaxStageInputs];
	uint32_t inputCount = 0;
	MOR::RCPtr<GFXResource> outputs[kMaxStageOutputs];
	uint32_t outputCount = 0;
};
using RenderQueueSetup = std::function<void(TGraphicsPass* pass, const TSceneDescr* scene, uint32_t flags)>;

// Runs the stage's built-in pass (its custom name) on the queue; false for
// unknown names and "Empty", which add nothing.
bool RecordCustomPass(TSubmissionQueue& queue, const CustomPassViews& views, TMainScene* scene);
// The set-up a custom pass gives one of the main scene's late queues.
RenderQueueSetup CustomQueueSetup(int32_t queueIndex, const CustomPassViews& views);
// Width, height and depth of a resource by its kind, as "Memory Copy" compares them.
void CustomPassExtent(const GFXResourceDesc& desc, uint32_t (&extent)[3]);

// Writes p + 1 taps of 16 bytes: offset, weight, 0, 0.
void ResolveGaussianWeights(int32_t pairs, float texel, float* destination);

// The 24 named constant blocks, in lookup order.
enum EPostConstant : int32_t {
	pcScreenToWorld,
	pcRenderTargetParams,
	pcViewportData,
	pcDOFNear,
	pcDOFFar,
	pcFxaaParams,
	pcSmaaParams,
	pcBlurDesatParams,
	pcRadialBlurStrength,
	pcBlurTaps,
	pcBlurTint,
	pcHBlurOffsetsAndWeigths,
	pcVBlurOffsetsAndWeigths,
	pcVignette,
	pcChromaticAberration,
	pcBloomParams,
	pcGridParams,
	pcGridBox,
	pcGridIsolineDeltaZ,
	pcMouseData,
	pcContourInnerParams,
	pcScreenTexelSizeInMeters,
	pcFsrUpscaleData,
	pcFsrRcasData,
	kPostConstantCount,
};
extern const char* const kPostConstantNames[kPostConstantCount];

} // namespace PostProcess

// The constant locations of one post-process program, kept on its handle.
class PostShaderData final : public IProgramListener {
public:
	struct Location {
		int32_t offset = -1, type = 0, size = 0;
	};
	PostShaderData() = default;
	void OnProgram(ProgramHandle* handle) override { ReadConstantLayout(handle); }
	void ReadConstantLayout(ProgramHandle* handle);
	static constexpr bool IsOwnedByHandle() { return true; }

	Location m_constants[PostProcess::kPostConstantCount];
};

// Attaches a new PostShaderData to the handle (reading the layout at once
// when it is compiled) and returns it.
PostShaderData* AttachPostShaderData(ProgramHandle* handle);

namespace PostProcess {

// What composing one stage's constants needs.
struct ConstantInputs {
	const Stage* stage = nullptr;
	const PostShaderData* data = nullptr;
	float w = 0, h = 0, fx = 1, fy = 1;
	TBox box;
	const GFXResource* input0 = nullptr;
	const Register* output0 = nullptr;
	int32_t sceneTime = 0;
};
// Fills the block; the blur taps may grow size beyond the constant buffer.
void ComposeConstants(const ConstantInputs& in, uint8_t* block, uint32_t& size);
// "FsrRcasData" for the sharpness.
void FsrRcasConstants(float sharpness, uint32_t (&words)[16]);

} // namespace PostProcess

// The script functions and constants of the graph.
void RegisterEnginePostprocLua(lua_State* L);

// Config variables of the graph.
extern VEX::LuaStr PostProcRAWOutputPath; // "bt.PostProcRAWOutputPath"
extern VEX::LuaInt ContourOuterQueue;     // "bt.ContourOuterQueue"

} // namespace BT
