/*
 * Builds synthetic clips, writes them in the clip file format, reads them back and compares what a
 * decoder samples with the source poses. A clip makes its decoder in a stack arena, through a
 * given allocator or with a null one, and DestroyAnimDecoder takes it back. Seek sets the time
 * that SampleBone and GetRootMotion then read, while SamplePose fills a whole pose buffer in one
 * call. Clips with missing or damaged tracks still load and still give a decoder, whose bones
 * sample as the identity.
 */
#include "BT/resources/reAnimDecoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "tests/BT/resources/animClipTestSupport.h"

namespace {

// Counts what passes through it to the animation allocator.
struct AnimDecoderCountingAllocator : BT::IAnimAllocator {
	// Passes the request on to the real allocator, so a decoder made through this one works
	// normally while the calls are counted.
	void* Allocate(size_t size, size_t alignment) override
	{
		++allocations;
		return BT::GetAnimAllocator().Allocate(size, alignment);
	}
	void Deallocate(void* pointer, size_t size) override
	{
		++deallocations;
		BT::GetAnimAllocator().Deallocate(pointer, size);
	}
	int allocations = 0, deallocations = 0;
};

// The angle in radians between the rotations of two unit quaternions,
// whatever their signs: |a - b| = 2 sin(angle / 4) along the shorter arc,
// which stays exact where the cosine of small angles does not.
float AnimDecoderAngle(const float a[4], const float b[4])
{
	double dot = 0, d2 = 0;
	for (int c = 0; c < 4; ++c)
		dot += double(a[c]) * b[c];
	for (int c = 0; c < 4; ++c) {
		// Flips b when the dot product is negative, since q and -q are one rotation and would
		// otherwise measure as a full turn apart.
		const double d = a[c] - (dot < 0 ? -double(b[c]) : double(b[c]));
		d2 += d * d;
	}
	// The min keeps asin inside its domain, where a value above 1 would give NaN and slip through
	// the std::max that gathers the worst error.
	return float(4 * std::asin(std::min(std::sqrt(d2) / 2, 1.0)));
}

// The reference between two source samples: lerp and normalised lerp along
// the shorter arc.
BT::AnimClipPose AnimDecoderBetween(const BT::AnimClipPose& a, const BT::AnimClipPose& b, float f)
{
	BT::AnimClipPose out;
	for (int c = 0; c < 3; ++c) {
		out.m_translation[c] = a.m_translation[c] + (b.m_translation[c] - a.m_translation[c]) * f;
		out.m_scale[c] = a.m_scale[c] + (b.m_scale[c] - a.m_scale[c]) * f;
	}
	float dot = 0, len2 = 0;
	for (int c = 0; c < 4; ++c)
		dot += a.m_rotation[c] * b.m_rotation[c];
	for (int c = 0; c < 4; ++c) {
		// Turns b's sign rather than a's, so the result stays on a's side.
		out.m_rotation[c] = a.m_rotation[c] * (1 - f) + b.m_rotation[c] * (dot < 0 ? -f : f);
		len2 += out.m_rotation[c] * out.m_rotation[c];
	}
	// With the dot product made non-negative, len2 is at least 0.5 for unit inputs (f = 0.5 at
	// right angles gives 0.25 + 0.25), so this never divides by zero.
	for (int c = 0; c < 4; ++c)
		out.m_rotation[c] /= std::sqrt(len2);
	return out;
}

TEST(AnimDecoderStack, ADecoderAndItsContextFillTheArenaExactly)
{
	std::unique_ptr<BT::BTACLAnim> clip = test::ReadAnimTestClip(test::AnimTestFile(test::AnimTestSource(2, 2, 30)));
	ASSERT_NE(clip, nullptr);
	// The 64 spare bytes leave room for the largest offset, and the alignment makes each offset
	// the buffer's exact distance from a 64-byte boundary.
	alignas(64) uint8_t storage[64 + BT::kAnimDecoderStackSize];
	ASSERT_EQ(clip->GetDecoderStackSize(), 407u);
	for (size_t offset = 0; offset < 64; offset += 8) {
		uint8_t* buffer = storage + offset;
		BT::ACLAnimDecoderStackAllocator* allocator = clip->CreateDecoderStackAllocator(buffer);
		ASSERT_EQ(static_cast<void*>(allocator), buffer);
		BT::BTACLAnimDecoder* decoder = clip->CreateDecoder(allocator);
		ASSERT_NE(decoder, nullptr);
		EXPECT_EQ(static_cast<void*>(decoder), allocator->Arena()) << offset;
		EXPECT_EQ(reinterpret_cast<const uint8_t*>(decoder->GetContext()), allocator->Arena() + 64) << offset;
		// The context begins 64 bytes into the arena and the two end at 320, which leaves 256
		// bytes for the context. The refused one-byte request that follows proves nothing is left
		// over.
		EXPECT_EQ(allocator->Used(), 320u);
		EXPECT_EQ(allocator->Allocate(1, 1), nullptr);
		// Has to come before the next round, which builds its allocator and decoder over the same
		// storage.
		BT::DestroyAnimDecoder(decoder);
	}
}

TEST(AnimDecoderStack, TheArenaNeverPassesTheBufferWhateverItsAlignment)
{
	alignas(64) uint8_t storage[64 + BT::kAnimDecoderStackSize];
	for (size_t offset = 0; offset < 64; ++offset) {
		uint8_t* buffer = storage + offset;
		BT::ACLAnimDecoderStackAllocator* allocator = BT::ACLAnimDecoderStackAllocator::Create(buffer);
		const uint8_t* objectEnd = reinterpret_cast<const uint8_t*>(allocator + 1);
		size_t bytes = 0;
		// One-byte requests without alignment walk the arena until it refuses, so bytes ends as
		// its true capacity and each address is checked against both ends.
		while (auto* p = static_cast<uint8_t*>(allocator->Allocate(1, 1))) {
			ASSERT_GE(p, objectEnd) << offset;
			ASSERT_LT(p, buffer + BT::kAnimDecoderStackSize) << offset;
			++bytes;
		}
		// The exact 320 is required at multiples of 8; for other offsets this compares bytes with
		// itself, and the lower limit below is what counts.
		EXPECT_EQ(bytes, offset % 8 == 0 ? 320u : bytes) << offset;
		EXPECT_GT(bytes, 300u) << offset;
	}
}

TEST(AnimDecoder, ACompressedClipRoundTripsAtAndBetweenSamples)
{
	constexpr uint32_t kBones = 60, kSamples = 61; // 2 s at 30 per second
	const BT::AnimClipSource source = test::AnimTestSource(kBones, kSamples, 30);
	std::unique_ptr<BT::BTACLAnim> clip = test::ReadAnimTestClip(test::AnimTestFile(source));
	ASSERT_NE(clip, nullptr);
	EXPECT_EQ(clip->GetSubTrackCount(), 3 * kBones);
	AnimDecoderCountingAllocator counting;
	BT::BTACLAnimDecoder* decoder = clip->CreateDecoder(&counting);
	ASSERT_NE(decoder->GetContext(), nullptr);
	// One allocation for the decoder and one for its context.
	EXPECT_EQ(counting.allocations, 2);
	float worstAngle = 0, worstMetres = 0, worstScale = 0;
	for (uint32_t s = 0; s < kSamples; ++s)
		for (float f : {0.0f, 0.25f, 0.5f}) {
			// The last sample has no successor to blend towards; going on would read source poses
			// past their end.
			if (s == kSamples - 1 && f > 0)
				break;
			decoder->Seek((float(s) + f) / 30);
			for (uint32_t b = 0; b < kBones; ++b) {
				// Poses are stored sample by sample, so bone b of sample s sits at s x kBones + b.
				const BT::AnimClipPose& a = source.m_poses[s * kBones + b];
				const BT::AnimClipPose expected =
					f == 0 ? a : AnimDecoderBetween(a, source.m_poses[(s + 1) * kBones + b], f);
				BT::TBoneTransform out;
				out.m_matrixDirty = 0;
				decoder->SampleBone(out, uint16_t(b));
				EXPECT_EQ(out.m_matrixDirty, 1);
				worstAngle = std::max(worstAngle, AnimDecoderAngle(out.m_rotation, expected.m_rotation));
				for (int c = 0; c < 3; ++c) {
					worstMetres = std::max(worstMetres, std::fabs(out.m_translation[c] - expected.m_translation[c]));
					worstScale = std::max(worstScale, std::fabs(out.m_scale[c] - expected.m_scale[c]));
				}
			}
		}
	// About 0.06 degrees for rotation and a tenth of a millimetre for translation.
	EXPECT_LT(worstAngle, 1e-3f);
	EXPECT_LT(worstMetres, 1e-4f);
	EXPECT_LT(worstScale, 1e-4f);
	// Sampling took nothing from the allocator.
	EXPECT_EQ(counting.allocations, 2);
	BT::DestroyAnimDecoder(decoder);
	EXPECT_EQ(counting.deallocations, 2);
}

// Four samples at 10 per second span 0 to 0.3 s. Earlier times and NaN give the first sample,
// later times and infinity the last.
TEST(AnimDecoder, TimesOutsideTheClipSampleItsEnds)
{
	const BT::AnimClipSource source = test::AnimTestSource(1, 4, 10);
	std::unique_ptr<BT::BTACLAnim> clip = test::ReadAnimTestClip(test::AnimTestFile(source));
	ASSERT_NE(clip, nullptr);
	BT::BTACLAnimDecoder* decoder = clip->CreateDecoder(nullptr);
	const std::pair<float, uint32_t> cases[] = {{-1, 0}, {NAN, 0}, {0.3f, 3}, {100, 3}, {INFINITY, 3}};
	for (const auto& [seconds, sample] : cases) {
		decoder->Seek(seconds);
		BT::TBoneTransform out;
		decoder->SampleBone(out, 0);
		EXPECT_NEAR(out.m_translation[0], source.m_poses[sample].m_translation[0], 1e-4f) << seconds;
	}
	BT::DestroyAnimDecoder(decoder);
}

// 1.9999 s is 1999.9 ms, cut to 1999 and so 1.999 m; interpolating would give 1.9999 m, far
// outside the tolerance. The bone tracks end at 1 s, yet root motion follows the sought time
// beyond that.
TEST(AnimDecoder, RootMotionSamplesTheSoughtTimeInWholeMilliseconds)
{
	// Root samples 1 ms apart along x: position = ms / 65535 x 65.535 m.
	BT::AnimClipFile file;
	file.m_tracks = BT::CompressAnimTracks(test::AnimTestSource(1, 2, 1));
	file.m_root.m_count = 2001;
	file.m_root.m_rate = 1000;
	for (uint16_t ms = 0; ms <= 2000; ++ms)
		for (uint16_t u : {ms, uint16_t(0), uint16_t(0)})
			BT::animClipWriter::Put(file.m_root.m_samples, u);
	file.m_scale[0] = 65.535f;
	std::unique_ptr<BT::BTACLAnim> clip = test::ReadAnimTestClip(BT::WriteAnimClipFile(file));
	ASSERT_NE(clip, nullptr);
	BT::BTACLAnimDecoder* decoder = clip->CreateDecoder(nullptr);
	decoder->Seek(1.9999f);
	float out[4];
	decoder->GetRootMotion(out);
	EXPECT_NEAR(out[0], 1.999f, 1e-5f);
	EXPECT_EQ(out[3], 1.0f);
	BT::DestroyAnimDecoder(decoder);
}

TEST(AnimDecoder, WithoutGoodTracksBonesSampleAsTheIdentity)
{
	// Three tracks of four samples: raising either count by one asks for more keys than the buffer
	// holds.
	const std::string good = BT::CompressAnimTracks(test::AnimTestSource(3, 4, 30));
	// Writes as many bytes as the value's type has, so each value must be exactly four bytes wide,
	// as uint32_t and float are; a double would run into the next header word. Works on a copy,
	// which keeps good whole for the check at the end.
	auto patched = [&](size_t at, auto value) {
		std::string bytes = good;
		memcpy(bytes.data() + at, &value, sizeof value);
		return bytes;
	};
	// Header words: size, tracks, samples, rate, range offset, key offset.
	const std::pair<const char*, std::string> cases[] = {
		{"no tracks at all", ""},
		{"more tracks than keys", patched(4, uint32_t(4))},
		{"no samples", patched(8, uint32_t(0))},
		{"more samples than keys", patched(8, uint32_t(5))},
		{"rate 0", patched(12, 0.0f)},
		{"negative rate", patched(12, -30.0f)},
		{"rate NaN", patched(12, NAN)},
		{"rate infinite", patched(12, INFINITY)},
		{"ranges inside the header", patched(16, uint32_t(8))},
		{"ranges off their alignment", patched(16, uint32_t(26))},
		{"ranges past the end", patched(16, uint32_t(good.size()))},
		{"keys off their alignment", patched(20, uint32_t(good.size() - 4 * 3 * 20 + 2))},
		{"keys past the end", patched(20, uint32_t(good.size() - 4))},
	};
	for (const auto& [name, tracks] : cases) {
		BT::AnimClipFile file;
		file.m_tracks = tracks;
		std::unique_ptr<BT::BTACLAnim> clip = test::ReadAnimTestClip(BT::WriteAnimClipFile(file));
		ASSERT_NE(clip, nullptr) << name;
		// Bad tracks do not fail the load: the clip reports no sub-tracks instead.
		EXPECT_EQ(clip->GetSubTrackCount(), 0u) << name;
		BT::BTACLAnimDecoder* decoder = clip->CreateDecoder(nullptr);
		ASSERT_NE(decoder, nullptr) << name;
		// The decoder exists but has no context, and the Seek and SampleBone calls below must cope
		// with that.
		EXPECT_EQ(decoder->GetContext(), nullptr) << name;
		decoder->Seek(0.05f);
		BT::TBoneTransform out;
		// Soils one element of each part, so the identity found afterwards must have been written
		// by SampleBone.
		out.m_translation[0] = out.m_rotation[3] = out.m_scale[1] = 5;
		out.m_matrix.m[0][0] = 5;
		out.m_matrixDirty = 0;
		decoder->SampleBone(out, 0);
		const BT::TBoneTransform identity;
		EXPECT_TRUE(std::equal(out.m_translation, out.m_translation + 3, identity.m_translation)) << name;
		EXPECT_TRUE(std::equal(out.m_rotation, out.m_rotation + 4, identity.m_rotation)) << name;
		EXPECT_TRUE(std::equal(out.m_scale, out.m_scale + 3, identity.m_scale)) << name;
		// The matrix is reset as well, although it is also marked dirty.
		EXPECT_EQ(out.m_matrix, MOR::Matrix4{}) << name;
		EXPECT_EQ(out.m_matrixDirty, 1) << name;
		BT::DestroyAnimDecoder(decoder);
	}
	// The same buffer whole decodes, and a bone past its tracks is the identity.
	BT::AnimClipFile file;
	file.m_tracks = good;
	std::unique_ptr<BT::BTACLAnim> clip = test::ReadAnimTestClip(BT::WriteAnimClipFile(file));
	BT::BTACLAnimDecoder* decoder = clip->CreateDecoder(nullptr);
	EXPECT_NE(decoder->GetContext(), nullptr);
	BT::TBoneTransform out;
	out.m_translation[0] = 5;
	// Tracks run from 0 to 2, so 3 is the first bone past them.
	decoder->SampleBone(out, 3);
	EXPECT_EQ(out.m_translation[0], 0);
	BT::DestroyAnimDecoder(decoder);
}

// The skeleton has three bones and the clip two, so the last bone has to be filled without a
// track.
TEST(AnimDecoder, SamplePoseFillsEveryBoneOfTheSkeleton)
{
	const BT::AnimClipSource source = test::AnimTestSource(2, 3, 30);
	std::unique_ptr<BT::BTACLAnim> clip = test::ReadAnimTestClip(test::AnimTestFile(source));
	ASSERT_NE(clip, nullptr);
	BT::Skeleton skeleton;
	for (const char* name : {"root", "arm", "extra"})
		skeleton.AddBone(MOR::StrID(name), -1);
	BT::TBonePoseBuffer pose;
	clip->SamplePose(0, pose); // unbound: left alone
	EXPECT_TRUE(pose.m_poses.empty());
	ASSERT_TRUE(pose.BindSkeleton(&skeleton));
	// Stale values in every bone show whether SamplePose wrote it, above all the one without a
	// track.
	for (BT::TBoneTransform& bone : pose.m_poses)
		bone.m_translation[2] = 9, bone.m_matrixDirty = 0;
	clip->SamplePose(1 / 30.0f, pose);
	for (uint32_t b = 0; b < 2; ++b) {
		// 1/30 s at 30 samples per second is sample 1, whose poses start at index 1 x 2.
		EXPECT_NEAR(pose.m_poses[b].m_translation[2], source.m_poses[2 + b].m_translation[2], 1e-4f) << b;
		EXPECT_EQ(pose.m_poses[b].m_matrixDirty, 1);
	}
	EXPECT_EQ(pose.m_poses[2].m_translation[2], 0); // no track: the identity
}

} // namespace
