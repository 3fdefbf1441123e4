#include "MOR/streams/crPageCompress.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <lz4.h>
#include <lz4hc.h>
#include <zstd.h>

#include "MOR/core/crDebug.h"
#include "MOR/memory/crAlloc.h"
#include "MOR/tasks/crTask.h"

namespace MOR {

static_assert(std::endian::native == std::endian::little, "the stored format is little-endian");

CBlockCodecTable BlockCodecTable;

namespace {

constexpr uint64_t kHeaderSize = 12;
// Sizes and offsets are stored as u32.
constexpr uint64_t kMaxStored = 0xFFFFFFFFu;
// The engine writes pages of 128 KiB. A page word claiming gigabytes (a
// header of a damaged or hostile file) would make a block of a few bytes
// hold a buffer of twice that; pages above this are refused.
constexpr uint32_t kMaxPageSize = 0x1000000;

// Whole pages an appending writer may have in compression at once. The
// queue's workers and the thread that waits for the oldest page share them.
constexpr uint32_t kMaxPagesInFlight = 8;

} // namespace

// One page in compression on the IO queue: a copy of its bytes and room for
// the compressed ones. Run touches nothing else of the block but the codec.
class CPageCompressBlock::PageJob final : public Task {
public:
	PageJob(CPageCompressBlock* owner, uint32_t pageSize, uint32_t capacity)
		: m_owner(owner), m_capacity(capacity),
		  m_input(static_cast<uint8_t*>(GetStdAllocator()->Alloc(pageSize, 16))),
		  m_output(static_cast<uint8_t*>(GetStdAllocator()->Alloc(capacity, 16)))
	{
	}
	~PageJob() override
	{
		GetStdAllocator()->Free(m_input);
		GetStdAllocator()->Free(m_output);
	}
	bool Valid() const { return m_input && m_output; }

	void Run() override
	{
		m_packed = m_capacity;
		m_error = m_owner->Compress(m_input, m_length, m_output, &m_packed);
	}

	CPageCompressBlock* m_owner;
	uint32_t m_capacity;
	uint8_t* m_input;
	uint8_t* m_output;
	uint32_t m_page = 0;
	uint32_t m_length = 0;
	uint32_t m_packed = 0;
	const char* m_error = nullptr;
};

CPageCompressBlock::~CPageCompressBlock()
{
	FreeJobs();
	GetStdAllocator()->Free(m_pageBuffer);
}

void CPageCompressBlock::Close()
{
	(void)Commit(); // a destructor has nobody to report to
	FreeJobs();
	GetStdAllocator()->Free(m_pageBuffer);
	m_pageBuffer = nullptr;
	m_block.reset();
}

uint32_t CPageCompressBlock::PageLength(uint32_t index) const
{
	if (index + 1 < m_pageCount)
		return m_uPageSize;
	return uint32_t(m_size - uint64_t(m_pageCount - 1) * m_uPageSize);
}

uint64_t CPageCompressBlock::TableSpace() const { return (TableAtEnd() || m_size == 0) ? 0 : 4ull * m_pageCount; }

uint64_t CPageCompressBlock::GetStoredSize() const
{
	uint64_t end = m_offsets.empty() ? 0 : m_offsets[m_pageCount];
	if (TableAtEnd() && m_size != 0)
		end += 4ull * m_pageCount;
	return end;
}

const char* CPageCompressBlock::Open(IBlock* block)
{
	std::unique_lock lock(m_lock);
	WaitDecoders(lock);
	return OpenLocked(block);
}

const char* CPageCompressBlock::OpenLocked(IBlock* block)
{
	uint64_t s = block->GetSize();
	if (s < kHeaderSize)
		return ErrorText(kInvalidFormat, "the block is too small to be a valid PageCompressBlock");
	uint32_t header[3];
	if (const char* err = block->Read(0, header, kHeaderSize))
		return err;
	if (header[2] == 0)
		return ErrorText(kInvalidFormat, "zero page size");
	if (header[0] != GetSignature())
		return ErrorText(kInvalidFormat, "not matching signature");
	uint32_t flags = header[2] & 0xFF;
	uint32_t pageSize = header[2] & ~0xFFu;
	uint64_t size = header[1];
	uint64_t ext = GetExtraHeaderSize();
	if (const char* err = ReadExtraHeader(block, kHeaderSize))
		return err;
	uint64_t bufferSize = GetBufferSize(pageSize);
	if (pageSize == 0 || pageSize > kMaxPageSize || bufferSize == 0 || bufferSize > kMaxStored)
		return ErrorText(kInvalidFormat, "page size out of range");

	uint32_t count = 1;
	std::vector<uint64_t> offsets;
	if (size == 0) {
		offsets = {kHeaderSize + ext, s};
	} else {
		count = uint32_t((size - 1) / pageSize + 1);
		uint64_t table = 4ull * count;
		if (s < kHeaderSize + ext + table) // checked before the table is allocated
			return ErrorText(kInvalidFormat, "the block is too small for its page table");
		bool atEnd = (flags & fTableAtEnd) != 0;
		std::vector<uint32_t> entries(count);
		if (const char* err = block->Read(atEnd ? s - table : kHeaderSize + ext, entries.data(), table))
			return err;
		uint64_t end = atEnd ? s - table : s;
		if (entries[0] != kHeaderSize + ext + (atEnd ? 0 : table))
			return ErrorText(kInvalidFormat, "<>");
		for (uint32_t i = 1; i < count; ++i) {
			// Bounded by the end of the pages, not the block: a last page may
			// not reach into a table at the end.
			if (entries[i] > end)
				return ErrorText(kInvalidFormat, "page offeset exseeds block size");
			if (entries[i] < entries[i - 1])
				return ErrorText(kInvalidFormat, "pages must be ordered subsequently");
		}
		offsets.assign(entries.begin(), entries.end());
		offsets.push_back(end);
	}
	auto* buffer = static_cast<uint8_t*>(GetStdAllocator()->Alloc(bufferSize, 16));
	if (!buffer)
		return ErrorText(kAllocationError);
	FreeJobs(); // sized for the block before

	GetStdAllocator()->Free(m_pageBuffer);
	m_pageBuffer = buffer;
	m_bufferSize = bufferSize;
	m_block = block;
	m_headerDirty = false;
	m_size = size;
	m_uPageSize = pageSize;
	m_flags = flags;
	m_pageDirty = false;
	m_currentPage = -1;
	m_pageCount = count;
	m_offsets = std::move(offsets);
	return nullptr;
}

const char* CPageCompressBlock::Create(IBlock* block, uint32_t pageSize, uint32_t flags)
{
	if (pageSize % 256 != 0)
		return ErrorText(kInvalidFormat, "CPageCompressBlock PageSize should be multiple of 256");
	if (flags >= 256)
		return ErrorText(kInvalidFormat, "CPageCompressBlock Flags should fit in 8 bits");
	if (const char* err = block->SetSize(kHeaderSize + GetExtraHeaderSize()))
		return err;
	const uint32_t header[3] = {GetSignature(), 0, pageSize | flags};
	if (const char* err = block->Write(0, header, kHeaderSize))
		return err;
	if (const char* err = WriteExtraHeader(block, kHeaderSize))
		return err;
	return Open(block);
}

const char* CPageCompressBlock::Read(uint64_t pos, void* dst, uint64_t n)
{
	std::unique_lock lock(m_lock);
	if (pos > m_size || m_size - pos < n)
		return ErrorText(kBlockError, "boundary check error");
	if (const char* err = PlaceJobs())
		return err;
	auto* out = static_cast<uint8_t*>(dst);
	uint64_t page = n ? pos / m_uPageSize : 0;
	uint64_t offset = n ? pos % m_uPageSize : 0;
	while (n) {
		uint64_t chunk = std::min<uint64_t>(m_uPageSize - offset, n);
		if (int64_t(page) != m_currentPage) {
			// A whole page goes straight to the caller, not through the buffer.
			uint32_t length = PageLength(uint32_t(page));
			if (offset == 0 && n >= length && LoadPage(lock, uint32_t(page), out, length)) {
				out += length;
				n -= length;
				++page;
				continue;
			}
			if (const char* err = SwitchPage(int32_t(page), true))
				return err;
		}
		memcpy(out, m_pageBuffer + offset, chunk);
		out += chunk;
		n -= chunk;
		++page;
		offset = 0;
	}
	return nullptr;
}

const char* CPageCompressBlock::Write(uint64_t pos, const void* src, uint64_t n)
{
	std::unique_lock lock(m_lock);
	WaitDecoders(lock);
	if (pos > m_size || m_size - pos < n)
		return ErrorText(kBlockError, "boundary check error");
	auto* in = static_cast<const uint8_t*>(src);
	uint64_t page = n ? pos / m_uPageSize : 0;
	uint64_t offset = n ? pos % m_uPageSize : 0;
	while (n) {
		uint64_t chunk = std::min<uint64_t>(m_uPageSize - offset, n);
		if (int64_t(page) != m_currentPage) {
			// A write that covers a whole page is stored from the caller's
			// bytes; the old page is never read.
			uint32_t length = PageLength(uint32_t(page));
			if (offset == 0 && n >= length && length < m_uPageSize) {
				// The last page, not yet full: it becomes the buffered page,
				// so that a writer that grows the block compresses it once,
				// when it is left or flushed, not at each write.
				if (m_currentPage >= 0 && m_pageDirty)
					if (const char* err = StorePage(uint32_t(m_currentPage), m_pageBuffer))
						return err;
				memcpy(m_pageBuffer, in, length);
				memset(m_pageBuffer + length, 0, m_uPageSize - length);
				m_currentPage = int32_t(page);
				m_pageDirty = true;
				in += length;
				n -= length;
				++page;
				continue;
			}
			if (offset == 0 && n >= length) {
				if (m_currentPage >= 0 && m_pageDirty)
					if (const char* err = StorePage(uint32_t(m_currentPage), m_pageBuffer))
						return err;
				if (const char* err = StorePage(uint32_t(page), in))
					return err;
				in += length;
				n -= length;
				++page;
				continue;
			}
			if (const char* err = SwitchPage(int32_t(page), true))
				return err;
		}
		memcpy(m_pageBuffer + offset, in, chunk);
		m_pageDirty = true;
		in += chunk;
		n -= chunk;
		++page;
		offset = 0;
	}
	return nullptr;
}

// Compresses a page into the upper half of the page buffer (the current page
// occupies at most the lower half) and stores it, shifting the bytes behind
// it when its stored length changes. Storing the current page cleans it.
// A whole page appended behind the stored ones goes to the IO queue instead.
const char* CPageCompressBlock::StorePage(uint32_t page, const uint8_t* data)
{
	if (CanDefer(page))
		return DeferPage(page, data);
	if (const char* err = PlaceJobs())
		return err;
	return StoreHere(page, data);
}

const char* CPageCompressBlock::StoreHere(uint32_t page, const uint8_t* data)
{
	uint32_t length = PageLength(page);
	const uint8_t* stored = data;
	uint32_t storedLength = length;
	if (length) {
		uint8_t* packed = m_pageBuffer + m_bufferSize / 2;
		uint32_t packedLength = uint32_t(m_bufferSize - m_bufferSize / 2);
		if (const char* err = Compress(data, length, packed, &packedLength))
			return err;
		if (packedLength < length) {
			stored = packed;
			storedLength = packedLength;
		}
	}
	if (const char* err = PlacePage(page, stored, storedLength))
		return err;
	if (int32_t(page) == m_currentPage)
		m_pageDirty = false;
	return nullptr;
}

// Writes a page's stored bytes in its place, moving the pages behind it.
const char* CPageCompressBlock::PlacePage(uint32_t page, const uint8_t* stored, uint32_t storedLength)
{
	uint64_t begin = m_offsets[page], end = m_offsets[page + 1];
	int64_t diff = int64_t(storedLength) - int64_t(end - begin);
	if (diff) {
		uint64_t storedSize = GetStoredSize();
		uint64_t tail = storedSize - end;
		if (diff > 0) {
			if (storedSize + diff > kMaxStored)
				return ErrorText(kBlockError, "compressed blocks stay below 4 GiB");
			if (const char* err = m_block->SetSize(storedSize + diff))
				return err;
		}
		if (const char* err = m_block->Move(end + diff, end, tail))
			return err;
		for (uint32_t i = page + 1; i <= m_pageCount; ++i)
			m_offsets[i] += diff;
		m_headerDirty = true;
		if (diff < 0)
			if (const char* err = m_block->SetSize(storedSize + diff))
				return err;
	}
	return m_block->Write(begin, stored, storedLength);
}

// A page may go to the IO queue when it is whole, it and every page behind
// it hold nothing yet (so that placing it later moves no stored page), and it
// follows the pages already in flight, which are placed in page order.
bool CPageCompressBlock::CanDefer(uint32_t page) const
{
	if (PageLength(page) != m_uPageSize || m_offsets[page] != m_offsets[m_pageCount])
		return false;
	if (m_jobCount)
		return m_jobs[(m_firstJob + m_jobCount - 1) % m_jobs.size()]->m_page + 1 == page;
	return IOTasks.ThreadCount() > 0;
}

// Hands a copy of the page to a free job, placing the oldest page first when
// all are busy. The jobs are made at the first such page; without memory for
// them the page is stored here.
const char* CPageCompressBlock::DeferPage(uint32_t page, const uint8_t* data)
{
	if (m_jobs.empty()) {
		const uint32_t count = std::min<uint32_t>(uint32_t(IOTasks.ThreadCount()) + 1, kMaxPagesInFlight);
		const uint32_t capacity = uint32_t(m_bufferSize - m_bufferSize / 2);
		for (uint32_t i = 0; i < count; ++i) {
			auto* job = new (std::nothrow) PageJob(this, m_uPageSize, capacity);
			if (job)
				m_jobs.push_back(job);
			if (!job || !job->Valid()) {
				FreeJobs();
				return StoreHere(page, data);
			}
		}
	}
	if (m_jobCount == m_jobs.size())
		if (const char* err = PlaceOldestJob())
			return err;
	PageJob* job = m_jobs[(m_firstJob + m_jobCount) % m_jobs.size()];
	job->m_page = page;
	job->m_length = m_uPageSize;
	job->m_error = nullptr;
	memcpy(job->m_input, data, m_uPageSize);
	++m_jobCount;
	if (int32_t(page) == m_currentPage)
		m_pageDirty = false;
	IOTasks.Submit(job);
	return nullptr;
}

// Waits for the oldest page in flight and stores it.
const char* CPageCompressBlock::PlaceOldestJob()
{
	PageJob* job = m_jobs[m_firstJob];
	IOTasks.Wait(job);
	m_firstJob = uint32_t((m_firstJob + 1) % m_jobs.size());
	--m_jobCount;
	if (job->m_error) {
		WaitJobs(); // the pages behind it could no longer go in order
		return job->m_error;
	}
	const bool packed = job->m_packed < job->m_length;
	return PlacePage(job->m_page, packed ? job->m_output : job->m_input, packed ? job->m_packed : job->m_length);
}

// Stores every page in flight, in page order.
const char* CPageCompressBlock::PlaceJobs()
{
	while (m_jobCount)
		if (const char* err = PlaceOldestJob())
			return err;
	return nullptr;
}

// Lets the pages in flight finish without storing them.
void CPageCompressBlock::WaitJobs()
{
	for (; m_jobCount; --m_jobCount) {
		IOTasks.Wait(m_jobs[m_firstJob]);
		m_firstJob = uint32_t((m_firstJob + 1) % m_jobs.size());
	}
	m_firstJob = 0;
}

void CPageCompressBlock::FreeJobs()
{
	WaitJobs();
	for (PageJob* job : m_jobs)
		delete job;
	m_jobs.clear();
}

// The stored bytes of page i: straight from the underlying memory when it
// has a pointer, else read into the end of the page buffer.
const uint8_t* CPageCompressBlock::StoredBytes(uint32_t index, uint32_t stored, const char** err)
{
	uint64_t at = m_offsets[index];
	if (auto* base = static_cast<const uint8_t*>(m_block->GetPtr()))
		if (at <= m_block->GetSize() && m_block->GetSize() - at >= stored)
			return base + at;
	uint8_t* packed = m_pageBuffer + m_bufferSize - stored;
	*err = m_block->Read(at, packed, stored);
	return *err ? nullptr : packed;
}

namespace {

// Stored bytes of a page read outside the block's lock, one buffer per
// thread, kept for its next page.
struct PackedScratch {
	uint8_t* bytes = nullptr;
	size_t capacity = 0;
	~PackedScratch() { GetStdAllocator()->Free(bytes); }
	uint8_t* Reserve(size_t n)
	{
		if (n > capacity) {
			GetStdAllocator()->Free(bytes);
			bytes = static_cast<uint8_t*>(GetStdAllocator()->Alloc(n, 16));
			capacity = bytes ? n : 0;
		}
		return bytes;
	}
};
thread_local PackedScratch t_packed;

} // namespace

// Decompresses page i of the given length straight into dst; false when it
// must go through the page buffer, which also reports any error. The page's
// place is taken under the lock, the bytes are read and decoded without it:
// writers and Open wait until no reader decodes.
bool CPageCompressBlock::LoadPage(std::unique_lock<std::mutex>& lock, uint32_t index, uint8_t* dst, uint32_t length)
{
	const uint64_t at = m_offsets[index];
	const uint32_t stored = uint32_t(m_offsets[index + 1] - at);
	if (stored > m_uPageSize)
		return false;
	IBlock* block = m_block.get();
	++m_decoding;
	lock.unlock();
	uint32_t filled = 0;
	bool loaded = true;
	if (stored >= length) {
		loaded = !block->Read(at, dst, length);
		filled = length;
	} else if (stored) {
		const uint8_t* packed = nullptr;
		if (auto* base = static_cast<const uint8_t*>(block->GetPtr()))
			if (at <= block->GetSize() && block->GetSize() - at >= stored)
				packed = base + at;
		if (!packed) {
			uint8_t* scratch = t_packed.Reserve(stored);
			if (scratch && !block->Read(at, scratch, stored))
				packed = scratch;
		}
		filled = length;
		// A page that decompresses to more than its length (only a damaged
		// one) is left to the buffered path, which reads what fits.
		loaded = packed && !Decompress(packed, stored, dst, &filled);
	}
	if (loaded)
		memset(dst + filled, 0, length - filled);
	lock.lock();
	if (--m_decoding == 0)
		m_decoded.notify_all();
	return loaded;
}

void CPageCompressBlock::WaitDecoders(std::unique_lock<std::mutex>& lock)
{
	m_decoded.wait(lock, [this] { return m_decoding == 0; });
}

const char* CPageCompressBlock::SwitchPage(int32_t index, bool read)
{
	if (m_currentPage >= 0 && m_pageDirty)
		if (const char* err = StorePage(uint32_t(m_currentPage), m_pageBuffer))
			return err;
	if (read) {
		// Until the read has succeeded the buffer holds no page.
		m_currentPage = -1;
		if (const char* err = PlaceJobs())
			return err;
		uint32_t length = PageLength(uint32_t(index));
		uint32_t stored = uint32_t(m_offsets[index + 1] - m_offsets[index]);
		uint32_t filled;
		if (stored == 0) {
			filled = 0; // never written: zeros, not the bytes of the page before
		} else if (stored > m_uPageSize) {
			return ErrorText(kInvalidFormat, "does not supports encoded data larger than m_uPageSize bytes");
		} else if (stored < length) {
			const char* err = nullptr;
			const uint8_t* packed = StoredBytes(uint32_t(index), stored, &err);
			if (!packed)
				return err;
			filled = m_uPageSize;
			if (const char* err = Decompress(packed, stored, m_pageBuffer, &filled))
				return err;
		} else {
			if (const char* err = m_block->Read(m_offsets[index], m_pageBuffer, length))
				return err;
			filled = length;
		}
		memset(m_pageBuffer + filled, 0, m_uPageSize - filled);
	}
	m_currentPage = index;
	return nullptr;
}

void CPageCompressBlock::SetPageCount(uint32_t n)
{
	uint64_t end = m_offsets[m_pageCount];
	m_offsets.resize(n + 1, end); // added pages are empty
	m_pageCount = n;
}

const char* CPageCompressBlock::Resize(uint64_t n)
{
	if (n == m_size)
		return nullptr;
	if (!m_block)
		return ErrorText(kBlockError, "the block is not open");
	if (n > kMaxStored)
		return ErrorText(kBlockError, "compressed blocks stay below 4 GiB");
	bool growing = n > m_size;
	// Pages in flight may be cut; growth leaves them be.
	if (!growing)
		if (const char* err = PlaceJobs())
			return err;
	uint32_t count = n ? uint32_t((n - 1) / m_uPageSize + 1) : 1;
	// Growing continues the old last page, shrinking cuts the new one: either
	// must be stored again with its new length. A full last page keeps its
	// length when the block grows (so do empty pages), and a writer that
	// grows the block page by page would otherwise compress each page twice.
	if (!growing || m_size % m_uPageSize != 0) {
		int32_t last = int32_t(growing ? m_pageCount - 1 : count - 1);
		if (last != m_currentPage) {
			if (const char* err = SwitchPage(last, true))
				return err;
		} else if (growing) {
			uint32_t length = PageLength(uint32_t(last));
			memset(m_pageBuffer + length, 0, m_uPageSize - length);
		}
		m_pageDirty = true;
	}
	SetPageCount(count);
	m_headerDirty = true;
	m_size = n;
	// The table at the end moves with the page count; the block keeps room
	// for it so that later shifts of the pages stay inside the block.
	if (!growing || TableAtEnd())
		return m_block->SetSize(GetStoredSize());
	return nullptr;
}

const char* CPageCompressBlock::WriteTable(uint64_t pos)
{
	std::vector<uint32_t> entries(m_offsets.begin(), m_offsets.begin() + m_pageCount);
	return m_block->Write(pos, entries.data(), 4ull * m_pageCount);
}

const char* CPageCompressBlock::Commit()
{
	if (!m_block)
		return nullptr;
	if (m_currentPage >= 0 && m_pageDirty)
		if (const char* err = StorePage(uint32_t(m_currentPage), m_pageBuffer))
			return err;
	if (const char* err = PlaceJobs())
		return err;
	if (!m_headerDirty)
		return nullptr;
	uint64_t ext = GetExtraHeaderSize();
	uint64_t start = kHeaderSize + ext + TableSpace();
	if (m_offsets[0] != start) {
		// The table after the header grew or shrank: move the pages behind it.
		int64_t diff = int64_t(start) - int64_t(m_offsets[0]);
		uint64_t storedSize = GetStoredSize();
		if (diff > 0) {
			if (storedSize + diff > kMaxStored)
				return ErrorText(kBlockError, "compressed blocks stay below 4 GiB");
			if (const char* err = m_block->SetSize(storedSize + diff))
				return err;
		}
		if (const char* err = m_block->Move(start, m_offsets[0], storedSize - m_offsets[0]))
			return err;
		for (uint64_t& offset : m_offsets)
			offset += diff;
		if (diff < 0)
			if (const char* err = m_block->SetSize(storedSize + diff))
				return err;
	}
	const uint32_t header[3] = {GetSignature(), uint32_t(m_size), m_uPageSize | m_flags};
	if (const char* err = m_block->Write(0, header, kHeaderSize))
		return err;
	if (const char* err = WriteExtraHeader(m_block, kHeaderSize))
		return err;
	if (TableSpace())
		if (const char* err = WriteTable(kHeaderSize + ext))
			return err;
	m_headerDirty = false;
	return nullptr;
}

const char* CPageCompressBlock::Flush(bool hard)
{
	if (!m_block)
		return nullptr;
	if (const char* err = Commit())
		return err;
	// An empty block has no table, wherever the flags put it.
	if (TableAtEnd() && m_size != 0)
		if (const char* err = WriteTable(m_offsets[m_pageCount]))
			return err;
	return m_block->Flush(hard);
}

uint64_t LZ4Block::GetBufferSize(uint32_t p)
{
	if (p > 0x7E000000)
		return 0;
	return 2 * (uint64_t(p) + p / 255 + 16);
}

const char* LZ4Block::Compress(const void* src, uint32_t srcLen, void* dst, uint32_t* size)
{
	auto* in = static_cast<const char*>(src);
	auto* out = static_cast<char*>(dst);
	int capacity = int(std::min<uint32_t>(*size, INT32_MAX));
	int n = m_level < 0 ? LZ4_compress_default(in, out, int(srcLen), capacity)
						: LZ4_compress_HC(in, out, int(srcLen), capacity, m_level);
	if (n <= 0)
		return ErrorText(kInvalidFormat, "<>");
	*size = uint32_t(n);
	return nullptr;
}

const char* LZ4Block::Decompress(const void* src, uint32_t srcLen, void* dst, uint32_t* size)
{
	int capacity = int(std::min<uint32_t>(*size, INT32_MAX));
	int n = LZ4_decompress_safe(static_cast<const char*>(src), static_cast<char*>(dst), int(srcLen), capacity);
	if (n < 0)
		return ErrorText(kInvalidFormat, "<>");
	*size = uint32_t(n);
	return nullptr;
}

uint64_t ZstdBlock::GetBufferSize(uint32_t p)
{
	uint64_t margin = p < 131072 ? (131072 - p) / 2048 : 0;
	return 2 * (uint64_t(p) + p / 256 + margin);
}

namespace {

// One compression and one decompression context per thread, kept between
// pages: a fresh context per page spends more on setting up its tables than
// on a small page's compression.
struct ZstdContexts {
	ZSTD_CCtx* compress = nullptr;
	ZSTD_DCtx* decompress = nullptr;
	~ZstdContexts()
	{
		ZSTD_freeCCtx(compress);
		ZSTD_freeDCtx(decompress);
	}
};
thread_local ZstdContexts t_zstd;

} // namespace

const char* ZstdBlock::Compress(const void* src, uint32_t srcLen, void* dst, uint32_t* size)
{
	if (!t_zstd.compress && !(t_zstd.compress = ZSTD_createCCtx()))
		return kAllocationError;
	size_t n = ZSTD_compressCCtx(t_zstd.compress, dst, *size, src, srcLen, m_level);
	if (ZSTD_isError(n))
		return ErrorText(kInvalidFormat, "<>");
	*size = uint32_t(n);
	return nullptr;
}

const char* ZstdBlock::Decompress(const void* src, uint32_t srcLen, void* dst, uint32_t* size)
{
	if (!t_zstd.decompress && !(t_zstd.decompress = ZSTD_createDCtx()))
		return kAllocationError;
	size_t n = ZSTD_decompressDCtx(t_zstd.decompress, dst, *size, src, srcLen);
	if (ZSTD_isError(n))
		return ErrorText(kInvalidFormat, "<>");
	*size = uint32_t(n);
	return nullptr;
}

namespace {

// Hands the block to out on success; on failure out is left empty.
const char* Deliver(RCPtr<IBlock>& out, CPageCompressBlock* made, const char* err)
{
	RCPtr<IBlock> block = made; // released here when it failed
	if (err) {
		out.reset();
		return err;
	}
	out = std::move(block);
	return nullptr;
}

} // namespace

const char* OpenLZ4Block(RCPtr<IBlock>& out, IBlock* src, uint32_t)
{
	auto* block = new LZ4Block(0);
	return Deliver(out, block, block->Open(src));
}

const char* OpenZstdBlock(RCPtr<IBlock>& out, IBlock* src, uint32_t)
{
	auto* block = new ZstdBlock(0);
	return Deliver(out, block, block->Open(src));
}

const char* CreateLZ4Block(RCPtr<IBlock>& out, IBlock* dst, uint32_t pageSize)
{
	auto* block = new LZ4Block(-1);
	return Deliver(out, block, block->Create(dst, pageSize, 0));
}

const char* CreateLZ4HCBlock(RCPtr<IBlock>& out, IBlock* dst, uint32_t pageSize)
{
	auto* block = new LZ4Block(0);
	return Deliver(out, block, block->Create(dst, pageSize, 0));
}

const char* CreateZstdBlock(RCPtr<IBlock>& out, IBlock* dst, uint32_t pageSize, uint32_t flags, int32_t level)
{
	auto* block = new ZstdBlock(level);
	return Deliver(out, block, block->Create(dst, pageSize, flags));
}

void CBlockCodecTable::Register(uint32_t signature, BlockOpener open)
{
	for (int32_t i = 0; i < m_count; ++i)
		if (m_entries[i].m_signature == signature) {
			m_entries[i].m_open = open;
			return;
		}
	if (m_count < kMaxEntries)
		m_entries[m_count++] = {signature, open};
}

BlockOpener CBlockCodecTable::Find(uint32_t signature) const
{
	for (int32_t i = 0; i < m_count; ++i)
		if (m_entries[i].m_signature == signature)
			return m_entries[i].m_open;
	return nullptr;
}

BlockOpener CBlockCodecTable::Recognise(IBlock* block, uint32_t* signature) const
{
	if (m_count == 0 || block->GetSize() <= 3)
		return nullptr;
	uint32_t first;
	if (block->Read(0, &first, 4))
		return nullptr;
	*signature = first;
	return Find(first);
}

} // namespace MOR
