// Shared file-backed resources (meshes, animations, materials, textures):
// one entry per resource id in the resource manager, and counted references
// to those entries.
//
// An entry outlives its resource object: the object exists while references
// count the entry and a load has installed it; the last release destroys the
// object and keeps the entry, so a later reference finds it again and loads
// anew. The entry's count, resource and pending request change only under the
// entry's lock, a reentrant spin lock: the owner re-enters without waiting,
// so a resource's destructor may release references of its own.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "MOR/core/crStrID.h"

namespace MOR {

// The string id of the resource's canonical name; 0: no resource.
using HResourceID = uint32_t;

class ResourceEntry;
class IResourceTypeLoader;

// A loaded resource, owned by its entry.
class IResource {
public:
	virtual ~IResource() = default;
	// Once after a successful load, before the object enters its entry.
	virtual void OnLoaded(ResourceEntry& entry) { (void)entry; }
	virtual IResourceTypeLoader* GetTypeLoader() const { return nullptr; }
};

// One object per kind of resource.
class IResourceTypeLoader {
public:
	virtual ~IResourceTypeLoader() = default;
	virtual StrID GetTypeId() const = 0;
	// Creates and reads the resource of the entry into out; null or an
	// error text.
	virtual const char* Load(std::unique_ptr<IResource>& out, ResourceEntry& entry) = 0;
	// The resource type indices this loader reads for one platform mask.
	virtual const std::vector<int32_t>& GetExtensions(uint32_t platformMask) const = 0;
};

class ResourceEntry {
public:
	explicit ResourceEntry(HResourceID id) : m_id(id) {}
	ResourceEntry(const ResourceEntry&) = delete;
	ResourceEntry& operator=(const ResourceEntry&) = delete;
	~ResourceEntry() { delete m_resource; }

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

	HResourceID m_id;
	IResourceTypeLoader* m_typeLoader = nullptr;
	std::atomic<uint64_t> m_lockOwner{0}; // thread id; 0: free
	int32_t m_lockDepth = 0;
	IResource* m_resource = nullptr; // owned
	uint32_t m_refCount = 0;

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

class ResourceManager {
public:
	// The entry of an id under the shared lock; a missing one is inserted
	// under the exclusive lock when create is set, else null.
	ResourceEntry* GetEntry(HResourceID id, bool create);
	// Unless the entry holds a resource and force is off, loads it on the
	// calling thread through its type loader and installs the new object when
	// the entry has none (or force is on); a replaced or surplus object is
	// destroyed. Null or the loader's error text.
	const char* LoadNow(ResourceEntry& entry, bool force);

private:
	std::shared_mutex m_entriesLock;
	std::unordered_map<HResourceID, std::unique_ptr<ResourceEntry>> m_entries;
};

// The one manager of the process.
ResourceManager& GetResourceManager();

// A counted reference to a resource entry; T only changes what Get returns.
// The pointer itself is exchanged atomically, so one thread may reassign a
// reference that another reads.
template <class T = IResource, int Kind = 0>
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
			Release(old);
		return *this;
	}
	~TResourceReference() { Release(); }

	// Fills ref with a reference to the resource of id, loading it at once on
	// this thread when it is not loaded; id 0 gives the empty reference. The
	// reference stands even when the load fails (Get is then null).
	static TResourceReference& FromId(HResourceID id, TResourceReference& ref)
	{
		ResourceEntry* entry = nullptr;
		if (id != 0) {
			ResourceManager& manager = GetResourceManager();
			entry = manager.GetEntry(id, true);
			AddRef(entry);
			if (!entry->GetResource())
				manager.LoadNow(*entry, false);
		}
		if (ResourceEntry* old = ref.m_entry.exchange(entry))
			Release(old);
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
			Release(old);
	}

	// Drops this reference: the new count of its entry, or 0 when empty.
	uint32_t Release()
	{
		ResourceEntry* entry = m_entry.exchange(nullptr);
		return entry ? Release(entry) : 0;
	}
	// Drops one count of entry, destroying its resource at 0; the new count.
	// The caller clears its own pointer.
	static uint32_t Release(ResourceEntry* entry)
	{
		entry->Lock();
		const uint32_t count = --entry->m_refCount;
		IResource* dead = nullptr;
		if (count == 0) {
			dead = entry->m_resource;
			entry->m_resource = nullptr;
		}
		delete dead; // under the lock, as every change of the resource
		entry->Unlock();
		return count;
	}

	T* Get() const
	{
		ResourceEntry* entry = m_entry.load();
		return entry ? static_cast<T*>(entry->GetResource()) : nullptr;
	}
	ResourceEntry* GetEntry() const { return m_entry.load(); }
	explicit operator bool() const { return m_entry.load() != nullptr; }

private:
	static void AddRef(ResourceEntry* entry)
	{
		if (!entry)
			return;
		entry->Lock();
		++entry->m_refCount;
		entry->Unlock();
	}

	std::atomic<ResourceEntry*> m_entry{nullptr};
};

} // namespace MOR
