// What the lit frame tests on the processor driver share: the deferred
// lighting started over a rig's engine (the G-buffer at the engine's render
// size, the shared meshes, the sky) and one sunlit main view: the sun from
// above, right and in front, an ambient light and the sky's atmosphere.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>

#include "BT/device/reSubmissionGraph.h"
#include "BT/device/reSubmissionQueue.h"
#include "BT/frame/btFrameFeatures.h"
#include "BT/frame/btFrameSettings.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btScene.h"
#include "BT/lighting/btClustered.h"
#include "BT/lighting/btDeferred.h"
#include "BT/lighting/btEnginePostproc.h"

namespace test {

// Gives the engine a main view rendering and shown at width x height; the
// targets stay the caller's.
inline void StartMainView(BT::RenderEngine& engine, int32_t width, int32_t height)
{
	engine.m_renderWidth = width;
	engine.m_renderHeight = height;
	const int32_t rect[4] = {0, 0, width, height};
	std::copy(std::begin(rect), std::end(rect), engine.m_viewportRect);
	engine.m_mainView = std::make_unique<BT::TMainView>();
	BT::InitMainView(*engine.m_mainView);
	int32_t* viewRect = engine.m_mainView->viewRect;
	viewRect[3] = width, viewRect[4] = height, viewRect[5] = 1;
}

// False (with a failure recorded) when the sky did not start.
inline bool StartDeferredLighting(BT::TSubmissionQueue& queue)
{
	// The debug modes' defines join the table when scripts register.
	BT::Deferred::AddCommonDefines();
	BT::Deferred::Init(queue);
	BT::Deferred::Update(true);
	// The lighting binds the clustered lights' grid, list and records, as
	// the engine's start-up makes them; the first upload zeroes the grid.
	BT::Clustered::Init();
	BT::Clustered::State().clusteredCount = 0;
	BT::Clustered::State().gridCleared = false;
	BT::Clustered::UploadClusters(queue);
	const bool sky = BT::g_FrameFeatures.m_createSky(queue);
	EXPECT_TRUE(sky);
	return sky;
}

inline void StopDeferredLighting()
{
	BT::g_FrameFeatures.m_destroySky();
	BT::Clustered::ReleaseResources();
	BT::Deferred::Shutdown();
	for (const char* name : BT::Deferred::kGBufferRegisters)
		BT::PostProcess::SetExternalRegister(MOR::StrID(name), true, false, {});
}

// The scene camera's constants at the render size, the light and the
// atmosphere, uploaded into the main view's two constant blocks.
inline void UploadSunlitViewConstants(BT::TSubmissionQueue& queue, BT::TMainView& view, int32_t width, int32_t height,
									  float sunIntensity = 2.2f)
{
	BT::TMainScene& scene = *view.scene;
	BT::WriteSceneCameraConstants(scene, width, height);
	// From the sun toward the ground.
	const float sun[3] = {-0.45f, 0.55f, -0.70f}, sunColor[4] = {1.0f, 0.92f, 0.80f, sunIntensity};
	const float ambient[4] = {0.30f, 0.36f, 0.48f, 1.0f};
	std::memcpy(view.viewConstants + 16, sun, sizeof sun);
	std::memcpy(view.viewConstants + 32, sun, sizeof sun);
	std::memcpy(view.viewConstants + 64, sunColor, sizeof sunColor);
	std::memcpy(view.viewConstants + 880, ambient, sizeof ambient);
	// Mie and Rayleigh coefficients with their scale heights, the Mie phase
	// and the sky exposure.
	const float mie[4] = {255, 255, 255, 1200}, rayleigh[4] = {255, 255, 255, 7994}, phase[2] = {0.86f, 1.0f};
	std::memcpy(view.viewConstants + 80, mie, sizeof mie);
	std::memcpy(view.viewConstants + 96, rayleigh, sizeof rayleigh);
	std::memcpy(view.viewConstants + 112, phase, sizeof phase);
	auto upload = [&](BT::GFXResource* buffer, const void* bytes, uint32_t size) {
		const MOR::RCPtr<BT::TUploadPass> pass =
			static_cast<BT::TUploadPass*>(queue.m_graph->CreateUploadPass(BT::kQueueGraphics));
		ASSERT_EQ(pass->UploadBytes(buffer, 6, 0, size, bytes), S_OK);
		queue.AddPass(MOR::RCPtr<BT::TRenderPass>(pass.get()));
	};
	upload(view.viewConstantBuffer.get(), view.viewConstants, BT::TMainView::kViewConstantBytes);
	upload(scene.constantBuffer.get(), scene.sceneConstants, BT::kSceneConstantBytes);
}

} // namespace test
