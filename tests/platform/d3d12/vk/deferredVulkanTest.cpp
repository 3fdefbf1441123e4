// The deferred lighting on Mesa's processor driver: three meshes drawn with
// "DL_Mesh.fx" into the G-buffer through the G-buffer queue's set-up, lit
// by the sun under the sky with "DeferredShading.fx" and blitted to a
// 320 x 180 back buffer, compared with stored images of the lit scene and
// of two debug views, and a skinned figure posed by a clip through the
// frame's bone buffer. MIRT_WRITE_GOLDENS=1 writes the images instead.
#include "BT/device/reRenderDevice-d3d12.h"
#include "BT/device/reSubmissionPasses-d3d12.h"
#include "BT/frame/btFrameFeatures.h"
#include "BT/frame/btFrameSettings.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btScene.h"
#include "BT/frame/btSceneInputs.h"
#include "BT/lighting/btDeferred.h"
#include "BT/lighting/btEnginePostproc.h"
#include "BT/resources/reAnimDecoder.h"
#include "BT/resources/reAnimRenderObj.h"
#include "BT/resources/reMeshResource.h"
#include "BT/shaders/btProgramKey.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/shaders/btShaderProgram.h"
#include "BT/shaders/btShaderRegistry.h"
#include "BT/shaders/reShaderLib.h"
#include "app/appConfig.h"
#include "tests/BT/device/passRoundTrip.h"
#include "tests/BT/resources/animClipTestSupport.h"
#include "tests/platform/d3d12/vk/goldenImage.h"
#include "tests/platform/d3d12/vk/vulkanFrameRig.h"
#include "tools/meshFileWriter.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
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

// A square bar 2 long up z on two bones: "root" at the origin and "tip" at
// z = 1, which takes the upper half; the rings next to the joint share the
// bones so that the bend stays joined. Triangles clockwise seen from outside.
BT::MeshFile SkinnedBarFile()
{
	BT::MeshFile file;
	const float lo[3] = {-0.2f, -0.2f, 0}, hi[3] = {0.2f, 0.2f, 2};
	std::copy(lo, lo + 3, file.boxMin);
	std::copy(hi, hi + 3, file.boxMax);
	file.hasSkeleton = true;
	file.skeleton.bones = {{"root", -1}, {"tip", 0}};
	std::array<float, 16> tipBind = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, -1, 0, 0, 0, 1};
	file.skeleton.matrices = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, tipBind};
	BT::MeshFileSubMesh sub;
	sub.bonesPerVertex = 2;
	sub.layout = BT::MeshLayoutOf({{"pos", MOR::fmt_float32_c3},
								   {"normal", MOR::fmt_float32_c3},
								   {"bw", MOR::fmt_unorm8_c4},
								   {"bi", MOR::fmt_uint8_c4}});
	struct Vertex {
		float p[3], n[3];
	};
	std::vector<Vertex> vertices;
	auto put = [&](const Vertex& v) {
		BT::PutMeshValue(sub.vertices, v.p);
		BT::PutMeshValue(sub.vertices, v.n);
		const uint8_t tip = v.p[2] < 0.95f ? 0 : v.p[2] < 1.05f ? 128 : 255;
		const uint8_t weights[4] = {uint8_t(255 - tip), tip, 0, 0}, bones[4] = {0, 1, 0, 0};
		BT::PutMeshValue(sub.vertices, weights);
		BT::PutMeshValue(sub.vertices, bones);
		vertices.push_back(v);
	};
	// Each triangle turned clockwise about its first vertex's normal.
	auto triangle = [&](uint16_t a, uint16_t b, uint16_t c) {
		const float* p0 = vertices[a].p;
		const float* p1 = vertices[b].p;
		const float* p2 = vertices[c].p;
		const float u[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
		const float v[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
		const float cross[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
		const float* n = vertices[a].n;
		if (cross[0] * n[0] + cross[1] * n[1] + cross[2] * n[2] > 0)
			std::swap(b, c);
		sub.indices.insert(sub.indices.end(), {a, b, c});
	};
	constexpr float kRings[] = {0, 0.3f, 0.6f, 0.9f, 1.0f, 1.1f, 1.4f, 1.7f, 2.0f};
	constexpr float kCorners[5][2] = {{-0.2f, -0.2f}, {0.2f, -0.2f}, {0.2f, 0.2f}, {-0.2f, 0.2f}, {-0.2f, -0.2f}};
	for (int side = 0; side < 4; ++side) {
		const float* a = kCorners[side];
		const float* b = kCorners[side + 1];
		float n[3] = {(a[0] + b[0]) * 2.5f, (a[1] + b[1]) * 2.5f, 0};
		const uint16_t first = uint16_t(vertices.size());
		for (const float z : kRings) {
			put({{a[0], a[1], z}, {n[0], n[1], n[2]}});
			put({{b[0], b[1], z}, {n[0], n[1], n[2]}});
		}
		for (uint16_t r = 0; r + 1 < uint16_t(std::size(kRings)); ++r) {
			const uint16_t at = uint16_t(first + 2 * r);
			triangle(at, uint16_t(at + 1), uint16_t(at + 2));
			triangle(uint16_t(at + 1), uint16_t(at + 3), uint16_t(at + 2));
		}
	}
	for (const float z : {0.0f, 2.0f}) {
		const uint16_t first = uint16_t(vertices.size());
		for (int corner = 0; corner < 4; ++corner)
			put({{kCorners[corner][0], kCorners[corner][1], z}, {0, 0, z > 0 ? 1.0f : -1.0f}});
		triangle(first, uint16_t(first + 1), uint16_t(first + 2));
		triangle(first, uint16_t(first + 2), uint16_t(first + 3));
	}
	file.subMeshes.push_back(std::move(sub));
	return file;
}

// The bend: the tip turns about y from 0 to 120 degrees over one second
// while the root stays.
std::unique_ptr<BT::BTACLAnim> BendClip()
{
	BT::AnimClipSource source;
	source.m_boneCount = 2;
	source.m_sampleCount = 11;
	source.m_sampleRate = 10;
	for (uint32_t s = 0; s < source.m_sampleCount; ++s) {
		source.m_poses.push_back({});
		BT::AnimClipPose tip;
		tip.m_translation[2] = 1;
		const float half = float(s) / 10 * float(std::numbers::pi) / 3;
		tip.m_rotation[1] = std::sin(half);
		tip.m_rotation[3] = std::cos(half);
		source.m_poses.push_back(tip);
	}
	return test::ReadAnimTestClip(test::AnimTestFile(source));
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

// A skinned mesh's record adds the bone-palette offset (in 16-byte rows),
// and the record grows to the next 16 bytes.
struct SkinnedDrawConstants {
	DeferredDrawConstants base;
	int32_t bonePalette;
	uint32_t padding[3];
};
constexpr uint32_t kSkinnedInstanceBytes = 96;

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

	// A bar posed by the bend clip at phase 500, drawn skinned from the
	// frame's bone buffer, with its palette after another object's bones so
	// that the offset counts.
	void DrawBentBar()
	{
		const std::string bytes = BT::WriteMeshFile(SkinnedBarFile());
		MOR::RCPtr<MOR::PersistReadStream> in = BT::OpenMeshBytes(bytes);
		ASSERT_TRUE(in);
		ASSERT_EQ(m_mesh.Persist(*in), nullptr);
		m_mesh.ComputeQuantization();
		MOR::ResourceEntry entry(0);
		m_mesh.OnLoaded(entry);
		const BT::SubMeshDev& sub = m_mesh.m_subMeshes[0];
		const BT::Skeleton* skeleton = m_mesh.GetSkeleton();
		ASSERT_TRUE(sub.m_vertexBuffer && sub.m_indexBuffer && skeleton);
		ASSERT_EQ(sub.m_layout->m_strides.size(), 1u);

		const std::unique_ptr<BT::BTACLAnim> clip = BendClip();
		ASSERT_TRUE(clip);
		BT::BTACLAnimDecoder* decoder = clip->CreateDecoder(nullptr);
		ASSERT_NE(decoder, nullptr);
		decoder->Seek(0.5f);
		BT::TBonePoseBuffer pose;
		ASSERT_TRUE(pose.BindSkeleton(skeleton));
		for (uint16_t bone = 0; bone < 2; ++bone)
			decoder->SampleBone(pose.m_poses[bone], bone);
		BT::DestroyAnimDecoder(decoder);
		BT::TBoneTransform reference = clip->GetReferenceTransform();
		MOR::Matrix4 bones[2];
		skeleton->ComputeBoneMatrices(reference.GetMatrix(), pose.m_poses.data(), bones, false);
		BT::ShaderEnvBuffers& env = m_rig.m_engine->m_shaderEnv;
		env.BeginFrame();
		ASSERT_EQ(env.ReserveBones(3).m_offset, 0);
		const int32_t palette = BT::WriteBonePalette(env, *skeleton, bones, 2);
		ASSERT_EQ(palette, 9);

		// The material defines (NUM_BONES among them) join as the start-up
		// binds them.
		BT::BindMaterialDefines(BT::GetShaderRegistry());
		BT::ProgramKey key;
		key.defines = BT::GetDefaultProgramStates().data();
		key.name = MOR::StrID("DL_Mesh.fx");
		key.flags[0] = uint64_t(sub.m_bonesPerVertex) << 45;
		ASSERT_EQ(BT::GetShaderDescription(key), "DL_Mesh.fx|NUM_BONES 2");
		BT::RenderStateKey state = BT::NeutralRenderStateKey();
		state.vertexLayout = sub.m_layout;
		BT::ProgramHandle* program = m_rig.m_engine->m_shaderCache->GetProgram(key, state);
		ASSERT_NE(m_rig.m_engine->m_shaderCache->ResolveProgram(program), nullptr) << "skinned DL_Mesh.fx compiles";

		BT::TMainScene& scene = *m_rig.m_engine->m_mainView->scene;
		MOR::RCPtr<BT::TRenderPass> made = m_rig.Graph()->CreateGraphicsPass();
		auto* pass = static_cast<BT::TGraphicsPass*>(made.get());
		BT::MainQueueSetup3(pass, &scene, BT::kSceneInputBegin);
		pass->SetProgram(program);
		pass->SetVertexBuffer(0, sub.m_vertexBuffer, uint32_t(sub.m_layout->m_strides[0]), 0);
		pass->SetIndexBuffer(sub.m_indexBuffer, MOR::fmt_uint16_c1);
		SkinnedDrawConstants constants = {};
		std::memcpy(constants.base.quantization, m_mesh.m_quantCentre, 12);
		constants.base.quantization[3] = m_mesh.m_quantStep;
		const float rows[3][4] = {{1, 0, 0, 0.3f}, {0, 1, 0, 0}, {0, 0, 1, 0.2f}};
		std::memcpy(constants.base.worldRows, rows, sizeof rows);
		constants.base.color = 0xFFC08040;
		constants.bonePalette = palette;
		std::vector<uint8_t> block(16 + 16 * kSkinnedInstanceBytes);
		std::memcpy(block.data(), &constants, sizeof constants);
		const BT::TSubresourceBinding binding(
			m_queue.UploadBuffer(block.data(), uint32_t(block.size()), BT::kQueueGraphics), 0, 0);
		pass->SetRootConstantBuffer(0, binding);
		pass->SetRootConstantBuffer(1, binding);
		pass->DrawIndexed(uint32_t(sub.m_numIndices), 0, 0, 1, 0);
		scene.queues[BT::TMainScene::kDeferredQueue]->passes = {
			MOR::RCPtr<BT::TGraphicsPass>(static_cast<BT::TGraphicsPass*>(made.get()))};
		// The bones' upload goes before the G-buffer pass.
		env.EndFrame(m_queue);
	}

	// Records the frame with the debug mode and reads back its RGBA pixels.
	void RenderFrame(int64_t deferMode, std::span<const Placed> spheres, std::vector<uint8_t>& rgba)
	{
		RenderFrameWith(deferMode, [&] { DrawSpheres(spheres); }, rgba);
	}
	// The same with the G-buffer queue's pass recorded by draw.
	void RenderFrameWith(int64_t deferMode, const std::function<void()>& draw, std::vector<uint8_t>& rgba)
	{
		static_cast<VEX::LuaInt*>(VEX::FindLuaVar("bt.DeferMode"))->m_value = deferMode;
		BT::RenderEngine* engine = m_rig.m_engine.get();
		BT::TMainScene& scene = *engine->m_mainView->scene;
		UploadViewConstants();
		m_queue.AddPass(m_queue.CreateClearPass(engine->m_screen.get()));
		m_queue.AddPass(m_queue.CreateClearPass(engine->m_depth.get()));
		for (int i = 0; i < BT::Deferred::kGBufferCount; ++i)
			m_queue.AddPass(m_queue.CreateClearPass(BT::Deferred::GetGBuffer(i)));
		draw();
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

// Half way through the bend the tip stands 60 degrees off the root's line.
TEST_F(VulkanDeferred, ASkinnedBarBentByItsClipMatchesItsStoredImage)
{
	std::vector<uint8_t> rgba;
	RenderFrameWith(0, [&] { DrawBentBar(); }, rgba);
	ASSERT_FALSE(HasFatalFailure());
	const char* golden = MIRT_GPU_TEST_DIR "/goldens/deferredSkinnedBend.png";
	if (test::ExpectMatchesGolden(rgba, kDeferredWidth, kDeferredHeight, golden, 2))
		GTEST_SKIP() << "wrote " << golden;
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
