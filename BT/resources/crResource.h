// The resource manager: every file-backed asset of the renderer (textures,
// materials, meshes, animation clips) under one resource id, one entry per
// id, loaded through one type loader per kind, and counted references to
// the entries.
//
// A resource id is the string id of the resource's canonical name: the path
// without its extension, relative to its kind's folder when it has no
// directory, followed by the canonical suffix of its kind ("Textures/Foo.dds",
// "Foo.mtl", "Sub/Foo.mtl"). So "Textures/Foo.png" and "Textures/Foo.dds"
// are one resource, and a material kept as a compiled and as a text file is
// one resource.
//
// An entry knows its metadata (what a kind knows without loading, read from
// the file when the id is first resolved) and, while references count it and
// a load has installed it, the loaded object. The last release destroys the
// object and keeps the entry and its metadata, so a later reference finds it
// again and loads anew. The entry's count and resource change only under the
// entry's lock, a reentrant spin lock: the owner re-enters without waiting,
// so a resource's destructor may release references of its own. Metadata
// pointers are replaced under the manager's entry-table lock.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "MOR/core/crFlatHashMap.h"
#include "MOR/core/crStrID.h"
#include "MOR/streams/crPersist.h"
#include "MOR/tasks/crFunctionRef.h"

struct lua_State;

namespace BT {
class TAssetLODStreamer;
}

namespace MOR {

// The string id of the resource's canonical name; 0: no resource.
using HResourceID = uint32_t;

class IResource;
class IResourceMetadata;
class IResourceTypeLoader;
class ResourceEntry;
class ResourceManager;
class IResourceManagerRequest;
class TResourceObjRequest;
class ResourceRequestQueue;
template <class T = IResource, int Kind = 0>
class TResourceReference;

// What the manager reports.
inline constexpr char kResourceHasNoTypeLoader[] = "Resource has no type loader";
inline constexpr char kCannotFindResourceFile[] = "Cannot find file with base path: %s";
inline constexpr char kCannotLoadResourceMetadata[] = "Cannot load metadata for path: %s";
inline constexpr char kResourceNotImplemented[] = "Not Implemented";

// Resource formats: the index of a file's extension in the format table.
enum EResourceFormat : int32_t {
	rfInvalid = 0,
	rfDds,
	rfTga,
	rfJpg,
	rfHdr,
	rfPng,
	rfQdt,
	rfCube,
	rfMtlbin,
	rfMtl,
	rfQdacl,
	rfQdm,
	kResourceFormatCount
};

// Platform masks, one bit each; run-time resolution uses win32.
enum : uint32_t {
	rpWin32 = 1,
	rpOsx = 2,
	rpLinux = 4,
	rpXboxOne = 8,
	rpXboxSeries = 16,
	rpPs4 = 32,
	rpPs5 = 64,
	rpSwitch = 128,
};
// "win32", "osx", ... for one mask bit; null for any other value.
const char* ResourcePlatformName(uint32_t mask);

// One format of the table. Extension, flat prefix and folder are fixed; the
// loader and the canonical suffix are set by the manager's construction.
struct ResourceFormatData {
	const char* m_extension;
	// Files of the format lie flat in this folder, '#' in place of '/' in
	// their names; empty for none.
	const char* m_flatPrefix;
	// Names without a directory belong in this folder; empty for none.
	const char* m_folder;
	IResourceTypeLoader* m_loader = nullptr;
	// "." and the extension of the loader's primary format; empty while no
	// loader reads the format.
	std::string m_canonicalSuffix;
};

// Visits the resources one depends on: (dependency, flag) → false stops.
using ResourceDependencyVisitor = FunctionRef<bool(const TResourceReference<>& dependency, bool flag)>;

// A loaded resource, owned by its entry.
class IResource {
public:
	virtual ~IResource() = default;
	// Once after a successful load, before the object enters its entry.
	virtual void OnLoaded(ResourceEntry& entry) { (void)entry; }
	// Calls visitor once per resource this one depends on; false as soon as
	// the visitor answers false, else true.
	virtual bool ForEachDependency(ResourceDependencyVisitor visitor)
	{
		(void)visitor;
		return true;
	}
	virtual IResourceTypeLoader* GetTypeLoader() const { return nullptr; }
};

// What is known of a resource without loading it: the format of the file it
// was made from, and what its kind adds. Stored in streams, base part first:
//   i32 format index, u32 length + extension text, u32 0, u32 0
// A reader takes the format whose extension the text names (0 when none), so
// stored metadata outlives a renumbering of the formats.
class IResourceMetadata : public IPersistent {
public:
	template <class T>
	class CRTP;

	explicit IResourceMetadata(int32_t format = rfInvalid) : m_format(format) {}
	const char* Persist(PersistWriteStream& stream) override;
	const char* Persist(PersistReadStream& stream) override;
	virtual IResourceTypeLoader* GetTypeLoader() const = 0;
	// The type id of the kind's loader.
	virtual StrID GetTypeId() const = 0;
	// Fills the script table at the index of L, the calling script state:
	// base "ResourceFormat", the extension of the format. Nothing without a
	// state or for a negative index.
	virtual void PushToLua(lua_State* L, int table) const;

	int32_t m_format;
};

// The metadata base of a kind's resource class T, whose static
// GetStaticTypeLoader() names the kind's loader.
template <class T>
class IResourceMetadata::CRTP : public IResourceMetadata {
public:
	using IResourceMetadata::IResourceMetadata;
	IResourceTypeLoader* GetTypeLoader() const override { return T::GetStaticTypeLoader(); }
	StrID GetTypeId() const override;
};

// One object per kind of resource.
class IResourceTypeLoader {
public:
	virtual ~IResourceTypeLoader() = default;
	// Once per frame, from the frame loop.
	virtual void OnFrame() {}
	// The kind's name: "TextureResource", "MeshResource", ...
	virtual StrID GetTypeId() const = 0;
	// Creates and reads the resource of the entry into out; null or an
	// error text.
	virtual const char* Load(std::unique_ptr<IResource>& out, ResourceEntry& entry) = 0;
	// The metadata of the file at path in that format; out stays null when
	// the file cannot give it.
	virtual void CreateMetadata(std::unique_ptr<IResourceMetadata>& out, const char* path, int32_t format) = 0;
	// Metadata with only the format set (a kind may read what it needs from
	// source, the object the metadata is for).
	virtual void CreateEmptyMetadata(std::unique_ptr<IResourceMetadata>& out, IResource* source, int32_t format) = 0;
	// Writes the resource of the entry in a format; null or an error text.
	virtual const char* Save(ResourceEntry& entry, int32_t format)
	{
		(void)entry;
		(void)format;
		return kResourceNotImplemented;
	}
	// The formats this loader reads for one platform mask, in the order they
	// are tried.
	virtual const std::vector<int32_t>& GetExtensions(uint32_t platformMask) const = 0;
	// The format whose extension forms the kind's canonical names.
	virtual int32_t GetPrimaryFormat() const = 0;
};

template <class T>
StrID IResourceMetadata::CRTP<T>::GetTypeId() const
{
	const IResourceTypeLoader* loader = GetTypeLoader();
	return loader ? loader->GetTypeId() : StrID();
}

class ResourceEntry {
public:
	explicit ResourceEntry(HResourceID id) : m_id(id) {}
	ResourceEntry(const ResourceEntry&) = delete;
	ResourceEntry& operator=(const ResourceEntry&) = delete;
	~ResourceEntry();

	// The reentrant spin lock: the owner enters again at once, others spin
	// with a processor pause until they swap the free owner (0) for theirs.
	void Lock()
	{
		const uint64_t self = CurrentOwnerId();
		uint64_t owner = 0;
		if (!m_lockOwner.compare_exchange_strong(owner, self) && owner != self)
			LockSlow(self);
		++m_lockDepth;
	}
	void Unlock()
	{
		// Leaving needs only release order: it publishes the writes made
		// under the lock to the next owner's sequentially consistent swap.
		if (--m_lockDepth == 0)
			m_lockOwner.store(0, std::memory_order_release);
	}
	// The resource read under the lock; null while not loaded.
	IResource* GetResource()
	{
		Lock();
		IResource* resource = m_resource;
		Unlock();
		return resource;
	}
	void AddRef()
	{
		Lock();
		++m_refCount;
		Unlock();
	}
	// Drops one count, destroying the resource at 0; the new count.
	int32_t Release();

	HResourceID m_id;
	IResourceMetadata* m_metadata = nullptr; // owned; null until resolved to a file
	std::atomic<uint64_t> m_lockOwner{0};    // thread id; 0: free
	int32_t m_lockDepth = 0;
	IResource* m_resource = nullptr; // owned
	int32_t m_refCount = 0;          // references (and requests) counting the entry
	// The request loading the entry, counted; null when none.
	TResourceObjRequest* m_pendingRequest = nullptr;

private:
	// The thread layer's id of the calling thread, fetched once per thread.
	static uint64_t CurrentOwnerId()
	{
		static thread_local uint64_t id = 0;
		return id != 0 ? id : (id = FetchThreadId());
	}
	static uint64_t FetchThreadId();
	void LockSlow(uint64_t self);
};

// Makes a kind's loader and appends it to the list given; it may keep the
// loader's address in a global of its own.
using TypeLoaderList = std::vector<std::unique_ptr<IResourceTypeLoader>>;
using ResourceTypeFactory = void (*)(TypeLoaderList& loaders);

// The resource-type modules in byte order of their names (equal names in
// the order they came), each with its factory.
struct ResourceTypeModule {
	const char* m_name;
	ResourceTypeFactory m_factory;
};
using ResourceTypeRegistry = std::vector<ResourceTypeModule>;
void AddResourceTypeModule(ResourceTypeRegistry& registry, const char* name, ResourceTypeFactory factory);
// The registry that static initialisers fill and the manager starts from.
ResourceTypeRegistry& GetResourceTypeRegistry();
void RegisterResourceTypeModule(const char* name, ResourceTypeFactory factory);

// Called with the entry after ReloadResource has renewed it, in byte order
// of the module names.
using ResourceReloadedCallback = void (*)(ResourceEntry& entry);
void AddResourceReloadedCallback(const char* name, ResourceReloadedCallback callback);

class ResourceManager {
public:
	// Creates the texture streamer and every loader of the registry; the
	// loaders are ordered by descending byte order of their type ids, and
	// each format belongs to the first loader that reads it.
	explicit ResourceManager(const ResourceTypeRegistry& registry = GetResourceTypeRegistry());
	~ResourceManager();
	ResourceManager(const ResourceManager&) = delete;
	ResourceManager& operator=(const ResourceManager&) = delete;

	// The entry of an id under the shared lock; a missing one is inserted
	// under the exclusive lock when create is set (unless the id names no
	// text), else null.
	ResourceEntry* GetEntry(HResourceID id, bool create);
	// The entry of an id, never created.
	ResourceEntry* FindEntry(HResourceID id);
	// Resolves a path to the id of the file that serves it (win32), making
	// sure the entry and its metadata exist; 0 when no file is found (logged
	// unless quiet), for an unknown format, or when the file gives no
	// metadata (logged; no entry is left).
	HResourceID GetResourceID(const char* path, bool quiet = false);
	// Unless the entry holds a resource and force is off, loads it on the
	// calling thread through the loader of its metadata and installs the new
	// object when the entry has none (or force is on); a replaced or surplus
	// object is destroyed, and a failed forced load leaves the entry empty.
	// Null or the loader's error text; an entry without metadata loads
	// nothing (kResourceHasNoTypeLoader).
	const char* LoadNow(ResourceEntry& entry, bool force);
	// Installs an object made in memory as the material of an id (its
	// metadata is the empty one of format "mtl"); a reference to it.
	TResourceReference<> AddResource(HResourceID id, std::unique_ptr<IResource> resource);
	// Renews the metadata of an entry from its file in a format (0: its
	// metadata's) and, while anything refers to it, its object; then the
	// resource-reloaded callbacks run. False without an entry or format.
	bool ReloadResource(HResourceID id, int32_t format);
	// Whether the text of an id that came from outside (scripts, files) may
	// be read: it has an entry or lies inside the used string pages. Any
	// other id is unknown and its text is never read.
	bool IsReadableID(HResourceID id);

	// The format of an extension, without regard to case; 0 for none.
	static int32_t FormatFromExtension(std::string_view extension);
	// (id, format) of a file path; (0, 0) without a known extension.
	std::pair<HResourceID, int32_t> ResourceIDFromPath(std::string_view path) const;
	// The file path of a resource name in a format; empty for a format out
	// of the table.
	std::string MakeResourcePath(std::string_view name, int32_t format) const;
	// Offers the file paths that may serve a name (zero-terminated, valid
	// during the call) until the visitor answers false: the formats of the
	// format's loader, or of every loader in loader order when the format has
	// none. False when the visitor stopped.
	bool ForEachCandidatePath(std::string_view name, int32_t format, uint32_t platformMask,
							  FunctionRef<bool(const char* path)> visitor) const;
	// The file that serves a base path: of a known resource, its file as
	// first resolved, without file-system access; else the first candidate
	// that a mount holds. Empty when none.
	std::string FindResourceFile(std::string_view path, uint32_t platformMask);

	// The loader and format of the entry's metadata; (null, -1) without.
	std::pair<IResourceTypeLoader*, int32_t> GetLoaderOf(ResourceEntry& entry);
	// Calls fn(metadata) under the shared entry-table lock; fn sees null
	// when the entry has none.
	template <class F>
	void ReadMetadata(ResourceEntry& entry, F&& fn)
	{
		std::shared_lock lock(m_entriesLock);
		fn(static_cast<const IResourceMetadata*>(entry.m_metadata));
	}
	// Replaces the entry's metadata under the exclusive entry-table lock.
	void ReplaceMetadata(ResourceEntry& entry, std::unique_ptr<IResourceMetadata> metadata);
	// Calls fn(entry) for every entry under the shared entry-table lock.
	void ForEachEntry(FunctionRef<void(ResourceEntry& entry)> fn);

	// --- Requests and the request thread (crResourceRequest.h) ---

	// Sets the running flag and starts the thread "ResMgrRequests"; a
	// started thread is left alone.
	void StartRequestThread();
	// Clears the running flag, wakes the thread, waits up to 1,000 ms for it
	// and then for the task of every request it started.
	void StopRequestThread();
	// False before the thread runs; else whether a request runs or waits.
	bool HasRunningRequests();
	// Queues requests for the thread (state 1) and wakes it.
	void QueueRequests(IResourceManagerRequest* const* requests, size_t count);
	void QueueRequest(IResourceManagerRequest* request) { QueueRequests(&request, 1); }
	// Wakes the request thread (the frame loop does once per frame).
	void SignalRequestThread();
	ResourceRequestQueue& GetRequestQueue() { return *m_requests; }

	// The format table entry; null out of the table.
	const ResourceFormatData* GetFormatData(int32_t format) const;
	// In loader order.
	const TypeLoaderList& GetTypeLoaders() const { return m_loaders; }

private:
	class PathBuilder;
	std::pair<std::string_view, int32_t> SplitPath(std::string_view path) const;
	void BuildKey(std::string_view path, int32_t format, PathBuilder& key) const;
	void BuildResourcePath(std::string_view name, int32_t format, PathBuilder& out) const;
	template <class Visitor>
	bool VisitCandidates(std::string_view name, int32_t format, uint32_t mask, PathBuilder& path,
						 Visitor&& visitor) const;
	// What the first pass of FindResourceFile found: the entry and the
	// format of its metadata, and whether the first candidate named it.
	struct KnownFile {
		ResourceEntry* m_entry = nullptr;
		int32_t m_format = 0;
		bool m_first = false;
	};
	// FindResourceFile into out; known.m_entry stays null when a mount
	// answered.
	bool FindFile(std::string_view path, uint32_t mask, PathBuilder& out, KnownFile& known);
	// Keeps the answer of a path whose first candidate is a known resource.
	void RememberPath(std::string_view path, uint64_t hash, const KnownFile& known);
	// The format of the entry's metadata, -1 without.
	int32_t MetadataFormat(ResourceEntry* entry);
	// Under the exclusive lock: the entry of id, inserted when missing.
	ResourceEntry* InsertEntry(HResourceID id);
	void Install(ResourceEntry& entry, std::unique_ptr<IResource>& loaded, bool force);

	// Ids of one string page differ only in their high half (the offset),
	// which a byte-wise hash barely carries into the bits that pick a slot:
	// a multiplicative hash spreads them.
	struct IdHash {
		uint64_t operator()(HResourceID id) const { return uint64_t(id) * 0x9E3779B97F4A7C15ull; }
	};
	using EntryTable = FlatHashMap<HResourceID, std::unique_ptr<ResourceEntry>, IdHash>;

	// A path that GetResourceID answered by the first candidate's known
	// entry. That answer depends only on the entry's name and metadata
	// format, so it stands while the entry keeps the metadata it had then;
	// a path answers again with one look-up and no path work.
	struct ResolvedPath {
		std::string m_path;
		ResourceEntry* m_entry;
		const IResourceMetadata* m_metadata;
		int32_t m_format;
	};
	struct PathHash {
		uint64_t operator()(uint64_t hash) const { return hash; } // already a string hash
	};

	std::shared_mutex m_entriesLock;
	TypeLoaderList m_loaders;
	EntryTable m_entries;
	// Entries taken off the table stay alive here (a thread may still hold
	// one it found before), and come back when their id is asked for again.
	EntryTable m_removed;
	// By the hash of the path; under the entry-table lock.
	FlatHashMap<uint64_t, ResolvedPath, PathHash> m_resolved;
	ResourceFormatData m_formats[kResourceFormatCount];
	std::unique_ptr<BT::TAssetLODStreamer> m_streamer;
	std::unique_ptr<ResourceRequestQueue> m_requests;
};

// The one manager of the process; null until made. The render engine makes
// it at start-up, as does the first GetResourceManager before that.
extern std::atomic<ResourceManager*> g_ResourceManager;
ResourceManager& GetResourceManager();

// A counted reference to a resource entry; T only changes what Get returns.
// The pointer itself is exchanged atomically, so one thread may reassign a
// reference that another reads.
template <class T, int Kind>
class TResourceReference {
public:
	TResourceReference() = default;
	TResourceReference(const TResourceReference& other) : m_entry(other.m_entry.load()) { AddRef(m_entry.load()); }
	TResourceReference(TResourceReference&& other) noexcept : m_entry(other.m_entry.exchange(nullptr)) {}
	TResourceReference& operator=(const TResourceReference& other)
	{
		Assign(other);
		return *this;
	}
	TResourceReference& operator=(TResourceReference&& other) noexcept
	{
		ResourceEntry* entry = other.m_entry.exchange(nullptr);
		// The count taken over replaces the one this reference held, even
		// when both count the same entry.
		if (ResourceEntry* old = m_entry.exchange(entry))
			old->Release();
		return *this;
	}
	~TResourceReference() { Release(); }

	// Fills ref with a reference to the resource of id, loading it at once on
	// this thread when it is not loaded; id 0 (or one that names no text)
	// gives the empty reference. The reference stands even when the load
	// fails (Get is then null).
	static TResourceReference& FromId(HResourceID id, TResourceReference& ref)
	{
		ResourceEntry* entry = nullptr;
		if (id != 0) {
			ResourceManager& manager = GetResourceManager();
			entry = manager.GetEntry(id, true);
			if (entry) {
				entry->AddRef();
				if (!entry->GetResource())
					manager.LoadNow(*entry, false);
			}
		}
		if (ResourceEntry* old = ref.m_entry.exchange(entry))
			old->Release();
		return ref;
	}
	static TResourceReference FromId(HResourceID id)
	{
		TResourceReference ref;
		return std::move(FromId(id, ref));
	}
	void Assign(const TResourceReference& other)
	{
		ResourceEntry* entry = other.m_entry.load();
		ResourceEntry* old = m_entry.exchange(entry);
		if (old == entry)
			return;
		AddRef(entry);
		if (old)
			old->Release();
	}

	// Drops this reference: the new count of its entry, or 0 when empty.
	// The entry and its metadata stay.
	int32_t Release()
	{
		ResourceEntry* entry = m_entry.exchange(nullptr);
		return entry ? entry->Release() : 0;
	}

	T* Get() const
	{
		ResourceEntry* entry = m_entry.load();
		return entry ? static_cast<T*>(entry->GetResource()) : nullptr;
	}
	ResourceEntry* GetEntry() const { return m_entry.load(); }
	// A new reference to entry (null: the empty one), adding a count.
	static TResourceReference FromEntry(ResourceEntry* entry)
	{
		AddRef(entry);
		return Adopt(entry);
	}
	explicit operator bool() const { return m_entry.load() != nullptr; }

private:
	friend class ResourceManager;

	// A reference that takes over one count the caller holds on entry.
	static TResourceReference Adopt(ResourceEntry* entry)
	{
		TResourceReference ref;
		ref.m_entry.store(entry);
		return ref;
	}
	static void AddRef(ResourceEntry* entry)
	{
		if (entry)
			entry->AddRef();
	}

	std::atomic<ResourceEntry*> m_entry{nullptr};
};

// Walks the dependencies of a loaded resource and theirs, offering each
// entry to the visitor at most once: 0 ends the walk (false), 1 goes on
// without descending into that dependency, any other value descends.
bool ForEachResourceDependency(const TResourceReference<>& reference,
							   FunctionRef<int(const TResourceReference<>& dependency, bool flag)> visitor);

} // namespace MOR
