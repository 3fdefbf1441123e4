/*
 * Builds small clip files, reads them back and compares their fields, root motion and poses, and
 * checks that damaged or shortened files are refused. One helper describes a valid clip for any
 * format version, and the tests alter that description before turning it into bytes. Most work on
 * bytes in memory; the resource tests go through a mounted scratch folder and a resource manager
 * put in place of the process's own. The last test runs the separate clip tool and loads what it
 * writes.
 */
#include "BT/resources/reAnimResource.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "MOR/fs/fsWinFS.h"
#include "tests/BT/resources/animClipTestSupport.h"
#include "tests/MOR/fs/fsTestSupport.h"
#include "mirtPaths.h"

namespace {

// Two bones, three samples, a root track of two samples and a second track
// of one, in any version; versions 1 and 2 get packed root samples.
BT::AnimClipFile AnimResourceTestFile(uint16_t version)
{
	BT::AnimClipFile file;
	file.m_version = version;
	// The three values differ, so a reader that mixes up the fields is caught.
	file.m_valueA = 7;
	file.m_signature = 11;
	file.m_valueC = 13;
	file.m_tracks = BT::CompressAnimTracks(test::AnimTestSource(2, 3, 30));
	if (version <= 2) {
		// Versions 1 and 2 keep a root sample in a single 32-bit word, hence a stride of 4. From
		// version 3 on, a sample is three 16-bit values.
		file.m_root.m_stride = 4;
		file.m_root.m_count = 2;
		for (uint32_t s : {0xFFFFFFFFu, 0u})
			BT::animClipWriter::Put(file.m_root.m_samples, s);
		return file;
	}
	file.m_root.m_count = 2;
	// Two samples, (0, 0, 0) and (65535, 32768, 0). After scaling, 0 is the offset itself and
	// 65535 is the offset plus the full scale.
	for (uint16_t u : {0, 0, 0, 65535, 32768, 0})
		BT::animClipWriter::Put(file.m_root.m_samples, u);
	file.m_second.m_count = 1;
	file.m_second.m_stride = 8;
	file.m_second.m_samples = std::string("\1\2\3\4\5\6\7\x8", 8);
	return file;
}

std::array<uint16_t, 3> AnimResourceTestSample(const BT::AnimTrack& track, uint32_t index)
{
	std::array<uint16_t, 3> u;
	// Steps by the track's stride, which may exceed the 6 bytes copied. Copying avoids any demand
	// on the alignment of the sample data.
	memcpy(u.data(), track.m_samples + size_t(index) * track.m_stride, sizeof u);
	return u;
}

TEST(AnimClipFile, EveryVersionReadsTheFieldsItStores)
{
	for (uint16_t version = 1; version <= 6; ++version) {
		SCOPED_TRACE(version);
		// The error starts as a non-null text, so finding null afterwards shows that the reader
		// set it.
		const char* error = "unset";
		std::unique_ptr<BT::BTACLAnim> clip =
			test::ReadAnimTestClip(BT::WriteAnimClipFile(AnimResourceTestFile(version)), &error);
		ASSERT_EQ(error, nullptr);
		ASSERT_NE(clip, nullptr);
		EXPECT_EQ(clip->m_valueA, 7);
		// The signature is stored from version 5 on and the third value from version 6 on; older
		// files leave them at 0.
		EXPECT_EQ(clip->m_skeletonSignature, version >= 5 ? 11 : 0);
		EXPECT_EQ(clip->m_valueC, version >= 6 ? 13 : 0);
		// Two bones with three sub-tracks each.
		EXPECT_EQ(clip->GetSubTrackCount(), 6u);
		ASSERT_NE(clip->GetRootTrack(), nullptr);
		// The stride is 6 for versions 1 and 2 as well, since their packed samples are widened
		// while reading.
		EXPECT_EQ(clip->GetRootTrack()->m_stride, 6u);
		EXPECT_EQ(clip->GetRootTrack()->m_count, 2u);
		EXPECT_EQ(clip->GetSecondTrack() != nullptr, version >= 3);
	}
}

TEST(AnimClipFile, PackedRootSamplesBecomeSixteenBitsPerAxis)
{
	// Example: 0x0000FFE0 with its halves swapped is 0xFFE00000, where just the top 11 bits are
	// set, so x is full and y and z are 0. In the same way 0x03FF0000 becomes 0x000003FF, which is
	// z alone.
	struct Case {
		uint32_t packed;
		std::array<uint16_t, 3> expected;
	};
	// Stored rotated by 16 bits: x in the top 11 bits of the unrotated
	// word, y in the next 11, z in the low 10.
	const Case cases[] = {
		{0xFFFFFFFF, {65535, 65535, 65535}},
		{0x00000000, {0, 0, 0}},
		{0x0000FFE0, {65535, 0, 0}},
		{0xFC00001F, {0, 65535, 0}},
		{0x03FF0000, {0, 0, 65535}},
	};
	BT::AnimClipFile file = AnimResourceTestFile(2);
	file.m_root.m_samples.clear();
	for (const Case& c : cases)
		BT::animClipWriter::Put(file.m_root.m_samples, c.packed);
	file.m_root.m_count = std::size(cases);
	file.m_root.m_rate = 25;
	// Only the first offset and scale are set. In this version they serve all three axes, as the
	// loop at the end checks.
	file.m_offset[0] = 0.5f;
	file.m_scale[0] = 2;
	std::unique_ptr<BT::BTACLAnim> clip = test::ReadAnimTestClip(BT::WriteAnimClipFile(file));
	ASSERT_NE(clip, nullptr);
	const BT::AnimTrack* track = clip->GetRootTrack();
	ASSERT_NE(track, nullptr);
	EXPECT_EQ(track->m_rate, 25);
	for (uint32_t i = 0; i < std::size(cases); ++i)
		EXPECT_EQ(AnimResourceTestSample(*track, i), cases[i].expected) << std::hex << cases[i].packed;
	for (int axis = 0; axis < 3; ++axis) {
		EXPECT_EQ(clip->m_rootOffset[axis], 0.5f);
		EXPECT_EQ(clip->m_rootScale[axis], 2.0f);
	}
}

TEST(AnimClipFile, DamagedAndTruncatedFilesFailAndKeepNothing)
{
	// Each damaged file starts from a valid description with one thing changed, so a refusal can
	// be traced to that change.
	auto patched = [](uint16_t version, auto&& change) {
		BT::AnimClipFile file = AnimResourceTestFile(version);
		change(file);
		return BT::WriteAnimClipFile(file);
	};
	const std::string v6 = BT::WriteAnimClipFile(AnimResourceTestFile(6));
	const std::string v2 = BT::WriteAnimClipFile(AnimResourceTestFile(2));
	std::string wrongFirstWord = v6;
	// After header, object reference, A, signature and C comes N, then the
	// buffer's own size word.
	wrongFirstWord[8 + 4 + 12 + 4] ^= 1;
	std::string otherObject = v6;
	memcpy(otherObject.data() + 8, "tmah", 4); // 'hamt', the metadata class
	const std::pair<const char*, std::string> cases[] = {
		{"R is not count x stride", patched(6, [](auto& f) { f.m_root.m_count = 3; })},
		{"stride below 6", patched(6, [](auto& f) { f.m_root.m_stride = 5, f.m_root.m_count = 2, f.m_root.m_samples.resize(10); })},
		{"packed stride below 4", patched(2, [](auto& f) { f.m_root.m_stride = 3, f.m_root.m_count = 2, f.m_root.m_samples.resize(6); })},
		{"second track not count x stride", patched(6, [](auto& f) { f.m_second.m_count = 2; })},
		{"buffer shorter than its size word", patched(6, [](auto& f) { f.m_tracks = "ab"; })},
		{"buffer size word is not N", wrongFirstWord},
		{"not a clip object", otherObject},
		{"another tag", "hmsh" + v6.substr(4)},
	};
	for (const auto& [name, bytes] : cases) {
		const char* error = nullptr;
		// Both halves matter: a failed read must return no clip and must also say why.
		EXPECT_EQ(test::ReadAnimTestClip(bytes, &error), nullptr) << name;
		EXPECT_NE(error, nullptr) << name;
	}
	// A half-read clip is destroyed with everything it holds (the sanitizer
	// build sees a leak).
	for (const std::string* file : {&v6, &v2})
		for (size_t n = 0; n < file->size(); ++n) {
			const char* error = nullptr;
			EXPECT_EQ(test::ReadAnimTestClip(file->substr(0, n), &error), nullptr) << n;
			EXPECT_NE(error, nullptr) << n;
		}
}

TEST(AnimClipFile, SavingAClipWithoutTracksFails)
{
	BT::BTACLAnim clip;
	MOR::RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock();
	MOR::RCPtr<MOR::PersistWriteStream> out;
	ASSERT_EQ(MOR::OpenPersistWrite(out, block, BT::kAnimClipPersistID, 6, 4096, 0), nullptr);
	// The clip's own error text comes back through the stream unchanged.
	EXPECT_STREQ(out->WriteObject(&clip), BT::kAnimClipEmpty);
}

TEST(AnimClipRootMotion, SamplesInterpolateAndClampToTheTrack)
{
	// Samples 100 ms apart from (1, 2, 3) to (3, 2 + 2 x 32768 / 65535, 3).
	BT::AnimClipFile file = AnimResourceTestFile(6);
	file.m_root.m_rate = 10;
	file.m_offset[0] = 1, file.m_offset[1] = 2, file.m_offset[2] = 3;
	file.m_scale[0] = file.m_scale[1] = file.m_scale[2] = 2;
	std::unique_ptr<BT::BTACLAnim> clip = test::ReadAnimTestClip(BT::WriteAnimClipFile(file));
	ASSERT_NE(clip, nullptr);
	// The second sample's y of 32768 is just over half of 65535, so y1 is slightly above 3.
	const float y1 = 2 + 2 * 32768 / 65535.0f;
	const std::pair<int32_t, MOR::Pointf> cases[] = {
		{-50, {1, 2, 3}}, {0, {1, 2, 3}}, {50, {2, (2 + y1) / 2, 3}}, {100, {3, y1, 3}}, {100000, {3, y1, 3}},
	};
	// Times before the first sample or after the last get that end's value. At 50 ms the result is
	// halfway: x is (1 + 3) / 2 = 2.
	for (const auto& [ms, expected] : cases) {
		const MOR::Pointf p = clip->SampleRootMotion(ms);
		EXPECT_NEAR(p.x, expected.x, 1e-5f) << ms;
		EXPECT_NEAR(p.y, expected.y, 1e-5f) << ms;
		EXPECT_NEAR(p.z, expected.z, 1e-5f) << ms;
	}

	// One sample answers at every time; no track answers (0, 0, 0) whatever
	// the offset.
	file.m_root.m_count = 1;
	// Six bytes keep the first sample, which is all zeros, so the result is the offset (1, 2, 3).
	file.m_root.m_samples.resize(6);
	clip = test::ReadAnimTestClip(BT::WriteAnimClipFile(file));
	ASSERT_NE(clip, nullptr);
	for (int32_t ms : {0, 70, 5000})
		EXPECT_EQ(clip->SampleRootMotion(ms), (MOR::Pointf{1, 2, 3})) << ms;
	file.m_root = BT::AnimClipFileTrack();
	clip = test::ReadAnimTestClip(BT::WriteAnimClipFile(file));
	ASSERT_NE(clip, nullptr);
	EXPECT_EQ(clip->SampleRootMotion(50), (MOR::Pointf{0, 0, 0}));
	EXPECT_EQ(clip->GetRootMotion(50), (MOR::Point{0, 0, 0}));
}

TEST(AnimClipRootMotion, WorldUnitsTruncateAfterAddingATenth)
{
	BT::AnimClipFile file = AnimResourceTestFile(6);
	file.m_root.m_count = 1;
	// A single zero sample adds nothing, so the result depends on the offset alone.
	file.m_root.m_samples.assign(6, '\0');
	file.m_offset[0] = 1.2345f, file.m_offset[1] = 0, file.m_offset[2] = -0.5f;
	std::unique_ptr<BT::BTACLAnim> clip = test::ReadAnimTestClip(BT::WriteAnimClipFile(file));
	ASSERT_NE(clip, nullptr);
	// 1234.5 + 0.1 truncates to 1234, 0.1 to 0, and -500 + 0.1 = -499.9 to -499, as truncation
	// goes towards zero.
	EXPECT_EQ(clip->GetRootMotion(0), (MOR::Point{1234, 0, -499}));
	// Beyond the i32 range of mm the units saturate.
	file.m_offset[0] = 1e30f, file.m_offset[2] = -1e30f;
	clip = test::ReadAnimTestClip(BT::WriteAnimClipFile(file));
	ASSERT_NE(clip, nullptr);
	// A plain conversion of a float this large to a 32-bit integer would be undefined, so the
	// limits are checked exactly.
	EXPECT_EQ(clip->GetRootMotion(0), (MOR::Point{INT32_MAX, 0, INT32_MIN}));
}

// The process's manager with only the clip kind, over a scratch folder.
class AnimClipResources : public test::MountTableTest {
protected:
	void SetUp() override
	{
		MountTableTest::SetUp();
		ASSERT_EQ(FS::Mount("", FS::mfWrite, "clips", new FS::CWinFS(m_root.Path().c_str())), nullptr);
		MOR::ResourceTypeRegistry registry;
		// Copies only the clip module out of the process's registry, so the manager knows no other
		// kind of resource.
		for (const MOR::ResourceTypeModule& module : MOR::GetResourceTypeRegistry())
			if (!strcmp(module.m_name, "reAnimResource"))
				MOR::AddResourceTypeModule(registry, module.m_name, module.m_factory);
		m_manager = std::make_unique<MOR::ResourceManager>(registry);
		// The old manager is remembered, because code that uses the global must find it again
		// after the test.
		m_previous = MOR::g_ResourceManager.exchange(m_manager.get());
	}
	void TearDown() override
	{
		// The global is switched back before this manager is destroyed, so it never points to a
		// dead one.
		MOR::g_ResourceManager.store(m_previous);
		m_manager.reset();
		MountTableTest::TearDown();
	}
	MOR::ResourceEntry* Entry(const char* path)
	{
		const MOR::HResourceID id = m_manager->GetResourceID(path);
		// A path that yields no id gives null, which the tests check before loading.
		return id ? m_manager->GetEntry(id, false) : nullptr;
	}

	test::TempFolder m_root;
	std::unique_ptr<MOR::ResourceManager> m_manager;
	MOR::ResourceManager* m_previous = nullptr;
};

TEST_F(AnimClipResources, ClipsLoadAndSaveBackByteForByte)
{
	const std::string v6 = BT::WriteAnimClipFile(AnimResourceTestFile(6));
	m_root.Put("Animations/Walk.qdacl", v6);
	MOR::ResourceEntry* walk = Entry("Animations/Walk.qdacl");
	ASSERT_NE(walk, nullptr);
	ASSERT_EQ(m_manager->LoadNow(*walk, false), nullptr);
	auto* clip = dynamic_cast<BT::BTACLAnim*>(walk->GetResource());
	ASSERT_NE(clip, nullptr);
	EXPECT_EQ(clip->GetTypeLoader(), BT::g_AnimResourceLoader.load());
	EXPECT_EQ(clip->GetSubTrackCount(), 6u);

	// The file is emptied first, so the bytes found afterwards can only come from Save.
	m_root.Put("Animations/Walk.qdacl", "");
	ASSERT_STREQ(BT::g_AnimResourceLoader.load()->Save(*walk, 0), nullptr);
	const std::string written = m_root.Get("Animations/Walk.qdacl");
	EXPECT_EQ(written.substr(0, 4), "\x6C\x63\x61\x68");
	// Equality of the whole file shows that loading kept every stored field and track.
	EXPECT_EQ(written, v6);

	// A version 3 file has no object reference and reads the same tracks.
	m_root.Put("Animations/Old.qdacl", BT::WriteAnimClipFile(AnimResourceTestFile(3)));
	MOR::ResourceEntry* old = Entry("Animations/Old.qdacl");
	ASSERT_NE(old, nullptr);
	ASSERT_EQ(m_manager->LoadNow(*old, false), nullptr);
	clip = dynamic_cast<BT::BTACLAnim*>(old->GetResource());
	ASSERT_NE(clip, nullptr);
	EXPECT_EQ(clip->m_skeletonSignature, 0);
	EXPECT_EQ(clip->m_valueC, 0);
}

TEST_F(AnimClipResources, FailedLoadsAndEmptySavesLeaveNoTrace)
{
	const std::string v6 = BT::WriteAnimClipFile(AnimResourceTestFile(6));
	// The last three bytes are missing, so the load fails near the end of the file, when most of
	// it has been read.
	m_root.Put("Animations/Cut.qdacl", v6.substr(0, v6.size() - 3));
	MOR::ResourceEntry* cut = Entry("Animations/Cut.qdacl");
	ASSERT_NE(cut, nullptr);
	EXPECT_NE(m_manager->LoadNow(*cut, false), nullptr);
	// The entry itself remains, but it holds no half-read clip.
	EXPECT_EQ(cut->GetResource(), nullptr);

	// A file without compressed tracks loads, and cannot be saved.
	BT::AnimClipFile file = AnimResourceTestFile(6);
	file.m_tracks.clear();
	const std::string empty = BT::WriteAnimClipFile(file);
	m_root.Put("Animations/Empty.qdacl", empty);
	MOR::ResourceEntry* entry = Entry("Animations/Empty.qdacl");
	ASSERT_NE(entry, nullptr);
	ASSERT_EQ(m_manager->LoadNow(*entry, false), nullptr);
	ASSERT_NE(entry->GetResource(), nullptr);
	EXPECT_STREQ(BT::g_AnimResourceLoader.load()->Save(*entry, 0), BT::kAnimClipEmpty);
	// The refused save must not have touched the file on disk.
	EXPECT_EQ(m_root.Get("Animations/Empty.qdacl"), empty);
}

// The clip tool, beside the engine executable, turns a pose listing into a
// clip file that loads with its poses, signature and root motion.
TEST(AnimClipTool, WritesAClipFromAPoseListing)
{
	const std::string tool = std::filesystem::path(MIRT_EXECUTABLE).parent_path() / "mirt_clip";
	test::TempFolder folder;
	// Poses are listed sample by sample, two bones at a time: translation, rotation as a
	// quaternion, then scale. Four poses and two roots make two samples, 100 ms apart.
	folder.Put("walk.txt", "rate 10  # per second\n"
						   "bones 2\nsignature 5\n"
						   "pose 0 0 1  0 0 0 1  1 1 1\npose 0.5 0 0  0 0 0.6 0.8  1 1 1\n"
						   "pose 0 0 1  0 0 0 1  1 1 1\npose 0.6 0 0  0 0 0 1  2 2 2\n"
						   "root 0 0 0\nroot 0.1 0 -0.2\n");
	// The pose line has only two numbers, so the tool must reject the listing.
	folder.Put("bad.txt", "bones 2\npose 1 2\n");
	const std::string run = tool + " " + folder / "walk.qdacl" + " " + folder / "walk.txt";
	ASSERT_EQ(std::system(run.c_str()), 0) << run;
	EXPECT_NE(std::system((tool + " " + folder / "bad.qdacl" + " " + folder / "bad.txt 2>/dev/null").c_str()), 0);
	// A failed run must also leave no output file behind.
	EXPECT_FALSE(folder.Has("bad.qdacl"));

	std::unique_ptr<BT::BTACLAnim> clip = test::ReadAnimTestClip(folder.Get("walk.qdacl"));
	ASSERT_NE(clip, nullptr);
	EXPECT_EQ(clip->GetSubTrackCount(), 6u);
	EXPECT_EQ(clip->m_skeletonSignature, 5);
	// 100 ms is exactly the second root sample: 100.1 truncates to 100 and -200 + 0.1 = -199.9 to
	// -199.
	EXPECT_EQ(clip->GetRootMotion(100), (MOR::Point{100, 0, -199}));
	BT::Skeleton skeleton;
	skeleton.AddBone(MOR::StrID("root"), -1);
	skeleton.AddBone(MOR::StrID("arm"), 0);
	BT::TBonePoseBuffer pose;
	// The buffer takes its bone count from the skeleton, which has two bones like the clip.
	ASSERT_TRUE(pose.BindSkeleton(&skeleton));
	// 0.1 s falls on the second sample, so the listed numbers come back without interpolation.
	clip->SamplePose(0.1f, pose);
	EXPECT_NEAR(pose.m_poses[1].m_translation[0], 0.6f, 1e-5f);
	EXPECT_NEAR(pose.m_poses[1].m_scale[2], 2, 1e-5f);
	EXPECT_NEAR(pose.m_poses[0].m_translation[2], 1, 1e-5f);
}

} // namespace
