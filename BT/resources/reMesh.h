// Meshes: the geometry of one entity mesh file ('hmsh'), as sub-meshes with
// their own vertex layout, vertices, 16-bit triangle indices and material
// slot, an optional skeleton and bounds. The mesh type loader reads a mesh;
// once the resource manager has it, OnLoaded moves the geometry to the GPU:
// positions quantised to int16 steps around the mesh centre, each vertex
// split into the stream the depth-only program reads and a stream with the
// rest, copied through upload passes collected in the loader's "MeshUpload"
// queue.
//
// The file, after the persist-stream header (tag 'hmsh', a version), all
// little-endian:
//   box min, box max (3 f32 each), u32 sub-mesh count, the sub-mesh records,
//   u8 has-skeleton, the skeleton record when set (reSkeleton.h).
// A sub-mesh record:
//   i32 material index, i32 bone influences per vertex, u32 flags (bit 16:
//   an extra vector follows the indices), i32 vertex count, i32 index count,
//   the vertex layout body (reVertexLayout.h), u8 has-vertices, count x
//   stride bytes when set, u8 has-indices, count x u16 when set, the extra
//   vector (3 f32) when flagged; from version 10 the box (6 f32), the sphere
//   centre (3 f32) and radius (f32).
#pragma once
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "BT/device/reGFXResource.h"
#include "BT/resources/crResource.h"
#include "BT/resources/reSkeleton.h"
#include "MOR/streams/crPersist.h"

namespace BT {

class Material;
class TRenderPass;
class VertexLayout;
struct VertexQuantization;

inline constexpr uint32_t kMeshStreamTag = 0x686D7368; // 'hmsh'
// What a mesh load reports: damaged mesh or sub-mesh records (counts the
// stream cannot hold, bone indices beyond the skeleton, triangle indices
// beyond the vertices), a skeleton that cannot be made, a mesh without a
// material.
inline constexpr char kMeshPersistFailed[] = "BTMesh::Persist()";
inline constexpr char kSubMeshPersistFailed[] = "BTMesh::SubMesh::Persist";
inline constexpr char kMeshSkeletonAllocFailed[] = "BTMesh::Persist() - unable to allocate memory for skeleton";
inline constexpr char kMeshFailed[] = "Failed";

// Vertex and index storage: 16-byte aligned, freed as such.
struct MeshAlignedFree {
	void operator()(uint8_t* bytes) const { ::operator delete[](bytes, std::align_val_t(16)); }
};
using MeshBytes = std::unique_ptr<uint8_t[], MeshAlignedFree>;
// n bytes (one when n is 0); null when they cannot be had.
MeshBytes AllocateMeshBytes(uint64_t n);

// One sub-mesh as the file holds it.
class SubMesh {
public:
	virtual ~SubMesh() = default;

	// Reads one record (see above) of a stream of that version; the stream's
	// error, or kSubMeshPersistFailed for a record whose counts the stream
	// cannot hold, whose layout places an attribute outside stream 0 or
	// whose indices reach past its vertices.
	const char* Persist(MOR::PersistReadStream& stream);
	// The same, noting in boneBytesSeen (256 flags) every bone index the
	// vertices' "bi" bytes use, when it is not null.
	const char* Persist(MOR::PersistReadStream& stream, uint8_t* boneBytesSeen);

	MeshBytes m_vertices; // m_numVertices x the layout's stride of stream 0
	MeshBytes m_indices;  // m_numIndices x u16
	int32_t m_numVertices = 0;
	int32_t m_numIndices = 0; // three per triangle
	// Canonical, owned by the layout registry; null when the file's layout
	// had no attributes.
	const VertexLayout* m_layout = nullptr;
	int32_t m_bonesPerVertex = 0; // bytes of "bi" that count
	int32_t m_materialIndex = 0;  // 0: the mesh's material; k: its k-th sub-material
	int32_t m_id = 0;             // serial number given when read
	float m_extra[3] = {0, 0, 0};
	float m_boxMin[3] = {0, 0, 0};
	float m_boxMax[3] = {0, 0, 0};
	float m_sphereCentre[3] = {0, 0, 0};
	float m_sphereRadius = -1;

	const uint16_t* Indices() const { return reinterpret_cast<const uint16_t*>(m_indices.get()); }

private:
	const char* ReadVertices(MOR::PersistReadStream& stream, int32_t stride, uint8_t* boneBytesSeen);
};

class BTMesh;

// A sub-mesh with its GPU buffers.
class SubMeshDev : public SubMesh {
public:
	~SubMeshDev() override;

	MOR::RCPtr<GFXResource> m_vertexBuffer;
	MOR::RCPtr<GFXResource> m_indexBuffer;
	MOR::TResourceReference<> m_extraResource; // only released here
	BTMesh* m_mesh = nullptr;                  // set by the upload
};

// What a mesh file holds.
template <class TSubMesh>
class BTMeshPersistBase {
public:
	// The body after the header: bounds, sub-meshes, skeleton, then the
	// marking of the bones the vertices use. Errors: the stream's,
	// kMeshPersistFailed, kSubMeshPersistFailed, kMeshSkeletonAllocFailed,
	// kSkeletonInvalid.
	const char* Persist(MOR::PersistReadStream& stream);
	// Frees the skeleton and the sub-meshes and zeroes every field.
	void Clear();
	// The quantisation frame of the box: its centre, and the step that
	// spans the rounded-out extent in 2 x 32767 steps.
	void ComputeQuantization();
	// Scale 1 / step, offset -centre x scale.
	VertexQuantization GetQuantization() const;
	const Skeleton* GetSkeleton() const { return m_skeleton.get(); }
	int32_t GetNumVertices() const { return m_numVertices; }
	int32_t GetNumTris() const { return m_numTriangles; }

	int32_t m_numSubMeshes = 0;
	int32_t m_numVertices = 0;
	int32_t m_numTriangles = 0;
	std::unique_ptr<TSubMesh[]> m_subMeshes;
	float m_boxMin[3] = {__builtin_inff(), __builtin_inff(), __builtin_inff()};
	float m_boxMax[3] = {-__builtin_inff(), -__builtin_inff(), -__builtin_inff()};
	float m_sphereCentre[3] = {0, 0, 0};
	float m_sphereRadius = -1;
	float m_quantCentre[3] = {0, 0, 0};
	float m_quantStep = 0;
	std::unique_ptr<Skeleton> m_skeleton; // null for rigid meshes

private:
	// Marks the bones noted and their ancestors; kMeshPersistFailed for a
	// bone beyond the skeleton.
	const char* MarkUsedBones(const uint8_t* boneBytesSeen);
};

// A mesh resource.
class BTMesh : public MOR::IResource, public BTMeshPersistBase<SubMeshDev> {
public:
	class TMetadata;

	~BTMesh() override;

	// Reads the mesh file at path, computes the quantisation frame and finds
	// the material by the file name; null, or the error (the stream's, the
	// reader's, kMeshFailed without a material). A failed read leaves the
	// mesh cleared.
	const char* Load(const char* path);
	// The same over an opened stream; path names the mesh's file.
	const char* Load(MOR::PersistReadStream& stream, const char* path);

	// Writes each sub-mesh's bone count (bits 45-47) and whether its layout
	// has a "tangent" (bit 51) into the option flags of the material or
	// sub-material it draws with, when that has no shader of its own. False
	// at the first material index beyond the material's sub-materials.
	bool ApplyToMaterials(Material& material);

	// The GPU upload, once after a successful load.
	void OnLoaded(MOR::ResourceEntry& entry) override;
	// The material, once it is loaded.
	bool ForEachDependency(MOR::ResourceDependencyVisitor visitor) override;
	MOR::IResourceTypeLoader* GetTypeLoader() const override { return GetStaticTypeLoader(); }
	static MOR::IResourceTypeLoader* GetStaticTypeLoader();

	MOR::TResourceReference<Material> m_material;

private:
	void UploadSubMesh(SubMeshDev& sub, Material& material, const VertexQuantization& q,
					   std::vector<MOR::RCPtr<TRenderPass>>& passes);
};

// The material of a mesh file: the one the entity definitions give its file
// name (or, for the error meshes, their whole path), requested from the
// material manager (asynchronously on a resource request's thread, else
// loaded now); out is empty when there is none.
void GetMeshMaterial(const char* path, MOR::TResourceReference<Material>& out);

} // namespace BT
