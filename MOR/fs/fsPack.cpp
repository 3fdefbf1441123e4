/*
 * Keeps a tree of folders and files inside a block pool, where a handle names the block of a file
 * or folder. A folder's block is a run of entries, each a fixed head followed by its name, and the
 * pool's user data holds the root folder's handle. Path calls take the pack's lock, walk to the
 * parent folder and look the name up there. Recently used folders stay in a cache, where changes
 * wait until a flush or until the folder is released. Open files form a list that Open, Delete and
 * Rename consult before they touch a block.
 */
#include "MOR/fs/fsPack.h"

#include <xxhash.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "MOR/core/crDebug.h"
#include "MOR/streams/crPageCompress.h"

namespace FS {

using MOR::ErrorText;
using MOR::IBlock;
using MOR::RCPtr;

namespace {

constexpr size_t kHeadSize = sizeof(PackEntryHead);
constexpr size_t kMaxNameLength = 0xFFFF;
// Folders with more entries than this find names through a hash index
// rather than by scanning the blob.
constexpr uint32_t kIndexedEntries = 16;

using Guard = std::lock_guard<std::recursive_mutex>;

// Serves the folder destructor, which has no caller to return an error to.
void PrintLostError(int line, const char* error)
{
	if (error && MOR::LogDebug.m_enabled)
		MOR::LogDebug.Print("%s%s(%d): [ERROR] %s", "", "MOR/fsPack", line, error);
}

uint64_t HashName(const void* name, size_t length) { return XXH3_64bits(name, length); }

// A path cut into its folder part and its name. The last '/' followed by
// another character separates them; one trailing '/' is ignored.
struct PathParts {
	size_t m_dirLength = 0;
	const char* m_name;
	size_t m_nameLength;
};

// For "a/b/" the search skips the last character and finds the '/' at 1, giving the folder "a" and
// the name "b/", which is then cut to "b". Without a separator the folder length is 0, meaning the
// root. The name points into path, and it is empty for "" and "/".
PathParts SplitPath(const char* path)
{
	const size_t length = strlen(path);
	PathParts parts{0, path, length};
	for (size_t i = length > 1 ? length - 1 : 0; i-- > 0;)
		if (path[i] == '/') {
			parts = {i, path + i + 1, length - i - 1};
			break;
		}
	if (parts.m_nameLength && parts.m_name[parts.m_nameLength - 1] == '/')
		--parts.m_nameLength;
	return parts;
}

// The character after the prefix must be a '/', so "Data/ab" does not count as below "Data/a".
bool IsPathOrBelow(std::string_view path, std::string_view folder)
{
	return path.size() >= folder.size() && path.compare(0, folder.size(), folder) == 0 &&
		   (path.size() == folder.size() || path[folder.size()] == '/');
}

} // namespace

// A folder held in memory: its blob, the path from the pack root, and, for
// large folders, a hash index of its names (slots hold entry offset + 1).
class CPackFS::CDir : public MOR::RefCounted {
public:
	// Reads nothing. A newly created folder is used as it stands, empty, while an existing one
	// needs Load first.
	CDir(IPool* pool, uint32_t handle, std::string path) : m_pool(pool), m_handle(handle), m_path(std::move(path)) {}
	~CDir() override { PrintLostError(__LINE__, Flush()); }

	// Reads the blob and checks every entry before any is used.
	const char* Load()
	{
		if (m_handle == 0)
			return nullptr;
		RCPtr<IBlock> block;
		if (const char* error = m_pool->OpenBlock(block, m_handle))
			return error;
		m_bytes.resize(block->GetSize());
		if (const char* error = block->Read(0, m_bytes.data(), m_bytes.size()))
			return error;
		// The offset stays within the blob, so the subtractions below can not wrap: the first
		// check leaves room for the head, the second for the name behind it.
		for (size_t at = 0; at < m_bytes.size(); ++m_entries) {
			if (m_bytes.size() - at < kHeadSize)
				return ErrorText(MOR::kInvalidFormat, "folder entry cut short");
			const PackEntryHead head = Head(at);
			if (head.m_handle == 0 || head.m_nameLength == 0 || m_bytes.size() - at - kHeadSize < head.m_nameLength)
				return ErrorText(MOR::kInvalidFormat, "invalid folder entry");
			// No path names an entry whose name holds a zero byte or a '/':
			// a walk that joined such a name to its folder's path would list
			// that folder again, without end.
			const char* name = Name(at);
			if (memchr(name, 0, head.m_nameLength) || memchr(name, '/', head.m_nameLength))
				return ErrorText(MOR::kInvalidFormat, "invalid folder entry name");
			at += kHeadSize + head.m_nameLength;
		}
		return nullptr;
	}

	// The dirty mark is cleared only after the last step has succeeded, so a failed flush is tried
	// again by the next one. Setting the size first cuts off the old tail when entries were
	// removed.
	const char* Flush()
	{
		if (!m_dirty)
			return nullptr;
		RCPtr<IBlock> block;
		const char* error = m_pool->OpenBlock(block, m_handle);
		if (!error)
			error = block->SetSize(m_bytes.size());
		if (!error && !m_bytes.empty())
			error = block->Write(0, m_bytes.data(), m_bytes.size());
		if (!error)
			error = block->Flush(false); // records the spans in the FAT
		if (!error)
			m_dirty = false;
		return error;
	}

	PackEntryHead Head(size_t at) const
	{
		PackEntryHead head;
		// Names of odd lengths leave the heads unaligned, so a head is copied out rather than read
		// in place.
		memcpy(&head, m_bytes.data() + at, kHeadSize);
		return head;
	}
	const char* Name(size_t at) const { return reinterpret_cast<const char*>(m_bytes.data() + at + kHeadSize); }
	size_t Next(size_t at) const { return at + kHeadSize + Head(at).m_nameLength; }
	bool Empty() const { return m_bytes.empty(); }

	// The entry's offset in the blob, or -1.
	int64_t Find(const char* name, size_t length)
	{
		// A small folder is scanned entry by entry. A larger one probes the index from the name's
		// hash slot until it meets the name or an empty slot. The index is kept at most half full,
		// so an empty slot exists and the probe ends.
		if (m_entries <= kIndexedEntries) {
			for (size_t at = 0; at < m_bytes.size(); at = Next(at))
				if (Matches(at, name, length))
					return int64_t(at);
			return -1;
		}
		if (m_index.empty())
			BuildIndex();
		const size_t mask = m_index.size() - 1;
		for (size_t slot = HashName(name, length) & mask; m_index[slot]; slot = (slot + 1) & mask)
			if (Matches(m_index[slot] - 1, name, length))
				return int64_t(m_index[slot] - 1);
		return -1;
	}

	// Appends an entry; a handle of 0 is replaced by a new one.
	const char* Add(const char* name, size_t length, uint32_t attributes, uint32_t* handle)
	{
		// The upper limit is what the 16-bit length in the head can hold. Duplicates are not
		// looked for here: callers use Find first, or have just removed the old entry.
		if (length < 1 || length > kMaxNameLength)
			return ErrorText(kFileSystemError, "invalid name %s or name length %d");
		// Growth leaves room for further entries: an empty folder given a 5-character name
		// reserves 0 + 80 + 160 = 240 bytes. The buffer may move, so name must not point into it.
		if (m_bytes.size() + length + kHeadSize > m_bytes.capacity())
			m_bytes.reserve(2 * m_bytes.size() + 16 * length + 160);
		// Done before the blob changes, so a failure leaves the folder as it was. A handle passed
		// in is kept, which is how a renamed entry holds on to its data.
		if (*handle == 0)
			if (const char* error = m_pool->AllocHandle(handle))
				return error;
		const size_t at = m_bytes.size();
		const PackEntryHead head{*handle, attributes, uint16_t(length)};
		m_bytes.resize(at + kHeadSize + length);
		memcpy(m_bytes.data() + at, &head, kHeadSize);
		memcpy(m_bytes.data() + at + kHeadSize, name, length);
		++m_entries;
		m_dirty = true;
		if (!m_index.empty()) {
			// With 128 slots the index survives the 64th entry, and the 65th drops it, since 2 *
			// 65 is more than 128.
			if (2 * m_entries > m_index.size())
				m_index.clear(); // rebuilt larger on the next lookup
			else
				Index(at);
		}
		return nullptr;
	}

	// Closes the entry's gap; the entries behind it move down.
	void Remove(size_t at)
	{
		// Offsets of later entries obtained before this call are stale afterwards. The index
		// stores such offsets, so it is dropped as a whole below.
		m_bytes.erase(m_bytes.begin() + ptrdiff_t(at), m_bytes.begin() + ptrdiff_t(Next(at)));
		if (m_bytes.empty())
			m_bytes.shrink_to_fit();
		--m_entries;
		m_dirty = true;
		m_index.clear();
	}

	RCPtr<IPool> m_pool;
	uint32_t m_handle;
	std::string m_path; // from the pack root, no leading or trailing '/'
	std::vector<uint8_t> m_bytes;
	uint32_t m_entries = 0;
	bool m_dirty = false;
	// Links of the pack's folder cache, most recently used first. They have meaning only while
	// m_cached is set.
	CDir* m_cachePrevious = nullptr;
	CDir* m_cacheNext = nullptr;
	bool m_cached = false;

private:
	bool Matches(size_t at, const char* name, size_t length) const
	{
		return Head(at).m_nameLength == length && memcmp(Name(at), name, length) == 0;
	}
	void BuildIndex()
	{
		// The slot count is a power of two, so that a mask can replace the modulo: 17 entries ask
		// for 68 slots and get 128. A slot of 0 is empty, hence the offset + 1 that Index stores.
		m_index.assign(std::max<size_t>(64, std::bit_ceil(size_t(m_entries) * 4)), 0);
		for (size_t at = 0; at < m_bytes.size(); at = Next(at))
			Index(at);
	}
	void Index(size_t at)
	{
		const size_t mask = m_index.size() - 1;
		size_t slot = HashName(Name(at), Head(at).m_nameLength) & mask;
		while (m_index[slot])
			slot = (slot + 1) & mask;
		m_index[slot] = uint32_t(at + 1);
	}

	std::vector<uint32_t> m_index; // empty until a lookup needs it
};

// An open file: the pool's block of the file, and the open flags that the
// sharing rules of Open look at.
class CPackFS::CBlock : public IBlock {
public:
	CBlock(CPackFS* fs, uint32_t handle, uint32_t flags) : m_fs(fs), m_handle(handle), m_flags(flags) {}

	const char* Read(uint64_t pos, void* dst, uint64_t n) override { return m_block->Read(pos, dst, n); }
	const char* Write(uint64_t pos, const void* src, uint64_t n) override { return m_block->Write(pos, src, n); }
	uint64_t GetSize() override { return m_block->GetSize(); }
	const char* SetSize(uint64_t n) override { return m_block->SetSize(n); }
	// A soft flush concerns this file's block alone. A hard one goes on to the whole pack, since
	// the file can be found again only with its folder entries and the pool's own records.
	const char* Flush(bool hard) override
	{
		if (const char* error = m_block->Flush(false))
			return error;
		return hard ? m_fs->Flush(true) : nullptr;
	}
	const char* Move(uint64_t dstPos, uint64_t srcPos, uint64_t n) override
	{
		return m_block->Move(dstPos, srcPos, n);
	}
	void* GetPtr() override { return m_block->GetPtr(); }

	// An open file keeps its pack alive through this reference.
	RCPtr<CPackFS> m_fs;
	uint32_t m_handle;
	RCPtr<IBlock> m_block;
	uint32_t m_flags;
	CBlock* m_previous = nullptr; // the open-file list
	CBlock* m_next = nullptr;
	bool m_linked = false;

protected:
	// Between the last release and the lock below, the file is still in the open list with a count
	// of 0. Open allows for that with TryAddRef and RefCount.
	void Destroy() override
	{
		// Deleting the block drops m_fs, perhaps the last reference to the pack. This copy is
		// declared before the guard, so the lock is released before the pack can go.
		RCPtr<CPackFS> fs = m_fs; // its lock outlives this block
		Guard guard(fs->m_lock);
		if (m_linked)
			fs->Unlink(this);
		delete this;
	}
};

struct CPackFS::Entry {
	// The name in here points into the caller's path, which must outlive the entry.
	PathParts m_parts;
	int64_t m_at = -1; // the entry's offset in its folder, -1 when missing
	PackEntryHead m_head{};

	bool IsFolder() const { return (m_head.m_attributes & faDirectory) != 0; }
	// The entry's path from the pack root.
	std::string Path(const char* path) const { return std::string(path, m_parts.m_name - path + m_parts.m_nameLength); }
};

CPackFS::CPackFS(IPool* pool, const char* label) : m_pool(pool), m_name(std::string("PackFS ") + (label ? label : ""))
{
}

CPackFS::~CPackFS()
{
	Guard guard(m_lock);
	// The lock is recursive, so SetDirCacheSize can take it again. Emptying the cache releases its
	// folders, and their destructors write back what is still dirty.
	SetDirCacheSize(0);
}

void CPackFS::SetDirCacheSize(int32_t n)
{
	Guard guard(m_lock);
	// A negative size counts as 0, which turns the cache off. Folders leave from the tail, the
	// least recently used end.
	m_cacheLimit = std::max(n, 0);
	while (m_cacheCount > m_cacheLimit)
		UncacheDir(m_cacheTail);
}

CPackFS::CDir* CPackFS::CachedDir(std::string_view path) const
{
	// The pointer returned carries no reference of its own; a caller that keeps it takes one.
	auto it = m_cacheByPath.find(path);
	return it == m_cacheByPath.end() ? nullptr : it->second;
}

void CPackFS::CacheDir(CDir* dir)
{
	// With the cache off, the folder lives just as long as its caller's reference and is written
	// back when that goes.
	if (m_cacheLimit == 0 || dir->m_cached || CachedDir(dir->m_path))
		return;
	if (m_cacheCount >= m_cacheLimit)
		UncacheDir(m_cacheTail);
	dir->AddRef();
	dir->m_cached = true;
	dir->m_cachePrevious = nullptr;
	dir->m_cacheNext = m_cacheHead;
	(m_cacheHead ? m_cacheHead->m_cachePrevious : m_cacheTail) = dir;
	m_cacheHead = dir;
	m_cacheByPath.emplace(dir->m_path, dir);
	++m_cacheCount;
}

// Drops the cache's reference; a folder nobody else holds is written back.
void CPackFS::UncacheDir(CDir* dir)
{
	(dir->m_cachePrevious ? dir->m_cachePrevious->m_cacheNext : m_cacheHead) = dir->m_cacheNext;
	(dir->m_cacheNext ? dir->m_cacheNext->m_cachePrevious : m_cacheTail) = dir->m_cachePrevious;
	dir->m_cachePrevious = dir->m_cacheNext = nullptr;
	dir->m_cached = false;
	// The path serves as the lookup key, so this comes before Release, which may delete the folder
	// together with its path.
	m_cacheByPath.erase(m_cacheByPath.find(std::string_view(dir->m_path)));
	--m_cacheCount;
	dir->Release();
}

void CPackFS::MoveToFront(CDir* dir)
{
	if (m_cacheHead == dir)
		return;
	// The folder is cached and is not the head, so it has a predecessor.
	dir->m_cachePrevious->m_cacheNext = dir->m_cacheNext;
	(dir->m_cacheNext ? dir->m_cacheNext->m_cachePrevious : m_cacheTail) = dir->m_cachePrevious;
	dir->m_cachePrevious = nullptr;
	dir->m_cacheNext = m_cacheHead;
	m_cacheHead->m_cachePrevious = dir;
	m_cacheHead = dir;
}

const char* CPackFS::ClaimFolder(uint32_t handle, const std::string& path)
{
	// Binds a folder's handle to one path. If handle 7 was met as "a" and turns up again as "a/b",
	// the pack is damaged: the walk could circle without end, and two copies of one blob could
	// overwrite each other. The binding outlasts the cached folder, so Rename and Delete keep it
	// up to date.
	auto [known, added] = m_folderPaths.try_emplace(handle, path);
	if (!added && known->second != path)
		return ErrorText(MOR::kInvalidFormat, "folder %s is also the folder %s");
	return nullptr;
}

const char* CPackFS::LoadDir(RCPtr<CDir>& out, uint32_t handle, std::string path)
{
	if (const char* error = ClaimFolder(handle, path))
		return error;
	out = new CDir(m_pool, handle, std::move(path));
	if (const char* error = out->Load()) {
		out->m_dirty = false; // nothing of it is to be written back
		out.reset();
		return error;
	}
	CacheDir(out);
	return nullptr;
}

// Finds the folder of the first length characters of path, with length 0 for the root. Without
// create, a missing folder is no error: null is returned and out stays empty, so callers must
// check both.
const char* CPackFS::ResolveDir(RCPtr<CDir>& out, const char* path, size_t length, bool create)
{
	out.reset();
	const std::string_view request(path, length);
	if (CDir* exact = CachedDir(request)) {
		MoveToFront(exact);
		out = exact;
		return nullptr;
	}
	// The walk starts at the deepest cached folder on the way.
	RCPtr<CDir> dir;
	size_t start = 0;
	// For "a/b/c" with just "a" cached, "a/b" is tried first, then "a" matches and start becomes
	// 2, so the walk has "b" and "c" left to load.
	for (size_t end = length; !dir && end-- > 0;)
		if (path[end] == '/')
			if ((dir = CachedDir(request.substr(0, end))))
				start = end + 1;
	if (!dir)
		dir = CachedDir("");
	if (!dir) {
		// A pack whose user data is 0 has no root folder yet. It gets one here, even when the call
		// is a mere lookup.
		uint32_t root = m_pool->GetUserData();
		if (!root) {
			if (const char* error = m_pool->AllocHandle(&root))
				return error;
			m_pool->SetUserData(root);
		}
		if (const char* error = LoadDir(dir, root, ""))
			return error;
		if (length == 0) {
			out = std::move(dir);
			return nullptr;
		}
	}
	for (bool creating = false;;) {
		size_t end = start;
		while (end < length && path[end] != '/')
			++end;
		const char* name = path + start;
		const size_t nameLength = end - start;
		RCPtr<CDir> child;
		uint32_t handle = 0;
		if (!creating) {
			const int64_t at = dir->Find(name, nameLength);
			if (at < 0 && !create)
				return nullptr;
			creating = at < 0;
			if (!creating) {
				const PackEntryHead head = dir->Head(size_t(at));
				if (!(head.m_attributes & faDirectory))
					return ErrorText(kAccessDenied, "the resolved entry must be directory");
				// No cache lookup is needed for the child: the search above has already tried the
				// deeper folders of this path.
				if (const char* error = LoadDir(child, head.m_handle, std::string(path, end)))
					return error;
			}
		}
		// Below a created folder everything is created, without lookups.
		if (creating) {
			if (const char* error = dir->Add(name, nameLength, faDirectory, &handle))
				return error;
			if (const char* error = ClaimFolder(handle, std::string(path, end)))
				return error;
			child = new CDir(m_pool, handle, std::string(path, end));
			CacheDir(child);
		}
		// Lets go of the parent. If the cache does not hold it, an entry just added to it is
		// written back now.
		dir = std::move(child);
		if (end >= length)
			break;
		start = end + 1;
	}
	out = std::move(dir);
	return nullptr;
}

// Finds the folder that holds the path's last name and looks that name up. A missing name is no
// error and leaves m_at at -1 with a zeroed head, which Open needs to create files. A missing
// folder gives the caller's missingParent error.
const char* CPackFS::ResolveParent(RCPtr<CDir>& dir, Entry& entry, const char* path, const char* missingParent)
{
	entry.m_parts = SplitPath(path);
	if (const char* error = ResolveDir(dir, path, entry.m_parts.m_dirLength, false))
		return error;
	if (!dir)
		return ErrorText(missingParent, "%s");
	entry.m_at = dir->Find(entry.m_parts.m_name, entry.m_parts.m_nameLength);
	if (entry.m_at >= 0)
		entry.m_head = dir->Head(size_t(entry.m_at));
	return nullptr;
}

const char* CPackFS::ResolveEntry(RCPtr<CDir>& dir, Entry& entry, const char* path, const char* missingParent)
{
	if (const char* error = ResolveParent(dir, entry, path, missingParent))
		return error;
	return entry.m_at < 0 ? ErrorText(kFileNotFound, "%s") : nullptr;
}

CPackFS::CBlock* CPackFS::FirstOpen(uint32_t handle) const
{
	// Compares handles alone, so a file that is just closing still counts as open and holds off
	// Delete and Rename.
	for (CBlock* file = m_openFiles; file; file = file->m_next)
		if (file->m_handle == handle)
			return file;
	return nullptr;
}

void CPackFS::Link(CBlock* file)
{
	file->m_previous = nullptr;
	file->m_next = m_openFiles;
	if (m_openFiles)
		m_openFiles->m_previous = file;
	m_openFiles = file;
	file->m_linked = true;
}

void CPackFS::Unlink(CBlock* file)
{
	(file->m_previous ? file->m_previous->m_next : m_openFiles) = file->m_next;
	if (file->m_next)
		file->m_next->m_previous = file->m_previous;
	file->m_previous = file->m_next = nullptr;
	file->m_linked = false;
}

const char* CPackFS::Open(RCPtr<IBlock>& out, const char* path, uint32_t flags)
{
	out.reset(); // before the lock: it may be a file of this pack
	if ((flags & ofTruncate) && !(flags & ofWrite))
		return ErrorText(kAccessDenied, "cannot truncate a file without write permission %s");
	Guard guard(m_lock);
	RCPtr<CDir> dir;
	Entry entry;
	if (const char* error = ResolveParent(dir, entry, path, kPathNotFound))
		return error;
	uint32_t handle = entry.m_head.m_handle;
	if (entry.m_at >= 0 && (flags & ofCreate) && (flags & ofCreateNew))
		return ErrorText(kFileExists, "%s");
	if (entry.m_at < 0) {
		if (!(flags & ofCreate))
			return ErrorText(kFileNotFound, "%s");
		handle = 0;
		// The new entry exists in the folder's memory from here on and reaches the pool when the
		// folder is flushed or released.
		if (const char* error = dir->Add(entry.m_parts.m_name, entry.m_parts.m_nameLength, 0, &handle))
			return error;
	} else if (entry.IsFolder()) {
		return ErrorText(kAccessDenied, "the file exists %s");
	}

	// The same file opened the same way is the same object; opened another
	// way, it shares the pool's block within the sharing rules.
	RCPtr<IBlock> shared;
	for (CBlock* file = m_openFiles; file; file = file->m_next) {
		if (file->m_handle != handle)
			continue;
		// TryAddRef fails for a file whose count has already dropped to 0, so a dying object is
		// not handed out. Assigning to out takes a reference of its own, and the extra one is
		// given back.
		if (file->m_flags == flags && file->TryAddRef()) {
			out = file;
			file->Release();
			return nullptr;
		}
		if (!shared)
			shared = file->m_block;
	}
	for (CBlock* file = m_openFiles; file; file = file->m_next) {
		if (file->m_handle != handle || file->RefCount() == 0) // one that is closing does not count
			continue;
		// The rules run both ways. If a file is open for writing, a new reader must pass
		// ofShareWrite, and a new writer needs the earlier opener to have passed it. Two plain
		// readers get along unless one of them has ofDenyRead.
		const uint32_t other = file->m_flags;
		if (((flags & ofWrite) && !(other & ofShareWrite)) || ((flags & ofRead) && (other & ofDenyRead)) ||
			((other & ofWrite) && !(flags & ofShareWrite)) || ((other & ofRead) && (flags & ofDenyRead)))
			return ErrorText(kSharingViolation, "%s");
	}

	// Linked only after the block is open and truncated. On an error before that, Destroy finds
	// m_linked unset and leaves the list alone.
	RCPtr<CBlock> file = new CBlock(this, handle, flags);
	file->m_block = std::move(shared);
	if (!file->m_block)
		if (const char* error = m_pool->OpenBlock(file->m_block, handle))
			return error;
	if (flags & ofTruncate)
		if (const char* error = file->m_block->SetSize(0))
			return error;
	Link(file);
	out = file.get();
	return nullptr;
}

bool CPackFS::Exists(const char* path)
{
	Guard guard(m_lock);
	RCPtr<CDir> dir;
	Entry entry;
	// An error on the way, such as a file in the place of a folder, counts as not existing.
	return !ResolveParent(dir, entry, path, kPathNotFound) && entry.m_at >= 0;
}

const char* CPackFS::GetSize(const char* path, uint64_t* size)
{
	*size = 0;
	Guard guard(m_lock);
	RCPtr<CDir> dir;
	Entry entry;
	if (const char* error = ResolveEntry(dir, entry, path, kFileNotFound))
		return error;
	*size = m_pool->GetBlockSize(entry.m_head.m_handle);
	return nullptr;
}

const char* CPackFS::Delete(const char* path)
{
	Guard guard(m_lock);
	RCPtr<CDir> dir;
	Entry entry;
	if (const char* error = ResolveEntry(dir, entry, path, kPathNotFound))
		return error;
	const uint32_t handle = entry.m_head.m_handle;
	if (entry.IsFolder()) {
		// A cached folder may hold changes not yet written, so its memory decides whether it is
		// empty. Otherwise the size of its block does, and that block is closed at the end of the
		// branch, before the handle is freed.
		if (CDir* cached = CachedDir(entry.Path(path))) {
			if (!cached->Empty())
				return ErrorText(kAccessDenied, "directory is not empty %s");
			UncacheDir(cached); // written back, so its block is closed
		} else {
			RCPtr<IBlock> block;
			if (const char* error = m_pool->OpenBlock(block, handle))
				return error;
			if (block->GetSize() != 0)
				return ErrorText(kAccessDenied, "directory is not empty %s");
		}
	} else if (FirstOpen(handle)) {
		return ErrorText(kAccessDenied, "the file is opened %s");
	}
	// The entry goes last, so it stays in place when the handle can not be freed. Forgetting the
	// folder's path lets the pool give the same handle to another folder later.
	if (const char* error = m_pool->FreeHandle(handle))
		return error;
	if (entry.IsFolder())
		m_folderPaths.erase(handle);
	dir->Remove(size_t(entry.m_at));
	return nullptr;
}

void CPackFS::RenameCachedDirs(const std::string& oldPath, const std::string& newPath)
{
	// Renaming "a" to "x/y" turns "a/b" into "x/y" + "/b". Folders that are no longer cached are
	// covered too, or ClaimFolder would reject them under their new path.
	for (auto& [handle, path] : m_folderPaths)
		if (IsPathOrBelow(path, oldPath))
			path = newPath + path.substr(oldPath.size());
	std::vector<CDir*> moved;
	for (CDir* dir = m_cacheHead; dir; dir = dir->m_cacheNext)
		if (IsPathOrBelow(dir->m_path, oldPath))
			moved.push_back(dir);
	// The map entries are found by the old path, so they are removed before m_path changes.
	for (CDir* dir : moved)
		m_cacheByPath.erase(m_cacheByPath.find(std::string_view(dir->m_path)));
	for (CDir* dir : moved) {
		dir->m_path = newPath + dir->m_path.substr(oldPath.size());
		m_cacheByPath.emplace(dir->m_path, dir);
	}
}

const char* CPackFS::Rename(const char* oldPath, const char* newPath)
{
	Guard guard(m_lock);
	RCPtr<CDir> oldDir;
	Entry from;
	if (const char* error = ResolveEntry(oldDir, from, oldPath, kPathNotFound))
		return error;
	const PathParts to = SplitPath(newPath);
	// Checked before anything moves, so a bad name cannot lose the entry.
	if (to.m_nameLength < 1 || to.m_nameLength > kMaxNameLength)
		return ErrorText(kFileSystemError, "invalid name %s or name length %d");
	RCPtr<CDir> newDir;
	// Within one folder both sides must share one object. With the cache off, resolving it again
	// would load a second copy, and whichever was written last would undo the other's change.
	if (std::string_view(oldPath, from.m_parts.m_dirLength) == std::string_view(newPath, to.m_dirLength)) {
		newDir = oldDir;
	} else {
		if (const char* error = ResolveDir(newDir, newPath, to.m_dirLength, false))
			return error;
		if (!newDir)
			return ErrorText(kPathNotFound, "%s");
	}
	const std::string oldFull = from.Path(oldPath);
	// A folder moved into itself would be cut off from the tree.
	if (from.IsFolder() && IsPathOrBelow(newDir->m_path, oldFull))
		return ErrorText(kAccessDenied, "a folder can not move into itself %s");

	// An existing file of the new name is replaced (saving writes a
	// temporary file and renames it over the old one).
	const int64_t existing = newDir->Find(to.m_name, to.m_nameLength);
	if (existing >= 0) {
		// A rename to the same name in the same folder succeeds without a change.
		if (newDir == oldDir && existing == from.m_at)
			return nullptr;
		const PackEntryHead head = newDir->Head(size_t(existing));
		if (from.IsFolder() || (head.m_attributes & faDirectory) || FirstOpen(head.m_handle))
			return ErrorText(kAccessDenied, "entry with that name already exists %s");
		if (const char* error = m_pool->FreeHandle(head.m_handle))
			return error;
		newDir->Remove(size_t(existing));
		// Removing the replaced entry may have moved the source: with the replaced entry at 0 and
		// the source behind it, the source now starts at 0.
		if (newDir == oldDir)
			from.m_at = oldDir->Find(from.m_parts.m_name, from.m_parts.m_nameLength);
	}
	oldDir->Remove(size_t(from.m_at));
	// A handle other than 0 makes Add keep it, so the data stays where it is and a file that is
	// open during the rename remains usable.
	uint32_t handle = from.m_head.m_handle;
	if (const char* error = newDir->Add(to.m_name, to.m_nameLength, from.m_head.m_attributes, &handle))
		return error;
	if (from.IsFolder()) {
		// Serves only to build the new path without its trailing '/'.
		Entry moved;
		moved.m_parts = to;
		RenameCachedDirs(oldFull, moved.Path(newPath));
	}
	return nullptr;
}

const char* CPackFS::GetAttributes(const char* path, uint32_t* attributes)
{
	*attributes = 0;
	Guard guard(m_lock);
	RCPtr<CDir> dir;
	Entry entry;
	if (const char* error = ResolveEntry(dir, entry, path, kPathNotFound))
		return error;
	*attributes = entry.m_head.m_attributes;
	return nullptr;
}

const char* CPackFS::SetAttributes(const char* path, uint32_t set, uint32_t clear)
{
	Guard guard(m_lock);
	RCPtr<CDir> dir;
	Entry entry;
	if (const char* error = ResolveEntry(dir, entry, path, kPathNotFound))
		return error;
	const uint32_t old = entry.m_head.m_attributes;
	// A bit given in both set and clear ends up cleared: old 0, set 5 and clear 1 give 4.
	const uint32_t value = (old | set) & ~clear;
	if (value == old)
		return nullptr;
	if ((value ^ old) & faDirectory)
		return ErrorText(kAccessDenied, "client can not change FS::faDirectory attribute %s");
	// The entry is appended again under its old handle, so it moves to the end of the folder's
	// listing. Its name points into path and not into the blob, so it survives the removal.
	dir->Remove(size_t(entry.m_at));
	uint32_t handle = entry.m_head.m_handle;
	return dir->Add(entry.m_parts.m_name, entry.m_parts.m_nameLength, value, &handle);
}

const char* CPackFS::CreateFolder(const char* path)
{
	Guard guard(m_lock);
	const PathParts parts = SplitPath(path);
	RCPtr<CDir> dir;
	// Creates the missing parents as well. If the folder itself already exists that counts as
	// success, while a file of that name is an error.
	if (const char* error = ResolveDir(dir, path, parts.m_dirLength, true))
		return error;
	const int64_t at = dir->Find(parts.m_name, parts.m_nameLength);
	if (at >= 0)
		return dir->Head(size_t(at)).m_attributes & faDirectory ? nullptr : ErrorText(kAccessDenied, "%s");
	uint32_t handle = 0;
	return dir->Add(parts.m_name, parts.m_nameLength, faDirectory, &handle);
}

const char* CPackFS::GetFilePointer(const char* path, const void** data, uint64_t* size)
{
	*data = nullptr;
	*size = 0;
	if (!m_pool->HasDirectPointer())
		return ErrorText(kFailed);
	// The file is closed again on return, so the caller holds a bare pointer and no reference.
	// Opening without ofShareWrite makes the call fail while a writer has the file open.
	RCPtr<IBlock> file;
	if (const char* error = Open(file, path, ofRead))
		return error;
	const void* pointer = file->GetPtr();
	if (!pointer)
		return ErrorText(kFailed);
	*data = pointer;
	*size = file->GetSize();
	return nullptr;
}

const char* CPackFS::GetFullPath(const char*, std::string*) { return ErrorText(kNotImplemented); }

// Entries store a handle, attributes and a name but no times, so the time calls report 0 and an
// error.
const char* CPackFS::GetCreationTime(const char*, uint32_t* time)
{
	*time = 0;
	return ErrorText(kNotImplemented);
}

const char* CPackFS::GetModificationTime(const char*, uint32_t* time)
{
	*time = 0;
	return ErrorText(kNotImplemented);
}

const char* CPackFS::SetModificationTime(const char*, uint32_t) { return ErrorText(kNotImplemented); }

const char* CPackFS::Flush(bool hard)
{
	Guard guard(m_lock);
	// Folders and files pass their changes to the pool first, so that the commit at the end takes
	// them in.
	for (CDir* dir = m_cacheHead; dir; dir = dir->m_cacheNext)
		if (const char* error = dir->Flush())
			return error;
	for (CBlock* file = m_openFiles; file; file = file->m_next)
		file->m_block->Flush(false);
	return m_pool->Commit(hard);
}

const char* CPackFS::Enumerate(std::vector<std::string>* names, const char* folder, std::vector<uint32_t>* attributes,
							   std::vector<uint64_t>* sizes, std::vector<uint32_t>* creationTimes,
							   std::vector<uint32_t>* modificationTimes)
{
	size_t length = strlen(folder);
	if (length && folder[length - 1] == '/')
		--length;
	Guard guard(m_lock);
	RCPtr<CDir> dir;
	if (const char* error = ResolveDir(dir, folder, length, false))
		return error;
	if (!dir)
		return ErrorText(kPathNotFound, "%s");
	// Appends to the caller's vectors without clearing them, in blob order and not sorted. Names
	// have no terminating zero, hence the explicit length. The times are filled with 0 so that the
	// vectors stay parallel.
	for (size_t at = 0; at < dir->m_bytes.size(); at = dir->Next(at)) {
		const PackEntryHead head = dir->Head(at);
		names->emplace_back(dir->Name(at), head.m_nameLength);
		if (attributes)
			attributes->push_back(head.m_attributes);
		if (sizes)
			sizes->push_back(m_pool->GetBlockSize(head.m_handle));
		if (creationTimes)
			creationTimes->push_back(0);
		if (modificationTimes)
			modificationTimes->push_back(0);
	}
	return nullptr;
}

} // namespace FS
