// Engine runs whose scripts load sound types and banks as data
// (tests/app/scripts/soundData.lua) and set the volume chain
// (tests/app/scripts/soundVolume.lua); the sound library starts and stops
// with the game systems.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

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

} // namespace
