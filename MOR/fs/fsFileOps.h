// File operations composed from the path operations (fsPath.h): open modes,
// copying with optional compression, recursive listings, deleting a folder
// tree, splitting paths, and the seekable cursor of stream decoders.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "MOR/fs/fsPath.h"

namespace FS {

// Open flags of an fopen-style mode: "r" 0x1, "r+" 0x13, "w" 0xE, "w+" 0x1F,
// "a" 0x6, "a+" 0x17, and "~" adds raw (0x40). Appending modes only create
// and write: positioning at the end is the caller's.
uint32_t ParseOpenMode(const char* mode);

// How CopyFile writes its target.
enum ECopyKind : int32_t {
	ckLZ4HC = 2, // LZ4HC page-compressed
	ckLZ4 = 3,   // LZ4 page-compressed
	ckZstd = 4,  // Zstandard page-compressed at the given level
	// any other kind: the bytes as they are
};

// Copies a file through the mounts; the source is read decompressed unless
// raw. The target is written beside its path and moved over the old file
// once whole.
const char* CopyFile(const char* source, const char* target, bool raw, int32_t kind, int32_t level);

// Appends the folder's entries whose bare names match the mask (wildcards
// '*' and '?', letter case ignored) as full paths; when recursive, each
// subfolder's entries come before the subfolder itself. A link to a folder
// is listed as a link, never walked. Only the folder's own listing can fail.
const char* ListFiles(std::vector<std::string>* names, const char* folder, const char* mask, bool recursive,
					  std::vector<uint32_t>* attributes = nullptr, std::vector<uint64_t>* sizes = nullptr,
					  std::vector<uint32_t>* creationTimes = nullptr,
					  std::vector<uint32_t>* modificationTimes = nullptr);

// Deletes everything below the folder, deepest first, then the folder; the
// first failure stops it. A link to a folder, in the tree or as the folder
// itself, goes as a link, never with what it names.
const char* DeleteFolderTree(const char* folder);

// Splits at the last '/', or when there is none at the last '\\'; without
// a separator the folder is empty.
void SplitDirAndName(const char* path, std::string* folder, std::string* name);

// A read position in a block.
struct BlockCursor {
	MOR::RCPtr<MOR::IBlock> m_block;
	int64_t m_pos = 0;

	// origin: 0 the start, 1 the position, 2 the end. A result outside
	// 0..size leaves the position and gives false.
	bool Seek(int64_t offset, int32_t origin);
};

} // namespace FS
