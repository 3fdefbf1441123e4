// libFuzzer target of the sound file readers (built by tools/fuzz): WAVE and
// Opus files and the sound metadata file. The first byte picks the reader;
// an opened file is read through and its times converted.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "MOR/sound/soundFile.h"
#include "MOR/sound/soundMetadata.h"
#include "fuzz/fuzzBlocks.h"
#include "fuzz/fuzzSeeds.h"

namespace {

// Appends the low bytes of value, lowest first: 22050 is 0x5622 and in four bytes becomes 22 56 00
// 00. bytes may be at most 4, since a 32-bit value can't be shifted further.
void PutSoundFuzzLE(std::string& out, uint32_t value, int bytes)
{
	for (int i = 0; i < bytes; ++i)
		out.push_back(char(value >> (8 * i)));
}

std::string SoundFuzzWave()
{
	std::string fmt = "fmt ";
	PutSoundFuzzLE(fmt, 16, 4);
	for (uint32_t v : {1u, 2u})
		PutSoundFuzzLE(fmt, v, 2);
	PutSoundFuzzLE(fmt, 22050, 4);
	// Two channels of 16 bits make a 4-byte frame, so the byte rate is 22050 * 4 = 88200, and the
	// 64 data bytes below are 16 frames.
	PutSoundFuzzLE(fmt, 22050 * 4, 4);
	PutSoundFuzzLE(fmt, 4, 2);
	PutSoundFuzzLE(fmt, 16, 2);
	std::string data = "data";
	PutSoundFuzzLE(data, 64, 4);
	data.append(64, '\x20');
	std::string out = "RIFF";
	// The RIFF size counts what follows it: 4 for "WAVE", 24 for the fmt chunk and 72 for the data
	// chunk, 100 in all. The zero byte put in front picks WaveFile.
	PutSoundFuzzLE(out, uint32_t(4 + fmt.size() + data.size()), 4);
	return std::string(1, '\0') + out + "WAVE" + fmt + data;
}

std::string SoundFuzzMetadata()
{
	// The length is explicit because the literal holds zero bytes. The leading 2 picks the
	// metadata reader, and the 5 written next is the length of "a.wav".
	std::string out("\2smtd\1\0\0\0", 9);
	PutSoundFuzzLE(out, 5, 4);
	out += "a.wav";
	for (uint32_t v : {50u, 1000u, 2u, 100u, 32767u})
		PutSoundFuzzLE(out, v, 4);
	return out;
}

void ExerciseSoundFile(std::unique_ptr<MOR::SoundFile> file, const uint8_t* data, size_t size)
{
	if (file->Open(fuzz::BlockOf(data, size)))
		return;
	std::vector<uint8_t> buffer(4096);
	const uint32_t total = file->GetSizeBytes();
	uint32_t position = 0;
	// The 64-read limit bounds a run at 256 KB, however large a size the header claims, and a read
	// of 0 bytes ends the loop since position would no longer move.
	for (int reads = 0; position < total && reads < 64; ++reads) {
		const uint32_t n = file->Read(buffer.data(), position, uint32_t(buffer.size()));
		if (n == 0)
			break;
		position += n;
	}
	// Both conversions are also tried outside the file's range: one byte past the end, a negative
	// time and the largest time.
	for (uint32_t bytes : {0u, 1u, total / 2, total, total + 1})
		file->BytesToMs(bytes);
	for (int32_t ms : {-1, 0, 1, file->GetDurationMs() / 2, file->GetDurationMs(), 0x7FFFFFFF})
		file->MsToBytes(ms);
	file->Close();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	fuzz::WriteSeeds({{"wave", SoundFuzzWave()}, {"metadata", SoundFuzzMetadata()}});
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	if (size == 0)
		return 0;
	const uint8_t mode = data[0] % 3;
	if (mode == 0)
		ExerciseSoundFile(std::make_unique<MOR::WaveFile>(), data + 1, size - 1);
	else if (mode == 1)
		ExerciseSoundFile(std::make_unique<MOR::OpusFile>(), data + 1, size - 1);
	else {
		MOR::ReadSoundMetadata(data + 1, size - 1);
		// The metadata outlives the call that reads it, so it is dropped here to keep one input
		// from affecting the next.
		MOR::ClearSoundMetadata();
	}
	return 0;
}
