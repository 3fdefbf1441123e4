// Fixtures of the mesh render-object tests: meshes and materials made in
// memory and loaded through the resource manager under names the tests
// choose, and render data of one or more levels over them.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BT/resources/reMesh.h"
#include "BT/shaders/reMaterial.h"
#include "VEX/entities/geEntityRender.h"
#include "tests/BT/resources/resourceTestSupport.h"

namespace test {

// What a test material differs in.
struct MeshMaterialDesc {
	int32_t specialType = BT::stNone;
	int32_t blendType = BT::btNone;
	uint32_t renderFlags = BT::rfDepthWrite;
	uint64_t shaderFlags = 0;
	int32_t vertexNoise = BT::vnNone;
	int32_t decalGroup = BT::dgDefault;
};

// Makes each resource by the maker registered under its name.
struct MeshFixtureLoader : FakeLoaderBase {
	MOR::StrID GetTypeId() const override { return MOR::StrID("MeshFixtureResource"); }
	const char* Load(std::unique_ptr<MOR::IResource>& out, MOR::ResourceEntry& entry) override
	{
		auto maker = makers.find(MOR::StrID(entry.m_id).Text());
		if (maker != makers.end())
			out = maker->second();
		return nullptr;
	}
	std::map<std::string, std::function<std::unique_ptr<MOR::IResource>()>> makers;
};

inline MeshFixtureLoader& MeshFixtures()
{
	static MeshFixtureLoader loader;
	return loader;
}

template <class T>
MOR::TResourceReference<T> LoadMeshFixture(const std::string& name)
{
	const MOR::HResourceID id = MOR::StrID(name.c_str()).m_id;
	ResolveTo(id, MeshFixtures());
	MOR::TResourceReference<T> ref;
	MOR::TResourceReference<T>::FromId(id, ref);
	return ref;
}

// A loaded material; names are unique per call.
inline MOR::TResourceReference<BT::Material> MakeMeshMaterial(const MeshMaterialDesc& desc)
{
	static int serial = 0;
	const std::string name = "meshFixture/material" + std::to_string(++serial) + ".mtl";
	MeshFixtures().makers[name] = [desc, name]() {
		auto material = std::make_unique<BT::Material>();
		material->m_name = MOR::StrID(name.c_str());
		material->m_shader = MOR::StrID("MeshFixtureShader"); // keeps the mesh from writing its options
		material->m_specialType = desc.specialType;
		material->m_blendType = desc.blendType;
		material->m_renderFlags = desc.renderFlags;
		material->m_shaderFlags[0] = desc.shaderFlags;
		material->m_vertexNoise = desc.vertexNoise;
		material->m_decalGroup = desc.decalGroup;
		material->m_serial = serial;
		return material;
	};
	return LoadMeshFixture<BT::Material>(name);
}

// A loaded mesh of one part per material, all with the first as the mesh's
// material (parts index it and its sub-materials: none here, so each part
// draws the mesh's material), bounds of radius 1 around centre.
inline MOR::TResourceReference<BT::BTMesh> MakeFixtureMesh(const MOR::TResourceReference<BT::Material>& material,
	int32_t parts = 1, const float (&centre)[3] = {0, 0, 0}, float radius = 1.0f)
{
	static int serial = 0;
	const std::string name = "meshFixture/mesh" + std::to_string(++serial) + ".mesh";
	const float c[3] = {centre[0], centre[1], centre[2]};
	MeshFixtures().makers[name] = [material, parts, c, radius]() {
		auto mesh = std::make_unique<BT::BTMesh>();
		mesh->m_material.Assign(material);
		mesh->m_numSubMeshes = parts;
		mesh->m_subMeshes = std::make_unique<BT::SubMeshDev[]>(size_t(parts));
		for (int32_t i = 0; i < parts; ++i) {
			BT::SubMeshDev& part = mesh->m_subMeshes[i];
			part.m_id = 100 + i;
			part.m_numVertices = 100;
			part.m_numIndices = 300;
			std::copy(c, c + 3, part.m_sphereCentre);
			part.m_sphereRadius = radius;
		}
		std::copy(c, c + 3, mesh->m_sphereCentre);
		mesh->m_sphereRadius = radius;
		return mesh;
	};
	return LoadMeshFixture<BT::BTMesh>(name);
}

// Render data of one level per mesh, with the switch distances given.
inline std::unique_ptr<BT::StateRenderData> MakeMeshData(
	const std::vector<MOR::TResourceReference<BT::BTMesh>>& meshes, const std::vector<int32_t>& distances = {})
{
	auto data = std::make_unique<BT::StateRenderData>();
	data->m_lods.resize(meshes.size());
	for (size_t i = 0; i < meshes.size(); ++i) {
		data->m_lods[i].m_mesh.Assign(meshes[i]);
		data->m_lods[i].m_distance = i < distances.size() ? distances[i] : 0;
	}
	return data;
}

} // namespace test
