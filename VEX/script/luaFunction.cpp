// Script functions passed to native code as arguments, called back with
// fixed arguments followed by the extra arguments the script passed after the
// function.
#include "VEX/objects/luaGameObject.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaCall.h"
#include "VEX/script/luaState.h"

namespace VEX {

namespace {

bool HoldsFunction(const LuaFunction& f) { return f.L && lua_type(f.L, f.index) == LUA_TFUNCTION; }

// Pushes the handler and the function; the caller pushes the fixed arguments
// and then PushExtras.
void PushHandlerAndFunction(const LuaFunction& f)
{
	LuaPushErrorHandler(f.L);
	lua_pushvalue(f.L, f.index);
}

void PushExtras(const LuaFunction& f)
{
	for (int i = f.index + 1; i <= f.last; ++i)
		lua_pushvalue(f.L, i);
}

} // namespace

int LuaFunction::PushWithObject(GameObject* object) const
{
	if (!HoldsFunction(*this))
		return 0;
	PushHandlerAndFunction(*this);
	PushCObject(L, object);
	PushExtras(*this);
	return last - index + 1;
}

bool LuaFunction::CallAndReadResults(int n, LuaBoolOrName& out) const
{
	if (!HoldsFunction(*this))
		return false;
	if (LuaCallFunction(L, "VEX::LuaFunction::CallAndReadResults", n, 1, 0) != LUA_OK) {
		lua_pop(L, 2); // the error value and the handler
		return false;
	}
	LuaReadValue(L, -1, out);
	lua_pop(L, 2); // the result and the handler
	return true;
}

bool LuaFunction::CallXYZ(LuaBoolOrName& out, int32_t x, int32_t y, int32_t z) const
{
	int n = 0;
	if (HoldsFunction(*this)) {
		PushHandlerAndFunction(*this);
		lua_pushinteger(L, x);
		lua_pushinteger(L, y);
		lua_pushinteger(L, z);
		PushExtras(*this);
		n = last - index + 3;
	}
	return CallAndReadResults(n, out);
}

bool LuaFunction::CallXY(LuaBoolOrName& out, int32_t x, int32_t y) const
{
	int n = 0;
	if (HoldsFunction(*this)) {
		PushHandlerAndFunction(*this);
		lua_pushinteger(L, x);
		lua_pushinteger(L, y);
		PushExtras(*this);
		n = last - index + 2;
	}
	return CallAndReadResults(n, out);
}

bool LuaFunction::CallWithObjectAndFlag(GameObject* object, bool flag) const
{
	int n = 0;
	if (HoldsFunction(*this)) {
		PushHandlerAndFunction(*this);
		PushCObject(L, object);
		lua_pushboolean(L, flag);
		PushExtras(*this);
		n = last - index + 2;
	}
	LuaBoolOrName result;
	return CallAndReadResults(n, result) && result.value;
}

bool LuaFunction::TestXYZ(int32_t x, int32_t y, int32_t z) const
{
	LuaBoolOrName result;
	return CallXYZ(result, x, y, z) && result.value;
}

} // namespace VEX
