// Byte buffers in forms that travel inside text and script values.
//
// Base64 blobs: the standard Base64 text (a blank after every line, see
// crBase64.h) of the bytes, or of a Zstandard page-compressed block of them
// (page 0x20000, flags 0, default level). There is no other marker: the
// reader decompresses when the decoded bytes begin with the signature of a
// registered block codec.
//
// Compressed buffers: a little-endian u32 size word, then one LZ4 block or
// one Zstandard frame. Size word: bit 31 set and bit 30 clear = LZ4 with the
// size in bits 0-29; bit 31 clear = Zstandard with the size in bits 0-30
// (written with bit 30 clear: other readers take 30 bits); bits 31 and 30
// both set = unknown.
#pragma once
#include <cstddef>
#include <cstdint>

#include "MOR/streams/crBlock.h"

namespace MOR {

inline constexpr char kTooLarge[] = "Too large";
inline constexpr char kUnknownFormat[] = "Unknown format";
inline constexpr char kNotEnoughMemory[] = "Not enough memory";
inline constexpr char kUnableToCompress[] = "Unable to compress";
inline constexpr char kUnableToDecompress[] = "Unable to decompress";
inline constexpr char kDecompressToDifferentSize[] = "Decompress to different size";

// The Base64 text of size bytes in a new block; out changes only on success.
const char* BlobToBase64(const void* data, size_t size, RCPtr<CMemBlock>& out, bool compress);
// The decoded (and, when recognised, decompressed) bytes of length
// characters of text in a new block; out changes only on success.
const char* BlobFromBase64(const char* text, size_t length, RCPtr<CMemBlock>& out);

// Compresses size bytes with format null or "lz4" (LZ4) or "zstd"; more than
// 0x3FFFFFFF bytes are "Too large" for either. The buffer comes from
// MorMalloc and belongs to the caller; empty input gives none.
const char* CompressBuffer(const void* src, size_t size, uint8_t** out, size_t* outLength, const char* format);
// Decompresses a compressed buffer into a new MorMalloc buffer of the size
// its word gives (at least 1 byte). The buffer belongs to the caller as soon
// as out is set, also when an error follows; empty input gives none, and
// input shorter than the size word is "Unknown format". A size word that the
// payload cannot produce is refused before anything is allocated.
const char* DecompressBuffer(const void* src, size_t size, uint8_t** out, size_t* outLength);
// The two steps of DecompressBuffer, for callers that own the output: the
// content size that the block's word gives (checked against the payload as
// above; 0 for empty input), then the decompression of exactly that many
// bytes into dest.
const char* DecompressedSize(const void* src, size_t size, size_t* outLength);
const char* DecompressInto(const void* src, size_t size, void* dest, size_t length);

} // namespace MOR
