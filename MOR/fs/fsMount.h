// The mount table: every file the engine touches is reached through it. A
// mount point maps an engine path prefix (the mount path: empty for every
// path, or a prefix ending in '/' such as "saves:/") onto a folder of a file
// system. A path resolves by walking the mounts from the highest priority
// down (the newest first among equal priorities) and asking each mount whose
// mount path is a prefix of it; a mount marked seethrough lets the walk go on
// below it when it did not answer.
//
// Reading a whole file through the mounts:
//
//     MOR::RCPtr<MOR::IBlock> file;
//     if (const char* error = FS::OpenFileForRead("CommonLua/Core/autorun.lua", file)) // fsPath.h
//         return error;                       // "File Not Found", ...
//     std::string text(file->GetSize(), '\0');
//     const char* error = file->Read(0, text.data(), text.size());
//
// The block is already decompressed when the file is stored page-compressed.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>

#include "MOR/fs/fsFileSystem.h"

namespace FS {

inline constexpr char kMountNotFound[] = "Mount Not Found";

// Mount flags.
inline constexpr uint32_t mfPriority = 0x0000FFFF; // a signed 16-bit priority; higher ones answer first
inline constexpr uint32_t mfWrite = 0x00010000;    // takes operations that write
inline constexpr uint32_t mfSeeThrough = 0x00020000;
inline constexpr uint32_t mfCreate = 0x00040000;   // mounting creates a missing folder or an empty pack
inline constexpr uint32_t mfReadOnly = 0x00080000; // a folder mounted through a writable mount stays read-only
inline constexpr uint32_t mfCompress = 0x01000000;
inline constexpr uint32_t mfInMemory = 0x02000000; // the pack was copied into memory
inline constexpr uint32_t mfInMem = 0x04000000;    // asks that a pack be copied into memory

// Run once when the mount is unmounted by path or label; its text is the
// unmount's result.
using UnmountFunction = std::function<const char*()>;

struct MountPoint {
	std::string m_mountPath; // empty, or ending in '/'
	std::string m_rootPath;  // empty, or ending in '/' or '\\'
	std::string m_label;
	MOR::RCPtr<IFileSystem> m_fileSystem;
	uint32_t m_flags = 0;
	UnmountFunction m_onUnmount;

	int16_t Priority() const { return int16_t(uint16_t(m_flags & mfPriority)); }
};

// Adds a mount point, which takes its own reference to the file system.
// Mount and root paths get a trailing '/' unless they end in '/' or '\\'.
const char* Mount(const char* mountPath, uint32_t flags, const char* label, IFileSystem* fileSystem,
				  const char* rootPath = nullptr, UnmountFunction onUnmount = {});
// Remove the first mount in walk order with that mount path (null = empty)
// or label, flushing its file system; the result is its unmount function's,
// or "Mount Not Found". Call again to remove the next.
const char* UnmountByPath(const char* mountPath);
const char* UnmountByLabel(const char* label);
// Removes every mount without flushing or running unmount functions (at
// shutdown, and when the process crashed).
void UnmountAll();
int MountsByPath(const char* mountPath);
int MountsByLabel(const char* label);
// Flushes (hard) the writable mounts, or those at a mount path; the error of
// the last that failed.
const char* FlushMounts(const char* mountPath);

// A mount operation: (the mount, the path inside its file system, in/out
// error, in/out done). Borrowed for the call, so a lambda costs nothing.
class MountOperation {
public:
	template <class F>
		requires(!std::is_same_v<std::remove_cvref_t<F>, MountOperation>)
	MountOperation(F&& f)
		: m_object(static_cast<void*>(&f)),
		  m_call([](void* o, const MountPoint& m, const char* p, const char*& e, bool& d) {
			  (*static_cast<std::remove_reference_t<F>*>(o))(m, p, e, d);
		  })
	{
	}
	void operator()(const MountPoint& mount, const char* inside, const char*& error, bool& done) const
	{
		m_call(m_object, mount, inside, error, done);
	}

private:
	void* m_object;
	void (*m_call)(void*, const MountPoint&, const char*, const char*&, bool&);
};

// The resolution walk, under the table's shared lock. A mount that lacks
// write is passed over when write access is asked; each operation starts
// with a null error; the first that sets done ends the walk with its error.
// A walk that no operation ended returns defaultError. Operations may
// resolve further paths but must not wait for a thread that mounts.
const char* ForEachMount(const char* path, bool write, MountOperation operation, const char* defaultError);

// Opens a file through the mounts (flags as in fsFileSystem.h). A mount where
// the file is missing, or that cannot take the name, passes the request
// down; any other answer ends it. A page-compressed file opened without raw
// and without write comes back decompressing; one whose stream does not open
// (a cut or damaged header) gives the codec's error ("Invalid Format"). On
// an error out is empty.
const char* OpenFile(MOR::RCPtr<MOR::IBlock>& out, const char* path, uint32_t flags);

// Sets out to a decoding block over source when source starts with the
// signature of a registered block codec, else to source itself.
const char* WrapDecompressingBlock(MOR::IBlock* source, MOR::RCPtr<MOR::IBlock>& out);

} // namespace FS
