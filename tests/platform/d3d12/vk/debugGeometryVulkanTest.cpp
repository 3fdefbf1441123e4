// The debug geometry pass on the processor driver: a red depth-tested box
// and a green sphere from the delayed renderer, and the scripts' arrow,
// terrain circle and box, drawn with "Imm.fx" over a cleared 320 x 180
// scene colour and depth target, blitted to the back buffer and compared
// with a stored image. MIRT_WRITE_GOLDENS=1 writes the
// image instead (for a deliberate change of the output).
#include "BT/debug/btDebugGeometry.h"
#include "BT/debug/btDelayedRenderer.h"
#include "BT/debug/btImmBuffer.h"
#include "BT/device/reRenderDevice-d3d12.h"
#include "BT/device/reSubmissionPasses-d3d12.h"
#include "BT/frame/btFrameSettings.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btScene.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/shaders/btShaderProgram.h"
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "MOR/images/crImageLoad.h"
#include "MOR/images/crImageSave.h"
#include "VEX/input/appWindow.h"
#include "platform/window.h"
#include "tests/BT/debug/debugDrawTestSupport.h"
#include "tests/BT/device/passRoundTrip.h"
#include "tests/platform/d3d12/vk/goldenImage.h"
#include "tests/platform/d3d12/vk/vulkanFrameRig.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

BT::D3D12RenderDevice* GpuTestRenderDevice();

namespace {

constexpr int32_t kDebugWidth = 320, kDebugHeight = 180;
constexpr char kDebugGeometryGolden[] = MIRT_GPU_TEST_DIR "/goldens/debugGeometry.png";
constexpr char kDebugRenderablesGolden[] = MIRT_GPU_TEST_DIR "/goldens/debugRenderables.png";

MOR::RCPtr<BT::GFXResource> MakeDebugTarget(BT::D3D12RenderDevice* device, MOR::EDataFormat format, uint32_t flags)
{
	BT::GFXResourceDesc desc;
	desc.Init(BT::kResourceTexture2D);
	desc.m_flags = BT::GFXResourceFlagPersistent | flags;
	desc.m_format = format;
	desc.m_extent[0] = kDebugWidth;
	desc.m_extent[1] = kDebugHeight;
	if (flags & BT::GFXResourceFlagUsageDSV) {
		desc.m_clear.m_depthStencil.m_depth = 0.0f; // the far plane: depth is reversed
	} else {
		desc.m_clear.m_color[0] = 0.05f;
		desc.m_clear.m_color[1] = 0.05f;
		desc.m_clear.m_color[2] = 0.1f;
		desc.m_clear.m_color[3] = 1.0f;
	}
	return device->CreateResource(desc);
}

// The engine's scene colour and depth targets and its main view, seen from
// 6 m in front of the origin.
void PrepareDebugFrame(test::VulkanFrameRig& rig)
{
	BT::D3D12RenderDevice* device = rig.m_device;
	BT::RenderEngine* engine = rig.m_engine.get();
	engine->m_renderWidth = kDebugWidth;
	engine->m_renderHeight = kDebugHeight;
	const int32_t rect[4] = {0, 0, kDebugWidth, kDebugHeight};
	std::copy(std::begin(rect), std::end(rect), engine->m_viewportRect);
	engine->m_screen = MakeDebugTarget(device, device->m_renderTargetFormat,
									   BT::GFXResourceFlagUsageRTV | BT::GFXResourceFlagUsageSRV);
	engine->m_depth = MakeDebugTarget(device, device->m_depthFormat, BT::GFXResourceFlagUsageDSV);
	ASSERT_TRUE(engine->m_screen && engine->m_depth);
	engine->m_mainView = std::make_unique<BT::TMainView>();
	engine->m_mainView->scene = std::make_unique<BT::TMainScene>();
	int32_t* viewRect = engine->m_mainView->viewRect;
	viewRect[0] = 0, viewRect[1] = 0, viewRect[2] = 0, viewRect[3] = kDebugWidth, viewRect[4] = kDebugHeight,
	viewRect[5] = 1;
	test::PlaceCameraAlongY(engine->m_mainView->scene->camera, kDebugWidth, kDebugHeight, {0, -6, 1});
}

// Clears both targets, records the debug geometry pass and reads the back
// buffer as RGBA; empty when the read did not arrive.
std::vector<uint8_t> DrawDebugFrame(test::VulkanFrameRig& rig)
{
	BT::D3D12SubmissionQueue queue;
	queue.m_graph = rig.Graph();
	queue.AddPass(queue.CreateClearPass(rig.m_engine->m_screen.get()));
	queue.AddPass(queue.CreateClearPass(rig.m_engine->m_depth.get()));
	BT::RecordDebugGeometry(queue);
	BT::BlitSceneToBackBuffer(queue);
	std::string bytes;
	if (!rig.ReadBack(queue, bytes))
		return {};
	return test::BgraToRgba(bytes);
}

TEST(VulkanDebugGeometry, ABoxAndASphereOverTheSceneMatchTheirStoredImage)
{
	test::VulkanFrameRig rig;
	ASSERT_TRUE(rig.Start("debuggeometry", kDebugWidth, kDebugHeight));
	PrepareDebugFrame(rig);
	if (HasFatalFailure())
		return;

	{
		std::lock_guard lock(BT::DelayedRenderer::Lock());
		BT::DelayedRenderer::Instance().m_entries.clear();
	}
	BT::DelayedRenderer::AddBox({-2.5f, -0.5f, 0}, {-0.5f, 0.5f, 1}, 0xFFFF0000, true, false, 1000);
	BT::DelayedRenderer::AddSphere({1.2f, 0, 1}, 1, 0xFF00FF00, true, false, 1000);

	const std::vector<uint8_t> rgba = DrawDebugFrame(rig);
	{
		std::lock_guard lock(BT::DelayedRenderer::Lock());
		BT::DelayedRenderer::Instance().m_entries.clear();
	}
	ASSERT_FALSE(rgba.empty());

	if (test::ExpectMatchesGolden(rgba, kDebugWidth, kDebugHeight, kDebugGeometryGolden))
		GTEST_SKIP() << "wrote " << kDebugGeometryGolden;
	size_t red = 0;
	for (size_t i = 0; i + 3 < rgba.size(); i += 4)
		red += rgba[i] > 200 && rgba[i + 1] < 60;
	EXPECT_GT(red, 50u) << "the box's edges are red";
}

// The scripts' renderables draw after the delayed renderer: a red arrow, a
// green terrain circle and a blue box over a flat terrain at 0; once cleared,
// the frame is the empty one again.
TEST(VulkanDebugGeometry, ScriptRenderablesMatchTheirStoredImageAndClearAway)
{
	test::VulkanFrameRig rig;
	ASSERT_TRUE(rig.Start("debugrenderables", kDebugWidth, kDebugHeight));
	PrepareDebugFrame(rig);
	if (HasFatalFailure())
		return;
	test::FlatDebugWorld world(0);
	const std::vector<uint8_t> empty = DrawDebugFrame(rig);
	ASSERT_FALSE(empty.empty());

	BT::DbgVectorsRenderable::Add({-1500, 0, MOR::nInvalidZ}, {0, 0, 1500}, 0xFFFF0000);
	BT::DbgTerrainCircleRenderable::Add({1000, 1000, MOR::nInvalidZ}, 700, 0xFF00FF00, -1, 0);
	BT::DbgBoxRenderable::Add({{-500, 500, 0}, {500, 1500, 1000}}, 0xFF4040FF);
	const std::vector<uint8_t> drawn = DrawDebugFrame(rig);
	BT::ClearDebugRenderables();
	const std::vector<uint8_t> cleared = DrawDebugFrame(rig);
	ASSERT_FALSE(drawn.empty());
	EXPECT_EQ(cleared, empty);
	if (test::ExpectMatchesGolden(drawn, kDebugWidth, kDebugHeight, kDebugRenderablesGolden))
		GTEST_SKIP() << "wrote " << kDebugRenderablesGolden;
	size_t red = 0, green = 0;
	for (size_t i = 0; i + 3 < drawn.size(); i += 4) {
		red += drawn[i] > 200 && drawn[i + 1] < 60;
		green += drawn[i + 1] > 200 && drawn[i] < 60;
	}
	EXPECT_GT(red, 20u) << "the arrow is red";
	EXPECT_GT(green, 20u) << "the circle is green";
}

// Every switch of "Imm.fx" compiles into a pipeline: the colour and alpha
// sources with a texture, the first and last swizzle, pixel space, blending, culling, the
// depth bias, the motion vectors and each topology.
TEST(VulkanDebugGeometry, EveryImmVariantCompilesIntoAPipeline)
{
	BT::D3D12RenderDevice* device = GpuTestRenderDevice();
	ASSERT_NE(device, nullptr);
	ASSERT_EQ(FS::Mount("", 0, "immvariants", new FS::CWinFS(MIRT_GPU_TEST_DIR "/../../../../content/")), nullptr);
	const uint32_t model = device->m_shaderModel;
	BT::ShaderCache cache([model] { return new BT::D3D12ShaderProgram(model); });
	const auto pipeline = [](uint64_t bits) { return bits << 48; };
	std::vector<uint64_t> keys;
	for (uint64_t colour = 0; colour < 8; ++colour)
		keys.push_back(0x30 | colour << 16 | (colour % 3) << 32 | pipeline(BT::ImmTriangleList << 2));
	for (const uint64_t swizzle : {4, 7})
		keys.push_back(swizzle | 0x20 | 1 << 16 | pipeline(BT::ImmTriangleStrip << 2 | 1));
	keys.push_back(0x08 | 0x10 | pipeline(BT::ImmLineStrip << 2 | BT::kImmAlphaBlend | 2));
	keys.push_back(0x10 | pipeline(BT::ImmLineList << 2 | BT::kImmDepthBias | BT::kImmDepthTest));
	keys.push_back(0x40 | 0x10 | pipeline(BT::ImmLineList << 2 | BT::kImmDepthWrite));
	keys.push_back(pipeline(BT::ImmPointList << 2));
	for (const uint64_t flags : keys) {
		BT::ProgramKey key;
		key.flags[0] = flags;
		key.defines = BT::ImmDefineTable;
		key.name = MOR::StrID(BT::kImmShader);
		BT::ProgramHandle* handle = cache.GetProgram(key, BT::NeutralRenderStateKey());
		auto* program = static_cast<BT::D3D12ShaderProgram*>(cache.ResolveProgram(handle));
		ASSERT_NE(program, nullptr) << BT::GetShaderDescription(key);
		EXPECT_NE(program->pipelineState, nullptr) << BT::GetShaderDescription(key);
	}
	FS::UnmountByLabel("immvariants");
}

} // namespace
