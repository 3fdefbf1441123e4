/*
 * Starts sounds through MOR::StartSound with a library of probe sounds and a clock that is moved
 * by hand, so the age limits for replacing a sound can be hit to the millisecond. The fixture
 * installs both before each test; afterwards it stops the sounds, runs the sound task to release
 * them and puts the previous library back. Tests read the outcome from the refusal text, the
 * handles, the live counts of the types and the number of pending releases. The sound table,
 * clock, pause mask and types are shared by the process, so a test that changes them relies on the
 * teardown.
 */
#include "MOR/sound/soundLib.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MOR/sound/geSound.h"

namespace {

// Milliseconds. It stands outside the fixture because the lambda given to SetSoundClock captures
// nothing.
int64_t s_soundFakeNow = 0;

// A sound that remembers what the library asked of it and stands at a
// position of its own.
class SoundLibProbeSound final : public MOR::Sound {
public:
	using Sound::Sound;
	void SetVolume(int32_t volume) override { m_volumes.push_back(volume); }
	void GetPosition(float out[3]) override
	{
		out[0] = m_pos;
		out[1] = out[2] = 0;
	}
	// On success the probe deletes itself, so no pointer to it may be used after true. While
	// m_mayDestroy is false the release stays pending.
	bool TryDestroy() override
	{
		if (!m_mayDestroy)
			return false;
		delete this;
		return true;
	}
	std::vector<int32_t> m_volumes;
	float m_pos = 0;
	bool m_mayDestroy = true;
};

class SoundLibProbeLib final : public MOR::SoundLib {
public:
	MOR::Sound* CreateSound(const char* name, VEX::SoundType* type, VEX::SoundBank* bank, int32_t offset,
							uint32_t flags, MOR::SoundFile* file) override
	{
		// Counted as the base library counts.
		MOR::Sound* base = SoundLib::CreateSound(name, type, bank, offset, flags, file);
		// The base sound is made only for the counting that goes with it; deleting it must leave
		// the count in place, since the tests expect one live sound per start.
		delete base;
		return new SoundLibProbeSound(name, type, bank, offset, flags, file);
	}
};

class SoundLibTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		m_previous = MOR::GetSoundLib();
		// Leftovers of an earlier test are stopped and run through the task before the new library
		// comes in, so they do not enter this test's counts.
		MOR::StopAllSounds();
		MOR::GetSoundTask().Run();
		MOR::SetSoundLib(&m_lib);
		MOR::SetSoundClock([] { return s_soundFakeNow; });
		s_soundFakeNow = 100000;
	}
	void TearDown() override
	{
		// Stopping only queues the sounds; the task runs release them. This comes before the types
		// are cleared, because the sounds were created with pointers to those types.
		MOR::StopAllSounds();
		for (int i = 0; i < 3; ++i)
			MOR::GetSoundTask().Run();
		MOR::SetSoundClock(nullptr);
		MOR::SetSoundLib(m_previous);
		MOR::g_SoundPauseMask = 0;
		VEX::ClearSoundBanks();
	}
	VEX::SoundType* Type(const char* name, int32_t channels, uint32_t flags = 0, int8_t importance = 0)
	{
		VEX::SoundType type;
		type.m_name = name;
		type.m_channels = channels;
		type.m_flags = flags;
		type.m_importance = importance;
		// The returned pointer is the registered type: tests read its live count and change its
		// volumes through it.
		return VEX::AddSoundType(type);
	}
	// The refusal, or "" with the sound.
	std::string Start(VEX::SoundType* type, SoundLibProbeSound** out = nullptr, int32_t offset = 0, uint32_t flags = 0,
					  float distance2 = 0, const float* listener = nullptr)
	{
		MOR::Sound* sound = nullptr;
		const char* error =
			MOR::StartSound(sound, "s.wav", type, nullptr, offset, flags, nullptr, 0, 0, distance2, listener);
		// The cast holds only while m_lib is the installed library, as that is what makes every
		// sound a SoundLibProbeSound.
		if (out)
			*out = static_cast<SoundLibProbeSound*>(sound);
		return error ? error : "";
	}

	SoundLibProbeLib m_lib;
	MOR::SoundLib* m_previous = nullptr;
};

TEST_F(SoundLibTest, ATypeWithoutReplaceRefusesOnceFull)
{
	VEX::SoundType* type = Type("two", 2);
	ASSERT_EQ(Start(type), "");
	ASSERT_EQ(Start(type), "");
	EXPECT_EQ(Start(type), "replacing not available");
	EXPECT_EQ(MOR::GetSoundCount(), 2);
	EXPECT_EQ(type->m_liveCount, 2);

	struct Case {
		uint32_t typeFlags;
		uint32_t pauseMask;
		const char* sample;
		const char* error;
	} cases[] = {
		{VEX::SoundType::fDisabled, 0, "s.wav", "disabled"},
		{VEX::SoundType::fPausable, 1, "s.wav", "paused"},
		{VEX::SoundType::fPausable, 0, "s.wav", ""},
		{0, 0, "", "invalid param"},
		{0, 0, nullptr, "invalid param"},
	};
	int index = 0;
	for (const Case& c : cases) {
		// A new type name for each case keeps the sounds of earlier cases out of its channel
		// count.
		VEX::SoundType* other = Type(("other" + std::to_string(index++)).c_str(), 8, c.typeFlags);
		MOR::g_SoundPauseMask = c.pauseMask;
		MOR::Sound* sound = nullptr;
		const char* error = MOR::StartSound(sound, c.sample, other, nullptr, 0, 0, nullptr, 0, 0, 0, nullptr);
		EXPECT_STREQ(error ? error : "", c.error) << c.error;
		EXPECT_EQ(sound != nullptr, !error);
	}
	MOR::Sound* sound = nullptr;
	EXPECT_STREQ(MOR::StartSound(sound, "s.wav", nullptr, nullptr, 0, 0, nullptr, 0, 0, 0, nullptr), "invalid param");
}

TEST_F(SoundLibTest, AFullTypeReplacesItsOldestSoundAfterHalfASecond)
{
	VEX::SoundType* type = Type("two", 2, VEX::SoundType::fReplace);
	SoundLibProbeSound *first = nullptr, *second = nullptr, *third = nullptr;
	ASSERT_EQ(Start(type, &first), "");
	s_soundFakeNow += 100;
	ASSERT_EQ(Start(type, &second), "");
	// Copied while the sound is still playing; after the replacement it is only waiting to be
	// released.
	const uint32_t firstHandle = first->m_handle;
	EXPECT_EQ(firstHandle + 1, second->m_handle);
	// The first sound started at 100000 and the clock now reads 100499, an age of 499 ms. One more
	// millisecond makes it 500 and lets it be replaced.
	s_soundFakeNow += 399;
	EXPECT_EQ(Start(type), "cannot replace");
	EXPECT_EQ(Start(type, nullptr, 10), "newer sound exists") << "no start in the middle of a sound";
	s_soundFakeNow += 1;
	ASSERT_EQ(Start(type, &third), "");
	EXPECT_EQ(MOR::FindSound(firstHandle), nullptr) << "the stale handle finds nothing";
	EXPECT_EQ(MOR::FindSound(third->m_handle), third);
	// The low six bits of a handle are the slot, one of 64. The bits above change with each start,
	// which is why the old handle no longer matches.
	EXPECT_EQ(third->m_handle & 63, firstHandle & 63) << "the slot of the sound it replaced";
	EXPECT_EQ(type->m_liveCount, 2);
	EXPECT_EQ(MOR::GetPendingSoundReleases(), 1u);

	// A looping sound may start in the middle; a finished one gives way at any age.
	second->m_state = MOR::Sound::Finished;
	// The second sound is only 400 ms old here (100100 to 100500), so it gives way because it is
	// finished.
	EXPECT_EQ(Start(type, nullptr, 10, MOR::Sound::pfLooping), "");
}

TEST_F(SoundLibTest, AFullTableGivesWayToMoreImportantTypes)
{
	VEX::SoundType* low = Type("low", 64, 0, 1);
	VEX::SoundType* high = Type("high", 64, 0, 2);
	VEX::SoundType* same = Type("same", 64, 0, 1);
	std::vector<SoundLibProbeSound*> sounds(64);
	for (int i = 0; i < 64; ++i) {
		ASSERT_EQ(Start(i == 5 ? high : low, &sounds[size_t(i)]), "");
		s_soundFakeNow += 1;
	}
	EXPECT_EQ(Start(high), "too many sounds") << "all younger than 500 ms";
	// The clock has already moved 64 ms, so this makes it 510 ms since the first start. Sounds 0
	// to 10 are now at least 500 ms old, the later ones still too young.
	s_soundFakeNow += 510 - 64;
	// The scan starts after the last handle given out: slot 0 is the first
	// older, less important sound.
	SoundLibProbeSound* taken = nullptr;
	ASSERT_EQ(Start(high, &taken), "");
	// The replaced probe can still be read, as it is not deleted until the sound task runs.
	EXPECT_EQ(MOR::FindSound(sounds[0]->m_handle), nullptr);
	EXPECT_EQ(taken->m_handle & 63, sounds[0]->m_handle & 63);
	EXPECT_EQ(Start(same), "too many sounds") << "equal importance";

	// A positional type may push out the farthest positional sound of its
	// rank, beyond its own distance.
	s_soundFakeNow += 600;
	for (int i = 1; i < 64; ++i)
		if (i != 5) {
			sounds[size_t(i)]->m_playFlags |= MOR::Sound::pfPositional;
			// Puts each sound at x = i, so the distances run from 1 to 63 and sound 63 is the
			// farthest.
			sounds[size_t(i)]->m_pos = float(i);
		}
	VEX::SoundType* near = Type("near", 64, VEX::SoundType::fPositional, 1);
	const float listener[3] = {0, 0, 0};
	// Distances are passed squared. At 63.5 the new sound would be farther away than any it could
	// push out; at 2 (4.0 squared) it is nearer than sound 63.
	EXPECT_EQ(Start(near, nullptr, 0, 0, 63.5f * 63.5f, listener), "too many sounds");
	SoundLibProbeSound* placed = nullptr;
	ASSERT_EQ(Start(near, &placed, 0, 0, 4.0f, listener), "");
	EXPECT_EQ(placed->m_handle & 63, sounds[63]->m_handle & 63) << "the farthest one";
	// 63 of the 64 sounds were low; slot 0 went to the high type and slot 63 to the near one,
	// which leaves 61.
	EXPECT_EQ(low->m_liveCount, 61);
}

TEST_F(SoundLibTest, FadesRunInTheSoundTask)
{
	VEX::SoundType* type = Type("fading", 4);
	SoundLibProbeSound* sound = nullptr;
	ASSERT_EQ(Start(type, &sound), "");
	sound->FadeVolume(9000, 0);
	// 9000 is cut to the upper limit of 5000.
	EXPECT_EQ(sound->m_volume, 5000);
	EXPECT_EQ(sound->m_effectiveVolume, 5000);
	type->m_typeVolume = 500;
	sound->FadeVolume(1000, 0);
	// The type volume counts in thousandths: 1000 x 500 / 1000 = 500.
	EXPECT_EQ(sound->m_effectiveVolume, 500);
	type->m_typeVolume = 1000;
	sound->FadeVolume(1000, 0);
	EXPECT_EQ(sound->m_volumes, (std::vector<int32_t>{5000, 500, 1000}));

	sound->FadeVolume(-1, 1000);
	EXPECT_EQ(sound->m_volume, 1000) << "a fade leaves the volume to the task";
	const uint32_t handle = sound->m_handle;
	for (int run = 1; run <= 19; ++run) {
		MOR::GetSoundTask().Run();
		ASSERT_EQ(MOR::FindSound(handle), sound) << run;
	}
	// 1000 ms is 20 steps of 50 ms, each taking 50: 1000 - 19 x 50 = 50. The last step takes the
	// remaining 51 and reaches -1, which stops the sound.
	EXPECT_EQ(sound->m_volume, 50);
	sound->m_mayDestroy = false;
	MOR::GetSoundTask().Run();
	EXPECT_EQ(sound->m_volume, -1);
	EXPECT_EQ(MOR::FindSound(handle), nullptr) << "stopped on the 20th run";
	EXPECT_EQ(MOR::GetPendingSoundReleases(), 1u);
	MOR::GetSoundTask().Run();
	EXPECT_EQ(MOR::GetPendingSoundReleases(), 1u) << "kept while it refuses";
	sound->m_mayDestroy = true;
	// The probe deletes itself in this run, so sound dangles from here on.
	MOR::GetSoundTask().Run();
	EXPECT_EQ(MOR::GetPendingSoundReleases(), 0u);
	EXPECT_EQ(type->m_liveCount, 0);
}

TEST_F(SoundLibTest, TypeAndGroupFadesStepEvery50Ms)
{
	struct Case {
		int32_t left, time;
		std::vector<int32_t> values;
	} cases[] = {
		{-1000, 200, {750, 500, 250, 0}},
		{300, 120, {1125, 1250, 1300}},
		{-7, 30, {993}},
	};
	for (const Case& c : cases) {
		int32_t value = 1000, left = c.left, time = c.time;
		for (int32_t expected : c.values) {
			// Each step takes the share of 50 ms in the time left: 300 over 120 gives 300 x 50 /
			// 120 = 125, then 175 x 50 / 70 = 125, and the last 20 ms take the remaining 50. A
			// fade shorter than 50 ms lands in one step.
			MOR::FadeStep(value, left, time);
			EXPECT_EQ(value, expected) << c.left << " over " << c.time;
		}
		EXPECT_EQ(left, 0);
		EXPECT_EQ(time, 0);
	}
	VEX::SoundType* type = Type("grouped", 1);
	type->m_groupFadeLeft = -500;
	type->m_groupFadeTimeLeft = 100;
	// Half of the 100 ms passes, so half of -500 is applied, although the type has no sound
	// playing.
	MOR::GetSoundTask().Run();
	EXPECT_EQ(type->m_groupVolume, 750);
	EXPECT_EQ(type->VolumeChain(), 750);
}

TEST_F(SoundLibTest, NoLibraryStartsNothing)
{
	MOR::SetSoundLib(nullptr);
	MOR::Sound* sound = nullptr;
	// Without a library the call gives neither an error nor a sound, so a null error alone does
	// not prove that there is a sound to use.
	EXPECT_EQ(MOR::StartSound(sound, "s.wav", Type("t", 1), nullptr, 0, 0, nullptr, 0, 0, 0, nullptr), nullptr);
	EXPECT_EQ(sound, nullptr);
	EXPECT_EQ(MOR::GetSoundCount(), 0);
}

} // namespace
