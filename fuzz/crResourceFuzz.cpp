// libFuzzer target of what reaches the resource manager from outside (built
// by tools/fuzz): the input is a resource path (up to its first zero byte),
// a resource id (its first four bytes) and stored metadata (the whole input,
// as a raw stream). The path is resolved over a folder of a few resource
// files; every file path made of a name must give back its format; an id is
// read only when the manager takes it as readable; stored metadata reads to
// a format of the table or fails with the stream's error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "BT/resources/crResource.h"
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "MOR/streams/crBlock.h"
#include "fuzz/fuzzBlocks.h"
#include "fuzz/fuzzSeeds.h"

namespace {

struct Metadata : MOR::IResourceMetadata {
	explicit Metadata(int32_t format = MOR::rfInvalid, MOR::IResourceTypeLoader* loader = nullptr)
		: IResourceMetadata(format), m_loader(loader)
	{
	}
	uint32_t GetPersistID() const override { return MOR::FourCC("fzmt"); }
	MOR::IResourceTypeLoader* GetTypeLoader() const override { return m_loader; }
	MOR::StrID GetTypeId() const override { return {}; }
	MOR::IResourceTypeLoader* m_loader;
};

struct Resource : MOR::IResource {};

// A kind with the formats of the table; loads and metadata need no file.
struct Loader : MOR::IResourceTypeLoader {
	Loader(const char* type, std::vector<int32_t> formats, int32_t primary)
		: m_type(type), m_formats(std::move(formats)), m_primary(primary)
	{
	}
	MOR::StrID GetTypeId() const override { return MOR::StrID(m_type); }
	const char* Load(std::unique_ptr<MOR::IResource>& out, MOR::ResourceEntry&) override
	{
		out = std::make_unique<Resource>();
		return nullptr;
	}
	void CreateMetadata(std::unique_ptr<MOR::IResourceMetadata>& out, const char*, int32_t format) override
	{
		out = std::make_unique<Metadata>(format, this);
	}
	void CreateEmptyMetadata(std::unique_ptr<MOR::IResourceMetadata>& out, MOR::IResource*, int32_t format) override
	{
		out = std::make_unique<Metadata>(format, this);
	}
	const std::vector<int32_t>& GetExtensions(uint32_t) const override { return m_formats; }
	int32_t GetPrimaryFormat() const override { return m_primary; }

	const char* m_type;
	std::vector<int32_t> m_formats;
	int32_t m_primary;
};

MOR::ResourceManager* g_manager;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	using namespace MOR;
	ResourceTypeRegistry registry;
	AddResourceTypeModule(registry, "reTexture", [](TypeLoaderList& loaders) {
		loaders.emplace_back(new Loader("TextureResource", {rfDds, rfTga, rfJpg, rfHdr, rfPng, rfCube}, rfDds));
	});
	AddResourceTypeModule(registry, "reMaterialResource", [](TypeLoaderList& loaders) {
		loaders.emplace_back(new Loader("MaterialResource", {rfMtlbin, rfMtl}, rfMtl));
	});
	AddResourceTypeModule(registry, "reMeshResource", [](TypeLoaderList& loaders) {
		loaders.emplace_back(new Loader("MeshResource", {rfQdm}, rfQdm));
	});
	AddResourceTypeModule(registry, "reAnimResource", [](TypeLoaderList& loaders) {
		loaders.emplace_back(new Loader("ACLAnimResource", {rfQdacl}, rfQdacl));
	});
	g_manager = new ResourceManager(registry);
	g_ResourceManager.store(g_manager);

	// A few files in the working folder (which tools/fuzz makes and removes).
	char cwd[4096];
	if (!getcwd(cwd, sizeof cwd))
		abort();
	const std::string root = std::string(cwd) + "/resources/";
	for (const char* file : {"Textures/Foo.png", "Meshes/Crate.qdm", "BinAssets/Materials/Sub#Wall.mtlbin",
							 "Animations/Walk.qdacl"}) {
		const std::string path = root + file;
		for (size_t slash = path.find('/', root.size()); slash != std::string::npos; slash = path.find('/', slash + 1))
			mkdir(path.substr(0, slash).c_str(), 0755);
		if (FILE* f = fopen(path.c_str(), "wb"))
			fclose(f);
	}
	MOR::RCPtr<FS::IFileSystem> fs(new FS::CWinFS(root.c_str()));
	if (FS::Mount("", 0, "resources", fs.get()))
		abort();

	std::string metadata(16, '\0');
	metadata[0] = 5;
	metadata[4] = 3;
	metadata.replace(8, 3, "png");
	metadata.resize(19, '\0');
	fuzz::WriteSeeds({
		{"texture", "Textures/Foo.tga"},
		{"flat", "BinAssets/Materials/Sub#Wall.mtlbin"},
		{"bare", "Crate"},
		{"folder", "Dir.old\\Foo"},
		{"metadata", metadata},
	});
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	MOR::ResourceManager& manager = *g_manager;
	const std::string path(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));

	const auto [id, format] = manager.ResourceIDFromPath(path);
	if ((id != 0 || format != 0) && (format <= 0 || format >= MOR::kResourceFormatCount))
		abort();
	for (int32_t f = 0; f < MOR::kResourceFormatCount; ++f) {
		const std::string file = manager.MakeResourcePath(path, f);
		if (manager.ResourceIDFromPath(file).second != f)
			abort();
	}
	for (uint32_t mask : {MOR::rpWin32, MOR::rpPs5})
		manager.ForEachCandidatePath(path, format, mask, [](const char* candidate) { return *candidate != 0; });
	manager.FindResourceFile(path, MOR::rpWin32);
	if (const MOR::HResourceID resolved = manager.GetResourceID(path.c_str(), true)) {
		MOR::TResourceReference<> ref = MOR::TResourceReference<>::FromId(resolved);
		if (!ref.Get())
			abort();
	}

	uint32_t outside = 0;
	memcpy(&outside, data, size < 4 ? size : 4);
	if (manager.IsReadableID(outside)) {
		volatile size_t length = strlen(MOR::StrID(outside).Text());
		(void)length;
	}
	MOR::TResourceReference<> outsideRef = MOR::TResourceReference<>::FromId(outside);

	MOR::RCPtr<MOR::CMemBlock> block = fuzz::BlockOf(data, size);
	MOR::RCPtr<MOR::PersistReadStream> stream;
	if (!MOR::OpenPersistRead(stream, block, MOR::kRawStreamTag, 64, 0)) {
		Metadata metadata;
		if (!metadata.Persist(*stream) && (metadata.m_format < 0 || metadata.m_format >= MOR::kResourceFormatCount))
			abort();
	}
	return 0;
}
