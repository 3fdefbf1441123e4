/*
 * Finds a sound by name, opens it as Opus or WAVE, and implements the WAVE reader and the chunked
 * PCM stream. FindSoundFile tries candidate names in order, and OpenSoundFile turns each into a
 * block, loading small ones into memory before the new object parses its header. WaveFile serves
 * reads straight from the range of the data chunk, while PcmStream takes chunks from Append on one
 * side and hands their bytes to Read on the other. The stream's queue links change only under one
 * process-wide lock. An opened file belongs to the caller.
 */
#include "MOR/sound/soundFile.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <string>

#include "MOR/core/crDebug.h"
#include "MOR/fs/fsFileSystem.h"
#include "MOR/fs/fsMount.h"
#include "MOR/memory/crAlloc.h"
#include "platform/xaudio2.h"

namespace MOR {

namespace {

// Blocks below this are read whole into memory; larger ones on demand.
constexpr uint64_t kWholeReadLimit = 0x100000;
// A name plus extension fits a 512-byte buffer with 10 to spare.
constexpr size_t kMaxSoundNameLength = 502;
// Far more chunks than a WAVE file carries (format, data, a few of notes).
constexpr uint32_t kMaxWaveChunks = 1024;

// The chunk queues of every PCM stream.
std::mutex& PcmStreamLock()
{
	static std::mutex lock;
	return lock;
}

// Only the file's bytes are lowercased, so id must be given in lower case.
bool SameFourCC(const uint8_t* at, const char* id)
{
	for (int i = 0; i < 4; ++i)
		if (std::tolower(at[i]) != id[i])
			return false;
	return true;
}

uint32_t LoadU32(const uint8_t* at)
{
	return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

struct WaveLayout {
	int32_t m_kind; // 1 plain, 2 extensible
	uint16_t m_channels;
	uint32_t m_mask; // extensible only
	uint16_t m_bits;
	int32_t m_layout;
};

// The layouts a WAVE file may have: plain PCM by channels and bits,
// extensible also by channel mask (0 for a mono mask of none).
constexpr WaveLayout kWaveLayouts[] = {
	{1, 1, 0, 4, sfMono4},          {1, 1, 0, 8, sfMono8},          {1, 1, 0, 16, sfMono16},
	{1, 2, 0, 4, sfStereo4},        {1, 2, 0, 8, sfStereo8},        {1, 2, 0, 16, sfStereo16},
	{1, 4, 0, 16, sfQuad16},        {2, 1, 0x0, 4, sfMono4},        {2, 1, 0x3, 4, sfMono4},
	{2, 1, 0x4, 4, sfMono4},        {2, 1, 0x0, 8, sfMono8},        {2, 1, 0x3, 8, sfMono8},
	{2, 1, 0x4, 8, sfMono8},        {2, 1, 0x0, 16, sfMono16},      {2, 1, 0x3, 16, sfMono16},
	{2, 1, 0x4, 16, sfMono16},      {2, 2, 0x3, 4, sfStereo4},      {2, 2, 0x3, 8, sfStereo8},
	{2, 2, 0x3, 16, sfStereo16},    {2, 2, 0x30, 16, sfBackStereo16}, {2, 4, 0x33, 16, sfQuad16},
	{2, 6, 0x3F, 16, sf51_16},      {2, 7, 0x13F, 16, sf7Ch16},     {2, 8, 0x63F, 16, sf71_16},
};

// Kind 1 ignores the mask. Six extensible channels at 16 bits match only with mask 0x3F and give
// sf51_16; a combination without a row, such as 24 bits, gives 0, which makes Open fail.
int32_t FindWaveLayout(int32_t kind, const WaveFile::Format& format)
{
	for (const WaveLayout& row : kWaveLayouts)
		if (row.m_kind == kind && row.m_channels == format.m_channels && row.m_bits == format.m_bitsPerSample &&
			(kind == 1 || row.m_mask == format.m_channelMask))
			return row.m_layout;
	return 0;
}

bool EndsWithNoCase(const char* name, size_t length, const char* suffix)
{
	const size_t n = std::strlen(suffix);
	return length >= n && strncasecmp(name + length - n, suffix, n) == 0;
}

} // namespace

// --- Base --------------------------------------------------------------------------------------

int32_t SoundFile::BytesToMs(uint32_t bytes)
{
	if (bytes == 0)
		return 0;
	const uint64_t size = GetSizeBytes();
	const int32_t duration = GetDurationMs();
	if (bytes >= size)
		return duration;
	// Here bytes is below size, so size is not 0. Adding half the size rounds to the nearest: 5 of
	// 1000 bytes in a 300 ms sound is 1.5 ms and gives 2.
	return int32_t((uint64_t(bytes) * uint64_t(std::max(duration, 0)) + size / 2) / size);
}

uint32_t SoundFile::MsToBytes(int32_t ms)
{
	if (ms < 1)
		return 0;
	const int32_t duration = GetDurationMs();
	const uint32_t size = GetSizeBytes();
	if (ms >= duration)
		return size;
	// Rounds to the nearest byte, then back to a frame start: 100 ms into a 300 ms sound of 1000
	// bytes is byte 333, and 332 with 4-byte frames.
	uint64_t bytes = (uint64_t(ms) * size + uint64_t(duration) / 2) / uint64_t(duration);
	if (const uint32_t align = GetBlockAlign())
		bytes -= bytes % align;
	return uint32_t(bytes);
}

bool SoundFile::Append(void*, uint64_t, uint8_t) { return false; }

// --- WAVE --------------------------------------------------------------------------------------

const char* WaveFile::Open(RCPtr<IBlock> block)
{
	*this = WaveFile();
	if (!block)
		return kBadWaveFile;
	const uint64_t fileSize = block->GetSize();
	uint8_t header[12];
	if (fileSize < 12 || block->Read(0, header, 12) || !SameFourCC(header, "riff") || !SameFourCC(header + 8, "wave"))
		return kBadWaveFile;

	Format format{};
	int32_t kind = 0;
	uint64_t dataOffset = 0, dataSize = 0;
	// The walk ends once both chunks are known, at a chunk id of zeros and
	// after kMaxWaveChunks: padding after the last chunk would otherwise be
	// read 8 bytes a step.
	bool haveFormat = false;
	for (uint64_t offset = 12, chunks = 0;
		 offset + 8 <= fileSize && !(haveFormat && dataOffset != 0) && chunks < kMaxWaveChunks; ++chunks) {
		uint8_t chunk[8];
		if (block->Read(offset, chunk, 8) || LoadU32(chunk) == 0)
			break;
		const uint32_t size = LoadU32(chunk + 4);
		if (SameFourCC(chunk, "fmt ")) {
			haveFormat = true;
			if (size <= sizeof(Format)) {
				Format read{};
				if (block->Read(offset + 8, &read, size))
					return kBadWaveFile;
				if (read.m_tag == 1) {
					kind = 1;
					format = Format{};
					std::memcpy(&format, &read, std::min<uint32_t>(size, 16));
				} else if (read.m_tag == 0xFFFE) {
					kind = 2;
					format = read;
				}
			}
		} else if (SameFourCC(chunk, "data")) {
			dataOffset = offset + 8;
			dataSize = size;
		}
		// Chunks are padded to an even length: a 5-byte chunk moves the walk by 8 + 5 + 1 = 14.
		offset += 8 + uint64_t(size) + (size & 1);
	}
	if (dataSize == 0 || dataOffset == 0)
		return kBadWaveFile;

	// A frame of no bytes (4-bit mono) has no whole frames to cut to or
	// position on.
	const uint32_t frame = uint32_t(format.m_channels) * format.m_bitsPerSample / 8;
	if (frame == 0)
		return kBadWaveFile;
	const bool pastEnd = dataOffset + dataSize > fileSize;
	if (pastEnd || format.m_blockAlign != frame) {
		// Whole frames of what the file holds.
		if (dataOffset >= fileSize)
			return kBadWaveFile;
		// A data chunk at offset 44 that claims 2000 bytes in a 1047-byte file leaves 1003, cut to
		// 1000 with 4-byte frames.
		const uint64_t available = pastEnd ? fileSize - dataOffset : dataSize;
		dataSize = available - available % frame;
	}
	const int32_t layout = FindWaveLayout(kind, format);
	const uint64_t bitRate = uint64_t(format.m_channels) * format.m_bitsPerSample * format.m_sampleRate;
	// A rate the output cannot play would also give durations of days.
	if (layout == 0 || format.m_sampleRate < platform::kXAudio2MinSampleRate ||
		format.m_sampleRate > platform::kXAudio2MaxSampleRate ||
		bitRate > UINT32_MAX || dataSize > UINT32_MAX || dataOffset > UINT32_MAX)
		return kBadWaveFile;

	// Fields are set only after every check has passed, so a failed Open leaves the object in its
	// empty state, where Read gives 0.
	m_headerKind = kind;
	m_format = format;
	m_dataSize = uint32_t(dataSize);
	m_dataOffset = uint32_t(dataOffset);
	m_bitRate = uint32_t(bitRate);
	// Bytes x 8 bits x 1000 ms over bits per second: 176400 bytes of 44.1 kHz 16-bit stereo, at
	// 1411200 bits per second, last 1000 ms.
	m_durationMs = uint32_t(dataSize * 8000 / bitRate);
	m_block = std::move(block);
	m_layout = layout;
	return nullptr;
}

uint32_t WaveFile::Read(void* buffer, uint32_t position, uint32_t count)
{
	if (!m_block || m_dataSize == 0 || count == 0 || position >= m_dataSize)
		return 0;
	const uint32_t n = std::min(count, m_dataSize - position);
	return m_block->Read(uint64_t(m_dataOffset) + position, buffer, n) ? 0 : n;
}

int32_t WaveFile::BytesToMs(uint32_t bytes)
{
	if (bytes == 0 || m_bitRate == 0)
		return 0;
	if (bytes >= m_dataSize)
		return int32_t(m_durationMs);
	return int32_t(uint64_t(bytes) * 8000 / m_bitRate);
}

uint32_t WaveFile::MsToBytes(int32_t ms)
{
	const uint32_t align = m_format.m_blockAlign;
	if (ms <= 0 || align == 0)
		return 0;
	if (uint32_t(ms) >= m_durationMs)
		return m_dataSize;
	// At 1411200 bits per second, 3 ms is byte 529, cut to 528 with 4-byte frames; starting inside
	// a frame would mix up the channels.
	const uint64_t bytes = uint64_t(m_bitRate) * uint32_t(ms) / 8000;
	return uint32_t(bytes - bytes % align);
}

// --- PCM stream --------------------------------------------------------------------------------

void PcmStream::FreeChunk(Chunk* chunk)
{
	// Bits 0 and 2 mark data the stream owns. Without them the bytes stay the caller's and must
	// outlive the chunk.
	if (chunk->m_flags & 0x5)
		MorFree(chunk->m_data);
	delete chunk;
}

// Serves one reader from a queue that Append may extend meanwhile. Each pass picks a run of bytes
// from the head chunk under the lock and copies it after releasing the lock, so Append does not
// wait for a copy. Close frees chunks too and therefore must not run during a Read.
uint32_t PcmStream::Read(void* buffer, uint32_t position, uint32_t count)
{
	// Follow a caller that re-reads or skips; a move back before the head
	// chunk's start stops at its start.
	const int64_t delta = int64_t(position) - int64_t(m_lastEnd);
	// If the last read ended at 8000 and this one starts at 8200, 200 bytes are skipped.
	m_readPos = uint32_t(std::max<int64_t>(int64_t(m_readPos) + delta, 0));
	m_lastEnd = position + count;

	auto* out = static_cast<uint8_t*>(buffer);
	uint32_t delivered = 0;
	while (delivered < count) {
		const uint8_t* from = nullptr;
		uint32_t n = 0;
		{
			std::lock_guard lock(PcmStreamLock());
			// A position past this chunk carries its remainder into the next one. If the queue
			// empties, the remainder is kept and skips data that arrives later.
			while (m_head && m_head->m_length <= m_readPos) {
				Chunk* done = m_head;
				m_readPos -= uint32_t(done->m_length);
				m_head = done->m_next;
				if (!m_head)
					m_tail = nullptr;
				FreeChunk(done);
			}
			if (m_head) {
				from = m_head->m_data + m_readPos;
				n = uint32_t(std::min<uint64_t>(count - delivered, m_head->m_length - m_readPos));
			}
		}
		if (!from) {
			// Only this reader drops chunks, so the head stays while it copies.
			const uint32_t rest = count - delivered;
			std::memset(out + delivered, 0, rest);
			m_silence += rest;
			// m_readPos does not move for silence, so the next consecutive read starts with the
			// first new byte. With a limit of 8000 and dry reads of 4000, the third one returns 0.
			return m_silenceLimit != 0 && m_silence > m_silenceLimit ? 0 : count;
		}
		std::memcpy(out + delivered, from, n);
		delivered += n;
		m_readPos += n;
		m_silence = 0;
	}
	return count;
}

// On false the data was not queued and still belongs to the caller. The node is allocated before
// the lock is taken, which keeps the locked part short.
bool PcmStream::Append(void* data, uint64_t length, uint8_t flags)
{
	Chunk* chunk = new (std::nothrow) Chunk{static_cast<uint8_t*>(data), length, flags, nullptr};
	if (!chunk)
		return false;
	std::lock_guard lock(PcmStreamLock());
	if (m_tail)
		m_tail->m_next = chunk;
	else
		m_head = chunk;
	m_tail = chunk;
	return true;
}

void PcmStream::Close()
{
	std::lock_guard lock(PcmStreamLock());
	while (m_head) {
		Chunk* next = m_head->m_next;
		FreeChunk(m_head);
		m_head = next;
	}
	m_tail = nullptr;
	m_readPos = 0;
}

int32_t PcmStream::GetFormat()
{
	if (m_channels == 1)
		return m_bitsPerSample == 8 ? sfMono8 : m_bitsPerSample == 16 ? sfMono16 : 0;
	if (m_channels == 2)
		return m_bitsPerSample == 8 ? sfStereo8 : m_bitsPerSample == 16 ? sfStereo16 : 0;
	return 0;
}

// --- Opening -----------------------------------------------------------------------------------

SoundFile* OpenSoundFile(const char* path, SoundFileMaker make)
{
	RCPtr<IBlock> block;
	if (FS::OpenFile(block, path, FS::ofRead))
		return nullptr;
	// A block that exposes a pointer needs no copy. Others below the limit are loaded now, so
	// later reads are served from memory; a failed load fails the open.
	if (!block->GetPtr() && block->GetSize() < kWholeReadLimit && LoadBlockToMemory(block))
		return nullptr;
	SoundFile* file = make();
	if (const char* error = file->Open(block)) {
		delete file;
		if (LogDebug.m_enabled)
			LogDebug.Print("[Sound] OpenSoundFile %s failed: %s", path, error);
		return nullptr;
	}
	return file;
}

SoundFile* FindSoundFile(const char* name)
{
	const size_t length = name ? std::strlen(name) : 0;
	if (length == 0 || length > kMaxSoundNameLength)
		return nullptr;
	// For "click.wav" the order is click.wav.opus, click.wav.wav, then click.wav. A candidate that
	// exists but fails to parse also falls through to the next.
	std::string path(name);
	if (SoundFile* file = OpenSoundFile((path + ".opus").c_str(), MakeSoundFile<OpusFile>))
		return file;
	if (SoundFile* file = OpenSoundFile((path + ".wav").c_str(), MakeSoundFile<WaveFile>))
		return file;
	if (EndsWithNoCase(name, length, ".opus"))
		if (SoundFile* file = OpenSoundFile(name, MakeSoundFile<OpusFile>))
			return file;
	if (EndsWithNoCase(name, length, ".wav"))
		return OpenSoundFile(name, MakeSoundFile<WaveFile>);
	return nullptr;
}

} // namespace MOR
