// Mesh blending and material blending for scripts.
//
// async.AsyncMeshBlend(mode, destination, lod, entity1, weight1, ...,
// entity5, weight5) blends the positions and normal frames of up to five
// entities' meshes into the destination entity's mesh on the GPU: the
// sources' buffers are read back, unpacked to floats, blended on the op's
// own thread (vertices of further sources matched to the first's by nearest
// texture coordinate), packed in the first source's quantisation frame and
// uploaded over the destination's buffers. Every user of the destination
// mesh sees the blend until the mesh is reloaded.
//
// SetMaterialBlendMaterials(target, base, weight1, material1, weight2,
// material2) gives the target the base blend material's shading state and
// two blend slots weighted in percent, applied at the next delayed flush.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "BT/resources/reMesh.h"
#include "BT/resources/reVertexLayout.h"
#include "BT/shaders/reMaterial.h"
#include "VEX/serial/asyncLuaOp.h"
#include "lua.hpp"

namespace BT {
class TSubmissionQueue;
}

namespace VEX {

inline constexpr char kMeshBlendParamsName[] = "VEX::AsyncMeshBlend::ReadParams";
inline constexpr char kMeshBlendLayoutMismatch[] = "Vertex layout mismatch";
inline constexpr char kMeshBlendInvalidMesh[] = "Invalid mesh";
inline constexpr char kMeshBlendExiting[] = "exiting";

inline constexpr char kSetMaterialBlendName[] = "VEX::l_SetMaterialBlendMaterials";

class AsyncMeshBlend final : public AsyncThreadOp {
public:
	// Blend slots 0-3 and the texture coordinate that matches vertices.
	enum EAttr { kPos, kNormal, kTangent, kBinormal, kTexCoord, kAttrCount };

	// One mesh taking part. Pending GPU callbacks hold a reference each, so
	// the record outlives an op that ended first.
	struct MeshData : std::enable_shared_from_this<MeshData> {
		MOR::TResourceReference<BT::BTMesh> m_meshRef;
		int32_t m_subMeshIndex = 0;
		MOR::TResourceReference<BT::Material> m_materialRef;
		float m_weight = 0;
		// The sub-mesh's vertices in the unpacked variant of its layout.
		std::vector<float> m_unpackedVertices;
		BT::VertexView m_view;
		int32_t m_attrIndex[kAttrCount] = {-1, -1, -1, -1, -1};
		std::vector<uint16_t> m_indexData;
		// Set once by the render side (release), polled by the op (acquire).
		std::atomic<bool> m_verticesReady{false};
		std::atomic<bool> m_indicesReady{false};
		std::atomic<bool> m_meshUpdated{false};

		// Mesh loaded with a sub-mesh, material loaded, weight above 0.001.
		bool IsValid() const;
		// The sub-mesh taking part, or null.
		BT::SubMeshDev* SubMesh() const;
		// Points the view at m_unpackedVertices with the unpacked variant of
		// layout and finds the blended attributes.
		void SetUnpackedLayout(const BT::VertexLayout& packedLayout);
		// The vertex count the unpacked bytes hold.
		uint32_t UnpackedVertexCount() const;
	};
	using MeshDataPtr = std::shared_ptr<MeshData>;

	// The render data the entity's state 0 already holds, level lod; an
	// empty record when any of it is missing.
	static MeshDataPtr MakeMeshData(const char* entity, float weight, int32_t lod);
	// The unpacked variant of a layout lacks a blended attribute.
	static bool LacksBlendAttributes(const BT::VertexLayout& layout);

	int ReadParams(lua_State* L) override;
	void Execute() override;
	int PushResults(lua_State* L) override;
	const char* GetThreadName() override { return "AsyncMeshBlend"; }
	// Layout conversion and the driver's calls need more than 64 KiB.
	int GetStackSize() override { return 512 * 1024; }

	// The steps, public for the tests.
	static void QueueReadback(const MeshDataPtr& d);
	static void ReadbackVertices(MeshData& d, const void* bytes, uint32_t size);
	// Destination from the sources; the first source must hold vertices.
	static const char* Blend(MeshData& dst, const std::vector<MeshDataPtr>& srcs);
	static uint16_t FindNearestVertexByUV(const MeshData& source, const float (&uv)[2]);
	static void UploadResult(const MeshDataPtr& dst, const MeshDataPtr& first, BT::TSubmissionQueue* queue);
	static void PackVertices(MeshData& dst, void* bytes, uint32_t size);

	std::vector<MeshDataPtr> m_srcs;
	MeshDataPtr m_dst;
	const char* m_error = nullptr;

private:
	// Waits for flag on every record, or for the quit flag ("exiting").
	bool WaitFor(const std::vector<MeshData*>& records, std::atomic<bool> MeshData::*const* flags, int flagCount);
};

int l_SetMaterialBlendMaterials(lua_State* L);

// The render-side step of SetMaterialBlendMaterials: materials [0] base,
// [1] and [2] the blended ones; weights in percent.
void ApplyMaterialBlend(const MOR::TResourceReference<BT::Material>& target,
						const MOR::TResourceReference<BT::Material> (&materials)[3], float weight1, float weight2);

} // namespace VEX
