// Clustered and distant lights on Mesa's processor driver: 40 point and spot
// lights over a 320 x 180 G-buffer of ground and wall (written by the test
// shader "LightsTestScene.fx"), listed into the froxel grid, lit by
// "DeferredShading.fx", the small far ones drawn by "DistantLights.fx", and
// compared with stored images of the lit frame and of the cluster debug
// view. MIRT_WRITE_GOLDENS=1 writes the images instead.
#include "BT/device/reRenderDevice-d3d12.h"
#include "BT/device/reSubmissionPasses-d3d12.h"
#include "BT/frame/btFrameFeatures.h"
#include "BT/frame/btFrameSettings.h"
#include "BT/frame/btLights.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btRenderQueue.h"
#include "BT/frame/btScene.h"
#include "BT/lighting/btClustered.h"
#include "BT/lighting/btDeferred.h"
#include "BT/shaders/btPipelineState.h"
#include "BT/shaders/btShaderCache.h"
#include "MOR/fs/fsMount.h"
#include "MOR/memory/crObjectPool.h"
#include "MOR/fs/fsWinFS.h"
#include "MOR/core/appConfig.h"
#include "tests/platform/d3d12/vk/deferredFrameSupport.h"
#include "tests/platform/d3d12/vk/goldenImage.h"
#include "tests/platform/d3d12/vk/vulkanFrameRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace {

// The fixture starts an engine with its own screen and depth targets, and each test renders one
// frame in one debug mode and compares it. A frame appends the lights to the main view, waits for
// the task that sorts them into clustered and distant ones, then queues clears, the scene, the
// cluster upload, the shading and the distant lights, and reads the back buffer. Nothing reaches
// the GPU before that read-back, so the order in the queue is the order of the frame. The light
// counts and the debug mode are global and are set back after each test.
constexpr int32_t kLightsWidth = 320, kLightsHeight = 180;
constexpr int kLightsTestCount = 40;

// The lights are given up through Release and not deleted, so unique_ptr needs this in place of
// its default deleter.
struct LightsTestReleaser {
	void operator()(BT::LightRenderObj* light) const { light->Release(); }
};

class VulkanClusteredLights : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_EQ(MOR::CreateObjectPool(), nullptr);
		ASSERT_TRUE(m_rig.Start("clusteredLights", kLightsWidth, kLightsHeight));
		ASSERT_EQ(FS::Mount("Shaders/", FS::mfSeeThrough, "clusteredLightsScene", new FS::CWinFS(MIRT_GPU_TEST_DIR "/Shaders/Lights/")),
				  nullptr);
		m_device = m_rig.m_device;
		BT::RenderEngine* engine = m_rig.m_engine.get();
		// The engine's targets are made at the size of the view started below, and before the
		// deferred lighting starts.
		engine->m_screen = Target(m_device->m_renderTargetFormat, BT::GFXResourceFlagUsageRTV);
		engine->m_depth = Target(m_device->m_depthFormat, BT::GFXResourceFlagUsageDSV);
		ASSERT_TRUE(engine->m_screen && engine->m_depth);
		test::StartMainView(*engine, kLightsWidth, kLightsHeight);
		m_queue.m_graph = m_rig.Graph();
		ASSERT_TRUE(test::StartDeferredLighting(m_queue));
	}
	// Undoes the setup from the users down to what they use: the light task ends before the lights
	// go, and the passes are dropped before the rig that made their graph stops. It also runs when
	// SetUp failed half way, hence the checks for a missing engine or view.
	void TearDown() override
	{
		MOR::RenderTasks.Wait(&BT::Clustered::State());
		m_queue.m_items.clear();
		if (BT::TMainView* view = m_rig.m_engine ? m_rig.m_engine->m_mainView.get() : nullptr)
			view->scene->queues[BT::TMainScene::kDeferredQueue]->passes.clear();
		// This state outlives the fixture, so counts left here would be seen by the next test.
		BT::Clustered::State().clusteredCount = BT::Clustered::State().distantCount = 0;
		test::StopDeferredLighting();
		static_cast<VEX::LuaInt*>(VEX::FindLuaVar("bt.DeferMode"))->m_value = 0;
		m_lights.clear();
		FS::UnmountByLabel("clusteredLightsScene");
		m_rig.Stop();
	}

	// Makes a persistent texture of the frame's size. Shader reading is added for every target, so
	// callers name only the way it is written.
	MOR::RCPtr<BT::GFXResource> Target(MOR::EDataFormat format, uint32_t usage)
	{
		BT::GFXResourceDesc desc;
		desc.Init(BT::kResourceTexture2D);
		desc.m_flags = BT::GFXResourceFlagPersistent | BT::GFXResourceFlagUsageSRV | usage;
		desc.m_format = format;
		desc.m_extent[0] = kLightsWidth;
		desc.m_extent[1] = kLightsHeight;
		return m_device->CreateResource(desc);
	}

	// Point and spot lights in rows over the ground and along the wall; the
	// last eight are small and far, so they become distant lights.
	void AddLights()
	{
		BT::TMainView& view = *m_rig.m_engine->m_mainView;
		view.lightCount = 0;
		// Lights 0 to 31 stand ten to a row and 32 to 39 are the distant ones. Every third light
		// from 1 on is a spot, which makes 13 spots, two of them (34 and 37) distant.
		for (int i = 0; i < kLightsTestCount; ++i) {
			m_lights.emplace_back(new BT::LightRenderObj(nullptr));
			BT::LightRenderObj* light = m_lights.back().get();
			const bool distant = i >= kLightsTestCount - 8;
			const bool spot = i % 3 == 1;
			light->m_lightFlags = (spot ? BT::eLightTypeSpot : BT::eLightTypePoint) | (distant ? BT::elfExterior : 0);
			if (distant) {
				light->m_position = {-4.2f + 1.2f * float(i - (kLightsTestCount - 8)), 7.6f, 0.35f};
				light->m_range = 0.45f;
			} else {
				// The integer division picks the row: light 23 stands at x = -4.5 + 3 = -1.5, y =
				// -1 + 2 * 2 = 3, z = 0.4 + 0.3 = 0.7, with a range of 1.2 + 0.6 = 1.8.
				light->m_position = {-4.5f + 1.0f * float(i % 10), -1.0f + 2.0f * float(i / 10), 0.4f + 0.1f * float(i % 4)};
				light->m_range = 1.2f + 0.2f * float(i % 5);
			}
			const float hue = float(i) * 0.61f;
			// The three sines are about a third of a turn apart, so neighbours differ in hue; each
			// channel stays between 0.2 and 3.8 and never goes negative.
			light->m_lightColor = {2 + 1.8f * std::sin(hue), 2 + 1.8f * std::sin(hue + 2.1f), 2 + 1.8f * std::sin(hue + 4.2f)};
			light->m_radius = i % 2 ? 0.01f : 0.0f;
			if (spot) {
				light->m_direction = {0, 0, -1};
				light->m_outerAngle = 1.4f;
				light->m_innerAngle = 0.8f;
				// The angles are full cone angles, hence the halves. Scale and bias map the cosine
				// to 1 at the inner edge and 0 at the outer: cos 0.4 = 0.921 and cos 0.7 = 0.765
				// give a scale of about 6.40 and a bias of about -4.90. The two angles must
				// differ, or the scale divides by zero.
				const float cosInner = std::cos(light->m_innerAngle / 2), cosOuter = std::cos(light->m_outerAngle / 2);
				light->m_coneScale = 1.0f / (cosInner - cosOuter);
				light->m_coneBias = -cosOuter * light->m_coneScale;
			}
			ASSERT_TRUE(light->AppendToLightList(view, *view.scene));
		}
	}

	// The G-buffer of the analytic scene.
	void DrawScene()
	{
		BT::RenderEngine* engine = m_rig.m_engine.get();
		BT::TMainView& view = *engine->m_mainView;
		BT::ProgramKey key;
		key.name = MOR::StrID("LightsTestScene.fx");
		BT::ProgramHandle* program = engine->m_shaderCache->GetProgram(key, BT::NeutralRenderStateKey());
		// Resolved before the pass is built, so that a shader that fails to compile ends the test
		// here with its name.
		ASSERT_NE(engine->m_shaderCache->ResolveProgram(program), nullptr) << "LightsTestScene.fx compiles";
		MOR::RCPtr<BT::TGraphicsPass> pass(static_cast<BT::TGraphicsPass*>(m_rig.Graph()->CreateGraphicsPass()));
		pass->SetRootSignature(BT::SlotsLayoutMiscGraphics);
		BT::TRenderTargetBinding targets[BT::Deferred::kGBufferCount];
		for (int i = 0; i < BT::Deferred::kGBufferCount; ++i)
			targets[i].m_resource = MOR::RCPtr<BT::GFXResource>(BT::Deferred::GetGBuffer(i));
		BT::TDepthStencilViewDesc depth;
		depth.m_resource = engine->m_depth;
		pass->SetTargets(pass->AddDepthStencil(depth), pass->AddRenderTargets(targets, BT::Deferred::kGBufferCount));
		// The size of one pixel as a fraction of the frame: 1/320 and 1/180.
		const float size[4] = {1.0f / kLightsWidth, 1.0f / kLightsHeight, 0, 0};
		pass->SetRootConstantBuffer(
			1, BT::TSubresourceBinding(m_queue.UploadBuffer(size, sizeof size, BT::kQueueGraphics), 0, 0));
		const BT::TSubresourceBinding buffers[2] = {BT::TSubresourceBinding(view.viewConstantBuffer, 0, 0),
													BT::TSubresourceBinding(view.scene->constantBuffer, 0, 0)};
		pass->SetTable(BT::TableConstantBuffers, 9, pass->AddConstantBuffers(buffers, 2));
		pass->SetProgram(program);
		// Three vertices, one instance and no vertex buffer bound: the shader has to make its
		// triangle from the vertex index.
		pass->Draw(3, 0, 1, 0);
		// The lighting's recording clears the base colour before the
		// G-buffer queue's passes, as a frame does.
		view.scene->queues[BT::TMainScene::kDeferredQueue]->passes = {pass};
	}

	void RenderFrame(int64_t deferMode, std::vector<uint8_t>& rgba)
	{
		static_cast<VEX::LuaInt*>(VEX::FindLuaVar("bt.DeferMode"))->m_value = deferMode;
		BT::RenderEngine* engine = m_rig.m_engine.get();
		BT::TMainView& view = *engine->m_mainView;
		test::PlaceCameraAlongY(view.scene->camera, kLightsWidth, kLightsHeight, {0, -6, 1.5f});
		AddLights();
		// An ASSERT in a helper only returns from that helper, so the caller has to ask whether it
		// failed.
		if (HasFatalFailure())
			return;
		BT::Clustered::BeginDistantUpload();
		// The counts below are filled by this task, so they may be read only after the wait.
		MOR::RenderTasks.Wait(BT::Clustered::PrepareLights(view, view.viewConstants));
		const BT::Clustered::LightsDataTask& state = BT::Clustered::State();
		EXPECT_EQ(state.distantCount, 8);
		EXPECT_EQ(state.clusteredCount, kLightsTestCount - 8);
		// A low sun, so that the lights show.
		test::UploadSunlitViewConstants(m_queue, view, kLightsWidth, kLightsHeight, 0.5f);
		m_queue.AddPass(m_queue.CreateClearPass(engine->m_screen.get()));
		m_queue.AddPass(m_queue.CreateClearPass(engine->m_depth.get()));
		for (int i = 0; i < BT::Deferred::kGBufferCount; ++i)
			m_queue.AddPass(m_queue.CreateClearPass(BT::Deferred::GetGBuffer(i)));
		DrawScene();
		if (HasFatalFailure())
			return;
		// The clusters are queued before the shading that reads them, and the distant lights after
		// it, so that they draw over the lit scene.
		BT::Clustered::UploadClusters(m_queue);
		BT::g_FrameFeatures.m_prepareSky(m_queue);
		BT::Deferred::Record(m_queue, *view.scene);
		BT::Clustered::RecordDistantLights(m_queue, *view.scene);
		BT::ProgramKey distant;
		distant.defines = BT::Clustered::DefineTable();
		distant.name = MOR::StrID(BT::Clustered::kDistantShaderFile);
		BT::ShaderCache& cache = *engine->m_shaderCache;
		// The two programs are resolved here as a check of their own: a failed compile is reported
		// by shader name and not just as a picture that differs.
		ASSERT_NE(cache.ResolveProgram(cache.GetProgram(distant, BT::NeutralRenderStateKey())), nullptr)
			<< "DistantLights.fx compiles";
		BT::ProgramKey shading;
		shading.flags[0] = BT::Deferred::VariantKey | BT::Deferred::kKeyPassShading;
		shading.defines = BT::Deferred::DefineTable();
		shading.name = MOR::StrID(BT::Deferred::kShaderFile);
		ASSERT_NE(cache.ResolveProgram(cache.GetProgram(shading, BT::NeutralRenderStateKey())), nullptr)
			<< "DeferredShading.fx compiles";
		BT::BlitSceneToBackBuffer(m_queue);
		std::string bytes;
		ASSERT_TRUE(m_rig.ReadBack(m_queue, bytes));
		rgba = test::BgraToRgba(bytes);
	}

	void ExpectFrameMatches(int64_t deferMode, const char* golden)
	{
		std::vector<uint8_t> rgba;
		RenderFrame(deferMode, rgba);
		if (HasFatalFailure())
			return;
		// True means the image was written and not compared, so the test is skipped and doesn't
		// count as a pass.
		if (test::ExpectMatchesGolden(rgba, kLightsWidth, kLightsHeight, golden, 2))
			GTEST_SKIP() << "wrote " << golden;
	}

	test::VulkanFrameRig m_rig;
	BT::D3D12RenderDevice* m_device = nullptr;
	BT::D3D12SubmissionQueue m_queue;
	// Owns the lights appended to the view's list, so they must stay until the light task has
	// finished with them.
	std::vector<std::unique_ptr<BT::LightRenderObj, LightsTestReleaser>> m_lights;
};

TEST_F(VulkanClusteredLights, FortyPointAndSpotLightsMatchTheirStoredImage)
{
	ExpectFrameMatches(0, MIRT_GPU_TEST_DIR "/goldens/clusteredLights.png");
}

TEST_F(VulkanClusteredLights, TheClusterDebugViewMatchesItsStoredImage)
{
	ExpectFrameMatches(25, MIRT_GPU_TEST_DIR "/goldens/clusteredLightsCluster.png");
}

} // namespace
