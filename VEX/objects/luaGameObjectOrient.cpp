// How objects are turned, for scripts: the angle and the axis, each where the
// object ends up once its turns are over (the stored, "final" values), where
// it is drawn at a moment of its clock ("visual"), and the object's own
// values without the objects it hangs on ("local").
#include "MOR/math/crVector.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/objects/luaGameObjectFuncs.h"
#include "VEX/values/luaValueTypes.h"

namespace VEX {

namespace {

constexpr char kGetAngleName[] = "VEX::l_GetAngle";
constexpr char kGetVisualAngleName[] = "VEX::l_GetVisualAngle";
constexpr char kGetAxisName[] = "VEX::l_GetAxis";
constexpr char kGetVisualAxisName[] = "VEX::l_GetVisualAxis";

// An angle in -10799 .. 10800: a half turn stays positive.
int32_t SignedArcMinutes(int32_t a)
{
	if (a < -21599 || a > 21599)
		a %= 21600;
	if (a > 10800)
		a -= 21600;
	else if (a <= -10800)
		a += 21600;
	return a;
}

// The object and an optional time offset (trailing nils dropped); the
// object's clock plus the offset in time.
GameObject* ReadOrientObjectAt(lua_State* L, const char* name, EFailResult fail, int& results, int32_t& time)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	int32_t dt = 0;
	if (!LuaReadArgRange<1>(L, status, 2, 1, object, dt)) {
		results = LuaFailWith(L, name, status, fail);
		return nullptr;
	}
	time = int32_t(uint32_t(object->GetObjectTime()) + uint32_t(dt));
	return object;
}

int PushAxis(lua_State* L, MOR::Point axis, bool normalize)
{
	if (normalize)
		MOR::NormalizeAxis(axis);
	LuaPushPoint(L, axis);
	return 1;
}

} // namespace

int l_GetAngle(lua_State* L)
{
	int results;
	GameObject* object = LuaReadSoleObject(L, kGetAngleName, EFailResult::Zero, results);
	if (!object)
		return results;
	lua_pushinteger(L, object->GetAngle());
	return 1;
}

int l_GetAngleLocal(lua_State* L)
{
	int results;
	GameObject* object = LuaReadSoleObject(L, kGetAngleName, EFailResult::Zero, results);
	if (!object)
		return results;
	lua_pushinteger(L, SignedArcMinutes(object->m_angle));
	return 1;
}

int l_GetVisualAngle(lua_State* L)
{
	int results;
	int32_t time;
	GameObject* object = ReadOrientObjectAt(L, kGetVisualAngleName, EFailResult::Zero, results, time);
	if (!object)
		return results;
	lua_pushinteger(L, object->GetVisualAngle(time));
	return 1;
}

int l_GetVisualAngleLocal(lua_State* L)
{
	int results;
	int32_t time;
	GameObject* object = ReadOrientObjectAt(L, kGetVisualAngleName, EFailResult::Zero, results, time);
	if (!object)
		return results;
	lua_pushinteger(L, SignedArcMinutes(object->GetAngleAt(time)));
	return 1;
}

int l_GetAxis(lua_State* L)
{
	int results;
	GameObject* object = LuaReadSoleObject(L, kGetAxisName, EFailResult::UpAxis, results);
	if (!object)
		return results;
	return PushAxis(L, object->GetFinalAxis(), true);
}

int l_GetAxisLocal(lua_State* L)
{
	int results;
	GameObject* object = LuaReadSoleObject(L, kGetAxisName, EFailResult::UpAxis, results);
	if (!object)
		return results;
	return PushAxis(L, object->GetStoredAxis(), true);
}

int l_GetVisualAxis(lua_State* L)
{
	int results;
	int32_t time;
	GameObject* object = ReadOrientObjectAt(L, kGetVisualAxisName, EFailResult::UpAxis, results, time);
	if (!object)
		return results;
	return PushAxis(L, object->GetVisualAxis(time), false);
}

int l_GetVisualAxisLocal(lua_State* L)
{
	int results;
	int32_t time;
	GameObject* object = ReadOrientObjectAt(L, kGetVisualAxisName, EFailResult::UpAxis, results, time);
	if (!object)
		return results;
	return PushAxis(L, object->GetAxisAt(time), false);
}

} // namespace VEX
