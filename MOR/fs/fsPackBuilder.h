// Building packs from files and unpacking them into folders.
//
// The builder takes every file of a folder (or an index of {path in the
// pack, source} pairs), reads the sources through the mounts and, where the
// compression mask matches, compresses each into one page-compressed
// stream. The files to compress are read and compressed in parallel on the
// "IO Task" queue; the files are written into a new pool of one span per
// block in the order of the list (those stored as they are copied straight
// from their source then), so a pack's bytes lie in that order:
//   header, FAT span, every file's bytes in item order, the folder blobs, FAT
// The output is written beside its path and moved into place once whole.
//
//     FS::BuildPack("Packs/Lua.rpk", "content", {}, 64 << 10, 3, "*.lua", FS::CreateZstdCompressor, &print);
//     FS::UnpackPack("Packs/Lua.rpk", "AppData/unpacked", &written, &print);
//
// The unpacker copies every file of a pack (read through the mounts) into a
// folder, decompressing page-compressed files. Packs come from outside:
// entries named ".." are skipped, a name that could leave the folder or
// name a drive ("." or one holding '\\' or ':') is refused before anything
// is written, and a failed unpack removes only what it made.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "MOR/streams/crBlock.h"

namespace FS {

class CPackFS;

inline constexpr char kOutputFileExists[] = "Output file exists";
inline constexpr char kNoMoreFiles[] = "No More Files";

// Progress and errors of a build or unpack; called from several threads at
// once, so an implementation locks what it shares.
class PrintContext {
public:
	// name: the file concerned, or null; detail: an error text, or null.
	virtual void Print(const char* name, const char* text, const char* detail) = 0;

protected:
	~PrintContext() = default;
};

// Makes a page-compressing block that writes its stream into target.
using BlockCompressorCreator = const char* (*)(MOR::RCPtr<MOR::IBlock>& out, MOR::IBlock* target, uint32_t pageSize,
											   uint32_t flags, int32_t level);
// Zstandard at the level; LZ4HC (the level is not used).
const char* CreateZstdCompressor(MOR::RCPtr<MOR::IBlock>& out, MOR::IBlock* target, uint32_t pageSize, uint32_t flags,
								 int32_t level);
const char* CreateLZ4HCCompressor(MOR::RCPtr<MOR::IBlock>& out, MOR::IBlock* target, uint32_t pageSize,
								  uint32_t flags, int32_t level);

struct PackIndexEntry {
	std::string m_path;   // inside the pack, '/'-separated, no leading '/'
	std::string m_source; // an engine path
};

// Builds a pack. output may be empty: the folder's name then gives
// "<folder>.rpk", or "<folder>0001.rpk" and on while that exists; an
// existing output is refused ("Output file exists"). With a non-empty
// index its pairs are packed in their order, else every file and folder
// below folder in byte order of their paths. mask: ';'-separated wildcards
// of the paths in the pack that get creator; files of 31 bytes or less and
// files that do not shrink are stored as they are. A path in the pack with
// a name the unpacker would refuse or skip (empty, ".", "..", or holding
// '\\' or ':') fails the build ("Invalid File Name", each printed with its
// name) before anything is written. Any file that cannot be read or written
// fails the build ("Failed") and leaves no output.
const char* BuildPack(const char* output, const char* folder, const std::vector<PackIndexEntry>& index,
					  int32_t pageSize, int32_t level, const char* mask, BlockCompressorCreator creator,
					  PrintContext* print);

// Copies every folder and file of the pack into folder (created when
// missing), files decompressed; written, when given, receives each file's
// output path. On failure the files and folders the unpack created are
// removed again; files it replaced keep their new content.
const char* UnpackPack(const char* pack, const char* folder, std::vector<std::string>* written, PrintContext* print);

// One entry of a pack's tree: its path from the root and its attributes.
struct PackTreeEntry {
	std::string m_path;
	uint32_t m_attributes;
};

// Lists a pack's tree from its root, each folder's entries in stored order,
// a folder's contents before the folder itself; entries named ".." are
// skipped. A name that could leave an output folder or name a drive gives
// "Invalid File Name"; more entries than maxEntries
// (folders that contain themselves) give "Invalid Format".
const char* ListPackTree(CPackFS* pack, std::vector<PackTreeEntry>* out, uint64_t maxEntries);

} // namespace FS
