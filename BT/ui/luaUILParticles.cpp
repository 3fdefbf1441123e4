// The UI particle functions of the scripts' table UIL: placing, drawing,
// stopping, asking after, feeding and deleting particle systems shown inside
// the UI, and the light direction of UI particles.
#include "BT/ui/luaUIL.h"

#include <algorithm>
#include <atomic>

#include "BT/frame/btRenderObj.h"
#include "BT/ui/btUILParticles.h"
#include "BT/ui/btUILRender.h"
#include "BT/ui/luaUILDraw.h"
#include "MOR/math/crRenderMath.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectComponents.h"
#include "VEX/objects/geObjectServices.h"
#include "VEX/objects/luaGameObjectFuncs.h"
#include "VEX/script/appConsole.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "lua.hpp"

namespace VEX {

namespace UIL = BT::UIL;

namespace {

constexpr char kSlotOutOfRange[] = "idx >= 0 && idx < ARRAY_LEN(pCCD->m_dwCustom)";
constexpr int kCustomSlots = 15;
constexpr uint32_t kParVanishing = 0x10;

int ParticlesReportNil(lua_State* L, const char* name, const char* message)
{
	LuaReportArgError(L, name, message, 1);
	lua_pushnil(L);
	return 1;
}

// The one id argument; null after the report of a bad call.
bool ReadParticlesId(lua_State* L, const char* name, int32_t& id)
{
	LuaArgsStatus status;
	LuaCheckArgs(status, L, id);
	if (!status.ok)
		ParticlesReportNil(L, name, status.Text());
	return status.ok;
}

BT::ParRenderObj* ParticlesOf(GameObject* object)
{
	return object ? BT::AsParRenderObj(FindRenderObj(object)) : nullptr;
}

} // namespace

int l_uilPlaceUIParticles(lua_State* L)
{
	LuaArgsStatus status;
	MOR::StrID name;
	LuaCheckArgs(status, L, name);
	if (!status.ok)
		return ParticlesReportNil(L, "VEX::l_uilPlaceUIParticles", status.Text());
	lua_pushinteger(L, UIL::PlaceUIParticles(name));
	return 1;
}

int l_uilDeleteUIParticles(lua_State* L)
{
	int32_t id = 0;
	if (!ReadParticlesId(L, "VEX::l_uilDeleteUIParticles", id))
		return 1;
	UIL::DeleteUIParticles(id);
	return 0;
}

int l_uilStopEmitters(lua_State* L)
{
	int32_t id = 0;
	if (!ReadParticlesId(L, "VEX::l_uilStopEmitters", id))
		return 1;
	GameObject* object = UIL::FindUIParticles(id);
	if (!object)
		return 0;
	// The live particles run on; no new ones are born.
	if (BT::ParRenderObj* particles = ParticlesOf(object))
		particles->StopEmitting();
	object->SetParSystem(MOR::StrID::empty);
	return 0;
}

int l_uilHasParticles(lua_State* L)
{
	int32_t id = 0;
	if (!ReadParticlesId(L, "VEX::l_uilHasParticles", id))
		return 1;
	const BT::ParRenderObj* particles = ParticlesOf(UIL::FindUIParticles(id));
	lua_pushboolean(L, particles && particles->GetNumParticles() > 0);
	return 1;
}

int l_uilShouldWaitForUIParticles(lua_State* L)
{
	int32_t id = 0;
	if (!ReadParticlesId(L, "VEX::l_uilShouldWaitForUIParticles", id))
		return 1;
	const BT::ParRenderObj* particles = ParticlesOf(UIL::FindUIParticles(id));
	lua_pushboolean(L, particles && !(particles->m_flags & kParVanishing));
	return 1;
}

// UIParticleSetCustomDataString(id, index, value): an integer, string or pstr
// into the custom-data word, after which the system is built anew with it.
int l_uilUIParticleSetCustomDataString(lua_State* L)
{
	constexpr const char* kName = "VEX::l_uilUIParticleSetCustomDataString";
	lua_Integer id = 0, index = 0;
	// An id or index that is no number names no system.
	if (!LuaToIntegerIfNumber(L, 1, id) || !LuaToIntegerIfNumber(L, 2, index) || id != lua_Integer(int32_t(id)))
		return 0;
	GameObject* object = UIL::FindUIParticles(int32_t(id));
	if (!object)
		return 0;
	ComponentCustomData* data = object->GetComponentCustomData();
	if (!data) {
		ConsolePrintf("%s should inherit ComponentCustomData to use SetCustomData", object->GetClassName().Text());
		return 0;
	}
	if (index < 0 || index >= kCustomSlots)
		return ParticlesReportNil(L, kName, kSlotOutOfRange);
	const int type = lua_type(L, 3);
	if (type == LUA_TUSERDATA || type == LUA_TSTRING || type == LUA_TNUMBER)
		if (const char* error = StoreCustomDataSlot(L, object, *data, int(index), 3))
			return ParticlesReportNil(L, kName, error);
	// The render side makes a new particle render object with the new data.
	std::atomic_ref<uint32_t>(object->m_renderObject).exchange(0);
	return 0;
}

int l_uilSetSunDir(lua_State* L)
{
	constexpr const char* kName = "VEX::l_uilSetSunDir";
	float azimuth = 0, elevation = 0;
	const char* error = lua_gettop(L) != 2 ? ErrInvalidArgCount : LuaReadValue(L, 1, azimuth);
	if (!error)
		error = LuaReadValue(L, 2, elevation);
	if (error)
		return ParticlesReportNil(L, kName, error);
	constexpr float kRadiansPerDegree = float(0.017453292519943295);
	const MOR::Pointf dir = MOR::DirFromAzimuthElevation(std::clamp(azimuth, 0.0f, 360.0f) * kRadiansPerDegree,
														 std::clamp(elevation, -180.0f, 180.0f) * kRadiansPerDegree);
	UIL::UILightDir[0] = dir.x;
	UIL::UILightDir[1] = dir.y;
	UIL::UILightDir[2] = dir.z;
	return 0;
}

// DrawParticles(id [, point [, scaleX, scaleY [, rotation]]]): one record;
// any id is taken, the render side skips those it does not know.
int l_uilDrawParticles(lua_State* L)
{
	constexpr const char* kName = "VEX::l_uilDrawParticles";
	const int count = lua_gettop(L);
	if (count != 1 && count != 2 && count != 4 && count != 5) {
		LuaReportError(L, "Invalid arguments", 1);
		return 0;
	}
	UIL::UIParticles record;
	record.pos = {0, 0, MOR::nInvalidZ};
	int32_t scaleX = 1000, scaleY = 1000, rotation = 0;
	const char* error = LuaReadArg(L, 1, record.system);
	if (!error && count >= 2)
		error = LuaReadArg(L, 2, record.pos);
	if (!error && count >= 4)
		error = LuaReadArg(L, 3, scaleX);
	if (!error && count >= 4)
		error = LuaReadArg(L, 4, scaleY);
	if (!error && count == 5)
		error = LuaReadArg(L, 5, rotation);
	if (error)
		return ParticlesReportNil(L, kName, error);
	record.scale = {scaleX, scaleY, MOR::nInvalidZ};
	record.rotation = UILAngle(rotation);
	UIL::BuildStream.Append(UIL::rtParticles, record);
	UIL::BuildStream.m_hasUIParticles = true;
	return 0;
}

} // namespace VEX
