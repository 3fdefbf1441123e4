/*
 * Samples one clip at one time, with its working state in memory from a given allocator. Seek sets
 * the time that later SampleBone and GetRootMotion calls answer for. When the constructor gets no
 * usable context, m_context stays null and bones come out as the identity, while the root motion,
 * read from the clip itself, stays at time 0. DestroyAnimDecoder ends a decoder whose own storage
 * came from the same allocator as its context.
 */
#include "BT/resources/reAnimDecoder.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace BT {

namespace {

void SetAnimDecoderIdentity(TBoneTransform& out)
{
	out = TBoneTransform();
	out.m_matrix = MOR::Matrix4{};
	out.m_matrixDirty = 1;
}

} // namespace

// --- Stack allocator -------------------------------------------------------------------

ACLAnimDecoderStackAllocator* ACLAnimDecoderStackAllocator::Create(void* buffer)
{
	const uintptr_t start = reinterpret_cast<uintptr_t>(buffer);
	const uintptr_t self = (start + 7) & ~uintptr_t(7);
	// For a buffer at address 1004 the object goes to 1008 and ends at 1032, and the arena starts
	// at 1088, the next multiple of 64.
	const uintptr_t arena = (self + sizeof(ACLAnimDecoderStackAllocator) + 63) & ~uintptr_t(63);
	const uintptr_t end = start + kAnimDecoderStackSize;
	const uint32_t capacity = uint32_t(std::min<uintptr_t>(kArenaSize, end - arena));
	return new (reinterpret_cast<void*>(self))
		ACLAnimDecoderStackAllocator(reinterpret_cast<uint8_t*>(arena), capacity);
}

void* ACLAnimDecoderStackAllocator::Allocate(size_t size, size_t alignment)
{
	const uint64_t align = alignment ? alignment : 1;
	const uint64_t start = (uint64_t(m_used) + align - 1) & ~(align - 1);
	const uint64_t used = start + size;
	// A request that does not fit still raises the count past the capacity, so each later one
	// fails too.
	m_used = uint32_t(std::min<uint64_t>(used, UINT32_MAX));
	return used <= m_capacity ? m_arena + start : nullptr;
}

// --- Decoder ---------------------------------------------------------------------------

BTACLAnimDecoder::BTACLAnimDecoder(const BTACLAnim& clip, IAnimAllocator* allocator)
	: m_clip(&clip), m_allocator(allocator ? allocator : &GetAnimAllocator())
{
	void* block = m_allocator->Allocate(kAnimContextSize, alignof(AnimTracksContext));
	if (!block)
		return;
	memset(block, 0, kAnimContextSize);
	auto* context = new (block) AnimTracksContext;
	if (!context->Init(clip.GetCompressedTracks())) {
		// The block goes back here and m_context stays null, so the destructor does not return it
		// a second time.
		m_allocator->Deallocate(block, kAnimContextSize);
		return;
	}
	m_context = context;
}

BTACLAnimDecoder::~BTACLAnimDecoder()
{
	if (m_context)
		m_allocator->Deallocate(m_context, kAnimContextSize);
}

void BTACLAnimDecoder::Seek(float seconds)
{
	if (!m_context)
		return;
	m_time = seconds;
	m_context->Seek(seconds);
}

TBoneTransform& BTACLAnimDecoder::SampleBone(TBoneTransform& out, uint16_t bone)
{
	if (!m_context || bone >= m_context->m_trackCount) {
		SetAnimDecoderIdentity(out);
		return out;
	}
	m_context->DecompressTrack(bone, out.m_rotation, out.m_translation, out.m_scale);
	out.m_matrixDirty = 1;
	return out;
}

void BTACLAnimDecoder::GetRootMotion(float out[4])
{
	// Saturated: a time beyond the i32 range of ms samples the end anyway.
	const float ms = m_time * 1000;
	// 2147483520 is the largest float below 2^31; converting a value outside the int range would
	// be undefined. A NaN fails both comparisons and gives INT32_MIN.
	const int32_t t = ms >= 2147483520.0f ? INT32_MAX : ms > -2147483520.0f ? int32_t(ms) : INT32_MIN;
	const MOR::Pointf p = m_clip->SampleRootMotion(t);
	out[0] = p.x;
	out[1] = p.y;
	out[2] = p.z;
	out[3] = 1;
}

void DestroyAnimDecoder(BTACLAnimDecoder* decoder)
{
	if (!decoder)
		return;
	// Read before the destructor runs, since the member may not be used afterwards.
	IAnimAllocator* allocator = decoder->GetAllocator();
	decoder->~BTACLAnimDecoder();
	allocator->Deallocate(decoder, sizeof(BTACLAnimDecoder));
}

} // namespace BT
