#include "BT/resources/crResource.h"

#include <mutex>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "platform/thread.h"

namespace MOR {
namespace {

void CpuPause()
{
#if defined(__x86_64__) || defined(__i386__)
	_mm_pause();
#else
	std::this_thread::yield();
#endif
}

} // namespace

uint64_t ResourceEntry::FetchThreadId() { return platform::CurrentThreadId(); }

void ResourceEntry::LockSlow(uint64_t self)
{
	for (;;) {
		uint64_t owner = m_lockOwner.load();
		if (owner != 0) {
			CpuPause();
			continue;
		}
		if (m_lockOwner.compare_exchange_weak(owner, self))
			return;
	}
}

ResourceEntry* ResourceManager::GetEntry(HResourceID id, bool create)
{
	{
		std::shared_lock lock(m_entriesLock);
		if (auto it = m_entries.find(id); it != m_entries.end())
			return it->second.get();
	}
	if (!create)
		return nullptr;
	std::unique_lock lock(m_entriesLock);
	auto& slot = m_entries[id];
	if (!slot)
		slot = std::make_unique<ResourceEntry>(id);
	return slot.get();
}

const char* ResourceManager::LoadNow(ResourceEntry& entry, bool force)
{
	if (!force && entry.GetResource())
		return nullptr;
	// An entry that has not been resolved to a file cannot name its loader.
	if (!entry.m_typeLoader)
		return "Resource has no type loader";
	std::unique_ptr<IResource> loaded;
	const char* error = entry.m_typeLoader->Load(loaded, entry);
	if (!error && loaded)
		loaded->OnLoaded(entry);
	else
		loaded.reset();
	std::unique_ptr<IResource> old;
	entry.Lock();
	if (!entry.m_resource || force) {
		old.reset(entry.m_resource);
		entry.m_resource = loaded.release();
		old.reset(); // destroyed under the lock, as every change of the resource
	}
	entry.Unlock();
	return error;
}

ResourceManager& GetResourceManager()
{
	static ResourceManager* manager = new ResourceManager; // lives to the end of the process
	return *manager;
}

} // namespace MOR
