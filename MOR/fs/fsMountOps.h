// Mounting folders and pack files. A folder is mounted through the mount
// that already has it, sharing that mount's file system; a pack file is
// opened in place or copied into memory, perhaps read through its page
// compression, and mounted as a pack file system over its block pool.
//
//     FS::MountPack("Data/", "Packs/Data.rpk", "priority:high,seethrough", 0);
//     FS::MountPack("Mods/", "AppData/mods.rpk", "create,label:mods", 64 << 20); // built in memory
//     ...
//     FS::UnmountByLabel("mods"); // writes the memory image to AppData/mods.rpk
#pragma once
#include <cstdint>

#include "MOR/fs/fsMount.h"

namespace FS {

// Mounts folder (an engine path; a '/' is appended) at mountPath. With
// mfCreate a missing folder is created first. The mount is writable when the
// mount that has the folder is, unless mfReadOnly is given.
const char* MountFolder(const char* mountPath, uint32_t flags, const char* label, const char* folder);

// Mount flags and label of a pack option text: "priority:high" (100),
// "priority:veryhigh" (1000), "priority:verylow" (-1000), "priority:low"
// (-100); "create", "write", "seethrough", "compress", "in_mem"; and last
// "label:" followed by the label, which runs to the end of the text. The
// words are looked for only before "label:", so a label gains no options.
uint32_t ParsePackOptions(const char* options, const char** label);

// MountPackFile with the flags and label of an option text.
const char* MountPack(const char* mountPath, const char* packPath, const char* options, uint32_t memorySize);

// Mounts a pack file (an engine path). mfCreate makes a new, empty pack (the
// file is truncated); mfWrite changes it in place; mfCompress reads it
// through its page compression (a new one is LZ4-compressed). A memory size,
// or mfInMem with the file's size, holds the pack in memory of that fixed
// capacity: with mfCreate it is written to the pack path when unmounted by
// path or label, without it the pack is a snapshot whose changes are lost.
const char* MountPackFile(const char* mountPath, uint32_t flags, const char* label, const char* packPath,
						  uint32_t memorySize);

// Writes an in-memory pack's image to its file (the unmount function of a
// pack made in memory).
const char* WritePackBack(MOR::IBlock* memory, const char* packPath);

// Page memory of in-memory packs: n bytes reserved and committed at once;
// null on failure. FreePackPages is the memory block's release callback.
void* AllocPackPages(uint64_t n);
void FreePackPages(void* address, uint64_t n);

} // namespace FS
