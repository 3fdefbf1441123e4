/*
 * Runs auto exposure as frame hooks around one file-level object, which exists between
 * CreateAutoExposure and DestroyAutoExposure. The setup hook calls Update, which settles the mode
 * and which measurement resource is kept; the record hook calls AddPasses, which relies on that
 * choice and queues the compute work. In a measuring mode the scene is first reduced to a
 * histogram or a mip chain, then an adaptation pass turns that into the exposure, with the adapted
 * luminance as the state carried from frame to frame. With exposure fixed, a single pass writes a
 * constant instead. Scene parameters are read again for each recording, so they can override the
 * configured mode for a frame.
 */
#include "BT/lighting/btAutoExposure.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "BT/device/reRenderDevice.h"
#include "BT/device/reRenderPass.h"
#include "BT/device/reResourceViews.h"
#include "BT/device/reSlotsLayout.h"
#include "BT/device/reSubmissionGraph.h"
#include "BT/device/reSubmissionQueue.h"
#include "BT/frame/btFrameFeatures.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/lighting/btEnginePostproc.h"
#include "BT/shaders/btPipelineState.h"
#include "BT/shaders/btProgramKey.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/shaders/btShaderProgram.h"
#include "BT/shaders/btShaderRegistry.h"
#include "MOR/core/appConfig.h"
#include "VEX/world/geSceneParams.h"
#include "VEX/world/geViews.h"

namespace BT {

namespace {

VEX::CachedLuaInt s_aeMode("bt.AutoExposureMode", 1);
VEX::LuaInt s_aeHistogramBins("bt.AutoExposureHistogramBins", 128);
VEX::LuaInt s_aeHistogramTileSize("bt.AutoExposureHistogramTileSize", 4);

// The first number of each entry is the variant that Init puts in flags[0] of the program key, so
// the entries must agree with EAutoExposurePass. The null name ends the table.
constexpr ShaderDefine kAutoExposureDefines[] = {
	{"PASS_SCENE_LUMINANCE", {0, 0}, {7, 0}, nullptr},
	{"PASS_SCENE_EYE_ADAPT", {1, 0}, {7, 0}, nullptr},
	{"PASS_CONST_LUMINANCE", {2, 0}, {7, 0}, nullptr},
	{"PASS_BUILD_LUMINANCE_HISTOGRAM", {3, 0}, {7, 0}, nullptr},
	{"PASS_DEBUG", {4, 0}, {7, 0}, nullptr},
	{nullptr, {0, 0}, {0, 0}, nullptr},
};

const ShaderSetProviderToken s_aeShaderSet = RegisterShaderSetProvider(
	[](ShaderRegistry& registry) { registry.Insert(MOR::StrID(kAutoExposureShader), kAutoExposureDefines); });

std::unique_ptr<AutoExposure> s_autoExposure;

constexpr uint32_t kAeMaxTileSize = 256;
constexpr float kAeAdaptedStart = -20.0f;

MOR::RCPtr<GFXResource> AeTexture(uint32_t size, uint32_t flags, float clear = 0.0f)
{
	RenderDevice* device = g_RenderDevice.load();
	if (!device)
		return {};
	GFXResourceDesc desc;
	desc.Init(kResourceTexture2D);
	desc.m_flags = flags;
	desc.m_format = MOR::fmt_float32_c1;
	desc.m_extent[0] = desc.m_extent[1] = size;
	// The clear value belongs to the resource description: the clear pass queued in Init is given
	// no colour of its own.
	desc.m_clear.m_color[0] = clear;
	if (flags & GFXResourceFlagGenerateMips)
		desc.m_extent[3] = 0; // the full chain
	return device->CreateResource(desc);
}

// The lit scene: "#screen", or the back buffer without one.
MOR::RCPtr<GFXResource> AeSceneTexture(uint32_t& width, uint32_t& height)
{
	// Without a scene both sizes stay 0, which gives the histogram pass zero groups and the
	// adaptation a target rank of 0.
	width = height = 0;
	RenderEngine* engine = g_RenderEngine.load();
	if (!engine)
		return {};
	MOR::RCPtr<GFXResource> scene = engine->m_screen ? engine->m_screen : engine->m_backBuffer;
	if (scene) {
		width = scene->m_desc.m_extent[0];
		height = scene->m_desc.m_extent[1];
	}
	return scene;
}

// Division rounded up, so that a partly covered group at the edge is still dispatched: 1080 pixels
// at 32 per group give (1080 + 31) / 32 = 34 groups.
uint32_t AeGroups(uint64_t extent, uint64_t perGroup) { return uint32_t((extent + perGroup - 1) / perGroup); }

// Reads a scene parameter of the view being rendered. An unknown name gives 0, and without views
// or an engine the built-in defaults answer.
int32_t AeSceneParam(const char* name, int32_t time)
{
	VEX::ViewSet* views = VEX::g_ViewSet;
	const RenderEngine* engine = g_RenderEngine.load();
	const VEX::TSceneParamHandle* handle = VEX::FindBuiltinSceneParamHandle(name);
	if (!handle)
		return 0;
	if (!views || !engine) {
		static const VEX::SceneParams s_defaults;
		return s_defaults.GetParamComponent(*handle, 0, time);
	}
	// There are two views to choose from: a negative index falls back to the low bit of the
	// default view, and a larger one is held to 1, so 3 reads view 1.
	const int32_t index = engine->m_viewIndex < 0 ? (views->m_defaultView & 1) : std::min(engine->m_viewIndex, 1);
	return views->m_views[index].m_sceneParams.GetParamComponent(*handle, 0, time);
}

// One compute pass of the variant on the graphics queue.
void AeAddPass(TSubmissionQueue& queue, ProgramHandle* program, const void* constants, uint32_t constantsSize,
			   const std::vector<TTextureViewDesc>& reads, const std::vector<TUAVViewDesc>& writes,
			   const uint32_t (&groups)[3])
{
	MOR::RCPtr<TRenderPass> made(queue.m_graph->CreateComputePass(kQueueGraphics));
	auto* pass = static_cast<TComputePass*>(made.get());
	pass->SetRootSignature(SlotsLayoutMiscCompute);
	pass->SetProgram(program);
	// The root slots are fixed by position: 0 constants, 1 the read table, 2 the write table. An
	// empty input leaves its slot unset, as the constant-exposure pass does with its reads.
	if (constantsSize)
		pass->SetRootConstantBuffer(0, TSubresourceBinding(queue.UploadBuffer(constants, constantsSize, kQueueGraphics),
														   0, 0));
	if (!reads.empty())
		pass->SetTable(TableShaderResources, 1, pass->AddShaderResourceViews(reads.data(), uint32_t(reads.size())));
	if (!writes.empty())
		pass->SetTable(TableUnorderedAccess, 2, pass->AddUnorderedAccessViews(writes.data(), uint32_t(writes.size())));
	pass->Dispatch(groups[0], groups[1], groups[2]);
	queue.AddPass(std::move(made));
}

// Constructing the static object below installs the hooks at program start. They may run while no
// exposure object exists, hence the null tests.
struct AeFeatureHooks {
	AeFeatureHooks()
	{
		g_FrameFeatures.m_setupAutoExposure = [] {
			if (s_autoExposure)
				s_autoExposure->Update();
		};
		g_FrameFeatures.m_recordAutoExposure = [](TSubmissionQueue& queue) {
			if (s_autoExposure)
				s_autoExposure->AddPasses(queue);
		};
	}
} const s_aeFeatureHooks;

} // namespace

const ShaderDefine* AutoExposureDefines() { return kAutoExposureDefines; }

AutoExposure* GetAutoExposure() { return s_autoExposure.get(); }

void DestroyAutoExposure() { s_autoExposure.reset(); }

void CreateAutoExposure(TSubmissionQueue& queue)
{
	s_autoExposure = std::make_unique<AutoExposure>();
	s_autoExposure->Init(queue);
}

void AutoExposure::Init(TSubmissionQueue& queue)
{
	m_exposure = AeTexture(1, GFXResourceFlagUsageSRV | GFXResourceFlagUsageUAV);
	PostProcess::SetExternalRegister(MOR::StrID("#Exposure"), true, false, m_exposure);
	m_adaptedLuminance = AeTexture(1, GFXResourceFlagPersistent | GFXResourceFlagUsageUAV, kAeAdaptedStart);
	// Cleared only here: afterwards the adaptation pass alone writes this texture, so clearing it
	// again would restart the adaptation.
	if (m_adaptedLuminance && queue.m_graph)
		queue.AddPass(MOR::RCPtr<TRenderPass>(queue.m_graph->CreateClearPass(m_adaptedLuminance, kQueueGraphics)));
	RenderDevice* device = g_RenderDevice.load();
	ShaderCache* cache = device ? device->m_shaderCache : nullptr;
	// The variant number is both the key's flag and the index in m_programs, which AddPasses looks
	// up by EAutoExposurePass. Without a shader cache the entries stay null.
	for (uint32_t variant = 0; variant < 5; ++variant) {
		if (!cache)
			break;
		ProgramKey key;
		key.flags[0] = variant;
		key.defines = kAutoExposureDefines;
		key.name = MOR::StrID(kAutoExposureShader);
		m_programs[variant] = cache->GetProgram(key, NeutralRenderStateKey());
	}
}

void AutoExposure::Update()
{
	m_mode = s_aeMode.m_value;
	s_aeMode.m_changed = false;
	// Mode 0 leaves the measurement resources as they are; AddPasses does not touch them in that
	// mode, and a later switch back can reuse them.
	if (m_mode == 0)
		return;
	if (m_mode == 1) {
		const int64_t bins = s_aeHistogramBins.m_value;
		// The buffer holds one 4-byte counter per bin, so 128 bins take 512 bytes. It is remade
		// only when the bin count differs, and a count of 0 or less drops it, which makes
		// AddPasses skip the histogram build.
		if (bins <= 0) {
			m_histogram.reset();
		} else if (!m_histogram || m_histogram->m_desc.BufferSize() / 4 != uint64_t(bins)) {
			m_histogram.reset();
			if (RenderDevice* device = g_RenderDevice.load()) {
				GFXResourceDesc desc;
				desc.Init(kResourceBuffer);
				desc.m_flags = GFXResourceFlagUsageSRV | GFXResourceFlagUsageUAV;
				desc.m_format = MOR::fmt_uint32_c1;
				desc.m_extent[0] = uint32_t(bins) * 4;
				m_histogram = device->CreateResource(desc);
			}
		}
		m_luminance.reset();
	} else if (m_mode == 2) {
		if (!m_luminance)
			m_luminance = AeTexture(kAutoExposureLuminanceSize,
									GFXResourceFlagGenerateMips | GFXResourceFlagUsageSRV | GFXResourceFlagUsageUAV);
		m_histogram.reset();
	} else {
		m_histogram.reset();
		m_luminance.reset();
	}
}

void AutoExposure::AddPasses(TSubmissionQueue& queue)
{
	if (!queue.m_graph)
		return;
	RenderEngine* engine = g_RenderEngine.load();
	const int32_t time = engine ? engine->m_presentedGameTime.load(std::memory_order_relaxed) : 0;
	uint32_t width = 0, height = 0;
	const MOR::RCPtr<GFXResource> scene = AeSceneTexture(width, height);
	// The scene's switch changes only this local mode. m_mode and the resources stay, so measuring
	// resumes as soon as the parameter is cleared.
	const int64_t mode = AeSceneParam("AutoExposureDisable", time) == 1 ? 0 : m_mode;

	if (mode == 1 && m_histogram) {
		// The counters are zeroed by an upload queued ahead of the build pass; otherwise counts of
		// earlier frames would remain in the buffer.
		const std::vector<uint8_t> zeros(m_histogram->m_desc.BufferSize());
		MOR::RCPtr<TUploadPass> upload(static_cast<TUploadPass*>(queue.m_graph->CreateUploadPass(kQueueGraphics)));
		upload->UploadBytes(m_histogram.get(), 0, 0, uint32_t(zeros.size()), zeros.data());
		queue.AddPass(MOR::RCPtr<TRenderPass>(upload.get()));
		// A tile of no pixels would make no thread cover anything.
		const int32_t tile = int32_t(std::clamp<int64_t>(s_aeHistogramTileSize.m_value, 1, kAeMaxTileSize));
		const int32_t constants[2] = {tile, tile};
		ProgramHandle* program = m_programs[AutoExposureBuildHistogram];
		// One thread answers for a tile, so a group covers its thread count times the tile size.
		// With 8 threads across and a tile of 4, a width of 1920 needs 1920 / 32 = 60 groups.
		const uint32_t groups[3] = {AeGroups(width, uint64_t(ProgramGroupSize(program, 0)) * uint32_t(tile)),
									AeGroups(height, uint64_t(ProgramGroupSize(program, 1)) * uint32_t(tile)), 1};
		AeAddPass(queue, program, constants, sizeof constants, {TTextureViewDesc(scene)},
				  {TUAVViewDesc::Elements(m_histogram, 0, -1)}, groups);
	}
	if (mode == 2 && m_luminance) {
		const int32_t* rect = engine ? engine->m_viewportRect : nullptr;
		const float vw = rect ? float(std::max(rect[2] - rect[0], 0)) : 0.0f;
		const float vh = rect ? float(std::max(rect[3] - rect[1], 0)) : 0.0f;
		const float w = float(std::max(width, 1u)), h = float(std::max(height, 1u));
		const float last = float(kAutoExposureLuminanceSize - 1);
		// A step and a half-pixel offset in texture coordinates. Offset plus 511 steps is (vw -
		// 0.5) / w, so for a 1920-wide viewport in a 1920-wide scene the samples run from 0.5 /
		// 1920 to 1919.5 / 1920, the centres of the first and last pixels.
		const float constants[4] = {(vw - 1) / (w * last), (vh - 1) / (h * last), 0.5f / w, 0.5f / h};
		ProgramHandle* program = m_programs[AutoExposureSceneLuminance];
		const uint32_t groups[3] = {AeGroups(kAutoExposureLuminanceSize, ProgramGroupSize(program, 0)),
									AeGroups(kAutoExposureLuminanceSize, ProgramGroupSize(program, 1)), 1};
		AeAddPass(queue, program, constants, sizeof constants, {TTextureViewDesc(scene)},
				  {TUAVViewDesc(m_luminance)}, groups);
		// Has to follow the luminance pass, since the smaller mips are derived from the level it
		// writes.
		queue.AddPass(MOR::RCPtr<TRenderPass>(queue.m_graph->CreateMipGenPass(m_luminance, kQueueGraphics)));
	}
	if (mode != 0) {
		const int32_t dark = AeSceneParam("AutoExposureDarknessIgnorance", time);
		const int32_t bright = AeSceneParam("AutoExposureBrightnessIgnorance", time);
		// Biases and limits are exponents of two in fixed point: a key bias of 1000000 doubles, as
		// does a luminance limit of 10000. The target rank is the middle of the band left after
		// ignoring the darkest and brightest percentages, as a pixel count: ignoring 80 dark and 2
		// bright gives 89 %, or 1845504 of 1920 x 1080 pixels.
		struct {
			float keyBias, minLuminance, maxLuminance, timeStep, speedBright, speedDark;
			int32_t targetRank, mode;
		} constants{
			std::exp2(float(AeSceneParam("AutoExposureKeyBias", time)) / 1000000),
			std::exp2(float(AeSceneParam("AutoExposureLumMin", time)) / 10000),
			std::exp2(float(AeSceneParam("AutoExposureLumMax", time)) / 10000),
			engine ? float(engine->m_cpuFrameTime) / 100000 : 0.0f,
			float(AeSceneParam("AutoExposureAdaptSpeedBright", time)) / 100,
			float(AeSceneParam("AutoExposureAdaptSpeedDark", time)) / 100,
			int32_t(((100.0 - dark - bright) * 0.5 + dark) / 100 * double(width) * double(height)),
			int32_t(mode),
		};
		// The struct is uploaded byte for byte as the shader's constants, so its field order and
		// size are part of that interface.
		static_assert(sizeof constants == 32);
		const uint32_t groups[3] = {1, 1, 1};
		// Both measurements are passed in a fixed order although Update keeps at most one of them;
		// the mode in the constants tells the shader which applies.
		AeAddPass(queue, m_programs[AutoExposureEyeAdapt], &constants, sizeof constants,
				  {TTextureViewDesc(m_luminance), TTextureViewDesc::Elements(m_histogram, 0, -1)},
				  {TUAVViewDesc(m_exposure), TUAVViewDesc(m_adaptedLuminance)}, groups);
	} else {
		// GlobalExposure is in hundredths of a stop around a base of 0.25: 0 gives 0.25, 100 gives
		// 0.5 and -100 gives 0.125.
		const float exposure = 0.25f * std::exp2(float(AeSceneParam("GlobalExposure", time)) * 0.01f);
		const uint32_t groups[3] = {1, 1, 1};
		AeAddPass(queue, m_programs[AutoExposureConstLuminance], &exposure, sizeof exposure, {},
				  {TUAVViewDesc(m_exposure)}, groups);
	}
}

} // namespace BT
