// libFuzzer target of the precache metadata reader (built by tools/fuzz): the
// input is the whole file, read in a check mode picked by its size. Records
// hold metadata of a registered class (the base part and one string); a read
// either fails with the stream's error or gives every entry it touched
// metadata of a format of the table, and never takes an object twice.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "BT/resources/crResourcePrecache.h"
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "fuzz/fuzzSeeds.h"

namespace {

// Feeds each input through a file on disk: LLVMFuzzerTestOneInput writes input.bin with stdio, and
// LoadPrecacheMetadata reads it back by its mounted name. LLVMFuzzerInitialize must run first, as
// it sets up the one ResourceManager and the mount that all inputs share. PrecacheFuzzKind serves
// the three resource types registered there and makes PrecacheFuzzMetadata, whose Persist pair
// fixes the bytes of its metadata. Nothing here resets the manager between inputs, so the check
// after one read also covers entries that earlier reads may have left.
struct PrecacheFuzzMetadata : MOR::IResourceMetadata {
	static constexpr uint32_t PersistID = MOR::FourCC("fpmt");
	PrecacheFuzzMetadata() = default;
	PrecacheFuzzMetadata(int32_t format, std::string source) : IResourceMetadata(format), m_source(std::move(source)) {}
	uint32_t GetPersistID() const override { return PersistID; }
	// The base part goes first and its error skips the string. The read overload must keep this
	// order, or it would take one part's bytes for the other.
	const char* Persist(MOR::PersistWriteStream& stream) override
	{
		const char* error = IResourceMetadata::Persist(stream);
		return error ? error : stream.WriteString(m_source);
	}
	const char* Persist(MOR::PersistReadStream& stream) override
	{
		const char* error = IResourceMetadata::Persist(stream);
		return error ? error : stream.ReadString(m_source);
	}
	MOR::IResourceTypeLoader* GetTypeLoader() const override { return nullptr; }
	MOR::StrID GetTypeId() const override { return {}; }
	std::string m_source;
};
MOR::PersistentClassRegistration<PrecacheFuzzMetadata> s_precacheFuzzMetadata;

struct PrecacheFuzzKind : MOR::IResourceTypeLoader {
	PrecacheFuzzKind(const char* type, std::vector<int32_t> formats, int32_t primary)
		: m_type(type), m_formats(std::move(formats)), m_primary(primary)
	{
	}
	MOR::StrID GetTypeId() const override { return MOR::StrID(m_type); }
	const char* Load(std::unique_ptr<MOR::IResource>&, MOR::ResourceEntry&) override { return "unused"; }
	void CreateMetadata(std::unique_ptr<MOR::IResourceMetadata>& out, const char* path, int32_t format) override
	{
		// The path becomes m_source, the string that Persist writes after the base part.
		out = std::make_unique<PrecacheFuzzMetadata>(format, path);
	}
	void CreateEmptyMetadata(std::unique_ptr<MOR::IResourceMetadata>& out, MOR::IResource*, int32_t format) override
	{
		out = std::make_unique<PrecacheFuzzMetadata>(format, "");
	}
	const std::vector<int32_t>& GetExtensions(uint32_t) const override { return m_formats; }
	int32_t GetPrimaryFormat() const override { return m_primary; }
	const char* m_type;
	std::vector<int32_t> m_formats;
	int32_t m_primary;
};

std::string g_inputFile;

std::string ReadWhole(const std::string& path)
{
	// A file that cannot be opened gives the same empty string as an empty file.
	std::string bytes;
	if (FILE* f = fopen(path.c_str(), "rb")) {
		char buffer[4096];
		size_t n;
		while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
			bytes.append(buffer, n);
		fclose(f);
	}
	return bytes;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	using namespace MOR;
	ResourceTypeRegistry registry;
	AddResourceTypeModule(registry, "reTexture", [](TypeLoaderList& loaders) {
		loaders.emplace_back(new PrecacheFuzzKind("TextureResource", {rfDds, rfTga, rfJpg, rfHdr, rfPng, rfCube}, rfDds));
	});
	AddResourceTypeModule(registry, "reMeshResource", [](TypeLoaderList& loaders) {
		loaders.emplace_back(new PrecacheFuzzKind("MeshResource", {rfQdm}, rfQdm));
	});
	AddResourceTypeModule(registry, "reMaterialResource", [](TypeLoaderList& loaders) {
		loaders.emplace_back(new PrecacheFuzzKind("MaterialResource", {rfMtlbin, rfMtl}, rfMtl));
	});
	g_ResourceManager.store(new ResourceManager(registry));

	// Sources and game files in the working folder (which tools/fuzz makes and removes).
	char cwd[4096];
	if (!getcwd(cwd, sizeof cwd))
		abort();
	const std::string root = std::string(cwd) + "/precache/";
	for (const char* file : {"svnAssets/Bin/win32/Textures/Foo.png", "svnAssets/Bin/Common/Meshes/Crate.qdm",
							 "svnAssets/Bin/Common/Materials/Wall.mtl", "Textures/Foo.dds", "Meshes/Crate.qdm"}) {
		const std::string path = root + file;
		// The search starts at root's trailing slash, so the precache folder itself is made first.
		// For Textures/Foo.dds the next slash gives precache/Textures, then find returns npos and
		// the file name is never made a folder. Results are ignored because later paths meet
		// folders that already exist.
		for (size_t slash = root.size() - 1; slash != std::string::npos; slash = path.find('/', slash + 1))
			mkdir(path.substr(0, slash).c_str(), 0755);
		if (FILE* f = fopen(path.c_str(), "wb"))
			fclose(f);
	}
	RCPtr<FS::IFileSystem> fs(new FS::CWinFS(root.c_str()));
	if (FS::Mount("", FS::mfWrite, "precache", fs.get()))
		abort();
	// The full path, because fopen does not go through the mount; it must name the same file as
	// "input.bin" does in LoadPrecacheMetadata.
	g_inputFile = root + "input.bin";

	std::vector<HResourceID> ids;
	for (const char* name : {"Textures/Foo.dds", "Crate.qdm", "Wall.mtl"})
		ids.push_back(StrID(name).m_id);
	// The first letter picks the list: seed.bin gets the three ids, empty.bin none.
	for (const char* name : {"seed.bin", "empty.bin"})
		if (const char* error = SavePrecacheMetadata(name, rpWin32, name[0] == 's' ? ids : std::vector<HResourceID>{})) {
			fprintf(stderr, "writing %s failed: %s\n", name, error);
			abort();
		}
	fuzz::WriteSeeds({{"three", ReadWhole(root + "seed.bin")}, {"empty", ReadWhole(root + "empty.bin")}});
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	// Mode "wb" truncates, so a short input keeps no tail of a longer one before it.
	FILE* f = fopen(g_inputFile.c_str(), "wb");
	if (!f)
		abort();
	fwrite(data, 1, size, f);
	fclose(f);
	// Size picks mode 0, 1 or 2: 7 bytes read in mode 1, 8 bytes in mode 2. An error is a normal
	// outcome and ends the run before the entries are checked.
	if (MOR::LoadPrecacheMetadata("input.bin", int32_t(size % 3)))
		return 0;
	MOR::ResourceManager& manager = MOR::GetResourceManager();
	manager.ForEachEntry([](MOR::ResourceEntry& entry) {
		// Entries without metadata are skipped; a format must lie in 0 to kResourceFormatCount -
		// 1.
		if (entry.m_metadata && (entry.m_metadata->m_format < 0 || entry.m_metadata->m_format >= MOR::kResourceFormatCount))
			abort();
	});
	return 0;
}
