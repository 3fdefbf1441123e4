// What the object methods share beyond the argument readers of the script
// runtime: the byte argument, the triangle walks over an entity state's
// surfaces and colliders, the names of animation masks, and arrays of texts
// and of object tables pushed for scripts.
#include "VEX/entities/geEntity.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/objects/luaGameObjectFuncs.h"
#include "VEX/script/luaState.h"
#include "VEX/values/luaValueTypes.h"

namespace VEX {

namespace {

constexpr char kExpectedByte[] = "Expected 8 bit unsigned integer";
// Parents deeper than this are not followed (a chain that loops ends here).
constexpr int kMaxMaskParentDepth = 32;

void CollectMaskNamesAt(const Entity& entity, std::vector<const char*>& names, int depth)
{
	for (const Entity::AnimMask& mask : entity.m_animMasks)
		if (!mask.m_bones.empty() && !mask.m_name.IsEmpty())
			names.push_back(mask.m_name.Text());
	if (depth >= kMaxMaskParentDepth)
		return;
	for (const Entity::Parent& parent : entity.m_parents)
		if (parent.m_entity)
			CollectMaskNamesAt(*parent.m_entity, names, depth + 1);
}

} // namespace

const char* LuaReadArg(lua_State* L, int index, LuaU8& out)
{
	lua_Integer value;
	if (!LuaToIntegerIfNumber(L, index, value))
		return ErrExpectedNumber;
	if (value < 0 || value > 0xFF)
		return kExpectedByte;
	out.value = uint8_t(value);
	return nullptr;
}

bool LuaCallTriangleFunction(const LuaFunction& fn, const MOR::Point& a, const MOR::Point& b, const MOR::Point& c)
{
	lua_State* L = fn.L;
	const int extras = fn.last - fn.index;
	// The extras are copied above the arguments: the stack needs that room.
	if (!L || lua_type(L, fn.index) != LUA_TFUNCTION || !lua_checkstack(L, extras + 5))
		return false;
	LuaPushErrorHandler(L);
	lua_pushvalue(L, fn.index);
	for (const MOR::Point* corner : {&a, &b, &c})
		LuaPushPoint(L, *corner);
	for (int i = fn.index + 1; i <= fn.last; ++i)
		lua_pushvalue(L, i);
	LuaBoolOrName result;
	return fn.CallAndReadResults(3 + extras, result) && result.value;
}

void ForEachEntitySurfaceTriangle(const Entity& entity, int32_t state, int32_t type, const LuaFunction& fn)
{
	entity.EnumStateSurfaces(state, type, [&fn](const MOR::Point& a, const MOR::Point& b, const MOR::Point& c) {
		return !LuaCallTriangleFunction(fn, a, b, c);
	});
}

void ForEachEntityPlaneTriangle(const Entity& entity, int32_t state, TriangleAccumulator accumulator)
{
	entity.EnumStateSurfaces(state, 0, accumulator);
}

void CollectAnimMaskNames(const Entity& entity, std::vector<const char*>& names)
{
	CollectMaskNamesAt(entity, names, 0);
}

int PushStringArray(lua_State* L, const std::vector<const char*>& texts)
{
	lua_createtable(L, int(texts.size()), 0);
	for (size_t i = 0; i < texts.size(); ++i) {
		if (texts[i])
			lua_pushstring(L, texts[i]);
		else
			lua_pushnil(L);
		lua_rawseti(L, -2, lua_Integer(i + 1));
	}
	return 1;
}

int PushObjectTableArray(lua_State* L, const std::vector<GameObject*>& objects)
{
	lua_createtable(L, int(objects.size()), 0);
	for (size_t i = 0; i < objects.size(); ++i) {
		if (objects[i])
			PushCObject(L, objects[i]);
		else
			lua_pushnil(L);
		lua_rawseti(L, -2, lua_Integer(i + 1));
	}
	return 1;
}

GameObject* LuaReadSoleObject(lua_State* L, const char* qualifiedName, EFailResult fail, int& results)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	LuaCheckArgs(status, L, object);
	if (status.ok)
		return object;
	results = LuaFailWith(L, qualifiedName, status, fail);
	return nullptr;
}

} // namespace VEX
