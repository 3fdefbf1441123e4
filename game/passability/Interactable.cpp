// Interaction positions and the "Interactable" module's script function.
#include "game/passability/Interactable.h"

#include <algorithm>
#include <memory>

#include "VEX/collision/geCollisionWorld.h"
#include "VEX/entities/geEntity.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectSurfaces.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/pathfinding/pfPathTask.h"
#include "VEX/script/luaCall.h"
#include "VEX/script/luaGameValues.h"
#include "VEX/values/luaValueTypes.h"
#include "VEX/world/geWalkable.h"
#include "MOR/core/appRegistry.h"
#include "game/passability/PassSlab.h"
#include "game/passability/PassSlabLua.h"
#include "lua/luaCore.h"
#include "game/tactics/Visibility.h"

namespace VEX {

using MOR::nInvalidZ;

namespace {

// Used rounding up when tasks are counted: 16 jobs make one task, 17 ask for two.
constexpr int32_t kInteractJobsPerTask = 16;
// The eye of a unit on a slab floor, and the lift of the object's floor
// that centres the window of slab floors a unit may use it from.
constexpr int64_t kInteractEyeHeight = 1700;
constexpr int64_t kInteractLift = 350;
constexpr int32_t kInteractSnapRadius = 900;
// Sorted hits matter, because Run lets the first relevant hit of a segment decide.
constexpr uint32_t kInteractQueryFlags = cqfSingleResult | cqfSorted | cqfFrontAndBack | cqfResultIfStartInside;

// The parent the batches are prerequisites of.
class InteractJoin : public MOR::Task {};

// Keeps both extremes of int32_t out of the box corners, so far-off positions or large ranges
// neither wrap nor reach them.
int32_t ClampInteract(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN + 1, INT32_MAX - 1)); }

// Pushes the handler and the global function; false, pushing nothing, when
// the global is no function.
bool PushInteractGlobal(lua_State* L, const char* name)
{
	// Two values are on the stack afterwards, hence the pop of 2 on failure. On success the caller
	// has to remove them, which the callers here do with lua_settop.
	LuaGetFunction(L, nullptr, name);
	if (lua_type(L, -1) == LUA_TFUNCTION)
		return true;
	lua_pop(L, 2);
	return false;
}

// The object's field "range_in_tiles", 1 when it is no number.
int64_t RangeInTiles(lua_State* L, GameObject* object)
{
	PushCObject(L, object);
	lua_Integer range = 1;
	if (lua_istable(L, -1)) {
		lua_getfield(L, -1, "range_in_tiles");
		// The default is written again because a failed read makes no promise here about what
		// range holds.
		if (!LuaToIntegerIfNumber(L, -1, range))
			range = 1;
		lua_pop(L, 1);
	}
	lua_pop(L, 1);
	return range;
}

// Appends the object's "interaction_spot" spots snapped to slabs, each
// position once.
void AddSpotResults(lua_State* L, GameObject* object, int32_t n, std::vector<InteractJob>& results)
{
	const Entity* entity = object->GetEntity();
	if (!entity)
		return;
	PushCObject(L, object);
	SpotArg spot;
	bool named = false;
	if (lua_istable(L, -1)) {
		lua_getfield(L, -1, "interaction_spot");
		// The spot counts when the field is not nil, LuaReadValue returns false and the value it
		// filled in is valid.
		named = !lua_isnil(L, -1) && !LuaReadValue(L, -1, spot) && spot.valid;
		lua_pop(L, 1);
	}
	lua_pop(L, 1);
	if (!named)
		return;
	const int32_t state = int32_t(object->GetState());
	int32_t first = 0, end = 0;
	entity->FindSpotRange(state, spot.spotId, first, end);
	if (first < 0 || end <= first)
		return;
	// One time is taken for phase, position, axis, angle and scale, so the spots belong to a
	// single pose of the object.
	const int32_t time = object->GetObjectTime();
	int32_t duration = 0;
	const int32_t phase = object->GetAnimPhase(0, time, duration);
	std::vector<int32_t> spots;
	for (int32_t s = first; s < end; ++s)
		spots.push_back(s);
	std::vector<MOR::Point> world(spots.size());
	GetEntitySpotsWorldPos(entity, state, phase, object->GetVisualPos(time), object->GetVisualAxis(time),
						   object->GetVisualAngle(time), object->GetWorldScale(time), object->GetWorldMirrored(),
						   spots.data(), int32_t(spots.size()), world.data());
	// Duplicates are looked for from here on, among this object's own results. Two different
	// objects may both list the same position.
	const size_t own = results.size();
	for (const MOR::Point& p : world) {
		// A spot with no slab within the snap radius gives an invalid point and is dropped.
		const MOR::Point S = SnapPosToPassSlab(p, nullptr, kInteractSnapRadius);
		if (S.IsValid() && std::none_of(results.begin() + ptrdiff_t(own), results.end(),
										[&S](const InteractJob& r) { return r.position == S; }))
			results.push_back({n, S, object, 1});
	}
}

// The jobs of the object's visual parts (their target dummies where they
// have one): the centres of their bounding spheres, each point once.
void AddVisualJobs(lua_State* L, GameObject* object, int32_t n, int64_t range, size_t ownJobs,
				   std::vector<InteractJob>& jobs)
{
	// The exits after the handler is pushed go back to this height, which drops the handler, the
	// call's result and the dummy table together.
	const int top = lua_gettop(L);
	if (!PushInteractGlobal(L, "ResolveInteractableVisualObjects"))
		return;
	PushCObject(L, object);
	if (LuaCallFunction(L, "ResolveInteractableVisualObjects", 1, 1, 0) != LUA_OK || !lua_istable(L, -1)) {
		lua_settop(L, top);
		return;
	}
	const int parts = lua_gettop(L);
	// The value stays on the stack whether or not it is a table; the flag keeps it from being
	// indexed when it is not.
	const bool dummies = lua_getglobal(L, "TargetDummies") == LUA_TTABLE;
	const int dummyTable = lua_gettop(L);
	const lua_Integer count = lua_Integer(lua_rawlen(L, parts));
	for (lua_Integer i = 1; i <= count; ++i) {
		lua_rawgeti(L, parts, i);
		GameObject* part = LuaToGameObjectArg(L, -1);
		// The part itself is the key into the table. Without a dummy for it, the part is used as
		// it is.
		if (part && dummies) {
			lua_pushvalue(L, -1);
			lua_gettable(L, dummyTable);
			if (GameObject* dummy = LuaToGameObjectArg(L, -1))
				part = dummy;
			lua_pop(L, 1);
		}
		lua_pop(L, 1);
		if (!part)
			continue;
		MOR::Point centre;
		int32_t radius = 0;
		part->GetBSphere(int32_t(part->GetState()), centre, radius);
		// The search starts at ownJobs, where the caller has already put the object's own
		// position, so a part centred exactly there adds no second job.
		const bool known = std::any_of(jobs.begin() + ptrdiff_t(ownJobs), jobs.end(),
									   [&centre](const InteractJob& j) { return j.position == centre; });
		if (!known)
			jobs.push_back({n, centre, nullptr, range});
	}
	lua_settop(L, top);
}

// The candidate box of a job around its centre tile, at the level of z1.
MOR::Box InteractBox(const MOR::Point& p, int64_t z1, int64_t range)
{
	// The level is z1 rounded to a multiple of kSlabLevel, and the box reaches one level below and
	// one above it.
	const int64_t cx = SlabCentre(p.x), cy = SlabCentre(p.y), cz = z1 / kSlabLevel * kSlabLevel;
	// The range is clamped before the multiplication: a negative one counts as 0, leaving 300
	// around the centre tile, and a huge one cannot overflow.
	const int64_t d = std::clamp<int64_t>(range, 0, INT32_MAX / kSlabTile) * kSlabTile + 300;
	return {{ClampInteract(cx - d), ClampInteract(cy - d), ClampInteract(cz - kSlabLevel)},
			{ClampInteract(cx + d + 1), ClampInteract(cy + d + 1), ClampInteract(cz + kSlabLevel + 1)}};
}

int64_t JobFloor(const MOR::Point& p) { return p.IsValidZ() ? p.z : GetWalkableSurfaceZ(p); }

// The objects the scripts map what was in the way back to: the array part
// of "ResolveInteractableObject"'s second result.
void ResolveObstacle(lua_State* L, GameObject* obstacle, std::vector<GameObject*>& resolved)
{
	// Emptied first, so a missing function or a failed call means that the obstacle maps to no
	// object.
	resolved.clear();
	const int top = lua_gettop(L);
	if (!PushInteractGlobal(L, "ResolveInteractableObject"))
		return;
	PushCObject(L, obstacle);
	// Two results are requested, so the second lies on top of the stack; the first is not looked
	// at.
	if (LuaCallFunction(L, "ResolveInteractableObject", 1, 2, 0) == LUA_OK && lua_istable(L, -1)) {
		const lua_Integer count = lua_Integer(lua_rawlen(L, -1));
		for (lua_Integer i = 1; i <= count; ++i) {
			lua_rawgeti(L, -1, i);
			if (GameObject* object = LuaToGameObjectArg(L, -1))
				resolved.push_back(object);
			lua_pop(L, 1);
		}
	}
	lua_settop(L, top);
}

// Whether the object stands where a unit of class 0 can stand.
bool StandsPassable(const MOR::Point& p)
{
	// Without a path context, or for an invalid point, the answer is no. A tunnel entrance counts
	// as a place to stand even where the voxel itself is not passable.
	const PathContext* c = GetPathContext(0);
	if (!c || !p.IsValid())
		return false;
	const PassPoint v = VoxelOf(p);
	MOR::Point entrance;
	return c->IsPassableVoxel(v) || passslab::FindTunnelEntrance(*c, passslab::Tunnels(), v, entrance);
}

} // namespace

void GetInteractPositionsTask::Init(GameObject* const* objects, int32_t firstObject, int32_t objectCount,
									const InteractJob* jobs, int32_t jobCount, const SlabStepHeights* heights)
{
	// Pointers are stored, not copies: the arrays and the heights must outlive Run, and the
	// objects Collect too. The objects pointer is the whole array, since objectIndex counts from
	// its start, while jobs is this task's share.
	m_objects = objects;
	m_firstObject = firstObject;
	m_objectCount = objectCount;
	m_jobs = jobs;
	m_jobCount = jobCount;
	m_offsetZ = int32_t(PassSpheroidCollisionOffsetZ.m_value);
	m_heights = heights;
}

void GetInteractPositionsTask::Run()
{
	// Builds one line of sight per slab that might be used, casts them together in a single query
	// and notes on each candidate what blocked it. No Lua is called here; Collect does that
	// afterwards.
	m_candidates.clear();
	CollisionQuery query;
	query.m_flags = kInteractQueryFlags;
	query.m_maskAny = cmDefaultObject;
	for (int32_t j = 0; j < m_jobCount; ++j) {
		const InteractJob& job = m_jobs[j];
		const MOR::Point& p = job.position;
		const int64_t z1 = JobFloor(p) + kInteractLift;
		// The point looked at lies kInteractLift plus the collision offset above the job's floor.
		// The factor 0.001 converts to the metres of the collision world.
		const glm::vec3 look =
			glm::vec3(float(p.x), float(p.y), float(z1 + m_offsetZ)) * 0.001f;
		ForEachPassSlabInBox(InteractBox(p, z1, job.range), [&](const MOR::Point& q, const TunnelRecord* tunnel) {
			// A slab without z takes the walkable surface and a tunnel slab its own z. Other slabs
			// read the heights gathered beforehand, or look for the step themselves when none were
			// given.
			const int64_t floor = !q.IsValidZ() ? GetWalkableSurfaceZ(q)
				: tunnel                        ? q.z
				: m_heights                     ? m_heights->At(q.x, q.y, q.z)
												: FindVoxelStepZ(q, nullptr, false);
			// With the object's floor at 0, z1 is 350 and floors from -1350 to 700 pass: D is 1700
			// at the lower end and -350 at the upper.
			const int64_t D = z1 - floor;
			if (D < -kInteractLift || D > kInteractEyeHeight)
				return;
			CollisionQuery::Shape shape;
			shape.desc.kind = ckPoint;
			shape.desc.centre = glm::vec3(float(q.x), float(q.y), float(floor + kInteractEyeHeight)) * 0.001f;
			shape.sweep = look - shape.desc.centre;
			// Shape and candidate are pushed as a pair, so hit.shape below is also the index of
			// the candidate. A skip must come before both.
			query.m_shapes.push_back(shape);
			m_candidates.push_back({job.objectIndex, q, nullptr, 0});
		});
	}
	if (m_candidates.empty())
		return;
	std::shared_ptr<CollisionWorld> world = GetCollisionWorld();
	// Without a collision world the candidates stay as they are, and Collect treats them as
	// unobstructed.
	if (!world)
		return;
	// The owners are read under the lock the query took. Per segment the
	// first hit that is not the interactable decides: an object in the way,
	// or something that belongs to no object, which drops the slab.
	MOR::SharedLock lock(world->GetLock());
	world->Collide(query);
	std::vector<uint8_t> decided(m_candidates.size());
	for (const CollisionQuery::Hit& hit : query.m_hits) {
		InteractJob& candidate = m_candidates[hit.shape];
		if (decided[hit.shape])
			continue;
		GameObject* owner = hit.collider ? hit.collider->GetOwner() : nullptr;
		// Hits on the interactable leave the segment undecided, so a line that meets nothing else
		// keeps a null object and counts as free.
		if (owner && owner == m_objects[candidate.objectIndex])
			continue;
		decided[hit.shape] = 1;
		if (owner)
			candidate.object = owner;
		else
			candidate.range = kInteractDropped;
	}
}

void GetInteractPositionsTask::Collect(lua_State* L, std::vector<InteractJob>& results)
{
	// Turns this task's candidates into results, object by object: free slabs first, then blocked
	// ones whose obstacle the scripts map back to the object, then a fallback place. It calls
	// scripts, so GetInteractPositions runs it on its own thread.
	SlabPointSet listed;
	std::vector<GameObject*> resolved;
	GameObject* lastResolved = nullptr;
	size_t next = 0; // candidates come in object order
	for (int32_t c = m_firstObject; c < m_firstObject + m_objectCount; ++c) {
		GameObject* r = m_objects[c];
		const size_t begin = next;
		// The run is consumed before the null check, so next is at the following object's
		// candidates whatever happens to this one.
		while (next < m_candidates.size() && m_candidates[next].objectIndex == c)
			++next;
		if (!r)
			continue;
		listed.Clear();
		const size_t collected = results.size();
		for (size_t i = begin; i < next; ++i) {
			const InteractJob& q = m_candidates[i];
			// Several jobs of one object can offer the same slab; the set lets the first one
			// through.
			if (!q.object && q.range != kInteractDropped && listed.Insert(q.position, 1).second)
				results.push_back({c, q.position, r, 1});
		}
		for (size_t i = begin; i < next; ++i) {
			const InteractJob& q = m_candidates[i];
			// Slabs already reached by a free line are skipped, which also spares the script call
			// for their obstacle.
			if (!q.object || listed.Contains(q.position))
				continue;
			// Neighbouring slabs are often blocked by the same object. The answer depends on the
			// obstacle alone, so it stays usable across interactables as well.
			if (q.object != lastResolved) {
				ResolveObstacle(L, q.object, resolved);
				lastResolved = q.object;
			}
			if (std::find(resolved.begin(), resolved.end(), r) != resolved.end()) {
				listed.Insert(q.position, 1);
				results.push_back({c, q.position, r, 1});
			}
		}
		// An object that got no position at all and stands where no unit
		// can: the nearest place where one can.
		const bool any = results.size() > collected ||
			std::any_of(results.begin(), results.begin() + ptrdiff_t(collected),
						[c](const InteractJob& j) { return j.objectIndex == c; });
		const MOR::Point at = StoredSlabPos(r);
		if (any || !at.IsValid() || StandsPassable(at))
			continue;
		const MOR::Point nearest = FindNearestPassable(GetPathContext(0), at, -1, 0, 0, nullptr);
		if (nearest.IsValid())
			results.push_back({c, nearest, r, 1});
	}
}

void GetInteractPositions(lua_State* L, GameObject* const* objects, int32_t count, std::vector<InteractJob>& results,
						  int32_t maxTasks)
{
	// The work is split in three: this thread gathers jobs and asks the scripts, tasks cast the
	// lines of sight, and this thread collects in object order.
	passslab::AssertGameThread();
	results.clear();
	std::vector<InteractJob> jobs;
	for (int32_t n = 0; n < count; ++n) {
		GameObject* o = objects[n];
		if (!o)
			continue;
		const MOR::Point P = StoredSlabPos(o);
		if (P == ptInvalidPos)
			continue;
		const int64_t range = RangeInTiles(L, o);
		// Spot positions go straight into results and need no line of sight. The object still gets
		// its jobs as well.
		AddSpotResults(L, o, n, results);
		const size_t own = jobs.size();
		// Jobs are appended in object order, with the object's own position first. The split into
		// runs and the matching in Collect both depend on this order.
		jobs.push_back({n, P, nullptr, range});
		AddVisualJobs(L, o, n, range, own, jobs);
	}
	if (jobs.empty())
		return;

	// Stair heights are asked of objects: here, for every box at once.
	MOR::Box area{{INT32_MAX, INT32_MAX, nInvalidZ}, {INT32_MIN, INT32_MIN, nInvalidZ}};
	for (const InteractJob& job : jobs) {
		const MOR::Box box = InteractBox(job.position, JobFloor(job.position) + kInteractLift, job.range);
		area.min.x = std::min(area.min.x, box.min.x), area.min.y = std::min(area.min.y, box.min.y);
		area.max.x = std::max(area.max.x, box.max.x), area.max.y = std::max(area.max.y, box.max.y);
	}
	// Shared by the tasks through a pointer, so it has to live until they have finished.
	SlabStepHeights heights;
	heights.Collect(area);

	const int32_t J = int32_t(jobs.size());
	// Rounded up and capped by maxTasks, which counts as at least 1: 40 jobs ask for 3 tasks.
	const int32_t T = std::min((J + kInteractJobsPerTask - 1) / kInteractJobsPerTask, std::max(maxTasks, 1));
	// The jobs of one object are not divided, so a single object runs right here, as does a load
	// that fits one task.
	if (T < 2 || count < 2) {
		GetInteractPositionsTask task;
		task.Init(objects, 0, count, jobs.data(), J, &heights);
		task.Run();
		task.Collect(L, results);
		return;
	}
	// Runs of about equal length, the jobs of one object always in one.
	struct JobRun {
		int32_t first, count;
	};
	std::vector<JobRun> runs;
	for (int32_t t = 0, next = 0; t < T && next < J; ++t) {
		// The remaining jobs are shared among the remaining tasks: 40 jobs for 3 tasks start with
		// 13. The end then moves on while it would cut through an object, so there may be fewer
		// runs than T.
		int32_t end = next + std::max((J - next) / (T - t), 1);
		while (end < J && jobs[size_t(end)].objectIndex == jobs[size_t(end) - 1].objectIndex)
			++end;
		runs.push_back({next, end - next});
		next = end;
	}
	const size_t n = runs.size();
	std::unique_ptr<GetInteractPositionsTask[]> tasks(new GetInteractPositionsTask[n]);
	for (size_t i = 0, objectBegin = 0; i < n; ++i) {
		// A task covers the objects up to the first one of the next run, and the last task goes to
		// count. With runs starting at objects 0 and 5 of 8, the tasks take 0 to 4 and 5 to 7.
		// Objects without jobs fall into one of these ranges too, so no index is left out or taken
		// twice.
		const size_t objectEnd = i + 1 < n ? size_t(jobs[size_t(runs[i + 1].first)].objectIndex) : size_t(count);
		tasks[i].Init(objects, int32_t(objectBegin), int32_t(objectEnd - objectBegin), &jobs[size_t(runs[i].first)],
					  runs[i].count, &heights);
		objectBegin = objectEnd;
	}
	InteractJoin join;
	// The callback hands out tasks by index and ends the list with null.
	MOR::GameTasks.Submit(
		&join, [&](int32_t i) -> MOR::Task* { return size_t(i) < n ? &tasks[size_t(i)] : nullptr; }, true);
	// Must come before Collect, which reads what Run wrote, and before join, tasks and heights go
	// out of scope.
	MOR::GameTasks.Wait(&join);
	// In task order, so the collected results stay in ascending object order.
	for (size_t i = 0; i < n; ++i)
		tasks[i].Collect(L, results);
}

namespace {

void PushInteractPoints(lua_State* L, const InteractJob* first, const InteractJob* end)
{
	// Leaves one table on the stack, with the positions from index 1 in their given order; an
	// empty run gives an empty table.
	lua_createtable(L, int(end - first), 0);
	for (lua_Integer i = 1; first != end; ++first, ++i) {
		LuaPushPoint(L, first->position);
		lua_rawseti(L, -2, i);
	}
}

int l_GetInteractablePos(lua_State* L)
{
	std::vector<GameObject*> objects;
	// Tested before the table case, since an object is itself passed as a table.
	const bool single = LuaToGameObjectArg(L, 1) != nullptr;
	if (single) {
		objects.push_back(LuaToGameObjectArg(L, 1));
	} else if (lua_type(L, 1) == LUA_TTABLE) {
		const lua_Integer count = lua_Integer(lua_rawlen(L, 1));
		for (lua_Integer i = 1; i <= count; ++i) {
			lua_rawgeti(L, 1, i);
			const bool table = lua_istable(L, -1);
			GameObject* object = table ? LuaToGameObjectArg(L, -1) : nullptr;
			lua_pop(L, 1);
			// An element that is no table ends the call without a result. A table that yields no
			// object is merely left out, so later objects move up: for {a, {}, b} the answers for
			// a and b are at 1 and 2.
			if (!table)
				return 0;
			if (object)
				objects.push_back(object);
		}
	}
	if (objects.empty())
		return 0;
	std::vector<InteractJob> results;
	GetInteractPositions(L, objects.data(), int32_t(objects.size()), results);
	if (single) {
		// A single object gives its list of positions directly, or no value at all when there are
		// none.
		if (results.empty())
			return 0;
		PushInteractPoints(L, results.data(), results.data() + results.size());
		return 1;
	}
	// Spot results precede the collected ones: each object's run is made
	// one, in object order.
	std::stable_sort(results.begin(), results.end(),
					 [](const InteractJob& a, const InteractJob& b) { return a.objectIndex < b.objectIndex; });
	// The sort above is stable, so an object's spot positions remain ahead of its collected ones.
	lua_createtable(L, int(objects.size()), 0);
	const InteractJob* at = results.data();
	const InteractJob* end = at + results.size();
	for (int32_t k = 0; k < int32_t(objects.size()); ++k) {
		const InteractJob* run = at;
		// The results are sorted by index and k rises by one, so a single pass over them is
		// enough.
		while (at != end && at->objectIndex == k)
			++at;
		// Objects without a position get false instead of being skipped, which keeps the array
		// free of holes.
		if (run == at)
			lua_pushboolean(L, 0);
		else
			PushInteractPoints(L, run, at);
		lua_rawseti(L, -2, k + 1);
	}
	return 1;
}

void RegisterInteractable(lua_State* L) { lua_register(L, "GetInteractablePos", l_GetInteractablePos); }

// Constructed during static initialisation; it ties the module name to the function that registers
// GetInteractablePos.
LuaModuleRegistration s_interactableRegistration("Interactable", RegisterInteractable);

} // namespace

} // namespace VEX
