/*
 * Checks how a loud sound lowers the level of others, on a clock that the tests move by hand. The
 * fixture installs a library of probe sounds, loads three presets with one sound type each and
 * lets the levels settle at 1. The tests start sounds through Play, step time with Updates and
 * compare levels with values worked out by hand. Library, clock, presets, levels, metadata and
 * banks are global, so TearDown restores or clears what SetUp changed.
 */
#include "MOR/sound/soundDucking.h"

#include <gtest/gtest.h>

#include "MOR/sound/geSound.h"
#include "MOR/sound/soundLib.h"
#include "MOR/sound/soundMetadata.h"
#include "tests/MOR/sound/soundTestSupport.h"

namespace {

// At namespace scope so that the clock lambda needs no capture. It runs in the unit of the preset
// times: 50 out of 1000 moves a level by 0.05.
int64_t s_duckingNow = 0;

// A sound heard at a fixed loudness, playing from the start.
class DuckingProbeSound final : public MOR::Sound {
public:
	using Sound::Sound;
	float GetLoudness() override { return m_loudness; }
	int32_t GetPlayTimeMs() override { return 0; }
	float m_loudness = 0.5f;
};

using DuckingProbeLib = test::ProbeSoundLib<DuckingProbeSound>;

class SoundDuckingTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		m_previous = MOR::GetSoundLib();
		// Sounds left over are stopped, and the task run, while the library that was in place is
		// still installed.
		MOR::StopAllSounds();
		MOR::GetSoundTask().Run();
		MOR::SetSoundLib(&m_lib);
		MOR::SetSoundClock([] { return s_duckingNow; });
		s_duckingNow = 1000000;
		MOR::ResetDuckingState();
		// A ducks B; C stands outside the order.
		const std::vector<int32_t> columns[6] = {{0, 1, -1}, {10, 0, 10}, {1000, 1000, 1000},
												 {1000, 1000, 1000}, {200, 200, 200}, {0, 0, 0}};
		MOR::LoadDuckingPresets({"A", "B", "C"}, columns);
		for (const char* preset : {"A", "B", "C"}) {
			VEX::SoundType type;
			type.m_name = std::string("duck ") + preset;
			type.m_channels = 4;
			type.m_duckingPreset = preset;
			VEX::AddSoundType(type);
		}
		// Only this sample gets metadata; the "no metadata" case relies on "quiet sample" having
		// none.
		MOR::AddSoundMetadata("loud sample")->m_envelopeStep = 10;
		// A preset seen for the first time starts at 0 and rises after its
		// hold time: let every level settle at 1 first.
		Updates(40);
	}
	void TearDown() override
	{
		// m_lib is destroyed after TearDown, so its sounds must end and the previous library must
		// be back before then.
		MOR::StopAllSounds();
		MOR::GetSoundTask().Run();
		MOR::SetSoundClock(nullptr);
		MOR::SetSoundLib(m_previous);
		MOR::g_DuckingPresets.clear();
		MOR::g_DuckingLevels.clear();
		MOR::ResetDuckingState();
		MOR::ClearSoundMetadata();
		VEX::ClearSoundBanks();
	}
	static void Updates(int n)
	{
		for (int i = 0; i < n; ++i) {
			// Time moves first, so each update sees 50 units pass. Updates(40) covers 2000, more
			// than the hold of 200 plus 1000 for a full rise.
			s_duckingNow += 50;
			MOR::UpdateDucking();
		}
	}
	DuckingProbeSound* Play(const char* preset, const char* sample = "loud sample", float loudness = 0.5f)
	{
		MOR::Sound* sound = nullptr;
		const std::string type = std::string("duck ") + preset;
		EXPECT_EQ(MOR::StartSound(sound, sample, VEX::FindSoundType(type.c_str()), nullptr, 0, 0, nullptr, 0, 0, 0,
								  nullptr),
				  nullptr);
		auto* probe = static_cast<DuckingProbeSound*>(sound);
		probe->m_loudness = loudness;
		return probe;
	}
	static float Level(size_t index) { return MOR::g_DuckingLevels[index]; }

	DuckingProbeLib m_lib;
	MOR::SoundLib* m_previous = nullptr;
};

TEST_F(SoundDuckingTest, ALoudSoundLowersTheLaterIndicesAndTheyComeBack)
{
	ASSERT_FLOAT_EQ(Level(1), 1.0f);
	// Loudness 0.5 gives a target of 1 - 0.5 = 0.5. Nine steps of 0.05 bring the level from 1 to
	// 0.55.
	DuckingProbeSound* loud = Play("A");
	DuckingProbeSound* ducked = Play("B");
	Updates(1);
	EXPECT_NEAR(Level(1), 0.95f, 1e-5f) << "1 per attack time";
	Updates(8);
	// Within 0.05 of the target the fall stops; the rest comes after the
	// hold time.
	EXPECT_NEAR(Level(1), 0.55f, 1e-5f);
	Updates(10);
	EXPECT_NEAR(Level(1), 0.5f, 1e-5f) << "held while the sound plays";
	EXPECT_NEAR(ducked->GetDuckingFactor(), 0.5f, 1e-5f);
	EXPECT_FLOAT_EQ(loud->GetDuckingFactor(), 1.0f) << "index 0 is never lowered";

	loud->Stop();
	Updates(5);
	EXPECT_NEAR(Level(1), 0.5f, 1e-5f) << "held for the hold time";
	Updates(1);
	EXPECT_NEAR(Level(1), 0.55f, 1e-5f) << "then 1 per release time";
	// Nine steps lead from 0.55 to 1; the other eleven show that the level stops there.
	Updates(20);
	EXPECT_FLOAT_EQ(Level(1), 1.0f);
}

TEST_F(SoundDuckingTest, SoundsThatDoNotDuck)
{
	struct Case {
		const char* name;
		const char* preset;
		const char* sample;
		float loudness;
	} cases[] = {
		{"index -1", "C", "loud sample", 1.0f},
		{"no metadata", "A", "quiet sample", 1.0f},
		{"a change within 0.05", "A", "loud sample", 0.04f},
	};
	for (const Case& c : cases) {
		DuckingProbeSound* sound = Play(c.preset, c.sample, c.loudness);
		// A fall would show at once; a small change only moves after the
		// hold time.
		Updates(3);
		EXPECT_FLOAT_EQ(Level(1), 1.0f) << c.name;
		EXPECT_FLOAT_EQ(Level(2), 1.0f) << c.name;
		// The levels are shared by all cases, so this sound must be gone before the next one
		// starts.
		sound->Stop();
		MOR::GetSoundTask().Run();
	}
	EXPECT_FLOAT_EQ(Play("C")->GetDuckingFactor(), 1.0f) << "index -1 is never ducked";
}

} // namespace
