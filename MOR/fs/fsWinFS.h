// The native file system: the operating system's files and folders as an
// IFileSystem. Engine paths are UTF-8 with '/' (or '\\') separators; names the
// original platform cannot store are refused here too, so content made on
// any platform stays portable. One instance with an empty root serves every
// native path through the mount at the empty mount path.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "MOR/fs/fsFileSystem.h"

namespace platform {
struct NativeFile;
}

namespace FS {

// Texts of the native file system (the shared ones are in fsFileSystem.h).
inline constexpr char kEndsWithDot[] = "Ends With Dot";
inline constexpr char kBeginsWithSpace[] = "Begins With Space";
inline constexpr char kReservedWinName[] = "Reserved Win Name";
inline constexpr char kTooManyOpenFiles[] = "Too Many Open Files";
inline constexpr char kDiskFull[] = "Disk Full";
inline constexpr char kNoUnicodeTranslation[] = "No Unicode Translation";

// Bytes read and reads done through native file blocks, for the statistics of
// asset reloading.
extern std::atomic<uint64_t> WinFSBytesRead;
extern std::atomic<uint64_t> WinFSReads;

class CWinFS : public IFileSystem {
public:
	// root is prepended to every path that is not absolute.
	explicit CWinFS(const char* root = "") : m_root(root ? root : "") {}

	const char* Open(MOR::RCPtr<MOR::IBlock>& out, const char* path, uint32_t flags) override;
	bool Exists(const char* path) override;
	const char* GetSize(const char* path, uint64_t* size) override;
	const char* Delete(const char* path) override;
	const char* Rename(const char* oldPath, const char* newPath) override;
	const char* GetAttributes(const char* path, uint32_t* attributes) override;
	const char* SetAttributes(const char* path, uint32_t set, uint32_t clear) override;
	const char* CreateFolder(const char* path) override;
	const char* GetFilePointer(const char* path, const void** data, uint64_t* size) override;
	const char* GetFullPath(const char* path, std::string* out) override;
	const char* GetCreationTime(const char* path, uint32_t* time) override;
	const char* GetModificationTime(const char* path, uint32_t* time) override;
	const char* SetModificationTime(const char* path, uint32_t time) override;
	const char* Flush(bool) override { return nullptr; }
	void GetName(std::string* out) override;
	const char* Enumerate(std::vector<std::string>* names, const char* folder, std::vector<uint32_t>* attributes,
						  std::vector<uint64_t>* sizes, std::vector<uint32_t>* creationTimes,
						  std::vector<uint32_t>* modificationTimes) override;

	// Checks every name of an engine path against the original platform's
	// rules and writes its native form ('/' separators) into out; on an
	// error out is empty. Paths of outSize bytes or more fail.
	static const char* ToOSPath(const char* path, char* out, size_t outSize);

	// An open file. Read-only blocks (flags 0x0 or 0x1) read without a lock,
	// each read at its own position; the others serialise their transfers.
	// Reads and writes stay inside the file: it grows only through SetSize.
	class Block : public MOR::IBlock {
	public:
		Block(platform::NativeFile* file, uint32_t flags, const char* path);
		~Block() override;

		const char* Read(uint64_t pos, void* dst, uint64_t n) override;
		const char* Write(uint64_t pos, const void* src, uint64_t n) override;
		uint64_t GetSize() override;
		const char* SetSize(uint64_t n) override;
		const char* Flush(bool hard) override;
		void* GetPtr() override { return nullptr; }
		bool PtrAlwaysNull() const override { return true; }

		uint32_t GetFlags() const { return m_flags; }

	private:
		const char* ReadUnlocked(uint64_t pos, void* dst, uint64_t n);
		const char* Transfer(uint64_t pos, void* data, uint64_t n, bool write);
		// Null when pos + n lies inside the file.
		const char* CheckRange(uint64_t pos, uint64_t n);

		platform::NativeFile* m_file;
		uint32_t m_flags;
		// Read-only blocks: the size last read, so that reads inside it need
		// no size query (a file only this block's writers could shrink).
		std::atomic<uint64_t> m_knownSize{0};
		char m_path[260]; // for diagnostics only
		std::mutex m_lock;
	};

private:
	struct NativePath;
	const char* ToNative(const char* path, NativePath& out) const;
	const char* GetTime(const char* path, uint32_t* time, bool creation) const;

	std::string m_root;
};

} // namespace FS
