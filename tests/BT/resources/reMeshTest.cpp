/*
 * Writes small mesh files in memory, some of them damaged or of older versions, and checks what
 * the mesh makes of them. The helpers build a skinned triangle and a four-bone skeleton, which the
 * tests alter before ReadMesh turns them into bytes and runs Persist. Later tests go on to Load,
 * which also finds the material by the file's name, and to the flags and dependencies that tie a
 * mesh to its materials. Those share the process's resource manager, entity tables and material
 * manager, so rows and names set by one test can be seen by another.
 */
#include "BT/resources/reMesh.h"

#include <gtest/gtest.h>

#include <cmath>

#include "BT/resources/reVertexLayout.h"
#include "BT/shaders/reMaterial.h"
#include "MOR/images/crDataFormat.h"
#include "VEX/entities/geEntity.h"
#include "tools/meshFileWriter.h"

namespace {

using BT::MeshFile;
using BT::MeshFileSubMesh;

// One triangle of three vertices in a layout of position and bone indices.
MeshFileSubMesh SkinnedTriangle(uint8_t bone, int32_t bonesPerVertex = 1)
{
	MeshFileSubMesh sub;
	sub.layout = BT::MeshLayoutOf({{"pos", MOR::fmt_float32_c3}, {"bi", MOR::fmt_uint8_c4}});
	sub.bonesPerVertex = bonesPerVertex;
	for (int v = 0; v < 3; ++v) {
		const float pos[3] = {float(v), 0, 0};
		BT::PutMeshValue(sub.vertices, pos);
		// The three spare slots name bone 3, so that bone is marked as used only if more than one
		// index per vertex is counted.
		const uint8_t bones[4] = {bone, 3, 3, 3};
		BT::PutMeshValue(sub.vertices, bones);
	}
	sub.indices = {0, 1, 2};
	return sub;
}

// Bones 0 (root) <- 1 <- 2, and 3 beside 1.
MeshFile SkinnedMesh(uint8_t bone, int32_t bonesPerVertex = 1)
{
	MeshFile f;
	f.subMeshes.push_back(SkinnedTriangle(bone, bonesPerVertex));
	f.hasSkeleton = true;
	// Each pair is a name and the index of the parent, with -1 for none.
	f.skeleton.bones = {{"root", -1}, {"arm", 0}, {"hand", 1}, {"leg", 0}};
	return f;
}

const char* ReadMesh(const MeshFile& f, BT::BTMesh& mesh)
{
	const std::string bytes = BT::WriteMeshFile(f);
	MOR::RCPtr<MOR::PersistReadStream> in = BT::OpenMeshBytes(bytes);
	// Null means success, as with Persist itself. The text for a stream that did not open differs
	// from the errors the tests expect, so it shows up as a failure.
	return in ? mesh.Persist(*in) : "unopened";
}

std::vector<uint8_t> UsedBones(const BT::BTMesh& mesh)
{
	std::vector<uint8_t> used;
	// The mesh must have a skeleton, as the pointer is not checked here.
	for (const BT::Skeleton::Bone& bone : mesh.GetSkeleton()->m_bones)
		used.push_back(bone.m_used);
	return used;
}

TEST(MeshFile, ReadsBoundsSubMeshesAndTheSkeleton)
{
	const std::string bytes = BT::WriteMeshFile(SkinnedMesh(2));
	ASSERT_GE(bytes.size(), 4u);
	EXPECT_EQ(bytes.substr(0, 4), std::string("\x68\x73\x6D\x68", 4));

	BT::BTMesh mesh;
	ASSERT_EQ(ReadMesh(SkinnedMesh(2), mesh), nullptr);
	EXPECT_EQ(mesh.m_numSubMeshes, 1);
	EXPECT_EQ(mesh.m_numVertices, 3);
	EXPECT_EQ(mesh.m_numTriangles, 1);
	const BT::SubMeshDev& sub = mesh.m_subMeshes[0];
	ASSERT_NE(sub.m_layout, nullptr);
	EXPECT_EQ(sub.m_layout, BT::GetVertexLayoutRegistry().Register(SkinnedTriangle(0).layout)) << "canonical";
	EXPECT_EQ(sub.Indices()[2], 2);
	EXPECT_EQ(reinterpret_cast<uintptr_t>(sub.m_vertices.get()) % 16, 0u);
	// The mesh's box runs from (-1, -2, -3) to (1, 2, 3), so the sphere reaches from the centre to
	// a corner: 1 + 4 + 9 = 14.
	EXPECT_FLOAT_EQ(mesh.m_sphereRadius, std::sqrt(14.0f));
	EXPECT_EQ(mesh.m_sphereCentre[2], 0);
	// The vertices reach x = 2, yet the stored 0 stays: a sub-mesh's bounds are not worked out
	// again from its vertices.
	EXPECT_EQ(sub.m_boxMax[0], 0) << "stored bounds read as stored";
	EXPECT_EQ(sub.m_sphereRadius, -1);

	// Bone 2 and its chain are used; the leg is not.
	EXPECT_EQ(UsedBones(mesh), (std::vector<uint8_t>{1, 1, 1, 0}));
	EXPECT_EQ(mesh.GetSkeleton()->FindBone(MOR::StrID("leg")), 3);
}

TEST(MeshFile, OnlyTheCountedBoneIndicesMarkBones)
{
	BT::BTMesh one, two;
	ASSERT_EQ(ReadMesh(SkinnedMesh(1, 1), one), nullptr);
	EXPECT_EQ(UsedBones(one), (std::vector<uint8_t>{1, 1, 0, 0}));
	// Two counted slots hold bones 1 and 3. Marking climbs to the parents, so 1 and 3 both mark
	// the root, while the hand, a child of 1, stays unused.
	ASSERT_EQ(ReadMesh(SkinnedMesh(1, 2), two), nullptr);
	EXPECT_EQ(UsedBones(two), (std::vector<uint8_t>{1, 1, 0, 1}));

	MeshFile rigid = SkinnedMesh(2);
	// The vertices still carry bone indices, but with no skeleton in the file there is nothing to
	// check them against or to mark.
	rigid.hasSkeleton = false;
	BT::BTMesh mesh;
	ASSERT_EQ(ReadMesh(rigid, mesh), nullptr);
	EXPECT_EQ(mesh.GetSkeleton(), nullptr);
}

TEST(MeshFile, OldVersionsReadAsTheyWereWritten)
{
	// Version 7 kept byte normals and BGRA colours with red and blue swapped.
	auto withNormal = [](uint16_t version) {
		MeshFile f;
		f.version = version;
		MeshFileSubMesh sub;
		sub.layout = BT::MeshLayoutOf({{"pos", MOR::fmt_float32_c3}, {"normal", MOR::fmt_unorm8_bgra}});
		for (int v = 0; v < 2; ++v) {
			const float pos[3] = {0, 0, 0};
			const uint8_t normal[4] = {1, 2, 3, 4};
			BT::PutMeshValue(sub.vertices, pos);
			BT::PutMeshValue(sub.vertices, normal);
		}
		// Element 3 of the box is the largest x. Only version 10 gives these bounds back; versions
		// 7 to 9 read as 0 and a radius of -1.
		sub.box[3] = 5;
		sub.sphere[3] = 2;
		f.subMeshes.push_back(sub);
		return f;
	};
	struct Case {
		uint16_t version;
		uint8_t first;
		uint32_t format;
		float boxMax, radius;
	} cases[] = {{7, 3, MOR::fmt_unorm8_c4, 0, -1},
				 {8, 1, MOR::fmt_unorm8_bgra, 0, -1},
				 {9, 1, MOR::fmt_unorm8_bgra, 0, -1},
				 {10, 1, MOR::fmt_unorm8_bgra, 5, 2}};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.version);
		BT::BTMesh mesh;
		ASSERT_EQ(ReadMesh(withNormal(c.version), mesh), nullptr);
		const BT::SubMeshDev& sub = mesh.m_subMeshes[0];
		for (int v = 0; v < 2; ++v) {
			// A vertex is 16 bytes, with the normal after the 12 bytes of position. Both vertices
			// are checked, so a swap that stopped after the first would show.
			const uint8_t* normal = sub.m_vertices.get() + v * 16 + 12;
			EXPECT_EQ(normal[0], c.first);
			// Bytes 0 and 2 hold 1 and 3 in some order, so they add up to 4: version 7 gives 3
			// then 1, the later ones 1 then 3.
			EXPECT_EQ(normal[2], 4 - c.first);
		}
		EXPECT_EQ(sub.m_layout->m_attrs[1].format, c.format);
		EXPECT_EQ(sub.m_boxMax[0], c.boxMax);
		EXPECT_EQ(sub.m_sphereRadius, c.radius);
	}
}

TEST(MeshFile, ALayoutWithoutAttributesHoldsNoVertexBytes)
{
	MeshFile f;
	MeshFileSubMesh sub;
	// With no vertex bytes to count from, the number is given outright. It still bounds the
	// triangle: index 4 is valid for five vertices.
	sub.numVertices = 5;
	sub.indices = {4, 0, 1};
	sub.flags = 0x10000;
	sub.extra[1] = 2.5f;
	f.subMeshes.push_back(sub);
	BT::BTMesh mesh;
	ASSERT_EQ(ReadMesh(f, mesh), nullptr);
	const BT::SubMeshDev& read = mesh.m_subMeshes[0];
	EXPECT_EQ(read.m_layout, nullptr);
	EXPECT_NE(read.m_vertices, nullptr) << "one byte for no bytes";
	EXPECT_EQ(read.m_numVertices, 5);
	EXPECT_EQ(read.Indices()[0], 4) << "what follows reads in place";
	EXPECT_EQ(read.m_extra[1], 2.5f);
}

TEST(MeshFile, DamagedFilesFailWithTheirRecordsError)
{
	// Each case spoils one value of a good file, at the edge where it can be: bone 4 of bones 0 to
	// 3, index 3 of three vertices. The cycle runs 0, 2, 1 and back to 0. The huge counts also
	// overflow 32-bit sizes: 0x40000000 two-byte indices need 0x80000000 bytes, one more than an
	// int32 holds.
	struct Case {
		const char* name;
		void (*damage)(MeshFile& f);
		const char* error;
	} cases[] = {
		{"a bone index beyond the skeleton", [](MeshFile& f) { f.subMeshes[0] = SkinnedTriangle(4); },
		 BT::kMeshPersistFailed},
		{"a parent cycle", [](MeshFile& f) { f.skeleton.bones[0].second = 2; }, BT::kSkeletonInvalid},
		{"a triangle index beyond the vertices", [](MeshFile& f) { f.subMeshes[0].indices[1] = 3; },
		 BT::kSubMeshPersistFailed},
		{"more vertices than bytes", [](MeshFile& f) { f.subMeshes[0].numVertices = 0x7FFFFFFF; },
		 BT::kSubMeshPersistFailed},
		{"more indices than bytes", [](MeshFile& f) { f.subMeshes[0].numIndices = 0x40000000; },
		 BT::kSubMeshPersistFailed},
		{"a negative vertex count", [](MeshFile& f) { f.subMeshes[0].numVertices = -3; }, BT::kSubMeshPersistFailed},
		{"an attribute beyond stream 0",
		 [](MeshFile& f) {
			 BT::VertexLayout& layout = f.subMeshes[0].layout;
			 layout.m_attrs[1].stream = 1;
			 layout.m_attrs[1].offset = -1;
			 // The strides are worked out again because the attribute has moved to another stream.
			 layout.ComputeStrides();
		 },
		 BT::kSubMeshPersistFailed},
	};
	for (const Case& c : cases) {
		MeshFile f = SkinnedMesh(2);
		c.damage(f);
		BT::BTMesh mesh;
		EXPECT_STREQ(ReadMesh(f, mesh), c.error) << c.name;
	}

	// A sub-mesh count the stream cannot hold, and a file cut short.
	std::string bytes = BT::WriteMeshFile(SkinnedMesh(2));
	std::string counted = bytes;
	const uint32_t many = 0x10000000;
	// The count stands at byte 32, after 8 bytes and 24 more. It is refused with the mesh's own
	// error, not a sub-mesh's, while the shortened file passes on the stream's error.
	memcpy(counted.data() + 8 + 24, &many, 4);
	const std::string cut = bytes.substr(0, bytes.size() - 10);
	const std::pair<const std::string*, const char*> files[] = {{&counted, BT::kMeshPersistFailed},
																 {&cut, MOR::kEndOfStream}};
	for (const auto& [file, error] : files) {
		MOR::RCPtr<MOR::PersistReadStream> in = BT::OpenMeshBytes(*file);
		ASSERT_TRUE(in);
		BT::BTMesh mesh;
		EXPECT_STREQ(mesh.Persist(*in), error);
	}
}

TEST(MeshFile, QuantisationSpansTheBoxInInt16Steps)
{
	BT::BTMesh mesh;
	ASSERT_EQ(ReadMesh(SkinnedMesh(0), mesh), nullptr);
	mesh.ComputeQuantization();
	EXPECT_EQ(mesh.m_quantCentre[0], 0);
	EXPECT_EQ(mesh.m_quantCentre[1], 0);
	EXPECT_EQ(mesh.m_quantCentre[2], 0);
	// The longest side is 6, from -3 to 3 on z, and its half spans 32767 steps. One step serves
	// the three axes.
	EXPECT_EQ(mesh.m_quantStep, 6 * 0.5f / 32767);

	// Rounded outwards: a box of 0.2 to 2.6 on x spans 0 .. 3 around 1.4.
	mesh.m_boxMin[0] = 0.25f;
	mesh.m_boxMax[0] = 2.75f;
	mesh.m_boxMin[1] = mesh.m_boxMin[2] = 1;
	mesh.m_boxMax[1] = mesh.m_boxMax[2] = 1;
	mesh.ComputeQuantization();
	EXPECT_EQ(mesh.m_quantCentre[0], 1.5f);
	// The half size 1.25 is rounded out to 2 on either side of the centre 1.5, so the step is 4 *
	// 0.5 / 32767. Rounding applies to the distances from the centre, not to the box's corners.
	EXPECT_EQ(mesh.m_quantStep, (std::ceil(1.25f) - std::floor(-1.25f)) * 0.5f / 32767);
}

// Materials with sub-materials that are resources of their own.
struct MaterialFixture {
	MaterialFixture(int32_t subMaterials)
	{
		material.m_subMaterialCount = subMaterials;
		material.m_subMaterials.resize(size_t(subMaterials));
		for (int32_t i = 0; i < subMaterials; ++i) {
			const std::string name = "MeshTest/sub" + std::to_string(i) + ".mtl";
			const MOR::TResourceReference<> added = MOR::GetResourceManager().AddResource(
				MOR::StrID(name.c_str()).m_id, std::make_unique<BT::Material>());
			// The vector counts from 0 but GetSubMaterial from 1, so Sub(1) is the resource named
			// "MeshTest/sub0.mtl".
			material.m_subMaterials[size_t(i)] = MOR::TResourceReference<BT::Material>::FromEntry(added.GetEntry());
		}
	}
	BT::Material& Sub(int32_t k) { return *material.GetSubMaterial(k); }

	BT::Material material;
};

TEST(MeshMaterials, SkinningBitsGoToTheMaterialEachSubMeshDrawsWith)
{
	MeshFile f = SkinnedMesh(0, 3);
	f.subMeshes.push_back(SkinnedTriangle(0, 2));
	f.subMeshes.back().materialIndex = 2;
	f.subMeshes.back().layout = BT::MeshLayoutOf(
		{{"pos", MOR::fmt_float32_c3}, {"bi", MOR::fmt_uint8_c4}, {"tangent", MOR::fmt_unorm8_c4}});
	f.subMeshes.back().vertices.clear();
	f.subMeshes.back().numVertices = 3;
	// Zeros will do, as only the layout matters here: 12 + 4 + 4 = 20 bytes for each of three
	// vertices.
	f.subMeshes.back().vertices.resize(3 * 20);
	BT::BTMesh mesh;
	ASSERT_EQ(ReadMesh(f, mesh), nullptr);

	MaterialFixture fixture(2);
	constexpr uint64_t kTangents = uint64_t(1) << 51;
	// Starts with stale bits on purpose. The bone count at bit 45 must be replaced, since merging
	// 3 into 7 would leave 7, and the tangent bit must go because the first sub-mesh has no
	// tangents. Bit 0 is not the mesh's and stays.
	fixture.material.m_shaderFlags[0] = kTangents | (uint64_t(7) << 45) | 1;
	fixture.Sub(1).m_shader = MOR::StrID("Own.fx"); // untouched: it has a shader of its own
	fixture.Sub(1).m_shaderFlags[0] = 5;
	ASSERT_TRUE(mesh.ApplyToMaterials(fixture.material));
	EXPECT_EQ(fixture.material.m_shaderFlags[0], (uint64_t(3) << 45) | 1);
	// The second sub-mesh has material index 2, two bones per vertex and tangents, so both bits
	// and count go to that sub-material.
	EXPECT_EQ(fixture.Sub(2).m_shaderFlags[0], (uint64_t(2) << 45) | kTangents);
	EXPECT_EQ(fixture.Sub(1).m_shaderFlags[0], 5u);

	mesh.m_subMeshes[1].m_materialIndex = 3;
	EXPECT_FALSE(mesh.ApplyToMaterials(fixture.material)) << "only two sub-materials";
}

// A material manager that answers with the resources of the manager.
struct MeshTestMaterials final : BT::IMaterialManager {
	// The global follows this object's lifetime, so only one may live at a time.
	MeshTestMaterials() { BT::g_MaterialManager.store(this); }
	~MeshTestMaterials() override { BT::g_MaterialManager.store(nullptr); }
	void LoadSystemTextures() override {}
	void RequestMaterial(MOR::TResourceReference<BT::Material>& out, const char* path, bool async) override
	{
		m_asked.push_back(path);
		m_async = async;
		// The entry may have no material loaded yet; Load needs only the reference.
		out = MOR::TResourceReference<BT::Material>::FromEntry(
			MOR::GetResourceManager().GetEntry(MOR::StrID(path).m_id, true));
	}
	const char* SaveAll(int32_t) override { return nullptr; }

	std::vector<std::string> m_asked;
	// Starts as true so that a false seen later must come from a request.
	bool m_async = true;
};

TEST(MeshMaterials, AMeshFindsItsMaterialByItsFileName)
{
	auto& table = VEX::GetEntityTables().m_meshMaterials;
	table["crate_mesh.qdm"] = "Materials/crate.mtl";
	table["bare_mesh.qdm"] = "";
	table["System/Error/error_mesh.qdm"] = "Materials/crate.mtl"; // a row of the error meshes' kind
	const std::string bytes = BT::WriteMeshFile(SkinnedMesh(0));
	// Both kinds of slash end a folder. A row keyed by a whole path matches that path alone, so
	// "Other/error_mesh.qdm" finds nothing, and an empty material name fails like a missing row.
	struct Case {
		const char* path;
		bool manager;
		const char* error;
	} cases[] = {
		{"Meshes/crate_mesh.qdm", true, nullptr},
		{"Meshes\\sub\\crate_mesh.qdm", true, nullptr},
		{"crate_mesh.qdm", false, BT::kMeshFailed},
		{"Meshes/bare_mesh.qdm", true, BT::kMeshFailed},
		{"Meshes/unknown_mesh.qdm", true, BT::kMeshFailed},
		{"System/Error/error_mesh.qdm", true, nullptr},
		{"Other/error_mesh.qdm", true, BT::kMeshFailed},
	};
	for (const Case& c : cases) {
		// Made anew for each case, so the list of requests starts empty and the global is null
		// where no manager is wanted.
		std::optional<MeshTestMaterials> materials;
		if (c.manager)
			materials.emplace();
		BT::BTMesh mesh;
		MOR::RCPtr<MOR::PersistReadStream> in = BT::OpenMeshBytes(bytes);
		EXPECT_STREQ(mesh.Load(*in, c.path), c.error) << c.path;
		EXPECT_EQ(bool(mesh.m_material), c.error == nullptr) << c.path;
		if (!c.error) {
			EXPECT_EQ(materials->m_asked, std::vector<std::string>{"Materials/crate.mtl"});
			EXPECT_FALSE(materials->m_async) << "loaded now off the request thread";
			EXPECT_GT(mesh.m_quantStep, 0);
		}
	}
	table.erase("crate_mesh.qdm");
	table.erase("bare_mesh.qdm");

	// A failed read leaves nothing behind.
	BT::BTMesh mesh;
	// The table row and the manager are both gone by now, yet the error is the stream's: reading
	// comes before the search for a material.
	MOR::RCPtr<MOR::PersistReadStream> in = BT::OpenMeshBytes(bytes.substr(0, bytes.size() - 1));
	EXPECT_STREQ(mesh.Load(*in, "Meshes/crate_mesh.qdm"), MOR::kEndOfStream);
	EXPECT_EQ(mesh.m_numSubMeshes, 0);
	EXPECT_EQ(mesh.GetSkeleton(), nullptr);
}

TEST(MeshMaterials, TheMaterialIsADependencyOnceLoaded)
{
	BT::BTMesh mesh;
	int visits = 0;
	// Captures the mesh by reference, so it compares with the material set at the time of the
	// visit. Its false must come back as the result of ForEachDependency, which is true when
	// nothing is visited.
	auto visit = [&](const MOR::TResourceReference<>& dependency, bool flag) {
		++visits;
		EXPECT_TRUE(flag);
		EXPECT_EQ(dependency.GetEntry(), mesh.m_material.GetEntry());
		return false;
	};
	EXPECT_TRUE(mesh.ForEachDependency(visit));
	mesh.m_material = MOR::TResourceReference<BT::Material>::FromEntry(
		MOR::GetResourceManager().GetEntry(MOR::StrID("MeshTest/unloaded.mtl").m_id, true));
	EXPECT_TRUE(mesh.ForEachDependency(visit)) << "not loaded yet";
	EXPECT_EQ(visits, 0);
	const MOR::TResourceReference<> added = MOR::GetResourceManager().AddResource(
		MOR::StrID("MeshTest/loaded.mtl").m_id, std::make_unique<BT::Material>());
	mesh.m_material = MOR::TResourceReference<BT::Material>::FromEntry(added.GetEntry());
	EXPECT_FALSE(mesh.ForEachDependency(visit));
	EXPECT_EQ(visits, 1);
}

} // namespace
