#include "BT/device/reSuballocator.h"

#include "MOR/streams/crPersist.h"

#include <algorithm>
#include <sys/types.h>

namespace BT {

// A range runs from its start to the next range's start; ranges partition
// their block, and two free ranges are never neighbours (they merge). Every
// range starts at a whole number of granularity units from the block's
// start, so the range holding an address handed out starts at that address
// rounded down to the granularity.
struct Suballocator::Range {
	uint64_t m_start;
	uint64_t m_end; // the next range's start, kept so that a length needs no look at that range
	union {
		Range* m_prev;      // null for the block's first range
		Range* m_nextSpare; // while the range is spare
	};
	Range* m_next; // the block's end boundary after its last range
	Block* m_block;
	bool m_free;
	uint16_t m_bin;  // its bin, while it is in the length index
	uint32_t m_slot; // its place in its bin's heap, while it is in one

	uint64_t Length() const { return m_end - m_start; }
	static_assert(kBinCount <= 0x10000, "a range keeps its bin in 16 bits");
};

struct Suballocator::Block {
	std::unique_ptr<ExternalMemObject> m_memory;
	uint64_t m_start, m_size, m_freeBytes, m_granularity;
	bool m_shared;
	Range* m_first;
	Range m_end; // the boundary at the block's end: never free, never in the boundary map
};

namespace {

uint64_t RoundUp(uint64_t value, uint64_t unit) { return (value + unit - 1) / unit * unit; }

} // namespace

Suballocator::Suballocator(uint64_t initialBlockSize, uint64_t maxBlockSize, uint64_t defaultAlignment,
						   Factory factory)
	: m_factory(std::move(factory)), m_currentBlockSize(initialBlockSize), m_initialBlockSize(initialBlockSize),
	  m_maxBlockSize(maxBlockSize), m_defaultAlignment(defaultAlignment ? defaultAlignment : 1)
{
	// Classes of 2^top lengths from 32 up are 2^(top - 5) wide; one no wider
	// than the alignment holds at most one multiple of it.
	const int widest = 63 - __builtin_clzll(m_defaultAlignment);
	m_firstMixedBin = std::min(kBinCount, 32 + 32 * (widest + 1));
}

Suballocator::~Suballocator()
{
	for (Block* block : m_blocks)
		DestroyBlock(block);
}

// --- The length index ------------------------------------------------------

int Suballocator::Bin(uint64_t length)
{
	if (length < 32)
		return int(length);
	const int top = 63 - __builtin_clzll(length);
	return 32 + (top - 5) * 32 + int((length >> (top - 5)) & 31);
}

// A bin keeps its entries from the greatest (length, address) down: the best
// fit is nearly always the bin's least entry, and taking it then moves
// nothing (in the bins of one length, which hold most small ranges, always).

using SuballocKey = unsigned __int128;
static SuballocKey SuballocKeyOf(uint64_t length, uint64_t address) { return SuballocKey(length) << 64 | address; }

// The first entry at or below key. Without branches: the bins searched most
// hold hundreds of leftover ranges of one length, where each comparison is a
// coin toss.
template <class Entry>
static Entry* SuballocFirstNotAbove(Entry* first, size_t n, SuballocKey key)
{
	if (n == 0)
		return first;
	while (n > 1) {
		const size_t half = n / 2;
		first = SuballocKeyOf(first[half].m_length, first[half].m_address) > key ? first + half : first;
		n -= half;
	}
	return first + (SuballocKeyOf(first->m_length, first->m_address) > key);
}

// Puts the entry at a free place of the heap, then moves it up or down to
// where it belongs; every range moved learns its new place.
void Suballocator::HeapPlace(std::vector<IndexEntry>& heap, size_t at, IndexEntry entry)
{
	IndexEntry* const h = heap.data();
	const size_t n = heap.size();
	while (at > 0) {
		const size_t parent = (at - 1) / 2;
		if (h[parent].m_address < entry.m_address)
			break;
		h[at] = h[parent];
		h[at].m_range->m_slot = uint32_t(at);
		at = parent;
	}
	for (;;) {
		size_t child = 2 * at + 1;
		if (child >= n)
			break;
		if (child + 1 < n && h[child + 1].m_address < h[child].m_address)
			++child;
		if (entry.m_address < h[child].m_address)
			break;
		h[at] = h[child];
		h[at].m_range->m_slot = uint32_t(at);
		at = child;
	}
	h[at] = entry;
	entry.m_range->m_slot = uint32_t(at);
}

void Suballocator::IndexInsert(Range* range)
{
	if (!range->m_block->m_shared)
		return;
	const uint64_t length = range->Length();
	const int bin = Bin(length);
	std::vector<IndexEntry>& entries = m_bins[bin];
	range->m_bin = uint16_t(bin);
	if (bin < m_firstMixedBin) {
		entries.emplace_back();
		HeapPlace(entries, entries.size() - 1, {length, range->m_start, range});
	} else {
		const IndexEntry* at =
			SuballocFirstNotAbove(entries.data(), entries.size(), SuballocKeyOf(length, range->m_start));
		entries.insert(entries.begin() + (at - entries.data()), {length, range->m_start, range});
	}
	m_binBits[bin >> 6] |= uint64_t(1) << (bin & 63);
	m_binWords |= 1u << (bin >> 6);
}

void Suballocator::IndexErase(Range* range)
{
	if (!range->m_block->m_shared)
		return;
	// The range's bin and place are its own: no look at the range after it.
	const int bin = range->m_bin;
	std::vector<IndexEntry>& entries = m_bins[bin];
	if (bin < m_firstMixedBin) {
		// The last entry fills the hole.
		const IndexEntry last = entries.back();
		entries.pop_back();
		if (last.m_range != range)
			HeapPlace(entries, range->m_slot, last);
	} else if (entries.back().m_range == range) {
		entries.pop_back();
	} else {
		const uint64_t length = range->Length();
		const IndexEntry* at =
			SuballocFirstNotAbove(entries.data(), entries.size(), SuballocKeyOf(length, range->m_start));
		entries.erase(entries.begin() + (at - entries.data()));
	}
	if (entries.empty()) {
		m_binBits[bin >> 6] &= ~(uint64_t(1) << (bin & 63));
		if (!m_binBits[bin >> 6])
			m_binWords &= ~(1u << (bin >> 6));
	}
}

Suballocator::Range* Suballocator::BestFit(uint64_t size) const
{
	int bin = Bin(size);
	const std::vector<IndexEntry>& entries = m_bins[bin];
	if (bin < m_firstMixedBin) {
		// One length, the size itself: the least address.
		if (!entries.empty())
			return entries.front().m_range;
	} else if (!entries.empty()) {
		if (entries.back().m_length >= size)
			return entries.back().m_range;
		// The entries long enough lead the bin; the best is the last of them.
		auto end = std::partition_point(entries.begin(), entries.end(),
										[size](const IndexEntry& e) { return e.m_length >= size; });
		if (end != entries.begin())
			return (end - 1)->m_range;
	}
	// Every range of a later bin is longer; the first of the next one is the best.
	++bin;
	if (bin >= kBinCount)
		return nullptr;
	int word = bin >> 6;
	uint64_t bits = m_binBits[word] & (~uint64_t(0) << (bin & 63));
	if (!bits) {
		const uint32_t words = m_binWords & ~((2u << word) - 1);
		if (!words)
			return nullptr;
		word = __builtin_ctz(words);
		bits = m_binBits[word];
	}
	bin = word * 64 + __builtin_ctzll(bits);
	return bin < m_firstMixedBin ? m_bins[bin].front().m_range : m_bins[bin].back().m_range;
}

// --- Ranges ------------------------------------------------------------------

Suballocator::Range* Suballocator::NewRange(Block* block, uint64_t start, bool free, Range* prev)
{
	if (!m_spareRanges) {
		constexpr size_t kChunk = 256;
		m_rangeChunks.push_back(std::make_unique<Range[]>(kChunk));
		Range* chunk = m_rangeChunks.back().get();
		for (size_t i = 0; i < kChunk; ++i)
			chunk[i].m_nextSpare = i + 1 < kChunk ? &chunk[i + 1] : nullptr;
		m_spareRanges = chunk;
	}
	Range* range = m_spareRanges;
	m_spareRanges = range->m_nextSpare;
	*range = {start, prev ? prev->m_end : start, {prev}, prev ? prev->m_next : nullptr, block, free, 0, 0};
	if (prev) {
		prev->m_next->m_prev = range;
		prev->m_next = range;
		prev->m_end = start;
	}
	m_boundaries.Insert(start, range);
	return range;
}

void Suballocator::DeleteRange(Range* range)
{
	m_boundaries.Erase(range->m_start);
	range->m_nextSpare = m_spareRanges;
	m_spareRanges = range;
}

// Cuts the range at an address inside it; the new range after the cut has
// the same state and is not indexed.
Suballocator::Range* Suballocator::Split(Range* range, uint64_t at)
{
	return NewRange(range->m_block, at, range->m_free, range);
}

// The range takes in the one after it; neither is in the index.
void Suballocator::Absorb(Range* range, Range* next)
{
	range->m_next = next->m_next;
	range->m_end = next->m_end;
	next->m_next->m_prev = range;
	DeleteRange(next);
}

Suballocator::Range* Suballocator::RangeAt(Block* block, uint64_t address)
{
	const uint64_t unit = block->m_granularity;
	if (Range** found = m_boundaries.Find(block->m_start + (address - block->m_start) / unit * unit))
		return *found;
	// An address inside a range rather than one handed out: walk to it.
	Range* range = block->m_first;
	while (range->m_next != &block->m_end && range->m_next->m_start <= address)
		range = range->m_next;
	return range;
}

// --- Blocks ------------------------------------------------------------------

Suballocator::Block* Suballocator::MakeBlock(std::unique_ptr<ExternalMemObject> memory, uint64_t alignment)
{
	const uint64_t g = m_defaultAlignment;
	const uint64_t granularity = g % alignment ? g % alignment : g;
	const uint64_t address = memory->GetAddress(), end = address + memory->GetSize();
	const uint64_t start = RoundUp(address, granularity);
	const uint64_t size = start < end && end >= address ? (end - start) / granularity * granularity : 0;
	// A block must hold something and overlap no other block.
	if (size == 0 || FindBlock(start) >= 0 || FindBlock(start + size - 1) >= 0)
		return nullptr;
	for (const Block* other : m_blocks)
		if (other->m_start > start && other->m_start < start + size)
			return nullptr;

	const uint64_t multiple = m_initialBlockSize ? size / m_initialBlockSize : 0;
	const bool doubling = m_initialBlockSize && size % m_initialBlockSize == 0 && multiple &&
						  (multiple & (multiple - 1)) == 0;
	auto* block = new Block{std::move(memory), start, size, size, granularity, false, nullptr, {}};
	block->m_shared = granularity == g && size <= m_maxBlockSize && (size == m_maxBlockSize || doubling);
	block->m_end = {start + size, start + size, {nullptr}, nullptr, block, false, 0, 0};
	Range* first = NewRange(block, start, true, nullptr);
	first->m_next = &block->m_end;
	first->m_end = start + size;
	block->m_end.m_prev = first;
	block->m_first = first;
	IndexInsert(first);
	const auto at = std::upper_bound(m_blocks.begin(), m_blocks.end(), start,
									 [](uint64_t a, const Block* b) { return a < b->m_start; });
	m_blocks.insert(at, block);
	return block;
}

void Suballocator::DestroyBlock(Block* block)
{
	for (Range* range = block->m_first; range != &block->m_end;) {
		Range* next = range->m_next;
		if (range->m_free)
			IndexErase(range);
		DeleteRange(range);
		range = next;
	}
	delete block;
}

int64_t Suballocator::FindBlock(uint64_t address) const
{
	const auto after = std::upper_bound(m_blocks.begin(), m_blocks.end(), address,
										[](uint64_t a, const Block* b) { return a < b->m_start; });
	if (after == m_blocks.begin())
		return -1;
	const Block* block = *(after - 1);
	return address - block->m_start < block->m_size ? int64_t(after - 1 - m_blocks.begin()) : -1;
}

Suballocator::BlockInfo Suballocator::GetBlock(int64_t index) const
{
	const Block* b = m_blocks[size_t(index)];
	return {b->m_memory.get(), b->m_start, b->m_size, b->m_freeBytes, b->m_granularity, b->m_shared};
}

size_t Suballocator::BlockCount() const
{
	std::lock_guard guard(m_lock);
	return m_blocks.size();
}

// --- Allocation ----------------------------------------------------------------

uint64_t Suballocator::AllocateAt(Range* range, uint64_t size, uint64_t alignment)
{
	Block* block = range->m_block;
	const uint64_t unit = block->m_granularity;
	const uint64_t start = range->m_start, end = range->m_end;
	IndexErase(range);
	block->m_freeBytes -= end - start;
	range->m_free = false;
	if (end - start - size >= unit) {
		Range* tail = Split(range, start + size + (end - start - size) % unit);
		tail->m_free = true;
		block->m_freeBytes += end - tail->m_start;
		// The range was free, so its neighbours are not: nothing merges.
		IndexInsert(tail);
	}
	const uint64_t address = RoundUp(start, alignment);
	if (address - start >= unit) {
		// The skipped head goes back to the free set.
		Split(range, address - (address - start) % unit);
		range->m_free = true;
		block->m_freeBytes += range->Length();
		IndexInsert(range);
	}
	return address;
}

uint64_t Suballocator::Allocate(uint64_t size, uint64_t alignment)
{
	// Requests this large cannot be held by any block; the padding below
	// would wrap.
	constexpr uint64_t kLimit = uint64_t(1) << 62;
	if (size > kLimit || alignment > kLimit)
		return 0;
	std::lock_guard guard(m_lock);
	const uint64_t g = m_defaultAlignment;
	const uint64_t a = alignment ? alignment : g;
	if (g % a)
		size += a - 1;
	// A range is at least one unit long: an empty one would share its start
	// with the next range.
	size = std::max(RoundUp(size, g), g);
	Range* range = BestFit(size);
	if (range && range->m_start != 0)
		return AllocateAt(range, size, a);

	const uint64_t current = m_currentBlockSize;
	m_currentBlockSize = std::min(current * 2, m_maxBlockSize);
	std::unique_ptr<ExternalMemObject> memory =
		size + a <= current + 1 ? m_factory(current, g) : m_factory(size, a);
	if (!memory)
		return 0;
	Block* block = MakeBlock(std::move(memory), a);
	if (!block)
		return 0;
	if (block->m_first->Length() < size) {
		// A smaller block than asked for holds nothing of this request.
		if (!block->m_shared) {
			m_blocks.erase(std::find(m_blocks.begin(), m_blocks.end(), block));
			DestroyBlock(block);
		}
		return 0;
	}
	return AllocateAt(block->m_first, size, a);
}

void Suballocator::Free(uint64_t address)
{
	std::lock_guard guard(m_lock);
	const int64_t index = FindBlock(address);
	if (index < 0)
		return;
	Block* block = m_blocks[size_t(index)];
	Range* range = RangeAt(block, address);
	if (!range->m_free) {
		// The joined range enters the index once, after the merges.
		range->m_free = true;
		block->m_freeBytes += range->Length();
		Range* next = range->m_next;
		if (next != &block->m_end && next->m_free) {
			IndexErase(next);
			Absorb(range, next);
		}
		if (Range* prev = range->m_prev; prev && prev->m_free) {
			IndexErase(prev);
			Absorb(prev, range);
			range = prev;
		}
		IndexInsert(range);
	}
	if (!block->m_shared) {
		m_blocks.erase(m_blocks.begin() + index);
		DestroyBlock(block);
	}
}

std::vector<std::pair<uint64_t, uint64_t>> Suballocator::FreeRanges(bool dedicated) const
{
	std::lock_guard guard(m_lock);
	std::vector<std::pair<uint64_t, uint64_t>> out;
	for (const Block* block : m_blocks)
		if (block->m_shared != dedicated)
			for (const Range* r = block->m_first; r != &block->m_end; r = r->m_next)
				if (r->m_free)
					out.emplace_back(r->Length(), r->m_start);
	std::sort(out.begin(), out.end());
	return out;
}

// --- The trace file ------------------------------------------------------------

void Suballocator::DumpToJson(const char* path) const
{
	MOR::RCPtr<MOR::PersistWriteStream> stream;
	if (MOR::OpenPersistWriteFile(stream, path, MOR::kRawStreamTag, 0, 0x20000, 0) || !stream)
		return;
	static const char kEvent[] =
		"{ \"name\": \"%s\", \"cat\":\"%s\", \"ph\":\"X\", \"ts\":%zd, \"dur\": %zd, \"pid\":%d, \"tid\":%d}\n";
	MOR::StreamPrintf(*stream, "{ \n \"traceEvents\":[");
	{
		std::lock_guard guard(m_lock);
		for (size_t i = 0; i < m_blocks.size(); ++i) {
			const Block* block = m_blocks[i];
			const std::string name = "Block " + std::to_string(i);
			if (i > 0)
				MOR::StreamPrintf(*stream, ", ");
			MOR::StreamPrintf(*stream, kEvent, name.c_str(), "block", ssize_t(block->m_start), ssize_t(block->m_size),
							  101, 101);
			for (const Range* r = block->m_first; r != &block->m_end; r = r->m_next) {
				char start[32];
				snprintf(start, sizeof start, "%p", reinterpret_cast<void*>(uintptr_t(r->m_start)));
				MOR::StreamPrintf(*stream, ", \n");
				MOR::StreamPrintf(*stream, kEvent, start, r->m_free ? "free" : "alloc", ssize_t(r->m_start),
								  ssize_t(r->Length()), 101, 101);
			}
		}
	}
	MOR::StreamPrintf(*stream, "] }");
	stream->Finish();
}

} // namespace BT
