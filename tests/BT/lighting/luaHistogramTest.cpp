// The screen colour histogram: counting, the requests' life and the bars.
#include "BT/lighting/luaHistogram.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <variant>
#include <vector>

#include "BT/ui/btUIL.h"
#include "MOR/core/appRegistry.h"
#include "VEX/serial/asyncLuaOp.h"
#include "tests/BT/frame/frameDeviceTestSupport.h"
#include "tests/VEX/script/scriptLibTestSupport.h"

namespace {

using BT::HistogramBins;

// The pitch is the length of a row in bytes and may exceed width * 4: 6 pixels in a pitch of 32
// leave 8 bytes of padding. Width * 4 must not exceed the pitch.
std::vector<uint8_t> SolidFrame(uint32_t pixel, uint32_t width, uint32_t height, uint32_t pitch)
{
	std::vector<uint8_t> bytes(size_t(pitch) * height, 0xEE); // the padding must not count
	for (uint32_t y = 0; y < height; ++y)
		for (uint32_t x = 0; x < width; ++x)
			std::memcpy(&bytes[size_t(y) * pitch + x * 4], &pixel, 4);
	return bytes;
}

TEST(ScreenHistogram, EachChannelLandsInTheBinOfItsGammaValue)
{
	// The pixel is written with red in bits 16 to 23. The bin is not simply the byte: 0x80 counts
	// in bin 127 and 0x01 in bin 6.
	struct Case {
		uint32_t pixel;
		int32_t red, green, blue, luminance;
	} const cases[] = {
		{0xFF808080, 127, 127, 127, 127},
		{0xFF010101, 6, 6, 6, 6},
		{0xFFFFFFFF, 255, 255, 255, 255},
		{0x00000000, 0, 0, 0, 0},
		{0xFFFF0000, 255, 0, 0, 54}, // 0.2126 x 255
	};
	for (const Case& c : cases) {
		const std::vector<uint8_t> frame = SolidFrame(c.pixel, 6, 5, 32);
		HistogramBins bins;
		// The bins go in without initial values, so the count has to clear them itself. All 6 x 5
		// = 30 pixels are equal and land in one bin per channel.
		BT::CountHistogramPixels(frame.data(), 6, 5, 32, false, bins);
		EXPECT_EQ(bins[0][c.red], 30) << std::hex << c.pixel;
		EXPECT_EQ(bins[1][c.green], 30) << std::hex << c.pixel;
		EXPECT_EQ(bins[2][c.blue], 30) << std::hex << c.pixel;
		EXPECT_EQ(bins[3][c.luminance], 30) << std::hex << c.pixel;
	}
	// Red first in memory (an RGBA back buffer) reads the same colour.
	const std::vector<uint8_t> rgba = SolidFrame(0xFF0000FF, 2, 2, 8);
	HistogramBins bins;
	// The flag says that red is in the low byte. Read the other way round, the 4 pixels would
	// count as blue, and both checks below would fail.
	BT::CountHistogramPixels(rgba.data(), 2, 2, 8, true, bins);
	EXPECT_EQ(bins[0][255], 4);
	EXPECT_EQ(bins[2][0], 4);
}

TEST(ScreenHistogram, TheTableCountEqualsThePerPixelFormula)
{
	// The 16 extra bytes per row are filled with random values too, so a count that strays into
	// the padding shows up as a difference.
	constexpr uint32_t kWidth = 256, kHeight = 96, kPitch = kWidth * 4 + 16;
	std::vector<uint8_t> frame(size_t(kPitch) * kHeight);
	// A fixed seed gives the same frame on every run, so a mismatch can be repeated.
	std::mt19937 random(7);
	for (uint8_t& byte : frame)
		byte = uint8_t(random());
	for (const bool redLow : {false, true}) {
		HistogramBins fast, literal;
		BT::CountHistogramPixels(frame.data(), kWidth, kHeight, kPitch, redLow, fast);
		BT::CountHistogramPixelsLiteral(frame.data(), kWidth, kHeight, kPitch, redLow, literal);
		EXPECT_EQ(std::memcmp(fast, literal, sizeof fast), 0) << redLow;
	}
}

TEST(ScreenHistogram, TheMeanIsTheBinPastHalfThePixels)
{
	int32_t bins[256] = {};
	// With no pixels no bin can pass the half, and the answer is 256, one past the last bin.
	EXPECT_EQ(BT::HistogramMean(bins, 0), 256);
	bins[3] = 5, bins[9] = 5;
	// Half of 10 is 5. Bin 3 only reaches 5, which is not past it, so bin 9 answers; with 6 of 11
	// in bin 3, the half is passed there already.
	EXPECT_EQ(BT::HistogramMean(bins, 10), 9);
	bins[3] = 6;
	EXPECT_EQ(BT::HistogramMean(bins, 11), 3);
}

// Requests on the engine's script state, against the null-GPU engine.
class HistogramRequests : public test::FrameDeviceTest {
protected:
	void SetUp() override
	{
		FrameDeviceTest::SetUp();
		m_engine->m_backBuffer = m_backBuffer;
		VEX::ResumeAsyncLuaOps();
		VEX::RegisterAsyncLuaOps(L);
		lua_register(L, "AsyncBuildHistogram", BT::l_AsyncBuildHistogram);
	}
	void TearDown() override
	{
		// The script state is shared with other tests, so the globals made here are removed.
		test::RunIn(L, "AsyncBuildHistogram, AsyncOpDone, done, a, b = nil");
		FrameDeviceTest::TearDown();
	}
	// Counts the read-backs waiting in the queue; other items and other kinds of pass are ignored.
	size_t DownloadPasses() const
	{
		size_t n = 0;
		for (const BT::QueueItem& item : m_queue.m_items)
			if (const auto* pass = std::get_if<MOR::RCPtr<BT::TRenderPass>>(&item);
				pass && (*pass)->GetKind() == BT::PassKindDownload)
				++n;
		return n;
	}
	lua_State* L = test::MainLuaState();
};

TEST_F(HistogramRequests, TwoRequestsOfAFrameShareOneReadBack)
{
	// An asynchronous call returns a number at once. The result comes later through the global
	// AsyncOpDone, which therefore has to be defined by the script.
	ASSERT_EQ(test::RunIn(L, "done = {}\n"
							 "function AsyncOpDone(...) done[#done + 1] = table.pack(...) end\n"
							 "a = AsyncBuildHistogram(true) b = AsyncBuildHistogram(true)\n"
							 "check(type(a) == 'number' and type(b) == 'number')"),
			  "");
	EXPECT_EQ(BT::PendingHistogramRequests(), 2);
	BT::QueueHistogramReadback(m_queue);
	EXPECT_EQ(DownloadPasses(), 1u);

	HistogramBins bins = {};
	// Every pixel of a 320 x 180 screen in one bin: 57600 per channel.
	bins[0][127] = bins[1][127] = bins[2][127] = bins[3][127] = 320 * 180;
	const int32_t frame = m_engine->m_presentedFrames.load();
	// A delivery is matched by frame number: one for the current frame is too early for requests
	// just made in it.
	BT::DeliverHistogram(frame, bins); // before the requests' frame: kept
	EXPECT_EQ(BT::PendingHistogramRequests(), 2);
	BT::DeliverHistogram(frame + 3, bins); // a later frame answers them too
	EXPECT_EQ(BT::PendingHistogramRequests(), 0);
	// Delivering ends the wait, and the script's callback is checked after this call. It gets five
	// values, the request's number and four tables; index 128 in Lua is bin 127.
	VEX::ProcessDoneAsyncOps(L);
	EXPECT_EQ(test::RunIn(L, "check(#done == 2)\n"
							 "for _, d in ipairs(done) do\n"
							 "  check(d.n == 5 and (d[1] == a or d[1] == b))\n"
							 "  for c = 2, 5 do check(d[c][128] == 57600 and d[c].pixels == 57600 and d[c].mean == 127) end\n"
							 "end"),
			  "");
	m_queue.m_items.clear();
	BT::QueueHistogramReadback(m_queue);
	EXPECT_EQ(DownloadPasses(), 0u) << "nothing waits";
}

TEST_F(HistogramRequests, ASynchronousCallAnswersEmptyAndLeavesNothingPending)
{
	// Called with nil, the function returns the four tables directly. They hold no pixels, so the
	// mean is 256, as HistogramMean gives for a total of 0.
	EXPECT_EQ(test::RunIn(L, "local r, g, b, l = AsyncBuildHistogram(nil)\n"
							 "for _, t in ipairs({r, g, b, l}) do check(#t == 256 and t.pixels == 0 and t.mean == 256) end"),
			  "");
	EXPECT_EQ(BT::PendingHistogramRequests(), 0);
}

class HistogramBars : public test::ScriptLibTest {
protected:
	static void SetUpTestSuite() { VEX::RegisterLuaModules(test::MainLuaState()); }
	// The build stream is global, so it is emptied before and after each test; otherwise foreign
	// solids would count as bars.
	HistogramBars()
	{
		lua_register(L, "DrawHistogram", BT::l_DrawHistogram);
		BT::UIL::ClearStream(BT::UIL::BuildStream);
	}
	~HistogramBars() override
	{
		BT::UIL::ClearStream(BT::UIL::BuildStream);
		test::RunIn(L, "DrawHistogram = nil");
	}
	std::vector<BT::UIL::Solid> Bars() const
	{
		std::vector<BT::UIL::Solid> bars;
		const BT::UIL::DrawStream& stream = BT::UIL::BuildStream;
		// Entries are found by walking from one offset to the next; only those marked as solids
		// may be read as such.
		for (int32_t offset = 0; offset < stream.Size(); offset = stream.Next(offset))
			if (stream.Header(offset).type == BT::UIL::rtSolid)
				bars.push_back(stream.Read<BT::UIL::Solid>(offset));
		return bars;
	}
};

TEST_F(HistogramBars, OneBarPerTwoPixelsAndOnlyInAVisibleColour)
{
	// A 1-wide box has no room for a 2-wide bar, and 512 gives 256 bars. An alpha of 0 draws
	// nothing, and a call with wrong arguments reports its error and draws nothing either.
	struct Case {
		const char* code;
		size_t bars;
		const char* report;
	} const cases[] = {
		{"DrawHistogram(ones, box(0, 0, 1, 10), 0xFFFFFFFF)", 0, ""},
		{"DrawHistogram(ones, box(0, 0, 512, 10), 0xFFFFFFFF)", 256, ""},
		{"DrawHistogram(ones, box(0, 0, 512, 10), 0x00FFFFFF)", 0, ""},
		{"DrawHistogram({}, box(0, 0, 10, 10))", 0, "BT::l_DrawHistogram: Invalid Number of Arguments"},
		{"DrawHistogram(1, box(0, 0, 10, 10), 1)", 0, "BT::l_DrawHistogram: Expected table"},
		{"DrawHistogram({}, 2, 1)", 0, "BT::l_DrawHistogram: Expected box"},
		{"DrawHistogram({}, box(0, 0, 10, 10), 'x')", 0, "BT::l_DrawHistogram: Expected number"},
	};
	// The scripts below use this global table, so it must exist before the first case and is
	// removed at the end.
	ASSERT_EQ(test::RunIn(L, "ones = {} for i = 1, 256 do ones[i] = 1 end"), "");
	for (const Case& c : cases) {
		BT::UIL::ClearStream(BT::UIL::BuildStream);
		RunCases({{c.code, c.report}});
		EXPECT_EQ(Bars().size(), c.bars) << c.code;
	}
	BT::UIL::ClearStream(BT::UIL::BuildStream);
	RunCases({{"DrawHistogram(ones, box(10, 20, 522, 30), 0xFF000000)", ""}});
	const std::vector<BT::UIL::Solid> bars = Bars();
	ASSERT_EQ(bars.size(), 256u);
	// Opaque black still draws: visibility depends on the alpha byte and not on the colour.
	EXPECT_EQ(bars[0].colors[0], 0xFF000000u);
	EXPECT_EQ(bars[0].colors[3], 0xFF000000u);
	// The box is 522 - 10 = 512 wide, so each of the 256 bars takes 2 and the first spans 10 to
	// 12.
	EXPECT_EQ(bars[0].rect.min.x, 10);
	EXPECT_EQ(bars[0].rect.max.x, 12);
	EXPECT_EQ(bars[0].rect.min.y, 20) << "equal counts: full height";
	EXPECT_EQ(bars[0].rect.max.y, 30);
	EXPECT_EQ(bars[0].rect.min.z, MOR::nInvalidZ);
	test::RunIn(L, "ones = nil");
}

TEST_F(HistogramBars, TheLastBarReadsTheLastBin)
{
	// The last bar ends at bin 256, past the table: it reads bin 255.
	RunCases({{"local t = {} for i = 1, 256 do t[i] = 0 end t[256] = 10\n"
			   "DrawHistogram(t, box(0, 0, 512, 100), 0xFFFFFFFF)",
			   ""}});
	const std::vector<BT::UIL::Solid> bars = Bars();
	// Bars of zero height are left out: of 256 just the last two remain. Lua index 256 is bin 255,
	// the one with a count.
	ASSERT_EQ(bars.size(), 2u);
	EXPECT_EQ(bars[0].rect.min.x, 508);
	// The bar at 508 mixes 0 and 10 to 5, half of the largest count, so its top is at 50 of 100.
	// The bar at 510 gets the full 10 and starts at 0.
	EXPECT_EQ(bars[0].rect.min.y, 50) << "half way between bins 254 and 255";
	EXPECT_EQ(bars[1].rect.min.x, 510);
	EXPECT_EQ(bars[1].rect.min.y, 0);
}

} // namespace
