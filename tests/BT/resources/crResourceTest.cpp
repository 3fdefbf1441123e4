/*
 * Checks reference counts, loading and reloading, path and id translation, dependency walks and
 * the stored form of metadata. The first group uses the process's current manager with entries
 * tied by hand to a local loader. The second puts a manager of four resource kinds in its place,
 * over a temporary folder mounted for the test, so that ids are resolved from files. Fake loaders
 * count their calls and Counted resources count live objects, which is how the tests tell a fresh
 * load from a kept object. The last test writes and reads metadata through raw memory streams.
 */
#include "BT/resources/crResource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BT/resources/reTexture.h"
#include "MOR/fs/fsWinFS.h"
#include "testSupport.h"
#include "tests/BT/resources/resourceTestSupport.h"
#include "tests/MOR/fs/fsTestSupport.h"

namespace {

using MOR::ResourceEntry;
using MOR::ResourceManager;
using MOR::StrID;
using Ref = MOR::TResourceReference<>;

// Tests compare this with a value read earlier, not with zero, as other resources may be alive.
std::atomic<int> g_alive{0};

// A resource that counts the live ones and depends on what it is given.
struct Counted : MOR::IResource {
	explicit Counted(std::vector<Ref> dependencies = {}) : m_dependencies(std::move(dependencies)) { ++g_alive; }
	~Counted() override { --g_alive; }
	// Offers the dependencies in their stored order with the flag true, empty references included.
	// The first false from the visitor ends the walk and is passed on to the caller.
	bool ForEachDependency(MOR::ResourceDependencyVisitor visitor) override
	{
		for (const Ref& dependency : m_dependencies)
			if (!visitor(dependency, true))
				return false;
		return true;
	}
	std::vector<Ref> m_dependencies;
};

struct Loader : test::FakeLoaderBase {
	MOR::StrID GetTypeId() const override { return MOR::StrID("TestResource"); }
	const char* Load(std::unique_ptr<MOR::IResource>& out, ResourceEntry&) override
	{
		// Failed attempts count as well. On failure out is left untouched, and the error text is
		// the only result.
		++loads;
		if (fail)
			return "cannot read";
		out = std::make_unique<Counted>();
		return nullptr;
	}

	// Atomic because loads may come from several threads.
	std::atomic<int> loads{0};
	bool fail = false;
};

// An entry of a fresh id that loads through loader.
MOR::HResourceID NewId(const char* name, Loader& loader)
{
	// The id comes from the text, so the same name gives the same entry. Tests use names of their
	// own to keep counts and loaders apart.
	const MOR::HResourceID id = MOR::StrID(name).m_id;
	test::ResolveTo(id, loader);
	return id;
}

TEST(ResourceReference, IdZeroIsTheEmptyReference)
{
	Ref ref = Ref::FromId(0);
	EXPECT_FALSE(ref);
	EXPECT_EQ(ref.Get(), nullptr);
	// Release returns the references left; an empty one has nothing to drop and gives 0.
	EXPECT_EQ(ref.Release(), 0);
	EXPECT_EQ(MOR::GetResourceManager().GetEntry(0, false), nullptr);
}

TEST(ResourceReference, TheLastReleaseDestroysTheResourceAndKeepsTheEntry)
{
	Loader loader;
	const MOR::HResourceID id = NewId("crResourceTest/shared", loader);
	const int before = g_alive;
	Ref a = Ref::FromId(id);
	Ref b;
	// Both forms of FromId lead to one entry: two references, one load, one shared object.
	Ref::FromId(id, b);
	ResourceEntry* entry = a.GetEntry();
	ASSERT_EQ(entry, b.GetEntry());
	EXPECT_EQ(entry->m_refCount, 2);
	EXPECT_EQ(loader.loads, 1);
	ASSERT_NE(a.Get(), nullptr);
	EXPECT_EQ(a.Get(), b.Get());

	EXPECT_EQ(a.Release(), 1);
	EXPECT_NE(b.Get(), nullptr);
	EXPECT_EQ(g_alive, before + 1);
	EXPECT_EQ(b.Release(), 0);
	EXPECT_EQ(g_alive, before);
	// The last release frees the object but not the entry or its metadata, so the entry pointer
	// stays usable and a new reference can load without resolving the id again.
	EXPECT_EQ(entry->m_resource, nullptr);
	EXPECT_NE(entry->m_metadata, nullptr);
	EXPECT_EQ(MOR::GetResourceManager().GetEntry(id, false), entry);

	// A new reference finds the entry and loads anew.
	Ref c = Ref::FromId(id);
	EXPECT_EQ(c.GetEntry(), entry);
	EXPECT_NE(c.Get(), nullptr);
	EXPECT_EQ(loader.loads, 2);
}

TEST(ResourceReference, CopiesMovesAndAssignmentsKeepTheCount)
{
	Loader loader;
	const MOR::HResourceID id = NewId("crResourceTest/copies", loader);
	const MOR::HResourceID other = NewId("crResourceTest/other", loader);
	Ref a = Ref::FromId(id);
	ResourceEntry* entry = a.GetEntry();
	{
		Ref copy = a;
		// The copy raises the count from 1 to 2; the move hands that share over and leaves it at
		// 2, with copy empty.
		Ref moved = std::move(copy);
		EXPECT_FALSE(copy);
		EXPECT_EQ(entry->m_refCount, 2);
		moved = a; // the same entry: nothing changes
		// Assigning a reference to itself must not release first, or the last holder could destroy
		// its own object.
		moved.Assign(moved);
		EXPECT_EQ(entry->m_refCount, 2);
		// The count is 3 for this one line; the move below brings it back to 2.
		Ref second = a;
		moved = std::move(second); // takes over second's count, drops its own
		EXPECT_EQ(entry->m_refCount, 2);
		// Drops the share in the first entry, leaving a's alone. The temporary's share in the
		// other entry is taken over, so that count is 1, not 2.
		moved = Ref::FromId(other);
		EXPECT_EQ(entry->m_refCount, 1);
		EXPECT_EQ(moved.GetEntry()->m_refCount, 1);
	}
	EXPECT_EQ(entry->m_refCount, 1);
	// The entry outlives its last reference, so it can be looked up without creating it and shows
	// a count of 0.
	EXPECT_EQ(MOR::GetResourceManager().GetEntry(other, false)->m_refCount, 0);
}

TEST(ResourceReference, FailedLoadsLeaveTheReferenceEmpty)
{
	Loader loader;
	loader.fail = true;
	const MOR::HResourceID id = NewId("crResourceTest/fails", loader);
	Ref ref = Ref::FromId(id);
	// A reference is true when it has an entry, whether or not the object could be loaded. Only
	// Get tells whether there is an object.
	EXPECT_TRUE(ref);
	EXPECT_EQ(ref.Get(), nullptr);
	// Without force, LoadNow still tries again when nothing is loaded, and returns the loader's
	// own text.
	EXPECT_STREQ(MOR::GetResourceManager().LoadNow(*ref.GetEntry(), false), "cannot read");

	// A forced load that fails takes the loaded object away.
	loader.fail = false;
	EXPECT_EQ(MOR::GetResourceManager().LoadNow(*ref.GetEntry(), false), nullptr);
	ASSERT_NE(ref.Get(), nullptr);
	const int alive = g_alive;
	loader.fail = true;
	// Force gives up the loaded object even though no new one can be made. The live count falls by
	// one and the reference stays tied to its entry.
	EXPECT_STREQ(MOR::GetResourceManager().LoadNow(*ref.GetEntry(), true), "cannot read");
	EXPECT_EQ(ref.Get(), nullptr);
	EXPECT_EQ(g_alive, alive - 1);

	// An entry never resolved to a file has no loader to load it with.
	Ref unresolved = Ref::FromId(MOR::StrID("crResourceTest/unresolved").m_id);
	EXPECT_EQ(unresolved.Get(), nullptr);
	EXPECT_STREQ(MOR::GetResourceManager().LoadNow(*unresolved.GetEntry(), true), "Resource has no type loader");
}

TEST(ResourceReference, LoadNowReplacesOnlyWhenForced)
{
	Loader loader;
	const MOR::HResourceID id = NewId("crResourceTest/force", loader);
	Ref ref = Ref::FromId(id);
	MOR::IResource* first = ref.Get();
	const int alive = g_alive;
	// Null means success here: the object is already loaded, so the loader is not called.
	EXPECT_EQ(MOR::GetResourceManager().LoadNow(*ref.GetEntry(), false), nullptr);
	EXPECT_EQ(ref.Get(), first);
	EXPECT_EQ(MOR::GetResourceManager().LoadNow(*ref.GetEntry(), true), nullptr);
	// Compared with null and not with first: the new object may get the address of the one it
	// replaced.
	EXPECT_NE(ref.Get(), nullptr);
	EXPECT_EQ(g_alive, alive); // the replaced object is gone
	EXPECT_EQ(loader.loads, 2);
}

TEST(ResourceReference, TheLockHolderReadsWithoutBlocking)
{
	Loader loader;
	Ref ref = Ref::FromId(NewId("crResourceTest/reentrant", loader));
	auto done = std::async(std::launch::async, [&] {
		ResourceEntry* entry = ref.GetEntry();
		// With the lock held by this thread, Get, the copy and its Release take it again inside.
		// They can finish only if the lock counts nested use by its owner.
		entry->Lock();
		MOR::IResource* resource = ref.Get();
		Ref copy = ref; // nested count changes under the held lock
		copy.Release();
		entry->Unlock();
		// Depth and owner are both back to 0 after one Unlock, so the nested uses gave back
		// exactly what they took.
		return resource != nullptr && entry->m_lockDepth == 0 && entry->m_lockOwner == 0;
	});
	ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
	EXPECT_TRUE(done.get());
}

TEST(ResourceReference, ThreadsCountOneEntryExactly)
{
	Loader loader;
	const MOR::HResourceID id = NewId("crResourceTest/threads", loader);
	// Holds one share throughout, so the count cannot reach 0 while the threads work. A zero would
	// destroy the object and show up as a second load.
	Ref keep = Ref::FromId(id);
	std::vector<std::thread> threads;
	for (int t = 0; t < 4; ++t)
		threads.emplace_back([&] {
			// Four threads make 80,000 copies and releases together. One lost update would leave
			// the final count different from 1.
			for (int i = 0; i < 20000; ++i) {
				Ref copy = keep;
				if (!copy.Get())
					ADD_FAILURE();
			}
		});
	for (std::thread& thread : threads)
		thread.join();
	EXPECT_EQ(keep.GetEntry()->m_refCount, 1);
	EXPECT_EQ(loader.loads, 1);
}

// IDs from outside are read only when they name a text: an id past the
// string pages neither reads nor makes an entry.
TEST(ResourceReference, IdsOutsideTheStringPagesAreUnknown)
{
	ResourceManager& manager = MOR::GetResourceManager();
	const MOR::HResourceID known = StrID("crResourceTest/known").m_id;
	for (MOR::HResourceID id : {0x12345678u, 0xFFFF0000u | MOR::StringTable::kMaxPages}) {
		EXPECT_FALSE(manager.IsReadableID(id)) << std::hex << id;
		// The lookup is asked to create the entry and still gives null, so an unreadable id cannot
		// add one.
		EXPECT_EQ(manager.GetEntry(id, true), nullptr);
		EXPECT_FALSE(Ref::FromId(id));
		EXPECT_FALSE(manager.AddResource(id, std::make_unique<Counted>()));
	}
	EXPECT_TRUE(manager.IsReadableID(known));
	// Zero may be read because it stands for the empty reference, although it has no entry.
	EXPECT_TRUE(manager.IsReadableID(0));
}

// --- The manager with the four kinds, over a folder of files ---------------------

// A kind as the format table has it. Its metadata fails for paths holding
// "Broken" while m_broken is set, and callers of paths holding "Race" wait
// inside until two are there (at most 2 s).
struct ResourceKindLoader : test::FakeLoaderBase {
	// An empty console list means the kind reads the same formats everywhere.
	ResourceKindLoader(const char* type, std::vector<int32_t> formats, int32_t primary, std::vector<int32_t> consoleFormats = {})
		: FakeLoaderBase(std::move(formats), primary), m_type(type), m_console(std::move(consoleFormats))
	{
	}
	MOR::StrID GetTypeId() const override { return MOR::StrID(m_type); }
	const std::vector<int32_t>& GetExtensions(uint32_t mask) const override
	{
		return (mask & 0x60) && !m_console.empty() ? m_console : m_formats;
	}
	const char* Load(std::unique_ptr<MOR::IResource>& out, ResourceEntry&) override
	{
		++m_loads;
		out = std::make_unique<Counted>();
		return nullptr;
	}
	void CreateMetadata(std::unique_ptr<MOR::IResourceMetadata>& out, const char* path, int32_t format) override
	{
		// Counted before the checks below, so failed attempts are included and a test can see that
		// a call tried again.
		++m_metadataCalls;
		// Leaving out empty is how the failure is reported; there is no error value.
		if (m_broken && strstr(path, "Broken"))
			return;
		if (strstr(path, "Race")) {
			// The first caller waits here until a second arrives, so both build metadata for the
			// same path at once. The count is not reset, so once two have come later callers pass
			// straight through. If no second one comes, the wait runs out and the call goes on.
			std::unique_lock lock(m_raceLock);
			++m_racers;
			m_raceChanged.notify_all();
			m_raceChanged.wait_for(lock, std::chrono::seconds(2), [&] { return m_racers >= 2; });
		}
		FakeLoaderBase::CreateMetadata(out, path, format);
	}

	const char* m_type;
	std::vector<int32_t> m_console;
	std::atomic<int> m_loads{0}, m_metadataCalls{0};
	// Starts true, so paths holding "Broken" fail until a test clears it.
	bool m_broken = true;
	std::mutex m_raceLock;
	std::condition_variable m_raceChanged;
	int m_racers = 0;
};

// Each factory keeps its loader in a global of its own.
ResourceKindLoader* g_textureLoader = nullptr;
ResourceKindLoader* g_materialLoader = nullptr;
ResourceKindLoader* g_meshLoader = nullptr;
ResourceKindLoader* g_clipLoader = nullptr;

// The factories capture nothing, so the global to fill is chosen at compile time through the
// template argument.
template <ResourceKindLoader*& Global>
void KeepLoader(MOR::TypeLoaderList& loaders, ResourceKindLoader* loader)
{
	Global = loader;
	loaders.emplace_back(loader);
}

// The clip kind is registered second although its type comes last in the expected order. A manager
// that merely kept the order of registration would therefore fail the test of loader order.
void AddFourKinds(MOR::ResourceTypeRegistry& registry)
{
	using namespace MOR;
	AddResourceTypeModule(registry, "reTexture", [](TypeLoaderList& loaders) {
		// The order of the formats is the order in which paths are offered. The primary format,
		// DDS, gives the suffix used in the ids of all images. The second list puts one more
		// format in front for consoles.
		KeepLoader<g_textureLoader>(loaders, new ResourceKindLoader("TextureResource", {rfDds, rfTga, rfJpg, rfHdr, rfPng, rfCube}, rfDds,
												 {rfQdt, rfDds, rfTga, rfJpg, rfHdr, rfPng, rfCube}));
	});
	AddResourceTypeModule(registry, "reAnimResource", [](TypeLoaderList& loaders) {
		KeepLoader<g_clipLoader>(loaders, new ResourceKindLoader("ACLAnimResource", {rfQdacl}, rfQdacl));
	});
	AddResourceTypeModule(registry, "reMeshResource", [](TypeLoaderList& loaders) {
		KeepLoader<g_meshLoader>(loaders, new ResourceKindLoader("MeshResource", {rfQdm}, rfQdm));
	});
	AddResourceTypeModule(registry, "reMaterialResource", [](TypeLoaderList& loaders) {
		KeepLoader<g_materialLoader>(loaders, new ResourceKindLoader("MaterialResource", {rfMtlbin, rfMtl}, rfMtl));
	});
}

// Exists calls reach this folder's file system through the mounts.
struct ExistsCountingFS : FS::CWinFS {
	using CWinFS::CWinFS;
	// Counts before passing the call on, so a test can prove that a lookup was answered from
	// memory.
	bool Exists(const char* path) override
	{
		++m_exists;
		return CWinFS::Exists(path);
	}
	std::atomic<int> m_exists{0};
};

// A manager of the four kinds is the process's manager for the test.
class ResourceManagerTest : public test::MountTableTest {
protected:
	void SetUp() override
	{
		MountTableTest::SetUp();
		// Kept by the fixture as well as by the mount, so tests can read and reset the counter.
		m_fs = new ExistsCountingFS(m_root.Path().c_str());
		ASSERT_EQ(FS::Mount("", 0, "resources", m_fs.get()), nullptr);
		MOR::ResourceTypeRegistry registry;
		AddFourKinds(registry);
		m_manager = std::make_unique<ResourceManager>(registry);
		// Ref::FromId and the other free functions use this global, so it must be swapped before a
		// test makes its first reference.
		m_previous = MOR::g_ResourceManager.exchange(m_manager.get());
	}
	void TearDown() override
	{
		// The old manager is put back before this one is destroyed, and the mounts are taken down
		// only after that.
		MOR::g_ResourceManager.store(m_previous);
		m_manager.reset();
		MountTableTest::TearDown();
	}
	MOR::HResourceID Id(const char* name) { return StrID(name).m_id; }

	test::TempFolder m_root;
	MOR::RCPtr<ExistsCountingFS> m_fs;
	std::unique_ptr<ResourceManager> m_manager;
	ResourceManager* m_previous = nullptr;
};

TEST_F(ResourceManagerTest, PathsGiveCanonicalNamesAndBack)
{
	// The id names a resource, not a file: the suffix becomes the kind's canonical one and the
	// kind's own folder is dropped. For "BinAssets/Materials/Sub#Foo.mtlbin" the folder goes, '#'
	// becomes '/' and .mtlbin becomes .mtl, giving "Sub/Foo.mtl". The format still tells which
	// file type was named. A path without a known extension gives 0 for both; the dot in
	// "Dir.old/Foo" belongs to a folder and does not count.
	const struct {
		const char* path;
		const char* name; // null: (0, 0)
		int32_t format;
	} ids[] = {
		{"Textures/Foo.png", "Textures/Foo.dds", MOR::rfPng},
		{"Textures/Foo.PNG", "Textures/Foo.dds", MOR::rfPng},
		{"Materials/Foo.mtl", "Foo.mtl", MOR::rfMtl},
		{"BinAssets/Materials/Materials#Foo.mtlbin", "Foo.mtl", MOR::rfMtlbin},
		{"BinAssets/Materials/Sub#Foo.mtlbin", "Sub/Foo.mtl", MOR::rfMtlbin},
		{"Sub/Foo.mtl", "Sub/Foo.mtl", MOR::rfMtl},
		{"materials/Foo.mtl", "materials/Foo.mtl", MOR::rfMtl}, // folders compare byte-exactly
		{"Meshes/Unit/Body.qdm", "Unit/Body.qdm", MOR::rfQdm},
		{"Dir.old/Foo", nullptr, 0},
		{"Textures/Foo.xyz", nullptr, 0},
		{"Textures/Foo.", nullptr, 0},
	};
	for (const auto& c : ids) {
		const auto [id, format] = m_manager->ResourceIDFromPath(c.path);
		EXPECT_EQ(id, c.name ? Id(c.name) : 0u) << c.path;
		EXPECT_EQ(format, c.format) << c.path;
	}

	// The way back needs the format too, since one name can stand for several files: "Foo.mtl" has
	// a text and a binary path. Each path is then turned into an id again and must give the same
	// pair.
	const struct {
		const char* name;
		int32_t format;
		const char* path;
	} paths[] = {
		{"Foo.mtl", MOR::rfMtl, "Materials/Foo.mtl"},
		{"Foo.mtl", MOR::rfMtlbin, "BinAssets/Materials/Materials#Foo.mtlbin"},
		{"Sub/Foo.mtl", MOR::rfMtlbin, "BinAssets/Materials/Sub#Foo.mtlbin"},
		{"Textures/Foo.dds", MOR::rfPng, "Textures/Foo.png"},
		{"Body.qdm", MOR::rfQdm, "Meshes/Body.qdm"},
	};
	for (const auto& c : paths) {
		const std::string path = m_manager->MakeResourcePath(c.name, c.format);
		EXPECT_EQ(path, c.path);
		EXPECT_EQ(m_manager->ResourceIDFromPath(path), std::make_pair(Id(c.name), c.format)) << path;
	}
	// kResourceFormatCount is one past the last format, and gives an empty path.
	EXPECT_EQ(m_manager->MakeResourcePath("Foo.mtl", MOR::kResourceFormatCount), "");
}

TEST_F(ResourceManagerTest, LoadersComeInTypeOrderAndOfferTheirFormats)
{
	// The order is by type name, greatest first: Texture, Mesh, Material, ACLAnim.
	std::vector<std::string> types;
	for (const auto& loader : m_manager->GetTypeLoaders())
		types.push_back(loader->GetTypeId().Text());
	EXPECT_EQ(types, (std::vector<std::string>{"TextureResource", "MeshResource", "MaterialResource", "ACLAnimResource"}));
	// The suffix is that of the loader's primary format, so a TGA is known by its .dds name.
	EXPECT_EQ(m_manager->GetFormatData(MOR::rfTga)->m_canonicalSuffix, ".dds");
	EXPECT_EQ(m_manager->GetFormatData(MOR::rfMtlbin)->m_canonicalSuffix, ".mtl");
	EXPECT_EQ(m_manager->GetFormatData(MOR::rfQdt)->m_loader, g_textureLoader); // read on consoles only, still claimed

	// The visitor returns true to be offered the next path, so this collects the full list.
	auto candidates = [&](const char* name, int32_t format, uint32_t mask) {
		std::vector<std::string> offered;
		m_manager->ForEachCandidatePath(name, format, mask, [&](const char* path) {
			offered.push_back(path);
			return true;
		});
		return offered;
	};
	// The loaders' order comes first, then the formats within each loader. The binary material
	// path is built differently: its folder is fixed, and the '/' in the name becomes '#'.
	const std::vector<std::string> all = {"Textures/Foo.dds", "Textures/Foo.tga", "Textures/Foo.jpg",
										  "Textures/Foo.hdr", "Textures/Foo.png", "Textures/Foo.cube",
										  "Textures/Foo.qdm", "BinAssets/Materials/Textures#Foo.mtlbin",
										  "Textures/Foo.mtl", "Textures/Foo.qdacl"};
	EXPECT_EQ(candidates("Textures/Foo", 0, MOR::rpWin32), all);
	std::vector<std::string> ps4 = all;
	ps4.insert(ps4.begin(), "Textures/Foo.qdt");
	EXPECT_EQ(candidates("Textures/Foo", 0, MOR::rpPs4), ps4);
	// The format only picks the loader.
	EXPECT_EQ(candidates("Textures/Foo", MOR::rfPng, MOR::rpWin32),
			  std::vector<std::string>(all.begin(), all.begin() + 6));
	EXPECT_EQ(candidates("", 0, MOR::rpWin32), std::vector<std::string>{});
	int offered = 0;
	// The visitor answers true for the first path (1 < 2) and false for the second (2 < 2). The
	// walk stops there and returns false.
	EXPECT_FALSE(m_manager->ForEachCandidatePath("Foo", 0, MOR::rpWin32, [&](const char*) { return ++offered < 2; }));
	EXPECT_EQ(offered, 2);

	// Of two loaders of one format, the greater type name keeps it.
	MOR::ResourceTypeRegistry registry;
	// The modules' names sort the other way round from the types, so the result shows that the
	// type name decides.
	MOR::AddResourceTypeModule(registry, "b", [](MOR::TypeLoaderList& loaders) {
		loaders.emplace_back(new ResourceKindLoader("AType", {MOR::rfDds, MOR::rfTga}, MOR::rfTga));
	});
	MOR::AddResourceTypeModule(registry, "a", [](MOR::TypeLoaderList& loaders) {
		loaders.emplace_back(new ResourceKindLoader("BType", {MOR::rfDds}, MOR::rfDds));
	});
	ResourceManager two(registry);
	EXPECT_STREQ(two.GetFormatData(MOR::rfDds)->m_loader->GetTypeId().Text(), "BType");
	// AType lost DDS but keeps TGA, its primary format. A format that no loader claims has a null
	// loader and an empty suffix.
	EXPECT_EQ(two.GetFormatData(MOR::rfTga)->m_canonicalSuffix, ".tga");
	EXPECT_EQ(two.GetFormatData(MOR::rfPng)->m_loader, nullptr);
	EXPECT_EQ(two.GetFormatData(MOR::rfPng)->m_canonicalSuffix, "");
}

TEST_F(ResourceManagerTest, GetResourceIDResolvesOnceAndReportsWhatIsMissing)
{
	test::LogCapture log;
	m_root.Put("Textures/Foo.png", "png");
	m_root.Put("Textures/Broken.png", "png");
	m_root.Put("BinAssets/Materials/Materials#Wall.mtlbin", "mtl");

	// Only a .png exists, yet the id carries the .dds name. The metadata records the format of the
	// real file, which a later load needs.
	const MOR::HResourceID foo = m_manager->GetResourceID("Textures/Foo.png");
	EXPECT_EQ(foo, Id("Textures/Foo.dds"));
	EXPECT_EQ(m_manager->FindEntry(foo)->m_metadata->m_format, MOR::rfPng);
	// The text material is asked for and only the binary one exists; both have the same id, so the
	// call succeeds.
	EXPECT_EQ(m_manager->GetResourceID("Materials/Wall.mtl"), Id("Wall.mtl"));

	// Known now: any image extension answers the file it came from, with no
	// file-system call.
	m_fs->m_exists = 0;
	for (const char* path : {"Textures/Foo.tga", "Textures/Foo.PNG", "Textures/Foo", "Textures/Foo.dds"})
		EXPECT_EQ(m_manager->GetResourceID(path), foo) << path;
	EXPECT_EQ(m_manager->FindResourceFile("Textures/Foo.jpg", MOR::rpWin32), "Textures/Foo.png");
	EXPECT_EQ(m_fs->m_exists, 0);

	// Missing files: 0, reported once unless quiet.
	EXPECT_EQ(m_manager->GetResourceID("Textures/None.png"), 0u);
	// The second call fails again but adds no line to the log. The quiet call adds none either,
	// while the empty path is reported like any other.
	EXPECT_EQ(m_manager->GetResourceID("Textures/None.png"), 0u);
	EXPECT_EQ(m_manager->GetResourceID("Textures/Quiet.png", true), 0u);
	EXPECT_EQ(m_manager->GetResourceID(""), 0u);
	EXPECT_EQ(log.TakeLines(), "[ResManager Error] Cannot find file with base path: Textures/None.png\n"
							   "[ResManager Error] Cannot find file with base path: \n");
	EXPECT_EQ(m_manager->FindEntry(Id("Textures/None.dds")), nullptr);

	// Metadata that cannot be made leaves no entry, and the next call tries again.
	const MOR::HResourceID broken = Id("Textures/Broken.dds");
	// Quiet silences the missing-file message, not this one: the file was found, but its metadata
	// could not be made.
	EXPECT_EQ(m_manager->GetResourceID("Textures/Broken.png", true), 0u);
	EXPECT_EQ(log.TakeLines(), "[ResManager Error] Cannot load metadata for path: Textures/Broken.png\n");
	EXPECT_EQ(m_manager->FindEntry(broken), nullptr);
	// One more call is expected after this, which shows that the earlier failure was not
	// remembered as an answer.
	const int calls = g_textureLoader->m_metadataCalls;
	g_textureLoader->m_broken = false;
	EXPECT_EQ(m_manager->GetResourceID("Textures/Broken.png"), broken);
	EXPECT_EQ(g_textureLoader->m_metadataCalls, calls + 1);
	EXPECT_NE(m_manager->FindEntry(broken), nullptr);

	// Known, then its metadata lost by a reload: the path is resolved from
	// its file again, not answered as before.
	EXPECT_EQ(m_manager->GetResourceID("Textures/Broken.png"), broken);
	g_textureLoader->m_broken = true;
	// The reload returns true although no new metadata could be made. The entry is left without
	// any, so the next lookup goes back to the file, fails there and removes the entry.
	EXPECT_TRUE(m_manager->ReloadResource(broken, 0));
	EXPECT_EQ(m_manager->GetResourceID("Textures/Broken.png"), 0u);
	EXPECT_EQ(m_manager->FindEntry(broken), nullptr);
}

TEST_F(ResourceManagerTest, TwoThreadsResolvingOnePathKeepOneEntryAndOneMetadata)
{
	m_root.Put("Textures/Race.dds", "dds");
	// Each thread makes its own metadata. One is kept by the entry and the other must be
	// destroyed, hence exactly one more than now.
	const int destroyed = test::FakeMetadata::s_destroyed;
	auto resolve = [&] { return m_manager->GetResourceID("Textures/Race.dds"); };
	auto a = std::async(std::launch::async, resolve);
	auto b = std::async(std::launch::async, resolve);
	ASSERT_EQ(a.wait_for(std::chrono::seconds(10)), std::future_status::ready);
	ASSERT_EQ(b.wait_for(std::chrono::seconds(10)), std::future_status::ready);
	const MOR::HResourceID id = Id("Textures/Race.dds");
	EXPECT_EQ(a.get(), id);
	EXPECT_EQ(b.get(), id);
	// Without this check the test could pass with one thread finishing before the other began, and
	// no race would have taken place.
	EXPECT_EQ(g_textureLoader->m_racers, 2); // both were inside at once
	EXPECT_NE(m_manager->FindEntry(id)->m_metadata, nullptr);
	EXPECT_EQ(test::FakeMetadata::s_destroyed, destroyed + 1);
}

TEST_F(ResourceManagerTest, ReferencesKeepMetadataAndReloadsRenewIt)
{
	m_root.Put("Meshes/Crate.qdm", "qdm");
	const MOR::HResourceID id = m_manager->GetResourceID("Meshes/Crate.qdm");
	ASSERT_EQ(id, Id("Crate.qdm"));
	// The entry pointer is used beyond the life of the reference below, which works because
	// releasing does not remove entries.
	ResourceEntry* entry = m_manager->FindEntry(id);
	{
		Ref ref = Ref::FromId(id);
		EXPECT_NE(ref.Get(), nullptr);
	}
	EXPECT_EQ(entry->m_resource, nullptr);
	EXPECT_NE(entry->m_metadata, nullptr);
	// The lookup that follows uses the id's own name, without the Meshes folder, and must be
	// answered from the kept metadata.
	m_fs->m_exists = 0;
	EXPECT_EQ(m_manager->GetResourceID("Crate.qdm"), id);
	EXPECT_EQ(m_fs->m_exists, 0);

	// Unreferenced: new metadata, no load.
	static std::atomic<ResourceEntry*> s_reloaded;
	static std::atomic<int> s_reloads;
	MOR::AddResourceReloadedCallback("crResourceTest", [](ResourceEntry& e) {
		s_reloaded = &e;
		++s_reloads;
	});
	const int loads = g_meshLoader->m_loads;
	const MOR::IResourceMetadata* before = entry->m_metadata;
	const int reloads = s_reloads;
	// Format 0 asks for no change of format: the new metadata is still for .qdm.
	EXPECT_TRUE(m_manager->ReloadResource(id, 0));
	EXPECT_NE(entry->m_metadata, before);
	EXPECT_EQ(entry->m_metadata->m_format, MOR::rfQdm);
	EXPECT_EQ(g_meshLoader->m_loads, loads);
	EXPECT_EQ(s_reloads, reloads + 1);
	EXPECT_EQ(s_reloaded, entry);

	// Referenced: the object is loaded again.
	Ref ref = Ref::FromId(id);
	MOR::IResource* first = ref.Get();
	EXPECT_TRUE(m_manager->ReloadResource(id, MOR::rfQdm));
	// Two more loads than before: one by FromId above, one by the reload.
	EXPECT_EQ(g_meshLoader->m_loads, loads + 2);
	EXPECT_NE(ref.Get(), nullptr);
	EXPECT_NE(ref.Get(), first);
	// The reload swaps the object inside the entry; the reference and its count are untouched.
	EXPECT_EQ(entry->m_refCount, 1);

	// A reload is refused for an id without an entry, for a format past the table, and for an
	// entry without metadata.
	EXPECT_FALSE(m_manager->ReloadResource(Id("crResourceTest/noEntry"), 0));
	EXPECT_FALSE(m_manager->ReloadResource(id, MOR::kResourceFormatCount));
	Ref unresolved = Ref::FromId(Id("crResourceTest/unresolvedReload"));
	EXPECT_FALSE(m_manager->ReloadResource(unresolved.GetEntry()->m_id, 0));
}

TEST_F(ResourceManagerTest, AddedResourcesAreMaterialsHeldByTheirReference)
{
	const int alive = g_alive;
	const MOR::HResourceID id = Id("crResourceTest/Built.mtl");
	{
		// The raw pointer is kept for comparison only; the manager owns the object from the next
		// line on.
		auto* built = new Counted;
		Ref ref = m_manager->AddResource(id, std::unique_ptr<MOR::IResource>(built));
		EXPECT_EQ(ref.Get(), built);
		ResourceEntry* entry = ref.GetEntry();
		EXPECT_EQ(entry->m_refCount, 1);
		ASSERT_NE(entry->m_metadata, nullptr);
		// The object itself says nothing of its kind. The entry gets the text material format and
		// the material loader, whatever was added.
		EXPECT_EQ(entry->m_metadata->m_format, MOR::rfMtl);
		EXPECT_EQ(entry->m_metadata->GetTypeLoader(), g_materialLoader);

		// Added again: the new object replaces the old.
		Ref again = m_manager->AddResource(id, std::make_unique<Counted>());
		// The new object is built while the old one is still alive, so the two addresses cannot be
		// equal.
		EXPECT_NE(again.Get(), built);
		EXPECT_EQ(ref.Get(), again.Get());
		// Both references share the entry and see the new object; one object is alive, not two.
		EXPECT_EQ(g_alive, alive + 1);
	}
	EXPECT_EQ(g_alive, alive);
}

TEST_F(ResourceManagerTest, DependencyWalksOfferEachEntryOnce)
{
	// The returned references must be kept, since an added object lives only as long as something
	// refers to its entry.
	auto add = [&](const char* name, std::vector<Ref> dependencies = {}) {
		return m_manager->AddResource(Id(name), std::make_unique<Counted>(std::move(dependencies)));
	};
	Ref texture = add("walk/Stone.dds");
	Ref material = add("walk/Stone.mtl", {texture});
	Ref left = add("walk/Left.qdm", {material});
	Ref right = add("walk/Right.qdm", {material});
	// Left and Right share the material, which leads to the texture. The empty reference at the
	// end must be passed over.
	Ref both = add("walk/Both", {left, right, Ref()});

	// The answer steers the walk: 2 goes on below the entry, 1 goes on but not below it, 0 ends
	// the walk. The walk's own result is added as the last text.
	auto walk = [&](auto answer) {
		std::vector<std::string> offered;
		const bool whole = MOR::ForEachResourceDependency(both, [&](const Ref& dependency, bool flag) {
			EXPECT_TRUE(flag);
			offered.push_back(StrID(dependency.GetEntry()->m_id).Text());
			return answer(offered.back());
		});
		offered.push_back(whole ? "true" : "false");
		return offered;
	};
	using Names = std::vector<std::string>;
	// Depth first: Left, its material, the material's texture, then Right. The material is not
	// offered again under Right, as it was seen already.
	EXPECT_EQ(walk([](const std::string&) { return 2; }),
			  (Names{"walk/Left.qdm", "walk/Stone.mtl", "walk/Stone.dds", "walk/Right.qdm", "true"}));
	// 1: not below that one; the material is still reached through the other mesh.
	EXPECT_EQ(walk([](const std::string& n) { return n == "walk/Left.qdm" ? 1 : 2; }),
			  (Names{"walk/Left.qdm", "walk/Right.qdm", "walk/Stone.mtl", "walk/Stone.dds", "true"}));
	// Stopping at the material leaves out its texture and Right, and the walk returns false.
	EXPECT_EQ(walk([](const std::string& n) { return n == "walk/Stone.mtl" ? 0 : 2; }),
			  (Names{"walk/Left.qdm", "walk/Stone.mtl", "false"}));
	// An empty root has nothing to offer, so the visitor's 0 has no effect and the walk counts as
	// complete.
	EXPECT_TRUE(MOR::ForEachResourceDependency(Ref(), [](const Ref&, bool) { return 0; }));
}

TEST_F(ResourceManagerTest, TheManagerPublishesOneStreamer)
{
	ASSERT_NE(BT::g_AssetLODStreamer.load(), nullptr);
	ResourceManager another{MOR::ResourceTypeRegistry{}};
	BT::TAssetLODStreamer* published = BT::g_AssetLODStreamer.load();
	{
		// A later manager neither replaces the published streamer when it is built nor clears it
		// when it is destroyed.
		ResourceManager third{MOR::ResourceTypeRegistry{}};
		EXPECT_EQ(BT::g_AssetLODStreamer.load(), published);
	}
	EXPECT_EQ(BT::g_AssetLODStreamer.load(), published);
}

// --- Metadata in streams ---------------------------------------------------------

TEST(ResourceMetadata, TheStoredExtensionDecidesTheFormat)
{
	// Builds the expected stream: four bytes of format, four of text length, the extension without
	// a dot, then eight zero bytes. For "png" that is 4 + 4 + 3 + 8 = 19 bytes.
	auto bytes = [](int32_t format, const std::string& extension) {
		std::string s(reinterpret_cast<const char*>(&format), 4);
		const uint32_t length = uint32_t(extension.size());
		s.append(reinterpret_cast<const char*>(&length), 4);
		s += extension;
		s.append(8, '\0');
		return s;
	};
	test::FakeMetadata written(nullptr, MOR::rfPng);
	MOR::RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock;
	{
		// The writer's scope ends before the block is read, so what was written is in the block by
		// then.
		MOR::RCPtr<MOR::PersistWriteStream> out;
		ASSERT_EQ(MOR::OpenPersistWrite(out, block, MOR::kRawStreamTag, 1, 64, 0), nullptr);
		ASSERT_EQ(written.Persist(*out), nullptr);
	}
	EXPECT_EQ(test::Content(block.get()), bytes(MOR::rfPng, "png"));

	// The extension wins over the stored number. The cut stream keeps 12 of its 19 bytes, so "dds"
	// is complete at byte 11 but the end is missing. The last case overwrites the length with
	// 0x7FFFFFFF, over two billion characters, which must be refused as invalid.
	const struct {
		std::string stream;
		const char* error;
		int32_t format;
	} cases[] = {
		{bytes(MOR::rfPng, "png"), nullptr, MOR::rfPng},
		{bytes(MOR::rfMtl, "png"), nullptr, MOR::rfPng},       // renumbered formats
		{bytes(1000, "mtlbin"), nullptr, MOR::rfMtlbin},       // an index past the table
		{bytes(MOR::rfDds, "xyz"), nullptr, MOR::rfInvalid},   // an extension no format has
		{bytes(MOR::rfDds, "dds").substr(0, 12), "End of stream", 7},
		{bytes(MOR::rfDds, "").replace(4, 4, "\xff\xff\xff\x7f", 4), "Invalid Format", 7},
	};
	for (const auto& c : cases) {
		MOR::RCPtr<MOR::CMemBlock> in = new MOR::CMemBlock;
		in->SetSize(c.stream.size());
		in->Write(0, c.stream.data(), c.stream.size());
		MOR::RCPtr<MOR::PersistReadStream> stream;
		ASSERT_EQ(MOR::OpenPersistRead(stream, in, MOR::kRawStreamTag, 64, 0), nullptr);
		// Starts with format 7, so that the two failing cases can show that an error leaves the
		// format as it was.
		test::FakeMetadata read(nullptr, 7);
		const char* error = read.Persist(*stream);
		EXPECT_STREQ(error, c.error);
		EXPECT_EQ(read.m_format, c.format);
	}
}

} // namespace
