// Object validity, attachment hierarchy and the machine-independent orders
// of objects; copying and re-classing; the detail-class switches.
#include <algorithm>
#include <cstring>

#include "MOR/core/crHash.h"
#include "VEX/entities/geEntity.h"
#include "VEX/objects/geClass.h"
#include "VEX/objects/geMap.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectServices.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/objects/luaGameObjectFuncs.h"
#include "VEX/script/luaGameValues.h"

namespace VEX {

namespace {

// The live object under a table's true field, read raw; null for anything
// else (a dead record, a value that is no table).
GameObject* LiveRecordAt(lua_State* L, int index)
{
	void* record = LuaToCObject(L, index);
	if (!IsArenaRecord(record) || !static_cast<GameObject*>(record)->IsAlive())
		return nullptr;
	return static_cast<GameObject*>(record);
}

// Walks the elements 1 .. #list of a list until valid(element) is `stop`;
// whether it stopped. A value that is no table holds no element.
bool AnyElementIs(lua_State* L, bool stop)
{
	if (lua_type(L, 1) != LUA_TTABLE)
		return false;
	const lua_Integer n = lua_Integer(lua_rawlen(L, 1));
	for (lua_Integer i = 1; i <= n; ++i) {
		lua_rawgeti(L, 1, i);
		const bool valid = LiveRecordAt(L, -1) != nullptr;
		lua_pop(L, 1);
		if (valid == stop)
			return true;
	}
	return false;
}

// The next object up the attachment chain; null at an object with efRoot or
// without a parent.
GameObject* ParentOf(const GameObject* object)
{
	return object->m_enumFlags & efRoot ? nullptr : object->GetParent();
}

template <class T>
int CompareValues(T a, T b)
{
	return a < b ? -1 : b < a ? 1 : 0;
}

int CompareTexts(const char* a, const char* b)
{
	const int c = std::strcmp(a, b); // compares unsigned bytes
	return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// The order of ObjectCompare: stored position, angle, scale, radius, state,
// axis, enum and game flags, then class and entity names.
int CompareObjects(const GameObject& a, const GameObject& b)
{
	const Entity* ea = a.GetEntity();
	const Entity* eb = b.GetEntity();
	const int steps[] = {
		CompareValues(a.m_pos.x, b.m_pos.x),
		CompareValues(a.m_pos.y, b.m_pos.y),
		CompareValues(a.m_pos.z, b.m_pos.z),
		CompareValues(a.m_angle, b.m_angle),
		CompareValues(a.GetScale(), b.GetScale()),
		CompareValues(a.m_radius, b.m_radius),
		CompareValues(a.GetState(), b.GetState()),
		CompareValues(a.m_axis[0], b.m_axis[0]),
		CompareValues(a.m_axis[1], b.m_axis[1]),
		CompareValues(a.m_axis[2], b.m_axis[2]),
		CompareValues(a.m_enumFlags, b.m_enumFlags),
		CompareValues(a.m_gameFlags, b.m_gameFlags),
	};
	for (int step : steps)
		if (step)
			return step;
	if (const int c = CompareTexts(a.GetClassName().Text(), b.GetClassName().Text()))
		return c;
	return CompareTexts(ea ? ea->m_name.Text() : "", eb ? eb->m_name.Text() : "");
}

// The byte that picks which optional and eye-candy objects stay: the low
// byte of the hash of the object's position key and class name id, the same
// on every machine.
uint8_t DetailHashByte(const GameObject& object)
{
	const MOR::Point key = object.GetSurfacePos();
	const uint32_t bytes[4] = {uint32_t(key.x), uint32_t(key.y), uint32_t(key.z), object.GetClassName().m_id};
	return uint8_t(MOR::HashXXH64::Of(bytes, sizeof bytes));
}

// The lights' custom-data flag that keeps an optional light shown.
constexpr uint64_t kKeepLightShown = 0x800;

} // namespace

int l_IsValid(lua_State* L)
{
	lua_pushboolean(L, LiveRecordAt(L, 1) != nullptr);
	return 1;
}

int l_AllValid(lua_State* L)
{
	lua_pushboolean(L, lua_type(L, 1) == LUA_TTABLE && !AnyElementIs(L, false));
	return 1;
}

int l_AnyValid(lua_State* L)
{
	lua_pushboolean(L, AnyElementIs(L, true));
	return 1;
}

int l_GetTopmostParent(lua_State* L)
{
	static constexpr char kName[] = "VEX::l_GetTopmostParent";
	void* record = LuaToCObject(L, 1);
	GameObject* object = IsArenaRecord(record) ? static_cast<GameObject*>(record) : nullptr;
	MOR::StrID className;
	const bool byClass = !lua_isnoneornil(L, 2);
	if (byClass) {
		if (lua_type(L, 2) != LUA_TSTRING || lua_rawlen(L, 2) == 0)
			return LuaFailWith(L, kName, "strClass", EFailResult::Nothing);
		className = MOR::StrID(lua_tostring(L, 2), int64_t(lua_rawlen(L, 2)));
	}
	GameObject* found = object;
	if (object) {
		GameObject* match = nullptr;
		for (GameObject* o = object; o; o = ParentOf(o)) {
			found = o;
			if (byClass && o->IsKindOfAny({&className, 1}))
				match = o;
		}
		if (byClass)
			found = match;
	}
	if (!found || found == object)
		lua_pushvalue(L, 1);
	else
		PushCObject(L, found);
	return 1;
}

int l_MortonXYPosCompare(lua_State* L)
{
	static constexpr char kName[] = "VEX::l_MortonXYPosCompare";
	LuaArgsStatus status;
	GameObject *a, *b;
	LuaCheckArgs(status, L, a, b);
	if (!status.ok)
		return LuaFailWith(L, kName, status, EFailResult::Zero);
	const MOR::Point ka = a->GetSurfacePos(), kb = b->GetSurfacePos();
	lua_pushinteger(L, a == b || ka == kb ? 0 : MortonXYLess(ka, kb) ? -1 : 1);
	return 1;
}

int l_ObjectCompare(lua_State* L)
{
	static constexpr char kName[] = "VEX::l_ObjectCompare";
	LuaArgsStatus status;
	GameObject *a, *b;
	LuaCheckArgs(status, L, a, b);
	if (!status.ok)
		return LuaFailWith(L, kName, status, EFailResult::Zero);
	lua_pushinteger(L, a == b ? 0 : CompareObjects(*a, *b));
	return 1;
}

int l_Clone(lua_State* L)
{
	static constexpr char kName[] = "VEX::l_Clone";
	LuaArgsStatus status;
	GameObject* object;
	MOR::StrID className;
	if (!LuaReadArgRange<1>(L, status, 2, 1, object, className))
		return LuaFailWith(L, kName, status, EFailResult::Nothing);
	PushCObject(L, object->Clone(className, L));
	return 1;
}

int l_ChangeClass(lua_State* L)
{
	static constexpr char kName[] = "VEX::l_ChangeClass";
	LuaArgsStatus status;
	GameObject* object;
	MOR::StrID className;
	if (!LuaReadArgRange<1>(L, status, 2, 1, object, className))
		return LuaFailWith(L, kName, status, EFailResult::Nothing);
	const uint32_t classIndex = className.IsEmpty() ? 0 : CStaticClass::IndexOf(className);
	if (!classIndex)
		return 0;
	CallChangeClassMeta(L, object, className);
	// The hook may have given the object components (a new record) or
	// destroyed it.
	object = LuaToLiveGameObject(LuaToCObject(L, 1));
	if (object)
		object->m_classIndex = uint16_t(classIndex);
	return 0;
}

int l_ObjEssentialCheck(lua_State* L)
{
	static constexpr char kName[] = "VEX::l_ObjEssentialCheck";
	LuaArgsStatus status;
	GameObject* object;
	LuaCheckArgs(status, L, object);
	if (!status.ok)
		return LuaFailWith(L, kName, status, EFailResult::Nothing);
	bool boxed = false;
	if (const Entity* entity = object->GetEntity()) {
		const MOR::Box& box = entity->m_surfacesBox;
		boxed = box.min.x < box.max.x && box.min.y < box.max.y && (!box.HasZ() || box.min.z < box.max.z);
	}
	lua_pushboolean(L, !(boxed && (object->m_enumFlags & (efApplyToGrids | efCollision))));
	return 1;
}

int l_HideObjectsByDetailClass(lua_State* L)
{
	static constexpr char kName[] = "VEX::l_HideObjectsByDetailClass";
	LuaArgsStatus status;
	int32_t optional, essential, eyeCandy;
	bool keepLights = false;
	if (!LuaReadArgRange<1>(L, status, 4, 3, optional, essential, eyeCandy, keepLights))
		return LuaFailWith(L, kName, status, EFailResult::Nothing);
	(void)essential; // essential objects always stay as they are
	const int32_t optionalLimit = std::clamp(optional, 0, 100) * 255 / 100;
	const int32_t eyeCandyLimit = std::clamp(eyeCandy, 0, 100) * 255 / 100;
	static const MOR::StrID editorVisible("EditorVisibleObject");
	static const MOR::StrID lights[] = {MOR::StrID("PointLight"), MOR::StrID("SpotLight")};
	if (!MapGridExists())
		return 0;

	auto decide = [&](GameObject* object) {
		const uint64_t detail = object->m_gameFlags & gofDetailClassMask;
		if (detail == gofDetailClassEssential)
			return esContinue;
		const uint8_t hash = DetailHashByte(*object);
		const bool light = object->IsKindOfAny(lights);
		if (keepLights && light)
			return esContinue;
		bool hide = false;
		if (detail == gofDetailClassOptional) {
			const ComponentCustomData* data = object->GetComponentCustomData();
			const bool keptLight = light && data && (data->m_kinds & kKeepLightShown);
			hide = !keptLight && hash > optionalLimit;
		} else if (detail == gofDetailClassEyeCandy) {
			hide = hash > eyeCandyLimit;
		}
		if (hide)
			object->ClearHierarchyEnumFlags(efVisible);
		else if (EditorActive.m_value || !object->IsKindOfAny({&editorVisible, 1}))
			object->SetHierarchyEnumFlags(efVisible);
		return esContinue;
	};
	PassEditSuspension suspension;
	MapOutsideCell().Enum(decide, efAlive, efAlive);
	const MapGrid& grid = GetMapGrid();
	for (int32_t i = 0, n = grid.width * grid.height; i < n && grid.cells; ++i)
		grid.cells[i].Enum(decide, efAlive, efAlive);
	return 0;
}

} // namespace VEX
