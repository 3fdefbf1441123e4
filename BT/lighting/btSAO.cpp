/*
 * Turns the "bt." obscurance settings and the current view into queued compute work.
 * SAOCreatePrograms fills the program array, SAOUpdateResources makes or drops the texture pair,
 * and SAOAddPasses records the passes from them. All share one SAOState, whose lock guards the two
 * textures but not the program handles, so the programs have to be in place before passes are
 * recorded. A non-null SAOTexture also serves as the signal that the depth pyramid is needed.
 */
#include "BT/lighting/btSAO.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "BT/device/reRenderDevice.h"
#include "BT/device/reRenderPass.h"
#include "BT/device/reResourceViews.h"
#include "BT/device/reSlotsLayout.h"
#include "BT/device/reSubmissionGraph.h"
#include "BT/device/reSubmissionQueue.h"
#include "BT/frame/btHiZ.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btScene.h"
#include "BT/lighting/btDeferred.h"
#include "BT/shaders/btPipelineState.h"
#include "BT/shaders/btProgramKey.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/shaders/btShaderRegistry.h"
#include "MOR/core/appConfig.h"
#include "VEX/world/geSceneParams.h"
#include "VEX/world/geViews.h"

namespace BT {

namespace {

VEX::LuaInt EnableScreenSpaceAmbientObscurance("bt.EnableScreenSpaceAmbientObscurance", 0);
VEX::LuaInt SAOQuality("bt.SAOQuality", 1);
VEX::LuaInt SAOMipBase("bt.SAOMipBase", 0);
VEX::LuaInt SAOQueue("bt.SAOQueue", 2);


// Each row holds a value and a mask over the two flag words. Quality 1 has the variant 0x101:
// under mask 0x301 it matches HIGH, and under mask 0x3 it matches PASS_SAO. The blur variant 0x2
// leaves nothing under 0x301, so it gets no quality define.
constexpr ShaderDefine kSAODefineTable[] = {
	{"PASS_SAO", {0x1, 0}, {0x3, 0}, nullptr},
	{"PASS_BILATERAL", {0x2, 0}, {0x3, 0}, nullptr},
	{"LOW", {0x001, 0}, {0x301, 0}, nullptr},
	{"HIGH", {0x101, 0}, {0x301, 0}, nullptr},
	{"ULTRA", {0x201, 0}, {0x301, 0}, nullptr},
	{nullptr, {0, 0}, {0, 0}, nullptr},
};

const ShaderSetProviderToken s_saoShaderSet = RegisterShaderSetProvider(
	[](ShaderRegistry& registry) { registry.Insert(MOR::StrID(kSAOShader), kSAODefineTable); });

// Written between frames by the resource update, read by the frame's passes.
struct SAOState {
	// Covers the two textures; the program handles are read and written without it.
	std::mutex lock;
	MOR::RCPtr<GFXResource> obscurance;
	MOR::RCPtr<GFXResource> blur;
	// Slots 0 to 2 hold the obscurance programs by quality, slot 3 the blur.
	ProgramHandle* programs[4] = {};
};

// The state is built on the first call, so code running during static initialisation can use it
// whatever the order of the files.
SAOState& SAOData()
{
	static SAOState state;
	return state;
}

// The depth pyramid lives while the obscurance texture does.
const bool s_saoHiZConsumer = [] {
	// Slot 0 belongs to the reflections. The callback takes the state's lock through SAOTexture,
	// so it must not run on a thread that already holds that lock.
	g_HiZConsumers[1] = [] { return bool(SAOTexture()); };
	return true;
}();

// Reads the "SSAO" scene parameter at the presented game time. An unknown parameter gives 0, which
// turns the strength constant to zero; without views or an engine the value comes from
// default-built parameters.
int32_t SAOSceneStrength()
{
	const VEX::TSceneParamHandle* handle = VEX::FindBuiltinSceneParamHandle("SSAO");
	const RenderEngine* engine = g_RenderEngine.load();
	const int32_t time = engine ? engine->m_presentedGameTime.load(std::memory_order_relaxed) : 0;
	VEX::ViewSet* views = VEX::g_ViewSet;
	if (!handle)
		return 0;
	if (!views || !engine) {
		static const VEX::SceneParams s_saoDefaults;
		return s_saoDefaults.GetParamComponent(*handle, 0, time);
	}
	// A negative view index falls back to the low bit of the default view, and others are capped
	// at 1: index 3 reads view 1, while -1 with default view 2 reads view 0.
	const int32_t index = engine->m_viewIndex < 0 ? (views->m_defaultView & 1) : std::min(engine->m_viewIndex, 1);
	return views->m_views[index].m_sceneParams.GetParamComponent(*handle, 0, time);
}

// One compute pass of the module with its shared bindings.
void AddSAOPass(TSubmissionQueue& queue, uint8_t selector, ProgramHandle* program, const TTextureViewDesc* inputs,
				uint32_t inputCount, const MOR::RCPtr<GFXResource>& output, const void* constants,
				uint32_t constantsSize, const TSubresourceBinding (&buffers)[2], const uint32_t (&groups)[2])
{
	MOR::RCPtr<TRenderPass> made(queue.m_graph->CreateComputePass(selector));
	auto* pass = static_cast<TComputePass*>(made.get());
	pass->SetRootSignature(SlotsLayoutMiscCompute);
	const TUAVViewDesc target(output);
	// The table positions 2, 1 and 3 go with the root signature set above; the reflection trace
	// binds its outputs, inputs and buffers at the same ones.
	pass->SetTable(TableUnorderedAccess, 2, pass->AddUnorderedAccessViews(&target, 1));
	pass->SetTable(TableShaderResources, 1, pass->AddShaderResourceViews(inputs, inputCount));
	pass->SetTable(TableConstantBuffers, 3, pass->AddConstantBuffers(buffers, 2));
	pass->SetRootConstantBuffer(0, TSubresourceBinding(queue.UploadBuffer(constants, constantsSize, kQueueGraphics), 0, 0));
	pass->SetProgram(program);
	pass->Dispatch(groups[0], groups[1], 1);
	queue.AddPass(std::move(made));
}

} // namespace

const ShaderDefine* SAODefines() { return kSAODefineTable; }

int SAOQualityIndex()
{
	// The clamp also keeps the index off slot 3, the blur program: a setting of 7 gives 2.
	return int(std::clamp<int64_t>(SAOQuality.m_value, 0, 2));
}

void SAOCreatePrograms()
{
	ShaderCache* cache = Deferred::ProgramCache();
	if (!cache)
		return;
	SAOState& state = SAOData();
	ProgramKey key;
	key.defines = kSAODefineTable;
	key.name = MOR::StrID(kSAOShader);
	for (int i = 0; i < 4; ++i) {
		key.flags[0] = i < 3 ? SAOObscuranceVariant(i) : kSAOBlurVariant;
		state.programs[i] = cache->GetProgram(key, NeutralRenderStateKey());
	}
}

void SAOUpdateResources(bool forced)
{
	SAOState& state = SAOData();
	const bool enabled = EnableScreenSpaceAmbientObscurance.m_value != 0;
	GFXResourceDesc target;
	uint32_t width = 0, height = 0;
	if (SceneTargetDesc(target))
		HiZTextureSize(target, width, height);
	// A shift of 32 or more on a 32-bit size is undefined, hence the bound. With a base of 1, 1920
	// by 1080 becomes 960 by 540.
	const int shift = int(std::clamp<int64_t>(SAOMipBase.m_value, 0, 31));
	width >>= shift;
	height >>= shift;
	{
		std::lock_guard guard(state.lock);
		// The extents are compared only when the texture's presence agrees with the setting, so an
		// enabled state has a texture to dereference here.
		if (!forced && bool(state.obscurance) == enabled &&
			(!enabled || (state.obscurance->m_desc.m_extent[0] == width && state.obscurance->m_desc.m_extent[1] == height)))
			return;
		// Both go before anything is made, so switching off or having no device leaves the pair
		// empty.
		state.obscurance.reset();
		state.blur.reset();
		RenderDevice* device = g_RenderDevice.load();
		if (enabled && device) {
			GFXResourceDesc desc;
			desc.Init(kResourceTexture2D);
			desc.m_flags = GFXResourceFlagUsageSRV | GFXResourceFlagUsageUAV;
			desc.m_format = MOR::fmt_float16_c2;
			desc.m_extent[0] = std::max(width, 1u);
			desc.m_extent[1] = std::max(height, 1u);
			*desc.MipCount() = 1;
			state.obscurance = device->CreateResource(desc);
			state.blur = device->CreateResource(desc);
		}
	}
	// Called after the lock is released, because this module's pyramid callback takes the same
	// non-recursive mutex.
	if (!forced)
		UpdateHiZBuffer(false);
}

void SAOAddPasses(TSubmissionQueue& queue, const TSceneDescr& scene)
{
	SAOState& state = SAOData();
	MOR::RCPtr<GFXResource> obscurance, blur;
	{
		// The local references keep this pair usable for the whole recording even if an update
		// swaps the state's textures.
		std::lock_guard guard(state.lock);
		obscurance = state.obscurance;
		blur = state.blur;
	}
	RenderEngine* engine = g_RenderEngine.load();
	const TMainView* view = scene.view ? scene.view : engine ? engine->m_mainView.get() : nullptr;
	if (!obscurance || !blur || !view || !queue.m_graph)
		return;
	// The low two bits of the setting land in the top of the byte: the default 2 becomes 0x80.
	const uint8_t selector = uint8_t(SAOQueue.m_value << 6);
	const int m = int(std::clamp<int64_t>(SAOMipBase.m_value, 0, 31));
	const MOR::RCPtr<GFXResource> pyramid = GetHiZTexture();
	// Elements 3 and 4 are the far edges and 0 and 1 the near ones. An inverted rectangle is held
	// to zero before the unsigned cast could make it huge.
	const uint32_t vw = uint32_t(std::max(view->viewRect[3] - view->viewRect[0], 0)) >> m;
	const uint32_t vh = uint32_t(std::max(view->viewRect[4] - view->viewRect[1], 0)) >> m;
	const uint32_t tw = pyramid ? pyramid->m_desc.m_extent[0] >> m : 0;
	const uint32_t th = pyramid ? pyramid->m_desc.m_extent[1] >> m : 0;
	const float fw = float(vw), fh = float(vh);
	const float ratio[2] = {tw ? fw / float(tw) : 0.0f, th ? fh / float(th) : 0.0f};
	const MOR::Matrix4& p = scene.camera.m_projection;
	const float p00 = p.m[0][0], p11 = p.m[1][1], p32 = p.m[3][2];
	// Entries 4 to 7 are scale and offset pairs: pixel x from 0 to fw maps to -p32/p00 up to
	// p32/p00, while y runs the other way, from p32/p11 down. The last entry takes the strength as
	// a percentage, so 50 becomes 0.5.
	const float constants[12] = {
		fw - 1,
		fh - 1,
		ratio[0],
		ratio[1],
		2 * p32 / (p00 * fw),
		-p32 / p00,
		-2 * p32 / (p11 * fh),
		p32 / p11,
		tw ? 1.0f / float(tw) : 0.0f,
		th ? 1.0f / float(th) : 0.0f,
		std::max(fw - 1, fh - 1) * p00,
		float(SAOSceneStrength()) * 0.01f,
	};
	static_assert(sizeof constants == kSAOConstantsSize);
	const TSubresourceBinding buffers[2] = {TSubresourceBinding(view->viewConstantBuffer, 0, 0),
											TSubresourceBinding(scene.constantBuffer, 0, 0)};
	// Rounded up so that a partial group covers the edge: 961 pixels need 121 groups of 8.
	const uint32_t groups[2] = {(vw + kSAOGroupSize - 1) / kSAOGroupSize, (vh + kSAOGroupSize - 1) / kSAOGroupSize};

	const TTextureViewDesc inputs[2] = {TTextureViewDesc(pyramid, MOR::fmt_invalid, uint16_t(m)),
										TTextureViewDesc(Deferred::GetGBuffer(Deferred::GBufferNormal))};
	AddSAOPass(queue, selector, state.programs[SAOQualityIndex()], inputs, 2, obscurance, constants, sizeof constants,
			   buffers, groups);

	struct {
		float size[4];
		int32_t direction[2];
	} blurConstants = {{fw - 1, fh - 1, ratio[0], ratio[1]}, {1, 0}};
	static_assert(sizeof blurConstants == kSAOBlurConstantsSize);
	const TTextureViewDesc first(obscurance);
	AddSAOPass(queue, selector, state.programs[3], &first, 1, blur, &blurConstants, sizeof blurConstants, buffers,
			   groups);
	blurConstants.direction[0] = 0;
	blurConstants.direction[1] = 1;
	const TTextureViewDesc second(blur);
	// This pass ends in the texture that SAOTexture hands out. It has to follow the horizontal
	// one, which still reads the unblurred values from there.
	AddSAOPass(queue, selector, state.programs[3], &second, 1, obscurance, &blurConstants, sizeof blurConstants,
			   buffers, groups);
}

void SAOReleaseResources()
{
	SAOState& state = SAOData();
	std::lock_guard guard(state.lock);
	state.obscurance.reset();
	state.blur.reset();
}

MOR::RCPtr<GFXResource> SAOTexture()
{
	SAOState& state = SAOData();
	std::lock_guard guard(state.lock);
	return state.obscurance;
}

MOR::RCPtr<GFXResource> SAOBlurTexture()
{
	SAOState& state = SAOData();
	std::lock_guard guard(state.lock);
	return state.blur;
}

} // namespace BT
