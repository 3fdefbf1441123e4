// Change notification of folder trees: what the system reports about files
// created, written and deleted in a folder and all its subfolders, read
// without waiting. Subfolders that appear later are watched from then on,
// and the files already in them are reported as created. Folder events
// themselves are not reported.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

enum class DirChangeKind : uint8_t { Created, Modified, Deleted };

struct DirChange {
	int32_t m_tree;     // as AddTree returned it
	std::string m_name; // relative to the tree's folder, '/'-separated
	DirChangeKind m_kind;
};

class DirWatch {
public:
	DirWatch();
	~DirWatch();
	DirWatch(const DirWatch&) = delete;
	DirWatch& operator=(const DirWatch&) = delete;

	// Watches the folder (a system path) and its subfolders; the tree's id,
	// or -1 when the folder cannot be watched.
	int32_t AddTree(const char* folder);
	// Appends what the system reported since the last call, in its order;
	// never waits. When the system's queue overflowed, every tree is walked
	// again: missing subfolders are watched, and every file written since
	// the queue was last read whole is reported as modified.
	void Poll(std::vector<DirChange>* out);
	// A file (a system path) that a program is still writing: written since
	// it was last closed after writing, or open for writing in this process.
	bool IsBusy(const std::string& path) const;

	class Impl;

private:
	Impl* m_impl;
};

} // namespace platform
