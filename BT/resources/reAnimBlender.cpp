/*
 * Computes the local transform of a bone by mixing weighted nodes, and turns object time into the
 * clip position a decoder plays. Update runs down the graph first: a blender scales the delta for
 * its inputs, and a sampler seeks its decoder. SampleBone then pulls one bone at a time back up,
 * so it reads the position left by the last seek. Mask weights come through one resolver shared by
 * all blenders.
 */
#include "BT/resources/reAnimBlender.h"

#include <atomic>
#include <cmath>

#include "BT/resources/reAnimDecoder.h"

namespace BT {

namespace {

std::atomic<AnimMaskResolver> s_animMaskResolver{nullptr};

// The bone's weight in the mask, or -1 when the mask resolves to nothing.
float AnimMaskBoneWeight(uint32_t mask, uint32_t bone)
{
	// Loaded once, so the null test and the call use the same resolver even if another is
	// installed in between.
	const AnimMaskResolver resolver = s_animMaskResolver.load(std::memory_order_relaxed);
	if (!resolver)
		return -1;
	const AnimMaskTable table = resolver(mask);
	if (!table.m_bones)
		return -1;
	// A bone past the table weighs 0, so an inverted mask gives it full weight.
	return bone < table.m_count ? table.m_bones[bone].m_weight : 0;
}

} // namespace

void SetAnimIdentity(TBoneTransform& out)
{
	out.m_translation[0] = out.m_translation[1] = out.m_translation[2] = 0;
	out.m_rotation[0] = out.m_rotation[1] = out.m_rotation[2] = 0;
	out.m_rotation[3] = 1;
	out.m_scale[0] = out.m_scale[1] = out.m_scale[2] = 1;
	out.m_matrixDirty = 1;
}

AnimMaskResolver SetAnimMaskResolver(AnimMaskResolver resolver)
{
	return s_animMaskResolver.exchange(resolver);
}

// --- Blender ---------------------------------------------------------------------------

void BTAnimBlender::Prepare()
{
	for (uint32_t i = 0; i < m_count; ++i)
		m_entries[i].m_node->Prepare();
}

void BTAnimBlender::Update(uint32_t timeMs, float delta)
{
	// Written as a negation so that a NaN delta is turned away too.
	if (!(delta > 0))
		return;
	for (uint32_t i = 0; i < m_count; ++i)
		m_entries[i].m_node->Update(timeMs, delta * m_entries[i].m_weight);
}

BlendEntry* BTAnimBlender::AddEntry(BTAnimSource* node)
{
	if (m_count == kMaxEntries || !node)
		return nullptr;
	BlendEntry& entry = m_entries[m_count++];
	// Resets the slot to weight 0, so the node adds nothing until the caller sets a weight through
	// the returned pointer.
	entry = BlendEntry();
	entry.m_node = node;
	return &entry;
}

TBoneTransform& BTAnimBlender::SampleBone(TBoneTransform& out, uint32_t bone)
{
	SetAnimIdentity(out);
	uint32_t accepted = 0;
	float w0 = 0, sumT = 0, sumS = 0;
	TBoneTransform sample;
	for (uint32_t i = 0; i < m_count; ++i) {
		const BlendEntry& entry = m_entries[i];
		float w = entry.m_weight;
		if (!(w > 0))
			continue;
		if (entry.m_mask != 0 && !(entry.m_flags & kBlendIgnoreMask)) {
			const float maskWeight = AnimMaskBoneWeight(entry.m_mask, bone);
			if (maskWeight >= 0)
				w *= entry.m_flags & kBlendInvertMask ? 1 - maskWeight : maskWeight;
			if (!(w > 0))
				continue;
		}
		entry.m_node->SampleBone(sample, bone);
		if (accepted++ == 0) {
			// The first accepted entry is taken whole, whatever its flags.
			for (int c = 0; c < 3; ++c) {
				out.m_translation[c] = sample.m_translation[c];
				out.m_scale[c] = sample.m_scale[c];
			}
			for (int c = 0; c < 4; ++c)
				out.m_rotation[c] = sample.m_rotation[c];
			w0 = w;
			sumT = sumS = 1;
			continue;
		}
		// Weights are relative to the first accepted one, which is above 0 here. Weights 0.5 and
		// 0.25 give d = 0.5 and sumT = 1.5; translations 2 and 5 add up to 4.5, and the final
		// division gives 3.
		const float d = w / w0;
		const uint8_t flags = entry.m_flags;
		if (flags & kBlendTranslation) {
			for (int c = 0; c < 3; ++c)
				out.m_translation[c] += d * sample.m_translation[c];
			sumT += d;
		}
		if (flags & kBlendRotation) {
			const float dot = sample.m_rotation[0] * out.m_rotation[0] + sample.m_rotation[1] * out.m_rotation[1] +
				sample.m_rotation[2] * out.m_rotation[2] + sample.m_rotation[3] * out.m_rotation[3];
			// A quaternion and its negative are the same rotation; without the flip, two nearly
			// equal rotations could cancel out.
			const float signedD = dot < 0 ? -d : d;
			for (int c = 0; c < 4; ++c)
				out.m_rotation[c] += signedD * sample.m_rotation[c];
		}
		if (flags & kBlendScale) {
			for (int c = 0; c < 3; ++c)
				out.m_scale[c] += d * sample.m_scale[c];
			sumS += d;
		}
	}
	if (accepted > 1) {
		const float len2 = out.m_rotation[0] * out.m_rotation[0] + out.m_rotation[1] * out.m_rotation[1] +
			out.m_rotation[2] * out.m_rotation[2] + out.m_rotation[3] * out.m_rotation[3];
		const float len = std::sqrt(len2);
		if (len > 0) {
			for (int c = 0; c < 4; ++c)
				out.m_rotation[c] /= len;
		} else {
			out.m_rotation[0] = out.m_rotation[1] = out.m_rotation[2] = 0;
			out.m_rotation[3] = 1;
		}
		// Both sums start at 1 and only grow, so neither division can be by zero.
		for (int c = 0; c < 3; ++c) {
			out.m_translation[c] /= sumT;
			out.m_scale[c] /= sumS;
		}
	}
	out.m_matrixDirty = 1;
	return out;
}

// --- Clock and sampler -----------------------------------------------------------------

int32_t AnimClock::GetPhase(uint32_t timeMs)
{
	if (m_duration == 0)
		return 0;
	// 64-bit arithmetic keeps the product of speed and elapsed time from overflowing and lets a
	// time before the start count as negative.
	int64_t p = int64_t(m_startPhase) + int64_t(m_speed) * (int64_t(timeMs) - int64_t(m_startTime)) / 1000;
	const int64_t duration = m_duration;
	if (m_clamp) {
		p = p < 0 ? 0 : p;
		p = p > duration ? duration : p;
	} else {
		p %= duration;
		// The remainder keeps the sign of p: with duration 1000, a phase of -300 becomes 700.
		if (p < 0)
			p += duration;
	}
	m_seconds = float(p) / 1000.0f;
	return int32_t(p);
}

BTAnimSampler::~BTAnimSampler()
{
	DestroyAnimDecoder(m_decoder);
}

void BTAnimSampler::SetDecoder(BTACLAnimDecoder* decoder)
{
	// Setting the decoder already held must not destroy it.
	if (decoder != m_decoder)
		DestroyAnimDecoder(m_decoder);
	m_decoder = decoder;
}

void BTAnimSampler::Update(uint32_t timeMs, float delta)
{
	if (!(delta > 0))
		return;
	m_clock.GetPhase(timeMs);
	// The seek reads the owner's seconds, so when the owner is this sampler's own clock, GetPhase
	// has to run first.
	if (m_owner && m_decoder)
		m_decoder->Seek(static_cast<const AnimClock*>(m_owner)->m_seconds);
}

TBoneTransform& BTAnimSampler::SampleBone(TBoneTransform& out, uint32_t bone)
{
	SetAnimIdentity(out);
	if (!m_owner || !m_decoder)
		return out;
	// Each bone takes three sub-tracks; the product is widened so a huge bone index cannot wrap
	// past the check.
	if (uint64_t(bone) * 3 >= m_decoder->GetClip()->GetSubTrackCount())
		return out;
	return m_decoder->SampleBone(out, uint16_t(bone));
}

} // namespace BT
