// libFuzzer target of mesh files (built by tools/fuzz): the input is a whole
// 'hmsh' stream. A mesh that reads is then used as its upload would use it:
// its skinning bits applied, every sub-mesh's vertices converted into their
// packed form in a buffer of exactly the size its strides give, its
// triangle indices read against its vertices and its used bones walked, so
// that a mesh that passed the reader's checks and still addresses bytes
// outside its data shows as an overflow.
#include <cstdint>
#include <memory>
#include <string>

#include "BT/resources/reMesh.h"
#include "BT/resources/reVertexLayout.h"
#include "BT/shaders/reMaterial.h"
#include "MOR/images/crDataFormat.h"
#include "fuzz/fuzzBlocks.h"
#include "fuzz/fuzzSeeds.h"
#include "tools/meshFileWriter.h"

namespace {

// Wider packed vertices are read but not converted (the buffers would be the
// fuzzer's memory limit, not a finding).
constexpr uint64_t kMaxConvertedBytes = 1 << 24;

void ExerciseMeshSubMesh(const BT::SubMeshDev& sub, const BT::VertexQuantization& q)
{
	for (int32_t i = 0; i < sub.m_numIndices && sub.m_indices; ++i)
		if (sub.Indices()[i] >= sub.m_numVertices)
			__builtin_trap();
	if (!sub.m_layout || !sub.m_vertices)
		return;
	BT::VertexLayoutRegistry& registry = BT::GetVertexLayoutRegistry();
	const BT::VertexLayout* packed = registry.GetVariant(*sub.m_layout, BT::kVertexPacked);
	uint64_t bytes = 0;
	for (int32_t stride : packed->m_strides)
		bytes += uint64_t(stride) * uint64_t(sub.m_numVertices);
	if (bytes > kMaxConvertedBytes || packed->m_strides.size() != 1)
		return;
	std::unique_ptr<uint8_t[]> out(new uint8_t[bytes ? bytes : 1]);
	// The file's vertices hold stream 0 only, whatever strides it lists.
	uint8_t* src[BT::kMaxVertexStreams] = {sub.m_vertices.get()};
	uint8_t* dst[BT::kMaxVertexStreams] = {out.get()};
	registry.ConvertVertices(*sub.m_layout, src, *packed, dst, uint32_t(sub.m_numVertices), q);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	BT::MeshFile file;
	BT::MeshFileSubMesh sub;
	sub.layout = BT::MeshLayoutOf({{"pos", MOR::fmt_float32_c3}, {"normal", MOR::fmt_unorm8_bgra},
									 {"bi", MOR::fmt_uint8_c4}});
	sub.bonesPerVertex = 2;
	for (uint8_t v = 0; v < 3; ++v) {
		const float pos[3] = {float(v), 1, -1};
		const uint8_t bytes[8] = {1, 2, 3, 4, v, 1, 0, 0};
		BT::PutMeshValue(sub.vertices, pos);
		BT::PutMeshValue(sub.vertices, bytes);
	}
	sub.indices = {0, 1, 2};
	sub.flags = 0x10000;
	file.subMeshes = {sub, BT::MeshFileSubMesh()};
	file.hasSkeleton = true;
	file.skeleton.bones = {{"root", -1}, {"a", 0}, {"b", 1}};
	fuzz::Seeds seeds;
	for (uint16_t version : {6, 7, 10, 12}) {
		file.version = version;
		seeds.push_back({"v" + std::to_string(version), BT::WriteMeshFile(file)});
	}
	fuzz::WriteSeeds(seeds);
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	MOR::RCPtr<MOR::CMemBlock> block = fuzz::BlockOf(data, size);
	MOR::RCPtr<MOR::PersistReadStream> in;
	if (MOR::OpenPersistRead(in, block, BT::kMeshStreamTag, 4096, 0))
		return 0;
	BT::BTMesh mesh;
	if (mesh.Persist(*in)) {
		mesh.Clear();
		return 0;
	}
	mesh.ComputeQuantization();
	BT::Material material;
	mesh.ApplyToMaterials(material);
	const BT::VertexQuantization q = mesh.GetQuantization();
	for (int32_t s = 0; s < mesh.m_numSubMeshes; ++s)
		ExerciseMeshSubMesh(mesh.m_subMeshes[s], q);
	if (const BT::Skeleton* skeleton = mesh.GetSkeleton()) {
		std::vector<BT::TBoneTransform> pose(skeleton->GetBoneCount());
		std::vector<MOR::Matrix4> out(skeleton->GetBoneCount());
		skeleton->ComputeBoneMatrices(MOR::Matrix4::Identity(), pose.data(), out.data(), true);
	}
	return 0;
}
