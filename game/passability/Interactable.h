// Interaction positions: the pass slabs from which a unit can use an
// interactable object. They come from the object's interaction spots snapped
// to slabs; from the slabs around the object (and around its visual parts)
// within its range whose line of sight, from 1700 above the slab's floor to
// the object, meets nothing but the object or a part the scripts map back to
// it; and, for an object that got none and stands on impassable ground, the
// nearest passable position.
//
// The slab tests run as tasks on the "Game Task" queue while the calling game
// thread helps. The tasks only read the world: everything that asks an
// object or a script (spot positions, stair heights, the resolvers) happens
// on the game thread before the tasks start or after they all finish. The
// script function GetInteractablePos of the module "Interactable" reports
// nothing: bad arguments give no result.
#pragma once
#include <cstdint>
#include <vector>

#include "MOR/math/crPoint.h"
#include "MOR/tasks/crTask.h"

struct lua_State;

namespace VEX {

class GameObject;
class SlabStepHeights;

// A job (a point to look at), a candidate slab or a result position.
struct InteractJob {
	int32_t objectIndex = 0; // in the query's object list
	MOR::Point position;
	// Candidates: the first object found in the way; results: the
	// interactable.
	GameObject* object = nullptr;
	// Jobs: the range in tiles; candidates: kInteractDropped once something
	// that is no object blocks the way; results: 1.
	int64_t range = 1;
};
inline constexpr int64_t kInteractDropped = -1;

// Runs the slab tests of a run of jobs, those of the objects
// [firstObject, firstObject + objectCount).
class GetInteractPositionsTask : public MOR::Task {
public:
	void Init(GameObject* const* objects, int32_t firstObject, int32_t objectCount, const InteractJob* jobs,
			  int32_t jobCount, const SlabStepHeights* heights);
	void Run() override;
	// Game thread, after Run: appends the task's positions to results, object
	// by object, asking "ResolveInteractableObject" about what was in the way.
	void Collect(lua_State* L, std::vector<InteractJob>& results);

private:
	GameObject* const* m_objects = nullptr;
	int32_t m_firstObject = 0, m_objectCount = 0;
	const InteractJob* m_jobs = nullptr;
	int32_t m_jobCount = 0;
	int32_t m_offsetZ = 100; // const.passSpheroidCollisionOffsetZ
	const SlabStepHeights* m_heights = nullptr;
	std::vector<InteractJob> m_candidates;
};

// The interaction positions of the objects (null entries skipped) into
// results: the spot positions of every object first, then the collected
// ones object by object. maxTasks bounds the tasks the jobs are split into
// (1: all on the calling thread). Game thread.
void GetInteractPositions(lua_State* L, GameObject* const* objects, int32_t count, std::vector<InteractJob>& results,
						  int32_t maxTasks = 100);

} // namespace VEX
