// The animation clip writer: compresses bone poses into the clip's track
// buffer (BT/resources/reAnimTracks.h) and writes whole clip files field by
// field in any version (BT/resources/reAnimResource.h), so that the clip
// tool, test fixtures and benchmarks make clips the way the engine reads
// them.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "BT/resources/reAnimResource.h"
#include "BT/resources/reAnimTracks.h"

namespace BT {

// One bone's local pose in a source clip.
struct AnimClipPose {
	float m_translation[3] = {0, 0, 0};
	float m_rotation[4] = {0, 0, 0, 1}; // x y z w
	float m_scale[3] = {1, 1, 1};
};

// Poses sample by sample: m_poses[sample * m_boneCount + bone].
struct AnimClipSource {
	uint32_t m_boneCount = 0;
	uint32_t m_sampleCount = 0;
	float m_sampleRate = 30;
	std::vector<AnimClipPose> m_poses;
};

namespace animClipWriter {

inline void PutBytes(std::string& out, const void* data, size_t n)
{
	out.append(static_cast<const char*>(data), n);
}
template <class T>
inline void Put(std::string& out, const T& value)
{
	PutBytes(out, &value, sizeof value);
}

inline uint16_t Quantise16(float unit)
{
	const float v = std::round(unit * 65535.0f);
	return uint16_t(v < 0 ? 0 : v > 65535 ? 65535 : v);
}

// Smallest three of a quaternion made unit, largest taken non-negative.
inline void EncodeRotation(const float rotation[4], AnimTrackKey& key)
{
	float q[4];
	float len2 = 0;
	for (int c = 0; c < 4; ++c)
		len2 += rotation[c] * rotation[c];
	const float inv = len2 > 0 ? 1 / std::sqrt(len2) : 0;
	for (int c = 0; c < 4; ++c)
		q[c] = inv ? rotation[c] * inv : (c == 3 ? 1.0f : 0.0f);
	int largest = 0;
	for (int c = 1; c < 4; ++c)
		if (std::fabs(q[c]) > std::fabs(q[largest]))
			largest = c;
	const float sign = q[largest] < 0 ? -1.0f : 1.0f;
	int at = 0;
	for (int c = 0; c < 4; ++c)
		if (c != largest)
			key.m_rotation[at++] = Quantise16((q[c] * sign + kAnimRotationLimit) / (2 * kAnimRotationLimit));
	key.m_largest = uint16_t(largest);
}

} // namespace animClipWriter

// The compressed-tracks buffer of a source clip (at least one sample).
inline std::string CompressAnimTracks(const AnimClipSource& source)
{
	using namespace animClipWriter;
	const uint32_t tracks = source.m_boneCount;
	const uint32_t samples = source.m_sampleCount;
	std::vector<AnimTrackRange> ranges(tracks);
	for (uint32_t b = 0; b < tracks; ++b) {
		AnimTrackRange& range = ranges[b];
		for (int axis = 0; axis < 3; ++axis) {
			float tMin = INFINITY, tMax = -INFINITY, sMin = INFINITY, sMax = -INFINITY;
			for (uint32_t s = 0; s < samples; ++s) {
				const AnimClipPose& pose = source.m_poses[size_t(s) * tracks + b];
				tMin = std::min(tMin, pose.m_translation[axis]);
				tMax = std::max(tMax, pose.m_translation[axis]);
				sMin = std::min(sMin, pose.m_scale[axis]);
				sMax = std::max(sMax, pose.m_scale[axis]);
			}
			range.m_translationMin[axis] = tMin;
			range.m_translationStep[axis] = (tMax - tMin) / 65535.0f;
			range.m_scaleMin[axis] = sMin;
			range.m_scaleStep[axis] = (sMax - sMin) / 65535.0f;
		}
	}
	AnimTracksHeader header{};
	header.m_trackCount = tracks;
	header.m_sampleCount = samples;
	header.m_sampleRate = source.m_sampleRate;
	header.m_rangeOffset = sizeof(AnimTracksHeader);
	header.m_keyOffset = uint32_t(header.m_rangeOffset + tracks * sizeof(AnimTrackRange));
	header.m_size = uint32_t(header.m_keyOffset + size_t(samples) * tracks * sizeof(AnimTrackKey));
	std::string out;
	out.reserve(header.m_size);
	Put(out, header);
	if (tracks)
		PutBytes(out, ranges.data(), tracks * sizeof(AnimTrackRange));
	for (uint32_t s = 0; s < samples; ++s)
		for (uint32_t b = 0; b < tracks; ++b) {
			const AnimClipPose& pose = source.m_poses[size_t(s) * tracks + b];
			const AnimTrackRange& range = ranges[b];
			AnimTrackKey key{};
			EncodeRotation(pose.m_rotation, key);
			for (int axis = 0; axis < 3; ++axis) {
				const float tStep = range.m_translationStep[axis], sStep = range.m_scaleStep[axis];
				key.m_translation[axis] =
					tStep > 0 ? Quantise16((pose.m_translation[axis] - range.m_translationMin[axis]) / tStep / 65535) : 0;
				key.m_scale[axis] = sStep > 0 ? Quantise16((pose.m_scale[axis] - range.m_scaleMin[axis]) / sStep / 65535) : 0;
			}
			Put(out, key);
		}
	return out;
}

// A position track as a file stores it.
struct AnimClipFileTrack {
	uint32_t m_count = 0;
	uint32_t m_stride = 6;
	int32_t m_rate = 30;
	uint8_t m_flags[3] = {1, 1, 255};
	std::string m_samples; // count x stride bytes; empty: no track
};

// Quantises positions in metres into a track of stride 6 and the offset and
// scale (per axis) that map them back.
inline void QuantiseRootMotion(const std::vector<MOR::Pointf>& points, int32_t rate, AnimClipFileTrack& track,
							   float offset[3], float scale[3])
{
	float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
	for (const MOR::Pointf& p : points) {
		const float v[3] = {p.x, p.y, p.z};
		for (int axis = 0; axis < 3; ++axis) {
			lo[axis] = std::min(lo[axis], v[axis]);
			hi[axis] = std::max(hi[axis], v[axis]);
		}
	}
	track = AnimClipFileTrack();
	track.m_count = uint32_t(points.size());
	track.m_rate = rate;
	for (int axis = 0; axis < 3; ++axis) {
		offset[axis] = points.empty() ? 0 : lo[axis];
		scale[axis] = points.empty() ? 1 : hi[axis] - lo[axis];
	}
	for (const MOR::Pointf& p : points) {
		const float v[3] = {p.x, p.y, p.z};
		for (int axis = 0; axis < 3; ++axis)
			animClipWriter::Put(track.m_samples,
								scale[axis] > 0 ? animClipWriter::Quantise16((v[axis] - offset[axis]) / scale[axis])
												: uint16_t(0));
	}
}

// A clip file, field by field. Versions 1 and 2 store the root samples as
// given (u32 each, stride 4) and offset[0] and scale[0] as their u32 bits.
struct AnimClipFile {
	uint16_t m_version = kAnimClipVersion;
	int32_t m_valueA = 0;
	int32_t m_signature = 0;
	int32_t m_valueC = 0;
	std::string m_tracks; // the compressed buffer, N bytes
	AnimClipFileTrack m_root;
	AnimClipFileTrack m_second;
	float m_offset[3] = {0, 0, 0};
	float m_scale[3] = {1, 1, 1};
};

inline void PutAnimClipFileTrack(std::string& out, const AnimClipFileTrack& track)
{
	using namespace animClipWriter;
	Put(out, uint32_t(track.m_samples.size()));
	if (track.m_samples.empty())
		return;
	const uint8_t reserved[16] = {};
	Put(out, reserved);
	Put(out, track.m_count);
	Put(out, track.m_stride);
	Put(out, track.m_rate);
	Put(out, track.m_flags);
	Put(out, uint8_t(0));
	out += track.m_samples;
}

// The whole file: stream header, the object reference from version 4, body.
inline std::string WriteAnimClipFile(const AnimClipFile& file)
{
	using namespace animClipWriter;
	std::string out;
	const uint16_t v = file.m_version;
	Put(out, kAnimClipPersistID);
	Put(out, v);
	Put(out, MOR::kStreamFormat);
	if (v >= 4)
		Put(out, kAnimClipPersistID);
	if (v <= 5)
		Put(out, uint32_t(0));
	Put(out, file.m_valueA);
	if (v <= 5)
		Put(out, uint32_t(0));
	if (v >= 5)
		Put(out, file.m_signature);
	if (v >= 6)
		Put(out, file.m_valueC);
	Put(out, uint32_t(file.m_tracks.size()));
	out += file.m_tracks;
	PutAnimClipFileTrack(out, file.m_root);
	if (v <= 2) {
		Put(out, file.m_offset[0]);
		Put(out, file.m_scale[0]);
		return out;
	}
	Put(out, file.m_offset);
	Put(out, file.m_scale);
	PutAnimClipFileTrack(out, file.m_second);
	return out;
}

} // namespace BT
