/*
 * Turns folders and pack files into file systems and hands them to Mount. A folder borrows the
 * file system of a mount that already holds it. A pack is built in layers: a file or memory block,
 * then an optional page codec, then a block pool, then a CPackFS on top. Errors travel back as
 * text pointers, with null for success.
 */
#include "MOR/fs/fsMountOps.h"

#include <cstring>
#include <string>
#include <string_view>

#include "MOR/fs/fsPack.h"
#include "MOR/fs/fsPath.h"
#include "MOR/fs/fsPool.h"
#include "MOR/memory/crPageAlloc.h"
#include "MOR/streams/crPageCompress.h"
#include "platform/vm.h"

namespace FS {

using MOR::IBlock;
using MOR::RCPtr;

namespace {

constexpr uint32_t kPackSpans = 8;          // spans per block of packs made by mounting
constexpr uint32_t kPackPageSize = 0x20000; // pages of a new compressed pack
constexpr uint32_t kMaxPoolFileSize = 0xFFFFFFFF;

// The unit must not be zero but need not be a power of two: RoundUp(10, 4) is 13 / 4 * 4 = 12.
uint64_t RoundUp(uint64_t n, uint64_t unit) { return (n + unit - 1) / unit * unit; }

} // namespace

const char* MountFolder(const char* mountPath, uint32_t flags, const char* label, const char* folder)
{
	std::string path = folder ? folder : "";
	if (!path.empty() && path.back() != '/' && path.back() != '\\')
		path += '/';
	if (flags & mfCreate)
		if (const char* error = CreatePath(path.c_str()))
			return error;
	RCPtr<IFileSystem> fileSystem;
	std::string root;
	bool writable = false;
	// A mount without the folder is passed over. The one that has it lends its file system, and
	// the path inside it becomes the root of the new mount.
	ForEachMount(
		path.c_str(), (flags & mfWrite) != 0,
		[&](const MountPoint& mount, const char* inside, const char*&, bool& done) {
			if (!mount.m_fileSystem->Exists(inside))
				return;
			fileSystem = mount.m_fileSystem;
			root = inside;
			writable = (mount.m_flags & mfWrite) != 0;
			done = true;
		},
		kPathNotFound);
	if (!fileSystem)
		return kPathNotFound;
	if (flags & mfReadOnly)
		flags &= ~mfWrite;
	else if (writable)
		flags |= mfWrite;
	return Mount(mountPath, flags, label, fileSystem, root.c_str());
}

uint32_t ParsePackOptions(const char* options, const char** label)
{
	constexpr char kLabel[] = "label:";
	*label = nullptr;
	std::string_view text = options ? options : "";
	// For "create,label:mods" the match is at 7, so the label starts at 7 + 6 = 13. It points into
	// options and is not copied, so that text must outlive its use.
	if (const size_t at = text.find(kLabel); at != text.npos) {
		*label = options + at + sizeof kLabel - 1;
		text = text.substr(0, at);
	}
	const auto has = [&](const char* word) { return text.find(word) != text.npos; };
	uint32_t flags = 0;
	// The cast keeps a negative priority within the low 16 bits, so its sign does not spread into
	// the flag bits above: uint16_t(-100) is 0xFF9C.
	if (has("priority:high"))
		flags = 100;
	else if (has("priority:veryhigh"))
		flags = 1000;
	else if (has("priority:verylow"))
		flags = uint16_t(-1000);
	else if (has("priority:low"))
		flags = uint16_t(-100);
	if (has("create"))
		flags |= mfCreate | mfWrite;
	if (has("write"))
		flags |= mfWrite;
	if (has("seethrough"))
		flags |= mfSeeThrough;
	if (has("compress"))
		flags |= mfCompress;
	if (has("in_mem"))
		flags |= mfInMem;
	return flags;
}

const char* MountPack(const char* mountPath, const char* packPath, const char* options, uint32_t memorySize)
{
	const char* label;
	const uint32_t flags = ParsePackOptions(options, &label);
	return MountPackFile(mountPath, flags, label, packPath, memorySize);
}

const char* MountPackFile(const char* mountPath, uint32_t flags, const char* label, const char* packPath,
						  uint32_t memorySize)
{
	const bool create = (flags & mfCreate) != 0;
	const bool hasPath = packPath && *packPath;

	// The file, unless a new pack is built in memory.
	RCPtr<IBlock> block;
	if (hasPath && !(create && memorySize)) {
		uint32_t openFlags = create ? 0x1F : (flags & mfWrite) ? 0x13 : ofRead;
		if (flags & mfCompress)
			openFlags |= ofRaw;
		if (const char* error = OpenFile(block, packPath, openFlags))
			return error;
	}

	uint64_t size = memorySize;
	// An empty file gives a size of 0 here, which skips the memory copy and leaves the pack on the
	// file itself.
	if (size == 0 && (flags & mfInMem)) {
		if (!block)
			return kInvalidParameter;
		size = block->GetSize();
	}
	RCPtr<IBlock> memory;
	if (size) {
		if (size > kMaxPoolFileSize)
			return MOR::kInvalidFormat; // no pool is that large
		void* pages = AllocPackPages(size);
		if (!pages)
			return MOR::kAllocationError;
		flags |= mfInMemory;
		// The block owns the pages from here on, so an early return below frees them.
		memory = new MOR::CStaticMemBlockSizeable(pages, size, FreePackPages);
		if (block)
			if (const char* error = MOR::CopyBlock(block, memory))
				return error;
		block = memory;
	}
	if (!block)
		return kFileNotFound;

	if (flags & mfCompress) {
		RCPtr<IBlock> coded;
		if (create) {
			// LZ4 at its default compression rather than LZ4HC.
			if (const char* error = MOR::CreateLZ4Block(coded, block, kPackPageSize))
				return error;
		} else if (MOR::BlockCodecTable.Count() && block->GetSize() >= 4) {
			// The first four bytes select the codec. A signature without one leaves coded null,
			// and the pool then reads the block as a plain pack.
			uint8_t head[4];
			if (const char* error = block->Read(0, head, sizeof head))
				return error;
			uint32_t signature;
			memcpy(&signature, head, sizeof signature);
			if (MOR::BlockOpener open = MOR::BlockCodecTable.Find(signature))
				if (const char* error = open(coded, block, signature))
					return error;
		}
		if (coded)
			block = std::move(coded);
	}

	RCPtr<IPool> pool;
	if (const char* error = create ? CreateBlockPool(pool, block, kPackSpans) : OpenBlockPool(pool, block))
		return error;
	RCPtr<IFileSystem> pack = new CPackFS(pool, packPath);
	// Captures the memory block beneath the codec, so a compressed pack is saved in its compressed
	// form. The capture also keeps the image alive until it is written, and the path is copied
	// because the caller's text may be gone by then.
	UnmountFunction writeBack;
	if (hasPath && size && create)
		writeBack = [memory, path = std::string(packPath)] { return WritePackBack(memory, path.c_str()); };
	return Mount(mountPath ? mountPath : "", flags, label, pack, "", std::move(writeBack));
}

const char* WritePackBack(IBlock* memory, const char* packPath)
{
	// Through a temporary file: a failed write leaves the old pack whole.
	return SaveBlockToFile(memory, packPath);
}

void* AllocPackPages(uint64_t n)
{
	// With 4096-byte pages and a granularity of 65536, for example, 100000 bytes commit 102400 and
	// reserve 131072.
	const uint64_t committed = RoundUp(n, platform::VmPageSize());
	const uint64_t reserved = RoundUp(committed, platform::kVmGranularity);
	void* address = platform::VmReserve(reserved);
	if (!address) {
		MOR::ReportPageAllocatorError();
		return nullptr;
	}
	if (!platform::VmCommit(address, committed)) {
		MOR::ReportPageAllocatorError();
		if (!platform::VmRelease(address, reserved))
			MOR::ReportPageAllocatorError();
		return nullptr;
	}
	return address;
}

void FreePackPages(void* address, uint64_t n)
{
	if (!address)
		return;
	// Repeats the rounding of AllocPackPages, so n must be the byte count the pages were allocated
	// with.
	const uint64_t committed = RoundUp(n, platform::VmPageSize());
	if (!platform::VmDecommit(address, committed))
		MOR::ReportPageAllocatorError();
	if (!platform::VmRelease(address, RoundUp(committed, platform::kVmGranularity)))
		MOR::ReportPageAllocatorError();
}

} // namespace FS
