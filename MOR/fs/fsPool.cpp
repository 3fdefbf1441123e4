#include "MOR/fs/fsPool.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "MOR/core/crDebug.h"
#include "MOR/streams/crPageCompress.h"

namespace FS {

using MOR::ErrorText;
using MOR::IBlock;
using MOR::RCPtr;

// Headers, span tables and records are copied between the file and memory
// as they are.
static_assert(std::endian::native == std::endian::little);

namespace {

constexpr uint32_t kHeaderSize = sizeof(PoolHeader);
constexpr uint32_t kSlack = 1024;           // taken beyond every growth
constexpr uint32_t kChainEnd = 0xFFFFFFFF;  // ends the chain of freed handles
constexpr uint64_t kMaxFileSize = 0xFFFFFFFF; // offsets are 32-bit
// A growth strategy that does not apply: SetSize tries the next one.
constexpr char kNotPossible[] = "NotPossible";

// One lock for every pool: open-block lists, span tables, FATs, free lists
// and headers. Reentrant, since releasing a block flushes it and a hard
// flush commits while the lock is held. Never destroyed: pools may end in
// other static destructors.
std::recursive_mutex& PoolLock()
{
	static std::recursive_mutex* lock = new std::recursive_mutex;
	return *lock;
}
using PoolGuard = std::lock_guard<std::recursive_mutex>;

// Errors where they cannot be returned (destructors).
void PrintLostError(int line, const char* error)
{
	if (error && MOR::LogDebug.m_enabled)
		MOR::LogDebug.Print("%s%s(%d): [ERROR] %s", "", "MOR/fsPool", line, error);
}

uint64_t End(const PoolSpan& span) { return uint64_t(span.m_offset) + span.m_length; }

// The free space of a pool file, sorted by offset, adjacent spans merged.
// Loaded from the file on first use, so a pool that is only read never
// reads it. Every call runs under the pool lock.
class SpanAllocator {
public:
	SpanAllocator(IBlock* file, uint32_t dataStart, uint32_t fileSize, uint32_t storedOffset, uint32_t storedCount)
		: m_file(file), m_storedCount(storedCount), m_storedOffset(storedOffset), m_dataStart(dataStart),
		  m_fileSize(fileSize)
	{
	}

	// n bytes anywhere: the first free span that fits, else at the data end.
	const char* NewSpan(PoolSpan* out, uint32_t n)
	{
		if (n == 0)
			return ErrorText(kPoolError, "NewSpan with zeto size");
		if (const char* error = Load())
			return error;
		for (size_t i = 0; i < m_free.size(); ++i) {
			PoolSpan& span = m_free[i];
			if (span.m_length < n)
				continue;
			*out = {span.m_offset, n};
			if (span.m_length == n)
				m_free.erase(m_free.begin() + ptrdiff_t(i));
			else
				span = {span.m_offset + n, span.m_length - n};
			m_dirty = true;
			return nullptr;
		}
		*out = {m_dataEnd, n};
		return GrowAtEnd(n);
	}

	// n bytes at exactly offset: at the data end, or from the start of the
	// free span that begins there.
	const char* TakeSpanAt(uint32_t offset, uint32_t n)
	{
		if (const char* error = Load())
			return error;
		if (n == 0 || offset > m_dataEnd)
			return ErrorText(kPoolError, "boundary check error");
		if (offset == m_dataEnd)
			return GrowAtEnd(n);
		const size_t i = FirstAtOrAfter(offset);
		if (i == m_free.size() || m_free[i].m_offset != offset || m_free[i].m_length < n)
			return kNotPossible;
		if (m_free[i].m_length == n)
			m_free.erase(m_free.begin() + ptrdiff_t(i));
		else
			m_free[i] = {offset + n, m_free[i].m_length - n};
		m_dirty = true;
		return nullptr;
	}

	const char* FreeSpan(uint32_t offset, uint32_t n)
	{
		if (const char* error = Load())
			return error;
		if (n == 0)
			return nullptr;
		if (offset < m_dataStart || uint64_t(offset) + n > m_dataEnd)
			return ErrorText(kPoolError, "invalid spanr");
		m_dirty = true;
		const size_t i = FirstAtOrAfter(offset);
		const bool hasPrevious = i > 0, hasNext = i < m_free.size();
		if ((hasPrevious && End(m_free[i - 1]) > offset) || (hasNext && uint64_t(offset) + n > m_free[i].m_offset))
			return ErrorText(kPoolError, "invalid span");
		if (hasPrevious && End(m_free[i - 1]) == offset) {
			PoolSpan& previous = m_free[i - 1];
			previous.m_length += n;
			if (hasNext && End(previous) == m_free[i].m_offset) {
				previous.m_length += m_free[i].m_length;
				m_free.erase(m_free.begin() + ptrdiff_t(i));
			}
		} else if (hasNext && offset + n == m_free[i].m_offset) {
			m_free[i] = {offset, m_free[i].m_length + n};
		} else {
			m_free.insert(m_free.begin() + ptrdiff_t(i), PoolSpan{offset, n});
		}
		// The file never ends with free space.
		const PoolSpan last = m_free.back();
		if (End(last) >= m_dataEnd) {
			if (const char* error = Resize(last.m_offset))
				return error;
			m_dataEnd = last.m_offset;
			m_free.pop_back();
		}
		return nullptr;
	}

	// How many bytes may be claimed at offset: unlimited at the data end,
	// else the length of the free span that starts there.
	const char* RoomAt(uint64_t offset, uint64_t* room)
	{
		if (const char* error = Load())
			return error;
		*room = 0;
		if (offset == m_dataEnd) {
			*room = UINT64_MAX;
		} else if (offset < m_dataEnd) {
			const size_t i = FirstAtOrAfter(uint32_t(offset));
			if (i < m_free.size() && m_free[i].m_offset == offset)
				*room = m_free[i].m_length;
		}
		return nullptr;
	}

	// Writes a changed list into the first free span that holds it, else
	// after the data end.
	const char* StoreFreeList()
	{
		if (!m_dirty)
			return nullptr;
		if (m_free.empty()) {
			m_storedOffset = m_storedCount = 0;
			m_dirty = false;
			return nullptr;
		}
		const uint64_t bytes = uint64_t(m_free.size()) * sizeof(PoolSpan);
		uint64_t at = 0;
		for (const PoolSpan& span : m_free)
			if (span.m_length >= bytes) {
				at = span.m_offset;
				break;
			}
		if (at) {
			if (m_fileSize != m_dataEnd)
				if (const char* error = Resize(m_dataEnd)) // drops an old list at the end
					return error;
		} else {
			if (m_dataEnd + bytes > kMaxFileSize)
				return ErrorText(kPoolError, "overflow");
			at = m_dataEnd;
			if (const char* error = Resize(m_dataEnd + bytes))
				return error;
		}
		if (const char* error = m_file->Write(at, m_free.data(), bytes))
			return error;
		m_storedOffset = uint32_t(at);
		m_storedCount = uint32_t(m_free.size());
		m_dirty = false;
		return nullptr;
	}

	uint32_t StoredOffset() const { return m_storedOffset; }
	uint32_t StoredCount() const { return m_storedCount; }
	uint32_t FileSize() const { return m_fileSize; }

private:
	// Reads the stored list, after checking that it lies in the file, sorted,
	// in the data area and without overlaps.
	const char* Load()
	{
		if (m_loaded)
			return nullptr;
		m_dataEnd = m_fileSize;
		if (m_storedCount) {
			const uint64_t bytes = uint64_t(m_storedCount) * sizeof(PoolSpan);
			if (m_storedOffset < m_dataStart || m_storedOffset + bytes > m_fileSize)
				return ErrorText(kPoolError, "invalid free list");
			// A list at the very end of the file gives its bytes back.
			const uint32_t dataEnd = m_storedOffset + bytes == m_fileSize ? m_storedOffset : m_fileSize;
			std::vector<PoolSpan> spans(m_storedCount);
			if (const char* error = m_file->Read(m_storedOffset, spans.data(), bytes))
				return error;
			uint64_t previousEnd = 0;
			for (const PoolSpan& span : spans) {
				if (span.m_length == 0 || span.m_offset < m_dataStart || span.m_offset <= previousEnd ||
					End(span) > dataEnd)
					return ErrorText(kPoolError, "invalid free list");
				previousEnd = End(span);
			}
			m_free = std::move(spans);
			m_dataEnd = dataEnd;
		}
		m_loaded = true;
		return nullptr;
	}

	const char* GrowAtEnd(uint32_t n)
	{
		const uint64_t start = m_dataEnd;
		if (m_fileSize - start < n) {
			if (start + n > kMaxFileSize)
				return ErrorText(kPoolError, "overflow");
			if (const char* error = Resize(start + n))
				return error;
		}
		m_dataEnd = uint32_t(start + n);
		// Bytes of the stored list taken: commit must write it elsewhere.
		const uint64_t storedEnd = m_storedOffset + uint64_t(m_storedCount) * sizeof(PoolSpan);
		if (!m_dirty && m_storedCount && start < storedEnd && m_storedOffset < start + n)
			m_dirty = true;
		return nullptr;
	}

	const char* Resize(uint64_t size)
	{
		if (const char* error = m_file->SetSize(size))
			return error;
		m_fileSize = uint32_t(size);
		return nullptr;
	}

	size_t FirstAtOrAfter(uint32_t offset) const
	{
		return size_t(std::lower_bound(m_free.begin(), m_free.end(), offset,
									   [](const PoolSpan& s, uint32_t o) { return s.m_offset < o; }) -
					  m_free.begin());
	}

	IBlock* m_file; // the pool holds the reference
	bool m_loaded = false;
	bool m_dirty = false;
	std::vector<PoolSpan> m_free;
	uint32_t m_storedCount;
	uint32_t m_storedOffset;
	uint32_t m_dataStart;
	uint32_t m_dataEnd = 0; // one past the last byte in use
	uint32_t m_fileSize;    // what the file was last sized to
};

class CBlockPool final : public IPool {
public:
	class Block;
	class FAT;

	~CBlockPool() override;

	const char* Create(IBlock* file, uint32_t spans);
	const char* Open(IBlock* file);

	uint32_t GetUserData() override;
	void SetUserData(uint32_t value) override;
	const char* AllocHandle(uint32_t* handle) override;
	const char* FreeHandle(uint32_t handle) override;
	const char* OpenBlock(RCPtr<IBlock>& out, uint32_t handle) override;
	uint32_t GetHandle(IBlock* block) override;
	uint32_t GetBlockSize(uint32_t handle) override;
	const char* Commit(bool hard) override;

private:
	uint32_t SpanCount() const { return m_header.m_spans; }
	uint64_t RecordSize() const { return uint64_t(SpanCount()) * sizeof(PoolSpan); }
	uint32_t DataStart() const { return uint32_t(kHeaderSize + RecordSize()); }
	// Checks a span table read from the file: every span inside the data
	// area and the file, the total within a block's limit.
	const char* CheckSpans(const PoolSpan* spans, uint32_t* count, uint32_t* size) const;
	const char* ReadRecord(uint32_t handle, PoolSpan* out, uint32_t* count, uint32_t* size) const;
	const char* WriteRecord(uint32_t handle, const PoolSpan* record);
	// The open block of the handle; with addRef it comes with a reference.
	// A block whose last reference went but whose release waits for the
	// lock is flushed and unlinked on its behalf.
	Block* FindOpen(uint32_t handle, bool addRef);
	void Link(Block* block);
	void Unlink(Block* block);

	RCPtr<IBlock> m_file;
	bool m_open = false;
	PoolHeader m_header{};
	bool m_headerDirty = false;
	std::unique_ptr<SpanAllocator> m_spans;
	RCPtr<FAT> m_fat;
	Block* m_openBlocks = nullptr;
	std::vector<PoolSpan> m_record; // scratch of GetBlockSize
};

// One block of the pool: a table of up to S spans holding its bytes in order.
class CBlockPool::Block : public IBlock {
public:
	// The FAT's back pointer is not counted: the pool owns its FAT.
	Block(CBlockPool* pool, uint32_t handle, bool countsPool)
		: m_pool(pool), m_handle(handle), m_countsPool(countsPool), m_spans(pool->SpanCount(), PoolSpan{0, 0})
	{
		if (m_countsPool)
			m_pool->AddRef();
	}
	~Block() override
	{
		PrintLostError(__LINE__, Block::Flush(false));
		if (m_countsPool)
			m_pool->Release();
	}

	const char* Read(uint64_t pos, void* dst, uint64_t n) override { return Access(pos, dst, n, false); }
	const char* Write(uint64_t pos, const void* src, uint64_t n) override
	{
		return Access(pos, const_cast<void*>(src), n, true);
	}
	uint64_t GetSize() override { return m_size; }
	const char* SetSize(uint64_t n) override;
	const char* Flush(bool hard) override;
	void* GetPtr() override;

	// Takes the handle's record from the FAT.
	const char* Load()
	{
		const char* error = m_pool->ReadRecord(m_handle, m_spans.data(), &m_count, &m_size);
		m_capacity = m_size;
		return error;
	}

protected:
	void Destroy() override
	{
		PoolGuard guard(PoolLock());
		if (m_linked)
			m_pool->Unlink(this);
		delete this;
	}

	const char* Access(uint64_t pos, void* data, uint64_t n, bool write);
	const char* Grow(uint32_t n);
	const char* Shrink(uint32_t n);
	const char* GrowLastSpan(uint32_t n);
	const char* AppendSpan(uint32_t n);
	const char* Relocate(uint32_t n);
	const char* Compact(uint32_t used);
	const char* MergeWithPrevious(uint32_t j);
	const char* MergeWithNext(uint32_t j);
	const char* MergePair(uint32_t i);
	const char* FreeTail();
	void RemoveEntry(uint32_t j);
	// The bytes of the last span that hold data.
	uint32_t UsedOfLast() const
	{
		return m_count ? m_spans[m_count - 1].m_length - (m_capacity - m_size) : 0;
	}
	SpanAllocator& Allocator() { return *m_pool->m_spans; }
	IBlock* File() { return m_pool->m_file.get(); }

	friend class CBlockPool;
	CBlockPool* m_pool;
	uint32_t m_handle;
	bool m_countsPool;
	Block* m_previous = nullptr; // the pool's open list
	Block* m_next = nullptr;
	bool m_linked = false;
	std::vector<PoolSpan> m_spans; // S entries, the used ones first
	uint32_t m_count = 0;
	bool m_dirty = false;     // the span table changed since the last flush
	uint32_t m_size = 0;
	uint32_t m_capacity = 0;  // the sum of the span lengths
	uint32_t m_slack = kSlack;
};

// The table of handle records, held in memory whole; as a block (handle 0)
// it stores that content in the pool like any other block.
class CBlockPool::FAT final : public CBlockPool::Block {
public:
	explicit FAT(CBlockPool* pool) : Block(pool, 0, false) {}

	// Reads the FAT's span table and its whole content.
	const char* Load();
	// Writes a changed content through the FAT's spans and its span table
	// after the header.
	const char* Flush(bool hard) override;

	uint32_t m_firstFree = kChainEnd;
	std::vector<uint8_t> m_content;
	bool m_fatDirty = false;
};

// Block ------------------------------------------------------------------

const char* CBlockPool::Block::Access(uint64_t pos, void* data, uint64_t n, bool write)
{
	if (pos > m_size || n > m_size - pos)
		return ErrorText(kPoolError, "block boundaries check");
	uint64_t start = 0;
	uint32_t i = 0;
	while (i < m_count && start + m_spans[i].m_length <= pos)
		start += m_spans[i++].m_length;
	auto* bytes = static_cast<uint8_t*>(data);
	for (; n && i < m_count; ++i) {
		const PoolSpan& span = m_spans[i];
		const uint64_t inside = pos - start;
		const uint64_t piece = std::min<uint64_t>(span.m_length - inside, n);
		const char* error = write ? File()->Write(span.m_offset + inside, bytes, piece)
								  : File()->Read(span.m_offset + inside, bytes, piece);
		if (error)
			return error;
		bytes += piece;
		pos += piece;
		n -= piece;
		start += span.m_length;
	}
	return nullptr;
}

void* CBlockPool::Block::GetPtr()
{
	if (m_count != 1)
		return nullptr;
	auto* base = static_cast<uint8_t*>(File()->GetPtr());
	if (!base || End(m_spans[0]) > File()->GetSize())
		return nullptr;
	return base + m_spans[0].m_offset;
}

const char* CBlockPool::Block::SetSize(uint64_t n)
{
	if (n > kMaxPoolBlockSize)
		return ErrorText(kPoolSizeTooBig);
	if (n == m_size)
		return nullptr;
	PoolGuard guard(PoolLock());
	m_dirty = true;
	return n > m_capacity ? Grow(uint32_t(n)) : Shrink(uint32_t(n));
}

const char* CBlockPool::Block::Grow(uint32_t n)
{
	const char* error = GrowLastSpan(n);
	if (error != kNotPossible)
		return error;
	if ((error = AppendSpan(n)) != kNotPossible)
		return error;
	error = Compact(UsedOfLast());
	if (!error) {
		if ((error = GrowLastSpan(n)) != kNotPossible)
			return error;
		if ((error = AppendSpan(n)) != kNotPossible)
			return error;
	} else if (error != kNotPossible) {
		return error;
	}
	return Relocate(n);
}

const char* CBlockPool::Block::Shrink(uint32_t n)
{
	while (m_count && m_spans[m_count - 1].m_length <= m_capacity - n) {
		const PoolSpan last = m_spans[m_count - 1];
		if (const char* error = Allocator().FreeSpan(last.m_offset, last.m_length))
			return error;
		m_spans[--m_count] = {0, 0};
		m_capacity -= last.m_length;
		m_size = std::min(m_size, m_capacity);
	}
	// Up to twice the slack stays for the next growth.
	if (m_capacity - n > 2 * m_slack) {
		PoolSpan& last = m_spans[m_count - 1];
		const uint32_t cut = m_capacity - n - m_slack;
		if (const char* error = Allocator().FreeSpan(uint32_t(End(last) - cut), cut))
			return error;
		last.m_length -= cut;
		m_capacity -= cut;
	}
	m_size = n;
	return nullptr;
}

// Lengthens the last span into the free space right after it.
const char* CBlockPool::Block::GrowLastSpan(uint32_t n)
{
	if (m_count == 0)
		return kNotPossible;
	PoolSpan& last = m_spans[m_count - 1];
	const uint64_t end = End(last);
	uint64_t room;
	if (const char* error = Allocator().RoomAt(end, &room))
		return error;
	if (room < n - m_capacity)
		return kNotPossible;
	const uint32_t take = uint32_t(std::min<uint64_t>(room, uint64_t(n) + m_slack - m_capacity));
	if (const char* error = Allocator().TakeSpanAt(uint32_t(end), take))
		return error;
	last.m_length += take;
	m_capacity += take;
	m_size = n;
	return nullptr;
}

const char* CBlockPool::Block::AppendSpan(uint32_t n)
{
	if (m_count == m_spans.size())
		return kNotPossible;
	if (const char* error = FreeTail())
		return error;
	PoolSpan span;
	if (const char* error = Allocator().NewSpan(&span, n - m_size + m_slack))
		return error;
	m_spans[m_count++] = span;
	m_capacity = n + m_slack;
	m_size = n;
	return nullptr;
}

// Moves the used part of the last span into a new span with room for n.
const char* CBlockPool::Block::Relocate(uint32_t n)
{
	if (m_count == 0)
		return ErrorText(kPoolError, "no span to relocate");
	const PoolSpan last = m_spans[m_count - 1];
	const uint32_t used = UsedOfLast();
	PoolSpan span;
	if (const char* error = Allocator().NewSpan(&span, used + (n - m_size) + m_slack))
		return error;
	if (const char* error = File()->Move(span.m_offset, last.m_offset, used)) {
		Allocator().FreeSpan(span.m_offset, span.m_length);
		return error;
	}
	m_spans[m_count - 1] = span;
	m_capacity = n + m_slack;
	m_size = n;
	return Allocator().FreeSpan(last.m_offset, last.m_length);
}

// Frees one span-table entry by the cheapest move; used is the used part
// of the last span, what a relocation would move.
const char* CBlockPool::Block::Compact(uint32_t used)
{
	if (m_count < 2)
		return kNotPossible;
	uint64_t bound = used;
	int64_t bestPair = -1;
	for (uint32_t i = 0; i + 2 < m_count; ++i) {
		const uint64_t sum = uint64_t(m_spans[i].m_length) + m_spans[i + 1].m_length;
		if (sum < bound) {
			bestPair = i;
			bound = sum;
		}
	}
	struct Candidate {
		uint32_t m_length;
		uint32_t m_index;
	};
	std::vector<Candidate> candidates;
	for (uint32_t j = 0; j + 1 < m_count; ++j)
		if (m_spans[j].m_length <= bound)
			candidates.push_back({m_spans[j].m_length, j});
	if (used <= bound)
		candidates.push_back({used, m_count - 1});
	std::stable_sort(candidates.begin(), candidates.end(),
					 [](const Candidate& a, const Candidate& b) { return a.m_length < b.m_length; });
	for (const Candidate& candidate : candidates) {
		const char* error = MergeWithPrevious(candidate.m_index);
		if (error != kNotPossible)
			return error;
		if ((error = MergeWithNext(candidate.m_index)) != kNotPossible)
			return error;
	}
	return bestPair >= 0 ? MergePair(uint32_t(bestPair)) : kNotPossible;
}

// Moves span j's bytes to the end of span j - 1.
const char* CBlockPool::Block::MergeWithPrevious(uint32_t j)
{
	if (j == 0)
		return kNotPossible;
	const PoolSpan previous = m_spans[j - 1];
	const PoolSpan span = m_spans[j];
	const bool last = j == m_count - 1;
	const uint32_t bytes = last ? UsedOfLast() : span.m_length;
	const uint64_t target = End(previous);
	// When span j starts within reach, only the gap up to it is claimed:
	// the rest of the target is span j's own range.
	uint32_t claim = bytes;
	if (span.m_offset >= target && span.m_offset - target < bytes)
		claim = uint32_t(span.m_offset - target);
	if (claim)
		if (const char* error = Allocator().TakeSpanAt(uint32_t(target), claim))
			return error;
	if (const char* error = File()->Move(target, span.m_offset, bytes)) {
		if (claim)
			Allocator().FreeSpan(uint32_t(target), claim);
		return error;
	}
	m_spans[j - 1].m_length += bytes;
	RemoveEntry(j);
	m_dirty = true;
	const uint32_t kept = bytes - claim; // bytes of span j's range now in span j - 1
	if (last)
		m_capacity = m_size;
	return Allocator().FreeSpan(span.m_offset + kept, span.m_length - kept);
}

// Moves span j's bytes right in front of span j + 1.
const char* CBlockPool::Block::MergeWithNext(uint32_t j)
{
	if (j + 1 >= m_count)
		return kNotPossible;
	const PoolSpan span = m_spans[j];
	const PoolSpan next = m_spans[j + 1];
	if (next.m_offset < span.m_length)
		return kNotPossible;
	const uint32_t target = next.m_offset - span.m_length;
	if (const char* error = Allocator().TakeSpanAt(target, span.m_length))
		return error;
	if (const char* error = File()->Move(target, span.m_offset, span.m_length)) {
		Allocator().FreeSpan(target, span.m_length);
		return error;
	}
	m_spans[j] = {target, span.m_length + next.m_length};
	RemoveEntry(j + 1);
	m_dirty = true;
	return Allocator().FreeSpan(span.m_offset, span.m_length);
}

// Moves spans i and i + 1 together into one new span.
const char* CBlockPool::Block::MergePair(uint32_t i)
{
	const PoolSpan a = m_spans[i];
	const PoolSpan b = m_spans[i + 1];
	PoolSpan span;
	if (const char* error = Allocator().NewSpan(&span, a.m_length + b.m_length))
		return error;
	const char* error = File()->Move(span.m_offset, a.m_offset, a.m_length);
	if (!error)
		error = File()->Move(uint64_t(span.m_offset) + a.m_length, b.m_offset, b.m_length);
	if (error) {
		Allocator().FreeSpan(span.m_offset, span.m_length);
		return error;
	}
	m_spans[i] = span;
	RemoveEntry(i + 1);
	m_dirty = true;
	if ((error = Allocator().FreeSpan(a.m_offset, a.m_length)))
		return error;
	return Allocator().FreeSpan(b.m_offset, b.m_length);
}

void CBlockPool::Block::RemoveEntry(uint32_t j)
{
	std::copy(m_spans.begin() + j + 1, m_spans.begin() + m_count, m_spans.begin() + j);
	m_spans[--m_count] = {0, 0};
}

// Gives back the capacity beyond the size.
const char* CBlockPool::Block::FreeTail()
{
	while (m_capacity > m_size && m_count) {
		PoolSpan& last = m_spans[m_count - 1];
		const uint32_t cut = std::min(m_capacity - m_size, last.m_length);
		if (const char* error = Allocator().FreeSpan(uint32_t(End(last) - cut), cut))
			return error;
		last.m_length -= cut;
		m_capacity -= cut;
		if (last.m_length == 0)
			m_spans[--m_count] = {0, 0};
	}
	return nullptr;
}

const char* CBlockPool::Block::Flush(bool hard)
{
	PoolGuard guard(PoolLock());
	if (m_dirty) {
		if (const char* error = FreeTail())
			return error;
		if (m_handle)
			if (const char* error = m_pool->WriteRecord(m_handle, m_spans.data()))
				return error;
		m_dirty = false;
	}
	return hard ? m_pool->Commit(true) : nullptr;
}

// FAT --------------------------------------------------------------------

const char* CBlockPool::FAT::Load()
{
	if (const char* error = File()->Read(kHeaderSize, m_spans.data(), m_pool->RecordSize()))
		return error;
	if (const char* error = m_pool->CheckSpans(m_spans.data(), &m_count, &m_size))
		return error;
	m_capacity = m_size;
	if (m_size % m_pool->RecordSize())
		return ErrorText(MOR::kInvalidFormat, "FAT of partial records");
	m_content.resize(m_size);
	if (const char* error = Read(0, m_content.data(), m_size))
		return error;
	m_firstFree = m_pool->m_header.m_firstFree ? m_pool->m_header.m_firstFree : kChainEnd;
	return nullptr;
}

const char* CBlockPool::FAT::Flush(bool)
{
	PoolGuard guard(PoolLock());
	if (!m_fatDirty)
		return nullptr;
	if (const char* error = SetSize(m_content.size()))
		return error;
	if (m_size < m_content.size())
		return ErrorText(kPoolError, "block boundaries check");
	if (const char* error = Write(0, m_content.data(), m_content.size()))
		return error;
	m_fatDirty = false;
	if (const char* error = Block::Flush(false))
		return error;
	if (const char* error = File()->Write(kHeaderSize, m_spans.data(), m_pool->RecordSize()))
		return error;
	if (m_firstFree != m_pool->m_header.m_firstFree) {
		m_pool->m_header.m_firstFree = m_firstFree;
		m_pool->m_headerDirty = true;
	}
	return nullptr;
}

// Pool -------------------------------------------------------------------

CBlockPool::~CBlockPool()
{
	PoolGuard guard(PoolLock());
	if (m_open)
		PrintLostError(__LINE__, Commit(false));
	m_fat.reset();
	m_spans.reset();
	m_file.reset();
}

const char* CBlockPool::Create(IBlock* file, uint32_t spans)
{
	if (!file)
		return ErrorText(kFailed);
	if (spans == 0 || spans > (kMaxFileSize - kHeaderSize) / sizeof(PoolSpan))
		return ErrorText(kPoolError, "invalid span count");
	const uint32_t size = kHeaderSize + spans * uint32_t(sizeof(PoolSpan));
	std::vector<uint8_t> image(size, 0);
	const PoolHeader header{kPoolMagic, size, spans, 0, 0, 0, 0};
	memcpy(image.data(), &header, sizeof header);
	if (const char* error = file->SetSize(size))
		return error;
	if (const char* error = file->Write(0, image.data(), size))
		return error;
	return Open(file);
}

const char* CBlockPool::Open(IBlock* file)
{
	if (!file)
		return ErrorText(kFailed);
	PoolGuard guard(PoolLock());
	m_file = file;
	m_directPointer = file->GetPtr() != nullptr;
	const char* error = file->Read(0, &m_header, sizeof m_header);
	const uint64_t fileSize = file->GetSize();
	if (!error && m_header.m_magic != kPoolMagic)
		error = ErrorText(MOR::kInvalidFormat, "Invalid blockpool");
	if (!error && (fileSize > kMaxFileSize || m_header.m_spans == 0 ||
				   kHeaderSize + uint64_t(m_header.m_spans) * sizeof(PoolSpan) > fileSize))
		error = ErrorText(MOR::kInvalidFormat, "Invalid blockpool");
	if (!error) {
		m_spans = std::make_unique<SpanAllocator>(file, DataStart(), uint32_t(fileSize), m_header.m_freeListOffset,
												  m_header.m_freeListCount);
		m_fat = new FAT(this);
		error = m_fat->Load();
	}
	if (error) {
		m_fat.reset();
		m_spans.reset();
		m_file.reset();
		return error;
	}
	m_open = true;
	return nullptr;
}

uint32_t CBlockPool::GetUserData()
{
	PoolGuard guard(PoolLock());
	return m_header.m_userData;
}

void CBlockPool::SetUserData(uint32_t value)
{
	PoolGuard guard(PoolLock());
	if (m_header.m_userData != value) {
		m_header.m_userData = value;
		m_headerDirty = true;
	}
}

const char* CBlockPool::CheckSpans(const PoolSpan* spans, uint32_t* count, uint32_t* size) const
{
	const uint64_t fileSize = m_spans->FileSize();
	uint64_t total = 0;
	uint32_t n = 0;
	for (; n < SpanCount() && spans[n].m_length; ++n) {
		if (spans[n].m_offset < DataStart() || End(spans[n]) > fileSize)
			return ErrorText(kPoolError, "span outside the data area");
		total += spans[n].m_length;
	}
	if (total > kMaxPoolBlockSize)
		return ErrorText(kPoolError, "block too big");
	*count = n;
	*size = uint32_t(total);
	return nullptr;
}

const char* CBlockPool::ReadRecord(uint32_t handle, PoolSpan* out, uint32_t* count, uint32_t* size) const
{
	const std::vector<uint8_t>& content = m_fat->m_content;
	if (handle == 0 || content.size() < handle * RecordSize())
		return ErrorText(MOR::kInvalidFormat, "handle beyond the FAT");
	memcpy(out, content.data() + (handle - 1) * RecordSize(), RecordSize());
	// A freed handle's record is {next, 0}.
	if ((out[0].m_offset == 0) != (out[0].m_length == 0))
		return ErrorText(kPoolError, "invalid handle");
	return CheckSpans(out, count, size);
}

const char* CBlockPool::WriteRecord(uint32_t handle, const PoolSpan* record)
{
	std::vector<uint8_t>& content = m_fat->m_content;
	if (handle == 0 || content.size() < handle * RecordSize())
		return ErrorText(MOR::kInvalidFormat, "handle beyond the FAT");
	memcpy(content.data() + (handle - 1) * RecordSize(), record, RecordSize());
	m_fat->m_fatDirty = true;
	return nullptr;
}

const char* CBlockPool::AllocHandle(uint32_t* handle)
{
	PoolGuard guard(PoolLock());
	*handle = 0;
	if (!m_open)
		return ErrorText(kFailed);
	FAT& fat = *m_fat;
	if (fat.m_firstFree != kChainEnd) {
		const uint32_t head = fat.m_firstFree;
		if (fat.m_content.size() < head * RecordSize())
			return ErrorText(kPoolError, "invalid handle");
		uint8_t* record = fat.m_content.data() + (head - 1) * RecordSize();
		uint32_t words[2];
		memcpy(words, record, sizeof words);
		memset(record, 0, sizeof words);
		fat.m_firstFree = words[0] == 0 || words[1] != 0 ? kChainEnd : words[0];
		fat.m_fatDirty = true;
		*handle = head;
		return nullptr;
	}
	const uint64_t next = fat.m_content.size() / RecordSize() + 1;
	if (next >= kChainEnd)
		return ErrorText(kPoolError, "pool can not support more handles");
	fat.m_content.resize(fat.m_content.size() + RecordSize(), 0);
	fat.m_fatDirty = true;
	*handle = uint32_t(next);
	return nullptr;
}

const char* CBlockPool::FreeHandle(uint32_t handle)
{
	PoolGuard guard(PoolLock());
	if (!m_open)
		return ErrorText(kFailed);
	if (FindOpen(handle, false))
		return ErrorText(kPoolError, "not closed!");
	if (handle == 0 || (handle - 1) * RecordSize() >= m_fat->m_content.size())
		return ErrorText(kPoolError, "invalid handle");
	std::vector<PoolSpan> record(SpanCount());
	uint32_t count, size;
	if (const char* error = ReadRecord(handle, record.data(), &count, &size))
		return error;
	for (uint32_t i = 0; i < count; ++i)
		if (const char* error = m_spans->FreeSpan(record[i].m_offset, record[i].m_length))
			return error;
	std::fill(record.begin(), record.end(), PoolSpan{0, 0});
	record[0] = {m_fat->m_firstFree, 0};
	if (const char* error = WriteRecord(handle, record.data()))
		return error;
	m_fat->m_firstFree = handle;
	return nullptr;
}

CBlockPool::Block* CBlockPool::FindOpen(uint32_t handle, bool addRef)
{
	for (Block* block = m_openBlocks; block; block = block->m_next) {
		if (block->m_handle != handle)
			continue;
		if (addRef ? block->TryAddRef() : block->RefCount() > 0)
			return block;
		// Its release waits for the lock: let its span table reach the FAT
		// before the handle's record is read or freed.
		PrintLostError(__LINE__, block->Block::Flush(false));
		Unlink(block);
		return nullptr; // at most one block of a handle is linked
	}
	return nullptr;
}

void CBlockPool::Link(Block* block)
{
	block->m_previous = nullptr;
	block->m_next = m_openBlocks;
	if (m_openBlocks)
		m_openBlocks->m_previous = block;
	m_openBlocks = block;
	block->m_linked = true;
}

void CBlockPool::Unlink(Block* block)
{
	if (block->m_previous)
		block->m_previous->m_next = block->m_next;
	else
		m_openBlocks = block->m_next;
	if (block->m_next)
		block->m_next->m_previous = block->m_previous;
	block->m_previous = block->m_next = nullptr;
	block->m_linked = false;
}

const char* CBlockPool::OpenBlock(RCPtr<IBlock>& out, uint32_t handle)
{
	out.reset();
	PoolGuard guard(PoolLock());
	if (!m_open)
		return ErrorText(kFailed);
	if (Block* open = FindOpen(handle, true)) {
		out = open;
		open->Release(); // FindOpen's reference
		return nullptr;
	}
	RCPtr<Block> block = new Block(this, handle, true);
	if (handle)
		if (const char* error = block->Load())
			return error;
	Link(block);
	out = block.get();
	return nullptr;
}

uint32_t CBlockPool::GetHandle(IBlock* block)
{
	auto* poolBlock = dynamic_cast<Block*>(block);
	return poolBlock && poolBlock->m_pool == this ? poolBlock->m_handle : 0;
}

uint32_t CBlockPool::GetBlockSize(uint32_t handle)
{
	PoolGuard guard(PoolLock());
	if (!m_open)
		return 0;
	m_record.resize(SpanCount());
	uint32_t count, size;
	return ReadRecord(handle, m_record.data(), &count, &size) ? 0 : size;
}

const char* CBlockPool::Commit(bool hard)
{
	PoolGuard guard(PoolLock());
	if (!m_open)
		return ErrorText(kFailed);
	if (const char* error = m_fat->Flush(false))
		return error;
	if (const char* error = m_spans->StoreFreeList())
		return error;
	if (m_spans->StoredOffset() != m_header.m_freeListOffset || m_spans->StoredCount() != m_header.m_freeListCount) {
		m_header.m_freeListOffset = m_spans->StoredOffset();
		m_header.m_freeListCount = m_spans->StoredCount();
		m_headerDirty = true;
	}
	if (m_headerDirty) {
		if (const char* error = m_file->Write(0, &m_header, sizeof m_header))
			return error;
		m_headerDirty = false;
	}
	return m_file->Flush(hard);
}

} // namespace

const char* CreateBlockPool(RCPtr<IPool>& out, IBlock* file, uint32_t spans)
{
	RCPtr<CBlockPool> pool = new CBlockPool;
	const char* error = pool->Create(file, spans);
	if (error)
		out.reset();
	else
		out = pool.get();
	return error;
}

const char* OpenBlockPool(RCPtr<IPool>& out, IBlock* file)
{
	RCPtr<CBlockPool> pool = new CBlockPool;
	const char* error = pool->Open(file);
	if (error)
		out.reset();
	else
		out = pool.get();
	return error;
}

} // namespace FS
