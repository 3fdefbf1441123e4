// Animation nodes: every frame an animated object evaluates a small graph of
// nodes for the local transform of each bone. A sampler plays one clip
// through its decoder on its own clock; a blender mixes up to five weighted
// inputs per bone under masks and part flags; components (which wrap one
// input and replace some bones) share the same interface.
#pragma once
#include <cstdint>

#include "BT/resources/reSkeleton.h"

namespace BT {

class BTACLAnimDecoder;

// A node of the graph. Updates take the time in ms of the object's clock and
// a delta that acts as a weight: a node given a delta <= 0 does nothing.
class BTAnimSource {
public:
	virtual ~BTAnimSource() = default;
	virtual void Prepare() {}
	virtual void Update(uint32_t timeMs, float delta) = 0;
	virtual void SetOwner(void* owner) { m_owner = owner; }
	// The local transform of one skeleton bone, written to out.
	virtual TBoneTransform& SampleBone(TBoneTransform& out, uint32_t bone) = 0;
	virtual bool IsComponent() const { return false; }
	// The node a component wraps; null for others, which ignore SetInput.
	virtual BTAnimSource* GetInput() const { return nullptr; }
	virtual void SetInput(BTAnimSource*) {}

	void* m_owner = nullptr;
};

// The identity transform: no translation, no rotation, unit scale, matrix
// to be rebuilt.
void SetAnimIdentity(TBoneTransform& out);

// The per-bone weights of an animation mask: element b is bone b's, its
// weight in the element's second four bytes.
struct AnimMaskBone {
	uint32_t m_reserved;
	float m_weight;
};
static_assert(sizeof(AnimMaskBone) == 8);
struct AnimMaskTable {
	const AnimMaskBone* m_bones = nullptr;
	uint32_t m_count = 0;
};
// Resolves a mask handle to its table; an empty table for a handle that
// names none. The owner of the mask records installs it; without one masks
// resolve to nothing. Returns the resolver it replaces.
using AnimMaskResolver = AnimMaskTable (*)(uint32_t mask);
AnimMaskResolver SetAnimMaskResolver(AnimMaskResolver resolver);

// Flags of a blend entry.
enum : uint8_t {
	kBlendInvertMask = 0x01,
	kBlendIgnoreMask = 0x02,
	kBlendTranslation = 0x04,
	kBlendRotation = 0x08,
	kBlendScale = 0x10,
	kBlendAllParts = kBlendTranslation | kBlendRotation | kBlendScale,
};

struct BlendEntry {
	BTAnimSource* m_node = nullptr; // not owned
	uint32_t m_mask = 0;            // mask handle, 0 for none
	float m_weight = 0;
	uint8_t m_flags = kBlendAllParts;
};
static_assert(sizeof(BlendEntry) == 24);

class BTAnimBlender : public BTAnimSource {
public:
	static constexpr uint32_t kMaxEntries = 5;

	void Prepare() override;
	// Each entry gets the time and delta x its weight.
	void Update(uint32_t timeMs, float delta) override;
	// The blend of the entries for one bone. Entries of weight (after the
	// bone's mask) <= 0 are left out; the first one accepted is copied
	// whole; each later one adds the parts its flags name, at its weight
	// relative to the first, rotations aligned in sign to the running sum.
	// With more than one accepted, the rotation is normalised and the
	// translation and scale divided by the weights that added to them. A
	// mask bone beyond its table weighs 0; a mask that resolves to no table
	// is no mask.
	TBoneTransform& SampleBone(TBoneTransform& out, uint32_t bone) override;

	// Appends an entry for node with flags kBlendAllParts and weight 0;
	// null when all five are taken (the node is then left out).
	BlendEntry* AddEntry(BTAnimSource* node);
	uint32_t GetEntryCount() const { return m_count; }
	BlendEntry& GetEntry(uint32_t index) { return m_entries[index]; }

	// The object-level pose, sized for a skeleton by whoever fills it.
	TBonePoseBuffer m_pose;

private:
	uint32_t m_count = 0;
	BlendEntry m_entries[kMaxEntries];
};

// The clock of a playing clip: phases in ms from start phase, start time and
// speed (per mille; negative plays backwards), looping or clamped.
struct AnimClock {
	// The phase at a time in ms, storing it as seconds; 0 for a clock of no
	// duration, which leaves the seconds alone.
	int32_t GetPhase(uint32_t timeMs);

	float m_seconds = 0; // the last computed phase / 1000
	int32_t m_startPhase = 0;
	int32_t m_duration = 0;
	uint32_t m_startTime = 0;
	int32_t m_speed = 1000;
	uint8_t m_clamp = 0; // 1: a clip that does not loop
};

class BTAnimSampler : public BTAnimSource {
public:
	BTAnimSampler() = default;
	BTAnimSampler(const BTAnimSampler&) = delete;
	BTAnimSampler& operator=(const BTAnimSampler&) = delete;
	// Destroys the decoder.
	~BTAnimSampler() override;

	// Computes the clock's phase at the time; then, with an owner (the clock
	// whose seconds to play) and a decoder, seeks there.
	void Update(uint32_t timeMs, float delta) override;
	// The decoder's transform of the bone; the identity without owner or
	// decoder, or for a bone beyond the clip's tracks.
	TBoneTransform& SampleBone(TBoneTransform& out, uint32_t bone) override;

	// Takes the decoder (destroying one held before).
	void SetDecoder(BTACLAnimDecoder* decoder);
	BTACLAnimDecoder* GetDecoder() const { return m_decoder; }

	AnimClock m_clock;

private:
	BTACLAnimDecoder* m_decoder = nullptr; // owned
};

} // namespace BT
