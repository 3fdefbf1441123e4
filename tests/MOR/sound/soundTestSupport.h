// Fixtures of the sound tests: WAVE images built in memory, Opus files
// encoded at test time, and sound libraries of probe sounds.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "MOR/sound/soundLib.h"
#include "MOR/streams/crBlock.h"

namespace test {

// A sound library whose sounds are TSound, counted as the base library
// counts its own.
template <class TSound>
class ProbeSoundLib final : public MOR::SoundLib {
public:
	MOR::Sound* CreateSound(const char* name, VEX::SoundType* type, VEX::SoundBank* bank, int32_t offset,
							uint32_t flags, MOR::SoundFile* file) override
	{
		MOR::CountCreatedSound(type);
		return new TSound(name, type, bank, offset, flags, file);
	}
};

inline void PutLE(std::string& out, uint32_t value, int bytes)
{
	for (int i = 0; i < bytes; ++i)
		out.push_back(char(value >> (8 * i)));
}

inline std::string WaveChunk(const char* id, const std::string& body, bool pad = true)
{
	std::string chunk(id, 4);
	PutLE(chunk, uint32_t(body.size()), 4);
	chunk += body;
	if (pad && body.size() % 2)
		chunk.push_back('\0');
	return chunk;
}

struct WaveFormat {
	uint16_t tag = 1;
	uint16_t channels = 2;
	uint32_t rate = 44100;
	uint16_t bits = 16;
	uint32_t mask = 0; // extensible only
	int32_t blockAlign = -1; // -1: channels x bits / 8
};

inline std::string WaveFmtBody(const WaveFormat& f)
{
	const uint16_t align = f.blockAlign >= 0 ? uint16_t(f.blockAlign) : uint16_t(f.channels * f.bits / 8);
	std::string body;
	PutLE(body, f.tag, 2);
	PutLE(body, f.channels, 2);
	PutLE(body, f.rate, 4);
	PutLE(body, f.rate * align, 4);
	PutLE(body, align, 2);
	PutLE(body, f.bits, 2);
	if (f.tag == 0xFFFE) {
		PutLE(body, 22, 2);
		PutLE(body, f.bits, 2);
		PutLE(body, f.mask, 4);
		body.append(16, '\x01');
	}
	return body;
}

// "RIFF" size "WAVE" and the chunks.
inline std::string WaveImage(const std::string& chunks, const char* riff = "RIFF", const char* wave = "WAVE")
{
	std::string out(riff, 4);
	PutLE(out, uint32_t(chunks.size() + 4), 4);
	out.append(wave, 4);
	return out + chunks;
}

inline std::string SimpleWave(const WaveFormat& f, size_t dataBytes)
{
	return WaveImage(WaveChunk("fmt ", WaveFmtBody(f)) + WaveChunk("data", std::string(dataBytes, '\x11')));
}

inline MOR::RCPtr<MOR::IBlock> BlockOf(const std::string& bytes)
{
	MOR::RCPtr<MOR::IBlock> block = new MOR::CMemBlock();
	block->SetSize(bytes.size());
	block->Write(0, bytes.data(), bytes.size());
	return block;
}

// An Ogg Opus file of a tone: ms milliseconds at 48 kHz; empty when the
// encoder refuses. Family 255 files carry their channels unmapped
// (soundOpusFixture.cpp).
std::string EncodeOpus(int channels, int ms, int family = 0);

} // namespace test
