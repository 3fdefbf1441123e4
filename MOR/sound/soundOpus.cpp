// Ogg Opus files through opusfile, read from a block at a position of its own.
#include <opusfile.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "MOR/sound/soundFile.h"

namespace MOR {

namespace {

// Values per op_read_float call: 120 ms of 48 kHz stereo.
constexpr int kMaxReadValues = 11520;

OggOpusFile* Decoder(void* decoder) { return static_cast<OggOpusFile*>(decoder); }

// The decoder's read callback. It hands out at most the bytes left: a request for 64 at position
// 90 of a 100-byte block gives 10, and the position moves by what was delivered.
int ReadSource(void* stream, unsigned char* buffer, int count)
{
	auto* source = static_cast<OpusFile::Source*>(stream);
	if (!source->m_block || !buffer || count <= 0)
		return 0;
	const int64_t size = int64_t(source->m_block->GetSize());
	if (source->m_position >= size)
		return 0;
	const int64_t n = std::min<int64_t>(size - source->m_position, count);
	if (source->m_block->Read(uint64_t(source->m_position), buffer, uint64_t(n)))
		return 0;
	source->m_position += n;
	return int(n);
}

int SeekSource(void* stream, opus_int64 offset, int whence)
{
	auto* source = static_cast<OpusFile::Source*>(stream);
	if (!source->m_block)
		return -1;
	const int64_t size = int64_t(source->m_block->GetSize());
	int64_t base = 0;
	if (whence == SEEK_CUR)
		base = source->m_position;
	else if (whence == SEEK_END)
		base = size;
	else if (whence != SEEK_SET)
		return -1;
	// The first test keeps the sum from overflowing, as base is not negative. A position past the
	// end is accepted, and ReadSource then delivers 0 bytes.
	if (offset > INT64_MAX - base || base + offset < 0)
		return -1;
	source->m_position = base + offset;
	return 0;
}

opus_int64 TellSource(void* stream) { return static_cast<OpusFile::Source*>(stream)->m_position; }

int CloseSource(void* stream)
{
	// op_free calls this, which drops the reference to the block.
	auto* source = static_cast<OpusFile::Source*>(stream);
	source->m_block = nullptr;
	source->m_position = 0;
	return 0;
}

constexpr OpusFileCallbacks kSourceCallbacks = {ReadSource, SeekSource, TellSource, CloseSource};

int32_t FloatLayout(int channels)
{
	switch (channels) {
	case 1: return sfMonoFloat;
	case 2: return sfStereoFloat;
	case 4: return sfQuadFloat;
	case 6: return sf51Float;
	default: return 0;
	}
}

// The mapping family of the identification header on the stream's first
// page, -1 when the page is no Opus header. opusfile refuses families it
// cannot decode (255: channels without a mapping) before their header can
// be asked, so the family is read from the page itself.
int IdHeaderFamily(IBlock* block)
{
	// Room for the longest start that matters: the fixed page header of 27 bytes, up to 255
	// segment sizes and the 19-byte Opus header.
	uint8_t page[27 + 255 + 19];
	const uint64_t size = std::min<uint64_t>(block->GetSize(), sizeof page);
	if (size < 27 || block->Read(0, page, size) || std::memcmp(page, "OggS", 4) != 0)
		return -1;
	// Byte 26 is the number of segment sizes that precede the packet. With one segment the packet
	// starts at 28 and its mapping family is byte 46.
	const size_t packet = 27 + size_t(page[26]);
	if (packet + 19 > size || std::memcmp(page + packet, "OpusHead", 8) != 0)
		return -1;
	return page[packet + 18];
}

} // namespace

const char* OpusFile::Open(RCPtr<IBlock> block)
{
	// Closing first lets one object open several files in turn. The decoder keeps the address of
	// m_source, so the object must not move while a file is open.
	Close();
	m_source.m_block = std::move(block);
	m_source.m_position = 0;
	int error = 0;
	OggOpusFile* decoder = op_open_callbacks(&m_source, &kSourceCallbacks, nullptr, 0, &error);
	if (!decoder) {
		// After a failed open opusfile does not call the close callback, so the block is still
		// here for the header check and has to be dropped by hand.
		const bool unmapped = error == OP_EIMPL && m_source.m_block && IdHeaderFamily(m_source.m_block) == 255;
		m_source.m_block = nullptr;
		if (unmapped)
			return kOpusTypeUnsupported;
		return error == OP_EBADTIMESTAMP || error == OP_ENOTFORMAT || error == OP_EREAD ? kOpusParseFailed
																						   : kOpusOpenFailed;
	}
	m_decoder = decoder;
	m_link = op_current_link(decoder);
	const OpusHead* head = op_head(decoder, m_link);
	m_channels = uint32_t(head->channel_count);
	if (head->mapping_family == 255) {
		Close();
		return kOpusTypeUnsupported;
	}
	if (head->mapping_family == 0 || head->mapping_family == 1)
		m_layout = FloatLayout(head->channel_count);
	// A negative total is an error and counts as length 0. Opus decodes at 48 kHz, so 480000
	// samples per channel are 10000 ms, and in stereo floats 3840000 bytes. Both results are
	// capped to fit their fields.
	const int64_t total = std::max<int64_t>(op_pcm_total(decoder, -1), 0);
	m_sizeBytes = uint32_t(std::min<int64_t>(total * m_channels * 4, UINT32_MAX));
	m_durationMs = int32_t(std::min<int64_t>(total / 48, INT32_MAX));
	return nullptr;
}

uint32_t OpusFile::Read(void* buffer, uint32_t position, uint32_t count)
{
	if (!m_decoder || !buffer || count == 0 || position >= m_sizeBytes || m_channels == 0)
		return 0;
	// Positions and counts are bytes of decoded floats. The start is rounded down to a whole
	// frame: in stereo, byte 20 reads from frame 2, which is byte 16.
	const uint32_t frame = m_channels * 4;
	if (op_pcm_seek(Decoder(m_decoder), position / frame) != 0)
		return 0;
	auto* out = static_cast<float*>(buffer);
	uint32_t delivered = 0;
	while (delivered < count) {
		const int values = int(std::min<uint32_t>((count - delivered) / 4, kMaxReadValues));
		if (values <= 0)
			break;
		// One call may return less than asked, so the loop goes on until the count is met, the
		// stream ends or decoding fails. The result counts samples per channel, hence the
		// multiplication by the frame size.
		const int samples = op_read_float(Decoder(m_decoder), out + delivered / 4, values, nullptr);
		if (samples <= 0)
			break;
		delivered += uint32_t(samples) * frame;
	}
	return delivered;
}

void OpusFile::Close()
{
	// Works with nothing open as well; the source is then reset by the lines after this block.
	if (m_decoder) {
		op_free(Decoder(m_decoder)); // closes the source
		m_decoder = nullptr;
	}
	m_source.m_block = nullptr;
	m_source.m_position = 0;
}

int32_t OpusFile::BytesToMs(uint32_t bytes)
{
	if (!m_decoder || m_channels == 0)
		return 0;
	// Answers by seeking and asking the decoder where it landed, so the call moves the decoding
	// position. Read is not disturbed, because it seeks before it decodes. A position that cannot
	// be reached gives 0.
	const uint32_t frame = m_channels * 4;
	if (op_pcm_seek(Decoder(m_decoder), bytes / frame) != 0)
		return 0;
	return SoundFile::BytesToMs(uint32_t(op_pcm_tell(Decoder(m_decoder)) * frame));
}

uint32_t OpusFile::MsToBytes(int32_t ms)
{
	if (!m_decoder || m_channels == 0)
		return 0;
	const uint32_t frame = m_channels * 4;
	const uint32_t bytes = SoundFile::MsToBytes(ms);
	if (op_pcm_seek(Decoder(m_decoder), bytes / frame) != 0)
		return 0;
	return uint32_t(op_pcm_tell(Decoder(m_decoder)) * frame);
}

} // namespace MOR
