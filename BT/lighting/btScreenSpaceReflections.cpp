/*
 * Traces screen-space reflections in a compute pass, filters them into the mip chain of the
 * reflection texture and draws the result into the scene colour. CreatePrograms and UpdateTextures
 * prepare the shared SsrState; the frame hook then calls Record, which takes its own references
 * under the lock, queues the trace and passes on to RecordFiltering. Program handles stay null
 * until CreatePrograms finds a shader cache, so it has to run before recording. The settings are
 * read while recording, except the downsample coefficient, which is taken as cached with the
 * textures so that the two agree.
 */
#include "BT/lighting/btScreenSpaceReflections.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>
#include <numbers>

#include "BT/device/reRenderDevice.h"
#include "BT/device/reRenderPass.h"
#include "BT/device/reResourceViews.h"
#include "BT/device/reSlotsLayout.h"
#include "BT/device/reSubmissionGraph.h"
#include "BT/device/reSubmissionQueue.h"
#include "BT/frame/btFrameFeatures.h"
#include "BT/frame/btFrameSettings.h"
#include "BT/frame/btFrameUtils.h"
#include "BT/frame/btHiZ.h"
#include "BT/frame/btRenderConfig.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btScene.h"
#include "BT/lighting/btClustered.h"
#include "BT/lighting/btDeferred.h"
#include "BT/lighting/btSAO.h"
#include "BT/lighting/reEnvironmentMaps.h"
#include "BT/shaders/btPipelineState.h"
#include "BT/shaders/btProgramKey.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/shaders/btShaderProgram.h"
#include "BT/shaders/btShaderRegistry.h"
#include "MOR/core/appConfig.h"

namespace BT {
namespace ScreenSpaceReflections {

namespace {

VEX::LuaInt EnableScreenSpaceReflections("bt.EnableScreenSpaceReflections", 0);
VEX::LuaInt SSRDownsampleCoef("bt.SSRDownsampleCoef", 2);
VEX::LuaInt SSREnableDenoising("bt.SSREnableDenoising", 0);
VEX::LuaInt SSRForceHyperbolicDepth("bt.SSRForceHyperbolicDepth", 0);
VEX::LuaInt SSRTraceHiZ("bt.SSRTraceHiZ", 1);
VEX::LuaInt SSRSkipPixels("bt.SSRSkipPixels", 0);
VEX::LuaFloat SSRZThickness("bt.SSRZThickness", 0.25f);
VEX::LuaFloat SSRZThicknessCoef("bt.SSRZThicknessCoef", 0.02f);
VEX::LuaInt SSRPassBehindPixels("bt.SSRPassBehindPixels", 64);
VEX::LuaFloat SSRPassBehindRoughness("bt.SSRPassBehindRoughness", 0.1f);
VEX::LuaFloat SSRPassBehindMultiplierForRoughness("bt.SSRPassBehindMultiplierForRoughness", 0.05f);
VEX::LuaFloat SSRPassBehindRoughnessForMultiplier("bt.SSRPassBehindRoughnessForMultiplier", 0.9f);
// At zero or below, Record does not take the tile tree path and traces with a full-tile program
// instead.
VEX::LuaFloat SSRThresholdParentDistance("bt.SSRThresholdParentDistance", 0.05f);
VEX::LuaFloat SSRThresholdNormalDegrees("bt.SSRThresholdNormalDegrees", 60.0f);
VEX::LuaInt SSRFullTile8x8("bt.SSRFullTile8x8", 0);
// 1 sets the trace's debug flag, anything above 1 adds the iteration flag, and any positive value
// picks the debug composition.
VEX::LuaInt SSRDebug("bt.SSRDebug", 0);

// A define may appear in two rows that differ in value: variant 0x18 matches TRACE_HIZ, the first
// REFLECT_FULL and REFLECT_TILE as 16, while 0x28 gets the tile as 8. With neither tile bit set,
// REFLECT_RAYS matches. The blur flags live in the second word, apart from the trace and
// composition bits in the first.
constexpr ShaderDefine kSsrDefineTable[] = {
	{"USE_HYPERBOLIC_DEPTH", {0x1, 0}, {0x1, 0}, nullptr},
	{"TRACE_HIZ", {0x8, 0}, {0x8, 0}, nullptr},
	{"REFLECTION_DEBUG", {0x2, 0}, {0x2, 0}, nullptr},
	{"REFLECTION_ITERATIONS", {0x4, 0}, {0x4, 0}, nullptr},
	{"REFLECT_RAYS", {0x00, 0}, {0x30, 0}, nullptr},
	{"REFLECT_FULL", {0x10, 0}, {0x30, 0}, nullptr},
	{"REFLECT_TILE", {0x10, 0}, {0x30, 0}, "16"},
	{"REFLECT_FULL", {0x20, 0}, {0x30, 0}, nullptr},
	{"REFLECT_TILE", {0x20, 0}, {0x30, 0}, "8"},
	{"APPLY_DEBUG", {kApplyDebug, 0}, {kApplyDebug, 0}, nullptr},
	{"SAO", {kApplySao, 0}, {kApplySao, 0}, nullptr},
	{"HGAUSS", {0, kBlurHorizontal}, {0, kBlurHorizontal}, nullptr},
	{"VGAUSS", {0, kBlurVertical}, {0, kBlurVertical}, nullptr},
	{nullptr, {0, 0}, {0, 0}, nullptr},
};

// The denoise shader is absent here because CreatePrograms asks for it with no define table.
const ShaderSetProviderToken s_ssrShaderSet = RegisterShaderSetProvider([](ShaderRegistry& registry) {
	for (const char* shader : {kTraceShader, kApplyShader, kBlurShader})
		registry.Insert(MOR::StrID(shader), kSsrDefineTable);
});

// The breadth-first construction: each entry names a square of the tile by
// its corner and size; its centre pixel becomes a node unless an earlier
// square already took it, and its four quarters follow in the queue.
struct SsrTileTreeTable {
	TileNode nodes[kTileNodeCount];
	SsrTileTreeTable()
	{
		// A child of -1 marks an empty slot, both for the search below and for nodes that end with
		// fewer than four children.
		for (TileNode& node : nodes)
			node = {0, 0, 0, 0, {-1, -1, -1, -1}};
		struct Entry {
			int32_t size, parent, level, x, y;
		};
		// The root is the whole 8 by 8 tile and has no parent. First in, first out order gives
		// coarser levels the lower indices, so a parent comes before its children in the array.
		std::deque<Entry> queue{{8, -1, 0, 0, 0}};
		int count = 0;
		while (!queue.empty()) {
			const Entry entry = queue.front();
			queue.pop_front();
			const int32_t h = entry.size / 2;
			// The root's centre is (4, 4) and its quarters give (6, 6), (2, 6), (2, 2) and (6, 2).
			// At size 1 the half is 0, so the square names its own corner pixel.
			const int32_t px = entry.x + h, py = entry.y + h;
			int index = -1;
			for (int i = 0; i < count; ++i)
				if (nodes[i].x == px && nodes[i].y == py)
					index = i;
			if (index < 0 && count < kTileNodeCount) {
				index = count++;
				nodes[index] = {px, py, entry.parent, entry.level, {-1, -1, -1, -1}};
				if (entry.parent >= 0) {
					// Real indices are above -1, and min_element returns the first of equal
					// values, so this fills the first free slot. Four slots are enough because a
					// node queues its quarters once.
					int32_t* children = nodes[entry.parent].child;
					*std::min_element(children, children + 4) = index;
				}
			}
			// Size 1 ends the descent. Squares of that size are also the ones that can meet a
			// taken pixel: (5, 5), for example, is already the centre of the 2 by 2 square at (4,
			// 4).
			if (entry.size > 1 && index >= 0)
				for (const auto& [cx, cy] : {std::pair{entry.x + h, entry.y + h}, std::pair{entry.x, entry.y + h},
											std::pair{entry.x, entry.y}, std::pair{entry.x + h, entry.y}})
					queue.push_back({h, index, entry.level + 1, cx, cy});
		}
	}
};

const SsrTileTreeTable s_ssrTileTree;

// The module's resources and programs; the resources are swapped between
// frames by UpdateTextures and read by the frame's recording.
struct SsrState {
	// Covers the three resources and cachedCoef; the program arrays are accessed without it.
	std::mutex lock;
	MOR::RCPtr<GFXResource> reflection;
	MOR::RCPtr<GFXResource> trace;
	MOR::RCPtr<GFXResource> tileCounter;
	// Zero means nothing has been built. SsrCoefficient returns at least 1, so the next
	// UpdateTextures then sees a change.
	uint32_t cachedCoef = 0;
	// Indexed directly by the variant bits. Entries with the whole tracer mask set stay null.
	ProgramHandle* tracePrograms[64] = {};
	// Bit 0 of the index stands for ambient obscurance and bit 2 for debug, as ApplyProgramIndex
	// builds it.
	ProgramHandle* applyPrograms[8] = {};
	ProgramHandle* denoiseProgram = nullptr;
	ProgramHandle* blurPrograms[2] = {};
};

SsrState& SsrData()
{
	static SsrState state;
	return state;
}

// Ties the depth pyramid to the reflection texture. The callback locks the state, so it must not
// be run while that lock is held.
const bool s_ssrHiZConsumer = [] {
	g_HiZConsumers[0] = [] { return bool(ReflectionTexture()); };
	return true;
}();

// Its constructor installs the recording hook during static initialisation; the hook does nothing
// until there is an engine with a main view and a scene.
struct SsrFrameHooks {
	SsrFrameHooks()
	{
		g_FrameFeatures.m_recordScreenSpaceReflections = [](TSubmissionQueue& queue) {
			RenderEngine* engine = g_RenderEngine.load();
			if (engine && engine->m_mainView && engine->m_mainView->scene)
				Record(queue, *engine->m_mainView->scene);
		};
	}
} const s_ssrFrameHooks;

// A coefficient below 1 would divide by zero; it is taken as 1.
uint32_t SsrCoefficient()
{
	return uint32_t(std::clamp<int64_t>(SSRDownsampleCoef.m_value, 1, 1 << 16));
}

ProgramHandle* SsrProgram(ShaderCache& cache, const char* shader, const ShaderDefine* defines, uint64_t low,
						  uint64_t high)
{
	ProgramKey key;
	key.flags[0] = low;
	key.flags[1] = high;
	key.defines = defines;
	key.name = MOR::StrID(shader);
	return cache.GetProgram(key, NeutralRenderStateKey());
}

// Record samples this texture and RecordFiltering draws into it, so both go through here to agree
// on the choice.
GFXResource* SsrSceneColor(RenderEngine& engine)
{
	return engine.m_screen ? engine.m_screen.get() : CurrentBackBuffer(engine);
}

// Rounds up by the group size of the program itself, so the count follows the shader: 540 pixels
// in groups of 16 take 34. A reported size of 0 is raised to 1 to keep the division defined.
uint32_t SsrGroups(uint32_t size, ProgramHandle* program, int axis)
{
	const uint32_t group = std::max(ProgramGroupSize(program, axis), 1u);
	return (size + group - 1) / group;
}

MOR::RCPtr<TComputePass> SsrComputePass(TSubmissionQueue& queue)
{
	return MOR::RCPtr<TComputePass>(static_cast<TComputePass*>(queue.m_graph->CreateComputePass(kQueueGraphics)));
}

// Callers still hold their own RCPtr to the pass. Making a second one from the raw pointer relies
// on the reference count living in the pass object.
void SsrAppend(TSubmissionQueue& queue, TRenderPass* pass)
{
	queue.AddPass(MOR::RCPtr<TRenderPass>(pass));
}

// Graphics passes set their viewport: the target's whole size.
void SsrViewport(TGraphicsPass& pass, uint32_t width, uint32_t height)
{
	pass.SetViewport(TBox{0, 0, 0, int32_t(width), int32_t(height), 1}, 0.0f, 1.0f);
}

// The second half of Record: denoise, the blur chain, the composition.
void RecordFiltering(TSubmissionQueue& queue, TMainScene& scene, RenderEngine& engine, const TMainView& view,
					 const MOR::RCPtr<GFXResource>& reflection, const MOR::RCPtr<GFXResource>& trace,
					 uint32_t coefficient, uint32_t sceneWidth, uint32_t sceneHeight)
{
	SsrState& state = SsrData();
	// With denoising on, Record has traced into the trace texture, and this draw moves the
	// filtered result into level 0 of the reflection. It must come before the blur loop, which
	// overwrites the trace texture as scratch.
	if (SSREnableDenoising.m_value) {
		MOR::RCPtr<TGraphicsPass> pass(static_cast<TGraphicsPass*>(queue.m_graph->CreateGraphicsPass()));
		pass->SetRootSignature(SlotsLayoutMiscGraphics);
		TRenderTargetBinding target;
		target.m_resource = reflection;
		pass->SetTargets(0, pass->AddRenderTargets(&target, 1));
		SsrViewport(*pass, reflection->m_desc.m_extent[0], reflection->m_desc.m_extent[1]);
		pass->SetProgram(state.denoiseProgram);
		const TTextureViewDesc input(trace);
		pass->SetTable(TableShaderResources, 3, pass->AddShaderResourceViews(&input, 1));
		Deferred::DrawHelperMesh(pass.get(), Deferred::HelperMeshQuad, 1);
		SsrAppend(queue, pass.get());
	}

	const uint32_t w = reflection->m_desc.m_extent[0], h = reflection->m_desc.m_extent[1];
	const uint32_t mips = ResourceMipCount(reflection->m_desc);
	// At coefficient 1 level 0 stays as traced and the blur starts at level 1. Otherwise level 0
	// is blurred onto itself first. With coefficient 2 and three levels, the reads are from 0, 0,
	// 1 and the writes to 0, 1, 2, so each level builds on the blurred one before it.
	for (uint32_t m = coefficient == 1 ? 1 : 0; m < mips; ++m) {
		const uint32_t x = std::max(1u, w >> m), y = std::max(1u, h >> m);
		// Half a texel of the level being written.
		const float blurConstants[2] = {0.5f / float(x), 0.5f / float(y)};
		static_assert(sizeof blurConstants == kBlurConstantsSize);

		MOR::RCPtr<TComputePass> horizontal = SsrComputePass(queue);
		horizontal->SetRootSignature(SlotsLayoutMiscCompute);
		horizontal->SetRootConstantBuffer(
			0, TSubresourceBinding(queue.UploadBuffer(blurConstants, sizeof blurConstants, kQueueGraphics), 0, 0));
		const TTextureViewDesc source(reflection, MOR::fmt_invalid, uint16_t(m ? m - 1 : 0), 1);
		horizontal->SetTable(TableShaderResources, 1, horizontal->AddShaderResourceViews(&source, 1));
		// The scratch texture has the extents of level 0, so the smaller levels fit in its corner.
		const TUAVViewDesc scratch(trace);
		horizontal->SetTable(TableUnorderedAccess, 2, horizontal->AddUnorderedAccessViews(&scratch, 1));
		horizontal->SetProgram(state.blurPrograms[0]);
		horizontal->Dispatch(SsrGroups(x, state.blurPrograms[0], 0), SsrGroups(y, state.blurPrograms[0], 1), 1);
		SsrAppend(queue, horizontal.get());

		MOR::RCPtr<TComputePass> vertical = SsrComputePass(queue);
		vertical->SetRootSignature(SlotsLayoutMiscCompute);
		const TTextureViewDesc blurred(trace);
		vertical->SetTable(TableShaderResources, 1, vertical->AddShaderResourceViews(&blurred, 1));
		// Going through the scratch texture means that no pass reads and writes the same level,
		// which matters at level 0, where source and target coincide.
		const TUAVViewDesc level(reflection, MOR::fmt_invalid, uint16_t(m));
		vertical->SetTable(TableUnorderedAccess, 2, vertical->AddUnorderedAccessViews(&level, 1));
		vertical->SetProgram(state.blurPrograms[1]);
		vertical->Dispatch(SsrGroups(x, state.blurPrograms[1], 0), SsrGroups(y, state.blurPrograms[1], 1), 1);
		SsrAppend(queue, vertical.get());
	}

	MOR::RCPtr<TGraphicsPass> pass(static_cast<TGraphicsPass*>(queue.m_graph->CreateGraphicsPass()));
	pass->SetRootSignature(SlotsLayoutMiscGraphics);
	TRenderTargetBinding target;
	target.m_resource = SsrSceneColor(engine);
	pass->SetTargets(0, pass->AddRenderTargets(&target, 1));
	SsrViewport(*pass, sceneWidth, sceneHeight);
	// Fetched once, so the program choice and the bound input agree even if the obscurance texture
	// is swapped meanwhile.
	const MOR::RCPtr<GFXResource> obscurance = SAOTexture();
	pass->SetProgram(state.applyPrograms[ApplyProgramIndex(bool(obscurance))]);
	const Clustered::LightsDataTask& lights = Clustered::State();
	// The renderer holds no environment texture of its own here: entry 9
	// stays empty like entries 11 and 13.
	const TTextureViewDesc inputs[13] = {
		TTextureViewDesc(reflection),
		TTextureViewDesc(Deferred::GetGBuffer(Deferred::GBufferNormal)),
		TTextureViewDesc(Deferred::GetGBuffer(Deferred::GBufferBaseColor)),
		TTextureViewDesc(Deferred::GetGBuffer(Deferred::GBufferRM)),
		TTextureViewDesc(engine.m_depth),
		TTextureViewDesc(obscurance),
		TTextureViewDesc(lights.froxelGridTexture),
		TTextureViewDesc(lights.lightIndexTexture),
		TTextureViewDesc(),
		TTextureViewDesc(GetEnvironmentCube(0)),
		TTextureViewDesc(),
		TTextureViewDesc(GetEnvironmentCube(1)),
		TTextureViewDesc(),
	};
	// The count of 13 includes the empty entries; they hold the positions of the inputs after
	// them.
	pass->SetTable(TableShaderResources, 3, pass->AddShaderResourceViews(inputs, 13));
	const TSubresourceBinding buffers[3] = {TSubresourceBinding(view.viewConstantBuffer, 0, 0),
											TSubresourceBinding(scene.constantBuffer, 0, 0),
											TSubresourceBinding(lights.lightDataBuffer, 0, 0)};
	pass->SetTable(TableConstantBuffers, 9, pass->AddConstantBuffers(buffers, 3));
	struct {
		float rays[4][4];
		float inverseSize[2];
		float log2Coefficient;
	} constants = {};
	static_assert(sizeof constants == kApplyConstantsSize);
	ComputeFrustumCornerRays(scene.camera, constants.rays);
	// An absent scene colour leaves the size at 0, which gives 0 here instead of a division by
	// zero.
	constants.inverseSize[0] = sceneWidth ? 1.0f / float(sceneWidth) : 0.0f;
	constants.inverseSize[1] = sceneHeight ? 1.0f / float(sceneHeight) : 0.0f;
	// The downsampling as a number of mip levels: 1 gives 0, 4 gives 2.
	constants.log2Coefficient = std::log2(float(coefficient));
	const TSubresourceBinding uploaded(queue.UploadBuffer(&constants, sizeof constants, kQueueGraphics), 0, 0);
	pass->SetRootConstantBuffer(0, uploaded);
	pass->SetRootConstantBuffer(1, uploaded);
	Deferred::DrawHelperMesh(pass.get(), Deferred::HelperMeshQuad, 1);
	SsrAppend(queue, pass.get());
}

} // namespace

const ShaderDefine* Defines() { return kSsrDefineTable; }

const TileNode* TileTree() { return s_ssrTileTree.nodes; }

// Writes the shader's constant block by byte offset: rays first, then scalars up to the tile tree,
// then three more scalars from 2160 on. The offsets are the contract with the shader, so a value
// cannot be moved on this side alone.
void FillTraceConstants(const TraceFrame& frame, uint8_t (&out)[kTraceConstantsSize])
{
	// Clears the bytes that no write below reaches, so that the upload holds no stack contents.
	std::memset(out, 0, sizeof out);
	// Copies as many bytes as the argument's type has, so the casts at the calls matter: an uncast
	// 8-byte value would run into the next constant.
	auto put = [&out](uint32_t offset, auto value) { std::memcpy(out + offset, &value, sizeof value); };
	std::memcpy(out, frame.rays, sizeof frame.rays);
	const uint32_t c = std::max(frame.coefficient, 1u);
	// The whole part of the base-2 logarithm: 4 gives 2, and 5 gives 2 as well.
	const int32_t levels = std::bit_width(c) - 1;
	put(64, float(frame.width));
	put(68, float(frame.height));
	put(72, float(c));
	put(76, float(SSRSkipPixels.m_value));
	// Pyramid levels left from the one the trace starts on: 11 levels at coefficient 4 leave 9.
	// Signed 64-bit arithmetic lets a missing pyramid give zero or less without wrapping.
	put(80, float(int64_t(frame.pyramidMips) - levels));
	put(84, int32_t(frame.reflectionMips));
	// Unlike the level count above, this keeps the fraction: coefficient 3 gives about 1.585, not
	// 1.
	put(88, std::log2(float(c)));
	const int64_t behind = SSRPassBehindPixels.m_value;
	// A negative setting is a pixel count at 1080 lines, scaled to the frame: -64 at height 2160
	// gives 128. Zero or more is used unscaled.
	const int32_t pixels = behind >= 0 ? int32_t(behind) : int32_t(-behind * int64_t(frame.height) / 1080);
	put(92, pixels);
	put(96, float(SSRThresholdParentDistance.m_value));
	const double angle = double(SSRThresholdNormalDegrees.m_value) * std::numbers::pi / 180.0;
	// The threshold is stored as a cosine, 0.5 for 60 degrees. Beyond 180 degrees the cosine would
	// rise again, so -10 is stored, which lies below every cosine.
	put(100, angle > std::numbers::pi ? -10.0f : float(std::cos(angle)));
	put(104, float(SSRZThickness.m_value));
	put(108, float(SSRZThicknessCoef.m_value));
	std::memcpy(out + kTileTreeOffset, TileTree(), sizeof(TileNode) * kTileNodeCount);
	// Rounded up so that a small positive product still counts as a pixel: 64 times 0.05 is 3.2
	// and becomes 4.
	put(2160, int32_t(std::ceil(float(pixels) * SSRPassBehindMultiplierForRoughness.m_value)));
	put(2164, float(SSRPassBehindRoughnessForMultiplier.m_value));
	put(2168, float(SSRPassBehindRoughness.m_value));
}
static_assert(kTileTreeOffset + sizeof(TileNode) * kTileNodeCount == 2160);

// Hyperbolic depth wins over the pyramid setting, matching Record, which binds no pyramid in that
// case. The tile size bits are left clear; Record adds one when it takes the full-tile path.
uint64_t TraceVariant()
{
	uint64_t variant = SSRForceHyperbolicDepth.m_value ? kTraceHyperbolicDepth
					   : SSRTraceHiZ.m_value          ? kTraceHiZ
													  : 0;
	if (SSRDebug.m_value == 1)
		variant |= kTraceDebug;
	else if (SSRDebug.m_value > 1)
		variant |= kTraceDebug | kTraceIterations;
	return variant;
}

// Obscurance with debug on gives 1 | 4 = 5, the slot that CreatePrograms filled from the same bits
// shifted up by 32.
uint32_t ApplyProgramIndex(bool hasAmbientObscurance)
{
	return (hasAmbientObscurance ? 1u : 0u) | (SSRDebug.m_value > 0 ? 4u : 0u);
}

uint32_t ReflectionMipCount(uint32_t width, uint32_t height)
{
	// The OR has the bit width of the larger side, which is the length of a full mip chain: 960 by
	// 540 gives 10. The setting is held between 1 and that.
	const uint32_t full = uint32_t(std::bit_width(std::max(width | height, 1u)));
	return uint32_t(std::clamp<int64_t>(HDRCubemapMipCount.m_value, 1, full));
}

void CreatePrograms()
{
	ShaderCache* cache = Deferred::ProgramCache();
	if (!cache)
		return;
	SsrState& state = SsrData();
	// Every combination of the six variant bits gets its slot, except those with both tile sizes
	// at once, which name no tracer.
	for (uint64_t v = 0; v < 64; ++v)
		state.tracePrograms[v] = (v & kTraceTracerMask) != kTraceTracerMask
									 ? SsrProgram(*cache, kTraceShader, kSsrDefineTable, v, 0)
									 : nullptr;
	for (uint64_t i = 0; i < 8; ++i)
		state.applyPrograms[i] = SsrProgram(*cache, kApplyShader, kSsrDefineTable, i << 32, 0);
	state.denoiseProgram = SsrProgram(*cache, kDenoiseShader, nullptr, 0, 0);
	state.blurPrograms[0] = SsrProgram(*cache, kBlurShader, kSsrDefineTable, 0, kBlurHorizontal);
	state.blurPrograms[1] = SsrProgram(*cache, kBlurShader, kSsrDefineTable, 0, kBlurVertical);
}

// Rebuilds the resources when the switch or the coefficient has changed. A new render size is not
// compared here, so it takes a forced call.
void UpdateTextures(bool force)
{
	SsrState& state = SsrData();
	const uint32_t coefficient = SsrCoefficient();
	const bool enabled = EnableScreenSpaceReflections.m_value != 0;
	{
		std::lock_guard guard(state.lock);
		// The second test is true when the texture is missing while enabled or present while
		// disabled. An enabled state whose textures could not be made therefore tries again on the
		// next call.
		const bool changed = coefficient != state.cachedCoef || !state.reflection == enabled;
		if (!force && !changed)
			return;
		state.reflection.reset();
		state.trace.reset();
		state.tileCounter.reset();
		state.cachedCoef = coefficient;
		GFXResourceDesc target;
		RenderDevice* device = g_RenderDevice.load();
		if (enabled && device && SceneTargetDesc(target)) {
			uint32_t width = 0, height = 0;
			HiZTextureSize(target, width, height);
			GFXResourceDesc desc;
			desc.Init(kResourceTexture2D);
			desc.m_flags = GFXResourceFlagUsageSRV | GFXResourceFlagUsageUAV;
			desc.m_format = target.m_format;
			// Integer division, so 1920 by 1080 at coefficient 2 gives 960 by 540, and a
			// coefficient above the size still leaves one pixel.
			desc.m_extent[0] = std::max(width / coefficient, 1u);
			desc.m_extent[1] = std::max(height / coefficient, 1u);
			*desc.MipCount() = 1;
			// The trace texture is made before the description gains its mip chain and render
			// target flag, since it needs a single level and is written by compute passes.
			state.trace = device->CreateResource(desc);
			*desc.MipCount() = ReflectionMipCount(desc.m_extent[0], desc.m_extent[1]);
			// The denoise pass draws level 0 as a render target.
			desc.m_flags |= GFXResourceFlagUsageRTV;
			state.reflection = device->CreateResource(desc);
			GFXResourceDesc counter;
			counter.Init(kResourceBuffer);
			counter.m_flags = GFXResourceFlagUsageUAV;
			counter.m_extent[0] = 4;
			counter.m_extent[1] = 4;
			state.tileCounter = device->CreateResource(counter);
		}
	}
	// Outside the lock's scope, because the pyramid callback above calls ReflectionTexture, which
	// locks the same mutex.
	if (!force)
		UpdateHiZBuffer(false);
}

// Tells whether the tile tree tracer can run: it needs a device other than D3D11 whose reflection
// format supports both typed loads and typed stores from an unordered access view.
bool CanTraverseTileTree()
{
	RenderDevice* device = g_RenderDevice.load();
	if (!device || device->m_kind == DeviceKindD3D11)
		return false;
	GFXResourceDesc target;
	const MOR::RCPtr<GFXResource> reflection = ReflectionTexture();
	// Before the texture exists, the scene target's format stands in, since UpdateTextures copies
	// it to the reflection.
	const EDataFormat format = reflection             ? EDataFormat(reflection->m_desc.m_format)
							   : SceneTargetDesc(target) ? EDataFormat(target.m_format)
														 : MOR::fmt_invalid;
	// The format indexes the capability table below, so values outside it are refused first.
	if (uint32_t(format) >= MOR::kDataFormatCount)
		return false;
	const uint8_t both = kFormatTypedUavLoad | kFormatTypedUavStore;
	return (device->m_formatCaps[format] & both) == both;
}

MOR::RCPtr<GFXResource> UploadConstants(TSubmissionQueue& queue, const void* data)
{
	return queue.UploadBuffer(data, kTraceConstantsSize, kQueueGraphics);
}

// Queues the whole effect for a frame, or nothing if the reflection texture, engine, main view or
// graph is absent.
void Record(TSubmissionQueue& queue, TMainScene& scene)
{
	SsrState& state = SsrData();
	MOR::RCPtr<GFXResource> reflection, trace, tileCounter;
	uint32_t coefficient = 1;
	{
		// The references and the coefficient are taken together, so the later sizes and levels
		// match these textures even after a swap.
		std::lock_guard guard(state.lock);
		reflection = state.reflection;
		trace = state.trace;
		tileCounter = state.tileCounter;
		coefficient = std::max(state.cachedCoef, 1u);
	}
	RenderEngine* engine = g_RenderEngine.load();
	if (!reflection || !engine || !engine->m_mainView || !queue.m_graph)
		return;
	const TMainView& view = *engine->m_mainView;
	const bool hyperbolic = SSRForceHyperbolicDepth.m_value != 0;
	// The pyramid pass is queued ahead of the trace that samples its result. Hyperbolic depth
	// reads the depth buffer directly and skips it.
	if (!hyperbolic)
		AddHiZPass(&queue, view, kQueueGraphics);

	GFXResource* color = SsrSceneColor(*engine);
	uint32_t width = 0, height = 0;
	if (color)
		HiZTextureSize(color->m_desc, width, height);
	// The pyramid level nearest the reflection's size: coefficient 4 starts at level 2, a quarter
	// of the width.
	const uint16_t levels = uint16_t(std::bit_width(coefficient) - 1);

	const MOR::RCPtr<GFXResource> pyramid = hyperbolic ? MOR::RCPtr<GFXResource>() : GetHiZTexture();
	const TTextureViewDesc depthInputs[2] = {
		hyperbolic ? TTextureViewDesc(engine->m_depth) : TTextureViewDesc(pyramid, MOR::fmt_invalid, levels),
		hyperbolic ? TTextureViewDesc(engine->m_depth) : TTextureViewDesc(pyramid, MOR::fmt_invalid, 0, 1),
	};
	const uint64_t variant = TraceVariant();
	// The raw trace goes to the intermediate texture when the denoise pass will carry it over, and
	// straight into level 0 of the reflection otherwise.
	const MOR::RCPtr<GFXResource>& output = SSREnableDenoising.m_value ? trace : reflection;

	TraceFrame frame;
	ComputeFrustumCornerRays(scene.camera, frame.rays);
	frame.width = width;
	frame.height = height;
	frame.coefficient = coefficient;
	frame.pyramidMips = pyramid ? ResourceMipCount(pyramid->m_desc) : 0;
	frame.reflectionMips = ResourceMipCount(reflection->m_desc);
	uint8_t constants[kTraceConstantsSize];
	FillTraceConstants(frame, constants);

	MOR::RCPtr<TComputePass> pass = SsrComputePass(queue);
	pass->SetRootSignature(SlotsLayoutMiscCompute);
	pass->SetRootConstantBuffer(0, TSubresourceBinding(UploadConstants(queue, constants), 0, 0));
	const TTextureViewDesc inputs[6] = {
		depthInputs[0],
		depthInputs[1],
		TTextureViewDesc(MOR::RCPtr<GFXResource>(color)),
		TTextureViewDesc(Deferred::GetGBuffer(Deferred::GBufferNormal)),
		TTextureViewDesc(Deferred::GetGBuffer(Deferred::GBufferRM)),
		TTextureViewDesc(GetEnvironmentCube(0)),
	};
	pass->SetTable(TableShaderResources, 1, pass->AddShaderResourceViews(inputs, 6));
	// The counter view is bound on both paths, though the reset below is queued just for the tile
	// tree.
	const TUAVViewDesc outputs[2] = {TUAVViewDesc(output), TUAVViewDesc::Elements(tileCounter, 0, 1)};
	pass->SetTable(TableUnorderedAccess, 2, pass->AddUnorderedAccessViews(outputs, 2));
	const TSubresourceBinding buffers[2] = {TSubresourceBinding(view.viewConstantBuffer, 0, 0),
											TSubresourceBinding(scene.constantBuffer, 0, 0)};
	pass->SetTable(TableConstantBuffers, 3, pass->AddConstantBuffers(buffers, 2));

	// The counter's reset is queued before the trace, so each frame's tile tree trace starts from
	// zero instead of the last frame's count.
	if (SSRThresholdParentDistance.m_value > 0 && CanTraverseTileTree()) {
		MOR::RCPtr<TUploadPass> zero(static_cast<TUploadPass*>(queue.m_graph->CreateUploadPass(kQueueGraphics)));
		const uint32_t zeros = 0;
		zero->UploadBytes(tileCounter.get(), 0, 0, sizeof zeros, &zeros);
		SsrAppend(queue, zero.get());
		pass->SetProgram(state.tracePrograms[variant]);
		// A fixed number of groups, whatever the reflection's size, unlike the full-tile dispatch
		// below, which covers the texture.
		pass->Dispatch(kTileTreeGroups, kTileTreeGroups, 1);
	} else {
		// Exactly one tile bit is added, so the index cannot reach a slot left null for having
		// both.
		ProgramHandle* program = state.tracePrograms[variant | (SSRFullTile8x8.m_value ? kTraceFull8 : kTraceFull16)];
		pass->SetProgram(program);
		pass->Dispatch(SsrGroups(reflection->m_desc.m_extent[0], program, 0),
					   SsrGroups(reflection->m_desc.m_extent[1], program, 1), 1);
	}
	SsrAppend(queue, pass.get());

	RecordFiltering(queue, scene, *engine, view, reflection, trace, coefficient, width, height);
}

// Drops the resources but keeps the programs. Clearing the cached coefficient makes the next
// UpdateTextures count as a change.
void Release()
{
	SsrState& state = SsrData();
	std::lock_guard guard(state.lock);
	state.reflection.reset();
	state.trace.reset();
	state.tileCounter.reset();
	state.cachedCoef = 0;
}

// Returns a counted reference taken under the lock, so the caller's texture outlives a later swap
// or release.
MOR::RCPtr<GFXResource> ReflectionTexture()
{
	SsrState& state = SsrData();
	std::lock_guard guard(state.lock);
	return state.reflection;
}

MOR::RCPtr<GFXResource> TraceTexture()
{
	SsrState& state = SsrData();
	std::lock_guard guard(state.lock);
	return state.trace;
}

MOR::RCPtr<GFXResource> TileCounter()
{
	SsrState& state = SsrData();
	std::lock_guard guard(state.lock);
	return state.tileCounter;
}

// Null for a variant outside the table, for one with both tile bits, and before CreatePrograms has
// run.
ProgramHandle* TraceProgram(uint64_t variant) { return variant < 64 ? SsrData().tracePrograms[variant] : nullptr; }
ProgramHandle* ApplyProgram(uint32_t index) { return index < 8 ? SsrData().applyPrograms[index] : nullptr; }
ProgramHandle* DenoiseProgram() { return SsrData().denoiseProgram; }
// Direction 0 is the horizontal program and 1 the vertical; others give null.
ProgramHandle* BlurProgram(int direction) { return direction == 0 || direction == 1 ? SsrData().blurPrograms[direction] : nullptr; }

} // namespace ScreenSpaceReflections
} // namespace BT
