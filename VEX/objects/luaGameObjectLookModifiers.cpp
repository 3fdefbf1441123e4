// Per-object modifiers of the look that scripts set and the renderer
// applies: the colour modifier with its two extra channels (which can fade
// and spread to the attaches), skew, the clip plane, the special
// orientation mode and mirroring. The values are stored on the object;
// skew, clip plane and special orientation in its ExtraTransform record.
// The four wind parameters belong to an entity state, shared by every
// object of the entity.
#include "VEX/entities/geEntity.h"
#include "VEX/entities/luaEntity.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectServices.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/objects/luaGameObjectFuncs.h"
#include "VEX/script/luaError.h"

namespace VEX {

// A 16-bit signed argument ("Expected 16 bit signed integer" outside). Kept
// outside the file's anonymous namespace: in a unity unit an overload there
// would hide the shared readers from the other files' anonymous namespaces.
struct LookS16 {
	int16_t value = 0;
};
const char* LuaReadArg(lua_State* L, int index, LookS16& out) { return LuaReadValue(L, index, out.value); }

namespace {

constexpr char kNegativeColor[] = "Negative numbers are not valid input.";
constexpr char kModeRange[] = "nMode >= 0 && nMode < soEnumCount";

constexpr uint32_t kExtraTransformBit = 1u << ComponentBit::ExtraTransform;
constexpr uint32_t kModifierInterpolationBit = 1u << ComponentBit::Interpolation;
constexpr int32_t kSpecialOrientationModes = 12;
constexpr int32_t kZOffsetMode = 7;
constexpr int32_t kSatGamma = 128;

// The colour modifier on the object at its clock, interpolated over time
// ms; recursive: then on every attach, depth first, each at its own clock.
// index: the stack index of the object's table (0: none).
void ApplyColorModifier(lua_State* L, GameObject* object, uint64_t color, int32_t time, bool recursive, int index)
{
	if (time != 0 && !object->GetComponentInterpolation())
		object = ChangeComponentFlags(object, kModifierInterpolationBit, L, index);
	object->SetColorModifier(color, object->GetObjectTime(), time);
	// The children are walked from the record the component change returned.
	if (recursive)
		object->ForEachChild([&](GameObject* child) { ApplyColorModifier(L, child, color, time, true, 0); });
}

// The ExtraTransform record to store non-zero values in: null (nothing to
// do) when every value is 0 and the object has none.
ComponentExtraTransform* ExtraTransformFor(lua_State* L, GameObject*& object, bool allZero)
{
	if (allZero && !object->GetComponentExtraTransform())
		return nullptr;
	object = ChangeComponentFlags(object, kExtraTransformBit, L, 1);
	return object->GetComponentExtraTransform();
}

// Stores skew x and/or y (null: kept) and rebuilds the colliders.
void StoreSkew(lua_State* L, GameObject* object, const int16_t* x, const int16_t* y)
{
	const bool allZero = (!x || *x == 0) && (!y || *y == 0);
	ComponentExtraTransform* extra = ExtraTransformFor(L, object, allZero);
	if (!extra)
		return;
	if (x)
		extra->m_skewX = *x;
	if (y)
		extra->m_skewY = *y;
	object->SetGameFlags(gofDirtyTransform);
	ObjectGeometry().UpdateCollider(object, -1);
}

int SetSkewAxis(lua_State* L, const char* name, bool xAxis)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	LookS16 value;
	LuaCheckArgs(status, L, object, value);
	if (!status.ok)
		return LuaFailWith(L, name, status, EFailResult::Nil);
	StoreSkew(L, object, xAxis ? &value.value : nullptr, xAxis ? nullptr : &value.value);
	return 0;
}

int GetSkewAxis(lua_State* L, const char* name, bool xAxis)
{
	int results = 0;
	const GameObject* object = LuaReadSoleObject(L, name, EFailResult::Nil, results);
	if (!object)
		return results;
	const ComponentExtraTransform* extra = object->GetComponentExtraTransform();
	lua_pushinteger(L, extra ? (xAxis ? extra->m_skewX : extra->m_skewY) : 0);
	return 1;
}

} // namespace

// (obj, colour, time, [recursive]) when argument 3 is a number, else
// (obj, colour, [recursive]).
int l_SetColorModifier(lua_State* L)
{
	static constexpr char kName[] = "VEX::l_SetColorModifier";
	LuaArgsStatus status;
	GameObject* object = nullptr;
	int64_t color = 0;
	int32_t time = 0;
	bool recursive = false;
	const bool timed = lua_type(L, 3) == LUA_TNUMBER;
	const bool read = timed ? LuaReadArgRange<1>(L, status, 4, 3, object, color, time, recursive)
							: LuaReadArgRange<1>(L, status, 3, 2, object, color, recursive);
	if (!read)
		return LuaFailWith(L, kName, status, EFailResult::Nothing);
	if (color < 0) {
		if (uint64_t(color) >> 32 == 0xFFFFFFFFu)
			color = int64_t(uint64_t(color) & 0xFFFFFFFFu);
		else
			LuaReportError(L, kNegativeColor, 1); // and the colour is used as given
	}
	ApplyColorModifier(L, object, uint64_t(color), time, recursive, 1);
	return 0;
}

int l_GetColorModifier(lua_State* L)
{
	int results = 0;
	GameObject* object = LuaReadSoleObject(L, "VEX::l_GetColorModifier", EFailResult::Zero, results);
	if (!object)
		return results;
	lua_pushinteger(L, lua_Integer(object->GetColorModifier(object->GetObjectTime())));
	return 1;
}

// Whatever its arguments; its setter does nothing.
int l_GetSatGamma(lua_State* L)
{
	lua_pushinteger(L, kSatGamma);
	return 1;
}

int l_SetSkew(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	LookS16 x, y;
	LuaCheckArgs(status, L, object, x, y);
	if (!status.ok)
		return LuaFailWith(L, "VEX::l_SetSkew", status, EFailResult::Nil);
	StoreSkew(L, object, &x.value, &y.value);
	return 0;
}

int l_SetSkewX(lua_State* L) { return SetSkewAxis(L, "VEX::l_SetSkewX", true); }
int l_SetSkewY(lua_State* L) { return SetSkewAxis(L, "VEX::l_SetSkewY", false); }
int l_GetSkewX(lua_State* L) { return GetSkewAxis(L, "VEX::l_GetSkewX", true); }
int l_GetSkewY(lua_State* L) { return GetSkewAxis(L, "VEX::l_GetSkewY", false); }

int l_GetSkew(lua_State* L)
{
	int results = 0;
	const GameObject* object = LuaReadSoleObject(L, "VEX::l_GetSkew", EFailResult::Nil, results);
	if (!object)
		return results;
	const ComponentExtraTransform* extra = object->GetComponentExtraTransform();
	lua_pushinteger(L, extra ? extra->m_skewX : 0);
	lua_pushinteger(L, extra ? extra->m_skewY : 0);
	return 2;
}

// (obj, [plane]): a packed plane; none clears it.
int l_SetClipPlane(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	int64_t plane = 0;
	if (!LuaReadArgRange<1>(L, status, 2, 1, object, plane))
		return LuaFailWith(L, "VEX::l_SetClipPlane", status, EFailResult::Nil);
	ComponentExtraTransform* extra = ExtraTransformFor(L, object, plane == 0);
	if (!extra)
		return 0;
	extra->m_clipPlane = uint64_t(plane);
	object->SetGameFlags(gofDirtyTransform | gofDirtyVisuals);
	return 0;
}

int l_GetClipPlane(lua_State* L)
{
	int results = 0;
	const GameObject* object = LuaReadSoleObject(L, "VEX::l_GetClipPlane", EFailResult::Nil, results);
	if (!object)
		return results;
	const ComponentExtraTransform* extra = object->GetComponentExtraTransform();
	lua_pushinteger(L, extra ? lua_Integer(extra->m_clipPlane) : 0);
	return 1;
}

// (obj, [mode], [parameter]).
int l_SetSpecialOrientation(lua_State* L)
{
	static constexpr char kName[] = "VEX::l_SetSpecialOrientation";
	LuaArgsStatus status;
	GameObject* object = nullptr;
	int32_t mode = 0, parameter = 0;
	if (!LuaReadArgRange<1>(L, status, 3, 1, object, mode, parameter))
		return LuaFailWith(L, kName, status, EFailResult::Nil);
	if (mode < 0 || mode >= kSpecialOrientationModes)
		return LuaFailWith(L, kName, kModeRange, EFailResult::Nil);
	ComponentExtraTransform* extra = ExtraTransformFor(L, object, mode == 0 && parameter == 0);
	if (!extra)
		return 0;
	extra->m_specialOrientation = mode == 0 ? 0 : uint32_t(mode) | uint32_t(parameter) << 8;
	object->SetGameFlags(mode == kZOffsetMode ? gofDirtyTransform | gofDirtyVisuals : gofDirtyTransform);
	return 0;
}

int l_GetSpecialOrientation(lua_State* L)
{
	int results = 0;
	const GameObject* object = LuaReadSoleObject(L, "VEX::l_GetSpecialOrientation", EFailResult::Nil, results);
	if (!object)
		return results;
	const ComponentExtraTransform* extra = object->GetComponentExtraTransform();
	const uint32_t value = extra ? extra->m_specialOrientation : 0;
	lua_pushinteger(L, value & 0xFF);
	lua_pushinteger(L, int32_t(value) >> 8);
	return 2;
}

int l_GetMirrored(lua_State* L)
{
	int results = 0;
	const GameObject* object = LuaReadSoleObject(L, "VEX::l_GetMirrored", EFailResult::False, results);
	if (!object)
		return results;
	lua_pushboolean(L, (object->m_gameFlags & gofMirrored) != 0);
	return 1;
}

int l_SetMirrored(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	bool mirrored = false;
	LuaCheckArgs(status, L, object, mirrored);
	if (!status.ok)
		return LuaFailWith(L, "VEX::l_SetMirrored", status, EFailResult::Nil);
	object->SetMirrored(mirrored);
	return 0;
}

int l_GetWorldMirrored(lua_State* L)
{
	int results = 0;
	const GameObject* object = LuaReadSoleObject(L, "VEX::l_GetWorldMirrored", EFailResult::False, results);
	if (!object)
		return results;
	lua_pushboolean(L, object->GetWorldMirrored());
	return 1;
}

namespace {

// The state record of the index, or state 0's for a state the entity does
// not have; null for an unknown entity.
Entity::State* WindState(MOR::StrID name, int32_t state)
{
	const Entity* entity = FindEntity(name);
	if (!entity)
		return nullptr;
	Entity::State* record = state >= 0 ? entity->GetState(state, true) : nullptr;
	return record ? record : entity->GetState(0, true);
}

} // namespace

// (entity, [state]): the state's four wind parameters.
int l_GetEntityWindParams(lua_State* L)
{
	LuaArgsStatus status;
	MOR::StrID name;
	StateIdx state;
	if (!LuaReadArgRange<1>(L, status, 2, 1, name, state))
		return LuaFailWith(L, "VEX::l_GetEntityWindParams", status, EFailResult::Nil);
	const Entity::State* record = WindState(name, state.value);
	if (!record)
		return 0;
	for (const int32_t value : record->m_windParams)
		lua_pushinteger(L, value);
	return int(record->m_windParams.size());
}

// (entity, state, four parameters).
int l_SetEntityWindParams(lua_State* L)
{
	LuaArgsStatus status;
	MOR::StrID name;
	StateIdx state;
	int32_t a = 0, b = 0, c = 0, d = 0;
	LuaCheckArgs(status, L, name, state, a, b, c, d);
	if (!status.ok)
		return LuaFailWith(L, "VEX::l_SetEntityWindParams", status, EFailResult::Nil);
	if (Entity::State* record = WindState(name, state.value))
		record->m_windParams = {a, b, c, d};
	return 0;
}

} // namespace VEX
