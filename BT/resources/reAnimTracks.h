// The compressed bone tracks of an animation clip: one buffer that the clip
// keeps as it was stored, and the context that samples it in place.
//
// Buffer layout (little-endian; the buffer itself is 16-byte aligned):
//   u32 size of the whole buffer in bytes, u32 track count (one track per
//   bone), u32 sample count, f32 sample rate (samples per second), u32 range
//   offset, u32 key offset;
//   at the range offset (a multiple of 4), per track 12 f32: translation
//   minimum x y z and step x y z, scale minimum x y z and step x y z;
//   at the key offset (a multiple of 4), sample count x track count keys of
//   20 bytes, sample by sample: the rotation as its three smallest quaternion
//   components, each u16 over [-1/sqrt 2, 1/sqrt 2]; translation and scale
//   as 3 u16 each, value = minimum + u x step; u16 whose bits 0-1 give the
//   index (x y z w) of the dropped largest component, which is non-negative.
// The clip lasts (sample count - 1) / rate seconds; sampling between two
// samples interpolates translation and scale linearly and the rotation by
// normalised linear interpolation along the shorter arc.
#pragma once
#include <cstddef>
#include <cstdint>

namespace BT {

struct AnimTracksHeader {
	uint32_t m_size;
	uint32_t m_trackCount;
	uint32_t m_sampleCount;
	float m_sampleRate;
	uint32_t m_rangeOffset;
	uint32_t m_keyOffset;
};
static_assert(sizeof(AnimTracksHeader) == 24);

struct AnimTrackRange {
	float m_translationMin[3];
	float m_translationStep[3];
	float m_scaleMin[3];
	float m_scaleStep[3];
};
static_assert(sizeof(AnimTrackRange) == 48);

struct AnimTrackKey {
	uint16_t m_rotation[3];
	uint16_t m_translation[3];
	uint16_t m_scale[3];
	uint16_t m_largest; // bits 0-1
};
static_assert(sizeof(AnimTrackKey) == 20);

// Bone indices are u16, so a buffer holds at most this many tracks.
inline constexpr uint32_t kAnimMaxTracks = 65536;
// The range of the three stored quaternion components: 1 / sqrt 2.
inline constexpr float kAnimRotationLimit = 0.70710678118654752f;

// The header of a buffer of `size` bytes (0: take the buffer's own word)
// whose fields, offsets and sizes all hold together; null for any other
// buffer, which then samples nothing.
const AnimTracksHeader* ValidateAnimTracks(const void* buffer, uint64_t size = 0);

// The sampling state of one buffer: which two samples the sought time lies
// between. It lives in a 256-byte, 64-byte aligned block that a decoder owns.
struct alignas(64) AnimTracksContext {
	// Binds the context to a buffer; false, with the context unbound, for a
	// buffer that ValidateAnimTracks refuses. The first Seek always positions.
	bool Init(const void* buffer);
	bool IsBound() const { return m_keys != nullptr; }
	// Positions at a time in seconds, clamped to the clip.
	void Seek(float seconds);
	// The track's rotation (x y z w), translation and scale at the sought
	// time; the track is below the track count.
	void DecompressTrack(uint32_t track, float rotation[4], float translation[3], float scale[3]) const;

	const AnimTrackRange* m_ranges = nullptr;
	const AnimTrackKey* m_keys = nullptr;
	const AnimTrackKey* m_row0 = nullptr; // the keys of the sample at or before the time
	const AnimTrackKey* m_row1 = nullptr; // and of the one after (the same at the end)
	uint32_t m_trackCount = 0;
	uint32_t m_sampleCount = 0;
	float m_sampleRate = 0;
	float m_duration = 0;
	float m_time = 0;
	float m_alpha = 0; // from row 0 to row 1
	bool m_sought = false;
};
inline constexpr size_t kAnimContextSize = 256;
static_assert(sizeof(AnimTracksContext) <= kAnimContextSize && alignof(AnimTracksContext) == 64);

} // namespace BT
