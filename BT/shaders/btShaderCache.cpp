/*
 * Hands out program handles by shader key and render state, and finds each handle's program by
 * sharing, loading or compiling it. Handles sit in one table by key; programs sit in another by
 * blob hash, counted by the handles that use them. ReadIndex fills in the hashes, GetProgram finds
 * or makes a handle, and Resolve turns its hash into a program. Both tables are changed under the
 * exclusive lock, while requests from scripts wait under requestLock until FrameEnd. Where both
 * locks are needed, the cache lock is taken first.
 */
#include "BT/shaders/btShaderCache.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "BT/device/reRenderDevice.h"
#include "BT/device/reSubmissionGraph.h"
#include "BT/shaders/btShaderProgram.h"
#include "BT/shaders/btShaderRegistry.h"
#include "MOR/core/appRegistry.h"
#include "MOR/core/crDebug.h"
#include "MOR/core/crSystem.h"
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsMountOps.h"
#include "MOR/fs/fsPath.h"
#include "MOR/memory/crAlloc.h"
#include "MOR/streams/crBlock.h"
#include "MOR/streams/crPersist.h"
#include "VEX/script/appConsole.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaCallback.h"
#include "VEX/script/luaState.h"
#include "lua.hpp"

namespace BT {

VEX::LuaInt ShowShaderLoading("bt.ShowShaderLoading", 0);
// 0 is quiet unless ShowShaderLoading is set, 2 writes to the console, and other values write to
// the debug log.
VEX::LuaInt ShowShaderCompilation("bt.ShowShaderCompilation", 1);
// At 0 CompileProgram gives up before making a program, so a handle can only get one that is
// already in the table or in a cache file.
VEX::LuaInt EnableShaderCompilation("bt.EnableShaderCompilation", 1);
// Nonzero makes ReloadAll leave the handles pending; 0 makes it resolve each one on the spot.
VEX::LuaInt DelayedReloadShaders("bt.DelayedReloadShaders", 1);
// Milliseconds FrameEnd may spend on the load list; a negative value means no limit.
VEX::LuaInt LoadShadersTimeLimit("bt.LoadShadersTimeLimit", -1);
// A one-shot switch: LateInit and FrameEnd set it back to false before they act on it.
VEX::LuaBool ForceShaderCacheReload("bt.ForceShaderCacheReload", false);
VEX::LuaBool AddRemotelyCompiledShader("bt.AddRemotelyCompiledShader", false);

namespace {

// Must stay equal to the start of the format string in ReportShaderCompilation, which uses its
// length to skip the prefix.
constexpr char kReportPrefix[] = "  COMPILE!  ";

// The order is that of raw bytes, not of numbers. It only has to be the same everywhere, since the
// sorted lists are searched with it. Every byte of the key counts, so two equal states must also
// agree in any padding.
bool StateKeyLess(const RenderStateKey& a, const RenderStateKey& b) { return memcmp(&a, &b, sizeof a) < 0; }
bool StateKeyEqual(const RenderStateKey& a, const RenderStateKey& b) { return memcmp(&a, &b, sizeof a) == 0; }

std::vector<ProgramHandle*>::iterator LowerBound(std::vector<ProgramHandle*>& v, const RenderStateKey& key)
{
	return std::lower_bound(v.begin(), v.end(), key,
							[](const ProgramHandle* h, const RenderStateKey& k) { return StateKeyLess(h->stateKey, k); });
}

// Reads the state key through the program, so an entry stored in a list must never have a null
// program.
std::vector<CompiledProgramEntry>::iterator LowerBound(std::vector<CompiledProgramEntry>& v, const RenderStateKey& key)
{
	return std::lower_bound(v.begin(), v.end(), key, [](const CompiledProgramEntry& e, const RenderStateKey& k) {
		return StateKeyLess(e.program->stateKey, k);
	});
}

// The whole file through the mounts, decompressed when it is page-compressed.
const char* ReadWholeFile(const char* path, MOR::RCPtr<MOR::IBlock>& out)
{
	MOR::RCPtr<MOR::IBlock> file;
	if (const char* error = FS::OpenFile(file, path, FS::ofRead))
		return error;
	const uint64_t size = file->GetSize();
	MOR::RCPtr<MOR::IBlock> memory = new MOR::CMemBlock();
	if (const char* error = memory->SetSize(size))
		return error;
	if (size)
		if (const char* error = file->Read(0, memory->GetPtr(), size))
			return error;
	out = std::move(memory);
	return nullptr;
}

// A program no handle holds any more: the graph frees it once the frames
// in flight are done with it.
void DeleteProgram(ShaderProgram* program)
{
	RenderDevice* device = g_RenderDevice.load();
	if (device && device->m_graph)
		device->m_graph->DeferDelete(program);
	else
		delete program;
}

void CallListener(ProgramHandle* handle)
{
	if (handle->listener)
		handle->listener->OnProgram(handle);
}

// A handle of the key that carries the traits its shader was registered with.
ProgramHandle* NewHandle(const ProgramKey& key)
{
	auto* handle = new ProgramHandle();
	handle->key = key;
	// The traits are copied once, here. A name the registry does not know leaves the handle's
	// default values.
	if (const ShaderRegistry::Entry* entry = GetShaderRegistry().FindEntry(key.name)) {
		handle->stateWord = entry->traits.stateWord;
		handle->sortMode = entry->traits.sortMode;
		handle->flags = entry->traits.flags;
	}
	return handle;
}

} // namespace

ShaderCache::ShaderCache(ProgramFactory factory) : programFactory(std::move(factory)) {}

// Handles do not own programs. Each program has a single entry in the compiled table however many
// handles share it, so deleting through that table frees it once.
ShaderCache::~ShaderCache()
{
	for (auto& entry : handles)
		for (ProgramHandle* handle : entry.second)
			delete handle;
	// Teardown: the GPU is idle, so what the table holds goes at once.
	for (auto& entry : compiled)
		for (CompiledProgramEntry& program : entry.second)
			delete program.program;
}

void ShaderCache::Init()
{
	// Mount failures leave the cache empty; every program is then compiled.
	const std::string& api = GraphicsApi.m_value;
	if (VEX::RunUnpacked.m_value)
		FS::MountFolder("ShaderCache", FS::mfWrite, "ShaderCache", ("svnAssets/Bin/win32/ShaderCache/" + api).c_str());
	else
		FS::MountPackFile("ShaderCache", FS::mfInMem, "ShaderCache", ("Packs/ShaderCache" + api + ".rpk").c_str(), 0);
	// Must come before the index is read: ReadIndex creates handles, and NewHandle takes their
	// traits from the registry at that moment.
	RunShaderSetProviders(GetShaderRegistry());
	std::unique_lock guard(lock);
	ReadIndex();
}

void ShaderCache::LateInit()
{
	if (!ForceShaderCacheReload.m_value)
		return;
	std::unique_lock guard(lock);
	ForceShaderCacheReload.Set(false);
	// ReloadAll sets every hash to 0, so the index has to be read after it to give the listed
	// handles their blob hashes back.
	ReloadAll();
	ReadIndex();
}

// --- Handles ---------------------------------------------------------------------------------

ProgramHandle* ShaderCache::FindProgram(const ProgramKey& key, const RenderStateKey& stateKey)
{
	std::vector<ProgramHandle*>* found = handles.Find(key);
	if (!found)
		return nullptr;
	auto at = LowerBound(*found, stateKey);
	return at != found->end() && StateKeyEqual((*at)->stateKey, stateKey) ? *at : nullptr;
}

// Called with the exclusive lock held. The handle is returned even when compilation fails, so
// GetProgram stores it and later calls find it instead of compiling again.
ProgramHandle* ShaderCache::CreateProgram(const ProgramKey& key, const RenderStateKey& stateKey)
{
	ProgramHandle* handle = NewHandle(key);
	handle->stateKey = stateKey;
	// The index makes a neutral-state handle for every program it lists
	// under the canonical key: from it the new handle learns its blob's
	// hash. The program itself is left to Resolve, which shares it with
	// counting.
	const ProgramKey canonical = MakeProgramKey(GetShaderDescription(key));
	if (const ProgramHandle* listed = FindProgram(canonical, NeutralRenderStateKey())) {
		// It stays pending whatever the listed handle's state: a resolved
		// twin would otherwise leave it without a program for good.
		handle->hash = listed->hash;
	} else {
		CompileProgram(handle);
	}
	return handle;
}

void ShaderCache::AddProgram(ProgramHandle* handle)
{
	// The list is sorted by state key, so the key must be set before this call and must not change
	// while the handle is in the table.
	std::vector<ProgramHandle*>& list = *handles.Emplace(handle->key).first;
	list.insert(LowerBound(list, handle->stateKey), handle);
}

ProgramHandle* ShaderCache::GetProgram(const ProgramKey& key, const RenderStateKey& stateKey)
{
	{
		std::shared_lock shared(lock);
		if (ProgramHandle* handle = FindProgram(key, stateKey))
			return handle;
	}
	std::unique_lock exclusive(lock);
	// Another thread may have added the handle between the release of the shared lock and the
	// grant of the exclusive one; without this second look the list would get a duplicate.
	if (ProgramHandle* handle = FindProgram(key, stateKey))
		return handle;
	ProgramHandle* handle = CreateProgram(key, stateKey);
	AddProgram(handle);
	return handle;
}

ShaderProgram* ShaderCache::ResolvePending(ProgramHandle* handle)
{
	std::unique_lock guard(lock);
	Resolve(handle);
	return handle->program.load(std::memory_order_relaxed);
}

void ShaderCache::TakeProgram(ProgramHandle* handle, ShaderProgram* program)
{
	// The program is stored before pending is cleared with release order, so a reader that
	// acquires pending as 0 also sees the program.
	handle->program.store(program, std::memory_order_relaxed);
	handle->pending.store(0, std::memory_order_release);
	// The listener runs with the cache lock held, and during FrameEnd's load requests with
	// requestLock held too. It must not call GetProgram or file a request, as those take the same
	// locks.
	CallListener(handle);
}

// Needs the exclusive lock. An unlisted hash has no cache file to try and goes straight to
// compilation. For a listed hash the order is: share a program of the same state, load the blob
// from the cache, and compile only if that fails.
void ShaderCache::Resolve(ProgramHandle* handle)
{
	if (handle->program.load(std::memory_order_relaxed)) {
		handle->pending.store(0, std::memory_order_release);
		return;
	}
	// The result may be one of two placeholders, told apart by address: m_notListed for an unknown
	// hash, m_notCompiled for a known hash without a program of this state.
	CompiledProgramEntry& entry = FindCompiled(handle->hash, handle->stateKey);
	if (&entry == &m_notListed) {
		CompileProgram(handle);
	} else if (entry.program) {
		++entry.count;
		TakeProgram(handle, entry.program);
	} else if (LoadCachedProgram(handle)) {
		// Enters the loaded program with a count of 1, for this handle. The list is sorted by the
		// program's own state key, so Load must have set it by now.
		AddCompiled(handle->hash, handle->program.load(std::memory_order_relaxed));
	} else {
		CompileProgram(handle);
	}
	// A handle that got nothing answers null until the next reload.
	handle->pending.store(0, std::memory_order_release);
}

void ShaderCache::ResolveAll()
{
	for (auto& entry : handles)
		for (ProgramHandle* handle : entry.second)
			if (handle->pending.load(std::memory_order_relaxed) && !handle->program.load(std::memory_order_relaxed))
				Resolve(handle);
}

void ShaderCache::ResetHandle(ProgramHandle* handle, uint64_t hash)
{
	// The release must use the old hash, since the program is entered under it; overwriting the
	// hash first would leave the count too high.
	if (handle->program.load(std::memory_order_relaxed))
		ReleaseCompiled(handle->hash, handle->stateKey);
	// Pending first: a reader that still sees it clear gets the old program,
	// which the graph keeps until the frames in flight are done.
	handle->pending.store(1, std::memory_order_release);
	handle->hash = hash;
	handle->program.store(nullptr, std::memory_order_relaxed);
}

uint32_t ShaderCache::ReloadAll()
{
	uint32_t visited = 0;
	for (auto& entry : handles)
		for (ProgramHandle* handle : entry.second) {
			++visited;
			ResetHandle(handle, 0);
			if (!DelayedReloadShaders.m_value)
				Resolve(handle);
		}
	return visited;
}

// Returns how many keys it went through, counting those without handles, so that the caller can
// advance its position.
uint32_t ShaderCache::ProcessLoadList(uint32_t start, int64_t limitMs)
{
	const uint64_t begin = MOR::GetPreciseTicks(1000);
	uint32_t processed = 0;
	for (size_t i = start; i < loadList.size();) {
		if (std::vector<ProgramHandle*>* list = handles.Find(loadList[i]))
			for (ProgramHandle* handle : *list)
				if (handle->pending.load(std::memory_order_relaxed) && !handle->program.load(std::memory_order_relaxed))
					Resolve(handle);
		++processed;
		++i;
		// Checked after a key, so each call handles at least one and cannot stall. With a limit of
		// 5 and keys of 3 ms each, it goes on at 3, stops at 6 and returns 2. The sign is tested
		// first because a negative limit would become huge as unsigned.
		if (limitMs >= 0 && MOR::GetPreciseTicks(1000) - begin > uint64_t(limitMs))
			break;
	}
	return processed;
}

// --- Compiled programs ---------------------------------------------------------------------

CompiledProgramEntry& ShaderCache::FindCompiled(uint64_t hash, const RenderStateKey& stateKey)
{
	std::vector<CompiledProgramEntry>* list = compiled.Find(hash);
	if (!list)
		return m_notListed;
	auto at = LowerBound(*list, stateKey);
	// Callers tell a miss by a null program, so both placeholders must keep theirs null.
	return at != list->end() && StateKeyEqual(at->program->stateKey, stateKey) ? *at : m_notCompiled;
}

// Call it only after FindCompiled found no program for this hash and state, as it does not look
// for duplicates itself.
void ShaderCache::AddCompiled(uint64_t hash, ShaderProgram* program)
{
	std::vector<CompiledProgramEntry>& list = *compiled.Emplace(hash).first;
	list.insert(LowerBound(list, program->stateKey), CompiledProgramEntry{program, 1});
}

void ShaderCache::ReleaseCompiled(uint64_t hash, const RenderStateKey& stateKey)
{
	std::vector<CompiledProgramEntry>* list = compiled.Find(hash);
	if (!list)
		return;
	auto at = LowerBound(*list, stateKey);
	// The count drops only when the state matches, because the tests run left to right. With two
	// users, the first release leaves 1 and returns; the second reaches 0 and goes on to delete.
	if (at == list->end() || !StateKeyEqual(at->program->stateKey, stateKey) || --at->count > 0)
		return;
	ShaderProgram* program = at->program;
	// Only the entry goes. The list stays under its hash even when empty, so the hash still counts
	// as listed and Resolve can load its blob again.
	list->erase(at);
	DeleteProgram(program);
}

// Returns false with the handle untouched when the name does not end in ".fx" (in any case), the
// source is not found, compilation is switched off or the compiler fails. The handle must not hold
// a program yet, as none is released here.
bool ShaderCache::CompileProgram(ProgramHandle* handle)
{
	const char* name = handle->key.name.Text();
	const char* dot = strrchr(name, '.');
	if (!dot || strcasecmp(dot, ".fx") != 0)
		return false;
	const std::string path = ShaderSourcePath(name);
	bool exists = false;
	if (path.empty() || FS::FileExists(path.c_str(), &exists) || !exists || !EnableShaderCompilation.m_value)
		return false;

	std::unique_ptr<ShaderProgram> program(programFactory());
	ReportShaderCompilation(handle->key);
	void* blob = nullptr;
	uint32_t blobSize = 0;
	// This local hides the compiled table for the rest of the function; the table is reached
	// through FindCompiled and AddCompiled.
	const bool compiled = program->Compile(&blob, &blobSize, handle->key, handle->stateKey);
	if (compiled) {
		// The hash of the output decides sharing: two keys that compile to the same bytes under
		// the same state end up with one program. The newly made object is then dropped by its
		// unique_ptr.
		const uint64_t hash = blob ? MOR::HashXXH64::Of(blob, blobSize) : 0;
		CompiledProgramEntry& entry = FindCompiled(hash, handle->stateKey);
		ShaderProgram* shared = entry.program;
		if (shared) {
			++entry.count;
		} else {
			shared = program.release();
			AddCompiled(hash, shared);
		}
		handle->hash = hash;
		TakeProgram(handle, shared);
	}
	// A run-time compilation never writes a cache file.
	if (blob)
		MOR::GetStdAllocator()->Free(blob);
	return compiled;
}

bool ShaderCache::LoadCachedProgram(ProgramHandle* handle)
{
	// Large enough: 12 characters of folder, at most 20 decimal digits for a 64-bit hash and the
	// terminator make 33.
	char path[48];
	snprintf(path, sizeof path, "ShaderCache/%" PRIu64, handle->hash);
	MOR::RCPtr<MOR::IBlock> block;
	if (ReadWholeFile(path, block)) {
		handle->program.store(nullptr, std::memory_order_relaxed);
		return false;
	}
	std::unique_ptr<ShaderProgram> program(programFactory());
	if (!program->Load(std::move(block), handle->key, handle->stateKey))
		return false;
	TakeProgram(handle, program.release());
	return true;
}

// --- Index -----------------------------------------------------------------------------------

const char* ShaderCache::ReadIndex()
{
	// Each read lists the sources that differ afresh.
	changedSources.clear();
	MOR::RCPtr<MOR::PersistReadStream> in;
	if (const char* error = MOR::OpenPersistReadFile(in, kShaderCacheIndexPath, kShaderCacheIndexTag, MOR::kPersistAsync))
		return error;
	if (in->m_version != 0)
		return kStreamVersion;
	return ReadIndexRecords(*in);
}

const char* ShaderCache::ReadIndexRecords(MOR::PersistReadStream& in)
{
	for (;;) {
		uint32_t kind = 0;
		if (const char* error = in.Read(kind))
			return error;
		switch (kind) {
		case kIndexBlob: {
			uint64_t hash = 0;
			if (const char* error = in.Read(hash))
				return error;
			// Makes an empty list for the hash. That alone marks the blob as present in the cache,
			// so Resolve will try its file before compiling.
			compiled.Emplace(hash);
			break;
		}
		case kIndexProgram: {
			std::string description;
			uint64_t hash = 0;
			const char* error = nullptr;
			if ((error = in.ReadString(description)) || (error = in.Read(hash)))
				return error;
			// Blob records must precede the program records that name them; otherwise the program
			// is skipped here.
			if (!compiled.Contains(hash))
				break; // compiled at run time
			const ProgramKey key = MakeProgramKey(description);
			if (std::vector<ProgramHandle*>* list = handles.Find(key)) {
				// The blob does not depend on the render state, so every handle of the key gets
				// the same hash. Those that held a program let go of it and become pending again.
				for (ProgramHandle* handle : *list)
					ResetHandle(handle, hash);
			} else {
				ProgramHandle* handle = NewHandle(key);
				handle->hash = hash;
				AddProgram(handle);
			}
			break;
		}
		case kIndexSource: {
			std::string name;
			uint64_t hash = 0;
			const char* error = nullptr;
			if ((error = in.ReadString(name)) || (error = in.Read(hash)))
				return error;
			const std::string path = ShaderSourcePath(name.c_str());
			bool exists = false;
			FS::FileExists(path.c_str(), &exists);
			MOR::RCPtr<MOR::IBlock> source;
			if (exists)
				if (const char* readError = ReadWholeFile(path.c_str(), source))
					return readError;
			// A source that cannot be found counts as changed. The existence test must come first,
			// because source is null in that case.
			if (!exists || MOR::HashXXH64::Of(source->GetPtr(), size_t(source->GetSize())) != hash)
				changedSources.push_back(std::move(name));
			break;
		}
		case kIndexEnd:
			return nullptr;
		default:
			break;
		}
	}
}

// --- Frame end and requests ----------------------------------------------------------------

void ShaderCache::FrameEnd()
{
	std::unique_lock guard(lock);
	{
		std::lock_guard requests(requestLock);
		// Loading everything covers the load list as well, so the list is dropped along with the
		// flag.
		if (requestFlags & kRequestLoadAll) {
			ResolveAll();
			requestFlags &= ~kRequestLoadAll;
			loadList.clear();
			loadPosition = 0;
		} else if (!loadList.empty()) {
			// The position carries over between frames. With 10 keys and time for 4 per frame it
			// goes 4, 8, 10, and then the list is cleared. New requests are appended behind it, so
			// it stays valid.
			loadPosition += ProcessLoadList(loadPosition, LoadShadersTimeLimit.m_value);
			if (loadPosition >= loadList.size()) {
				loadList.clear();
				loadPosition = 0;
			}
		}
	}
	if (AddRemotelyCompiledShader.m_value) {
		AddRemotelyCompiledShader.Set(false);
		// Without a ReloadAll before it, this resets only handles whose key the index lists; the
		// others keep their programs.
		ReadIndex();
	}
	if (ForceShaderCacheReload.m_value) {
		ForceShaderCacheReload.Set(false);
		ReloadAll();
		ReadIndex();
		// Unlike LateInit, this resolves all pending handles at once, still under the lock, so
		// threads calling GetProgram wait until it is done.
		ResolveAll();
	}
}

void ShaderCache::RequestReload(const std::string& name)
{
	std::lock_guard requests(requestLock);
	if (!(requestFlags & kRequestReloadAll))
		reloadNames.insert(name);
}

void ShaderCache::RequestReloadAll()
{
	std::lock_guard requests(requestLock);
	requestFlags |= kRequestReloadAll;
}

void ShaderCache::RequestLoadAll()
{
	std::lock_guard requests(requestLock);
	requestFlags |= kRequestLoadAll;
}

void ShaderCache::RequestLoad(const std::vector<ProgramKey>& keys)
{
	std::lock_guard requests(requestLock);
	// Dropped while a full load is waiting, since that resolves these handles too.
	if (!(requestFlags & kRequestLoadAll))
		loadList.insert(loadList.end(), keys.begin(), keys.end());
}

void ReportShaderCompilation(const ProgramKey& key)
{
	if (!ShowShaderCompilation.m_value && !ShowShaderLoading.m_value)
		return;
	char line[1024];
	// A longer description is cut to fit the buffer; snprintf still terminates it.
	snprintf(line, sizeof line, "  COMPILE!  %s (%s)", GetShaderDescription(key).c_str(), "");
	if (ShowShaderCompilation.m_value == 2) {
		VEX::ConsoleFlushQueue();
		if (VEX::ConsoleIsAvailable()) {
			VEX::ConsoleAddLine(line);
		} else {
			// Until the console is available the line is queued for it and also goes to the
			// console log, if that is enabled.
			VEX::ConsoleQueueMessage(VEX::kConsoleLine, line);
			if (MOR::LogConsole.m_enabled)
				MOR::LogConsole.Print("%s", line);
		}
	} else if (MOR::LogDebug.m_enabled) {
		MOR::LogDebug.Print("%s", line);
	}
	// Skips the 12 prefix characters (the array size of 13 less its terminator). The script gets
	// the rest whichever output was chosen above.
	const char* text = line + sizeof kReportPrefix - 1;
	VEX::LuaCallWriter("ReportShaderCompilation").String(text, strlen(text));
}

// --- Script functions ----------------------------------------------------------------------

namespace {

ShaderCache* CurrentShaderCache()
{
	RenderDevice* device = g_RenderDevice.load();
	// Null until there is a device with a cache; the script functions then do nothing or return an
	// empty table.
	return device ? device->m_shaderCache : nullptr;
}

} // namespace

int l_ReloadShader(lua_State* L)
{
	VEX::LuaArgsStatus status;
	std::string name;
	VEX::LuaCheckArgs(status, L, name);
	// Wrong arguments are reported and give nil, while a successful call returns no value at all.
	if (!status.ok) {
		VEX::LuaReportArgs(L, "BT::l_ReloadShader", status);
		lua_pushnil(L);
		return 1;
	}
	if (ShaderCache* cache = CurrentShaderCache())
		cache->RequestReload(name);
	return 0;
}

int l_ReloadShaders(lua_State*)
{
	if (ShaderCache* cache = CurrentShaderCache())
		cache->RequestReloadAll();
	return 0;
}

int l_LoadAllShaders(lua_State*)
{
	if (ShaderCache* cache = CurrentShaderCache())
		cache->RequestLoadAll();
	return 0;
}

int l_LoadShaders(lua_State* L)
{
	// Argument errors are not reported: a wrong argument loads nothing, and
	// an entry that is not a string (and those after it) matches nothing.
	std::vector<std::string> descriptions;
	if (lua_gettop(L) == 1)
		VEX::LuaReadStringArray(L, 1, descriptions);
	std::vector<ProgramKey> keys;
	keys.reserve(descriptions.size());
	for (const std::string& description : descriptions)
		keys.push_back(MakeProgramKey(description));
	if (ShaderCache* cache = CurrentShaderCache())
		cache->RequestLoad(keys);
	return 0;
}

int l_GetChangedShaderFiles(lua_State* L)
{
	ShaderCache* cache = CurrentShaderCache();
	if (!cache) {
		lua_newtable(L);
		return 1;
	}
	// The frame end re-reads the list on another thread.
	std::shared_lock guard(cache->lock);
	lua_createtable(L, int(cache->changedSources.size()), 0);
	for (size_t i = 0; i < cache->changedSources.size(); ++i) {
		const std::string& name = cache->changedSources[i];
		lua_pushlstring(L, name.data(), name.size());
		// Lua arrays start at 1, so element 0 goes to slot 1. The call pops the string, which
		// leaves the table on top for the next round.
		lua_rawseti(L, -2, lua_Integer(i + 1));
	}
	return 1;
}

namespace {

void RegisterShaderCacheFunctions(lua_State* L)
{
	static const luaL_Reg functions[] = {
		{"ReloadShader", l_ReloadShader},
		{"ReloadShaders", l_ReloadShaders},
		{"LoadAllShaders", l_LoadAllShaders},
		{"LoadShaders", l_LoadShaders},
		{"GetChangedShaderFiles", l_GetChangedShaderFiles},
		{nullptr, nullptr},
	};
	VEX::LuaGetGlobalTable(L, nullptr);
	luaL_setfuncs(L, functions, 0);
	// luaL_setfuncs leaves the table on the stack, so it is popped here to restore the stack.
	lua_pop(L, 1);
}

VEX::LuaModuleRegistration s_btShaderCacheRegistration("btShaderCache", RegisterShaderCacheFunctions);

} // namespace

} // namespace BT
