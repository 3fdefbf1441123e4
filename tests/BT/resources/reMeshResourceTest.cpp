/*
 * Checks the mesh and material loaders on scratch files, and the mesh's GPU upload on a test
 * device. The file tests put a resource manager of just these two kinds in the process's place,
 * write files and load them by path. The upload tests read a mesh from bytes in memory instead:
 * OnLoaded turns it into buffers and queues their upload passes in the loader, and OnFrame hands
 * that queue to the submission graph. Loaders and managers are reached through process globals, so
 * they have to be in place before a mesh loads.
 */
#include "BT/resources/reMeshResource.h"

#include <gtest/gtest.h>

#include <cstring>

#include "BT/device/reSubmissionGraph.h"
#include "BT/device/reSubmissionPasses-d3d12.h"
#include "BT/resources/reVertexLayout.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/shaders/btShaderProgram.h"
#include "BT/shaders/reShaderLib.h"
#include "MOR/fs/fsWinFS.h"
#include "MOR/images/crDataFormat.h"
#include "VEX/entities/geEntity.h"
#include "tests/BT/device/deviceTestSupport.h"
#include "tools/meshFileWriter.h"
#include "tests/MOR/fs/fsTestSupport.h"

namespace {

// --- The loaders ---------------------------------------------------------------------

TEST(MeshResourceLoaders, DescribeTheirKinds)
{
	// Constructing a loader is enough to publish it: the globals name these two locals with no
	// call in between. A loader made later takes the global over, which the upload fixture below
	// depends on.
	BT::MeshResourceLoader meshes;
	BT::MaterialResourceLoader materials;
	EXPECT_EQ(BT::g_MeshResourceLoader.load(), &meshes);
	EXPECT_EQ(BT::g_MaterialResourceLoader.load(), &materials);
	EXPECT_EQ(meshes.GetTypeId(), MOR::StrID("MeshResource"));
	EXPECT_EQ(materials.GetTypeId(), MOR::StrID("MaterialResource"));
	EXPECT_EQ(meshes.GetExtensions(MOR::rpLinux), std::vector<int32_t>{11});
	EXPECT_EQ(materials.GetExtensions(MOR::rpWin32), (std::vector<int32_t>{8, 9}));
	EXPECT_EQ(meshes.GetPrimaryFormat(), 11);
	EXPECT_EQ(materials.GetPrimaryFormat(), 9);

	MOR::ResourceEntry entry(MOR::StrID("Meshes/any.qdm").m_id);
	EXPECT_STREQ(meshes.Save(entry, 11), "Not Implemented");

	std::unique_ptr<MOR::IResourceMetadata> mesh, material;
	meshes.CreateMetadata(mesh, "Meshes/any.qdm", 11);
	materials.CreateEmptyMetadata(material, nullptr, 9);
	EXPECT_EQ(mesh->GetPersistID(), MOR::FourCC("msmt"));
	// The first letter lands in the highest byte: 'm' is 6D, 's' 73, 'm' 6D and 't' 74. The bare
	// number matters because stored metadata is matched to its class by it.
	EXPECT_EQ(mesh->GetPersistID(), 0x6D736D74u);
	EXPECT_EQ(material->GetPersistID(), 0x6D746D74u);
	EXPECT_EQ(mesh->m_format, 11);
	EXPECT_EQ(mesh->GetTypeLoader(), &meshes);
	EXPECT_EQ(material->GetTypeId(), MOR::StrID("MaterialResource"));
	// Stored metadata comes back as its class.
	for (uint32_t pid : {0x6D736D74u, 0x6D746D74u}) {
		const MOR::PersistentFactory factory = MOR::FindPersistentClass(pid);
		ASSERT_NE(factory, nullptr) << pid;
		std::unique_ptr<MOR::IPersistent> made(factory());
		EXPECT_EQ(made->GetPersistID(), pid);
	}
}

TEST(MeshResourceLoaders, TexturesLieBesideTheMaterialsFolder)
{
	// The first Materials folder decides, not the last: "A/Materials/B/Materials/X.mtl" keeps only
	// "A/". A path without such a folder, like "Sub/X.mtl", falls back to "Textures/" at the root,
	// not to a folder beside "Sub".
	const std::pair<const char*, const char*> cases[] = {
		{"A/Materials/X.mtl", "A/Textures/"},
		{"Materials/X.mtl", "Textures/"},
		{"A/Materials/B/Materials/X.mtl", "A/Textures/"},
		{"Sub/X.mtl", "Textures/"},
	};
	for (const auto& [path, folder] : cases)
		EXPECT_EQ(BT::MaterialTextureFolder(path), folder) << path;
}

// A manager of the mesh and material kinds over a scratch folder, as the
// process's manager.
class MeshResourceFiles : public test::MountTableTest {
protected:
	void SetUp() override
	{
		MountTableTest::SetUp();
		ASSERT_EQ(FS::Mount("", 0, "resources", new FS::CWinFS(m_root.Path().c_str())), nullptr);
		// Only the two kinds under test are copied from the process's registry, so the manager
		// built from it knows no others.
		MOR::ResourceTypeRegistry registry;
		for (const MOR::ResourceTypeModule& module : MOR::GetResourceTypeRegistry())
			if (!strcmp(module.m_name, "reMeshResource") || !strcmp(module.m_name, "reMaterialResource"))
				MOR::AddResourceTypeModule(registry, module.m_name, module.m_factory);
		m_manager = std::make_unique<MOR::ResourceManager>(registry);
		// The former manager is kept for TearDown. Code under test asks for the process's manager,
		// as the material request further down does, so the global has to name this one while a
		// test runs.
		m_previous = MOR::g_ResourceManager.exchange(m_manager.get());
	}
	void TearDown() override
	{
		// Switched back before the manager is destroyed, so the global does not name a freed
		// object in between.
		MOR::g_ResourceManager.store(m_previous);
		m_manager.reset();
		MountTableTest::TearDown();
	}
	MOR::ResourceEntry* Entry(const char* path)
	{
		// A path that gets no ID gives null, so callers check the entry before they load it.
		const MOR::HResourceID id = m_manager->GetResourceID(path);
		return id ? m_manager->GetEntry(id, false) : nullptr;
	}

	test::TempFolder m_root;
	std::unique_ptr<MOR::ResourceManager> m_manager;
	MOR::ResourceManager* m_previous = nullptr;
};

TEST_F(MeshResourceFiles, MaterialsLoadFromTheirXMLOrOnlyAsMaterialsFromStreams)
{
	// The first Material element becomes the resource itself and the second its sub-material 1.
	// Numbering starts at 1: with a count of 1, GetSubMaterial(1) has opacity 20 and
	// GetSubMaterial(2) is null.
	m_root.Put("Materials/Rock.mtl", "<Materials><Material><Property Opacity=\"50\"/></Material>"
									 "<Material><Property Opacity=\"20\"/></Material></Materials>");
	MOR::ResourceEntry* rock = Entry("Materials/Rock.mtl");
	ASSERT_NE(rock, nullptr);
	ASSERT_EQ(m_manager->LoadNow(*rock, false), nullptr);
	auto* material = dynamic_cast<BT::Material*>(rock->GetResource());
	ASSERT_NE(material, nullptr);
	EXPECT_EQ(material->m_opacity, 50);
	EXPECT_EQ(material->m_subMaterialCount, 1);
	ASSERT_NE(material->GetSubMaterial(1), nullptr);
	EXPECT_EQ(material->GetSubMaterial(1)->m_opacity, 20);
	EXPECT_EQ(material->GetSubMaterial(2), nullptr);

	// A stream whose object is of another class: no material and no error.
	const std::string path = m_manager->MakeResourcePath("Odd.mtl", MOR::rfMtlbin);
	// The stream carries the material tag but holds a vertex layout, so only the class of the
	// object read back tells it from a real material.
	BT::VertexLayout notAMaterial = BT::MeshLayoutOf({{"pos", MOR::fmt_float32_c3}});
	MOR::RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock();
	{
		// The writer is finished and released in this scope, before the block's bytes are copied
		// out to a file.
		MOR::RCPtr<MOR::PersistWriteStream> out;
		ASSERT_EQ(MOR::OpenPersistWrite(out, block, BT::kMaterialStreamTag, 1, 4096, 0), nullptr);
		ASSERT_EQ(out->WriteObject(&notAMaterial), nullptr);
		ASSERT_EQ(out->Finish(), nullptr);
	}
	m_root.Put(path, test::Content(block.get()));
	// Four bytes with no object behind them: this load too must end without a resource and without
	// an error.
	m_root.Put("BinAssets/Materials/Materials#Cut.mtlbin", "MTLS");
	// Named as materials are; the binary file is the first the name finds.
	for (const char* file : {"Odd.mtl", "Cut.mtl"}) {
		MOR::ResourceEntry* odd = Entry(file);
		ASSERT_NE(odd, nullptr) << file;
		EXPECT_EQ(m_manager->LoadNow(*odd, false), nullptr) << file;
		EXPECT_EQ(odd->GetResource(), nullptr) << file;
	}
}

TEST_F(MeshResourceFiles, MeshesLoadThroughTheirLoader)
{
	// The key is the bare file name while the mesh lies under "Meshes/", so the lookup has to drop
	// the folder. The row must be there before the load, which finds its material through it.
	VEX::GetEntityTables().m_meshMaterials["box_mesh.qdm"] = "Materials/Box.mtl";
	m_root.Put("Materials/Box.mtl", "<Materials><Material/></Materials>");
	BT::MeshFile file;
	file.subMeshes.emplace_back();
	m_root.Put("Meshes/box_mesh.qdm", BT::WriteMeshFile(file));
	// Twenty bytes stop short of the sub-mesh count at byte 32, so the read runs out before it
	// reaches a sub-mesh.
	m_root.Put("Meshes/cut_mesh.qdm", BT::WriteMeshFile(file).substr(0, 20));

	// The material manager's part: the material loaded now.
	struct Materials final : BT::IMaterialManager {
		void LoadSystemTextures() override {}
		void RequestMaterial(MOR::TResourceReference<BT::Material>& out, const char* path, bool) override
		{
			MOR::TResourceReference<BT::Material>::FromId(MOR::GetResourceManager().GetResourceID(path), out);
		}
		const char* SaveAll(int32_t) override { return nullptr; }
	} materials;
	BT::g_MaterialManager.store(&materials);

	MOR::ResourceEntry* box = Entry("Meshes/box_mesh.qdm");
	ASSERT_NE(box, nullptr);
	EXPECT_EQ(m_manager->LoadNow(*box, false), nullptr);
	auto* mesh = dynamic_cast<BT::BTMesh*>(box->GetResource());
	ASSERT_NE(mesh, nullptr);
	EXPECT_EQ(mesh->GetTypeLoader(), BT::g_MeshResourceLoader.load());
	ASSERT_NE(mesh->m_material.Get(), nullptr);

	MOR::ResourceEntry* cut = Entry("Meshes/cut_mesh.qdm");
	ASSERT_NE(cut, nullptr);
	EXPECT_STREQ(m_manager->LoadNow(*cut, false), MOR::kEndOfStream);
	EXPECT_EQ(cut->GetResource(), nullptr);

	BT::g_MaterialManager.store(nullptr);
	VEX::GetEntityTables().m_meshMaterials.erase("box_mesh.qdm");
}

// --- The GPU upload --------------------------------------------------------------------

// A vertex of every attribute a mesh file may carry.
const BT::MeshFileSubMesh FullVertices(const std::vector<std::array<float, 3>>& positions)
{
	BT::MeshFileSubMesh sub;
	sub.layout = BT::MeshLayoutOf({{"pos", MOR::fmt_float32_c3},
									 {"normal", MOR::fmt_float32_c3},
									 {"tangent", MOR::fmt_float32_c3},
									 {"binormal", MOR::fmt_float32_c3},
									 {"tc1", MOR::fmt_float32_c2},
									 {"bw", MOR::fmt_unorm8_c4},
									 {"bi", MOR::fmt_uint8_c4},
									 {"color", MOR::fmt_unorm8_bgra}});
	for (const auto& p : positions) {
		// Normal (0, 0, 1), tangent (1, 0, 0) and binormal (0, 1, 0). Values are written back to
		// back, so the four puts must follow the order of the layout above: 12 + 36 + 8 + 12 = 68
		// bytes a vertex.
		const float frame[9] = {0, 0, 1, 1, 0, 0, 0, 1, 0};
		const float tc[2] = {0.5f, 0.25f};
		const uint8_t bytes[12] = {255, 0, 0, 0, 0, 0, 0, 0, 10, 20, 30, 40};
		BT::PutMeshValue(sub.vertices, p);
		BT::PutMeshValue(sub.vertices, frame);
		BT::PutMeshValue(sub.vertices, tc);
		BT::PutMeshValue(sub.vertices, bytes);
	}
	// The triangle is fixed, so callers must pass at least three positions.
	sub.indices = {0, 1, 2};
	return sub;
}

// Holds a mesh outside the resource manager, a shadow-casting material for it and a loader that
// gathers the upload passes. A test calls ReadMesh, then AddDepthOnlyProgram if it wants the split
// into two streams, then OnLoaded. Staged bytes can be looked up only until OnFrame takes the
// queue.
class MeshUpload : public test::DeviceTest {
protected:
	void SetUp() override
	{
		DeviceTest::SetUp();
		ASSERT_NE(MakeDevice(), nullptr);
		// The process's manager, with its own loaders, before this test's.
		MOR::GetResourceManager();
		m_loader = std::make_unique<BT::MeshResourceLoader>();
		// Added ready-made, so the reference leads to a material at once. With an unloaded one
		// OnLoaded would leave the mesh on the CPU.
		const MOR::TResourceReference<> added = MOR::GetResourceManager().AddResource(
			MOR::StrID("MeshUploadTest/material.mtl").m_id, std::make_unique<BT::Material>());
		m_mesh.m_material = MOR::TResourceReference<BT::Material>::FromEntry(added.GetEntry());
		Material().m_renderFlags = BT::rfCastShadow;
	}
	void TearDown() override
	{
		// The cache pointer, the material reference and the loader with its pending queue are let
		// go before the base class's teardown.
		m_device->m_shaderCache = nullptr;
		m_mesh.m_material.Release();
		m_loader.reset();
		DeviceTest::TearDown();
	}
	BT::Material& Material() { return *m_mesh.m_material.Get(); }
	BT::D3D12SubmissionGraph& Graph() { return static_cast<BT::D3D12SubmissionGraph&>(*m_device->m_graph); }

	// A mesh of three vertices, the first at (1, 2, 3) in the box (-1, -2, -3)-(1, 2, 3).
	void ReadMesh()
	{
		BT::MeshFile file;
		file.subMeshes.push_back(FullVertices({{1, 2, 3}, {0, 0, 0}, {-1, -2, -3}}));
		const std::string bytes = BT::WriteMeshFile(file);
		MOR::RCPtr<MOR::PersistReadStream> in = BT::OpenMeshBytes(bytes);
		ASSERT_EQ(m_mesh.Persist(*in), nullptr);
		// Persist only reads. Load would work out the quantisation itself, but here it takes this
		// call to get the centre and step that the packed positions are scaled by.
		m_mesh.ComputeQuantization();
	}

	// A depth-only program whose input is "pos", for the material's flags
	// over the packed layout of the mesh.
	void AddDepthOnlyProgram()
	{
		// Builds by hand the cache entry that OnLoaded looks for: the material's flags adjusted
		// for the pass, the default defines, the program's name and a neutral state with the
		// packed layout. A key that differs would not be found, and positions would stay in one
		// stream with the rest. ReadMesh must come first, since the key uses the mesh's layout.
		m_cache = std::make_unique<BT::ShaderCache>([] { return nullptr; });
		m_program = std::make_unique<BT::D3D12ShaderProgram>(0);
		m_program->vertexLayout = BT::GetVertexLayoutRegistry().Register(BT::MeshLayoutOf({{"pos", MOR::fmt_sint16_c3}}));
		const MOR::StrID depthOnly("MeshDepthOnly.fx");
		auto* handle = new BT::ProgramHandle();
		handle->key.flags[0] = Material().m_shaderFlags[0];
		BT::AdjustRenderStateForPass(handle->key.flags[0], depthOnly);
		handle->key.defines = BT::GetDefaultProgramStates().data();
		handle->key.name = depthOnly;
		handle->stateKey = BT::NeutralRenderStateKey();
		handle->stateKey.vertexLayout =
			BT::GetVertexLayoutRegistry().GetVariant(*m_mesh.m_subMeshes[0].m_layout, BT::kVertexPacked);
		handle->program = m_program.get();
		handle->pending = 0;
		m_cache->AddProgram(handle);
		m_device->m_shaderCache = m_cache.get();
	}

	// The bytes staged for a buffer by the pending queue's upload passes.
	std::string Staged(const BT::GFXResource* buffer)
	{
		// Failures come back as short texts, so a caller that checks the size can print the
		// reason: "not staged" has 10 characters, not the 96 bytes expected.
		BT::TSubmissionQueue* queue = m_loader->PendingQueue();
		if (!queue)
			return "no queue";
		for (const BT::QueueItem& item : queue->m_items) {
			const auto* pass = std::get_if<MOR::RCPtr<BT::TRenderPass>>(&item);
			auto* upload = pass ? dynamic_cast<BT::D3D12UploadPass*>(pass->get()) : nullptr;
			if (!upload || upload->m_destination.get() != buffer)
				continue;
			void* mapped = nullptr;
			ID3D12Resource* staging = upload->m_staging->m_deviceData->m_resource;
			if (staging->Map(0, nullptr, &mapped) != S_OK)
				return "unmapped";
			// The staging buffer may be a slice of a larger resource, and Map gives the start of
			// the whole, so the slice's offset is added. A negative offset counts as zero.
			const int64_t offset = std::max<int64_t>(m_device->GetSuballocationOffset(upload->m_staging), 0);
			std::string bytes(static_cast<const char*>(mapped) + offset, upload->m_region.m_width);
			staging->Unmap(0, nullptr);
			return bytes;
		}
		return "not staged";
	}

	std::unique_ptr<BT::D3D12ShaderProgram> m_program; // outlives the cache's handle
	std::unique_ptr<BT::ShaderCache> m_cache;
	std::unique_ptr<BT::MeshResourceLoader> m_loader;
	BT::BTMesh m_mesh;
};

TEST_F(MeshUpload, DepthOnlyInputsGoFirstAndTheRestAfterThem)
{
	ReadMesh();
	AddDepthOnlyProgram();
	MOR::ResourceEntry entry(0);
	m_mesh.OnLoaded(entry);

	const BT::SubMeshDev& sub = m_mesh.m_subMeshes[0];
	EXPECT_EQ(sub.m_vertices, nullptr);
	EXPECT_EQ(sub.m_indices, nullptr);
	EXPECT_EQ(sub.m_mesh, &m_mesh);
	ASSERT_NE(sub.m_layout, nullptr);
	EXPECT_EQ(sub.m_layout, BT::GetVertexLayoutRegistry().Register(*sub.m_layout)) << "registered";
	ASSERT_EQ(sub.m_layout->m_strides.size(), 2u);
	// Three int16 values take 6 bytes and are padded to 8. The other attributes take 24, so a
	// vertex still has 32 bytes, now over two streams.
	EXPECT_EQ(sub.m_layout->m_strides[0], 8) << "pos and its pad";
	EXPECT_EQ(sub.m_layout->m_strides[1], 24);
	EXPECT_EQ(sub.m_layout->m_attrs[0].name, MOR::StrID("pos"));
	EXPECT_EQ(sub.m_layout->m_attrs[1].stream, 0u);
	for (uint32_t i = 2; i < sub.m_layout->m_attrs.size(); ++i)
		EXPECT_EQ(sub.m_layout->m_attrs[i].stream, 1u) << i;

	ASSERT_TRUE(sub.m_vertexBuffer);
	EXPECT_EQ(sub.m_vertexBuffer->m_desc.m_flags, 0x81u);
	EXPECT_EQ(sub.m_vertexBuffer->m_desc.BufferSize(), 3u * 8 + 3u * 24);
	const std::string vertices = Staged(sub.m_vertexBuffer.get());
	ASSERT_EQ(vertices.size(), 96u) << vertices;
	int16_t first[3], last[3];
	memcpy(first, vertices.data(), 6);
	// The streams lie one after the other in the buffer: positions in bytes 0 to 23, the rest in
	// 24 to 95. The third position therefore starts at 2 * 8 = 16.
	memcpy(last, vertices.data() + 16, 6);
	// The box's largest half size, 3, maps to 32767 and the other axes share that step: 1 / 3 *
	// 32767 = 10922.3 gives 10922, and 2 / 3 * 32767 = 21844.7 gives 21845.
	EXPECT_EQ(std::vector<int16_t>(first, first + 3), (std::vector<int16_t>{10922, 21845, 32767}));
	EXPECT_EQ(std::vector<int16_t>(last, last + 3), (std::vector<int16_t>{-10922, -21845, -32767}));

	ASSERT_TRUE(sub.m_indexBuffer);
	EXPECT_EQ(sub.m_indexBuffer->m_desc.m_flags, 0x101u);
	EXPECT_EQ(sub.m_indexBuffer->m_desc.m_format, MOR::fmt_uint16_c1);
	// The length is passed because the text starts with a zero byte and would otherwise end there.
	// The indices 0, 1, 2 are 16-bit with the low byte first.
	EXPECT_EQ(Staged(sub.m_indexBuffer.get()), std::string("\0\0\1\0\2\0", 6));
}

TEST_F(MeshUpload, WithoutShadowsOrDepthOnlyProgramEverythingIsStreamZero)
{
	// Either condition alone must not split the streams: the first round has the program but no
	// shadow, the second the shadow but no program.
	for (bool castsShadow : {false, true}) {
		SCOPED_TRACE(castsShadow);
		// Clear drops the last round's sub-meshes but keeps the material reference, which is used
		// again two lines on.
		m_mesh.Clear();
		ReadMesh();
		Material().m_renderFlags = castsShadow ? uint32_t(BT::rfCastShadow) : 0u;
		if (!castsShadow)
			AddDepthOnlyProgram(); // there, but not asked for
		MOR::ResourceEntry entry(0);
		m_mesh.OnLoaded(entry);
		const BT::SubMeshDev& sub = m_mesh.m_subMeshes[0];
		ASSERT_EQ(sub.m_layout->m_strides.size(), 1u);
		EXPECT_EQ(sub.m_layout->m_strides[0], 32);
		EXPECT_EQ(sub.m_vertexBuffer->m_desc.BufferSize(), 96u);
		// Takes the first round's program out of reach, so that the second finds none.
		m_device->m_shaderCache = nullptr;
	}
}

TEST_F(MeshUpload, ABadMaterialIndexOrAnUnloadedMaterialKeepsTheMeshOnTheCPU)
{
	ReadMesh();
	// The material has no sub-materials, so index 1 is out of range.
	m_mesh.m_subMeshes[0].m_materialIndex = 1;
	MOR::ResourceEntry entry(0);
	m_mesh.OnLoaded(entry);
	m_mesh.m_subMeshes[0].m_materialIndex = 0;
	m_mesh.m_material.Release();
	// This call needs the vertices that the first one left. The checks below cover both calls,
	// since an upload by either would have freed the vertices and left a pending queue.
	m_mesh.OnLoaded(entry);
	EXPECT_NE(m_mesh.m_subMeshes[0].m_vertices, nullptr);
	EXPECT_FALSE(m_mesh.m_subMeshes[0].m_vertexBuffer);
	EXPECT_EQ(m_loader->PendingQueue(), nullptr);
}

TEST_F(MeshUpload, TheQueueGoesToTheDeviceAtTheNextFrame)
{
	ReadMesh();
	MOR::ResourceEntry entry(0);
	m_mesh.OnLoaded(entry);
	BT::TSubmissionQueue* queue = m_loader->PendingQueue();
	ASSERT_NE(queue, nullptr);
	EXPECT_STREQ(queue->m_name, "MeshUpload");
	// At least one pass for the vertex buffer and one for the index buffer.
	EXPECT_GE(queue->m_items.size(), 2u);
	const size_t before = Graph().m_collecting.m_queues.size();
	m_loader->OnFrame();
	EXPECT_EQ(m_loader->PendingQueue(), nullptr);
	ASSERT_EQ(Graph().m_collecting.m_queues.size(), before + 1);
	EXPECT_EQ(Graph().m_collecting.m_queues.back(), queue);

	// A queue that stayed empty is dropped.
	std::vector<MOR::RCPtr<BT::TRenderPass>> none;
	// Even an empty list opens a queue. OnFrame then clears it without submitting, so the graph's
	// count stays at before + 1.
	m_loader->AddUploadPasses(none);
	ASSERT_NE(m_loader->PendingQueue(), nullptr);
	m_loader->OnFrame();
	EXPECT_EQ(m_loader->PendingQueue(), nullptr);
	EXPECT_EQ(Graph().m_collecting.m_queues.size(), before + 1);
}

} // namespace
