/*
 * Computes the camera and the shader constants of the frame's view. UpdateFrameCamera copies the
 * view's camera and applies jitter, planes and projection; UpdateFrameConstants reads that camera,
 * the scene parameters and the settings, and writes them by member name into the engine's constant
 * block. UploadFrameParams then lays out the block and the view's parameters as the sky program
 * declares them. The calls depend on that order, because each one reads what the previous one
 * stored. The block persists between frames, and one member relies on its old contents.
 */
#include "BT/frame/btFrameConstants.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <numbers>

#include "BT/device/reRenderPass.h"
#include "BT/frame/btFrameFeatures.h"
#include "BT/frame/btFrameUtils.h"
#include "BT/frame/btRenderConfig.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/shaders/btShaderProgram.h"
#include "BT/shaders/btShaderTypes.h"
#include "MOR/math/crRenderMath.h"
#include "VEX/script/luaThreads.h"
#include "VEX/world/geViews.h"

namespace BT {

VEX::LuaInt MotionVectorJitterPhaseCountBase("bt.MotionVectorJitterPhaseCountBase", 8);
VEX::LuaInt MotionVectorShadersCancelJitter("bt.MotionVectorShadersCancelJitter", 1);
VEX::LuaFloat MotionVectorAlphaCutoff("bt.MotionVectorAlphaCutoff", 0.5f);
VEX::LuaInt ColorGradingLUTColorSpace("bt.ColorGradingLUTColorSpace", 0);
VEX::LuaInt ColorGradingLUTColorGamma("bt.ColorGradingLUTColorGamma", 2);

namespace {

int32_t FrameConstantsRoundToPixel(double value)
{
	const double rounded = std::round(value);
	// The negated test also catches NaN, for which both comparisons are false. Converting such a
	// value to int32_t would be undefined, so the minimum stands in for it.
	if (!(rounded >= -2147483648.0 && rounded < 2147483648.0))
		return std::numeric_limits<int32_t>::min();
	return int32_t(rounded);
}

float FrameConstantsRadicalInverse(uint32_t n, uint32_t base)
{
	float f = 1, sum = 0;
	// Mirrors the digits of n around the point. For n = 6 in base 2, binary 110, the terms are 0,
	// 0.25 and 0.125, so the result is 0.375. The result is below 1, and 0 for n = 0.
	for (; n > 0; n /= base) {
		f /= float(base);
		sum += float(n % base) * f;
	}
	return sum;
}

constexpr double kFrameDegreesToRadians = 0.017453292519943295;
constexpr float kSkySunMinElevation = -0.08726646f; // -5 degrees

// The scene parameters the frame constants read, found once.
struct FrameParamHandles {
	// An unknown name gives the nameless float handle instead of null, so callers can dereference
	// the result without a test. That handle belongs to a static object, which keeps references to
	// it valid.
	const VEX::TSceneParamHandle* Find(const char* name)
	{
		const VEX::TSceneParamHandle* handle = VEX::FindBuiltinSceneParamHandle(name);
		return handle ? handle : &m_missing;
	}
	VEX::TSceneParamHandle m_missing{"", VEX::EParamType::Float, 1, {}, {}, 0};
};

const VEX::TSceneParamHandle& FrameParamHandle(const char* name)
{
	static FrameParamHandles handles;
	return *handles.Find(name);
}

// A parameter's first component as a float: integer parameters convert.
float FrameParamValue(const VEX::SceneParams& params, const char* name, int32_t time)
{
	const VEX::TSceneParamHandle& handle = FrameParamHandle(name);
	if (handle.type == VEX::EParamType::Int)
		return float(params.GetParamComponent(handle, 0, time));
	return params.GetFloat(handle, time);
}

std::array<float, 3> FrameParamVector3(const VEX::SceneParams& params, const char* name, int32_t time)
{
	return params.GetVector3(FrameParamHandle(name), time);
}

// Writes the values into the member of the block, up to its size.
void PutFrameMember(uint8_t* block, const char* member, const float* values, size_t count)
{
	// A name missing from the layout is skipped silently, so a misspelt member shows up as a
	// constant that never changes. The shorter of the two sizes wins: three values for a 4-byte
	// slot store the first, and a larger slot keeps its remaining bytes.
	const ConstantSlot* slot = SceneConstantLayout.Find(MOR::StrID(member).m_id);
	if (!slot)
		return;
	std::memcpy(block + slot->m_offset, values, std::min(size_t(slot->m_size), count * sizeof(float)));
}
void PutFrameMember(uint8_t* block, const char* member, std::initializer_list<float> values)
{
	PutFrameMember(block, member, values.begin(), values.size());
}
void PutFrameMember(uint8_t* block, const char* member, const MOR::Pointf& v)
{
	PutFrameMember(block, member, {v.x, v.y, v.z});
}
void PutFrameMemberInts(uint8_t* block, const char* member, std::initializer_list<int32_t> values)
{
	const ConstantSlot* slot = SceneConstantLayout.Find(MOR::StrID(member).m_id);
	if (slot)
		std::memcpy(block + slot->m_offset, values.begin(), std::min(size_t(slot->m_size), values.size() * 4));
}
float GetFrameMember(const uint8_t* block, const char* member, int32_t component)
{
	// Gives 0 when the member is unknown or the component lies beyond its slot; component 2, for
	// example, needs a slot of at least 12 bytes.
	const ConstantSlot* slot = SceneConstantLayout.Find(MOR::StrID(member).m_id);
	float value = 0;
	if (slot && (component + 1) * 4 <= slot->m_size)
		std::memcpy(&value, block + slot->m_offset + component * 4, 4);
	return value;
}

float FrameDegrees(double degrees) { return float(degrees * kFrameDegreesToRadians); }

// Thousandths of a degree folded into [0, 360) degrees.
float FrameAzimuth(float thousandths)
{
	// fmod keeps the sign of its first argument, so two turns are added to make moderate negative
	// angles positive: -90000 becomes 630000, then 270000, which is 270 degrees. Below -720
	// degrees the remainder is negative and is clamped to 0.
	return FrameDegrees(std::clamp(std::fmod(double(thousandths) + 720000.0, 360000.0) / 1000.0, 0.0, 360.0));
}
float FrameElevation(float thousandths) { return FrameDegrees(std::clamp(double(thousandths) / 1000.0, -180.0, 180.0)); }

// v turned by angle about the unit axis.
MOR::Pointf FrameRotate(const MOR::Pointf& v, const MOR::Pointf& axis, float angle)
{
	const float c = std::cos(angle), s = std::sin(angle);
	// Rodrigues' rotation formula; it keeps the length of v only if the axis has length 1. Turning
	// (1, 0, 0) by 90 degrees about (0, 0, 1) gives (0, 1, 0).
	return v * c + MOR::Cross(axis, v) * s + axis * (MOR::Dot(axis, v) * (1 - c));
}

// A 0xAARRGGBB colour as (R, G, B, A) / 255.
void PutFrameColor(float* out, int64_t argb)
{
	// The setting is 64 bits wide and its upper half is dropped. 0xFF804000 gives about (0.502,
	// 0.251, 0, 1).
	const uint32_t c = uint32_t(argb);
	out[0] = float((c >> 16) & 0xFF) / 255.0f;
	out[1] = float((c >> 8) & 0xFF) / 255.0f;
	out[2] = float(c & 0xFF) / 255.0f;
	out[3] = float(c >> 24) / 255.0f;
}

// The handle's program, through the cache when it is still pending.
const D3D12ShaderProgram* FrameParamsProgram(const RenderEngine& engine, ProgramHandle* handle, bool& reflected)
{
	ShaderProgram* program = nullptr;
	// The acquire load keeps the relaxed load of program from being moved ahead of it.
	if (!handle->pending.load(std::memory_order_acquire))
		program = handle->program.load(std::memory_order_relaxed);
	else if (engine.m_shaderCache)
		program = engine.m_shaderCache->ResolveProgram(handle);
	// A null program and one of another type both end up as null with reflected false.
	// UploadFrameParams then falls back to the layout of the engine's own block.
	const auto* d3d = dynamic_cast<const D3D12ShaderProgram*>(program);
	reflected = d3d != nullptr;
	return d3d;
}

// Evaluates the view's parameter into dst through its binder.
void BindFrameParam(const VEX::SceneParams& params, MOR::StrID id, int32_t time, std::span<uint8_t> dst)
{
	// A binder registered for this parameter takes precedence; a missing or empty one leaves the
	// work to the default binder.
	const auto binder = params.m_binders.find(id.m_id);
	if (binder != params.m_binders.end() && binder->second)
		binder->second(id, nullptr, params, time, dst);
	else
		VEX::DefaultSceneParamBinder(id, nullptr, params, time, dst);
}

// The program's "FrameParams" constant buffer, or null.
const ProgramBinding* FrameParamsBinding(const D3D12ShaderProgram& program)
{
	const MOR::StrID frameParams("FrameParams");
	// The first buffer of that name decides. If its layout index lies outside the type table the
	// answer is null, so callers can index types without a further check.
	for (const ProgramBinding& b : program.bindings)
		if (b.kind == kBindConstantBuffer && b.name == frameParams)
			return b.layout < program.types.size() ? &b : nullptr;
	return nullptr;
}

// The declared size of the block, computed from its type when not stored.
uint32_t FrameParamsSize(const D3D12ShaderProgram& program, const ProgramBinding& binding)
{
	const ShaderType& layout = program.types[binding.layout];
	return layout.size ? layout.size : GetTypeSize(program.types, binding.layout);
}

} // namespace

// The index of the view the frame renders: the engine's (the view set's
// own when negative), or view 0 while that one's camera is not placed.
static int32_t FrameViewIndex(const RenderEngine& engine, const VEX::ViewSet& views)
{
	// The view set is addressed by index 0 or 1 here: an engine index of 3 is cut to 1, and a
	// negative one takes the lowest bit of the set's default view.
	const int32_t index = engine.m_viewIndex < 0 ? (views.m_defaultView & 1) : std::min(engine.m_viewIndex, 1);
	return views.m_views[index].m_camera.IsPlaced() ? index : 0;
}

VEX::TView* FrameView(const RenderEngine& engine)
{
	VEX::ViewSet* views = VEX::g_ViewSet;
	return views ? &views->m_views[FrameViewIndex(engine, *views)] : nullptr;
}

uint32_t FrameParamsBlockSize()
{
	// Returns 0 when there is no engine, program or block to measure. The frame build then uses
	// its own minimum size.
	RenderEngine* engine = g_RenderEngine.load();
	ProgramHandle* handle = g_FrameFeatures.m_skyProgram();
	if (!engine || !handle)
		return 0;
	bool reflected = false;
	const D3D12ShaderProgram* program = FrameParamsProgram(*engine, handle, reflected);
	const ProgramBinding* binding = program ? FrameParamsBinding(*program) : nullptr;
	return binding ? FrameParamsSize(*program, *binding) : 0;
}

int32_t ComputeUpscalerJitter(int32_t renderWidth, int32_t renderHeight, int32_t displayWidth, int32_t displayHeight,
							  int64_t phaseBase, uint32_t frameCounter, float (&jitter)[2])
{
	jitter[0] = jitter[1] = 0;
	if (renderWidth <= 0 || renderHeight <= 0)
		return 0;
	// The phase count grows with the area ratio, so that each display pixel gets about as many
	// samples as without upscaling. From 1280 x 720 to 2560 x 1440 the ratio is 2, and a base of 8
	// gives 2 * 2 * 8 = 32 phases.
	const double ratio = std::max(double(displayHeight) / renderHeight, double(displayWidth) / renderWidth);
	const double phases = ratio * ratio * double(phaseBase);
	// A count beyond 32 bits is as good as an endless sequence.
	const int32_t count = phases >= 1 ? int32_t(std::min(phases, 2147483647.0)) : 0;
	if (count <= 0)
		return 0;
	// Starts at 1, because the radical inverse of 0 is 0 in both bases and would put the sample in
	// a corner of the pixel.
	const uint32_t k = frameCounter % uint32_t(count) + 1;
	// A pixel is 2 / width wide in clip space, so the offset stays within half a pixel of the
	// centre. For k = 1 at a height of 720, x is 0 and y is -2 * (1/3 - 1/2) / 720, about 0.00046.
	// The y term is negated because clip space points up and pixel rows run down.
	jitter[0] = 2 * (FrameConstantsRadicalInverse(k, 2) - 0.5f) / float(renderWidth);
	jitter[1] = -2 * (FrameConstantsRadicalInverse(k, 3) - 0.5f) / float(renderHeight);
	return count;
}

void FractionalRectToPixels(int32_t (&out)[4], const float (&rect)[4], int32_t width, int32_t height)
{
	const double w = width, h = height;
	// The first two values are the left and top pixels, the last two the right and bottom ones,
	// inclusive. At width 1920 the range 0 to 0.5 gives 0 to 959 and the range 0.5 to 1 starts at
	// 960, so neighbours do not share a column.
	out[0] = FrameConstantsRoundToPixel(w * rect[0]);
	out[1] = FrameConstantsRoundToPixel(h * rect[1]);
	// An edge out of range wraps from INT32_MIN rather than overflowing.
	out[2] = int32_t(uint32_t(FrameConstantsRoundToPixel(w * rect[2])) - 1u);
	out[3] = int32_t(uint32_t(FrameConstantsRoundToPixel(h * rect[3])) - 1u);
}

// --- The frame camera and the frame constants ------------------------------------

void RenderEngine::UpdateFrameCamera()
{
	// Saved first, because both the camera copy and the upscaler's jitter below overwrite these
	// values.
	m_previousJitter[0] = m_frameCamera.m_jitter[0];
	m_previousJitter[1] = m_frameCamera.m_jitter[1];
	if (VEX::ViewSet* views = VEX::g_ViewSet) {
		// The scripts copy the view's camera, and the cursor pick the frame
		// camera's eye, under the camera lock.
		std::lock_guard<std::recursive_mutex> guard(VEX::g_CameraLock);
		// The rendered view becomes the current one, so that what reads the
		// current view while the frame is built sees this one.
		const int32_t index = FrameViewIndex(*this, *views);
		if (views->m_defaultView != index)
			views->m_defaultView = index;
		// Its aspect follows the viewport, and an eased field of view moves on.
		views->UpdateAspect(index);
		// Replaces the whole camera, its jitter and flags included, so the adjustments below have
		// to come after it. Without a view set the camera of the previous frame stays in use.
		m_frameCamera = views->m_views[index].m_camera;
	}
	// Without an upscaler the view's own offset (SetCameraOffset) stays.
	if (m_upscaler) {
		float jitter[2] = {0, 0};
		ComputeUpscalerJitter(m_renderWidth, m_renderHeight, m_upscaler->m_displayWidth, m_upscaler->m_displayHeight,
							  MotionVectorJitterPhaseCountBase.m_value, m_upscaler->m_frameCounter, jitter);
		m_frameCamera.m_jitter[0] = jitter[0];
		m_frameCamera.m_jitter[1] = jitter[1];
	}
	// The settings are in thousandths: 100 gives a near plane at 0.1.
	m_frameCamera.m_near = float(NearZ.m_value) * 0.001f;
	m_frameCamera.m_far = float(FarZ.m_value) * 0.001f;
	if (Ortho.m_value) {
		// In orthographic mode the two field-of-view members carry sizes instead of angles. With
		// OrthoX 20000 and OrthoYScale 500, m_fovY becomes 20 * 1000 / 500 = 40.
		m_frameCamera.m_flags &= ~kCameraPerspective;
		m_frameCamera.m_fovX = float(OrthoX.m_value) * 0.001f * m_frameCamera.m_aspect;
		// A zero scale would divide by zero: the width is kept square then.
		m_frameCamera.m_fovY = OrthoYScale.m_value ? float(OrthoX.m_value) * 0.001f * 1000.0f / float(OrthoYScale.m_value)
												   : float(OrthoX.m_value) * 0.001f;
	} else {
		m_frameCamera.m_flags |= kCameraPerspective;
	}
	// Comes last, since the matrices are derived from the jitter, planes, sizes and flags set
	// above.
	m_frameCamera.UpdateMatrices();
}

// Derives three directions: one for lighting, one for shadows and one for the sun drawn in the
// sky. They come from the clock when UseTimeOfDay is set, and otherwise from fixed angles among
// the scene parameters.
TFrameSun RenderEngine::ComputeFrameSun(const VEX::SceneParams& params, int32_t gameTime) const
{
	const auto param = [&](const char* name) { return FrameParamValue(params, name, gameTime); };
	TFrameSun out;
	if (param("UseTimeOfDay") != 0) {
		const float t = TimeOfDayAt(gameTime);
		float azimuth, elevation;
		GetSunPosition(t, azimuth, elevation);
		// Taken before the night branch changes azimuth and elevation, so the sky keeps the real
		// sun, held at the lower limit once it sinks further.
		out.m_skySun = MOR::DirFromAzimuthElevation(azimuth, std::max(elevation, kSkySunMinElevation));
		if (elevation < 0) {
			// At night the lighting follows a sun that runs the day's arc again.
			const float rise = float(std::clamp<int64_t>(TODSunriseTime.m_value, 0, 1440));
			const float set = float(std::clamp<int64_t>(TODSunsetTime.m_value, 0, 1440));
			const float day = set - rise, night = 1440.0f - day;
			// d is the time in minutes since sunset, carried over midnight. It is scaled from the
			// length of the night to that of the day and counted back from sunset. With sunrise at
			// 300 and sunset at 1140, the time 1290 gives d = 150 and the position for 1140 - 840
			// * 150 / 600 = 930. At d = 0 this is sunset and at d = night it is sunrise, so the
			// light does not jump at either end.
			float d = t - set;
			if (d < 0)
				d += 1440.0f;
			// A day of the full 1440 minutes leaves no night to divide by.
			if (night > 0)
				GetSunPosition(set - day * d / night, azimuth, elevation);
		}
		out.m_sun = MOR::DirFromAzimuthElevation(azimuth, elevation);
		// A low sun would stretch shadows without bound, so the shadow direction keeps a minimum
		// altitude while the lighting direction does not.
		out.m_shadowSun = elevation < m_sunShadowMinAltitude
							  ? MOR::DirFromAzimuthElevation(azimuth, m_sunShadowMinAltitude)
							  : out.m_sun;
		return out;
	}
	const float azimuth = FrameAzimuth(param("SunWidth"));
	out.m_sun = MOR::DirFromAzimuthElevation(azimuth, FrameElevation(param("SunHeight")));
	const float shadowHeight = FrameElevation(param("SunShadowHeight"));
	// A shadow height of 0 or less means that shadows follow the lighting sun.
	out.m_shadowSun = shadowHeight > 0 ? MOR::DirFromAzimuthElevation(azimuth, shadowHeight) : out.m_sun;
	const float skyAzimuth = param("SkySunAzi");
	// A negative SkySunAzi is the sign for no separate sky sun. The raw parameter is tested,
	// because FrameAzimuth would fold the sign away.
	out.m_skySun = skyAzimuth < 0 ? out.m_sun
								  : MOR::DirFromAzimuthElevation(FrameAzimuth(skyAzimuth), FrameElevation(param("SkySunAlt")));
	return out;
}

MOR::Pointf FrameSunDirection(int32_t gameTime)
{
	const RenderEngine* engine = g_RenderEngine.load();
	const VEX::TView* view = engine ? FrameView(*engine) : nullptr;
	// Gives the model's own sun, before the sky feature gets to change it and without the jitter
	// turn that UpdateFrameConstants applies. With no view the direction is straight down.
	return view ? engine->ComputeFrameSun(view->m_sceneParams, gameTime).m_sun : MOR::Pointf{0, 0, -1};
}

// Fills the block member by member. Most parameters are stored as scaled integers, so the divisors
// below turn them into the units the shaders read. Without a view the block keeps the values of
// the last frame.
void RenderEngine::UpdateFrameConstants()
{
	VEX::TView* view = FrameView(*this);
	if (!view)
		return;
	const VEX::SceneParams& params = view->m_sceneParams;
	const int32_t time = VEX::GameTime();
	uint8_t* block = m_frameConstants;
	const auto param = [&](const char* name) { return FrameParamValue(params, name, time); };
	const bool sky = RenderSky.m_value != 0;

	const std::array<float, 3> gamma = FrameParamVector3(params, "Gamma", time);
	// The added 0.5 makes a parameter of 0.5 neutral: the result is then m_gammaFactor itself. A
	// parameter of 0 doubles it.
	const float gammaOut[3] = {m_gammaFactor / (gamma[0] + 0.5f), m_gammaFactor / (gamma[1] + 0.5f),
							   m_gammaFactor / (gamma[2] + 0.5f)};
	PutFrameMember(block, "Gamma", gammaOut, 3);
	PutFrameMember(block, "BaseColorDesat", {param("BaseColorDesat") / 1000.0f});

	// Sun directions: the sky owns the lighting and shadow sun (its sun is
	// this frame's model, ComputeFrameSun); without a sky the model's own.
	TFrameSun frameSun = ComputeFrameSun(params, time);
	g_FrameFeatures.m_skySunDirection(frameSun.m_sun, frameSun.m_shadowSun);
	MOR::Pointf sunDir = frameSun.m_sun, skySunDir = frameSun.m_skySun, shadowSunDir = frameSun.m_shadowSun;
	// Soft shadows without an upscaler: the sun wanders with the jitter.
	const float jx = m_frameCamera.m_jitter[0], jy = m_frameCamera.m_jitter[1];
	if ((jx != 0 || jy != 0) && !m_upscaler) {
		const MOR::Pointf s = sunDir;
		// Takes the part of the vertical that is perpendicular to the sun. When the sun stands
		// almost overhead that part vanishes, and the length test avoids dividing by it. w is
		// perpendicular to both, so u and w are the two axes for the turn.
		MOR::Pointf u = MOR::Pointf{0, 0, 1} - s * s.z;
		const float length = std::sqrt(MOR::Dot(u, u));
		if (length >= 1e-4f)
			u = u * (1.0f / length);
		const MOR::Pointf w = MOR::Cross(u, s);
		const float a = float(ShadowSoftBS.m_value) * std::numbers::pi_v<float> / 180.0f;
		// The three directions get the same turn, so the angles between them are preserved.
		// ShadowSoftBS is in degrees and is scaled by the jitter, which keeps the turn tiny.
		const auto turn = [&](const MOR::Pointf& v) { return FrameRotate(FrameRotate(v, w, a * jy), u, a * jx); };
		sunDir = turn(sunDir);
		skySunDir = turn(skySunDir);
		shadowSunDir = turn(shadowSunDir);
	}
	PutFrameMember(block, "SunDirWorld", sunDir);
	PutFrameMember(block, "SkySunDirWorld", skySunDir);
	PutFrameMember(block, "SunDirWorldShadow", shadowSunDir);

	PutFrameMember(block, "SunDiffuseColor", FrameParamVector3(params, "SunDiffuseColor", time).data(), 3);
	PutFrameMember(block, "SunIntensity", {param("SunIntensity") / 100.0f});
	const std::array<float, 3> mie = FrameParamVector3(params, "MieCoefs", time);
	const std::array<float, 3> ray = FrameParamVector3(params, "RayCoefs", time);
	PutFrameMember(block, "MieCoefs", {mie[0] * 255.0f, mie[1] * 255.0f, mie[2] * 255.0f});
	PutFrameMember(block, "MieSH", {param("MieSH")});
	PutFrameMember(block, "RayCoefs", {ray[0] * 255.0f, ray[1] * 255.0f, ray[2] * 255.0f});
	PutFrameMember(block, "RaySH", {param("RaySH")});
	PutFrameMember(block, "MieMC", {param("MieMC") / 1000.0f});
	// Exposures are in hundredths of a stop: 100 doubles, 0 leaves 1 and -100 halves. With the sky
	// off, the factor is 0 instead.
	PutFrameMember(block, "SkyExp", {sky ? std::exp2(param("SkyExp") / 100.0f) : 0.0f});
	PutFrameMemberInts(block, "EnvMapsMipCount", {int32_t(m_envMapsMipCount)});
	PutFrameMember(block, "LMParticleExposure", {std::exp2(param("ParticleExposure") / 100.0f)});
	PutFrameMember(block, "LMExtEnvExposure", {std::exp2(param("ExtEnvExposure") / 100.0f)});
	PutFrameMember(block, "LMIntEnvExposure", {std::exp2(param("IntEnvExposure") / 100.0f)});
	// Hundredths of a degree to radians: 53 gives 0.53 degrees, about 0.00925.
	PutFrameMember(block, "SunAngularRadius", {param("SunAngularRadius") / 100.0f * 0.017453292f});
	PutFrameMember(block, "LightShadowsStrength", {param("LightShadows") / 1000.0f});
	PutFrameMember(block, "EnvDiffuseSH", &m_envDiffuseSH[0][0][0], sizeof m_envDiffuseSH / sizeof(float));

	// Fog.
	const std::array<float, 3> fog = sky ? FrameParamVector3(params, "FogColor", time) : std::array<float, 3>{0, 0, 0};
	PutFrameMember(block, "FogColor", fog.data(), 3);
	// The floor is the float epsilon, so the stored density stays above 0 even with fog turned
	// down to nothing.
	PutFrameMember(block, "FogGlobalDensity", {std::max(param("FogGlobalDensity") / 10000.0f, 1.1920929e-7f)});
	// The sign is flipped so that fog thins out with height. A parameter of 5000 gives -0.05; with
	// the eye at z = 20 the product is -1 and the stored exponential about 0.37.
	const float falloff = -param("FogHeightFalloff") / 100000.0f;
	PutFrameMember(block, "FogHeightFalloff", {falloff});
	PutFrameMember(block, "FogStart", {param("FogStart") * 0.001f});
	const float fogAtCamera = falloff * m_frameCamera.GetEye().z;
	PutFrameMember(block, "FogDensityAtCamera", {fogAtCamera});
	PutFrameMember(block, "FogExpDensityAtCamera", {std::exp(fogAtCamera)});

	PutFrameMember(block, "EmissiveBoost", {param("EmissiveBoost") / 100.0f});
	PutFrameMember(block, "MainCameraWorldPos", m_frameCamera.GetEye());
	PutFrameMember(block, "ReflectionPeakLuminance", {ReflectionPeakLuminance.m_value});
	const float n = m_frameCamera.m_near, f = m_frameCamera.m_far;
	// The same pair that AnalyzeDepthBuffer uses: 1 / (depth * first + second) gives the distance,
	// the near plane for depth 1 and the far plane for depth 0.
	PutFrameMember(block, "DepthLinearization", {(f - n) / (f * n), 1.0f / f});
	PutFrameMember(block, "FrustumNearZ", {n});
	PutFrameMember(block, "FrustumFarZ", {f});
	// The previous animation time moves to the second word first.
	const ConstantSlot* animMs = SceneConstantLayout.Find(MOR::StrID("AnimTimeMS").m_id);
	// The slot holds the current time followed by the previous one. Copying the new time in first
	// would lose the old value, and clearing the block between frames would break the pair.
	if (animMs) {
		std::memmove(block + animMs->m_offset + 4, block + animMs->m_offset, 4);
		std::memcpy(block + animMs->m_offset, &m_presentedAnimTime, 4);
	}
	PutFrameMember(block, "GameTime", {float(m_presentedGameTime) / 1000.0f});
	PutFrameMember(block, "AnimTime", {float(m_presentedAnimTime) / 1000.0f});
	PutFrameMember(block, "SunPeakLuminance", {SunPeakLuminance.m_value});
	PutFrameMember(block, "IceColor", FrameParamVector3(params, "IceColor", time).data(), 3);
	PutFrameMember(block, "IceStrength", {param("IceStrength") / 100.0f});
	PutFrameMember(block, "SnowData", {param("SnowDirX") / 1000.0f, param("SnowDirY") / 1000.0f,
									   param("SnowDirZ") / 1000.0f, param("SnowStr") / 1000.0f});
	PutFrameMember(block, "SnowColor", params.GetVector(FrameParamHandle("SnowColor"), time).data(), 3);
	PutFrameMember(block, "AOLowerLimit", {param("AOLowerLimit") / 255.0f});
	PutFrameMember(block, "GameSpecificData", {param("GameSpecificData0") / 100.0f, param("GameSpecificData1") / 100.0f,
											   param("GameSpecificData2") / 100.0f, param("GameSpecificData3") / 100.0f});
	float stageColors[12];
	PutFrameColor(stageColors, ConstructionStage0Color.m_value);
	PutFrameColor(stageColors + 4, ConstructionStage1Color.m_value);
	PutFrameColor(stageColors + 8, ConstructionStage2Color.m_value);
	PutFrameMember(block, "ConstructionStageColors", stageColors, 12);

	PutFrameMember(block, "TerrainWaterColor", FrameParamVector3(params, "WaterColor", time).data(), 3);
	PutFrameMember(block, "TerrainWaterAbsorptionCoef", {param("AbsorptionCoef") / 10000.0f});
	PutFrameMember(block, "TerrainWaterMinimumDepth", {param("MinimumDepth") / 10.0f});
	TerrainFrameConstants terrain;
	g_FrameFeatures.m_getTerrainConstants(terrain);
	PutFrameMemberInts(block, "TerrainNodeSize", {terrain.m_nodeSize});
	PutFrameMemberInts(block, "TerrainTreeSize", {terrain.m_treeSize});
	PutFrameMember(block, "TerrainScale", {terrain.m_active ? terrain.m_scale : 0.0f});
	PutFrameMember(block, "TerrainRoadmapOffset", {0.3f});
	// Stores the reciprocal of the tiling, so a tiling of 4 gives 0.25. Inactive terrain or a
	// tiling of 0 gives 0 instead of a division by zero.
	PutFrameMember(block, "TerrainTexturesScale",
				   {terrain.m_active && terrain.m_textureTiling != 0 ? 1.0f / terrain.m_textureTiling : 0.0f});
	PutFrameMemberInts(block, "TerrainChunkSizeInPixels", {terrain.m_chunkSizeInPixels});
	PutFrameMember(block, "TerrainHeightScale", {0.002f});
	g_FrameFeatures.m_writeWindConstants(block);

	PutFrameMember(block, "TerrainDistortedMinNormalRange", {float(TerrainDistortedMinNormalRange.m_value) / 1000.0f});
	PutFrameMember(block, "TerrainDistortedMaxNormalRange", {float(TerrainDistortedMaxNormalRange.m_value) / 1000.0f});
	PutFrameMemberInts(block, "HasLightShadows", {int32_t(LightShadows.m_value)});
	// Packs two settings into one integer, the colour space in the upper 16 bits: space 1 with
	// gamma 2 gives 65538. The gamma value has to fit in 16 bits or it would alter the colour
	// space.
	PutFrameMemberInts(block, "ColorGradingColorimetry",
					   {int32_t(uint32_t(ColorGradingLUTColorSpace.m_value) << 16 | uint32_t(ColorGradingLUTColorGamma.m_value))});
	static constexpr const char* kTranslucency[] = {
		"TranslucencyDesaturate",   "TranslucencySunDirDistort", "TranslucencySunFalloff",
		"TranslucencySunScale",     "TranslucencyAmbientScale",  "TranslucencyScale",
		"TranslucencyBaseLuminance", "TranslucencyBaseK",        "TranslucencyReduceK"};
	for (const char* name : kTranslucency)
		PutFrameMember(block, name, {param(name)});
	// Without an upscaler the cutoff is written as 0, whatever the setting says.
	PutFrameMember(block, "MotionVectorAlphaCutoff", {m_upscaler ? float(MotionVectorAlphaCutoff.m_value) : 0.0f});
	PutFrameMember(block, "PostProcMotionReactivity", {PostProcMotionReactivity.m_value});
	PutFrameMember(block, "UIMotionReactivity", {UIMotionReactivity.m_value});

	// The clear colour: the setting, or the fog colour brought back from
	// the shaders' gamma.
	if (UseClearColor.m_value) {
		// The mask drops the alpha byte, leaving 0xRRGGBB as in the branch below.
		m_clearColor = uint32_t(ClearColor.m_value) & 0xFFFFFF;
	} else {
		uint32_t rgb = 0;
		for (int i = 0; i < 3; ++i) {
			// Reads back the Gamma written at the start of this method, so that write has to stay
			// ahead of this loop. A fog channel of 0.5 with gamma 1 gives 255 * 0.5^2.2, about
			// 55.5, stored as 55. The limits are tested before the cast, because a float outside
			// the integer's range must not be converted; NaN ends up as 0.
			const float g = GetFrameMember(block, "Gamma", i);
			const float channel = 255.0f * std::pow(fog[size_t(i)], 2.2f * g);
			const uint32_t byte = channel >= 255.0f ? 255u : channel > 0 ? uint32_t(channel) : 0u;
			rgb = rgb << 8 | byte;
		}
		m_clearColor = rgb;
	}
}

// Fills the upload area in one of three ways: by the engine's own layout when the program has no
// reflection, with zeros when it declares no FrameParams block, and otherwise member by member at
// the offsets the program declares. Scene parameters of the view take precedence over equally
// named members of the block.
void UploadFrameParams()
{
	RenderEngine* engine = g_RenderEngine.load();
	if (!engine)
		return;
	VEX::TView* view = FrameView(*engine);
	ProgramHandle* handle = g_FrameFeatures.m_skyProgram();
	if (!view || !handle)
		return;
	const VEX::SceneParams& params = view->m_sceneParams;
	const int32_t time = VEX::GameTime();
	std::vector<uint8_t>& area = engine->m_frameParamsUpload;
	bool reflected = false;
	const D3D12ShaderProgram* program = FrameParamsProgram(*engine, handle, reflected);
	if (!reflected) {
		// assign also sets the area's size to that of the block, which is what the rest-of-area
		// size for unsized members below is measured against.
		area.assign(engine->m_frameConstants, engine->m_frameConstants + kSceneConstantsSize);
		for (const auto& [id, member] : SceneConstantLayout) {
			if (!params.m_params.Find(MOR::StrID(id)))
				continue;
			const size_t size = member.m_size > 0 ? size_t(member.m_size) : area.size() - size_t(member.m_offset);
			BindFrameParam(params, MOR::StrID(id), time, std::span<uint8_t>(area.data() + member.m_offset, size));
		}
		return;
	}
	const ProgramBinding* binding = FrameParamsBinding(*program);
	if (!binding) {
		std::fill(area.begin(), area.end(), uint8_t(0));
		return;
	}
	const ShaderType& layout = program->types[binding->layout];
	const uint32_t size = FrameParamsSize(*program, *binding);
	// Grows the area but does not shrink it; the declared size can exceed the one the frame build
	// reserved if the program became ready in the meantime.
	if (area.size() < size)
		area.resize(size, 0);
	// What the declaration does not name by a member of the block keeps the
	// block's bytes at the same offset: a member no vector can start at (the
	// occlusion matrix at 948) reaches the shaders as scalars declared there.
	std::memcpy(area.data(), engine->m_frameConstants, std::min<size_t>(size, kSceneConstantsSize));
	for (size_t i = 0; i < layout.members.size(); ++i) {
		const ShaderTypeMember& member = layout.members[i];
		// A member that starts past the end of the buffer is skipped, which also keeps the
		// subtraction below from wrapping around.
		if (member.offset >= size)
			continue;
		// An unsized member reaches to the end of the buffer.
		uint32_t memberSize = GetTypeSize(program->types, member.type);
		// Members that would cross the end are cut to fit: in a buffer of 256 bytes, a 64-byte
		// member at offset 240 gets 16. The binder is given that length and so cannot be told to
		// write past the area.
		if (memberSize == 0 || member.offset + memberSize > size)
			memberSize = size - member.offset;
		uint8_t* place = area.data() + member.offset;
		// The scene parameter is tried first. A member known to neither side keeps the bytes
		// copied from the block above.
		if (params.m_params.Find(member.name)) {
			BindFrameParam(params, member.name, time, std::span<uint8_t>(place, memberSize));
		} else if (const ConstantSlot* known = SceneConstantLayout.Find(member.name.m_id)) {
			// The declared member may be larger than what follows in the engine's block, so the
			// copy stops at the end of the block. It can run past the known slot into its
			// neighbours, since the slot's own size is not consulted.
			const size_t available = size_t(kSceneConstantsSize - known->m_offset);
			std::memcpy(place, engine->m_frameConstants + known->m_offset, std::min<size_t>(memberSize, available));
		}
	}
}

} // namespace BT
