/*
 * Owns the sun shadow map and rebuilds its cascades. Hooks set during static initialisation tie it
 * to the frame: resources are updated, the visible range is split into cascades, and the cascades
 * that are due are cleared and gathered. AddSunShadowPasses then records the depth analysis and
 * the constants, and the analysed range feeds a later split. The map, the cascade setup and the
 * analysed depth are single shared objects. The built count must be reset before each new build,
 * since building appends to it.
 */
#include "BT/frame/btShadowmap.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "BT/cameras/btFrustum.h"
#include "BT/device/reRenderDevice.h"
#include "BT/device/reRenderPass.h"
#include "BT/device/reSlotsLayout.h"
#include "BT/device/reSubmissionGraph.h"
#include "BT/device/reSubmissionQueue.h"
#include "BT/frame/btCascadeFit.h"
#include "BT/frame/btFrameFeatures.h"
#include "BT/frame/btFrameSettings.h"
#include "BT/frame/btObjectGather.h"
#include "BT/frame/btRenderConfig.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btSceneInputs.h"
#include "BT/frame/btSceneVars.h"
#include "BT/frame/btTerrainMinMax.h"
#include "BT/shaders/btPipelineState.h"
#include "BT/shaders/btProgramKey.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/shaders/btShaderRegistry.h"
#include "VEX/script/luaState.h"

namespace BT {

namespace {

// The table is passed on without a count, so the row with the null name has to stay last.
constexpr ShaderDefine kDepthReductionDefines[] = {
	{"STEP_INITIAL", {0, 0}, {1, 0}, nullptr},
	{"STEP_REDUCE", {1, 0}, {1, 0}, nullptr},
	{"PIXEL", {2, 0}, {2, 0}, nullptr},
	{nullptr, {0, 0}, {0, 0}, nullptr},
};

// The name and the table must match those in DepthReductionProgram, which looks the shader up by
// both.
const ShaderSetProviderToken s_depthReductionShaderSet = RegisterShaderSetProvider(
	[](ShaderRegistry& registry) { registry.Insert(MOR::StrID(kDepthReductionShader), kDepthReductionDefines); });

// The 16-bit depth array: persistent, depth target and shader resource.
constexpr uint32_t kCascadeTextureFlags = 25;
// Reversed depth: the far plane is 0.
constexpr float kCascadeClearDepth = 0.0f;

// Holds the reference taken in CreateShadowmap. It is null before creation and after destruction,
// so users test it first.
TShadowmap* s_shadowmap = nullptr;

// Returns null when there is no device or no shader cache yet.
ProgramHandle* DepthReductionProgram(uint64_t flags)
{
	RenderDevice* device = g_RenderDevice.load();
	if (!device || !device->m_shaderCache)
		return nullptr;
	ProgramKey key;
	key.flags[0] = flags;
	key.defines = kDepthReductionDefines;
	key.name = MOR::StrID(kDepthReductionShader);
	return device->m_shaderCache->GetProgram(key, NeutralRenderStateKey());
}

// --- Pass set-up of the three cascade queues ---------------------------------------------

void BindCascadeTarget(TGraphicsPass* pass, const TSceneDescr* scene, uint32_t layout)
{
	// The cast holds because the TShadowmap constructor installs these set-ups on the queues of
	// cascade scenes.
	const auto* cascade = static_cast<const TCascadeShadowScene*>(scene);
	TShadowmap* shadowmap = s_shadowmap;
	if (!shadowmap || !shadowmap->texture)
		return;
	TDepthStencilViewDesc depth;
	depth.m_resource = shadowmap->texture;
	// Each cascade draws into the array layer of its own index.
	depth.m_firstSlice = uint32_t(cascade->cascadeIndex);
	depth.m_sliceCount = 1;
	pass->SetTargets(pass->AddDepthStencil(depth), 0);
	// The viewport spans the whole layer; a reduced cascade resolution is applied through the
	// projection instead.
	const int32_t size = shadowmap->resolution;
	pass->SetViewport(TBox{0, 0, 0, size, size, 1}, 0.0f, 1.0f);
	const MOR::Box& s = cascade->scissor;
	// A z of 0x7FFFFFFF marks the depth range as unused, so x and y decide alone. The empty box
	// that BuildCascade writes by default therefore sets no scissor.
	if (s.min.x < s.max.x && s.min.y < s.max.y &&
		(s.min.z == 0x7FFFFFFF || s.max.z == 0x7FFFFFFF || s.min.z < s.max.z))
		pass->SetScissor(TBox{s.min.x, s.min.y, 0, s.max.x, s.max.y, 1});
	pass->SetRootSignature(layout);
}

void SetupCascadeTerrainPass(TGraphicsPass* pass, const TSceneDescr* scene, uint32_t flags)
{
	// The target is bound at the begin step alone; the input hook below sees each step. The mesh
	// and billboard set-ups follow the same pattern with their own root layouts.
	if (flags == kSceneInputBegin)
		BindCascadeTarget(pass, scene, SlotsLayoutTerrainRender);
	if (g_SceneInputs.m_terrainDepthInputs)
		g_SceneInputs.m_terrainDepthInputs(pass, scene, flags);
}

void SetupCascadeMeshPass(TGraphicsPass* pass, const TSceneDescr* scene, uint32_t flags)
{
	if (flags == kSceneInputBegin)
		BindCascadeTarget(pass, scene, SlotsLayoutDepthOnlyObject);
	BindSceneInputs(pass, scene, flags, nullptr);
}

void SetupCascadeBillboardPass(TGraphicsPass* pass, const TSceneDescr* scene, uint32_t flags)
{
	if (flags == kSceneInputBegin)
		BindCascadeTarget(pass, scene, SlotsLayoutBillboardObject);
	if (g_SceneInputs.m_billboardQueueSetup)
		g_SceneInputs.m_billboardQueueSetup(pass, scene, flags);
}

int32_t CascadeRenderTime()
{
	RenderEngine* engine = g_RenderEngine.load();
	return engine ? int32_t(engine->m_clockMs.load(std::memory_order_relaxed)) : 0;
}

// Clears a run of neighbouring layers in one pass. A count of zero adds nothing, so RunCascadeTask
// can call it without checking.
void AddCascadeClear(TSubmissionQueue& queue, TShadowmap& shadowmap, uint16_t first, uint16_t count)
{
	if (!count || !shadowmap.texture || !queue.m_graph)
		return;
	MOR::RCPtr<TRenderPass> pass(queue.m_graph->CreateClearPass(shadowmap.texture, kQueueGraphics));
	auto* clear = static_cast<TClearPass*>(pass.get());
	if (!clear)
		return;
	TDepthStencilViewDesc target;
	target.m_resource = shadowmap.texture;
	target.m_firstSlice = first;
	target.m_sliceCount = count;
	clear->SetDepthStencilTarget(target);
	queue.AddPass(std::move(pass));
}

// Runs once and chains the first three hooks to those already installed. The previous pointers are
// static so that lambdas without captures, which convert to plain function pointers, can reach
// them. They are called without a null test, so they must be set beforehand. Destruction runs in
// the reverse order of creation.
const bool s_shadowmapHooks = [] {
	static void (*previousCreate)(RenderEngine&, TSubmissionQueue&) = g_FrameFeatures.m_createScenes;
	static void (*previousDestroy)(RenderEngine&) = g_FrameFeatures.m_destroyScenes;
	static void (*previousReset)() = g_FrameFeatures.m_resetShadowScenes;
	g_FrameFeatures.m_createScenes = [](RenderEngine& engine, TSubmissionQueue& queue) {
		previousCreate(engine, queue);
		CreateShadowmap();
	};
	g_FrameFeatures.m_destroyScenes = [](RenderEngine& engine) {
		DestroyShadowmap();
		previousDestroy(engine);
	};
	g_FrameFeatures.m_resetShadowScenes = [] {
		previousReset();
		// BuildCascade takes its slot from this count. Without the reset the slots would fill up
		// and later frames would build nothing.
		if (TShadowmap* shadowmap = s_shadowmap)
			shadowmap->builtCount = 0;
		if (RenderEngine* engine = g_RenderEngine.load(); engine && engine->m_mainView)
			engine->m_mainView->cascadeCount = 0;
	};
	g_FrameFeatures.m_updateShadowmap = [](bool targetsChanged) {
		TShadowmap* shadowmap = s_shadowmap;
		RenderEngine* engine = g_RenderEngine.load();
		if (!shadowmap || !engine)
			return;
		// A negative size counts as 0, which switches the shadow map off.
		shadowmap->resolution = std::max(engine->m_shadowMapSize, 0);
		shadowmap->enabled = shadowmap->resolution != 0;
		shadowmap->UpdateResources(targetsChanged);
	};
	g_FrameFeatures.m_setupCascades = [](TMainScene& scene, float& nearDistance, float& range) {
		// Zeroed first, so each early return reports an empty shadow range.
		nearDistance = range = 0;
		TShadowmap* shadowmap = s_shadowmap;
		if (!shadowmap || !shadowmap->enabled)
			return;
		TCascadeSetup& setup = CascadeSetup();
		if (!setup.Update(*shadowmap, scene))
			return;
		// Read before the cascades are built, because BuildCascade takes the light direction from
		// this field.
		if (RenderEngine* engine = g_RenderEngine.load())
			shadowmap->sunDirection = ShadowmapSunDirection(*engine);
		nearDistance = setup.nearDistance;
		range = setup.range;
	};
	g_FrameFeatures.m_renderShadowMaps = [](TSubmissionQueue& queue) {
		if (TShadowmap* shadowmap = s_shadowmap)
			shadowmap->RunCascadeTask(queue);
	};
	return true;
}();

} // namespace

// --- Records ------------------------------------------------------------------------------

void TAnalysedDepth::SetOff()
{
	// The smallest positive and the largest float leave the camera's own near and far planes in
	// force when TCascadeSetup::Update clamps with them.
	minimum.store(FLT_MIN, std::memory_order_relaxed);
	maximum.store(FLT_MAX, std::memory_order_relaxed);
	minimumChangeTime.store(0, std::memory_order_relaxed);
	maximumChangeTime.store(0, std::memory_order_relaxed);
}

TCascadeShadowScene::~TCascadeShadowScene() = default;

TShadowmap* GetShadowmap() { return s_shadowmap; }

TShadowmap* CreateShadowmap()
{
	// Repeated calls return the existing map without taking another reference.
	if (!s_shadowmap) {
		s_shadowmap = new TShadowmap;
		s_shadowmap->AddRef();
		s_shadowmap->Init();
	}
	return s_shadowmap;
}

void DestroyShadowmap()
{
	// The global is cleared first, so anything that asks during the teardown finds no map. The
	// scene inputs hold their own texture reference and must drop it too.
	if (TShadowmap* shadowmap = std::exchange(s_shadowmap, nullptr)) {
		shadowmap->ReleaseReductionTargets();
		g_SceneInputs.m_shadowMap.reset();
		shadowmap->Release();
	}
}

TCascadeSetup& CascadeSetup()
{
	static TCascadeSetup setup;
	return setup;
}

TAnalysedDepth& AnalysedDepth()
{
	static TAnalysedDepth analysed;
	return analysed;
}

// May be null even with a map, as Init creates the buffer only when a device exists.
GFXResource* SunShadowConstants()
{
	TShadowmap* shadowmap = s_shadowmap;
	return shadowmap ? shadowmap->constants.get() : nullptr;
}

// --- The shadow map -----------------------------------------------------------------------

TShadowmap::TShadowmap()
{
	for (TCascadeShadowScene*& scene : scenes) {
		scene = new TCascadeShadowScene;
		scene->queues[TDepthOnlyScene::kTerrainQueue]->setupPass = SetupCascadeTerrainPass;
		scene->queues[TDepthOnlyScene::kMeshQueue]->setupPass = SetupCascadeMeshPass;
		scene->queues[TDepthOnlyScene::kBillboardQueue]->setupPass = SetupCascadeBillboardPass;
	}
	// The first frame parses the interval list.
	ShadowCSMCascades.m_changed = true;
	ShadowCSMUpdateFrequency.m_changed = true;
	ShadowSDSMEnable.m_changed = true;
}

TShadowmap::~TShadowmap()
{
	for (TCascadeShadowScene*& scene : scenes)
		delete std::exchange(scene, nullptr);
}

void TShadowmap::Init()
{
	if (RenderDevice* device = g_RenderDevice.load()) {
		GFXResourceDesc desc;
		desc.m_flags = GFXResourceFlagUsageCBV;
		desc.Init(kResourceBuffer);
		desc.m_extent[0] = kShadowConstantBytes;
		constants = device->CreateResource(desc);
	}
	for (TCascadeShadowScene* scene : scenes)
		scene->CreateConstantBuffer();
	for (ShadowBias& bias : ShadowBiasTable)
		bias = {0, 0, 0};
	for (int kind : {1, 2, 3})
		ShadowBiasTable[kind] = {0.02f, 7.0f, 0.0002f};
	// Scripts are read last, so their values can replace the defaults set just above.
	if (lua_State* L = VEX::GetMainLuaState())
		ReadShadowBias(L, ShadowBiasTable);
	reduceFirstProgram = DepthReductionProgram(0);
	reduceNextProgram = DepthReductionProgram(1);
}

void TShadowmap::UpdateResources(bool sizeChanged)
{
	const int32_t layers = std::clamp<int32_t>(int32_t(ShadowCSMCascades.m_value), 1, kMaxCascades);
	// The texture is kept when it exists exactly if shadows are enabled and its size and layer
	// count still fit. A disabled map without a texture also counts as a match.
	const bool keep = enabled == bool(texture) &&
					  (!texture || (int32_t(texture->m_desc.m_extent[0]) == resolution &&
									int32_t(texture->m_desc.m_extent[2]) == layers));
	if (!keep) {
		texture.reset();
		RenderDevice* device = g_RenderDevice.load();
		if (resolution != 0 && device) {
			GFXResourceDesc desc;
			desc.Init(kResourceTexture2D);
			desc.m_format = MOR::fmt_unorm16_c1;
			desc.m_flags = kCascadeTextureFlags;
			desc.m_extent[0] = desc.m_extent[1] = uint32_t(resolution);
			desc.m_extent[2] = uint32_t(layers);
			desc.m_clear.m_depthStencil.m_depth = kCascadeClearDepth;
			texture = device->CreateResource(desc);
		}
		// Assigned even when null, so that the scene inputs do not go on using the replaced
		// texture.
		g_SceneInputs.m_shadowMap = texture;
	}
	UpdateDepthReductionChain(*this, sizeChanged);
}

void TShadowmap::ReleaseReductionTargets() { reductionTargets.clear(); }

// --- The cascade setup -------------------------------------------------------------------

float CascadeFirstLength(float w, float o, float m, int32_t n)
{
	double sum = 0;
	for (int32_t i = 0; i < n; ++i)
		sum += (std::pow(double(-o), double(n - i)) - 1) * std::pow(double(m), double(i));
	return sum != 0 ? float(double(-o - 1) * double(w) / sum) : 0.0f;
}

// A short list repeats its last entry: "0,0,200" for four cascades gives 0, 0, 200, 200. An empty
// piece or one without a leading number counts as 0, so the list has at least one value.
void ParseCascadeIntervals(const char* text, int32_t (&intervals)[kMaxCascades], int32_t count)
{
	std::vector<int32_t> values;
	const char* at = text ? text : "";
	for (;;) {
		const char* comma = std::strchr(at, ',');
		const std::string piece(at, comma ? size_t(comma - at) : std::strlen(at));
		// The leading integer part; a value beyond the int32 range saturates.
		const long long value = std::strtoll(piece.c_str(), nullptr, 10);
		values.push_back(int32_t(std::clamp<long long>(value, INT32_MIN, INT32_MAX)));
		if (!comma)
			break;
		at = comma + 1;
	}
	for (int32_t i = 0; i < std::min(count, kMaxCascades); ++i)
		intervals[i] = values[size_t(std::min<int32_t>(i, int32_t(values.size()) - 1))];
}

// A positive percent is a fixed share of the full size; a negative one is a target for shadow time
// relative to scene time, reached by adjusting the current size step by step.
int32_t CascadeResolution(int32_t percent, int32_t full, int32_t minimum, int32_t current, int32_t shadowTime,
						  int32_t sceneTime, int32_t adjustFrames)
{
	const double v = double(percent) * 0.01;
	// Full size is used until a current size and both timings exist. Testing the minimum here also
	// keeps the bounds of the clamp below in order.
	if (v == 0 || current == 0 || shadowTime == 0 || sceneTime == 0 || minimum >= full)
		return full;
	const auto clampSize = [&](double size) {
		// Saturates: a NaN or a size beyond int32 stays in range.
		const double clamped = std::clamp(std::isnan(size) ? double(full) : size, double(minimum), double(full));
		return int32_t(clamped);
	};
	if (v > 0)
		return clampSize(std::trunc(double(full) * v));
	const double target = -v;
	const double ratio = double(shadowTime) / double(sceneTime);
	// A band of 5% around the target stops the size from changing on each small shift in timing.
	if (ratio >= 0.95 * target && ratio <= 1.05 * target)
		return current;
	// Treats GPU time as proportional to area and goes 1 / adjustFrames of the way. At size 2048
	// with target 0.2, ratio 0.4 and 15 frames, the area falls from 4194304 by about 139810, so
	// the new size is 2013.
	double area = double(current) * double(current);
	area += (area * target / ratio - area) / double(std::max<int64_t>(adjustFrames, 1));
	return clampSize(std::trunc(std::sqrt(std::max(area, 0.0))));
}

// Splits the shadowed depth range into cascades, recomputing only when an input differs from the
// stored one. Returns whether the range is non-empty.
bool TCascadeSetup::Update(TShadowmap& shadowmap, const TSceneDescr& mainScene)
{
	const TCamera& camera = mainScene.camera;
	// The three flags are consumed in statements of their own. Inside the long test below,
	// short-circuiting would leave some set and cause another recomputation later.
	const bool frequencyChanged = ShadowCSMUpdateFrequency.m_changed.exchange(false);
	const bool fadeChanged = ShadowFadeOutRangePercent.m_changed.exchange(false);
	const bool centreChanged = ShadowCSMCenterZ.m_changed.exchange(false);
	// The layer count comes from the texture, not the setting; without a texture it is 0 and no
	// cascade becomes active.
	const int32_t E = shadowmap.texture ? int32_t(shadowmap.texture->m_desc.m_extent[2]) : 0;
	const float o = float(std::clamp<int64_t>(ShadowCSMRangeOverlap.m_value, 0, 80)) / 100.0f;
	const float m = float(std::clamp<int64_t>(ShadowCSMRangeMultiplier.m_value, 100, 1000)) / 100.0f;
	const float e = float(ShadowCSMRangeMinimum.m_value);

	TAnalysedDepth& analysed = AnalysedDepth();
	if (!shadowmap.reductionTargets.empty())
		CompensateDepthLatency(*this, camera.GetEye(), camera.GetAxis(2));
	const float analysedMinimum = analysed.minimum.load(std::memory_order_relaxed);
	const float analysedMaximum = analysed.maximum.load(std::memory_order_relaxed);

	// Narrows the camera range to the depths found by the analysis. The far end stays at least the
	// minimum range beyond near, unless the camera's far plane comes first.
	const float near = std::max(camera.m_near, analysedMinimum);
	const float far = std::min(camera.m_far, std::max(analysedMaximum, near + e));
	float D = ShadowRangeOverride.m_value != 0
				  ? float(ShadowRangeOverride.m_value) * 0.001f
				  : float(ShadowmapSceneParam("ShadowRange")) * 0.001f * float(ShadowRangeModifier.m_value) / 100.0f;
	// A strength below 50, that is 0.05, counts as no shadow: the distance drops to 0 and the
	// range ends up empty.
	if (ShadowmapSceneParam("Shadow") < 50)
		D = 0;
	// The range without the depth analysis, used below to shape the last fade.
	const float fadeBase = std::max(std::min(camera.m_far, D) - camera.m_near, 0.0f);
	const float w = std::max(std::min(far, D) - near, 0.0f);

	const int32_t resolution = CascadeResolution(
		int32_t(std::clamp<int64_t>(ShadowCSMResolutionPercent.m_value, INT32_MIN, INT32_MAX)), shadowmap.resolution,
		int32_t(std::clamp<int64_t>(ShadowCSMResolutionMinSize.m_value, INT32_MIN, INT32_MAX)), currentResolution,
		int32_t(RenderStatsExecuteTimeGPUShadowMaps.m_value), int32_t(RenderStatsExecuteTimeGPUScene.m_value),
		int32_t(std::clamp<int64_t>(ShadowCSMResolutionAdjustFrames.m_value, 1, INT32_MAX)));
	const bool resolutionChanged = resolution != currentResolution;
	currentResolution = resolution;

	const bool changed = !computed || o != overlap || w != range || m != multiplier || e != minimum ||
						 E != layerCount || centreChanged || frequencyChanged || fadeChanged || resolutionChanged ||
						 camera.m_fovX != cachedFovX || camera.m_fovY != cachedFovY || near != nearDistance ||
						 far != farDistance;
	if (!changed)
		return range != 0;

	// Parsing fills one interval per layer, so a new layer count needs it as much as a new string.
	if (frequencyChanged || E != layerCount)
		ParseCascadeIntervals(ShadowCSMUpdateFrequency.m_value.c_str(), updateInterval, E);
	computed = true;
	overlap = o, range = w, multiplier = m, minimum = e, layerCount = E;
	cachedFovX = camera.m_fovX, cachedFovY = camera.m_fovY;
	nearDistance = near, farDistance = far;
	activeCount = E;

	const MOR::Matrix4& P = camera.m_projection;
	// Projects a view distance to normalised depth, z divided by w.
	const auto ndcDepth = [&P](float d) { return (P.m[2][2] * d + P.m[2][3]) / (P.m[3][2] * d + P.m[3][3]); };
	const float len0 = CascadeFirstLength(w, o, m, E);
	const float g = float(std::clamp<int64_t>(ShadowFadeOutRangePercent.m_value, 0, 100)) * 0.01f;
	const float centreZ = float(ShadowCSMCenterZ.m_value) * 0.01f;
	float start = near, len = len0, ovl = len0 * o;
	for (int32_t i = 0; i < activeCount; ++i) {
		TCascadeRange& cascade = cascades[i];
		cascade.start = start;
		cascade.end = start + len;
		// Lowers the loop's own bound: a cascade that starts behind the farthest analysed depth is
		// not counted, and the loop ends with this round.
		if (start > analysedMaximum)
			activeCount = i;
		// Depth is reversed, so the far end has the smaller value and belongs in the box minimum.
		const float box[6] = {-1, -1, ndcDepth(cascade.end), 1, 1, ndcDepth(cascade.start)};
		std::copy(box, box + 6, cascade.ndcBox);
		if (ShadowCSMProjectionFit.m_value <= 0)
			cascade.radius = FitCascadeSphere(box, P, cascade.centre, centreZ);
		if (i + 1 >= activeCount) {
			// The last fade shrinks by the distance that the analysed range stops short of the
			// full one. It is held between 0 and the fade percentage of this cascade's length.
			const float tail = g * std::pow(m, float(E)) * CascadeFirstLength(fadeBase, o, m, E) -
							   (fadeBase - (near + w - camera.m_near));
			cascade.fade = std::min(g * len, std::max(0.0f, tail));
		} else {
			// Inner cascades fade over exactly the stretch they share with the next one.
			cascade.fade = ovl;
		}
		// The next cascade begins inside this one by the overlap. In the example of
		// CascadeFirstLength it starts 99 after the first, which is 110 long.
		start += len - ovl;
		const float next = len * m;
		ovl = (next - ovl) * o;
		len = next;
	}
	// Done after the loop, so the fitted box keeps the analysed near distance. The first cascade
	// then reaches back to the camera, and the last ends exactly at the range without summed
	// rounding errors.
	cascades[0].start = camera.m_near;
	if (activeCount > 0)
		cascades[activeCount - 1].end = near + w;
	return range != 0;
}

// --- Building the cascades -----------------------------------------------------------------

TCascadeShadowScene* TShadowmap::BuildCascade(std::unique_ptr<TObjectGatherTask>& gatherTask, int32_t index)
{
	TCascadeSetup& setup = CascadeSetup();
	if (builtCount >= kMaxCascades || index < 0 || index >= kMaxCascades)
		return nullptr;
	TCascadeShadowScene& scene = *scenes[builtCount];
	for (TRenderQueue* queue : scene.queues)
		queue->Clear();
	scene.flags = 0;
	scene.cascadeIndex = index;
	scene.camera.m_transform.m_scale = 1.0f;
	scene.camera.m_fovX = scene.camera.m_fovY = float(2 * setup.currentResolution);

	TCascadeRange& cascade = setup.cascades[index];
	const int32_t now = CascadeRenderTime();
	// With an interval of 100 ms, a last update at 1000 and a clock of 1060, the layer is kept. If
	// the clock has gone backwards, the stored time is pulled down to it, so the cascade does not
	// wait for the old time to come round again.
	if (int64_t(now) - cascade.lastUpdate < setup.updateInterval[index]) {
		cascade.lastUpdate = std::min(cascade.lastUpdate, now);
		return &scene;
	}

	RenderEngine* engine = g_RenderEngine.load();
	const TSceneDescr* main = engine && engine->m_mainView ? engine->m_mainView->scene.get() : nullptr;
	if (!main)
		return nullptr;
	const TCamera& mainCamera = main->camera;
	MOR::Pointf light = -sunDirection;
	// Rounds each component down to a step, so shadows hold still while the sun moves within it:
	// with 50 the step is 0.05 and 0.337 becomes 0.30. A nearly vertical light is left alone.
	if (const int64_t snap = SunDirSnapping.m_value; snap != 0 && std::sqrt(light.x * light.x + light.y * light.y) > 0.0001f) {
		const float G = float(snap) * 0.001f;
		light = {std::floor(light.x / G) * G, std::floor(light.y / G) * G, std::floor(light.z / G) * G};
	}
	MOR::Matrix4 viewProjection, inverse;
	MOR::Matrix4x4Product(viewProjection, mainCamera.m_projection, mainCamera.m_view);
	// A matrix that cannot be inverted falls back to identity.
	if (!MOR::InvertMatrix4x4(&inverse, viewProjection))
		inverse = MOR::Matrix4::Identity();

	TFrustum receiver;
	FrustumFromBox(receiver, cascade.ndcBox, viewProjection);
	// Without a terrain there is no floor at all.
	float floor = -FLT_MAX;
	if (engine->m_terrainMinMax && engine->m_terrainMinMax->m_nodes) {
		// Minimum and maximum start inverted, so the first height found replaces both.
		float heights[2] = {FLT_MAX, -FLT_MAX};
		const TMinMaxView view{&receiver, heights};
		const MOR::Pointf eye = mainCamera.GetEye();
		const float position[2] = {eye.x, eye.y};
		engine->m_terrainMinMax->Query(&view, 1, position, nullptr);
		floor = heights[0];
	}
	const float extrude = float(ShadowFrustumExtrude.m_value);
	BuildCasterVolume(scene.frustum, cascade.ndcBox, receiver, inverse, light, extrude, floor);
	// The level-of-detail volume extrudes by a share of the caster distance: a ratio of 50 with
	// 3000 gives 1500, and 100 makes the two equal.
	BuildCasterVolume(scene.lodFrustum, cascade.ndcBox, receiver, inverse, light,
					  float(ShadowReceiversRatio.m_value) * extrude / 100.0f, floor);

	scene.flags = (RenderTerrain.m_value && RenderTerrainShadows.m_value) ? 0x10C : 0x0C;
	if (RenderBillboards.m_value && RenderBillboardShadows.m_value)
		scene.flags |= kSceneBillboards;

	// The scene is reused between frames, so an earlier scissor has to be cleared before the fit
	// decides.
	scene.scissor = MOR::Box{{0, 0, 0x7FFFFFFF}, {0, 0, 0x7FFFFFFF}};
	if (ShadowCSMProjectionFit.m_value > 0) {
		MOR::Box scissor;
		const float ratio = resolution > 0 ? float(setup.currentResolution) / float(resolution) : 1.0f;
		SetCascadeTightProjection(cascade.ndcBox, viewProjection, sunDirection, resolution, ratio,
								  ShadowCSMProjectionFit.m_value == 1, scene, scissor);
		if (ShadowCSMScissorEnable.m_value != 0)
			scene.scissor = scissor;
	} else {
		SetCascadeSphereProjection(cascade.ndcBox, inverse, light, cascade.radius, cascade.centre[2],
								   setup.currentResolution, scene);
	}
	// Comes after the projection is chosen, so that the constants describe the final camera.
	WriteSceneCameraConstants(scene, resolution, resolution);

	// Set only on a real redraw; the early returns above leave the cascade due.
	cascade.lastUpdate = now;
	// The caller owns the task and must keep it alive until it has waited for it.
	gatherTask = std::make_unique<TObjectGatherTask>(&scene);
	const MOR::Pointf eye = mainCamera.GetEye();
	gatherTask->patchQuery = {eye.x, eye.y, 0};
	SubmitGatherTask(*gatherTask);
	return &scene;
}

// Builds the cascades from near to far and stops at the first that lies beyond the range or cannot
// be built. Gathering runs in tasks meanwhile, and the count is published to the main view once
// they have finished.
void TShadowmap::RunCascadeTask(TSubmissionQueue& queue)
{
	TCascadeSetup& setup = CascadeSetup();
	const int32_t n = std::min(setup.activeCount, kMaxCascades);
	std::unique_ptr<TObjectGatherTask> gatherTasks[kMaxCascades];
	TCascadeShadowScene* built[kMaxCascades] = {};
	uint16_t first = 0, count = 0;
	for (int32_t i = 0; i < n; ++i) {
		if (setup.cascades[i].start >= setup.nearDistance + setup.range)
			break;
		TCascadeShadowScene* scene = BuildCascade(gatherTasks[i], i);
		if (!scene)
			break;
		built[i] = scene;
		++builtCount;
		// Runs of redrawn layers share one clear.
		if (scene->flags & kCascadeRendered) {
			if (count == 0)
				first = uint16_t(i);
			++count;
		} else {
			AddCascadeClear(queue, *this, first, count);
			first = uint16_t(i + 1);
			count = 0;
		}
	}
	AddCascadeClear(queue, *this, first, count);
	// The gather tasks are freed when this method returns, so they must finish first. Each scene
	// is then waited on as a task of its own.
	for (int32_t i = 0; i < kMaxCascades; ++i)
		if (gatherTasks[i]) {
			MOR::RenderTasks.Wait(gatherTasks[i].get());
			MOR::RenderTasks.Wait(built[i]);
		}
	if (RenderEngine* engine = g_RenderEngine.load(); engine && engine->m_mainView)
		engine->m_mainView->cascadeCount = builtCount;
}

// Runs once the main depth buffer is available for analysis. The constants follow, and they add
// nothing when no cascade was built.
void AddSunShadowPasses(TSubmissionQueue& queue, const TMainView& view, uint8_t depthQueue)
{
	TShadowmap* shadowmap = s_shadowmap;
	RenderEngine* engine = g_RenderEngine.load();
	// Without shadows nothing reads the analysed range.
	if (!shadowmap || !engine || !shadowmap->enabled)
		return;
	shadowmap->AnalyzeDepthBuffer(queue, view, engine->m_depth.get(), depthQueue);
	shadowmap->UpdateConstants(queue);
}

} // namespace BT
