// Page-compressed blocks: an IBlock whose bytes are stored compressed, page by
// page, inside another block, and read and written at random positions. One
// page at a time is held decompressed. A read that takes whole pages decodes
// them straight into its destination outside the block's lock, so readers of
// different pages decode at once. The codec (LZ4, Zstandard) is supplied
// by the derived class. A writer that appends whole pages has several of them
// compressed at once on the IO queue; they are stored in page order. Also the table of block codecs by which readers
// recognise a compressed block from its first four bytes.
//
// Stored format, little-endian:
//   0   u32  codec signature ('LZ4 ' = 0x20345A4C, 'ZSTD' = 0x4454535A)
//   4   u32  uncompressed size
//   8   u32  page size (a non-zero multiple of 256) OR flags (low 8 bits)
//   12  ext  codec header extension (none for LZ4 and Zstandard)
//       n × u32 page offset table, unless flag bit 0 is set or the size is 0
//       the stored pages, back to back
//       n × u32 page offset table, when flag bit 0 is set (written by Flush)
// n = ceil(size / page size), 1 for an empty block. Entry i is the absolute
// position of page i; a page's stored length is the distance to the next
// entry: 0 = never written, below the page's length = compressed, else raw.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "MOR/streams/crBlock.h"

namespace MOR {

inline constexpr char kInvalidFormat[] = "Invalid Format";

inline constexpr uint32_t kSignatureLZ4 = 0x20345A4C;  // "LZ4 "
inline constexpr uint32_t kSignatureZstd = 0x4454535A; // "ZSTD"

class CPageCompressBlock : public IBlock {
public:
	enum : uint32_t {
		fTableAtEnd = 1, // the offset table follows the pages; Flush writes it
	};

	~CPageCompressBlock() override;

	const char* Read(uint64_t pos, void* dst, uint64_t n) override;
	const char* Write(uint64_t pos, const void* src, uint64_t n) override;
	uint64_t GetSize() override { return m_size; }
	const char* SetSize(uint64_t n) override { return Resize(n); }
	const char* Flush(bool hard) override;
	void* GetPtr() override { return nullptr; }
	bool PtrAlwaysNull() const override { return true; }

	// Attaches to an existing compressed block after checking its header and
	// offset table.
	virtual const char* Open(IBlock* block);
	// Writes a fresh empty header into block and opens it.
	virtual const char* Create(IBlock* block, uint32_t pageSize, uint32_t flags);

	// The codec.
	virtual uint32_t GetSignature() = 0;
	virtual uint32_t GetExtraHeaderSize() { return 0; }
	virtual const char* ReadExtraHeader(IBlock*, uint64_t /*pos*/) { return nullptr; }
	virtual const char* WriteExtraHeader(IBlock*, uint64_t /*pos*/) { return nullptr; }
	// Twice the worst-case compressed size of a page (0 when too large), so a
	// stored page read into the buffer's end decompresses into its start.
	virtual uint64_t GetBufferSize(uint32_t pageSize) = 0;
	// size: in the capacity of dst, out the length produced.
	virtual const char* Compress(const void* src, uint32_t srcLen, void* dst, uint32_t* size) = 0;
	virtual const char* Decompress(const void* src, uint32_t srcLen, void* dst, uint32_t* size) = 0;

	// Writes back the dirty page and the dirty header and table. SetSize,
	// Flush and Commit take no lock: nobody else may use the block meanwhile.
	const char* Commit();
	// Bytes of the underlying block in use: the pages, and the table when it
	// lies at the end. Pages still being compressed count once stored (by
	// Commit, Flush or any read).
	uint64_t GetStoredSize() const;
	const char* Resize(uint64_t n);

	uint32_t GetPageSize() const { return m_uPageSize; }
	uint32_t GetFlags() const { return m_flags; }
	uint32_t GetPageCount() const { return m_pageCount; }
	// Absolute position of page i in the underlying block; i = page count
	// gives the end of the pages.
	uint64_t GetPageOffset(uint32_t i) const { return m_offsets[i]; }

protected:
	// Derived destructors call this while their codec still exists.
	void Close();

private:
	class PageJob;

	const char* OpenLocked(IBlock* block);
	const char* SwitchPage(int32_t index, bool read);
	const char* StorePage(uint32_t page, const uint8_t* data);
	const char* StoreHere(uint32_t page, const uint8_t* data);
	const char* PlacePage(uint32_t page, const uint8_t* stored, uint32_t storedLength);
	bool CanDefer(uint32_t page) const;
	const char* DeferPage(uint32_t page, const uint8_t* data);
	const char* PlaceOldestJob();
	const char* PlaceJobs();
	void WaitJobs();
	void FreeJobs();
	const uint8_t* StoredBytes(uint32_t index, uint32_t stored, const char** err);
	bool LoadPage(std::unique_lock<std::mutex>& lock, uint32_t index, uint8_t* dst, uint32_t length);
	void WaitDecoders(std::unique_lock<std::mutex>& lock);
	void SetPageCount(uint32_t n);
	uint32_t PageLength(uint32_t index) const;
	uint64_t TableSpace() const; // the table's bytes after the header
	bool TableAtEnd() const { return (m_flags & fTableAtEnd) != 0; }
	const char* WriteTable(uint64_t pos);

	std::mutex m_lock;
	// Readers decoding a whole page outside the lock: the stored pages, the
	// table and the underlying block stay as they are until none is left.
	uint32_t m_decoding = 0;
	std::condition_variable m_decoded;
	RCPtr<IBlock> m_block;
	bool m_headerDirty = false;
	uint64_t m_size = 0;
	uint32_t m_uPageSize = 0;
	uint32_t m_flags = 0;
	bool m_pageDirty = false;
	int32_t m_currentPage = -1;
	uint32_t m_pageCount = 0;
	std::vector<uint64_t> m_offsets; // page count + 1 entries
	uint8_t* m_pageBuffer = nullptr;
	uint64_t m_bufferSize = 0;
	// Pages handed to the IO queue, a ring in page order from m_firstJob;
	// their table entries are empty until they are placed.
	std::vector<PageJob*> m_jobs;
	uint32_t m_firstJob = 0;
	uint32_t m_jobCount = 0;
};

class LZ4Block : public CPageCompressBlock {
public:
	// level < 0: LZ4 fast compression; level >= 0: LZ4HC at that level.
	explicit LZ4Block(int32_t level) : m_level(level) {}
	~LZ4Block() override { Close(); }

	uint32_t GetSignature() override { return kSignatureLZ4; }
	uint64_t GetBufferSize(uint32_t pageSize) override;
	const char* Compress(const void* src, uint32_t srcLen, void* dst, uint32_t* size) override;
	const char* Decompress(const void* src, uint32_t srcLen, void* dst, uint32_t* size) override;

private:
	int32_t m_level;
};

class ZstdBlock : public CPageCompressBlock {
public:
	explicit ZstdBlock(int32_t level) : m_level(level) {}
	~ZstdBlock() override { Close(); }

	uint32_t GetSignature() override { return kSignatureZstd; }
	uint64_t GetBufferSize(uint32_t pageSize) override;
	const char* Compress(const void* src, uint32_t srcLen, void* dst, uint32_t* size) override;
	const char* Decompress(const void* src, uint32_t srcLen, void* dst, uint32_t* size) override;

private:
	int32_t m_level;
};

// Factories: on success out holds the new block, on failure it is empty. The
// openers' signature argument lets them serve as codec-table entries.
const char* OpenLZ4Block(RCPtr<IBlock>& out, IBlock* src, uint32_t signature = kSignatureLZ4);
const char* OpenZstdBlock(RCPtr<IBlock>& out, IBlock* src, uint32_t signature = kSignatureZstd);
const char* CreateLZ4Block(RCPtr<IBlock>& out, IBlock* dst, uint32_t pageSize);
const char* CreateLZ4HCBlock(RCPtr<IBlock>& out, IBlock* dst, uint32_t pageSize);
const char* CreateZstdBlock(RCPtr<IBlock>& out, IBlock* dst, uint32_t pageSize, uint32_t flags, int32_t level);

using BlockOpener = const char* (*)(RCPtr<IBlock>& out, IBlock* src, uint32_t signature);

// The codecs by which a compressed block is recognised: at most 5 entries,
// filled at start-up before any file system is mounted and only read after.
class CBlockCodecTable {
public:
	static constexpr int32_t kMaxEntries = 5;

	// Replaces the opener of a present signature; otherwise appends while
	// there is room and drops the entry silently when the table is full.
	void Register(uint32_t signature, BlockOpener open);
	// The opener of the first entry with that signature, or null.
	BlockOpener Find(uint32_t signature) const;
	// The opener for a block that starts with a registered signature (read
	// only when the block is longer than 3 bytes), or null.
	BlockOpener Recognise(IBlock* block, uint32_t* signature) const;
	int32_t Count() const { return m_count; }

private:
	struct Entry {
		uint32_t m_signature;
		BlockOpener m_open;
	};
	Entry m_entries[kMaxEntries] = {};
	int32_t m_count = 0;
};

extern CBlockCodecTable BlockCodecTable;

} // namespace MOR
