/*
 * Implements memory-backed blocks and the helpers that move, copy, compare and load whole blocks
 * through the IBlock interface. Each access first checks its range against the block's size, then
 * touches memory, and reports failure as a text, with null for success. The helpers use a block's
 * direct pointer where it has one and otherwise pass the bytes through a temporary buffer in
 * bounded chunks. Resizing may replace a heap block's memory, so a pointer from GetPtr must be
 * fetched again after SetSize.
 */
#include "MOR/streams/crBlock.h"

#include <algorithm>
#include <cstring>

#include "MOR/core/crDebug.h"
#include "MOR/memory/crAlloc.h"

namespace MOR {

namespace {

constexpr uint64_t kMoveChunk = 64 * 1024;
constexpr uint64_t kCopyChunk = 0x100000;
constexpr uint64_t kCompareChunk = 256 * 1024;

// The subtraction form, so a huge n cannot wrap past the check.
bool OutOfBounds(uint64_t pos, uint64_t n, uint64_t size) { return pos > size || size - pos < n; }

// A 16-byte aligned scratch buffer from the standard allocator.
class Scratch {
public:
	// Zero is raised to one byte, so a null get() means only that the allocation failed.
	explicit Scratch(uint64_t size) : m_p(static_cast<uint8_t*>(GetStdAllocator()->Alloc(size ? size : 1, 16))) {}
	~Scratch() { GetStdAllocator()->Free(m_p); }
	Scratch(const Scratch&) = delete;
	Scratch& operator=(const Scratch&) = delete;
	uint8_t* get() const { return m_p; }

private:
	uint8_t* m_p;
};

} // namespace

// An error part way through leaves the chunks already written in their new place; nothing is
// rolled back.
const char* IBlock::Move(uint64_t dstPos, uint64_t srcPos, uint64_t n)
{
	uint64_t size = GetSize();
	if (OutOfBounds(srcPos, n, size) || OutOfBounds(dstPos, n, size))
		return ErrorText(kBlockError, "boundary check error");
	if (n == 0)
		return nullptr;
	Scratch buffer(std::min(n, kMoveChunk));
	if (!buffer.get())
		return ErrorText(kAllocationError);
	// Backwards when the destination lies behind the source, so an overlap
	// never overwrites bytes before they are read.
	bool backwards = srcPos < dstPos;
	for (uint64_t done = 0; done < n;) {
		uint64_t chunk = std::min(n - done, kMoveChunk);
		// Backwards, chunks are taken from the end of the range: for n = 150 KiB the offsets are
		// 86, 22 and 0 KiB, the last chunk being 22 KiB.
		uint64_t offset = backwards ? n - done - chunk : done;
		if (const char* err = Read(srcPos + offset, buffer.get(), chunk))
			return err;
		if (const char* err = Write(dstPos + offset, buffer.get(), chunk))
			return err;
		done += chunk;
	}
	return nullptr;
}

CMemBlock::~CMemBlock() { GetStdAllocator()->Free(m_data); }

const char* CMemBlock::Read(uint64_t pos, void* dst, uint64_t n)
{
	if (OutOfBounds(pos, n, m_size))
		return ErrorText(kBlockError, "boundary check error");
	// An empty block has null m_data, so a zero-length access at position 0 must not reach memcpy.
	if (n)
		memcpy(dst, m_data + pos, n);
	return nullptr;
}

const char* CMemBlock::Write(uint64_t pos, const void* src, uint64_t n)
{
	if (OutOfBounds(pos, n, m_size))
		return ErrorText(kBlockError, "block size is exceeded");
	if (n)
		memcpy(m_data + pos, src, n);
	return nullptr;
}

const char* CMemBlock::SetSize(uint64_t n)
{
	// Size 0 is the one size that gives the memory back; GetPtr is null afterwards. Other
	// shrinking only lowers m_size.
	if (n == 0) {
		GetStdAllocator()->Free(m_data);
		m_data = nullptr;
		m_size = m_capacity = 0;
		return nullptr;
	}
	if (n > m_capacity) {
		// Growing by half the capacity at least keeps a writer that appends
		// in small steps linear in the bytes it writes.
		const uint64_t wanted = std::max(n, m_capacity + m_capacity / 2);
		// Rounds up to a multiple of the granularity, which must be a power of two for the mask to
		// work. With granularity 256 and capacity 256, asking for 257 makes wanted 384 and the new
		// capacity 512.
		uint64_t capacity = m_granularity + ((wanted - 1) & ~(m_granularity - 1));
		if (capacity < n || wanted < m_capacity) // rounding wrapped past 2^64
			return ErrorText(kAllocationError);
		// The old buffer stays until the new one is filled, so a failed allocation leaves the
		// block as it was. Bytes gained by growing are not cleared.
		auto* data = static_cast<uint8_t*>(GetStdAllocator()->Alloc(capacity, 16));
		if (!data)
			return ErrorText(kAllocationError);
		if (m_size)
			memcpy(data, m_data, m_size);
		GetStdAllocator()->Free(m_data);
		m_data = data;
		m_capacity = capacity;
	}
	m_size = n;
	return nullptr;
}

// Same contract as the default, without the bounce buffer.
const char* CMemBlock::Move(uint64_t dstPos, uint64_t srcPos, uint64_t n)
{
	// GetSize is virtual: a CStaticMemBlockSizeable is checked here against its logical size,
	// while its Read and Write use m_size.
	uint64_t size = GetSize();
	if (OutOfBounds(srcPos, n, size) || OutOfBounds(dstPos, n, size))
		return ErrorText(kBlockError, "boundary check error");
	if (n)
		memmove(m_data + dstPos, m_data + srcPos, n);
	return nullptr;
}

CStaticMemBlock::CStaticMemBlock(void* data, uint64_t size, ReleaseFn release) : m_release(release)
{
	m_data = static_cast<uint8_t*>(data);
	m_size = size;
}

CStaticMemBlock::~CStaticMemBlock()
{
	if (m_release)
		m_release(m_data, m_size);
	m_data = nullptr; // not ours: the base must not free it
}

const char* CStaticMemBlock::SetSize(uint64_t n)
{
	// Accepting the present size lets CopyBlock fill a static block that already fits.
	if (n == m_size)
		return nullptr;
	return ErrorText(kBlockNotSizable, "trying to change size of static memory block");
}

void ReleaseToMorFree(void* data, uint64_t) { MorFree(data); }

const char* CStaticMemBlockSizeable::SetSize(uint64_t n)
{
	if (n > m_size)
		return ErrorText(kBlockError, "size exceeds the memory of the block");
	// m_size keeps the full extent of the memory, so the logical size can grow again after
	// shrinking.
	m_logicalSize = n;
	return nullptr;
}

const char* CopyBlock(IBlock* src, IBlock* dst)
{
	uint64_t n = src->GetSize();
	// Sizing comes first because Write cannot extend dst and resizing may move the memory behind
	// its pointer. If a later read or write fails, dst keeps the new size with incomplete content.
	if (const char* err = dst->SetSize(n))
		return err;
	if (n == 0 || src == dst)
		return nullptr;
	if (const void* p = src->GetPtr())
		return dst->Write(0, p, n);
	if (void* p = dst->GetPtr())
		return src->Read(0, p, n);
	Scratch buffer(std::min(n, kCopyChunk));
	if (!buffer.get())
		return ErrorText(kAllocationError);
	for (uint64_t pos = 0; pos < n;) {
		uint64_t chunk = std::min(n - pos, kCopyChunk);
		if (const char* err = src->Read(pos, buffer.get(), chunk))
			return err;
		if (const char* err = dst->Write(pos, buffer.get(), chunk))
			return err;
		pos += chunk;
	}
	return nullptr;
}

const char* CompareBlocks(IBlock* a, IBlock* b, int* result)
{
	uint64_t size = a->GetSize(), other = b->GetSize();
	if (size != other) {
		*result = size < other ? -1 : 1;
		return nullptr;
	}
	*result = 0;
	if (size == 0)
		return nullptr;
	// memcmp promises only the sign of its result, so it is reduced to -1, 0 or 1.
	auto sign = [](int c) { return (c > 0) - (c < 0); };
	const void* pa = a->GetPtr();
	const void* pb = b->GetPtr();
	if (pa && pb) {
		*result = sign(memcmp(pa, pb, size));
		return nullptr;
	}
	uint64_t chunkSize = std::min(size, kCompareChunk);
	Scratch bufferA(chunkSize), bufferB(chunkSize);
	if (!bufferA.get() || !bufferB.get())
		return ErrorText(kAllocationError);
	for (uint64_t pos = 0; pos < size;) {
		uint64_t chunk = std::min(size - pos, chunkSize);
		if (const char* err = a->Read(pos, bufferA.get(), chunk))
			return err;
		if (const char* err = b->Read(pos, bufferB.get(), chunk))
			return err;
		// Chunks run in ascending order, so the first one that differs decides the order of the
		// whole blocks.
		if (int c = memcmp(bufferA.get(), bufferB.get(), chunk)) {
			*result = sign(c);
			return nullptr;
		}
		pos += chunk;
	}
	return nullptr;
}

const char* LoadBlockToMemory(RCPtr<IBlock>& ref)
{
	uint64_t n = ref->GetSize();
	// An empty block still gets one byte, so null means failure alone.
	void* data = GetStdAllocator()->Alloc(n ? n : 1, 16);
	if (!data)
		return ErrorText(kAllocationError);
	RCPtr<IBlock> copy = new CStaticMemBlock(data, n, ReleaseToMorFree);
	if (const char* err = ref->Read(0, data, n))
		return err; // the copy and its memory go with the last reference
	ref = std::move(copy);
	return nullptr;
}

} // namespace MOR
