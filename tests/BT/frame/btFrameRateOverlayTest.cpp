// The frame-rate overlay's text and its recorded draws on the null GPU: the
// buffers it makes once, the glyphs' places and colours, and the bar.
#include "BT/frame/btFrameRateOverlay.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "BT/frame/btRenderConfig.h"
#include "BT/shaders/btShaderRegistry.h"
#include "tests/BT/frame/frameDeviceTestSupport.h"
#include "tests/BT/shaders/shaderCompileTestSupport.h"

namespace {

// The mode picks the unit and the mean picks the colour. One tick is 10 microseconds: mode 1 shows
// rounded frames per second, so 100000 / 1695 = 58.997 gives "59", and mode 2 shows milliseconds
// with one decimal, so 2000 / 100 gives "20.0". A mean of 0, as before the first window closes,
// must not divide and gives "999".
TEST(FrameRateOverlayText, TheMeanIntervalGivesTheTextAndItsColour)
{
	struct Case {
		int32_t mean;
		int64_t mode;
		const char* text;
		uint32_t colour;
	} cases[] = {
		{1667, 1, "60", 0xFF4040FF}, {1695, 1, "59", 0xFF00F000},  {2000, 2, "20.0", 0xFF00F000},
		{3334, 1, "30", 0xFFF0F000}, {6668, 1, "15", 0xFFFF0000},  {0, 1, "999", 0xFF4040FF},
		{0, 2, "0.0", 0xFF4040FF},
	};
	for (const Case& c : cases) {
		EXPECT_EQ(BT::FrameRateText(c.mean, c.mode), c.text) << c.mean;
		EXPECT_EQ(BT::FrameRateColour(c.mean), c.colour) << c.mean;
	}
}

TEST(FrameRateOverlayShaders, BothCompileCleanly)
{
	// The providers fill the registry, so they must run before Find can return the shaders'
	// defines.
	BT::RunShaderSetProviders(BT::GetShaderRegistry());
	test::RegisterMiscRootSignatures();
	for (const char* name : {BT::kMiniFPSCounterShader, BT::kUtilizationBarShader}) {
		const BT::ShaderDefine* defines = BT::GetShaderRegistry().Find(MOR::StrID(name));
		ASSERT_NE(defines, nullptr) << name;
		const std::string source = test::ReadContentShader(name);
		ASSERT_FALSE(source.empty()) << name;
		EXPECT_EQ(test::CompileShaderVariant(name, source, {0, 0}, defines), "");
	}
}

// The 22 frames include the one that opens the window, so the mean is 31500 / 22 = 1431.8, rounded
// to 1432; dividing by the 21 intervals would give 1500.
TEST(FrameRateOverlayText, TheMeanIsRenewedOnceMoreThanThreeTenthsOfASecondPassed)
{
	BT::FrameRateMeasure measure;
	// This frame opens the window at 1000. Were the window to start at 0, the frame at 31000 would
	// already be past the limit and the next check would fail.
	measure.AddFrame(1000);
	for (int32_t k = 1; k <= 20; ++k) // 30000 ticks are not yet more
		measure.AddFrame(1000 + 1500 * k);
	EXPECT_EQ(measure.m_mean, 0);
	measure.AddFrame(32500); // 31500 ticks over 22 frames
	EXPECT_EQ(measure.m_mean, 1432);
	// Closing a window clears the count and starts the next window at the closing frame's time, so
	// no ticks are lost between windows.
	EXPECT_EQ(measure.m_frameCount, 0);
	EXPECT_EQ(measure.m_windowStart, 32500);
}

class FrameRateOverlayTest : public test::FrameDeviceTest {
protected:
	void SetUp() override
	{
		test::FrameDeviceTest::SetUp();
		m_engine->m_backBuffer = m_backBuffer;
		VEX::g_MainWindow.store(&m_window);
		m_window.m_fullscreenMode = 1;
		m_window.m_fullscreenWidth = 320, m_window.m_fullscreenHeight = 180;
		BT::FpsCounter.Set(1);
		BT::FpsCounterPos.Set(1);
		// The overlay keeps its buffers outside the fixture, so they are dropped here for the
		// first Draw of each test to make them anew.
		BT::ReleaseFrameRateOverlay();
	}
	void TearDown() override
	{
		// Released before the base fixture is torn down, so the overlay's buffers do not outlast
		// it.
		BT::ReleaseFrameRateOverlay();
		BT::FpsCounter.Set(0);
		BT::FpsCounterPos.Set(1);
		VEX::g_MainWindow.store(nullptr);
		m_engine->m_backBuffer.reset();
		test::FrameDeviceTest::TearDown();
	}

	// Draws the overlay at a mean frame interval; the pass's draws.
	BT::D3D12GraphicsPass& Draw(int32_t mean)
	{
		// Drawing also adds a frame to the measure. A fresh measure takes that frame as the
		// opening of its window, so the mean set here is still in place when the text is made.
		BT::g_FrameRateMeasure = {};
		BT::g_FrameRateMeasure.m_mean = mean;
		// The member holds the pass, so the returned reference lasts until the next Draw replaces
		// it.
		m_pass = MOR::RCPtr<BT::TRenderPass>(m_graph->CreateGraphicsPass());
		auto& pass = static_cast<BT::D3D12GraphicsPass&>(*m_pass);
		BT::DrawFrameRateOverlay(m_queue, pass);
		return pass;
	}
	// Each draw's 16 or 18 constant floats.
	std::vector<std::vector<float>> DrawConstants(const BT::D3D12GraphicsPass& pass) const
	{
		std::vector<std::vector<float>> out;
		std::vector<float> current;
		for (const BT::TCommand& command : pass.m_commands.m_commands) {
			// Root parameter 0 carries the constants read here; buffers bound to other parameters
			// are passed over.
			if (command.m_kind == BT::CommandSetRootConstantBuffer && command.m_rootBuffer.m_rootParameter == 0) {
				const std::vector<uint8_t> bytes = UploadedBytes(command.m_rootBuffer.m_resource);
				current.assign(bytes.size() / 4, 0.0f);
				std::memcpy(current.data(), bytes.data(), current.size() * 4);
			}
			// A draw gets the constants bound last before it, so a draw that binds none repeats
			// the previous block.
			if (command.m_kind == BT::CommandDraw || command.m_kind == BT::CommandDrawIndexed)
				out.push_back(current);
		}
		return out;
	}
	// Element 3 is the horizontal offset in clip space, where -1 to 1 spans the 320 pixel window:
	// 0 gives pixel 160.
	static float PixelX(const std::vector<float>& constants) { return (constants[3] + 1) * 320 / 2; }

	MOR::RCPtr<BT::TRenderPass> m_pass;
};

TEST_F(FrameRateOverlayTest, BuffersAreMadeOnceAndEachGlyphIsDrawnOutlinedThenFilled)
{
	BT::D3D12GraphicsPass& pass = Draw(1667);
	// Constant blocks are uploaded through the same queue, so the usage flags pick out the vertex
	// and index buffers.
	std::vector<uint32_t> sizes;
	for (const BT::QueueItem& item : m_queue.m_items)
		if (const auto* p = std::get_if<MOR::RCPtr<BT::TRenderPass>>(&item); p && (*p)->GetKind() == BT::PassKindUpload)
			if (const auto* upload = static_cast<const BT::D3D12UploadPass*>(p->get());
				upload->m_destination->m_desc.m_flags & (BT::GFXResourceFlagUsageVBV | BT::GFXResourceFlagUsageIBV))
				sizes.push_back(upload->m_destination->m_desc.m_extent[0]);
	EXPECT_EQ(sizes, (std::vector<uint32_t>{240, 792}));

	// "60": glyph 6 (36 indices after the 162 of glyphs 0 to 5) and glyph 0;
	// outline from base vertex 32, then the digit; then the bar.
	const std::vector<const BT::TCommand*> indexed = Commands(pass.m_commands, BT::CommandDrawIndexed);
	ASSERT_EQ(indexed.size(), 4u);
	// Each row is index count, first index and base vertex. Outline and fill share their indices
	// and differ in the base vertex.
	const uint32_t expected[4][3] = {{36, 162, 32}, {36, 162, 0}, {36, 0, 32}, {36, 0, 0}};
	for (size_t i = 0; i < 4; ++i)
		for (int k = 0; k < 3; ++k) {
			EXPECT_EQ(indexed[i]->m_values[k], expected[i][k]) << i;
		}
	const std::vector<std::vector<float>> constants = DrawConstants(pass);
	ASSERT_EQ(constants.size(), 5u);
	// Blue 0xFF4040FF, linearised; the outline is black.
	EXPECT_EQ(constants[0][16], 0.0f);
	// Elements 16 to 18 are red, green and blue. Red is 0x40 = 64, so (64 / 255)^2.2 is about
	// 0.048.
	EXPECT_NEAR(constants[1][16], std::pow(64.0f / 255, 2.2f), 1e-6);
	EXPECT_EQ(constants[1][18], 1.0f);
	EXPECT_EQ(constants[1][19], 0.0f);
	// Right side: columns 4 and 5 of cells at R - 120.5 + 17 column.
	EXPECT_NEAR(PixelX(constants[1]), 320 - 120.5 + 17 * 4, 1e-3);
	// The fills are draws 1 and 3, at pixels 267.5 and 284.5, one column of 17 apart.
	EXPECT_NEAR(PixelX(constants[3]), 320 - 120.5 + 17 * 5, 1e-3);
	// The bar: 187 pixels from R - 188.5.
	const float left = PixelX(constants[4]);
	EXPECT_NEAR(left, 320 - 188.5, 1e-3);
	// Element 0 is the width in clip units, so it scales by half the window: 131.5 + 187 = 318.5.
	EXPECT_NEAR(left + constants[4][0] * 320 / 2, 320 - 1.5, 1e-3);
	EXPECT_EQ(Commands(pass.m_commands, BT::CommandDraw).size(), 1u);

	// Made once.
	m_queue.m_items.clear();
	Draw(1667);
	for (const BT::QueueItem& item : m_queue.m_items)
		if (const auto* p = std::get_if<MOR::RCPtr<BT::TRenderPass>>(&item); p && (*p)->GetKind() == BT::PassKindUpload) {
			EXPECT_FALSE(static_cast<const BT::D3D12UploadPass*>(p->get())->m_destination->m_desc.m_flags &
						 BT::GFXResourceFlagUsageVBV);
		}
}

TEST_F(FrameRateOverlayTest, TheTextIsRightAlignedInSixColumnsAndOffDrawsNothing)
{
	BT::FpsCounter.Set(2);
	BT::FpsCounterPos.Set(0);
	BT::D3D12GraphicsPass& pass = Draw(2000);
	const std::vector<std::vector<float>> constants = DrawConstants(pass);
	// "20.0" from column 2 on the left: x = 0.5 - 51 + 17 column.
	ASSERT_EQ(constants.size(), 9u);
	// Column 2 gives -16.5 and column 5 gives 34.5. Each glyph takes two draws, so draw 6 is the
	// outline of the fourth and last one.
	EXPECT_NEAR(PixelX(constants[0]), 0.5 - 51 + 17 * 2, 1e-3);
	EXPECT_NEAR(PixelX(constants[6]), 0.5 - 51 + 17 * 5, 1e-3);
	EXPECT_NEAR(constants[1][17], std::pow(240.0f / 255, 2.2f), 1e-6);

	BT::FpsCounter.Set(0);
	BT::g_FrameRateMeasure = {};
	m_pass = MOR::RCPtr<BT::TRenderPass>(m_graph->CreateGraphicsPass());
	auto& off = static_cast<BT::D3D12GraphicsPass&>(*m_pass);
	BT::DrawFrameRateOverlay(m_queue, off);
	BT::DrawFrameRateOverlay(m_queue, off);
	EXPECT_TRUE(off.m_commands.m_commands.empty());
	// Switched off, the overlay still counts its frames, one for each of the two calls.
	EXPECT_EQ(BT::g_FrameRateMeasure.m_frameCount, 2);
}

} // namespace
