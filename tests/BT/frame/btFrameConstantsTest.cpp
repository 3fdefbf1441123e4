/*
 * Checks the values the renderer prepares for a frame: pixel rectangles, upscaler jitter, the
 * constant block, the frame camera and the upload made for the sky program. The first two are
 * plain functions and need no setup. The others use a fixture that installs its own engine and
 * view set in the globals and takes them out afterwards. A test sets parameters on view 0, calls
 * UpdateFrameConstants to fill the block, and reads it back at byte offsets. UploadFrameParams
 * comes after that, because it builds its buffer from the filled block and the view's parameters.
 */
#include "BT/frame/btFrameConstants.h"

#include <array>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include <cstring>
#include <numbers>

#include "BT/frame/btFrameFeatures.h"
#include "BT/frame/btRenderConfig.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/shaders/btShaderProgram.h"
#include "BT/shaders/btShaderTypes.h"
#include "MOR/math/crRenderMath.h"
#include "VEX/world/geViews.h"
#include "tests/BT/device/deviceTestSupport.h"

namespace {

TEST(FrameConstants, FractionalRectanglesRoundHalvesAwayFromZeroAndFlagOutOfRangeEdges)
{
	// An edge that is NaN or too large for int32_t becomes this value. A right edge still has 1
	// taken off, which wraps to the int32_t maximum; the table computes that through uint32_t
	// because signed overflow is undefined.
	constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
	// The expected values are left, top, right and bottom, the last two inclusive: 0.75 of 1920 is
	// 1440, less 1 gives 1439. Rounding comes before the subtraction, so 0.5 of 3 is 1.5, rounds
	// to 2 and ends at 1.
	struct Case {
		std::array<float, 4> rect;
		int32_t width, height;
		std::array<int32_t, 4> expected;
	} cases[] = {
		{{0, 0, 1, 1}, 1920, 1080, {0, 0, 1919, 1079}},
		{{0.25f, 0.5f, 0.75f, 1}, 1920, 1080, {480, 540, 1439, 1079}},
		{{0.5f, 0.5f, 0.5f, 0.5f}, 3, 5, {2, 3, 1, 2}},       // 1.5 and 2.5 round up
		{{-0.5f, -0.5f, 0, 0}, 3, 5, {-2, -3, -1, -1}},       // -1.5 and -2.5 round down
		{{0, 0, 1e10f, 1}, 1000, 10, {0, 0, int32_t(uint32_t(kMin) - 1u), 9}},
		{{NAN, 0, 1, 1}, 1000, 10, {kMin, 0, 999, 9}},
	};
	for (const Case& c : cases) {
		int32_t out[4];
		const float rect[4] = {c.rect[0], c.rect[1], c.rect[2], c.rect[3]};
		BT::FractionalRectToPixels(out, rect, c.width, c.height);
		EXPECT_EQ((std::array<int32_t, 4>{out[0], out[1], out[2], out[3]}), c.expected)
			<< c.rect[0] << " " << c.rect[1] << " " << c.rect[2] << " " << c.rect[3];
	}
}

TEST(FrameConstants, TheUpscalerJitterWalksAHaltonSequence)
{
	// Halton (2, 3): 1/2, 1/4, 3/4, 1/8 and 1/3, 2/3, 1/9, 4/9; the frame
	// counter starts at the sequence's first point and wraps after the phases.
	const float hx[] = {0.5f, 0.25f, 0.75f, 0.125f}, hy[] = {1 / 3.0f, 2 / 3.0f, 1 / 9.0f, 4 / 9.0f};
	// Frame 8 wraps to the first point. Frames 4 to 7 are left out because the tables hold four of
	// the 8 points.
	for (uint32_t frame : {0u, 1u, 2u, 3u, 8u}) {
		float jitter[2];
		ASSERT_EQ(BT::ComputeUpscalerJitter(100, 50, 100, 50, 8, frame, jitter), 8);
		// The offset from the pixel's centre is scaled by 2 / size, and y is negated below: frame
		// 1 gives x = 2 * (0.25 - 0.5) / 100 = -0.005.
		EXPECT_FLOAT_EQ(jitter[0], 2 * (hx[frame % 8] - 0.5f) / 100) << frame;
		EXPECT_FLOAT_EQ(jitter[1], -2 * (hy[frame % 8] - 0.5f) / 50) << frame;
	}
	// The phase count is the base times the square of the larger display-to-render ratio: 1920 /
	// 960 is 2, so a base of 8 gives 8 * 4 = 32.
	struct Case {
		int32_t renderWidth, renderHeight, displayWidth, displayHeight;
		int64_t base;
		int32_t phases;
	} cases[] = {
		{960, 540, 1920, 1080, 8, 32}, // half size: the ratio squared
		{960, 1080, 1920, 1080, 8, 32}, // the larger ratio
		{1920, 1080, 1920, 1080, 0, 0},
		{0, 1080, 1920, 1080, 8, 0}, // no render size: no jitter
	};
	for (const Case& c : cases) {
		// Starting from 1 shows that a result of 0 phases also clears the jitter instead of
		// leaving it untouched.
		float jitter[2] = {1, 1};
		EXPECT_EQ(BT::ComputeUpscalerJitter(c.renderWidth, c.renderHeight, c.displayWidth, c.displayHeight, c.base, 5,
											jitter),
				  c.phases)
			<< c.renderWidth << "x" << c.renderHeight;
		if (c.phases == 0) {
			EXPECT_EQ(jitter[0] + jitter[1], 0);
		}
	}
}

// --- The frame's constant block and its upload -------------------------------------

// An engine that is current, without a device, and one placed view whose
// scene parameters the tests set.
class FrameParamsTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		m_savedViews = VEX::g_ViewSet;
		VEX::g_ViewSet = &m_views;
		m_views.m_viewCount = 1;
		// A real position makes view 0 a placed view; UpdateFrameCamera treats a NaN position as
		// unplaced.
		m_views.m_views[0].m_camera.m_transform.m_translation = {0, 0, 10};
		BT::g_RenderEngine.store(&m_engine);
		m_savedFeatures = BT::g_FrameFeatures;
	}
	void TearDown() override
	{
		BT::g_FrameFeatures = m_savedFeatures;
		// The engine is a member of the fixture, so the global must let go of it before the
		// fixture is destroyed.
		BT::g_RenderEngine.store(nullptr);
		VEX::g_ViewSet = m_savedViews;
	}
	void SetParam(const char* name, int32_t value)
	{
		// Null means the parameter was accepted. A failed ASSERT leaves this helper but not the
		// test that called it.
		ASSERT_EQ(Params().SetComponent(MOR::StrID(name), 0, value, 0, 0), nullptr);
	}
	VEX::SceneParams& Params() { return m_views.m_views[0].m_sceneParams; }
	template <size_t N>
	std::array<float, N> Floats(const uint8_t* bytes, int32_t offset) const
	{
		// Offsets count bytes, and memcpy reads the floats without relying on the alignment or
		// type of the byte block.
		std::array<float, N> out;
		std::memcpy(out.data(), bytes + offset, sizeof out);
		return out;
	}

	VEX::ViewSet m_views;
	VEX::ViewSet* m_savedViews = nullptr;
	BT::RenderEngine m_engine;
	BT::FrameFeatures m_savedFeatures;
};

TEST_F(FrameParamsTest, TheBlockTakesTheViewsParametersAndTheShadingSettings)
{
	std::memset(m_engine.m_frameConstants + 1204, 0xAB, 16);
	SetParam("FogGlobalDensity", 0);
	// The bytes are alpha, red, green, blue from the top: 0x1E is 30 and 0x64 is 100. The block
	// stores them as red, green, blue, alpha, each divided by 255.
	const test::ScopedVar color(BT::ConstructionStage0Color, int64_t(0x1E646400));
	m_engine.UpdateFrameConstants();
	EXPECT_EQ(Floats<1>(m_engine.m_frameConstants, 444)[0], 1.1920929e-7f) << "a fog density of 0 stays above 0";
	const std::array<float, 4> stage0 = Floats<4>(m_engine.m_frameConstants, 624);
	EXPECT_EQ(stage0, (std::array<float, 4>{100 / 255.0f, 100 / 255.0f, 0, 30 / 255.0f}));
	for (int i = 1204; i < 1220; ++i)
		ASSERT_EQ(m_engine.m_frameConstants[i], 0xAB) << "the sentinel at " << i << " is never written";

	// The sun's azimuth from thousandths of a degree, folded into 0..360.
	struct Case {
		// -90000 is -90 degrees and folds to 270; 450000 is 450 degrees and folds to 90.
		int32_t sunWidth;
		float azimuthDegrees;
	} cases[] = {{-90000, 270}, {450000, 90}, {0, 0}};
	for (const Case& c : cases) {
		SetParam("SunWidth", c.sunWidth);
		m_engine.UpdateFrameConstants();
		const MOR::Pointf expected = MOR::DirFromAzimuthElevation(c.azimuthDegrees * std::numbers::pi_v<float> / 180,
																	70 * std::numbers::pi_v<float> / 180);
		const std::array<float, 3> sun = Floats<3>(m_engine.m_frameConstants, 16);
		EXPECT_NEAR(sun[0], expected.x, 1e-5f) << c.sunWidth;
		EXPECT_NEAR(sun[1], expected.y, 1e-5f) << c.sunWidth;
		EXPECT_NEAR(sun[2], expected.z, 1e-5f) << c.sunWidth;
	}

	// The animation time keeps the previous value beside the new one.
	m_engine.m_presentedAnimTime = 5000;
	// Two updates are needed: this one stores 5000 as the new time, and the next moves it to the
	// second slot and puts 5033 in the first.
	m_engine.UpdateFrameConstants();
	m_engine.m_presentedAnimTime = 5033;
	m_engine.UpdateFrameConstants();
	int32_t animMs[2];
	std::memcpy(animMs, m_engine.m_frameConstants + 528, sizeof animMs);
	EXPECT_EQ(animMs[0], 5033);
	EXPECT_EQ(animMs[1], 5000);
}

TEST_F(FrameParamsTest, TheFrameCameraIsTheRenderedViewsWhichBecomesTheCurrentView)
{
	// The target size is global state. The checks up to the restoring call are EXPECTs, so a
	// failed one does not skip it.
	const BT::RenderTargetSize savedSize = BT::MainRenderTargetSize();
	BT::SetMainRenderTargetSize(1920, 1080);
	m_views.m_viewCount = 2;
	VEX::TView& second = m_views.m_views[1];
	// Left, top, right, bottom as fractions of the target: half of 1920 is 960 pixels, hence the
	// aspect of 960 / 1080 expected for this view.
	const float leftHalf[4] = {0, 0, 0.5f, 1};
	std::memcpy(second.m_viewport, leftHalf, sizeof leftHalf);
	struct Case {
		int32_t viewIndex, defaultView;
		bool secondPlaced;
		int32_t current;
	} cases[] = {
		{1, 0, true, 1},
		{1, 1, false, 0}, // an unplaced view falls back to view 0
		{-1, 1, true, 1}, // a negative index renders the current view
		{0, 1, true, 0},
	};
	for (const Case& c : cases) {
		// A NaN in x alone is enough to make the view unplaced, whatever y and z hold.
		second.m_camera.m_transform.m_translation = {c.secondPlaced ? 5.0f : NAN, 0, 0};
		m_views.m_defaultView = c.defaultView;
		m_engine.m_viewIndex = c.viewIndex;
		m_engine.UpdateFrameCamera();
		// The update writes the index it settled on back to m_defaultView, so the next case has to
		// set that field again.
		EXPECT_EQ(m_views.m_defaultView, c.current) << c.viewIndex << " " << c.defaultView;
		EXPECT_EQ(m_engine.m_frameCamera.GetEye().x, m_views.m_views[c.current].m_camera.GetEye().x) << c.viewIndex;
		EXPECT_FLOAT_EQ(m_engine.m_frameCamera.m_aspect, c.current ? 960.0f / 1080.0f : 1920.0f / 1080.0f)
			<< "the aspect of the view's share of the target";
	}
	// Without an upscaler the view's own offset (SetCameraOffset) is drawn.
	m_views.m_views[0].m_camera.m_jitter[0] = 0.25f;
	m_engine.m_viewIndex = 0;
	m_engine.UpdateFrameCamera();
	EXPECT_EQ(m_engine.m_frameCamera.m_jitter[0], 0.25f);
	m_views.m_views[0].m_camera.m_jitter[0] = 0;
	BT::SetMainRenderTargetSize(savedSize.width, savedSize.height);
}

// A program handle whose program declares "FrameParams" as
// { float FogGlobalDensity; float3 FogColor (at 16); float Unknown; }, or
// only some other buffer.
struct FrameParamsProgram {
	explicit FrameParamsProgram(const char* bufferName) : program(0)
	{
		BT::InitBuiltInTypes(program.types);
		BT::ShaderType layout;
		layout.kind = BT::kTypeStruct;
		layout.members = {{BT::kTypeFloat, 0, MOR::StrID("FogGlobalDensity")},
						  {BT::kTypeFloat3, 16, MOR::StrID("FogColor")},
						  {BT::kTypeFloat, 28, MOR::StrID("Unknown")}};
		layout.size = 32;
		const uint16_t index = BT::AddType(program.types, layout);
		program.bindings = {{MOR::StrID(bufferName), BT::kBindConstantBuffer, 0, 1, 1, index}};
		// The handle points into this same object, so the object must stay in place and alive
		// while s_skyProgram refers to it.
		handle.program.store(&program);
		handle.pending.store(0);
	}
	BT::D3D12ShaderProgram program;
	BT::ProgramHandle handle;
};
// The hook below is a lambda without captures, so it reaches the test's program through this
// variable.
BT::ProgramHandle* s_skyProgram = nullptr;

TEST_F(FrameParamsTest, TheUploadFollowsTheSkyProgramsLayoutAndTheViewsParametersWin)
{
	BT::g_FrameFeatures.m_skyProgram = [] { return s_skyProgram; };
	s_skyProgram = nullptr;
	BT::UploadFrameParams();
	EXPECT_TRUE(m_engine.m_frameParamsUpload.empty()) << "nothing without a sky program";

	ASSERT_EQ(Params().SetColor3(MOR::StrID("FogColor"), 0.25f, 0.5f, 0.75f, 0, 0), nullptr);
	m_engine.UpdateFrameConstants();
	const std::array<float, 3> engineFog = Floats<3>(m_engine.m_frameConstants, 432);
	EXPECT_EQ(engineFog, (std::array<float, 3>{0.25f, 0.5f, 0.75f}));
	std::memset(m_engine.m_frameConstants + 432, 0, 12); // the block's own value, to tell them apart

	FrameParamsProgram sky("FrameParams");
	s_skyProgram = &sky.handle;
	BT::UploadFrameParams();
	// A reference, so the checks after later uploads see the new contents without fetching the
	// buffer again.
	const std::vector<uint8_t>& area = m_engine.m_frameParamsUpload;
	ASSERT_EQ(area.size(), 32u);
	// Known members are matched by name and not by position: the density sits at 444 in the
	// engine's block but at 0 in this program's.
	EXPECT_EQ(Floats<1>(area.data(), 0)[0], Floats<1>(m_engine.m_frameConstants, 444)[0]);
	EXPECT_EQ(Floats<3>(area.data(), 16), (std::array<float, 3>{0.25f, 0.5f, 0.75f})) << "the view's parameter wins";
	EXPECT_EQ(Floats<3>(m_engine.m_frameConstants, 432), (std::array<float, 3>{0, 0, 0}))
		<< "the engine block keeps its own";
	EXPECT_EQ(Floats<1>(area.data(), 28)[0], Floats<1>(m_engine.m_frameConstants, 28)[0])
		<< "an unknown member keeps the block's bytes at its offset";
	// So scalars declared over a member no vector can start at read it.
	const float marker = 7.5f;
	std::memcpy(m_engine.m_frameConstants + 28, &marker, 4);
	BT::UploadFrameParams();
	EXPECT_EQ(Floats<1>(area.data(), 28)[0], marker);

	FrameParamsProgram other("OtherParams");
	s_skyProgram = &other.handle;
	BT::UploadFrameParams();
	EXPECT_EQ(area, std::vector<uint8_t>(32, 0)) << "a program without the buffer gets zeroes";
	// The programs are locals of this test, so the pointer would dangle after it returns.
	s_skyProgram = nullptr;
}

} // namespace
