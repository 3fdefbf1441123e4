// Path operations through the mount table: each runs one walk (fsMount.h)
// with the file-system operation it names. Paths are engine paths; every
// operation returns an error text, null meaning success, and a walk that no
// mount answered returns "File Not Found" unless stated otherwise.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "MOR/fs/fsMount.h"

namespace FS {

inline constexpr char kInvalidFileName[] = "Invalid File Name";
inline constexpr char kInvalidParameter[] = "Invalid Parameter";
inline constexpr char kFileClosed[] = "File Closed";

// For paths that outside input names (scripts' file names): null when the
// path stays inside the mounts, "Invalid File Name" when it could reach past
// a mount's folder: empty, from the root, with a drive, with an empty or ".."
// part after the mount prefix.
// A path that passes is also followed on the disk, for the first mount that
// would take a write of it: the nearest existing folder on its way, its
// symbolic links resolved, must lie inside the mount's folder ("Access
// Denied" when a link leads out).
const char* CheckContainedPath(const char* path);

// Whether a file or folder is there; the answer of the first mount that has it.
const char* FileExists(const char* path, bool* exists);
// The native path of the file on the first mount that has it; for a missing
// file, the path the first mount would give it (and "File Not Found").
const char* GetFullPath(const char* path, std::string* out);

// The first mount that has the path (or that fails otherwise than with a
// missing file) answers.
const char* GetAttributes(const char* path, uint32_t* attributes);
const char* GetCreationTime(const char* path, uint32_t* time);
const char* GetModificationTime(const char* path, uint32_t* time);
const char* SetModificationTime(const char* path, uint32_t time);

// The first writable mount at the path decides, even when the file lives
// further down.
const char* DeleteFile(const char* path);
// Within the first writable mount that has the old path; the new path must
// lie under the same mount path ("Invalid File Name" otherwise).
const char* RenameFile(const char* oldPath, const char* newPath);
// Creates a folder and its parents on the first writable mount ("Path Not
// Found" without one); an existing folder is success.
const char* CreatePath(const char* folder);
// The size of a file; a compressed file reports its uncompressed size unless raw.
const char* GetFileSize(const char* path, uint64_t* size, bool raw = false);

// Lists a folder across every mount at its path down to the first one that
// is not seethrough; a name is listed once, from the highest mount that has
// it, as the folder path followed by the name. Appends to the lists given.
const char* ListFolder(std::vector<std::string>* names, const char* folder,
					   std::vector<uint32_t>* attributes = nullptr, std::vector<uint64_t>* sizes = nullptr,
					   std::vector<uint32_t>* creationTimes = nullptr,
					   std::vector<uint32_t>* modificationTimes = nullptr);

// Opens a file for reading, decompressing it when it is stored compressed.
// On failure out is not touched.
const char* OpenFileForRead(const char* path, MOR::RCPtr<MOR::IBlock>& out);

// Writes the block as the file on the first writable mount that takes the
// path. The bytes go to a temporary file beside it, which then replaces the
// file, so a failed save leaves the old file whole.
const char* SaveBlockToFile(MOR::IBlock* block, const char* path);
// Saves only when the file's (decompressed) content differs from the block.
const char* SaveFileIfChanged(MOR::IBlock* block, const char* path);

// A file written beside its path and moved over it once whole, so that a
// failure leaves the old file as it was. The temporary file is new: its name
// is "<path>.saving", or, when that is taken, "<path>.saving-" and eight
// random hexadecimal digits; a file that is already there is never touched.
class SavingFile {
public:
	SavingFile() = default;
	SavingFile(const SavingFile&) = delete;
	SavingFile& operator=(const SavingFile&) = delete;
	~SavingFile() { Finish(kFileClosed); }

	// Opens the temporary file on the first writable mount that takes the
	// path, in the folder the file belongs to ("Path Not Found" when none;
	// "A file of the same name exists" when no free name was found).
	const char* Open(const char* path, uint32_t flags);
	MOR::IBlock* File() const { return m_file; }
	// Closes the temporary file; moves it over the file when error is null,
	// deletes it otherwise. Returns error, or the failure of the move.
	const char* Finish(const char* error);

private:
	MOR::RCPtr<MOR::IBlock> m_file;
	MOR::RCPtr<IFileSystem> m_fileSystem;
	std::string m_inside; // the temporary file's path in m_fileSystem
	std::string m_target; // and the file's
	bool m_open = false;
};

// Deletes the temporary files that interrupted saves of path left beside it
// (the names SavingFile gives them), on every writable mount that takes the
// path. Only for a writer that knows it is the one saving path: another
// save's temporary file would go too. Best effort: nothing is reported.
void RemoveSavingLeftovers(const char* path);
// The temporary files that interrupted saves of path left beside it, as paths
// of the same form as path, from every writable mount that takes it.
std::vector<std::string> ListSavingLeftovers(const char* path);

} // namespace FS

namespace MOR {

// The operating-system path of an engine path when a mount has the file;
// the path unchanged otherwise (and for paths that begin with ':').
std::string ResolveNativePath(const char* path);

} // namespace MOR
