// Decoders of animation clips: each playing animation positions its own
// decoder at a time and asks it for bone transforms and the root motion, so
// one shared clip plays at many times at once. A decoder and its sampling
// context fit in a caller's buffer of kAnimDecoderStackSize bytes through a
// stack allocator, so sampling needs no heap at all.
#pragma once
#include <cstddef>
#include <cstdint>

#include "BT/resources/reAnimResource.h"
#include "BT/resources/reAnimTracks.h"
#include "BT/resources/reSkeleton.h"

namespace BT {

class IRenderAnimDecoder {
public:
	virtual ~IRenderAnimDecoder() = default;
	virtual void Seek(float seconds) = 0;
	// The bone's local transform at the sought time, matrix marked dirty.
	virtual TBoneTransform& SampleBone(TBoneTransform& out, uint16_t bone) = 0;
	// The root motion at the sought time: x, y, z in metres and 1.
	virtual void GetRootMotion(float out[4]) = 0;
};

class BTACLAnimDecoder final : public IRenderAnimDecoder {
public:
	// Takes its context from the allocator (the animation allocator when
	// null); without memory for it, or over damaged tracks, the decoder has
	// no context and samples the identity.
	BTACLAnimDecoder(const BTACLAnim& clip, IAnimAllocator* allocator);
	BTACLAnimDecoder(const BTACLAnimDecoder&) = delete;
	BTACLAnimDecoder& operator=(const BTACLAnimDecoder&) = delete;
	// Returns the context to its allocator.
	~BTACLAnimDecoder() override;

	void Seek(float seconds) override;
	// Without a context, or for a bone beyond the clip's tracks, the
	// identity with a zeroed matrix.
	TBoneTransform& SampleBone(TBoneTransform& out, uint16_t bone) override;
	// At the last sought time truncated to whole ms.
	void GetRootMotion(float out[4]) override;

	const BTACLAnim* GetClip() const { return m_clip; }
	const AnimTracksContext* GetContext() const { return m_context; }
	IAnimAllocator* GetAllocator() const { return m_allocator; }

private:
	const BTACLAnim* m_clip;
	AnimTracksContext* m_context = nullptr; // kAnimContextSize bytes from m_allocator
	IAnimAllocator* m_allocator;
	float m_time = 0; // seconds of the last Seek
};
static_assert(sizeof(BTACLAnimDecoder) == 40);

// Runs the decoder's destructor and returns its storage to the allocator
// it was made with (nothing for a stack allocator).
void DestroyAnimDecoder(BTACLAnimDecoder* decoder);

// A bump allocator in a caller's buffer of kAnimDecoderStackSize bytes: the
// allocator object at the buffer rounded up to 8, its arena of 320 bytes at
// the first multiple of 64 after the object, which for a buffer aligned to 8
// is (allocator + 87) rounded down to 64, so 87 + 320 = 407 bytes cover every
// position. In a buffer that is not aligned to 8 the arena is cut short at
// the buffer's end. Deallocation does nothing; the buffer is simply dropped.
class ACLAnimDecoderStackAllocator final : public IAnimAllocator {
public:
	static constexpr size_t kArenaSize = 320;

	// Placed in buffer, which holds kAnimDecoderStackSize bytes.
	static ACLAnimDecoderStackAllocator* Create(void* buffer);

	// arena + the used count rounded up to the alignment (a power of two),
	// when that fits; else null, the count still advanced.
	void* Allocate(size_t size, size_t alignment) override;
	void Deallocate(void*, size_t) override {}

	uint8_t* Arena() const { return m_arena; }
	uint32_t Used() const { return m_used; }

private:
	ACLAnimDecoderStackAllocator(uint8_t* arena, uint32_t capacity) : m_arena(arena), m_capacity(capacity) {}

	uint8_t* m_arena;
	uint32_t m_used = 0; // saturates
	uint32_t m_capacity; // kArenaSize unless the buffer was not aligned to 8
};
static_assert(sizeof(ACLAnimDecoderStackAllocator) == 24);

} // namespace BT
