/*
 * Implements the file calls on Linux system calls and adds the Windows rules that the kernel does
 * not enforce. OpenFile opens and checks a descriptor, then registers it in one process-wide table
 * keyed by device and inode. CloseFile takes it out again, while DeleteFile, MoveFile and
 * IsOpenForWriting consult the same table before they act or answer. Transfers work directly on
 * the descriptor and never touch the table. Queries by path go through statx or stat, and nearly
 * every failure is turned from errno into an FsError in one place.
 */
#include "platform/fs.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace platform {

namespace {

// The mark of an entry hidden on request; names beginning with '.' are hidden
// without it.
constexpr char kHiddenAttr[] = "user.hidden";

// Identifies a file by volume and inode, not by path, so two hard links or differently spelled
// paths to one file share a key and meet in the table.
struct FileKey {
	dev_t dev;
	ino_t ino;
	bool operator==(const FileKey&) const = default;
};

struct FileKeyHash {
	// The multiplication spreads neighbouring inode numbers over the whole word before the device
	// is mixed in; equal keys still give equal hashes, as the map requires.
	size_t operator()(const FileKey& k) const { return std::hash<uint64_t>()(uint64_t(k.ino) * 0x9E3779B97F4A7C15ull ^ k.dev); }
};

} // namespace

// Owns the descriptor from a successful OpenFile until CloseFile. Key, access and share stay as
// they were at the open, because Remove finds the entry by the key and later opens are checked
// against the two masks.
struct NativeFile {
	int m_fd;
	FileKey m_key;
	uint32_t m_access;
	uint32_t m_share;
};

namespace {

// The opens of this process by file, so that sharing modes hold between them
// as they would between handles on Windows.
class ShareTable {
public:
	// Registers file unless its access or sharing clashes with a live open.
	bool Add(NativeFile* file)
	{
		std::lock_guard<std::mutex> guard(m_lock);
		std::vector<NativeFile*>& opens = m_files[file->m_key];
		// Checked in both directions: the new access must be allowed by each live open, and each
		// live access by the new one. With a live reader that shares only reading (access 1, share
		// 1), a writer has 2 & ~1 = 2 and is refused. A refusal implies another open in the list,
		// so it never leaves an empty list behind.
		for (const NativeFile* other : opens)
			if ((file->m_access & ~other->m_share) != 0 || (other->m_access & ~file->m_share) != 0)
				return false;
		opens.push_back(file);
		return true;
	}
	void Remove(NativeFile* file)
	{
		std::lock_guard<std::mutex> guard(m_lock);
		auto it = m_files.find(file->m_key);
		if (it == m_files.end())
			return;
		std::vector<NativeFile*>& opens = it->second;
		for (size_t i = 0; i < opens.size(); ++i)
			if (opens[i] == file) {
				// Order does not matter in the list, so the last entry fills the gap instead of
				// shifting the rest.
				opens[i] = opens.back();
				opens.pop_back();
				break;
			}
		// IsOpen only asks whether the key exists, so an empty list must not stay, or the file
		// would count as open for good.
		if (opens.empty())
			m_files.erase(it);
	}
	// Windows never lets an open file be deleted or moved, since the engine
	// never opens with delete sharing.
	bool IsOpen(const FileKey& key)
	{
		std::lock_guard<std::mutex> guard(m_lock);
		return m_files.count(key) != 0;
	}
	bool IsOpenForWriting(const FileKey& key)
	{
		std::lock_guard<std::mutex> guard(m_lock);
		const auto it = m_files.find(key);
		if (it == m_files.end())
			return false;
		for (const NativeFile* file : it->second)
			if (file->m_access & fileWrite)
				return true;
		return false;
	}

private:
	// Guards m_files and its lists; each method holds it for its whole body, so the check and the
	// insertion in Add are one step.
	std::mutex m_lock;
	std::unordered_map<FileKey, std::vector<NativeFile*>, FileKeyHash> m_files;
};

// Built on first use, which the language makes thread-safe, and shared by all callers.
ShareTable& Shares()
{
	static ShareTable table;
	return table;
}

// Whether the folder that would hold path exists.
bool ParentExists(const char* path)
{
	// Cuts the path back to its folder, keeping the separator: "a/b/" becomes "a/b" and then "a/",
	// while "/x" becomes "/".
	size_t n = strlen(path);
	while (n > 1 && path[n - 1] == '/') // a trailing separator belongs to the last name
		--n;
	while (n > 0 && path[n - 1] != '/')
		--n;
	if (n == 0)
		return true; // the current folder
	std::string parent(path, n);
	struct stat st;
	return stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Maps an errno value to the error callers know. It arrives by value, so the stat in ParentExists
// may overwrite errno without harm. A null path means there is no path to examine, and ENOENT is
// then FileNotFound.
FsError FromErrno(int error, const char* path)
{
	switch (error) {
	case ENOENT:
		// ENOENT does not tell a missing file from a missing folder on the way, so the parent is
		// looked up to decide.
		return path && !ParentExists(path) ? FsError::PathNotFound : FsError::FileNotFound;
	case ENOTDIR:
		return FsError::PathNotFound;
	case EACCES:
	case EPERM:
	case EISDIR:
		return FsError::AccessDenied;
	case EMFILE:
	case ENFILE:
		return FsError::TooManyOpenFiles;
	case EROFS:
		return FsError::WriteProtect;
	case ENOSPC:
	case EDQUOT:
		return FsError::DiskFull;
	case EBUSY:
	case ETXTBSY:
		return FsError::SharingViolation;
	case EEXIST:
		return FsError::AlreadyExists;
	default:
		return FsError::Other;
	}
}

// True for ".config" or "...", false for "." and "..", which name folders and are not hidden
// entries. The empty string is false too.
bool IsHiddenName(const char* name)
{
	return name[0] == '.' && !(name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// The last name of a path, without a trailing separator.
std::string LastName(const char* path)
{
	size_t end = strlen(path);
	while (end > 1 && path[end - 1] == '/')
		--end;
	// For "/a/b/" the end stops after "b" and the start after the second separator, giving "b".
	// The root alone gives an empty name.
	size_t start = end;
	while (start > 0 && path[start - 1] != '/')
		--start;
	return std::string(path + start, end - start);
}

// With a zero size getxattr only reports the length, so the mark counts by being present, whatever
// its value. A failure, such as a file system without such attributes, reads as not marked.
bool HasHiddenMark(const char* path)
{
	return getxattr(path, kHiddenAttr, nullptr, 0) >= 0;
}

// A name relative to another folder's descriptor cannot be checked by ParentExists, which resolves
// against the current folder; the path is therefore passed on only for AT_FDCWD.
FsError Stat(int dirFd, const char* path, struct statx* stx, int flags = 0)
{
	if (statx(dirFd, path, AT_STATX_SYNC_AS_STAT | flags, STATX_BASIC_STATS | STATX_BTIME, stx) != 0)
		return FromErrno(errno, dirFd == AT_FDCWD ? path : nullptr);
	return FsError::None;
}

// The entry itself, as listings describe it: a symbolic link is never
// taken for the folder it names, so that walks and deletes of a tree stay
// inside it, but a link to a file is described as that file, which is what
// opening it reads.
FsError StatEntry(int dirFd, const char* path, struct statx* stx)
{
	if (FsError error = Stat(dirFd, path, stx, AT_SYMLINK_NOFOLLOW); error != FsError::None)
		return error;
	struct statx target;
	// The second Stat follows the whole chain of links. If it fails, the link dangles and stx
	// keeps describing the link itself; the same holds if it ends at a folder.
	if (S_ISLNK(stx->stx_mode) && Stat(dirFd, path, &target) == FsError::None && !S_ISDIR(target.stx_mode))
		*stx = target;
	return FsError::None;
}

// Leaves m_hidden false, since the mark and the name are not part of stx; callers set it
// afterwards.
void FillInfo(const struct statx& stx, FileInfo* out)
{
	out->m_folder = S_ISDIR(stx.stx_mode);
	out->m_readOnly = (stx.stx_mode & S_IWUSR) == 0;
	out->m_hidden = false;
	out->m_size = out->m_folder ? 0 : stx.stx_size; // folder entries carry no size
	// statx sets the STATX_BTIME bit only when the file system supplied a birth time, so the mask
	// must be tested before the field is used.
	out->m_creationTime = (stx.stx_mask & STATX_BTIME) ? stx.stx_btime.tv_sec : stx.stx_ctime.tv_sec;
	out->m_modificationTime = stx.stx_mtime.tv_sec;
}

FileKey KeyOf(const struct stat& st) { return {st.st_dev, st.st_ino}; }

} // namespace

// The order is open, check, register, truncate. The file is opened without O_TRUNC, so each
// refusal comes before any existing content is lost. On failure out stays null and the descriptor
// is closed.
FsError OpenFile(const char* path, uint32_t access, uint32_t share, FileDisposition disposition, NativeFile** out)
{
	*out = nullptr;
	const bool write = (access & fileWrite) != 0;
	const bool truncate = disposition == FileDisposition::CreateAlways || disposition == FileDisposition::TruncateExisting;
	// Tested before open, so that a bad request does not create a file through O_CREAT.
	if (truncate && !write)
		return FsError::Other; // truncation needs write access
	int flags = O_CLOEXEC | O_NONBLOCK; // O_NONBLOCK: opening a FIFO must not hang
	flags |= write ? ((access & fileRead) ? O_RDWR : O_WRONLY) : O_RDONLY;
	if (disposition == FileDisposition::CreateAlways || disposition == FileDisposition::OpenAlways)
		flags |= O_CREAT;
	else if (disposition == FileDisposition::CreateNew)
		flags |= O_CREAT | O_EXCL; // refuses a link in the name's place too
	int fd;
	do
		fd = open(path, flags, 0666);
	while (fd < 0 && errno == EINTR);
	if (fd < 0)
		return FromErrno(errno, path);

	struct stat st;
	FsError error = FsError::None;
	// Asks the descriptor, not the path, so the checks and the key concern the file really opened,
	// even if the name is replaced meanwhile.
	if (fstat(fd, &st) != 0)
		error = FromErrno(errno, nullptr);
	else if (!S_ISREG(st.st_mode))
		error = FsError::AccessDenied; // folders and devices are not files here
	else if (write && (st.st_mode & S_IWUSR) == 0)
		error = FsError::AccessDenied; // read-only, even for a privileged user
	else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
		error = FromErrno(errno, nullptr);
	if (error != FsError::None) {
		close(fd);
		return error;
	}

	// Bits other than read and write are dropped, so stray ones cannot cause a clash in Add.
	auto* file = new NativeFile{fd, KeyOf(st), access & (fileRead | fileWrite), share & (fileRead | fileWrite)};
	if (!Shares().Add(file)) {
		// Closed by hand, since the file was not registered and has nothing to remove from the
		// table.
		close(fd);
		delete file;
		return FsError::SharingViolation;
	}
	// Truncated only now, so a refused open loses nothing.
	if (truncate && st.st_size != 0 && ftruncate(fd, 0) != 0) {
		error = FromErrno(errno, nullptr);
		// From here on the file is registered, so CloseFile must undo the registration as well as
		// the open.
		CloseFile(file);
		return error;
	}
	*out = file;
	return FsError::None;
}

// Accepts null. The file must not be used by another thread at this point, as the object is
// deleted.
void CloseFile(NativeFile* file)
{
	if (!file)
		return;
	// Removed before the close: while the descriptor is open, the inode cannot be freed and its
	// number given to a new file, so the key still means this file.
	Shares().Remove(file);
	close(file->m_fd);
	delete file;
}

// Looks the file up by inode, so any link to it finds the open; a path that cannot be examined
// gives false.
bool IsOpenForWriting(const char* path)
{
	struct stat st;
	return stat(path, &st) == 0 && Shares().IsOpenForWriting(KeyOf(st));
}

FsError ReadFileAt(NativeFile* file, uint64_t pos, void* dst, size_t n, size_t* done)
{
	*done = 0;
	while (*done < n) {
		// pread takes its own offset and leaves the descriptor's position alone, which is what
		// lets threads share a file. After a short read the loop goes on where it stopped: with n
		// = 100 and 60 bytes got, it asks for 40 more at pos + 60.
		ssize_t got = pread(file->m_fd, static_cast<char*>(dst) + *done, n - *done, off_t(pos + *done));
		if (got < 0) {
			if (errno == EINTR)
				continue;
			// done keeps the bytes moved before the failure.
			return FromErrno(errno, nullptr);
		}
		if (got == 0)
			break; // the end of the file
		*done += size_t(got);
	}
	return FsError::None;
}

FsError WriteFileAt(NativeFile* file, uint64_t pos, const void* src, size_t n, size_t* done)
{
	*done = 0;
	while (*done < n) {
		// Repeats after partial writes in the same way as ReadFileAt, with buffer and offset
		// advancing together.
		ssize_t put = pwrite(file->m_fd, static_cast<const char*>(src) + *done, n - *done, off_t(pos + *done));
		if (put < 0) {
			if (errno == EINTR)
				continue;
			return FromErrno(errno, nullptr);
		}
		if (put == 0)
			break;
		*done += size_t(put);
	}
	return FsError::None;
}

FsError GetFileSize(NativeFile* file, uint64_t* size)
{
	struct stat st;
	if (fstat(file->m_fd, &st) != 0) {
		*size = 0;
		return FromErrno(errno, nullptr);
	}
	*size = uint64_t(st.st_size);
	return FsError::None;
}

FsError SetFileSize(NativeFile* file, uint64_t size)
{
	// off_t is signed, so a larger size would turn negative in the cast below.
	if (size > uint64_t(LLONG_MAX))
		return FsError::DiskFull;
	int rc;
	do
		rc = ftruncate(file->m_fd, off_t(size));
	while (rc != 0 && errno == EINTR);
	return rc == 0 ? FsError::None : FromErrno(errno, nullptr);
}

FsError SyncFile(NativeFile* file)
{
	return fsync(file->m_fd) == 0 ? FsError::None : FromErrno(errno, nullptr);
}

// Follows symbolic links, so a link to a folder is reported as a folder here, unlike in
// GetEntryInfo.
FsError GetFileInfo(const char* path, FileInfo* out)
{
	struct statx stx;
	if (FsError error = Stat(AT_FDCWD, path, &stx); error != FsError::None)
		return error;
	FillInfo(stx, out);
	out->m_hidden = IsHiddenName(LastName(path).c_str()) || HasHiddenMark(path);
	return FsError::None;
}

FsError GetEntryInfo(const char* path, FileInfo* out)
{
	struct statx stx;
	if (FsError error = StatEntry(AT_FDCWD, path, &stx); error != FsError::None)
		return error;
	FillInfo(stx, out);
	out->m_hidden = IsHiddenName(LastName(path).c_str()) || HasHiddenMark(path);
	return FsError::None;
}

FsError SetReadOnly(const char* path, bool readOnly)
{
	struct stat st;
	if (stat(path, &st) != 0)
		return FromErrno(errno, path);
	mode_t mode = st.st_mode & 07777;
	// Making a file writable gives the bit back to the owner only: 0666 becomes 0444 when
	// read-only and 0644 when writable again.
	mode = readOnly ? mode & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH) : mode | S_IWUSR;
	// Skipping an unchanged mode spares a chmod that would fail for a user who does not own the
	// file.
	if (mode != (st.st_mode & 07777) && chmod(path, mode) != 0)
		return FromErrno(errno, path);
	return FsError::None;
}

FsError SetHidden(const char* path, bool hidden)
{
	int rc = hidden ? setxattr(path, kHiddenAttr, "1", 1, 0) : removexattr(path, kHiddenAttr);
	// Removing a mark that is not there already has the wanted result, so ENODATA counts as
	// success.
	if (rc != 0 && !(errno == ENODATA && !hidden))
		return FromErrno(errno, path);
	return FsError::None;
}

FsError SetModificationTime(const char* path, int64_t seconds)
{
	// The first element is the access time, which UTIME_OMIT leaves as it is; the second is the
	// modification time.
	const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(seconds), 0}};
	return utimensat(AT_FDCWD, path, times, 0) == 0 ? FsError::None : FromErrno(errno, path);
}

FsError DeleteFile(const char* path)
{
	struct stat st;
	if (lstat(path, &st) != 0)
		return FromErrno(errno, path);
	// unlink depends on the rights of the folder, not of the file, so the read-only rule must be
	// enforced here. A link's own mode bits carry no meaning and are not tested.
	if (S_ISDIR(st.st_mode) || (!S_ISLNK(st.st_mode) && (st.st_mode & S_IWUSR) == 0))
		return FsError::AccessDenied;
	if (Shares().IsOpen(KeyOf(st)))
		return FsError::SharingViolation;
	return unlink(path) == 0 ? FsError::None : FromErrno(errno, path);
}

FsError RemoveFolder(const char* path)
{
	return rmdir(path) == 0 ? FsError::None : FromErrno(errno, path);
}

FsError CreateFolder(const char* path)
{
	return mkdir(path, 0777) == 0 ? FsError::None : FromErrno(errno, path);
}

FsError MoveFile(const char* from, const char* to)
{
	struct stat src, dst;
	if (lstat(from, &src) != 0)
		return FromErrno(errno, from);
	if (Shares().IsOpen(KeyOf(src)))
		return FsError::SharingViolation;
	// When both paths name the same file, the target checks are skipped, so a read-only file can
	// still be moved onto itself.
	if (lstat(to, &dst) == 0 && !(src.st_dev == dst.st_dev && src.st_ino == dst.st_ino)) {
		// rename would silently replace an empty folder or a read-only file; both are refused
		// first.
		if (S_ISDIR(dst.st_mode) || S_ISDIR(src.st_mode) || (!S_ISLNK(dst.st_mode) && (dst.st_mode & S_IWUSR) == 0))
			return FsError::AccessDenied;
		if (Shares().IsOpen(KeyOf(dst)))
			return FsError::SharingViolation;
	}
	return rename(from, to) == 0 ? FsError::None : FromErrno(errno, to);
}

FsError ListFolder(const char* path, FolderVisitor visit, void* context)
{
	DIR* dir = opendir(path[0] ? path : ".");
	if (!dir)
		return FromErrno(errno, path);
	std::string entryPath = path;
	if (!entryPath.empty() && entryPath.back() != '/')
		entryPath += '/';
	const size_t folderLength = entryPath.size();
	FsError error = FsError::None;
	for (;;) {
		// readdir returns null both at the end and on an error; only errno tells them apart, so it
		// is cleared before each call.
		errno = 0;
		const dirent* entry = readdir(dir);
		if (!entry) {
			if (errno != 0)
				error = FromErrno(errno, nullptr);
			break;
		}
		const char* name = entry->d_name;
		if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
			continue;
		struct statx stx;
		// Resolved against the open folder, so the lookup still works if the folder is renamed
		// during the listing.
		if (StatEntry(dirfd(dir), name, &stx) != FsError::None)
			continue; // gone since it was listed
		FileInfo info;
		FillInfo(stx, &info);
		// Cuts off the previous name and reuses the buffer. An empty path leaves the prefix empty,
		// and names are then relative to the current folder.
		entryPath.resize(folderLength);
		entryPath += name;
		info.m_hidden = IsHiddenName(name) || HasHiddenMark(entryPath.c_str());
		visit(context, name, info);
	}
	closedir(dir);
	return error;
}

FsError CreateUniqueFile(const char* folder, const char* prefix, std::string* out)
{
	std::string name = folder[0] ? folder : ".";
	if (name.back() != '/')
		name += '/';
	name += prefix;
	name += "XXXXXX";
	// mkstemp replaces the six X in place with the name it chose, hence the writable buffer.
	const int fd = mkstemp(name.data()); // O_EXCL, mode 0600
	if (fd < 0)
		return FromErrno(errno, folder);
	close(fd);
	*out = std::move(name);
	return FsError::None;
}

FsError GetAllocatedSize(const char* path, uint64_t* out)
{
	struct stat st;
	if (stat(path, &st) != 0)
		return FromErrno(errno, path);
	*out = uint64_t(st.st_blocks) * 512;
	return FsError::None;
}

bool GetRealPath(const char* path, std::string* out)
{
	// With a null buffer realpath allocates the result, which must be released with free.
	char* real = realpath(path, nullptr);
	if (!real)
		return false;
	*out = real;
	free(real);
	return true;
}

// Works on text alone, without following links, so ".." after a link drops the link's name.
// "/a/b/../c" grows to "/a/b/", falls back to "/a/" and ends as "/a/c".
bool GetAbsolutePath(const char* path, std::string* out)
{
	std::string full;
	if (path[0] != '/') {
		char cwd[PATH_MAX];
		if (!getcwd(cwd, sizeof cwd))
			return false;
		full = cwd;
		full += '/';
	}
	full += path;
	const bool trailing = full.size() > 1 && full.back() == '/';
	// Rebuilt name by name: empty names and "." vanish, ".." takes one back.
	out->assign("/");
	size_t i = 0;
	while (i < full.size()) {
		size_t end = full.find('/', i);
		if (end == std::string::npos)
			end = full.size();
		const size_t n = end - i;
		if (n == 2 && full[i] == '.' && full[i + 1] == '.') {
			// out ends in a separator between rounds. Going up removes it and then the last name;
			// at the root ".." does nothing.
			if (out->size() > 1) {
				out->pop_back();
				out->resize(out->rfind('/') + 1);
			}
		} else if (n > 0 && !(n == 1 && full[i] == '.')) {
			out->append(full, i, n);
			out->push_back('/');
		}
		i = end + 1;
	}
	// The separator of the last name goes unless the input ended with one; the root keeps its own.
	if (out->size() > 1 && !trailing)
		out->pop_back();
	return true;
}

} // namespace platform
