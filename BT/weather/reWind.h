// Wind for the GPU: the scripts' decaying wind modifiers bucketed into a
// coarse cluster grid over the map, the terrain's wind grid mirrored into a
// two-slice volume texture that shaders blend across, and the wind constants
// of the frame.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "MOR/images/crDataFormat.h"
#include "MOR/memory/crRefCounted.h"
#include "VEX/objects/HandleRegistry.h"

namespace MOR {
struct Box;
}
namespace VEX {
class Terrain;
class LuaInt;
class LuaFloat;
}

namespace BT {

class GFXResource;
class TSubmissionQueue;

// One modifier, stored by value; the handle keeps its object's record alive.
struct WindModifier {
	int32_t m_id = -1;
	VEX::ObjectHandle m_object;
	float m_pos[3] = {};
	float m_axis[3] = {};
	float m_innerRadius = 0;
	float m_outerRadius = 0;
	float m_factorA = 0;
	float m_lengthA = 0;
	float m_lengthB = 0;
	float m_reach = 0;
	float m_factorB = 0;
	float m_lengthC = 0;
	float m_stiffness = 0;
	float m_damping = 0;
	int32_t m_startTime = 0;
	int32_t m_decayStart = 0;
	int32_t m_extra = -1;
};

// The 80-byte record of the modifier buffer.
struct WindModifierRecord {
	float m_pos[3];
	float m_axisZ;
	float m_innerRadius;
	float m_outerRadius;
	float m_factorA;
	float m_lengthA;
	float m_lengthB;
	float m_reach;
	float m_factorB;
	float m_lengthC;
	float m_stiffness;
	float m_damping;
	int32_t m_startTime;
	int32_t m_decayStart;
	int32_t m_extra;
	int32_t m_reserved[3];
};
static_assert(sizeof(WindModifierRecord) == 80);

inline constexpr int32_t kWindRegionEmpty[4] = {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
inline constexpr uint16_t kWindListEnd = 0xFFFF;
inline constexpr int32_t kWindConstantCount = 34;

class WindModifierSet {
public:
	WindModifierSet();
	~WindModifierSet();
	WindModifierSet(const WindModifierSet&) = delete;
	WindModifierSet& operator=(const WindModifierSet&) = delete;

	// Adds or replaces the modifier of the record's id (a negative id asks
	// for a new one); returns the id. Takes the lock.
	int32_t Set(const WindModifier& modifier);
	// Index of the id, or the complement of where it would go. Lock held.
	int32_t Find(int32_t id) const;
	// Lock held exclusively.
	bool Remove(int32_t id);
	// Drops every modifier and restarts the ids. Takes the lock.
	void Clear();

	// The frame step: the wind field upload and the cluster rebuild. The
	// second form takes the map (null for none), the modifiers' clock (ms)
	// and the monotonic ms clock.
	void Update(TSubmissionQueue& queue);
	void Update(TSubmissionQueue& queue, const VEX::Terrain* terrain, int32_t clock, int64_t now);
	// The records, the expired ids, the index list and the cluster texels
	// for m_clustersX x m_clustersY clusters; true when the set must be
	// rebuilt next frame as well. No GPU work.
	bool BuildClusters(int32_t clock);
	// 34 floats, 17 pairs of (this frame, last frame).
	void WriteConstants(float* pairs);
	void WriteConstants(float* pairs, int32_t clock, int64_t now);

	// The terrain's notice of a changed wind box (cells, max exclusive).
	void OnGridChanged(int32_t kind, const MOR::Box& box);
	// The GPU resources go (engine shutdown).
	void ReleaseResources();

	std::shared_mutex m_lock;
	std::vector<WindModifier> m_modifiers;
	int32_t m_nextId = 0;
	int32_t m_clusterSize = 0;
	int32_t m_maxObjSize = 0;
	float m_minDamping = 0;
	MOR::RCPtr<GFXResource> m_countsBuffer, m_indexBuffer, m_modifierBuffer, m_clusterTexture;
	bool m_dirty = true;
	MOR::RCPtr<GFXResource> m_windTexture;
	int32_t m_pendingRegion[4] = {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
	std::atomic<int32_t> m_slice{0};
	std::atomic<int64_t> m_lastSwap{0};

	// What the last rebuild uploaded, kept for the next one and for checks.
	int32_t m_clustersX = 0, m_clustersY = 0;
	std::vector<uint16_t> m_indexList;
	std::vector<uint32_t> m_clusterTexels;
	std::vector<WindModifierRecord> m_records;
	// The box of the last wind-field upload (inclusive cells).
	int32_t m_uploadedRegion[4] = {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};

private:
	struct ClusterEntry {
		uint32_t cluster;
		int32_t index;
	};
	void UploadWindField(TSubmissionQueue& queue, const VEX::Terrain* terrain, int64_t now);
	void Rebuild(TSubmissionQueue& queue, int32_t clock);
	std::vector<ClusterEntry> m_entries; // reused between rebuilds
	std::vector<int32_t> m_expired;
	float m_constants[kWindConstantCount] = {};
};

// A resource of the kind, flags, format and four extents on the current
// device; none without a device or with a zero first extent.
MOR::RCPtr<GFXResource> WeatherCreateResource(uint32_t kind, uint32_t flags, MOR::EDataFormat format, uint32_t e0,
											  uint32_t e1, uint32_t e2, uint32_t e3);

// The renderer's set: made with the render engine, gone at its shutdown.
WindModifierSet* GetWindModifierSet();
void CreateWindModifierSet();
void DestroyWindModifierSet();

// Keeps the shaders' phase continuous across a frequency change: offset is
// shifted so that phase(c) with the new frequency equals the old one.
void RetimeWindPhase(float newFrequency, float& frequency, float& offset, float period, int32_t clock);
void OnWindGridChanged(VEX::Terrain* terrain, int32_t kind, const MOR::Box& box);

extern VEX::LuaInt WindModifierClusterSize;      // "bt.WindModifierClusterSize"
extern VEX::LuaInt WindModifierMaxObjSize;       // "bt.WindModifierMaxObjSize"
extern VEX::LuaFloat WindModifierMinDampingFactor; // "bt.WindModifierMinDampingFactor"
extern VEX::LuaFloat WindGrassSideFrequency;     // "bt.WindGrassSideFrequency"
extern VEX::LuaFloat WindGrassNoiseFrequency;    // "bt.WindGrassNoiseFrequency"
extern VEX::LuaInt WindChangeTransitionTime;     // "bt.WindChangeTransitionTime"
extern VEX::LuaInt WindModifierDebug;            // "bt.WindModifierDebug"

} // namespace BT
