// Address ranges carved out of large memory blocks. A Suballocator obtains
// its blocks from a factory and hands out aligned ranges of them; it knows
// nothing about what the addresses mean (GPU virtual addresses of shared
// buffers, positions in transient heaps): they are numbers inside a block.
//
// Free ranges of shared blocks are found best-fit: the shortest range that
// holds the request, the lowest address among ranges of equal length. A
// request that fits no free range gets a new block: one of the current block
// size (which doubles from the initial size up to the maximum) when it fits
// there, else a dedicated block of exactly its size, which goes away when
// its range is freed. Shared blocks stay until the Suballocator ends, so a
// steady frame allocates no new memory. Every operation takes the
// Suballocator's lock; the factory and the release of dedicated blocks run
// under it.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "MOR/core/crFlatHashMap.h"

namespace BT {

// A block of memory handed to a Suballocator.
class ExternalMemObject {
public:
	virtual ~ExternalMemObject() = default;
	virtual uint64_t GetAddress() const = 0; // its first address
	virtual uint64_t GetSize() const = 0;    // its size in bytes
};

class Suballocator {
public:
	// (size, alignment) -> a new block, or null when there is no memory.
	using Factory = std::function<std::unique_ptr<ExternalMemObject>(uint64_t size, uint64_t alignment)>;

	Suballocator(uint64_t initialBlockSize, uint64_t maxBlockSize, uint64_t defaultAlignment, Factory factory);
	~Suballocator();
	Suballocator(const Suballocator&) = delete;
	Suballocator& operator=(const Suballocator&) = delete;

	// The address of a range of at least size bytes aligned to alignment (0:
	// the default alignment); 0 when no block can be had.
	uint64_t Allocate(uint64_t size, uint64_t alignment);
	// Returns the range that holds the address; an address in no block, or
	// in a range already free, changes nothing.
	void Free(uint64_t address);

	// The caller holds Lock() for these two.
	// The index of the block whose usable range holds the address, or -1.
	int64_t FindBlock(uint64_t address) const;
	struct BlockInfo {
		ExternalMemObject* m_memory;
		uint64_t m_start;      // the memory's address rounded up to the granularity
		uint64_t m_size;       // usable bytes from the start
		uint64_t m_freeBytes;
		uint64_t m_granularity;
		bool m_shared;
	};
	BlockInfo GetBlock(int64_t index) const;

	std::mutex& Lock() const { return m_lock; }

	size_t BlockCount() const;
	// The free ranges of the shared or of the dedicated blocks as (length,
	// address) pairs, shortest first, then by address.
	std::vector<std::pair<uint64_t, uint64_t>> FreeRanges(bool dedicated) const;

	// Writes the blocks and their ranges as a trace-event JSON file through
	// the mounts; writes nothing when the file cannot be opened.
	void DumpToJson(const char* path) const;

private:
	struct Block;
	struct Range;
	struct IndexEntry {
		uint64_t m_length;
		uint64_t m_address;
		Range* m_range;
	};
	static constexpr int kBinCount = 32 + 59 * 32;

	static int Bin(uint64_t length);
	static void HeapPlace(std::vector<IndexEntry>& heap, size_t at, IndexEntry entry);
	void IndexInsert(Range* range);
	void IndexErase(Range* range);
	Range* BestFit(uint64_t size) const;
	Block* MakeBlock(std::unique_ptr<ExternalMemObject> memory, uint64_t alignment);
	void DestroyBlock(Block* block);
	uint64_t AllocateAt(Range* range, uint64_t size, uint64_t alignment);
	Range* NewRange(Block* block, uint64_t start, bool free, Range* prev);
	void DeleteRange(Range* range);
	Range* Split(Range* range, uint64_t at);
	void Absorb(Range* range, Range* next);
	Range* RangeAt(Block* block, uint64_t address);

	mutable std::mutex m_lock;
	Factory m_factory;
	uint64_t m_currentBlockSize, m_initialBlockSize, m_maxBlockSize, m_defaultAlignment;

	// The free ranges of shared blocks by length: each bin holds lengths of
	// one class (exact below 32, then 32 classes per power of two);
	// m_binBits marks the bins that hold ranges. Shared ranges are whole
	// multiples of the default alignment, so the bins below
	// m_firstMixedBin, whose classes are no wider than it, each hold one
	// length: they are heaps by address, least first, where a range's place
	// is kept in the range. The wider bins are kept from the greatest
	// (length, address) down.
	std::vector<IndexEntry> m_bins[kBinCount];
	int m_firstMixedBin = 0;
	uint64_t m_binBits[(kBinCount + 63) / 64] = {};
	uint32_t m_binWords = 0; // bit i: word i of m_binBits is not zero

	// Range starts are multiples of 16 or more, never iterated: one
	// multiplication spreads them over the table well enough.
	struct BoundaryHash {
		uint64_t operator()(uint64_t start) const { return start * 0x9E3779B97F4A7C15ull; }
	};

	std::vector<Block*> m_blocks;                                  // by start address
	MOR::FlatHashMap<uint64_t, Range*, BoundaryHash> m_boundaries; // range start -> range
	std::vector<std::unique_ptr<Range[]>> m_rangeChunks;
	Range* m_spareRanges = nullptr;
};

} // namespace BT
