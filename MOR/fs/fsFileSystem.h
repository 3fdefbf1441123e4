// The file-system interface: what every file system that can be mounted (the
// native one, packs) offers. Paths are relative to the file system's root,
// with '/' separators. Every operation that can fail returns an error text,
// null meaning success.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "MOR/streams/crBlock.h"

namespace FS {

// Texts that more than one file system reports, and that the mount layer
// recognises when it decides whether a lower mount may answer.
inline constexpr char kFileNotFound[] = "File Not Found";
inline constexpr char kPathNotFound[] = "Path Not Found";
inline constexpr char kNotImplemented[] = "Not Implemented";
inline constexpr char kInvalidChar[] = "Invalid Char";
inline constexpr char kAccessDenied[] = "Access Denied";
inline constexpr char kWriteProtect[] = "Write Protect";
inline constexpr char kSharingViolation[] = "Sharing Violation";
inline constexpr char kFileSystemError[] = "File System Error";
// A file or folder is already there (folder creation; opens with ofCreateNew).
inline constexpr char kFileExists[] = "A file of the same name exists";

// Compares an error text with a known one; texts may come from any module.
inline bool IsError(const char* error, const char* text)
{
	return error == text || (error && strcmp(error, text) == 0);
}

// Open flags.
inline constexpr uint32_t ofRead = 0x1;
inline constexpr uint32_t ofWrite = 0x2;
inline constexpr uint32_t ofCreate = 0x4;
inline constexpr uint32_t ofTruncate = 0x8;
inline constexpr uint32_t ofDenyRead = 0x10;   // others may not read while this is open
inline constexpr uint32_t ofShareWrite = 0x20; // others may write while this is open
inline constexpr uint32_t ofRaw = 0x40;        // the mount layer does not decompress
// With ofCreate: only a new file is made; a name that is taken gives
// kFileExists and what is there stays untouched (temporary files of saves).
inline constexpr uint32_t ofCreateNew = 0x80;
inline constexpr uint32_t ofWrites = ofWrite | ofCreate | ofTruncate; // any of these needs a writable mount

// Attribute bits.
inline constexpr uint32_t faDirectory = 0x1;
inline constexpr uint32_t faReadOnly = 0x2;
inline constexpr uint32_t faHidden = 0x4;

class IFileSystem : public MOR::RefCounted {
public:
	// out: callers pass an empty reference.
	virtual const char* Open(MOR::RCPtr<MOR::IBlock>& out, const char* path, uint32_t flags) = 0;
	// A file or folder; never an error.
	virtual bool Exists(const char* path) = 0;
	// The stored size.
	virtual const char* GetSize(const char* path, uint64_t* size) = 0;
	// A file, or an empty folder.
	virtual const char* Delete(const char* path) = 0;
	// Both paths in this file system; replaces a target file where it can.
	virtual const char* Rename(const char* oldPath, const char* newPath) = 0;
	virtual const char* GetAttributes(const char* path, uint32_t* attributes) = 0;
	virtual const char* SetAttributes(const char* path, uint32_t set, uint32_t clear) = 0;
	// Creates missing parents too; an existing folder is success.
	virtual const char* CreateFolder(const char* path) = 0;
	// Direct access to a file held wholly in memory.
	virtual const char* GetFilePointer(const char* path, const void** data, uint64_t* size) = 0;
	// The operating system's full path.
	virtual const char* GetFullPath(const char* path, std::string* out) = 0;
	// Times are seconds since 1970-01-01 UTC, truncated to 32 bits; 0 on failure.
	virtual const char* GetCreationTime(const char* path, uint32_t* time) = 0;
	virtual const char* GetModificationTime(const char* path, uint32_t* time) = 0;
	virtual const char* SetModificationTime(const char* path, uint32_t time) = 0;
	// Writes buffered state of the whole file system back.
	virtual const char* Flush(bool hard) = 0;
	virtual void GetName(std::string* out) = 0;
	// Appends the bare name of every entry of the folder but "." and "..",
	// and at the same index in each list that is given, its values.
	virtual const char* Enumerate(std::vector<std::string>* names, const char* folder,
								  std::vector<uint32_t>* attributes, std::vector<uint64_t>* sizes,
								  std::vector<uint32_t>* creationTimes, std::vector<uint32_t>* modificationTimes) = 0;
};

} // namespace FS
