#include "MOR/fs/fsMount.h"

#include <vector>

#include "MOR/streams/crPageCompress.h"
#include "MOR/tasks/crRWLock.h"

namespace FS {

namespace {

// Sorted by ascending priority; the newest of equal priorities last. Walks
// run from the end.
struct MountTable {
	MOR::CReentrantRWLock m_lock{2000};
	std::vector<MountPoint> m_mounts;
};

// Never destroyed: files may be reached from other static destructors.
MountTable& Table()
{
	static MountTable* table = new MountTable;
	return *table;
}

// A folder path as the table keeps it: non-empty paths end in a separator.
std::string Normalized(const char* path)
{
	std::string s = path ? path : "";
	if (!s.empty() && s.back() != '/' && s.back() != '\\')
		s += '/';
	return s;
}

bool StartsWith(const char* path, size_t pathLength, const std::string& prefix)
{
	return pathLength >= prefix.size() && memcmp(path, prefix.data(), prefix.size()) == 0;
}

// Removes the first mount in walk order that matches.
template <class Match>
const char* UnmountFirst(Match match)
{
	MountTable& table = Table();
	MOR::ExclusiveLock guard(table.m_lock);
	for (size_t i = table.m_mounts.size(); i-- > 0;) {
		MountPoint& mount = table.m_mounts[i];
		if (!match(mount))
			continue;
		mount.m_fileSystem->Flush(true); // its error does not stop the unmount
		// Out of the table before the unmount function runs: that may write
		// through the mounts (an in-memory pack goes back to its file), and
		// a walk must not meet a mount whose file system is gone.
		UnmountFunction onUnmount = std::move(mount.m_onUnmount);
		table.m_mounts.erase(table.m_mounts.begin() + ptrdiff_t(i));
		return onUnmount ? onUnmount() : nullptr;
	}
	return kMountNotFound;
}

} // namespace

const char* Mount(const char* mountPath, uint32_t flags, const char* label, IFileSystem* fileSystem,
				  const char* rootPath, UnmountFunction onUnmount)
{
	MountPoint mount;
	mount.m_mountPath = Normalized(mountPath);
	mount.m_rootPath = Normalized(rootPath);
	mount.m_label = label ? label : "";
	mount.m_fileSystem = fileSystem;
	mount.m_flags = flags;
	mount.m_onUnmount = std::move(onUnmount);

	MountTable& table = Table();
	MOR::ExclusiveLock guard(table.m_lock);
	auto at = table.m_mounts.begin();
	while (at != table.m_mounts.end() && at->Priority() <= mount.Priority())
		++at;
	table.m_mounts.insert(at, std::move(mount));
	return nullptr;
}

const char* UnmountByPath(const char* mountPath)
{
	const std::string path = Normalized(mountPath);
	return UnmountFirst([&](const MountPoint& mount) { return mount.m_mountPath == path; });
}

const char* UnmountByLabel(const char* label)
{
	if (!label || !*label)
		return kMountNotFound;
	return UnmountFirst([&](const MountPoint& mount) { return mount.m_label == label; });
}

void UnmountAll()
{
	MountTable& table = Table();
	MOR::ExclusiveLock guard(table.m_lock);
	table.m_mounts.clear();
}

int MountsByPath(const char* mountPath)
{
	const std::string path = Normalized(mountPath);
	MountTable& table = Table();
	MOR::SharedLock guard(table.m_lock);
	int count = 0;
	for (const MountPoint& mount : table.m_mounts)
		count += mount.m_mountPath == path;
	return count;
}

int MountsByLabel(const char* label)
{
	const std::string text = label ? label : "";
	MountTable& table = Table();
	MOR::SharedLock guard(table.m_lock);
	int count = 0;
	for (const MountPoint& mount : table.m_mounts)
		count += mount.m_label == text;
	return count;
}

const char* FlushMounts(const char* mountPath)
{
	const std::string path = Normalized(mountPath);
	MountTable& table = Table();
	MOR::SharedLock guard(table.m_lock);
	const char* result = nullptr;
	for (size_t i = table.m_mounts.size(); i-- > 0;) {
		const MountPoint& mount = table.m_mounts[i];
		const bool chosen = mountPath ? mount.m_mountPath == path : (mount.m_flags & mfWrite) != 0;
		if (chosen)
			if (const char* error = mount.m_fileSystem->Flush(true))
				result = error;
	}
	return result;
}

const char* ForEachMount(const char* path, bool write, MountOperation operation, const char* defaultError)
{
	const size_t pathLength = strlen(path);
	MountTable& table = Table();
	MOR::SharedLock guard(table.m_lock);
	char buffer[4096];
	// By index: an operation may mount (the lock is reentrant), which moves
	// the entries.
	for (size_t i = table.m_mounts.size(); i-- > 0;) {
		if (i >= table.m_mounts.size())
			continue;
		const MountPoint& mount = table.m_mounts[i];
		if (!StartsWith(path, pathLength, mount.m_mountPath))
			continue;
		const bool seeThrough = (mount.m_flags & mfSeeThrough) != 0;
		if (write && !(mount.m_flags & mfWrite)) {
			if (seeThrough)
				continue;
			break;
		}
		const char* rest = path + mount.m_mountPath.size();
		const size_t restLength = pathLength - mount.m_mountPath.size();
		const char* inside = rest;
		bool runs = true;
		if (!mount.m_rootPath.empty()) {
			const size_t rootLength = mount.m_rootPath.size();
			runs = rootLength + restLength + 1 < sizeof buffer;
			if (runs) {
				memcpy(buffer, mount.m_rootPath.data(), rootLength);
				memcpy(buffer + rootLength, rest, restLength + 1);
				inside = buffer;
			}
		}
		if (runs) {
			const char* error = nullptr;
			bool done = false;
			operation(mount, inside, error, done);
			if (done)
				return error;
		}
		if (!seeThrough)
			break;
	}
	return defaultError;
}

const char* WrapDecompressingBlock(MOR::IBlock* source, MOR::RCPtr<MOR::IBlock>& out)
{
	out = source;
	if (!source)
		return kFileNotFound;
	uint32_t signature = 0;
	MOR::BlockOpener open = MOR::BlockCodecTable.Recognise(source, &signature);
	if (!open)
		return nullptr;
	return open(out, source, signature);
}

const char* OpenFile(MOR::RCPtr<MOR::IBlock>& out, const char* path, uint32_t flags)
{
	const char* error = ForEachMount(
		path, (flags & ofWrites) != 0,
		[&](const MountPoint& mount, const char* inside, const char*& result, bool& done) {
			result = mount.m_fileSystem->Open(out, inside, flags);
			// A mount that lacks the file or cannot take its name passes it on.
			done = !(IsError(result, kFileNotFound) || IsError(result, kPathNotFound) ||
					 IsError(result, kNotImplemented) || IsError(result, kInvalidChar));
		},
		kFileNotFound);
	if (error || !out) {
		out.reset();
		if (!error)
			return kFileNotFound;
		// No mount could create the file: its folder is missing everywhere.
		return (flags & ofCreate) && IsError(error, kFileNotFound) ? kPathNotFound : error;
	}
	if (MOR::BlockCodecTable.Count() != 0 && !(flags & (ofRaw | ofWrite))) {
		// A file that bears a codec's signature but does not open as its
		// stream is damaged: its stored bytes would only be misread as the
		// content. They stay readable raw.
		MOR::RCPtr<MOR::IBlock> decoded;
		if (const char* error = WrapDecompressingBlock(out, decoded)) {
			out.reset();
			return error;
		}
		out = std::move(decoded);
	}
	return nullptr;
}

} // namespace FS
