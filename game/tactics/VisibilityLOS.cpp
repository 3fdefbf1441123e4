// Line-of-sight points, the pair test, the rays of a pair and the parallel
// hits computation.
#include "game/tactics/VisibilityLOS.h"

#include <algorithm>
#include <atomic>
#include <new>

#include "MOR/core/crDebug.h"
#include "MOR/core/crSystem.h"
#include "MOR/math/crIntMath.h"
#include "MOR/math/crTrig.h"
#include "MOR/tasks/crRWLock.h"
#include "VEX/collision/geCollisionMath.h"
#include "VEX/collision/geCollisionWorld.h"
#include "VEX/entities/geEntity.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectComponents.h"
#include "VEX/objects/geObjectSurfaces.h"
#include "VEX/values/luaValueTypes.h"
#include "VEX/world/geWalkable.h"
#include "game/passability/PassSlab.h"
#include "game/passability/PassSlabLua.h"
#include "game/tactics/Covers.h"
#include "game/tactics/GameSpecificUnits.h"
#include "game/tactics/VisibilityCones.h"
#include "lua.hpp"

namespace VEX {

using MOR::nInvalidZ;
using MOR::Point;

namespace {

// Turns script values into sight points, decides which observer and target points can face each
// other, and counts how many of the three rays per pair stay unblocked. ReadLOSPoints sorts a
// value into position, unit or other object and appends its points to a list. ComputeLOSHits then
// sizes the result arrays, splits the targets into blocks and has each block build its rays, query
// the collision world and write its own part of the counts. The point lists, the parameters and
// the tasks live with the caller until the blocks have finished, so the wait in
// RunVisibilityBlocks must come before they go away.
const MOR::StrID s_losClassSlab("Slab");
const MOR::StrID s_losClassWallSlab("WallSlab");
const MOR::StrID s_losClassRoofEdgeSlab("RoofEdgeSlab");
const MOR::StrID s_losClassFloorSlab("FloorSlab");
const MOR::StrID s_losClassRoofPlaneSlab("RoofPlaneSlab");
const MOR::StrID s_losBodyLargeAnimal("Large animal");

constexpr char kComputeLOSHitsName[] = "VEX::ComputeLOSHits";
constexpr char kLOSAllocationError[] = "Allocation Error";

std::atomic<int32_t> s_lastLOSBlockCount{0};

bool LOSAnyInvalid(const Point& p) { return p.x == INT32_MIN || p.y == INT32_MIN || p.z == INT32_MIN; }

int32_t LOSWalkableZ(const Point& p) { return GetWalkableSurfaceZ(Point{p.x, p.y, p.z}); }

// The z of a slab, or the walkable height there when it has none.
int32_t LOSSlabBase(const Point& slab) { return slab.IsValidZ() ? slab.z : LOSWalkableZ(slab); }

// Headings are in arc-minutes, 21600 to the turn, with 0 along +x. The differences are widened to
// 64 bits so that far apart coordinates do not overflow.
int32_t LOSHeading(const Point& from, const Point& to)
{
	return MOR::NormalizeAngle(MOR::Atan2(int64_t(to.y) - from.y, int64_t(to.x) - from.x));
}

// a - b wrapped into -10799 .. 10800.
int32_t LOSAngleDiff(int32_t a)
{
	// For instance 21000 becomes -600, so callers can compare the absolute value with half a cone
	// opening.
	a = MOR::NormalizeAngle(a);
	return a > 10800 ? a - MOR::nFullTurn : a;
}

int32_t LOSStanceHeight(int32_t stance)
{
	// Stances other than 1 and 2 give 0; AddUnitLOSPoints returns before asking for the height of
	// one of those.
	return stance == 1 ? ParamValue(LOSStandingHeight) : stance == 2 ? ParamValue(LOSCrouchHeight) : 0;
}

// The slab a point belongs to: its own pass slab, else the tile centre on
// its level.
Point LOSPassSlab(const Point& p)
{
	// The pass slab lookup can come back invalid where nothing is passable; snapping then still
	// gives the point a stancePos.
	const Point slab = GetPassSlabPos(p, nullptr);
	return slab.IsValid() ? slab : SnapToPassSlab(p);
}

// Leaves the cone off and fwdOffset at 1, the defaults of LOSPoint; callers that need a cone or
// another offset set it on the returned point.
LOSPoint MakeLOSPoint(const Point& pos, const Point& stancePos, int32_t base, const Point& ownerPos, int32_t range,
	int32_t kind, GameObject* object, int32_t index)
{
	LOSPoint p;
	p.pos = pos;
	p.stancePos = stancePos;
	p.basePos = {stancePos.x, stancePos.y, base};
	p.ownerPos = ownerPos;
	p.range = range;
	p.kind = kind;
	p.object = object;
	p.index = index;
	return p;
}

// --- Points of other objects ----------------------------------------------------------------

struct LOSObjectPoints {
	// Shared by the points of one object, so that AddLOSPoint needs just the position, the facing
	// and the offset flag.
	LOSPointList& list;
	GameObject* object;
	Point ownerPos;
	const ViewRangeCone* filter;
	// Set only when filter is non-null, so code that runs under this flag uses the filter without
	// a further null check.
	bool cone; // the filter has a cone along a direction
	int32_t index;
	uint8_t ownCollider;
};

// Adds one candidate point unless the filter, the ground or its facing rules it out. d is the
// outward direction of the face the point lies on; a zero d means no facing, so neither the facing
// test nor a cone applies.
void AddLOSPoint(LOSObjectPoints& o, Point p, const Point& d, uint8_t fwdOffset)
{
	// The filter sees the position as given, before the ground correction below may raise it.
	if (o.filter && !o.filter->Contains(p))
		return;
	Point s = SnapToPassSlab(p);
	const int32_t g = LOSWalkableZ(s);
	int32_t e = s.IsValidZ() ? s.z : g;
	// A slab less than 10 above the ground counts as on it: with g at 1000, a slab at 1005 is
	// moved to 1000 and its point to prone height above that, while one at 1010 is left alone. One
	// that lies a whole slab level or more under the ground is dropped.
	if (e - 10 < g) {
		if (e <= g - kSlabLevel)
			return;
		p.z = g + ParamValue(LOSProneHeight);
		s.z = g;
		e = g;
	}
	const bool directed = o.cone && (d.x || d.y || d.z);
	if (directed) {
		Point toOrigin{o.filter->position.x - p.x, o.filter->position.y - p.y,
			o.filter->position.IsValidZ() ? o.filter->position.z - p.z : 0};
		// A point exactly at the filter's position has no direction toward it, so it skips the
		// facing test and is kept.
		if (toOrigin.x || toOrigin.y || toOrigin.z) {
			toOrigin.SetLen(4096);
			Point dir = d;
			dir.SetLen(4096);
			// Both vectors have length 4096, so dividing the dot product by 4096 gives a cosine
			// where 4096 stands for 1. Rounding in SetLen can push it slightly past that, hence
			// the clamp before ACos.
			const int64_t dot = (int64_t(dir.x) * toOrigin.x + int64_t(dir.y) * toOrigin.y + int64_t(dir.z) * toOrigin.z) / 4096;
			if (MOR::ACos(int32_t(std::clamp<int64_t>(dot, -4096, 4096))) > ParamValue(LOSSlabMaxConeAngle) / 2)
				return;
		}
	}
	LOSPoint point = MakeLOSPoint(p, s, e, o.ownerPos, -1, kLOSLowPoint, o.object, o.index);
	point.ownCollider = o.ownCollider;
	// The facing test above used the filter's position; the cone stored here lets CanSeeLOS repeat
	// the check, in the horizontal plane, for each observer point.
	if (directed) {
		point.coneDir = MOR::NormalizeAngle(MOR::Atan2(d.y, d.x));
		point.coneAngle = ParamValue(LOSSlabMaxConeAngle);
	}
	// Under a cone filter the argument is ignored and the point keeps the default fwdOffset of 1.
	if (!o.cone)
		point.fwdOffset = fwdOffset;
	o.list.push_back(point);
}

// Puts one point at the top and one at the bottom of the object's box, both in the column of pos
// rather than at the box centre. An object whose box has an invalid coordinate gets none.
void AddLOSBoxPoints(LOSObjectPoints& o, const Point& pos)
{
	MOR::Box box;
	o.object->GetObjectBBox(box);
	if (LOSAnyInvalid(box.min) || LOSAnyInvalid(box.max))
		return;
	AddLOSPoint(o, {pos.x, pos.y, box.max.z}, {0, 0, 0}, 1);
	AddLOSPoint(o, {pos.x, pos.y, box.min.z}, {0, 0, 0}, 1);
}

// Points on the faces of a box or oriented box collider, 150 inside each
// face, its edges left out; true when the collider gave any.
bool SampleColliderLOSPoints(LOSObjectPoints& o, const Collider& collider)
{
	ColliderDesc d;
	collider.GetDesc(d);
	glm::vec3 centre, half;
	MOR::Quat rotation;
	if (d.kind == ckBox || d.kind == ckObb) {
		centre = d.centre;
		half = d.extent;
		if (d.kind == ckObb)
			rotation = QuatNormalize(d.rotation);
	} else if (d.kind == ckMesh) {
		// A mesh is sampled through its bounding box; collider kinds other than box, oriented box
		// and mesh are refused, which sends the caller on to its fallback.
		AABB box;
		collider.GetBBox(box);
		centre = (box.min + box.max) * 0.5f;
		half = (box.max - box.min) * 0.5f;
	} else {
		return false;
	}
	// Collider extents are in metres and points in millimetres, so h holds the half extents in
	// millimetres.
	const Point h{int32_t(half.x * 1000.0f), int32_t(half.y * 1000.0f), int32_t(half.z * 1000.0f)};
	// 230400 is 480 squared, the limit for half the diagonal. Half extents of 300, 300 and 200
	// give 220000 and are too small to sample; 300, 300 and 250 give 242500 and pass.
	if (int64_t(h.x) * h.x + int64_t(h.y) * h.y + int64_t(h.z) * h.z <= 230400)
		return false;
	bool any = false;
	for (int axis = 0; axis < 3; ++axis) {
		// u and v are the two axes that span the face across axis; v is the vertical one for the
		// four side faces.
		const int u = axis == 0 ? 1 : 0, v = axis == 2 ? 1 : 2;
		auto count = [&](int a) {
			// Rounds the full extent to steps of 1200 along x and y or 700 along z, then adds one,
			// so a face has at least one point per direction. A half extent of 1200 along x gives
			// (2400 + 600) / 1200 + 1 = 3. The indexing relies on x, y and z being consecutive in
			// Point.
			return a == 2 ? (2 * (&h.x)[a] + 350) / 700 + 1 : (2 * (&h.x)[a] + 600) / 1200 + 1;
		};
		const int cu = count(u), cv = count(v);
		for (int sign = -1; sign <= 1; sign += 2) {
			for (int i = 1; i <= cu; ++i) {
				for (int j = 1; j <= cv; ++j) {
					glm::vec3 local(0.0f);
					local[axis] = sign * (half[axis] - 0.15f);
					// Dividing by cu + 1 keeps i off both edges: with cu = 3 the points sit at
					// -half / 2, 0 and half / 2.
					local[u] = -half[u] + 2 * half[u] * float(i) / float(cu + 1);
					local[v] = -half[v] + 2 * half[v] * float(j) / float(cv + 1);
					glm::vec3 normal(0.0f);
					normal[axis] = float(sign);
					const glm::vec3 w = centre + QuatRotate(rotation, local);
					const glm::vec3 n = QuatRotate(rotation, normal) * 4096.0f;
					// Set before AddLOSPoint decides, so true means the collider was sampled, not
					// that a point was kept. If the filter rejects them all, the caller still does
					// not fall back to the box points.
					any = true;
					AddLOSPoint(o, {int32_t(w.x * 1000.0f + 0.1f), int32_t(w.y * 1000.0f + 0.1f), int32_t(w.z * 1000.0f + 0.1f)},
						{int32_t(n.x), int32_t(n.y), int32_t(n.z)}, 0);
				}
			}
		}
	}
	return any;
}

void AddOtherObjectLOSPoints(LOSPointList& list, GameObject* object, Point pos, const ViewRangeCone* filter,
	int32_t index)
{
	if (!pos.IsValidZ())
		pos.z = LOSWalkableZ(pos);
	// A filter counts as directional only with both a cone angle and a valid axis; a plain range
	// filter does not trigger the facing tests.
	LOSObjectPoints o{list, object, pos, filter, filter && filter->coneAngle >= 0 && filter->axis.IsValid(), index,
		uint8_t(HasVisibilityCollider(object))};
	// Roof edges are kept out of the floor and roof plane branch, so the same-column test there
	// never drops them.
	const bool roofEdge = IsObjKindOf(object, s_losClassRoofEdgeSlab);
	if (!roofEdge && (IsObjKindOf(object, s_losClassFloorSlab) || IsObjKindOf(object, s_losClassRoofPlaneSlab))) {
		// With a directional filter straight above or below, more than 10 away in z, a floor or
		// roof plane gives no points.
		if (o.cone && pos.x == filter->position.x && pos.y == filter->position.y &&
			std::abs(int64_t(pos.z) - filter->position.z) > 10)
			return;
		AddLOSBoxPoints(o, pos);
		return;
	}
	if (roofEdge) {
		AddLOSBoxPoints(o, pos);
		return;
	}
	if (IsObjKindOf(object, s_losClassWallSlab)) {
		// Outward directions of the four sides; the point of each lies 600 from the wall's
		// position at the wall's own z, and the direction is scaled to 4096.
		static constexpr int32_t kFaces[4][2] = {{0, -1}, {0, 1}, {-1, 0}, {1, 0}};
		for (const auto& f : kFaces)
			AddLOSPoint(o, {pos.x + 600 * f[0], pos.y + 600 * f[1], pos.z}, {4096 * f[0], 4096 * f[1], 0}, 0);
		return;
	}
	if (const Entity* entity = object->GetEntity()) {
		const TargetSpotSet* spots = FindTargetSpotSet(MOR::StrID());
		const int32_t state = object->GetStateIndex();
		bool found = false;
		for (size_t k = 0; spots && state >= 0 && k < spots->spots.size(); ++k) {
			int32_t first = 0, end = 0;
			entity->FindSpotRange(state, spots->spots[k], first, end);
			for (int32_t spot = first; spot >= 0 && spot < end; ++spot) {
				// Noted before the filter in AddLOSPoint has its say: an object with target spots
				// is judged by these alone, even when none of them passes.
				found = true;
				Point at;
				object->GetSpotPos(at, spot);
				AddLOSPoint(o, at, {0, 0, 0}, 0);
			}
		}
		if (found)
			return;
	}
	// Tested after the more specific slab kinds and the target spots, so it catches the slabs that
	// nothing above has handled.
	if (IsObjKindOf(object, s_losClassSlab)) {
		AddLOSPoint(o, {pos.x, pos.y, pos.z + ParamValue(LOSProneHeight)}, {0, 0, 0}, 1);
		return;
	}
	if (const ComponentCollider* colliders = object->GetComponentCollider()) {
		bool sampled = false;
		// The call stands left of the || on purpose: the other way round, the first collider that
		// gave samples would keep the later ones from being sampled.
		for (const ComponentCollider::Slot& slot : colliders->m_slots)
			if (slot.m_collider)
				sampled = SampleColliderLOSPoints(o, *slot.m_collider) || sampled;
		if (sampled)
			return;
	}
	// Last resort for objects without target spots or a collider big enough to sample.
	AddLOSBoxPoints(o, pos);
}

// Whether the entity's current state has a collider of the mask.
bool LOSStateHasColliderFlags(GameObject* object, uint32_t mask)
{
	const Entity* entity = object->GetEntity();
	const int32_t state = object->GetStateIndex();
	if (!entity || state < 0)
		return false;
	const Entity::Mesh* mesh = entity->GetStateMesh(state);
	return mesh && mesh->HasColliderFlags(mask);
}

// --- One value of a script argument ---------------------------------------------------------

int32_t ReadOneLOSValue(lua_State* L, int index, LOSPointList& list, int32_t stance, int32_t range,
	int32_t stepOutMode, ViewRangeCone* filter, int32_t maxSightRadius, GameObject* observer, int32_t entryIndex,
	bool isArgument)
{
	// Made absolute because list entries arrive as -1, which would name another value as soon as
	// something is pushed.
	index = lua_absindex(L, index);
	GameObject* object = nullptr;
	Point pos;
	int32_t heading = 0;
	lua_Integer packed = 0;
	if (LuaToIntegerOrText(L, index, packed)) {
		int32_t packedStance = 0;
		pos = UnpackStancePos(uint32_t(uint64_t(packed)), &packedStance);
		// stance is this call's own copy, so a stance unpacked from one list entry does not carry
		// over to the next.
		if (stance <= 0)
			stance = packedStance;
	} else if (const Point* p = LuaToPoint(L, index)) {
		// An unusable position still counts as one entry read, it just adds no points, so the
		// returned count stays in step with the script's list.
		if (LOSAnyInvalid(*p))
			return 1;
		pos = *p;
	} else if ((object = LuaToGameObjectArg(L, index))) {
		// The target dummy, when there is one, supplies position and heading, while the points
		// still belong to the object itself.
		GameObject* source = GetTargetDummy(L, object);
		if (!source)
			source = object;
		pos = source->GetVisualPos(source->GetObjectTime());
		Point up;
		source->GetVisualOrientation(up, heading);
		if (LOSAnyInvalid(pos))
			return 1;
	} else if (isArgument && lua_type(L, index) == LUA_TTABLE) {
		// Only the argument itself may be a list; a table inside it is read as nothing. The length
		// is returned whatever the entries turn out to be, and k - 1 becomes the entry index
		// stored in the points, replacing the caller's.
		const int32_t n = int32_t(luaL_len(L, index));
		for (int32_t k = 1; k <= n; ++k) {
			lua_rawgeti(L, index, k);
			ReadOneLOSValue(L, -1, list, stance, range, stepOutMode, filter, maxSightRadius, observer, k - 1, false);
			lua_pop(L, 1);
		}
		return n;
	} else {
		return 0;
	}
	if (maxSightRadius > 0 && filter) {
		const Point& o = filter->position;
		// Height counts only when both positions have a z; otherwise the radius is compared in the
		// plane. An entry beyond it is counted but adds no points.
		int64_t d2 = (int64_t(pos.x) - o.x) * (int64_t(pos.x) - o.x) + (int64_t(pos.y) - o.y) * (int64_t(pos.y) - o.y);
		if (pos.IsValidZ() && o.IsValidZ())
			d2 += (int64_t(pos.z) - o.z) * (int64_t(pos.z) - o.z);
		if (d2 > int64_t(maxSightRadius) * maxSightRadius)
			return 1;
	}
	const int32_t previousRange = filter ? filter->maxRange : 0;
	// A negative maxRange leaves the distance open; with an observer given, the sight radius
	// toward this entry fills it in before the filter is applied.
	const bool askRange = observer && filter && filter->maxRange < 0;
	if (askRange)
		filter->maxRange = GetSightRadius(L, observer, object);
	AddObjectLOSPoints(L, list, object, pos, heading, stance, range, stepOutMode, filter, entryIndex);
	if (askRange && object)
		filter->maxRange = previousRange;
	return 1;
}

} // namespace

LOSParams LOSParams::Current()
{
	LOSParams p;
	p.unitHitRadius = ParamValue(UnitHitRadius);
	p.spheroidHeight = int32_t(PassSpheroidHeight.m_value + PassSpheroidCollisionOffsetZ.m_value);
	p.distForward = ParamValue(LOSPointsDistForward);
	p.distAside = ParamValue(LOSPointsDistAside);
	return p;
}

bool HasVisibilityCollider(GameObject* object)
{
	if (!object)
		return false;
	if (LOSStateHasColliderFlags(object, cmVisibility))
		return true;
	bool found = false;
	// The recursion covers attachments of attachments. Once found is set, the remaining children
	// are still visited but no longer searched.
	ForEachAttachedObject(object, [&found](GameObject* child) { found = found || HasVisibilityCollider(child); });
	return found;
}

int32_t ReadLOSPoints(lua_State* L, int index, LOSPointList& list, int32_t stance, int32_t range,
	int32_t stepOutMode, ViewRangeCone* filter, int32_t maxSightRadius, GameObject* observer, int32_t entryIndex)
{
	return ReadOneLOSValue(L, index, list, stance, range, stepOutMode, filter, maxSightRadius, observer, entryIndex,
		true);
}

void AddObjectLOSPoints(lua_State* L, LOSPointList& list, GameObject* object, const Point& pos, int32_t heading,
	int32_t stance, int32_t range, int32_t stepOutMode, const ViewRangeCone* filter, int32_t entryIndex)
{
	// A null object is a bare position and follows the unit rules below.
	if (object && !IsObjKindOf(object, g_ClassHittableObject)) {
		AddOtherObjectLOSPoints(list, object, pos, filter, entryIndex);
		return;
	}
	if (filter) {
		const Point slab = SnapToPassSlab(pos);
		const int32_t z = LOSSlabBase(slab);
		// The unit as a whole is dropped only if both its prone and its standing height miss the
		// filter. AddUnitLOSPoints gets no filter, so its points are not tested one by one.
		if (!filter->Contains({slab.x, slab.y, z + ParamValue(LOSProneHeight)}) &&
			!filter->Contains({slab.x, slab.y, z + ParamValue(LOSStandingHeight)}))
			return;
	}
	const MOR::StrID bodyType = object ? GetUnitBodyType(L, object) : MOR::StrID();
	// A negative stance means the unit's current one, or standing for a bare position. 0 is kept
	// and leads to a low point only.
	if (stance < 0)
		stance = object ? GetUnitStanceIndex(L, object) : 1;
	AddUnitLOSPoints(L, list, object, pos, heading, bodyType, stance, range, stepOutMode, entryIndex);
}

void AddUnitLOSPoints(lua_State* L, LOSPointList& list, GameObject* object, const Point& pos, int32_t heading,
	MOR::StrID bodyType, int32_t stance, int32_t range, int32_t stepOutMode, int32_t entryIndex)
{
	Point p = pos;
	const int32_t ground = LOSWalkableZ(p);
	if (!p.IsValidZ())
		p.z = ground;
	Point stancePos = LOSPassSlab(p);
	// When the slab found lies under the ground although the unit stands on or above it, the slab
	// is moved up one level, so that heights are not measured from below the floor.
	if (stancePos.IsValidZ() && stancePos.z < ground && p.z >= ground)
		stancePos.z += kSlabLevel;
	const int32_t base = stancePos.IsValidZ() ? stancePos.z : ground;
	const int32_t prone = ParamValue(LOSProneHeight);
	// Pushed first and whatever the stance, so a unit contributes at least this point.
	list.push_back(MakeLOSPoint({stancePos.x, stancePos.y, base + prone}, stancePos, base, pos, range, kLOSLowPoint,
		object, entryIndex));
	// Large animals get one more low point per further body slab, starting at element 1, and
	// return before the upper point and the step-outs.
	if (bodyType == s_losBodyLargeAnimal) {
		Point P = stancePos;
		SlabPointList body;
		GetLargeAnimalPositions(P, heading, body);
		for (size_t i = 1; i < body.size(); ++i) {
			const int32_t z = LOSSlabBase(body[i]);
			list.push_back(MakeLOSPoint({body[i].x, body[i].y, z + prone}, body[i], z, pos, range, kLOSLowPoint, object,
				entryIndex));
		}
		return;
	}
	if (stance != 1 && stance != 2)
		return;
	const int32_t height = LOSStanceHeight(stance);
	list.push_back(MakeLOSPoint({stancePos.x, stancePos.y, base + height}, stancePos, base, pos, range,
		kLOSUpperPoint, object, entryIndex));
	// The aware check needs an object, so a bare position gets step-outs only with a mode above 0.
	if (!(stepOutMode > 0 || (stepOutMode < 0 && object && IsUnitAware(L, object))))
		return;
	Point steps[4];
	int32_t headings[4];
	const int32_t n = FindStepOutPositions(L, object, stancePos, steps, headings);
	for (int32_t i = 0; i < n; ++i) {
		const int32_t z = LOSSlabBase(steps[i]);
		// Two points per step-out, prone and stance height, both marked as upper points and
		// limited to a cone around the step-out heading.
		for (int32_t h : {prone, height}) {
			LOSPoint point = MakeLOSPoint({steps[i].x, steps[i].y, z + h}, steps[i], z, pos, range, kLOSUpperPoint,
				object, entryIndex);
			point.coneDir = headings[i];
			point.coneAngle = ParamValue(LOSCoverMaxConeAngle);
			list.push_back(point);
		}
	}
}

// Looks for an open side with high cover on a neighbouring side, then checks that the slab beside
// it is passable, unoccupied and looks past that cover. One slab can be returned twice, with two
// headings, when both neighbouring sides are high.
int32_t FindStepOutPositions(lua_State* L, GameObject* unit, const Point& stancePos, Point out[4], int32_t headings[4])
{
	uint8_t cover = 0xFF;
	if (!CoverMap::GetCoverLevels(stancePos, cover))
		return 0;
	static constexpr int32_t kSide[4][2] = {{0, -1}, {1, 0}, {0, 1}, {-1, 0}};
	// Two bits per side, in the order of kSide. The mask wraps the index, so side -1 reads side 3
	// and side 4 reads side 0.
	auto level = [](uint8_t byte, int32_t side) { return (byte >> (2 * (side & 3))) & 3; };
	int32_t n = 0;
	for (int32_t j = 0; j < 4 && n < 4; ++j) {
		if (level(cover, j) != CoverPass || (level(cover, j - 1) != CoverHigh && level(cover, j + 1) != CoverHigh))
			continue;
		const Point beside{stancePos.x + kSlabTile * kSide[j][0], stancePos.y + kSlabTile * kSide[j][1], stancePos.z};
		const Point slab = GetPassSlabPos(beside, nullptr);
		if (!slab.IsValid())
			continue;
		if (unit && L) {
			// The unit and its target dummy do not count as occupants, or a unit could block its
			// own step-out.
			GameObject* allowed[2] = {unit, GetTargetDummy(L, unit)};
			if (FindPosOccupant(slab, allowed, allowed[1] ? 2 : 1))
				continue;
		}
		uint8_t besideCover = 0xFF;
		const bool besideHas = CoverMap::GetCoverLevels(slab, besideCover);
		for (int32_t k : {j - 1, j + 1}) {
			// If the slab beside has high cover on the same side, stepping there would face the
			// same obstacle, so that heading is skipped.
			if (n < 4 && level(cover, k) == CoverHigh && (!besideHas || level(besideCover, k) != CoverHigh)) {
				out[n] = slab;
				// Converts a side to its heading: side 1, along +x, gives 8 % 4 = 0, and side 0,
				// along -y, gives 3 * 5400 = 16200. The added 4 keeps the dividend positive for k
				// = -1.
				headings[n] = ((k + 3 + 4) % 4) * 5400;
				++n;
			}
		}
	}
	return n;
}

// --- Pairs and rays ------------------------------------------------------------------------

bool CanSeeLOS(const LOSPoint& S, const LOSPoint& T, const LOSParams& params)
{
	if (S.range >= 0) {
		const int64_t dx = int64_t(T.pos.x) - S.pos.x, dy = int64_t(T.pos.y) - S.pos.y;
		// Distance is measured to the edge of the target: with a hit radius of 250, a target 5100
		// away has d = 4850 and is within a range of 5000.
		const int64_t d = std::max<int64_t>(int64_t(MOR::ISqrt64(uint64_t(dx * dx + dy * dy))) - params.unitHitRadius, 0);
		if (d > S.range)
			return false;
		if (!S.HasCone()) {
			const int64_t H = params.spheroidHeight;
			// Treats both ends as columns of height H and takes the vertical gap between them, 0
			// when they overlap. With H = 1000 and z of 0 and 3000, a is 1000 and b is 3000, a gap
			// of 2000; with d = 4850 that exceeds a range of 5000. Observers with a cone skip this
			// and are held to the horizontal distance alone.
			const int64_t a = std::clamp<int64_t>(T.pos.z, S.pos.z, S.pos.z + H);
			const int64_t b = std::clamp<int64_t>(S.pos.z, T.pos.z, T.pos.z + H);
			if (int64_t(S.range) * S.range < d * d + (a - b) * (a - b))
				return false;
		}
	}
	if (!S.HasCone() && !T.HasCone())
		return true;
	// Straight above or below there is no horizontal heading to compare, so cones do not reject
	// the pair.
	if (S.pos.x == T.pos.x && S.pos.y == T.pos.y)
		return true;
	const int32_t h = LOSHeading(S.pos, T.pos);
	if (S.HasCone() && std::abs(LOSAngleDiff(S.coneDir - h)) > S.coneAngle / 2)
		return false;
	// The target's cone must open back toward the observer, hence the half turn: with h = 0, a
	// coneDir of 10800 is dead centre.
	if (T.HasCone() && std::abs(LOSAngleDiff(T.coneDir - h - 10800)) > T.coneAngle / 2)
		return false;
	return true;
}

void AddLOSRays(const LOSPoint& S, HitSegment out[3], const LOSPoint& T, int32_t observerIndex, int32_t targetIndex,
	const LOSParams& params)
{
	// Taken from the slabs rather than the points, so the pairs of points between two slabs get
	// the same ray direction.
	const int32_t h = LOSHeading(S.stancePos, T.stancePos);
	// The higher end is moved toward the other one; at equal height both are, provided the
	// target's fwdOffset allows it.
	const int32_t fwdS = S.pos.z >= T.pos.z ? params.distForward : 0;
	const int32_t fwdT = T.fwdOffset == 1 && T.pos.z >= S.pos.z ? params.distForward : 0;
	const int32_t sides[3] = {params.distAside, -params.distAside, 0};
	for (int k = 0; k < 3; ++k) {
		const Point a = MOR::RotatePoint2D({fwdS, sides[k], 0}, h);
		// The target's frame is turned half a turn, so its sideways offset changes sign to land on
		// the same side as the start. That is what keeps the three rays parallel.
		const Point b = MOR::RotatePoint2D({fwdT, -sides[k], 0}, MOR::NormalizeAngle(h + 10800));
		HitSegment& ray = out[k];
		ray = HitSegment{};
		ray.start = {S.pos.x + a.x, S.pos.y + a.y, S.pos.z};
		ray.end = {T.pos.x + b.x, T.pos.y + b.y, T.pos.z};
		ray.origin = ray.start;
		ray.targetPoint = ray.end;
		ray.target = targetIndex;
		ray.source = observerIndex;
		ray.blocked = 0;
	}
}

// Needs room for three rays per pair, but packs what it writes: rejected pairs leave no gap, so a
// ray is matched to its pair by source and target, not by its position.
int32_t BuildLOSRays(HitSegment* out, const LOSPoint* observers, int32_t firstObserver, int32_t observerCount,
	const LOSPoint* targets, int32_t firstTarget, int32_t targetCount, bool pairwise, const LOSParams& params)
{
	int32_t written = 0;
	auto pair = [&](int32_t j, int32_t i) {
		const LOSPoint& S = observers[j];
		const LOSPoint& T = targets[i];
		if (S.stancePos == T.stancePos || !CanSeeLOS(S, T, params))
			return;
		AddLOSRays(S, out + written, T, j, i, params);
		written += 3;
	};
	if (pairwise) {
		// Pairwise, the target range alone selects the pairs; firstObserver and observerCount are
		// not read.
		for (int32_t i = firstTarget; i < firstTarget + targetCount; ++i)
			pair(i, i);
	} else {
		for (int32_t i = firstTarget; i < firstTarget + targetCount; ++i)
			for (int32_t j = firstObserver; j < firstObserver + observerCount; ++j)
				pair(j, i);
	}
	return written;
}

void LOSVisibilityHitsTask::Run()
{
	// Run and RunAhead race for this flag; whoever sets it first computes, so the counts are not
	// written twice.
	if (m_claimed.exchange(true, std::memory_order_acq_rel))
		return;
	Compute();
}

bool LOSVisibilityHitsTask::RunAhead()
{
	if (!m_claimed.exchange(true, std::memory_order_acq_rel))
		Compute();
	// True even when another thread has claimed the work and may still be computing, so the result
	// must not be read on the strength of this return value.
	return true;
}

void LOSVisibilityHitsTask::Compute()
{
	const size_t m = size_t(m_m);
	auto countOf = [&](int32_t source, int32_t target) -> uint8_t& {
		// With m = 4, source 1 and target 2 share byte 2 * 4 + 1 = 9. The product is formed in
		// size_t because it can exceed 32 bits.
		return m_pairwise ? m_counts[target] : m_counts[size_t(target) * m + size_t(source)];
	};
	// The array arrives uninitialised, and each block clears just the bytes of its own targets,
	// since other blocks may be writing theirs at the same time.
	if (m_pairwise)
		std::fill_n(m_counts + m_firstTarget, m_targetCount, uint8_t(0));
	else
		std::fill_n(m_counts + size_t(m_firstTarget) * m, size_t(m_targetCount) * m, uint8_t(0));
	m_rayCount = BuildLOSRays(m_rays, m_observers, m_firstObserver, m_observerCount, m_targets, m_firstTarget,
		m_targetCount, m_pairwise, *m_params);
	if (m_rayCount > 0) {
		CollisionQuery query;
		query.m_flags = m_mode == losBlockAll ? cqfSingleResult | cqfFrontAndBack | cqfResultIfStartInside
											  : cqfSingleResult | cqfSorted | cqfResultIfStartInside;
		query.m_maskAny = m_mode == losSkipOwnVisibility ? cmTerrain | cmVisibility | cmObstruction
														  : cmTerrain | cmObstruction;
		query.m_shapes.reserve(size_t(m_rayCount));
		for (int32_t r = 0; r < m_rayCount; ++r) {
			const HitSegment& ray = m_rays[r];
			CollisionQuery::Shape shape;
			shape.desc.kind = ckPoint;
			shape.desc.centre = glm::vec3(float(ray.start.x), float(ray.start.y), float(ray.start.z)) * 0.001f;
			shape.sweep = glm::vec3(float(ray.end.x), float(ray.end.y), float(ray.end.z)) * 0.001f - shape.desc.centre;
			query.m_shapes.push_back(shape);
			// Each ray is first counted as free and taken back when blocked, so a pair with one
			// blocked ray ends at 2. Without a collision world the rays stay counted as free.
			++countOf(ray.source, ray.target);
		}
		if (std::shared_ptr<CollisionWorld> world = GetCollisionWorld()) {
			// A shared lock lets the blocks query the world side by side while keeping writers
			// out.
			MOR::SharedLock lock(world->GetLock());
			world->Collide(query);
			for (const CollisionQuery::Hit& hit : query.m_hits) {
				// Shapes were added in ray order, so the shape number of a hit is also the index
				// of its ray in this block.
				HitSegment& ray = m_rays[hit.shape];
				// Several hits on one ray must lower the count only once, or the unsigned byte
				// could wrap below 0.
				if (ray.blocked)
					continue;
				if (m_mode != losBlockAll && hit.collider && hit.collider->GetOwner() &&
					hit.collider->GetOwner() == m_targets[ray.target].object)
					continue;
				ray.blocked = 1;
				--countOf(ray.source, ray.target);
			}
		}
	}
	// Runs after the rays: BuildLOSRays skips these pairs, so their count is still 0 here. Range
	// and cones play no part in this case.
	auto samePlace = [&](int32_t j, int32_t i) {
		if (m_observers[j].stancePos == m_targets[i].stancePos)
			countOf(j, i) = 3;
	};
	if (m_pairwise) {
		for (int32_t i = m_firstTarget; i < m_firstTarget + m_targetCount; ++i)
			samePlace(i, i);
	} else {
		for (int32_t i = m_firstTarget; i < m_firstTarget + m_targetCount; ++i)
			for (int32_t j = m_firstObserver; j < m_firstObserver + m_observerCount; ++j)
				samePlace(j, i);
	}
}

// --- Blocks on the game queue ----------------------------------------------------------------

namespace {

// Does no work of its own; it exists so that the blocks can be its prerequisites and the caller
// has one task to wait for.
class VisibilityParentTask final : public MOR::Task {};

std::atomic<uint64_t> s_visibilityBlocksSubmitted{0};

} // namespace

void RunVisibilityBlocks(MOR::TaskQueue::Prerequisites blocks, int32_t count)
{
	s_visibilityBlocksSubmitted.fetch_add(uint64_t(count), std::memory_order_relaxed);
	if (MOR::GameTasks.ThreadCount() == 0 || MOR::GameTasks.OnWorker()) {
		// Nobody else would take them off the queue, or the parent could end
		// queued behind a task that only this worker would run.
		for (int32_t i = 0; i < count; ++i)
			blocks(i)->RunAhead();
		return;
	}
	VisibilityParentTask parent;
	// The null after the last block marks the end of the list for the queue.
	auto listed = [&](int32_t i) { return i < count ? blocks(i) : nullptr; };
	MOR::GameTasks.Submit(&parent, listed, true);
	// parent and the caller's blocks are on the stack, so returning before this wait ends would
	// leave the queue with dangling pointers.
	MOR::GameTasks.WaitHelpingWith(&parent, listed);
}

uint64_t VisibilityBlocksSubmitted() { return s_visibilityBlocksSubmitted.load(std::memory_order_relaxed); }
int32_t LastLOSBlockCount() { return s_lastLOSBlockCount.load(std::memory_order_relaxed); }

bool ComputeLOSHits(LOSHits& hits, const LOSPoint* observers, int32_t m, const LOSPoint* targets, int32_t n,
	int32_t mode, bool pairwise)
{
	LOSProfileStats& stats = GetLOSProfileStats();
	const uint64_t pairs = pairwise ? uint64_t(std::max(n, 0)) : uint64_t(std::max(m, 0)) * uint64_t(std::max(n, 0));
	const uint64_t rays = 3 * pairs;
	// Ray counts are kept in int32_t by the blocks, which limits a query to 715,827,882 pairs.
	if (rays <= uint64_t(INT32_MAX)) {
		// At least one byte is requested, so for an empty query a null pointer still means that
		// the allocation failed.
		hits.counts.reset(new (std::nothrow) uint8_t[std::max<uint64_t>(pairs, 1)]);
		hits.rays.reset(rays ? new (std::nothrow) HitSegment[rays] : nullptr);
	}
	if (!hits.counts || (rays && !hits.rays)) {
		hits.counts.reset();
		hits.rays.reset();
		hits.countSize = hits.rayCapacity = 0;
		MOR::LogDebug.PrintError("%s: %s", kComputeLOSHitsName, kLOSAllocationError);
		return false;
	}
	hits.countSize = size_t(pairs);
	hits.rayCapacity = size_t(rays);
	hits.rayCount = 0;
	const LOSParams params = LOSParams::Current();
	const uint64_t started = MOR::GetPreciseTicks(1000);
	auto init = [&](LOSVisibilityHitsTask& task, int32_t first, int32_t count) {
		task.m_observers = observers;
		task.m_targets = targets;
		task.m_m = m;
		task.m_n = n;
		task.m_firstObserver = pairwise ? first : 0;
		task.m_observerCount = pairwise ? count : m;
		task.m_firstTarget = first;
		task.m_targetCount = count;
		task.m_pairwise = pairwise;
		task.m_counts = hits.counts.get();
		// Slices are spaced for the case that every pair gets its rays: with m = 2, a block
		// starting at target 5 begins at ray 30. A block that writes fewer leaves unused entries
		// at its end, so the rays of the whole query are not contiguous.
		task.m_rays = hits.rays.get() + (pairwise ? size_t(first) * 3 : size_t(first) * 3 * size_t(m));
		task.m_mode = mode;
		task.m_params = &params;
	};
	// 5 targets give (15 + 15) / 16 = 1 and run inline, 6 give 2 blocks, and 50 give 10.
	const int32_t K = pairs ? LOSBlockCount(n) : 0;
	s_lastLOSBlockCount.store(std::max(K, 1), std::memory_order_relaxed);
	if (K <= 1) {
		LOSVisibilityHitsTask task;
		init(task, 0, n);
		if (pairs)
			task.RunAhead();
		hits.rayCount = task.m_rayCount;
	} else {
		// The size matches the cap of 100 in LOSBlockCount; the two must change together.
		LOSVisibilityHitsTask tasks[100];
		for (int32_t k = 0; k < K; ++k) {
			// A block ends where the next begins, so targets are neither skipped nor shared: 7
			// targets in 2 blocks give 0 to 3 and 3 to 7. The product is 64-bit because n * K can
			// overflow an int32_t.
			const int32_t first = int32_t(int64_t(n) * k / K), end = int32_t(int64_t(n) * (k + 1) / K);
			init(tasks[k], first, end - first);
		}
		RunVisibilityBlocks([&](int32_t i) -> MOR::Task* { return &tasks[i]; }, K);
		// Summed only after the wait, when the blocks have stopped writing their ray counts.
		for (int32_t k = 0; k < K; ++k)
			hits.rayCount += tasks[k].m_rayCount;
	}
	stats.lastCollideMs = int32_t(MOR::GetPreciseTicks(1000) - started);
	stats.lastRayCount = uint64_t(hits.rayCount);
	return true;
}

} // namespace VEX
