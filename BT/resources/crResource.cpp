/*
 * Turns resource paths into ids and ids into entries that hold metadata and, once loaded, the
 * resource object. GetResourceID finds the file, reduces its path to a key that is the same for
 * all formats of one loader, and gives the entry its metadata; LoadNow then asks the metadata's
 * loader for the object and Install puts it in place. m_entriesLock guards the tables and the
 * metadata, while an entry's own lock guards its object, count and pending request. Where both are
 * held, the table lock is taken first.
 */
#include "BT/resources/crResource.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "BT/resources/crResourceRequest.h"
#include "BT/resources/reTextureStreaming.h"
#include "MOR/core/appRegistry.h"
#include "MOR/core/crDebug.h"
#include "MOR/fs/fsPath.h"
#include "VEX/script/luaState.h"
#include "lua.hpp"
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

// The format table as the program starts: extension, flat prefix, folder.
struct ResourceFormatSpec {
	const char* extension;
	const char* flatPrefix;
	const char* folder;
};
// A row's position is the format number used as an index everywhere, including in persisted
// metadata, so rows cannot be moved on their own.
constexpr ResourceFormatSpec kResourceFormatSpecs[kResourceFormatCount] = {
	{"invalid", "", ""},
	{"dds", "", ""},
	{"tga", "", ""},
	{"jpg", "", ""},
	{"hdr", "", ""},
	{"png", "", ""},
	{"qdt", "", ""},
	{"cube", "", ""},
	{"mtlbin", "BinAssets/Materials/", "Materials/"},
	{"mtl", "", "Materials/"},
	{"qdacl", "", "Animations/"},
	{"qdm", "", "Meshes/"},
};

// Row 0, "invalid", passes this test; a caller that needs a real format has to refuse 0 itself.
bool InFormatTable(int32_t format) { return format >= 0 && format < kResourceFormatCount; }

// The extensions as views, compared without measuring them each time; the
// longest ("invalid") bounds what can match.
constexpr auto kExtensions = [] {
	std::array<std::string_view, kResourceFormatCount> views{};
	for (int32_t i = 0; i < kResourceFormatCount; ++i)
		views[i] = kResourceFormatSpecs[i].extension;
	return views;
}();
constexpr size_t kMaxExtension = 7;
// FormatFromExtension folds into a buffer of kMaxExtension bytes and compares lower case only, so
// a longer or upper-case row could never be matched.
static_assert(std::all_of(kExtensions.begin(), kExtensions.end(), [](std::string_view e) {
	return e.size() <= kMaxExtension && std::none_of(e.begin(), e.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}));

VEX::CallbackList<ResourceReloadedCallback> s_reloadedCallbacks; // zero-initialised, filled by static initialisers

} // namespace

// A path built in place: up to 255 bytes on the stack, longer ones on the
// heap, always zero-terminated, so resolving a path allocates nothing.
class ResourceManager::PathBuilder {
public:
	PathBuilder() { m_inline[0] = 0; }
	// m_data may point into m_inline, so a member-wise copy would keep writing into the buffer of
	// its source.
	PathBuilder(const PathBuilder&) = delete;
	PathBuilder& operator=(const PathBuilder&) = delete;

	void Clear() { Resize(0); }
	// The text must not view this builder's own bytes: Resize can free the heap buffer they lie in
	// before they are copied.
	void Append(std::string_view text)
	{
		const size_t at = m_size;
		Resize(m_size + text.size());
		if (!text.empty())
			memcpy(m_data + at, text.data(), text.size());
	}
	// Replaces one byte by another from position `from` on.
	void Replace(size_t from, char what, char with)
	{
		for (size_t i = from; i < m_size; ++i)
			if (m_data[i] == what)
				m_data[i] = with;
	}
	// n must not exceed the size, or the subtraction wraps; BuildKey checks the prefix before it
	// erases it.
	void EraseFront(size_t n)
	{
		memmove(m_data, m_data + n, m_size - n);
		Resize(m_size - n);
	}
	std::string_view View() const { return {m_data, m_size}; }
	const char* CStr() const { return m_data; }
	size_t Size() const { return m_size; }

private:
	void Resize(size_t size)
	{
		// The extra byte is for the terminator: 255 bytes still fit the inline 256, while 256
		// bytes need 257 and so move to a heap buffer of 512. Shrinking keeps the buffer.
		if (size + 1 > m_capacity) {
			const size_t capacity = std::max(size + 1, m_capacity * 2);
			auto grown = std::make_unique<char[]>(capacity);
			memcpy(grown.get(), m_data, m_size);
			m_heap = std::move(grown);
			m_data = m_heap.get();
			m_capacity = capacity;
		}
		m_size = size;
		m_data[size] = 0;
	}

	char m_inline[256];
	std::unique_ptr<char[]> m_heap;
	char* m_data = m_inline;
	size_t m_size = 0;
	size_t m_capacity = sizeof m_inline;
};

// Expects a single platform bit; a mask of several matches no case and gives null.
const char* ResourcePlatformName(uint32_t mask)
{
	switch (mask) {
	case rpWin32: return "win32";
	case rpOsx: return "osx";
	case rpLinux: return "linux";
	case rpXboxOne: return "xbox_one";
	case rpXboxSeries: return "xbox_series";
	case rpPs4: return "ps4";
	case rpPs5: return "ps5";
	case rpSwitch: return "switch";
	default: return nullptr;
	}
}

// --- Entries -------------------------------------------------------------------

ResourceEntry::~ResourceEntry()
{
	// The manager lets go of pending requests before entries go; this one
	// is only ever an entry's own.
	if (m_pendingRequest)
		m_pendingRequest->Release();
	delete m_resource;
	delete m_metadata;
}

uint64_t ResourceEntry::FetchThreadId() { return platform::CurrentThreadId(); }

// Waits with plain loads and tries the exchange only once the lock looks free, so waiting threads
// do not fight over the cache line. The weak exchange may fail for no reason, which just means
// another round.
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

// Dropping the last reference unloads the object but keeps the entry and its metadata, so the id
// stays valid and can be loaded again.
int32_t ResourceEntry::Release()
{
	Lock();
	const int32_t count = --m_refCount;
	IResource* dead = nullptr;
	if (count == 0) {
		dead = m_resource;
		m_resource = nullptr;
	}
	delete dead; // under the lock, as every change of the resource
	Unlock();
	return count;
}

// --- Metadata ------------------------------------------------------------------

const char* IResourceMetadata::Persist(PersistWriteStream& stream)
{
	// The layout is the format number, its extension as text and two zero words, and the reader
	// below must take them in the same order. Each write runs only if the one before succeeded, so
	// the first error is the one returned.
	const char* extension = InFormatTable(m_format) ? kResourceFormatSpecs[m_format].extension : "";
	const char* error = stream.Write(m_format);
	if (!error)
		error = stream.WriteString(extension);
	if (!error)
		error = stream.Write(uint32_t(0));
	return error ? error : stream.Write(uint32_t(0));
}

const char* IResourceMetadata::Persist(PersistReadStream& stream)
{
	int32_t format = 0;
	std::string extension;
	uint32_t reserved = 0;
	const char* error = stream.Read(format);
	if (!error)
		error = stream.ReadString(extension);
	if (!error)
		error = stream.Read(reserved);
	// The second zero word; both are read only to move the stream past them, and their values are
	// ignored.
	if (!error)
		error = stream.Read(reserved);
	if (error)
		return error;
	// The text decides: the stored index may come from another numbering.
	if (!InFormatTable(format) || extension != kResourceFormatSpecs[format].extension)
		format = ResourceManager::FormatFromExtension(extension);
	// Set only after every read succeeded, so a failed read leaves the metadata as it was. For
	// example, a stored 8 with the text "mtl" does not match row 8, "mtlbin", and becomes 9.
	m_format = format;
	return nullptr;
}

void IResourceMetadata::PushToLua(lua_State* L, int table) const
{
	// A negative index counts from the top of the stack and would point elsewhere after the push,
	// so it is refused.
	if (!L || table < 0)
		return;
	lua_pushstring(L, InFormatTable(m_format) ? kResourceFormatSpecs[m_format].extension : "");
	lua_setfield(L, table, "ResourceFormat");
}

// --- Registries ----------------------------------------------------------------

void AddResourceTypeModule(ResourceTypeRegistry& registry, const char* name, ResourceTypeFactory factory)
{
	// Keeps the registry sorted by name, with equal names in order of registration. The order of
	// the modules therefore does not depend on which static initialiser ran first, as long as the
	// names differ.
	auto at = std::upper_bound(registry.begin(), registry.end(), name, [](const char* n, const ResourceTypeModule& m) {
		return strcmp(n, m.m_name) < 0;
	});
	registry.insert(at, {name, factory});
}

ResourceTypeRegistry& GetResourceTypeRegistry()
{
	// Made on first use, so that static initialisers of other files can register modules before
	// this file's own have run.
	static ResourceTypeRegistry registry;
	return registry;
}

void RegisterResourceTypeModule(const char* name, ResourceTypeFactory factory)
{
	AddResourceTypeModule(GetResourceTypeRegistry(), name, factory);
}

void AddResourceReloadedCallback(const char* name, ResourceReloadedCallback callback)
{
	s_reloadedCallbacks.Add(name, callback);
}

// --- The manager ---------------------------------------------------------------

ResourceManager::ResourceManager(const ResourceTypeRegistry& registry)
{
	for (int32_t i = 0; i < kResourceFormatCount; ++i)
		m_formats[i] = {kResourceFormatSpecs[i].extension, kResourceFormatSpecs[i].flatPrefix, kResourceFormatSpecs[i].folder, nullptr, {}};

	m_requests = std::make_unique<ResourceRequestQueue>();
	m_streamer = std::make_unique<BT::TAssetLODStreamer>();
	BT::TAssetLODStreamer* none = nullptr;
	// Publishes the streamer only if no other manager has done so; the destructor likewise
	// withdraws it only if it is this manager's own.
	BT::g_AssetLODStreamer.compare_exchange_strong(none, m_streamer.get());

	for (const ResourceTypeModule& module : registry)
		module.m_factory(m_loaders);
	// Descending by type id. This order decides which loader gets a format that several can read,
	// and in which order candidate paths are tried.
	std::stable_sort(m_loaders.begin(), m_loaders.end(), [](const auto& a, const auto& b) {
		return strcmp(a->GetTypeId().Text(), b->GetTypeId().Text()) > 0;
	});
	for (const auto& loader : m_loaders) {
		const int32_t primary = loader->GetPrimaryFormat();
		const std::string suffix = std::string(".") + (InFormatTable(primary) ? kResourceFormatSpecs[primary].extension : "");
		// Goes through the platform bits one by one up to rpSwitch. The first loader to name a
		// format keeps it.
		for (uint32_t mask = 1; mask <= rpSwitch; mask <<= 1)
			for (int32_t format : loader->GetExtensions(mask))
				if (InFormatTable(format) && !m_formats[format].m_loader) {
					m_formats[format].m_loader = loader.get();
					// The suffix is that of the loader's primary format, not of this one. If a
					// loader reads png and dds with dds as primary, "a.png" and "a.dds" share the
					// key "a.dds" and thus one entry.
					m_formats[format].m_canonicalSuffix = suffix;
				}
	}
}

ResourceManager::~ResourceManager()
{
	// Comes first, so that the request thread no longer works on entries while they are taken
	// apart.
	StopRequestThread();
	m_requests->ReleaseQueued();
	// Requests count their entries, and resources may hold references to
	// other entries: both go first, while all entries still exist.
	for (auto* table : {&m_entries, &m_removed})
		for (auto& [id, entry] : *table) {
			entry->Lock();
			TResourceObjRequest* pending = std::exchange(entry->m_pendingRequest, nullptr);
			entry->Unlock();
			if (pending)
				pending->Release();
		}
	for (auto* table : {&m_entries, &m_removed})
		for (auto& [id, entry] : *table) {
			entry->Lock();
			IResource* resource = entry->m_resource;
			// Cleared before the delete. Deleting a resource may release the last reference to
			// another entry, whose Release then deletes and clears that object, so this loop later
			// finds null there and does not delete it twice.
			entry->m_resource = nullptr;
			delete resource;
			entry->Unlock();
		}
	m_entries.Clear();
	m_removed.Clear();
	BT::TAssetLODStreamer* mine = m_streamer.get();
	BT::g_AssetLODStreamer.compare_exchange_strong(mine, nullptr);
}

ResourceEntry* ResourceManager::FindEntry(HResourceID id)
{
	std::shared_lock lock(m_entriesLock);
	const std::unique_ptr<ResourceEntry>* found = m_entries.Find(id);
	// The pointer stays good after the lock is gone: entries are held by unique_ptr, so a growing
	// table does not move them, and one taken off the table is kept in m_removed until the manager
	// goes.
	return found ? found->get() : nullptr;
}

ResourceEntry* ResourceManager::GetEntry(HResourceID id, bool create)
{
	if (ResourceEntry* entry = FindEntry(id))
		return entry;
	// Only ids the string table knows can become entries, since the entry's path is later built
	// from the id's text.
	if (!create || id == 0 || !GetStringTable().Holds(id))
		return nullptr;
	std::unique_lock lock(m_entriesLock);
	// Another thread may have added the id between the two locks; InsertEntry then returns that
	// entry instead of a second one.
	return InsertEntry(id);
}

// The caller must hold m_entriesLock exclusively.
ResourceEntry* ResourceManager::InsertEntry(HResourceID id)
{
	auto [slot, added] = m_entries.Emplace(id);
	if (added) {
		// An entry taken off the table comes back, with whatever counts it.
		if (std::unique_ptr<ResourceEntry>* removed = m_removed.Find(id)) {
			*slot = std::move(*removed);
			m_removed.Erase(id);
		} else {
			*slot = std::make_unique<ResourceEntry>(id);
		}
	}
	return slot->get();
}

bool ResourceManager::IsReadableID(HResourceID id) { return FindEntry(id) || GetStringTable().Holds(id); }

int32_t ResourceManager::MetadataFormat(ResourceEntry* entry)
{
	std::shared_lock lock(m_entriesLock);
	// No metadata is -1, which differs from the format 0, so callers can test for a resolved entry
	// with >= 0.
	return entry->m_metadata ? entry->m_metadata->m_format : -1;
}

void ResourceManager::Install(ResourceEntry& entry, std::unique_ptr<IResource>& loaded, bool force)
{
	TResourceObjRequest* dropped = nullptr;
	entry.Lock();
	// Without force an object already in place wins and `loaded` stays with the caller. With force
	// even a null `loaded` goes in, so a forced load that fails leaves the entry empty.
	if (!entry.m_resource || force) {
		IResource* old = entry.m_resource;
		entry.m_resource = loaded.release();
		delete old; // under the lock, as every change of the resource
		// A request still loading the entry completes on its own; later
		// requesters find the entry loaded, or start anew.
		dropped = std::exchange(entry.m_pendingRequest, nullptr);
	}
	entry.Unlock();
	// Released after unlocking, because a request's last release can give up its count on an
	// entry, which takes that entry's lock.
	if (dropped)
		dropped->Release();
}

std::pair<IResourceTypeLoader*, int32_t> ResourceManager::GetLoaderOf(ResourceEntry& entry)
{
	std::shared_lock lock(m_entriesLock);
	if (!entry.m_metadata)
		return {nullptr, -1};
	// Both values are read under one lock, so they belong to the same metadata even if
	// ReplaceMetadata runs at the same time.
	return {entry.m_metadata->GetTypeLoader(), entry.m_metadata->m_format};
}

void ResourceManager::ReplaceMetadata(ResourceEntry& entry, std::unique_ptr<IResourceMetadata> metadata)
{
	IResourceMetadata* old;
	{
		std::unique_lock lock(m_entriesLock);
		old = std::exchange(entry.m_metadata, metadata.release());
	}
	delete old;
}

void ResourceManager::ForEachEntry(FunctionRef<void(ResourceEntry& entry)> fn)
{
	// fn runs under the shared table lock, so it must not call anything that locks the table
	// exclusively, such as ReplaceMetadata.
	std::shared_lock lock(m_entriesLock);
	for (auto& [id, entry] : m_entries)
		fn(*entry);
}

const char* ResourceManager::LoadNow(ResourceEntry& entry, bool force)
{
	if (!force && entry.GetResource())
		return nullptr;
	IResourceTypeLoader* loader = nullptr;
	int32_t format = 0;
	{
		// The loader and format are copied out so that the load itself runs without the table
		// lock, leaving other threads free to look up entries meanwhile.
		std::shared_lock lock(m_entriesLock);
		if (entry.m_metadata) {
			loader = entry.m_metadata->GetTypeLoader();
			format = entry.m_metadata->m_format;
		}
	}
	// An entry not resolved to a file cannot name its loader.
	if (!loader)
		return kResourceHasNoTypeLoader;
	std::unique_ptr<IResource> loaded;
	const char* error = loader->Load(loaded, entry);
	// OnLoaded runs before Install, so other threads cannot get at the object until it has
	// finished.
	if (!error && loaded)
		loaded->OnLoaded(entry);
	else
		loaded.reset();
	// Reported as a request's failed load is.
	if (error && LogResManager.m_enabled)
		LogResManager.PrintErrorOnce(kErrorLoadingResource, error,
									 MakeResourcePath(StrID(entry.m_id).Text(), format).c_str());
	Install(entry, loaded, force);
	return error; // a surplus object goes with `loaded`, outside the lock
}

TResourceReference<> ResourceManager::AddResource(HResourceID id, std::unique_ptr<IResource> resource)
{
	ResourceEntry* entry = GetEntry(id, true);
	if (!entry)
		return {};
	// This is the count that the returned reference adopts below, so it must not be released here.
	entry->AddRef();
	{
		std::unique_lock lock(m_entriesLock);
		std::unique_ptr<IResourceMetadata> metadata;
		// The entry is described as rfMtl, so a later ReloadResource with format 0 treats it as a
		// material file. Without a loader for that format the entry has no metadata.
		if (IResourceTypeLoader* loader = m_formats[rfMtl].m_loader)
			loader->CreateEmptyMetadata(metadata, resource.get(), rfMtl);
		delete entry->m_metadata;
		entry->m_metadata = metadata.release();
		Install(*entry, resource, true);
	}
	return TResourceReference<>::Adopt(entry);
}

bool ResourceManager::ReloadResource(HResourceID id, int32_t format)
{
	ResourceEntry* entry = FindEntry(id);
	if (!entry)
		return false;
	// Format 0 stands for the one the entry already has. An entry without metadata gives -1, which
	// the range check below refuses.
	if (format == 0)
		format = MetadataFormat(entry);
	if (format <= 0 || format >= kResourceFormatCount)
		return false;
	std::unique_ptr<IResourceMetadata> metadata;
	if (IResourceTypeLoader* loader = m_formats[format].m_loader)
		loader->CreateMetadata(metadata, MakeResourcePath(StrID(id).Text(), format).c_str(), format);
	{
		std::unique_lock lock(m_entriesLock);
		delete entry->m_metadata;
		entry->m_metadata = metadata.release();
	}
	entry->Lock();
	// An entry nobody refers to only gets new metadata and is not loaded here. Testing and raising
	// the count under one lock keeps a concurrent Release from unloading the entry in between.
	const bool referenced = entry->m_refCount > 0;
	if (referenced)
		++entry->m_refCount; // held through the load
	entry->Unlock();
	if (referenced) {
		LoadNow(*entry, true);
		entry->Release();
	}
	s_reloadedCallbacks.Fire<ResourceEntry&>(*entry);
	// True says that the entry and format were accepted; the result of the load is not passed on.
	return true;
}

HResourceID ResourceManager::GetResourceID(const char* path, bool quiet)
{
	if (!path)
		path = "";
	const std::string_view text(path);
	const uint64_t hash = std::hash<std::string_view>()(text);
	{
		std::shared_lock lock(m_entriesLock);
		const ResolvedPath* resolved = m_resolved.Find(hash);
		// The table is keyed by hash, so the text is compared to tell colliding paths apart.
		// Comparing the metadata pointer and format as well makes a remembered path lapse once its
		// entry's metadata was replaced.
		if (resolved && resolved->m_path == text && resolved->m_entry->m_metadata == resolved->m_metadata &&
			resolved->m_metadata->m_format == resolved->m_format)
			return resolved->m_entry->m_id;
	}
	PathBuilder file;
	KnownFile known;
	if (!FindFile(text, rpWin32, file, known)) {
		if (!quiet && LogResManager.m_enabled)
			LogResManager.PrintErrorOnce(kCannotFindResourceFile, path);
		return 0;
	}
	const auto [name, format] = SplitPath(file.View());
	if (format == rfInvalid)
		return 0;
	PathBuilder key;
	BuildKey(name, format, key);
	// A known resource found again by its own name is its entry: equal
	// texts are equal ids, so no interning is needed.
	if (known.m_entry && key.View() == StrID(known.m_entry->m_id).Text()) {
		// Only a hit on the first candidate is remembered. After a later hit, an earlier candidate
		// could still become known and would then be the answer.
		if (known.m_first)
			RememberPath(text, hash, known);
		return known.m_entry->m_id;
	}
	const HResourceID id = StrID(key.CStr(), int64_t(key.Size())).m_id;
	ResourceEntry* entry = GetEntry(id, true);
	if (!entry)
		return 0;
	// The entry was already resolved, perhaps through another path with the same key, so its
	// metadata is kept.
	if (MetadataFormat(entry) >= 0)
		return id;

	std::unique_ptr<IResourceMetadata> metadata;
	// Made without a lock held, which is why the entry has to be looked up again afterwards.
	if (IResourceTypeLoader* loader = m_formats[format].m_loader)
		loader->CreateMetadata(metadata, file.CStr(), format);
	{
		std::unique_lock lock(m_entriesLock);
		// Looked up again: another thread may have resolved the id, or
		// failed and taken the entry off, meanwhile.
		std::unique_ptr<ResourceEntry>* slot = m_entries.Find(id);
		if (slot && (*slot)->m_metadata)
			return id; // the first metadata stays; ours goes
		if (metadata) {
			InsertEntry(id)->m_metadata = metadata.release();
			return id;
		}
		// Taken off the table, but kept: a thread may hold the entry still.
		if (slot) {
			std::unique_ptr<ResourceEntry> removed = std::move(*slot);
			m_entries.Erase(id);
			m_removed.Emplace(id, std::move(removed));
		}
	}
	if (LogResManager.m_enabled)
		LogResManager.PrintErrorOnce(kCannotLoadResourceMetadata, path);
	return 0;
}

void ResourceManager::RememberPath(std::string_view path, uint64_t hash, const KnownFile& known)
{
	std::unique_lock lock(m_entriesLock);
	// Metadata renewed since the search may answer otherwise: not kept.
	const IResourceMetadata* metadata = known.m_entry->m_metadata;
	if (!metadata || metadata->m_format != known.m_format)
		return;
	// A path whose hash collides with a remembered one takes over its slot; the loser is simply
	// searched for again.
	ResolvedPath& resolved = *m_resolved.Emplace(hash).first;
	resolved = {std::string(path), known.m_entry, metadata, known.m_format};
}

// --- Formats, ids and paths ----------------------------------------------------

int32_t ResourceManager::FormatFromExtension(std::string_view extension)
{
	// The length test also keeps the fold below inside its buffer.
	if (extension.empty() || extension.size() > kMaxExtension)
		return rfInvalid;
	// The table's extensions are lower case: fold the text once.
	char lower[kMaxExtension];
	for (size_t i = 0; i < extension.size(); ++i) {
		const char c = extension[i];
		// Setting bit 0x20 turns A (0x41) into a (0x61), so "DDS" is matched as "dds" and gives
		// format 1.
		lower[i] = c >= 'A' && c <= 'Z' ? char(c | 0x20) : c;
	}
	const std::string_view folded(lower, extension.size());
	for (int32_t i = 0; i < kResourceFormatCount; ++i)
		if (folded == kExtensions[i])
			return i;
	return rfInvalid;
}

const ResourceFormatData* ResourceManager::GetFormatData(int32_t format) const
{
	return InFormatTable(format) ? &m_formats[format] : nullptr;
}

// (the path before its extension, the extension's format); without an
// extension (the backward scan meets a separator first), (path, 0).
std::pair<std::string_view, int32_t> ResourceManager::SplitPath(std::string_view path) const
{
	// "a/b.tga" gives ("a/b", 2), while "a.b/c" meets the slash first and comes back whole with 0.
	// An unknown extension is cut off too and also gives 0.
	for (size_t i = path.size(); i > 0; --i) {
		const char c = path[i - 1];
		if (c == '.')
			return {path.substr(0, i - 1), FormatFromExtension(path.substr(i))};
		if (c == '/' || c == '\\')
			break;
	}
	return {path, rfInvalid};
}

void ResourceManager::BuildKey(std::string_view path, int32_t format, PathBuilder& key) const
{
	const ResourceFormatData& data = m_formats[format];
	key.Clear();
	// Flat names keep their folders as '#'. "BinAssets/Materials/rock#wall" is cut to "rock#wall"
	// and becomes "rock/wall", to which the suffix is added.
	if (*data.m_flatPrefix && !path.empty()) {
		size_t cut = path.rfind('/');
		if (cut == std::string_view::npos)
			cut = path.rfind('\\');
		if (cut != std::string_view::npos)
			path.remove_prefix(cut + 1);
		key.Append(path);
		key.Replace(0, '#', '/');
	} else {
		key.Append(path);
	}
	// Has to follow the '#' replacement, as the folder ends in '/': the flat name "Materials#rock"
	// and the plain path "Materials/rock" both end up as "rock".
	if (*data.m_folder && key.View().starts_with(data.m_folder))
		key.EraseFront(strlen(data.m_folder));
	key.Append(data.m_canonicalSuffix);
}

// Works on the text alone and asks neither the file system nor the entries, so a non-zero id does
// not mean that the file exists.
std::pair<HResourceID, int32_t> ResourceManager::ResourceIDFromPath(std::string_view path) const
{
	const auto [name, format] = SplitPath(path);
	if (format == rfInvalid)
		return {0, 0};
	PathBuilder key;
	BuildKey(name, format, key);
	return {StrID(key.CStr(), int64_t(key.Size())).m_id, format};
}

void ResourceManager::BuildResourcePath(std::string_view name, int32_t format, PathBuilder& out) const
{
	out.Clear();
	if (!InFormatTable(format))
		return;
	const ResourceFormatData& data = m_formats[format];
	const std::string& suffix = data.m_canonicalSuffix;
	// A name that consists of nothing but the suffix is left whole, so it is not cut down to an
	// empty one.
	if (name.size() > suffix.size() && name.ends_with(suffix))
		name.remove_suffix(suffix.size());
	out.Append(data.m_flatPrefix);
	const size_t flatFrom = out.Size();
	// The folder is added only to names without a folder of their own: for mtl, "rock" becomes
	// "Materials/rock.mtl", but "rock/wall" becomes "rock/wall.mtl".
	if (*data.m_folder && name.find('/') == std::string_view::npos)
		out.Append(data.m_folder);
	out.Append(name);
	// Starts behind the prefix, whose own slashes must stay. As mtlbin, "rock/wall" becomes
	// "BinAssets/Materials/rock#wall.mtlbin".
	if (*data.m_flatPrefix)
		out.Replace(flatFrom, '/', '#');
	out.Append(".");
	out.Append(data.m_extension);
}

std::string ResourceManager::MakeResourcePath(std::string_view name, int32_t format) const
{
	PathBuilder path;
	BuildResourcePath(name, format, path);
	return std::string(path.View());
}

template <class Visitor>
bool ResourceManager::VisitCandidates(std::string_view name, int32_t format, uint32_t mask, PathBuilder& path,
									  Visitor&& visitor) const
{
	// True means that no visitor call stopped the walk, so callers looking for a file read it as
	// not found; an empty name is never found.
	if (name.empty())
		return true;
	// A format with a loader limits the walk to that loader, but all its extensions are tried, so
	// asking for one format may find the file in another. Without a loader every loader takes
	// part.
	IResourceTypeLoader* only = InFormatTable(format) ? m_formats[format].m_loader : nullptr;
	for (const auto& loader : m_loaders) {
		if (only && loader.get() != only)
			continue;
		for (int32_t candidate : loader->GetExtensions(mask)) {
			if (!InFormatTable(candidate))
				continue;
			// The same buffer serves all candidates, so a visitor must copy what it wants to keep.
			BuildResourcePath(name, candidate, path);
			if (!visitor(path, candidate))
				return false;
		}
	}
	return true;
}

bool ResourceManager::ForEachCandidatePath(std::string_view name, int32_t format, uint32_t platformMask,
										   FunctionRef<bool(const char* path)> visitor) const
{
	PathBuilder path;
	return VisitCandidates(name, format, platformMask, path,
						   [&](const PathBuilder& candidate, int32_t) { return visitor(candidate.CStr()); });
}

bool ResourceManager::FindFile(std::string_view path, uint32_t mask, PathBuilder& out, KnownFile& known)
{
	known = {};
	const auto [name, format] = SplitPath(path);
	PathBuilder candidate, key;
	// A resource seen before answers without the file system, under the
	// format it was first resolved from. A name never interned has no entry.
	bool first = true;
	const bool seen = !VisitCandidates(name, format, mask, candidate, [&](const PathBuilder& c, int32_t f) {
		const bool isFirst = std::exchange(first, false);
		// Cuts off the dot and extension that BuildResourcePath added: "Meshes/a.qdm" has 12
		// bytes, and 12 - 1 - 3 leaves "Meshes/a".
		BuildKey(c.View().substr(0, c.Size() - 1 - strlen(m_formats[f].m_extension)), f, key);
		const HResourceID id = GetStringTable().Lookup(key.CStr(), key.Size());
		if (id == 0)
			return true;
		{
			std::shared_lock lock(m_entriesLock);
			const std::unique_ptr<ResourceEntry>* slot = m_entries.Find(id);
			if (!slot || !(*slot)->m_metadata)
				return true;
			known = {slot->get(), (*slot)->m_metadata->m_format, isFirst};
		}
		// The path is built from the entry's own format, not the candidate's, and the file is not
		// checked for existence.
		BuildResourcePath(StrID(id).Text(), known.m_format, out);
		return false;
	});
	if (seen)
		return true;
	// Only when no candidate is known does the second walk ask the file system, in the same order;
	// the first existing file wins.
	return !VisitCandidates(name, format, mask, candidate, [&](const PathBuilder& c, int32_t) {
		bool exists = false;
		FS::FileExists(c.CStr(), &exists);
		if (!exists)
			return true;
		out.Clear();
		out.Append(c.View());
		return false;
	});
}

std::string ResourceManager::FindResourceFile(std::string_view path, uint32_t platformMask)
{
	PathBuilder file;
	KnownFile known;
	return FindFile(path, platformMask, file, known) ? std::string(file.View()) : std::string();
}

// --- Dependencies --------------------------------------------------------------

namespace {

// Offers each entry once, descending into loaded dependencies.
struct DependencyWalk {
	FunctionRef<int(const TResourceReference<>&, bool)> visitor;
	FlatHashMap<const ResourceEntry*, uint8_t> visited;

	bool operator()(const TResourceReference<>& dependency, bool flag)
	{
		const ResourceEntry* entry = dependency.GetEntry();
		// Marked before the visitor is called, so dependencies that form a circle end here instead
		// of recursing forever.
		if (!entry || !visited.Emplace(entry, 1).second)
			return true;
		const int answer = visitor(dependency, flag);
		// 0 ends the whole walk, 1 goes on without looking below this entry, and other answers
		// descend into it if it is loaded.
		if (answer == 0)
			return false;
		if (answer == 1)
			return true;
		IResource* resource = dependency.Get();
		// Passes this same object down, so all levels share one set of visited entries.
		return resource ? resource->ForEachDependency(*this) : true;
	}
};

} // namespace

bool ForEachResourceDependency(const TResourceReference<>& reference,
							   FunctionRef<int(const TResourceReference<>& dependency, bool flag)> visitor)
{
	IResource* resource = reference.Get();
	if (!resource)
		return true;
	DependencyWalk walk{visitor, {}};
	// Marks the start as visited, so a dependency that leads back to it is not offered to the
	// visitor.
	walk.visited.Emplace(reference.GetEntry(), 1);
	return resource->ForEachDependency(walk);
}

// --- The one manager -----------------------------------------------------------

std::atomic<ResourceManager*> g_ResourceManager{nullptr};

ResourceManager& GetResourceManager()
{
	// Acquire pairs with the exchange below, so a thread that sees the pointer also sees the
	// finished manager.
	ResourceManager* manager = g_ResourceManager.load(std::memory_order_acquire);
	if (manager)
		return *manager;
	// Lives to the end of the process; of two made at once, one stays.
	auto* made = new ResourceManager;
	// On failure the exchange stores the winner's pointer in `manager`, which is what the last
	// line returns.
	if (g_ResourceManager.compare_exchange_strong(manager, made))
		return *made;
	delete made;
	return *manager;
}

} // namespace MOR
