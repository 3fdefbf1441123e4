// Camera-obstruction hiding targets.
#include "game/tactics/CameraObstruction.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "VEX/collision/geCollision.h"
#include "VEX/collision/geCollisionWorld.h"
#include "VEX/objects/geMapEnum.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectCollections.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/script/appConsole.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaCall.h"
#include "VEX/values/luaValueTypes.h"
#include "VEX/world/geViews.h"
#include "game/tactics/FadeSets.h"
#include "game/tactics/StealthVoxels.h"

namespace VEX {

namespace {

// The square of const.CMT_NonTopHidingDistanceFromCamSegment, so that the per-target test compares
// squares. The initial value must match that variable's default of 2500.
int64_t s_nonTopDist2 = 2500 * 2500;

// Runs when the script variable changes; without it the cached square would keep the old distance.
// A value of 3000 gives 9000000.
void OnNonTopDistanceChanged(LuaVar* var)
{
	const int64_t d = static_cast<LuaInt*>(var)->m_value;
	s_nonTopDist2 = d * d;
}

} // namespace

LuaInt CMT_HideCanopiesCameraZDiff("const.CMT_HideCanopiesCameraZDiff", 15000);
LuaInt CMT_HideCanopyTopsCameraLookAt2DRadius("const.CMT_HideCanopyTopsCameraLookAt2DRadius", 10000);
LuaInt CMT_HideTreesCameraZDiff("const.CMT_HideTreesCameraZDiff", 15000);
LuaInt CMT_HideTreeTopsCameraLookAt2DRadius("const.CMT_HideTreeTopsCameraLookAt2DRadius", 10000);
LuaInt CMT_TreeTopVisibilityMode("const.CMT_TreeTopVisibilityMode", 0);
LuaInt CMT_CanopyTopVisibilityMode("const.CMT_CanopyTopVisibilityMode", 0);
LuaInt CMT_CollectionVisibilityMode("const.CMT_CollectionVisibilityMode", 0);
LuaInt CMT_CanopyCamFocusObjDist("const.CMT_CanopyCamFocusObjDist", 3500);
LuaInt CMT_NonTopHidingDistanceFromCamSegment("const.CMT_NonTopHidingDistanceFromCamSegment", 2500,
											  OnNonTopDistanceChanged);
// Collision bits taken from the other members of a collection that holds a CMTPlane object. The
// default 77 is 64 + 8 + 4 + 1 and so includes kCMTCameraMask (64): those members then drop out of
// the camera sweep and the plane stands in for them.
LuaInt CMTPlaneFlags("const.CMTPlaneFlags", 77);

const MOR::StrID g_ClassHideTop("HideTop");
const MOR::StrID g_ClassHideTopTree("HideTopTree");
const MOR::StrID g_ClassHideTopCanopy("HideTopCanopy");
const MOR::StrID g_ClassCMTPlane("CMTPlane");

namespace {

constexpr char kNoBorderArea[] = "l_ReloadCMTTargets: GetBorderAreaLimits func not found!";
constexpr char kBorderInvalid[] = "l_ReloadCMTTargets: border box invalid!";
constexpr char kNoLinkedToRooms[] = "l_ReloadCMTTargets: IsCollectionLinkedToRooms func not found!";
constexpr char kNoContourCheck[] = "l_ReloadCMTTargets: IsContourObjectClassAndEntityCheck func not found!";

const MOR::StrID g_CMTIgnoredClasses[] = {MOR::StrID("Destlock"), MOR::StrID("InvisibleObjectHelper"),
										  MOR::StrID("VegetationTraverseEvent")};

// How a collection's members are collected: Never takes none, Hide takes every member, Default
// takes only HideTop objects inside the border box.
enum ECMTStatus : uint8_t { kCMTNever = 0, kCMTHide = 1, kCMTDefault = 2 };

std::unordered_map<uint16_t, std::vector<CMTTarget>> s_collectionTargets;
std::vector<CMTTarget> s_standaloneTargets;
// Empty means that nothing is loaded: the frame and the replace handler then return at once.
std::unordered_map<uint16_t, uint8_t> s_collectionStatus;
// Sub-collection to the marked collection whose target list its members join.
std::unordered_map<uint16_t, uint16_t> s_collectionParent;
std::unordered_set<uint16_t> s_sweepHits;
// Mode 0 tests collection members by their distance to the camera segment, mode 1 by the sweep;
// any other value leaves them to CMT_CollectionVisibilityMode alone.
int32_t s_sweepMode = 0;
bool s_reloadPending = false;
MOR::Box s_borderBox{{0, 0, MOR::nInvalidZ}, {0, 0, MOR::nInvalidZ}};

bool IsA(const GameObject* object, MOR::StrID name)
{
	return object && object->IsKindOfAny(std::span<const MOR::StrID>(&name, 1));
}

// Equal limits pass, and z is compared only when both ends have one, so a box without heights is
// valid.
bool BorderBoxValid(const MOR::Box& b)
{
	if (b.max.x < b.min.x || b.max.y < b.min.y)
		return false;
	return !b.min.IsValidZ() || !b.max.IsValidZ() || b.max.z >= b.min.z;
}

// The position with the ground height under it when its z is unset or
// follows the ground.
MOR::Point GroundedPos(GameObject* object)
{
	MOR::Point p = object->GetPos();
	if (!p.IsValidZ() || (object->m_gameFlags & gofOnTerrain))
		p.z = object->GetGroundZ(p);
	return p;
}

MOR::Pointf ToFloat(const MOR::Point& p) { return {float(p.x), float(p.y), float(p.z)}; }

// The distance is computed in float and its fraction dropped by the cast; callers compare it with
// squared world units.
int64_t SegmentDist2(const MOR::Point& p, const MOR::Point& a, const MOR::Point& b)
{
	return int64_t(ToFloat(p).DistToSegment2(ToFloat(a), ToFloat(b)));
}

// World units are thousandths of a metre. The cast truncates, so the 0.1 lifts products that float
// error left just under a whole number: 1233.95 becomes 1234, not 1233.
int32_t ToWorld(float metres) { return int32_t(metres * 1000.0f + 0.1f); }
MOR::Point ToWorld(const MOR::Pointf& p) { return {ToWorld(p.x), ToWorld(p.y), ToWorld(p.z)}; }

// Inserts Never for an unknown collection, so a lookup can grow the map; don't call it while
// iterating s_collectionStatus.
uint8_t StatusOf(uint16_t collection) { return s_collectionStatus.try_emplace(collection, kCMTNever).first->second; }

// Changes the camera bit alone and keeps the rest of the mask; an object without a collider is
// left as it is.
void SetCameraBit(GameObject* object, bool on)
{
	const ComponentCollider* collider = object ? object->GetComponentCollider() : nullptr;
	if (!collider)
		return;
	const int32_t mask = collider->m_collisionMask;
	object->SetCollisionMask(on ? mask | kCMTCameraMask : mask & ~kCMTCameraMask);
}

// The live object with a class in the script field of the object's table.
GameObject* ObjectField(lua_State* L, GameObject* object, const char* field)
{
	const int top = lua_gettop(L);
	PushCObject(L, object);
	GameObject* result = nullptr;
	if (lua_istable(L, -1)) {
		lua_getfield(L, -1, field);
		GameObject* value = LuaToLiveGameObject(LuaToCObject(L, -1));
		if (value && value->GetStaticClass())
			result = value;
	}
	lua_settop(L, top);
	return result;
}

// A number or numeric text as an integer, anything else 0.
int64_t FieldInteger(lua_State* L, int index)
{
	if (!lua_isnumber(L, index))
		return 0;
	// The range check comes before the cast because converting a double outside int64 is
	// undefined. NaN fails both comparisons and gives 0; -1.5 gives -2.
	const double v = std::floor(lua_tonumber(L, index));
	return v >= -9.2e18 && v <= 9.2e18 ? int64_t(v) : 0;
}

// Calls the global with the value at index (or the integer), reading a
// truth; false when it failed.
bool CallGlobalTruth(lua_State* L, const char* name, int index, int64_t integer)
{
	const int top = lua_gettop(L);
	// A relative index would point elsewhere once the function is pushed, so it is made absolute
	// first. Index 0 is no stack slot and selects the integer argument.
	if (index)
		index = lua_absindex(L, index);
	LuaGetFunction(L, nullptr, name);
	if (index)
		lua_pushvalue(L, index);
	else
		lua_pushinteger(L, integer);
	const bool truth = LuaCallFunction(L, name, 1, 1, 0) == LUA_OK && lua_toboolean(L, -1);
	lua_settop(L, top);
	return truth;
}

bool HasGlobal(lua_State* L, const char* name)
{
	lua_getglobal(L, name);
	const bool set = !lua_isnil(L, -1);
	lua_pop(L, 1);
	return set;
}

// Also has a side effect: an object that is not a HideTop gets the camera bit here, which ResetCMT
// takes back through kind 0.
CMTTarget MakeCMTTarget(lua_State* L, GameObject* object, bool hideTop)
{
	CMTTarget target;
	target.object = object;
	if (hideTop) {
		// The canopy class is tested first and wins for an object that is of both classes.
		target.kind = IsA(object, g_ClassHideTopCanopy) ? 3 : IsA(object, g_ClassHideTopTree) ? 2 : 1;
		target.top = ObjectField(L, object, "Top");
	} else {
		SetCameraBit(object, true);
	}
	const int top = lua_gettop(L);
	PushCObject(L, object);
	// The call restores the stack, so the object's table is still at top + 1 for reading the
	// floor.
	if (CallGlobalTruth(L, "IsContourObjectClassAndEntityCheck", -1, 0)) {
		target.contour = true;
		if (lua_istable(L, top + 1)) {
			lua_getfield(L, top + 1, "floor");
			target.floor = uint8_t(FieldInteger(L, -1));
		}
	}
	lua_settop(L, top);
	return target;
}

void CollectCMTTarget(lua_State* L, GameObject* object, std::vector<uint16_t>& planes)
{
	const bool hideTop = IsA(object, g_ClassHideTop);
	// HideTop objects on a roof are never targets, whatever their collection says.
	if (hideTop && (object->m_gameFlags & gofOnRoof))
		return;
	const uint16_t c = uint16_t(object->GetCollectionIndex());
	// Index 0 means no collection. Only HideTop objects can stand alone, and each of them later
	// gets a verdict of its own.
	if (c == 0) {
		if (hideTop)
			s_standaloneTargets.push_back(MakeCMTTarget(L, object, true));
		return;
	}
	const uint8_t status = StatusOf(c);
	bool take = status == kCMTHide;
	if (status == kCMTDefault && hideTop) {
		take = true;
		// The box is half-open: a position at min.x is inside, one at max.x is outside. With an
		// invalid box the position is not checked and the object is taken.
		if (BorderBoxValid(s_borderBox)) {
			const MOR::Point p = object->GetVisualPos(object->GetObjectTime());
			take = s_borderBox.min.x <= p.x && p.x < s_borderBox.max.x && s_borderBox.min.y <= p.y &&
				   p.y < s_borderBox.max.y;
		}
	}
	if (!take)
		return;
	// Members of a sub-collection are filed under the marked parent, so that the whole group hides
	// together: with 12 a sub-collection of 5, an object of 12 lands in the list of 5.
	const auto parent = s_collectionParent.find(c);
	const uint16_t topCollection = parent != s_collectionParent.end() ? parent->second : c;
	s_collectionTargets[topCollection].push_back(MakeCMTTarget(L, object, hideTop));
	// Each collection with a plane is noted once; ReloadCMT adjusts the masks after all the
	// targets are known.
	if (IsA(object, g_ClassCMTPlane) && std::find(planes.begin(), planes.end(), topCollection) == planes.end())
		planes.push_back(topCollection);
}

// Must run before any object is collected, since CollectCMTTarget treats a collection without an
// entry as Never.
void ReadCollectionStatuses(lua_State* L)
{
	const int top = lua_gettop(L);
	lua_getglobal(L, "Collections");
	const int table = top + 1;
	if (!lua_istable(L, table)) {
		lua_settop(L, top);
		return;
	}
	std::vector<uint32_t> subs;
	lua_pushnil(L);
	while (lua_next(L, table)) {
		GameObject* collection = LuaToLiveGameObject(LuaToCObject(L, -1));
		if (!collection || !collection->GetStaticClass()) {
			// Pops the value only: lua_next needs the key left on top to go on. The other exits of
			// the loop body do the same.
			lua_pop(L, 1);
			continue;
		}
		const int value = lua_gettop(L);
		lua_getfield(L, value, "Index");
		const int64_t index = lua_type(L, -1) == LUA_TNUMBER ? FieldInteger(L, -1) : 0;
		const uint16_t k = index >= 0 && index <= 65535 ? uint16_t(index) : 0;
		lua_settop(L, value);
		// The entry may come from a marked parent visited earlier, and that one must stand. In the
		// opposite order the parent overwrites the sub-collection's status below, so Hide wins
		// either way.
		if (s_collectionStatus.count(k)) {
			lua_pop(L, 1);
			continue;
		}
		uint8_t status = kCMTNever;
		// A collection linked to rooms stays Never, and its HideFromCamera fields are not even
		// read.
		if (!CallGlobalTruth(L, "IsCollectionLinkedToRooms", value, 0)) {
			lua_getfield(L, value, "HideFromCamera");
			const bool hide = lua_toboolean(L, -1);
			lua_getfield(L, value, "DontHideFromCamera");
			const bool dontHide = lua_toboolean(L, -1);
			lua_settop(L, value);
			// HideFromCamera wins when both fields are set; with neither the collection is
			// Default.
			status = hide ? kCMTHide : !dontHide ? kCMTDefault : kCMTNever;
		}
		if (status == kCMTHide) {
			subs.clear();
			CollectSubCollections(L, k, subs, table);
			// Sub-collections linked to rooms are left out and keep whatever status their own turn
			// gives them.
			for (uint32_t s : subs)
				if (!CallGlobalTruth(L, "IsCollectionLinkedToRooms", 0, s)) {
					s_collectionParent[uint16_t(s)] = k;
					s_collectionStatus[uint16_t(s)] = kCMTHide;
				}
		}
		s_collectionStatus[k] = status;
		lua_pop(L, 1);
	}
	lua_settop(L, top);
}

void ApplyCMTTarget(const CMTTarget& target, bool hide, int32_t cameraFloor)
{
	// A HideTop target without a Top falls back to the object itself. Its own test never hides it,
	// but the verdict of its collection can.
	GameObject* shown = target.kind != 0 && target.top ? target.top : target.object;
	if (!shown || !shown->IsAlive())
		return;
	// The flag is set only for contour objects more than one floor above the camera: with the
	// camera on floor 0, floor 2 gives 1 < 2 and sets it, floor 1 does not.
	if (hide)
		HideCCMT(shown, target.contour && cameraFloor + 1 < target.floor);
	else
		ShowCCMT(shown);
}

// Sweeps a box from the eye to the look-at point against the camera bit and records the root
// collections it meets. The collision world works in metres, hence the factor 0.001.
void SweepCamera(const CMTCamera& camera)
{
	CollisionQuery query;
	query.m_flags = 0;
	query.m_maskAny = kCMTCameraMask;
	CollisionQuery::Shape shape;
	shape.desc.kind = ckBox;
	shape.desc.centre = glm::vec3(camera.eye.x, camera.eye.y, camera.eye.z) * 0.001f;
	shape.desc.extent = glm::vec3(1.0f);
	shape.sweep = glm::vec3(camera.lookAt.x - camera.eye.x, camera.lookAt.y - camera.eye.y,
							camera.lookAt.z - camera.eye.z) *
				  0.001f;
	query.m_shapes.push_back(shape);
	CollideWorld(query);
	for (const CollisionQuery::Hit& hit : query.m_hits) {
		GameObject* object = hit.collider ? hit.collider->GetOwner() : nullptr;
		if (!object)
			continue;
		// Only collections marked Hide count. HideTop objects are skipped because the tests on
		// their Top decide for them.
		const uint32_t root = GetRootCollectionIdx(object);
		if (root == 0 || StatusOf(uint16_t(root)) != kCMTHide || s_sweepHits.count(uint16_t(root)) ||
			IsA(object, g_ClassHideTop))
			continue;
		s_sweepHits.insert(uint16_t(root));
	}
}

// Keeps the stored pointers valid when an object is swapped; a null replacement means that the
// object is going away. While a reload is pending the lists are empty and there is nothing to
// patch.
void ReplaceCMTObject(GameObject* old, GameObject* replacement)
{
	if (s_reloadPending || s_collectionStatus.empty() || old->IsKindOfAny(g_CMTIgnoredClasses))
		return;
	bool topLost = false;
	// Every match: an object may be a target under several collections.
	auto visit = [&](std::vector<CMTTarget>& targets) {
		// The index advances only when nothing was erased, as the next target moves into the freed
		// place.
		for (size_t i = 0; i < targets.size();) {
			CMTTarget& t = targets[i];
			if (t.top == old) {
				t.top = replacement;
				topLost = topLost || !replacement;
			}
			if (t.object == old && !replacement) {
				targets.erase(targets.begin() + std::ptrdiff_t(i));
				continue;
			}
			if (t.object == old)
				t.object = replacement;
			++i;
		}
	};
	visit(s_standaloneTargets);
	for (auto& [collection, targets] : s_collectionTargets)
		visit(targets);
	// Done after the visits, because the reset clears the very lists they walk. The flag is set
	// last since ResetCMT clears it. The actual reload waits for RunCMTFrame, which has a Lua
	// state.
	if (topLost) {
		ResetCMT();
		s_reloadPending = true;
	}
}

void ForgetCMTObject(GameObject* object) { ReplaceCMTObject(object, nullptr); }

CallbackRegistration<ObjectReplaceFn> s_cmtReplace(ObjectReplaceHandlers, "CMT_GameObjectReplaceHandler",
												   ReplaceCMTObject);
CallbackRegistration<ObjectCallback> s_cmtDestroyed(ObjectDoneCallbacks, "CMT_GameObjectReplaceHandler",
													ForgetCMTObject);

} // namespace

bool GetCMTCamera(CMTCamera& out)
{
	if (!g_ViewSet)
		return false;
	const TView& view = g_ViewSet->View(-1);
	const MOR::Pointf lookAt = view.m_tactical.GetLookAt();
	const MOR::Pointf full = view.m_tactical.GetPosFullZoom();
	// The lower bound keeps the eye from falling onto the look-at point, where the camera segment
	// would have no length.
	const float zoom = std::max(view.m_tactical.GetZoom(), 0.01f);
	// Zoom scales the way from the look-at point to the full-zoom position: with x at 10 and 50, a
	// zoom of 0.5 puts the eye at 30.
	const MOR::Pointf eye{lookAt.x + zoom * (full.x - lookAt.x), lookAt.y + zoom * (full.y - lookAt.y),
						  lookAt.z + zoom * (full.z - lookAt.z)};
	out.eye = ToWorld(eye);
	out.lookAt = ToWorld(lookAt);
	// Half the difference is added to the eye, so no sum of two large coordinates is formed.
	out.middle = {out.eye.x + (out.lookAt.x - out.eye.x) / 2, out.eye.y + (out.lookAt.y - out.eye.y) / 2,
				  out.eye.z + (out.lookAt.z - out.eye.z) / 2};
	out.floor = view.m_tactical.GetFloor();
	return true;
}

void ResetCMT()
{
	// Must come before the lists are cleared, as they are the only record of which objects were
	// given the bit.
	for (auto& [collection, targets] : s_collectionTargets)
		for (const CMTTarget& t : targets)
			if (t.kind == 0 && t.object && t.object->IsAlive())
				SetCameraBit(t.object, false);
	s_collectionStatus.clear();
	s_collectionTargets.clear();
	s_standaloneTargets.clear();
	s_collectionParent.clear();
	s_reloadPending = false;
}

void ReloadCMT(lua_State* L, const int32_t* mode)
{
	ResetCMT();
	if (mode)
		s_sweepMode = *mode;
	const int top = lua_gettop(L);
	s_borderBox = {{0, 0, MOR::nInvalidZ}, {0, 0, MOR::nInvalidZ}};
	// The border function is optional: without it the reload reports and goes on. The two checks
	// below end the reload instead, leaving no statuses, so frames do nothing until the next
	// reload.
	if (!HasGlobal(L, "GetBorderAreaLimits")) {
		ConsolePrintf("%s", kNoBorderArea);
	} else {
		LuaGetFunction(L, nullptr, "GetBorderAreaLimits");
		if (LuaCallFunction(L, "GetBorderAreaLimits", 0, 1, 0) == LUA_OK)
			if (const MOR::Box* box = LuaToBox(L, -1))
				s_borderBox = *box;
		lua_settop(L, top);
		if (!BorderBoxValid(s_borderBox))
			ConsolePrintf("%s", kBorderInvalid);
	}
	if (!HasGlobal(L, "IsCollectionLinkedToRooms")) {
		ConsolePrintf("%s", kNoLinkedToRooms);
		return;
	}
	if (!HasGlobal(L, "IsContourObjectClassAndEntityCheck")) {
		ConsolePrintf("%s", kNoContourCheck);
		return;
	}
	ReadCollectionStatuses(L);

	// The scripts asked about each object may change the map: the objects
	// are gathered first.
	std::vector<GameObject*> objects;
	auto gather = [&](GameObject* object) {
		objects.push_back(object);
		return esContinue;
	};
	MapOutsideCell().Enum(gather, efAlive, ~0u);
	if (MapGridExists())
		MapEnumCells(GetMapGrid().bounds, gather, 0, 0);
	std::vector<uint16_t> planes;
	// Scripts called for an earlier object may have removed a later one, so each is checked again
	// right before use.
	for (GameObject* object : objects)
		if (object->IsAlive())
			CollectCMTTarget(L, object, planes);
	s_standaloneTargets.shrink_to_fit();

	const int32_t planeFlags = int32_t(CMTPlaneFlags.m_value);
	for (uint16_t collection : planes)
		for (const CMTTarget& t : s_collectionTargets[collection]) {
			// The plane's mask is replaced outright, leaving it to answer to the camera sweep
			// alone.
			if (IsA(t.object, g_ClassCMTPlane)) {
				if (t.object->GetComponentCollider())
					t.object->SetCollisionMask(kCMTCameraMask);
				continue;
			}
			for (GameObject* o : {t.object, t.top})
				if (const ComponentCollider* collider = o ? o->GetComponentCollider() : nullptr)
					o->SetCollisionMask(collider->m_collisionMask & ~planeFlags);
		}
	s_reloadPending = false;
}

// The target's object must be alive; both callers in RunCMTFrame check that first. For each
// visibility mode 1 forces hiding, 2 forces showing, and other values let the geometry decide.
bool ShouldHideCMTTarget(const CMTTarget& target, const CMTCamera& camera, GameObject* focus)
{
	if (target.kind == 0) {
		if (CMT_CollectionVisibilityMode.m_value == 1)
			return true;
		if (CMT_CollectionVisibilityMode.m_value == 2 || s_sweepMode != 0)
			return false;
		return SegmentDist2(GroundedPos(target.object), camera.eye, camera.lookAt) <= s_nonTopDist2;
	}
	if (!target.top)
		return false;
	const int64_t T = GetObjectWorldBox(target.top).max.z;
	const MOR::Point q = target.object->GetPos();
	// A plain HideTop (kind 1) keeps radius 0. No squared distance is below 0, so it is hidden
	// only along with its collection.
	int64_t radius = 0, height = 0;
	if (target.kind == 2) {
		if (CMT_TreeTopVisibilityMode.m_value == 1 || CMT_TreeTopVisibilityMode.m_value == 2)
			return CMT_TreeTopVisibilityMode.m_value == 1;
		radius = CMT_HideTreeTopsCameraLookAt2DRadius.m_value;
		height = CMT_HideTreesCameraZDiff.m_value;
	} else if (target.kind == 3) {
		if (CMT_CanopyTopVisibilityMode.m_value == 1 || CMT_CanopyTopVisibilityMode.m_value == 2)
			return CMT_CanopyTopVisibilityMode.m_value == 1;
		radius = CMT_HideCanopyTopsCameraLookAt2DRadius.m_value;
		height = CMT_HideCanopiesCameraZDiff.m_value;
		if (focus && focus->IsAlive()) {
			const int64_t d = CMT_CanopyCamFocusObjDist.m_value;
			// Hides a canopy whose top lies on the line from the eye past the focus object, here
			// when the focus is nearer than 3500 to that line by default.
			if (SegmentDist2(GroundedPos(focus), camera.eye, {q.x, q.y, int32_t(T)}) < d * d)
				return true;
		}
	}
	// Measured in 2D from the midpoint of the camera segment, in 64 bits because squares of map
	// distances overflow 32. With radius 10000, offsets of 6000 and 8000 give exactly 100000000
	// and do not hide. The eye must also be less than height above the top: 20000 over 6000 is
	// 14000, under the default 15000.
	const int64_t dx = int64_t(q.x) - camera.middle.x, dy = int64_t(q.y) - camera.middle.y;
	return dx * dx + dy * dy < radius * radius && camera.eye.z - T < height;
}

void RunCMTFrame(lua_State* L, GameObject* focus)
{
	CMTCamera camera;
	if (!GetCMTCamera(camera))
		return;
	// Comes after the camera check, so a pending reload waits until there is a view.
	if (s_reloadPending)
		ReloadCMT(L, nullptr); // the sweep mode stays
	if (s_collectionStatus.empty())
		return;
	s_sweepHits.clear();
	if (s_sweepMode == 1)
		SweepCamera(camera);
	for (auto& [collection, targets] : s_collectionTargets) {
		// One target in the way hides the whole collection, and the search stops at the first. The
		// verdict then goes to every target, so that no part of a building stays behind.
		bool hide = s_sweepHits.count(collection) != 0;
		for (size_t i = 0; !hide && i < targets.size(); ++i)
			hide = targets[i].object && targets[i].object->IsAlive() && ShouldHideCMTTarget(targets[i], camera, focus);
		for (const CMTTarget& t : targets)
			ApplyCMTTarget(t, hide, camera.floor);
	}
	for (const CMTTarget& t : s_standaloneTargets)
		if (t.object && t.object->IsAlive())
			ApplyCMTTarget(t, ShouldHideCMTTarget(t, camera, focus), camera.floor);
}

size_t CMTTargetCount()
{
	size_t n = s_standaloneTargets.size();
	for (const auto& [collection, targets] : s_collectionTargets)
		n += targets.size();
	return n;
}

int32_t CMTSweepModeValue() { return s_sweepMode; }
bool IsCMTReloadPending() { return s_reloadPending; }

int l_ReloadCMTTargets(lua_State* L)
{
	// A first argument that is not a number, nil included, selects mode 0; only a call without
	// arguments keeps the current mode.
	const int32_t mode = lua_type(L, 1) == LUA_TNUMBER ? int32_t(FieldInteger(L, 1)) : 0;
	ReloadCMT(L, lua_gettop(L) >= 1 ? &mode : nullptr);
	return 0;
}

int l_C_CMT_Thread_Func(lua_State* L)
{
	GameObject* focus = lua_gettop(L) >= 1 ? LuaToLiveGameObject(LuaToCObject(L, 1)) : nullptr;
	RunCMTFrame(L, focus);
	return 0;
}

// Leaves no reload pending, so frames stay idle until the scripts reload the targets.
int l_C_CMT_Reset(lua_State*)
{
	ResetCMT();
	return 0;
}

} // namespace VEX
