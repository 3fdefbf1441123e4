// The shader cache: the renderer's one registry of shader programs. Code
// that draws or dispatches asks it for a handle per (program key,
// render-state key) and resolves the handle when it records. A handle's
// compiled program comes, in this order, from another handle with the same
// blob hash and state key (programs are shared and counted), from the cache
// file named by the blob's hash (listed in "ShaderCache/index.bin"), or from
// compiling the ".fx" source when compilation is allowed.
//
// Getting a handle (GetProgram does all of it): FindProgram under the lock
// shared; on a miss take it exclusively, FindProgram again, then
// CreateProgram and AddProgram. Handles live until the cache goes.
//
// Scripts only record requests (preload, reload) under the request lock;
// FrameEnd, called by the submission graph once per frame, acts on them.
// Lock order: `lock`, then `requestLock`.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "BT/shaders/btPipelineState.h"
#include "BT/shaders/btProgramKey.h"
#include "MOR/core/appConfig.h"
#include "MOR/core/crFlatHashMap.h"
#include "MOR/core/crHash.h"
#include "MOR/streams/crPersist.h"

struct lua_State;

namespace BT {

class ShaderProgram;
class ProgramHandle;

// Told whenever its handle receives a compiled program; owned by the handle.
class IProgramListener {
public:
	virtual ~IProgramListener() = default;
	virtual void OnProgram(ProgramHandle* handle) = 0;
};

class ProgramHandle {
public:
	std::unique_ptr<IProgramListener> listener;
	uint64_t hash = 0; // of the compiled blob, also its cache file's name; 0: none known
	// Both change only under the cache's exclusive lock; program is stored
	// before pending is cleared, so a reader that sees pending 0 needs no lock.
	std::atomic<ShaderProgram*> program{nullptr};
	std::atomic<uint8_t> pending{1};
	RenderStateKey stateKey;
	ProgramKey key;
	// The shader's traits as its module registered them (ShaderRegistry).
	uint32_t stateWord = 0;
	int32_t sortMode = 0;
	uint32_t flags = 0;
};

struct CompiledProgramEntry {
	ShaderProgram* program = nullptr;
	int32_t count = 0; // handles that hold the program
};

struct ProgramKeyHash {
	uint64_t operator()(const ProgramKey& key) const { return MOR::HashXXH64::Of(&key, sizeof key); }
};

// Request flags of the scripts.
enum : uint32_t {
	kRequestReloadAll = 1,
	kRequestLoadAll = 2,
};

inline constexpr char kShaderCacheIndexPath[] = "ShaderCache/index.bin";
inline constexpr uint32_t kShaderCacheIndexTag = MOR::FourCC("SIDX");
inline constexpr char kStreamVersion[] = "StreamVersion";

// Index records: u32 kind, then its payload.
enum : uint32_t {
	kIndexBlob = 1,     // u64 hash: a cache file of that hash exists
	kIndexProgram = 2,  // string description, u64 hash: the program compiles to that blob
	kIndexSource = 3,   // string source name, u64 content hash when the cache was built
	kIndexEnd = 4,
};

class ShaderCache {
public:
	using ProgramFactory = std::function<ShaderProgram*()>;

	explicit ShaderCache(ProgramFactory factory);
	~ShaderCache();
	ShaderCache(const ShaderCache&) = delete;
	ShaderCache& operator=(const ShaderCache&) = delete;

	// Mounts the cache folder or pack, runs the shader-set providers and
	// reads the index.
	void Init();
	// The renderer's late start-up: a reload asked for before it started.
	void LateInit();

	// The handle for the pair, or null; the caller holds `lock`.
	ProgramHandle* FindProgram(const ProgramKey& key, const RenderStateKey& stateKey);
	// A new handle for a pair that has none; the caller holds `lock`
	// exclusively and hands the result to AddProgram.
	ProgramHandle* CreateProgram(const ProgramKey& key, const RenderStateKey& stateKey);
	void AddProgram(ProgramHandle* handle);
	// The lookup protocol: the handle of the pair, made when missing.
	ProgramHandle* GetProgram(const ProgramKey& key, const RenderStateKey& stateKey);

	// The handle's compiled program, or null when none could be had. Any
	// thread; locks only when the handle is pending.
	ShaderProgram* ResolveProgram(ProgramHandle* handle)
	{
		if (!handle->pending.load(std::memory_order_acquire))
			return handle->program.load(std::memory_order_relaxed);
		return ResolvePending(handle);
	}

	// The frame-end step: load requests, index re-reads and forced reloads.
	void FrameEnd();

	// The following hold `lock` exclusively.
	// Null, or the text of the first failure.
	const char* ReadIndex();
	// The records of an opened index stream, up to the end record.
	const char* ReadIndexRecords(MOR::PersistReadStream& in);
	void Resolve(ProgramHandle* handle);
	void ResolveAll();
	// The number of handles visited.
	uint32_t ReloadAll();
	// Resolves load-list keys from start until the time is spent (a negative
	// limit: none); at least one. The number of keys processed.
	uint32_t ProcessLoadList(uint32_t start, int64_t limitMs);
	CompiledProgramEntry& FindCompiled(uint64_t hash, const RenderStateKey& stateKey);
	void AddCompiled(uint64_t hash, ShaderProgram* program);
	void ReleaseCompiled(uint64_t hash, const RenderStateKey& stateKey);
	bool CompileProgram(ProgramHandle* handle);
	bool LoadCachedProgram(ProgramHandle* handle);

	// The scripts' requests, under `requestLock` only.
	void RequestReload(const std::string& name);
	void RequestReloadAll();
	void RequestLoadAll();
	void RequestLoad(const std::vector<ProgramKey>& keys);

	// Sources whose content no longer matches the index; changed only while
	// the index is read.
	std::vector<std::string> changedSources;
	ProgramFactory programFactory;
	std::shared_mutex lock; // the tables and every handle's resolution
	MOR::FlatHashMap<ProgramKey, std::vector<ProgramHandle*>, ProgramKeyHash> handles;
	MOR::FlatHashMap<uint64_t, std::vector<CompiledProgramEntry>> compiled;

	std::mutex requestLock;
	std::unordered_set<std::string> reloadNames;
	std::vector<ProgramKey> loadList;
	uint32_t loadPosition = 0;
	uint32_t requestFlags = 0;

private:
	ShaderProgram* ResolvePending(ProgramHandle* handle);
	void TakeProgram(ProgramHandle* handle, ShaderProgram* program);
	// Releases what the handle holds and makes it pending with that hash.
	void ResetHandle(ProgramHandle* handle, uint64_t hash);

	CompiledProgramEntry m_notListed;  // FindCompiled: the hash is not in the table
	CompiledProgramEntry m_notCompiled; // the hash is, the state key is not
};

// Logs a compilation and hands it to the script global
// ReportShaderCompilation, as "bt.ShowShaderCompilation" and
// "bt.ShowShaderLoading" ask.
void ReportShaderCompilation(const ProgramKey& key);

extern VEX::LuaInt ShowShaderLoading;         // "bt.ShowShaderLoading"
extern VEX::LuaInt ShowShaderCompilation;     // "bt.ShowShaderCompilation": 0, 1 "Debug", 2 console
extern VEX::LuaInt EnableShaderCompilation;   // "bt.EnableShaderCompilation"
extern VEX::LuaInt DelayedReloadShaders;      // "bt.DelayedReloadShaders"
extern VEX::LuaInt LoadShadersTimeLimit;      // "bt.LoadShadersTimeLimit", ms; negative: none
extern VEX::LuaBool ForceShaderCacheReload;   // "bt.ForceShaderCacheReload"
extern VEX::LuaBool AddRemotelyCompiledShader; // "bt.AddRemotelyCompiledShader"
// The graphics API's name, set by the renderer start-up ("d3d12").
extern VEX::LuaStr GraphicsApi; // "config.GraphicsApi"

// The script functions of the "btShaderCache" module.
int l_ReloadShader(lua_State* L);
int l_ReloadShaders(lua_State* L);
int l_LoadAllShaders(lua_State* L);
int l_LoadShaders(lua_State* L);
int l_GetChangedShaderFiles(lua_State* L);

} // namespace BT
