// Engine runs whose scripts load sound types and banks as data
// (tests/app/scripts/soundData.lua) and set the volume chain
// (tests/app/scripts/soundVolume.lua); the sound library starts and stops
// with the game systems. Sounds placed at points are measured in the mix
// that SDL2's disk driver writes (tests/app/scripts/soundPlacement.lua).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "MOR/sound/soundXAudio.h"
#include "tests/MOR/sound/soundTestSupport.h"
#include "tests/app/appTestSupport.h"
#include "tests/app/flatMapRunSupport.h"

namespace {

TEST(SoundScriptRun, ScriptsLoadSoundTypesAndBanks)
{
	test::ScratchHome home{VEX::kAppName};
	const std::string code = test::ReadCheckedScript("tests/app/scripts/soundData.lua");
	ASSERT_FALSE(code.empty());
	test::PutEngineTree(home, code);
	auto run = [&home] {
		unsetenv("DISPLAY");
		unsetenv("WAYLAND_DISPLAY");
		test::RunEngineInThisProcess(home, test::EngineLogFolder(home), "zz sound run natives", [](lua_State*) {});
	};
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
				::testing::AllOf(::testing::HasSubstr("sound data ok\n"),
								 ::testing::Not(::testing::HasSubstr("sound data check failed")),
								 ::testing::HasSubstr("VEX::l_LoadSoundType: tSoundType.IsValid()"),
								 ::testing::HasSubstr("VEX::l_LoadSoundBank: tSoundBank.IsValid()"),
								 ::testing::HasSubstr("SoundBank 'Orphan' has invalid type 'Nobody'")));
}

TEST(SoundScriptRun, ScriptsSetGroupVolumesOnTheDummyOutput)
{
	test::ScratchHome home{VEX::kAppName};
	const std::string code = test::ReadCheckedScript("tests/app/scripts/soundVolume.lua");
	ASSERT_FALSE(code.empty());
	test::PutEngineTree(home, code);
	auto run = [&home] {
		unsetenv("DISPLAY");
		unsetenv("WAYLAND_DISPLAY");
		setenv("SDL_AUDIODRIVER", "dummy", 1);
		test::RunEngineInThisProcess(home, test::EngineLogFolder(home), "zz sound volume natives", [](lua_State*) {});
	};
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
				::testing::AllOf(::testing::HasSubstr("sound volume ok\n"),
								 ::testing::Not(::testing::HasSubstr("sound volume check failed")),
								 // The output engine was set up, not the silent library.
								 ::testing::Not(::testing::HasSubstr("XAudio2Create failed")),
								 ::testing::Not(::testing::HasSubstr("Failed to enum devices!"))));
}

TEST(SoundScriptRun, APositionalSoundPlaysAtAPointAndStops)
{
	test::ScratchHome home{VEX::kAppName};
	const std::string code = test::ReadCheckedScript("tests/app/scripts/soundPlay.lua");
	ASSERT_FALSE(code.empty());
	test::PutEngineTree(home, "MapFolder = '" + home / "map" + "/'\n" + code);
	test::WaveFormat mono;
	mono.channels = 1;
	home.Root().Put("src/Sounds/tone.wav", test::SimpleWave(mono, 44100 * 2 * 2));
	auto run = [&home] {
		unsetenv("DISPLAY");
		unsetenv("WAYLAND_DISPLAY");
		setenv("SDL_AUDIODRIVER", "dummy", 1);
		test::RunEngineInThisProcess(home, test::EngineLogFolder(home), "zz sound play natives",
									 test::RegisterFlatMapNatives);
	};
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
				::testing::AllOf(::testing::HasSubstr("sound play ok\n"),
								 ::testing::Not(::testing::HasSubstr("sound play check failed"))));
}

// A mono 16-bit 48 kHz wave of a 440 Hz tone at half scale, ms long.
std::string ToneWave(int32_t ms)
{
	constexpr uint32_t kRate = 48000;
	std::string data;
	for (uint32_t i = 0; i < kRate * uint32_t(ms) / 1000; ++i)
		test::PutLE(data, uint32_t(int16_t(std::lround(16383.0 * std::sin(2 * std::numbers::pi * 440.0 * i / kRate)))), 2);
	test::WaveFormat mono;
	mono.channels = 1;
	mono.rate = kRate;
	return test::WaveImage(test::WaveChunk("fmt ", test::WaveFmtBody(mono)) + test::WaveChunk("data", data));
}

// DiskAudioMark(name): notes, in the file beside the driver's output, how
// many bytes the driver has written so far, with the mix's channel count
// and rate.
void RegisterDiskAudioNatives(lua_State* L)
{
	test::RegisterFlatMapNatives(L);
	lua_register(L, "DiskAudioMark", [](lua_State* L) {
		const char* output = getenv("SDL_DISKAUDIOFILE");
		std::error_code error;
		const uintmax_t bytes = std::filesystem::file_size(output, error);
		const MOR::XAudioOutputInfo info = MOR::GetXAudioOutputInfo();
		std::ofstream(std::string(output) + ".marks", std::ios::app)
			<< lua_tostring(L, 1) << '\t' << (error ? 0 : bytes) << '\t' << info.m_channels << '\t' << info.m_sampleRate
			<< '\n';
		return 0;
	});
}

// The mix the disk driver wrote (32-bit floats, channels interleaved) and
// the marks of the run: name -> byte offset.
struct DiskMix {
	std::vector<float> samples;
	std::map<std::string, size_t> marks;
	uint32_t channels = 0, rate = 0;

	// The RMS level of each channel from the mark `from` to the mark
	// `to`, skipping the first skipMs after `from`.
	std::vector<double> Levels(const std::string& from, const std::string& to, int32_t skipMs = 0) const
	{
		std::vector<double> sums(channels, 0.0);
		if (!channels || !marks.count(from) || !marks.count(to))
			return sums;
		const size_t frame = channels * sizeof(float);
		const size_t first = marks.at(from) / frame + size_t(rate) * size_t(skipMs) / 1000;
		const size_t last = std::min(marks.at(to) / frame, samples.size() / channels);
		for (size_t i = first; i < last; ++i)
			for (uint32_t c = 0; c < channels; ++c)
				sums[c] += double(samples[i * channels + c]) * samples[i * channels + c];
		for (double& sum : sums)
			sum = last > first ? std::sqrt(sum / double(last - first)) : 0.0;
		return sums;
	}
};

// The mix a run in home wrote as "mix.raw": the run's child makes a home of
// its own below it.
DiskMix ReadDiskMix(const test::ScratchHome& home)
{
	DiskMix mix;
	std::string output;
	for (const auto& entry : std::filesystem::recursive_directory_iterator(home / ""))
		if (entry.path().filename() == "mix.raw")
			output = entry.path().string();
	std::ifstream raw(output, std::ios::binary);
	std::stringstream bytes;
	bytes << raw.rdbuf();
	const std::string data = bytes.str();
	mix.samples.resize(data.size() / sizeof(float));
	std::memcpy(mix.samples.data(), data.data(), mix.samples.size() * sizeof(float));
	std::ifstream marks(output + ".marks");
	std::string line;
	while (std::getline(marks, line)) {
		std::istringstream fields(line);
		std::string name;
		size_t offset = 0;
		std::getline(fields, name, '\t');
		fields >> offset >> mix.channels >> mix.rate;
		mix.marks[name] = offset;
	}
	return mix;
}

// One run of the placement script; its mix for the cases below.
const DiskMix& PlacementMix()
{
	static const DiskMix mix = [] {
		test::ScratchHome home{VEX::kAppName};
		const std::string code = test::ReadCheckedScript("tests/app/scripts/soundPlacement.lua");
		EXPECT_FALSE(code.empty());
		test::PutEngineTree(home, "MapFolder = '" + home / "map" + "/'\n" + code);
		home.Root().Put("src/Sounds/tone.wav", ToneWave(2000));
		home.Root().Put("src/Sounds/burst.wav", ToneWave(100));
		auto run = [&home] {
			const std::string output = home / "mix.raw";
			unsetenv("DISPLAY");
			unsetenv("WAYLAND_DISPLAY");
			setenv("SDL_AUDIODRIVER", "disk", 1);
			setenv("SDL_DISKAUDIOFILE", output.c_str(), 1);
			test::RunEngineInThisProcess(home, test::EngineLogFolder(home), "zz sound placement natives",
										 RegisterDiskAudioNatives);
		};
		EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
					::testing::AllOf(::testing::HasSubstr("placement ok\n"),
									 ::testing::Not(::testing::HasSubstr("placement check failed"))));
		return ReadDiskMix(home);
	}();
	return mix;
}

TEST(SoundScriptRun, APlacedSoundIsHeardFromWhereTheEarIsNow)
{
	const DiskMix& mix = PlacementMix();
	ASSERT_EQ(mix.channels, 2u);
	// The channel of the side of the screen the tone lies on, and the other.
	const size_t near = mix.marks.count("shown right") ? 1 : 0, other = 1 - near;
	// Past the first 50 ms of each stretch: the change reaches the mix
	// within a buffer or two.
	const std::vector<double> first = mix.Levels("first", "first end", 50);
	const std::vector<double> turned = mix.Levels("turned", "turned end", 50);
	const std::vector<double> far = mix.Levels("far", "far end", 50);
	const std::string levels = "first " + std::to_string(first[0]) + " " + std::to_string(first[1]) + ", turned " +
							   std::to_string(turned[0]) + " " + std::to_string(turned[1]) + ", shown on channel " +
							   std::to_string(near);
	ASSERT_GT(first[near], 0.01) << levels;
	EXPECT_GT(first[near], 2 * first[other]) << "on the side it is shown on: " << levels;
	EXPECT_GT(turned[other], 2 * turned[near]) << "on the other side once the camera has turned: " << levels;
	// Eight times as far: an eighth of the level.
	const double level = std::hypot(first[0], first[1]), away = std::hypot(far[0], far[1]);
	EXPECT_NEAR(level / away, 8.0, 1.5) << level << " at 2 m, " << away << " at 16 m";
}

TEST(SoundScriptRun, ASoundOfAReverbTypeIsHeardWithItsReverb)
{
	const DiskMix& mix = PlacementMix();
	ASSERT_EQ(mix.channels, 2u);
	// After the 0.1 s burst: silence when dry, the reverb's tail when wet.
	const std::vector<double> dry = mix.Levels("dry", "dry end", 300);
	const std::vector<double> wet = mix.Levels("wet", "wet end", 300);
	const double dryTail = std::hypot(dry[0], dry[1]), wetTail = std::hypot(wet[0], wet[1]);
	EXPECT_GT(wetTail, 0.002);
	EXPECT_GT(wetTail, 10 * dryTail) << "dry " << dryTail << ", wet " << wetTail;
}

TEST(SoundScriptRun, ASoundInsideARoomIsHeardWithTheRoomsReverb)
{
	const DiskMix& mix = PlacementMix();
	ASSERT_EQ(mix.channels, 2u);
	// The same burst of the reverb type: the room's slot rings on after it,
	// the dry slot outside does not.
	const std::vector<double> outside = mix.Levels("outside", "outside end", 300);
	const std::vector<double> inside = mix.Levels("inside", "inside end", 300);
	const double outsideTail = std::hypot(outside[0], outside[1]), insideTail = std::hypot(inside[0], inside[1]);
	EXPECT_GT(insideTail, 0.002);
	EXPECT_GT(insideTail, 10 * outsideTail) << "outside " << outsideTail << ", inside " << insideTail;
}

} // namespace
