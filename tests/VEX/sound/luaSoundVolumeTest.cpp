/*
 * Runs the script functions for sound volumes, pausing and ducking as Lua snippets, then checks
 * both their joined results and the sound state they leave behind. Types come from LoadSoundType,
 * Play starts probe sounds of them through the fixture's own library, and running the sound task
 * moves fades and effective volumes on. Sound library, pause mask, ducking tables and sound banks
 * are global, so SetUp and TearDown bracket each test with a reset.
 */
#include <gtest/gtest.h>

#include <string>

#include "MOR/sound/geSound.h"
#include "MOR/sound/soundDucking.h"
#include "MOR/sound/soundLib.h"
#include "VEX/sound/luaSound.h"
#include "tests/MOR/sound/soundTestSupport.h"
#include "tests/VEX/sound/soundScriptTestSupport.h"
#include "tests/testSupport.h"

namespace {

// A sound that counts what the pause functions asked of it.
class VolumeProbeSound final : public MOR::Sound {
public:
	using Sound::Sound;
	void Pause() override { ++m_pauses; }
	void Play() override { ++m_plays; }
	int m_pauses = 0;
	int m_plays = 0;
};

using VolumeProbeLib = test::ProbeSoundLib<VolumeProbeSound>;

class SoundVolumeTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		m_previous = MOR::GetSoundLib();
		// Leftover sounds are stopped and the task is run before the swap, while the library set
		// until now is still in place.
		MOR::StopAllSounds();
		MOR::GetSoundTask().Run();
		MOR::SetSoundLib(&m_lib);
		VEX::ClearSoundBanks();
		VEX::RegisterLuaSound(L);
	}
	void TearDown() override
	{
		// The probes must go first: m_lib is a member and dies with the fixture.
		MOR::StopAllSounds();
		MOR::GetSoundTask().Run();
		MOR::SetSoundLib(m_previous);
		MOR::g_SoundPauseMask = 0;
		MOR::g_DuckingPresets.clear();
		MOR::g_DuckingLevels.clear();
		VEX::ClearSoundBanks();
	}
	// Runs the call; its results joined as "a,b" and what it reported.
	std::string Call(const std::string& call, std::string* report = nullptr)
	{
		// With a null report CallSoundScript expects an empty log, so a plain Call also checks
		// that nothing was reported.
		return test::CallSoundScript(L, m_log, call, report);
	}
	VolumeProbeSound* Play(const char* typeName)
	{
		MOR::Sound* sound = nullptr;
		// StartSound returns null on success and hands the sound back through its first argument.
		// The cast below holds because SetUp made m_lib the current library.
		EXPECT_EQ(MOR::StartSound(sound, "sample", VEX::FindSoundType(typeName), nullptr, 0, 0, nullptr, 0, 0, 0,
								  nullptr),
				  nullptr);
		return static_cast<VolumeProbeSound*>(sound);
	}
	std::string Handle(const MOR::Sound* sound) { return std::to_string(sound->m_handle); }

	lua_State* L = test::MainLuaState();
	test::LogCapture m_log;
	VolumeProbeLib m_lib;
	MOR::SoundLib* m_previous = nullptr;
};

TEST_F(SoundVolumeTest, TheChainMultipliesGroupOptionsAndTypeVolumes)
{
	Call("LoadSoundType({id = 't', enable = true, channels = 4, volume = 100, group = 'g', options_group = 'o'})");
	EXPECT_EQ(Call("SetGroupVolume('g', 500)"), "");
	EXPECT_EQ(Call("SetOptionsGroupVolume('o', 800)"), "");
	// Volumes are per mille: 1000 * 500/1000 * 800/1000 = 400 is the second result, the first is
	// the type's own volume.
	EXPECT_EQ(Call("GetTypeVolume('t')"), "1000,400");
	EXPECT_EQ(Call("GetGroupVolume('g'), GetOptionsGroupVolume('o'), GetOptionsGroupVolume('none')"), "500,800,1000");
	EXPECT_EQ(Call("GetTypeVolume('none')"), "1000,0");
	VolumeProbeSound* sound = Play("t");
	MOR::GetSoundTask().Run();
	EXPECT_EQ(sound->m_effectiveVolume, 400);

	// A group fade: the target at once, the volume in 50 ms steps.
	Call("SetGroupVolume('g', 1000)");
	// From 1000 to 0 in 2000 ms makes 25 per 50 ms step, hence 975 and 950 after one and two task
	// runs.
	EXPECT_EQ(Call("SetGroupVolume('g', 0, 2000)"), "");
	EXPECT_EQ(Call("GetGroupTargetVolume('g'), GetGroupVolume('g')"), "0,1000");
	MOR::GetSoundTask().Run();
	EXPECT_EQ(Call("GetGroupVolume('g')"), "975");
	MOR::GetSoundTask().Run();
	EXPECT_EQ(Call("GetGroupVolume('g')"), "950");

	// A type volume without a time cancels its fade.
	Call("SetTypeVolume('t', 300, 1000)");
	Call("SetTypeVolume('t', 600)");
	MOR::GetSoundTask().Run();
	// Only the first result is compared, because the group's fade is still running and keeps
	// changing the second.
	EXPECT_EQ(Call("GetTypeVolume('t')").substr(0, 4), "600,");

	struct Case {
		const char* call;
		const char* results;
		const char* report;
	} cases[] = {
		{"SetGroupVolume('g')", "", "VEX::l_SetGroupVolume: Invalid Number of Arguments"},
		{"GetGroupVolume()", "", "VEX::l_GetGroupVolume: Invalid Number of Arguments"},
		{"SetTypeVolume('t', 'loud')", "", "VEX::l_SetTypeVolume: Expected number"},
		{"GetTypeVolume()", "1000,0", "VEX::l_GetTypeVolume: Invalid Number of Arguments"},
		{"SetOptionsGroupVolume('o', 1, 2)", "", "VEX::l_SetOptionsGroupVolume: Invalid Number of Arguments"},
	};
	for (const Case& c : cases) {
		std::string report;
		EXPECT_EQ(Call(c.call, &report), c.results) << c.call;
		EXPECT_NE(report.find(c.report), std::string::npos) << c.call << ": " << report;
	}
}

TEST_F(SoundVolumeTest, SoundVolumesGoByHandleTypeThenGroup)
{
	// "amb" names a type and is also another type's group.
	Call("LoadSoundType({id = 'amb', enable = true, channels = 2, group = 'x'})");
	Call("LoadSoundType({id = 'b', enable = true, channels = 2, group = 'amb'})");
	VolumeProbeSound* ambient = Play("amb");
	VolumeProbeSound* other = Play("b");

	Call("SetSoundVolume('amb', 300)");
	EXPECT_EQ(ambient->m_volume, 300);
	EXPECT_EQ(other->m_volume, 1000) << "a type's name is never taken as a group";
	// No type is called 'x', so the name falls through to the group, which holds the sound of
	// 'amb'.
	Call("SetSoundVolume('x', 200)");
	EXPECT_EQ(ambient->m_volume, 200);
	// A missing volume counts as 0.
	Call("SetSoundVolume(" + Handle(other) + ")");
	EXPECT_EQ(other->m_volume, 0);
	// With a time the volume stays put at first, and m_fadeLeft holds the change still to come:
	// 800 - 0.
	Call("SetSoundVolume(" + Handle(other) + ", 800, 1000)");
	EXPECT_EQ(other->m_volume, 0);
	EXPECT_EQ(other->m_fadeLeft, 800);
}

TEST_F(SoundVolumeTest, PauseReasonsHoldPausableSounds)
{
	Call("LoadSoundType({id = 'p', enable = true, channels = 2, pause = true})");
	Call("LoadSoundType({id = 'q', enable = true, channels = 2})");
	VolumeProbeSound* pausable = Play("p");
	VolumeProbeSound* steady = Play("q");

	Call("ResumeSounds(1)");
	EXPECT_EQ(pausable->m_plays, 0) << "nothing to resume while no reason is set";
	Call("PauseSounds(1)");
	EXPECT_EQ(pausable->m_pauses, 0);
	Call("PauseSounds(2, true)");
	EXPECT_EQ(pausable->m_pauses, 1);
	EXPECT_EQ(steady->m_pauses, 0);
	// Reason 2 still holds, so lifting reason 1 plays nothing; only lifting the last one does.
	Call("ResumeSounds(1)");
	EXPECT_EQ(pausable->m_plays, 0);
	Call("ResumeSounds(2)");
	EXPECT_EQ(pausable->m_plays, 1);
	EXPECT_EQ(steady->m_plays, 0);
	EXPECT_EQ(MOR::g_SoundPauseMask, 0u);
}

TEST_F(SoundVolumeTest, DuckingPresetsAreReplacedWhole)
{
	Call("LoadDuckingParams({'a', 'b', 'a'}, {0, 1, 2}, {10, 5, 7}, {100, 200, 300}, {400, 500}, {1, 2, 3}, "
		 "{0, 1, 1})");
	ASSERT_EQ(MOR::g_DuckingPresets.size(), 2u);
	const MOR::DuckingPreset& a = MOR::g_DuckingPresets["a"];
	EXPECT_EQ(a.m_index, 2) << "a repeated name keeps its last row";
	EXPECT_EQ(a.m_strength, 7);
	EXPECT_EQ(a.m_releaseMs, 0) << "a short column reads 0";
	EXPECT_TRUE(a.m_useEnvelope);
	EXPECT_EQ(MOR::g_DuckingPresets["b"].m_holdMs, 2);
	// Three levels for two presets: the surviving row of 'a' has index 2, so levels 0 to 2 are
	// needed.
	EXPECT_EQ(MOR::g_DuckingLevels.size(), 3u);

	// One column is missing, so nothing is loaded, yet the earlier presets are dropped too. The
	// reference a must not be read after this call.
	Call("LoadDuckingParams({'a'}, {0}, {10}, {100}, {400}, {1})");
	EXPECT_TRUE(MOR::g_DuckingPresets.empty());
	EXPECT_EQ(MOR::g_DuckingLevels, std::vector<float>{1.0f});
}

} // namespace
