// Block pools: one block (a file, a memory block, a page-compressed block)
// made into a container of many independently growable blocks, each named by
// a 32-bit handle. Every pack file is a pool.
//
// Stored format, u32 little-endian throughout, no padding:
//   0   header (PoolHeader): "BPUL", 28 + 8S, S (spans per block), the first
//       freed handle (0 or 0xFFFFFFFF: none), the free-span list's offset and
//       entry count, one user word (a pack keeps its root folder there)
//   28  the FAT's own span table: S spans
//   28 + 8S  data area: every block's spans, free spans, and perhaps the
//       stored free-span list (sorted, never touching; inside a free span it
//       lists, or at the very end of the file)
// A span is {u32 offset, u32 length}; offset 0 or length 0 marks it empty.
// The FAT's content holds one record of S spans per handle ever allocated,
// handle h at (h - 1) * 8S: a block's spans in byte order (the block's size
// is their sum), zero after the first empty one; a freed handle's record is
// {next freed handle (0xFFFFFFFF ends the chain), 0, zeros}.
//
// Block data is written to the file at once; a block's span table reaches
// the FAT in memory when the block is flushed or released; the FAT, the
// free-span list and the header reach the file at Commit, which the pool
// also runs when its last reference goes.
#pragma once
#include <cstdint>

#include "MOR/streams/crBlock.h"

namespace FS {

inline constexpr char kPoolError[] = "Pool Error";
inline constexpr char kPoolSizeTooBig[] = "Pool size too big - use 32-bit!";
inline constexpr char kFailed[] = "Failed";

inline constexpr uint32_t kPoolMagic = 0x4C555042; // "BPUL"
inline constexpr uint32_t kMaxPoolBlockSize = 0x80000000;

struct PoolSpan {
	uint32_t m_offset;
	uint32_t m_length;
};
static_assert(sizeof(PoolSpan) == 8);

struct PoolHeader {
	uint32_t m_magic;
	uint32_t m_dataStart; // 28 + 8S at creation; never read back
	uint32_t m_spans;     // S
	uint32_t m_firstFree;
	uint32_t m_freeListOffset;
	uint32_t m_freeListCount;
	uint32_t m_userData;
};
static_assert(sizeof(PoolHeader) == 28);

class IPool : public MOR::RefCounted {
public:
	virtual uint32_t GetUserData() = 0;
	virtual void SetUserData(uint32_t value) = 0;
	// Handles run from 1; a new handle's block is empty.
	virtual const char* AllocHandle(uint32_t* handle) = 0;
	// Frees the handle's spans; refused while its block is open.
	virtual const char* FreeHandle(uint32_t handle) = 0;
	// The open block of the handle, or a new one over its record. Its
	// Read and Write take no lock: one thread resizes a block at a time,
	// and not while another reads or writes it.
	virtual const char* OpenBlock(MOR::RCPtr<MOR::IBlock>& out, uint32_t handle) = 0;
	// The handle of a block of this pool; 0 for any other block.
	virtual uint32_t GetHandle(MOR::IBlock* block) = 0;
	// The handle's size at its block's last flush; 0 when unreadable.
	virtual uint32_t GetBlockSize(uint32_t handle) = 0;
	// Writes the FAT, the free-span list and the header; hard goes to the
	// file's Flush.
	virtual const char* Commit(bool hard) = 0;

	// The pool's file lies in memory, so a block of one span can be used in
	// place (GetPtr).
	bool HasDirectPointer() const { return m_directPointer; }

protected:
	bool m_directPointer = false;
};

// Writes a new, empty pool of S spans per block into file and opens it.
const char* CreateBlockPool(MOR::RCPtr<IPool>& out, MOR::IBlock* file, uint32_t spans);
// Opens the pool stored in file. Pools come from outside: what the file
// says is checked before use, and a damaged pool gives "Invalid Format" or
// "Pool Error".
const char* OpenBlockPool(MOR::RCPtr<IPool>& out, MOR::IBlock* file);

} // namespace FS
