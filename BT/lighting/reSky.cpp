/*
 * Renders the sky lookup texture, draws the stars and the Milky Way, and supplies the sun's
 * direction. Hooks installed at static initialisation create and destroy the single PBSky, refresh
 * its lookup and draw its stars for the main view's scene. New settings, from the defaults or from
 * the script function, are stored under a lock and take effect at the next RenderStars, which
 * rebuilds the star buffer and requests the texture. Stars are read from a file or else generated
 * from a seed. The free functions at the end do the star and sun arithmetic without touching the
 * sky object.
 */
#include "BT/lighting/reSky.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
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
#include "BT/frame/btSceneInputs.h"
#include "BT/lighting/btDeferred.h"
#include "BT/resources/crResourceRequest.h"
#include "BT/resources/reTexture.h"
#include "BT/shaders/btPipelineState.h"
#include "BT/shaders/btProgramKey.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/shaders/btShaderRegistry.h"
#include "MOR/core/appRegistry.h"
#include "MOR/fs/fsFileSystem.h"
#include "MOR/fs/fsMount.h"
#include "MOR/math/crColor.h"
#include "MOR/math/crMatrix.h"
#include "MOR/streams/crBlock.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaState.h"
#include "VEX/script/luaThreads.h"
#include "VEX/world/geSceneParams.h"
#include "VEX/world/geViews.h"

namespace BT {

namespace {

// Texels of the lookup texture: one column of 256 view elevations, two
// layers (sky radiance, sun transmittance).
constexpr uint32_t kSkyLookupHeight = 256, kSkyLookupLayers = 2;
// Four floats and two 64-byte matrices make 144 bytes; the Milky Way adds the four-float pole for
// 160. The static_asserts in RenderStars hold the structs to these sizes.
constexpr uint32_t kSkyStarsConstantBytes = 144, kSkyMilkyWayConstantBytes = 160;

// Bindings of the "MiscGraphics" layout.
constexpr uint32_t kSkyRootConstantsVS = 0, kSkyRootConstantsPS = 1, kSkyPixelTextures = 3;
constexpr uint32_t kSkyVertexConstantTable = 8, kSkyPixelConstantTable = 9;

constexpr uint64_t kSkyBlinking = 0x1, kSkyMarkCelestialPole = 0x2;

const ShaderDefine kSkyDefineTable[] = {
	{"BLINKING", {kSkyBlinking, 0}, {kSkyBlinking, 0}, nullptr},
	{"MARK_CELESTIAL_POLE", {kSkyMarkCelestialPole, 0}, {kSkyMarkCelestialPole, 0}, nullptr},
	{nullptr, {0, 0}, {0, 0}, nullptr},
};
// "Sky.fx" has no defines.
const ShaderDefine kSkyNoDefines[] = {{nullptr, {0, 0}, {0, 0}, nullptr}};

const ShaderSetProviderToken s_skyShaderSet = RegisterShaderSetProvider([](ShaderRegistry& registry) {
	registry.Insert(MOR::StrID(kSkyShader), kSkyNoDefines);
	registry.Insert(MOR::StrID(kSkyStarsShader), kSkyDefineTable);
	registry.Insert(MOR::StrID(kSkyMilkyWayShader), kSkyDefineTable);
});

// --- Star generation ------------------------------------------------------------------

uint64_t SkySplitMix(uint64_t x)
{
	// One SplitMix64 step, relying on unsigned wrap-around. It keeps no state: a caller feeds the
	// result back in to get the next number.
	uint64_t z = x + 0x9E3779B97F4A7C15ull;
	z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
	z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
	return z ^ (z >> 31);
}

// Folds the high half onto the low and keeps 31 bits, so the result lies in 0..2^31 - 1. A caller
// can then multiply by a small n in 64 bits and shift right by 31 to get 0..n - 1.
uint64_t SkyUniform31(uint64_t x) { return ((x >> 32) ^ x) & 0x7FFFFFFFull; }

constexpr double kSkyTwoPow31 = 2147483648.0;
constexpr float kSkyClassBrightness[10] = {3.0f, 2.51f, 1.0f, 0.4f, 0.16f, 0.063f, 0.025f, 0.01f, 0.004f, 0.0025f};
// Read as running totals: SkyStarBrightness looks for the first entry that is not below its
// number, so the values must keep rising.
constexpr uint32_t kSkyClassCount[10] = {0, 1, 4, 15, 48, 171, 513, 1602, 4800, 9100};

// IEEE half, rounded to nearest even; overflow gives infinity.
uint16_t SkyHalfFromFloat(float value)
{
	// The bits are copied with memcpy because reading a float through an integer pointer would be
	// undefined.
	uint32_t bits;
	std::memcpy(&bits, &value, 4);
	const uint16_t sign = uint16_t((bits >> 16) & 0x8000);
	const uint32_t magnitude = bits & 0x7FFFFFFF;
	// Infinity stays infinity and a NaN becomes a quiet NaN, both with the sign kept.
	if (magnitude >= 0x7F800000)
		return sign | (magnitude > 0x7F800000 ? 0x7E00 : 0x7C00);
	if (magnitude >= 0x477FF000) // 65520 and above round beyond the largest half
		return sign | 0x7C00;
	if (magnitude < 0x38800000) { // below the smallest normal half
		float a;
		std::memcpy(&a, &magnitude, 4);
		// Subnormal halves count in steps of 2^-24, hence the factor 2^24: 2^-15 gives 512, or
		// 0x200. A value that rounds up to 1024 gives 0x400, which is the smallest normal half, so
		// the carry needs no case of its own.
		return sign | uint16_t(std::nearbyint(a * 16777216.0f));
	}
	// Moves the exponent bias from 127 to 15, a difference of 112 << 23. For 1.0, 0x3F800000
	// becomes 0x07800000, and the shift by 13 gives 0x3C00.
	uint32_t rebased = magnitude - 0x38000000;
	// Rounds before the 13 low bits are dropped. An exact half, 0x1000, carries only when the
	// lowest kept bit is 1, which sends ties to the even neighbour.
	rebased += 0xFFF + ((rebased >> 13) & 1);
	return sign | uint16_t(rebased >> 13);
}

// --- Scene parameters -------------------------------------------------------------------

// A built-in parameter's first component of the frame view, or the
// fallback without a view.
float SkyParam(const char* name, float fallback)
{
	RenderEngine* engine = g_RenderEngine.load();
	VEX::TView* view = engine ? FrameView(*engine) : nullptr;
	const VEX::TSceneParamHandle* handle = VEX::FindBuiltinSceneParamHandle(name);
	if (!view || !handle)
		return fallback;
	const int32_t time = VEX::GameTime();
	// Integers are widened to float here, so callers can divide by 10 or 100 without losing the
	// fraction.
	if (handle->type == VEX::EParamType::Int)
		return float(view->m_sceneParams.GetParamComponent(*handle, 0, time));
	return view->m_sceneParams.GetFloat(*handle, time);
}

// The time the providers are asked for: the game time the frame's
// constants and the scene parameters are taken at, so that the frame and the
// sky see one sun.
int32_t SkyRenderTime() { return VEX::GameTime(); }

// Treats v as a column: a component of the result is a row of m times v. Passing the transpose of
// a rotation would turn the other way.
MOR::Pointf SkyRotate(const MOR::Matrix3& m, const MOR::Pointf& v)
{
	return {m.m[0][0] * v.x + m.m[0][1] * v.y + m.m[0][2] * v.z, m.m[1][0] * v.x + m.m[1][1] * v.y + m.m[1][2] * v.z,
			m.m[2][0] * v.x + m.m[2][1] * v.y + m.m[2][2] * v.z};
}

// The identity supplies the fourth row and column, so the result rotates without translating.
MOR::Matrix4 SkyMatrix4(const MOR::Matrix3& m)
{
	MOR::Matrix4 out = MOR::Matrix4::Identity();
	for (int r = 0; r < 3; ++r)
		for (int c = 0; c < 3; ++c)
			out.m[r][c] = m.m[r][c];
	return out;
}

constexpr float kSkyDegrees = std::numbers::pi_v<float> / 180.0f;

// --- The sky ------------------------------------------------------------------------------

class PBSky final : public ISky {
public:
	explicit PBSky(TSubmissionQueue& queue);
	~PBSky() override = default;

	// Stores the settings and nothing more, since building the buffers needs a submission queue.
	// If two calls come before the next RenderStars, the later one wins.
	void SetSettings(const TSkySettings& settings) override
	{
		std::lock_guard guard(m_lock);
		m_settings = settings;
		m_settingsChanged = true;
	}
	void RenderLookup(TSubmissionQueue& queue, const TSceneDescr& scene) override;
	void RenderStars(TSubmissionQueue& queue, const TSceneDescr& scene) override;
	MOR::RCPtr<GFXResource> GetLookupTexture() const override { return m_lookup; }
	float GetSunDirection(const TSceneDescr& scene, MOR::Pointf& sunOut, MOR::Pointf& shadowSunOut) override;
	void SetSunProvider(SkySunProvider provider) override { m_sunProvider = std::move(provider); }
	void SetCelestialProvider(SkyCelestialProvider provider) override { m_celestialProvider = std::move(provider); }
	ProgramHandle* GetSkyProgram() override;

private:
	void ApplySettings(TSubmissionQueue& queue);
	ProgramHandle* Program(const char* shader, const ShaderDefine* defines, uint64_t flags);
	void BindFrameConstants(TGraphicsPass* pass, const TSceneDescr& scene);

	MOR::RCPtr<GFXResource> m_lookup;
	MOR::RCPtr<GFXResource> m_quad;
	MOR::TResourceReference<> m_milkyWay;
	MOR::RCPtr<GFXResource> m_stars;
	uint32_t m_starCount = 0;
	// Guards m_settings and m_settingsChanged. The star buffer, its count and the Milky Way
	// reference are used outside it, by RenderStars and the ApplySettings it calls.
	std::mutex m_lock;
	TSkySettings m_settings;
	bool m_settingsChanged = false;
	SkySunProvider m_sunProvider;
	SkyCelestialProvider m_celestialProvider;
};

std::unique_ptr<PBSky> s_sky;

PBSky::PBSky(TSubmissionQueue& queue)
{
	// Without a device the resources stay null, and RenderLookup returns at its test of m_lookup.
	RenderDevice* device = g_RenderDevice.load();
	if (!device)
		return;
	GFXResourceDesc lookup;
	lookup.Init(kResourceTexture2D);
	lookup.m_flags = GFXResourceFlagPersistent | GFXResourceFlagUsageRTV | GFXResourceFlagUsageSRV;
	lookup.m_format = MOR::fmt_float16_c4;
	lookup.m_extent[0] = 1;
	lookup.m_extent[1] = kSkyLookupHeight;
	lookup.m_extent[2] = kSkyLookupLayers;
	lookup.m_extent[3] = 1;
	m_lookup = device->CreateResource(lookup);

	// Two triangles of three vertices, four floats a vertex: position, then texture coordinates
	// with v running downwards, so y = 1 has v = 0. The 16-byte stride here and in RenderLookup
	// follows from this layout.
	static const float kQuad[24] = {-1, 1, 0, 0, -1, -1, 0, 1, 1, -1, 1, 1, -1, 1, 0, 0, 1, -1, 1, 1, 1, 1, 1, 0};
	GFXResourceDesc quad;
	quad.Init(kResourceBuffer);
	quad.m_flags = GFXResourceFlagPersistent | GFXResourceFlagUsageVBV;
	quad.m_extent[0] = sizeof kQuad;
	quad.m_extent[1] = 16;
	m_quad = device->CreateResource(quad);
	if (m_quad && queue.m_graph) {
		MOR::RCPtr<TUploadPass> upload(static_cast<TUploadPass*>(queue.m_graph->CreateUploadPass(kQueueGraphics)));
		upload->UploadBytes(m_quad.get(), 0, 0, sizeof kQuad, kQuad);
		queue.AddPass(MOR::RCPtr<TRenderPass>(upload.get()));
	}
}

// The sky's programs come from the device's shader cache, with or without a
// sky: the frame constants take their block's layout from "Sky.fx" in editor
// mode too, which has none.
ProgramHandle* SkyShaderProgram(const char* shader, const ShaderDefine* defines, uint64_t flags)
{
	RenderDevice* device = g_RenderDevice.load();
	ShaderCache* cache = device ? device->m_shaderCache : nullptr;
	if (!cache)
		return nullptr;
	ProgramKey key;
	key.flags[0] = flags;
	key.defines = defines;
	key.name = MOR::StrID(shader);
	return cache->GetProgram(key, NeutralRenderStateKey());
}

ProgramHandle* PBSky::Program(const char* shader, const ShaderDefine* defines, uint64_t flags)
{
	return SkyShaderProgram(shader, defines, flags);
}

ProgramHandle* PBSky::GetSkyProgram() { return SkyShaderProgram(kSkyShader, kSkyNoDefines, 0); }

void PBSky::BindFrameConstants(TGraphicsPass* pass, const TSceneDescr& scene)
{
	RenderEngine* engine = g_RenderEngine.load();
	GFXResource* frame = engine && engine->m_mainView ? engine->m_mainView->viewConstantBuffer.get() : nullptr;
	const TSubresourceBinding buffers[2] = {TSubresourceBinding(frame, 0, 0),
											TSubresourceBinding(scene.constantBuffer.get(), 0, 0)};
	// One table, the frame's constants first and the scene's second, serves both the vertex and
	// the pixel stage.
	const uint64_t table = pass->AddConstantBuffers(buffers, 2);
	pass->SetTable(TableConstantBuffers, kSkyVertexConstantTable, table);
	pass->SetTable(TableConstantBuffers, kSkyPixelConstantTable, table);
}

void PBSky::RenderLookup(TSubmissionQueue& queue, const TSceneDescr& scene)
{
	if (!queue.m_graph || !m_lookup)
		return;
	MOR::RCPtr<TRenderPass> made(queue.m_graph->CreateGraphicsPass());
	auto* pass = static_cast<TGraphicsPass*>(made.get());
	if (!pass)
		return;
	pass->BeginMarker("SkyLookup");
	// Both layers are bound as targets of the same draw, so one quad fills sky radiance and sun
	// transmittance together.
	TRenderTargetBinding targets[kSkyLookupLayers];
	for (uint32_t layer = 0; layer < kSkyLookupLayers; ++layer) {
		targets[layer].m_resource = m_lookup;
		targets[layer].m_slice = uint16_t(layer);
	}
	pass->SetTargets(0, pass->AddRenderTargets(targets, kSkyLookupLayers));
	// The viewport covers the one-texel column, so a row of the quad is one view elevation.
	pass->SetViewport(TBox{0, 0, 0, 1, int32_t(kSkyLookupHeight), 1}, 0.0f, 1.0f);
	pass->SetRootSignature(SlotsLayoutMiscGraphics);
	pass->SetVertexBuffer(0, m_quad.get(), 16, 0);
	BindFrameConstants(pass, scene);
	pass->SetProgram(GetSkyProgram());
	pass->Draw(6, 0, 1, 0);
	pass->EndMarker();
	queue.AddPass(std::move(made));
}

void PBSky::ApplySettings(TSubmissionQueue& queue)
{
	TSkySettings settings;
	{
		// The settings are copied out and the flag cleared in one hold of the lock, and the file
		// work follows outside it. A SetSettings that arrives during the load raises the flag
		// again and is picked up by the next call.
		std::lock_guard guard(m_lock);
		if (!m_settingsChanged)
			return;
		m_settingsChanged = false;
		settings = m_settings;
	}
	// The old stars go first, so settings that yield none leave nothing to draw.
	m_stars.reset();
	m_starCount = 0;
	std::vector<TSkyStar> stars;
	if (!settings.starsFile.empty()) {
		// A compressed file comes back decompressing.
		MOR::RCPtr<MOR::IBlock> file;
		// A zero result from OpenFile counts as success. On failure stars stays empty and the
		// generator below may step in.
		if (!FS::OpenFile(file, settings.starsFile.c_str(), FS::ofRead) && file)
			stars = ReadSkyStars(*file);
	}
	// Generated stars are a fallback: a file that yields at least one star takes precedence over
	// starCount.
	if (stars.empty() && settings.starCount > 0)
		stars = GenerateSkyStars(settings.starCount, settings.seed);
	RenderDevice* device = g_RenderDevice.load();
	if (!stars.empty() && device && queue.m_graph) {
		const uint32_t size = uint32_t(stars.size() * sizeof(TSkyStar));
		GFXResourceDesc desc;
		desc.Init(kResourceBuffer);
		desc.m_flags = GFXResourceFlagPersistent | GFXResourceFlagUsageVBV;
		desc.m_extent[0] = size;
		desc.m_extent[1] = sizeof(TSkyStar);
		m_stars = device->CreateResource(desc);
		if (m_stars) {
			MOR::RCPtr<TUploadPass> upload(static_cast<TUploadPass*>(queue.m_graph->CreateUploadPass(kQueueGraphics)));
			upload->UploadBytes(m_stars.get(), 0, 0, size, stars.data());
			queue.AddPass(MOR::RCPtr<TRenderPass>(upload.get()));
			// Set only once the buffer exists, so a failed creation leaves the count at 0.
			m_starCount = uint32_t(stars.size());
		}
	}
	MOR::TResourceReference<> milkyWay;
	// An empty name gives id 0, which requests nothing; the empty reference then replaces the old
	// one and turns the Milky Way off.
	const MOR::HResourceID id =
		settings.milkyWayTexture.empty() ? 0 : MOR::GetResourceManager().GetResourceID(settings.milkyWayTexture.c_str(), true);
	if (id)
		MOR::RequestResource(id, milkyWay);
	m_milkyWay = std::move(milkyWay);
}

void PBSky::RenderStars(TSubmissionQueue& queue, const TSceneDescr& scene)
{
	// Comes before the early return below, so new settings are taken up even in a frame that draws
	// neither stars nor Milky Way.
	ApplySettings(queue);
	const float starsIntensity = SkyParam("StarsIntensity", 200) / 100.0f;
	const float milkyWayIntensity = SkyParam("MilkyWayIntensity", 200) / 10000.0f;
	// The threshold is half a parameter step: StarsIntensity 1 gives 0.01 and draws, 0 does not.
	// The Milky Way's 0.00005 is likewise half of its 1 / 10000 step.
	const bool drawStars = starsIntensity >= 0.005f && m_stars && m_starCount > 0;
	// The cast gives null for a missing resource or one of another type, and the Milky Way is then
	// left out of this frame.
	const auto* texture = dynamic_cast<const TTexture*>(m_milkyWay.Get());
	const MOR::RCPtr<GFXResource> milkyWay = texture ? texture->GetGPUTexture() : MOR::RCPtr<GFXResource>();
	const bool drawMilkyWay = milkyWayIntensity >= 0.00005f && milkyWay;
	RenderEngine* engine = g_RenderEngine.load();
	if ((!drawStars && !drawMilkyWay) || !engine || !queue.m_graph)
		return;

	// The celestial pole and the angle about it.
	float pole[4] = {0, 0, 0, 1};
	float beta;
	bool fromProvider = false;
	// The provider is asked only while UseTimeOfDay is on; otherwise the pole comes from the two
	// console values and the angle from StarsPoleAzi.
	if (m_celestialProvider && SkyParam("UseTimeOfDay", 0) != 0) {
		const TCelestialPole given = m_celestialProvider(SkyRenderTime());
		std::copy(given.pole, given.pole + 4, pole);
		beta = given.angle;
		fromProvider = true;
	} else {
		// The declination is in arc seconds: 324000 / 3600 = 90 degrees, so the clamp keeps it
		// between the two poles.
		const double declination =
			double(std::clamp<int64_t>(SkyCelestialPoleDeclination.m_value, -324000, 324000)) / 3600.0 * kSkyDegrees;
		// The right ascension is in seconds of time, 86400 to a full turn: 21600 is a quarter
		// turn, pi / 2.
		const double ascension = double(std::clamp<int64_t>(SkyCelestialPoleRightAscension.m_value, 0, 86400)) /
								 86400.0 * 2.0 * std::numbers::pi;
		// A declination of 90 degrees gives +y whatever the right ascension; with both at 0 the
		// pole is -z.
		MOR::Pointf p{float(std::cos(declination) * std::sin(ascension)), float(std::sin(declination)),
					  float(-std::cos(declination) * std::cos(ascension))};
		const float length = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
		if (length > 0)
			p = {p.x / length, p.y / length, p.z / length};
		pole[0] = p.x, pole[1] = p.y, pole[2] = p.z;
		// The StarsPole and StarsRotation parameters are in tenths of a degree: 450 is 45 degrees.
		beta = SkyParam("StarsPoleAzi", 0) / 10.0f * kSkyDegrees;
	}
	// Three turns, where the later axes depend on the earlier results: by beta about up, then by
	// the altitude about the horizontal axis p1 x up, then about p2, the pole where those two left
	// it. The last turn spins the stars without moving the pole, so the order cannot be changed.
	const MOR::Pointf up{0, 0, 1};
	const MOR::Matrix3 r1 = MOR::Matrix3FromAxisAngle(beta, up);
	const MOR::Pointf p1 = SkyRotate(r1, {pole[0], pole[1], pole[2]});
	const MOR::Pointf tilt{p1.y * up.z - p1.z * up.y, p1.z * up.x - p1.x * up.z, p1.x * up.y - p1.y * up.x};
	const MOR::Matrix3 r2 = MOR::Matrix3FromAxisAngle(SkyParam("StarsPoleAlt", 0) / 10.0f * kSkyDegrees, tilt);
	const MOR::Pointf p2 = SkyRotate(r2, p1);
	const MOR::Matrix3 r3 = MOR::Matrix3FromAxisAngle(SkyParam("StarsRotation", 0) / 10.0f * kSkyDegrees, p2);
	MOR::Matrix3 s;
	MOR::MulMatrix3x3(r1, r2, s);
	MOR::MulMatrix3x3(s, r3, s);
	const MOR::Matrix4 rotation = SkyMatrix4(s);
	MOR::Matrix4 starView, starViewProjection;
	// Only the view rotation goes in, not a camera position, so the stars do not shift as the
	// camera moves.
	MOR::Matrix4x4Product(starView, scene.camera.m_viewRotation, rotation);
	MOR::Matrix4x4Product(starViewProjection, scene.camera.m_projection, starView);

	MOR::RCPtr<TRenderPass> made(queue.m_graph->CreateGraphicsPass());
	auto* pass = static_cast<TGraphicsPass*>(made.get());
	if (!pass)
		return;
	pass->BeginMarker("SkyStars");
	TDepthStencilViewDesc depth;
	depth.m_resource = engine->m_depth;
	// Bound read-only, so this pass cannot change the scene's depth.
	depth.m_readOnly = 1;
	TRenderTargetBinding target;
	// The engine's own screen target is preferred; without one, the stars go straight to the
	// swapchain's current back buffer.
	if (engine->m_screen) {
		target.m_resource = engine->m_screen;
	} else if (RenderDevice* device = g_RenderDevice.load()) {
		ISwapchain* swapchain = engine->m_swapchain ? device->GetNativeResource(engine->m_swapchain.get()) : nullptr;
		TBackBuffer* buffer = swapchain ? swapchain->GetCurrentBuffer() : nullptr;
		if (buffer)
			target.m_resource = buffer->m_resource;
	}
	pass->SetTargets(depth.m_resource ? pass->AddDepthStencil(depth) : 0, pass->AddRenderTargets(&target, 1));
	if (engine->m_mainView) {
		const int32_t* rect = engine->m_mainView->viewRect;
		pass->SetViewport(TBox{rect[0], rect[1], rect[2], rect[3], rect[4], rect[5]}, 0.0f, 1.0f);
	}
	pass->SetRootSignature(SlotsLayoutMiscGraphics);
	BindFrameConstants(pass, scene);

	if (drawStars) {
		// At least 1, since both sizes are divisors below.
		const float width = float(std::max(engine->m_renderWidth, 1)), height = float(std::max(engine->m_renderHeight, 1));
		const float tanX = std::tan(scene.camera.m_fovX * 0.5f), tanY = std::tan(scene.camera.m_fovY * 0.5f);
		struct {
			float sizeX, sizeY, intensity, blueTint;
			MOR::Matrix4 viewProjection;
			MOR::Matrix4 rotation;
		} constants;
		static_assert(sizeof constants == kSkyStarsConstantBytes);
		// A pixel spans 2 * tanX / width in view tangents, so 2.8 makes a size of 1.4 pixels at
		// any resolution or field of view.
		constants.sizeX = tanX / width * 2.8f;
		constants.sizeY = tanY / height * 2.8f;
		// The intensity grows with the square of width / tanX while the area from sizeX and sizeY
		// shrinks to match, so zooming or a finer resolution does not change a star's total light.
		// At twice the 1920 width the factor is 4.
		constants.intensity = starsIntensity / 256.0f / (tanX * tanX) * (width / 1920.0f) * (width / 1920.0f);
		// The stars take the tint parameter as it is, but no lower than 1; the Milky Way below
		// takes it divided by 100.
		constants.blueTint = std::max(1.0f, SkyParam("StarsBlueTint", 30));
		constants.viewProjection = starViewProjection;
		constants.rotation = rotation;
		const MOR::RCPtr<GFXResource> buffer = queue.UploadBuffer(&constants, sizeof constants, kQueueGraphics);
		pass->SetRootConstantBuffer(kSkyRootConstantsVS, TSubresourceBinding(buffer, 0, 0));
		pass->SetRootConstantBuffer(kSkyRootConstantsPS, TSubresourceBinding(buffer, 0, 0));
		pass->SetVertexBuffer(1, m_stars.get(), sizeof(TSkyStar), 0);
		pass->SetProgram(Program(kSkyStarsShader, kSkyDefineTable, 0));
		// One quad instance a star, with the per-star data coming from vertex buffer 1.
		Deferred::DrawHelperMesh(pass, Deferred::HelperMeshQuad, int(m_starCount));
	}
	if (drawMilkyWay) {
		// Value-initialised by its braces, so the reserved floats, which nothing below sets, are
		// uploaded as zero.
		struct {
			float intensity, blueTint, reserved[2];
			MOR::Matrix4 viewProjection;
			MOR::Matrix4 rotation;
			float pole[4];
		} constants{};
		static_assert(sizeof constants == kSkyMilkyWayConstantBytes);
		constants.intensity = milkyWayIntensity;
		constants.blueTint = SkyParam("MilkyWayBlueTint", 30) / 100.0f;
		constants.viewProjection = starViewProjection;
		constants.rotation = rotation;
		std::copy(pole, pole + 4, constants.pole);
		if (!fromProvider)
			constants.pole[3] = 1;
		const MOR::RCPtr<GFXResource> buffer = queue.UploadBuffer(&constants, sizeof constants, kQueueGraphics);
		pass->SetRootConstantBuffer(kSkyRootConstantsVS, TSubresourceBinding(buffer, 0, 0));
		pass->SetRootConstantBuffer(kSkyRootConstantsPS, TSubresourceBinding(buffer, 0, 0));
		const TTextureViewDesc view(milkyWay);
		pass->SetTable(TableShaderResources, kSkyPixelTextures, pass->AddShaderResourceViews(&view, 1));
		pass->SetProgram(Program(kSkyMilkyWayShader, kSkyDefineTable,
								 SkyCelestialPoleDebug.m_value != 0 ? kSkyMarkCelestialPole : 0));
		Deferred::DrawHelperMesh(pass, Deferred::HelperMeshSphere, 1);
	}
	pass->EndMarker();
	queue.AddPass(std::move(made));
}

float PBSky::GetSunDirection(const TSceneDescr&, MOR::Pointf& sunOut, MOR::Pointf& shadowSunOut)
{
	// The direction points from the sun towards the ground, so the default without a provider is a
	// sun straight overhead.
	const MOR::Pointf d = m_sunProvider ? m_sunProvider(SkyRenderTime()) : MOR::Pointf{0, 0, -1};
	sunOut = d;
	// The altitude is in arc minutes; the fallback of 600 is 10 degrees.
	return ClampSkyShadowSun(d, SkyParam("SunShadowMinAltitude", 600), shadowSunOut);
}

// --- The script function --------------------------------------------------------------

int l_SetSky(lua_State* L)
{
	std::string texture, starsFile;
	VEX::LuaArgsStatus twoStrings;
	// Two call forms are tried in turn, texture and stars file, then texture, count and seed. A
	// status of its own for either attempt lets the error report describe the form that was meant.
	VEX::LuaCheckArgs(twoStrings, L, texture, starsFile);
	TSkySettings settings;
	if (twoStrings.ok) {
		settings.milkyWayTexture = std::move(texture);
		settings.starsFile = std::move(starsFile);
	} else {
		int32_t count = 0;
		int64_t seed = 0;
		VEX::LuaArgsStatus withCount;
		VEX::LuaCheckArgs(withCount, L, texture, count, seed);
		if (!withCount.ok) {
			// Two arguments are the two-string form gone wrong.
			VEX::LuaReportArgs(L, kSkyFunctionName, lua_gettop(L) == 3 ? withCount : twoStrings);
			// A failed call returns false to the script, a successful one returns no value.
			lua_pushboolean(L, 0);
			return 1;
		}
		settings.milkyWayTexture = std::move(texture);
		settings.starCount = count;
		// A negative seed wraps to a large unsigned number, which the generator accepts like any
		// other.
		settings.seed = uint64_t(seed);
	}
	// Without a sky the arguments are still checked, but the settings are dropped.
	if (ISky* sky = GetSky())
		sky->SetSettings(settings);
	return 0;
}

} // namespace

void RegisterSkyLua(lua_State* L)
{
	VEX::LuaGetGlobalTable(L, "bt");
	lua_pushcfunction(L, l_SetSky);
	lua_setfield(L, -2, "SetSky");
	// Removes the table again and leaves the Lua stack as it was; the function itself was popped
	// by lua_setfield.
	lua_pop(L, 1);
}

namespace {

VEX::LuaModuleRegistration s_skyLuaModule("reSky", RegisterSkyLua);

struct SkyFeatureHooks {
	SkyFeatureHooks()
	{
		FrameFeatures& f = g_FrameFeatures;
		f.m_createSky = [](TSubmissionQueue& queue) {
			s_sky = std::make_unique<PBSky>(queue);
			// Raises the changed flag, so the first RenderStars loads the default stars and
			// texture.
			s_sky->SetSettings(DefaultSkySettings());
			// The frame's sun model drives the sun and the turning of the stars.
			s_sky->SetSunProvider(&FrameSunDirection);
			s_sky->SetCelestialProvider([](int32_t renderTime) {
				// The pole that stands when there is no engine: straight up, with no turn.
				TCelestialPole pole{{0, 0, 1, 1}, 0};
				if (const RenderEngine* engine = g_RenderEngine.load())
					engine->GetCelestialPole(renderTime, pole.pole, pole.angle);
				return pole;
			});
			g_SceneInputs.m_skyTexture = s_sky->GetLookupTexture();
			return true;
		};
		f.m_destroySky = [] {
			// The scene inputs hold a reference of their own to the lookup texture, so it must be
			// dropped here too or the texture would outlive the sky.
			g_SceneInputs.m_skyTexture.reset();
			s_sky.reset();
		};
		f.m_skyProgram = []() -> ProgramHandle* { return SkyShaderProgram(kSkyShader, kSkyNoDefines, 0); };
		f.m_skySunDirection = [](MOR::Pointf& sun, MOR::Pointf& shadowSun) {
			RenderEngine* engine = g_RenderEngine.load();
			// On false the two output vectors are left unwritten, so the caller must test the
			// result before using them.
			if (!s_sky || !engine || !engine->m_mainView || !engine->m_mainView->scene)
				return false;
			s_sky->GetSunDirection(*engine->m_mainView->scene, sun, shadowSun);
			return true;
		};
		f.m_prepareSky = [](TSubmissionQueue& queue) {
			RenderEngine* engine = g_RenderEngine.load();
			if (s_sky && engine && engine->m_mainView && engine->m_mainView->scene)
				s_sky->RenderLookup(queue, *engine->m_mainView->scene);
		};
		f.m_drawSky = [](TSubmissionQueue& queue) {
			RenderEngine* engine = g_RenderEngine.load();
			if (s_sky && engine && engine->m_mainView && engine->m_mainView->scene)
				s_sky->RenderStars(queue, *engine->m_mainView->scene);
		};
	}
} const s_skyFeatureHooks;

} // namespace

// Borrowed: s_sky keeps ownership, and the pointer dangles once m_destroySky has run.
ISky* GetSky() { return s_sky.get(); }

MOR::RCPtr<GFXResource> GetSkyLookupTexture() { return s_sky ? s_sky->GetLookupTexture() : MOR::RCPtr<GFXResource>(); }

const ShaderDefine* SkyDefines() { return kSkyDefineTable; }

TSkySettings DefaultSkySettings()
{
	TSkySettings settings;
	settings.milkyWayTexture = kSkyDefaultMilkyWay;
	settings.starsFile = kSkyDefaultStarsFile;
	return settings;
}

std::vector<TSkyStar> ParseSkyStars(std::span<const uint8_t> bytes)
{
	// The division drops a partial record at the end, and the cap bounds the allocation whatever
	// the input's size.
	const size_t count = std::min<size_t>(bytes.size() / sizeof(TSkyStar), kSkyMaxStars);
	std::vector<TSkyStar> stars(count);
	if (count)
		std::memcpy(stars.data(), bytes.data(), count * sizeof(TSkyStar));
	return stars;
}

std::vector<TSkyStar> ReadSkyStars(MOR::IBlock& file)
{
	// Only whole records up to the cap are read.
	const uint64_t count = std::min<uint64_t>(file.GetSize() / sizeof(TSkyStar), kSkyMaxStars);
	std::vector<TSkyStar> stars(static_cast<size_t>(count));
	// A non-zero result from Read is a failure. The half-filled vector is then emptied, so the
	// caller sees no stars rather than zeroed ones.
	if (count && file.Read(0, stars.data(), count * sizeof(TSkyStar)))
		stars.clear();
	return stars;
}

// Picks the class by stepping through the running totals: u = 10 passes 1 and 4 and stops at 15,
// so j = 3 and low is 1.0. The bound j < 9 ends the search at the last entry even for a u above
// 9100.
float SkyStarBrightness(uint32_t u, uint32_t fraction)
{
	size_t j = 1;
	while (j < 9 && kSkyClassCount[j] < u)
		++j;
	const double low = kSkyClassBrightness[j - 1];
	const double span = std::max(0.0, double(kSkyClassBrightness[j]) - low);
	return float((span * double(fraction) / kSkyTwoPow31 + low) * 5.0);
}

std::vector<TSkyStar> GenerateSkyStars(int32_t count, uint64_t seed)
{
	// A negative count gives no stars.
	std::vector<TSkyStar> stars(size_t(std::clamp<int64_t>(count, 0, kSkyMaxStars)));
	uint64_t s = seed;
	for (TSkyStar& star : stars) {
		// The random numbers form one chain, s to a, c, m, o, t and back to s. The same seed
		// therefore repeats the same stars, a smaller count gives the first stars of a larger one,
		// and a step added or moved changes the whole sky.
		const uint64_t a = SkySplitMix(s);
		const uint64_t c = SkySplitMix(a);
		// A uniform height z with a uniform angle phi spreads points evenly over the sphere;
		// picking two uniform angles would crowd them at the poles.
		const double z = double(SkyUniform31(c)) * 2.0 / kSkyTwoPow31 - 1.0;
		const double phi = double(SkyUniform31(a)) * 2.0 * std::numbers::pi / kSkyTwoPow31;
		const double ring = std::cos(std::asin(z));
		star.x = int16_t(std::cos(phi) * ring * 32767.0);
		star.y = int16_t(std::sin(phi) * ring * 32767.0);
		star.z = int16_t(z * 32767.0);
		const uint64_t m = SkySplitMix(c);
		const uint64_t o = SkySplitMix(m);
		MOR::HsbColor hsb;
		// Hue comes out as 0..1019, and saturation as 510..1020, so the paler half of that range
		// is left out.
		hsb.hue = int32_t((SkyUniform31(m) * 1020) >> 31);
		hsb.saturation = int32_t(((SkyUniform31(o) * 511) >> 31) + 510);
		hsb.brightness = 1020;
		hsb.alpha = 255;
		const uint32_t rgb = MOR::HsbToRgb(hsb);
		const uint64_t t = SkySplitMix(o);
		// Uniform in 1..9100, the last running total, so a class is drawn as often as its share:
		// numbers 4801 to 9100 fall to the last one, about 47 percent.
		const uint32_t u = uint32_t(((SkyUniform31(t) * 9100) >> 31) + 1);
		s = SkySplitMix(t);
		const float brightness = SkyStarBrightness(u, uint32_t(SkyUniform31(s)));
		// The largest product is 255 * 15 = 3825, well inside the range of a half.
		star.r = SkyHalfFromFloat(float((rgb >> 16) & 0xFF) * brightness);
		star.g = SkyHalfFromFloat(float((rgb >> 8) & 0xFF) * brightness);
		star.b = SkyHalfFromFloat(float(rgb & 0xFF) * brightness);
	}
	return stars;
}

float ClampSkyShadowSun(const MOR::Pointf& d, float minAltitudeMinutes, MOR::Pointf& shadowSunOut)
{
	// Arc minutes to radians: 10800 minutes are 180 degrees.
	const double a = double(minAltitudeMinutes) * std::numbers::pi / 10800.0;
	shadowSunOut = d;
	// -d.z is the sine of the sun's altitude for a unit vector, so a sun at or above the minimum
	// is passed through unchanged.
	if (-d.z >= std::sin(a))
		return float(std::sin(a));
	const double h = std::hypot(double(d.x), double(d.y));
	// Keeps the compass heading and replaces the height, then normalises. A sun at 5 degrees,
	// (0.996, 0, -0.087), with a minimum of 10 becomes (0.985, 0, -0.174).
	const double z = -std::tan(a) * h;
	const double length = std::sqrt(h * h + z * z);
	// The length is zero when d has no horizontal part, as with the sun straight below. There is
	// no heading to keep then, and the output stays at d.
	if (length > 0)
		shadowSunOut = {float(d.x / length), float(d.y / length), float(z / length)};
	return float(length);
}

} // namespace BT
