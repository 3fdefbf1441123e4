/*
 * Checks the readers that turn sound data into PCM: WAVE files, Opus files and streams filled by
 * the caller, then the lookup of sound files by name. The reader tests build their input in
 * memory, while the lookup tests write files to a scratch folder mounted as "Sounds/". Opening
 * returns null on success and an error string otherwise. Reads take a byte offset into the decoded
 * data and return the number of bytes delivered, with 0 at the end.
 */
#include "MOR/sound/soundFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "MOR/memory/crAlloc.h"
#include "tests/MOR/sound/soundTestSupport.h"
#include "tests/scratchFolder.h"
#include "tests/testSupport.h"

namespace {

using test::WaveFormat;

// Opens the bytes as a WAVE file: null when they open, else the error.
std::unique_ptr<MOR::WaveFile> OpenWaveBytes(const std::string& bytes, const char** error)
{
	// The file is returned even when Open fails, so callers have to look at the error before they
	// use it.
	auto file = std::make_unique<MOR::WaveFile>();
	*error = file->Open(test::BlockOf(bytes));
	return file;
}

TEST(WaveFile, HeaderChunksAndLayouts)
{
	// The default format is 16-bit stereo at 44100 Hz, so a frame is 4 bytes and a second 176400.
	const std::string fmt16 = test::WaveChunk("fmt ", test::WaveFmtBody({}));
	struct Case {
		const char* name;
		std::string bytes;
		int32_t layout; // 0: rejected
		// The size expected after the data is cut to whole frames. The frame comes from channels
		// and bits, not from the header's block align: 10 bytes of 16-bit stereo with a block
		// align of 3 still give 8.
		uint32_t size;
	} cases[] = {
		{"stereo 16", test::SimpleWave({}, 400), MOR::sfStereo16, 400},
		{"any case", test::WaveImage(fmt16 + test::WaveChunk("DaTa", std::string(8, 0)), "riff", "wAvE"),
		 MOR::sfStereo16, 8},
		{"odd chunk padded", test::WaveImage(fmt16 + test::WaveChunk("LIST", "abc") + test::WaveChunk("data", "1234")),
		 MOR::sfStereo16, 4},
		// 10 bytes claimed past the end: the 6 there, cut to whole frames.
		{"data past the end", test::WaveImage(fmt16) + "data" + std::string("\x0A\0\0\0", 4) + "123456",
		 MOR::sfStereo16, 4},
		{"block align differs", test::SimpleWave({.blockAlign = 3}, 10), MOR::sfStereo16, 8},
		{"mono 8", test::SimpleWave({.channels = 1, .bits = 8}, 5), MOR::sfMono8, 5},
		{"quad 16", test::SimpleWave({.channels = 4}, 16), MOR::sfQuad16, 16},
		{"extensible 7.1", test::SimpleWave({.tag = 0xFFFE, .channels = 8, .mask = 0x63F}, 32), MOR::sf71_16, 32},
		{"extensible back pair", test::SimpleWave({.tag = 0xFFFE, .mask = 0x30}, 8), MOR::sfBackStereo16, 8},
		{"three channels", test::SimpleWave({.channels = 3}, 12), 0, 0},
		{"stereo 24", test::SimpleWave({.bits = 24}, 12), 0, 0},
		{"5.1 at 8 bits", test::SimpleWave({.tag = 0xFFFE, .channels = 6, .bits = 8, .mask = 0x3F}, 12), 0, 0},
		{"4-bit mono", test::SimpleWave({.channels = 1, .bits = 4, .blockAlign = 1}, 12), 0, 0},
		{"no format", test::WaveImage(test::WaveChunk("data", "1234")), 0, 0},
		{"no data", test::WaveImage(fmt16), 0, 0},
		{"rate 0", test::SimpleWave({.rate = 0}, 4), 0, 0},
		{"rate 1", test::SimpleWave({.rate = 1}, 4), 0, 0},
		{"rate 999", test::SimpleWave({.rate = 999}, 4), 0, 0},
		{"rate 1000", test::SimpleWave({.rate = 1000}, 4), MOR::sfStereo16, 4},
		{"rate 200000", test::SimpleWave({.rate = 200000}, 4), MOR::sfStereo16, 4},
		{"rate 200001", test::SimpleWave({.rate = 200001}, 4), 0, 0},
		{"not RIFF", "RIFX" + test::SimpleWave({}, 4).substr(4), 0, 0},
		{"short", "RIFF", 0, 0},
	};
	for (const Case& c : cases) {
		const char* error = nullptr;
		auto file = OpenWaveBytes(c.bytes, &error);
		// Every rejection gives the same error, so the case name is what tells them apart in a
		// failure.
		if (c.layout == 0) {
			EXPECT_STREQ(error, MOR::kBadWaveFile) << c.name;
			continue;
		}
		// Stops the test here, since format and size mean nothing for a file that did not open.
		ASSERT_EQ(error, nullptr) << c.name;
		EXPECT_EQ(file->GetFormat(), c.layout) << c.name;
		EXPECT_EQ(file->GetSizeBytes(), c.size) << c.name;
	}
}

// The bytes followed by zeros up to a size of its own, counting reads.
class PaddedBlock final : public MOR::IBlock {
public:
	// The size is only a number: a block can claim 4 GiB while holding just the bytes given.
	PaddedBlock(std::string bytes, uint64_t size) : m_bytes(std::move(bytes)), m_size(size) {}
	const char* Read(uint64_t pos, void* dst, uint64_t n) override
	{
		// Counted before the range check, so failed reads count too.
		++m_reads;
		if (pos + n > m_size)
			return "past the end";
		auto* out = static_cast<char*>(dst);
		for (uint64_t i = 0; i < n; ++i)
			out[i] = pos + i < m_bytes.size() ? m_bytes[pos + i] : 0;
		return nullptr;
	}
	const char* Write(uint64_t, const void*, uint64_t) override { return "read only"; }
	uint64_t GetSize() override { return m_size; }
	const char* SetSize(uint64_t) override { return "read only"; }
	const char* Flush(bool) override { return nullptr; }
	// With no pointer to offer, the contents can only be had through Read, where each access is
	// counted.
	void* GetPtr() override { return nullptr; }
	int m_reads = 0;

private:
	std::string m_bytes;
	uint64_t m_size;
};

TEST(WaveFile, TheChunkWalkStopsAtPaddingAndAfterItsChunks)
{
	const std::string fmt = test::WaveChunk("fmt ", test::WaveFmtBody({}));
	const std::string data = test::WaveChunk("data", "1234");
	const std::string junk = test::WaveChunk("JUNK", "");
	std::string manyJunk;
	// An empty chunk is just its 8-byte header, so these take 800000 bytes. The data chunk behind
	// them is valid, yet the walk has to give up before it gets there.
	for (int i = 0; i < 100000; ++i)
		manyJunk += junk;
	struct Case {
		const char* name;
		std::string bytes;
		bool opens;
	} cases[] = {
		{"zeros after the data", test::WaveImage(fmt + data), true},
		{"zeros before the data", test::WaveImage(fmt), false},
		{"empty chunks without end", test::WaveImage(fmt + manyJunk + data), false},
	};
	for (const Case& c : cases) {
		// The raw pointer is kept to read the counter after Open; the RCPtr on the next line owns
		// the block and keeps it alive until then.
		auto* padded = new PaddedBlock(c.bytes, uint64_t(1) << 32);
		MOR::RCPtr<MOR::IBlock> block = padded;
		MOR::WaveFile file;
		EXPECT_EQ(file.Open(block) == nullptr, c.opens) << c.name;
		// Far below what a full walk would need: one read per header would be over 100000 for the
		// junk chunks, and about 537 million for 4 GiB of zeros taken 8 bytes at a time.
		EXPECT_LT(padded->m_reads, 2000) << c.name;
	}
}

TEST(WaveFile, ReadsAndConvertsTimes)
{
	std::string bytes = test::SimpleWave({}, 176400); // one second
	// The data is the last chunk, so its start is found by counting back from the end.
	const size_t data = bytes.size() - 176400;
	for (size_t i = 0; i < 176400; ++i)
		bytes[data + i] = char(i * 7);
	const char* error = nullptr;
	auto file = OpenWaveBytes(bytes, &error);
	ASSERT_EQ(error, nullptr);
	EXPECT_EQ(file->GetDurationMs(), 1000);
	// 1 ms is 176.4 bytes, rounded down to 44 whole frames, or 176 bytes.
	EXPECT_EQ(file->MsToBytes(1), 176u);
	EXPECT_EQ(file->MsToBytes(0), 0u);
	// A time past the end gives the size of the data.
	EXPECT_EQ(file->MsToBytes(5000), 176400u);
	EXPECT_EQ(file->BytesToMs(176400), 1000);
	EXPECT_EQ(file->BytesToMs(1764), 10);
	EXPECT_EQ(file->GetBlockAlign(), 4u);
	EXPECT_EQ(file->GetFrameSize(), 4);

	char out[8];
	EXPECT_EQ(file->Read(out, 176396, 8), 4u) << "cut at the end of the data";
	EXPECT_EQ(std::memcmp(out, bytes.data() + data + 176396, 4), 0);
	EXPECT_EQ(file->Read(out, 176400, 8), 0u);
	EXPECT_EQ(file->Read(out, 0, 0), 0u);
	file->Close();
	// A closed file reads as empty; the call stays valid.
	EXPECT_EQ(file->Read(out, 0, 8), 0u);
}

TEST(OpusFile, DecodesToFloatAt48k)
{
	auto file = std::make_unique<MOR::OpusFile>();
	ASSERT_EQ(file->Open(test::BlockOf(test::EncodeOpus(1, 1000))), nullptr);
	EXPECT_EQ(file->GetFormat(), MOR::sfMonoFloat);
	EXPECT_EQ(file->GetSampleRate(), 48000u);
	EXPECT_EQ(file->GetBitsPerSample(), 32u);
	// One second of mono float: 48000 samples of 4 bytes.
	EXPECT_EQ(file->GetSizeBytes(), 192000u);
	EXPECT_EQ(file->GetDurationMs(), 1000);
	EXPECT_EQ(file->MsToBytes(500), 96000u);
	EXPECT_EQ(file->BytesToMs(96000), 500);

	std::vector<float> pcm(4800);
	// The offset counts decoded bytes, so this starts at 500 ms and reads 100 ms.
	EXPECT_EQ(file->Read(pcm.data(), 96000, 4800 * 4), 4800u * 4);
	// Opus is lossy, so the samples are not compared with the source; a clear peak is enough to
	// rule out silence.
	float peak = 0;
	for (float v : pcm)
		peak = std::max(peak, std::fabs(v));
	EXPECT_GT(peak, 0.1f) << "the tone, decoded";
	EXPECT_EQ(file->Read(pcm.data(), 191996, 4800 * 4), 4u) << "the last sample";
	EXPECT_EQ(file->Read(pcm.data(), 192000, 16), 0u);

	auto stereo = std::make_unique<MOR::OpusFile>();
	ASSERT_EQ(stereo->Open(test::BlockOf(test::EncodeOpus(2, 100))), nullptr);
	EXPECT_EQ(stereo->GetFormat(), MOR::sfStereoFloat);
	EXPECT_EQ(stereo->GetBlockAlign(), 8u);
}

TEST(OpusFile, RefusesWhatItCannotPlay)
{
	const std::string unmapped = test::EncodeOpus(2, 100, 255);
	// An empty result would fail as unparsable instead and never reach the check for the
	// unsupported type.
	ASSERT_FALSE(unmapped.empty());
	std::string noise(4000, '\0');
	// Computed from the index, so the noise is the same on every run.
	for (size_t i = 0; i < noise.size(); ++i)
		noise[i] = char(i * 2654435761u >> 13);
	std::string cut = test::EncodeOpus(1, 100).substr(0, 30);
	struct Case {
		const char* name;
		std::string bytes;
		const char* error;
	} cases[] = {
		{"family 255", unmapped, MOR::kOpusTypeUnsupported},
		{"random bytes", noise, MOR::kOpusParseFailed},
		{"empty", "", MOR::kOpusParseFailed},
	};
	for (const Case& c : cases) {
		MOR::OpusFile file;
		EXPECT_STREQ(file.Open(test::BlockOf(c.bytes)), c.error) << c.name;
		char out[16];
		// A refused file must still take a Read and deliver nothing.
		EXPECT_EQ(file.Read(out, 0, sizeof out), 0u) << c.name;
	}
	MOR::OpusFile file;
	// Only the failure is checked here, not which error it gives.
	EXPECT_NE(file.Open(test::BlockOf(cut)), nullptr) << "a header cut short";
}

TEST(PcmStream, PlaysChunksThenSilenceUntilItsLimit)
{
	// The arguments are rate, bits, channels and a limit in bytes, where 0 means no limit.
	MOR::PcmStream endless(22050, 16, 1, 0);
	EXPECT_EQ(endless.GetFormat(), MOR::sfMono16);
	char bytes[6] = {1, 2, 3, 4, 5, 6};
	// The last argument settles ownership: with 0 the stream must not free the memory, which is a
	// stack array here.
	ASSERT_TRUE(endless.Append(bytes, 4, 0));
	// Comes from MorMalloc because the stream takes it over; the test must not free it.
	char* owned = static_cast<char*>(MorMalloc(2));
	owned[0] = 7;
	owned[1] = 8;
	ASSERT_TRUE(endless.Append(owned, 2, 1)); // the stream frees it
	char out[8];
	ASSERT_EQ(endless.Read(out, 0, 3), 3u);
	EXPECT_EQ(std::string(out, 3), std::string("\1\2\3"));
	ASSERT_EQ(endless.Read(out, 1, 2), 2u) << "a caller that re-reads is followed";
	EXPECT_EQ(std::string(out, 2), std::string("\2\3"));
	// Six bytes were appended: 1 to 4, then 7 and 8. From offset 3 that leaves 4, 7 and 8 (octal
	// 10), and the fourth byte is silence.
	ASSERT_EQ(endless.Read(out, 3, 4), 4u) << "across chunks, then silence";
	EXPECT_EQ(std::string(out, 4), std::string("\4\7\10\0", 4));
	for (int i = 0; i < 100; ++i)
		ASSERT_EQ(endless.Read(out, 7 + i * 8, 8), 8u) << "no limit: never ends";

	MOR::PcmStream limited(22050, 8, 2, 10);
	EXPECT_EQ(limited.GetFormat(), MOR::sfStereo8);
	// Nothing has been appended yet, but silence counts towards the limit as well: 8 + 2 bytes use
	// up the 10.
	EXPECT_EQ(limited.Read(out, 0, 8), 8u);
	EXPECT_EQ(limited.Read(out, 8, 2), 2u) << "exactly the limit";
	EXPECT_EQ(limited.Read(out, 10, 1), 0u) << "past the limit";
	ASSERT_TRUE(limited.Append(bytes, 2, 0));
	EXPECT_EQ(limited.Read(out, 0, 2), 2u) << "a move back before the chunk stops at its start";
	EXPECT_EQ(std::string(out, 2), std::string("\1\2"));

	// Format 0 stands for a layout that is not supported, here 24 bits.
	EXPECT_EQ(MOR::PcmStream(8000, 24, 1, 0).GetFormat(), 0);
	// A stream without a limit reports the largest int32_t as its length.
	EXPECT_EQ(endless.GetDurationMs(), 0x7FFFFFFF);
	EXPECT_TRUE(endless.IsInMemory());
}

class SoundFileMountTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		// Clears mounts left by other tests, so that names resolve in the scratch folder alone.
		FS::UnmountAll();
		MOR::RCPtr<FS::CWinFS> native = new FS::CWinFS();
		ASSERT_EQ(FS::Mount("Sounds/", FS::mfWrite, "", native, m_folder.Path().c_str()), nullptr);
	}
	// Runs before m_folder is destroyed, so the mount is gone before the folder object it was made
	// from.
	void TearDown() override { FS::UnmountAll(); }
	test::ScratchFolder m_folder{"mirt-sound"};
};

TEST_F(SoundFileMountTest, FindsOpusBeforeWave)
{
	m_folder.Put("both.opus", test::EncodeOpus(1, 100));
	m_folder.Put("both.wav", test::SimpleWave({}, 40));
	m_folder.Put("wave.wav", test::SimpleWave({}, 40));
	m_folder.Put("named.WAV", test::SimpleWave({}, 40));
	struct Case {
		std::string name;
		// The layout also shows which file was opened: the Opus files here decode to mono float,
		// the WAVE files to 16-bit stereo. "Sounds/both" matches both and must give the Opus one.
		int32_t layout; // 0: nothing found
	} cases[] = {
		{"Sounds/both", MOR::sfMonoFloat},
		{"Sounds/wave", MOR::sfStereo16},
		{"Sounds/both.opus", MOR::sfMonoFloat},
		{"Sounds/named.WAV", MOR::sfStereo16},
		{"Sounds/missing", 0},
		{"", 0},
		{"Sounds/" + std::string(496, 'x'), 0}, // 503 characters
	};
	for (const Case& c : cases) {
		// The caller owns the file returned, hence the unique_ptr.
		std::unique_ptr<MOR::SoundFile> file(MOR::FindSoundFile(c.name.c_str()));
		EXPECT_EQ(file ? file->GetFormat() : 0, c.layout) << c.name;
	}
	EXPECT_EQ(MOR::FindSoundFile(nullptr), nullptr);
}

TEST_F(SoundFileMountTest, AFailedOpenIsLoggedOnDebug)
{
	// A RIFF header with no chunks after it: the file exists and can be read, but parsing it
	// fails.
	m_folder.Put("bad.wav", "RIFF0000WAVE");
	test::LogCapture log;
	EXPECT_EQ(MOR::OpenSoundFile("Sounds/bad.wav", MOR::MakeSoundFile<MOR::WaveFile>), nullptr);
	EXPECT_NE(log.TakeLines().find("[Sound] OpenSoundFile Sounds/bad.wav failed: WR_BADWAVEFILE"), std::string::npos);
	EXPECT_EQ(MOR::OpenSoundFile("Sounds/none.wav", MOR::MakeSoundFile<MOR::WaveFile>), nullptr);
	// TakeLines also empties the log, so the line from bad.wav is not seen again here.
	EXPECT_EQ(log.TakeLines(), "") << "a missing file is no failure to report";
}

} // namespace
