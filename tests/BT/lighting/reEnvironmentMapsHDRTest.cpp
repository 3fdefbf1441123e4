// The HDR cubemap tools: the operations a frame records, the levels and
// sheets they read back, the SH9 integration and its text.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "BT/device/reResourceViews.h"
#include "BT/frame/btFrameFeatures.h"
#include "BT/lighting/reEnvironmentMaps.h"
#include "MOR/images/crPixelConvert.h"
#include "MOR/tasks/crTask.h"
#include "VEX/script/luaCallback.h"
#include "tests/BT/device/passRoundTrip.h"
#include "tests/BT/frame/frameDeviceTestSupport.h"
#include "testSupport.h"

namespace {

TEST(HDRCubemapTools, SavedLevelsStartAtTheFirstNotLargerThanTheSize)
{
	// The first level is the first whose side, 512 halved once per level, is not above the size,
	// and the count is cut to the levels that remain. Size 100 gives level 3 (64 texels) and 7 of
	// the 10 levels; a count of 0 asks for the whole rest. Size 0 is below even the one texel of
	// level 9, so the start lands at 10 with nothing to save.
	struct Case {
		uint32_t size, count, first, levels;
	} const cases[] = {
		{128, 1, 2, 1}, {128, 20, 2, 8}, {512, 20, 0, 10}, {512, 10, 0, 10},
		{128, 0, 2, 8}, {100, 0, 3, 7},  {1, 0, 9, 1},     {0, 0, 10, 0},
	};
	for (const Case& c : cases) {
		const BT::HDRSavedLevels saved = BT::SaveHDRDDSLevels(512, 10, c.size, c.count);
		EXPECT_EQ(saved.m_first, c.first) << c.size << " " << c.count;
		EXPECT_EQ(saved.m_count, c.levels) << c.size << " " << c.count;
	}
}

TEST(HDRCubemapTools, ThumbnailLayoutsPlaceTheFacesWithBothCoordinates)
{
	const int all[6][2] = {{0, 1}, {1, 1}, {2, 1}, {0, 0}, {1, 0}, {2, 0}};
	BT::HDRThumbnailCells cells = BT::LayoutThumbnail(all);
	EXPECT_EQ(cells.m_count, 6);
	EXPECT_EQ(cells.m_columns, 3);
	EXPECT_EQ(cells.m_rows, 2);
	// Faces 0 and 5 alone have no negative coordinate, so two cells are placed. The sheet spans
	// the largest coordinates plus one: column 3 gives 4 columns and row 2 gives 3 rows.
	const int two[6][2] = {{0, 0}, {-1, 0}, {1, -1}, {-1, -1}, {5, -2}, {3, 2}};
	cells = BT::LayoutThumbnail(two);
	EXPECT_EQ(cells.m_count, 2);
	EXPECT_EQ(cells.m_columns, 4);
	EXPECT_EQ(cells.m_rows, 3);
	EXPECT_EQ(cells.m_cells[1][2], 5) << "face";
}

// Six faces of n x n texels of one colour, in a format of 4 bytes a texel.
struct UniformCube {
	UniformCube(uint32_t n, uint32_t format, const float (&rgb)[3]) : m_n(n)
	{
		const float rgba[4] = {rgb[0], rgb[1], rgb[2], 1};
		uint8_t texel[16] = {};
		MOR::ConvertImageRows(1, MOR::GetDataFormatInfo(format), texel, MOR::GetDataFormatInfo(MOR::fmt_float32_c4),
							  rgba);
		const uint32_t bytes = uint32_t(MOR::GetDataFormatInfo(format).m_bits / 8);
		m_bytes.resize(size_t(n) * n * bytes);
		for (size_t i = 0; i < size_t(n) * n; ++i)
			std::memcpy(&m_bytes[i * bytes], texel, bytes);
		// The six faces share one buffer and point into it, so m_bytes must have its final size
		// here, and a copied cube would still point at the texels of its source.
		for (auto& face : m_faces)
			face = {m_bytes.data(), n * bytes};
	}
	uint32_t m_n;
	std::vector<uint8_t> m_bytes;
	BT::HDRFacePixels m_faces[6];
};

TEST(HDRCubemapTools, AUniformCubeHasOnlyTheConstantCoefficient)
{
	const float white[3] = {1, 1, 1}, sky[3] = {0.5f, 2, 4};
	const UniformCube whiteCube(48, MOR::fmt_float_r11g11b10, white);
	float sh[27], literal[27];
	BT::IntegrateSH9(whiteCube.m_faces, 6, whiteCube.m_n, MOR::fmt_float_r11g11b10, sh);
	// Over the whole sphere the constant basis function integrates to its value times 4 pi, about
	// 3.545 for white, while the eight higher functions cancel to zero. Coefficient k of channel c
	// sits at k * 3 + c.
	const double c0 = 4 * std::numbers::pi * 0.282095;
	for (int c = 0; c < 3; ++c) {
		EXPECT_NEAR(sh[c], c0, 1e-5) << c;
		for (int k = 1; k < 9; ++k)
			EXPECT_NEAR(sh[k * 3 + c], 0, 1e-5) << k;
	}
	// 0.5, 2 and 4 are powers of two, which the packed float format stores exactly, so both
	// formats feed in the same colour. The tolerance is relative for values above 1 and absolute
	// below.
	for (const uint32_t format : {uint32_t(MOR::fmt_float32_c4), uint32_t(MOR::fmt_float_r11g11b10)}) {
		const UniformCube skyCube(32, format, sky);
		BT::IntegrateSH9(skyCube.m_faces, 6, skyCube.m_n, format, sh);
		BT::IntegrateSH9Literal(skyCube.m_faces, 6, skyCube.m_n, format, literal);
		for (int i = 0; i < 27; ++i)
			EXPECT_NEAR(sh[i], literal[i], 1e-6 * std::max(1.0f, std::fabs(literal[i]))) << format << " " << i;
		EXPECT_NEAR(sh[2], c0 * 4, 1e-4) << format;
	}
}

TEST(HDRCubemapTools, TheSH9TextBreaksAfter76Characters)
{
	float sh[27];
	for (int i = 0; i < 27; ++i)
		sh[i] = float(i) * 0.37f - 3;
	const std::string text = BT::EncodeSH9(sh);
	// 145 is 144 characters and one break, and 144 fits the 108 bytes of 27 floats at four
	// characters for three bytes. Finding the same break from both ends proves that there is no
	// second one, not even at the end.
	ASSERT_EQ(text.size(), 145u);
	EXPECT_EQ(text.find('\n'), 76u);
	EXPECT_EQ(text.rfind('\n'), 76u);
}

// RunHDRCubemapOp on the null-GPU engine.
class HDRCubemapOps : public test::FrameDeviceTest {
protected:
	void SetUp() override
	{
		// The base goes first because the next line writes into the engine it provides. The cubes
		// live in a global, so they are emptied for the tests that check whether an operation made
		// them.
		FrameDeviceTest::SetUp();
		m_engine->m_backBuffer = m_backBuffer;
		BT::GetHDRCubemaps() = {};
	}
	void TearDown() override
	{
		BT::HDRCubemapProcess.m_value = -1;
		BT::HDRCubemapSave.m_value.clear();
		BT::HDRPanoPath.m_value.clear();
		BT::GetHDRCubemaps() = {};
		FrameDeviceTest::TearDown();
	}
	// Records op with the output path; the passes it added.
	std::vector<BT::TRenderPass*> Run(int64_t op, const char* path = "")
	{
		// Clearing the queue makes the result this operation's passes alone; pointers that an
		// earlier Run returned should not be used after it.
		m_queue.m_items.clear();
		BT::HDRCubemapProcess.m_value = op;
		BT::HDRCubemapSave.m_value = path;
		BT::g_FrameFeatures.m_recordEnvironmentMapPost(m_queue);
		return Passes();
	}
	static std::vector<BT::TRenderPass*> OfKind(const std::vector<BT::TRenderPass*>& passes, BT::EPassKind kind)
	{
		// This filter by kind is what makes the static_cast to a pass type in the tests below
		// sound.
		std::vector<BT::TRenderPass*> found;
		for (BT::TRenderPass* pass : passes)
			if (pass->GetKind() == kind)
				found.push_back(pass);
		return found;
	}
};

TEST_F(HDRCubemapOps, NoRequestMakesNothingAndAnUnknownOneOnlyTheCubes)
{
	EXPECT_TRUE(Run(-1).empty());
	EXPECT_FALSE(BT::GetHDRCubemaps().m_capture);
	EXPECT_TRUE(Run(13, "out.dds").empty());
	const BT::HDRCubemaps& cubes = BT::GetHDRCubemaps();
	ASSERT_TRUE(cubes.m_capture);
	ASSERT_TRUE(cubes.m_filtered);
	EXPECT_EQ(cubes.m_capture->m_desc.m_kind, uint32_t(BT::kResourceCube));
	EXPECT_EQ(cubes.m_capture->m_desc.m_extent[0], 512u);
	EXPECT_EQ(BT::ResourceMipCount(cubes.m_capture->m_desc), 10u);
	EXPECT_EQ(cubes.m_capture->m_desc.m_flags, 0x17u);
	EXPECT_EQ(cubes.m_filtered->m_desc.m_flags & ~uint32_t(BT::GFXResourceFlagPersistent), 0x04u);
	// The request and its path are consumed even when the operation is unknown, so the next frame
	// does not see them again.
	EXPECT_EQ(BT::HDRCubemapProcess.m_value, -1);
	EXPECT_EQ(BT::HDRCubemapSave.m_value, "");
}

TEST_F(HDRCubemapOps, ExportsReadBackTheirLevelsFaceMajor)
{
	auto regions = [](BT::TRenderPass* pass) { return static_cast<BT::TDownloadPass*>(pass)->m_regions; };
	std::vector<BT::TRenderPass*> downloads = OfKind(Run(BT::HDRExportCubemap, "Env/out.dds"), BT::PassKindDownload);
	ASSERT_EQ(downloads.size(), 1u);
	std::vector<BT::TDownloadRegion> read = regions(downloads[0]);
	// Six faces of ten levels, with the level running fastest: region 23 is face 2, level 3.
	ASSERT_EQ(read.size(), 60u);
	for (size_t i = 0; i < read.size(); ++i) {
		EXPECT_EQ(read[i].m_z, i / 10) << i;
		EXPECT_EQ(read[i].m_mip, i % 10) << i;
	}
	EXPECT_TRUE(Run(BT::HDRExportCubemap, "").empty()) << "no path, no export";
	EXPECT_TRUE(Run(BT::HDRExportCubemap, "../out.dds").empty()) << "outside the mounts";

	downloads = OfKind(Run(BT::HDRExportEnvDFG, "Env/dfg.dds"), BT::PassKindDownload);
	ASSERT_EQ(downloads.size(), 1u);
	read = regions(downloads[0]);
	ASSERT_EQ(read.size(), 6u) << "a cube of one level";
	EXPECT_EQ(read[0].m_mip, 2u);

	downloads = OfKind(Run(BT::HDRExportEnvSH9), BT::PassKindDownload);
	ASSERT_EQ(downloads.size(), 1u);
	EXPECT_EQ(regions(downloads[0]).size(), 6u);
}

TEST_F(HDRCubemapOps, DrawsOfCapturesPrefilterAndThumbnails)
{
	auto draws = [](BT::TRenderPass* pass) {
		return Commands(static_cast<BT::D3D12GraphicsPass*>(pass)->m_commands, BT::CommandDrawIndexed);
	};
	std::vector<BT::TRenderPass*> graphics = OfKind(Run(3), BT::PassKindGraphics);
	ASSERT_EQ(graphics.size(), 1u);
	EXPECT_EQ(draws(graphics[0]).size(), 1u);
	graphics = OfKind(Run(BT::HDRExportEnvLD, "Env/ld.dds"), BT::PassKindGraphics);
	ASSERT_EQ(graphics.size(), 1u);
	EXPECT_EQ(draws(graphics[0]).size(), 60u);

	const std::vector<BT::TRenderPass*> passes = Run(BT::HDRExportThumbnail, "Env/thumb.jpg");
	graphics = OfKind(passes, BT::PassKindGraphics);
	ASSERT_EQ(graphics.size(), 1u);
	ASSERT_EQ(draws(graphics[0]).size(), 1u);
	EXPECT_EQ(draws(graphics[0])[0]->m_values[3], 6u) << "instances";
	EXPECT_EQ(OfKind(passes, BT::PassKindClear).size(), 1u);
	const std::vector<BT::TRenderPass*> downloads = OfKind(passes, BT::PassKindDownload);
	ASSERT_EQ(downloads.size(), 1u);
	const BT::GFXResource* sheet = static_cast<BT::TDownloadPass*>(downloads[0])->m_regions[0].m_resource.get();
	// 192 x 128 fits three columns and two rows of 64-texel cells, one cell for each of the six
	// instances.
	EXPECT_EQ(sheet->m_desc.m_extent[0], 192u);
	EXPECT_EQ(sheet->m_desc.m_extent[1], 128u);
	EXPECT_EQ(sheet->m_desc.m_format, MOR::fmt_unorm8_bgra);
}

TEST_F(HDRCubemapOps, ConvertPanoEmptiesThePathAndSkipsAMissingTexture)
{
	BT::HDRPanoPath.m_value = "Env/missing.dds";
	EXPECT_TRUE(OfKind(Run(BT::HDRConvertPano), BT::PassKindGraphics).empty());
	EXPECT_EQ(BT::HDRPanoPath.m_value, "");
}

// The read-back's listener hands the text to the game thread's call buffer;
// the scripts' global receives it when this thread flushes the buffer.
TEST_F(HDRCubemapOps, TheSH9TextReachesTheScriptsThroughTheCallBuffer)
{
	lua_State* L = test::MainLuaState();
	ASSERT_EQ(test::RunIn(L, "sh9 = nil function ExportEnvSH9Callback(text) sh9 = text end"), "");
	Run(BT::HDRExportEnvSH9);
	test::RunGraphFrames(m_graph, m_queue.m_items);
	// The Lua assert raises an error while sh9 is nil, so RunIn returns a message until a flush
	// has delivered the call.
	const auto arrived = [&] {
		VEX::FlushQueuedLuaCalls(L);
		return test::RunIn(L, "assert(sh9)").empty();
	};
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
	// This thread runs render tasks itself between polls, so the wait does not depend on another
	// thread taking them. The deadline turns a lost call into a failed check instead of an endless
	// wait.
	while (!arrived() && std::chrono::steady_clock::now() < deadline)
		MOR::RenderTasks.RunOne();
	lua_getglobal(L, "sh9");
	size_t length = 0;
	const char* text = lua_tolstring(L, -1, &length);
	ASSERT_NE(text, nullptr) << "no call arrived";
	// The text is copied before the pop, because Lua vouches for the string's memory only while
	// the value is still reachable.
	const std::string received(text, length);
	lua_pop(L, 1);
	EXPECT_EQ(received.size(), 145u);
	EXPECT_EQ(received.find('\n'), 76u);
	// Both globals would outlive the test in the main Lua state, so one assignment sets the two of
	// them to nil.
	test::RunIn(L, "sh9, ExportEnvSH9Callback = nil");
}

} // namespace
