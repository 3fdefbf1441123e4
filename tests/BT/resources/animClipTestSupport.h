// Animation clip fixtures: a smooth source clip of any size, and clips read
// from file bytes the clip writer made, as the loader reads them.
#pragma once
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include "BT/resources/reAnimResource.h"
#include "MOR/streams/crBlock.h"
#include "MOR/streams/crPersist.h"
#include "tools/animClipWriter.h"

namespace test {

// Bone b at t seconds: translation within half a metre, a turn of 2t + b/10
// rad about a tilted axis of its own (past half a turn, so the stored
// component and the sign change along the clip) and a scale near 1.
inline BT::AnimClipPose AnimTestPose(uint32_t bone, float t)
{
	BT::AnimClipPose pose;
	const float b = float(bone);
	pose.m_translation[0] = 0.01f * b + 0.3f * std::sin(t + b);
	pose.m_translation[1] = 0.2f * std::cos(2 * t);
	pose.m_translation[2] = -0.005f * b;
	float axis[3] = {std::sin(b), std::cos(b), 0.5f};
	const float len = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
	const float half = (2 * t + 0.1f * b) / 2;
	for (int c = 0; c < 3; ++c)
		pose.m_rotation[c] = axis[c] / len * std::sin(half);
	pose.m_rotation[3] = std::cos(half);
	for (int c = 0; c < 3; ++c)
		pose.m_scale[c] = 1 + 0.1f * std::sin(t + float(c));
	return pose;
}

inline BT::AnimClipSource AnimTestSource(uint32_t bones, uint32_t samples, float rate)
{
	BT::AnimClipSource source;
	source.m_boneCount = bones;
	source.m_sampleCount = samples;
	source.m_sampleRate = rate;
	for (uint32_t s = 0; s < samples; ++s)
		for (uint32_t b = 0; b < bones; ++b)
			source.m_poses.push_back(AnimTestPose(b, float(s) / rate));
	return source;
}

// A clip file of the current version with those tracks and no root motion.
inline std::string AnimTestFile(const BT::AnimClipSource& source)
{
	BT::AnimClipFile file;
	file.m_tracks = BT::CompressAnimTracks(source);
	return BT::WriteAnimClipFile(file);
}

// The clip a whole file's bytes hold, as the loader reads it; error gets
// the reader's error (then the clip is null).
inline std::unique_ptr<BT::BTACLAnim> ReadAnimTestClip(const std::string& bytes, const char** error = nullptr)
{
	MOR::RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock();
	block->SetSize(bytes.size());
	block->Write(0, bytes.data(), bytes.size());
	MOR::RCPtr<MOR::PersistReadStream> in;
	std::unique_ptr<BT::BTACLAnim> clip;
	const char* failed = MOR::OpenPersistRead(in, block, BT::kAnimClipPersistID, 4096, 0);
	if (!failed)
		failed = BT::ReadAnimClip(*in, clip);
	if (error)
		*error = failed;
	return clip;
}

} // namespace test
