// The scripts' world point under a pixel on the processor driver: the scene
// depth cleared to the depth a plane at a known distance stores, read back
// at the centre of one full-screen view and turned into the point on the
// camera's centre ray.
#include "BT/frame/btPixelRequest.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btScene.h"
#include "MOR/math/crPointf.h"
#include "VEX/world/geViews.h"
#include "tests/platform/d3d12/vk/vulkanFrameRig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>

namespace {

constexpr int32_t kWorldPosWidth = 320, kWorldPosHeight = 180;


TEST(VulkanPixelWorldPos, TheCentrePixelAnswersThePointOnTheCentreRayAtTheReadDepth)
{
	test::VulkanFrameRig rig;
	ASSERT_TRUE(rig.Start("pixelworldpos", kWorldPosWidth, kWorldPosHeight));
	BT::RenderEngine* engine = rig.m_engine.get();
	engine->m_mainView = std::make_unique<BT::TMainView>();
	engine->m_mainView->scene = std::make_unique<BT::TMainScene>();
	test::PlaceCameraAlongY(engine->m_mainView->scene->camera, kWorldPosWidth, kWorldPosHeight, {3, -6, 1.5f});
	VEX::ViewSet views;
	views.SetCount(1);
	views.m_views[0].m_camera = engine->m_mainView->scene->camera;
	VEX::ViewSet* const oldViews = std::exchange(VEX::g_ViewSet, &views);
	BT::TPixelWorldPosRequest& request = BT::s_PixelWorldPosRequest;
	request.m_requested.store(false);
	request.m_inFlight.store(false);

	const BT::TCamera& camera = views.m_views[0].m_camera;
	for (const float distance : {7.0f, 25.0f}) {
		SCOPED_TRACE(distance);
		// The depth the projection stores at the distance: 1 at near, 0 at far.
		const double n = camera.m_near, f = camera.m_far;
		BT::GFXResourceDesc desc;
		desc.Init(BT::kResourceTexture2D);
		desc.m_flags = BT::GFXResourceFlagPersistent | BT::GFXResourceFlagUsageDSV | BT::GFXResourceFlagUsageSRV;
		desc.m_format = rig.m_device->m_depthFormat;
		desc.m_extent[0] = kWorldPosWidth;
		desc.m_extent[1] = kWorldPosHeight;
		desc.m_clear.m_depthStencil.m_depth = float((1 / double(distance) - 1 / f) * n * f / (f - n));
		engine->m_depth = rig.m_device->CreateResource(desc);
		ASSERT_TRUE(engine->m_depth);

		BT::D3D12SubmissionQueue queue;
		queue.m_graph = rig.Graph();
		queue.AddPass(queue.CreateClearPass(engine->m_depth.get()));
		request.Request(0.5f, 0.5f);
		BT::IssuePixelWorldPosReadback(queue);
		ASSERT_TRUE(request.m_inFlight.load());
		test::RunGraphFrames(rig.Graph(), queue.m_items);
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
		while (request.IsPending() && std::chrono::steady_clock::now() < deadline)
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
		ASSERT_FALSE(request.IsPending()) << "the read-back did not arrive";

		const MOR::Pointf expected = camera.GetEye() + camera.GetAxis(2) * distance;
		EXPECT_NEAR(request.m_result.x, expected.x, 1e-3f);
		EXPECT_NEAR(request.m_result.y, expected.y, 1e-3f);
		EXPECT_NEAR(request.m_result.z, expected.z, 1e-3f);
	}

	engine->m_depth.reset();
	VEX::g_ViewSet = oldViews;
	views.DestroyViews();
}

} // namespace
