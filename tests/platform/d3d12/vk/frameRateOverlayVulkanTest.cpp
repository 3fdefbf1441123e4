// The frame-rate overlay on the processor driver: "60" in blue over a
// black back buffer, with the utilisation bar below.
#include <gtest/gtest.h>

#include "BT/frame/btFrameRateOverlay.h"
#include "BT/frame/btRenderConfig.h"
#include "tests/platform/d3d12/vk/vulkanFrameRig.h"

namespace {

constexpr int32_t kOverlayWidth = 160, kOverlayHeight = 90;

TEST(VulkanFrameRateOverlay, TheDigitsAndTheBarAreDrawnAtTheRightEdge)
{
	test::VulkanFrameRig rig;
	ASSERT_TRUE(rig.Start("fpsoverlay", kOverlayWidth, kOverlayHeight));
	rig.m_engine->m_backBuffer = rig.m_backBuffer->m_resource;
	rig.m_window.m_fullscreenMode = 1;
	rig.m_window.m_fullscreenWidth = kOverlayWidth, rig.m_window.m_fullscreenHeight = kOverlayHeight;
	VEX::g_MainWindow.store(&rig.m_window);
	BT::FpsCounter.Set(1);
	BT::RenderStatsFrameTimeCPU.Set(1);
	BT::RenderStatsFrameTimeGPU.Set(1);
	BT::g_FrameRateMeasure = {};
	BT::g_FrameRateMeasure.m_mean = 1667;

	BT::D3D12SubmissionQueue queue;
	queue.m_graph = rig.Graph();
	queue.AddPass(queue.CreateClearPass(rig.m_backBuffer->m_resource.get()));
	MOR::RCPtr<BT::TRenderPass> made(rig.Graph()->CreateGraphicsPass());
	auto* pass = static_cast<BT::TGraphicsPass*>(made.get());
	const BT::TRenderTargetBinding target{rig.m_backBuffer->m_resource, 0, 0, 0};
	pass->SetTargets(0, pass->AddRenderTargets(&target, 1));
	BT::DrawFrameRateOverlay(queue, *pass);
	queue.AddPass(std::move(made));
	std::string bytes;
	const bool read = rig.ReadBack(queue, bytes);
	BT::ReleaseFrameRateOverlay();
	BT::FpsCounter.Set(0);
	BT::RenderStatsFrameTimeCPU.Set(0);
	BT::RenderStatsFrameTimeGPU.Set(0);
	VEX::g_MainWindow.store(nullptr);
	rig.m_engine->m_backBuffer.reset();
	ASSERT_TRUE(read);
	ASSERT_EQ(bytes.size(), size_t(kOverlayWidth) * kOverlayHeight * 4);

	// Blue-green-red bytes of a pixel.
	const auto at = [&](int32_t x, int32_t y) {
		const auto* p = reinterpret_cast<const uint8_t*>(bytes.data()) + (size_t(y) * kOverlayWidth + size_t(x)) * 4;
		return std::array<int, 3>{p[2], p[1], p[0]};
	};
	// The "6" in column 4 (from R - 120.5 + 68): its top bar; "0" in column 5.
	const int32_t six = kOverlayWidth - 120 + 68, zero = six + 17;
	for (int32_t x : {six + 6, zero + 6}) {
		const std::array<int, 3> digit = at(x, 4);
		EXPECT_GT(digit[2], 200) << x;
		EXPECT_LT(digit[0], 100) << x;
	}
	EXPECT_EQ(at(six + 6, 1), (std::array<int, 3>{0, 0, 0})); // the outline
	// The bar's row (3 pixels above y = 32.5) from R - 188.5: inside the frame
	// from x = 0 to R - 2, drawn in two colours.
	EXPECT_NE(at(2, 31), at(kOverlayWidth - 3, 31));
	EXPECT_NE(at(2, 31), (std::array<int, 3>{0, 0, 0}));
	EXPECT_EQ(at(kOverlayWidth - 1, 31), (std::array<int, 3>{0, 0, 0}));
}

} // namespace
