// Files and folders of the operating system, with the Windows semantics the
// native file system expects: sharing modes between the handles of this
// process, read-only files that refuse writers, hidden entries, folder
// listings with attributes and times. Paths are the system's (UTF-8, '/').
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// What a failed call reports; the native file system turns it into its texts.
enum class FsError : uint8_t {
	None,
	FileNotFound,
	PathNotFound, // a folder on the way is missing, or is a file
	TooManyOpenFiles,
	AccessDenied,
	WriteProtect, // a read-only volume
	SharingViolation,
	DiskFull,
	AlreadyExists,
	Other,
};

// Access and sharing of an open, as bits.
inline constexpr uint32_t fileRead = 1;
inline constexpr uint32_t fileWrite = 2;

enum class FileDisposition : uint8_t {
	CreateAlways,     // create, or truncate an existing file
	CreateNew,        // create; AlreadyExists when anything is there
	OpenAlways,       // create when missing
	TruncateExisting, // the file must exist; emptied
	OpenExisting,
};

struct NativeFile; // an open file; one per successful OpenFile

// Opens a file. share is what other opens of the same file (in this process)
// may do while this one lives: an open whose access or sharing clashes with a
// live one fails with SharingViolation and leaves the file untouched. Writing
// or truncating needs fileWrite access; a folder or a read-only file refuses
// it with AccessDenied.
FsError OpenFile(const char* path, uint32_t access, uint32_t share, FileDisposition disposition, NativeFile** out);
void CloseFile(NativeFile* file);
// Whether an open of this process may write the file.
bool IsOpenForWriting(const char* path);

// Positional transfers; several threads may use one file at once. done is
// what moved, which is short only at the end of the file or on an error.
FsError ReadFileAt(NativeFile* file, uint64_t pos, void* dst, size_t n, size_t* done);
FsError WriteFileAt(NativeFile* file, uint64_t pos, const void* src, size_t n, size_t* done);
FsError GetFileSize(NativeFile* file, uint64_t* size);
FsError SetFileSize(NativeFile* file, uint64_t size);
FsError SyncFile(NativeFile* file);

// Attributes and times of an entry. Times are seconds since 1970-01-01 UTC;
// the creation time is the birth time where the file system records one,
// else the time of the last status change.
struct FileInfo {
	bool m_folder;
	bool m_readOnly; // the owner may not write
	bool m_hidden;   // the name begins with '.', or it was marked hidden
	uint64_t m_size;
	int64_t m_creationTime;
	int64_t m_modificationTime;
};

FsError GetFileInfo(const char* path, FileInfo* out);
// The entry the path names, as ListFolder describes it: a symbolic link to a
// folder, or to nothing, is described as the link itself (no folder); a link
// to anything else as what it names. Deletes decide by it, so that a link
// goes as a link.
FsError GetEntryInfo(const char* path, FileInfo* out);
// Makes the entry read-only (no write bit for anyone) or writable by its
// owner; marks it hidden or not (a name beginning with '.' stays hidden).
FsError SetReadOnly(const char* path, bool readOnly);
FsError SetHidden(const char* path, bool hidden);
FsError SetModificationTime(const char* path, int64_t seconds);

FsError DeleteFile(const char* path);   // not a folder; not read-only
FsError RemoveFolder(const char* path); // must be empty
FsError CreateFolder(const char* path); // AlreadyExists when anything is there
// Moves a file or folder; an existing file at the target is replaced, unless
// it is read-only or open in this process; an existing folder never is.
FsError MoveFile(const char* from, const char* to);

// Calls visit for every entry of the folder but "." and "..", in the system's
// order, described as GetEntryInfo describes it: a link to a folder is not
// listed as a folder, so a walk of the tree never leaves it or loops. An
// entry that vanishes meanwhile is skipped.
using FolderVisitor = void (*)(void* context, const char* name, const FileInfo& info);
FsError ListFolder(const char* path, FolderVisitor visit, void* context);

// Creates a new, empty file named prefix followed by six characters that no
// other file in the folder has, readable and writable by its owner alone;
// out gets its path.
FsError CreateUniqueFile(const char* folder, const char* prefix, std::string* out);
// The bytes the file occupies on its volume: its allocated blocks, which a
// compressed or sparse file keeps below its size.
FsError GetAllocatedSize(const char* path, uint64_t* out);

// The absolute form of a path, whether or not it exists: relative to the
// current folder, with "." and ".." and doubled separators resolved as text.
// False when the current folder cannot be read.
bool GetAbsolutePath(const char* path, std::string* out);
// The path with every symbolic link, "." and ".." resolved; false when it
// does not exist.
bool GetRealPath(const char* path, std::string* out);

} // namespace platform
