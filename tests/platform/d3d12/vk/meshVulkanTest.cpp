// A mesh through its whole road on Mesa's processor driver: read from a mesh
// file, uploaded by the mesh's load hook into its split vertex streams, and
// drawn with the depth-only mesh shader compiled from the content folder,
// whose depth is read back.
#include "BT/device/reRenderDevice-d3d12.h"
#include "BT/device/reSubmissionPasses-d3d12.h"
#include "BT/resources/reMeshResource.h"
#include "BT/resources/reVertexLayout.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/shaders/btShaderProgram.h"
#include "BT/shaders/reShaderLib.h"
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "MOR/images/crDataFormat.h"
#include "tests/BT/device/passRoundTrip.h"
#include "tests/platform/d3d12/vk/meshDrawSupport.h"
#include "tools/meshFileWriter.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

BT::D3D12RenderDevice* GpuTestRenderDevice();

namespace {

constexpr uint32_t kDepthSide = 32;

// A cube of edge 2 in the box (1, 2, 3)-(3, 4, 5), with a normal beside the
// position so that the upload splits it into two streams. Triangles are
// clockwise seen from outside.
BT::MeshFile DepthCubeFile()
{
	BT::MeshFile file;
	for (int i = 0; i < 3; ++i) {
		file.boxMin[i] = float(1 + i);
		file.boxMax[i] = float(3 + i);
	}
	BT::MeshFileSubMesh sub;
	sub.layout = BT::MeshLayoutOf({{"pos", MOR::fmt_float32_c3}, {"normal", MOR::fmt_float32_c3}});
	std::array<std::array<float, 3>, 8> corners;
	for (int c = 0; c < 8; ++c) {
		corners[c] = {float(c & 1 ? 3 : 1), float(c & 2 ? 4 : 2), float(c & 4 ? 5 : 3)};
		const float normal[3] = {0, 0, 1};
		BT::PutMeshValue(sub.vertices, corners[c]);
		BT::PutMeshValue(sub.vertices, normal);
	}
	// Each face: its four corners around it, and the outward axis.
	struct Face {
		uint16_t c[4];
		int axis, sign;
	} const faces[] = {
		{{0, 2, 6, 4}, 0, -1}, {{1, 3, 7, 5}, 0, 1}, {{0, 1, 5, 4}, 1, -1},
		{{2, 3, 7, 6}, 1, 1},  {{0, 1, 3, 2}, 2, -1}, {{4, 5, 7, 6}, 2, 1},
	};
	for (const Face& f : faces)
		for (const std::array<uint16_t, 3> tri : {std::array<uint16_t, 3>{f.c[0], f.c[1], f.c[2]},
												  std::array<uint16_t, 3>{f.c[0], f.c[2], f.c[3]}}) {
			const auto& a = corners[tri[0]];
			const auto& b = corners[tri[1]];
			const auto& c = corners[tri[2]];
			const float u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
			const float cross[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
			const bool outward = cross[f.axis] * float(f.sign) > 0;
			sub.indices.insert(sub.indices.end(), {tri[0], outward ? tri[1] : tri[2], outward ? tri[2] : tri[1]});
		}
	file.subMeshes.push_back(std::move(sub));
	return file;
}

class VulkanMeshDraw : public ::testing::Test {
protected:
	void SetUp() override
	{
		m_device = GpuTestRenderDevice();
		ASSERT_NE(m_device, nullptr);
		ASSERT_EQ(FS::Mount("", 0, "meshdraw", new FS::CWinFS(MIRT_GPU_TEST_DIR "/../../../../content/")), nullptr);
		const uint32_t model = m_device->m_shaderModel;
		m_cache = std::make_unique<BT::ShaderCache>([model] { return new BT::D3D12ShaderProgram(model); });
		m_device->SetShaderCache(m_cache.get());
		MOR::GetResourceManager();
		m_loader = std::make_unique<BT::MeshResourceLoader>();
		const MOR::TResourceReference<> added = MOR::GetResourceManager().AddResource(
			MOR::StrID("VulkanMeshDraw/cube.mtl").m_id, std::make_unique<BT::Material>());
		m_mesh.m_material = MOR::TResourceReference<BT::Material>::FromEntry(added.GetEntry());
		m_mesh.m_material.Get()->m_renderFlags = BT::rfCastShadow;
	}
	void TearDown() override
	{
		m_mesh.Clear();
		m_mesh.m_material.Release();
		m_loader.reset();
		if (m_device)
			m_device->SetShaderCache(nullptr);
		m_cache.reset();
		FS::UnmountByLabel("meshdraw");
	}

	// The depth-only program of the material for the sub-mesh's layout.
	BT::ProgramHandle* DepthOnlyProgram(const BT::SubMeshDev& sub)
	{
		const MOR::StrID depthOnly("MeshDepthOnly.fx");
		BT::ProgramKey key;
		key.flags[0] = m_mesh.m_material.Get()->m_shaderFlags[0];
		BT::AdjustRenderStateForPass(key.flags[0], depthOnly);
		key.defines = BT::GetDefaultProgramStates().data();
		key.name = depthOnly;
		BT::RenderStateKey state = BT::NeutralRenderStateKey();
		state.vertexLayout = sub.m_layout;
		return m_cache->GetProgram(key, state);
	}

	// One draw of the cube's instances (three rows of four each) into a
	// cleared depth target, seen along +z through an orthographic
	// projection of x and y in [-2, 2] and z in [-5, 5] with reversed
	// depth; its texels are read back into m_texels.
	void DrawCubeDepth(std::initializer_list<const float*> instances)
	{
		const BT::SubMeshDev& sub = m_mesh.m_subMeshes[0];
		BT::ProgramHandle* program = DepthOnlyProgram(sub);
		ASSERT_NE(m_cache->ResolveProgram(program), nullptr) << "MeshDepthOnly.fx compiles";

		auto* graph = static_cast<BT::D3D12SubmissionGraph*>(m_device->m_graph.get());
		BT::GFXResourceDesc desc;
		desc.Init(BT::kResourceTexture2D);
		desc.m_flags = BT::GFXResourceFlagPersistent | BT::GFXResourceFlagUsageDSV;
		desc.m_format = m_device->m_depthFormat;
		desc.m_extent[0] = desc.m_extent[1] = kDepthSide;
		desc.m_clear.m_depthStencil.m_depth = 0.0f; // the far plane: depth is reversed
		const MOR::RCPtr<BT::GFXResource> depth = m_device->CreateResource(desc);
		ASSERT_TRUE(depth);

		std::vector<float> object = test::DepthOnlyBlock(m_mesh.m_quantCentre, m_mesh.m_quantStep, instances);
		float view[64] = {};
		const float viewProjection[16] = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, -0.1f, 0.5f, 0, 0, 0, 1};
		memcpy(view + 32, viewProjection, sizeof viewProjection);

		BT::D3D12SubmissionQueue queue;
		queue.m_graph = graph;
		queue.AddPass(MOR::RCPtr<BT::TRenderPass>(graph->CreateClearPass(depth, BT::kQueueGraphics)));
		MOR::RCPtr<BT::TRenderPass> made = graph->CreateGraphicsPass();
		auto* pass = static_cast<BT::TGraphicsPass*>(made.get());
		pass->SetRootSignature(BT::SlotsLayoutDepthOnlyObject);
		pass->SetProgram(program);
		BT::TDepthStencilViewDesc target;
		target.m_resource = depth;
		pass->SetTargets(pass->AddDepthStencil(target), 0);
		pass->SetRootConstantBuffer(0, BT::TSubresourceBinding(queue.UploadBuffer(object.data(),
																				   uint32_t(object.size() * 4),
																				   BT::kQueueGraphics),
																0, 0));
		// The view block is the table's second buffer (b2), after the frame's.
		const BT::TSubresourceBinding viewBinding(queue.UploadBuffer(view, sizeof view, BT::kQueueGraphics), 0, 0);
		const BT::TSubresourceBinding tableBindings[2] = {viewBinding, viewBinding};
		pass->SetTable(BT::TableConstantBuffers, 10, pass->AddConstantBuffers(tableBindings, 2));
		pass->SetViewport({0, 0, 0, int32_t(kDepthSide), int32_t(kDepthSide), 1}, 0.0f, 1.0f);
		pass->SetVertexBuffer(0, sub.m_vertexBuffer, uint32_t(sub.m_layout->m_strides[0]), 0);
		pass->SetIndexBuffer(sub.m_indexBuffer, MOR::fmt_uint16_c1);
		pass->DrawIndexed(uint32_t(sub.m_numIndices), 0, 0, uint32_t(instances.size()), 0);
		queue.AddPass(std::move(made));

		test::ReadBackRows result;
		MOR::RCPtr<BT::TDownloadPass> download =
			static_cast<BT::TDownloadPass*>(graph->CreateDownloadPass(BT::kQueueGraphics));
		download->m_listener = &result;
		BT::TDownloadRegion region;
		region.m_resource = depth;
		download->AddRegion(region);
		queue.AddPass(MOR::RCPtr<BT::TRenderPass>(download.get()));
		download.reset();
		std::future<void> done = result.m_done.get_future();

		// The mesh's upload goes first, as the frame loop hands it over.
		m_loader->OnFrame();
		test::RunGraphFrames(graph, queue.m_items);
		ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
		m_texels = result.m_bytes[0];
		ASSERT_EQ(m_texels.size(), size_t(kDepthSide) * kDepthSide * 4);
	}
	double DepthAt(uint32_t x, uint32_t y) const
	{
		uint32_t texel = 0;
		memcpy(&texel, m_texels.data() + (size_t(y) * kDepthSide + x) * 4, 4);
		return double(texel & 0xFFFFFF) / 0xFFFFFF;
	}

	BT::D3D12RenderDevice* m_device = nullptr;
	std::unique_ptr<BT::ShaderCache> m_cache;
	std::unique_ptr<BT::MeshResourceLoader> m_loader;
	BT::BTMesh m_mesh;
	std::string m_texels;
};

TEST_F(VulkanMeshDraw, AnUploadedCubeDrawsItsDepthFromTheDepthOnlyStream)
{
	test::UploadMeshFile(m_mesh, DepthCubeFile());
	ASSERT_FALSE(HasFatalFailure());
	const BT::SubMeshDev& sub = m_mesh.m_subMeshes[0];
	ASSERT_TRUE(sub.m_vertexBuffer && sub.m_indexBuffer);
	ASSERT_EQ(sub.m_layout->m_strides.size(), 2u) << "the position alone in stream 0";
	ASSERT_EQ(sub.m_layout->m_strides[0], 8);
	// The cube moved to the origin: its near face at z = -1 lies at depth 0.6.
	const float rows[12] = {1, 0, 0, -2, 0, 1, 0, -3, 0, 0, 1, -4};
	DrawCubeDepth({rows});
	ASSERT_FALSE(HasFatalFailure());
	EXPECT_NEAR(DepthAt(kDepthSide / 2, kDepthSide / 2), 0.6, 1e-4);
	EXPECT_EQ(DepthAt(1, 1), 0.0) << "outside the cube";
}

// Two instances of one draw, each read from its own record.
TEST_F(VulkanMeshDraw, TwoInstancesOfTheCubeEachWriteTheirDepthAtTheirOwnPlace)
{
	test::UploadMeshFile(m_mesh, DepthCubeFile());
	ASSERT_FALSE(HasFatalFailure());
	// Halved; one left of the middle with its near face at z = -0.5 (depth
	// 0.55), one right of it at z = 1.5 (depth 0.35).
	const float left[12] = {0.5f, 0, 0, -2, 0, 0.5f, 0, -1.5f, 0, 0, 0.5f, -2};
	const float right[12] = {0.5f, 0, 0, 0, 0, 0.5f, 0, -1.5f, 0, 0, 0.5f, 0};
	DrawCubeDepth({left, right});
	ASSERT_FALSE(HasFatalFailure());
	EXPECT_NEAR(DepthAt(kDepthSide / 4, kDepthSide / 2), 0.55, 1e-4);
	EXPECT_NEAR(DepthAt(kDepthSide * 3 / 4, kDepthSide / 2), 0.35, 1e-4);
	EXPECT_EQ(DepthAt(kDepthSide / 2, kDepthSide / 2), 0.0) << "between the two";
}

// One triangle skinned to up to four bones, with texture coordinates.
BT::MeshFile SkinnedTriangleFile()
{
	BT::MeshFile file;
	for (int i = 0; i < 3; ++i) {
		file.boxMin[i] = 0.0f;
		file.boxMax[i] = 1.0f;
	}
	BT::MeshFileSubMesh sub;
	sub.layout = BT::MeshLayoutOf({{"pos", MOR::fmt_float32_c3},
								   {"normal", MOR::fmt_float32_c3},
								   {"tc1", MOR::fmt_float32_c2},
								   {"bw", MOR::fmt_unorm8_c4},
								   {"bi", MOR::fmt_uint8_c4}});
	for (int c = 0; c < 3; ++c) {
		const float pos[3] = {float(c & 1), float(c >> 1), 0}, normal[3] = {0, 0, 1}, uv[2] = {pos[0], pos[1]};
		const uint8_t weights[4] = {255, 0, 0, 0}, bones[4] = {0, 1, 2, 3};
		BT::PutMeshValue(sub.vertices, pos);
		BT::PutMeshValue(sub.vertices, normal);
		BT::PutMeshValue(sub.vertices, uv);
		sub.vertices.insert(sub.vertices.end(), std::begin(weights), std::end(weights));
		sub.vertices.insert(sub.vertices.end(), std::begin(bones), std::end(bones));
	}
	sub.indices = {0, 1, 2};
	file.subMeshes.push_back(std::move(sub));
	return file;
}

// The decal and construction effects build for the feature sets their
// passes keep: material maps, alpha test and the decal's writes, bones,
// the clip plane and motion vectors.
TEST_F(VulkanMeshDraw, TheDecalAndConstructionEffectsBuildForTheirFeatureSets)
{
	test::UploadMeshFile(m_mesh, SkinnedTriangleFile());
	ASSERT_FALSE(HasFatalFailure());
	const auto bit = [](int n) { return uint64_t(1) << n; };
	const uint64_t maps = bit(0) | bit(1) | bit(2), writes = bit(30) | bit(31) | bit(32);
	const uint64_t fourBones = uint64_t(4) << 45, twoBones = uint64_t(2) << 45;
	const struct {
		const char* effect;
		uint64_t flags;
	} cases[] = {
		{"DL_Decal.fx", 0},
		{"DL_Decal.fx", maps | writes | bit(17)},
		{"DL_Decal.fx", bit(0) | bit(30) | twoBones},
		{"DL_SkinnedDecal.fx", maps | writes | bit(36) | fourBones | bit(55) | bit(57)},
		{"Construction.fx", 0},
		{"Construction.fx", maps | fourBones | bit(53) | bit(55) | bit(57)},
	};
	const BT::SubMeshDev& sub = m_mesh.m_subMeshes[0];
	for (const auto& c : cases) {
		SCOPED_TRACE(testing::Message() << c.effect << " 0x" << std::hex << c.flags);
		const MOR::StrID name(c.effect);
		BT::ProgramKey key;
		key.flags[0] = c.flags;
		BT::AdjustRenderStateForPass(key.flags[0], name);
		key.defines = BT::GetDefaultProgramStates().data();
		key.name = name;
		BT::RenderStateKey state = BT::NeutralRenderStateKey();
		state.vertexLayout = sub.m_layout;
		EXPECT_NE(m_cache->ResolveProgram(m_cache->GetProgram(key, state)), nullptr);
	}
}

} // namespace
