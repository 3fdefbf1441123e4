// The mesh file writer: 'hmsh' streams and their skeleton records, field by
// field as the reader takes them (BT/resources/reMesh.h), in any version and
// with any damage, so that the system-content tool, test fixtures and
// benchmarks make meshes the way the engine reads them.
#pragma once
#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "BT/resources/reMesh.h"
#include "BT/resources/reVertexLayout.h"
#include "MOR/streams/crBlock.h"
#include "MOR/streams/crPersist.h"

namespace BT {

struct MeshFileSkeleton {
	std::string name = "skeleton";
	int32_t root = 0;
	int32_t value1 = 0, value2 = 0;
	std::vector<std::pair<std::string, int32_t>> bones; // name, parent
	std::vector<std::array<float, 16>> matrices;        // as stored; identity when missing
};

// A count the writer derives from the data given.
inline constexpr int32_t kMeshDerivedCount = INT32_MIN;

struct MeshFileSubMesh {
	int32_t materialIndex = 0;
	int32_t bonesPerVertex = 0;
	uint32_t flags = 0;
	VertexLayout layout; // placed
	int32_t numVertices = kMeshDerivedCount; // vertices.size() / stride
	std::string vertices;
	bool hasVertices = true;
	std::vector<uint16_t> indices;
	int32_t numIndices = kMeshDerivedCount; // indices.size()
	bool hasIndices = true;
	float extra[3] = {0, 0, 0};
	float box[6] = {0, 0, 0, 0, 0, 0};
	float sphere[4] = {0, 0, 0, -1};
};

struct MeshFile {
	uint16_t version = 12;
	float boxMin[3] = {-1, -2, -3};
	float boxMax[3] = {1, 2, 3};
	std::vector<MeshFileSubMesh> subMeshes;
	bool hasSkeleton = false;
	MeshFileSkeleton skeleton;
};

inline VertexLayout MeshLayoutOf(std::initializer_list<std::pair<const char*, uint32_t>> attrs)
{
	std::vector<VertexAttr> list;
	for (const auto& [name, format] : attrs) {
		VertexAttr a;
		a.name = MOR::StrID(name);
		a.format = format;
		list.push_back(a);
	}
	return VertexLayout(MOR::StrID("mesh"), list.data(), uint32_t(list.size()));
}

// The record of a skeleton in a stream of that version.
inline const char* WriteMeshSkeleton(MOR::PersistWriteStream& out, const MeshFileSkeleton& s, uint16_t version)
{
	auto index = [&](int32_t value) { return version >= 7 ? out.Write(int16_t(value)) : out.Write(value); };
	const char* error = out.WriteString(s.name);
	error = error ? error : out.Write(uint32_t(s.bones.size()));
	error = error ? error : index(s.root);
	error = error ? error : out.Write(s.value1);
	if (version >= 11)
		error = error ? error : out.Write(s.value2);
	for (const auto& [name, parent] : s.bones) {
		error = error ? error : out.WriteString(name);
		error = error ? error : index(parent);
	}
	for (size_t i = 0; i < s.bones.size(); ++i) {
		std::array<float, 16> m = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
		if (i < s.matrices.size())
			m = s.matrices[i];
		error = error ? error : out.Write(m);
	}
	return error;
}

inline const char* WriteMeshBody(MOR::PersistWriteStream& out, const MeshFile& f)
{
	const char* error = out.Write(f.boxMin);
	error = error ? error : out.Write(f.boxMax);
	error = error ? error : out.Write(uint32_t(f.subMeshes.size()));
	for (const MeshFileSubMesh& sub : f.subMeshes) {
		VertexLayout layout = sub.layout;
		const int32_t stride = layout.m_strides.size() ? layout.m_strides[0] : 0;
		const int32_t vertices = sub.numVertices != kMeshDerivedCount ? sub.numVertices
													  : (stride ? int32_t(sub.vertices.size() / stride) : 0);
		const int32_t indices = sub.numIndices != kMeshDerivedCount ? sub.numIndices : int32_t(sub.indices.size());
		error = error ? error : out.Write(sub.materialIndex);
		error = error ? error : out.Write(sub.bonesPerVertex);
		error = error ? error : out.Write(sub.flags);
		error = error ? error : out.Write(vertices);
		error = error ? error : out.Write(indices);
		error = error ? error : layout.Persist(out);
		error = error ? error : out.Write(uint8_t(sub.hasVertices));
		if (sub.hasVertices)
			error = error ? error : out.WriteBytes(sub.vertices.data(), sub.vertices.size());
		error = error ? error : out.Write(uint8_t(sub.hasIndices));
		if (sub.hasIndices)
			error = error ? error : out.WriteBytes(sub.indices.data(), sub.indices.size() * 2);
		if (sub.flags & 0x10000)
			error = error ? error : out.Write(sub.extra);
		if (f.version >= 10) {
			error = error ? error : out.Write(sub.box);
			error = error ? error : out.Write(sub.sphere);
		}
	}
	error = error ? error : out.Write(uint8_t(f.hasSkeleton));
	if (f.hasSkeleton)
		error = error ? error : WriteMeshSkeleton(out, f.skeleton, f.version);
	return error;
}

// The whole file, header included; empty when writing failed.
inline std::string WriteMeshFile(const MeshFile& f)
{
	MOR::RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock();
	{
		MOR::RCPtr<MOR::PersistWriteStream> out;
		if (MOR::OpenPersistWrite(out, block, kMeshStreamTag, f.version, 4096, 0) || WriteMeshBody(*out, f) ||
			out->Finish())
			return {};
	}
	std::string bytes(block->GetSize(), '\0');
	block->Read(0, bytes.data(), bytes.size());
	return bytes;
}

// A read stream over file bytes; null when the header does not open.
inline MOR::RCPtr<MOR::PersistReadStream> OpenMeshBytes(const std::string& bytes, uint32_t tag = kMeshStreamTag)
{
	MOR::RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock();
	block->SetSize(bytes.size());
	block->Write(0, bytes.data(), bytes.size());
	MOR::RCPtr<MOR::PersistReadStream> in;
	if (MOR::OpenPersistRead(in, block, tag, 4096, 0))
		return nullptr;
	return in;
}

// Appends a value's bytes.
template <class T>
void PutMeshValue(std::string& bytes, const T& value)
{
	bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
}

} // namespace BT
