/*
 * Checks the shadow map code from plain arithmetic up to the passes it queues. The first tests
 * call free functions for splits, resolution, depth reduction and wind, while the readback tests
 * feed packed depths into the range that AnalysedDepth shares with the cascade setup. The
 * ShadowmapTest fixture adds a device, one view and a camera, and its Place helper sizes the
 * resources before it updates a setup. The config variables, AnalysedDepth, CascadeSetup and
 * CloudState outlive a single test, so fixtures and tests reset or restore them around their
 * checks.
 */
#include "BT/frame/btShadowmap.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "BT/frame/btSceneVars.h"
#include "BT/shaders/btPipelineState.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/shaders/btShaderRegistry.h"
#include "MOR/core/appConfig.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geSceneParams.h"
#include "VEX/world/geTerrain.h"
#include "VEX/world/geViews.h"
#include "tests/BT/frame/frameDeviceTestSupport.h"
#include "tests/BT/shaders/shaderCompileTestSupport.h"

namespace BT {
namespace {

TEST(DepthReductionShader, BothStepsCompileCleanly)
{
	// The providers fill the registry, so they have to run before Find can return the defines of
	// the shader.
	RunShaderSetProviders(GetShaderRegistry());
	const ShaderDefine* defines = GetShaderRegistry().Find(MOR::StrID(kDepthReductionShader));
	ASSERT_NE(defines, nullptr);
	const std::string source = test::ReadContentShader(kDepthReductionShader);
	// The compile helper returns the error text, so an empty string means success; the variant bit
	// is streamed to tell which of the two failed.
	for (const uint64_t variant : {0ull, 1ull})
		EXPECT_EQ(test::CompileShaderVariant(kDepthReductionShader, source, {variant, 0}, defines), "") << variant;
}

TEST(CascadeSplits, LengthsGrowByTheMultiplierAndTheLastEndsAtTheRange)
{
	// The lengths are 1.2278, 3.0695, 7.6738 and 19.1843, each 2.5 times the one before. They add
	// up to 31.155, and the three overlaps of 0.1228, 0.2947 and 0.7379 bring that back to 30.
	EXPECT_NEAR(CascadeFirstLength(30, 0.1f, 2.5f, 4), 1.2278f, 1e-4f);
	EXPECT_FLOAT_EQ(CascadeFirstLength(30, 0.1f, 2.5f, 1), 30.0f);
	// A count of zero gives a length of zero instead of dividing by an empty sum.
	EXPECT_EQ(CascadeFirstLength(30, 0.1f, 2.5f, 0), 0.0f);
}

// A short list is padded with its last number, junk after the digits is skipped, an empty field
// between commas counts as 0, and a number too large for 32 bits saturates at INT32_MAX.
TEST(CascadeSplits, IntervalsRepeatTheirLastValue)
{
	struct Case {
		const char* text;
		int32_t expected[4];
	} cases[] = {
		{"0", {0, 0, 0, 0}},
		{"0,100", {0, 100, 100, 100}},
		{"5, 7x,,9", {5, 7, 0, 9}},
		{"99999999999", {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX}},
		{"", {0, 0, 0, 0}},
	};
	for (const Case& c : cases) {
		// The -1 fill appears in no expected row, so an entry the parser left unwritten would show
		// up.
		int32_t intervals[4] = {-1, -1, -1, -1};
		ParseCascadeIntervals(c.text, intervals, 4);
		for (int i = 0; i < 4; ++i)
			EXPECT_EQ(intervals[i], c.expected[i]) << c.text << " " << i;
	}
}

// A positive percent scales the full size directly (50 of 4096 is 2048). A negative one is a
// target for shadow time over scene time: at -30, a measured 29 of 100 is close enough to keep the
// current size. Zero percent, or a missing current size or time, gives the full size.
TEST(CascadeSplits, TheResolutionFollowsItsPercentOrTheGpuTimeRatio)
{
	struct Case {
		int32_t percent, full, minimum, current, shadowTime, sceneTime, expected;
	} cases[] = {
		{-30, 4096, 1024, 2048, 29, 100, 2048}, // inside the dead band
		{50, 4096, 1024, 4096, 10, 100, 2048},
		{50, 4096, 1024, 0, 10, 100, 4096},	 // first frame
		{50, 4096, 1024, 4096, 0, 100, 4096}, // no shadow time
		{50, 4096, 1024, 4096, 10, 0, 4096},	 // no scene time
		{10, 4096, 1024, 4096, 10, 100, 1024}, // never below the minimum
		{0, 4096, 1024, 2048, 10, 100, 4096},
		{50, 1024, 1024, 1024, 10, 100, 1024}, // minimum at full size
	};
	for (const Case& c : cases)
		EXPECT_EQ(CascadeResolution(c.percent, c.full, c.minimum, c.current, c.shadowTime, c.sceneTime, 15), c.expected)
			<< c.percent << " " << c.current;
	// Far over the target ratio the area shrinks by a fifteenth of the step.
	const int32_t smaller = CascadeResolution(-30, 4096, 1024, 4096, 60, 100, 15);
	// Going straight to the target ratio, 30 against a measured 60, would halve the area and give
	// a side of about 2896. The bounds 3900 and 4096 therefore prove that the size moves, but by a
	// damped step.
	EXPECT_LT(smaller, 4096);
	EXPECT_GT(smaller, 3900);
}

TEST(DepthAnalysis, TheChainShrinksByThirtyTwoUntilOneTexel)
{
	using Sizes = std::vector<std::pair<int32_t, int32_t>>;
	// Sizes round up, so that a partial tile still gets a texel: 1080 / 32 = 33.75 becomes 34,
	// then 60 x 34 becomes 2 x 2. A chain that stops at 2 x 2 would leave four results instead of
	// one.
	EXPECT_EQ(DepthReductionSizes(1920, 1080), (Sizes{{60, 34}, {2, 2}, {1, 1}}));
	EXPECT_EQ(DepthReductionSizes(32, 32), (Sizes{{1, 1}}));
	EXPECT_EQ(DepthReductionSizes(33, 1), (Sizes{{2, 1}, {1, 1}}));
	// A source of one texel, or of none, has nothing to reduce and gets no targets.
	EXPECT_TRUE(DepthReductionSizes(1, 1).empty());
	EXPECT_TRUE(DepthReductionSizes(0, 0).empty());
}

TEST(DepthAnalysis, HalvesConvertWithDenormalsInfinitiesAndNaN)
{
	EXPECT_EQ(HalfToFloat(0x3C00), 1.0f);
	EXPECT_EQ(HalfToFloat(0xC000), -2.0f);
	EXPECT_EQ(HalfToFloat(0x0400), std::ldexp(1.0f, -14));
	// 0x0400 is the smallest normal half and 0x0001 the smallest denormal, which has no implicit
	// leading one and needs its own path in the conversion.
	EXPECT_EQ(HalfToFloat(0x0001), std::ldexp(1.0f, -24));
	EXPECT_EQ(HalfToFloat(0x8000), -0.0f);
	// -0.0f compares equal to 0.0f, so the sign needs this separate check.
	EXPECT_TRUE(std::signbit(HalfToFloat(0x8000)));
	EXPECT_EQ(HalfToFloat(0x7C00), INFINITY);
	EXPECT_TRUE(std::isnan(HalfToFloat(0x7E00)));
	// Exponent bits 13 and mantissa 0x155 give (1 + 341 / 1024) / 4, which a float holds exactly.
	EXPECT_EQ(HalfToFloat(0x3555), 0.333251953125f);
}

// Works on the shared analysed range, switched off before and after every test so that no earlier
// reading counts as history. The packed value holds the nearest depth in its high half and the
// farthest in its low half, and a depth d reads as the distance 1 / (A * d + B).
class DepthReadbackTest : public ::testing::Test {
protected:
	void SetUp() override { AnalysedDepth().SetOff(); }
	void TearDown() override
	{
		AnalysedDepth().SetOff();
		ShadowSDSMMinDepthMultiple.m_value = 0.2f;
		ShadowSDSMMaxDepthMultiple.m_value = 10.0f;
	}
	// With A = 0 every depth reads as the distance 1 / B.
	static void Distance(float distance, int64_t now) { ApplyDepthReadback(0x3C000000u, 0, 1.0f / distance, now); }
};

TEST_F(DepthReadbackTest, DistancesRoundToTheirMultiples)
{
	// A multiple of 0 turns the rounding off for that end of the range. The minimum rounds down
	// (3.37 to 16 x 0.2 = 3.2) and the maximum rounds up (41 to 50), so rounding cannot cut off
	// geometry.
	ShadowSDSMMaxDepthMultiple.m_value = 0;
	Distance(3.37f, 10000);
	EXPECT_FLOAT_EQ(AnalysedDepth().minimum.load(), 3.2f);
	ShadowSDSMMinDepthMultiple.m_value = 0;
	ShadowSDSMMaxDepthMultiple.m_value = 10;
	// Without this the 41 m reading would be merged with the 3.37 m one under the widening and
	// narrowing rules.
	AnalysedDepth().SetOff();
	Distance(41, 10000);
	EXPECT_FLOAT_EQ(AnalysedDepth().maximum.load(), 50.0f);
}

TEST_F(DepthReadbackTest, TheRangeWidensAtOnceAndNarrowsOnlyAfterTheDelay)
{
	ShadowSDSMMinDepthMultiple.m_value = 0;
	ShadowSDSMMaxDepthMultiple.m_value = 0;
	Distance(10, 10000);
	EXPECT_FLOAT_EQ(AnalysedDepth().minimum.load(), 10.0f);
	Distance(5, 10100); // a nearer object
	EXPECT_FLOAT_EQ(AnalysedDepth().minimum.load(), 5.0f);
	Distance(10, 10200); // gone again, too soon
	EXPECT_FLOAT_EQ(AnalysedDepth().minimum.load(), 5.0f);
	// The wait runs from the widening at 10100: 499 later is still too soon, and 500 is enough.
	// The readings of 10 in between do not restart it.
	Distance(10, 10599);
	EXPECT_FLOAT_EQ(AnalysedDepth().minimum.load(), 5.0f);
	Distance(10, 10600);
	EXPECT_FLOAT_EQ(AnalysedDepth().minimum.load(), 10.0f);
}

TEST_F(DepthReadbackTest, TheNearestAndFarthestHalvesStepOutward)
{
	// A = 1, B = 0: the distance is 1 / depth.
	ShadowSDSMMinDepthMultiple.m_value = 0;
	ShadowSDSMMaxDepthMultiple.m_value = 0;
	ApplyDepthReadback(0x38003400u, 1, 0, 10000); // nearest 0.5, farthest 0.25
	// Depth is reversed, so the nearest half steps up from 0x3800 to 0x3801 and the farthest steps
	// down from 0x3400 to 0x33FF. Both steps widen the range by one representable half.
	EXPECT_FLOAT_EQ(AnalysedDepth().minimum.load(), 1.0f / HalfToFloat(0x3801));
	EXPECT_FLOAT_EQ(AnalysedDepth().maximum.load(), 1.0f / HalfToFloat(0x33FF));
	// A farthest depth of 0 stays 0 rather than borrowing from the nearest.
	AnalysedDepth().SetOff();
	// Subtracting 1 from the packed low half would wrap it and change the high half. With A = B =
	// 1 the untouched 0 reads as 1 / (0 + 1) = 1.
	ApplyDepthReadback(0x38000000u, 1, 1, 10000);
	EXPECT_FLOAT_EQ(AnalysedDepth().maximum.load(), 1.0f);
}

TEST_F(DepthReadbackTest, TheCameraMovingForwardLowersTheMinimumByItsStep)
{
	// The range is stored directly, so neither the rounding nor the delay of a readback plays a
	// part here.
	AnalysedDepth().minimum.store(10);
	AnalysedDepth().maximum.store(100);
	TCascadeSetup setup;
	ShadowSDSMReadbackLatency.m_value = 2;
	// The first call has no earlier position to compare with; it gives the setup its starting
	// point.
	CompensateDepthLatency(setup, {0, 0, 0}, {0, 1, 0});
	CompensateDepthLatency(setup, {0, 3, 0}, {0, 1, 0});
	EXPECT_FLOAT_EQ(AnalysedDepth().minimum.load(), 7.0f);
	// A forward step lowers the minimum and a backward step raises the maximum. The maximum comes
	// out as 100 + 2, so the forward step of 3 before it had left that end alone.
	CompensateDepthLatency(setup, {0, 1, 0}, {0, 1, 0}); // back by 2
	EXPECT_FLOAT_EQ(AnalysedDepth().maximum.load(), 102.0f);
	// A latency above 2 uses the three entries there are.
	ShadowSDSMReadbackLatency.m_value = 7;
	CompensateDepthLatency(setup, {0, 1, 0}, {0, 1, 0});
	// The fixture's TearDown does not touch the latency, so it is put back here.
	ShadowSDSMReadbackLatency.m_value = 2;
}

TEST(CloudWind, CalmBytesGiveNoWindAndEachPointAddsItsCell)
{
	EXPECT_EQ(SampleWindAroundCamera({10, 10, 0}).x, 0.0f); // no map
	VEX::Realm realm;
	realm.m_terrain = std::make_unique<VEX::Terrain>();
	realm.m_terrain->SetSize(1001, 1001, 0);
	VEX::GameSession session;
	// Both globals point at objects on this stack frame until they are put back at the end, which
	// has to happen before realm and session are destroyed.
	VEX::Realm* was = std::exchange(VEX::g_Realm, &realm);
	VEX::GameSession* wasSession = std::exchange(VEX::g_GameSession, &session);
	const MOR::Pointf calm = SampleWindAroundCamera({100, 100, 0});
	EXPECT_EQ(calm.x, 0.0f);
	EXPECT_EQ(calm.y, 0.0f);
	// Every cell x byte 254, y byte 0: each of the nine points adds a ninth
	// of the full wind.
	realm.m_terrain->m_wind->Fill(0x00FE);
	const MOR::Pointf wind = SampleWindAroundCamera({100, 100, 0});
	// A byte of 127 is calm, 254 is full wind in the positive direction and 0 full wind in the
	// negative one, hence the opposite signs of x and y.
	EXPECT_NEAR(wind.x, 4.096f, 1e-5f);
	EXPECT_NEAR(wind.y, -4.096f, 1e-5f);
	// With calm bytes everywhere, points clamped to the edge read zero. A position that is not a
	// number also has to give a finite, calm result.
	realm.m_terrain->m_wind->Fill(0x7F7F);
	// Far off the map the points clamp to its edge.
	EXPECT_EQ(SampleWindAroundCamera({-1e30f, 1e30f, 0}).x, 0.0f);
	EXPECT_EQ(SampleWindAroundCamera({NAN, 0, 0}).x, 0.0f);
	VEX::g_Realm = was;
	VEX::g_GameSession = wasSession;
}

// --- With a device ---------------------------------------------------------------------

class ShadowmapTest : public test::FrameDeviceTest {
protected:
	// Installs a global view set holding one view and a shader cache whose factory returns null.
	// The base SetUp comes first because it provides the device that the cache is attached to.
	void SetUp() override
	{
		FrameDeviceTest::SetUp();
		m_cache = std::make_unique<ShaderCache>([]() -> ShaderProgram* { return nullptr; });
		m_device->SetShaderCache(m_cache.get());
		m_views = std::make_unique<VEX::ViewSet>();
		m_views->m_viewCount = 1;
		m_was = std::exchange(VEX::g_ViewSet, m_views.get());
		AnalysedDepth().SetOff();
		m_shadowmap = new TShadowmap;
		m_shadowmap->Init();
		m_shadowmap->resolution = 1024;
		m_shadowmap->enabled = true;
		// The override reads as 31 m from the camera; less the near plane at 1 m this gives the 30
		// m range that the split tests expect.
		ShadowRangeOverride.m_value = 31000;
		const float rotation[3][3] = {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}}; // looking along +y
		std::memcpy(m_scene.camera.m_transform.m_rotation, rotation, sizeof rotation);
		m_scene.camera.m_transform.m_translation = {0, 0, 10};
		m_scene.camera.m_transform.m_scale = 1;
		m_scene.camera.m_near = 1;
		m_scene.camera.m_far = 500;
		// The matrices are derived from the fields above, so this call has to follow them.
		m_scene.camera.UpdateMatrices();
	}
	// The order matters: the shadow map and the queued passes go while the device still exists,
	// and the global view set and the device's cache pointer are detached before the objects
	// behind them are freed.
	void TearDown() override
	{
		ShadowRangeOverride.m_value = 0;
		ShadowCSMCascades.m_value = 4;
		ShadowSDSMEnable.m_value = true;
		m_shadowmap.reset();
		m_queue.m_items.clear();
		VEX::g_ViewSet = m_was;
		m_views.reset();
		m_device->SetShaderCache(nullptr);
		m_cache.reset();
		AnalysedDepth().SetOff();
		FrameDeviceTest::TearDown();
	}
	void SetParam(const char* name, int32_t value)
	{
		// SetComponent returns null on success. A failed ASSERT leaves this helper but not the
		// calling test, which carries on with the failure recorded.
		ASSERT_EQ(m_views->m_views[0].m_sceneParams.SetComponent(MOR::StrID(name), 0, value, 0, 0), nullptr);
	}
	// The setup with the given cascade count, on the test's camera.
	bool Place(TCascadeSetup& setup, int32_t cascades)
	{
		ShadowCSMCascades.m_value = cascades;
		// The texture takes its layer count from the cascade variable, so the resources are
		// brought up to date before the setup reads the shadow map.
		m_shadowmap->UpdateResources(false);
		return setup.Update(*m_shadowmap, m_scene);
	}

	std::unique_ptr<ShaderCache> m_cache;
	std::unique_ptr<VEX::ViewSet> m_views;
	VEX::ViewSet* m_was = nullptr;
	MOR::RCPtr<TShadowmap> m_shadowmap;
	TMainScene m_scene;
};

TEST_F(ShadowmapTest, FourDefaultCascadesSplitThirtyMetres)
{
	TCascadeSetup setup;
	ASSERT_TRUE(Place(setup, 4));
	ASSERT_EQ(setup.activeCount, 4);
	EXPECT_FLOAT_EQ(setup.nearDistance, 1.0f);
	EXPECT_FLOAT_EQ(setup.range, 30.0f);
	// Distances here count from the near plane, so the checks subtract 1. An overlap is a tenth of
	// the cascade's length less the overlap before it: 0.1 x (3.0695 - 0.1228) = 0.2947, so the
	// third cascade starts at 4.1745 - 0.2947 = 3.8798.
	const float expected[4][2] = {{0, 1.2278f}, {1.105f, 4.1745f}, {3.8798f, 11.5536f}, {10.8157f, 30.0f}};
	for (int i = 0; i < 4; ++i) {
		EXPECT_NEAR(setup.cascades[i].start - 1, expected[i][0], 2e-4f) << i;
		EXPECT_NEAR(setup.cascades[i].end - 1, expected[i][1], 2e-4f) << i;
		// Reversed depth: the far end has the smaller NDC depth.
		EXPECT_LT(setup.cascades[i].ndcBox[2], setup.cascades[i].ndcBox[5]);
	}
	EXPECT_NEAR(setup.cascades[0].fade, 0.12278f, 1e-5f);
	EXPECT_EQ(setup.currentResolution, 1024);
}

TEST_F(ShadowmapTest, OneCascadeCoversTheWholeRange)
{
	TCascadeSetup setup;
	ASSERT_TRUE(Place(setup, 1));
	EXPECT_EQ(setup.activeCount, 1);
	EXPECT_FLOAT_EQ(setup.cascades[0].start, 1.0f);
	EXPECT_FLOAT_EQ(setup.cascades[0].end, 31.0f);
	// Out-of-range counts clamp to 1-4 layers.
	ShadowCSMCascades.m_value = 9;
	// The texture shows the clamped count as its third extent: 9 becomes 4 layers and 0 becomes 1.
	m_shadowmap->UpdateResources(false);
	EXPECT_EQ(m_shadowmap->texture->m_desc.m_extent[2], 4u);
	ShadowCSMCascades.m_value = 0;
	m_shadowmap->UpdateResources(false);
	EXPECT_EQ(m_shadowmap->texture->m_desc.m_extent[2], 1u);
}

TEST_F(ShadowmapTest, AWeakShadowLeavesNothingToDrawOrUpload)
{
	SetParam("Shadow", 49);
	TCascadeSetup setup;
	// Update reports that there is nothing to draw and leaves a range of zero; UpdateConstants
	// then queues no upload.
	EXPECT_FALSE(Place(setup, 4));
	EXPECT_EQ(setup.range, 0.0f);
	m_shadowmap->UpdateConstants(m_queue);
	EXPECT_TRUE(m_queue.m_items.empty());
}

TEST_F(ShadowmapTest, CascadesBeyondTheAnalysedDepthAreDropped)
{
	AnalysedDepth().maximum.store(6.0f);
	AnalysedDepth().minimum.store(0.5f);
	TCascadeSetup setup;
	// The minimum keeps the splits of the 30 m range although the analysed maximum is only 6 m.
	// The fourth cascade would start at 1 + 10.8157 = 11.8 m, so it is dropped, and the third one
	// becomes the end of the range.
	ShadowCSMRangeMinimum.m_value = 30;
	ASSERT_TRUE(Place(setup, 4));
	ShadowCSMRangeMinimum.m_value = 0;
	// Starts 1, 2.1, 4.9, 11.8: the last starts beyond 6 m.
	EXPECT_EQ(setup.activeCount, 3);
	EXPECT_FLOAT_EQ(setup.cascades[2].end, setup.nearDistance + setup.range);
}

TEST_F(ShadowmapTest, TheBiasTableStartsFromItsDefaults)
{
	// Dirties an entry outside kinds 1 to 3, so that the second Init has to write the whole table
	// and not just the entries with a bias.
	ShadowBiasTable[5] = {1, 2, 3};
	m_shadowmap->Init();
	for (int kind = 0; kind < 7; ++kind) {
		const bool sized = kind >= 1 && kind <= 3;
		EXPECT_EQ(ShadowBiasTable[kind].clamp, sized ? 0.02f : 0.0f) << kind;
		EXPECT_EQ(ShadowBiasTable[kind].slope, sized ? 7.0f : 0.0f) << kind;
		EXPECT_EQ(ShadowBiasTable[kind].offset, sized ? 0.0002f : 0.0f) << kind;
	}
	ASSERT_NE(m_shadowmap->constants, nullptr);
	EXPECT_EQ(m_shadowmap->constants->m_desc.m_extent[0], uint32_t(kShadowConstantBytes));
}

TEST_F(ShadowmapTest, TheReductionChainFollowsTheRenderSizeAndItsSwitch)
{
	// The smallest chain: 32 x 32 reduces to one texel in a single pass. The view rectangle is set
	// to match the render size.
	m_engine->m_renderWidth = 32, m_engine->m_renderHeight = 32;
	SetViewRect(0, 0, 32, 32);
	m_shadowmap->UpdateResources(true);
	ASSERT_EQ(m_shadowmap->reductionTargets.size(), 1u);
	m_shadowmap->AnalyzeDepthBuffer(m_queue, *m_engine->m_mainView, m_engine->m_depth.get(), 0x80);
	std::vector<D3D12ComputePass*> passes = ComputePasses();
	ASSERT_EQ(passes.size(), 1u);
	std::vector<uint32_t> groups;
	std::vector<uint8_t> constants;
	DispatchShape(*passes[0], groups, constants);
	EXPECT_EQ(groups, (std::vector<uint32_t>{1, 1, 1}));
	ASSERT_GE(constants.size(), 8u);
	int32_t limits[2];
	std::memcpy(limits, constants.data(), sizeof limits);
	// The shader receives the last valid texel index, size - 1, on both axes.
	EXPECT_EQ(limits[0], 31);
	EXPECT_EQ(limits[1], 31);
	// The first pass would otherwise still be in the queue and be counted with the three of the
	// next size.
	m_queue.m_items.clear();

	m_engine->m_renderWidth = 1920, m_engine->m_renderHeight = 1080;
	SetViewRect(0, 0, 1920, 1080);
	m_shadowmap->UpdateResources(true);
	ASSERT_EQ(m_shadowmap->reductionTargets.size(), 3u);
	m_shadowmap->AnalyzeDepthBuffer(m_queue, *m_engine->m_mainView, m_engine->m_depth.get(), 0x80);
	passes = ComputePasses();
	ASSERT_EQ(passes.size(), 3u);
	// One thread group writes one target texel, so the group counts equal the sizes of the chain.
	const uint32_t expected[3][2] = {{60, 34}, {2, 2}, {1, 1}};
	for (size_t i = 0; i < 3; ++i) {
		DispatchShape(*passes[i], groups, constants);
		EXPECT_EQ(groups[0], expected[i][0]) << i;
		EXPECT_EQ(groups[1], expected[i][1]) << i;
	}
	m_queue.m_items.clear();

	// Switched off: the full range at once, and no passes.
	AnalysedDepth().minimum.store(4);
	ShadowSDSMEnable.Set(false);
	m_shadowmap->UpdateResources(false);
	EXPECT_TRUE(m_shadowmap->reductionTargets.empty());
	EXPECT_EQ(AnalysedDepth().minimum.load(), FLT_MIN);
	EXPECT_EQ(AnalysedDepth().maximum.load(), FLT_MAX);
	m_shadowmap->AnalyzeDepthBuffer(m_queue, *m_engine->m_mainView, m_engine->m_depth.get(), 0x80);
	EXPECT_TRUE(m_queue.m_items.empty());
}

// The layer ranges the queue's clear passes cover, in order.
std::vector<std::pair<uint32_t, uint32_t>> ClearedLayers(const TSubmissionQueue& queue)
{
	std::vector<std::pair<uint32_t, uint32_t>> layers;
	for (const QueueItem& item : queue.m_items)
		if (const auto* pass = std::get_if<MOR::RCPtr<TRenderPass>>(&item); pass && (*pass)->GetKind() == PassKindClear) {
			// The kind test in the condition is what makes this static cast valid.
			const auto* clear = static_cast<const TClearPass*>(pass->get());
			layers.emplace_back(clear->m_depthStencil.m_firstSlice, clear->m_depthStencil.m_sliceCount);
		}
	return layers;
}

TEST_F(ShadowmapTest, ThrottledCascadesKeepTheirMatricesAndDrawNothing)
{
	TMainScene& main = *m_engine->m_mainView->scene;
	main.camera = m_scene.camera;
	// CascadeSetup returns shared state, which starts from a fresh copy and gets one again at the
	// end, so no throttling history passes between tests.
	const TCascadeSetup fresh;
	TCascadeSetup& setup = CascadeSetup();
	setup = fresh;
	// The list expands to 0, 100, 100, 100: cascade 0 is drawn every frame and the others once 100
	// ms have passed.
	ShadowCSMUpdateFrequency.Set("0,100");
	ShadowCSMCascades.m_value = 4;
	m_shadowmap->UpdateResources(false);
	m_shadowmap->sunDirection = MOR::Normalize3f({-0.4f, 0.5f, -0.7f});
	// Runs one frame in its required order: the clock is set first because Update compares it with
	// the intervals, and the built count is cleared before the task fills the scenes.
	const auto frame = [&](int64_t now) {
		m_engine->m_clockMs.store(now);
		m_queue.m_items.clear();
		m_shadowmap->builtCount = 0;
		EXPECT_TRUE(setup.Update(*m_shadowmap, main));
		m_shadowmap->RunCascadeTask(m_queue);
	};
	using Layers = std::vector<std::pair<uint32_t, uint32_t>>;

	frame(1000);
	ASSERT_EQ(m_shadowmap->builtCount, 4);
	EXPECT_EQ(m_engine->m_mainView->cascadeCount, 4);
	// Neighbouring layers that are due share one clear, so four cascades give the single range of
	// first layer 0 and count 4.
	EXPECT_EQ(ClearedLayers(m_queue), (Layers{{0, 4}}));
	MOR::Matrix4 views[4];
	for (int i = 0; i < 4; ++i) {
		EXPECT_TRUE(m_shadowmap->scenes[i]->flags & kCascadeRendered) << i;
		views[i] = m_shadowmap->scenes[i]->camera.m_view;
	}
	uint8_t before[kShadowConstantBytes];
	m_shadowmap->FillConstants(before, 1000, {0, 0, 0});

	// 50 ms on, with the sun moved: only cascade 0 is drawn again.
	m_shadowmap->sunDirection = MOR::Normalize3f({-0.5f, 0.4f, -0.7f});
	frame(1050);
	ASSERT_EQ(m_shadowmap->builtCount, 4);
	EXPECT_EQ(ClearedLayers(m_queue), (Layers{{0, 1}}));
	EXPECT_TRUE(m_shadowmap->scenes[0]->flags & kCascadeRendered);
	// The moved sun changes the view of cascade 0 alone. The others must keep the matrices their
	// layers were drawn with, or lookups would no longer match the stored depth.
	EXPECT_FALSE(m_shadowmap->scenes[0]->camera.m_view == views[0]);
	for (int i = 1; i < 4; ++i) {
		EXPECT_EQ(m_shadowmap->scenes[i]->flags, 0u) << i;
		EXPECT_TRUE(m_shadowmap->scenes[i]->camera.m_view == views[i]) << i;
	}
	uint8_t after[kShadowConstantBytes];
	// The constants must stay in step with the layers too: cascades 1 to 3 keep their 64-byte
	// blocks bit for bit, although time and sun have changed.
	m_shadowmap->FillConstants(after, 1050, {0, 0, 0});
	for (int i = 1; i < 4; ++i)
		EXPECT_EQ(std::memcmp(before + 64 * i, after + 64 * i, 64), 0) << i;
	EXPECT_EQ(std::memcmp(before + 0x210, after + 0x210, 32), 0); // fade and end
	m_queue.m_items.clear();
	m_shadowmap->UpdateConstants(m_queue);
	for (const QueueItem& item : m_queue.m_items) {
		const auto* pass = std::get_if<MOR::RCPtr<TRenderPass>>(&item);
		EXPECT_TRUE(!pass || (*pass)->GetKind() != PassKindGraphics);
	}

	// Exactly 100 ms after the first frame the interval counts as over, so all four layers are
	// drawn again.
	frame(1100);
	EXPECT_EQ(ClearedLayers(m_queue), (Layers{{0, 4}}));
	ShadowCSMUpdateFrequency.Set("0");
	setup = fresh;
}

TEST_F(ShadowmapTest, AFixedCloudPhasePinsTheOffsetAndAShortPeriodStopsTheOscillation)
{
	// A phase of 500 reads as 0.5 and replaces the drift: despite the speed, the offset stays at
	// (0.5, 0) over three frames. The period of 899 keeps the oscillation phase at 0.
	SetParam("CloudsPhase", 500);
	SetParam("CloudsSpeed", 5000);
	SetParam("CloudsOsciPeriod", 899);
	CloudState() = {};
	uint8_t bytes[kShadowConstantBytes];
	for (int32_t frame = 1; frame <= 3; ++frame) {
		m_shadowmap->FillConstants(bytes, frame * 1000, {0, 0, 0});
		float offset[2];
		std::memcpy(offset, bytes + 0x250, sizeof offset);
		EXPECT_EQ(offset[0], 0.5f);
		EXPECT_EQ(offset[1], 0.0f);
		EXPECT_EQ(CloudState().phase, 0.0f);
	}
	float inverseScale;
	std::memcpy(&inverseScale, bytes + 0x258, 4);
	EXPECT_EQ(inverseScale, 0.001f);
}

TEST_F(ShadowmapTest, CloudsDriftAlongTheirDirectionWithoutWindAndStayWithoutAScale)
{
	SetParam("CloudsDirectionSP", 5400); // 90 degrees: along +y
	SetParam("CloudsSpeed", 500);
	SetParam("CloudsScale", 1);
	SetParam("CloudsWindStrength", 1000); // no map: the wind is (0, 0)
	CloudState() = {};
	uint8_t bytes[kShadowConstantBytes];
	// The first call after the reset sets the time base, from which the next call measures its 500
	// ms.
	m_shadowmap->FillConstants(bytes, 0, {0, 0, 0});
	m_shadowmap->FillConstants(bytes, 500, {0, 0, 0});
	// The whole weight on a calm wind leaves no direction: no move.
	EXPECT_EQ(CloudState().offset[1], 0.0f);
	SetParam("CloudsWindStrength", 0);
	// The call at 500 moved nothing but still advanced the clock, so this step lasts 0.5 s and not
	// a full second.
	m_shadowmap->FillConstants(bytes, 1000, {0, 0, 0});
	EXPECT_NEAR(CloudState().offset[0], 0.0f, 1e-6f);
	EXPECT_NEAR(CloudState().offset[1], 0.25f, 1e-6f); // 0.5 s x 0.5 / 1
	SetParam("CloudsScale", 0);
	// A scale of 0 would divide by zero; instead the offset stands still for this second and the
	// inverse scale is written as 0.
	m_shadowmap->FillConstants(bytes, 2000, {0, 0, 0});
	EXPECT_NEAR(CloudState().offset[1], 0.25f, 1e-6f);
	float inverseScale;
	std::memcpy(&inverseScale, bytes + 0x258, 4);
	EXPECT_EQ(inverseScale, 0.0f);
	EXPECT_EQ(SampleWindAroundCamera({10, 10, 0}).x, 0.0f);
}

} // namespace
} // namespace BT
