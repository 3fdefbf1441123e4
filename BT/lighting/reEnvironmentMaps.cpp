/*
 * Blends the specular cubes and diffuse irradiance terms of two environment sets towards the
 * scene's latest values. UpdateEnvironmentMaps copies the view's scene parameters into the shared
 * state, runs UpdateEnvironmentState and copies the blended terms to the engine. A changed input
 * makes the old target the start of a new blend and requests new cubes; a set whose cube has
 * loaded gets compute passes that mix its older and newer cube into its output. The mutex guards
 * the output cubes and blended terms. It is not recursive, so the update holds it in short scopes
 * and never while calling LoadSpecularCube, which takes it too.
 */
#include "BT/lighting/reEnvironmentMaps.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>
#include <utility>

#include "BT/device/reRenderDevice.h"
#include "BT/device/reRenderPass.h"
#include "BT/device/reResourceViews.h"
#include "BT/device/reSlotsLayout.h"
#include "BT/device/reSubmissionGraph.h"
#include "BT/device/reSubmissionQueue.h"
#include "BT/frame/btFrameConstants.h"
#include "BT/frame/btFrameFeatures.h"
#include "BT/frame/btRenderConfig.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btScene.h"
#include "BT/resources/crResourceRequest.h"
#include "BT/resources/reTexture.h"
#include "BT/shaders/btPipelineState.h"
#include "BT/shaders/btProgramKey.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/shaders/btShaderRegistry.h"
#include "MOR/core/appConfig.h"
#include "VEX/script/luaThreads.h"
#include "VEX/world/geSceneParams.h"
#include "VEX/world/geViews.h"

namespace BT {

namespace {

// In thousandths: 250 moves the blended irradiance of set 1 a quarter of the way to that of set 0,
// and 0 leaves it alone. The cubes do not use it.
VEX::LuaInt s_envInteriorExteriorCoef("bt.InteriorExteriorInterpolationCoef", 0);

constexpr uint8_t kEnvAllFaces = 0x3F;
constexpr float kEnvChangeThreshold = 1e-4f;
constexpr uint32_t kEnvGroupSize = 8;
// Bindings of the "MiscCompute" layout.
constexpr uint32_t kEnvConstantsSlot = 0, kEnvTexturesSlot = 1, kEnvTargetSlot = 2;

// The first number of each row equals the CubemapFilter value of the same variant, and
// CubemapFilterProgram puts that value into the key's flags. Renumber both together or the wrong
// variant is built.
const ShaderDefine kEnvDefineTable[] = {
	{"BUILD_THUMBNAIL", {1, 0}, {0x7, 0}, nullptr},
	{"SPECULAR_LD", {2, 0}, {0x7, 0}, nullptr},
	{"SPECULAR_DFG", {3, 0}, {0x7, 0}, nullptr},
	{"SSAA", {4, 0}, {0x7, 0}, nullptr},
	{"CONVERT_PANO", {5, 0}, {0x7, 0}, nullptr},
	{nullptr, {0, 0}, {0, 0}, nullptr},
};

const ShaderSetProviderToken s_envShaderSet = RegisterShaderSetProvider([](ShaderRegistry& registry) {
	registry.Insert(MOR::StrID(kInterpolateCubeMapsShader), kEnvDefineTable);
	registry.Insert(MOR::StrID(kCubemapFilterShader), kEnvDefineTable);
});

// The state is the frame task's; the lock covers the readers on other
// threads (the lighting's binding, tests).
std::mutex s_envLock;
EnvironmentState s_envState;

// Returns a pointer into the shared state, so the caller keeps s_envLock for as long as it uses
// the result.
const EnvironmentMapSlot* EnvSlotOf(int32_t slot, int32_t set)
{
	if (slot < 0 || slot >= EnvironmentState::kSlots || set < 0 || set >= EnvironmentState::kSets)
		return nullptr;
	return &s_envState.m_maps[slot][set];
}

// The GPU cube of a reference, or null while it is not a loaded texture.
MOR::RCPtr<GFXResource> EnvCubeOf(const MOR::TResourceReference<>& reference)
{
	const auto* texture = dynamic_cast<const TTexture*>(reference.Get());
	return texture ? texture->GetGPUTexture() : MOR::RCPtr<GFXResource>();
}

// A NaN difference compares false here and so does not count as a change.
bool EnvIrradianceDiffers(const float (&a)[27], const float (&b)[27])
{
	for (int i = 0; i < 27; ++i)
		if (std::fabs(a[i] - b[i]) > kEnvChangeThreshold)
			return true;
	return false;
}

SpecularCubeLoader s_envLoader = nullptr;

struct EnvFeatureHooks {
	EnvFeatureHooks()
	{
		g_FrameFeatures.m_updateEnvironmentMaps = [](TSubmissionQueue& queue) {
			if (RenderEngine* engine = g_RenderEngine.load())
				UpdateEnvironmentMaps(*engine, queue);
		};
		g_FrameFeatures.m_releaseEnvironmentMaps = [] { ReleaseEnvironmentMaps(); };
	}
} const s_envFeatureHooks;

} // namespace

EnvironmentState& GetEnvironmentState() { return s_envState; }

void SetSpecularCubeLoader(SpecularCubeLoader loader) { s_envLoader = loader; }

// The pointer is copied under the lock because the update may create or drop the output cube
// meanwhile. A set out of range gives null.
MOR::RCPtr<GFXResource> GetEnvironmentCube(int32_t set)
{
	std::lock_guard guard(s_envLock);
	const EnvironmentMapSlot* slot = EnvSlotOf(s_envState.m_slot, set);
	return slot ? slot->m_output : MOR::RCPtr<GFXResource>();
}

// Unlike GetEnvironmentCube, an out-of-range set is clamped: 5 reads set 1.
void GetEnvironmentIrradiance(int32_t set, float (&out)[27])
{
	std::lock_guard guard(s_envLock);
	const int32_t k = std::clamp(set, 0, EnvironmentState::kSets - 1);
	std::copy(std::begin(s_envState.m_out[k]), std::end(s_envState.m_out[k]), out);
}

// Folds the basis constants into the coefficients so that a shader only multiplies by plain
// polynomials. Coefficient 6 belongs to 3z^2 - 1 and therefore feeds two terms, z^2 and the
// constant. The minus signs undo the negative basis functions 1, 3, 5 and 7 of SHAccumulate; the
// two must change together.
void ConvertSHToIrradiance(float (&out)[27], const float (&sh)[27])
{
	const double pi = std::numbers::pi;
	const double d = std::sqrt(15.0) / (4.0 * std::sqrt(pi)), t3 = 3.0 * std::sqrt(5.0) / (4.0 * std::sqrt(pi));
	const double o = 1.0 / (2.0 * std::sqrt(pi)), m = std::sqrt(5.0) / (4.0 * std::sqrt(pi));
	const double f = std::sqrt(3.0) / (2.0 * std::sqrt(pi));
	for (int c = 0; c < 3; ++c) {
		const auto s = [&](int i) { return double(sh[i * 3 + c]); };
		const double terms[9] = {d * s(8),  t3 * s(6), o * s(0) - m * s(6), 2 * d * s(4), -2 * d * s(7),
								 -2 * d * s(5), -f * s(3), -f * s(1),          f * s(2)};
		for (int i = 0; i < 9; ++i)
			out[i * 3 + c] = float(terms[i]);
	}
}

// Works element by element, so out may be the same array as a or b; the interior blend of set 1
// relies on this.
void LerpSH9(const float (&a)[27], const float (&b)[27], float (&out)[27], float t)
{
	for (int i = 0; i < 27; ++i)
		out[i] = a[i] + (b[i] - a[i]) * t;
}

// Keeps whichever cube the picture is closer to as the start of the next blend. At a last factor
// of 0.7 the newer cube moves to m_previous; at 0.3 the older one stays there and the newer is
// dropped.
void StartSpecularCubeLoad(EnvironmentMapSlot& slot, const std::string& path)
{
	if (s_envLoader) {
		if (slot.m_lastBlend >= 0.5f)
			std::swap(slot.m_current, slot.m_previous);
		s_envLoader(slot, path);
		return;
	}
	const MOR::HResourceID id = MOR::GetResourceManager().GetResourceID(path.c_str(), true);
	if (!slot.m_current.Get() && slot.m_current.GetEntry())
		MOR::TResourceReference<>::FromId(slot.m_current.GetEntry()->m_id, slot.m_current);
	// The newer cube starts the next blend once the blend has passed half way.
	if (slot.m_lastBlend >= 0.5f)
		std::swap(slot.m_current, slot.m_previous);
	// Until the new cube arrives the set counts as not loaded and its output and terms stand
	// still. A path without an id leaves it that way.
	slot.m_current.Release();
	if (id)
		MOR::RequestResource(id, slot.m_current);
}

// Holds s_envLock during the load, so an installed SpecularCubeLoader must not call the getters of
// this state.
void LoadSpecularCube(EnvironmentState& state, int32_t slot, const std::string& prefix, int32_t set)
{
	if (slot < 0 || slot >= EnvironmentState::kSlots || set < 0 || set >= EnvironmentState::kSets)
		return;
	std::lock_guard guard(s_envLock);
	StartSpecularCubeLoad(state.m_maps[slot][set], prefix + kSpecularCubeSuffix);
}

// Records one compute pass per mip level for a single face. It reads the factor from m_lastBlend,
// so InterpolateCubeMaps has to store that first.
void InterpolateCubeMapFace(EnvironmentState& state, TSubmissionQueue* queue, EnvironmentMapSlot& slot, int32_t face)
{
	if (!queue || !queue->m_graph)
		return;
	RenderDevice* device = g_RenderDevice.load();
	ShaderCache* cache = device ? device->m_shaderCache : nullptr;
	ProgramHandle* program = nullptr;
	if (cache) {
		ProgramKey key;
		key.defines = kEnvDefineTable;
		key.name = MOR::StrID(kInterpolateCubeMapsShader);
		program = cache->GetProgram(key, NeutralRenderStateKey());
	}
	const TTextureViewDesc sources[2] = {TTextureViewDesc(EnvCubeOf(slot.m_previous)),
										 TTextureViewDesc(EnvCubeOf(slot.m_current))};
	const int32_t levels = std::max(state.m_mipCount, 1);
	for (int32_t level = 0; level < levels; ++level) {
		// Level 0 is 2^(levels - 1) texels wide: 8 levels give 128, 64 and so on down to 1.
		const uint32_t side = (1u << uint32_t(levels - 1)) >> uint32_t(level);
		MOR::RCPtr<TRenderPass> made(queue->m_graph->CreateComputePass(kQueueGraphics));
		auto* pass = static_cast<TComputePass*>(made.get());
		if (!pass)
			return;
		pass->SetRootSignature(SlotsLayoutMiscCompute);
		pass->SetTable(TableShaderResources, kEnvTexturesSlot, pass->AddShaderResourceViews(sources, 2));
		const TUAVViewDesc target(slot.m_output, MOR::fmt_invalid, uint16_t(level), uint16_t(face), 1);
		pass->SetTable(TableUnorderedAccess, kEnvTargetSlot, pass->AddUnorderedAccessViews(&target, 1));
		pass->SetProgram(program);
		struct {
			float level, t;
			uint32_t face, side;
		} constants{float(level), slot.m_lastBlend, uint32_t(face), side};
		static_assert(sizeof constants == 16);
		pass->SetRootConstantBuffer(
			kEnvConstantsSlot,
			TSubresourceBinding(queue->UploadBuffer(&constants, sizeof constants, kQueueGraphics), 0, 0));
		// Rounded up so that small levels still get a group: side 4 gives 1 group, side 128 gives
		// 16.
		const uint32_t groups = (side + kEnvGroupSize - 1) / kEnvGroupSize;
		pass->Dispatch(groups, groups, 1);
		queue->AddPass(std::move(made));
	}
}

void InterpolateCubeMaps(EnvironmentState& state, TSubmissionQueue* queue, EnvironmentMapSlot& slot, int32_t face,
						 float t)
{
	slot.m_lastBlend = t;
	if (slot.m_output) {
		InterpolateCubeMapFace(state, queue, slot, face);
		return;
	}
	RenderDevice* device = g_RenderDevice.load();
	if (!device)
		return;
	GFXResourceDesc desc;
	desc.Init(kResourceCube);
	desc.m_flags = GFXResourceFlagPersistent | GFXResourceFlagUsageSRV | GFXResourceFlagUsageUAV;
	desc.m_format = MOR::fmt_float_r11g11b10;
	// The width follows from the level count so that the last level is one texel: 8 levels make a
	// 128-texel cube.
	desc.m_extent[0] = 1u << uint32_t(std::clamp(state.m_mipCount, 1, 16) - 1);
	desc.m_extent[2] = 0;
	{
		std::lock_guard guard(s_envLock);
		slot.m_output = device->CreateResource(desc);
		if (!slot.m_output)
			return;
	}
	// A new cube has no contents yet, so all faces are filled at once instead of one per frame.
	for (int32_t f = 0; f < 6; ++f)
		InterpolateCubeMapFace(state, queue, slot, f);
}

void UpdateEnvironmentState(EnvironmentState& state, TSubmissionQueue* queue, int32_t mipCount, int32_t interiorCoef)
{
	const int32_t b = std::clamp(state.m_slot, 0, EnvironmentState::kSlots - 1);
	bool changed = false;
	for (int32_t k = 0; k < EnvironmentState::kSets; ++k) {
		// The start time is cached by the first set that sees it change, which is why the flag
		// must carry over to set 1. Coefficients are compared only while nothing else has changed,
		// since a change refreshes both sets anyway.
		if (state.m_start != state.m_cachedStart || state.m_prefix[k] != state.m_cachedPrefix[k]) {
			state.m_cachedPrefix[k] = state.m_prefix[k];
			state.m_cachedStart = state.m_start;
			changed = true;
		} else if (!changed) {
			float irradiance[27];
			ConvertSHToIrradiance(irradiance, state.m_source[k]);
			changed = EnvIrradianceDiffers(irradiance, state.m_current[k]);
		}
	}
	if (changed) {
		// Copies both sets, 2 x 27 floats, and must run before m_current is overwritten below.
		std::copy(&state.m_current[0][0], &state.m_current[0][0] + 54, &state.m_previous[0][0]);
		for (int32_t k = 0; k < EnvironmentState::kSets; ++k) {
			LoadSpecularCube(state, b, state.m_prefix[k], k);
			ConvertSHToIrradiance(state.m_current[k], state.m_source[k]);
			state.m_finishedFaces[b][k] = 0;
		}
	}

	bool resize = state.m_mipCount != mipCount;
	bool loaded[EnvironmentState::kSets];
	for (int32_t k = 0; k < EnvironmentState::kSets; ++k) {
		EnvironmentMapSlot& slot = state.m_maps[b][k];
		// The first cube a set receives has nothing to blend from, so it also serves as the start
		// and the blend shows it unmixed.
		loaded[k] = slot.m_current.Get() != nullptr;
		if (loaded[k] && !slot.m_previous)
			slot.m_previous = slot.m_current;
	}
	// Waits until both sets are loaded; m_mipCount stays unequal until then, so the resize is
	// tried again on the next update.
	resize = resize && loaded[0] && loaded[1];
	if (resize) {
		std::lock_guard guard(s_envLock);
		state.m_mipCount = mipCount;
		state.m_maps[b][0].m_output.reset();
		state.m_maps[b][1].m_output.reset();
	}

	// Unsigned subtraction keeps the difference right when the game time wraps. With start 1000,
	// duration 500 and time 1250 the factor is 0.5.
	const int32_t elapsed = int32_t(uint32_t(state.m_now) - uint32_t(state.m_start));
	const float t = state.m_duration == 0 ? 1.0f
										  : std::clamp(float(elapsed) / float(state.m_duration), 0.0f, 1.0f);
	for (int32_t k = 0; k < EnvironmentState::kSets; ++k) {
		uint8_t& finished = state.m_finishedFaces[b][k];
		if (!loaded[k] || (finished == kEnvAllFaces && !resize))
			continue;
		{
			std::lock_guard guard(s_envLock);
			// Set 0 comes first in the loop because set 1 may then mix in the terms just computed
			// for it.
			LerpSH9(state.m_previous[k], state.m_current[k], state.m_out[k], t);
			if (k == 1)
				LerpSH9(state.m_out[1], state.m_out[0], state.m_out[1], float(interiorCoef) / 1000.0f);
		}
		uint8_t& cursor = state.m_faceCursor[b][k];
		const bool final = state.m_duration <= elapsed;
		uint32_t face = cursor;
		// Normally one pass of the loop, hence one face per frame. After a resize it goes round
		// all six. Faces are marked finished only once the time is up, so each is drawn again with
		// the factor 1 before the set goes idle.
		do {
			InterpolateCubeMaps(state, queue, state.m_maps[b][k], int32_t(face), t);
			if (final)
				finished |= uint8_t(1u << face);
			face = (face + 1) % 6;
		} while (resize && face != cursor);
		cursor = uint8_t((cursor + 1) % 6);
	}
}

void UpdateEnvironmentMaps(RenderEngine& engine, TSubmissionQueue& queue)
{
	VEX::TView* view = FrameView(engine);
	VEX::ViewSet* views = VEX::g_ViewSet;
	if (!view || !views)
		return;
	EnvironmentState& state = s_envState;
	const VEX::SceneParams& params = view->m_sceneParams;
	// The view's index in the view set picks the slot, clamped to the two that exist: view 3
	// shares slot 1.
	state.m_slot = int32_t(std::clamp<ptrdiff_t>(view - &views->m_views[0], 0, EnvironmentState::kSlots - 1));
	state.m_start = params.m_cubemapBlendStart;
	state.m_duration = params.m_cubemapBlendDuration;
	state.m_now = VEX::GameTime();
	for (int32_t k = 0; k < EnvironmentState::kSets; ++k) {
		state.m_prefix[k] = params.m_cubemapNames[k];
		std::copy(std::begin(params.m_cubemapDiffuse[k]), std::end(params.m_cubemapDiffuse[k]), state.m_source[k]);
	}
	UpdateEnvironmentState(state, &queue, int32_t(HDRCubemapMipCount.m_value), int32_t(s_envInteriorExteriorCoef.m_value));
	for (int32_t k = 0; k < EnvironmentState::kSets; ++k)
		for (int i = 0; i < 9; ++i) {
			for (int c = 0; c < 3; ++c)
				engine.m_envDiffuseSH[k][i][c] = state.m_out[k][i * 3 + c];
			engine.m_envDiffuseSH[k][i][3] = 0;
		}
	engine.m_envMapsMipCount = uint8_t(std::clamp(state.m_mipCount, 0, 255));
	if (engine.m_mainView)
		engine.m_mainView->environmentSlot = state.m_slot;
}

const ShaderDefine* EnvironmentMapDefines() { return kEnvDefineTable; }

// The blend factor returns to 0 so that a later load does not swap the emptied references.
void ReleaseEnvironmentMaps()
{
	std::lock_guard guard(s_envLock);
	for (auto& slots : s_envState.m_maps)
		for (EnvironmentMapSlot& slot : slots) {
			slot.m_output.reset();
			slot.m_current.Release();
			slot.m_previous.Release();
			slot.m_lastBlend = 0;
		}
	GetHDRCubemaps() = {};
}

} // namespace BT
