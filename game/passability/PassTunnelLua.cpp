// The "PassTunnel" module's script functions: the slab tunnel rebuild, stair
// step heights, the slab pass data and the two obstacle tests.
#include <cstdint>

#include "MOR/core/appRegistry.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectSurfaces.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/values/luaValueTypes.h"
#include "VEX/world/geVoxelGrid.h"
#include "game/passability/PassSlabLua.h"
#include "game/passability/PassTunnel.h"
#include "game/tactics/GameSpecificUnits.h"
#include "lua/luaCore.h"

namespace VEX {

using MOR::nInvalidZ;
using MOR::Point;

namespace {

// Turns script arguments into calls to the tunnel rebuild, the stair map and the collision tests,
// and pushes the answers back. Bad arguments are reported as errors by the rebuild and the two
// stair queries, while both pass checks simply answer false. CheckPassCapsule accepts two argument
// layouts and tries them in turn, collecting either one in CapsuleArgs. In CheckHeroPassLine
// kUnset marks a coordinate that was not given, whereas nInvalidZ as a height asks for the terrain
// height.
constexpr int32_t kUnset = int32_t(0x80000000);

// The argument count without trailing nils (CheckPassCapsule).
int CountArgs(lua_State* L)
{
	// Options passed as trailing nils count as absent and keep their defaults. A nil with a real
	// value after it is still counted.
	int count = lua_gettop(L);
	while (count > 0 && lua_isnil(L, count))
		--count;
	return count;
}

int l_RebuildSlabTunnels(lua_State* L)
{
	constexpr char kName[] = "VEX::l_RebuildSlabTunnels";
	const MOR::Box* box = nullptr;
	// No argument or nil leaves box null, which selects the whole map; a value of another type is
	// an error.
	if (!lua_isnoneornil(L, 1) && !(box = LuaToBox(L, 1))) {
		LuaReportArgError(L, kName, kPassTunnelExpectedBox, 1);
		return 0;
	}
	if (IsRebuildingSlabTunnels()) {
		LuaReportArgError(L, kName, kPassTunnelBusy, 1);
		return 0;
	}
	// The rebuild calls back into scripts, so it works on its own copy of the box, whatever
	// becomes of the argument meanwhile.
	const MOR::Box copy = box ? *box : MOR::Box{};
	RebuildSlabTunnels(L, box ? &copy : nullptr);
	return 0;
}

int l_GetStairsStepZ(lua_State* L)
{
	GameObject* stair = nullptr;
	if (const char* error = LuaGetExactArgs(L, stair)) {
		LuaReportArgError(L, "VEX::l_GetStairsStepZ", error, 1);
		return 0;
	}
	lua_pushinteger(L, GetStairsStepZ(stair));
	return 1;
}

int l_GetSlabPassC(lua_State* L)
{
	Point p;
	if (const char* error = LuaGetExactArgs(L, p)) {
		LuaReportArgError(L, "VEX::l_GetSlabPassDataC", error, 1);
		return 0;
	}
	GameObject* object = GetSlabPassData().Find(p);
	// Without a live object at exactly this position the script gets no values, not an error.
	if (!object)
		return 0;
	const int32_t z = IsObjKindOf(object, g_ClassStairSlab) ? GetStairsStepZ(object) : FindVoxelStepZ(p, nullptr, false);
	lua_pushinteger(L, z);
	PushCObject(L, object);
	return 2;
}

// A coordinate of CheckHeroPassLine: a number or numeric text as an integer,
// else fallback.
int32_t Coordinate(lua_State* L, int index, int32_t fallback)
{
	lua_Integer v = 0;
	return LuaToIntegerOrText(L, index, v) ? int32_t(v) : fallback;
}

int l_CheckHeroPassLine(lua_State* L)
{
	Point p1, p2;
	// The point form applies only to exactly two arguments that both convert; everything else is
	// read as up to six separate coordinates.
	const Point* a = lua_gettop(L) == 2 ? LuaToPoint(L, 1) : nullptr;
	const Point* b = a ? LuaToPoint(L, 2) : nullptr;
	if (a && b) {
		p1 = *a;
		p2 = *b;
	} else {
		p1 = {Coordinate(L, 1, kUnset), Coordinate(L, 2, kUnset), Coordinate(L, 3, kUnset)};
		// Only the last height may be left out, so five numbers are enough and the second end then
		// stands on the terrain. Any other gap stays kUnset and makes the answer false.
		p2 = {Coordinate(L, 4, kUnset), Coordinate(L, 5, kUnset), Coordinate(L, 6, nInvalidZ)};
	}
	const Terrain* terrain = GetTerrain();
	bool free = false;
	if (terrain && p1.x != kUnset && p1.y != kUnset && p1.z != kUnset && p2.x != kUnset && p2.y != kUnset &&
		p2.z != kUnset) {
		// Heights must be resolved before CheckPassLine, which does arithmetic on z.
		for (Point* p : {&p1, &p2})
			if (p->z == nInvalidZ)
				p->z = terrain->GetHeight(*p);
		free = CheckPassLine(p1, p2, int32_t(PassSpheroidWidth.m_value), int32_t(PassSpheroidHeight.m_value),
							 int32_t(PassSpheroidCollisionOffsetZ.m_value));
	}
	lua_pushboolean(L, free);
	return 1;
}

// The capsule of CheckPassCapsule and its options.
struct CapsuleArgs {
	// Scripts must pass false explicitly to count invisible obstacles as well, since visibleOnly
	// starts true.
	Point centre;
	Point halfAxis{kUnset, kUnset, kUnset};
	int32_t radius = 0;
	GameObject* ignore = nullptr;
	uint32_t mask = 0;
	bool visibleOnly = true;
};

bool ReadNumber(lua_State* L, int index, int32_t& out)
{
	// out is written only on success, so a failed read leaves the default in place.
	lua_Integer v = 0;
	if (!LuaToIntegerIfNumber(L, index, v))
		return false;
	out = int32_t(v);
	return true;
}

// The object, mask and visible-only flag from index on, those present.
bool ReadCapsuleOptions(lua_State* L, int index, int count, CapsuleArgs& out)
{
	if (count >= index && !(out.ignore = LuaToGameObjectArg(L, index)))
		return false;
	int32_t mask = 0;
	if (count >= index + 1) {
		if (!ReadNumber(L, index + 1, mask))
			return false;
		out.mask = uint32_t(mask);
	}
	if (count >= index + 2) {
		// Other types are refused because lua_toboolean would read even the number 0 as true.
		if (!lua_isboolean(L, index + 2) && !lua_isnil(L, index + 2))
			return false;
		out.visibleOnly = lua_toboolean(L, index + 2);
	}
	return true;
}

bool ReadPointCapsule(lua_State* L, int count, CapsuleArgs& out)
{
	const Point* centre = count >= 3 ? LuaToPoint(L, 1) : nullptr;
	const Point* axis = centre ? LuaToPoint(L, 2) : nullptr;
	// A null axis also covers too few arguments and a first argument that is no point.
	if (!axis || !ReadNumber(L, 3, out.radius))
		return false;
	out.centre = *centre;
	out.halfAxis = *axis;
	return ReadCapsuleOptions(L, 4, count, out);
}

bool ReadNumberCapsule(lua_State* L, int count, CapsuleArgs& out)
{
	if (!ReadNumber(L, 1, out.centre.x) || !ReadNumber(L, 2, out.centre.y) || !ReadNumber(L, 3, out.centre.z))
		return false;
	// Arguments 4 to 7 are optional in order: with five arguments only x and y of the half axis
	// are read. The options start at 8.
	int32_t* const rest[4] = {&out.halfAxis.x, &out.halfAxis.y, &out.halfAxis.z, &out.radius};
	for (int i = 0; i < 4; ++i)
		if (count >= 4 + i && !ReadNumber(L, 4 + i, *rest[i]))
			return false;
	return ReadCapsuleOptions(L, 8, count, out);
}

int l_CheckPassCapsule(lua_State* L)
{
	const int count = CountArgs(L);
	CapsuleArgs args;
	bool free = false;
	// The defaults are restored between the attempts because a failed point form may already have
	// stored values: two points, 100 and a bad object leave 100 in radius. If both forms fail,
	// free stays false.
	if (ReadPointCapsule(L, count, args) || (args = CapsuleArgs{}, ReadNumberCapsule(L, count, args)))
		free = !IsCapsuleBlocked(args.centre, args.halfAxis, args.radius, args.ignore, args.mask, args.visibleOnly);
	lua_pushboolean(L, free);
	return 1;
}

constexpr luaL_Reg kPassTunnelFunctions[] = {
	{"RebuildSlabTunnels", l_RebuildSlabTunnels}, {"GetStairsStepZ", l_GetStairsStepZ},
	{"GetSlabPassC", l_GetSlabPassC},			  {"CheckHeroPassLine", l_CheckHeroPassLine},
	{"CheckPassCapsule", l_CheckPassCapsule},
};

void RegisterPassTunnel(lua_State* L)
{
	// lua_register makes each function a global, so these names share one namespace with all
	// script globals.
	for (const luaL_Reg& f : kPassTunnelFunctions)
		lua_register(L, f.name, f.func);
}

LuaModuleRegistration s_passTunnelRegistration("PassTunnel", RegisterPassTunnel);

} // namespace

} // namespace VEX
