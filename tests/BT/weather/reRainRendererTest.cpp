// Rain: the quality rows' sizes and images, the scale table and its
// selection, the 15 ms step schedule, drops, the wind push and the streak
// constants.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "BT/device/reGFXResource.h"
#include "BT/device/reRenderPass.h"
#include "BT/device/reSubmissionQueue.h"
#include "BT/weather/reRainOcclusion.h"
#include "BT/weather/reRainRenderer.h"
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "MOR/math/crRandom.h"
#include "MOR/grids/crHierarchicalGrid.h"
#include "VEX/world/geTerrain.h"
#include "BT/frame/btRenderQueue.h"
#include "BT/frame/btScene.h"
#include "BT/frame/btSceneInputs.h"
#include "MOR/core/appConfig.h"
#include "tests/BT/device/deviceTestSupport.h"
#include "tests/BT/frame/frameDeviceTestSupport.h"
#include "tests/BT/shaders/shaderCompileTestSupport.h"
#include "BT/shaders/btShaderRegistry.h"
#include "tests/VEX/terrain/terrainTestSupport.h"
#include "mirtPaths.h"

namespace {

using namespace BT;

// Copies the four bytes out, so the offset needs no float alignment; it must leave four bytes
// before the end of the array.
float RainFloatAt(const std::array<uint8_t, kRainStreakConstantsBytes>& bytes, int32_t offset)
{
	float v;
	std::memcpy(&v, bytes.data() + offset, 4);
	return v;
}
int32_t RainIntAt(const std::array<uint8_t, kRainStreakConstantsBytes>& bytes, int32_t offset)
{
	int32_t v;
	std::memcpy(&v, bytes.data() + offset, 4);
	return v;
}

TEST(RainShaders, EveryProgramOfEveryRowCompilesCleanly)
{
	// The providers fill the registry, so they have to run before the lookups below.
	RunShaderSetProviders(GetShaderRegistry());
	const ShaderDefine* defines = GetShaderRegistry().Find(MOR::StrID("RainStreaks.fx"));
	ASSERT_NE(defines, nullptr);
	EXPECT_EQ(GetShaderRegistry().Find(MOR::StrID("RainRipples.fx")), defines);
	test::RegisterMiscRootSignatures();
	const std::string streaks = test::ReadContentShader("RainStreaks.fx");
	const std::string ripples = test::ReadContentShader("RainRipples.fx");
	ASSERT_FALSE(streaks.empty());
	ASSERT_FALSE(ripples.empty());
	// The wet ground includes "FrameParams.fxh".
	ASSERT_EQ(FS::Mount("", 0, "rainShaders", new FS::CWinFS(MIRT_SOURCE_ROOT "/content/")), nullptr);
	for (int32_t quality = 0; quality < 5; ++quality)
		for (bool upscaler : {false, true}) {
			// Entries 0 and 1 are compiled from the streak shader and the rest from the ripple
			// shader, which is why the index p picks both the file name and its source.
			const auto variants = RainProgramVariants(quality, upscaler);
			for (size_t p = 0; p < variants.size(); ++p)
				EXPECT_EQ(test::CompileShaderVariant(p < 2 ? "RainStreaks.fx" : "RainRipples.fx",
													 p < 2 ? streaks : ripples, {variants[p], 0}, defines),
						  "");
		}
	FS::UnmountByLabel("rainShaders");
}

TEST(RainQuality, RowsSizeEveryProduct)
{
	struct Case {
		int32_t quality;
		RainSizes sizes;
		uint32_t update, draw;
	};
	// The scale bytes follow from the slices: five view sets of one 4-byte float per slice, so 360
	// * 5 * 4 = 7200 and 40 * 5 * 4 = 800.
	const Case cases[] = {
		{0, {131072, 131072, 2048, 16, 4096, 360, 7200}, 20, 24},
		{1, {65536, 65536, 1024, 8, 2048, 360, 7200}, 36, 40},
		{3, {16384, 16384, 512, 4, 1024, 40, 800}, 68, 72},
		{4, {16384, 16384, 0, 0, 0, 40, 800}, 84, 88},
	};
	for (const Case& c : cases) {
		RainSettings settings;
		settings.quality = c.quality;
		const RainSizes s = RainComputeSizes(settings);
		EXPECT_EQ(s.streaks, c.sizes.streaks) << c.quality;
		EXPECT_EQ(s.dispatchStreaks, c.sizes.dispatchStreaks) << c.quality;
		EXPECT_EQ(s.rippleSize, c.sizes.rippleSize) << c.quality;
		EXPECT_EQ(s.cellMapSize, c.sizes.cellMapSize) << c.quality;
		EXPECT_EQ(s.occlusionSize, c.sizes.occlusionSize) << c.quality;
		EXPECT_EQ(s.slices, c.sizes.slices) << c.quality;
		EXPECT_EQ(s.scaleBytes, c.sizes.scaleBytes) << c.quality;
		const auto variants = RainProgramVariants(c.quality, false);
		EXPECT_EQ(variants[0], c.update);
		EXPECT_EQ(variants[1], c.draw);
	}
	// The upscaler flag moves the last program's variant from 8 to 10.
	EXPECT_EQ(RainProgramVariants(1, true)[5], 10u);
	EXPECT_EQ(RainProgramVariants(1, false)[5], 8u);
	RainSettings odd;
	odd.streaksCount = 1001;
	odd.quality = 3;
	// 1001 / 8 is 125.125. The streak count drops the fraction, while the dispatched count comes
	// out one higher and so still covers every streak.
	EXPECT_EQ(RainComputeSizes(odd).streaks, 125);
	EXPECT_EQ(RainComputeSizes(odd).dispatchStreaks, 126);
}

TEST(RainStreakImages, RowsNameTheirImagesAndSlices)
{
	// Row 0 steps both angles by 20 degrees from 10, so indices 3 and 8 name v70 and h170. Row 3
	// steps by 40, so indices 1 and 3 name v50 and h130.
	const RainQualityLevel& low = RainQualityRow(3);
	EXPECT_EQ(RainStreakTextureName(RainQualityRow(0), 0, 0, 0, 0), "CommonAssets/RainStreaks/dcam00/cv0_v10_h10_osc0.dds");
	EXPECT_EQ(RainStreakTextureName(RainQualityRow(0), 4, 3, 8, 9),
			  "CommonAssets/RainStreaks/dcam80/cv80_v70_h170_osc9.dds");
	EXPECT_EQ(RainStreakTextureName(low, 0, 1, 3, 4), "CommonAssets/RainStreaks/dcam00/cv0_v50_h130_osc4.dds");
	// Row 3 has 2 vertical angles, 4 horizontal angles and 5 osc images: (1 * 4 + 3) * 5 + 4 = 39,
	// the last of its 40 slices.
	EXPECT_EQ(RainStreakSlice(low, 1, 3, 4), 39);

	// The table is [c][v][h][osc]; row 2 reads every second horizontal angle.
	std::vector<float> table(kRainScaleTableSize);
	// Each entry holds its own index, so a selected scale tells which table entry it was read
	// from.
	for (size_t i = 0; i < table.size(); ++i)
		table[i] = float(i);
	const RainQualityLevel& medium = RainQualityRow(2);
	const std::vector<float> scales = RainSelectStreakScales(medium, table);
	ASSERT_EQ(scales.size(), 5u * 4 * 4 * 10);
	// Horizontal index 2 of row 2 is index 4 of the table, hence 1 * 90 + 4 * 10 + 3 = 133, read
	// back from slice (1 * 4 + 2) * 10 + 3 = 63.
	EXPECT_EQ(scales[size_t(RainStreakSlice(medium, 1, 2, 3))], 90.0f + 40 + 3);
	EXPECT_EQ(scales[160], 360.0f) << "view set 1 starts its block";
	const std::vector<float> shortTable = RainSelectStreakScales(low, std::vector<float>(10, 2.0f));
	EXPECT_EQ(shortTable[0], 2.0f);
	EXPECT_EQ(shortTable[10], 0.0f) << "a short table reads zeros";
}

TEST(RainSteps, FramesRunEveryIndexOnceAndCatchUpAtMost225ms)
{
	int32_t previous = 0;
	bool started = false;
	// previous and started carry the schedule from call to call, so the order of these calls
	// matters. The first call has no earlier time and starts 112 ms back: 990 - 112 = 878.
	RainStepRange r = RainStepTimes(previous, started, 990);
	EXPECT_EQ(r.start, 878);
	r = RainStepTimes(previous, started, 1000); // 990 and 1000 share step 66
	EXPECT_EQ(r.s, r.e);
	// 1000 / 15 floors to 66 and 1035 / 15 is 69, so the range is 66 up to but not including 69.
	r = RainStepTimes(previous, started, 1035); // 1000 .. 1035 crosses 1005, 1020, 1035
	EXPECT_EQ(r.e - r.s, 3);
	// 3965 ms have passed, but the start is pulled up to 5000 - 225 = 4775, which leaves steps 318
	// to 332.
	r = RainStepTimes(previous, started, 5000);
	EXPECT_EQ(r.e - r.s, 15);
	EXPECT_EQ(r.start, 4775);

	// Drops: floor differences, N = 0.4 gives 0, 0, 1, 0, 1.
	std::vector<int32_t> counts;
	// The running totals are 0.4, 0.8, 1.2, 1.6 and 2.0. Taking differences of their floors
	// carries the fraction over, so five steps give two drops instead of none.
	for (int32_t i = 1; i <= 5; ++i)
		counts.push_back(RainDropCount(i, 0.4f));
	EXPECT_EQ(counts, (std::vector<int32_t>{0, 0, 1, 0, 1}));
	const float v = RainTerminalVelocity(1000);
	EXPECT_NEAR(v, 6.8809f, 1e-3);
	// 1024 pixels at 128 per metre are 8 m a side, or 64 square metres: 6.8809 * 10 * 64 * 0.015 s
	// = 66.06.
	EXPECT_NEAR(RainDropsPerStep(v, 10, 1024, 128), 66.06f, 0.01f);
	EXPECT_EQ(RainDropsPerStep(v, 0, 1024, 128), 0.0f);
}

TEST(RainSteps, DropsChainTheirCellsAndFollowTheRadius)
{
	std::vector<uint16_t> cells;
	// Seven drops per step is a whole number, so step 10 makes floor(70) - floor(63) = 7. The call
	// also fills cells with the index of each cell's first drop, or 0xFFFF for an empty cell.
	const std::vector<RainDrop> drops = RainMakeDrops(10, 7.0f, 7500, 1024, 128, 8, cells);
	ASSERT_EQ(drops.size(), 7u);
	for (const RainDrop& d : drops) {
		EXPECT_EQ(d.strength, 1.0f) << "radius 7500: every drop strength 1";
		EXPECT_LT(d.x, 1024);
		EXPECT_LT(d.y, 1024);
	}
	// Each cell's chain runs from its newest drop through older ones.
	size_t chained = 0;
	for (size_t c = 0; c < cells.size(); ++c)
		for (int32_t k = cells[c]; k != 0xFFFF; k = drops[size_t(k)].next) {
			// Cells are numbered row by row, 8 to a row: a drop at (300, 130) lies in cell 1 * 8 +
			// 2 = 10.
			EXPECT_EQ(size_t(drops[size_t(k)].y / 128 * 8 + drops[size_t(k)].x / 128), c);
			++chained;
		}
	// Every chained drop was found in its own cell, so a total equal to the drop count means that
	// none is lost or linked twice.
	EXPECT_EQ(chained, drops.size());
	// A radius of 1000 allows strengths from 1000 / 7500 = 0.133 to twice that, 0.267.
	for (const RainDrop& d : RainMakeDrops(10, 7.0f, 1000, 1024, 128, 8, cells)) {
		EXPECT_GE(d.strength, 1000.0f / 7500);
		EXPECT_LE(d.strength, 2 * 1000.0f / 7500);
		EXPECT_FALSE(std::isnan(d.strength));
	}
}

TEST(RainStreakConstants, LayoutFollowsTheSettingsAndScene)
{
	RainSettings settings;
	settings.quality = 4;
	RainStreakInputs in;
	in.color = {0.5f, 0.25f, 1, 1};
	in.wind = {16.512f, 0};
	in.width = 320;
	in.height = 180;
	in.dropsCount = 0;
	in.dropRadius = 1000;
	in.seconds = 0.045f;
	auto bytes = RainFillStreakConstants(settings, in);
	// The first 64 bytes are a 4x4 float matrix, so its diagonal entries lie 20 bytes apart, at 0,
	// 20, 40 and 60.
	EXPECT_EQ(RainFloatAt(bytes, 0), 1.0f);
	EXPECT_EQ(RainFloatAt(bytes, 20), 1.0f);
	EXPECT_EQ(RainFloatAt(bytes, 4), 0.0f);
	EXPECT_EQ(RainFloatAt(bytes, 60), 1.0f) << "the identity without an occlusion scene";
	EXPECT_EQ(RainFloatAt(bytes, 68), 0.25f);
	EXPECT_EQ(RainFloatAt(bytes, 80), 16.512f);
	EXPECT_EQ(RainFloatAt(bytes, 88), 1.0f / 320);
	// The density is a cube root of a count divided by the drops, so zero drops need a result of
	// their own instead of a division by zero.
	EXPECT_EQ(RainFloatAt(bytes, 96), 0.0f) << "no drops, no density";
	EXPECT_EQ(RainFloatAt(bytes, 100), 0.045f);
	EXPECT_EQ(RainIntAt(bytes, 104), 16384);
	EXPECT_EQ(RainIntAt(bytes, 108), 8);
	EXPECT_EQ(RainFloatAt(bytes, 116), 500.0f);
	EXPECT_EQ(RainIntAt(bytes, 120), 0);
	EXPECT_EQ(RainIntAt(bytes, 124), 5);
	EXPECT_EQ(RainFloatAt(bytes, 144), 0.25f);
	EXPECT_EQ(RainIntAt(bytes, 156), 1);
	// This last integer ends at byte 164, the size that the constants buffer is built with.
	EXPECT_EQ(RainIntAt(bytes, 160), 3);
	in.dropsCount = 2;
	bytes = RainFillStreakConstants(settings, in);
	// 131072 / 2 = 65536, whose cube root is about 40.32. The numerator is not the 16384 streaks
	// that quality 4 leaves.
	EXPECT_NEAR(RainFloatAt(bytes, 96), std::cbrt(131072.0f / 2), 0.01f);

	float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
	// The matrix is changed in place. Its first two rows map -1..1 to 0..1 and flip y, so the
	// clip-space corner (-1, 1) lands on (0, 0).
	RainToTextureSpace(m);
	const float expected[8] = {0.5f, 0, 0, 0.5f, 0, -0.5f, 0, 0.5f};
	for (int i = 0; i < 8; ++i)
		EXPECT_EQ(m[i], expected[i]) << i;
}

class RainMapTest : public test::TerrainMapTest {};

TEST_F(RainMapTest, WindPushSumsEightSamplesOfTheGrid)
{
	const MOR::Pointf eye{9.6f, 9.6f, 10}, forward{1, 0, 0}, right{0, 1, 0};
	EXPECT_EQ(RainWindPush(nullptr, eye, forward, right), (std::array<float, 2>{0, 0}));
	// With one value in the whole grid, it does not matter to the sum where the samples fall.
	Ground().m_wind->Fill(0x7FFF);
	const std::array<float, 2> push = RainWindPush(&Ground(), eye, forward, right);
	EXPECT_NEAR(push[0], 16.512f, 1e-4);
	EXPECT_EQ(push[1], 0.0f);
}

TEST_F(RainMapTest, SetRainStreaksScaleReplacesTheTable)
{
	CheckCalls({
		{"SetRainStreaksScale(1)", "", "BT::l_SetRainStreaksScale: Expected table"},
		{"SetRainStreaksScale()", "", "BT::l_SetRainStreaksScale: Invalid Number of Arguments"},
		{"SetRainStreaksScale({[20] = {[50] = {[170] = {1, '0.5', true, 4}}}})", "", ""},
		{"const.RainMaxDropRadius", "8000", ""},
		{"const.RainQualityVeryLow", "4", ""},
	});
	const std::vector<float>& table = RainStreakScaleTable();
	ASSERT_EQ(table.size(), 1800u);
	// The script's keys are angles in degrees: 20 is view set 1, 50 is vertical index 2 and 170 is
	// horizontal index 8, so the offset is 1 * 360 + 2 * 90 + 8 * 10 = 620.
	const size_t at = 360 + 180 + 80;
	EXPECT_EQ(table[at], 1.0f);
	EXPECT_EQ(table[at + 1], 0.5f);
	EXPECT_EQ(table[at + 2], 0.0f) << "a boolean counts as 0";
	EXPECT_EQ(table[at + 3], 4.0f);
	EXPECT_EQ(table[0], 0.0f);
	// The table outlives the test, so it is emptied to keep these scales out of later ones.
	RainStreakScaleTable().clear();
}

class RainResourcesTest : public test::DeviceTest {
protected:
	void SetUp() override
	{
		DeviceTest::SetUp();
		ASSERT_NE(MakeDevice(), nullptr);
		m_queue.m_graph = m_device->m_graph.get();
	}
	void TearDown() override
	{
		// The rain resources live outside the fixture, so they and the queued items are let go
		// before the base class tears the device down.
		RainReleaseResources();
		m_queue.m_items.clear();
		DeviceTest::TearDown();
	}
	// Takes default settings apart from the quality and builds from them directly, without going
	// through RainQuality. Tests that build twice release the first set in between.
	void Build(int32_t quality)
	{
		RainResources& r = GetRainResources();
		r.applied = RainSettings{};
		r.applied.quality = quality;
		RainBuildResources(m_queue);
	}
	BT::TSubmissionQueue m_queue;
};

TEST_F(RainResourcesTest, QualityRowsBuildTheirResources)
{
	RainResources& r = GetRainResources();
	Build(1);
	ASSERT_NE(r.stateTexture, nullptr);
	// 256 x 256 gives 65536 texels, as many as this row has streaks; row 3 keeps the width and has
	// 64 rows for its 16384.
	EXPECT_EQ(r.stateTexture->m_desc.m_extent[0], 256u);
	EXPECT_EQ(r.stateTexture->m_desc.m_extent[1], 256u);
	EXPECT_EQ(r.rippleA->m_desc.m_extent[0], 1024u);
	EXPECT_EQ(r.cellMap->m_desc.m_extent[0], 8u);
	EXPECT_EQ(r.normalMap->m_desc.m_extent[3], 11u);
	EXPECT_EQ(r.occlusionMap->m_desc.m_extent[0], 2048u);
	EXPECT_EQ(r.scaleBuffer->m_desc.m_extent[0], 7200u);
	EXPECT_EQ(r.constants->m_desc.m_extent[0], 164u);
	EXPECT_EQ(r.streakArrays[0]->m_desc.m_extent[2], 360u);
	EXPECT_EQ(r.streakArrays[1], nullptr);
	EXPECT_EQ(r.variants[0], 36u);
	EXPECT_EQ(r.variants[1], 40u);
	RainReleaseResources();

	Build(3);
	EXPECT_EQ(r.streakArrays[0]->m_desc.m_extent[2], 40u);
	EXPECT_EQ(r.scaleBuffer->m_desc.m_extent[0], 800u);
	RainReleaseResources();

	Build(4);
	// Row 4 has sizes of 0 for the ripples, the cell map and the occlusion map, so these pointers
	// stay null and there is no occlusion matrix to hand out.
	EXPECT_EQ(r.rippleA, nullptr);
	EXPECT_EQ(r.cellMap, nullptr);
	EXPECT_EQ(r.occlusionMap, nullptr);
	float m[16];
	EXPECT_FALSE(RainOcclusionMatrix(m));
}

TEST_F(RainResourcesTest, FrameStepsRunTheirScheduleOnlyWhileActive)
{
	RainResources& r = GetRainResources();
	Build(1);
	// Clearing started makes the first active update below count as a first frame. The inactive
	// update at 1000 must not start the schedule, or the later call at 990 would run backwards.
	r.started = false;
	RainSetActive(false);
	RainUpdate(m_queue, 320, 180, 1000);
	EXPECT_TRUE(r.lastSteps.empty());
	RainSetActive(true);
	RainUpdate(m_queue, 320, 180, 990); // starts 112 ms back: 58 .. 66
	EXPECT_EQ(r.lastSteps.size(), 8u);
	RainUpdate(m_queue, 320, 180, 1000);
	EXPECT_EQ(r.lastSteps, std::vector<int32_t>{-1}) << "only the output program";
	RainUpdate(m_queue, 320, 180, 1035);
	// The range is 66 to 68, and its first index is the one kept for the final program.
	EXPECT_EQ(r.lastSteps, (std::vector<int32_t>{67, 68, 66})) << "two plain steps, then the final one";
	// The constants carry the time since the previous update, 1035 - 1000 = 35 ms, in seconds.
	EXPECT_EQ(RainFloatAt(r.lastConstants, 100), 0.035f);
	RainUpdate(m_queue, 320, 180, 9000);
	EXPECT_EQ(r.lastSteps.size(), 15u) << "a long pause catches up 225 ms";
	RainSetActive(false);
}

TEST_F(RainResourcesTest, QualityChangeRebuildsAndWaitsForTheImages)
{
	RainResources& r = GetRainResources();
	Build(1);
	EXPECT_EQ(r.stateTexture->m_desc.m_extent[1], 256u);
	RainQuality.Set(3);
	RainApplySettings(m_queue, false);
	EXPECT_EQ(r.applied.quality, 3);
	EXPECT_EQ(r.stateTexture->m_desc.m_extent[1], 64u);
	EXPECT_EQ(r.streakArrays[0]->m_desc.m_extent[2], 40u);
	EXPECT_TRUE(RainLoadBatchExists());
	EXPECT_FALSE(RainAllowed(0)) << "no rain while the images load";
	// Cancelling drops the batch without waiting for its images.
	RainCancelStreakLoad();
	EXPECT_FALSE(RainLoadBatchExists());
	RainQuality.Set(1);
	// Clears the mark by hand, so the quality does not still count as changed when the upscaler
	// flag is applied next.
	RainQuality.m_changed = false;

	// A temporal upscaler switches the wet-ground variant.
	RainApplySettings(m_queue, true);
	EXPECT_EQ(r.variants[5], 10u);
	RainCancelStreakLoad();
}

TEST(RainStreakImages, RowsListTheirImagesAndTheReporterAllFive)
{
	int32_t counts[5] = {};
	for (int32_t row = 0; row < 5; ++row)
		RainListStreakTextures(row, [&](uint32_t, int32_t, int32_t, int32_t, int32_t) { ++counts[row]; }, true);
	// View sets, vertical angles, horizontal angles and osc images multiply to 5 * 4 * 9 * 10 =
	// 1800. Row 1 lists a single view set, hence 360, and row 2 has 4 * 4 * 10 = 160.
	EXPECT_EQ(counts[0], 1800);
	EXPECT_EQ(counts[1], 360);
	EXPECT_EQ(counts[2], 160);
	EXPECT_EQ(counts[3], 40);
	EXPECT_EQ(counts[4], 40);
}

class RainOcclusionTest : public test::FrameDeviceTest {
protected:
	void TearDown() override
	{
		RainReleaseResources();
		FrameDeviceTest::TearDown();
	}
};

TEST_F(RainOcclusionTest, SceneLooksDownWithoutTerrain)
{
	RainResources& r = GetRainResources();
	r.applied = RainSettings{};
	RainBuildResources(m_queue);
	TMainScene& scene = *m_engine->m_mainView->scene;
	RainGatherOcclusion(scene);
	EXPECT_EQ(RainOcclusionFlags(), 0u) << "an unplaced camera sees nothing";
	// The third row is the view direction, here along y. UpdateMatrices has to follow, as the
	// gather would otherwise work from the matrices of the unplaced camera.
	scene.camera.m_transform = {{{1, 0, 0}, {0, 0, 1}, {0, 1, 0}}, {10, 10, 5}, 1.0f};
	scene.camera.UpdateMatrices();
	RainGatherOcclusion(scene);
	EXPECT_EQ(RainOcclusionFlags(), 12u);
	EXPECT_EQ(RainOcclusionFlags() & kSceneTerrain, 0u);
	float m[16];
	ASSERT_TRUE(RainOcclusionMatrix(m));
	for (float v : m)
		EXPECT_FALSE(std::isnan(v));
	// The gather ran the scene: nothing of a map without objects, and never
	// the terrain.
	auto* occlusion = static_cast<TDepthOnlyScene*>(RainOcclusionScene());
	ASSERT_NE(occlusion, nullptr);
	for (TRenderQueue* queue : occlusion->queues)
		EXPECT_TRUE(queue->items.empty());

	// What an object recorded follows the map's clear.
	MOR::RCPtr<TGraphicsPass> drawn(static_cast<TGraphicsPass*>(m_graph->CreateGraphicsPass()));
	occlusion->queues[TDepthOnlyScene::kMeshQueue]->passes = {drawn};
	// Emptied first, so that the passes collected below come from RainRecordOcclusion alone.
	m_queue.m_items.clear();
	RainRecordOcclusion(m_queue);
	occlusion->queues[TDepthOnlyScene::kMeshQueue]->passes.clear();
	std::vector<TRenderPass*> passes;
	for (const QueueItem& item : m_queue.m_items)
		if (const auto* pass = std::get_if<MOR::RCPtr<TRenderPass>>(&item))
			passes.push_back(pass->get());
	// The constants' upload (with its copy), the clear, the object's pass.
	ASSERT_GE(passes.size(), 3u);
	EXPECT_EQ(passes.front()->GetKind(), PassKindUpload);
	EXPECT_EQ(passes[passes.size() - 2]->GetKind(), PassKindClear);
	EXPECT_EQ(passes.back(), drawn.get());

	// The frame step hands the materials the ripple scale and the occlusion
	// matrix in texture space through the frame constants; dry, the scale is 0.
	float frameScale = -1, frameMatrix[16] = {};
	// Copies a snapshot from fixed byte offsets in the frame constants, so it has to run again
	// after each RainUpdate.
	auto readFrame = [&] {
		std::memcpy(&frameScale, m_engine->m_frameConstants + 876, 4);
		std::memcpy(frameMatrix, m_engine->m_frameConstants + 948, 64);
	};
	RainSetActive(true);
	RainUpdate(m_queue, 320, 180, 1000);
	readFrame();
	EXPECT_EQ(frameScale, 128.0f / 1024.0f) << "bt.RainRipplesPixelsPerMeter over RS";
	// m still holds the matrix as RainOcclusionMatrix gave it, so it takes the same conversion
	// before the exact comparison.
	RainToTextureSpace(m);
	for (int32_t i = 0; i < 16; ++i)
		EXPECT_EQ(frameMatrix[i], m[i]) << i;
	EXPECT_EQ(std::memcmp(frameMatrix, r.lastConstants.data(), 64), 0) << "the matrix the streaks read";
	RainSetActive(false);
	// An inactive update runs no steps but still writes the frame constants; otherwise the wet
	// scale of 0.125 would stay in them.
	RainUpdate(m_queue, 320, 180, 1015);
	readFrame();
	EXPECT_EQ(frameScale, 0.0f);

	// The object queue's set-up draws into the map at its size.
	MOR::RCPtr<TGraphicsPass> setup(static_cast<TGraphicsPass*>(m_graph->CreateGraphicsPass()));
	occlusion->queues[TDepthOnlyScene::kMeshQueue]->setupPass(setup.get(), occlusion, kSceneInputBegin);
	auto* recorded = static_cast<D3D12GraphicsPass*>(setup.get());
	EXPECT_FALSE(Commands(recorded->m_commands, CommandSetViewport).empty());
}

} // namespace
