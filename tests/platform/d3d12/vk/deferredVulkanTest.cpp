// The deferred lighting on Mesa's processor driver: three meshes drawn with
// "DL_Mesh.fx" into the G-buffer through the G-buffer queue's set-up, lit
// by the sun under the sky with "DeferredShading.fx" and blitted to a
// 320 x 180 back buffer, compared with stored images of the lit scene and
// of two debug views. MIRT_WRITE_GOLDENS=1 writes the images instead.
#include "BT/device/reRenderDevice-d3d12.h"
#include "BT/device/reSubmissionPasses-d3d12.h"
#include "BT/frame/btFrameFeatures.h"
#include "BT/frame/btFrameSettings.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btScene.h"
#include "BT/frame/btSceneInputs.h"
#include "BT/lighting/btDeferred.h"
#include "BT/lighting/btEnginePostproc.h"
#include "BT/resources/reMeshResource.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/shaders/btShaderProgram.h"
#include "BT/shaders/reShaderLib.h"
#include "app/appConfig.h"
#include "tests/BT/device/passRoundTrip.h"
#include "tests/platform/d3d12/vk/goldenImage.h"
#include "tests/platform/d3d12/vk/vulkanFrameRig.h"
#include "tools/meshFileWriter.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <span>
#include <string>
#include <vector>

namespace {

constexpr int32_t kDeferredWidth = 320, kDeferredHeight = 180;

// A sphere of radius 1 with outward normals, its triangles clockwise seen
// from outside.
BT::MeshFile DeferredSphereFile()
{
	BT::MeshFile file;
	for (int i = 0; i < 3; ++i) {
		file.boxMin[i] = -1;
		file.boxMax[i] = 1;
	}
	BT::MeshFileSubMesh sub;
	sub.layout = BT::MeshLayoutOf({{"pos", MOR::fmt_float32_c3}, {"normal", MOR::fmt_float32_c3}});
	constexpr int kRings = 16, kSegments = 24;
	for (int r = 0; r <= kRings; ++r)
		for (int s = 0; s <= kSegments; ++s) {
			const double theta = r * std::numbers::pi / kRings, phi = s * 2 * std::numbers::pi / kSegments;
			const float p[3] = {float(std::sin(theta) * std::cos(phi)), float(std::sin(theta) * std::sin(phi)),
								float(std::cos(theta))};
			BT::PutMeshValue(sub.vertices, p);
			BT::PutMeshValue(sub.vertices, p);
		}
	auto at = [](int r, int s) { return uint16_t(r * (kSegments + 1) + s); };
	for (int r = 0; r < kRings; ++r)
		for (int s = 0; s < kSegments; ++s)
			sub.indices.insert(sub.indices.end(), {at(r, s), at(r, s + 1), at(r + 1, s), at(r + 1, s), at(r, s + 1),
												   at(r + 1, s + 1)});
	file.subMeshes.push_back(std::move(sub));
	return file;
}

// The constants of one draw: the quantisation, then one instance record.
struct DeferredDrawConstants {
	float quantization[4];
	float worldRows[3][4];
	uint32_t colorWords[4];
	uint32_t color;
	float percent;
	uint32_t contourId;
	uint32_t flags;
};

class VulkanDeferred : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_TRUE(m_rig.Start("deferred", kDeferredWidth, kDeferredHeight));
		m_device = m_rig.m_device;
		BT::RenderEngine* engine = m_rig.m_engine.get();
		engine->m_renderWidth = kDeferredWidth;
		engine->m_renderHeight = kDeferredHeight;
		const int32_t rect[4] = {0, 0, kDeferredWidth, kDeferredHeight};
		std::copy(std::begin(rect), std::end(rect), engine->m_viewportRect);
		engine->m_screen = Target(m_device->m_renderTargetFormat, BT::GFXResourceFlagUsageRTV);
		engine->m_depth = Target(m_device->m_depthFormat, BT::GFXResourceFlagUsageDSV);
		ASSERT_TRUE(engine->m_screen && engine->m_depth);
		engine->m_mainView = std::make_unique<BT::TMainView>();
		BT::InitMainView(*engine->m_mainView);
		int32_t* viewRect = engine->m_mainView->viewRect;
		viewRect[3] = kDeferredWidth, viewRect[4] = kDeferredHeight, viewRect[5] = 1;

		MOR::GetResourceManager();
		m_loader = std::make_unique<BT::MeshResourceLoader>();
		const MOR::TResourceReference<> added = MOR::GetResourceManager().AddResource(
			MOR::StrID("VulkanDeferred/sphere.mtl").m_id, std::make_unique<BT::Material>());
		m_mesh.m_material = MOR::TResourceReference<BT::Material>::FromEntry(added.GetEntry());

		m_queue.m_graph = m_rig.Graph();
		// The debug modes' defines join the table when scripts register.
		BT::Deferred::AddCommonDefines();
		BT::Deferred::Init(m_queue);
		BT::Deferred::Update(true);
		ASSERT_TRUE(BT::g_FrameFeatures.m_createSky(m_queue));
	}
	void TearDown() override
	{
		m_queue.m_items.clear();
		BT::g_FrameFeatures.m_destroySky();
		if (BT::TMainView* view = m_rig.m_engine ? m_rig.m_engine->m_mainView.get() : nullptr)
			view->scene->queues[BT::TMainScene::kDeferredQueue]->passes.clear();
		BT::Deferred::Shutdown();
		for (const char* name : BT::Deferred::kGBufferRegisters)
			BT::PostProcess::SetExternalRegister(MOR::StrID(name), true, false, {});
		static_cast<VEX::LuaInt*>(VEX::FindLuaVar("bt.DeferMode"))->m_value = 0;
		m_mesh.Clear();
		m_mesh.m_material.Release();
		m_loader.reset();
		m_rig.Stop();
	}

	MOR::RCPtr<BT::GFXResource> Target(MOR::EDataFormat format, uint32_t usage)
	{
		BT::GFXResourceDesc desc;
		desc.Init(BT::kResourceTexture2D);
		desc.m_flags = BT::GFXResourceFlagPersistent | BT::GFXResourceFlagUsageSRV | usage;
		desc.m_format = format;
		desc.m_extent[0] = kDeferredWidth;
		desc.m_extent[1] = kDeferredHeight;
		return m_device->CreateResource(desc);
	}

	// The sun, the ambient light and the camera, uploaded into the main
	// view's two constant blocks.
	void UploadViewConstants()
	{
		BT::TMainView& view = *m_rig.m_engine->m_mainView;
		BT::TMainScene& scene = *view.scene;
		// The engine camera's own projection, as the frame builds it.
		test::PlaceCameraAlongY(scene.camera, kDeferredWidth, kDeferredHeight, {0, -6, 1.5f});
		BT::WriteSceneCameraConstants(scene, kDeferredWidth, kDeferredHeight);
		// From the sun toward the ground: the light comes from above, right
		// and in front.
		const float sun[3] = {-0.45f, 0.55f, -0.70f}, sunColor[4] = {1.0f, 0.92f, 0.80f, 2.2f};
		const float ambient[4] = {0.30f, 0.36f, 0.48f, 1.0f};
		std::memcpy(view.viewConstants + 16, sun, sizeof sun);
		std::memcpy(view.viewConstants + 32, sun, sizeof sun);
		std::memcpy(view.viewConstants + 64, sunColor, sizeof sunColor);
		std::memcpy(view.viewConstants + 880, ambient, sizeof ambient);
		// The atmosphere of the sky's lookup: Mie and Rayleigh coefficients
		// with their scale heights, the Mie phase and the sky exposure.
		const float mie[4] = {255, 255, 255, 1200}, rayleigh[4] = {255, 255, 255, 7994}, phase[2] = {0.86f, 1.0f};
		std::memcpy(view.viewConstants + 80, mie, sizeof mie);
		std::memcpy(view.viewConstants + 96, rayleigh, sizeof rayleigh);
		std::memcpy(view.viewConstants + 112, phase, sizeof phase);
		auto upload = [&](BT::GFXResource* buffer, const void* bytes, uint32_t size) {
			const MOR::RCPtr<BT::TUploadPass> pass =
				static_cast<BT::TUploadPass*>(m_rig.Graph()->CreateUploadPass(BT::kQueueGraphics));
			ASSERT_EQ(pass->UploadBytes(buffer, 6, 0, size, bytes), S_OK);
			m_queue.AddPass(MOR::RCPtr<BT::TRenderPass>(pass.get()));
		};
		upload(view.viewConstantBuffer.get(), view.viewConstants, BT::TMainView::kViewConstantBytes);
		upload(scene.constantBuffer.get(), scene.sceneConstants, BT::kSceneConstantBytes);
	}

	struct Placed {
		float x, y, z, scale;
		uint32_t color;
	};
	// Three spheres of different colours and sizes side by side.
	static constexpr Placed kSideBySide[] = {{-2.4f, 0, 1.0f, 0.9f, 0xFFD04030},
											 {0.0f, 0, 1.4f, 1.2f, 0xFF40B050},
											 {2.4f, 0, 0.9f, 0.8f, 0xFF3060D0}};

	// The spheres in draw order, recorded with the G-buffer queue's pass set-up.
	void DrawSpheres(std::span<const Placed> spheres)
	{
		const std::string bytes = BT::WriteMeshFile(DeferredSphereFile());
		MOR::RCPtr<MOR::PersistReadStream> in = BT::OpenMeshBytes(bytes);
		ASSERT_TRUE(in);
		ASSERT_EQ(m_mesh.Persist(*in), nullptr);
		m_mesh.ComputeQuantization();
		MOR::ResourceEntry entry(0);
		m_mesh.OnLoaded(entry);
		const BT::SubMeshDev& sub = m_mesh.m_subMeshes[0];
		ASSERT_TRUE(sub.m_vertexBuffer && sub.m_indexBuffer);
		ASSERT_EQ(sub.m_layout->m_strides.size(), 1u) << "one stream without shadows";

		const MOR::StrID effect("DL_Mesh.fx");
		BT::ProgramKey key;
		key.defines = BT::GetDefaultProgramStates().data();
		key.name = effect;
		BT::RenderStateKey state = BT::NeutralRenderStateKey();
		state.vertexLayout = sub.m_layout;
		BT::ProgramHandle* program = m_rig.m_engine->m_shaderCache->GetProgram(key, state);
		ASSERT_NE(m_rig.m_engine->m_shaderCache->ResolveProgram(program), nullptr) << "DL_Mesh.fx compiles";

		BT::TMainScene& scene = *m_rig.m_engine->m_mainView->scene;
		MOR::RCPtr<BT::TRenderPass> made = m_rig.Graph()->CreateGraphicsPass();
		auto* pass = static_cast<BT::TGraphicsPass*>(made.get());
		BT::MainQueueSetup3(pass, &scene, BT::kSceneInputBegin);
		pass->SetProgram(program);
		pass->SetVertexBuffer(0, sub.m_vertexBuffer, uint32_t(sub.m_layout->m_strides[0]), 0);
		pass->SetIndexBuffer(sub.m_indexBuffer, MOR::fmt_uint16_c1);
		for (const Placed& placed : spheres) {
			DeferredDrawConstants constants = {};
			std::memcpy(constants.quantization, m_mesh.m_quantCentre, 12);
			constants.quantization[3] = m_mesh.m_quantStep;
			const float rows[3][4] = {
				{placed.scale, 0, 0, placed.x}, {0, placed.scale, 0, placed.y}, {0, 0, placed.scale, placed.z}};
			std::memcpy(constants.worldRows, rows, sizeof rows);
			constants.color = placed.color;
			std::vector<uint8_t> block(16 + 16 * 80);
			std::memcpy(block.data(), &constants, sizeof constants);
			const BT::TSubresourceBinding binding(
				m_queue.UploadBuffer(block.data(), uint32_t(block.size()), BT::kQueueGraphics), 0, 0);
			pass->SetRootConstantBuffer(0, binding); // vertex and pixel shader
			pass->SetRootConstantBuffer(1, binding);
			pass->DrawIndexed(uint32_t(sub.m_numIndices), 0, 0, 1, 0);
		}
		// The G-buffer queue's recorded pass, which Record appends after its
		// clear of the base colour.
		scene.queues[BT::TMainScene::kDeferredQueue]->passes = {
			MOR::RCPtr<BT::TGraphicsPass>(static_cast<BT::TGraphicsPass*>(made.get()))};
	}

	// Records the frame with the debug mode and reads back its RGBA pixels.
	void RenderFrame(int64_t deferMode, std::span<const Placed> spheres, std::vector<uint8_t>& rgba)
	{
		static_cast<VEX::LuaInt*>(VEX::FindLuaVar("bt.DeferMode"))->m_value = deferMode;
		BT::RenderEngine* engine = m_rig.m_engine.get();
		BT::TMainScene& scene = *engine->m_mainView->scene;
		UploadViewConstants();
		m_queue.AddPass(m_queue.CreateClearPass(engine->m_screen.get()));
		m_queue.AddPass(m_queue.CreateClearPass(engine->m_depth.get()));
		for (int i = 0; i < BT::Deferred::kGBufferCount; ++i)
			m_queue.AddPass(m_queue.CreateClearPass(BT::Deferred::GetGBuffer(i)));
		DrawSpheres(spheres);
		if (HasFatalFailure())
			return;
		BT::g_FrameFeatures.m_prepareSky(m_queue);
		BT::Deferred::Record(m_queue, scene);
		for (uint64_t key : {uint64_t(0), BT::Deferred::VariantKey | BT::Deferred::kKeyPassShading}) {
			BT::ProgramKey program;
			program.flags[0] = key;
			program.defines = BT::Deferred::DefineTable();
			program.name = MOR::StrID(BT::Deferred::kShaderFile);
			BT::ShaderCache& cache = *engine->m_shaderCache;
			ASSERT_NE(cache.ResolveProgram(cache.GetProgram(program, BT::NeutralRenderStateKey())), nullptr)
				<< std::hex << key;
		}
		BT::BlitSceneToBackBuffer(m_queue);
		// The meshes' uploads go first, as the frame loop hands them over.
		m_loader->OnFrame();
		std::string bytes;
		ASSERT_TRUE(m_rig.ReadBack(m_queue, bytes));
		rgba = test::BgraToRgba(bytes);
	}

	// Records the frame with the debug mode and compares it with the image.
	void ExpectFrameMatches(int64_t deferMode, const char* golden)
	{
		std::vector<uint8_t> rgba;
		RenderFrame(deferMode, kSideBySide, rgba);
		if (HasFatalFailure())
			return;
		if (test::ExpectMatchesGolden(rgba, kDeferredWidth, kDeferredHeight, golden))
			GTEST_SKIP() << "wrote " << golden;
	}

	test::VulkanFrameRig m_rig;
	BT::D3D12RenderDevice* m_device = nullptr;
	std::unique_ptr<BT::MeshResourceLoader> m_loader;
	BT::BTMesh m_mesh;
	BT::D3D12SubmissionQueue m_queue;
};

TEST_F(VulkanDeferred, SpheresLitByTheSunUnderTheSkyMatchTheirStoredImage)
{
	ExpectFrameMatches(0, MIRT_GPU_TEST_DIR "/goldens/deferredLit.png");
}

// A small red sphere in front of a large blue one, drawn first: the nearer
// surface keeps the pixel where they overlap.
TEST_F(VulkanDeferred, TheNearerOfTwoOverlappingMeshesWins)
{
	static constexpr Placed kOverlapping[] = {{0, -1.0f, 1.5f, 0.6f, 0xFFD04030}, {0, 3.0f, 1.5f, 2.5f, 0xFF3060D0}};
	std::vector<uint8_t> rgba;
	RenderFrame(0, kOverlapping, rgba);
	ASSERT_FALSE(HasFatalFailure());
	ASSERT_EQ(rgba.size(), size_t(kDeferredWidth) * kDeferredHeight * 4);
	// Red minus blue at a pixel; the eye looks at both centres.
	auto redOverBlue = [&](int32_t x, int32_t y) {
		const uint8_t* p = &rgba[(size_t(y) * kDeferredWidth + size_t(x)) * 4];
		return int(p[0]) - int(p[2]);
	};
	const int32_t cy = kDeferredHeight / 2;
	EXPECT_LT(redOverBlue(198, cy), 0) << "the far sphere alone, beside the near one";
	EXPECT_GT(redOverBlue(kDeferredWidth / 2, cy), 0) << "the near sphere over the far one";
}

TEST_F(VulkanDeferred, TheNormalDebugViewMatchesItsStoredImage)
{
	ExpectFrameMatches(1, MIRT_GPU_TEST_DIR "/goldens/deferredNormal.png");
}

TEST_F(VulkanDeferred, TheSunShadowDebugViewMatchesItsStoredImage)
{
	ExpectFrameMatches(17, MIRT_GPU_TEST_DIR "/goldens/deferredSunShadow.png");
}

} // namespace
