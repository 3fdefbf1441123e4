/*
 * Runs the XAudio2 output library mostly over a fake engine that records the buffers, volumes and
 * calls of each voice, and at the end over the real engine with SDL2's dummy and disk drivers. In
 * the fixture a sound goes through MOR::StartSound, then its voice task is run, and the test looks
 * at the newest source voice to see what arrived. Tests end the queued buffers by hand, which lets
 * the task refill them or a stopped sound be released. The output state is a single instance, so
 * one library must be shut down before the next is set up, and the sounds must be gone before
 * their library.
 */
#include "MOR/sound/soundXAudio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "MOR/core/crDebug.h"
#include "MOR/sound/soundFile.h"
#include "MOR/sound/geSound.h"
#include "MOR/core/appConfig.h"
#include "platform/module.h"
#include "tests/MOR/sound/soundTestSupport.h"
#include "tests/MOR/fs/fsTestSupport.h"
#include "tests/testSupport.h"

namespace {

using platform::FakeVoiceRecord;

// 16-bit mono at 8 kHz whose every sample holds its own frame number, so a
// buffer tells where in the file it was read.
std::string XAudioNumberedWave(int32_t frames, uint32_t rate = 8000)
{
	// Samples are two bytes, so the numbers stay distinct up to 65536 frames; the longest wave
	// made here has 48000.
	std::string data;
	for (int32_t i = 0; i < frames; ++i)
		test::PutLE(data, uint32_t(i), 2);
	test::WaveFormat f;
	f.channels = 1;
	f.rate = rate;
	return test::WaveImage(test::WaveChunk("fmt ", test::WaveFmtBody(f)) + test::WaveChunk("data", data));
}

MOR::SoundFile* OpenXAudioTestWave(const std::string& bytes)
{
	auto* file = new MOR::WaveFile;
	// A failed open fails the test but the file is still returned. Callers pass it on to
	// StartSound or into a XAudioDiskWave and do not delete it themselves.
	EXPECT_EQ(file->Open(test::BlockOf(bytes)), nullptr);
	return file;
}

// A wave file read as from disk: its block exposes no memory.
class XAudioDiskWave final : public MOR::SoundFile {
public:
	// Takes over the inner file, which must already be open, and deletes it at the end; that is
	// why Open has nothing to do.
	explicit XAudioDiskWave(MOR::SoundFile* inner) : m_inner(inner) {}
	~XAudioDiskWave() override { delete m_inner; }
	const char* Open(MOR::RCPtr<MOR::IBlock>) override { return nullptr; }
	uint32_t Read(void* b, uint32_t p, uint32_t c) override { return m_inner->Read(b, p, c); }
	void Close() override { m_inner->Close(); }
	int32_t BytesToMs(uint32_t b) override { return m_inner->BytesToMs(b); }
	uint32_t MsToBytes(int32_t ms) override { return m_inner->MsToBytes(ms); }
	int32_t GetDurationMs() override { return m_inner->GetDurationMs(); }
	uint32_t GetSampleRate() override { return m_inner->GetSampleRate(); }
	uint32_t GetBitsPerSample() override { return m_inner->GetBitsPerSample(); }
	uint32_t GetBlockAlign() override { return m_inner->GetBlockAlign(); }
	uint32_t GetSizeBytes() override { return m_inner->GetSizeBytes(); }
	int32_t GetFormat() override { return m_inner->GetFormat(); }
	uint32_t GetChannels() override { return m_inner->GetChannels(); }

private:
	MOR::SoundFile* m_inner;
};

uint16_t XAudioFirstSample(const FakeVoiceRecord& voice)
{
	// 0xFFFF stands for no sample at all. It cannot be mistaken for a frame number, as the
	// numbered waves stop at 47999.
	return voice.submitted.empty() || voice.submitted[0].size() < 2
			   ? 0xFFFF
			   : uint16_t(voice.submitted[0][0] | voice.submitted[0][1] << 8);
}

class XAudioOutputTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		m_previous = MOR::GetSoundLib();
		MOR::StopAllSounds();
		MOR::GetSoundTask().Run();
		// The fake has to be in place before Setup creates the engine, and the reset drops the
		// voices recorded by earlier tests.
		platform::UseFakeXAudio2(true);
		platform::ResetFakeXAudio2();
		m_lib = new MOR::XAudioLib;
		ASSERT_TRUE(m_lib->Setup());
		MOR::SetSoundLib(m_lib);
		VEX::SoundType type;
		type.m_name = "xaudio test";
		type.m_channels = 16;
		m_type = VEX::AddSoundType(type);
		// The same local is registered a second time, so the positional type also has 16 channels.
		type.m_name = "xaudio positional";
		type.m_flags = VEX::SoundType::fPositional;
		m_positional = VEX::AddSoundType(type);
	}
	void TearDown() override
	{
		MOR::StopAllSounds();
		// Stopped voices go once their flushed buffers have ended.
		for (int i = 0; i < 8 && MOR::GetPendingSoundReleases() > 0; ++i) {
			// A stopped sound refuses to be destroyed while buffers are queued, so each round
			// first ends them and then lets the sound task try again. The limit of 8 turns a stuck
			// voice into a failure below instead of an endless loop.
			platform::FakeXAudio2FinishBuffers();
			MOR::GetSoundTask().Run();
		}
		EXPECT_EQ(MOR::WaitForXAudioSounds(), 0);
		// The library is taken out of use before Shutdown, which also frees it.
		MOR::SetSoundLib(m_previous);
		m_lib->Shutdown();
		platform::UseFakeXAudio2(false);
		// Puts back the settings that the placement test changes, so the tests do not depend on
		// their order.
		VEX::DopplerFactor.m_value = 1.0f;
		VEX::UseReverb.m_value = true;
		VEX::ClearSoundBanks();
	}

	// Starts a sound on the file and runs its voice task once.
	MOR::XAudioSound* Start(MOR::SoundFile* file, uint32_t flags = 0, int32_t offset = 0, int32_t loopStart = 0,
							int32_t loopEnd = 0, VEX::SoundType* type = nullptr, bool runTask = true)
	{
		MOR::Sound* sound = nullptr;
		EXPECT_EQ(MOR::StartSound(sound, "xaudio sample", type ? type : m_type, nullptr, offset, flags, file,
								  loopStart, loopEnd, 0, nullptr),
				  nullptr);
		// The cast relies on m_lib being installed. With runTask false the sound comes back before
		// its voice exists, which lets a test call Play or Pause that early.
		auto* out = static_cast<MOR::XAudioSound*>(sound);
		if (out && runTask)
			RunTask(out);
		return out;
	}
	// Waits for the voice task of this one sound, so its effect on the voice can be read right
	// after the call.
	static void RunTask(MOR::XAudioSound* sound) { MOR::AudioTasks.Wait(sound); }
	// Gives the last source voice in the list, so it has to be called before another sound is
	// started. Null when there is none.
	static FakeVoiceRecord* LastSource()
	{
		FakeVoiceRecord* last = nullptr;
		for (FakeVoiceRecord* r : platform::FakeXAudio2Voices())
			if (r->kind == 's')
				last = r;
		return last;
	}

	MOR::SoundLib* m_previous = nullptr;
	MOR::XAudioLib* m_lib = nullptr;
	VEX::SoundType* m_type = nullptr;
	VEX::SoundType* m_positional = nullptr;
};

TEST_F(XAudioOutputTest, SetUpMakesTwoStereoReverbSlotsAtAClampedRate)
{
	const MOR::XAudioOutputInfo info = MOR::GetXAudioOutputInfo();
	EXPECT_TRUE(info.m_engine && info.m_mastering);
	EXPECT_EQ(info.m_channels, 2u);
	for (platform::IXAudio2SubmixVoice* submix : info.m_submix) {
		ASSERT_NE(submix, nullptr);
		platform::XAudio2VoiceDetails details;
		submix->GetVoiceDetails(&details);
		EXPECT_EQ(details.inputChannels, 2u);
		EXPECT_EQ(details.inputSampleRate, 48000u);
	}

	// The reverb rate follows the device but stays within 20000 to 48000: 96000 is lowered, 11025
	// is raised and 44100 passes unchanged.
	struct Case {
		uint32_t rate, reverbRate;
	} cases[] = {{96000, 48000}, {11025, 20000}, {44100, 44100}};
	for (const Case& c : cases) {
		platform::FakeXAudio2Setup setup;
		setup.sampleRate = c.rate;
		platform::ResetFakeXAudio2(setup);
		auto* lib = new MOR::XAudioLib;
		// The output's state is one instance: the fixture's library gives it
		// up for the case and takes it back after.
		MOR::SetSoundLib(nullptr);
		m_lib->Shutdown();
		ASSERT_TRUE(lib->Setup());
		EXPECT_EQ(MOR::GetXAudioOutputInfo().m_reverbSampleRate, c.reverbRate) << c.rate;
		// The next round, or the teardown, shuts down the library of this case through m_lib.
		m_lib = lib;
		MOR::SetSoundLib(m_lib);
	}
}

TEST_F(XAudioOutputTest, SetUpFailuresLeaveTheSilentLibrary)
{
	MOR::SetSoundLib(nullptr);
	m_lib->Shutdown();
	m_lib = new MOR::XAudioLib; // the fixture's teardown frees one
	// The expected lines are debug output, so logging is switched on for the cases and the earlier
	// setting is restored after them.
	const uint8_t enabled = std::exchange(MOR::LogDebug.m_enabled, uint8_t(1));
	struct Case {
		bool missing;
		uint32_t devices;
		// Each case breaks one thing: the first has a device but no module, the second has the
		// module but no device.
		const char* line;
	} cases[] = {{true, 1, "[Sound] XAudio2Create failed: 8007007e"}, {false, 0, "Failed to enum devices!"}};
	for (const Case& c : cases) {
		test::LogCapture log;
		platform::SetSystemModuleMissing(platform::kXAudio2Module, c.missing);
		platform::FakeXAudio2Setup setup;
		setup.deviceCount = c.devices;
		platform::ResetFakeXAudio2(setup);
		MOR::SoundLib* lib = MOR::CreateOutputSoundLib();
		// The factory still returns a library when the output cannot be set up, just not this one,
		// and it is shut down like any other.
		EXPECT_EQ(dynamic_cast<MOR::XAudioLib*>(lib), nullptr) << c.line;
		EXPECT_NE(log.Take().find(c.line), std::string::npos) << c.line;
		EXPECT_FALSE(MOR::GetXAudioOutputInfo().m_engine);
		// A failed setup must also give back the module it loaded, or the count would stay above
		// 0.
		EXPECT_EQ(platform::SystemModuleLoads(platform::kXAudio2Module), 0);
		lib->Shutdown();
		platform::SetSystemModuleMissing(platform::kXAudio2Module, false);
	}
	MOR::LogDebug.m_enabled = enabled;
	// Brings the device back, without which the fixture's own library could not be set up again.
	platform::ResetFakeXAudio2();
	ASSERT_TRUE(m_lib->Setup());
	MOR::SetSoundLib(m_lib);
}

TEST_F(XAudioOutputTest, VoicesStreamTheRightBytes)
{
	// A stereo file cannot be placed.
	test::WaveFormat stereo;
	MOR::XAudioSound* placed = Start(OpenXAudioTestWave(test::SimpleWave(stereo, 4000)), MOR::Sound::pfPositional);
	EXPECT_EQ(placed->m_state, MOR::Sound::Finished);

	// Loop end 0 loops the whole file: the second buffer starts over.
	const std::string shortWave = XAudioNumberedWave(3000); // 6000 bytes
	MOR::XAudioSound* whole = Start(OpenXAudioTestWave(shortWave), MOR::Sound::pfLooping);
	FakeVoiceRecord* voice = LastSource();
	ASSERT_EQ(voice->submitted.size(), 2u);
	// The end given as 0 is replaced by the file's size, 3000 frames of 2 bytes.
	EXPECT_EQ(whole->m_loopEnd, 6000);
	// The buffer is filled past the end of the file: 6000 bytes of the wave, then 2192 more from
	// its start. A loop has no last buffer, so the flags stay 0.
	EXPECT_EQ(voice->submitted[0].size(), 8192u);
	EXPECT_EQ(voice->submitFlags[0], 0u);
	// Points at the second pass, which begins inside the first buffer.
	const uint8_t* second = voice->submitted[0].data() + 6000;
	EXPECT_EQ(second[0] | second[1] << 8, 0) << "the loop runs on at the start";

	// A start offset past the loop starts inside it: 5500 in [1000, 3000) is 1500.
	Start(OpenXAudioTestWave(XAudioNumberedWave(48000)), MOR::Sound::pfLooping, 5500, 1000, 3000);
	// 8 frames make a millisecond at 8 kHz, so the first sample read must be number 12000.
	EXPECT_EQ(XAudioFirstSample(*LastSource()), 1500 * 8);

	struct Case {
		const char* name;
		MOR::SoundFile* file;
		uint32_t flags;
		size_t bufferBytes;
	};
	test::WaveFormat surround; // 12-byte frames
	surround.tag = 0xFFFE;
	surround.channels = 6;
	surround.mask = 0x3F;
	// A buffer is 8192 bytes for a file in memory and 65536 for one from disk, rounded up to whole
	// frames: with 12-byte frames 8192 becomes 683 x 12 = 8196 and 65536 becomes 5462 x 12 =
	// 65544. A file of 1000 bytes that does not loop gets a buffer of its own size, while a
	// looping one is repeated to fill the full 8192.
	const Case cases[] = {
		{"in memory", OpenXAudioTestWave(XAudioNumberedWave(40000)), 0, 8192},
		{"from disk", new XAudioDiskWave(OpenXAudioTestWave(XAudioNumberedWave(40000))), 0, 65536},
		{"in memory, whole frames", OpenXAudioTestWave(test::SimpleWave(surround, 120000)), 0, 8196},
		{"from disk, whole frames", new XAudioDiskWave(OpenXAudioTestWave(test::SimpleWave(surround, 120000))), 0, 65544},
		{"shorter than a buffer", OpenXAudioTestWave(XAudioNumberedWave(500)), 0, 1000},
		{"shorter, looping", OpenXAudioTestWave(XAudioNumberedWave(500)), MOR::Sound::pfLooping, 8192},
	};
	for (const Case& c : cases) {
		MOR::XAudioSound* sound = Start(c.file, c.flags);
		EXPECT_EQ(sound->m_bufferSize, c.bufferBytes) << c.name;
		ASSERT_FALSE(LastSource()->submitted.empty()) << c.name;
		EXPECT_LE(LastSource()->submitted[0].size(), c.bufferBytes) << c.name;
	}
}

TEST_F(XAudioOutputTest, PlayPauseStopAndVolumeReachTheVoice)
{
	// Play then Pause before the voice exists: the preparation does not start it.
	MOR::XAudioSound* sound = Start(OpenXAudioTestWave(XAudioNumberedWave(40000)), 0, 0, 0, 0, nullptr, false);
	sound->Play();
	sound->Pause();
	RunTask(sound);
	FakeVoiceRecord* voice = LastSource();
	EXPECT_FALSE(voice->started);
	sound->Play();
	EXPECT_TRUE(voice->started);

	EXPECT_FLOAT_EQ(voice->volume, 1.0f);
	// Volumes count in thousandths, so 500 reaches the voice as 0.5.
	sound->SetVolume(500);
	EXPECT_FLOAT_EQ(voice->volume, 0.5f);
	sound->SetVolume(0);
	EXPECT_FLOAT_EQ(voice->volume, 0.0f);

	// Buffers end and the task refills them until the file ends.
	for (int i = 0; i < 20 && sound->m_state != MOR::Sound::Finished; ++i) {
		// The 80000 bytes take ten buffers of at most 8192, so 20 rounds are more than enough and
		// a sound that never finishes cannot hang the test.
		platform::FakeXAudio2FinishBuffers();
		RunTask(sound);
	}
	EXPECT_EQ(sound->m_state, MOR::Sound::Finished);
	EXPECT_EQ(voice->submitFlags.back(), platform::kXAudio2EndOfStream);
	size_t bytes = 0;
	for (const auto& b : voice->submitted)
		bytes += b.size();
	// 40000 frames of 2 bytes: the refills neither dropped nor repeated a part.
	EXPECT_EQ(bytes, 80000u);

	MOR::XAudioSound* stopped = Start(OpenXAudioTestWave(XAudioNumberedWave(40000)));
	FakeVoiceRecord* stoppedVoice = LastSource();
	// Forgets the calls made while starting, so the list below holds only what Stop does.
	stoppedVoice->calls.clear();
	stopped->Stop();
	// The order matters: XAudio2 keeps the buffer being played when a running voice is flushed, so
	// the voice is stopped first.
	EXPECT_EQ(stoppedVoice->calls, (std::vector<std::string>{"Stop", "FlushSourceBuffers", "Discontinuity"}));
	// XAudio2 reads submitted memory in place, so the sound must live until its buffers are
	// returned.
	EXPECT_FALSE(stopped->TryDestroy()) << "buffers are still queued";

	// Muting silences the mastering voice alone.
	m_lib->SetMute(true);
	for (FakeVoiceRecord* r : platform::FakeXAudio2Voices()) {
		if (r->kind == 'm') {
			EXPECT_FLOAT_EQ(r->volume, 0.0f);
		}
	}
	EXPECT_TRUE(voice->started);
	m_lib->SetMute(false);
}

TEST_F(XAudioOutputTest, PlacedSoundsPanFilterAndSendToReverb)
{
	const float origin[3] = {0, 0, 0}, ahead[3] = {0, 1, 0}, still[3] = {0, 0, 0};
	m_lib->SetListener(origin, ahead);

	// 10 m to the listener's right: looking along +y in the world's
	// handedness (z up), that is -x.
	MOR::XAudioSound* right = Start(OpenXAudioTestWave(XAudioNumberedWave(40000)), MOR::Sound::pfPlay, 0, 0, 0, m_positional);
	FakeVoiceRecord* voice = LastSource();
	const float toTheRight[3] = {-10, 0, 0};
	right->SetPosition3D(0, toTheRight, still, 1.0f);
	// One mono channel into two speakers gives two factors, left then right.
	ASSERT_EQ(voice->matrixToMaster.size(), 2u);
	EXPECT_GT(voice->matrixToMaster[1], voice->matrixToMaster[0]);
	for (float c : voice->matrixToMaster) {
		EXPECT_GE(c, 0.0f);
		EXPECT_LE(c, 1.0f);
	}
	// XAudio2 takes the filter frequency as 2 sin(pi x cutoff / sample rate), at most 1. An
	// m_lowPass between 0 and 1 therefore maps to 0 up to 2 sin(pi / 6) = 1.
	EXPECT_FLOAT_EQ(voice->filter.frequency, 2.0f * std::sin(float(M_PI) / 6.0f * right->m_lowPass));
	EXPECT_FALSE(voice->sendsSet) << "no reverb flag";

	// At the listener the low-pass is open: 2 sin(pi / 6) = 1.
	right->SetPosition3D(0, origin, still, 1.0f);
	EXPECT_FLOAT_EQ(right->m_lowPass, 1.0f);
	EXPECT_FLOAT_EQ(voice->filter.frequency, 1.0f);

	// Doppler: an approaching sound is raised, unless the factor is 0.
	const float far[3] = {0, 50, 0}, closing[3] = {0, -30, 0};
	// The sound is 50 ahead and moves at -30 along the same axis, towards the listener, so its
	// pitch goes up.
	right->SetPosition3D(0, far, closing, 1.0f);
	EXPECT_GT(voice->frequencyRatio, 1.0f);
	VEX::DopplerFactor.m_value = 0.0f;
	right->SetPosition3D(0, far, closing, 1.0f);
	EXPECT_FLOAT_EQ(voice->frequencyRatio, 1.0f);

	// Reverb sounds send to their slot's submix voice unless reverb is off.
	const MOR::XAudioOutputInfo info = MOR::GetXAudioOutputInfo();
	for (bool useReverb : {false, true}) {
		VEX::UseReverb.m_value = useReverb;
		// A new sound is started for each setting, so the voice checked has no sends left from the
		// other one.
		MOR::XAudioSound* wet = Start(OpenXAudioTestWave(XAudioNumberedWave(40000)), MOR::Sound::pfPlay | MOR::Sound::pfReverb,
									  0, 0, 0, m_positional);
		FakeVoiceRecord* wetVoice = LastSource();
		// The first argument picks the reverb slot, so the send below must go to submix voice 1.
		wet->SetPosition3D(1, toTheRight, still, 1.0f);
		EXPECT_EQ(wetVoice->sendsSet, useReverb);
		EXPECT_EQ(wetVoice->matrixToSubmix.size(), useReverb ? 2u : 0u);
		if (useReverb) {
			ASSERT_EQ(wetVoice->sends.size(), 2u);
			EXPECT_EQ(wetVoice->sends[1], static_cast<platform::IXAudio2Voice*>(info.m_submix[1]));
		}
	}
}

// The real output engine on SDL2's dummy driver: no device is needed.
TEST(XAudioDummyDriver, SetsUpTheRealEngine)
{
	const char* previous = getenv("SDL_AUDIODRIVER");
	// Copied because setenv may invalidate the pointer from getenv; afterwards previous only tells
	// whether the variable was set at all.
	const std::string saved = previous ? previous : "";
	// SDL reads the driver name when audio is opened, so it is set before the library is created.
	setenv("SDL_AUDIODRIVER", "dummy", 1);
	platform::UseFakeXAudio2(false);
	MOR::SoundLib* lib = MOR::CreateOutputSoundLib();
	ASSERT_NE(dynamic_cast<MOR::XAudioLib*>(lib), nullptr);
	const MOR::XAudioOutputInfo info = MOR::GetXAudioOutputInfo();
	EXPECT_GT(info.m_channels, 0u);
	EXPECT_GE(info.m_reverbSampleRate, 20000u);
	EXPECT_LE(info.m_reverbSampleRate, 48000u);
	for (platform::IXAudio2SubmixVoice* submix : info.m_submix) {
		ASSERT_NE(submix, nullptr);
		platform::XAudio2VoiceDetails details;
		submix->GetVoiceDetails(&details);
		EXPECT_EQ(details.inputChannels, 2u);
	}
	lib->Shutdown();
	if (previous)
		setenv("SDL_AUDIODRIVER", saved.c_str(), 1);
	else
		unsetenv("SDL_AUDIODRIVER");
}

} // namespace

namespace {

// What sox measures of a raw float recording, silence trimmed at both ends.
struct XAudioToneStats {
	// Both values stay 0 when sox cannot be run or prints no matching line, and the checks on the
	// tone then fail.
	double m_rms = 0;
	double m_frequency = 0;
};

XAudioToneStats MeasureXAudioToneWithSox(const std::string& path, uint32_t rate, uint32_t channels)
{
	// Silence is cut from the front, then the sound is reversed, cut again and turned back, which
	// trims the end. Only the first channel is measured. The statistics go to stderr, hence the
	// 2>&1.
	const std::string command = "sox -t f32 -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " '" +
								path + "' -n remix 1 silence 1 0.001 -60d reverse silence 1 0.001 -60d reverse stat 2>&1";
	XAudioToneStats stats;
	FILE* pipe = popen(command.c_str(), "r");
	if (!pipe)
		return stats;
	char line[256];
	while (fgets(line, sizeof line, pipe)) {
		const std::string text = line;
		const size_t colon = text.find(':');
		if (colon == std::string::npos)
			continue;
		// The labels are matched with sox's own column spacing, so the blanks inside them count.
		if (text.rfind("RMS     amplitude", 0) == 0)
			stats.m_rms = atof(text.c_str() + colon + 1);
		else if (text.rfind("Rough   frequency", 0) == 0)
			stats.m_frequency = atof(text.c_str() + colon + 1);
	}
	pclose(pipe);
	return stats;
}

// Plays 0.5 s of a 440 Hz tone, unplaced, at the volume through SDL2's disk
// driver, which writes the mix to the file as fast as it is made.
XAudioToneStats PlayToneToDisk(const std::string& path, int32_t volume)
{
	setenv("SDL_AUDIODRIVER", "disk", 1);
	setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
	setenv("SDL_DISKAUDIODELAY", "0", 1);
	platform::UseFakeXAudio2(false);
	MOR::SoundLib* previous = MOR::GetSoundLib();
	MOR::SoundLib* lib = MOR::CreateOutputSoundLib();
	EXPECT_NE(dynamic_cast<MOR::XAudioLib*>(lib), nullptr);
	// Taken before the shutdown: the raw file has no header, so sox must be told the rate and
	// channel count.
	const MOR::XAudioOutputInfo info = MOR::GetXAudioOutputInfo();
	MOR::SetSoundLib(lib);

	constexpr uint32_t kRate = 48000;
	// Half a second is 24000 frames or 48000 bytes, which is below the 65536 of a disk buffer. The
	// peak of 16383 is about half of full scale.
	std::string data;
	for (uint32_t i = 0; i < kRate / 2; ++i)
		test::PutLE(data, uint32_t(int16_t(std::lround(16383.0 * std::sin(2 * M_PI * 440.0 * i / kRate)))), 2);
	test::WaveFormat f;
	f.channels = 1;
	f.rate = kRate;
	auto* wave = new MOR::WaveFile;
	EXPECT_EQ(wave->Open(test::BlockOf(test::WaveImage(test::WaveChunk("fmt ", test::WaveFmtBody(f)) +
													   test::WaveChunk("data", data)))),
			  nullptr);
	VEX::SoundType type;
	type.m_name = "xaudio disk";
	type.m_channels = 1;
	MOR::Sound* sound = nullptr;
	// Read as from disk: the whole tone fits one buffer, so the fast driver
	// never runs dry between refills.
	EXPECT_EQ(MOR::StartSound(sound, "tone", VEX::AddSoundType(type), nullptr, 0, 0, new XAudioDiskWave(wave), 0, 0,
							  0, nullptr),
			  nullptr);
	// A fade over 0 ms takes effect at once, so it is set before Play and the whole tone has one
	// volume.
	sound->FadeVolume(volume, 0);
	sound->Play();
	for (int i = 0; i < 20000 && sound->m_state != MOR::Sound::Finished; ++i)
		MOR::AudioTasks.RunOne();
	EXPECT_EQ(sound->m_state, MOR::Sound::Finished);
	MOR::StopAllSounds();
	// Both queues are driven by hand here: the sound task releases the sound, and the audio tasks
	// do the voice's work. The limit keeps a stuck release from hanging the test.
	for (int i = 0; i < 2000 && MOR::GetPendingSoundReleases() > 0; ++i) {
		MOR::GetSoundTask().Run();
		MOR::AudioTasks.RunOne();
	}
	EXPECT_EQ(MOR::WaitForXAudioSounds(), 0);
	MOR::SetSoundLib(previous);
	// The output is shut down before the measurement, so nothing is still writing to the recording
	// when sox reads it.
	lib->Shutdown();
	VEX::ClearSoundBanks();
	setenv("SDL_AUDIODRIVER", "dummy", 1);
	return MeasureXAudioToneWithSox(path, info.m_sampleRate, info.m_channels);
}

TEST(XAudioDiskDriver, PlaysAToneAtItsPitchAndVolume)
{
	test::TempFolder folder;
	const XAudioToneStats full = PlayToneToDisk(folder / "full.raw", 1000);
	const XAudioToneStats half = PlayToneToDisk(folder / "half.raw", 500);
	EXPECT_NEAR(full.m_frequency, 440.0, 5.0);
	EXPECT_NEAR(half.m_frequency, 440.0, 5.0);
	// Guards the division below. Twice the amplitude is 20 log10(2), about 6.02 dB.
	ASSERT_GT(half.m_rms, 0.0);
	EXPECT_NEAR(20.0 * std::log10(full.m_rms / half.m_rms), 6.0, 0.5);
}

} // namespace
