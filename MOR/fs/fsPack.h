// The pack file system: a tree of folders and files kept in a block pool
// (fsPool.h). Each folder is one pool block holding its entries, each file
// one pool block holding its bytes; the pool's user word names the root
// folder (0: none yet, made by the first path resolution).
//
// Folder blob, entries back to back in insertion order, no header, padding
// or terminator (PackEntryHead, then the name):
//   u32 handle of the entry's block, u32 attributes (bit 0 = folder; the
//   others as clients set them), u16 name length L (1..65535), L name bytes
// Names are compared by length and bytes. No times are stored.
//
// Folder changes stay in the cached folders until Flush, eviction or the
// end of the file system; file bytes go to the pool at once; the pool's
// Commit (run by Flush) writes the rest.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "MOR/fs/fsFileSystem.h"
#include "MOR/fs/fsPool.h"

namespace FS {

#pragma pack(push, 1)
struct PackEntryHead {
	uint32_t m_handle;
	uint32_t m_attributes;
	uint16_t m_nameLength;
};
#pragma pack(pop)
static_assert(sizeof(PackEntryHead) == 10);

class CPackFS : public IFileSystem {
public:
	// Takes a reference to the pool; touches nothing in it. The name is
	// "PackFS " followed by the label.
	explicit CPackFS(IPool* pool, const char* label = nullptr);
	~CPackFS() override;

	// Keeps at most n folders cached, most recently used first (512 at
	// first); 0 writes each folder back as soon as its operation ends.
	void SetDirCacheSize(int32_t n);

	const char* Open(MOR::RCPtr<MOR::IBlock>& out, const char* path, uint32_t flags) override;
	bool Exists(const char* path) override;
	const char* GetSize(const char* path, uint64_t* size) override;
	const char* Delete(const char* path) override;
	// Moves an entry between folders keeping its handle, so open files stay
	// usable. An existing file of the new name is replaced when it is not
	// open; a folder is never replaced.
	const char* Rename(const char* oldPath, const char* newPath) override;
	const char* GetAttributes(const char* path, uint32_t* attributes) override;
	const char* SetAttributes(const char* path, uint32_t set, uint32_t clear) override;
	const char* CreateFolder(const char* path) override;
	// Only for a file of one span in a pool whose file lies in memory; the
	// pointer lives as long as that memory.
	const char* GetFilePointer(const char* path, const void** data, uint64_t* size) override;
	const char* GetFullPath(const char* path, std::string* out) override;
	const char* GetCreationTime(const char* path, uint32_t* time) override;
	const char* GetModificationTime(const char* path, uint32_t* time) override;
	const char* SetModificationTime(const char* path, uint32_t time) override;
	const char* Flush(bool hard) override;
	void GetName(std::string* out) override { *out = m_name; }
	const char* Enumerate(std::vector<std::string>* names, const char* folder, std::vector<uint32_t>* attributes,
						  std::vector<uint64_t>* sizes, std::vector<uint32_t>* creationTimes,
						  std::vector<uint32_t>* modificationTimes) override;

	class CDir;
	class CBlock;

private:
	struct PathHash {
		using is_transparent = void;
		size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
	};
	struct Entry; // a located folder entry
	const char* ResolveDir(MOR::RCPtr<CDir>& out, const char* path, size_t length, bool create);
	const char* ResolveParent(MOR::RCPtr<CDir>& dir, Entry& entry, const char* path, const char* missingParent);
	// The same, and "File Not Found" when the entry is missing.
	const char* ResolveEntry(MOR::RCPtr<CDir>& dir, Entry& entry, const char* path, const char* missingParent);
	const char* LoadDir(MOR::RCPtr<CDir>& out, uint32_t handle, std::string path);
	// Records the folder block's path; "Invalid Format" when it has another.
	const char* ClaimFolder(uint32_t handle, const std::string& path);
	void CacheDir(CDir* dir);
	void UncacheDir(CDir* dir);
	CDir* CachedDir(std::string_view path) const;
	void MoveToFront(CDir* dir);
	void Link(CBlock* file);
	void Unlink(CBlock* file);
	CBlock* FirstOpen(uint32_t handle) const;
	// A folder moved: the paths of it and everything below, cached or known.
	void RenameCachedDirs(const std::string& oldPath, const std::string& newPath);

	MOR::RCPtr<IPool> m_pool;
	CBlock* m_openFiles = nullptr;
	std::recursive_mutex m_lock;
	// The folder cache: a list in most-recently-used order, each holding a
	// reference, and the same folders by path.
	CDir* m_cacheHead = nullptr;
	CDir* m_cacheTail = nullptr;
	int32_t m_cacheLimit = 512;
	int32_t m_cacheCount = 0;
	std::unordered_map<std::string, CDir*, PathHash, std::equal_to<>> m_cacheByPath;
	// The path of every folder block loaded or made so far. In a whole pack a
	// folder block has one path: one reached by a second path (an entry that
	// points back at a folder above it, or beside it) is damage, and walks
	// over such a tree would never end.
	std::unordered_map<uint32_t, std::string> m_folderPaths;
	std::string m_name;
};

} // namespace FS
