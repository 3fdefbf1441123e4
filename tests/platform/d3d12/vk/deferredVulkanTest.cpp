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
#include "BT/frame/btSceneVars.h"
#include "BT/frame/btShadowmap.h"
#include "BT/lighting/btBillboards.h"
#include "BT/lighting/btDeferred.h"
#include "BT/lighting/btEnginePostproc.h"
#include "BT/lighting/btSAO.h"
#include "BT/lighting/btScreenSpaceReflections.h"
#include "BT/lighting/btSubsurfaceScattering.h"
#include "BT/resources/reAnimDecoder.h"
#include "BT/resources/reAnimRenderObj.h"
#include "BT/resources/crResourceRequest.h"
#include "BT/resources/reMeshResource.h"
#include "BT/shaders/btProgramKey.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/shaders/btShaderProgram.h"
#include "BT/shaders/btShaderRegistry.h"
#include "BT/shaders/reMaterial.h"
#include "BT/shaders/reShaderLib.h"
#include "BT/weather/reRainOcclusion.h"
#include "BT/weather/reRainRenderer.h"
#include "VEX/objects/geMap.h"
#include "VEX/world/geViews.h"
#include "MOR/core/appConfig.h"
#include "tests/BT/device/passRoundTrip.h"
#include "tests/platform/d3d12/vk/deferredFrameSupport.h"
#include "tests/platform/d3d12/vk/meshDrawSupport.h"
#include "tests/platform/d3d12/vk/rainTestSupport.h"
#include "tests/BT/resources/animClipTestSupport.h"
#include "tests/platform/d3d12/vk/goldenImage.h"
#include "tests/platform/d3d12/vk/vulkanFrameRig.h"
#include "tools/meshFileWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <future>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <numbers>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int32_t kDeferredWidth = 320, kDeferredHeight = 180;
// The quads' second row stands at this height; the image row through its
// middle (the camera at 1.5 with a vertical half-field of 0.45).
constexpr float kLowerRowZ = -0.3f;
constexpr int32_t kLowerRow = kDeferredHeight / 2 + 56;
// "DepthLinearization", then "FrustumNearZ" and "FrustumFarZ", in the frame
// constants.
constexpr uint32_t kDeferredDepthLinearizationOffset = 512;
// The material's subsurface-scattering flag (its G-buffer variant defines SSS).
constexpr uint64_t kMaterialScatters = uint64_t(1) << 11;

// A sphere of radius 1 with outward normals, its triangles clockwise seen
// from outside.
// A mesh file of no sub-meshes yet, bounded by the cube of side 2 at the
// origin.
BT::MeshFile DeferredUnitBoxFile()
{
	BT::MeshFile file;
	for (int i = 0; i < 3; ++i) {
		file.boxMin[i] = -1;
		file.boxMax[i] = 1;
	}
	return file;
}

BT::MeshFile DeferredSphereFile()
{
	BT::MeshFile file = DeferredUnitBoxFile();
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

// A quad of side 2 in the x-z plane facing -y, its triangles clockwise seen
// from there; the texture coordinates run along +x and +z. With tangents the
// frame is given per vertex (tangent +x, binormal +z).
BT::MeshFileSubMesh DeferredQuad(bool tangents)
{
	BT::MeshFileSubMesh sub;
	sub.layout = tangents ? BT::MeshLayoutOf({{"pos", MOR::fmt_float32_c3},
											  {"normal", MOR::fmt_float32_c3},
											  {"tangent", MOR::fmt_float32_c3},
											  {"binormal", MOR::fmt_float32_c3},
											  {"tc1", MOR::fmt_float32_c2}})
						  : BT::MeshLayoutOf({{"pos", MOR::fmt_float32_c3},
											  {"normal", MOR::fmt_float32_c3},
											  {"tc1", MOR::fmt_float32_c2}});
	for (int corner = 0; corner < 4; ++corner) {
		const float x = corner & 1 ? 1.0f : -1.0f, z = corner & 2 ? 1.0f : -1.0f;
		const float p[3] = {x, 0, z}, n[3] = {0, -1, 0}, t[3] = {1, 0, 0}, b[3] = {0, 0, 1};
		const float uv[2] = {(x + 1) / 2, (z + 1) / 2};
		BT::PutMeshValue(sub.vertices, p);
		BT::PutMeshValue(sub.vertices, n);
		if (tangents) {
			BT::PutMeshValue(sub.vertices, t);
			BT::PutMeshValue(sub.vertices, b);
		}
		BT::PutMeshValue(sub.vertices, uv);
	}
	sub.indices = {0, 2, 3, 0, 3, 1};
	return sub;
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

// The constants of one draw: the quantisation, then one instance record of
// the base variant (its last word the shadow depth bias).
struct DeferredDrawConstants {
	float quantization[4];
	float worldRows[3][4];
	uint32_t colorWords[4];
	uint32_t color;
	float percent;
	uint32_t contourId;
	uint32_t flags;
	float shadowDepthBias;
	float pad[3];
};
constexpr uint32_t kDeferredRecordBytes = sizeof(DeferredDrawConstants) - 16;
// The colour modifier's extra bytes and the neutral word as a render object
// holds them unmodified.
constexpr uint32_t kNeutralExtraBytes = 0x8080, kNeutralColorWord = 0x80808080;

// A skinned mesh's record puts the bone-palette offset (in 16-byte rows)
// before the shadow depth bias, and grows to the next 16 bytes.
struct SkinnedDrawConstants {
	float quantization[4];
	float worldRows[3][4];
	uint32_t colorWords[4];
	uint32_t color;
	float percent;
	uint32_t contourId;
	uint32_t flags;
	int32_t bonePalette;
	float shadowDepthBias;
	float pad[2];
};
constexpr uint32_t kSkinnedInstanceBytes = 96;

class VulkanDeferred : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_TRUE(m_rig.Start("deferred", kDeferredWidth, kDeferredHeight));
		m_device = m_rig.m_device;
		BT::RenderEngine* engine = m_rig.m_engine.get();
		engine->m_screen = Target(m_device->m_renderTargetFormat, BT::GFXResourceFlagUsageRTV);
		engine->m_depth = Target(m_device->m_depthFormat, BT::GFXResourceFlagUsageDSV);
		ASSERT_TRUE(engine->m_screen && engine->m_depth);
		test::StartMainView(*engine, kDeferredWidth, kDeferredHeight);

		MOR::GetResourceManager();
		m_loader = std::make_unique<BT::MeshResourceLoader>();
		const MOR::TResourceReference<> added = MOR::GetResourceManager().AddResource(
			MOR::StrID("VulkanDeferred/sphere.mtl").m_id, std::make_unique<BT::Material>());
		m_mesh.m_material = MOR::TResourceReference<BT::Material>::FromEntry(added.GetEntry());

		m_queue.m_graph = m_rig.Graph();
		ASSERT_TRUE(test::StartDeferredLighting(m_queue));
	}
	void TearDown() override
	{
		m_queue.m_items.clear();
		if (BT::TMainView* view = m_rig.m_engine ? m_rig.m_engine->m_mainView.get() : nullptr)
			view->scene->queues[BT::TMainScene::kDeferredQueue]->passes.clear();
		test::StopDeferredLighting();
		static_cast<VEX::LuaInt*>(VEX::FindLuaVar("bt.DeferMode"))->m_value = 0;
		m_mesh.Clear();
		m_floorMesh.Clear();
		m_floorMesh.m_material.Release();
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

	struct Placed {
		float x, y, z, scale;
		uint32_t color;
	};
	// Three spheres of different colours and sizes side by side.
	static constexpr Placed kSideBySide[] = {{-2.4f, 0, 1.0f, 0.9f, 0xFFD04030},
											 {0.0f, 0, 1.4f, 1.2f, 0xFF40B050},
											 {2.4f, 0, 0.9f, 0.8f, 0xFF3060D0}};

	// The mesh of a file in m_mesh, uploaded as the frame's first passes.
	void LoadMesh(const BT::MeshFile& file) { LoadMeshInto(file, m_mesh); }
	void LoadMeshInto(const BT::MeshFile& file, BT::BTMesh& mesh)
	{
		test::UploadMeshFile(mesh, file);
		ASSERT_FALSE(HasFatalFailure());
		for (size_t i = 0; i < file.subMeshes.size(); ++i)
			ASSERT_TRUE(mesh.m_subMeshes[i].m_vertexBuffer && mesh.m_subMeshes[i].m_indexBuffer) << i;
	}

	// The spheres in draw order, recorded with the G-buffer queue's pass
	// set-up; the one at index scattering (if any) of a scattering material.
	void DrawSpheres(std::span<const Placed> spheres, size_t scattering = SIZE_MAX)
	{
		LoadMesh(DeferredSphereFile());
		if (HasFatalFailure())
			return;
		const BT::SubMeshDev& sub = m_mesh.m_subMeshes[0];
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
		pass->SetVertexBuffer(0, sub.m_vertexBuffer, uint32_t(sub.m_layout->m_strides[0]), 0);
		pass->SetIndexBuffer(sub.m_indexBuffer, MOR::fmt_uint16_c1);
		for (size_t i = 0; i < spheres.size(); ++i) {
			const Placed& placed = spheres[i];
			pass->SetProgram(i == scattering ? MeshProgram(kMaterialScatters, sub) : program);
			DeferredDrawConstants constants = {};
			std::memcpy(constants.quantization, m_mesh.m_quantCentre, 12);
			constants.quantization[3] = m_mesh.m_quantStep;
			const float rows[3][4] = {
				{placed.scale, 0, 0, placed.x}, {0, placed.scale, 0, placed.y}, {0, 0, placed.scale, placed.z}};
			std::memcpy(constants.worldRows, rows, sizeof rows);
			constants.color = placed.color;
			constants.colorWords[0] = placed.color;
			constants.colorWords[1] = kNeutralExtraBytes;
			constants.colorWords[2] = kNeutralColorWord;
			std::vector<uint8_t> block(16 + 16 * kDeferredRecordBytes);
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

	// Where the bent bar stands in the world.
	static constexpr float kBentBarRows[3][4] = {{1, 0, 0, 0.3f}, {0, 1, 0, 0}, {0, 0, 1, 0.2f}};

	// Loads the bar and writes its pose by the bend clip at phase 500 into
	// the frame's bone buffer, after another object's bones so that the
	// offset counts; palette is its offset (in rows).
	void PoseBentBar(int32_t& palette)
	{
		test::UploadMeshFile(m_mesh, SkinnedBarFile());
		ASSERT_FALSE(HasFatalFailure());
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
		palette = BT::WriteBonePalette(env, *skeleton, bones, 2);
		ASSERT_EQ(palette, 9);
	}

	// The skinned variant of an effect for the bar's vertices (with the
	// material bits `extra` and their defines), compiled.
	void SkinnedBarProgram(const char* effect, BT::ProgramHandle*& program, uint64_t extra = 0,
						   const char* extraDefines = "")
	{
		const BT::SubMeshDev& sub = m_mesh.m_subMeshes[0];
		BT::ProgramKey key;
		key.defines = BT::GetDefaultProgramStates().data();
		key.name = MOR::StrID(effect);
		key.flags[0] = uint64_t(sub.m_bonesPerVertex) << 45 | extra;
		ASSERT_EQ(BT::GetShaderDescription(key), std::string(effect) + extraDefines + "|NUM_BONES 2");
		BT::RenderStateKey state = BT::NeutralRenderStateKey();
		state.vertexLayout = sub.m_layout;
		program = m_rig.m_engine->m_shaderCache->GetProgram(key, state);
		ASSERT_NE(m_rig.m_engine->m_shaderCache->ResolveProgram(program), nullptr) << "skinned " << effect << " compiles";
	}

	// The bar posed by PoseBentBar, drawn skinned from the frame's bone
	// buffer: into the G-buffer, or blended (opaque) by the forward effect in
	// the translucent queue, whose pass RenderFrameWith records after the
	// lighting.
	void DrawBentBar(bool blended = false)
	{
		int32_t palette = -1;
		PoseBentBar(palette);
		if (HasFatalFailure())
			return;
		const BT::SubMeshDev& sub = m_mesh.m_subMeshes[0];
		BT::ShaderEnvBuffers& env = m_rig.m_engine->m_shaderEnv;
		// The material defines (NUM_BONES among them) join as the start-up
		// binds them.
		BT::BindMaterialDefines(BT::GetShaderRegistry());
		BT::ProgramHandle* program = nullptr;
		if (blended)
			SkinnedBarProgram("MeshShader.fx", program, uint64_t(1) << 39, "|BBLEND");
		else
			SkinnedBarProgram("DL_Mesh.fx", program);
		if (HasFatalFailure())
			return;

		BT::TMainScene& scene = *m_rig.m_engine->m_mainView->scene;
		MOR::RCPtr<BT::TRenderPass> made = m_rig.Graph()->CreateGraphicsPass();
		auto* pass = static_cast<BT::TGraphicsPass*>(made.get());
		(blended ? BT::MainQueueSetup7 : BT::MainQueueSetup3)(pass, &scene, BT::kSceneInputBegin);
		pass->SetProgram(program);
		pass->SetVertexBuffer(0, sub.m_vertexBuffer, uint32_t(sub.m_layout->m_strides[0]), 0);
		pass->SetIndexBuffer(sub.m_indexBuffer, MOR::fmt_uint16_c1);
		SkinnedDrawConstants constants = {};
		std::memcpy(constants.quantization, m_mesh.m_quantCentre, 12);
		constants.quantization[3] = m_mesh.m_quantStep;
		std::memcpy(constants.worldRows, kBentBarRows, sizeof kBentBarRows);
		constants.color = 0xFFC08040;
		constants.colorWords[0] = constants.color;
		constants.colorWords[1] = kNeutralExtraBytes;
		constants.colorWords[2] = kNeutralColorWord;
		constants.bonePalette = palette;
		std::vector<uint8_t> block(16 + 16 * kSkinnedInstanceBytes);
		std::memcpy(block.data(), &constants, sizeof constants);
		const BT::TSubresourceBinding binding(
			m_queue.UploadBuffer(block.data(), uint32_t(block.size()), BT::kQueueGraphics), 0, 0);
		pass->SetRootConstantBuffer(0, binding);
		pass->SetRootConstantBuffer(1, binding);
		pass->DrawIndexed(uint32_t(sub.m_numIndices), 0, 0, 1, 0);
		const MOR::RCPtr<BT::TGraphicsPass> recorded(static_cast<BT::TGraphicsPass*>(made.get()));
		scene.queues[BT::TMainScene::kDeferredQueue]->passes.clear();
		scene.queues[blended ? BT::TMainScene::kTranslucentQueue : BT::TMainScene::kDeferredQueue]->passes = {recorded};
		// The bones' upload goes before the pass.
		env.EndFrame(m_queue);
	}

	// The side-by-side spheres (the one at index scattering of a scattering
	// material), then a mirror-smooth grey floor under them (roughness
	// shifted to 0) in a second G-buffer pass.
	void DrawSpheresOverAMirrorFloor(size_t scattering = SIZE_MAX)
	{
		DrawSpheres(kSideBySide, scattering);
		BT::MeshFile file = DeferredUnitBoxFile();
		file.subMeshes.push_back(DeferredQuad(false));
		// A mesh makes its buffers once it has a material.
		m_floorMesh.m_material = m_mesh.m_material;
		LoadMeshInto(file, m_floorMesh);
		if (HasFatalFailure())
			return;
		BT::TMainScene& scene = *m_rig.m_engine->m_mainView->scene;
		MOR::RCPtr<BT::TRenderPass> made = m_rig.Graph()->CreateGraphicsPass();
		auto* pass = static_cast<BT::TGraphicsPass*>(made.get());
		BT::MainQueueSetup3(pass, &scene, BT::kSceneInputBegin);
		QuadDraw floor{0, 0, 0, 0};
		floor.floor = true;
		floor.scaleX = 8;
		floor.scaleY = 6;
		floor.y = 2;
		floor.color = 0xFF808080;
		floor.extraBytes = 0x8000;
		DrawQuadOf(pass, floor, m_floorMesh);
		scene.queues[BT::TMainScene::kDeferredQueue]->passes.push_back(
			MOR::RCPtr<BT::TGraphicsPass>(static_cast<BT::TGraphicsPass*>(made.get())));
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
		BT::ScreenSpaceReflections::Record(m_queue, scene);
		// The translucent queue's passes, which the frame records last.
		std::vector<MOR::RCPtr<BT::TGraphicsPass>>& translucent = scene.queues[BT::TMainScene::kTranslucentQueue]->passes;
		for (const MOR::RCPtr<BT::TGraphicsPass>& pass : translucent)
			m_queue.AddPass(MOR::RCPtr<BT::TRenderPass>(pass.get()));
		translucent.clear();
		const uint64_t shading = BT::Deferred::VariantKey | BT::Deferred::kKeyPassShading;
		std::vector<uint64_t> keys = {0, shading};
		if (BT::GetSubsurfaceScattering().m_diffuseTexture)
			keys.push_back(shading | BT::Deferred::kKeyRenderInSss);
		for (uint64_t key : keys) {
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

	// A 4 x 4 texture of one colour, uploaded on the queue.
	MOR::RCPtr<BT::GFXResource> SolidTexture(const uint8_t (&rgba)[4])
	{
		BT::GFXResourceDesc desc;
		desc.Init(BT::kResourceTexture2D);
		desc.m_flags = BT::GFXResourceFlagPersistent | BT::GFXResourceFlagUsageSRV;
		desc.m_format = MOR::fmt_unorm8_c4;
		desc.m_extent[0] = desc.m_extent[1] = 4;
		MOR::RCPtr<BT::GFXResource> texture = m_device->CreateResource(desc);
		std::vector<uint8_t> texels;
		for (int i = 0; i < 16; ++i)
			texels.insert(texels.end(), std::begin(rgba), std::end(rgba));
		const MOR::RCPtr<BT::TUploadPass> upload =
			static_cast<BT::TUploadPass*>(m_rig.Graph()->CreateUploadPass(BT::kQueueGraphics));
		EXPECT_EQ(upload->UploadTexture(texture, 0, 0, 0, 0, 0, 0, 1, texels.data()), S_OK);
		m_queue.AddPass(MOR::RCPtr<BT::TRenderPass>(upload.get()));
		return texture;
	}

	// The G-buffer program of a variant for a sub-mesh's vertices.
	BT::ProgramHandle* MeshProgram(uint64_t key, const BT::SubMeshDev& sub)
	{
		BT::ProgramKey program;
		program.flags[0] = key;
		program.name = MOR::StrID("DL_Mesh.fx");
		// The material defines, bound as the shader cache's start binds them.
		if (!BT::GetShaderRegistry().Find(program.name))
			BT::BindMaterialDefines(BT::GetShaderRegistry());
		program.defines = BT::GetShaderRegistry().Find(program.name);
		BT::RenderStateKey state = BT::NeutralRenderStateKey();
		state.vertexLayout = sub.m_layout;
		BT::ProgramHandle* handle = m_rig.m_engine->m_shaderCache->GetProgram(program, state);
		EXPECT_NE(m_rig.m_engine->m_shaderCache->ResolveProgram(handle), nullptr) << std::hex << key;
		return handle;
	}

	// The engine camera's own projection, as the frame builds it, and the
	// sunlit view.
	void UploadViewConstants()
	{
		BT::TMainView& view = *m_rig.m_engine->m_mainView;
		test::PlaceCameraAlongY(view.scene->camera, kDeferredWidth, kDeferredHeight, {0, -6, 1.5f});
		// The depth linearisation and the planes, which the screen-space
		// effects read.
		const float n = view.scene->camera.m_near, f = view.scene->camera.m_far;
		const float planes[4] = {(f - n) / (f * n), 1.0f / f, n, f};
		std::memcpy(view.viewConstants + kDeferredDepthLinearizationOffset, planes, sizeof planes);
		test::UploadSunlitViewConstants(m_queue, view, kDeferredWidth, kDeferredHeight);
	}

	// Loads the two quads (sub-mesh 0 without, 1 with vertex tangents),
	// uploads the view constants and clears depth and G-buffer.
	void BeginQuads()
	{
		BT::MeshFile file = DeferredUnitBoxFile();
		file.subMeshes.push_back(DeferredQuad(false));
		file.subMeshes.push_back(DeferredQuad(true));
		LoadMesh(file);
		if (HasFatalFailure())
			return;
		UploadViewConstants();
		m_queue.AddPass(m_queue.CreateClearPass(m_rig.m_engine->m_depth.get()));
		for (int i = 0; i < BT::Deferred::kGBufferCount; ++i)
			m_queue.AddPass(m_queue.CreateClearPass(BT::Deferred::GetGBuffer(i)));
	}

	// One quad of BeginQuads' mesh, scaled by 0.8 and centred at (x, 0, z),
	// with an instance record of the variant: the world rows, the motion
	// rows under MOTION_TRANSFORM, the colour words, a zero clip plane
	// under DISCARDABLE, the packed colour, percent, contour id and flags,
	// the shadow depth bias.
	struct QuadDraw {
		int sub;
		uint64_t key;
		float x, z;
		uint32_t color = 0xFF646464; // the default modifier: 100 leaves a map's colour
		uint32_t extraBytes = kNeutralExtraBytes;
		uint32_t contourId = 0;
		float motionX = 0; // the last frame's position less this one's, along x
		float scaleX = 0.8f, scaleY = 0.8f; // negative: mirrored or turned round
		uint32_t flags = 0;
		// Laid down facing +z, scaleX by scaleY across x and y, at (x, y, z).
		bool floor = false;
		float y = 0;
	};
	void DrawQuad(BT::TGraphicsPass* pass, const QuadDraw& draw) { DrawQuadOf(pass, draw, m_mesh); }
	void DrawQuadOf(BT::TGraphicsPass* pass, const QuadDraw& draw, const BT::BTMesh& mesh)
	{
		const BT::SubMeshDev& sub = mesh.m_subMeshes[draw.sub];
		BT::ProgramHandle* program = MeshProgram(draw.key, sub);
		pass->SetProgram(program);
		uint32_t offset = 0;
		for (size_t stream = 0; stream < sub.m_layout->m_strides.size(); ++stream) {
			const uint32_t stride = uint32_t(sub.m_layout->m_strides[stream]);
			pass->SetVertexBuffer(uint32_t(stream), sub.m_vertexBuffer, stride, offset);
			offset += (stride + 3) / 4 * 4 * uint32_t(sub.m_numVertices);
		}
		pass->SetIndexBuffer(sub.m_indexBuffer, MOR::fmt_uint16_c1);
		std::vector<float> words(mesh.m_quantCentre, mesh.m_quantCentre + 3);
		words.push_back(mesh.m_quantStep);
		if (draw.floor)
			words.insert(words.end(), {draw.scaleX, 0, 0, draw.x, 0, 0, draw.scaleY, draw.y, 0, -1, 0, draw.z});
		else
			words.insert(words.end(), {draw.scaleX, 0, 0, draw.x, 0, draw.scaleY, 0, 0, 0, 0, 0.8f, draw.z});
		if (draw.key & (uint64_t(1) << 57))
			words.insert(words.end(), {1, 0, 0, draw.motionX, 0, 1, 0, 0, 0, 0, 1, 0});
		for (uint32_t word : {draw.color, draw.extraBytes, kNeutralColorWord, 0u})
			words.push_back(std::bit_cast<float>(word));
		if (draw.key & (uint64_t(1) << 53))
			words.insert(words.end(), {0, 0, 0, 0}); // no clip plane
		for (uint32_t word : {draw.color, 0u, draw.contourId, draw.flags})
			words.push_back(std::bit_cast<float>(word));
		words.push_back(0); // the shadow depth bias
		// Room for the shader's 16 records, however long they are.
		words.resize(4 + 16 * 64);
		const BT::TSubresourceBinding binding(
			m_queue.UploadBuffer(words.data(), uint32_t(words.size() * 4), BT::kQueueGraphics), 0, 0);
		pass->SetRootConstantBuffer(0, binding);
		pass->SetRootConstantBuffer(1, binding);
		pass->DrawIndexed(uint32_t(sub.m_numIndices), 0, 0, 1, 0);
	}

	// The centres of the runs of drawn pixels (occlusion above one half in
	// the normal target's RGBA rows) along a row.
	static std::vector<int32_t> DrawnRunCentres(const std::string& normals, int32_t row)
	{
		std::vector<int32_t> centres;
		for (int32_t x = 0, start = -1; x <= kDeferredWidth; ++x) {
			const bool drawn =
				x < kDeferredWidth && uint8_t(normals[(size_t(row) * kDeferredWidth + size_t(x)) * 4 + 3]) > 128;
			if (drawn && start < 0)
				start = x;
			if (!drawn && start >= 0) {
				centres.push_back((start + x) / 2);
				start = -1;
			}
		}
		return centres;
	}

	// Runs the queue and reads the G-buffer targets back, each as RGBA rows.
	// Extra textures are read after them.
	bool ReadGBuffers(std::initializer_list<int> targets, std::vector<std::string>& bytes,
					  std::initializer_list<BT::GFXResource*> extra = {})
	{
		test::ReadBackRows result;
		MOR::RCPtr<BT::TDownloadPass> download =
			static_cast<BT::TDownloadPass*>(m_rig.Graph()->CreateDownloadPass(BT::kQueueGraphics));
		download->m_listener = &result;
		std::vector<BT::GFXResource*> resources;
		for (int target : targets)
			resources.push_back(BT::Deferred::GetGBuffer(target));
		resources.insert(resources.end(), extra);
		for (BT::GFXResource* resource : resources) {
			BT::TDownloadRegion region;
			region.m_resource = MOR::RCPtr<BT::GFXResource>(resource);
			download->AddRegion(region);
		}
		m_queue.AddPass(MOR::RCPtr<BT::TRenderPass>(download.get()));
		download.reset();
		std::future<void> done = result.m_done.get_future();
		test::RunGraphFrames(m_rig.Graph(), m_queue.m_items);
		if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
			return false;
		for (uint32_t i = 0; i < resources.size(); ++i)
			bytes.push_back(result.m_bytes[i]);
		return true;
	}

	test::VulkanFrameRig m_rig;
	BT::D3D12RenderDevice* m_device = nullptr;
	std::unique_ptr<BT::MeshResourceLoader> m_loader;
	BT::BTMesh m_mesh;
	BT::BTMesh m_floorMesh;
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

// The material maps and the draw's own parameters as the G-buffer holds
// them, at the centre of three quads facing the camera: a plain one whose
// colour modifier lowers the roughness, raises the metallic and carries a
// contour id; and two with base colour, RM and normal maps, the normal map
// tilting the surface towards +x, one framed by the screen derivatives and
// one by its vertex tangents. Below them, a mirrored quad whose flags say
// so still faces the camera, and one turned round keeps its normal away
// from the camera when its flags disable two-sided normals.
TEST_F(VulkanDeferred, MaterialMapsAndDrawParametersReachTheGBuffer)
{
	BeginQuads();
	ASSERT_FALSE(HasFatalFailure());
	// Base colour, RM (roughness 0.25, metallic 0.75), normal (x 0.6, y 0).
	const MOR::RCPtr<BT::GFXResource> maps[] = {SolidTexture({255, 255, 255, 255}), SolidTexture({64, 191, 0, 255}),
												SolidTexture({204, 128, 255, 255})};
	BT::TTextureViewDesc views[3];
	for (int i = 0; i < 3; ++i)
		views[i] = BT::TTextureViewDesc(maps[i]);
	constexpr uint64_t kMaps = 0x7, kTangentSpace = uint64_t(1) << 51;

	MOR::RCPtr<BT::TRenderPass> made = m_rig.Graph()->CreateGraphicsPass();
	auto* pass = static_cast<BT::TGraphicsPass*>(made.get());
	BT::MainQueueSetup3(pass, m_rig.m_engine->m_mainView->scene.get(), BT::kSceneInputBegin);
	DrawQuad(pass, {.sub = 0, .key = 0, .x = -2.4f, .z = 1.5f, .extraBytes = 64 | 255 << 8, .contourId = 7});
	pass->SetTable(2, 2, pass->AddShaderResourceViews(views, 3));
	DrawQuad(pass, {.sub = 0, .key = kMaps, .x = 0, .z = 1.5f});
	DrawQuad(pass, {.sub = 1, .key = kMaps | kTangentSpace, .x = 2.4f, .z = 1.5f});
	DrawQuad(pass, {.sub = 0, .key = 0, .x = -1.2f, .z = kLowerRowZ, .scaleX = -0.8f, .flags = 1});
	DrawQuad(pass, {.sub = 0, .key = 0, .x = 1.2f, .z = kLowerRowZ, .scaleX = -0.8f, .scaleY = -0.8f, .flags = 2});
	ASSERT_FALSE(HasFailure());
	m_queue.AddPass(std::move(made));
	m_loader->OnFrame();
	std::vector<std::string> gBuffers;
	ASSERT_TRUE(ReadGBuffers({0, 2}, gBuffers));
	ASSERT_EQ(gBuffers[0].size(), size_t(kDeferredWidth) * kDeferredHeight * 4);
	ASSERT_EQ(gBuffers[1].size(), gBuffers[0].size());

	const int32_t row = kDeferredHeight / 2;
	const std::vector<int32_t> centres = DrawnRunCentres(gBuffers[0], row);
	ASSERT_EQ(centres.size(), 3u);
	auto texel = [&](int target, int32_t y, int32_t x, int channel) {
		return int(uint8_t(gBuffers[size_t(target)][(size_t(y) * kDeferredWidth + size_t(x)) * 4 + size_t(channel)]));
	};
	// Normals stored as n * 0.5 + 0.5; the mapped one is 0.6 x - 0.8 y.
	// Roughness 0.6 - 64 / 127 and metallic 0 + 127 / 127 on the first.
	const struct {
		int normal[3];
		int rm[3];
	} expected[] = {
		{{128, 0, 128}, {24, 255, 7}},
		{{204, 25, 128}, {64, 191, 0}},
		{{204, 25, 128}, {64, 191, 0}},
	};
	for (size_t q = 0; q < 3; ++q)
		for (int c = 0; c < 3; ++c) {
			EXPECT_NEAR(texel(0, row, centres[q], c), expected[q].normal[c], 6) << "quad " << q << " normal " << c;
			EXPECT_NEAR(texel(1, row, centres[q], c), expected[q].rm[c], 3) << "quad " << q << " RM " << c;
		}

	const std::vector<int32_t> lower = DrawnRunCentres(gBuffers[0], kLowerRow);
	ASSERT_EQ(lower.size(), 2u);
	EXPECT_NEAR(texel(0, kLowerRow, lower[0], 1), 0, 2) << "the mirrored quad faces the camera";
	EXPECT_NEAR(texel(0, kLowerRow, lower[1], 1), 255, 2) << "the turned quad faces away";
}

// An IEEE half float of the motion target (normal numbers and zero).
float DeferredHalfToFloat(uint16_t bits)
{
	const int exponent = bits >> 10 & 31;
	const float mantissa = float(bits & 1023) / 1024.0f;
	const float value = exponent ? std::ldexp(1.0f + mantissa, exponent - 15) : std::ldexp(mantissa, -14);
	return bits & 0x8000 ? -value : value;
}

// The draw's opacity against the dither thresholds (all one half here): a
// quad at a quarter leaves no pixel, one at three quarters all. With the
// upscaler's three targets bound, a quad that stood 0.5 to the left in the
// last frame writes its motion towards there, in texture coordinates.
TEST_F(VulkanDeferred, OpacityAndMotionOfADrawReachTheGBufferPass)
{
	BeginQuads();
	ASSERT_FALSE(HasFatalFailure());
	BT::RenderEngine* engine = m_rig.m_engine.get();
	BT::TMainScene& scene = *engine->m_mainView->scene;
	// The last frame saw through the same camera, without jitter.
	std::memcpy(scene.sceneConstants + 320, scene.sceneConstants + 128, 64);
	UploadViewConstants();
	const MOR::RCPtr<BT::GFXResource> savedDither = engine->m_ditherTexture, dither = SolidTexture({0, 0, 128, 255});
	engine->m_ditherTexture = dither;
	const MOR::RCPtr<BT::GFXResource> motion = Target(MOR::fmt_float16_c2, BT::GFXResourceFlagUsageRTV),
									  reactive = Target(MOR::fmt_unorm8_c1, BT::GFXResourceFlagUsageRTV),
									  transparency = Target(MOR::fmt_unorm8_c1, BT::GFXResourceFlagUsageRTV);
	ASSERT_TRUE(motion && reactive && transparency);
	m_queue.AddPass(m_queue.CreateClearPass(motion.get()));

	constexpr uint64_t kDiscardable = uint64_t(1) << 53, kMotion = uint64_t(1) << 55 | uint64_t(1) << 57;
	MOR::RCPtr<BT::TRenderPass> made = m_rig.Graph()->CreateGraphicsPass();
	auto* pass = static_cast<BT::TGraphicsPass*>(made.get());
	BT::MainQueueSetup3(pass, &scene, BT::kSceneInputBegin);
	DrawQuad(pass, {.sub = 0, .key = kDiscardable, .x = -1.2f, .z = kLowerRowZ, .color = 0x40646464});
	DrawQuad(pass, {.sub = 0, .key = kDiscardable, .x = 1.2f, .z = kLowerRowZ, .color = 0xC0646464});
	m_queue.AddPass(std::move(made));
	engine->m_ditherTexture = savedDither;

	made = m_rig.Graph()->CreateGraphicsPass();
	pass = static_cast<BT::TGraphicsPass*>(made.get());
	BT::MainQueueSetup3(pass, &scene, BT::kSceneInputBegin);
	BT::TDepthStencilViewDesc depth;
	depth.m_resource = engine->m_depth;
	BT::TRenderTargetBinding targets[7];
	for (int i = 0; i < BT::Deferred::kGBufferCount; ++i)
		targets[i].m_resource = MOR::RCPtr<BT::GFXResource>(BT::Deferred::GetGBuffer(i));
	targets[4].m_resource = motion;
	targets[5].m_resource = reactive;
	targets[6].m_resource = transparency;
	pass->SetTargets(pass->AddDepthStencil(depth), pass->AddRenderTargets(targets, 7));
	DrawQuad(pass, {.sub = 0, .key = kMotion, .x = 3.4f, .z = kLowerRowZ, .motionX = -0.5f});
	ASSERT_FALSE(HasFailure());
	m_queue.AddPass(std::move(made));
	m_loader->OnFrame();
	std::vector<std::string> read;
	ASSERT_TRUE(ReadGBuffers({0}, read, {motion.get()}));
	ASSERT_EQ(read[1].size(), size_t(kDeferredWidth) * kDeferredHeight * 4);

	const int32_t row = kLowerRow;
	const std::vector<int32_t> centres = DrawnRunCentres(read[0], row);
	ASSERT_EQ(centres.size(), 2u) << "the quad at a quarter opacity left nothing";
	EXPECT_GT(centres[0], kDeferredWidth / 2) << "the kept quad stands right of the middle";
	uint16_t halves[2];
	std::memcpy(halves, &read[1][(size_t(row) * kDeferredWidth + size_t(centres[1])) * 4], 4);
	// 0.5 at 6 before a horizontal half-field of tan 0.7: 0.5 / (6 tan 0.7) / 2
	// of the width, to the left.
	const float expectedX = -0.5f / (6.0f * std::tan(0.7f)) / 2;
	EXPECT_NEAR(DeferredHalfToFloat(halves[0]), expectedX, 0.1f * std::abs(expectedX));
	EXPECT_NEAR(DeferredHalfToFloat(halves[1]), 0.0f, 0.002f);
}

// The bar's depth-only draw, skinned from the same palette, writes the depth
// of its G-buffer draw, and its bind pose (no palette) does not.
TEST_F(VulkanDeferred, ASkinnedBarsDepthOnlyDrawWritesTheDepthOfItsPose)
{
	BT::RenderEngine* engine = m_rig.m_engine.get();
	BT::TMainScene& scene = *engine->m_mainView->scene;
	UploadViewConstants();
	const MOR::RCPtr<BT::GFXResource> colourDepth = engine->m_depth;
	const MOR::RCPtr<BT::GFXResource> posedDepth = Target(m_device->m_depthFormat, BT::GFXResourceFlagUsageDSV),
									  bindDepth = Target(m_device->m_depthFormat, BT::GFXResourceFlagUsageDSV);
	ASSERT_TRUE(posedDepth && bindDepth);
	for (BT::GFXResource* target : {colourDepth.get(), posedDepth.get(), bindDepth.get()})
		m_queue.AddPass(m_queue.CreateClearPass(target));
	for (int i = 0; i < BT::Deferred::kGBufferCount; ++i)
		m_queue.AddPass(m_queue.CreateClearPass(BT::Deferred::GetGBuffer(i)));
	DrawBentBar();
	ASSERT_FALSE(HasFatalFailure());
	for (const MOR::RCPtr<BT::TGraphicsPass>& pass : scene.queues[BT::TMainScene::kDeferredQueue]->passes)
		m_queue.AddPass(MOR::RCPtr<BT::TRenderPass>(pass.get()));
	scene.queues[BT::TMainScene::kDeferredQueue]->passes.clear();

	const BT::SubMeshDev& sub = m_mesh.m_subMeshes[0];
	BT::ProgramHandle* program = nullptr;
	SkinnedBarProgram("MeshDepthOnly.fx", program);
	ASSERT_FALSE(HasFatalFailure());
	// Through the depth pre-pass queue's set-up, which binds the bone buffer.
	for (const auto& [target, palette] : {std::pair{posedDepth, 9}, std::pair{bindDepth, -1}}) {
		engine->m_depth = target;
		MOR::RCPtr<BT::TRenderPass> made = m_rig.Graph()->CreateGraphicsPass();
		auto* pass = static_cast<BT::TGraphicsPass*>(made.get());
		BT::MainQueueSetup0(pass, &scene, BT::kSceneInputBegin);
		pass->SetProgram(program);
		pass->SetVertexBuffer(0, sub.m_vertexBuffer, uint32_t(sub.m_layout->m_strides[0]), 0);
		pass->SetIndexBuffer(sub.m_indexBuffer, MOR::fmt_uint16_c1);
		const std::vector<float> words =
			test::DepthOnlyBlock(m_mesh.m_quantCentre, m_mesh.m_quantStep, {&kBentBarRows[0][0]}, palette);
		pass->SetRootConstantBuffer(0, BT::TSubresourceBinding(m_queue.UploadBuffer(words.data(), uint32_t(words.size() * 4),
																					   BT::kQueueGraphics),
																0, 0));
		pass->DrawIndexed(uint32_t(sub.m_numIndices), 0, 0, 1, 0);
		m_queue.AddPass(std::move(made));
	}
	engine->m_depth = colourDepth;
	m_loader->OnFrame();
	std::vector<std::string> read;
	ASSERT_TRUE(ReadGBuffers({}, read, {colourDepth.get(), posedDepth.get(), bindDepth.get()}));
	const size_t texels = size_t(kDeferredWidth) * kDeferredHeight;
	ASSERT_EQ(read[0].size(), texels * 4);
	ASSERT_EQ(read[1].size(), read[0].size());
	ASSERT_EQ(read[2].size(), read[0].size());
	const auto depthAt = [&](int image, size_t texel) {
		uint32_t value = 0;
		std::memcpy(&value, read[size_t(image)].data() + texel * 4, 4);
		return value;
	};
	const uint32_t cleared = depthAt(0, 0);
	size_t drawn = 0, posedOff = 0, bindOff = 0;
	for (size_t t = 0; t < texels; ++t) {
		const uint32_t colour = depthAt(0, t);
		drawn += colour != cleared;
		posedOff += depthAt(1, t) != colour;
		bindOff += depthAt(2, t) != colour;
	}
	EXPECT_GT(drawn, texels / 100) << "the bar stands in view";
	EXPECT_LE(posedOff, drawn / 100) << "the posed depth is the G-buffer draw's";
	EXPECT_GT(bindOff, drawn / 10) << "the straight bar stands elsewhere";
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

// The bar drawn blended by the forward effect reads its bones as the G-buffer
// effect does: it covers the same pixels, where without its pose it would
// lie flat at its origin.
TEST_F(VulkanDeferred, ASkinnedBarDrawnBlendedBendsAsItDoesInTheGBuffer)
{
	std::vector<uint8_t> empty, deferred, blended;
	RenderFrameWith(0, [] {}, empty);
	RenderFrameWith(0, [&] { DrawBentBar(); }, deferred);
	RenderFrameWith(0, [&] { DrawBentBar(true); }, blended);
	ASSERT_FALSE(HasFatalFailure());
	ASSERT_EQ(deferred.size(), empty.size());
	ASSERT_EQ(blended.size(), empty.size());
	// Pixels the bar covers: changed from the empty frame by more than a step.
	const auto covered = [&](const std::vector<uint8_t>& rgba, size_t pixel) {
		for (size_t c = 0; c < 3; ++c)
			if (std::abs(int(rgba[pixel * 4 + c]) - int(empty[pixel * 4 + c])) > 8)
				return true;
		return false;
	};
	size_t bar = 0, both = 0;
	for (size_t pixel = 0; pixel < empty.size() / 4; ++pixel) {
		const bool inDeferred = covered(deferred, pixel), inBlended = covered(blended, pixel);
		bar += inDeferred || inBlended;
		both += inDeferred && inBlended;
	}
	EXPECT_GT(bar, 400u) << "the bar covers a part of the frame";
	EXPECT_GE(both * 100, bar * 95) << "both draws cover the same pixels";
}

// The screen-space effects over the lit spheres standing on a mirror floor,
// the middle one of a scattering material, each switched on alone: each
// matches its own image. Subsurface scattering changes the scattering
// sphere's pixels and no others; denoising keeps the reflections. (The
// spheres alone with all three off stay the lit scene's image:
// SpheresLitByTheSunUnderTheSkyMatchTheirStoredImage.)
TEST_F(VulkanDeferred, ScreenSpaceEffectsEachChangeOnlyTheirContribution)
{
	VEX::ViewSet views;
	views.m_viewCount = 1;
	ASSERT_EQ(views.m_views[0].m_sceneParams.SetComponent(MOR::StrID("SSAO"), 0, 100, 0, 0), nullptr);
	VEX::ViewSet* was = std::exchange(VEX::g_ViewSet, &views);
	auto var = [](const char* name) -> VEX::LuaInt& { return *static_cast<VEX::LuaInt*>(VEX::FindLuaVar(name)); };
	BT::SubsurfaceScattering& scattering = BT::GetSubsurfaceScattering();
	// Wide enough that the blur spreads over several pixels at this distance.
	VEX::LuaInt& width = var("bt.SSSFilterWidth");
	const int64_t defaultWidth = std::exchange(width.m_value, 2000);
	struct Case {
		const char* setting;
		const char* golden; // none: compared below
		bool denoise = false;
	} const cases[] = {
		{nullptr, MIRT_GPU_TEST_DIR "/goldens/screenSpaceOff.png"},
		{"bt.EnableScreenSpaceAmbientObscurance", MIRT_GPU_TEST_DIR "/goldens/screenSpaceObscurance.png"},
		{"bt.EnableScreenSpaceReflections", MIRT_GPU_TEST_DIR "/goldens/screenSpaceReflections.png"},
		{"bt.EnableSubsurfaceScattering", MIRT_GPU_TEST_DIR "/goldens/screenSpaceScattering.png"},
		{"bt.EnableScreenSpaceReflections", nullptr, true},
	};
	std::vector<uint8_t> images[std::size(cases)];
	var("bt.EnableSubsurfaceScattering").m_value = 0;
	// The blur and composition programs, as the renderer's start-up makes them.
	scattering.Init(m_queue);
	BT::ShaderCache& cache = *m_rig.m_engine->m_shaderCache;
	EXPECT_NE(cache.ResolveProgram(scattering.m_blurProgram), nullptr) << "SSSBlur.fx compiles";
	EXPECT_NE(cache.ResolveProgram(scattering.m_compositionProgram), nullptr) << "SSSComposition.fx compiles";
	for (size_t i = 0; i < std::size(cases); ++i) {
		const Case& c = cases[i];
		if (c.setting)
			var(c.setting).m_value = 1;
		var("bt.SSREnableDenoising").m_value = c.denoise;
		BT::Deferred::Update(false);
		scattering.Update(m_queue, false);
		RenderFrameWith(0, [&] { DrawSpheresOverAMirrorFloor(1); }, images[i]);
		if (c.setting)
			var(c.setting).m_value = 0;
		if (HasFatalFailure())
			break;
		SCOPED_TRACE(c.setting ? c.setting : "all off");
		if (c.golden)
			test::ExpectMatchesGolden(images[i], kDeferredWidth, kDeferredHeight, c.golden, 2);
		m_queue.m_items.clear();
		m_mesh.Clear();
		m_floorMesh.Clear();
	}
	BT::Deferred::Update(false);
	scattering.Release();
	// The programs belong to this test's shader cache.
	scattering.m_blurProgram = scattering.m_compositionProgram = nullptr;
	var("bt.SSREnableDenoising").m_value = 0;
	var("bt.EnableSubsurfaceScattering").m_value = 1;
	width.m_value = defaultWidth;
	VEX::g_ViewSet = was;
	ASSERT_FALSE(HasFatalFailure());

	// The middle sphere (radius 1.2, 6 ahead) spans about 39 pixels either
	// side of the middle column; the others end more than 40 pixels out.
	const std::vector<uint8_t>& off = images[0];
	const std::vector<uint8_t>& scattered = images[3];
	ASSERT_EQ(scattered.size(), off.size());
	size_t changed = 0, outside = 0;
	for (int32_t y = 0; y < kDeferredHeight; ++y)
		for (int32_t x = 0; x < kDeferredWidth; ++x) {
			const size_t at = (size_t(y) * kDeferredWidth + size_t(x)) * 4;
			int difference = 0;
			for (size_t c = 0; c < 3; ++c)
				difference = std::max(difference, std::abs(int(scattered[at + c]) - int(off[at + c])));
			if (difference <= 2)
				continue;
			++changed;
			outside += std::abs(x - kDeferredWidth / 2) > 42;
		}
	EXPECT_GT(changed, 300u) << "the scattering sphere's light is blurred";
	EXPECT_EQ(outside, 0u) << "no other surface changes";

	// Denoised reflections stay far nearer the reflected image than the
	// image without reflections is.
	auto distance = [](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
		int64_t sum = 0;
		for (size_t i = 0; i < a.size(); ++i)
			sum += i % 4 == 3 ? 0 : std::abs(int(a[i]) - int(b[i]));
		return sum;
	};
	const std::vector<uint8_t>& reflected = images[2];
	const std::vector<uint8_t>& denoised = images[4];
	ASSERT_EQ(denoised.size(), off.size());
	EXPECT_LT(distance(denoised, reflected) * 3, distance(off, reflected));
}

TEST_F(VulkanDeferred, TheNormalDebugViewMatchesItsStoredImage)
{
	ExpectFrameMatches(1, MIRT_GPU_TEST_DIR "/goldens/deferredNormal.png");
}

TEST_F(VulkanDeferred, TheSunShadowDebugViewMatchesItsStoredImage)
{
	ExpectFrameMatches(17, MIRT_GPU_TEST_DIR "/goldens/deferredSunShadow.png");
}

// --- Sun shadows ----------------------------------------------------------------------

// A cube of side 2 at the origin, its faces clockwise seen from outside.
BT::MeshFileSubMesh ShadowCubeSubMesh()
{
	BT::MeshFileSubMesh sub;
	sub.layout = BT::MeshLayoutOf({{"pos", MOR::fmt_float32_c3}, {"normal", MOR::fmt_float32_c3}});
	// Normal, then right and up as seen from outside (right x up = normal).
	constexpr float kFaces[6][3][3] = {
		{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},  {{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}}, {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}},
		{{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},  {{0, 0, -1}, {1, 0, 0}, {0, -1, 0}},
	};
	for (const auto& face : kFaces) {
		const uint16_t first = uint16_t(sub.vertices.size() / 24);
		for (int corner = 0; corner < 4; ++corner) {
			const float u = corner & 1 ? 1.0f : -1.0f, v = corner & 2 ? 1.0f : -1.0f;
			float p[3];
			for (int k = 0; k < 3; ++k)
				p[k] = face[0][k] + u * face[1][k] + v * face[2][k];
			BT::PutMeshValue(sub.vertices, p);
			BT::PutMeshValue(sub.vertices, face[0]);
		}
		for (const uint16_t i : {0, 2, 3, 0, 3, 1})
			sub.indices.push_back(uint16_t(first + i));
	}
	return sub;
}

// A pillar standing on a ground quad, lit by the deferred shading's sun,
// whose shadow falls through the cascades; the pillar is drawn into every
// cascade redrawn this frame with the depth-only program, as its render
// operation would be.
class VulkanSunShadow : public VulkanDeferred {
protected:
	static constexpr float kSun[3] = {-0.45f, 0.55f, -0.70f};

	void SetUp() override
	{
		VulkanDeferred::SetUp();
		if (HasFatalFailure())
			return;
		m_mesh.m_material.Get()->m_renderFlags = BT::rfCastShadow;
		m_shadowmap = BT::CreateShadowmap();
		ASSERT_NE(m_shadowmap, nullptr);
	}
	void TearDown() override
	{
		if (m_shadowmap)
			for (BT::TCascadeShadowScene* scene : m_shadowmap->scenes)
				for (BT::TRenderQueue* queue : scene->queues)
					queue->Clear();
		BT::DestroyShadowmap();
		BT::ShadowCSMCascades.m_value = 4;
		BT::ShadowRangeOverride.m_value = 0;
		BT::ShadowSDSMEnable.Set(true);
		BT::AnalysedDepth().SetOff();
		BT::CascadeSetup() = BT::TCascadeSetup{};
		VulkanDeferred::TearDown();
	}

	// The cube's rows in the world: a pillar 0.8 m square and 2.4 m tall on
	// the ground right of the view's centre, so that its shadow reaches out
	// to the left behind it.
	static constexpr float kCubeRows[3][4] = {{0.4f, 0, 0, 0.6f}, {0, 0.4f, 0, 0}, {0, 0, 1.2f, 1.2f}};

	// Draws sub-mesh sub with DL_Mesh's base variant under the rows.
	void DrawGBufferMesh(BT::TGraphicsPass* pass, int sub, const float (&rows)[3][4], uint32_t color)
	{
		const BT::SubMeshDev& mesh = m_mesh.m_subMeshes[sub];
		pass->SetProgram(MeshProgram(0, mesh));
		uint32_t offset = 0;
		for (size_t stream = 0; stream < mesh.m_layout->m_strides.size(); ++stream) {
			const uint32_t stride = uint32_t(mesh.m_layout->m_strides[stream]);
			pass->SetVertexBuffer(uint32_t(stream), mesh.m_vertexBuffer, stride, offset);
			offset += (stride + 3) / 4 * 4 * uint32_t(mesh.m_numVertices);
		}
		pass->SetIndexBuffer(mesh.m_indexBuffer, MOR::fmt_uint16_c1);
		std::vector<float> words(m_mesh.m_quantCentre, m_mesh.m_quantCentre + 3);
		words.push_back(m_mesh.m_quantStep);
		words.insert(words.end(), &rows[0][0], &rows[0][0] + 12);
		for (uint32_t word : {color, kNeutralExtraBytes, kNeutralColorWord, 0u, color, 0u, 0u, 0u})
			words.push_back(std::bit_cast<float>(word));
		words.push_back(0);
		words.resize(4 + 16 * 64);
		const BT::TSubresourceBinding binding(
			m_queue.UploadBuffer(words.data(), uint32_t(words.size() * 4), BT::kQueueGraphics), 0, 0);
		pass->SetRootConstantBuffer(0, binding);
		pass->SetRootConstantBuffer(1, binding);
		pass->DrawIndexed(uint32_t(mesh.m_numIndices), 0, 0, 1, 0);
	}

	// The pillar into each cascade redrawn this frame, through its mesh
	// queue's set-up.
	void DrawCubeIntoCascades()
	{
		const BT::SubMeshDev& cube = m_mesh.m_subMeshes[1];
		const MOR::StrID depthOnly("MeshDepthOnly.fx");
		BT::ProgramKey key;
		key.defines = BT::GetDefaultProgramStates().data();
		key.name = depthOnly;
		BT::RenderStateKey state = BT::NeutralRenderStateKey();
		state.vertexLayout = cube.m_layout;
		state.depthFormat = uint8_t(MOR::fmt_unorm16_c1); // the cascades' format
		BT::ProgramHandle* program = m_rig.m_engine->m_shaderCache->GetProgram(key, state);
		ASSERT_NE(m_rig.m_engine->m_shaderCache->ResolveProgram(program), nullptr) << "MeshDepthOnly.fx compiles";
		for (int32_t i = 0; i < m_shadowmap->builtCount; ++i) {
			BT::TCascadeShadowScene& scene = *m_shadowmap->scenes[i];
			if (!(scene.flags & BT::kCascadeRendered))
				continue;
			BT::TRenderQueue& queue = *scene.queues[BT::TDepthOnlyScene::kMeshQueue];
			MOR::RCPtr<BT::TRenderPass> made = m_rig.Graph()->CreateGraphicsPass();
			auto* pass = static_cast<BT::TGraphicsPass*>(made.get());
			queue.setupPass(pass, &scene, BT::kSceneInputBegin);
			pass->SetProgram(program);
			pass->SetVertexBuffer(0, cube.m_vertexBuffer, uint32_t(cube.m_layout->m_strides[0]), 0);
			pass->SetIndexBuffer(cube.m_indexBuffer, MOR::fmt_uint16_c1);
			const std::vector<float> words =
				test::DepthOnlyBlock(m_mesh.m_quantCentre, m_mesh.m_quantStep, {&kCubeRows[0][0]});
			pass->SetRootConstantBuffer(0, BT::TSubresourceBinding(m_queue.UploadBuffer(words.data(), uint32_t(words.size() * 4),
																						   BT::kQueueGraphics),
																	 0, 0));
			pass->DrawIndexed(uint32_t(cube.m_numIndices), 0, 0, 1, 0);
			queue.passes = {MOR::RCPtr<BT::TGraphicsPass>(pass)};
		}
	}

	// The lit frame with the cube's shadow through the cascades.
	void RenderShadowFrame(int32_t cascades, std::vector<uint8_t>& rgba)
	{
		BT::MeshFile file = DeferredUnitBoxFile();
		file.subMeshes.push_back(DeferredQuad(false));
		file.subMeshes.push_back(ShadowCubeSubMesh());
		LoadMesh(file);
		if (HasFatalFailure())
			return;
		BT::RenderEngine* engine = m_rig.m_engine.get();
		BT::TMainScene& scene = *engine->m_mainView->scene;
		BT::ShadowCSMCascades.m_value = cascades;
		BT::ShadowRangeOverride.m_value = 20000;
		BT::ShadowSDSMEnable.Set(false);
		m_shadowmap->resolution = 512;
		m_shadowmap->enabled = true;
		m_shadowmap->UpdateResources(false);
		ASSERT_TRUE(m_shadowmap->texture);
		engine->m_clockMs.store(1000);

		RenderFrameWith(
			0,
			[&] {
				// The ground: the quad laid flat, facing up, 16 m across.
				const float ground[3][4] = {{8, 0, 0, 0}, {0, 0, 8, 4}, {0, -8, 0, 0}};
				MOR::RCPtr<BT::TRenderPass> made = m_rig.Graph()->CreateGraphicsPass();
				auto* pass = static_cast<BT::TGraphicsPass*>(made.get());
				BT::MainQueueSetup3(pass, &scene, BT::kSceneInputBegin);
				DrawGBufferMesh(pass, 0, ground, 0xFFB0B0B0);
				DrawGBufferMesh(pass, 1, kCubeRows, 0xFFD04030);
				scene.queues[BT::TMainScene::kDeferredQueue]->passes = {
					MOR::RCPtr<BT::TGraphicsPass>(static_cast<BT::TGraphicsPass*>(made.get()))};

				BT::TCascadeSetup& setup = BT::CascadeSetup();
				ASSERT_TRUE(setup.Update(*m_shadowmap, scene));
				const float length = std::sqrt(kSun[0] * kSun[0] + kSun[1] * kSun[1] + kSun[2] * kSun[2]);
				m_shadowmap->sunDirection = {kSun[0] / length, kSun[1] / length, kSun[2] / length};
				m_shadowmap->builtCount = 0;
				m_shadowmap->RunCascadeTask(m_queue);
				ASSERT_EQ(m_shadowmap->builtCount, cascades);
				ASSERT_EQ(engine->m_mainView->cascadeCount, cascades);
				DrawCubeIntoCascades();
			},
			rgba);
	}

	BT::TShadowmap* m_shadowmap = nullptr;
};

TEST_F(VulkanSunShadow, ABoxCastsOntoThePlaneThroughOneCascade)
{
	std::vector<uint8_t> rgba;
	RenderShadowFrame(1, rgba);
	ASSERT_FALSE(HasFatalFailure());
	const char* golden = MIRT_GPU_TEST_DIR "/goldens/sunShadowOneCascade.png";
	if (test::ExpectMatchesGolden(rgba, kDeferredWidth, kDeferredHeight, golden, 2))
		GTEST_SKIP() << "wrote " << golden;
}

TEST_F(VulkanSunShadow, ABoxCastsOntoThePlaneThroughFourCascades)
{
	std::vector<uint8_t> rgba;
	RenderShadowFrame(4, rgba);
	ASSERT_FALSE(HasFatalFailure());
	const char* golden = MIRT_GPU_TEST_DIR "/goldens/sunShadowFourCascades.png";
	if (test::ExpectMatchesGolden(rgba, kDeferredWidth, kDeferredHeight, golden, 2))
		GTEST_SKIP() << "wrote " << golden;
}

// A field of billboards on the ground, from generated atlases (a tree of
// blocks: a crown over a trunk), drawn into the G-buffer and into the sun's
// one cascade, so that they stand lit with their shadows behind them.
class VulkanBillboards : public VulkanSunShadow {
protected:
	static constexpr uint32_t kCell = 16, kGrid = 4;

	void SetUp() override
	{
		VulkanSunShadow::SetUp();
		if (HasFatalFailure())
			return;
		m_saved = {BT::BillboardScreenshotSize.m_value, BT::BillboardScreenshotGridWidth.m_value,
				   BT::BillboardForcedBorders.m_value, BT::MaxNumberOfBillboardObjects.m_value,
				   VEX::BillboardPatchInMeters.m_value};
		BT::BillboardScreenshotSize.m_value = kCell;
		BT::BillboardScreenshotGridWidth.m_value = kGrid;
		BT::BillboardForcedBorders.m_value = 0;
		BT::BillboardEntities.m_value = {MOR::StrID("VulkanBillboards")};
		MOR::TRequestsBatch batch;
		BT::LoadBillboardTextures(batch);
		ASSERT_TRUE(batch.m_requests.empty()) << "no file: the arrays are made empty";
		BT::FillForcedBillboardBorders(0, &m_queue);
		UploadAtlases();
		BT::CreateBillboardGeometry(m_queue);
		VEX::BillboardPatchInMeters.m_value = 64;
		BT::MaxNumberOfBillboardObjects.m_value = 1024;
		BT::InitBillboardMap(64);
		ASSERT_EQ(BT::GetBillboardPatches().m_pool.size(), 1u);
		FillField();
	}
	void TearDown() override
	{
		if (m_rig.m_engine && m_rig.m_engine->m_mainView)
			m_rig.m_engine->m_mainView->scene->queues[BT::TMainScene::kBillboardQueue]->passes.clear();
		BT::ResetBillboards();
		BT::ReleaseBillboardGeometry();
		BT::ReleaseBillboardTextures();
		BT::BillboardEntities.m_value.clear();
		BT::BillboardScreenshotSize.m_value = m_saved[0];
		BT::BillboardScreenshotGridWidth.m_value = m_saved[1];
		BT::BillboardForcedBorders.m_value = m_saved[2];
		BT::MaxNumberOfBillboardObjects.m_value = m_saved[3];
		VEX::BillboardPatchInMeters.m_value = m_saved[4];
		VulkanSunShadow::TearDown();
	}

	// Whether the block (in cell-local 4 x 4 blocks of the top level) is
	// part of the tree: a crown narrow at its top and a trunk below it.
	static bool TreeBlock(uint32_t bx, uint32_t by) { return by == 1 || by == 2 || bx == 1 || bx == 2; }

	void UploadLevels(BT::GFXResource* atlas, uint32_t blockBytes,
					  const std::function<void(uint32_t bx, uint32_t by, uint8_t* block)>& fill)
	{
		const uint32_t side = kCell * kGrid;
		for (uint32_t level = 0; (side >> level) >= 4; ++level) {
			const uint32_t blocks = (side >> level) / 4;
			std::vector<uint8_t> bytes(size_t(blocks) * blocks * blockBytes);
			for (uint32_t y = 0; y < blocks; ++y)
				for (uint32_t x = 0; x < blocks; ++x) {
					// The top level's block under this one's corner.
					const uint32_t tx = (x * 4 << level) % kCell / 4, ty = (y * 4 << level) % kCell / 4;
					fill(tx, ty, &bytes[(size_t(y) * blocks + x) * blockBytes]);
				}
			MOR::RCPtr<BT::TRenderPass> made(m_rig.Graph()->CreateUploadPass(BT::kQueueGraphics));
			EXPECT_EQ(static_cast<BT::TUploadPass*>(made.get())
						  ->UploadTexture(atlas, level, 0, 0, 0, side >> level, side >> level, 1, bytes.data()),
					  S_OK);
			m_queue.AddPass(std::move(made));
		}
	}
	// One BC4 block of a single value.
	static void SolidBC4(uint8_t value, uint8_t* block)
	{
		std::memset(block, 0, 8);
		block[0] = block[1] = value;
	}

	void UploadAtlases()
	{
		const BT::BillboardResources& in = BT::GetBillboardResources();
		for (const auto& atlas : in.m_atlases)
			ASSERT_TRUE(atlas);
		// Colour and alpha (BC3): a green crown over a brown trunk.
		UploadLevels(in.m_atlases[0].get(), 16, [](uint32_t bx, uint32_t by, uint8_t* block) {
			const bool tree = TreeBlock(bx, by);
			block[0] = 255, block[1] = 0;
			// Every alpha index 0 (255) or 1 (0).
			const uint8_t alpha[6] = {0x49, 0x92, 0x24, 0x49, 0x92, 0x24};
			for (int i = 0; i < 6; ++i)
				block[2 + i] = tree ? 0 : alpha[i];
			const uint16_t color = by < 3 ? uint16_t(6 << 11 | 40 << 5 | 6) : uint16_t(14 << 11 | 20 << 5 | 4);
			block[8] = block[10] = uint8_t(color), block[9] = block[11] = uint8_t(color >> 8);
			std::memset(block + 12, 0, 4);
		});
		const uint8_t bc5[3][2] = {{200, 0}, {128, 128}, {255, 255}}; // roughness and metallic, normal, specular and AO
		for (int k = 0; k < 3; ++k) {
			const uint8_t r = bc5[k][0], g = bc5[k][1];
			UploadLevels(in.m_atlases[1 + k].get(), 16, [r, g](uint32_t, uint32_t, uint8_t* block) {
				SolidBC4(r, block);
				SolidBC4(g, block + 8);
			});
		}
		UploadLevels(in.m_atlases[4].get(), 8, [](uint32_t, uint32_t, uint8_t* block) { SolidBC4(128, block); });
	}

	// Eight trees, 2.4 m tall, in three staggered rows, in the one patch.
	void FillField()
	{
		BT::BillboardBlock* block = BT::GetBillboardPatches().m_pool[0];
		ASSERT_TRUE(block->m_instances);
		block->m_inUse.store(1);
		BT::GetBillboardPatches().m_slots[0] = block;
		const float q = std::floor(32767.0f / 64.0f);
		std::vector<BT::BillboardInstance> records;
		const int32_t places[8][2] = {{-3000, 1000}, {0, 1000},	  {3000, 1000}, {-1500, 4000},
									  {1500, 4000},	 {-3000, 7000}, {0, 7000},	  {3000, 7000}};
		for (const auto& place : places) {
			BT::BillboardSource source;
			source.pos = {place[0], place[1], 0};
			source.box = {{-600, -600, 0}, {600, 600, 2400}};
			source.radius = 2400;
			source.color = 0x646464;
			records.push_back(BT::MakeBillboardInstance(source, 0, 0, q));
		}
		block->m_count = uint32_t(records.size());
		const float constants[8] = {0, 0, 0, 1.0f / q, float(BT::BillboardDirectionsMaxDistance.m_value - 64), 0, 0, 0};
		std::copy(std::begin(constants), std::end(constants), block->m_drawConstants);
		const float bounds[6] = {-4.5f, -0.5f, 0, 4.5f, 8.5f, 2.4f};
		std::copy(std::begin(bounds), std::end(bounds), block->m_bounds);
		MOR::RCPtr<BT::TRenderPass> made(m_rig.Graph()->CreateUploadPass(BT::kQueueGraphics));
		static_cast<BT::TUploadPass*>(made.get())
			->UploadBytes(block->m_instances.get(), 6, 0, uint32_t(records.size() * sizeof records[0]), records.data());
		m_queue.AddPass(std::move(made));
	}

	// The block drawn by its render operation's geometry and constants.
	BT::TGraphicsPass* DrawBlock(BT::TGraphicsPass* pass, int op, uint32_t variant)
	{
		BT::BillboardBlock* block = BT::GetBillboardPatches().m_slots[0];
		BT::BillboardRenderOp& draw = block->m_ops[op];
		draw.m_program = BT::BillboardProgram(variant);
		EXPECT_NE(m_rig.m_engine->m_shaderCache->ResolveProgram(draw.m_program), nullptr) << variant;
		pass->SetProgram(draw.m_program);
		BT::DrawGeometry geometry;
		draw.GetGeometry(geometry);
		for (uint32_t stream = 0; stream < 2; ++stream)
			pass->SetVertexBuffer(stream, geometry.vertexBuffers[stream].get(), geometry.vertexStrides[stream],
								  geometry.vertexOffsets[stream]);
		pass->SetIndexBuffer(geometry.indexBuffer.get(), MOR::fmt_uint16_c1);
		uint8_t constants[256] = {};
		const uint32_t size = draw.WriteObjectParams(draw.m_program, nullptr, constants);
		const BT::TSubresourceBinding binding(m_queue.UploadBuffer(constants, sizeof constants, BT::kQueueGraphics), 0,
											  0);
		EXPECT_EQ(size, 32u);
		pass->SetRootConstantBuffer(0, binding);
		pass->SetRootConstantBuffer(1, binding);
		pass->DrawIndexed(geometry.indexCount, 0, 0, draw.GetInstanceCount(), 0);
		return pass;
	}

	std::array<int64_t, 5> m_saved{};
};

TEST_F(VulkanBillboards, AFieldStandsLitWithItsShadowsInTheFirstCascade)
{
	BT::MeshFile file = DeferredUnitBoxFile();
	file.subMeshes.push_back(DeferredQuad(false));
	file.subMeshes.push_back(ShadowCubeSubMesh());
	LoadMesh(file);
	ASSERT_FALSE(HasFatalFailure());
	BT::RenderEngine* engine = m_rig.m_engine.get();
	BT::TMainScene& scene = *engine->m_mainView->scene;
	BT::ShadowCSMCascades.m_value = 1;
	BT::ShadowRangeOverride.m_value = 20000;
	BT::ShadowSDSMEnable.Set(false);
	m_shadowmap->resolution = 512;
	m_shadowmap->enabled = true;
	m_shadowmap->UpdateResources(false);
	ASSERT_TRUE(m_shadowmap->texture);
	engine->m_clockMs.store(1000);

	std::vector<uint8_t> rgba;
	RenderFrameWith(
		0,
		[&] {
			const float ground[3][4] = {{8, 0, 0, 0}, {0, 0, 8, 4}, {0, -8, 0, 0}};
			MOR::RCPtr<BT::TRenderPass> made = m_rig.Graph()->CreateGraphicsPass();
			auto* pass = static_cast<BT::TGraphicsPass*>(made.get());
			BT::MainQueueSetup3(pass, &scene, BT::kSceneInputBegin);
			DrawGBufferMesh(pass, 0, ground, 0xFFB0B0B0);
			scene.queues[BT::TMainScene::kDeferredQueue]->passes = {
				MOR::RCPtr<BT::TGraphicsPass>(static_cast<BT::TGraphicsPass*>(made.get()))};

			// Near the camera: the fan that blends two directions.
			MOR::RCPtr<BT::TRenderPass> trees = m_rig.Graph()->CreateGraphicsPass();
			auto* treePass = static_cast<BT::TGraphicsPass*>(trees.get());
			BT::BindBillboardResources(treePass, &scene, BT::kSceneInputBegin);
			DrawBlock(treePass, 0, BT::BillboardMainVariant(6, 0, false));
			scene.queues[BT::TMainScene::kBillboardQueue]->passes = {MOR::RCPtr<BT::TGraphicsPass>(treePass)};

			BT::TCascadeSetup& setup = BT::CascadeSetup();
			ASSERT_TRUE(setup.Update(*m_shadowmap, scene));
			const float length = std::sqrt(kSun[0] * kSun[0] + kSun[1] * kSun[1] + kSun[2] * kSun[2]);
			m_shadowmap->sunDirection = {kSun[0] / length, kSun[1] / length, kSun[2] / length};
			m_shadowmap->builtCount = 0;
			m_shadowmap->RunCascadeTask(m_queue);
			ASSERT_EQ(m_shadowmap->builtCount, 1);
			BT::TCascadeShadowScene& cascade = *m_shadowmap->scenes[0];
			ASSERT_TRUE(cascade.flags & BT::kCascadeRendered);
			BT::TRenderQueue& queue = *cascade.queues[BT::TDepthOnlyScene::kBillboardQueue];
			MOR::RCPtr<BT::TRenderPass> shadow = m_rig.Graph()->CreateGraphicsPass();
			auto* shadowPass = static_cast<BT::TGraphicsPass*>(shadow.get());
			queue.setupPass(shadowPass, &cascade, BT::kSceneInputBegin);
			DrawBlock(shadowPass, 1, BT::BillboardVariantDepth);
			queue.passes = {MOR::RCPtr<BT::TGraphicsPass>(shadowPass)};
		},
		rgba);
	ASSERT_FALSE(HasFatalFailure());
	const char* golden = MIRT_GPU_TEST_DIR "/goldens/billboardField.png";
	if (test::ExpectMatchesGolden(rgba, kDeferredWidth, kDeferredHeight, golden, 2))
		GTEST_SKIP() << "wrote " << golden;
}

// A depth image of known values reduces to its nearest and farthest depth
// (pixels of depth 0, the sky, count for nothing): the 1 x 1 level read back
// holds them as two halves, the nearest high.
TEST_F(VulkanSunShadow, TheReductionOfAKnownDepthImageHoldsItsNearestAndFarthestDepth)
{
	constexpr uint32_t kWidth = 100, kHeight = 70;
	BT::RenderEngine* engine = m_rig.m_engine.get();
	engine->m_renderWidth = int32_t(kWidth), engine->m_renderHeight = int32_t(kHeight);
	int32_t* viewRect = engine->m_mainView->viewRect;
	viewRect[3] = int32_t(kWidth), viewRect[4] = int32_t(kHeight);
	BT::ShadowSDSMEnable.Set(true);
	m_shadowmap->UpdateResources(true);
	ASSERT_EQ(m_shadowmap->reductionTargets.size(), 2u);

	std::vector<float> depths(size_t(kWidth) * kHeight, 0.5f);
	depths[5] = 0.0f;								// sky
	depths[size_t(33) * kWidth + 77] = 0.75f;		// nearest
	depths[size_t(69) * kWidth + 99] = 0.125f;		// farthest, in the last partial tile
	depths[size_t(40) * kWidth + 10] = 0.0f;		// sky again
	BT::GFXResourceDesc desc;
	desc.Init(BT::kResourceTexture2D);
	desc.m_flags = BT::GFXResourceFlagPersistent | BT::GFXResourceFlagUsageSRV;
	desc.m_format = MOR::fmt_float32_c1;
	desc.m_extent[0] = kWidth, desc.m_extent[1] = kHeight;
	const MOR::RCPtr<BT::GFXResource> image = m_device->CreateResource(desc);
	ASSERT_TRUE(image);
	const MOR::RCPtr<BT::TUploadPass> upload =
		static_cast<BT::TUploadPass*>(m_rig.Graph()->CreateUploadPass(BT::kQueueGraphics));
	ASSERT_EQ(upload->UploadTexture(image.get(), 0, 0, 0, kWidth, kHeight, depths.data()), S_OK);
	m_queue.AddPass(MOR::RCPtr<BT::TRenderPass>(upload.get()));

	m_shadowmap->AnalyzeDepthBuffer(m_queue, *engine->m_mainView, image.get(), BT::kQueueGraphics);
	std::vector<std::string> bytes;
	ASSERT_TRUE(ReadGBuffers({}, bytes, {m_shadowmap->reductionTargets.back().get()}));
	ASSERT_EQ(bytes.size(), 1u);
	ASSERT_GE(bytes[0].size(), 4u);
	uint32_t word;
	std::memcpy(&word, bytes[0].data(), 4);
	EXPECT_EQ(word >> 16, 0x3A00u) << std::hex << word;   // 0.75
	EXPECT_EQ(word & 0xFFFF, 0x3000u) << std::hex << word; // 0.125
}

// Rain over the sunlit ground of the shadow frame, on the low quality row
// (ripples, an occlusion map and the generated streak images): the wet
// ground changes the lit ground and leaves the sky, and a roof drawn into
// the occlusion scene keeps the ground under it dry and the streaks out.
class VulkanRainGround : public VulkanSunShadow {
protected:
	void SetUp() override
	{
		VulkanSunShadow::SetUp();
		if (HasFatalFailure())
			return;
		m_views.m_viewCount = 1;
		ASSERT_EQ(m_views.m_views[0].m_sceneParams.SetComponent(MOR::StrID("RainGroundWetness"), 0, 100, 0, 0), nullptr);
		m_savedViews = std::exchange(VEX::g_ViewSet, &m_views);
		m_viewsSet = true;
		BT::RainResources& rain = BT::GetRainResources();
		rain.applied = BT::RainSettings{};
		rain.applied.quality = 3;
		rain.applied.occlusionMapMaxSize = 1024; // 256 texels on this row
		BT::RainBuildResources(m_queue);
		ASSERT_TRUE(rain.programs[5] && rain.occlusionMap && rain.normalMap);
		ASSERT_NE(m_rig.m_engine->m_shaderCache->ResolveProgram(rain.programs[5]), nullptr) << "the wet ground compiles";
		BT::MeshFile file = DeferredUnitBoxFile();
		file.subMeshes.push_back(DeferredQuad(false));
		file.subMeshes.push_back(ShadowCubeSubMesh());
		LoadMesh(file);
	}
	void TearDown() override
	{
		BT::RainSetActive(false);
		if (BT::TSceneDescr* occlusion = BT::RainOcclusionScene())
			occlusion->Reset();
		BT::RainReleaseResources();
		if (m_viewsSet)
			VEX::g_ViewSet = m_savedViews;
		VulkanSunShadow::TearDown();
	}

	// The lit frame of the ground, with the rain's frame step and its
	// occlusion gathered when it rains; roof, when given, is drawn into the
	// occlusion scene, whose map is read back into occlusion; streaks, when
	// given, receives the streaks drawn over a cleared target.
	void RenderGround(bool raining, const float (*roof)[4], std::vector<uint8_t>& rgba, std::string* occlusion = nullptr,
					  std::string* streaks = nullptr)
	{
		BT::TMainScene& scene = *m_rig.m_engine->m_mainView->scene;
		test::ReadBackRows read;
		RenderFrameWith(
			0,
			[&] {
				const float ground[3][4] = {{8, 0, 0, 0}, {0, 0, 8, 4}, {0, -8, 0, 0}};
				MOR::RCPtr<BT::TRenderPass> made = m_rig.Graph()->CreateGraphicsPass();
				auto* pass = static_cast<BT::TGraphicsPass*>(made.get());
				BT::MainQueueSetup3(pass, &scene, BT::kSceneInputBegin);
				DrawGBufferMesh(pass, 0, ground, 0xFFB0B0B0);
				scene.queues[BT::TMainScene::kDeferredQueue]->passes = {
					MOR::RCPtr<BT::TGraphicsPass>(static_cast<BT::TGraphicsPass*>(made.get()))};
				BT::RainSetActive(raining);
				if (!raining)
					return;
				BT::RainGatherOcclusion(scene);
				ASSERT_EQ(BT::RainOcclusionFlags(), 12u);
				if (roof)
					DrawIntoOcclusion(roof);
				BT::RainUpdate(m_queue, kDeferredWidth, kDeferredHeight, 1000);
				UploadRainFrameParams();
				std::vector<BT::TDownloadRegion> regions;
				if (occlusion) {
					regions.push_back({});
					regions.back().m_resource = BT::GetRainResources().occlusionMap;
				}
				if (streaks) {
					const MOR::RCPtr<BT::GFXResource> target = Target(MOR::fmt_float_r11g11b10, BT::GFXResourceFlagUsageRTV);
					m_queue.AddPass(m_queue.CreateClearPass(target.get()));
					test::UploadLowRowRainImages(m_queue, BT::GetRainResources().streakArrays[0].get());
					BT::RainDrawStreaks(m_queue, &scene, target.get(), nullptr);
					regions.push_back({});
					regions.back().m_resource = target;
				}
				if (regions.empty())
					return;
				MOR::RCPtr<BT::TDownloadPass> download =
					static_cast<BT::TDownloadPass*>(m_rig.Graph()->CreateDownloadPass(0x40));
				download->m_listener = &read;
				for (const BT::TDownloadRegion& region : regions)
					download->AddRegion(region);
				m_queue.AddPass(MOR::RCPtr<BT::TRenderPass>(download.get()));
			},
			rgba);
		BT::RainSetActive(false);
		if (occlusion)
			*occlusion = read.m_bytes[0];
		if (streaks)
			*streaks = read.m_bytes[occlusion ? 1 : 0];
	}

	// The frame's "FrameParams" upload, once the rain's frame step has written
	// its members into the engine's block: the ripple scale and the scalars
	// of the occlusion matrix sit at the block's offsets.
	void UploadRainFrameParams()
	{
		BT::TMainView& view = *m_rig.m_engine->m_mainView;
		for (const char* member : {"RipplesScale", "WorldToRainOcclusionMap"}) {
			const BT::ConstantSlot* slot = BT::SceneConstantLayout.Find(MOR::StrID(member).m_id);
			ASSERT_NE(slot, nullptr);
			std::memcpy(view.viewConstants + slot->m_offset, m_rig.m_engine->m_frameConstants + slot->m_offset,
						size_t(slot->m_size));
		}
		const MOR::RCPtr<BT::TUploadPass> pass =
			static_cast<BT::TUploadPass*>(m_rig.Graph()->CreateUploadPass(BT::kQueueGraphics));
		ASSERT_EQ(pass->UploadBytes(view.viewConstantBuffer.get(), 6, 0, BT::TMainView::kViewConstantBytes,
									view.viewConstants),
				  S_OK);
		m_queue.AddPass(MOR::RCPtr<BT::TRenderPass>(pass.get()));
	}

	// The box under the rows into the occlusion scene's object queue, with
	// the depth-only program, as a gathered object's operation would be.
	void DrawIntoOcclusion(const float (*rows)[4])
	{
		auto* scene = static_cast<BT::TDepthOnlyScene*>(BT::RainOcclusionScene());
		ASSERT_NE(scene, nullptr);
		const BT::SubMeshDev& cube = m_mesh.m_subMeshes[1];
		BT::ProgramKey key;
		key.defines = BT::GetDefaultProgramStates().data();
		key.name = MOR::StrID("MeshDepthOnly.fx");
		BT::RenderStateKey state = BT::NeutralRenderStateKey();
		state.vertexLayout = cube.m_layout;
		state.depthFormat = uint8_t(MOR::fmt_unorm16_c1); // the occlusion map's format
		BT::ProgramHandle* program = m_rig.m_engine->m_shaderCache->GetProgram(key, state);
		ASSERT_NE(m_rig.m_engine->m_shaderCache->ResolveProgram(program), nullptr);
		BT::TRenderQueue& queue = *scene->queues[BT::TDepthOnlyScene::kMeshQueue];
		MOR::RCPtr<BT::TRenderPass> made = m_rig.Graph()->CreateGraphicsPass();
		auto* pass = static_cast<BT::TGraphicsPass*>(made.get());
		queue.setupPass(pass, scene, BT::kSceneInputBegin);
		pass->SetProgram(program);
		pass->SetVertexBuffer(0, cube.m_vertexBuffer, uint32_t(cube.m_layout->m_strides[0]), 0);
		pass->SetIndexBuffer(cube.m_indexBuffer, MOR::fmt_uint16_c1);
		const std::vector<float> words = test::DepthOnlyBlock(m_mesh.m_quantCentre, m_mesh.m_quantStep, {&rows[0][0]});
		pass->SetRootConstantBuffer(
			0, BT::TSubresourceBinding(m_queue.UploadBuffer(words.data(), uint32_t(words.size() * 4), BT::kQueueGraphics),
									   0, 0));
		pass->DrawIndexed(uint32_t(cube.m_numIndices), 0, 0, 1, 0);
		queue.passes = {MOR::RCPtr<BT::TGraphicsPass>(pass)};
	}

	// Pixels of the rows [top, bottom) and columns [left, right) that differ.
	static size_t Changed(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int32_t left, int32_t right,
						  int32_t top, int32_t bottom)
	{
		size_t changed = 0;
		for (int32_t y = top; y < bottom; ++y)
			for (int32_t x = left; x < right; ++x) {
				const size_t at = (size_t(y) * kDeferredWidth + size_t(x)) * 4;
				changed += std::memcmp(&a[at], &b[at], 3) != 0;
			}
		return changed;
	}

	VEX::ViewSet m_views;
	VEX::ViewSet* m_savedViews = nullptr;
	bool m_viewsSet = false;
};

TEST_F(VulkanRainGround, WetGroundChangesTheLitGroundAndLeavesTheSky)
{
	ASSERT_FALSE(HasFatalFailure());
	std::vector<uint8_t> dry, wet;
	RenderGround(false, nullptr, dry);
	ASSERT_FALSE(HasFatalFailure());
	m_queue.m_items.clear();
	RenderGround(true, nullptr, wet);
	ASSERT_FALSE(HasFatalFailure());
	ASSERT_EQ(dry.size(), wet.size());
	ASSERT_EQ(dry.size(), size_t(kDeferredWidth) * kDeferredHeight * 4);
	const int32_t horizon = kDeferredHeight / 2;
	EXPECT_GT(Changed(dry, wet, 0, kDeferredWidth, horizon + 10, kDeferredHeight), size_t(kDeferredWidth) * 40)
		<< "the ground below the horizon is wet";
	EXPECT_EQ(Changed(dry, wet, 0, kDeferredWidth, 0, horizon - 10), 0u) << "the sky stays";
}

TEST_F(VulkanRainGround, ARoofInTheOcclusionMapKeepsTheGroundUnderItDry)
{
	ASSERT_FALSE(HasFatalFailure());
	// A slab 3 m up over the left half of the ground, out of the camera's
	// view (it is drawn only into the occlusion map).
	const float roof[3][4] = {{4, 0, 0, -4}, {0, 8, 0, 4}, {0, 0, 0.1f, 3}};
	std::vector<uint8_t> dry, wet;
	std::string map;
	RenderGround(false, nullptr, dry);
	ASSERT_FALSE(HasFatalFailure());
	m_queue.m_items.clear();
	RenderGround(true, roof, wet, &map);
	ASSERT_FALSE(HasFatalFailure());
	ASSERT_EQ(dry.size(), wet.size());

	const size_t texels = map.size() / 2;
	ASSERT_EQ(texels, 256u * 256u);
	size_t covered = 0;
	for (size_t i = 0; i < texels; ++i)
		covered += map[2 * i] != 0 || map[2 * i + 1] != 0;
	EXPECT_GT(covered, 0u) << "the roof reaches the map";
	EXPECT_LT(covered, texels / 2) << "and covers only its part of it";

	// The ground's lower rows: left of the middle under the roof, right open.
	const int32_t top = kDeferredHeight / 2 + 20, middle = kDeferredWidth / 2;
	const size_t area = size_t(middle - 8) * size_t(kDeferredHeight - top);
	const size_t under = Changed(dry, wet, 0, middle - 8, top, kDeferredHeight);
	const size_t open = Changed(dry, wet, middle + 8, kDeferredWidth, top, kDeferredHeight);
	EXPECT_LT(under, area / 20) << "under the roof, of " << area;
	EXPECT_GT(open, area / 2) << "in the open, of " << area;
}

// The streaks read the same map: under the roof (the left half of the
// view, below 3 m) they are hidden, in the open they fall as before.
TEST_F(VulkanRainGround, StreaksUnderARoofAreHidden)
{
	ASSERT_FALSE(HasFatalFailure());
	const float roof[3][4] = {{4, 0, 0, -4}, {0, 8, 0, 4}, {0, 0, 0.1f, 3}};
	std::vector<uint8_t> rgba;
	std::string open, covered;
	RenderGround(true, nullptr, rgba, nullptr, &open);
	ASSERT_FALSE(HasFatalFailure());
	m_queue.m_items.clear();
	RenderGround(true, roof, rgba, nullptr, &covered);
	ASSERT_FALSE(HasFatalFailure());
	ASSERT_EQ(open.size(), size_t(kDeferredWidth) * kDeferredHeight * 4);
	ASSERT_EQ(covered.size(), open.size());
	// Streak pixels left and right of the middle.
	auto count = [](const std::string& bytes) {
		std::array<size_t, 2> sides{};
		for (int32_t y = 0; y < kDeferredHeight; ++y)
			for (int32_t x = 0; x < kDeferredWidth; ++x) {
				const size_t at = (size_t(y) * kDeferredWidth + size_t(x)) * 4;
				const bool streak = bytes.compare(at, 4, std::string(4, '\0')) != 0;
				if (x < kDeferredWidth / 2 - 8)
					sides[0] += streak;
				else if (x >= kDeferredWidth / 2 + 8)
					sides[1] += streak;
			}
		return sides;
	};
	const std::array<size_t, 2> before = count(open), after = count(covered);
	ASSERT_GT(before[0], 1000u) << "streaks fall on the left";
	ASSERT_GT(before[1], 1000u) << "and on the right";
	EXPECT_LT(after[0], before[0] / 2) << "under the roof: " << after[0] << " of " << before[0];
	EXPECT_GT(after[1], before[1] * 9 / 10) << "in the open: " << after[1] << " of " << before[1];
}

} // namespace
