// The script functions that play and query sounds, voice chat through the
// Steam fake, the listener position and the reverb sets.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "MOR/core/appStartup.h"
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "MOR/sound/geSound.h"
#include "MOR/sound/soundFile.h"
#include "MOR/sound/soundLib.h"
#include "MOR/sound/soundReverb.h"
#include "VEX/sound/luaSound.h"
#include "VEX/sound/soundEnvironment.h"
#include "VEX/sound/soundListener.h"
#include "VEX/values/luaValueTypes.h"
#include "platform/steam.h"
#include "tests/MOR/sound/soundTestSupport.h"
#include "tests/VEX/sound/soundScriptTestSupport.h"
#include "tests/platform/steamFake.h"
#include "tests/scratchFolder.h"
#include "tests/testSupport.h"

namespace {

// A sound that remembers being placed.
class ScriptSound final : public MOR::Sound {
public:
	using Sound::Sound;
	void SetPosition3D(int32_t, const float*, const float*, float) override { m_placed = true; }
	bool m_placed = false;
};

// It is a file-level variable because the clock installed in SetUp is a lambda without captures.
// Time stands still until a test adds to it, so fades and reverb changes progress by exact
// amounts.
int64_t s_fakeSoundNow = 0;

class SoundPlayTest : public ::testing::Test {
protected:
	// Order matters here. Sounds left from before are stopped, and the sound task is run, while
	// the previous library is still installed. Only then does the fixture's own library take over.
	void SetUp() override
	{
		m_previous = MOR::GetSoundLib();
		MOR::StopAllSounds();
		MOR::GetSoundTask().Run();
		MOR::SetSoundLib(&m_lib);
		VEX::ClearSoundBanks();
		VEX::RegisterLuaSound(L);
		VEX::RegisterLuaPoint(L);
		VEX::CreateSoundListener();
		VEX::SoundType type;
		type.m_name = "Fx";
		type.m_channels = 8;
		VEX::AddSoundType(type);
		VEX::SoundBank bank;
		bank.m_name = "Boom";
		// The bank stores the result of this lookup, so the "Fx" type has to be added first.
		bank.m_type = VEX::FindSoundType("Fx");
		bank.m_files = {"boom1.wav"};
		bank.m_frequencies = {1};
		// With no weight given to silence and a single sample, a pick from "Boom" can only be
		// boom1.wav, which the tests count on.
		bank.m_silenceFrequency = 0;
		bank.m_volume = 800;
		VEX::AddSoundBank(bank);
		// The same local is reused, so "Hush" has the type and volume of "Boom" but no samples. It
		// covers the bank that is found yet has nothing to play.
		bank.m_name = "Hush";
		bank.m_files.clear();
		bank.m_frequencies.clear();
		VEX::AddSoundBank(bank);
		s_fakeSoundNow = 5000;
		MOR::SetSoundClock([] { return s_fakeSoundNow; });
		MOR::ResetReverbSlots();
	}
	// Mirrors SetUp: sounds are stopped and the task is run while m_lib is still installed, then
	// the previous library is put back. m_lib is a member and dies with the fixture, so it must
	// not stay installed after this.
	void TearDown() override
	{
		VEX::DestroySoundListener();
		MOR::StopAllSounds();
		MOR::GetSoundTask().Run();
		MOR::SetSoundLib(m_previous);
		MOR::SetSoundClock(nullptr);
		VEX::ClearSoundBanks();
		VEX::SetListenerSoundEnvironment(nullptr);
	}
	std::string Call(const std::string& call, std::string* report = nullptr)
	{
		return test::CallSoundScript(L, m_log, call, report);
	}
	// Turns the text of a handle, as Call returns it, into the sound. std::stoul throws on text
	// such as "false", so a failed PlaySound ends the test here instead of giving null. The cast
	// relies on the sounds having been created by m_lib, whose element type is ScriptSound.
	static ScriptSound* Live(const std::string& handle)
	{
		return static_cast<ScriptSound*>(MOR::FindSound(uint32_t(std::stoul(handle))));
	}

	lua_State* L = test::MainLuaState();
	test::LogCapture m_log;
	test::ProbeSoundLib<ScriptSound> m_lib;

private:
	MOR::SoundLib* m_previous = nullptr;
};

// When the first argument names a bank, the volume comes second. Otherwise it is a sample path and
// the sound type comes second, which moves the later arguments along by one.
TEST_F(SoundPlayTest, PlaySoundResolvesBanksTypesAndArguments)
{
	const std::string bank = Call("PlaySound('Boom', 500)");
	ASSERT_NE(Live(bank), nullptr);
	// Script volumes run to 1000 and scale the bank's own: 800 * 500 / 1000 = 400. The path below
	// has no bank, so its 500 is kept as given.
	EXPECT_EQ(Live(bank)->m_volume, 400) << "half the bank's 800";
	EXPECT_STREQ(Live(bank)->m_sampleName, "boom1.wav");
	EXPECT_FALSE(Live(bank)->m_placed);

	const std::string path = Call("PlaySound('x.wav', 'Fx', 500, 0, true)");
	ASSERT_NE(Live(path), nullptr);
	EXPECT_EQ(Live(path)->m_volume, 500);
	EXPECT_EQ(Live(path)->m_type, VEX::FindSoundType("Fx"));
	EXPECT_TRUE(Live(path)->m_playFlags & MOR::Sound::pfLooping);

	const std::string placed = Call("PlaySound('x.wav', 'Fx', 1000, 0, false, point(1000, 0, 0), 30)");
	ASSERT_NE(Live(placed), nullptr);
	EXPECT_TRUE(Live(placed)->m_placed);
	// The radius is stored squared and, unlike the point's coordinates, is not divided by 1000: 30
	// * 30 = 900. The next call gives no radius and gets 400, the square of a default of 20.
	EXPECT_FLOAT_EQ(Live(placed)->m_radius2, 900.0f);
	const std::string flat = Call("PlaySound('x.wav', 'Fx', 1000, 0, false, point(1000, 0))");
	ASSERT_NE(Live(flat), nullptr) << "a point without height sounds at the ear's height";
	EXPECT_FLOAT_EQ(Live(flat)->m_radius2, 400.0f);

	struct Case {
		const char* call;
		const char* results;
		const char* report; // "" for none
	};
	// An empty report is a requirement too: a bank without samples and a position too far away are
	// ordinary outcomes for a script and must not be reported. In the first case 'x.wav' is no
	// bank, so 500 is taken for the sound type and refused.
	const Case cases[] = {
		{"PlaySound('x.wav', 500)", "false,invalid sound type", "VEX::l_PlaySound: pType"},
		{"PlaySound('Hush')", "false", ""},
		{"PlaySound('Boom', 1000, 0, false, {})", "false,invalid param", "VEX::l_PlaySound: !err"},
		{"PlaySound('x.wav', 'Fx', 1000, 0, false, 'here')", "false,invalid param", "VEX::l_PlaySound: !err"},
		{"PlaySound('')", "false,invalid sound name", "VEX::l_PlaySound: pSample && *pSample"},
		{"PlaySound()", "false,invalid sound name", "VEX::l_PlaySound: pSample && *pSample"},
		{"PlaySound('x.wav', 'Fx', 1000, 0, false, point(300000, 0, 0))", "false,Pos too far", ""},
	};
	for (const Case& c : cases) {
		std::string report;
		EXPECT_EQ(Call(c.call, &report), c.results) << c.call;
		if (*c.report)
			EXPECT_NE(report.find(c.report), std::string::npos) << c.call << ": " << report;
		else
			EXPECT_EQ(report, "") << c.call;
	}
}

TEST_F(SoundPlayTest, HandlesNameLiveSoundsOnly)
{
	// The last argument is a fade-in of 200. The clock does not move in this test, so the fade
	// never gets anywhere, and the 700 read below is the target rather than the current level.
	const std::string handle = Call("PlaySound('x.wav', 'Fx', 700, 200)");
	ASSERT_NE(Live(handle), nullptr);
	EXPECT_EQ(Call("IsSoundPlaying(" + handle + ")"), "true");
	EXPECT_EQ(Call("GetSoundVolume(" + handle + ")"), "700") << "where the fade-in heads";
	EXPECT_EQ(Call("IsSoundLooping(" + handle + ")"), "false");
	// From here on the handle is stale. Each query has its own answer for that: false for playing,
	// no value for the volume and -1 for the current time. The sound task is not run in between,
	// so StopSound alone must be enough.
	Call("StopSound(" + handle + ")");
	struct Case {
		std::string call, results;
	};
	const Case cases[] = {
		{"IsSoundPlaying(0)", "false"},
		{"IsSoundPlaying(" + handle + ")", "false"},
		{"GetSoundVolume(" + handle + ")", ""},
		{"GetSoundCurrentTime('x')", "-1"},
		{"GetSoundCurrentTime(" + handle + ")", "-1"},
		{"#GetActiveSounds()", "0"},
		{"type(GetActiveSounds())", "table"},
		{"IsSoundLooping('Boom')", "false"},
	};
	for (const Case& c : cases)
		EXPECT_EQ(Call(c.call), c.results) << c.call;
	std::string report;
	// A name that matches no bank still answers false, but unlike the known bank 'Boom' it is
	// reported.
	EXPECT_EQ(Call("IsSoundLooping('Nobody')", &report), "false");
	EXPECT_NE(report.find("VEX::l_IsSoundLooping: pBank"), std::string::npos) << report;
}

TEST_F(SoundPlayTest, GetSoundInformationReadsTheFile)
{
	test::ScratchFolder folder{"mirt-sound-info"};
	FS::UnmountAll();
	MOR::RCPtr<FS::CWinFS> native = new FS::CWinFS();
	ASSERT_EQ(FS::Mount("Sounds/", FS::mfWrite, "", native, folder.Path().c_str()), nullptr);
	// 44100 frames of 2 channels with 2 bytes each make 176400 bytes, hence the 1000 ms expected
	// below. The scripts ask for 'Sounds/tone' without an extension, so the lookup has to find the
	// .wav by itself.
	folder.Put("tone.wav", test::SimpleWave({}, 44100 * 4)); // 1 s, 16-bit stereo
	EXPECT_EQ(Call("(function() local t = GetSoundInformation('Sounds/tone') return t.bits_per_sample, t.channels, t.duration end)()"),
			  "16,2,1000");
	EXPECT_EQ(Call("GetSoundDuration('Sounds/tone')"), "1000");
	const std::string handle = Call("PlaySound('Sounds/tone', 'Fx')");
	EXPECT_EQ(Call("GetSoundDuration(" + handle + ")"), "1000") << "the probe sound has no file: its sample's";
	EXPECT_EQ(Call("GetSoundDuration('Boom')"), "") << "the bank's first sample is missing";
	EXPECT_EQ(Call("GetSoundInformation('Sounds/none')"), "");
	EXPECT_EQ(Call("GetSoundInformation('')"), "");
	FS::UnmountAll();
}

// Positions are kept in thousandths of script units with the height multiplied by the factor. With
// a factor of 2 the stored height 6 reads back as 6 / 2 * 1000 = 3000, while x and y are only
// multiplied by 1000.
TEST_F(SoundPlayTest, GetListenerPosUndoesTheHeightFactor)
{
	VEX::SoundListener* listener = VEX::GetSoundListener();
	ASSERT_NE(listener, nullptr);
	listener->m_positions[0][0] = 1.0f;
	listener->m_positions[0][1] = 2.0f;
	listener->m_positions[0][2] = 6.0f;
	listener->m_positions[2][0] = 9.0f;
	// The factor is global, so the old value is kept and restored in the last line. The checks in
	// between are EXPECTs, which do not leave the function, so a failure cannot skip the restore.
	const float factor = std::exchange(VEX::ListenerSoundPosZFactor.m_value, 2.0f);
	EXPECT_EQ(Call("GetListenerPos() == point(1000, 2000, 3000)"), "true");
	EXPECT_EQ(Call("GetListenerPos(0, 1) == point(1000, 2000, 3000)"), "true") << "two arguments read as index 0";
	EXPECT_EQ(Call("GetListenerPos(2) == point(9000, 0, 0)"), "true");
	EXPECT_EQ(Call("GetListenerPos(4)"), "");
	EXPECT_EQ(Call("GetListenerPos(-1)"), "");
	VEX::ListenerSoundPosZFactor.m_value = factor;
}

// The checks go from the outermost refusal inwards: tup mode, bad arguments, empty data, no Steam,
// unknown sound type and finally a voice that plays. AppendVoice returns an error text first and
// the handle second, so success reads as "nil,<handle>" and substr(4) is the handle.
TEST_F(SoundPlayTest, VoiceDataPlaysThroughSteam)
{
	std::string report;
	MOR::SetTupMode(true);
	EXPECT_EQ(Call("AppendVoice(pstr('ab'), nil, 'Fx')", &report), "tup mode");
	EXPECT_NE(report.find("VEX::l_AppendVoice: !MOR::IsTupMode()"), std::string::npos) << report;
	EXPECT_EQ(Call("RecordVoice(true)", &report), "");
	MOR::SetTupMode(false);

	EXPECT_EQ(Call("AppendVoice(pstr('ab'), nil, 'Fx')"), "Failed to decompress sound") << "no Steam";
	EXPECT_EQ(Call("RecordVoice(true)"), "false");
	EXPECT_EQ(Call("AppendVoice('ab', nil, 'Fx')", &report), "Invalid parameters");
	EXPECT_NE(report.find("'pstr' expected"), std::string::npos) << report;
	EXPECT_EQ(Call("AppendVoice(nil, nil)", &report), "Invalid parameters");
	EXPECT_NE(report.find("Invalid Number of Arguments"), std::string::npos) << report;
	EXPECT_EQ(Call("AppendVoice(pstr(''), nil, 'Fx')"), "No sound data");

	test::FakeSteam steam;
	// The backend is a pointer to a local, so it is reset at the end of the test before the fake
	// goes out of scope.
	platform::SetSteamBackend(&steam);
	ASSERT_TRUE(platform::SteamAPI_Init());
	EXPECT_EQ(Call("AppendVoice(pstr('ab'), nil, 'Nope')"), "No such sound type");
	const std::string first = Call("AppendVoice(pstr('abcd'), nil, 'Fx', 16000, nil, nil, 100, 0, 600)");
	ASSERT_EQ(first.substr(0, 4), "nil,");
	ScriptSound* voice = Live(first.substr(4));
	ASSERT_NE(voice, nullptr);
	EXPECT_STREQ(voice->m_sampleName, "PCM");
	EXPECT_EQ(voice->m_volume, 600);
	ASSERT_NE(voice->m_file, nullptr);
	char pcm[6] = {};
	// The fake passes the data through unchanged, so the bytes sent can be compared directly with
	// the samples in the voice's file.
	EXPECT_EQ(voice->m_file->Read(pcm, 0, 4), 4u);
	EXPECT_EQ(std::string(pcm, 4), "abcd");
	EXPECT_EQ(voice->m_file->GetSampleRate(), 16000u);

	// A live handle needs no sound type. The two new bytes land behind the four already there,
	// which is why they are read at offset 4.
	EXPECT_EQ(Call("AppendVoice(pstr('ef'), " + first.substr(4) + ")"), first) << "the same voice grows";
	EXPECT_EQ(voice->m_file->Read(pcm, 4, 2), 2u);
	EXPECT_EQ(std::string(pcm, 2), "ef");

	Call("StopSound(" + first.substr(4) + ")");
	const std::string second = Call("AppendVoice(pstr('gh'), " + first.substr(4) + ", 'Fx')");
	ASSERT_EQ(second.substr(0, 4), "nil,");
	EXPECT_NE(second, first) << "a stale handle with a type starts a new voice";
	EXPECT_EQ(Live(second.substr(4))->m_file->GetSampleRate(), 11025u) << "Steam suggests no rate";

	EXPECT_EQ(Call("RecordVoice(true)"), "true");
	// Asking again while recording succeeds without starting Steam's recording a second time, as
	// the count of 1 shows.
	EXPECT_EQ(Call("RecordVoice(true)"), "true");
	EXPECT_EQ(steam.voiceStarts, 1);
	EXPECT_EQ(Call("RecordVoice(false)"), "true");
	EXPECT_EQ(steam.voiceStops, 1);
	platform::SetSteamBackend(nullptr);
}

TEST_F(SoundPlayTest, ReverbSetsEaseOverTheirTime)
{
	Call("SetReverbParameters({WetDryMix = 40, DecayTime = 3}, 0, 0)");
	EXPECT_EQ(Call("(function() local t = GetReverbParameters(0) return t.WetDryMix, t.DecayTime end)()"), "40,3") << "time 0 at once";
	// An empty table names no parameter, so even halfway through its time nothing moves. The next
	// call arrives while this change is still running and starts from the current values.
	Call("SetReverbParameters({}, 1000, 0)");
	s_fakeSoundNow += 500;
	EXPECT_EQ(Call("(function() local t = GetReverbParameters(0) return t.WetDryMix, t.DecayTime end)()"), "40,3");

	Call("SetReverbParameters({WetDryMix = 100}, 2000, 0)");
	s_fakeSoundNow += 1000;
	// Halfway through 2000 the value is halfway from 40 to 100: 40 + 60 * 1000 / 2000 = 70.
	// DecayTime was not named and stays at 3.
	EXPECT_EQ(Call("(function() local t = GetReverbParameters(0) return t.WetDryMix, t.DecayTime end)()"), "70,3");
	EXPECT_EQ(Call("GetReverbParameters(1).WetDryMix"), "0") << "slot 1 apart";
	s_fakeSoundNow += 1000;
	EXPECT_EQ(Call("GetReverbParameters(0).WetDryMix"), "100");

	// Keys are matched with their case, so neither of these names a parameter. The calls after it
	// are ignored as well: there is no slot 2, and 'x' is not a number.
	Call("SetReverbParameters({wetdrymix = 5, Unknown = 7}, 0, 0)");
	EXPECT_EQ(Call("GetReverbParameters(0).WetDryMix"), "100");
	Call("SetReverbParameters({WetDryMix = 5}, 0, 2)");
	Call("SetReverbParameters({WetDryMix = 'x'}, 0, 0)");
	EXPECT_EQ(Call("GetReverbParameters(0).WetDryMix"), "100");
	EXPECT_EQ(Call("GetReverbParameters(1).WetDryMix"), "0");
	EXPECT_EQ(Call("GetReverbParameters(2)"), "");
	// The table holds all 18 parameters, not just those a script has set.
	EXPECT_EQ(Call("(function() local n = 0 for _ in pairs(GetReverbParameters(0)) do n = n + 1 end return n end)()"), "18");
}

} // namespace
