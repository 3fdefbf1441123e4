// libFuzzer target of animation clip files (built by tools/fuzz): the input
// is a whole 'hacl' stream. A clip that reads is then played as an animated
// object would play it: a decoder in a stack buffer samples every bone its
// tracks claim at times inside and outside the clip, the root motion is
// asked at those times, and the clip is written back and read again, so that
// tracks that passed the checks and still address bytes outside the clip
// show as an overflow.
#include <cstdint>
#include <memory>
#include <string>

#include "BT/resources/reAnimDecoder.h"
#include "BT/resources/reAnimResource.h"
#include "fuzz/fuzzBlocks.h"
#include "fuzz/fuzzSeeds.h"
#include "tools/animClipWriter.h"

namespace {

// More bones than this are sampled only up to it (the time would go to the
// loop, not to the findings).
constexpr uint32_t kAnimFuzzMaxBones = 512;

void PlayAnimFuzzClip(const BT::BTACLAnim& clip)
{
	alignas(16) uint8_t buffer[BT::kAnimDecoderStackSize];
	BT::BTACLAnimDecoder* decoder = clip.CreateDecoder(clip.CreateDecoderStackAllocator(buffer));
	if (!decoder)
		__builtin_trap();
	const uint32_t bones = clip.GetSubTrackCount() / 3;
	for (float seconds : {-1.0f, 0.0f, 0.04f, 0.5f, 1e9f}) {
		decoder->Seek(seconds);
		BT::TBoneTransform out;
		for (uint32_t b = 0; b < bones && b < kAnimFuzzMaxBones; ++b)
			decoder->SampleBone(out, uint16_t(b));
		float root[4];
		decoder->GetRootMotion(root);
		clip.GetRootMotion(int32_t(seconds > 1e6f ? INT32_MAX : seconds * 1000));
	}
	BT::DestroyAnimDecoder(decoder);
}

std::string AnimFuzzSeed(uint16_t version)
{
	BT::AnimClipSource source;
	source.m_boneCount = 3;
	source.m_sampleCount = 4;
	source.m_poses.resize(12);
	for (uint32_t i = 0; i < 12; ++i)
		source.m_poses[i].m_translation[0] = float(i) * 0.1f;
	BT::AnimClipFile file;
	file.m_version = version;
	file.m_tracks = BT::CompressAnimTracks(source);
	file.m_root.m_count = 2;
	if (version <= 2) {
		file.m_root.m_stride = 4;
		file.m_root.m_samples = std::string("\xFF\xFF\xFF\xFF\x01\x02\x03\x04", 8);
	} else {
		file.m_root.m_samples = std::string("\0\0\0\0\0\0\xFF\xFF\x10\x20\0\0", 12);
		file.m_second.m_count = 1;
		file.m_second.m_samples = std::string(6, '\x7F');
	}
	return BT::WriteAnimClipFile(file);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	fuzz::Seeds seeds;
	for (uint16_t version : {1, 2, 3, 4, 5, 6})
		seeds.push_back({"v" + std::to_string(version), AnimFuzzSeed(version)});
	fuzz::WriteSeeds(seeds);
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	MOR::RCPtr<MOR::CMemBlock> block = fuzz::BlockOf(data, size);
	MOR::RCPtr<MOR::PersistReadStream> in;
	if (MOR::OpenPersistRead(in, block, BT::kAnimClipPersistID, 4096, 0))
		return 0;
	std::unique_ptr<BT::BTACLAnim> clip;
	if (BT::ReadAnimClip(*in, clip))
		return 0;
	PlayAnimFuzzClip(*clip);
	if (!clip->GetCompressedTracks())
		return 0;
	// What was read writes back, and reads again.
	const std::string written = fuzz::PersistedBytes(BT::kAnimClipPersistID, BT::kAnimClipVersion, 4096,
													 [&](MOR::PersistWriteStream& out) { return out.WriteObject(clip.get()); });
	if (written.empty())
		__builtin_trap();
	MOR::RCPtr<MOR::PersistReadStream> again;
	std::unique_ptr<BT::BTACLAnim> reread;
	if (MOR::OpenPersistRead(again, fuzz::BlockOf(written.data(), written.size()), BT::kAnimClipPersistID, 4096, 0) ||
		BT::ReadAnimClip(*again, reread))
		__builtin_trap();
	return 0;
}
