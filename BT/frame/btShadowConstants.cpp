/*
 * Records the redrawn cascades of a frame between two GPU timestamps, then fills and uploads the
 * constant block that describes all built cascades and the cloud shadows. The cascades must be
 * built first, as their cameras and the shared cascade setup are read here. Cloud drift and GPU
 * timing live in function-local statics, so they carry over from frame to frame. Scene parameters
 * come through one lookup that falls back to defaults when no engine or view set exists.
 */
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numbers>

#include "BT/device/reRenderPass.h"
#include "BT/device/reSubmissionGraph.h"
#include "BT/device/reSubmissionQueue.h"
#include "BT/frame/btFramePacing.h"
#include "BT/frame/btRenderConfig.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btRenderWorld.h"
#include "BT/frame/btShadowmap.h"
#include "BT/shaders/reShaderEnv.h"
#include "MOR/core/appConfig.h"
#include "VEX/world/geSceneParams.h"
#include "VEX/world/geTerrain.h"
#include "VEX/world/geViews.h"

namespace BT {

namespace {

// The shadow-map GPU time: the stamps around the cascade passes of one
// frame id, written by the timestamp callbacks.
struct TShadowGpuTiming {
	// Guards the frame counter taken while recording as well as the stamps and the statistic
	// touched by the callbacks.
	std::mutex lock;
	int32_t frameId = 0;
	struct Stamp {
		// Matches no real frame, because ids are incremented before use and so start at 1.
		int32_t frame = -1;
		uint64_t ticks = 0;
		uint64_t frequency = 0;
	} begin, end;
	RenderStat stat;
};

TShadowGpuTiming& ShadowGpuTiming()
{
	static TShadowGpuTiming timing;
	return timing;
}

// Units of 10 microseconds, rounded to the nearest.
int32_t ShadowGpuInterval(uint64_t from, uint64_t to, uint64_t frequency)
{
	// The unsigned difference is read as signed, so an end before its begin gives a negative
	// interval instead of a huge one. With 50000 ticks at 10 MHz the result is 500 units, which is
	// 5 ms. The frequency must not be zero; the callback filters that out.
	const int64_t ticks = int64_t(to - from);
	return int32_t(std::clamp<int64_t>((ticks * 100000 + int64_t(frequency / 2)) / int64_t(frequency), INT32_MIN,
									   INT32_MAX));
}

// Each callback stores its own stamp and then looks for the partner of the same frame. Whichever
// arrives second adds the interval, so the order of arrival does not matter and a pair counts
// once.
void AddShadowTimestamp(TSubmissionQueue& queue, bool isEnd, int32_t frame)
{
	queue.AddTimestamp(
		[isEnd, frame](uint64_t ticks, uint64_t frequency) {
			// A stamp dropped here leaves its pair incomplete, and that frame adds nothing to the
			// statistic.
			if (!frequency)
				return;
			TShadowGpuTiming& timing = ShadowGpuTiming();
			std::lock_guard guard(timing.lock);
			(isEnd ? timing.end : timing.begin) = {frame, ticks, frequency};
			const TShadowGpuTiming::Stamp& other = isEnd ? timing.begin : timing.end;
			if (other.frame != frame)
				return;
			const uint64_t from = isEnd ? other.ticks : ticks, to = isEnd ? ticks : other.ticks;
			AccumulateRenderStat(timing.stat, RenderStatsExecuteTimeGPUShadowMaps,
								 ShadowGpuInterval(from, to, frequency));
		},
		kQueueGraphics);
}

void PutShadowMatrix(uint8_t* at, const MOR::Matrix4& m) { std::memcpy(at, &m, sizeof m); }

// The wind grid's cell of a position in millimetres, as two bytes.
uint32_t ShadowWindCell(const VEX::Terrain& terrain, int32_t x, int32_t y)
{
	// Both bytes are 127, which ShadowWindComponent maps to exactly zero.
	constexpr uint32_t kCalm = 0x7F7F;
	if (!terrain.m_wind)
		return kCalm;
	// A cell is 4800 mm wide, so x = 12000 falls in column 2.
	const int32_t cx = x / 4800, cy = y / 4800;
	return terrain.m_wind->IsInside(cx, cy) ? terrain.m_wind->GetValue(cx, cy) : kCalm;
}

float ShadowWindComponent(uint32_t byte)
{
	// Byte 127 is still air; 254 gives 4096 * 0.001 / 9, about 0.455, and 0 gives the same with a
	// minus sign. The division by 9 is the averaging over the nine samples of
	// SampleWindAroundCamera.
	return std::trunc((float(byte) - 127.0f) * 4096.0f / 127.0f) * 0.001f / 9.0f;
}

} // namespace

// Returns 0 for an unknown name. Values are raw integers; many callers divide them by 1000.
int32_t ShadowmapSceneParam(const char* name)
{
	const VEX::TSceneParamHandle* handle = VEX::FindBuiltinSceneParamHandle(name);
	if (!handle)
		return 0;
	const RenderEngine* engine = g_RenderEngine.load();
	VEX::ViewSet* views = VEX::g_ViewSet;
	const int32_t time = engine ? engine->m_presentedGameTime.load(std::memory_order_relaxed) : 0;
	if (!views || !engine) {
		static const VEX::SceneParams s_defaults;
		return s_defaults.GetParamComponent(*handle, 0, time);
	}
	// A negative view index follows the low bit of the default view; others are capped at 1, so
	// the result is 0 or 1.
	const int32_t index = engine->m_viewIndex < 0 ? (views->m_defaultView & 1) : std::min(engine->m_viewIndex, 1);
	return views->m_views[index].m_sceneParams.GetParamComponent(*handle, 0, time);
}

// Reads the direction back from the frame constants, so those must be filled first. If the slot is
// absent or smaller than three floats, the sun points straight down.
MOR::Pointf ShadowmapSunDirection(const RenderEngine& engine)
{
	const ConstantSlot* slot = SceneConstantLayout.Find(MOR::StrID("SunDirWorldShadow").m_id);
	if (!slot || slot->m_size < 12)
		return {0, 0, -1};
	float v[3];
	std::memcpy(v, engine.m_frameConstants + slot->m_offset, sizeof v);
	return {v[0], v[1], v[2]};
}

TCloudState& CloudState()
{
	static TCloudState state;
	return state;
}

// Samples a 3 by 3 grid at 25 m spacing. The components are already divided by nine, so the sum is
// the average.
MOR::Pointf SampleWindAroundCamera(const MOR::Pointf& position)
{
	const VEX::Terrain* terrain = FrameTerrain();
	if (!terrain || terrain->m_worldWidth <= 0 || terrain->m_worldHeight <= 0)
		return {0, 0, 0};
	MOR::Pointf sum{0, 0, 0};
	for (const float dy : {-25.0f, 0.0f, 25.0f})
		for (const float dx : {-25.0f, 0.0f, 25.0f}) {
			// Saturating: a position far off the map clamps to its edge.
			const auto toGrid = [](float metres, int32_t size) {
				// The added 0.1 keeps a product just below a whole number, such as 28.99999, from
				// truncating to 28. NaN becomes 0, as converting it to an integer would be
				// undefined.
				const double mm = std::trunc(double(metres) * 1000.0 + 0.1);
				return int32_t(std::clamp(std::isnan(mm) ? 0.0 : mm, 0.0, double(size - 1)));
			};
			const uint32_t cell = ShadowWindCell(*terrain, toGrid(position.x + dx, terrain->m_worldWidth),
												 toGrid(position.y + dy, terrain->m_worldHeight));
			sum.x += ShadowWindComponent(cell & 0xFF);
			sum.y += ShadowWindComponent(cell >> 8 & 0xFF);
		}
	return sum;
}

void TShadowmap::FillConstants(uint8_t (&bytes)[kShadowConstantBytes], int32_t renderTime, const MOR::Pointf& camera)
{
	std::memset(bytes, 0, sizeof bytes);
	const TCascadeSetup& setup = CascadeSetup();
	const int32_t count = std::min(builtCount, kMaxCascades);
	float texel[4] = {}, fade[4] = {}, end[4] = {};
	for (int32_t i = count - 1; i >= 0; --i) {
		const TCascadeShadowScene& scene = *scenes[i];
		MOR::Matrix4 viewProjection;
		MOR::Matrix4x4Product(viewProjection, scene.camera.m_projection, scene.camera.m_view);
		PutShadowMatrix(bytes + 0x000 + 64 * i, viewProjection);
		PutShadowMatrix(bytes + 0x100 + 64 * i, scene.camera.m_view);
		const float p00 = scene.camera.m_projection.m[0][0];
		// For a projection whose p00 is 2 / width this is width / resolution, the world size of
		// one texel: width 40 at 2048 texels gives about 0.0195.
		texel[i] = resolution > 0 && p00 != 0 ? 2.0f / (float(resolution) * p00) : 0.0f;
		const TCascadeRange& cascade = setup.cascades[std::clamp(scene.cascadeIndex, 0, kMaxCascades - 1)];
		fade[i] = cascade.fade;
		end[i] = cascade.end;
	}
	const int32_t active = std::min(setup.activeCount, count);
	for (int32_t i = 0; i < active; ++i) {
		// Maps clip space to texture space by combining rows: x becomes (x + w) / 2 and y becomes
		// (w - y) / 2. The top left corner (-1, 1) lands on (0, 0).
		float m[16];
		std::memcpy(m, bytes + 64 * i, sizeof m);
		for (int c = 0; c < 4; ++c) {
			const float r0 = m[c], r1 = m[4 + c], r3 = m[12 + c];
			m[c] = (r0 + r3) * 0.5f;
			m[4 + c] = (r3 - r1) * 0.5f;
		}
		std::memcpy(bytes + 64 * i, m, sizeof m);
	}
	// Slots past the last active cascade repeat its fade and end. The test on active keeps the
	// index active - 1 from going below zero.
	for (int32_t i = std::max(active, 1); i < kMaxCascades && active > 0; ++i) {
		fade[i] = fade[active - 1];
		end[i] = end[active - 1];
	}
	std::memcpy(bytes + 0x200, texel, sizeof texel);
	std::memcpy(bytes + 0x210, fade, sizeof fade);
	std::memcpy(bytes + 0x220, end, sizeof end);
	const float strength = float(ShadowmapSceneParam("Shadow")) / 1000.0f;
	std::memcpy(bytes + 0x230, &strength, 4);
	std::memcpy(bytes + 0x234, &count, 4);

	// The clouds drift with the wind and the scene's direction; a fixed
	// phase pins them.
	TCloudState& clouds = CloudState();
	// Seconds since the previous fill; a second fill with the same time moves nothing.
	const float dt = float(renderTime - clouds.previousTime) * 0.001f;
	clouds.previousTime = renderTime;
	const float scale = float(ShadowmapSceneParam("CloudsScale"));
	const float inverseScale = scale != 0 ? 1.0f / scale : 0.0f;
	const float phaseParam = float(ShadowmapSceneParam("CloudsPhase"));
	// A phase of 250 pins the offset at 0.25. When it returns to 0, drifting resumes from there.
	if (phaseParam != 0) {
		clouds.offset[0] = phaseParam / 1000.0f;
		clouds.offset[1] = 0;
	} else {
		// 10800 units make half a turn, so 5400 is a quarter turn.
		const float a = float(ShadowmapSceneParam("CloudsDirectionSP")) * std::numbers::pi_v<float> / 10800.0f;
		const MOR::Pointf wind = SampleWindAroundCamera(camera);
		const float t = float(ShadowmapSceneParam("CloudsWindStrength")) / 1000.0f;
		// Blends from the scene's direction at strength 0 to the sampled wind at 1000. The result
		// is normalised below, so wind bends the heading but does not change the speed.
		const float dx = std::cos(a) + (wind.x - std::cos(a)) * t, dy = std::sin(a) + (wind.y - std::sin(a)) * t;
		const float length = std::sqrt(dx * dx + dy * dy);
		// Without a direction (or a scale) the clouds stay where they are.
		if (length > 0 && std::isfinite(length)) {
			const float step = dt * float(ShadowmapSceneParam("CloudsSpeed")) / 1000.0f * inverseScale;
			clouds.offset[0] += dx / length * step;
			clouds.offset[1] += dy / length * step;
		}
	}
	// Keeps the signed fraction, so -1.25 becomes -0.25 and the offset cannot grow until it loses
	// precision.
	for (float& v : clouds.offset)
		v = std::isfinite(v) ? std::fmod(v, 1.0f) : 0.0f;
	const float period = float(ShadowmapSceneParam("CloudsOsciPeriod")) / 1000.0f;
	// Below 0.9 s the phase holds still. The squared sine repeats with each whole phase, so the
	// wrap causes no jump.
	if (period >= 0.9f) {
		clouds.phase += dt / period;
		if (clouds.phase > 1)
			clouds.phase -= 1;
	}
	const float coverage = float(ShadowmapSceneParam("CloudsCoverage"));
	const float smoothness = float(ShadowmapSceneParam("CloudsSmoothness"));
	const float sine = std::sin(std::numbers::pi_v<float> * clouds.phase);
	// The second and third values are the edges around the coverage: 500 with smoothness 100 gives
	// 0.4 and 0.6. Switching cloud shadows off zeroes the strength alone, so the drift goes on.
	const float cloudValues[7] = {
		EnableCloudsShadow.m_value ? float(ShadowmapSceneParam("CloudsStrength")) / 1000.0f : 0.0f,
		(coverage - smoothness) / 1000.0f,
		(coverage + smoothness) / 1000.0f,
		sine * sine * float(ShadowmapSceneParam("CloudsOsciAmplitude")) / 1000.0f,
		clouds.offset[0],
		clouds.offset[1],
		inverseScale,
	};
	std::memcpy(bytes + 0x240, cloudValues, sizeof cloudValues);
}

void TShadowmap::UpdateConstants(TSubmissionQueue& queue)
{
	if (builtCount == 0 || !queue.m_graph)
		return;
	RenderEngine* engine = g_RenderEngine.load();
	TShadowGpuTiming& timing = ShadowGpuTiming();
	int32_t frame;
	{
		std::lock_guard guard(timing.lock);
		frame = ++timing.frameId;
	}
	AddShadowTimestamp(queue, false, frame);
	// Without a buffer or a pass the upload is skipped and the buffer keeps its earlier contents.
	const auto upload = [&](GFXResource* buffer, uint32_t size, const void* bytes) {
		if (!buffer)
			return;
		MOR::RCPtr<TUploadPass> pass(static_cast<TUploadPass*>(queue.m_graph->CreateUploadPass(kQueueGraphics)));
		if (!pass)
			return;
		pass->UploadBytes(buffer, 6, 0, size, bytes);
		queue.AddPass(MOR::RCPtr<TRenderPass>(pass.get()));
	};
	for (int32_t i = std::min(builtCount, kMaxCascades) - 1; i >= 0; --i) {
		TCascadeShadowScene& scene = *scenes[i];
		// A cascade that was not redrawn keeps its layer, camera and constants from an earlier
		// frame, so it needs neither upload nor draws.
		if (!(scene.flags & kCascadeRendered))
			continue;
		upload(scene.constantBuffer.get(), kSceneConstantBytes, scene.sceneConstants);
		for (TRenderQueue* renderQueue : scene.queues)
			for (const MOR::RCPtr<TGraphicsPass>& pass : renderQueue->passes)
				if (pass)
					queue.AddPass(MOR::RCPtr<TRenderPass>(pass.get()));
	}
	// Added even when no cascade was redrawn, so that the begin stamp has its partner.
	AddShadowTimestamp(queue, true, frame);

	uint8_t bytes[kShadowConstantBytes];
	const MOR::Pointf camera = engine ? engine->m_frameCamera.GetEye() : MOR::Pointf{0, 0, 0};
	// Filled on each call with built cascades, because the clouds and fades change even when the
	// depth layers stay.
	FillConstants(bytes, engine ? int32_t(engine->m_clockMs.load(std::memory_order_relaxed)) : 0, camera);
	upload(constants.get(), kShadowConstantBytes, bytes);
}

} // namespace BT
