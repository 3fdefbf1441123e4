// Animation clips: the resource type "ACLAnimResource" of the module
// "reAnimResource", read from and written to ".qdacl" files (format 10) as
// 'hacl' persist streams. A clip keeps its compressed bone tracks as one
// opaque buffer (reAnimTracks.h) and a root-motion track of quantised
// positions; decoders (reAnimDecoder.h) sample it.
//
// The file, after the persist-stream header (tag 'hacl', version v; v6 when
// written), all little-endian; from version 4 the object reference u32
// 'hacl' comes first:
//   v <= 5: string (u32 length + bytes, ignored, written empty); i32 value A;
//   v <= 5: string; v >= 5: i32 skeleton signature; v >= 6: i32 value C;
//   u32 N, N bytes of compressed tracks (their first u32 is N again);
//   u32 R = sample count x stride of the root-motion track, 0 for none; when
//   R > 0 a 32-byte track record (16 reserved bytes, u32 count, u32 stride,
//   i32 rate, u8 x 3, 1 reserved byte) and the R sample bytes;
//   v >= 3: root-motion offset and scale (3 f32 each), then u32 S and a
//   second track like the first.
// Versions 1 and 2 store each root-motion sample as one u32 of three unit
// values (11, 11 and 10 bits, rotated by 16 bits) and then u32 offset and
// u32 scale, the bits of one f32 each for all three axes; they are converted
// on reading to a track of stride 6.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "BT/resources/crResource.h"
#include "BT/resources/reSkeleton.h"
#include "MOR/math/crPoint.h"
#include "MOR/streams/crPersist.h"
#include "VEX/entities/geEntityRender.h"

namespace BT {

inline constexpr uint32_t kAnimClipPersistID = 0x6861636C; // 'hacl'
inline constexpr uint16_t kAnimClipVersion = 6;
// Saving a clip that has no compressed tracks.
inline constexpr char kAnimClipEmpty[] = "Empty clip";
// Logged (on "BTACLAnim") when a loaded clip's compressed tracks fail their
// checks: the clip loads, and its decoders sample the identity.
inline constexpr char kAnimTracksDamaged[] = "%s: damaged compressed tracks, its bones play the identity";
// The buffer a decoder and its context fit in (reAnimDecoder.h).
inline constexpr uint32_t kAnimDecoderStackSize = 407;

class BTACLAnimDecoder;
class ACLAnimDecoderStackAllocator;

// Where clips, tracks and decoders get their memory.
class IAnimAllocator {
public:
	virtual ~IAnimAllocator() = default;
	virtual void* Allocate(size_t size, size_t alignment) = 0;
	virtual void Deallocate(void* pointer, size_t size) = 0;
};

// The general heap with the alignment asked for.
class AnimLocalPoolAllocator final : public IAnimAllocator {
public:
	void* Allocate(size_t size, size_t alignment) override;
	void Deallocate(void* pointer, size_t size) override;
};

// The one animation allocator.
IAnimAllocator& GetAnimAllocator();

// A quantised position track; the record is also stored raw in files.
struct AnimTrack {
	IAnimAllocator* m_allocator = nullptr; // owns the samples
	uint8_t* m_samples = nullptr;          // count x stride bytes and 15 spare, 16-byte aligned
	uint32_t m_count = 0;
	uint32_t m_stride = 0; // at least 6: u16 x, y, z first
	int32_t m_rate = 0;    // samples per second
	uint8_t m_flags[3] = {1, 1, 255};
	uint8_t m_reserved = 0;

	uint64_t SampleBytes() const { return uint64_t(m_count) * m_stride; }
};
static_assert(sizeof(AnimTrack) == 32);

class BTACLAnim final : public IRenderAnim, public MOR::IPersistent {
public:
	class TMetadata;
	static constexpr uint32_t PersistID = kAnimClipPersistID;

	BTACLAnim() = default;
	BTACLAnim(const BTACLAnim&) = delete;
	BTACLAnim& operator=(const BTACLAnim&) = delete;
	~BTACLAnim() override;

	// --- The resource -----------------------------------------------------------------
	MOR::IResourceTypeLoader* GetTypeLoader() const override { return GetStaticTypeLoader(); }
	static MOR::IResourceTypeLoader* GetStaticTypeLoader();

	// Root motion at a time in ms, each coordinate in mm as int(v x 1000 +
	// 0.1), saturated to the i32 range.
	MOR::Point GetRootMotion(int32_t timeMs) const override;
	// Through a decoder in a stack buffer; bones the clip has no track for
	// get the identity.
	void SamplePose(float seconds, TBonePoseBuffer& pose) const override;

	// A decoder over this clip (which must outlive it), with its context,
	// from the allocator given, else both from the animation allocator;
	// destroyed with DestroyAnimDecoder. Null when its memory cannot be had.
	BTACLAnimDecoder* CreateDecoder(IAnimAllocator* allocator) const;
	uint32_t GetDecoderStackSize() const { return kAnimDecoderStackSize; }
	// A stack allocator placed in a buffer of GetDecoderStackSize bytes.
	ACLAnimDecoderStackAllocator* CreateDecoderStackAllocator(void* buffer) const;
	const TBoneTransform& GetReferenceTransform() const { return m_referenceTransform; }
	// Three sub-tracks (rotation, translation, scale) per bone track; 0 when
	// the compressed tracks are missing or damaged.
	uint32_t GetSubTrackCount() const;
	// The clip's length, (sample count - 1) / rate, in whole ms (rounded);
	// 0 for fewer than two samples or missing tracks.
	int32_t GetDurationMs() const;

	// Root motion in metres at a time in ms: offset + sample / 65535 x
	// scale, interpolated between the two samples around the time (the last
	// one beyond the end); (0, 0, 0) without a track.
	MOR::Pointf SampleRootMotion(int32_t timeMs) const;

	// --- Persistence (the body after the object reference) ----------------------------
	const char* Persist(MOR::PersistWriteStream& stream) override;
	const char* Persist(MOR::PersistReadStream& stream) override;
	uint32_t GetPersistID() const override { return PersistID; }

	const uint8_t* GetCompressedTracks() const { return m_compressed; }
	const AnimTrack* GetRootTrack() const { return m_rootTrack; }
	const AnimTrack* GetSecondTrack() const { return m_secondTrack; }

	int32_t m_valueA = 0;
	int32_t m_skeletonSignature = 0; // 0: not set
	int32_t m_valueC = 0;
	float m_rootOffset[3] = {0, 0, 0};
	float m_rootScale[3] = {1, 1, 1};

private:
	const char* ReadTrack(MOR::PersistReadStream& stream, uint32_t bytes, uint32_t minStride, AnimTrack*& out);
	const char* WriteTrack(MOR::PersistWriteStream& stream, const AnimTrack* track) const;
	void ConvertPackedRootTrack();

	TBoneTransform m_referenceTransform;
	uint8_t* m_compressed = nullptr; // null for an empty clip
	AnimTrack* m_rootTrack = nullptr;
	AnimTrack* m_secondTrack = nullptr;
};

class BTACLAnim::TMetadata : public MOR::IResourceMetadata::CRTP<BTACLAnim> {
public:
	static constexpr uint32_t PersistID = 0x68616D74; // 'hamt'
	using CRTP::CRTP;
	uint32_t GetPersistID() const override { return PersistID; }
};

class AnimResourceLoader final : public MOR::IResourceTypeLoader {
public:
	AnimResourceLoader();
	~AnimResourceLoader() override;

	// "ACLAnimResource".
	MOR::StrID GetTypeId() const override;
	// Reads the entry's file; the stream's error (a truncated body, another
	// tag), "Invalid Format" for damaged counts or an object that is no clip.
	const char* Load(std::unique_ptr<MOR::IResource>& out, MOR::ResourceEntry& entry) override;
	void CreateMetadata(std::unique_ptr<MOR::IResourceMetadata>& out, const char* path, int32_t format) override;
	void CreateEmptyMetadata(std::unique_ptr<MOR::IResourceMetadata>& out, MOR::IResource* source,
							 int32_t format) override;
	// Writes the entry's clip as version 6 in a format (0: its own):
	// kAnimClipEmpty without compressed tracks, else the stream's error.
	const char* Save(MOR::ResourceEntry& entry, int32_t format) override;
	const std::vector<int32_t>& GetExtensions(uint32_t platformMask) const override;
	int32_t GetPrimaryFormat() const override { return MOR::rfQdacl; }
};

// The loader while it exists; null otherwise.
extern std::atomic<AnimResourceLoader*> g_AnimResourceLoader;

// Reads one clip file (the stream opened with the tag 'hacl'): the object
// reference from version 4 on, the body directly before. The clip or an
// error, with nothing left behind.
const char* ReadAnimClip(MOR::PersistReadStream& stream, std::unique_ptr<BTACLAnim>& out);

} // namespace BT
