// The level-of-detail streamer's passes over assets that record what the
// streamer asks of them, sized as square RGBA8 textures.
#include "BT/resources/reTextureStreaming.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "BT/resources/reTexture.h"
#include "MOR/core/appConfig.h"
#include "tests/BT/device/deviceTestSupport.h"

namespace {

using test::ScopedVar;

// A square fmt_unorm8_c4 texture of 2^(levels - 1) texels whose GPU side is
// its resident count; stream-ins complete when the test says so.
struct StreamedSquare final : BT::IStreamedAsset {
	StreamedSquare(uint8_t levels, uint8_t minimum, uint8_t resident) : m_resident(resident)
	{
		m_info.Width = m_info.Height = int16_t(1 << (levels - 1));
		m_info.Depth = 1;
		m_info.NumLevels = levels;
		m_info.Format = MOR::fmt_unorm8_c4;
		m_info.Type = BT::TextureType2D;
		m_levelsAtLoad = minimum;
	}
	void CreateStreamInRequest(int32_t n) override { m_streamIns.push_back(n); }
	void ApplyLevels(int32_t n) override
	{
		m_applied.push_back(n);
		m_resident = uint8_t(n);
	}
	bool CancelStreamIn() override { return m_cancellable; }
	int64_t GetLevelsMemorySize(int32_t n) const override { return BT::LevelsMemorySize(m_info, n); }
	uint8_t GetNumLevels() const override { return m_info.NumLevels; }
	uint8_t GetResidentLevels() const override { return m_resident; }
	// The last stream-in has run.
	void Complete() { m_resident = uint8_t(m_streamIns.back()); }

	BT::TTextureInfo m_info;
	uint8_t m_resident;
	bool m_cancellable = true;
	std::vector<int32_t> m_streamIns, m_applied;
};

class AssetLODStreamerTest : public ::testing::Test {
protected:
	// Every test starts with the default budget and no forced fallbacks, and
	// leaves them so.
	ScopedVar<VEX::LuaInt, int64_t> m_budget{VEX::StreamingVideoMemory, 1024};
	ScopedVar<VEX::LuaInt, int64_t> m_force{VEX::StreamingForceFallbacks, 0};
	BT::TAssetLODStreamer m_streamer;
};

int64_t Size(const StreamedSquare& asset, int32_t n) { return asset.GetLevelsMemorySize(n); }

TEST(TextureLevels, MemorySizesAre64BitSumsOfTheSmallestLevels)
{
	const struct {
		int16_t side;
		uint32_t format;
		uint8_t levels;
		int32_t n;
		int64_t bytes;
	} cases[] = {
		{1024, MOR::fmt_unorm8_c4, 11, 11, 5592404},
		{1024, MOR::fmt_unorm8_c4, 11, 0, 0},
		{1024, MOR::fmt_unorm8_c4, 11, -1, 0},
		{1024, MOR::fmt_unorm8_c4, 11, 1, 4},
		{16384, MOR::fmt_float32_c4, 15, 15, 5726623056},      // over 2^32
		{8, MOR::fmt_unorm_bc1, 4, 4, 8 * 8 / 2 + 3 * 8},      // 8x8, then one 4x4 block each
	};
	for (const auto& c : cases) {
		BT::TTextureInfo info;
		info.Width = info.Height = c.side;
		info.NumLevels = c.levels;
		info.Format = c.format;
		EXPECT_EQ(BT::LevelsMemorySize(info, c.n), c.bytes) << c.side << " " << c.n;
	}
}

TEST(TextureLevels, ReportsKeepTheLargestNeedAndPriority)
{
	const struct {
		uint32_t size;
		uint32_t levels;
	} needs[] = {{0, 1}, {1, 1}, {2, 2}, {300, 9}, {512, 10}, {1024, 11}, {0xFFFFFFFF, 32}};
	for (const auto& c : needs)
		EXPECT_EQ(BT::LevelsForSize(c.size), c.levels) << c.size;

	StreamedSquare asset(11, 7, 7);
	for (int round = 0; round < 50; ++round) {
		asset.m_neededLevels = 0;
		asset.m_priority = 0.0f;
		std::thread a([&] { asset.RequestLevels(512, 0.5f); });
		std::thread b([&] { asset.RequestLevels(64, 2.0f); });
		a.join();
		b.join();
		ASSERT_EQ(asset.m_neededLevels.load(), 10u);
		ASSERT_EQ(asset.m_priority.load(), 2.0f);
	}
}

TEST_F(AssetLODStreamerTest, ReportsBecomeWantedLevelsWithinMinimumAndMaximum)
{
	StreamedSquare big(11, 7, 7), tiny(11, 7, 7), unseen(11, 7, 11);
	for (StreamedSquare* asset : {&big, &tiny, &unseen})
		m_streamer.AddNewAsset(asset);
	// Registration takes what was reported before it, and the same pass
	// takes the reports again: uses count from the pass after it.
	m_streamer.Run();
	big.RequestLevels(300, 1.0f);
	tiny.RequestLevels(1, 1.0f);
	m_streamer.Run();
	const std::vector<BT::TAssetLODStreamer::Row> rows = m_streamer.Rows();
	ASSERT_EQ(rows.size(), 3u);
	EXPECT_EQ(rows[0].m_wanted, 9);
	EXPECT_EQ(rows[1].m_wanted, 7); // raised to the minimum
	EXPECT_EQ(big.m_streamIns, std::vector<int32_t>{9});
	EXPECT_TRUE(tiny.m_streamIns.empty() && tiny.m_applied.empty());
	// Nobody drew it: it wants its minimum and keeps its levels while the
	// budget holds.
	EXPECT_EQ(rows[2].m_wanted, 7);
	EXPECT_TRUE(unseen.m_applied.empty());
	EXPECT_EQ(m_streamer.UsedBytes(), Size(big, 7) + Size(big, 9) + Size(tiny, 7) + Size(unseen, 11));
	EXPECT_EQ(big.m_streamerIndex, 0);
	EXPECT_EQ(unseen.m_streamerIndex, 2);

	m_streamer.RemoveAsset(&big); // the last row takes its place
	EXPECT_EQ(unseen.m_streamerIndex, 0);
	EXPECT_EQ(m_streamer.Rows().size(), 2u);
}

TEST_F(AssetLODStreamerTest, ForcedFallbacksTakeEveryTextureBackToItsLevelsAtLoadAndNoFurther)
{
	StreamedSquare drawn(11, 7, 11), undrawn(11, 7, 10), atLoad(11, 7, 7);
	for (StreamedSquare* asset : {&drawn, &undrawn, &atLoad})
		m_streamer.AddNewAsset(asset);
	VEX::StreamingForceFallbacks.m_value = 1;
	for (int pass = 0; pass < 3; ++pass) {
		drawn.RequestLevels(1024, 5.0f); // evicted although it wants all
		m_streamer.Run();
	}
	EXPECT_EQ(drawn.m_applied, std::vector<int32_t>{7});
	EXPECT_EQ(undrawn.m_applied, std::vector<int32_t>{7});
	EXPECT_TRUE(atLoad.m_applied.empty());
	EXPECT_EQ(m_streamer.UsedBytes(), 3 * Size(atLoad, 7));
}

TEST_F(AssetLODStreamerTest, ACandidateThatCannotFitEndsTheIncreases)
{
	VEX::StreamingVideoMemory.m_value = 4; // MiB
	StreamedSquare large(11, 10, 10), small(9, 7, 7);
	m_streamer.AddNewAsset(&large);
	m_streamer.AddNewAsset(&small);
	m_streamer.Run();
	large.RequestLevels(1024, 5.0f); // its 11 levels exceed the budget alone
	small.RequestLevels(256, 0.0f);
	m_streamer.Run();
	EXPECT_TRUE(large.m_streamIns.empty());
	EXPECT_TRUE(small.m_streamIns.empty()) << "a smaller candidate after it was served";

	// Without the large one asking, the small one is served.
	small.RequestLevels(256, 0.0f);
	m_streamer.Run();
	EXPECT_EQ(small.m_streamIns, std::vector<int32_t>{9});
}

TEST_F(AssetLODStreamerTest, ACompletedStreamInKeepsItsOldSizeOutOfTheSafeAmountForFourPasses)
{
	VEX::StreamingVideoMemory.m_value = 8; // MiB
	StreamedSquare grown(11, 10, 10), waiting(10, 9, 9);
	m_streamer.AddNewAsset(&grown);
	m_streamer.AddNewAsset(&waiting);
	m_streamer.Run();
	grown.RequestLevels(1024, 1.0f);
	m_streamer.Run();
	ASSERT_EQ(grown.m_streamIns, std::vector<int32_t>{11});
	grown.Complete();

	// From the pass that sees the completion, the old texture's bytes count
	// as released in that pass and the three after it: the waiting texture
	// fits the budget but not what may be spent at once.
	for (int pass = 2; pass <= 6; ++pass) {
		grown.RequestLevels(1024, 1.0f);
		waiting.RequestLevels(512, 1.0f);
		m_streamer.Run();
		if (pass == 2) {
			EXPECT_EQ(m_streamer.UsedBytes(), Size(grown, 11) + Size(waiting, 9));
			EXPECT_EQ(m_streamer.RecentReleases(), Size(grown, 10));
		}
		EXPECT_EQ(waiting.m_streamIns.size(), pass == 6 ? 1u : 0u) << "pass " << pass;
	}
	EXPECT_EQ(m_streamer.RecentReleases(), 0);
}

TEST_F(AssetLODStreamerTest, EvictionSparesRowsWhoseLossWouldOutweighTheGain)
{
	VEX::StreamingVideoMemory.m_value = 6; // MiB
	StreamedSquare keeper(11, 7, 11), asker(10, 7, 9);
	m_streamer.AddNewAsset(&keeper);
	m_streamer.AddNewAsset(&asker);
	m_streamer.Run();
	// The asker would gain less than the keeper loses: nothing changes.
	for (int pass = 0; pass < 2; ++pass) {
		keeper.RequestLevels(1024, 3.0f);
		asker.RequestLevels(512, 1.0f);
		m_streamer.Run();
	}
	EXPECT_TRUE(keeper.m_applied.empty());
	EXPECT_TRUE(asker.m_streamIns.empty());

	// Once the asker matters more, the keeper gives up a level (never below
	// its minimum) and the asker's level follows once its room is released.
	for (int pass = 0; pass < 6; ++pass) {
		keeper.RequestLevels(1024, 0.0f);
		asker.RequestLevels(512, 3.0f);
		m_streamer.Run();
	}
	EXPECT_EQ(keeper.m_applied, std::vector<int32_t>{10});
	EXPECT_EQ(asker.m_streamIns, std::vector<int32_t>{10});
}

TEST_F(AssetLODStreamerTest, ACancelledStreamInNoLongerCountsAsUsed)
{
	StreamedSquare asset(11, 7, 7);
	m_streamer.AddNewAsset(&asset);
	m_streamer.Run();
	asset.RequestLevels(1024, 1.0f);
	m_streamer.Run();
	ASSERT_EQ(asset.m_streamIns, std::vector<int32_t>{11});
	EXPECT_EQ(m_streamer.UsedBytes(), Size(asset, 7) + Size(asset, 11));

	// A started stream-in cannot be stopped: the row waits.
	asset.m_cancellable = false;
	VEX::StreamingForceFallbacks.m_value = 1;
	m_streamer.Run();
	EXPECT_EQ(asset.m_streamIns.size(), 1u);
	EXPECT_EQ(m_streamer.UsedBytes(), Size(asset, 7) + Size(asset, 11));

	// Cancelled while queued: the texture at its minimum is all that counts,
	// and nothing is loaded again.
	asset.m_cancellable = true;
	m_streamer.Run();
	EXPECT_EQ(asset.m_streamIns.size(), 1u);
	EXPECT_TRUE(asset.m_applied.empty());
	EXPECT_EQ(m_streamer.UsedBytes(), Size(asset, 7));
}

} // namespace
