/*
 * Packs memory into blobs and unpacks them again, in two separate formats. The Base64 pair works
 * on blocks: bytes are optionally run through a paged Zstandard writer, then encoded as text, and
 * the way back decodes the text and expands it when a codec recognises the result. The buffer
 * functions work on raw memory, where a 4-byte word giving codec and unpacked size precedes one
 * LZ4 or Zstandard payload. Unpacking such a buffer goes in two steps, first sizing and checking
 * the word, then decoding into memory of exactly that size. Errors come back as message strings,
 * with null for success.
 */
#include "MOR/streams/crBlob.h"

#include <algorithm>
#include <cstring>
#include <lz4.h>
#include <zstd.h>

#include "MOR/memory/crAlloc.h"
#include "MOR/net/crBase64.h"
#include "MOR/streams/crPageCompress.h"

namespace MOR {

namespace {

constexpr uint32_t kBlobPageSize = 0x20000;
constexpr uint64_t kMemGranularity = 8192;
// Top bit of the size word: set for LZ4, clear for Zstandard. 1000 bytes give 0x800003E8 with LZ4
// and 0x000003E8 with Zstandard.
constexpr uint32_t kLZ4Bit = 0x80000000u;
// Refused only beside the LZ4 bit; in a Zstandard word the same bit belongs to the size.
constexpr uint32_t kUnknownBit = 0x40000000u;
constexpr uint32_t kLZ4SizeMask = 0x3FFFFFFFu;
constexpr uint32_t kZstdSizeMask = 0x7FFFFFFFu;
// No codec makes more than this many bytes of one stored byte (Zstandard's
// run-length blocks come closest).
constexpr uint64_t kMaxExpansion = 32768;
// Each LZ4 input byte adds at most 255 bytes of match length.
constexpr uint64_t kLZ4MaxExpansion = 255;

// A page-compressed blob's header, checked before its reader allocates a
// page buffer and its copy the content: neither its size nor its page may
// exceed what the bytes it holds can expand to.
const char* CheckCompressedHeader(IBlock* block)
{
	uint32_t header[3];
	if (block->GetSize() < sizeof header)
		return kInvalidFormat;
	if (const char* err = block->Read(0, header, sizeof header))
		return err;
	// A 100-byte block may claim at most 100 * 32768 = 3276800 bytes, for its size and for its
	// page alike.
	const uint64_t limit = std::max<uint64_t>(kBlobPageSize, block->GetSize() * kMaxExpansion);
	// The low byte of the third word is masked off, so it takes no part in the page comparison.
	if (header[1] > limit || (header[2] & ~0xFFu) > limit)
		return kInvalidFormat;
	return nullptr;
}

} // namespace

// Sets out only on success; an error leaves the caller's block as it was.
const char* BlobToBase64(const void* data, size_t size, RCPtr<CMemBlock>& out, bool compress)
{
	RCPtr<IBlock> input = new CStaticMemBlock(const_cast<void*>(data), size);
	if (compress) {
		RCPtr<CMemBlock> packed = new CMemBlock(kMemGranularity);
		RCPtr<IBlock> writer;
		if (const char* err = CreateZstdBlock(writer, packed, kBlobPageSize, 0, 0))
			return err;
		if (const char* err = CopyBlock(input, writer))
			return err;
		// Writes the last page and the header.
		if (const char* err = writer->Flush(false))
			return err;
		writer.reset();
		input = packed.get();
	}
	const uint64_t n = input->GetSize();
	RCPtr<CMemBlock> text = new CMemBlock(kMemGranularity);
	// Sized for the worst case plus one byte, then cut to the length the encoder reports.
	if (const char* err = text->SetSize(Base64EncodedLength(n, ' ') + 1))
		return err;
	const size_t length =
		Base64Encode(input->GetPtr(), n, static_cast<char*>(text->GetPtr()), kBase64Standard, ' ');
	if (const char* err = text->SetSize(length))
		return err;
	out = text;
	return nullptr;
}

// Accepts text made with or without compression, as the decoded bytes themselves tell which it is.
// Sets out only on success.
const char* BlobFromBase64(const char* text, size_t length, RCPtr<CMemBlock>& out)
{
	RCPtr<CMemBlock> decoded = new CMemBlock(kMemGranularity);
	if (const char* err = decoded->SetSize(length))
		return err;
	const int64_t n = Base64Decode(text, int64_t(length), decoded->GetPtr(), length, kBase64Standard);
	if (const char* err = decoded->SetSize(std::min<uint64_t>(uint64_t(n), length)))
		return err;
	uint32_t signature = 0;
	// Bytes that no codec recognises are taken as plain content and returned as decoded.
	if (BlockOpener open = BlockCodecTable.Recognise(decoded, &signature)) {
		if (const char* err = CheckCompressedHeader(decoded))
			return err;
		RCPtr<IBlock> reader;
		if (const char* err = open(reader, decoded, signature))
			return err;
		RCPtr<CMemBlock> plain = new CMemBlock(kMemGranularity);
		if (const char* err = CopyBlock(reader, plain))
			return err;
		decoded = plain;
	}
	out = decoded;
	return nullptr;
}

// Empty or null input succeeds with a null buffer and length 0. Otherwise the caller owns the
// MorMalloc buffer on success, and a null format means LZ4.
const char* CompressBuffer(const void* src, size_t size, uint8_t** out, size_t* outLength, const char* format)
{
	*out = nullptr;
	*outLength = 0;
	if (!src || size == 0)
		return nullptr;
	bool lz4;
	if (!format || strcmp(format, "lz4") == 0)
		lz4 = true;
	else if (strcmp(format, "zstd") == 0)
		lz4 = false;
	else
		return kUnknownFormat;
	// Readers of other programs take the size from 30 bits, whatever the codec.
	if (size > kLZ4SizeMask)
		return kTooLarge;

	// The size limit above keeps the casts to int in range.
	const size_t bound = lz4 ? size_t(LZ4_compressBound(int(size))) : ZSTD_compressBound(size);
	auto* buffer = static_cast<uint8_t*>(MorMalloc(4 + bound));
	if (!buffer)
		return kNotEnoughMemory;
	const uint32_t word = lz4 ? (uint32_t(size) & kLZ4SizeMask) | kLZ4Bit : uint32_t(size) & kZstdSizeMask;
	memcpy(buffer, &word, 4);
	size_t packed;
	if (lz4) {
		const int n = LZ4_compress_default(static_cast<const char*>(src), reinterpret_cast<char*>(buffer + 4),
										   int(size), int(bound));
		packed = n > 0 ? size_t(n) : 0;
	} else {
		const size_t n = ZSTD_compress(buffer + 4, bound, src, size, 0);
		packed = ZSTD_isError(n) ? 0 : n;
	}
	// Both codecs' failures were turned into 0, so one branch frees the buffer.
	if (packed == 0) {
		MorFree(buffer);
		return kUnableToCompress;
	}
	*out = buffer;
	*outLength = 4 + packed;
	return nullptr;
}

// Reads the unpacked size without decoding, and refuses sizes the payload can't account for, so
// that a damaged word doesn't cause a huge allocation.
const char* DecompressedSize(const void* src, size_t size, size_t* outLength)
{
	*outLength = 0;
	if (!src || size == 0)
		return nullptr;
	if (size < 4)
		return kUnknownFormat;
	uint32_t word;
	memcpy(&word, src, 4);
	const bool lz4 = (word & kLZ4Bit) != 0;
	if (lz4 && (word & kUnknownBit))
		return kUnknownFormat;
	// Zstandard keeps 31 bits of size, so buffers of 1 GiB and more read back.
	const size_t n = word & (lz4 ? kLZ4SizeMask : kZstdSizeMask);
	const auto* payload = static_cast<const uint8_t*>(src) + 4;
	const size_t stored = size - 4;

	if (lz4) {
		// With 10 stored bytes the largest size accepted is 10 * 255 + 64 = 2614.
		if (n > stored * kLZ4MaxExpansion + 64)
			return kDecompressToDifferentSize;
	} else {
		// Walks the frame's blocks, so a truncated frame fails here, before memory is allocated
		// for its content.
		const size_t frame = ZSTD_findFrameCompressedSize(payload, stored);
		if (ZSTD_isError(frame))
			return ZSTD_getErrorName(frame);
		const unsigned long long content = ZSTD_getFrameContentSize(payload, stored);
		// A frame needn't record its content size; then only the expansion limit applies here, and
		// the decoder's result is compared later.
		if (content != ZSTD_CONTENTSIZE_UNKNOWN && content != ZSTD_CONTENTSIZE_ERROR && content != n)
			return kDecompressToDifferentSize;
		if (n > stored * kMaxExpansion)
			return kDecompressToDifferentSize;
	}
	*outLength = n;
	return nullptr;
}

// The length must be the exact unpacked size: a payload that decodes to fewer bytes is an error,
// and so is one that doesn't fit. Empty input matches only length 0.
const char* DecompressInto(const void* src, size_t size, void* dest, size_t length)
{
	if (!src || size == 0)
		return length == 0 ? nullptr : kDecompressToDifferentSize;
	if (size < 4)
		return kUnknownFormat;
	uint32_t word;
	memcpy(&word, src, 4);
	const auto* payload = static_cast<const uint8_t*>(src) + 4;
	const size_t stored = size - 4;
	if (word & kLZ4Bit) {
		if (word & kUnknownBit)
			return kUnknownFormat;
		const int r = LZ4_decompress_safe(reinterpret_cast<const char*>(payload), static_cast<char*>(dest),
										  int(std::min<size_t>(stored, INT32_MAX)), int(length));
		// No writer stores an empty LZ4 block (empty input gives no buffer),
		// so one that decodes to nothing is refused as the others are.
		if (r <= 0)
			return kUnableToDecompress;
		if (size_t(r) != length)
			return kDecompressToDifferentSize;
	} else {
		const size_t r = ZSTD_decompress(dest, length, payload, stored);
		if (ZSTD_isError(r))
			return ZSTD_getErrorName(r);
		if (r != length)
			return kDecompressToDifferentSize;
	}
	return nullptr;
}

// Empty input succeeds with a null buffer, whereas a Zstandard frame with no content gives a
// non-null buffer of length 0.
const char* DecompressBuffer(const void* src, size_t size, uint8_t** out, size_t* outLength)
{
	*out = nullptr;
	*outLength = 0;
	size_t n;
	if (const char* error = DecompressedSize(src, size, &n))
		return error;
	if (!src || size == 0)
		return nullptr;
	// Asks for at least one byte, so that a null result can only mean that memory ran out.
	auto* buffer = static_cast<uint8_t*>(MorMalloc(n ? n : 1));
	if (!buffer)
		return kNotEnoughMemory;
	*out = buffer;
	*outLength = n;
	return DecompressInto(src, size, buffer, n);
}

} // namespace MOR
