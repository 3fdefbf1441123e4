// Line of sight: the points that take part in a question (a unit's feet and
// eyes by stance, its step-outs beside high cover, wall faces, target spots,
// collider faces and box ends of other objects), the pair test of range and
// cones, the three parallel rays of a pair and their test against the
// collision world in parallel blocks on the "Game Task" queue.
//
// A hit count is the number of a pair's three rays that nothing blocks; a
// pair at one place (equal stancePos) counts 3 without rays. Queries run on
// the game thread; only the blocks run on workers, reading the point lists
// and writing disjoint slices of the counts and rays.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>

#include "MOR/math/crPoint.h"
#include "MOR/memory/crFatVector.h"
#include "MOR/tasks/crTask.h"
#include "game/tactics/VisibilityBodies.h"

struct lua_State;

namespace VEX {

class GameObject;
struct ViewRangeCone;

// Point kinds: what part of a unit a point stands for.
inline constexpr int32_t kLOSUpperPoint = 1; // stance height, step-outs
inline constexpr int32_t kLOSLowPoint = 2;   // feet level, any object point

struct LOSPoint {
	MOR::Point pos = MOR::InvalidPoint;       // where rays start or end
	MOR::Point stancePos = MOR::InvalidPoint; // the pass slab it belongs to
	MOR::Point basePos = MOR::InvalidPoint;   // its height is measured from this z
	MOR::Point ownerPos = MOR::InvalidPoint;  // of the unit, object or position it came from
	int32_t range = -1;                       // observers: farthest seen distance, -1 unlimited
	int32_t kind = 0;
	int32_t coneDir = 0;    // arc-minutes
	int32_t coneAngle = -1; // full opening; -1 no cone
	uint64_t reserved0 = 0;
	int32_t reserved1 = 0, reserved2 = -1;
	int32_t index = 0;     // the script entry it came from
	uint8_t fwdOffset = 1; // 1: a target end here may move toward the observer
	GameObject* object = nullptr;
	uint8_t ownCollider = 0; // hits on its own object do not block in modes 1 and 2

	bool HasCone() const { return coneAngle >= 0; }
};

// Points of one script entry are consecutive, in the order added.
using LOSPointList = MOR::fat_vector<LOSPoint, 64>;

// The config variables a query reads, once, for its blocks to share.
struct LOSParams {
	int32_t unitHitRadius = 0;
	int32_t spheroidHeight = 0; // passSpheroidHeight + passSpheroidCollisionOffsetZ
	int32_t distForward = 0;
	int32_t distAside = 0;
	static LOSParams Current();
};

// Ray test modes: 0 every hit blocks (mask 9, front and back faces); 1 hits
// on the target point's own object do not block; 2 as 1, cmVisibility too.
enum ELOSMode : int32_t { losBlockAll = 0, losSkipOwn = 1, losSkipOwnVisibility = 2 };

// Step-out mode: -1 only units aware in combat, 0 none, > 0 always.
inline constexpr int32_t kStepOutIfAware = -1;

// Reads the value at index (a packed stance position, a point, a game
// object, or, as the argument itself, a list of them) and appends its
// points; the number of entries read (a list's length, else 1, 0 for
// anything else). stance > 0 overrides; range -1 unlimited.
int32_t ReadLOSPoints(lua_State* L, int index, LOSPointList& list, int32_t stance, int32_t range,
	int32_t stepOutMode, ViewRangeCone* filter, int32_t maxSightRadius, GameObject* observer, int32_t entryIndex);
// The points of a unit, bare position (object null) or other object.
void AddObjectLOSPoints(lua_State* L, LOSPointList& list, GameObject* object, const MOR::Point& pos,
	int32_t heading, int32_t stance, int32_t range, int32_t stepOutMode, const ViewRangeCone* filter,
	int32_t entryIndex);
// The unit rules: a low point, an upper one by stance, a large animal's body
// slabs, step-outs.
void AddUnitLOSPoints(lua_State* L, LOSPointList& list, GameObject* object, const MOR::Point& pos,
	int32_t heading, MOR::StrID bodyType, int32_t stance, int32_t range, int32_t stepOutMode, int32_t entryIndex);
// The slabs beside high cover a unit at stancePos steps out to, at most 4,
// and the heading of each; occupied ones are left out for a unit (L and
// unit given).
int32_t FindStepOutPositions(lua_State* L, GameObject* unit, const MOR::Point& stancePos, MOR::Point out[4],
	int32_t headings[4]);
// Whether the object, or one attached to it, has an entity collider with
// cmVisibility.
bool HasVisibilityCollider(GameObject* object);

// The pair test: range, vertical gap and cones.
bool CanSeeLOS(const LOSPoint& observer, const LOSPoint& target, const LOSParams& params);
inline bool CanSeeLOS(const LOSPoint& observer, const LOSPoint& target)
{
	return CanSeeLOS(observer, target, LOSParams::Current());
}
// The three rays of a pair.
void AddLOSRays(const LOSPoint& observer, HitSegment out[3], const LOSPoint& target, int32_t observerIndex,
	int32_t targetIndex, const LOSParams& params);
// The rays of a block of pairs (matrix: targets outer, observers inner;
// pairwise: pair i is observers[i], targets[i]); the count written.
int32_t BuildLOSRays(HitSegment* out, const LOSPoint* observers, int32_t firstObserver, int32_t observerCount,
	const LOSPoint* targets, int32_t firstTarget, int32_t targetCount, bool pairwise, const LOSParams& params);

// The counts and rays of a query, sized by ComputeLOSHits.
struct LOSHits {
	std::unique_ptr<uint8_t[]> counts; // matrix: byte of (O[j], T[i]) at i * m + j; pairwise: at i
	std::unique_ptr<HitSegment[]> rays;
	size_t countSize = 0, rayCapacity = 0;
	int64_t rayCount = 0; // rays tested
};

// Fills the hit counts of every pair (matrix: m observers by n targets;
// pairwise: n pairs, m == n) and the module's ray statistics. False, after a
// report, when the arrays cannot be allocated: then nothing is answered.
bool ComputeLOSHits(LOSHits& hits, const LOSPoint* observers, int32_t m, const LOSPoint* targets, int32_t n,
	int32_t mode, bool pairwise);

// One block of pairs of a hits computation.
// Its work runs once: on a worker, or on the waiting thread ahead of its
// turn.
class LOSVisibilityHitsTask final : public MOR::Task {
public:
	void Run() override;
	bool RunAhead() override;
	void Compute();

	const LOSPoint* m_observers = nullptr;
	const LOSPoint* m_targets = nullptr;
	int32_t m_m = 0, m_n = 0; // of the whole query
	int32_t m_firstObserver = 0, m_firstTarget = 0;
	int32_t m_observerCount = 0, m_targetCount = 0;
	uint8_t m_pairwise = 0;
	uint8_t* m_counts = nullptr;   // the whole query's
	HitSegment* m_rays = nullptr;  // this block's slice
	int32_t m_rayCount = 0;        // result
	int32_t m_mode = 0;
	const LOSParams* m_params = nullptr;
	std::atomic<bool> m_claimed{false};
};

// Block count of a hits computation over n targets or pairs: about 16 rays
// per observer a block, at most 100; 1 or less runs inline.
inline int32_t LOSBlockCount(int64_t n) { return int32_t(std::min<int64_t>((3 * n + 15) / 16, 100)); }

// Runs the blocks (blocks(0) .. blocks(count - 1), whose work runs once, see
// Task::RunAhead) as prerequisites of one parent task on the "Game Task"
// queue and returns when the queue has released every one; the calling
// thread helps with these blocks only. With no workers, or on a worker of
// the queue, they run inline.
void RunVisibilityBlocks(MOR::TaskQueue::Prerequisites blocks, int32_t count);
// The blocks run so far, and the block count of the last hits computation
// (1: inline), for the module's own checks.
uint64_t VisibilityBlocksSubmitted();
int32_t LastLOSBlockCount();

// Script functions.
int l_CheckLOS(lua_State* L);
int l_CheckLOSRange(lua_State* L);
int l_GetLOSVoxelsInRadius(lua_State* L);
int l_ProfileLOSInRadius(lua_State* L);
int l_SetEntityObstructionMasks(lua_State* L);
int l_SetCameraObscureSpots(lua_State* L);
int l_IsVisibleFromCamera(lua_State* L);

} // namespace VEX
