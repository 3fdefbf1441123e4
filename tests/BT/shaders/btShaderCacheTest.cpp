/*
 * Tests the shader cache from handle lookup to compiled program, against a real device and a
 * temporary folder mounted as the file system. GetProgram makes a handle for a program key and a
 * render state, the index can fill in its blob hash, and ResolveProgram then loads the cache file
 * or compiles the source and clears pending. Handles with equal blob and state share one counted
 * program. Requests from code, console variables or Lua are only noted down and carried out by
 * FrameEnd. Many tests read the cache's own fields, and they hold its lock when they call
 * ReadIndex, ReloadAll or ReleaseCompiled directly.
 */
#include "BT/shaders/btShaderCache.h"

#include <gtest/gtest.h>

#include <barrier>
#include <string>
#include <thread>

#include "BT/shaders/btShaderProgram.h"
#include "BT/shaders/btShaderRegistry.h"
#include "BT/device/reSubmissionGraph.h"
#include "MOR/memory/crAlloc.h"
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsMountOps.h"
#include "MOR/fs/fsWinFS.h"
#include "VEX/script/luaCallback.h"
#include "VEX/script/luaState.h"
#include "VEX/script/appConsole.h"
#include "MOR/core/appRegistry.h"
#include "tests/BT/device/deviceTestSupport.h"
#include "testSupport.h"
#include "tests/MOR/fs/fsTestSupport.h"

using namespace BT;

namespace {

// The render state statement is not HLSL, so it sits behind RENDER_STATE, and a compile without
// that define sees only the compute entry point.
const char kSource[] = "#ifdef RENDER_STATE\nSLOTS_LAYOUT = TerrainCompute;\n#endif\n"
					   "[numthreads(8, 8, 1)] void ComputeShaderMain(uint3 id : SV_DispatchThreadID) {}\n";

// Bit 0 of the first flag word selects BAR with the value 1, so flags of 1 give the program text
// "Foo.fx|BAR 1". The entry with the null name ends the table.
const ShaderDefine kFooDefines[] = {
	{"BAR", {1, 0}, {1, 0}, "1"},
	{nullptr, {0, 0}, {0, 0}, nullptr},
};

ProgramKey Key(const char* name, uint64_t flags = 0)
{
	ProgramKey key;
	key.name = MOR::StrID(name);
	key.flags[0] = flags;
	// A key without flags carries no define table at all, unlike a key parsed from a script, which
	// takes the table from the registry.
	key.defines = flags ? kFooDefines : nullptr;
	return key;
}

// Index bytes: a persist header and the records.
class IndexBytes {
public:
	IndexBytes& U32(uint32_t v) { return Put(&v, sizeof v); }
	IndexBytes& U64(uint64_t v) { return Put(&v, sizeof v); }
	// Strings are stored as a 32-bit length and the bytes, without a terminator.
	IndexBytes& Str(const std::string& s) { return U32(uint32_t(s.size())).Put(s.data(), s.size()); }
	IndexBytes& Blob(uint64_t hash) { return U32(kIndexBlob).U64(hash); }
	IndexBytes& Program(const std::string& text, uint64_t hash) { return U32(kIndexProgram).Str(text).U64(hash); }
	IndexBytes& Source(const std::string& name, uint64_t hash) { return U32(kIndexSource).Str(name).U64(hash); }
	IndexBytes& End() { return U32(kIndexEnd); }

	// Wraps the collected records in a persist stream and returns its bytes. The body stays as it
	// is, and another tag or version gives a stream whose header the reader must refuse.
	std::string Stream(uint32_t tag = kShaderCacheIndexTag, uint16_t version = 0) const
	{
		MOR::RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock();
		MOR::RCPtr<MOR::PersistWriteStream> out;
		EXPECT_EQ(MOR::OpenPersistWrite(out, block, tag, version, MOR::kPersistDefaultPage, 0), nullptr);
		EXPECT_EQ(out->WriteBytes(m_body.data(), m_body.size()), nullptr);
		EXPECT_EQ(out->Finish(), nullptr);
		out.reset();
		return test::Content(block);
	}

private:
	IndexBytes& Put(const void* p, size_t n)
	{
		m_body.append(static_cast<const char*>(p), n);
		return *this;
	}
	std::string m_body;
};

// Gives each test its own folder, device and cache. The mounts and the shader registry are shared
// by the whole process, so mounts are cleared on both sides of a test, while registrations stay.
class ShaderCacheTest : public test::DeviceTest {
protected:
	void SetUp() override
	{
		DeviceTest::SetUp();
		FS::UnmountAll();
		// From the second test on the name is already registered and this insert changes nothing,
		// since the first registration stays.
		GetShaderRegistry().Insert(MOR::StrID("Foo.fx"), kFooDefines);
		ASSERT_EQ(FS::Mount("", FS::mfWrite, "root", new FS::CWinFS(m_folder.Path().c_str())), nullptr);
		// This mount puts the cache folder at ShaderCache/, where the index and the cache files
		// are looked up. The root mount above serves the shader sources.
		ASSERT_EQ(FS::Mount("ShaderCache", 0, "cache", new FS::CWinFS((m_folder.Path() + "cache/").c_str())), nullptr);
		m_folder.Put("cache/.keep", "");
		m_folder.Put("Shaders/Foo.fx", kSource);
		m_device = MakeDevice();
		ASSERT_NE(m_device, nullptr);
		m_cache = std::make_unique<ShaderCache>([] { return new D3D12ShaderProgram(ShaderModelHLSL6_0); });
		m_device->SetShaderCache(m_cache.get());
	}
	void TearDown() override
	{
		// Reports queued for the scripts go with the test.
		VEX::FlushQueuedLuaCalls(test::MainLuaState());
		// The device holds a plain pointer to the cache, so it must forget the cache before the
		// cache is destroyed.
		m_device->SetShaderCache(nullptr);
		m_cache.reset();
		FS::UnmountAll();
		DeviceTest::TearDown();
	}

	// The blob Foo.fx compiles to, and its hash.
	std::string CompiledBlob(uint64_t* hash)
	{
		// Compiles with a program of its own, not through m_cache, so that the cache has no handle
		// or program yet when the test starts.
		D3D12ShaderProgram program(ShaderModelHLSL6_0);
		void* blob = nullptr;
		uint32_t size = 0;
		EXPECT_TRUE(program.Compile(&blob, &size, Key("Foo.fx", 1), NeutralRenderStateKey()));
		std::string bytes(static_cast<const char*>(blob), size);
		// The blob comes from the standard allocator and belongs to the caller, so it is freed
		// once its bytes are copied.
		MOR::GetStdAllocator()->Free(blob);
		*hash = MOR::HashXXH64::Of(bytes.data(), bytes.size());
		return bytes;
	}
	// Writes the index and, for a hash, the cache file of Foo.fx's blob.
	uint64_t PutCache(IndexBytes& index, bool withFile = true)
	{
		uint64_t hash = 0;
		const std::string blob = CompiledBlob(&hash);
		// A cache file is named by the XXH64 hash of its content, written in decimal and without
		// an extension.
		if (withFile)
			m_folder.Put("cache/" + std::to_string(hash), blob);
		m_folder.Put("cache/index.bin", index.Stream());
		return hash;
	}
	// Reads the index under the cache's lock. The result is null on success and an error text
	// otherwise.
	const char* ReadIndex()
	{
		std::unique_lock guard(m_cache->lock);
		return m_cache->ReadIndex();
	}
	// Counts handles, not keys: one entry holds a handle for each render state asked for, so a
	// program used with two states counts twice.
	size_t HandleCount()
	{
		size_t n = 0;
		for (auto& entry : m_cache->handles)
			n += entry.second.size();
		return n;
	}

	test::TempFolder m_folder;
	BT::D3D12RenderDevice* m_device = nullptr;
	std::unique_ptr<ShaderCache> m_cache;
	test::LogCapture m_log;
};

// The traits a shader was registered with reach every handle of it; the
// first registration of a name stays, traits included.
TEST(ShaderCacheHandles, EveryHandleCarriesItsShadersRegisteredTraits)
{
	ShaderRegistry& registry = GetShaderRegistry();
	const ShaderTraits traits{0x800, -1, 0x06000000};
	registry.Insert(MOR::StrID("TraitsTest.fx"), kFooDefines, traits);
	registry.Insert(MOR::StrID("NoTraitsTest.fx"), kFooDefines);
	EXPECT_FALSE(registry.Insert(MOR::StrID("TraitsTest.fx"), kFooDefines, {1, 2, 3}));
	EXPECT_FALSE(registry.Insert(MOR::StrID("NoTraitsTest.fx"), kFooDefines, traits));

	// Only handles are asked for here and none is resolved, so the factory may return null and the
	// test needs no device.
	ShaderCache cache([]() -> ShaderProgram* { return nullptr; });
	RenderStateKey culled = NeutralRenderStateKey();
	culled.cull = 1;
	struct Case {
		const char* name;
		ShaderTraits traits;
	} cases[] = {{"TraitsTest.fx", traits}, {"NoTraitsTest.fx", {}}, {"Unregistered.fx", {}}};
	const RenderStateKey* const states[] = {&NeutralRenderStateKey(), &culled};
	for (const Case& c : cases)
		for (uint64_t flags : {0, 1})
			for (const RenderStateKey* state : states) {
				const ProgramHandle* handle = cache.GetProgram(Key(c.name, flags), *state);
				ASSERT_NE(handle, nullptr);
				// All three traits are widened to one type and compared as a list, so a failure
				// prints them together. A shader without traits, registered or not, must show the
				// default ones.
				EXPECT_EQ((std::vector<int64_t>{handle->stateWord, handle->sortMode, handle->flags}),
						  (std::vector<int64_t>{c.traits.stateWord, c.traits.sortMode, c.traits.flags}))
					<< c.name << " " << flags;
			}
}

TEST_F(ShaderCacheTest, OnlyFxSourcesThatExistAreCompiled)
{
	// A name without a folder is looked up in Shaders/, a name with one from the root. That is why
	// Effects/Foo.fx compiles from this file, while Bar.fx exists in neither place.
	m_folder.Put("Effects/Foo.fx", kSource);
	for (const char* name : {"Foo.FX", "Foo.fxh", "Foo", "Foo."})
		m_folder.Put(std::string("Shaders/") + name, kSource);
	const struct {
		const char* name;
		bool compiles;
	} cases[] = {
		{"Foo.FX", true},  {"Foo.fxh", false}, {"Foo", false},         {"Foo.", false},
		{"Effects/Foo.fx", true}, {"Bar.fx", false}, {"Effects/Bar.fx", false},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		ProgramHandle* handle = m_cache->GetProgram(Key(c.name), NeutralRenderStateKey());
		EXPECT_EQ(m_cache->ResolveProgram(handle) != nullptr, c.compiles);
		// A failed attempt also clears pending, so the handle counts as settled. Only the hash,
		// which stays 0, and the null program tell it from a success.
		EXPECT_EQ(handle->pending.load(), 0);
		EXPECT_EQ(handle->hash != 0, c.compiles);
		EXPECT_EQ(m_log.TakeLines().find("COMPILE!") != std::string::npos, c.compiles);
	}
	// Without compilation a program in no cache file has none, silently.
	test::ScopedVar off(EnableShaderCompilation, int64_t(0));
	// The flag makes this a new key, so its handle has not been resolved by the loop above.
	ProgramHandle* handle = m_cache->GetProgram(Key("Foo.fx", 1), NeutralRenderStateKey());
	EXPECT_EQ(m_cache->ResolveProgram(handle), nullptr);
	EXPECT_EQ(m_log.TakeLines(), "");
}

TEST_F(ShaderCacheTest, TwoThreadsAskingForOneNewPairMakeOneHandle)
{
	ProgramHandle* got[2] = {};
	// The barrier releases both threads together, to make it likely that they look for the missing
	// handle at the same moment.
	std::barrier start(2);
	auto ask = [&](int i) {
		start.arrive_and_wait();
		got[i] = m_cache->GetProgram(Key("None.fxh"), NeutralRenderStateKey());
	};
	std::thread a(ask, 0), b(ask, 1);
	a.join();
	b.join();
	EXPECT_EQ(got[0], got[1]);
	EXPECT_EQ(HandleCount(), 1u);
}

TEST_F(ShaderCacheTest, EqualBlobsShareOneProgramUntilTheLastHandleLetsGo)
{
	// Flag bits outside every define select the same source and defines.
	ProgramHandle* a = m_cache->GetProgram(Key("Foo.fx"), NeutralRenderStateKey());
	ProgramKey other = Key("Foo.fx");
	// BAR uses bit 0 of the first word, so this bit makes a different key and a second handle, yet
	// the compiled bytes are the same.
	other.flags[1] = 1ull << 40;
	ProgramHandle* b = m_cache->GetProgram(other, NeutralRenderStateKey());
	ASSERT_NE(a, b);
	ShaderProgram* program = m_cache->ResolveProgram(a);
	ASSERT_NE(program, nullptr);
	EXPECT_EQ(m_cache->ResolveProgram(b), program);
	// One program, counted once for each of the two handles.
	EXPECT_EQ(m_cache->FindCompiled(a->hash, a->stateKey).count, 2);

	// The program waits for the frames in flight once both let go.
	D3D12SubmissionGraph* graph = static_cast<D3D12SubmissionGraph*>(m_device->m_graph.get());
	// Marks the program as used by the frame being collected, so it cannot be destroyed as soon as
	// its count reaches zero.
	program->m_lastUsedFrame = graph->m_collecting.m_number;
	std::unique_lock guard(m_cache->lock);
	// Takes the count from 2 to 1, so the program stays and nothing is deferred yet.
	m_cache->ReleaseCompiled(a->hash, a->stateKey);
	EXPECT_TRUE(graph->m_deferred[0].empty());
	// ReloadAll returns the number of handles it reset. Both are reset, but the program must enter
	// the deferred list only once.
	EXPECT_EQ(m_cache->ReloadAll(), 2u);
	ASSERT_EQ(graph->m_deferred[0].size(), 1u);
	EXPECT_EQ(graph->m_deferred[0][0], program);
	EXPECT_EQ(a->hash, 0u);
	EXPECT_EQ(a->pending.load(), 1);
}

TEST_F(ShaderCacheTest, PassesResolveTheirProgramsThroughTheCache)
{
	ProgramHandle* handle = m_cache->GetProgram(Key("Foo.fx"), NeutralRenderStateKey());
	D3D12SubmissionGraph* graph = static_cast<D3D12SubmissionGraph*>(m_device->m_graph.get());
	ASSERT_NE(graph->m_programResolver, nullptr);
	// The 12 is the frame number, which the resolver stamps on the program as its last use. The
	// deferred release goes by that stamp.
	const TPipelineFields* fields = graph->m_programResolver->ResolveProgram(handle, 12);
	auto* program = static_cast<D3D12ShaderProgram*>(m_cache->ResolveProgram(handle));
	ASSERT_NE(fields, nullptr);
	EXPECT_EQ(fields->m_pipeline, program->pipelineState);
	EXPECT_NE(fields->m_pipeline, nullptr);
	EXPECT_EQ(fields->m_topology, 0);
	EXPECT_EQ(program->m_lastUsedFrame, 12u);
	// A handle that has no program gives null, not fields with an empty pipeline.
	EXPECT_EQ(graph->m_programResolver->ResolveProgram(m_cache->GetProgram(Key("No.fxh"), NeutralRenderStateKey()), 12),
			  nullptr);
}

TEST_F(ShaderCacheTest, CompilationsAreReportedAsTheVariablesAsk)
{
	lua_State* L = test::MainLuaState();
	ASSERT_EQ(test::RunIn(L, "reported = {} function ReportShaderCompilation(s) reported[#reported + 1] = s end"), "");
	// Reports are queued, not called at once, so the queue is flushed before the table is read.
	// The texts are joined with semicolons and the table is emptied, so each call returns only
	// what came since the last one.
	auto reported = [L] {
		VEX::FlushQueuedLuaCalls(L);
		lua_getglobal(L, "reported");
		std::string all;
		for (lua_Integer i = 1; i <= lua_Integer(lua_rawlen(L, -1)); ++i) {
			lua_rawgeti(L, -1, i);
			all += std::string(lua_tostring(L, -1)) + ";";
			// Popping the string puts the table back at index -1 for the next round.
			lua_pop(L, 1);
		}
		lua_pop(L, 1);
		test::RunIn(L, "reported = {}");
		return all;
	};
	// Drops whatever was queued before this test's own compilation.
	reported();

	m_cache->ResolveProgram(m_cache->GetProgram(Key("Foo.fx", 1), NeutralRenderStateKey()));
	EXPECT_NE(m_log.TakeLines().find("  COMPILE!  Foo.fx|BAR 1 ()"), std::string::npos);
	EXPECT_EQ(reported(), "Foo.fx|BAR 1 ();");
	{
		// With 2 the message goes to the console as well as to the script function.
		test::ScopedVar console(ShowShaderCompilation, int64_t(2));
		VEX::ConsoleSetViewSetExists(true);
		VEX::LuaConsole.m_value = true;
		// Messages queued by earlier tests while no console was up come first.
		VEX::ConsoleFlushQueue();
		VEX::ConsoleTakePendingLines();
		ReportShaderCompilation(Key("Foo.fx", 1));
		const std::vector<VEX::ConsoleLine> lines = VEX::ConsoleTakePendingLines();
		// No early return: the console must be down again for the next tests.
		EXPECT_EQ(lines.size(), 1u);
		EXPECT_EQ(lines.empty() ? "" : lines.back().text, "  COMPILE!  Foo.fx|BAR 1 ()");
		VEX::LuaConsole.m_value = false;
		VEX::ConsoleSetViewSetExists(false);
		EXPECT_EQ(reported(), "Foo.fx|BAR 1 ();");
	}
	{
		test::ScopedVar quiet(ShowShaderCompilation, int64_t(0));
		ReportShaderCompilation(Key("Foo.fx", 1));
		EXPECT_EQ(reported(), "");
		// The quiet setting is still in force here, so this shows that ShowShaderLoading alone is
		// enough to bring the report back.
		test::ScopedVar loading(ShowShaderLoading, int64_t(1));
		ReportShaderCompilation(Key("Foo.fx", 1));
		EXPECT_EQ(reported(), "Foo.fx|BAR 1 ();");
	}
	EXPECT_NE(m_log.TakeLines().find("  COMPILE!  Foo.fx|BAR 1 ()"), std::string::npos);
	// The Lua state is shared with other tests, so the globals are removed again.
	test::RunIn(L, "reported = nil ReportShaderCompilation = nil");
}

TEST_F(ShaderCacheTest, TheIndexNamesTheCacheFileOfAListedProgram)
{
	uint64_t hash = 0;
	// The hash is needed before the records can be written. PutCache compiles once more to write
	// the file, so the test relies on equal input giving equal bytes.
	CompiledBlob(&hash);
	IndexBytes listed;
	// The 77 stands where a record tag is expected. The reader must step over it and still list
	// the program that follows, which gives the two handles checked below.
	listed.Blob(hash).Program("Foo.fx|BAR 1", hash).U32(77).Program("Effects/Same.fx", hash).End();
	PutCache(listed);
	ASSERT_STREQ(ReadIndex(), nullptr);
	ASSERT_EQ(HandleCount(), 2u);
	ProgramHandle* handle = m_cache->FindProgram(Key("Foo.fx", 1), NeutralRenderStateKey());
	ASSERT_NE(handle, nullptr);
	EXPECT_EQ(handle->hash, hash);
	// Reading the index only fills in the hash. The program itself is loaded when the handle is
	// first resolved.
	EXPECT_EQ(handle->pending.load(), 1);
	{
		// Loaded from the file: compiling is not allowed.
		test::ScopedVar off(EnableShaderCompilation, int64_t(0));
		EXPECT_NE(m_cache->ResolveProgram(handle), nullptr);
		// A program of the same blob shares it, resolved for good.
		ProgramHandle* same = m_cache->FindProgram(Key("Effects/Same.fx"), NeutralRenderStateKey());
		ASSERT_NE(same, nullptr);
		// Effects/Same.fx has no source file and compiling is off, so its program can only come
		// from the shared blob.
		EXPECT_EQ(m_cache->ResolveProgram(same), handle->program.load());
		EXPECT_EQ(same->pending.load(), 0);
		EXPECT_EQ(m_cache->FindCompiled(hash, NeutralRenderStateKey()).count, 2);
		// Another state key of the program learns the file from the listed handle.
		RenderStateKey culled;
		culled.cull = 2;
		// The index lists programs without a render state, so this handle starts without a hash.
		// It gets the same blob but a program of its own, since programs are shared per hash and
		// state key.
		ProgramHandle* other = m_cache->GetProgram(Key("Foo.fx", 1), culled);
		ShaderProgram* program = m_cache->ResolveProgram(other);
		ASSERT_NE(program, nullptr);
		EXPECT_EQ(program->stateKey, culled);
		EXPECT_EQ(other->hash, hash);
	}
	EXPECT_EQ(m_log.TakeLines().find("COMPILE!"), std::string::npos);

	// A second read keeps the handles and makes them pending, letting their programs go.
	ASSERT_STREQ(ReadIndex(), nullptr);
	// The two listed handles and the one made for the culled state.
	EXPECT_EQ(HandleCount(), 3u);
	EXPECT_EQ(handle->pending.load(), 1);
	EXPECT_EQ(handle->program.load(), nullptr);
	// The hash itself stays known, only its list of programs is empty.
	EXPECT_TRUE(m_cache->compiled.Find(hash)->empty());

	// Without the blob record nothing is listed.
	ShaderCache fresh([] { return new D3D12ShaderProgram(ShaderModelHLSL6_0); });
	IndexBytes unlisted;
	unlisted.Program("Foo.fx|BAR 1", hash).End();
	m_folder.Put("cache/index.bin", unlisted.Stream());
	// The ReadIndex helper locks m_cache, so this second cache is locked by hand.
	std::unique_lock guard(fresh.lock);
	EXPECT_EQ(fresh.ReadIndex(), nullptr);
	EXPECT_TRUE(fresh.handles.Empty());
}

TEST_F(ShaderCacheTest, DamagedIndexesAndChangedSources)
{
	const std::string foo = kSource;
	m_folder.Put("Shaders/Gone.fx", "x");
	IndexBytes index;
	// A source record holds the hash the file had when the index was written. A source counts as
	// changed when its hash differs or the file is missing, as Effects/Other.fx is from the start
	// and Gone.fx after its removal.
	index.Source("Foo.fx", MOR::HashXXH64::Of(foo.data(), foo.size()))
		.Source("Effects/Other.fx", 5)
		.Source("Gone.fx", MOR::HashXXH64::Of("x", 1))
		.End();
	m_folder.Put("cache/index.bin", index.Stream());
	ASSERT_STREQ(ReadIndex(), nullptr);
	EXPECT_EQ(m_cache->changedSources, std::vector<std::string>{"Effects/Other.fx"});
	std::filesystem::remove(m_folder.Path() + "Shaders/Gone.fx");
	ASSERT_STREQ(ReadIndex(), nullptr);
	// The list is rebuilt by every read, otherwise Effects/Other.fx would now appear twice.
	EXPECT_EQ(m_cache->changedSources, (std::vector<std::string>{"Effects/Other.fx", "Gone.fx"}));

	// The end record is a single 32-bit tag, so cutting the last four bytes leaves both blob
	// records whole and the reader runs out where the next tag is due.
	const std::string whole = IndexBytes().Blob(7).Blob(8).End().Stream();
	const struct {
		const char* name;
		std::string bytes;
		const char* error;
	} cases[] = {
		{"other tag", IndexBytes().End().Stream(MOR::FourCC("ABCD")), "StreamMagic"},
		{"version 1", IndexBytes().End().Stream(kShaderCacheIndexTag, 1), "StreamVersion"},
		{"no end record", whole.substr(0, whole.size() - 4), "End of stream"},
		{"cut in a string", IndexBytes().Blob(9).U32(kIndexProgram).U32(100).Stream(), nullptr},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		m_folder.Put("cache/index.bin", c.bytes);
		const char* error = ReadIndex();
		// The string that promises 100 bytes and has none may fail with any message, so only the
		// presence of an error is checked.
		if (c.error)
			EXPECT_STREQ(error, c.error);
		else
			EXPECT_NE(error, nullptr);
	}
	// Records before the damage took effect.
	EXPECT_NE(m_cache->compiled.Find(7), nullptr);
	// Blob 9 stood before the broken string, so a failed read does not undo the records already
	// taken in.
	EXPECT_NE(m_cache->compiled.Find(9), nullptr);
	std::filesystem::remove(m_folder.Path() + "cache/index.bin");
	EXPECT_STREQ(ReadIndex(), "File Not Found");
}

TEST_F(ShaderCacheTest, InitMountsTheCacheFolderOrPack)
{
	// The fixture's own mount would also answer for ShaderCache/, so it goes first and Init has to
	// make one.
	FS::UnmountByLabel("cache");
	uint64_t hash = 0;
	const std::string blob = CompiledBlob(&hash);
	const std::string index = IndexBytes().Blob(hash).Program("Foo.fx|BAR 1", hash).End().Stream();
	m_folder.Put("svnAssets/Bin/win32/ShaderCache/d3d12/index.bin", index);
	// Finds the mount labelled ShaderCache among those that cover the index path, and stops the
	// walk there. Without such a mount the result is 0 and an empty root.
	auto mountOf = [] {
		uint32_t flags = 0;
		std::string root;
		FS::ForEachMount("ShaderCache/index.bin", false,
						 [&](const FS::MountPoint& m, const char*, const char*&, bool& done) {
							 if (m.m_label == "ShaderCache")
								 flags = m.m_flags, root = m.m_rootPath, done = true;
						 },
						 nullptr);
		return std::make_pair(flags, root);
	};
	// The render engine names the interface it made before the cache starts.
	test::ScopedVar api(BT::GraphicsApi, std::string("d3d12"));
	{
		test::ScopedVar unpacked(VEX::RunUnpacked, true);
		m_cache->Init();
		EXPECT_EQ(mountOf().first, 0x10000u);
		EXPECT_NE(mountOf().second.find("svnAssets/Bin/win32/ShaderCache/d3d12"), std::string::npos);
		EXPECT_NE(m_cache->FindProgram(Key("Foo.fx", 1), NeutralRenderStateKey()), nullptr);
		// Removed so that the second half finds the mount of the pack and not this one.
		FS::UnmountByLabel("ShaderCache");
	}
	// The pack: written through a mount of its own first.
	m_folder.Put("Packs/.keep", "");
	ASSERT_STREQ(FS::MountPack("Build/", "Packs/ShaderCached3d12.rpk", "create,label:build", 1 << 20), nullptr);
	MOR::RCPtr<MOR::IBlock> file;
	ASSERT_STREQ(FS::OpenFile(file, "Build/index.bin", FS::ofRead | FS::ofWrite | FS::ofCreate), nullptr);
	ASSERT_EQ(file->SetSize(index.size()), nullptr);
	ASSERT_STREQ(file->Write(0, index.data(), index.size()), nullptr);
	file.reset();
	// The file and the build mount are let go first, so that Init opens the finished pack through
	// its own mount.
	ASSERT_EQ(FS::UnmountByLabel("build"), nullptr);
	// A new cache has no handles, so the program found below must come from the index inside the
	// pack.
	ShaderCache packed([] { return new D3D12ShaderProgram(ShaderModelHLSL6_0); });
	packed.Init();
	EXPECT_EQ(mountOf().first & FS::mfInMem, FS::mfInMem);
	EXPECT_NE(packed.FindProgram(Key("Foo.fx", 1), NeutralRenderStateKey()), nullptr);
}

TEST_F(ShaderCacheTest, TheFrameEndWorksThroughTheLoadList)
{
	IndexBytes index;
	// The programs below name blob 1, which must be announced first or they would not be listed.
	// No cache file exists for it and .fxh sources are not compiled, so resolving yields no
	// program but still clears pending, which is all this test counts.
	index.Blob(1);
	std::vector<ProgramKey> keys;
	for (int i = 0; i < 4; ++i) {
		const std::string name = "K" + std::to_string(i) + ".fxh";
		index.Program(name, 1);
		keys.push_back(Key(name.c_str()));
	}
	keys.push_back(Key("Unknown.fxh")); // no handle: skipped
	m_folder.Put("cache/index.bin", index.End().Stream());
	ASSERT_STREQ(ReadIndex(), nullptr);
	auto pendingCount = [&] {
		int n = 0;
		for (const ProgramKey& key : keys)
			if (ProgramHandle* handle = m_cache->FindProgram(key, NeutralRenderStateKey()))
				n += handle->pending.load();
		return n;
	};
	ASSERT_EQ(pendingCount(), 4);
	{
		// Even with no time to spend, a frame end must handle at least one entry, otherwise the
		// loop below would never finish.
		test::ScopedVar limit(LoadShadersTimeLimit, int64_t(0));
		m_cache->RequestLoad(keys);
		m_cache->FrameEnd();
		EXPECT_LE(pendingCount(), 3);
		while (!m_cache->loadList.empty())
			m_cache->FrameEnd();
		EXPECT_EQ(pendingCount(), 0);
	}
	// The whole list in one step.
	{
		std::unique_lock guard(m_cache->lock);
		// Makes the four handles pending again for the next round.
		m_cache->ReloadAll();
	}
	m_cache->RequestLoad(keys);
	m_cache->FrameEnd();
	EXPECT_EQ(pendingCount(), 0);
	EXPECT_TRUE(m_cache->loadList.empty());

	// Loading everything takes over a half-done list.
	{
		std::unique_lock guard(m_cache->lock);
		m_cache->ReloadAll();
	}
	m_cache->RequestLoad(keys);
	// Pretends that two entries are already done. Since all four handles are pending, a count of 0
	// afterwards proves that loading everything also covers those two.
	m_cache->loadPosition = 2;
	m_cache->RequestLoadAll();
	m_cache->FrameEnd();
	EXPECT_EQ(pendingCount(), 0);
	EXPECT_TRUE(m_cache->loadList.empty());
	EXPECT_EQ(m_cache->loadPosition, 0u);
	EXPECT_EQ(m_cache->requestFlags, 0u);
}

TEST_F(ShaderCacheTest, AForcedReloadGivesTheCachedProgramBackAtTheFrameEnd)
{
	IndexBytes index;
	uint64_t hash = 0;
	CompiledBlob(&hash);
	index.Blob(hash).Program("Foo.fx|BAR 1", hash).End();
	PutCache(index);
	ASSERT_STREQ(ReadIndex(), nullptr);
	ProgramHandle* handle = m_cache->FindProgram(Key("Foo.fx", 1), NeutralRenderStateKey());
	ASSERT_NE(m_cache->ResolveProgram(handle), nullptr);
	test::ScopedVar off(EnableShaderCompilation, int64_t(0));
	{
		std::unique_lock guard(m_cache->lock);
		// This wipes the hash too, and with compiling off only a new read of the index can bring
		// it back.
		m_cache->ReloadAll();
		EXPECT_EQ(handle->pending.load(), 1);
		EXPECT_EQ(handle->hash, 0u);
		EXPECT_EQ(handle->program.load(), nullptr);
	}
	ForceShaderCacheReload.Set(true);
	m_cache->FrameEnd();
	// The variable works once: the frame end that serves the request also resets it.
	EXPECT_FALSE(ForceShaderCacheReload.m_value);
	EXPECT_EQ(handle->hash, hash);
	EXPECT_NE(handle->program.load(), nullptr);
	// A forced reload resolves the handle again within the same frame end, while the request below
	// only reads the index and leaves the handle pending.
	EXPECT_EQ(handle->pending.load(), 0);

	AddRemotelyCompiledShader.Set(true);
	m_cache->FrameEnd();
	EXPECT_FALSE(AddRemotelyCompiledShader.m_value);
	EXPECT_EQ(handle->pending.load(), 1) << "a re-read index makes its programs pending again";

	// A reload asked for before the renderer's start-up ended.
	ASSERT_NE(m_cache->ResolveProgram(handle), nullptr);
	ForceShaderCacheReload.Set(true);
	m_cache->LateInit();
	EXPECT_FALSE(ForceShaderCacheReload.m_value);
	EXPECT_EQ(handle->program.load(), nullptr);
	// LateInit drops the program but the hash is there, so the next resolve can load the cache
	// file.
	EXPECT_EQ(handle->hash, hash);
	EXPECT_NE(m_cache->ResolveProgram(handle), nullptr);
}

class ShaderCacheScript : public ShaderCacheTest {
protected:
	void SetUp() override
	{
		ShaderCacheTest::SetUp();
		// Comes after the base set-up, so the script functions find the device and its cache in
		// place.
		VEX::RegisterLuaModules(L);
	}
	std::string Run(const std::string& code) { return test::RunIn(L, code.c_str()); }
	lua_State* L = test::MainLuaState();
};

TEST_F(ShaderCacheScript, RequestsAreRecordedForTheFrameEnd)
{
	// A wrong number of arguments raises no Lua error: the call logs a message and returns a
	// single nil.
	EXPECT_EQ(Run("check(select('#', ReloadShader()) == 1 and ReloadShader('a', 'b') == nil)"), "");
	EXPECT_NE(m_log.TakeLines().find("BT::l_ReloadShader: Invalid Number of Arguments"), std::string::npos);
	EXPECT_EQ(Run("ReloadShader('Foo.fx') ReloadShader('Foo.fx') ReloadShaders() ReloadShader('Bar.fx')"), "");
	// The repeated name is kept once, and Bar.fx is missing because a request to reload everything
	// already covers it.
	EXPECT_EQ(m_cache->reloadNames, std::unordered_set<std::string>{"Foo.fx"});
	EXPECT_EQ(m_cache->requestFlags, uint32_t(kRequestReloadAll));

	EXPECT_EQ(Run("LoadShaders({ 'Foo.fx|BAR 1', 'Nothing.fx' }) LoadShaders('x') LoadShaders({ 'Foo.fx', 5, 'Foo.fx' })"),
			  "");
	// Two entries from the first table, none from the plain string and three from the last table.
	ASSERT_EQ(m_cache->loadList.size(), 5u);
	EXPECT_TRUE(m_cache->loadList[0] == Key("Foo.fx", 1));
	// The parsed key takes the define table from the registry even though no flag is set.
	EXPECT_EQ(m_cache->loadList[2].defines, kFooDefines);
	EXPECT_EQ(m_cache->loadList[2].flags[0], 0u);
	EXPECT_STREQ(m_cache->loadList[4].name.Text(), "") << "entries from a non-string on are empty";
	EXPECT_EQ(m_cache->loadList[4].defines, nullptr);
	EXPECT_EQ(Run("LoadAllShaders() LoadShaders({ 'Foo.fx' })"), "");
	// Once everything is to be loaded, further names are not added, so the list keeps its five
	// entries.
	EXPECT_EQ(m_cache->loadList.size(), 5u);
	m_cache->FrameEnd(); // the frame end finds no handle for the unknown key
	EXPECT_TRUE(m_cache->loadList.empty());

	// With no changed sources the script gets an empty table, not nil.
	EXPECT_EQ(Run("local t = GetChangedShaderFiles() check(type(t) == 'table' and next(t) == nil)"), "");
	m_cache->changedSources = {"A.fx", "B.fx"};
	EXPECT_EQ(Run("local t = GetChangedShaderFiles() check(#t == 2 and t[1] == 'A.fx' and t[2] == 'B.fx')"), "");
}

} // namespace
