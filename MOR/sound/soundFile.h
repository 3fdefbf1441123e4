// Sound files: the PCM source of one playing sound. A file opens a byte
// block, reports its PCM format, converts between milliseconds and byte
// positions and reads PCM bytes at a byte position. WAVE files carry integer
// PCM, Opus files decode to 32-bit float at 48 kHz, and a PCM stream is a
// queue of chunks that grows while it plays (recorded voice). Files are read
// through the mounts, so sounds may live in folders or packs.
#pragma once
#include <cstdint>

#include "MOR/memory/crRefCounted.h"
#include "MOR/streams/crBlock.h"

namespace MOR {

// Open errors.
inline constexpr char kBadWaveFile[] = "WR_BADWAVEFILE";
inline constexpr char kOpusParseFailed[] = "OPUS_FILE_PARSE_FAILED";
inline constexpr char kOpusOpenFailed[] = "OPUS_FILE_OPEN_FAILED";
inline constexpr char kOpusTypeUnsupported[] = "OPUS_TYPE_UNSUPPORTED";

// Channel layouts; 0 is none.
enum ESoundFormat : int32_t {
	sfMono4 = 1,
	sfMono8 = 2,
	sfMono16 = 3,
	sfMonoFloat = 4,
	sfStereo4 = 5,
	sfStereo8 = 6,
	sfStereo16 = 7,
	sfStereoFloat = 8,
	sfBackStereo16 = 9,
	sfQuad16 = 10,
	sfQuadFloat = 11,
	sf51_16 = 12,
	sf51Float = 13,
	sf7Ch16 = 14,
	sf71_16 = 15,
};

class SoundFile {
public:
	virtual ~SoundFile() = default;
	// Takes the source block and parses the header: null or an error text.
	virtual const char* Open(RCPtr<IBlock> block) = 0;
	// Copies PCM bytes from the byte position: the bytes delivered, 0 at the end.
	virtual uint32_t Read(void* buffer, uint32_t position, uint32_t count) = 0;
	virtual void Close() = 0;
	virtual int32_t BytesToMs(uint32_t bytes);
	// On a whole frame.
	virtual uint32_t MsToBytes(int32_t ms);
	virtual int32_t GetDurationMs() = 0;
	virtual uint32_t GetSampleRate() = 0;
	virtual uint32_t GetBitsPerSample() = 0;
	virtual uint32_t GetBlockAlign() { return GetChannels() * GetBitsPerSample() / 8; }
	virtual uint32_t GetSizeBytes() = 0;
	// The source exposes its bytes directly.
	virtual bool IsInMemory() { return false; }
	virtual int32_t GetFormat() = 0;
	virtual uint32_t GetChannels() = 0;
	uint16_t GetFrameSize() { return uint16_t(GetBlockAlign()); }
	// Adds PCM bytes to a growing stream (flags bit 0 or 2: the stream frees
	// the bytes with MorFree); false for files.
	virtual bool Append(void* data, uint64_t length, uint8_t flags);
};

// RIFF/WAVE with integer PCM.
class WaveFile final : public SoundFile {
public:
	// The format chunk as stored (40 bytes; a plain PCM chunk fills 16).
	struct Format {
		uint16_t m_tag;
		uint16_t m_channels;
		uint32_t m_sampleRate;
		uint32_t m_bytesPerSecond;
		uint16_t m_blockAlign;
		uint16_t m_bitsPerSample;
		uint16_t m_extensionSize;
		uint16_t m_validBits;
		uint32_t m_channelMask;
		uint8_t m_subFormat[16];
	};
	static_assert(sizeof(Format) == 40);

	const char* Open(RCPtr<IBlock> block) override;
	uint32_t Read(void* buffer, uint32_t position, uint32_t count) override;
	void Close() override { m_block = nullptr; }
	int32_t BytesToMs(uint32_t bytes) override;
	uint32_t MsToBytes(int32_t ms) override;
	int32_t GetDurationMs() override { return int32_t(m_durationMs); }
	uint32_t GetSampleRate() override { return m_format.m_sampleRate; }
	uint32_t GetBitsPerSample() override { return m_format.m_bitsPerSample; }
	uint32_t GetSizeBytes() override { return m_dataSize; }
	bool IsInMemory() override { return m_block && m_block->GetPtr(); }
	int32_t GetFormat() override { return m_layout; }
	uint32_t GetChannels() override { return m_format.m_channels; }

private:
	int32_t m_headerKind = 0; // 1 plain PCM, 2 extensible
	Format m_format{};
	uint32_t m_dataSize = 0;
	uint32_t m_dataOffset = 0;
	uint32_t m_bitRate = 0; // bits per second
	uint32_t m_durationMs = 0;
	RCPtr<IBlock> m_block;
	int32_t m_layout = 0;
};

// Ogg Opus, decoded to float.
class OpusFile final : public SoundFile {
public:
	~OpusFile() override { Close(); }
	const char* Open(RCPtr<IBlock> block) override;
	uint32_t Read(void* buffer, uint32_t position, uint32_t count) override;
	void Close() override;
	int32_t BytesToMs(uint32_t bytes) override;
	uint32_t MsToBytes(int32_t ms) override;
	int32_t GetDurationMs() override { return m_durationMs; }
	uint32_t GetSampleRate() override { return 48000; }
	uint32_t GetBitsPerSample() override { return 32; }
	uint32_t GetBlockAlign() override { return m_channels * 4; }
	uint32_t GetSizeBytes() override { return m_sizeBytes; }
	int32_t GetFormat() override { return m_layout; }
	uint32_t GetChannels() override { return m_channels; }

	// The decoder's read source: the block and a read position.
	struct Source {
		RCPtr<IBlock> m_block;
		int64_t m_position = 0;
	};

private:
	void* m_decoder = nullptr; // OggOpusFile
	Source m_source;
	int32_t m_layout = 0;
	uint32_t m_channels = 0;
	int32_t m_durationMs = 0;
	int32_t m_link = 0;
	uint32_t m_sizeBytes = 0;
};

// PCM chunks queued while the sound plays; after the queue runs dry it reads
// as silence, and ends after more than the silence limit (0: never).
class PcmStream final : public SoundFile {
public:
	PcmStream(uint32_t sampleRate, uint16_t bitsPerSample, uint16_t channels, uint32_t silenceLimit)
		: m_sampleRate(sampleRate), m_silenceLimit(silenceLimit), m_bitsPerSample(bitsPerSample), m_channels(channels)
	{
	}
	~PcmStream() override { Close(); }
	const char* Open(RCPtr<IBlock>) override { return nullptr; }
	uint32_t Read(void* buffer, uint32_t position, uint32_t count) override;
	void Close() override;
	int32_t BytesToMs(uint32_t) override { return 0; }
	uint32_t MsToBytes(int32_t) override { return 0; }
	int32_t GetDurationMs() override { return 0x7FFFFFFF; }
	uint32_t GetSampleRate() override { return m_sampleRate; }
	uint32_t GetBitsPerSample() override { return m_bitsPerSample; }
	uint32_t GetSizeBytes() override { return 0x7FFFFFFF; }
	bool IsInMemory() override { return true; }
	int32_t GetFormat() override;
	uint32_t GetChannels() override { return m_channels; }
	bool Append(void* data, uint64_t length, uint8_t flags) override;

private:
	struct Chunk {
		uint8_t* m_data;
		uint64_t m_length;
		uint8_t m_flags;
		Chunk* m_next;
	};
	static void FreeChunk(Chunk* chunk);

	uint32_t m_readPos = 0;  // inside the head chunk
	uint32_t m_lastEnd = 0;  // where the previous read ended
	Chunk* m_head = nullptr; // guarded by the process-wide stream lock
	Chunk* m_tail = nullptr;
	uint32_t m_sampleRate;
	uint32_t m_silenceLimit; // bytes; 0: none
	uint32_t m_silence = 0;  // delivered since data last arrived
	uint16_t m_bitsPerSample;
	uint16_t m_channels;
};

using SoundFileMaker = SoundFile* (*)();
template <class T>
SoundFile* MakeSoundFile()
{
	return new T;
}

// Opens the path through the mounts as a file of the kind; null on failure
// (logged on "Debug").
SoundFile* OpenSoundFile(const char* path, SoundFileMaker make);
// A sound by its name without extension: name.opus, then name.wav, then the
// name itself when it ends in ".opus" or ".wav". Null when none opens.
SoundFile* FindSoundFile(const char* name);

} // namespace MOR
