/*
 * Saves precache files from source files put in a temporary folder, loads them back and checks
 * which resources got metadata. The loaders here make metadata that just records the path it was
 * built from, so the text found on an entry tells which file was chosen for it. Save, load and
 * lookup all meet in the process's manager, g_ResourceManager. A test therefore calls NewManager
 * between saving and loading, so that what it then finds came from the precache file.
 */
#include "BT/resources/crResourcePrecache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "MOR/core/appStartup.h"
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "testSupport.h"
#include "tests/MOR/fs/fsTestSupport.h"

namespace {

using MOR::HResourceID;
using MOR::StrID;

// Metadata that keeps the file it was made from; its loader is the one that
// reads its format in the process's manager.
struct PrecacheTestMetadata : MOR::IResourceMetadata {
	static constexpr uint32_t PersistID = MOR::FourCC("tpmt");
	PrecacheTestMetadata() = default;
	PrecacheTestMetadata(int32_t format, std::string source) : IResourceMetadata(format), m_source(std::move(source)) {}
	uint32_t GetPersistID() const override { return PersistID; }
	const char* Persist(MOR::PersistWriteStream& stream) override
	{
		// The base part goes first and the source after it, the same order in which the reading
		// overload takes them; the two must change together. A null result means success, so the
		// first error ends the record.
		const char* error = IResourceMetadata::Persist(stream);
		return error ? error : stream.WriteString(m_source);
	}
	const char* Persist(MOR::PersistReadStream& stream) override
	{
		const char* error = IResourceMetadata::Persist(stream);
		return error ? error : stream.ReadString(m_source);
	}
	MOR::IResourceTypeLoader* GetTypeLoader() const override
	{
		// The loader is looked up by format at each call and not stored, so metadata answers with
		// the loader of whichever manager is current.
		const MOR::ResourceFormatData* data = MOR::GetResourceManager().GetFormatData(m_format);
		return data ? data->m_loader : nullptr;
	}
	StrID GetTypeId() const override { return {}; }

	std::string m_source;
};
MOR::PersistentClassRegistration<PrecacheTestMetadata> s_precacheTestMetadata;

// A kind whose metadata names its file; files named "Broken" give none.
struct PrecacheKind : MOR::IResourceTypeLoader {
	// Without a console list, consoles get the same formats. That fallback copies the member
	// m_formats, since the parameter has already been moved from.
	PrecacheKind(const char* type, std::vector<int32_t> formats, int32_t primary, std::vector<int32_t> console = {})
		: m_type(type), m_formats(std::move(formats)), m_console(console.empty() ? m_formats : std::move(console)),
		  m_primary(primary)
	{
	}
	StrID GetTypeId() const override { return StrID(m_type); }
	const char* Load(std::unique_ptr<MOR::IResource>&, MOR::ResourceEntry&) override { return "unused"; }
	void CreateMetadata(std::unique_ptr<MOR::IResourceMetadata>& out, const char* path, int32_t format) override
	{
		// Counted ahead of the name check, so attempts that give no metadata count too.
		++m_metadataCalls;
		if (!strstr(path, "Broken"))
			out = std::make_unique<PrecacheTestMetadata>(format, path);
	}
	void CreateEmptyMetadata(std::unique_ptr<MOR::IResourceMetadata>& out, MOR::IResource*, int32_t format) override
	{
		out = std::make_unique<PrecacheTestMetadata>(format, "");
	}
	// Either bit of 0x60 selects the console list. For textures, that is the only list with rfQdt.
	const std::vector<int32_t>& GetExtensions(uint32_t mask) const override { return mask & 0x60 ? m_console : m_formats; }
	int32_t GetPrimaryFormat() const override { return m_primary; }

	const char* m_type;
	// The order of these two matters: members are initialized as declared, and m_console may copy
	// m_formats.
	std::vector<int32_t> m_formats, m_console;
	int32_t m_primary;
	int m_metadataCalls = 0;
};

// Asset sources and game files in one mounted folder; each manager made is
// the process's manager until the next.
class PrecacheFileTest : public test::MountTableTest {
protected:
	void SetUp() override
	{
		MountTableTest::SetUp();
		m_fs = new FS::CWinFS(m_root.Path().c_str());
		ASSERT_EQ(FS::Mount("", FS::mfWrite, "precache", m_fs.get()), nullptr);
		// Kept so that TearDown can put back the manager that was current before the test.
		m_previous = MOR::g_ResourceManager.load();
		NewManager();
	}
	void TearDown() override
	{
		// The global is restored before the managers are destroyed, so it never points at a
		// deleted one.
		MOR::g_ResourceManager.store(m_previous);
		m_managers.clear();
		MountTableTest::TearDown();
	}
	MOR::ResourceManager& NewManager()
	{
		using namespace MOR;
		ResourceTypeRegistry registry;
		AddResourceTypeModule(registry, "reTexture", [](TypeLoaderList& loaders) {
			loaders.emplace_back(new PrecacheKind("TextureResource", {rfDds, rfTga, rfJpg, rfHdr, rfPng, rfCube}, rfDds,
												  {rfQdt, rfDds, rfTga, rfJpg, rfHdr, rfPng, rfCube}));
		});
		AddResourceTypeModule(registry, "reMeshResource", [](TypeLoaderList& loaders) {
			loaders.emplace_back(new PrecacheKind("MeshResource", {rfQdm}, rfQdm));
		});
		AddResourceTypeModule(registry, "reMaterialResource", [](TypeLoaderList& loaders) {
			loaders.emplace_back(new PrecacheKind("MaterialResource", {rfMtlbin, rfMtl}, rfMtl));
		});
		// Earlier managers stay alive until TearDown; making a new one only redirects the global.
		m_managers.push_back(std::make_unique<ResourceManager>(registry));
		g_ResourceManager.store(m_managers.back().get());
		return *m_managers.back();
	}
	static std::vector<HResourceID> Ids(std::initializer_list<const char*> names)
	{
		std::vector<HResourceID> ids;
		for (const char* name : names)
			ids.push_back(StrID(name).m_id);
		return ids;
	}
	// The source of the metadata the entry of name holds; "-" without.
	static std::string Source(const char* name)
	{
		// A missing entry, an entry without metadata and metadata of another class all give "-",
		// whereas metadata with an empty source gives "".
		MOR::ResourceEntry* entry = MOR::GetResourceManager().FindEntry(StrID(name).m_id);
		auto* metadata = entry ? dynamic_cast<PrecacheTestMetadata*>(entry->m_metadata) : nullptr;
		return metadata ? metadata->m_source : "-";
	}

	test::TempFolder m_root;
	MOR::RCPtr<FS::CWinFS> m_fs;
	std::vector<std::unique_ptr<MOR::ResourceManager>> m_managers;
	MOR::ResourceManager* m_previous = nullptr;
};

TEST_F(PrecacheFileTest, WritesFoundSourcesInNameOrderAndReadsThemBack)
{
	// Capturing starts before the save, because the two skipped resources show up only as log
	// lines while the save itself still returns null.
	test::LogCapture log;
	m_root.Put("svnAssets/Bin/win32/Textures/Foo.dds", "");
	m_root.Put("svnSrc/CommonAssets/Entities/Meshes/Crate.qdm", "");
	m_root.Put("svnAssets/Bin/Common/Materials/Wall.mtl", "");
	m_root.Put("svnAssets/Bin/Common/Meshes/Broken.qdm", "");
	ASSERT_EQ(MOR::SavePrecacheMetadata("precache.bin", MOR::rpWin32,
										Ids({"Wall.mtl", "Textures/Foo.dds", "Missing.qdm", "Crate.qdm", "Broken.qdm"})),
			  nullptr);
	const std::string lines = log.Take();
	EXPECT_NE(lines.find("SavePrecacheMetadata() - could not find path for resource Missing.qdm"), std::string::npos);
	EXPECT_NE(lines.find("SavePrecacheMetadata() - could not load metadata for resource svnAssets/Bin/Common/Meshes/Broken.qdm"),
			  std::string::npos);

	const std::string file = m_root.Get("precache.bin");
	// substr throws when its start is past the end, so a file that is too short has to stop the
	// test here.
	ASSERT_GE(file.size(), 21u);
	// Five names were asked for; Missing.qdm has no file and Broken.qdm no metadata, which leaves
	// three records. The explicit length is needed because the literal contains zero bytes.
	EXPECT_EQ(file.substr(0, 12), std::string("\x74\x6D\x73\x72\x01\x00\x01\x00\x03\x00\x00\x00", 12));
	// The first record's name, written in full: the least in byte order.
	EXPECT_EQ(file.substr(12, 14), std::string("\x02\x09\x00\x00\x00" "Crate.qdm", 14));

	MOR::ResourceManager& manager = NewManager();
	ASSERT_EQ(MOR::LoadPrecacheMetadata("precache.bin", MOR::PrecacheDontCheck), nullptr);
	EXPECT_EQ(Source("Crate.qdm"), "svnSrc/CommonAssets/Entities/Meshes/Crate.qdm");
	EXPECT_EQ(Source("Textures/Foo.dds"), "svnAssets/Bin/win32/Textures/Foo.dds");
	EXPECT_EQ(Source("Wall.mtl"), "svnAssets/Bin/Common/Materials/Wall.mtl");
	EXPECT_EQ(Source("Missing.qdm"), "-");
	// Resolving a precached resource reads no metadata of its own.
	EXPECT_EQ(manager.GetResourceID("Meshes/Crate.qdm", true), StrID("Crate.qdm").m_id);
	// These loaders were created with the new manager, so their counts exclude the calls made
	// while saving. The cast holds because NewManager registers only PrecacheKind loaders.
	for (const auto& loader : manager.GetTypeLoaders())
		EXPECT_EQ(static_cast<PrecacheKind*>(loader.get())->m_metadataCalls, 0);

	// An empty list is no error: it gives a file of 12 bytes with no records.
	ASSERT_EQ(MOR::SavePrecacheMetadata("empty.bin", MOR::rpWin32, {}), nullptr);
	EXPECT_EQ(m_root.Get("empty.bin"), std::string("\x74\x6D\x73\x72\x01\x00\x01\x00\x00\x00\x00\x00", 12));
}

TEST_F(PrecacheFileTest, ConsolesTakeTheirOwnTextureFormatAndFolder)
{
	m_root.Put("svnAssets/Bin/ps5/Textures/Foo.qdt", "");
	m_root.Put("svnAssets/Bin/win32/Textures/Foo.dds", "");
	// Sky exists only in the ps5 folder and only as .dds, so ps5 must get past the missing .qdt,
	// and win32 must find nothing.
	m_root.Put("svnAssets/Bin/ps5/Textures/Cubemaps/Sky.dds", "");
	const struct {
		uint32_t platform;
		const char* foo;
		const char* sky;
	} cases[] = {
		{MOR::rpPs5, "svnAssets/Bin/ps5/Textures/Foo.qdt", "svnAssets/Bin/ps5/Textures/Cubemaps/Sky.dds"},
		{MOR::rpWin32, "svnAssets/Bin/win32/Textures/Foo.dds", "-"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(MOR::ResourcePlatformName(c.platform));
		// The second pass saves while the manager that loaded the ps5 records is still current,
		// and must still choose the win32 files.
		ASSERT_EQ(MOR::SavePrecacheMetadata("precache.bin", c.platform, Ids({"Textures/Foo.dds", "Textures/Cubemaps/Sky.dds"})),
				  nullptr);
		NewManager();
		ASSERT_EQ(MOR::LoadPrecacheMetadata("precache.bin", MOR::PrecacheDontCheck), nullptr);
		EXPECT_EQ(Source("Textures/Foo.dds"), c.foo);
		EXPECT_EQ(Source("Textures/Cubemaps/Sky.dds"), c.sky);
	}
	// The platform is rejected even though there are no resources to look for.
	EXPECT_EQ(MOR::SavePrecacheMetadata("precache.bin", 3, {}), MOR::kInvalidParameter);
}

TEST_F(PrecacheFileTest, CheckModesSkipRecordsOfDeletedOrChangedFiles)
{
	// Changed is stored as .png but requested below as Textures/Changed.dds, so its record names a
	// file whose extension differs from the resource's.
	for (const char* source : {"Kept.dds", "Gone.dds", "Changed.png"})
		m_root.Put(std::string("svnAssets/Bin/win32/Textures/") + source, "");
	ASSERT_EQ(MOR::SavePrecacheMetadata("precache.bin", MOR::rpWin32,
										Ids({"Textures/Kept.dds", "Textures/Gone.dds", "Textures/Changed.dds"})),
			  nullptr);
	// What the game's mounts hold now: Gone was deleted, Changed is a .dds.
	m_root.Put("Textures/Kept.dds", "");
	m_root.Put("Textures/Changed.dds", "");

	const struct {
		int32_t mode;
		bool kept, gone, changed;
	} cases[] = {
		{MOR::PrecacheDontCheck, true, true, true},
		{MOR::PrecacheCheckExists, true, false, false},
		{MOR::PrecacheCheckUpToDate, true, false, false},
		{7, true, true, true},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.mode);
		NewManager();
		ASSERT_EQ(MOR::LoadPrecacheMetadata("precache.bin", c.mode), nullptr);
		EXPECT_EQ(Source("Textures/Kept.dds") != "-", c.kept);
		EXPECT_EQ(Source("Textures/Gone.dds") != "-", c.gone);
		EXPECT_EQ(Source("Textures/Changed.dds") != "-", c.changed);
	}
	// Exists: the record's own file (Changed.png) is what counts.
	m_root.Put("Textures/Changed.png", "");
	NewManager();
	ASSERT_EQ(MOR::LoadPrecacheMetadata("precache.bin", MOR::PrecacheCheckExists), nullptr);
	EXPECT_NE(Source("Textures/Changed.dds"), "-");
}

TEST_F(PrecacheFileTest, BadFilesLoadNothingAndEditorModeLoadsNothing)
{
	m_root.Put("svnAssets/Bin/win32/Textures/Foo.dds", "");
	ASSERT_EQ(MOR::SavePrecacheMetadata("precache.bin", MOR::rpWin32, Ids({"Textures/Foo.dds"})), nullptr);
	const std::string whole = m_root.Get("precache.bin");
	// The cut falls inside the only record, which must then leave no metadata behind.
	m_root.Put("truncated.bin", whole.substr(0, whole.size() - 3));
	// Only the first four bytes differ, so the error can come from nothing but the tag.
	m_root.Put("other.bin", "abcd" + whole.substr(4));

	const struct {
		const char* path;
		const char* error;
	} cases[] = {
		{"truncated.bin", MOR::kEndOfStream},
		{"other.bin", MOR::kStreamMagic},
		{"none.bin", "File Not Found"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.path);
		NewManager();
		const char* error = MOR::LoadPrecacheMetadata(c.path, MOR::PrecacheDontCheck);
		EXPECT_STREQ(error, c.error);
		EXPECT_EQ(Source("Textures/Foo.dds"), "-");
	}

	// The mode is global and would carry over into later tests. The checks before it is switched
	// off are EXPECTs, since a failing ASSERT would return early and leave it on.
	MOR::SetTupMode(true);
	NewManager();
	EXPECT_EQ(MOR::LoadPrecacheMetadata("precache.bin", MOR::PrecacheDontCheck), nullptr);
	// The same missing file gave an error above; in this mode it gives none.
	EXPECT_EQ(MOR::LoadPrecacheMetadata("none.bin", MOR::PrecacheDontCheck), nullptr);
	MOR::SetTupMode(false);
	EXPECT_EQ(Source("Textures/Foo.dds"), "-");
}

} // namespace
