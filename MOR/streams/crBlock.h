// Blocks: the engine's random-access byte containers. Every open file, pack
// file, compressed stream and in-memory buffer handed between subsystems is an
// IBlock. This module holds the interface, the memory implementations and the
// whole-block copy, compare and load.
//
// Every operation that can fail returns an error text (null = success).
// Read and Write never change the size: to append, call SetSize first.
#pragma once
#include <cstdint>

#include "MOR/memory/crRefCounted.h"

namespace MOR {

// Error texts of the memory blocks.
inline constexpr char kBlockError[] = "Block Error";
inline constexpr char kAllocationError[] = "Allocation Error";
inline constexpr char kBlockNotSizable[] = "Memory block is not sizable";

class IBlock : public RefCounted {
public:
	virtual const char* Read(uint64_t pos, void* dst, uint64_t n) = 0;
	virtual const char* Write(uint64_t pos, const void* src, uint64_t n) = 0;
	virtual uint64_t GetSize() = 0;
	virtual const char* SetSize(uint64_t n) = 0;
	// hard also asks a file block to flush the system's buffers.
	virtual const char* Flush(bool hard) = 0;
	// Moves n bytes inside the block; the ranges may overlap. The default goes
	// through Read and Write with a bounce buffer of at most 64 KiB.
	virtual const char* Move(uint64_t dstPos, uint64_t srcPos, uint64_t n);
	// The block's bytes when they lie contiguously in memory, else null.
	virtual void* GetPtr() = 0;
	// True when GetPtr is null for the block's whole life, so that a reader
	// that would ask before every access may ask once.
	virtual bool PtrAlwaysNull() const { return false; }
};

// A heap-backed block. Capacity grows in steps of the granularity (a power of
// two), never geometrically, and never shrinks until the size becomes 0.
class CMemBlock : public IBlock {
public:
	explicit CMemBlock(uint64_t granularity = 256) : m_granularity(granularity) {}
	~CMemBlock() override;

	const char* Read(uint64_t pos, void* dst, uint64_t n) override;
	const char* Write(uint64_t pos, const void* src, uint64_t n) override;
	uint64_t GetSize() override { return m_size; }
	const char* SetSize(uint64_t n) override;
	const char* Flush(bool) override { return nullptr; }
	const char* Move(uint64_t dstPos, uint64_t srcPos, uint64_t n) override;
	void* GetPtr() override { return m_data; }

	uint64_t GetCapacity() const { return m_capacity; }

protected:
	uint8_t* m_data = nullptr;
	uint64_t m_size = 0;
	uint64_t m_capacity = 0;
	uint64_t m_granularity;
};

// A fixed-size block over memory it did not allocate. The release callback,
// if any, gets the memory once, when the block is destroyed.
class CStaticMemBlock : public CMemBlock {
public:
	using ReleaseFn = void (*)(void* data, uint64_t size);

	CStaticMemBlock(void* data, uint64_t size, ReleaseFn release = nullptr);
	~CStaticMemBlock() override;

	const char* SetSize(uint64_t n) override;

protected:
	ReleaseFn m_release;
};

// The release callback that hands the memory back to MorFree.
void ReleaseToMorFree(void* data, uint64_t size);

// A static block whose logical size may move anywhere within its memory;
// reads and writes are bounded by the memory, not the logical size.
class CStaticMemBlockSizeable : public CStaticMemBlock {
public:
	using CStaticMemBlock::CStaticMemBlock;

	uint64_t GetSize() override { return m_logicalSize; }
	const char* SetSize(uint64_t n) override;

private:
	uint64_t m_logicalSize = 0;
};

// Makes dst an exact copy of src.
const char* CopyBlock(IBlock* src, IBlock* dst);
// Orders a against b: sets result to -1, 0 or 1; a shorter block orders first
// whatever its bytes.
const char* CompareBlocks(IBlock* a, IBlock* b, int* result);
// Replaces the block held by ref with a static block over a heap copy of its
// content; on failure ref keeps its block.
const char* LoadBlockToMemory(RCPtr<IBlock>& ref);

} // namespace MOR
