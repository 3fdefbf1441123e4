// The type loaders of the render-resource modules "reMeshResource" and
// "reMaterialResource": meshes from ".qdm" files (format 11), materials from
// their XML files (format 9, ".mtl") or binary 'MTLS' streams (format 8), and
// the metadata classes of both. The mesh module also enters the material
// shader effects into the shader set, and its loader holds the "MeshUpload"
// queue that mesh uploads fill between two frames.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "BT/resources/crResource.h"
#include "BT/resources/reMesh.h"
#include "BT/shaders/reMaterial.h"

namespace BT {

class TRenderPass;
class TSubmissionQueue;

inline constexpr uint32_t kMaterialStreamTag = 0x4D544C53; // 'MTLS'
inline constexpr uint32_t kMaterialPersistID = Material::PersistID;
inline constexpr char kMeshUploadQueueName[] = "MeshUpload";

class BTMesh::TMetadata : public MOR::IResourceMetadata::CRTP<BTMesh> {
public:
	static constexpr uint32_t PersistID = 0x6D736D74; // 'msmt'
	using CRTP::CRTP;
	uint32_t GetPersistID() const override { return PersistID; }
};

class Material::TMetadata : public MOR::IResourceMetadata::CRTP<Material> {
public:
	static constexpr uint32_t PersistID = 0x6D746D74; // 'mtmt'
	using CRTP::CRTP;
	uint32_t GetPersistID() const override { return PersistID; }
	// The kind, also while no material loader exists.
	MOR::StrID GetTypeId() const override;
};

class MeshResourceLoader final : public MOR::IResourceTypeLoader {
public:
	MeshResourceLoader();
	~MeshResourceLoader() override;

	// Hands the pending "MeshUpload" queue to the render device's graph, or
	// deletes it when it holds nothing; the loader has none afterwards.
	void OnFrame() override;
	MOR::StrID GetTypeId() const override;
	const char* Load(std::unique_ptr<MOR::IResource>& out, MOR::ResourceEntry& entry) override;
	void CreateMetadata(std::unique_ptr<MOR::IResourceMetadata>& out, const char* path, int32_t format) override;
	void CreateEmptyMetadata(std::unique_ptr<MOR::IResourceMetadata>& out, MOR::IResource* source,
							 int32_t format) override;
	// Meshes are never written here: kResourceNotImplemented.
	const char* Save(MOR::ResourceEntry& entry, int32_t format) override;
	const std::vector<int32_t>& GetExtensions(uint32_t platformMask) const override;
	int32_t GetPrimaryFormat() const override { return MOR::rfQdm; }

	// Appends an upload's passes, in order, to the pending queue, which the
	// first of them creates.
	void AddUploadPasses(std::vector<MOR::RCPtr<TRenderPass>>& passes);
	// The pending queue; null when none. For inspection between frames.
	TSubmissionQueue* PendingQueue();

private:
	std::mutex m_lock;
	TSubmissionQueue* m_pending = nullptr;
};

class MaterialResourceLoader final : public MOR::IResourceTypeLoader {
public:
	MaterialResourceLoader();
	~MaterialResourceLoader() override;

	MOR::StrID GetTypeId() const override;
	// Format 9 builds the material from its XML file, with its texture
	// folder beside the file's "Materials/" folder; any other reads one
	// object of an 'MTLS' stream, which leaves the slot empty, without an
	// error, unless it is a material.
	const char* Load(std::unique_ptr<MOR::IResource>& out, MOR::ResourceEntry& entry) override;
	void CreateMetadata(std::unique_ptr<MOR::IResourceMetadata>& out, const char* path, int32_t format) override;
	void CreateEmptyMetadata(std::unique_ptr<MOR::IResourceMetadata>& out, MOR::IResource* source,
							 int32_t format) override;
	// Writes the entry's material as one object of an 'MTLS' stream
	// (version 1) in a format (0: its own).
	const char* Save(MOR::ResourceEntry& entry, int32_t format) override;
	const std::vector<int32_t>& GetExtensions(uint32_t platformMask) const override;
	int32_t GetPrimaryFormat() const override { return MOR::rfMtl; }
};

// The loaders while they exist; null otherwise.
extern std::atomic<MeshResourceLoader*> g_MeshResourceLoader;
extern std::atomic<MaterialResourceLoader*> g_MaterialResourceLoader;

// The texture folder of a material file: the text before the path's first
// "Materials/" followed by "Textures/"; "Textures/" without one.
std::string MaterialTextureFolder(const std::string& path);

} // namespace BT
