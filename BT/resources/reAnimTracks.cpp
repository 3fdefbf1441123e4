/*
 * Checks a buffer of compressed bone tracks and decodes it one track at a time. Init validates the
 * buffer once and keeps pointers into it, so the buffer must outlive the context. Seek then picks
 * the two rows of keys around a time and a blend weight, and DecompressTrack mixes them for one
 * track. DecompressTrack itself checks nothing: it needs a successful Init and a track below the
 * track count.
 */
#include "BT/resources/reAnimTracks.h"

#include <cmath>
#include <cstring>

namespace BT {

namespace {

// u16 over [-1/sqrt 2, 1/sqrt 2].
constexpr float kAnimRotationStep = 2 * kAnimRotationLimit / 65535.0f;

// The unit quaternion of a key: the stored three in place, the dropped one
// rebuilt from the unit length.
inline void DecodeAnimKeyRotation(const AnimTrackKey& key, float q[4])
{
	const float a = float(key.m_rotation[0]) * kAnimRotationStep - kAnimRotationLimit;
	const float b = float(key.m_rotation[1]) * kAnimRotationStep - kAnimRotationLimit;
	const float c = float(key.m_rotation[2]) * kAnimRotationStep - kAnimRotationLimit;
	// Rounding can push the three squares past 1, and the clamp avoids the root of a negative
	// number. With a, b and c all 0, d is 1. Taking d as positive loses nothing, as q and -q turn
	// alike.
	const float rest = 1 - a * a - b * b - c * c;
	const float d = rest > 0 ? std::sqrt(rest) : 0;
	switch (key.m_largest & 3) {
	case 0: q[0] = d, q[1] = a, q[2] = b, q[3] = c; break;
	case 1: q[0] = a, q[1] = d, q[2] = b, q[3] = c; break;
	case 2: q[0] = a, q[1] = b, q[2] = d, q[3] = c; break;
	default: q[0] = a, q[1] = b, q[2] = c, q[3] = d; break;
	}
}

} // namespace

const AnimTracksHeader* ValidateAnimTracks(const void* buffer, uint64_t size)
{
	if (!buffer || reinterpret_cast<uintptr_t>(buffer) % alignof(AnimTracksHeader) != 0)
		return nullptr;
	const auto* header = static_cast<const AnimTracksHeader*>(buffer);
	// With size 0 the header's own size becomes the bound, so the caller must know that the buffer
	// is that long.
	if (size == 0)
		size = header->m_size;
	if (size < sizeof(AnimTracksHeader) || header->m_size != size)
		return nullptr;
	// Widened to 64 bits for the products below: 10 samples of 60 tracks need 12000 bytes of keys.
	const uint64_t tracks = header->m_trackCount;
	const uint64_t samples = header->m_sampleCount;
	// NaN fails the comparison too.
	if (tracks > kAnimMaxTracks || samples == 0 || !(header->m_sampleRate > 0) || !std::isfinite(header->m_sampleRate))
		return nullptr;
	// Both offsets become typed pointers in Init, hence the multiple of 4, and neither may point
	// into the header.
	const uint64_t ranges = header->m_rangeOffset;
	const uint64_t keys = header->m_keyOffset;
	if (ranges % 4 != 0 || keys % 4 != 0 || ranges < sizeof(AnimTracksHeader) || keys < sizeof(AnimTracksHeader))
		return nullptr;
	if (ranges + tracks * sizeof(AnimTrackRange) > size)
		return nullptr;
	// At most 2^16 tracks of 20 bytes: the product is checked against the
	// size before it could overflow.
	if (samples > size || keys + samples * tracks * sizeof(AnimTrackKey) > size)
		return nullptr;
	return header;
}

bool AnimTracksContext::Init(const void* buffer)
{
	*this = AnimTracksContext();
	const AnimTracksHeader* header = ValidateAnimTracks(buffer);
	if (!header)
		return false;
	const auto* bytes = static_cast<const uint8_t*>(buffer);
	m_ranges = reinterpret_cast<const AnimTrackRange*>(bytes + header->m_rangeOffset);
	m_keys = reinterpret_cast<const AnimTrackKey*>(bytes + header->m_keyOffset);
	// Until the first Seek both rows are the first key.
	m_row0 = m_row1 = m_keys;
	m_trackCount = header->m_trackCount;
	m_sampleCount = header->m_sampleCount;
	m_sampleRate = header->m_sampleRate;
	// Validation guarantees at least one sample and a positive rate, so neither step can go wrong;
	// a single sample gives 0.
	m_duration = float(m_sampleCount - 1) / m_sampleRate;
	return true;
}

void AnimTracksContext::Seek(float seconds)
{
	// Repeating a time costs nothing. m_sought makes the first call go through even if it asks for
	// the initial m_time.
	if (!m_keys || (m_sought && seconds == m_time))
		return;
	m_sought = true;
	m_time = seconds;
	// NaN and times before the start sample the first key.
	const float t = seconds > 0 ? (seconds < m_duration ? seconds : m_duration) : 0;
	// At rate 30, 0.05 s gives h = 1.5: rows 1 and 2 with alpha 0.5. Keys are stored sample by
	// sample, so row 1 starts m_trackCount keys in.
	const float h = t * m_sampleRate;
	const float whole = std::floor(h);
	const uint32_t last = m_sampleCount - 1;
	const uint32_t i = whole < float(last) ? uint32_t(whole) : last;
	const uint32_t j = i < last ? i + 1 : last;
	m_alpha = i < last ? h - whole : 0;
	m_row0 = m_keys + size_t(i) * m_trackCount;
	m_row1 = m_keys + size_t(j) * m_trackCount;
}

void AnimTracksContext::DecompressTrack(uint32_t track, float rotation[4], float translation[3], float scale[3]) const
{
	const AnimTrackKey& k0 = m_row0[track];
	const AnimTrackKey& k1 = m_row1[track];
	const AnimTrackRange& range = m_ranges[track];
	const float alpha = m_alpha;
	for (int axis = 0; axis < 3; ++axis) {
		const float t0 = k0.m_translation[axis], t1 = k1.m_translation[axis];
		// Blended as stored steps, then scaled: steps 2 and 4 at alpha 0.5 give 3, and with
		// minimum -1 and step 0.5 the result is 0.5.
		translation[axis] = range.m_translationMin[axis] + (t0 + (t1 - t0) * alpha) * range.m_translationStep[axis];
		const float s0 = k0.m_scale[axis], s1 = k1.m_scale[axis];
		scale[axis] = range.m_scaleMin[axis] + (s0 + (s1 - s0) * alpha) * range.m_scaleStep[axis];
	}
	float q0[4], q1[4];
	DecodeAnimKeyRotation(k0, q0);
	// On an exact key, as at the end of the clip, the second rotation is not needed.
	if (alpha == 0) {
		memcpy(rotation, q0, sizeof q0);
		return;
	}
	DecodeAnimKeyRotation(k1, q1);
	// q and -q are one rotation: blend along the shorter arc.
	const float dot = q0[0] * q1[0] + q0[1] * q1[1] + q0[2] * q1[2] + q0[3] * q1[3];
	const float w1 = dot < 0 ? -alpha : alpha;
	const float w0 = 1 - alpha;
	float q[4], len2 = 0;
	for (int c = 0; c < 4; ++c) {
		q[c] = q0[c] * w0 + q1[c] * w1;
		len2 += q[c] * q[c];
	}
	// A blend of zero length cannot be normalised: it becomes all zeros, and the last component is
	// then set to 1 for the identity.
	const float inv = len2 > 0 ? 1 / std::sqrt(len2) : 0;
	for (int c = 0; c < 4; ++c)
		rotation[c] = q[c] * inv;
	if (inv == 0)
		rotation[3] = 1;
}

} // namespace BT
