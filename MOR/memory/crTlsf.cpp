#include "MOR/memory/crTlsf.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <new>

namespace MOR {
namespace tlsf {
namespace {

// The steps of Malloc and Free are inlined into them: the object pool's
// records are made and freed by the hundred thousand.
#define TLSF_HOT [[gnu::always_inline]] inline

// Free blocks sit in lists indexed by two levels: the first by the power of
// two of the size (sizes below 256 all in level 0), the second splitting each
// power into 32 ranges. Two bitmaps find the smallest non-empty list that
// fits a request in constant time.
constexpr int kSlLog2 = 5;
constexpr int kSlCount = 1 << kSlLog2;
constexpr int kFlShift = kSlLog2 + 3; // 8-byte steps below 256 bytes
constexpr int kFlMax = 32;
constexpr int kFlCount = kFlMax - kFlShift + 1;
constexpr size_t kSmallBlock = size_t(1) << kFlShift;

constexpr size_t kFreeBit = 1;     // this block is free
constexpr size_t kPrevFreeBit = 2; // the block before it is free
constexpr size_t kSizeMask = ~size_t(kFreeBit | kPrevFreeBit);

// A block's header. prevPhys belongs to the previous block's last 8 bytes and
// is valid only while that block is free; size is the one field a used block
// pays for; the free-list links live in a free block's payload.
struct Block {
	Block* prevPhys;
	size_t size;
	Block* nextFree;
	Block* prevFree;

	size_t Size() const { return size & kSizeMask; }
	bool IsFree() const { return size & kFreeBit; }
	bool IsPrevFree() const { return size & kPrevFreeBit; }
	void SetSize(size_t s) { size = s | (size & ~kSizeMask); }
	void* Payload() { return reinterpret_cast<char*>(this) + offsetof(Block, nextFree); }
	static Block* FromPayload(const void* p)
	{
		return reinterpret_cast<Block*>(const_cast<char*>(static_cast<const char*>(p)) - offsetof(Block, nextFree));
	}
	// The next block's header starts in this block's last 8 bytes.
	Block* Next() { return reinterpret_cast<Block*>(static_cast<char*>(Payload()) + Size() - kBlockOverhead); }
	Block* LinkNext()
	{
		Block* next = Next();
		next->prevPhys = this;
		return next;
	}
};
static_assert(sizeof(Block) == 32 && offsetof(Block, nextFree) == 16);
// CutRunBlock writes the size word just before the payload.
static_assert(offsetof(Block, nextFree) - offsetof(Block, size) == sizeof(size_t));
constexpr size_t kMinSplit = sizeof(Block); // a split leaves at least a minimum block

struct Control {
	Block null; // every empty list points here
	uint32_t flBitmap;
	uint32_t slBitmap[kFlCount];
	Block* lists[kFlCount][kSlCount];
};
static_assert(sizeof(Control) == kControlSize);

Control* C(Heap heap) { return static_cast<Control*>(heap); }

size_t AlignUp(size_t x, size_t a) { return (x + a - 1) & ~(a - 1); }
size_t AlignDown(size_t x, size_t a) { return x & ~(a - 1); }

// Rounds a request to a block size; 0 when it cannot be served.
size_t AdjustRequest(size_t size, size_t align)
{
	if (size == 0 || size >= kMaxBlock)
		return 0;
	size_t aligned = AlignUp(size, align);
	return aligned < kMaxBlock ? std::max(aligned, kMinBlock) : 0;
}

TLSF_HOT void MappingInsert(size_t size, int* fl, int* sl)
{
	if (size < kSmallBlock) {
		*fl = 0;
		*sl = int(size / (kSmallBlock / kSlCount));
	} else {
		int top = std::bit_width(size) - 1;
		*sl = int(size >> (top - kSlLog2)) ^ kSlCount;
		*fl = top - (kFlShift - 1);
	}
}

// The list to search from: rounded up so that every block in it fits.
TLSF_HOT void MappingSearch(size_t size, int* fl, int* sl)
{
	if (size >= kSmallBlock)
		size += (size_t(1) << (std::bit_width(size) - 1 - kSlLog2)) - 1;
	MappingInsert(size, fl, sl);
}

TLSF_HOT Block* FindSuitable(Control* c, int* fl, int* sl)
{
	uint32_t slMap = c->slBitmap[*fl] & (~0u << *sl);
	if (!slMap) {
		uint32_t flMap = *fl + 1 < 32 ? c->flBitmap & (~0u << (*fl + 1)) : 0;
		if (!flMap)
			return nullptr;
		*fl = std::countr_zero(flMap);
		slMap = c->slBitmap[*fl];
	}
	*sl = std::countr_zero(slMap);
	return c->lists[*fl][*sl];
}

TLSF_HOT void RemoveFree(Control* c, Block* b, int fl, int sl)
{
	Block* prev = b->prevFree;
	Block* next = b->nextFree;
	next->prevFree = prev;
	prev->nextFree = next;
	if (c->lists[fl][sl] == b) {
		c->lists[fl][sl] = next;
		if (next == &c->null) {
			c->slBitmap[fl] &= ~(1u << sl);
			if (!c->slBitmap[fl])
				c->flBitmap &= ~(1u << fl);
		}
	}
}

TLSF_HOT void InsertFree(Control* c, Block* b, int fl, int sl)
{
	Block* current = c->lists[fl][sl];
	b->nextFree = current;
	b->prevFree = &c->null;
	current->prevFree = b;
	c->lists[fl][sl] = b;
	c->flBitmap |= 1u << fl;
	c->slBitmap[fl] |= 1u << sl;
}

TLSF_HOT void Remove(Control* c, Block* b)
{
	int fl, sl;
	MappingInsert(b->Size(), &fl, &sl);
	RemoveFree(c, b, fl, sl);
}

TLSF_HOT void Insert(Control* c, Block* b)
{
	int fl, sl;
	MappingInsert(b->Size(), &fl, &sl);
	InsertFree(c, b, fl, sl);
}

TLSF_HOT void MarkFree(Block* b)
{
	b->LinkNext()->size |= kPrevFreeBit;
	b->size |= kFreeBit;
}

TLSF_HOT void MarkUsed(Block* b)
{
	b->Next()->size &= ~kPrevFreeBit;
	b->size &= ~kFreeBit;
}

// Cuts b to size and returns the free rest, marked free but in no list.
TLSF_HOT Block* Split(Block* b, size_t size)
{
	Block* rest = reinterpret_cast<Block*>(static_cast<char*>(b->Payload()) + size - kBlockOverhead);
	size_t restSize = b->Size() - (size + kBlockOverhead);
	rest->size = restSize;
	b->SetSize(size);
	MarkFree(rest);
	return rest;
}

// Merges b into prev; returns prev.
TLSF_HOT Block* Absorb(Block* prev, Block* b)
{
	prev->size += b->Size() + kBlockOverhead;
	prev->LinkNext();
	return prev;
}

TLSF_HOT Block* MergePrev(Control* c, Block* b)
{
	if (b->IsPrevFree()) {
		Block* prev = b->prevPhys;
		Remove(c, prev);
		b = Absorb(prev, b);
	}
	return b;
}

TLSF_HOT Block* MergeNext(Control* c, Block* b)
{
	Block* next = b->Next();
	if (next->IsFree()) {
		Remove(c, next);
		b = Absorb(b, next);
	}
	return b;
}

// Gives the tail of a free block beyond size back to the lists.
TLSF_HOT void TrimFree(Control* c, Block* b, size_t size)
{
	if (b->Size() >= kMinSplit + size) {
		Block* rest = Split(b, size);
		b->LinkNext();
		rest->size |= kPrevFreeBit;
		Insert(c, rest);
	}
}

// Gives the tail of a used block beyond size back to the lists.
void TrimUsed(Control* c, Block* b, size_t size)
{
	if (b->Size() >= kMinSplit + size) {
		Block* rest = Split(b, size);
		rest->size &= ~kPrevFreeBit;
		rest = MergeNext(c, rest);
		Insert(c, rest);
	}
}

// Frees the first gap bytes of a free block as a block of their own;
// returns the block that now starts after them.
Block* TrimFreeLeading(Control* c, Block* b, size_t gap)
{
	Block* rest = b;
	if (b->Size() >= kMinSplit + gap) {
		rest = Split(b, gap - kBlockOverhead);
		rest->size |= kPrevFreeBit;
		b->LinkNext();
		Insert(c, b);
	}
	return rest;
}

TLSF_HOT Block* LocateFree(Control* c, size_t size)
{
	if (!size)
		return nullptr;
	int fl, sl;
	MappingSearch(size, &fl, &sl);
	if (fl >= kFlCount) // the rounding of a request near 4 GiB leaves the levels
		return nullptr;
	Block* b = FindSuitable(c, &fl, &sl);
	if (b)
		RemoveFree(c, b, fl, sl);
	return b;
}

TLSF_HOT void* PrepareUsed(Control* c, Block* b, size_t size)
{
	if (!b)
		return nullptr;
	TrimFree(c, b, size);
	MarkUsed(b);
	return b->Payload();
}

} // namespace

Heap Create(void* mem)
{
	if (reinterpret_cast<uintptr_t>(mem) % kAlign) {
		printf("tlsf_create: Memory must be aligned to %u bytes.\n", unsigned(kAlign));
		return nullptr;
	}
	Control* c = static_cast<Control*>(mem);
	c->null.nextFree = c->null.prevFree = &c->null;
	c->flBitmap = 0;
	for (int i = 0; i < kFlCount; ++i) {
		c->slBitmap[i] = 0;
		for (int j = 0; j < kSlCount; ++j)
			c->lists[i][j] = &c->null;
	}
	return c;
}

Heap CreateWithPool(void* mem, size_t bytes)
{
	Heap heap = Create(mem);
	if (heap && bytes > kControlSize)
		AddPool(heap, static_cast<char*>(mem) + kControlSize, bytes - kControlSize);
	return heap;
}

void* AddPool(Heap heap, void* mem, size_t bytes)
{
	if (reinterpret_cast<uintptr_t>(mem) % kAlign) {
		printf("tlsf_add_pool: Memory must be aligned by %u bytes.\n", unsigned(kAlign));
		return nullptr;
	}
	size_t poolBytes = bytes >= kPoolOverhead ? AlignDown(bytes - kPoolOverhead, kAlign) : 0;
	if (poolBytes < kMinBlock || poolBytes > kMaxBlock) {
		printf("tlsf_add_pool: Memory size must be between 0x%x and 0x%x00 bytes.\n", unsigned(kMinPool),
			   unsigned(kMaxBlock >> 8));
		return nullptr;
	}
	// The first block's prevPhys would lie before the pool: it is never read,
	// since the block is marked as having a used predecessor.
	Block* b = reinterpret_cast<Block*>(static_cast<char*>(mem) - offsetof(Block, size));
	b->size = poolBytes | kFreeBit;
	Insert(C(heap), b);
	// A zero-sized used block closes the pool, so merging stops there.
	Block* sentinel = b->LinkNext();
	sentinel->size = kPrevFreeBit;
	return mem;
}

void* Malloc(Heap heap, size_t size)
{
	size_t adjusted = AdjustRequest(size, kAlign);
	return PrepareUsed(C(heap), LocateFree(C(heap), adjusted), adjusted);
}

size_t MallocRun(Heap heap, size_t size, size_t count, void** blocks, size_t* innerHeader)
{
	Control* c = C(heap);
	const size_t adjusted = AdjustRequest(size, kAlign);
	if (!adjusted || count == 0 || adjusted + kBlockOverhead > kMaxBlock / count)
		return 0;
	// The run as one block: the blocks and the headers between them.
	Block* b = LocateFree(c, count * (adjusted + kBlockOverhead) - kBlockOverhead);
	if (!b)
		return 0;
	// The blocks before the last are cut in place: each header says used,
	// after a used block (the first keeps what lay before the free block).
	// A used block's prevPhys is never read, so it is not written. The last
	// takes the rest, which it trims as any allocation.
	const size_t step = adjusted + kBlockOverhead;
	const size_t rest = b->Size() - (count - 1) * step;
	char* at = reinterpret_cast<char*>(b);
	if (innerHeader)
		*innerHeader = adjusted;
	for (size_t i = 0; i + 1 < count; ++i, at += step) {
		Block* cut = reinterpret_cast<Block*>(at);
		if (i == 0)
			cut->size = adjusted | (b->size & kPrevFreeBit);
		else if (!innerHeader)
			cut->size = adjusted;
		blocks[i] = cut->Payload();
	}
	Block* last = reinterpret_cast<Block*>(at);
	if (count > 1)
		last->size = rest | kFreeBit;
	blocks[count - 1] = PrepareUsed(c, last, adjusted);
	return count;
}

void* Memalign(Heap heap, size_t alignment, size_t size)
{
	if (alignment == 0 || (alignment & (alignment - 1)))
		return nullptr;
	Control* c = C(heap);
	size_t adjusted = AdjustRequest(size, kAlign);
	if (alignment <= kAlign)
		return PrepareUsed(c, LocateFree(c, adjusted), adjusted);
	// Room for the block, the alignment and a gap large enough to be freed
	// as a block of its own.
	constexpr size_t kGapMin = sizeof(Block);
	if (!adjusted || adjusted > kMaxBlock - alignment - kGapMin)
		return nullptr;
	size_t withGap = AdjustRequest(adjusted + alignment + kGapMin, alignment);
	Block* b = LocateFree(c, withGap);
	if (!b)
		return nullptr;
	uintptr_t p = reinterpret_cast<uintptr_t>(b->Payload());
	uintptr_t aligned = AlignUp(p, alignment);
	size_t gap = aligned - p;
	if (gap && gap < kGapMin) {
		aligned = AlignUp(aligned + std::max(kGapMin - gap, alignment), alignment);
		gap = aligned - p;
	}
	if (gap)
		b = TrimFreeLeading(c, b, gap);
	return PrepareUsed(c, b, adjusted);
}

void Free(Heap heap, void* p)
{
	if (!p)
		return;
	Control* c = C(heap);
	Block* b = Block::FromPayload(p);
	MarkFree(b);
	b = MergePrev(c, b);
	b = MergeNext(c, b);
	Insert(c, b);
}

void* Realloc(Heap heap, void* p, size_t size)
{
	if (p && size == 0) {
		Free(heap, p);
		return nullptr;
	}
	if (!p)
		return Malloc(heap, size);
	Control* c = C(heap);
	size_t adjusted = AdjustRequest(size, kAlign);
	if (!adjusted)
		return nullptr;
	Block* b = Block::FromPayload(p);
	Block* next = b->Next();
	size_t current = b->Size();
	size_t combined = current + next->Size() + kBlockOverhead;
	if (adjusted > current && (!next->IsFree() || adjusted > combined)) {
		void* q = Malloc(heap, size);
		if (q) {
			memcpy(q, p, std::min(current, size));
			Free(heap, p);
		}
		return q;
	}
	if (adjusted > current) {
		MergeNext(c, b);
		MarkUsed(b);
	}
	TrimUsed(c, b, adjusted);
	return p;
}

static_assert(kSizeMask == ~size_t(3), "UsedBlockSize reads the size word with these flag bits");
size_t BlockSize(const void* p) { return p ? UsedBlockSize(p) : 0; }

} // namespace tlsf

// --- TlsfAllocator -----------------------------------------------------------

TlsfAllocator::TlsfAllocator(MemoryBlockProvider* provider) : m_provider(provider)
{
	if (!m_provider)
		return;
	void* address = nullptr;
	size_t size = tlsf::kControlSize;
	m_provider->Allocate(address, size);
	if (!address || size < tlsf::kControlSize)
		return;
	AddRegion(address, size);
	m_heap = tlsf::Create(address);
	// A provider may round the first region up: the rest is the first pool.
	if (m_heap && size - tlsf::kControlSize >= tlsf::kMinPool)
		tlsf::AddPool(m_heap, static_cast<char*>(address) + tlsf::kControlSize, size - tlsf::kControlSize);
}

TlsfAllocator::~TlsfAllocator()
{
	if (m_provider) {
		for (size_t i = 0; i < m_regionCount; ++i)
			m_provider->Release(GetRegion(i).m_address, GetRegion(i).m_size);
		delete m_provider;
	}
	MorFree(m_spill);
}

bool TlsfAllocator::AddRegion(void* address, size_t size)
{
	if (m_regionCount >= kInlineRegions + m_spillCapacity) {
		size_t capacity = m_spillCapacity ? m_spillCapacity * 2 : kInlineRegions;
		Region* spill = static_cast<Region*>(MorRealloc(m_spill, capacity * sizeof(Region)));
		if (!spill)
			return false;
		m_spill = spill;
		m_spillCapacity = capacity;
	}
	Region& r = m_regionCount < kInlineRegions ? m_inline[m_regionCount] : m_spill[m_regionCount - kInlineRegions];
	r = {address, size};
	++m_regionCount;
	return true;
}

bool TlsfAllocator::Grow(size_t size, size_t alignment)
{
	// A request TLSF cannot serve gets no region (and the sum below cannot wrap).
	if (!m_heap || size >= tlsf::kMaxBlock || alignment >= tlsf::kMaxBlock)
		return false;
	size_t request = ((std::max<size_t>(alignment, 8) + size + 8) * 5 / 4) + 16;
	// A small aligned request needs more than that: room for the alignment,
	// a leading gap that can stand as a free block, and the list rounding.
	if (alignment > tlsf::kAlign) {
		size_t adjusted = std::max<size_t>((size + 7) & ~size_t(7), tlsf::kMinBlock);
		size_t withGap = (adjusted + alignment + 32 + alignment - 1) & ~(alignment - 1);
		request = std::max(request, withGap + withGap / 32 + 32);
	}
	void* address = nullptr;
	size_t given = request;
	m_provider->Allocate(address, given);
	if (!address)
		return false;
	if (!AddRegion(address, given)) {
		m_provider->Release(address, given);
		return false;
	}
	tlsf::AddPool(m_heap, address, given);
	return true;
}

void* TlsfAllocator::AllocLocked(size_t size, size_t alignment, bool mayGrow)
{
	if (!m_heap || (alignment > 7 && (alignment & (alignment - 1))))
		return nullptr;
	auto once = [&] { return alignment > 7 ? tlsf::Memalign(m_heap, alignment, size) : tlsf::Malloc(m_heap, size); };
	void* p = once();
	if (!p && mayGrow && Grow(size, alignment))
		p = once();
	return p;
}

void* TlsfAllocator::ReallocLocked(void* p, size_t size, bool mayGrow)
{
	if (!m_heap)
		return nullptr;
	void* q = tlsf::Realloc(m_heap, p, size);
	if (!q && size && mayGrow && Grow(size, 1))
		q = tlsf::Realloc(m_heap, p, size);
	return q;
}

void* TlsfAllocator::Alloc(size_t size, size_t alignment)
{
	std::unique_lock lock(m_lock, std::defer_lock);
	if (m_threadSafe)
		lock.lock();
	return AllocLocked(size, alignment, true);
}

void* TlsfAllocator::AllocWithin(size_t size)
{
	std::unique_lock lock(m_lock, std::defer_lock);
	if (m_threadSafe)
		lock.lock();
	return AllocLocked(size, 1, false);
}

size_t TlsfAllocator::AllocRun(size_t size, size_t count, void** blocks)
{
	std::unique_lock lock(m_lock, std::defer_lock);
	if (m_threadSafe)
		lock.lock();
	return m_heap ? tlsf::MallocRun(m_heap, size, count, blocks) : 0;
}

void TlsfAllocator::Free(void* p)
{
	std::unique_lock lock(m_lock, std::defer_lock);
	if (m_threadSafe)
		lock.lock();
	if (m_heap)
		tlsf::Free(m_heap, p);
}

size_t TlsfAllocator::UsableSize(void* p) { return tlsf::BlockSize(p); }

void* TlsfAllocator::Realloc(void* p, size_t size)
{
	std::unique_lock lock(m_lock, std::defer_lock);
	if (m_threadSafe)
		lock.lock();
	return ReallocLocked(p, size, true);
}

void* TlsfAllocator::ReallocWithin(void* p, size_t size)
{
	std::unique_lock lock(m_lock, std::defer_lock);
	if (m_threadSafe)
		lock.lock();
	return ReallocLocked(p, size, false);
}

} // namespace MOR
#undef TLSF_HOT
