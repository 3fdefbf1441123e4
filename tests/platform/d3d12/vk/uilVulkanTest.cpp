// The UI on the processor driver, headless: a UI renderer's records are
// rebuilt, published, taken by the frame's UI start, built into operations
// of "UIL.fx" and drawn over the back buffer, which is read back. A solid
// rectangle comes back exact, a flat VP8 video within 3 per channel, and a
// frame with a blurred panel matches its stored image (MIRT_WRITE_GOLDENS=1
// writes it instead).
#include "BT/device/reRenderDevice-d3d12.h"
#include "BT/device/reCommandRecorder-d3d12.h"
#include "BT/device/reSubmissionPasses-d3d12.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btScene.h"
#include "BT/ui/btUIL.h"
#include "BT/ui/btUILRender.h"
#include "BT/ui/btUILWalker.h"
#include "BT/ui/btVideoPlayer.h"
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "tests/platform/d3d12/vk/goldenImage.h"
#include "tests/platform/d3d12/vk/vulkanFrameRig.h"
#include "tests/scratchFolder.h"
#include "tools/ivfFileWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace BT::UIL;

constexpr int32_t kUILGpuW = 320, kUILGpuH = 240;
constexpr char kUILGolden[] = MIRT_GPU_TEST_DIR "/goldens/uilBlurPanel.png";

class UILGpuRenderer : public BT::IUILRenderer {
public:
	explicit UILGpuRenderer(std::function<void()> draw) : m_draw(std::move(draw)) {}
	void Render() override { m_draw(); }
	std::function<void()> m_draw;
};

MOR::Box UILGpuBox(int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
	return {{x1, y1, MOR::nInvalidZ}, {x2, y2, MOR::nInvalidZ}};
}

void UILGpuSolid(const MOR::Box& box, uint32_t color)
{
	const uint32_t colors[4] = {color, color, color, color};
	const float uv[4] = {};
	AppendSolid(box, colors, 0, uv);
}

// The UI renderer set up on the rig's engine; one frame of a renderer's
// records read back as R, G, B, A rows.
class UILGpuFrame {
public:
	bool Start()
	{
		if (!m_rig.Start("uilgpu", kUILGpuW, kUILGpuH))
			return false;
		BT::RenderEngine* engine = m_rig.m_engine.get();
		engine->m_backBuffer = m_rig.m_backBuffer->m_resource;
		engine->m_swapChain.m_width = kUILGpuW;
		engine->m_swapChain.m_height = kUILGpuH;
		BT::D3D12SubmissionQueue queue;
		queue.m_graph = m_rig.Graph();
		InitUIRenderer(queue);
		RecreateBlurTexture(true);
		std::string ignored;
		return m_rig.ReadBack(queue, ignored);
	}
	~UILGpuFrame()
	{
		ShutdownUIRenderer();
		ClearStream(RenderStream);
		ClearStream(PublishedStream);
		ClearStream(BuildStream);
		if (m_rig.m_engine)
			m_rig.m_engine->m_backBuffer.reset();
	}
	// Over a cleared back buffer, or with clear false over the last frame's.
	bool Draw(const std::function<void()>& draw, std::vector<uint8_t>& rgba, bool clear = true)
	{
		UILGpuRenderer renderer(draw);
		RegisterRenderer(&renderer, 0);
		Invalidate();
		UpdateDrawStream();
		RemoveRenderer(&renderer);
		BT::RenderEngine* engine = m_rig.m_engine.get();
		BT::D3D12SubmissionQueue queue;
		queue.m_graph = m_rig.Graph();
		if (clear)
			queue.AddPass(queue.CreateClearPass(engine->m_backBuffer.get()));
		engine->m_shaderEnv.BeginFrame();
		StartUIFrame(queue)->Run();
		engine->m_shaderEnv.EndFrame(queue);
		AddUIPasses(queue);
		std::string bytes;
		if (!m_rig.ReadBack(queue, bytes))
			return false;
		rgba = test::BgraToRgba(bytes);
		return true;
	}
	static const uint8_t* Pixel(const std::vector<uint8_t>& rgba, int32_t x, int32_t y)
	{
		return rgba.data() + (size_t(y) * kUILGpuW + size_t(x)) * 4;
	}

	test::VulkanFrameRig m_rig;
};

TEST(VulkanUIL, ASolidRectangleReadsBackExactly)
{
	UILGpuFrame frame;
	ASSERT_TRUE(frame.Start());
	std::vector<uint8_t> rgba;
	ASSERT_TRUE(frame.Draw([] { UILGpuSolid(UILGpuBox(100, 100, 200, 200), 0xFF336699); }, rgba));
	const uint8_t* p = UILGpuFrame::Pixel(rgba, 150, 150);
	EXPECT_EQ(p[0], 0x33);
	EXPECT_EQ(p[1], 0x66);
	EXPECT_EQ(p[2], 0x99);
	const uint8_t* outside = UILGpuFrame::Pixel(rgba, 50, 50);
	EXPECT_NE(outside[0], 0x33);
}

TEST(VulkanUIL, AFlatVideoFrameReadsBackItsColour)
{
	test::ScratchFolder folder("mirt-uilvideo");
	const uint8_t y = 120, u = 90, v = 170;
	folder.Put("flat.ivf", tools::WriteIVF(64, 48, 30, 1, {tools::FlatYUVFrame(64, 48, y, u, v)}));
	UILGpuFrame frame;
	ASSERT_TRUE(frame.Start());
	ASSERT_EQ(FS::Mount("Videos/", 0, "uilvideo", new FS::CWinFS(folder.Path().c_str())), nullptr);
	const char* error = nullptr;
	BT::VideoPlayer* player = BT::CreateVideoPlayer("Videos/flat.ivf", 64, 48, error);
	ASSERT_NE(player, nullptr) << error;
	std::vector<uint8_t> rgba;
	ASSERT_TRUE(frame.Draw(
		[player] {
			Video video;
			video.player = player;
			video.dest = UILGpuBox(40, 40, 200, 160);
			video.source = UILGpuBox(0, 0, 64, 48);
			video.color = 0xFFFFFFFF;
			BuildStream.Append(rtVideo, video);
		},
		rgba));
	const float fy = 1.164f * (float(y) - 16.0f), fu = float(u) - 128.0f, fv = float(v) - 128.0f;
	const float expected[3] = {fy + 1.596f * fv, fy - 0.813f * fv - 0.391f * fu, fy + 2.018f * fu};
	const uint8_t* p = UILGpuFrame::Pixel(rgba, 120, 100);
	for (int c = 0; c < 3; ++c)
		EXPECT_NEAR(float(p[c]), std::clamp(expected[c], 0.0f, 255.0f), 3.0f) << c;
	BT::DestroyVideoPlayer(player);
	g_VideoMarks.rendered.store(g_VideoMarks.destroyed.load());
	BT::FreeDestroyedVideoPlayers();
	FS::UnmountByLabel("uilvideo");
}

// Stripes in the back buffer (the last frame's UI standing in for a scene)
// behind a panel that shows them blurred, an anti-aliased line and a
// half-transparent solid over it. Text and pictures drawn through an
// engine run have their own stored image (uilRunVulkanTest.cpp).
TEST(VulkanUIL, ABlurredPanelMatchesItsStoredImage)
{
	UILGpuFrame frame;
	ASSERT_TRUE(frame.Start());
	std::vector<uint8_t> rgba;
	ASSERT_TRUE(frame.Draw(
		[] {
			for (int i = 0; i < 16; ++i)
				UILGpuSolid(UILGpuBox(i * 20, 0, i * 20 + 10, kUILGpuH), i % 2 ? 0xFFE0C020 : 0xFF2040C0);
		},
		rgba));
	ASSERT_TRUE(frame.Draw(
		[] {
			UILBackBufferRect panel;
			panel.rect = UILGpuBox(60, 50, 260, 190);
			panel.margin = 24;
			panel.color = 0xFFFFFFFF;
			BuildStream.Append(rtBackBufferRect, panel);
			AppendLine({40, 220, MOR::nInvalidZ}, {280, 200, MOR::nInvalidZ}, 0xFFFFFFFF, 0, 3);
			UILGpuSolid(UILGpuBox(100, 90, 220, 150), 0x80000000);
		},
		rgba, false));
	if (test::ExpectMatchesGolden(rgba, kUILGpuW, kUILGpuH, kUILGolden))
		GTEST_SKIP() << "wrote " << kUILGolden;
	// Inside the panel the stripes are blurred: the red channel varies far
	// less along a row than outside it.
	const auto variation = [&](int32_t y) {
		int total = 0;
		for (int32_t x = 80; x < 120; ++x)
			total += std::abs(int(UILGpuFrame::Pixel(rgba, x + 1, y)[0]) - int(UILGpuFrame::Pixel(rgba, x, y)[0]));
		return total;
	};
	EXPECT_LT(variation(70) * 3, variation(20));
}

} // namespace
