/*
 * Checks how sound types, banks and metadata get from script tables and binary files into the
 * records that playback uses, and how a bank picks its next sample. Script loads go through the
 * Lua functions, and the records are then looked up by name. A type has to be loaded before a bank
 * that names it, because the bank keeps a pointer to the type. Loading a known name again updates
 * the same record, so pointers to it stay good. The metadata tests build files byte by byte, mount
 * a scratch folder as "Sounds/" and compare plain, compressed and truncated reads.
 */
#include "VEX/sound/luaSound.h"

#include <gtest/gtest.h>

#include <string>

#include "MOR/fs/fsFileOps.h"
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "MOR/math/crRandom.h"
#include "MOR/sound/soundMetadata.h"
#include "MOR/streams/crPageCompress.h"
#include "MOR/sound/geSound.h"
#include "tests/MOR/sound/soundTestSupport.h"
#include "tests/scratchFolder.h"
#include "tests/VEX/sound/soundScriptTestSupport.h"
#include "tests/testSupport.h"

namespace {

// Banks and metadata live in global registries, so they are cleared both before and after each
// test and no test sees the records of another.
class SoundDataTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		VEX::ClearSoundBanks();
		MOR::ClearSoundMetadata();
		VEX::RegisterLuaSound(L);
	}
	void TearDown() override
	{
		VEX::ClearSoundBanks();
		MOR::ClearSoundMetadata();
	}
	// Runs the call; its results joined as "a,b" and what it reported.
	std::string Call(const std::string& call, std::string* report = nullptr)
	{
		return test::CallSoundScript(L, m_log, call, report);
	}

	lua_State* L = test::MainLuaState();
	test::LogCapture m_log;
};

TEST_F(SoundDataTest, TypesReadTheirKeys)
{
	EXPECT_EQ(Call("const.MaxVolume, const.VolumeScale"), "1000,10");
	EXPECT_EQ(Call("LoadSoundType({id = 'full', enable = true, channels = 3, volume = 80, group = 'g', "
				   "options_group = 'o', loud_distance = 2000, importance = -128, ducking_preset = 'd', "
				   "replace = true, positional = true, reverb = true, pause = true, restricted = true, "
				   "fade_in = 250})"),
			  "");
	const VEX::SoundType* full = VEX::FindSoundType("full");
	ASSERT_NE(full, nullptr);
	EXPECT_EQ(full->m_channels, 3);
	// Script volumes are multiplied by VolumeScale: 80 * 10 = 800.
	EXPECT_EQ(full->m_typeVolume, 800);
	EXPECT_EQ(full->m_group, MOR::StrID("g"));
	EXPECT_EQ(full->m_optionsGroup, MOR::StrID("o"));
	// Distances are divided by 1000 and stored squared: 2000 becomes 2, then 4.
	EXPECT_EQ(full->m_radius2, 4.0f);
	EXPECT_EQ(full->m_importance, -128);
	EXPECT_EQ(full->m_duckingPreset, "d");
	EXPECT_EQ(full->m_flags, 0x2000u | 0x800 | 0x400 | 0x4000 | 0x80000);
	EXPECT_EQ(full->m_fadeTime, 250);

	// All cases reload the same id, so each one also shows that a value from the case before falls
	// back to its default. Only a boolean true counts as enabling: 1 and 'yes' leave 0x1000 set.
	// An importance of 200 does not fit int8_t and becomes 0, while 127 just fits. Distances of
	// zero or less give -1.
	struct Case {
		const char* fields;
		uint32_t flags;
		int32_t volume;
		int8_t importance;
		float radius2;
	} cases[] = {
		{"", 0x1000, 0, 0, -1.0f},
		{"enable = 1, importance = 200, loud_distance = 0", 0x1000, 0, 0, -1.0f},
		{"enable = 'yes', importance = 127, loud_distance = -5", 0x1000, 0, 127, -1.0f},
		{"enable = true, replace = 1, volume = 'x'", 0, 0, 0, -1.0f},
	};
	for (const Case& c : cases) {
		ASSERT_EQ(Call(std::string("LoadSoundType({id = 'plain', ") + c.fields + "})"), "") << c.fields;
		const VEX::SoundType* plain = VEX::FindSoundType("plain");
		EXPECT_EQ(plain->m_flags, c.flags) << c.fields;
		EXPECT_EQ(plain->m_typeVolume, c.volume) << c.fields;
		EXPECT_EQ(plain->m_importance, c.importance) << c.fields;
		EXPECT_EQ(plain->m_radius2, c.radius2) << c.fields;
	}
	// A reload updates the record in place and keeps what it does not set.
	VEX::SoundType* before = VEX::FindSoundType("full");
	// No script key sets this field, so it tells an updated record from one that was rebuilt.
	before->m_groupVolume = 300;
	ASSERT_EQ(Call("LoadSoundType({id = 'full'})"), "");
	EXPECT_EQ(VEX::FindSoundType("full"), before);
	EXPECT_EQ(before->m_groupVolume, 300);
	// Options missing from the reloaded table are not carried over: the five flags set earlier are
	// gone, and without enable the type is back at 0x1000.
	EXPECT_EQ(before->m_flags, 0x1000u);
}

// A result of true means failure here, and success returns nothing. A batch stops at its first bad
// element but keeps what it loaded before: t1 exists, the 5 ends the batch and t3 is never read.
// The cases run in order, so t1 is there when bank b1 refers to it. The number 17 is accepted as a
// file name because lua_tostring converts numbers, and a file that is merely absent is not
// reported.
TEST_F(SoundDataTest, BadElementsAreReportedAndStopTheBatch)
{
	struct Case {
		const char* call;
		const char* results;
		const char* report; // "" for none
	} cases[] = {
		{"LoadSoundTypes({{id = 't1'}, 5, {id = 't3'}})", "true", "VEX::l_LoadSoundType: tSoundType.IsValid()"},
		{"LoadSoundTypes({})", "", ""},
		{"LoadSoundTypes(4)", "true", "VEX::l_LoadSoundTypes: lua_istable(L, 1)"},
		{"LoadSoundType({id = 'x'}, 5)", "true", "VEX::l_LoadSoundType: tSoundType.IsValid()"},
		{"LoadSoundType({id = ''})", "true", "VEX::l_LoadSoundType: *pName"},
		{"LoadSoundType({})", "true", "VEX::l_LoadSoundType: *pName"},
		{"LoadSoundBank()", "true", "VEX::l_LoadSoundBank: tSoundBank.IsValid()"},
		{"LoadSoundBank({type = 't1'})", "true", "VEX::l_LoadSoundBank: *pchName"},
		{"LoadSoundBanks({{id = 'b1', type = 't1'}, 'x', {id = 'b3'}})", "true",
		 "VEX::l_LoadSoundBank: tSoundBank.IsValid()"},
		{"LoadSoundBanks(nil)", "true", "VEX::l_LoadSoundBanks: lua_istable(L, 1)"},
		{"LoadSoundMetadata(nil)", "no file", "VEX::l_LoadSoundMetadata: lua_tostring(L, 1)"},
		{"LoadSoundMetadata('Sounds/none.meta')", "", ""},
		{"LoadSoundMetadata(17)", "", ""},
	};
	for (const Case& c : cases) {
		std::string report;
		EXPECT_EQ(Call(c.call, &report), c.results) << c.call;
		if (*c.report) {
			EXPECT_NE(report.find(c.report), std::string::npos) << c.call << "\n" << report;
		} else {
			EXPECT_EQ(report, "") << c.call;
		}
	}
	EXPECT_NE(VEX::FindSoundType("t1"), nullptr);
	EXPECT_EQ(VEX::FindSoundType("t3"), nullptr);
	// The extra argument after the table made the call fail before anything was stored.
	EXPECT_EQ(VEX::FindSoundType("x"), nullptr);
	EXPECT_NE(VEX::FindSoundBank("b1"), nullptr);
	EXPECT_EQ(VEX::FindSoundBank("b3"), nullptr);
}

TEST_F(SoundDataTest, BanksReadTheirSamplesAndFlags)
{
	ASSERT_EQ(Call("LoadSoundType({id = 'steps', enable = true})"), "");
	// The samples are the array part of the table. Entries with frequency 0 or an empty file name
	// are passed over, while the string 'stop', not being a table, ends the list. That leaves a
	// and b, and c is never reached.
	ASSERT_EQ(Call("LoadSoundBank({id = 'b', type = 'steps', volume = 50, loud_distance = 3000, "
				   "silence_frequency = 40, periodic_delay = 1, random_periodic_delay = 2, silence_duration = 3, "
				   "loop_start = 4, loop_end = 5, looping = true, "
				   "{file = 'a', frequency = 10}, {file = 'skip', frequency = 0}, {file = '', frequency = 5}, "
				   "{file = 'b', frequency = 20}, 'stop', {file = 'c', frequency = 30}})"),
			  "");
	VEX::SoundBank* bank = VEX::FindSoundBank("b");
	ASSERT_NE(bank, nullptr);
	EXPECT_EQ(bank->m_type, VEX::FindSoundType("steps"));
	// Files and frequencies are parallel lists, so a skipped entry must be missing from both.
	EXPECT_EQ(bank->m_files, (std::vector<std::string>{"a", "b"}));
	EXPECT_EQ(bank->m_frequencies, (std::vector<int32_t>{10, 20}));
	EXPECT_EQ(bank->m_volume, 500);
	EXPECT_EQ(bank->m_radius2, 9.0f);
	EXPECT_EQ(bank->m_silenceFrequency, 40);
	EXPECT_EQ(bank->m_periodicDelay, 1);
	EXPECT_EQ(bank->m_randomPeriodicDelay, 2);
	EXPECT_EQ(bank->m_silenceDuration, 3);
	EXPECT_EQ(bank->m_loopStart, 4);
	EXPECT_EQ(bank->m_loopEnd, 5);
	EXPECT_EQ(bank->m_flags, 0x200u);

	// Looping gives way to the other two modes: with periodic or animsync its 0x200 is absent.
	// Animsync also brings the periodic bit, 0x8000 + 0x10000 = 0x18000. As with types, values
	// other than a boolean true are ignored.
	struct Case {
		const char* flags;
		uint32_t expected;
	} cases[] = {
		{"periodic = true, looping = true", 0x8000},
		{"animsync = true, looping = true", 0x18000},
		{"animsync = 1, periodic = 'yes'", 0},
	};
	for (const Case& c : cases) {
		ASSERT_EQ(Call(std::string("LoadSoundBank({id = 'b', type = 'steps', ") + c.flags + "})"), "");
		EXPECT_EQ(VEX::FindSoundBank("b"), bank) << "updated in place";
		EXPECT_EQ(bank->m_flags, c.expected) << c.flags;
		// The reload has no array part, so the samples of the earlier load are removed rather than
		// kept.
		EXPECT_TRUE(bank->m_files.empty());
	}

	std::string report;
	EXPECT_EQ(Call("LoadSoundBank({id = 'lost', type = 'x'})", &report), "");
	EXPECT_NE(report.find("SoundBank 'lost' has invalid type 'x'"), std::string::npos) << report;
	ASSERT_NE(VEX::FindSoundBank("lost"), nullptr) << "kept without a type";
	EXPECT_EQ(VEX::FindSoundBank("lost")->m_type, nullptr);
}

TEST_F(SoundDataTest, ReloadingABankRenamesTheSoundsPlayingItsSamples)
{
	// The library is a local, so the sounds are stopped, the task is run and the previous library
	// is reinstalled before the function ends.
	MOR::SoundLib lib;
	MOR::SoundLib* previous = MOR::GetSoundLib();
	MOR::SetSoundLib(&lib);
	ASSERT_EQ(Call("LoadSoundType({id = 'steps', enable = true, channels = 1})"), "");
	ASSERT_EQ(Call("LoadSoundBank({id = 'b', type = 'steps', {file = 'a', frequency = 1}})"), "");
	VEX::SoundBank* bank = VEX::FindSoundBank("b");
	MOR::Sound* sound = nullptr;
	ASSERT_EQ(MOR::StartSound(sound, bank->PickRandom(), bank->m_type, bank, 0, 0, nullptr, 0, 0, 0, nullptr),
			  nullptr);
	// The table is the same as before, so the rename comes from the reload itself and not from a
	// changed sample list. A sound that outlives the reload no longer goes by a name taken from
	// the old list.
	ASSERT_EQ(Call("LoadSoundBank({id = 'b', type = 'steps', {file = 'a', frequency = 1}})"), "");
	EXPECT_STREQ(sound->m_sampleName, "Reloaded Sound Bank");
	MOR::StopAllSounds();
	MOR::GetSoundTask().Run();
	MOR::SetSoundLib(previous);
}

// The draw covers the sample weights in order, followed by the silence weight. With three or more
// samples, the last one picked is taken out of the draw.
TEST(SoundBank, PicksByWeightAndNeverRepeatsFromThree)
{
	VEX::SoundBank bank;
	bank.m_silenceFrequency = 40;
	bank.m_files = {"a", "b", "c"};
	bank.m_frequencies = {10, 20, 30};
	MOR::AsyncSetSeed(0);
	std::string picks;
	for (int i = 0; i < 3; ++i) {
		const char* pick = bank.PickRandom();
		picks += pick ? pick : "-";
	}
	// At first a covers 0 to 9 of a total of 100, so 8 picks it. Without a the total is 90: b
	// covers 0 to 19, c 20 to 49 and silence the rest, so 70 is silent. 86 falls into silence as
	// well.
	EXPECT_EQ(picks, "a--"); // draws 8, 70 (a left out), 86

	MOR::AsyncSetSeed(7);
	for (int i = 0; i < 200; ++i) {
		const int32_t last = bank.m_lastPick;
		// Draws that end in silence, and those with no earlier pick to compare with, say nothing
		// about repeats and are passed over.
		if (bank.PickRandom() && last >= 0) {
			ASSERT_NE(bank.m_lastPick, last) << i;
		}
	}
	// Two samples keep the last pick in the draw.
	VEX::SoundBank two;
	two.m_silenceFrequency = 0;
	two.m_files = {"a", "b"};
	two.m_frequencies = {1, 1000};
	int repeats = 0;
	for (int i = 0; i < 50; ++i) {
		const int32_t last = two.m_lastPick;
		two.PickRandom();
		repeats += two.m_lastPick == last;
	}
	// At 1000 to 1, b comes up nearly every time. Were the last pick left out here too, the two
	// would alternate and there would be no repeats at all.
	EXPECT_GT(repeats, 40);

	VEX::SoundBank silent;
	silent.m_silenceFrequency = 5;
	EXPECT_EQ(silent.PickRandom(), nullptr);
	// Without samples the silence weight alone makes up the total.
	EXPECT_EQ(silent.m_weightTotal, 5);
}

// A metadata file: the header, then the records.
std::string SoundMetadataFileBytes(std::initializer_list<std::pair<std::string, std::vector<uint32_t>>> records)
{
	// The length is given because the header contains zero bytes, at which a plain C string would
	// end.
	std::string out("smtd\1\0\0\0", 8);
	// Durations count up from 100 in record order, so a test can tell from the duration which
	// record an entry came from.
	int32_t duration = 100;
	for (const auto& [path, envelope] : records) {
		test::PutLE(out, uint32_t(path.size()), 4);
		out += path;
		test::PutLE(out, 50, 4);
		test::PutLE(out, uint32_t(duration++), 4);
		test::PutLE(out, uint32_t(envelope.size()), 4);
		for (uint32_t v : envelope)
			test::PutLE(out, v, 4);
	}
	return out;
}

class SoundMetadataTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		MOR::ClearSoundMetadata();
		FS::UnmountAll();
		// Reading packed.meta back needs the LZ4 codec in the table.
		MOR::BlockCodecTable.Register(MOR::kSignatureLZ4, MOR::OpenLZ4Block);
		MOR::RCPtr<FS::CWinFS> native = new FS::CWinFS();
		ASSERT_EQ(FS::Mount("Sounds/", FS::mfWrite, "", native, m_folder.Path().c_str()), nullptr);
	}
	void TearDown() override
	{
		FS::UnmountAll();
		MOR::ClearSoundMetadata();
	}
	// Being a member, the folder outlives TearDown, which unmounts it before it is destroyed.
	test::ScratchFolder m_folder{"mirt-sound"};
};

// The first and third paths differ only in case and share one entry, which ends up with the third
// record's duration of 102 and its envelope.
TEST_F(SoundMetadataTest, RecordsReadPlainOrCompressedAndCutShort)
{
	const std::string file = SoundMetadataFileBytes({{"A/B.wav", {1, 2, 3}}, {"c.wav", {}}, {"a/b.WAV", {7}}});
	m_folder.Put("plain.meta", file);
	ASSERT_EQ(FS::CopyFile("Sounds/plain.meta", "Sounds/packed.meta", false, FS::ckLZ4, 0), nullptr);
	// Makes sure the copy really was compressed; otherwise the second pass would only repeat the
	// plain one.
	ASSERT_EQ(m_folder.Get("packed.meta").substr(0, 4), "LZ4 ");
	for (const char* path : {"Sounds/plain.meta", "Sounds/packed.meta"}) {
		// Without this the entries of the plain file would satisfy the checks on the packed one.
		MOR::ClearSoundMetadata();
		ASSERT_EQ(MOR::LoadSoundMetadataFile(path), nullptr) << path;
		const MOR::SoundMetadata* entry = MOR::FindSoundMetadata("a/B.Wav");
		ASSERT_NE(entry, nullptr) << path;
		EXPECT_EQ(entry, MOR::FindSoundMetadata("A/B.WAV")) << "one entry whatever the case";
		EXPECT_EQ(entry->m_durationMs, 102) << "the last record of a path wins";
		EXPECT_EQ(entry->m_envelope, (std::vector<uint32_t>{7}));
		EXPECT_EQ(entry->m_envelopeStep, 50);
		EXPECT_EQ(MOR::GetSoundDurationMs("C.wav", true), 101);
	}

	MOR::ClearSoundMetadata();
	// The last record is 27 bytes long, so 17 remain and the cut falls inside its duration. It is
	// dropped whole, and a/b.wav keeps the 100 of the first record. The load still counts as a
	// success.
	m_folder.Put("cut.meta", file.substr(0, file.size() - 10));
	ASSERT_EQ(MOR::LoadSoundMetadataFile("Sounds/cut.meta"), nullptr);
	EXPECT_EQ(MOR::GetSoundDurationMs("c.wav", true), 101) << "the records before the cut stay";
	EXPECT_EQ(MOR::FindSoundMetadata("a/b.wav")->m_durationMs, 100);

	// Lengths and counts beyond the bytes left end the reading.
	std::string huge("smtd\1\0\0\0", 8);
	test::PutLE(huge, 0xFFFFFFF0u, 4);
	EXPECT_EQ(MOR::ReadSoundMetadata(reinterpret_cast<const uint8_t*>(huge.data()), huge.size()), nullptr);
	huge = SoundMetadataFileBytes({{"x", {}}});
	// The envelope is empty, so the last four bytes are its count. It now announces 0x3FFFFFFF
	// values with no bytes behind it, and the record must not be stored.
	huge.replace(huge.size() - 4, 4, std::string("\xFF\xFF\xFF\x3F", 4));
	EXPECT_EQ(MOR::ReadSoundMetadata(reinterpret_cast<const uint8_t*>(huge.data()), huge.size()), nullptr);
	EXPECT_EQ(MOR::FindSoundMetadata("x"), nullptr);

	EXPECT_STREQ(MOR::LoadSoundMetadataFile("Sounds/none.meta"), "Failed");
	// Four bytes are less than the header of eight. That is an error, unlike a cut among the
	// records.
	m_folder.Put("short.meta", "smtd");
	EXPECT_STREQ(MOR::LoadSoundMetadataFile("Sounds/short.meta"), "Failed");
}

TEST(SoundMetadataRecord, StreamsAsTheFileRecordBody)
{
	MOR::SoundMetadata metadata;
	metadata.m_envelopeStep = 50;
	metadata.m_durationMs = 1234;
	metadata.m_envelope = {0, 32767, 9};
	MOR::RCPtr<MOR::IBlock> block = new MOR::CMemBlock();
	{
		MOR::RCPtr<MOR::PersistWriteStream> out;
		ASSERT_EQ(MOR::OpenPersistWrite(out, block, 1, 0, 256, 0), nullptr);
		ASSERT_EQ(metadata.Persist(*out), nullptr);
		// The block is read only after the stream has been finished and released at the end of
		// this scope.
		ASSERT_EQ(out->Finish(), nullptr);
	}
	std::string bytes(block->GetSize(), '\0');
	block->Read(0, bytes.data(), bytes.size());
	std::string expected;
	// Step, duration, envelope count and values, four bytes each with the lowest first, just as
	// SoundMetadataFileBytes writes them after the path. The path itself is not part of the
	// record.
	for (uint32_t v : {50u, 1234u, 3u, 0u, 32767u, 9u})
		test::PutLE(expected, v, 4);
	EXPECT_EQ(bytes, expected);

	MOR::RCPtr<MOR::PersistReadStream> in;
	ASSERT_EQ(MOR::OpenPersistRead(in, block, 1, 256, 0), nullptr);
	MOR::SoundMetadata back;
	ASSERT_EQ(back.Persist(*in), nullptr);
	EXPECT_EQ(back.m_durationMs, 1234);
	EXPECT_EQ(back.m_envelope, metadata.m_envelope);
	EXPECT_EQ(back.GetPersistID(), 0x736D7464u);
}

TEST_F(SoundMetadataTest, DurationsAreMeasuredOnceAndCached)
{
	// At 176400 bytes a second, half of that is 500 ms.
	m_folder.Put("tone.wav", test::SimpleWave({}, 176400 / 2));
	// With true only the cache is asked and the file is left alone; false measures the file and
	// remembers the result.
	EXPECT_EQ(MOR::GetSoundDurationMs("Sounds/tone", true), -1) << "not measured yet";
	EXPECT_EQ(MOR::GetSoundDurationMs("Sounds/tone", false), 500);
	// The file is now twice as long, so the 500 that follows can only come from the cache.
	m_folder.Put("tone.wav", test::SimpleWave({}, 176400));
	EXPECT_EQ(MOR::GetSoundDurationMs("SOUNDS/TONE", true), 500) << "cached";
	EXPECT_EQ(MOR::GetSoundDurationMs("Sounds/none", false), -1);
	EXPECT_EQ(MOR::GetSoundDurationMs("Sounds/none", true), -1) << "a missing file caches -1";
	// The failed measurement left an entry behind, so -1 can mean either a file that was not found
	// or one that was never measured.
	EXPECT_NE(MOR::FindSoundMetadata("Sounds/none"), nullptr);
}

} // namespace
