// Fade sets of camera-obstruction hiding, and wall visibility.
#include "game/tactics/FadeSets.h"

#include <array>
#include <atomic>
#include <unordered_set>
#include <vector>

#include "VEX/entities/geEntity.h"
#include "VEX/objects/geMapEnum.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectCollections.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/script/appConsole.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaCall.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaState.h"
#include "VEX/values/luaValueTypes.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geTerrain.h"
#include "game/passability/PassSlab.h"
#include "game/tactics/CameraObstruction.h"

namespace VEX {

namespace {

// The entries of the fade sets together, the replace handler's gate: while
// every set is empty, object changes pass the handler by.
constinit std::atomic<size_t> s_ccmtEntries{0};

// A fade set whose changes keep that count.
class CCMTSet {
public:
	using Set = std::unordered_set<GameObject*>;

	// The read-only part hands out the set's own iterators, whose elements are const, so callers
	// can look at the entries but have to go through insert, erase and clear to change them.
	bool empty() const { return m_set.empty(); }
	size_t count(GameObject* object) const { return m_set.count(object); }
	Set::iterator begin() { return m_set.begin(); }
	Set::iterator end() { return m_set.end(); }
	Set::const_iterator begin() const { return m_set.begin(); }
	Set::const_iterator end() const { return m_set.end(); }

	void insert(GameObject* object)
	{
		// Counts an object just when it is new to the set. Inserting one that is already there
		// leaves s_ccmtEntries as it was, so a later single erase brings the count back to where
		// it started.
		if (m_set.insert(object).second)
			s_ccmtEntries.fetch_add(1, std::memory_order_relaxed);
	}
	size_t erase(GameObject* object)
	{
		const size_t erased = m_set.erase(object);
		s_ccmtEntries.fetch_sub(erased, std::memory_order_relaxed);
		return erased;
	}
	// The iterator must point at an entry, not at end(), because the count drops by one
	// unconditionally. The returned iterator is the next entry, which lets StepCCMT remove entries
	// while it walks.
	Set::iterator erase(Set::iterator at)
	{
		s_ccmtEntries.fetch_sub(1, std::memory_order_relaxed);
		return m_set.erase(at);
	}
	void clear()
	{
		// The size has to be read before the set is emptied. In the other order nothing would be
		// subtracted, and the count would stay above zero with no entries left.
		s_ccmtEntries.fetch_sub(m_set.size(), std::memory_order_relaxed);
		m_set.clear();
	}

private:
	Set m_set;
};

// HideCCMT, ShowCCMT and StepCCMT move an object from one set to the next, so that it is in one of
// them at a time. Membership is the fade state; the opacity itself lives in the object.
CCMTSet s_hiding;  // being faded out, or held at 1 in opacity-one mode
CCMTSet s_hidden;  // faded out completely
CCMTSet s_showing; // being faded back in
// Set while the show-all walk re-creates objects: the handlers stay out.
bool s_ccmtBusy = false;

constexpr uint64_t kFadeFlags = gofSolidShadow | gofContourInner;
constexpr char kDeadInFadeSet[] =
	"Found dead object in CMT containers, class [%s] pos[%d,%d,%d], should it be there in the first place?";
constexpr char kWallNoTerrain[] = "pTerrain";
constexpr char kWallArgsRequired[] =
	"SetVisibilityHelper.IsValid() && IsCollectionLinkedToRoomsId.IsValid() && XEditorFilters_IsInvisible.IsValid()";
constexpr char kWallArgsResult[] = "All args required!";
// The pieces of a collection that change with one piece in the box may lie
// this far outside it.
constexpr int32_t kWallCollectionReachXY = 4800;
constexpr int32_t kWallCollectionReachZ = 2800;

const MOR::StrID g_EntityInvisibleObject("InvisibleObject");
const std::array<MOR::StrID, 10> g_WallExclusions{
	MOR::StrID("Slab"),
	MOR::StrID("Decal"),
	MOR::StrID("Ladder"),
	MOR::StrID("Text"),
	MOR::StrID("Room"),
	MOR::StrID("CodeRenderableObject"),
	MOR::StrID("RoofFXController"),
	MOR::StrID("SoundSource"),
	MOR::StrID("NonWallHidable"),
	MOR::StrID("SlabTunnel"),
};

// The sets are keyed by non-const pointers. The cast serves the lookup alone, and the object is
// not touched.
bool InSet(const CCMTSet& set, const GameObject* object) { return set.count(const_cast<GameObject*>(object)) != 0; }

// Calls the script global with the object's table; false when the global is
// not set. result is the truth of its answer (false when the call failed).
bool CallGlobalWithObject(lua_State* L, const char* name, GameObject* object, bool& result)
{
	// Preset so that a caller reads false when the global is missing as well as when the call
	// fails. The return value tells the two apart: a global that exists but fails still returns
	// true.
	result = false;
	const int top = lua_gettop(L);
	LuaGetFunction(L, nullptr, name);
	if (lua_isnil(L, -1)) {
		lua_settop(L, top);
		return false;
	}
	// A null object means a call without arguments, as l_C_CCMT_Hide does for IsEditorActive.
	int n = 0;
	if (object) {
		PushCObject(L, object);
		n = 1;
	}
	if (LuaCallFunction(L, name, n, 1, 0) == LUA_OK)
		result = lua_toboolean(L, -1) != 0;
	lua_settop(L, top);
	return true;
}

void ShowAtOnce(GameObject* object)
{
	// A duration of 0 makes the change immediate. The fade flags go at the same moment, and
	// without gofSolidShadow GetCCMTState reports the object as visible.
	object->SetOpacity(100, object->GetObjectTime(), 0, false);
	object->ClearHierarchyGameFlags(kFadeFlags);
}

void ReportDeadInFadeSet(GameObject* object)
{
	MOR::Point pos = object->GetPos();
	// An object on the terrain is reported with the invalid-z marker in place of a height, unless
	// its whole position is already the invalid one.
	if ((object->m_gameFlags & gofOnTerrain) && !(pos == ptInvalidPos))
		pos.z = MOR::nInvalidZ;
	const MOR::StrID name = object->GetClassName();
	ConsolePrintf(kDeadInFadeSet, name.Text(), pos.x, pos.y, pos.z);
}

void ShowAllCCMT(const CCMTSet& set, int32_t delay, int32_t duration)
{
	// The walk may re-create objects: it runs over a copy.
	const std::vector<GameObject*> objects(set.begin(), set.end());
	for (GameObject* object : objects) {
		if (!object->IsAlive()) {
			ReportDeadInFadeSet(object);
			continue;
		}
		if (object->IsKindOfAny(std::span<const MOR::StrID>(&g_ClassCMTPlane, 1)))
			continue;
		// ChangeComponents may hand back a different object, so the calls below must use the
		// returned pointer. The Interpolation bit is added before the timed opacity change is set.
		object = object->ChangeComponents(object->m_componentMask | 1u << ComponentBit::Interpolation);
		object->ClearHierarchyGameFlags(kFadeFlags);
		// This fade runs on the object's own time and needs no StepCCMT. With the default delay
		// 100 and duration 500 it starts 100 after the current object time and ends at 600.
		object->SetOpacity(100, object->GetObjectTime() + delay, duration, false);
	}
}

// Puts the replacement into the same set the old object was in, so a fade goes on where it stood.
// With a null replacement the old entry is just dropped.
void ReplaceCCMTObject(GameObject* old, GameObject* replacement)
{
	// During the show-all walk the sets keep their old pointers on purpose:
	// l_C_CCMT_ShowAllAndReset empties all three right after it.
	if (s_ccmtBusy)
		return;
	// An empty set's erase still hashes and divides: every replaced object
	// passes here.
	for (CCMTSet* set : {&s_hidden, &s_showing, &s_hiding})
		if (!set->empty() && set->erase(old) && replacement)
			set->insert(replacement);
}

void ForgetCCMTObject(GameObject* object)
{
	if (s_ccmtBusy)
		return;
	for (CCMTSet* set : {&s_hidden, &s_showing, &s_hiding})
		if (!set->empty())
			set->erase(object);
}

// Registration happens as a side effect of initialising this constant. The sets are defined above
// it and so are constructed first, and the constinit counter, whose address is handed over as the
// gate, has its value before any dynamic initialisation.
const bool s_ccmtReplace = [] {
	RegisterObjectReplaceHandler("C_CMT_GameObjectReplaceHandler", ReplaceCCMTObject, &s_ccmtEntries);
	return true;
}();
CallbackRegistration<ObjectCallback> s_ccmtDestroyed(ObjectDoneCallbacks, "C_CMT_GameObjectDestroyedHandler",
													 ForgetCCMTObject);

} // namespace

bool IsCCMTHidden(const GameObject* object) { return InSet(s_hidden, object) || InSet(s_hiding, object); }

ECCMTState GetCCMTState(const GameObject* object)
{
	// The flag is tested before the sets, so null and any object without gofSolidShadow count as
	// visible. An object that has the flag but is in neither fading set is taken as hidden without
	// a look into s_hidden.
	if (!object || !(object->m_gameFlags & gofSolidShadow))
		return cmtVisible;
	if (InSet(s_hiding, object))
		return cmtFadingOut;
	if (InSet(s_showing, object))
		return cmtFadingIn;
	return cmtHidden;
}

void HideCCMT(GameObject* object, bool contourInner)
{
	if (IsCCMTHidden(object))
		return;
	// An object caught while fading in turns round here. Its opacity is not reset, so the next
	// step goes down from the value it had reached.
	s_showing.erase(object);
	s_hiding.insert(object);
	object->SetHierarchyGameFlags(gofSolidShadow | (contourInner ? gofContourInner : 0));
}

// The fade flags stay on while the object fades in. StepCCMT clears them through ShowAtOnce at
// full opacity, and until then GetCCMTState relies on gofSolidShadow to report cmtFadingIn.
void ShowCCMT(GameObject* object)
{
	if (!IsCCMTHidden(object) || InSet(s_showing, object))
		return;
	s_hiding.erase(object);
	s_hidden.erase(object);
	s_showing.insert(object);
}

void StepCCMT(int32_t step)
{
	for (auto it = s_hiding.begin(); it != s_hiding.end();) {
		GameObject* object = *it;
		if (!object->IsAlive()) {
			// erase already yields the next entry, so the loop advances by hand and increments
			// just where an entry stays.
			it = s_hiding.erase(it);
			continue;
		}
		const int32_t time = object->GetObjectTime();
		const int32_t d = object->GetOpacity(time) - step;
		// With step 10, an object at opacity 5 gives d = -5. Normally that becomes 0 and the
		// object moves to s_hidden; with gofCMTOpacityOne it becomes 1 and the object stays in
		// s_hiding, where later steps hold it at 1.
		const int32_t opacity = (object->m_gameFlags & gofCMTOpacityOne) && d < 2 ? 1 : d <= 0 ? 0 : d;
		object->SetOpacity(opacity, time, 0, false);
		if (opacity == 0) {
			s_hidden.insert(object);
			it = s_hiding.erase(it);
		} else {
			++it;
		}
	}
	for (auto it = s_showing.begin(); it != s_showing.end();) {
		GameObject* object = *it;
		if (!object->IsAlive()) {
			it = s_showing.erase(it);
			continue;
		}
		const int32_t time = object->GetObjectTime();
		const int32_t o = object->GetOpacity(time);
		// With step 10, opacity 85 goes to 95 and the object stays in the set. From 90 the sum is
		// 100, which no longer passes the test, so the fade ends in this same step.
		if (o + step < 100) {
			object->SetOpacity(o + step, time, 0, false);
			++it;
		} else {
			ShowAtOnce(object);
			it = s_showing.erase(it);
		}
	}
}

// Forgets the objects without touching them: opacity and fade flags stay as they are. Whoever
// wants the objects visible again must restore them first, as l_C_CCMT_ShowAllAndReset does.
void ClearCCMT()
{
	s_hiding.clear();
	s_hidden.clear();
	s_showing.clear();
}

bool ShouldHideBehindWall(lua_State* L, GameObject* object)
{
	if (object->m_gameFlags & gofDontHideWithRoom)
		return false;
	// An attached object that is not flagged efRoot is refused here; the question is decided for
	// its parent.
	if (!(object->m_enumFlags & efRoot) && object->GetParent())
		return false;
	if (object->IsKindOfAny(g_WallExclusions))
		return false;
	if (const Entity* entity = object->GetEntity(); entity && entity->m_name == g_EntityInvisibleObject)
		return false;
	if (!object->GetStaticClass())
		return true;
	// Objects of this class go with the walls just when they are flagged as being on a roof.
	if (object->IsKindOfAny(std::span<const MOR::StrID>(&g_ClassHideTop, 1)) && !(object->m_gameFlags & gofOnRoof))
		return false;
	if (!object->IsKindOfAny(std::span<const MOR::StrID>(&g_ClassUnit, 1)))
		return true;
	// A unit goes with the walls once its turn is done.
	const int top = lua_gettop(L);
	PushCObject(L, object);
	bool done = false;
	// If the unit's script value is no table, done stays false and the unit remains visible.
	if (lua_istable(L, -1)) {
		lua_getfield(L, -1, "done");
		done = lua_toboolean(L, -1) != 0;
	}
	lua_settop(L, top);
	return done;
}

// --- Script functions ------------------------------------------------------------------------

int l_C_CCMT_Hide(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	bool hide = false;
	LuaCheckArgs(status, L, object, hide);
	if (!status.ok) {
		LuaReportArgs(L, "VEX::l_C_CCMT_Hide", status);
		return 0;
	}
	bool result = false;
	if (hide) {
		// The script is asked about the contour only for an object not hidden yet. If
		// IsContourObject is not set, nothing is hidden; if the call fails, the object is hidden
		// without gofContourInner.
		if (!IsCCMTHidden(object) && CallGlobalWithObject(L, "IsContourObject", object, result))
			HideCCMT(object, result);
		return 0;
	}
	if (!IsCCMTHidden(object) || InSet(s_showing, object))
		return 0;
	s_hiding.erase(object);
	s_hidden.erase(object);
	if (!CallGlobalWithObject(L, "IsEditorActive", nullptr, result))
		return 0; // out of every set, at its present opacity
	// In the editor the object comes back at full opacity at once. Otherwise it joins s_showing
	// and StepCCMT raises it.
	if (result)
		ShowAtOnce(object);
	else
		s_showing.insert(object);
	return 0;
}

int l_C_CCMT_Thread_Func(lua_State* L)
{
	LuaArgsStatus status;
	int32_t step = 0;
	LuaCheckArgs(status, L, step);
	if (!status.ok) {
		LuaReportArgs(L, "VEX::l_C_CCMT_Thread_Func", status);
		return 0;
	}
	StepCCMT(step);
	return 0;
}

int l_C_CCMT_SetObjOpacityOneMode(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	bool on = false;
	LuaCheckArgs(status, L, object, on);
	if (!status.ok) {
		LuaReportArgs(L, "VEX::l_C_CCMT_SetObjOpacityOneMode", status);
		return 0;
	}
	if (!on) {
		// An object held at 1 is still in s_hiding, so after the flag is gone the next step of 1
		// or more takes it to 0 and into s_hidden.
		object->ClearGameFlags(gofCMTOpacityOne);
		return 0;
	}
	object->SetGameFlags(gofCMTOpacityOne);
	// The next step raises a faded-out object to 1.
	if (s_hidden.erase(object))
		s_hiding.insert(object);
	return 0;
}

int l_C_CCMT_GetObjCMTState(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	LuaCheckArgs(status, L, object);
	if (!status.ok) {
		LuaReportArgs(L, "VEX::l_C_CCMT_GetObjCMTState", status);
		return 0;
	}
	lua_pushinteger(L, GetCCMTState(object));
	return 1;
}

int l_C_CCMT_Reset(lua_State*)
{
	ClearCCMT();
	return 0;
}

int l_C_CCMT_ShowAllAndReset(lua_State* L)
{
	int32_t delay = 100, duration = 500;
	if (lua_gettop(L) >= 1 && !lua_isnil(L, 1))
		LuaReadArg(L, 1, delay);
	if (lua_gettop(L) >= 2 && !lua_isnil(L, 2))
		LuaReadArg(L, 2, duration);
	// Must cover all three walks, since ChangeComponents can trigger the replace handler, which
	// would otherwise alter the sets between and during them.
	s_ccmtBusy = true;
	ShowAllCCMT(s_hidden, delay, duration);
	ShowAllCCMT(s_showing, delay, duration);
	ShowAllCCMT(s_hiding, delay, duration);
	s_ccmtBusy = false;
	ClearCCMT();
	return 0;
}

int l_WallVisibility_ShouldHideObj(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	LuaCheckArgs(status, L, object);
	if (!status.ok) {
		LuaReportArgs(L, "VEX::l_WallVisibility_ShouldHideObj", status);
		return 0;
	}
	// ShouldHideBehindWall restores the stack height itself, so the boolean pushed here is the top
	// value that gets returned.
	lua_pushboolean(L, ShouldHideBehindWall(L, object));
	return 1;
}

namespace {

// A function argument of C_HideShowObjects: nil reads as an unset reference,
// which the function refuses after reading.
const char* ReadWallFunction(lua_State* L, int index, LuaFunction& out)
{
	if (lua_isnil(L, index)) {
		out = LuaFunction{};
		return nullptr;
	}
	return LuaReadValue(L, index, out);
}

bool IsSet(const LuaFunction& f) { return f.L && lua_type(f.L, f.index) == LUA_TFUNCTION; }

// The reference called with an integer and its extra arguments.
bool CallWithInteger(const LuaFunction& f, int64_t value)
{
	if (!IsSet(f))
		return false;
	LuaPushErrorHandler(f.L);
	lua_pushvalue(f.L, f.index);
	lua_pushinteger(f.L, value);
	// Copies the extra arguments that follow the function on the stack. With index 5 and last 7
	// these are slots 6 and 7, and the argument count below is 1 + 7 - 5 = 3, the integer
	// included.
	for (int i = f.index + 1; i <= f.last; ++i)
		lua_pushvalue(f.L, i);
	LuaBoolOrName result;
	return f.CallAndReadResults(1 + f.last - f.index, result) && result.value;
}

bool CallWithObject(const LuaFunction& f, GameObject* object)
{
	LuaBoolOrName result;
	const int n = f.PushWithObject(object);
	// A call that cannot be made or whose result cannot be read counts as false, the same as a
	// false answer from the script.
	return n > 0 && f.CallAndReadResults(n, result) && result.value;
}

// Gathers the objects before anything is done with them, so the script callbacks run after the map
// enumeration has finished and not inside it.
std::vector<GameObject*> ObjectsInBox(const MOR::Box& box)
{
	std::vector<GameObject*> objects;
	MapEnumBox(
		box,
		[&](GameObject* object) {
			objects.push_back(object);
			return esContinue;
		},
		0, 0);
	return objects;
}

} // namespace

int l_WallVisibility_HideShowObjects(lua_State* L)
{
	constexpr char kName[] = "VEX::l_WallVisibility_HideShowObjects";
	MOR::Box box;
	int32_t zmin = 0, zmax = 0;
	bool hide = false, filter = false;
	LuaFunction setVisibility, isLinked, isInvisible;
	const char* error = lua_gettop(L) < 8 ? ErrInvalidArgCount : nullptr;
	if (!error)
		error = LuaReadArg(L, 1, box);
	if (!error)
		error = LuaReadArg(L, 2, zmin);
	if (!error)
		error = LuaReadArg(L, 3, zmax);
	if (!error)
		error = LuaReadArg(L, 4, hide);
	if (!error)
		error = LuaReadArg(L, 5, filter);
	if (!error)
		error = ReadWallFunction(L, 6, setVisibility);
	if (!error)
		error = ReadWallFunction(L, 7, isLinked);
	if (!error)
		error = ReadWallFunction(L, 8, isInvisible);
	if (error) {
		LuaReportArgError(L, kName, error, 1);
		return 0;
	}
	if (!IsSet(setVisibility) || !IsSet(isLinked) || !IsSet(isInvisible)) {
		LuaReportArgError(L, kName, kWallArgsRequired, 1);
		lua_pushstring(L, kWallArgsResult);
		return 1;
	}
	const Terrain* terrain = GetTerrain();
	if (!g_Realm || !terrain) {
		LuaReportArgError(L, kName, kWallNoTerrain, 1);
		return 0;
	}

	std::unordered_set<uint32_t> collections;
	for (GameObject* object : ObjectsInBox(box)) {
		if (!object->IsAlive() || !ShouldHideBehindWall(L, object))
			continue;
		// Applies to showing alone: with filter set, an object the script calls invisible is left
		// as it is instead of being shown.
		if (filter && !hide && CallWithObject(isInvisible, object))
			continue;
		const MOR::Point pos = object->GetPos();
		const int32_t z = !pos.IsValidZ() || (object->m_gameFlags & gofOnTerrain) ? terrain->GetHeight(pos) : pos.z;
		// The range is half open. With zmin 0 and zmax 700, an object at 0 is taken and one at 700
		// is not, so stacked ranges do not handle an object twice.
		if (z < zmin || z >= zmax)
			continue;
		// Members of a collection are not changed here. The root index is noted once, however many
		// pieces lie in the box, unless isLinked claims it, and the second walk handles the pieces
		// together.
		if (const uint32_t root = GetRootCollectionIdx(object)) {
			if (!CallWithInteger(isLinked, uint16_t(root)))
				collections.insert(root);
			continue;
		}
		setVisibility.CallWithObjectAndFlag(object, hide);
	}
	if (collections.empty())
		return 0;

	MOR::Box wide = box;
	wide.min.x -= kWallCollectionReachXY;
	wide.min.y -= kWallCollectionReachXY;
	wide.max.x += kWallCollectionReachXY;
	wide.max.y += kWallCollectionReachXY;
	// An invalid z stands for no height limit. Subtracting from the marker would turn it into an
	// ordinary number, so such a side is left alone.
	if (wide.min.IsValidZ())
		wide.min.z -= kWallCollectionReachZ;
	if (wide.max.IsValidZ())
		wide.max.z += kWallCollectionReachZ;
	// This walk repeats neither the wall rule nor the height test: one qualifying piece in the box
	// is enough to change the other pieces of its collection within reach.
	for (GameObject* object : ObjectsInBox(wide)) {
		if (!object->IsAlive())
			continue;
		const uint32_t root = GetRootCollectionIdx(object);
		if (root == 0)
			continue;
		const uint32_t own = object->GetCollectionIndex();
		// A nested collection can be linked on its own and is then left out, although its root is
		// being changed. The root itself was already asked about in the first walk.
		if (root != own && CallWithInteger(isLinked, uint16_t(own)))
			continue;
		if (collections.count(root))
			setVisibility.CallWithObjectAndFlag(object, hide);
	}
	return 0;
}

} // namespace VEX
