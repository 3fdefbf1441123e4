// The constant blocks of post-process stages: a program declares the names it
// wants in its first constant buffer, and only those are composed.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

#include "BT/frame/btFrameUtils.h"
#include "BT/frame/btRenderConfig.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btScene.h"
#include "BT/lighting/btEnginePostproc.h"
#include "BT/shaders/btShaderProgram.h"
#include "VEX/input/appWindow.h"
#include "VEX/world/geSceneParams.h"
#include "VEX/world/geTerrain.h"
#include "VEX/world/geViews.h"

namespace BT {

namespace {

// Turns scene parameters, config variables and stage sizes into the bytes of one stage's constant
// buffer. ReadConstantLayout must run first: it looks up each name in kPostConstantNames and
// stores where the program keeps it, with -1 for a name not found. ComposeConstants then goes
// through those locations, computes the matching values and copies them into the caller's block
// through PutPostBytes, which skips absent names. The scene values come from the view chosen by
// PostprocSceneParams and are sampled at the stage's scene time. Integer settings hold scaled
// values, so most are divided by 1000 or multiplied by a small factor on the way.
VEX::LuaInt GridLineThickness("bt.GridLineThickness", 0);
VEX::LuaInt GridSquareSize("bt.GridSquareSize", 0);
VEX::LuaInt GridBoxMinX("bt.GridBoxMinX", 0);
VEX::LuaInt GridBoxMinY("bt.GridBoxMinY", 0);
VEX::LuaInt GridBoxMaxX("bt.GridBoxMaxX", 2147483647);
VEX::LuaInt GridBoxMaxY("bt.GridBoxMaxY", 2147483647);
VEX::LuaInt GridIsolineDeltaZ("bt.GridIsolineDeltaZ", 1000);
VEX::LuaInt ContourInnerFillerColor("bt.ContourInnerFillerColor", 0);
VEX::LuaInt ContourInnerContourColor("bt.ContourInnerContourColor", 0);
VEX::LuaInt ContourInnerGrainAndAberration("bt.ContourInnerGrainAndAberration", 0);
VEX::LuaInt ContourInnerMisc("bt.ContourInnerMisc", 0);
VEX::LuaInt PostProcChromaticAberration("bt.PostProcChromaticAberration", 100);
VEX::LuaInt FxaaSharpness("bt.FxaaSharpness", 400);
VEX::LuaInt RadialBlurStrength("bt.RadialBlurStrength", 0);

// Scene parameters of the frame's view; the built-in defaults without one.
const VEX::SceneParams& PostprocSceneParams()
{
	static const VEX::SceneParams s_defaults;
	const RenderEngine* engine = g_RenderEngine.load();
	VEX::ViewSet* views = VEX::g_ViewSet;
	if (!engine || !views)
		return s_defaults;
	// A negative view index falls back to the default view, and both branches keep the index at 0
	// or 1: the mask does so for the default, the min for an explicit index such as 3, which
	// becomes 1.
	const int32_t index = engine->m_viewIndex < 0 ? (views->m_defaultView & 1) : std::min(engine->m_viewIndex, 1);
	return views->m_views[index].m_sceneParams;
}

int32_t PostprocIntParam(const VEX::SceneParams& params, const char* name, uint32_t k, int32_t time)
{
	// An unknown name reads as 0, so callers must be able to live with zero; the DOF code clamps
	// its distances for that reason among others.
	const VEX::TSceneParamHandle* handle = VEX::FindBuiltinSceneParamHandle(name);
	return handle ? params.GetParamComponent(*handle, k, time) : 0;
}

float PostprocFloatParam(const VEX::SceneParams& params, const char* name, int32_t time)
{
	const VEX::TSceneParamHandle* handle = VEX::FindBuiltinSceneParamHandle(name);
	return handle ? params.GetFloat(*handle, time) : 0.0f;
}

std::array<float, 4> PostprocVectorParam(const VEX::SceneParams& params, const char* name, int32_t time)
{
	const VEX::TSceneParamHandle* handle = VEX::FindBuiltinSceneParamHandle(name);
	// The fallback for an unknown name is mid grey with a fourth component of 1, not zero as in
	// the scalar helpers.
	return handle ? params.GetVector(*handle, time) : std::array<float, 4>{0.5f, 0.5f, 0.5f, 1.0f};
}

// A float's half form with the mantissa cut, as the sharpening constants want it.
uint16_t PostprocHalfTruncated(float value)
{
	const uint32_t bits = std::bit_cast<uint32_t>(value);
	const uint32_t sign = bits >> 16 & 0x8000;
	// Rebiases the exponent from 127 to 15. For 0.25 the stored exponent is 125, giving 13, and
	// with an empty mantissa the result is 13 << 10 = 0x3400.
	const int32_t exponent = int32_t(bits >> 23 & 0xFF) - 127 + 15;
	// Values too small for a normal half become a signed zero; no subnormal halves are produced.
	if (exponent <= 0)
		return uint16_t(sign);
	// Too large values become infinity, and so does NaN, because its mantissa bits are dropped
	// here.
	if (exponent >= 31)
		return uint16_t(sign | 0x7C00);
	return uint16_t(sign | uint32_t(exponent) << 10 | (bits >> 13 & 0x3FF));
}

// Writes are checked against this constant and not against the size argument, so the block given
// to ComposeConstants must hold at least this many bytes.
constexpr uint32_t kPostBlockBytes = 65536;

// Writes a block when the program declares it and it lies within the staging block.
void PutPostBytes(uint8_t* block, const PostShaderData::Location& at, const void* bytes, size_t size)
{
	// The offset is tested for -1 before the cast to size_t. A block that would cross the end is
	// dropped whole, not cut: 16 bytes at offset 65528 would end at 65544 and are not written.
	if (at.offset >= 0 && size_t(at.offset) + size <= kPostBlockBytes)
		memcpy(block + at.offset, bytes, size);
}
template <size_t N>
void PutPostConstant(uint8_t* block, const PostShaderData::Location& at, const float (&values)[N])
{
	PutPostBytes(block, at, values, sizeof values);
}

} // namespace

namespace PostProcess {

// The order must match EPostConstant, since the same index picks the name here and the location in
// m_constants. The strings are compared with the names in the shaders, so their spelling,
// "Weigths" included, has to stay in step with them.
const char* const kPostConstantNames[kPostConstantCount] = {
	"ScreenToWorld",      "RenderTargetParams",     "ViewportData",           "DOFNear",
	"DOFFar",             "FxaaParams",             "SmaaParams",             "BlurDesatParams",
	"RadialBlurStrength", "BlurTaps",               "BlurTint",               "HBlurOffsetsAndWeigths",
	"VBlurOffsetsAndWeigths", "Vignette",           "ChromaticAberration",    "BloomParams",
	"GridParams",         "GridBox",                "GridIsolineDeltaZ",      "MouseData",
	"ContourInnerParams", "ScreenTexelSizeInMeters", "FsrUpscaleData",        "FsrRcasData",
};

// Builds one half of a symmetric Gaussian kernel. Each tap after the centre merges two
// neighbouring texels into one sample placed between them, so p pairs cover 2p texels on each
// side. With p = 0 only the centre remains, with weight 1.
void ResolveGaussianWeights(int32_t pairs, float texel, float* destination)
{
	// Sigma is a third of the kernel's reach, so it grows with the pair count; the 0.5 keeps it
	// above zero when there are no pairs.
	const double sigma = (2.0 * pairs + 0.5) / 3.0;
	const double d = std::sqrt(2.0 * std::numbers::pi * sigma * sigma);
	destination[0] = 0;
	destination[1] = float(1.0 / d);
	destination[2] = destination[3] = 0;
	double total = 1.0 / d;
	for (int32_t i = 1; i <= pairs; ++i) {
		const double a = 2.0 * i, b = 2.0 * i - 1;
		const double wa = std::exp(-a * a / (2 * sigma * sigma)) / d;
		const double wb = std::exp(-b * b / (2 * sigma * sigma)) / d;
		float* entry = destination + 4 * i;
		// The sample sits between texels 2i - 1 and 2i, pulled towards the heavier one. For one
		// pair, sigma is 0.833 and the offset comes out near 1.10 texels.
		entry[0] = float(b + wa / (wa + wb));
		entry[1] = float(wa + wb);
		entry[2] = entry[3] = 0;
		// Counted twice because the destination holds one side only, and the tap stands for its
		// mirror image too.
		total += 2 * (wa + wb);
	}
	for (int32_t i = 0; i <= pairs; ++i) {
		destination[4 * i] *= texel;
		// After this the centre plus twice the other weights is 1, which keeps brightness
		// unchanged. For one pair that is about 0.479 + 2 * 0.260.
		destination[4 * i + 1] = float(destination[4 * i + 1] / total);
	}
}

void FsrRcasConstants(float sharpness, uint32_t (&words)[16])
{
	std::fill(std::begin(words), std::end(words), 0u);
	// Sharpness 1 gives a factor of 1, and each unit less divides it by four, so 0 gives 0.25.
	const float s = std::exp2(-2.0f * (1.0f - sharpness));
	words[0] = std::bit_cast<uint32_t>(s);
	const uint32_t half = PostprocHalfTruncated(s);
	// The same half is packed into both 16-bit lanes: sharpness 0 yields 0x34003400.
	words[1] = half | half << 16;
}

// Fills the declared constants for one stage. Blocks that are costly to compute or need several
// lookups are guarded by their offset first; the simple ones rely on the check in PutPostBytes.
// Bytes of the block that belong to no written constant keep what they held, and size changes only
// for blur taps.
void ComposeConstants(const ConstantInputs& in, uint8_t* block, uint32_t& size)
{
	if (!in.data)
		return;
	const PostShaderData::Location* at = in.data->m_constants;
	const VEX::SceneParams& params = PostprocSceneParams();
	const int32_t time = in.sceneTime;
	// Keeps the reciprocals below finite when a stage has no size yet.
	const float w = std::max(in.w, 1.0f), h = std::max(in.h, 1.0f);
	const RenderEngine* engine = g_RenderEngine.load();

	if (at[pcScreenToWorld].offset >= 0) {
		float rows[4][4];
		ComputeFrustumCornerRays(rows);
		PutPostBytes(block, at[pcScreenToWorld], rows, sizeof rows);
	}
	PutPostConstant(block, at[pcRenderTargetParams], {1 / w, 1 / h});
	PutPostConstant(block, at[pcViewportData], {1 / (w * in.fx + 0.5f), 1 / (h * in.fy + 0.5f), in.fx, in.fy});
	if (at[pcDOFNear].offset >= 0) {
		const float d = std::max(float(PostprocIntParam(params, "NearDefocusDistance", 0, time)) / 1000, 0.0f);
		// Focus is held at least 0.01 beyond defocus so the divisor is not zero. The first two
		// constants form a ramp x * scale + offset that is 1 at the defocus distance and 0 at the
		// focus distance: with 1 and 3 they are -0.5 and 1.5.
		const float f = std::max(float(PostprocIntParam(params, "NearFocusDistance", 0, time)) / 1000, d + 0.01f);
		const float scale = 1 / (d - f);
		PutPostConstant(block, at[pcDOFNear],
						{scale, -f * scale, float(PostprocIntParam(params, "NearDefocusStrength", 0, time)) * 0.01f, 0.0f});
	}
	if (at[pcDOFFar].offset >= 0) {
		const float d = float(PostprocIntParam(params, "FarDefocusDistance", 0, time)) / 1000;
		// The far ramp runs the other way, so focus is held below defocus. Distances of 30 for
		// focus and 50 for defocus give 0.05 and -1.5: 0 at 30 and 1 at 50.
		const float f = std::min(float(PostprocIntParam(params, "FarFocusDistance", 0, time)) / 1000, d - 0.01f);
		const float scale = 1 / (d - f);
		PutPostConstant(block, at[pcDOFFar],
						{scale, -f * scale, float(PostprocIntParam(params, "FarDefocusStrength", 0, time)) * 0.01f, 0.0f});
	}
	const float s = float(FxaaSharpness.m_value) / 1000;
	PutPostConstant(block, at[pcFxaaParams], {2 / w, 2 / h, s / w, s / h});
	PutPostConstant(block, at[pcSmaaParams], {1 / w, 1 / h, w, h});
	PutPostConstant(block, at[pcBlurDesatParams],
					{float(PostprocIntParam(params, "PostProc", 0, time)) * 0.01f,
					 float(PostprocIntParam(params, "PostProc", 1, time)) * 0.01f,
					 float(PostprocIntParam(params, "PostProc", 2, time)),
					 float(PostprocIntParam(params, "PostProc", 3, time))});
	PutPostConstant(block, at[pcRadialBlurStrength], {float(RadialBlurStrength.m_value) * 0.0001f});

	if (at[pcBlurTaps].offset >= 0) {
		const int32_t divisor = in.output0 ? in.output0->m_sizeDivisor : 0;
		// The level is the power of two in the divisor, 8 giving 3. Zero is handled apart because
		// countr_zero would return 32 for it.
		const int32_t level = divisor ? std::countr_zero(uint32_t(divisor)) : 0;
		// Full-size targets take their tap count from the screen blur setting. Smaller ones use
		// the bloom radii, where divisors 2 and 4 both read component 0, 8 reads component 1, and
		// so on.
		const int32_t taps = divisor <= 1 ? int32_t(EnablePostProcScreenBlur.m_value)
										  : PostprocIntParam(params, "BloomRadii", uint32_t(std::max(level - 2, 0)), time);
		// The direction follows from which weight array the program declares; the vertical one
		// wins if both are present.
		const bool vertical = at[pcVBlurOffsetsAndWeigths].offset >= 0;
		const PostShaderData::Location& array = vertical ? at[pcVBlurOffsetsAndWeigths] : at[pcHBlurOffsetsAndWeigths];
		const float dimension = vertical ? h : w;
		const int32_t n = std::max(0, std::min(taps, int32_t(dimension)));
		// Rounds up to whole pairs, so 5 taps become 3 pairs.
		const int32_t p = (n + n % 2) / 2;
		if (at[pcBlurTint].offset >= 0) {
			const float b = float(PostprocIntParam(params, "Bloom", 3, time)) * 0.01f;
			const auto inner = PostprocVectorParam(params, "BloomInnerTint", time);
			const auto outer = PostprocVectorParam(params, "BloomOuterTint", time);
			// Blends from the inner tint at level 2 to the outer tint at level 6, with a quadratic
			// curve: level 4 gives 0.25.
			const float k = std::pow((float(level) - 2) * 0.25f, 2.0f);
			float tint[3];
			for (int c = 0; c < 3; ++c)
				tint[c] = ((outer[c] - inner[c]) * k + inner[c] - 1) * std::sqrt(b) + 1;
			PutPostConstant(block, at[pcBlurTint], tint);
		}
		if (array.offset >= 0) {
			const uint32_t needed = uint32_t(p + 1) * 16;
			// The declared array may be shorter than the kernel. Size grows by the difference so
			// the extra taps are part of the buffer: 3 pairs need 64 bytes, and a declared 32 adds
			// 32.
			if (needed > uint32_t(array.size))
				size += needed - uint32_t(array.size);
			if (uint32_t(array.offset) + needed <= kPostBlockBytes) {
				float taps16[4 * 65] = {};
				std::vector<float> large;
				float* out = taps16;
				// The stack array has room for 65 taps, the centre and 64 pairs; longer kernels go
				// to the heap.
				if (p > 64) {
					large.resize(size_t(p + 1) * 4);
					out = large.data();
				}
				ResolveGaussianWeights(p, 1 / dimension, out);
				memcpy(block + array.offset, out, needed);
			}
		}
		// Stores the pair count as an integer, not the tap count and not a float.
		PutPostBytes(block, at[pcBlurTaps], &p, 4);
	}

	if (at[pcVignette].offset >= 0) {
		float vignette[9] = {};
		// When the effect is off the zeros are still written, so the block does not keep values
		// from earlier use.
		if (EnablePostProcVignette.m_value != 0) {
			const auto tint = PostprocVectorParam(params, "VignetteTintColor", time);
			std::copy(tint.begin(), tint.end(), vignette);
			const char* names[] = {"VignetteTintStart", "VignetteTintEnd", "VignetteDarkenOpacity",
								   "VignetteDarkenStart", "VignetteDarkenEnd"};
			for (int i = 0; i < 5; ++i)
				vignette[4 + i] = PostprocFloatParam(params, names[i], time);
		}
		PutPostConstant(block, at[pcVignette], vignette);
	}
	PutPostConstant(block, at[pcChromaticAberration],
					{PostprocFloatParam(params, "ChromaticAberrationIntensity", time) *
						 float(PostProcChromaticAberration.m_value) * 0.01f,
					 PostprocFloatParam(params, "ChromaticAberrationStart", time),
					 PostprocFloatParam(params, "ChromaticAberrationEnd", time)});
	PutPostConstant(block, at[pcBloomParams],
					{float(PostprocIntParam(params, "Bloom", 0, time)) * 0.1f,
					 float(PostprocIntParam(params, "Bloom", 1, time)) * 0.01f,
					 float(PostprocIntParam(params, "Bloom", 2, time)) * 0.1f,
					 std::exp2(float(PostprocIntParam(params, "GlobalExposure", 0, time)) * 0.01f),
					 float(PostprocIntParam(params, "Desaturation", 0, time)) * 0.01f});
	// GridBox and GridIsolineDeltaZ are filled only for programs that also declare GridParams.
	if (at[pcGridParams].offset >= 0) {
		const auto* terrain = engine ? static_cast<const VEX::Terrain*>(engine->m_terrain) : nullptr;
		PutPostConstant(block, at[pcGridParams],
						{terrain ? float(terrain->m_worldWidth) / 1000 : 0.0f,
						 terrain ? float(terrain->m_worldHeight) / 1000 : 0.0f,
						 float(GridLineThickness.m_value) / 1000, float(GridSquareSize.m_value) / 1000});
		PutPostConstant(block, at[pcGridBox],
						{float(GridBoxMinX.m_value) / 1000, float(GridBoxMinY.m_value) / 1000,
						 float(GridBoxMaxX.m_value) / 1000, float(GridBoxMaxY.m_value) / 1000});
		PutPostConstant(block, at[pcGridIsolineDeltaZ], {float(GridIsolineDeltaZ.m_value) / 1000});
	}
	if (at[pcMouseData].offset >= 0) {
		const VEX::AppWindow* window = engine ? engine->m_window : nullptr;
		// Read once, so both button flags come from the same snapshot.
		const int32_t buttons = window ? window->m_buttons.load() : 0;
		PutPostConstant(block, at[pcMouseData],
						{window ? float(window->m_cursorPos.x) : 0.0f, window ? float(window->m_cursorPos.y) : 0.0f,
						 float(buttons & 1), float(buttons >> 1 & 1)});
	}
	if (at[pcContourInnerParams].offset >= 0) {
		// These settings are passed as raw 32-bit words; a conversion to float would change their
		// bit patterns.
		const uint32_t words[4] = {uint32_t(ContourInnerFillerColor.m_value), uint32_t(ContourInnerContourColor.m_value),
								   uint32_t(ContourInnerGrainAndAberration.m_value), uint32_t(ContourInnerMisc.m_value)};
		PutPostBytes(block, at[pcContourInnerParams], words, sizeof words);
	}
	if (at[pcScreenTexelSizeInMeters].offset >= 0 && engine && engine->m_mainView && engine->m_mainView->scene) {
		const TCamera& camera = engine->m_mainView->scene->camera;
		// The size of the near plane divided by the target's pixels: a near distance of 1 and a 90
		// degree angle span 2 units, or 0.001 per texel at a width of 2000.
		PutPostConstant(block, at[pcScreenTexelSizeInMeters],
						{2 * camera.m_near * std::tan(camera.m_fovX / 2) / w,
						 2 * camera.m_near * std::tan(camera.m_fovY / 2) / h});
	}
	if (at[pcFsrUpscaleData].offset >= 0) {
		float iw = 1, ih = 1;
		if (in.input0) {
			iw = float(std::max(in.input0->m_desc.m_extent[0], 1u));
			ih = float(std::max(in.input0->m_desc.m_extent[1], 1u));
		}
		// An empty or inverted box counts as one pixel, which avoids a division by zero.
		const float ow = float(std::max(1, std::max(0, in.box.m_right - in.box.m_left)));
		const float oh = float(std::max(1, std::max(0, in.box.m_bottom - in.box.m_top)));
		// The first four values map output pixels to input texels as a scale and a half-texel
		// centre correction. From 960 to 1920 the scale is 0.5 and the shift -0.25. The rest are
		// sample offsets in units of one input texel.
		PutPostConstant(block, at[pcFsrUpscaleData],
						{iw / ow, ih / oh, 0.5f * iw / ow - 0.5f, 0.5f * ih / oh - 0.5f, 1 / iw, 1 / ih, 1 / iw,
						 -1 / ih, -1 / iw, 2 / ih, 1 / iw, 2 / ih, 0.0f, 4 / ih, 0.0f, 0.0f});
	}
	if (at[pcFsrRcasData].offset >= 0) {
		uint32_t words[16];
		FsrRcasConstants(Sharpness.m_value, words);
		PutPostBytes(block, at[pcFsrRcasData], words, sizeof words);
	}
}

} // namespace PostProcess

// Rewrites every location, so calling it again for a new program leaves no offsets from the
// previous one. The not-found value 0xFFFFFFFF becomes -1, which is what the offset tests in
// ComposeConstants and PutPostBytes look for.
void PostShaderData::ReadConstantLayout(ProgramHandle* handle)
{
	const auto* program = static_cast<const D3D12ShaderProgram*>(handle ? handle->program.load() : nullptr);
	for (int32_t i = 0; i < PostProcess::kPostConstantCount; ++i) {
		const ConstantLocation found = D3D12ShaderProgram::FindConstant(program, PostProcess::kPostConstantNames[i]);
		m_constants[i].offset = found.offset == 0xFFFFFFFF ? -1 : int32_t(found.offset);
		m_constants[i].type = int32_t(found.kind);
		m_constants[i].size = int32_t(found.size);
	}
}

} // namespace BT
