// The module "reRainRenderer": the rain's settings, resources and frame step.
#include "BT/weather/reRainRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "BT/device/reGFXResource.h"
#include "BT/device/reRenderDevice.h"
#include "BT/device/reRenderPass.h"
#include "BT/device/reSubmissionGraph.h"
#include "BT/device/reSubmissionQueue.h"
#include "BT/frame/btFrameConstants.h"
#include "BT/frame/btFrameFeatures.h"
#include "BT/frame/btFrameUtils.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btRenderWorld.h"
#include "BT/frame/btScene.h"
#include "BT/frame/btSceneInputs.h"
#include "BT/shaders/btPipelineState.h"
#include "BT/shaders/btProgramKey.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/shaders/btShaderRegistry.h"
#include "BT/terrain/btTerrainRender.h"
#include "BT/weather/reRainOcclusion.h"
#include "BT/weather/reWind.h"
#include "MOR/math/crRandom.h"
#include "MOR/grids/crHierarchicalGrid.h"
#include "MOR/math/crPoint.h"
#include "VEX/world/geSceneParams.h"
#include "VEX/world/geTerrain.h"
#include "VEX/world/geViews.h"
#include "MOR/core/appConfig.h"

namespace BT {

// Turns the scene's rain parameters and the quality settings into GPU resources and, each frame,
// into compute and draw passes. A static installer hooks the functions into the frame feature
// table; they share one resource record and one active flag, which the allowed check sets and the
// later steps read. Settings are applied first and rebuild the resources when they change. The
// frame step then advances ripples and streaks, and the wet ground and streak draws read the
// textures it leaves. Passes run in the order they are added to the queue's graph, so the order of
// calls matters.
VEX::CachedLuaInt RainQuality("bt.RainQuality", 1);
VEX::CachedLuaInt RainStreaksCount("bt.RainStreaksCount", 131072);
VEX::CachedLuaInt RainRipplesMapsMaxSize("bt.RainRipplesMapsMaxSize", 2048);
VEX::CachedLuaInt RainNewRipplesMapCellSize("bt.RainNewRipplesMapCellSize", 128);
VEX::CachedLuaInt RainOcclusionMapMaxSize("bt.RainOcclusionMapMaxSize", 4096);
// This and the wind multiplier are plain variables without a change flag: they are read where they
// are used, so a new value takes effect on the next frame step without a rebuild. The cached ones
// above go through RainApplySettings instead.
VEX::LuaInt RainRipplesPixelsPerMeter("bt.RainRipplesPixelsPerMeter", 128);
VEX::LuaInt RainWindDirectionMultiplier("bt.RainWindDirectionMultiplier", 4000);

namespace {

constexpr char kRainStreaksShader[] = "RainStreaks.fx";
constexpr char kRainRipplesShader[] = "RainRipples.fx";
// The programs' thread groups, as the effects declare them.
constexpr uint32_t kRainRippleGroup = 8, kRainStreakGroup = 256;
// The ripple programs read the drops as one constant block of this size.
constexpr uint32_t kRainDropBlockBytes = 16384;

// The values must agree with the numbers RainProgramVariants composes: pass values 4 and 8 lie
// within the field 12, quality values 16 to 80 within the field 112. Variant 36, for example, is 4
// + 32, the simulate pass at high quality. The null entry ends the list.
constexpr ShaderDefine kRainDefines[] = {
	{"FINAL_OUTPUT", {1, 0}, {1, 0}, nullptr},		{"TEMPORAL_UPSCALER", {2, 0}, {2, 0}, nullptr},
	{"PASS_SIMULATE", {4, 0}, {12, 0}, nullptr},	{"PASS_DRAW", {8, 0}, {12, 0}, nullptr},
	{"QUALITY_ULTRA", {16, 0}, {112, 0}, nullptr},	{"QUALITY_HIGH", {32, 0}, {112, 0}, nullptr},
	{"QUALITY_MEDIUM", {48, 0}, {112, 0}, nullptr}, {"QUALITY_LOW", {64, 0}, {112, 0}, nullptr},
	{"QUALITY_VERY_LOW", {80, 0}, {112, 0}, nullptr}, {nullptr, {0, 0}, {0, 0}, nullptr},
};

// A shader that is already registered keeps its entry, since the insert runs only after a failed
// lookup.
const ShaderSetProviderToken s_rainShaderSet = RegisterShaderSetProvider([](ShaderRegistry& registry) {
	for (const char* shader : {kRainStreaksShader, kRainRipplesShader})
		if (!registry.Find(MOR::StrID(shader)))
			registry.Insert(MOR::StrID(shader), kRainDefines);
});

RainResources s_rain;
// Written through RainSetActive from the allowed hook and read by the occlusion, update and draw
// steps, so those follow the answer last given there.
bool s_rainActive = false;

void RainClear(TSubmissionQueue& queue, const MOR::RCPtr<GFXResource>& resource)
{
	if (resource && queue.m_graph)
		queue.AddPass(MOR::RCPtr<TRenderPass>(queue.m_graph->CreateClearPass(resource, kQueueGraphics)));
}

// Counts the levels down to one texel: 1024 is halved ten times and gives 11. Sizes of 1 or less
// give 1.
int32_t RainMipCount(int32_t size)
{
	int32_t mips = 1;
	while (size > 1) {
		size >>= 1;
		++mips;
	}
	return mips;
}

// The clamped Gaussian pair of a drop's strength: NaN reads 0.
float RainUnitClamp(float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); }

// A member of the engine's frame constant block, which the materials read
// as "FrameParams".
void RainPutFrameConstant(const char* member, const void* data, size_t bytes)
{
	RenderEngine* engine = g_RenderEngine.load();
	const ConstantSlot* slot = SceneConstantLayout.Find(MOR::StrID(member).m_id);
	if (engine && slot)
		std::memcpy(engine->m_frameConstants + slot->m_offset, data, std::min(size_t(slot->m_size), bytes));
}

const VEX::SceneParams* RainSceneParams()
{
	const RenderEngine* engine = g_RenderEngine.load();
	const VEX::TView* view = engine ? FrameView(*engine) : nullptr;
	return view ? &view->m_sceneParams : nullptr;
}

// Reads the first component at the given time. A missing view or an unknown name reads 0, which
// for "RainEnable" means no rain and for "RainDropsCount" no drops.
int32_t RainParamInt(const VEX::SceneParams* params, const char* name, int32_t time)
{
	const VEX::TSceneParamHandle* handle = VEX::FindBuiltinSceneParamHandle(name);
	return params && handle ? params->GetParamComponent(*handle, 0, time) : 0;
}

struct RainFeatureInstaller {
	RainFeatureInstaller()
	{
		// Applying the settings first fills the applied copy that the build reads. With nothing
		// built yet it returns before its own rebuild, so the build and the texture load happen
		// here, once.
		g_FrameFeatures.m_createRainResources = [](TSubmissionQueue& queue) {
			RainApplySettings(queue, false);
			if (!s_rain.built) {
				RainBuildResources(queue);
				RainLoadStreakTextures();
			}
		};
		g_FrameFeatures.m_releaseRainResources = [] {
			RainReleaseResources();
			DestroyWindModifierSet();
		};
		g_FrameFeatures.m_updateRainSettings = RainApplySettings;
		// Besides answering, this stores the result as the active flag, so it has to run before
		// the frame's other rain hooks for them to see this frame's state.
		g_FrameFeatures.m_rainAllowed = [](int32_t gameTime) {
			const bool allowed = RainAllowed(gameTime);
			RainSetActive(allowed);
			return allowed;
		};
		g_FrameFeatures.m_recordRainMainScene = [](TSubmissionQueue& queue, int32_t width, int32_t height) {
			const RenderEngine* engine = g_RenderEngine.load();
			RainUpdate(queue, width, height, engine ? engine->m_presentedAnimTime : 0);
		};
		g_FrameFeatures.m_drawRainStreaks = [](TSubmissionQueue& queue, TMainScene* scene, GFXResource* const* outputs,
											   uint32_t outputCount, GFXResource* const* inputs, uint32_t inputCount) {
			RainDrawStreaks(queue, scene, outputCount ? outputs[0] : nullptr, inputCount ? inputs[0] : nullptr);
		};
		g_FrameFeatures.m_drawRainWetGround = [](TSubmissionQueue& queue, TMainScene& scene) {
			const RenderEngine* engine = g_RenderEngine.load();
			RainDrawWetGround(queue, scene, engine ? engine->m_presentedGameTime.load(std::memory_order_relaxed) : 0);
		};
		// Gathering is skipped while it does not rain, which saves the extra scene's work.
		g_FrameFeatures.m_prepareRainOcclusion = [](TMainScene& scene) {
			if (s_rainActive)
				RainGatherOcclusion(scene);
		};
	}
} s_rainFeatureInstaller;

} // namespace

const RainQualityLevel& RainQualityRow(int32_t quality)
{
	return kRainQualityLevels[std::clamp(quality, 0, 4)];
}

// Derives each size from the settings and the quality row. With the defaults (row 1) 131072
// streaks become 65536, ripples 2048 / 2 = 1024, the cell map (1024 + 127) / 128 = 8 cells a side,
// occlusion 2048 and slices 9 * 4 * 10 = 360. A zero divisor in the row switches that map off and
// avoids a division by zero.
RainSizes RainComputeSizes(const RainSettings& settings)
{
	const RainQualityLevel& q = RainQualityRow(settings.quality);
	RainSizes sizes;
	const int32_t count = std::max(settings.streaksCount, 0);
	sizes.streaks = count / q.streakDivisor;
	// Rounds up where the line before rounds down: 5 streaks at divisor 2 give 2 there and 3 here.
	sizes.dispatchStreaks = (count + q.streakDivisor - 1) / q.streakDivisor;
	sizes.rippleSize = q.rippleDivisor ? std::max(settings.ripplesMapsMaxSize, 0) / q.rippleDivisor : 0;
	const int32_t cell = std::max(settings.newRipplesMapCellSize, 1);
	sizes.cellMapSize = (sizes.rippleSize + cell - 1) / cell;
	sizes.occlusionSize = q.occlusionDivisor ? std::max(settings.occlusionMapMaxSize, 0) / q.occlusionDivisor : 0;
	// Each quotient is truncated before multiplying: row 3 has steps of 2 and 2, so 9 / 2 = 4, 4 /
	// 2 = 2, and 4 * 2 * 5 = 40 slices.
	sizes.slices = (9 / q.horizontalStep) * (4 / q.verticalStep) * q.oscillations;
	// Five floats for each slice, one per view-set block.
	sizes.scaleBytes = 20 * sizes.slices;
	return sizes;
}

std::array<uint32_t, 6> RainProgramVariants(int32_t quality, bool upscaler)
{
	// Quality 1 gives (1 + 1) * 16 = 32, so the streak update is 36 and the streak draw 40. The
	// ripple step is 4 (simulate), the output 1 and the final step 5, which is both. Wet ground is
	// 8, plus 2 with the upscaler; RainApplySettings tests that bit to notice a switch.
	const uint32_t row = uint32_t(std::clamp(quality, 0, 4) + 1) * 16;
	return {4 + row, 8 + row, 4, 1, 5, upscaler ? 10u : 8u};
}

RainResources& GetRainResources() { return s_rain; }

void RainSetActive(bool active) { s_rainActive = active; }

// Refuses as long as a load batch exists, even a finished one. RainApplySettings deletes finished
// batches, so it has to keep running for rain to start after a load.
bool RainAllowed(int32_t gameTime)
{
	if (RainLoadBatchExists() || !s_rain.built)
		return false;
	return RainParamInt(RainSceneParams(), "RainEnable", gameTime) != 0;
}

// Builds from the applied settings. The ripple and occlusion members are left untouched when their
// size is 0, so on a rebuild RainReleaseResources must come first or the old maps would stay
// bound.
void RainBuildResources(TSubmissionQueue& queue)
{
	RainResources& r = s_rain;
	const RainQualityLevel& q = RainQualityRow(r.applied.quality);
	r.sizes = RainComputeSizes(r.applied);
	r.variants = RainProgramVariants(r.applied.quality, r.upscaler);
	RenderDevice* device = g_RenderDevice.load();
	ShaderCache* cache = device ? device->m_shaderCache : nullptr;
	// Programs 0 and 1 come from the streak effect, the other four from the ripple effect. Without
	// a device or cache all stay null, and the steps that need one test for that before adding
	// their pass.
	for (size_t p = 0; p < r.programs.size(); ++p) {
		r.programs[p] = nullptr;
		if (!cache)
			continue;
		ProgramKey key;
		key.flags[0] = r.variants[p];
		key.defines = kRainDefines;
		key.name = MOR::StrID(p < 2 ? kRainStreaksShader : kRainRipplesShader);
		r.programs[p] = cache->GetProgram(key, NeutralRenderStateKey());
	}
	static constexpr uint32_t kStreakHeights[5] = {512, 512, 256, 256, 128};
	// Only row 0 has five view sets; the other rows fill array 0 and leave the rest null. The
	// streak draw still gives those a place in its table.
	for (int32_t i = 0; i < 5; ++i)
		r.streakArrays[i] = i < q.viewSets ? WeatherCreateResource(kResourceTexture2D, 17, MOR::fmt_unorm_bc4, 32,
														kStreakHeights[i], uint32_t(r.sizes.slices), 4)
										   : MOR::RCPtr<GFXResource>();

	// The streaks start at random states: four 16-bit draws each.
	const uint32_t rows = uint32_t((r.sizes.streaks + 255) / 256);
	r.stateTexture = WeatherCreateResource(kResourceTexture2D, 49, MOR::fmt_unorm16_c4, 256, rows, 1, 1);
	if (r.stateTexture && queue.m_graph) {
		// Whole rows are allocated so that the upload covers the full texture; texels past the
		// last streak stay zero. The row pitch passed below is 256 texels * 4 channels * 2 bytes =
		// 2048.
		std::vector<uint16_t> state(size_t(rows) * 256 * 4, 0);
		for (size_t v = 0; v < size_t(r.sizes.streaks) * 4; ++v)
			state[v] = uint16_t(uint64_t(MOR::AsyncRand()) % 65535);
		MOR::RCPtr<TUploadPass> upload(static_cast<TUploadPass*>(queue.m_graph->CreateUploadPass(kQueueGraphics)));
		if (upload->UploadTexture(r.stateTexture.get(), 0, 0, 0, 0, 256, rows, 1, state.data(), 2048) == S_OK)
			queue.AddPass(MOR::RCPtr<TRenderPass>(upload.get()));
	}

	r.scaleBuffer = WeatherCreateResource(kResourceBuffer, 65, MOR::fmt_invalid, uint32_t(r.sizes.scaleBytes), 0, 0, 0);
	const std::vector<float> scales = RainSelectStreakScales(q, RainStreakScaleTable());
	TerrainUploadBuffer(queue, r.scaleBuffer.get(), scales.data(), scales.size() * sizeof(float));
	r.constants = WeatherCreateResource(kResourceBuffer, 64, MOR::fmt_invalid, kRainStreakConstantsBytes, 0, 0, 0);

	const uint32_t rs = uint32_t(r.sizes.rippleSize);
	if (rs > 0) {
		r.rippleA = WeatherCreateResource(kResourceTexture2D, 49, MOR::fmt_snorm16_c1, rs, rs, 1, 1);
		// The ripple maps are both the input and the output of the steps, so they are cleared
		// before the first step reads them.
		RainClear(queue, r.rippleA);
		r.rippleB = WeatherCreateResource(kResourceTexture2D, 49, MOR::fmt_snorm16_c1, rs, rs, 1, 1);
		RainClear(queue, r.rippleB);
		r.rippleAux = WeatherCreateResource(kResourceTexture2D, 33, MOR::fmt_snorm16_c1, rs, rs, 1, 1);
		RainClear(queue, r.rippleAux);
		const uint32_t cs = uint32_t(r.sizes.cellMapSize);
		r.cellMap = WeatherCreateResource(kResourceTexture2D, 16, MOR::fmt_uint16_c1, cs, cs, 1, 1);
		r.normalMap = WeatherCreateResource(kResourceTexture2D, 48, MOR::fmt_snorm8_c2, rs, rs, 1, uint32_t(RainMipCount(int32_t(rs))));
	}
	if (r.sizes.occlusionSize > 0) {
		const uint32_t w = uint32_t(r.sizes.occlusionSize);
		r.occlusionMap = WeatherCreateResource(kResourceTexture2D, 24, MOR::fmt_unorm16_c1, w, w, 1, 1);
		RainCreateOcclusionScene(w);
	}
	r.built = true;
}

// Drops the load batch before the arrays it was started for, and clears the built flag that the
// other steps test. The step clock (previous, started) is kept, so ripples go on from the same
// time after a rebuild.
void RainReleaseResources()
{
	RainResources& r = s_rain;
	RainCancelStreakLoad();
	for (MOR::RCPtr<GFXResource>& array : r.streakArrays)
		array.reset();
	r.constants.reset();
	r.scaleBuffer.reset();
	r.stateTexture.reset();
	r.rippleA.reset();
	r.rippleB.reset();
	r.rippleAux.reset();
	r.cellMap.reset();
	r.normalMap.reset();
	r.occlusionMap.reset();
	RainDestroyOcclusionScene();
	r.built = false;
}

// Runs before the frame's rain work, because a rebuild replaces the resources that later passes
// bind. The applied copy is refreshed even when nothing is built, so the next build sees current
// values.
void RainApplySettings(TSubmissionQueue& queue, bool upscaler)
{
	if (RainLoadBatchFinished())
		RainDeleteStreakLoad();
	VEX::CachedLuaInt* vars[5] = {&RainQuality, &RainStreaksCount, &RainRipplesMapsMaxSize, &RainNewRipplesMapCellSize,
								  &RainOcclusionMapMaxSize};
	bool changed = false;
	// The exchange stands on the left of the or, so it runs for every variable. The other way
	// round, the first change would short-circuit the rest, leave their flags set and cause
	// another rebuild next frame.
	for (VEX::CachedLuaInt* var : vars)
		changed = var->m_changed.exchange(false) || changed;
	RainSettings& applied = s_rain.applied;
	applied.quality = int32_t(std::clamp<int64_t>(RainQuality.m_value, 0, 4));
	applied.streaksCount = int32_t(std::clamp<int64_t>(RainStreaksCount.m_value, 0, 1 << 24));
	applied.ripplesMapsMaxSize = int32_t(std::clamp<int64_t>(RainRipplesMapsMaxSize.m_value, 0, 16384));
	applied.newRipplesMapCellSize = int32_t(std::clamp<int64_t>(RainNewRipplesMapCellSize.m_value, 1, 16384));
	applied.occlusionMapMaxSize = int32_t(std::clamp<int64_t>(RainOcclusionMapMaxSize.m_value, 0, 16384));
	// Compares with the variant the wet ground program was last built with, not with the stored
	// flag, so it tells whether the program itself is out of date.
	const bool upscalerChanged = ((s_rain.variants[5] & 2) != 0) != upscaler;
	s_rain.upscaler = upscaler;
	if (!s_rain.built || !(changed || upscalerChanged))
		return;
	RainCancelStreakLoad();
	RainReleaseResources();
	RainBuildResources(queue);
	RainLoadStreakTextures();
}

// Covers the time since the previous call, at most 225 ms or 15 steps, so a long pause is not
// replayed. With previous 1000 and now 1033, s = 66 and e = 68: step 67 runs plain, then 66 as the
// final one. The next call starts at 1033, again index 68, so no step is lost or repeated between
// frames.
RainStepRange RainStepTimes(int32_t& previous, bool& started, int32_t now)
{
	if (!started) {
		previous = now - 112;
		started = true;
	}
	RainStepRange range;
	range.start = std::max(previous, now - kRainMaxCatchUpMs);
	previous = now;
	range.s = range.start / kRainStepMs;
	range.e = now / kRainStepMs;
	return range;
}

// Takes the difference of two running totals, so fractions carry over without stored state. At N =
// 2.5, step 3 throws 7 - 5 = 2 drops and step 4 throws 10 - 7 = 3.
int32_t RainDropCount(int32_t i, float N)
{
	return int32_t(std::floor(float(i) * N)) - int32_t(std::floor(float(i - 1) * N));
}

// The two factors of 0.001 turn micrometres into metres. A radius of 1000 gives about 6.9 m/s; a
// radius of 0 gives 0 and therefore no drops.
float RainTerminalVelocity(int32_t radius)
{
	return std::sqrt(float(radius) * 0.001f * 0.001f * 8 * 998 * 9.807f / 1.65375f);
}

float RainDropsPerStep(float velocity, int32_t dropsCount, int32_t rippleSize, int32_t pixelsPerMeter)
{
	// Whole metres covered by the map: 1024 texels at 128 per metre are 8, an area of 64 square
	// metres. A remainder is cut off, and a map smaller than one metre yields no drops.
	const int32_t side = pixelsPerMeter > 0 ? rippleSize / pixelsPerMeter : 0;
	return velocity * float(dropsCount) * float(kRainStepMs) / 1000.0f * float(side * side);
}

// Places the drops at random and chains those that share a cell. The step index decides only the
// count, not the positions, so the order in which a frame runs its steps does not change how many
// drops it throws.
std::vector<RainDrop> RainMakeDrops(int32_t i, float N, int32_t radius, int32_t rippleSize, int32_t cellSize,
									int32_t cellMapSize, std::vector<uint16_t>& cells)
{
	const int32_t count = std::max(RainDropCount(i, N), 0);
	cells.assign(size_t(cellMapSize) * size_t(cellMapSize), 0xFFFF);
	const float t = float(radius) / 7500.0f;
	// The distance from t to the nearer of 0 and 1, so for radii from 0 to 7500 the strength stays
	// within 0 to 1. A radius of 1500 gives t = g = 0.2 and strengths from 0.2 to 0.4; 6000 gives
	// 0.8 to 1.
	const float g = t < 0.5f ? t : 1.0f - t;
	std::vector<RainDrop> drops(static_cast<size_t>(count));
	float G[2] = {0, 0};
	for (int32_t k = 0; k < count; ++k) {
		// One Box-Muller draw yields two values, so it is made for even k and its second half
		// serves the odd one. When u is 0 the logarithm makes r infinite, and infinity times
		// sin(0) is NaN; RainUnitClamp turns that into 0 and other infinities into 0 or 1.
		if ((k & 1) == 0) {
			const uint64_t a = uint64_t(MOR::AsyncRand()), b = uint64_t(MOR::AsyncRand());
			const float u = float(a % 24) / 24.0f;
			const float r = std::sqrt(-2.0f * std::log(u));
			const float theta = float(b % 24) / 24.0f * 6.2831855f;
			G[0] = RainUnitClamp(r * std::cos(theta));
			G[1] = RainUnitClamp(r * std::sin(theta));
		}
		const uint64_t dx = uint64_t(MOR::AsyncRand()), dy = uint64_t(MOR::AsyncRand());
		const int32_t x = rippleSize > 0 ? int32_t(dx % uint64_t(rippleSize)) : 0;
		const int32_t y = rippleSize > 0 ? int32_t(dy % uint64_t(rippleSize)) : 0;
		int32_t next = 0xFFFF;
		const int32_t cx = x / std::max(cellSize, 1), cy = y / std::max(cellSize, 1);
		if (cx < cellMapSize && cy < cellMapSize) {
			uint16_t& cell = cells[size_t(cy) * size_t(cellMapSize) + size_t(cx)];
			// Pushes the drop at the head of its cell's list. If drops 3 and 9 fall into one cell,
			// the cell ends up holding 9, drop 9 points to 3, and drop 3 holds 0xFFFF as the end.
			next = cell;
			cell = uint16_t(k);
		}
		drops[size_t(k)] = {x, y, next, t + g * G[k & 1]};
	}
	return drops;
}

// Averages the wind at eight points from 12 m behind the eye to 24 m ahead, spreading sideways
// with distance. Without a terrain or with an empty world the push is zero.
std::array<float, 2> RainWindPush(const VEX::Terrain* terrain, const MOR::Pointf& c, const MOR::Pointf& f,
								  const MOR::Pointf& r)
{
	if (!terrain || terrain->m_worldWidth <= 0)
		return {0, 0};
	auto at = [&](float fs, float rs) {
		return MOR::Pointf{c.x + fs * f.x + rs * r.x, c.y + fs * f.y + rs * r.y, c.z + fs * f.z + rs * r.z};
	};
	const MOR::Pointf points[8] = {at(-12, 0), at(0, 0),	 at(12, 0),	 at(12, -8),
								   at(12, 8),  at(24, 0), at(24, -16), at(24, 16)};
	const MOR::Grid* grid = terrain->m_wind.get();
	float sum[2] = {0, 0};
	for (const MOR::Pointf& p : points) {
		auto units = [](float v, int32_t size) {
			// The 0.1 makes up for float rounding before truncation: 0.7f times 1000 is 699.99999,
			// which would otherwise become 699. The clamp keeps points beyond the world's edge in
			// its border cells.
			const double d = std::trunc(double(v) * 1000.0 + 0.1);
			return int32_t(std::clamp(d, 0.0, double(std::max(size - 1, 0))));
		};
		const int32_t x = units(p.x, terrain->m_worldWidth) / 4800, y = units(p.y, terrain->m_worldHeight) / 4800;
		// 0x7F7F holds 127 in both bytes, which the decoding below turns into zero, so a missing
		// grid means calm.
		const uint32_t cell = !grid ? 0x7F7F : grid->IsInside(x, y) ? grid->GetValue(x, y) : grid->m_default;
		for (int32_t k = 0; k < 2; ++k) {
			const int32_t b = int32_t((cell >> (8 * k)) & 0xFF);
			// The low byte is x and the high byte y, centred on 127. A byte of 254 gives 127 *
			// 4096 / 127 = 4096, then 4.096 after scaling by 0.001, of which each point adds an
			// eighth, 0.512.
			sum[k] += float((b - 127) * 4096 / 127) * 0.001f * 0.125f;
		}
	}
	// The multiplier is in thousandths, so the default 4000 scales by 4.
	const float scale = float(RainWindDirectionMultiplier.m_value) / 1000.0f;
	return {sum[0] * scale, sum[1] * scale};
}

// Maps clip x from -w..w to 0..w, and y likewise but flipped, so that the top of the view lands at
// 0. Working on the rows leaves the division by w to the reader of the matrix.
void RainToTextureSpace(float (&m)[16])
{
	for (int32_t c = 0; c < 4; ++c) {
		const float x = m[c], y = m[4 + c], w = m[12 + c];
		m[c] = (x + w) / 2;
		m[4 + c] = (w - y) / 2;
	}
}

// Writes each value at a fixed byte offset, the last one ending at 164. The effect reads the block
// by position, so an offset can only change together with the shader.
std::array<uint8_t, kRainStreakConstantsBytes> RainFillStreakConstants(const RainSettings& settings,
																		 const RainStreakInputs& in)
{
	const RainQualityLevel& q = RainQualityRow(settings.quality);
	const RainSizes sizes = RainComputeSizes(settings);
	std::array<uint8_t, kRainStreakConstantsBytes> bytes{};
	auto putF = [&](int32_t offset, float v) { std::memcpy(bytes.data() + offset, &v, 4); };
	auto putI = [&](int32_t offset, int32_t v) { std::memcpy(bytes.data() + offset, &v, 4); };
	static constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
	std::memcpy(bytes.data(), in.occlusion ? in.occlusion : kIdentity, 64);
	for (int32_t k = 0; k < 4; ++k)
		putF(64 + 4 * k, in.color[size_t(k)]);
	putF(80, in.wind[0]);
	putF(84, in.wind[1]);
	putF(88, 1.0f / float(std::max(in.width, 1)));
	putF(92, 1.0f / float(std::max(in.height, 1)));
	// No drops: no density, not an infinity.
	putF(96, in.dropsCount ? std::pow(float(settings.streaksCount) / float(in.dropsCount), 0.33333334f) : 0.0f);
	putF(100, in.seconds);
	putI(104, sizes.dispatchStreaks);
	putI(108, q.streakDivisor);
	putF(112, float(in.dropRadius));
	// Distance from the radius to the nearer of 500 and 8000, so a spread of this size stays
	// within both: 1500 gives 1000, and so does 7000.
	putF(116, float(std::min(in.dropRadius - 500, 8000 - in.dropRadius)));
	putI(120, q.viewSets - 1);
	putI(124, q.oscillations);
	putF(128, 0.0625f);
	putF(132, 0.0625f);
	putF(136, 0.125f);
	putF(140, 0.125f);
	putF(144, 0.25f);
	putI(148, q.verticalStep);
	putI(152, q.horizontalStep);
	// This and the next value are the last indices of the vertical and horizontal steps, from the
	// same truncated quotients that make up the slice count. Row 3 gives 1 and 3.
	putI(156, 4 / q.verticalStep - 1);
	putI(160, 9 / q.horizontalStep - 1);
	return bytes;
}

// Puts the dry scale out first, then, if rain is active, advances the clock and records the
// occlusion map, the ripple steps, the streak update and the mips. While inactive the clock stands
// still, and the catch-up limit bounds the first step after it.
void RainUpdate(TSubmissionQueue& queue, int32_t width, int32_t height, int32_t animTime)
{
	RainResources& r = s_rain;
	r.rippleScale = 0;
	r.lastSteps.clear();
	// A zero scale tells the materials it is dry.
	RainPutFrameConstant("RipplesScale", &r.rippleScale, sizeof r.rippleScale);
	if (!s_rainActive || !r.built)
		return;
	const int32_t RS = r.sizes.rippleSize;
	float occlusion[16];
	const bool occluded = RainOcclusionMatrix(occlusion);
	if (occluded)
		RainToTextureSpace(occlusion);
	// Ripples show only when the occlusion matrix is there too; otherwise the scale stays 0 and
	// the materials remain dry, even though the steps below still run.
	if (RS > 0 && occluded) {
		r.rippleScale = float(RainRipplesPixelsPerMeter.m_value) / float(RS);
		RainPutFrameConstant("RipplesScale", &r.rippleScale, sizeof r.rippleScale);
		RainPutFrameConstant("WorldToRainOcclusionMap", occlusion, sizeof occlusion);
	}
	const RainStepRange range = RainStepTimes(r.previous, r.started, animTime);
	RainRecordOcclusion(queue);

	const VEX::SceneParams* params = RainSceneParams();
	const VEX::TSceneParamHandle* colorHandle = VEX::FindBuiltinSceneParamHandle("RainColor");
	RainStreakInputs in;
	if (params && colorHandle)
		in.color = params->GetVector(*colorHandle, animTime);
	in.dropsCount = RainParamInt(params, "RainDropsCount", animTime);
	in.dropRadius = RainParamInt(params, "RainDropRadius", animTime);
	const float N = RainDropsPerStep(RainTerminalVelocity(in.dropRadius), in.dropsCount, RS,
									 int32_t(RainRipplesPixelsPerMeter.m_value));

	if (RS > 0) {
		std::vector<uint16_t> cells;
		// Queues the upload of the step's cell map and returns its drop block. Being an argument
		// of ripplePass, it finishes before that pass is added, so each step reads its own cells.
		auto spawn = [&](int32_t i) {
			const std::vector<RainDrop> drops = RainMakeDrops(i, N, in.dropRadius, RS, r.applied.newRipplesMapCellSize,
															  r.sizes.cellMapSize, cells);
			const uint32_t cs = uint32_t(r.sizes.cellMapSize);
			if (queue.m_graph && r.cellMap) {
				MOR::RCPtr<TUploadPass> upload(
					static_cast<TUploadPass*>(queue.m_graph->CreateUploadPass(kQueueGraphics)));
				if (upload->UploadTexture(r.cellMap.get(), 0, 0, 0, 0, cs, cs, 1, cells.data(), cs * 2) == S_OK)
					queue.AddPass(MOR::RCPtr<TRenderPass>(upload.get()));
			}
			// Pads to the full block the programs read, with a 16-byte header of which the count
			// and the cell size fill the first 8. The drops, 16 bytes each, follow.
			std::vector<uint8_t> buffer(std::max<size_t>(16 + drops.size() * sizeof(RainDrop), kRainDropBlockBytes), 0);
			const int32_t header[2] = {int32_t(drops.size()), r.applied.newRipplesMapCellSize};
			std::memcpy(buffer.data(), header, sizeof header);
			if (!drops.empty())
				std::memcpy(buffer.data() + 16, drops.data(), drops.size() * sizeof(RainDrop));
			return queue.m_graph ? queue.UploadBuffer(buffer.data(), uint32_t(buffer.size()), kQueueGraphics)
								 : MOR::RCPtr<GFXResource>();
		};
		const uint32_t groups = uint32_t(RS) / kRainRippleGroup;
		auto ripplePass = [&](ProgramHandle* program, const MOR::RCPtr<GFXResource>& drops, bool simulate,
							  bool output) {
			if (!queue.m_graph || !program)
				return;
			MOR::RCPtr<TRenderPass> made(queue.m_graph->CreateComputePass(kQueueGraphics));
			auto* pass = static_cast<TComputePass*>(made.get());
			pass->SetRootSignature(SlotsLayoutMiscCompute);
			pass->SetProgram(program);
			if (drops)
				pass->SetRootConstantBuffer(0, TSubresourceBinding(drops, 0, 0));
			// The maps are looked up when the pass is made, so the swaps between calls decide
			// which one is read. After each swap rippleA is the newest state.
			const TTextureViewDesc reads[2] = {TTextureViewDesc(r.rippleA), TTextureViewDesc(r.cellMap)};
			pass->SetTable(TableShaderResources, 1, pass->AddShaderResourceViews(reads, 2));
			TUAVViewDesc writes[3];
			uint32_t count = 0;
			if (simulate) {
				writes[count++] = TUAVViewDesc(r.rippleB);
				writes[count++] = TUAVViewDesc(r.rippleAux);
			}
			if (output)
				writes[count++] = TUAVViewDesc(r.normalMap);
			pass->SetTable(TableUnorderedAccess, 2, pass->AddUnorderedAccessViews(writes, count));
			pass->Dispatch(groups, groups, 1);
			queue.AddPass(std::move(made));
		};
		for (int32_t i = range.s + 1; i <= range.e - 1; ++i) {
			ripplePass(r.programs[2], spawn(i), true, false);
			r.lastSteps.push_back(i);
			std::swap(r.rippleA, r.rippleB);
		}
		// No step boundary was crossed, so the normal map is only written again from the current
		// state. Nothing is simulated, hence no swap.
		if (range.s == range.e) {
			ripplePass(r.programs[3], {}, false, true);
			r.lastSteps.push_back(-1);
		} else {
			ripplePass(r.programs[4], spawn(range.s), true, true);
			r.lastSteps.push_back(range.s);
			std::swap(r.rippleA, r.rippleB);
		}
	}

	const RenderEngine* engine = g_RenderEngine.load();
	const TMainScene* scene =
		engine && engine->m_mainView ? engine->m_mainView->scene.get() : nullptr;
	if (scene)
		in.wind = RainWindPush(FrameTerrain(), scene->camera.GetEye(), scene->camera.GetAxis(2),
							   scene->camera.GetAxis(0));
	in.occlusion = occluded ? occlusion : nullptr;
	in.width = width;
	in.height = height;
	// Seconds since the start of the covered range, which the catch-up limit keeps to 0.225 at
	// most.
	in.seconds = float(animTime - range.start) / 1000.0f;
	r.lastConstants = RainFillStreakConstants(r.applied, in);
	TerrainUploadBuffer(queue, r.constants.get(), r.lastConstants.data(), r.lastConstants.size());
	if (queue.m_graph && r.programs[0] && r.stateTexture) {
		MOR::RCPtr<TRenderPass> made(queue.m_graph->CreateComputePass(kQueueGraphics));
		auto* pass = static_cast<TComputePass*>(made.get());
		pass->SetRootSignature(SlotsLayoutMiscCompute);
		pass->SetProgram(r.programs[0]);
		pass->SetRootConstantBuffer(0, TSubresourceBinding(r.constants, 0, 0));
		const TUAVViewDesc state(r.stateTexture);
		pass->SetTable(TableUnorderedAccess, 2, pass->AddUnorderedAccessViews(&state, 1));
		pass->Dispatch((uint32_t(r.sizes.dispatchStreaks) + kRainStreakGroup - 1) / kRainStreakGroup, 1, 1);
		queue.AddPass(std::move(made));
	}
	// Has to follow the ripple passes, because the smaller levels are made from the normal map
	// they have just written.
	if (RS > 0 && r.normalMap && queue.m_graph)
		queue.AddPass(MOR::RCPtr<TRenderPass>(queue.m_graph->CreateMipGenPass(r.normalMap, kQueueGraphics)));
}

// Adds a full-screen pass that rewrites three G-buffer targets, so it needs the G-buffer filled
// and the ripple step recorded before it. A missing input skips the pass and leaves the ground as
// it was.
void RainDrawWetGround(TSubmissionQueue& queue, TMainScene& scene, int32_t gameTime)
{
	RainResources& r = s_rain;
	const RenderEngine* engine = g_RenderEngine.load();
	if (!s_rainActive || !r.built || !r.normalMap || !r.programs[5] || !queue.m_graph || !engine || !engine->m_depth)
		return;
	const SceneInputResources& in = g_SceneInputs;
	GFXResource* normal = in.m_gBuffer[0].get();
	if (!normal || !in.m_gBuffer[1] || !in.m_gBuffer[2] || !in.m_gBuffer[3])
		return;
	const int32_t wetness = RainParamInt(RainSceneParams(), "RainGroundWetness", gameTime);

	MOR::RCPtr<TRenderPass> made(queue.m_graph->CreateGraphicsPass());
	auto* pass = static_cast<TGraphicsPass*>(made.get());
	pass->SetRootSignature(SlotsLayoutMiscGraphics);
	// The shader reads the geometric normal, so it writes the other three.
	TRenderTargetBinding targets[3];
	for (int32_t i = 0; i < 3; ++i)
		targets[i].m_resource = in.m_gBuffer[i];
	pass->SetTargets(0, pass->AddRenderTargets(targets, 3));
	TBox box;
	box.m_right = int32_t(normal->m_desc.m_extent[0]);
	box.m_bottom = int32_t(normal->m_desc.m_extent[1]);
	box.m_back = 1;
	pass->SetViewport(box, 0.0f, 1.0f);
	pass->SetScissor(box);

	struct {
		float rays[4][4];
		float wetness;
	} ground{};
	ComputeFrustumCornerRays(scene.camera, ground.rays);
	// The parameter is a percentage: 50 becomes 0.5.
	ground.wetness = float(wetness) * 0.01f;
	// Guards the layout the shader expects, 64 bytes of corner rays and then the wetness.
	static_assert(sizeof ground == 68);
	const MOR::RCPtr<GFXResource> constants = queue.UploadBuffer(&ground, sizeof ground, kQueueGraphics);
	pass->SetRootConstantBuffer(0, TSubresourceBinding(constants, 0, 0));
	pass->SetRootConstantBuffer(1, TSubresourceBinding(constants, 0, 0));

	// "FrameParams" carries where the ripple map and the occlusion map lie.
	const TSubresourceBinding buffers[2] = {
		TSubresourceBinding(engine->m_mainView ? engine->m_mainView->viewConstantBuffer : MOR::RCPtr<GFXResource>(), 0, 0),
		TSubresourceBinding(scene.constantBuffer, 0, 0)};
	pass->SetTable(TableConstantBuffers, 9, pass->AddConstantBuffers(buffers, 2));
	const TTextureViewDesc reads[4] = {TTextureViewDesc(engine->m_depth), TTextureViewDesc(in.m_gBuffer[3]),
									   TTextureViewDesc(r.normalMap), TTextureViewDesc(r.occlusionMap)};
	pass->SetTable(TableShaderResources, 3, pass->AddShaderResourceViews(reads, 4));
	pass->SetProgram(r.programs[5]);
	pass->Draw(3, 0, 1, 0);
	queue.AddPass(std::move(made));
}

// Draws the streaks from the state RainUpdate left, using the constants it uploaded, so that step
// has to be recorded first.
void RainDrawStreaks(TSubmissionQueue& queue, TMainScene* scene, GFXResource* target, GFXResource* input)
{
	RainResources& r = s_rain;
	if (!s_rainActive || !r.built || !queue.m_graph || !target || !r.programs[1])
		return;
	MOR::RCPtr<TRenderPass> made(queue.m_graph->CreateGraphicsPass());
	auto* pass = static_cast<TGraphicsPass*>(made.get());
	pass->SetRootSignature(SlotsLayoutMiscGraphics);
	TRenderTargetBinding binding;
	binding.m_resource = MOR::RCPtr<GFXResource>(target);
	pass->SetTargets(0, pass->AddRenderTargets(&binding, 1));
	TBox box;
	box.m_right = int32_t(target->m_desc.m_extent[0]);
	box.m_bottom = int32_t(target->m_desc.m_extent[1]);
	box.m_back = 1;
	pass->SetViewport(box, 0.0f, 1.0f);
	pass->SetScissor(box);
	const RenderEngine* engine = g_RenderEngine.load();
	if (engine && engine->m_mainView && scene) {
		const TSubresourceBinding buffers[2] = {TSubresourceBinding(engine->m_mainView->viewConstantBuffer, 0, 0),
												TSubresourceBinding(scene->constantBuffer, 0, 0)};
		pass->SetTable(TableConstantBuffers, 8, pass->AddConstantBuffers(buffers, 2));
	}
	// The streak constants for both stages; the streak state, occlusion and
	// scales for the vertices, the images for the pixels (t3 on).
	pass->SetRootConstantBuffer(0, TSubresourceBinding(r.constants, 0, 0));
	pass->SetRootConstantBuffer(1, TSubresourceBinding(r.constants, 0, 0));
	const TTextureViewDesc vertexReads[3] = {TTextureViewDesc(r.stateTexture), TTextureViewDesc(r.occlusionMap),
											 TTextureViewDesc::Elements(r.scaleBuffer, 0, -1, MOR::fmt_float32_c1)};
	pass->SetTable(TableShaderResources, 2, pass->AddShaderResourceViews(vertexReads, 3));
	// Three empty entries keep the images at index 3. The input follows at 4 and arrays 1 to 4 at
	// 5 to 8; null arrays are added as well, so the positions are the same at each quality.
	std::vector<TTextureViewDesc> reads(3);
	reads.push_back(TTextureViewDesc(r.streakArrays[0]));
	reads.push_back(TTextureViewDesc(MOR::RCPtr<GFXResource>(input)));
	for (int32_t i = 1; i < 5; ++i)
		reads.push_back(TTextureViewDesc(r.streakArrays[i]));
	pass->SetTable(TableShaderResources, 3, pass->AddShaderResourceViews(reads.data(), uint32_t(reads.size())));
	pass->SetProgram(r.programs[1]);
	const int32_t divisor = RainQualityRow(r.applied.quality).streakDivisor;
	// Rounds up to a multiple of the divisor, so the instance count below equals the dispatched
	// streaks: 131073 at divisor 2 becomes 131074 and gives 65537 instances of six vertices.
	const uint32_t count = uint32_t((r.applied.streaksCount + divisor - 1) / divisor * divisor);
	pass->Draw(6, 0, count / uint32_t(divisor), 0);
	queue.AddPass(std::move(made));
}

} // namespace BT
