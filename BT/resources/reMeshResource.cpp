/*
 * Connects meshes and materials to the resource manager: static initialisers register the metadata
 * classes and loader modules, and the loaders then turn entries into objects read from their
 * files. Each loader publishes itself in a global pointer while it exists. The mesh loader also
 * gathers upload passes under a lock into one queue, which OnFrame detaches and hands to that
 * queue's graph. Materials come from XML or from a persist stream and can be written back as a
 * stream.
 */
#include "BT/resources/reMeshResource.h"

#include "BT/device/reRenderDevice.h"
#include "BT/device/reRenderPass.h"
#include "BT/device/reSubmissionGraph.h"
#include "BT/shaders/btShaderRegistry.h"
#include "BT/shaders/reMaterialDesc.h"
#include "BT/shaders/reShaderLib.h"
#include "VEX/entities/geEntityRender.h"

namespace BT {

std::atomic<MeshResourceLoader*> g_MeshResourceLoader{nullptr};
std::atomic<MaterialResourceLoader*> g_MaterialResourceLoader{nullptr};

namespace {

const MOR::PersistentClassRegistration<BTMesh::TMetadata> s_meshMetadataRegistration;
const MOR::PersistentClassRegistration<Material::TMetadata> s_materialMetadataRegistration;

// The lambda runs for its side effect while statics are initialised. The inner lambdas only create
// loaders once they are called with a loader list.
const bool s_meshResourceModule = [] {
	MOR::RegisterResourceTypeModule("reMeshResource", [](MOR::TypeLoaderList& loaders) {
		loaders.push_back(std::make_unique<MeshResourceLoader>());
	});
	MOR::RegisterResourceTypeModule("reMaterialResource", [](MOR::TypeLoaderList& loaders) {
		loaders.push_back(std::make_unique<MaterialResourceLoader>());
	});
	return true;
}();

// The material effects enter the shader set when the shader cache starts.
const ShaderSetProviderToken s_meshShaderSet = RegisterShaderSetProvider(BindMaterialDefines);

// The file path of an entry's resource in the format of its metadata.
std::string MeshResourceEntryPath(MOR::ResourceEntry& entry, int32_t& format)
{
	MOR::ResourceManager& manager = MOR::GetResourceManager();
	// GetLoaderOf yields a pair whose second part is the format. The caller gets it too, since the
	// material loader picks its reader by it.
	format = manager.GetLoaderOf(entry).second;
	return manager.MakeResourcePath(MOR::StrID(entry.m_id).Text(), format);
}

// Replaces the slot's object; the previous one goes unless it is the same.
void ReplaceLoadedResource(std::unique_ptr<MOR::IResource>& out, MOR::IResource* loaded)
{
	// Resetting a unique_ptr to the pointer it already holds would delete that object and keep a
	// dangling pointer, hence the test.
	if (out.get() != loaded)
		out.reset(loaded);
}

} // namespace

// --- Meshes ------------------------------------------------------------------------------

MeshResourceLoader::MeshResourceLoader()
{
	g_MeshResourceLoader.store(this);
}

MeshResourceLoader::~MeshResourceLoader()
{
	// Clears the global only while it still names this loader, so a loader published later stays.
	// A failed exchange overwrites its first argument, so a copy of this is passed.
	MeshResourceLoader* self = this;
	g_MeshResourceLoader.compare_exchange_strong(self, nullptr);
	delete m_pending;
}

void MeshResourceLoader::OnFrame()
{
	TSubmissionQueue* queue = nullptr;
	{
		// The queue is detached under the lock and handed over outside it. Passes added meanwhile
		// start a new queue for a later frame.
		std::lock_guard lock(m_lock);
		std::swap(queue, m_pending);
	}
	if (!queue)
		return;
	if (queue->m_items.empty() || !queue->m_graph)
		delete queue;
	else
		queue->m_graph->HandOver(queue);
}

MOR::StrID MeshResourceLoader::GetTypeId() const
{
	return g_MeshResourceTypeId;
}

const char* MeshResourceLoader::Load(std::unique_ptr<MOR::IResource>& out, MOR::ResourceEntry& entry)
{
	int32_t format = 0;
	const std::string path = MeshResourceEntryPath(entry, format);
	auto mesh = std::make_unique<BTMesh>();
	// On an error the unique_ptr frees the partly read mesh and the slot keeps what it held.
	if (const char* error = mesh->Load(path.c_str()))
		return error;
	ReplaceLoadedResource(out, mesh.release());
	return nullptr;
}

void MeshResourceLoader::CreateMetadata(std::unique_ptr<MOR::IResourceMetadata>& out, const char*, int32_t format)
{
	// The path is not opened: mesh metadata is built from the format alone.
	out = std::make_unique<BTMesh::TMetadata>(format);
}

void MeshResourceLoader::CreateEmptyMetadata(std::unique_ptr<MOR::IResourceMetadata>& out, MOR::IResource*,
											 int32_t format)
{
	out = std::make_unique<BTMesh::TMetadata>(format);
}

const char* MeshResourceLoader::Save(MOR::ResourceEntry&, int32_t)
{
	return MOR::kResourceNotImplemented;
}

const std::vector<int32_t>& MeshResourceLoader::GetExtensions(uint32_t) const
{
	return g_MeshResourceExtensions;
}

void MeshResourceLoader::AddUploadPasses(std::vector<MOR::RCPtr<TRenderPass>>& passes)
{
	RenderDevice* device = g_RenderDevice.load();
	std::lock_guard lock(m_lock);
	// The device is needed only to create the queue. Without a device or graph the passes stay in
	// the caller's vector, while a successful call leaves it empty.
	if (!m_pending) {
		if (!device || !device->m_graph)
			return;
		m_pending = device->m_graph->CreateQueue(kMeshUploadQueueName);
	}
	for (MOR::RCPtr<TRenderPass>& pass : passes)
		m_pending->AddPass(std::move(pass));
	passes.clear();
}

TSubmissionQueue* MeshResourceLoader::PendingQueue()
{
	// The lock covers the pointer read only. The result must not be used after the next OnFrame,
	// which gives the queue away or deletes it.
	std::lock_guard lock(m_lock);
	return m_pending;
}

// --- Materials ---------------------------------------------------------------------------

MaterialResourceLoader::MaterialResourceLoader()
{
	g_MaterialResourceLoader.store(this);
}

MaterialResourceLoader::~MaterialResourceLoader()
{
	MaterialResourceLoader* self = this;
	g_MaterialResourceLoader.compare_exchange_strong(self, nullptr);
}

MOR::IResourceTypeLoader* Material::GetStaticTypeLoader()
{
	return g_MaterialResourceLoader.load();
}

MOR::StrID MaterialResourceLoader::GetTypeId() const
{
	static const MOR::StrID id(Material::kResourceTypeName);
	return id;
}

MOR::StrID Material::TMetadata::GetTypeId() const
{
	static const MOR::StrID id(Material::kResourceTypeName);
	return id;
}

std::string MaterialTextureFolder(const std::string& path)
{
	// "Mod/A/Materials/x.mtl" gives "Mod/A/Textures/". The first match counts, so
	// "Materials/Old/Materials/x.mtl" gives "Textures/".
	const size_t at = path.find("Materials/");
	return at == std::string::npos ? std::string("Textures/") : path.substr(0, at) + "Textures/";
}

const char* MaterialResourceLoader::Load(std::unique_ptr<MOR::IResource>& out, MOR::ResourceEntry& entry)
{
	int32_t format = 0;
	const std::string path = MeshResourceEntryPath(entry, format);
	Material* material = nullptr;
	if (format == MOR::rfMtl) {
		MaterialDesc desc;
		if (const char* error = ReadMaterialsXML(desc, path.c_str()))
			return error;
		const std::string folder = MaterialTextureFolder(path);
		// Map paths of the description and of its sub-materials are resolved before BuildFromDesc
		// takes them.
		desc.ResolveMapPaths(folder.c_str());
		for (MaterialDesc& sub : desc.m_subMaterials)
			sub.ResolveMapPaths(folder.c_str());
		material = new Material();
		material->BuildFromDesc(desc, path.c_str());
	} else {
		MOR::RCPtr<MOR::PersistReadStream> stream;
		MOR::IPersistent* object = nullptr;
		// These calls return null on success, hence the negations.
		if (!MOR::OpenPersistReadFile(stream, path.c_str(), kMaterialStreamTag, 0) && !stream->ReadObject(object) &&
			object) {
			// The object may be the material itself or carry it as a part, which is asked for by
			// its persist id.
			MOR::IPersistent* part =
				object->GetPersistID() == kMaterialPersistID ? object : object->GetPersistPart(kMaterialPersistID);
			material = dynamic_cast<Material*>(part);
		}
		// Anything but a material read from the stream is dropped.
		if (!material)
			delete object;
	}
	// A failed stream read clears the slot, whereas an XML error returned earlier and left it
	// untouched.
	if (material)
		ReplaceLoadedResource(out, material);
	else
		out.reset();
	return nullptr;
}

void MaterialResourceLoader::CreateMetadata(std::unique_ptr<MOR::IResourceMetadata>& out, const char*,
											int32_t format)
{
	out = std::make_unique<Material::TMetadata>(format);
}

void MaterialResourceLoader::CreateEmptyMetadata(std::unique_ptr<MOR::IResourceMetadata>& out, MOR::IResource*,
												 int32_t format)
{
	out = std::make_unique<Material::TMetadata>(format);
}

const char* MaterialResourceLoader::Save(MOR::ResourceEntry& entry, int32_t format)
{
	entry.Lock();
	MOR::IResource* resource = entry.m_resource;
	entry.Unlock();
	// The cast also gives null for an entry with no resource, so saving an unloaded entry reports
	// kResourceNotImplemented.
	auto* object = dynamic_cast<MOR::IPersistent*>(resource);
	if (!object)
		return MOR::kResourceNotImplemented;
	MOR::ResourceManager& manager = MOR::GetResourceManager();
	if (format == 0)
		format = manager.GetLoaderOf(entry).second;
	const std::string path = manager.MakeResourcePath(MOR::StrID(entry.m_id).Text(), format);
	MOR::RCPtr<MOR::PersistWriteStream> stream;
	if (const char* error = MOR::OpenPersistWriteFile(stream, path.c_str(), kMaterialStreamTag, 1, 0x20000, 0))
		return error;
	if (const char* error = stream->WriteObject(object))
		return error;
	// Finish comes after the object is written, and its error is the result of the save.
	return stream->Finish();
}

const std::vector<int32_t>& MaterialResourceLoader::GetExtensions(uint32_t) const
{
	static const std::vector<int32_t> formats{MOR::rfMtlbin, MOR::rfMtl};
	return formats;
}

} // namespace BT
