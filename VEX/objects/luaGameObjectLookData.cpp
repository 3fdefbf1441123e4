// An object's custom data for scripts: fifteen 32-bit slots that hold
// integers or script strings, and one interned name that is also the
// object's particle system; and the queries of the particles the renderer
// runs for it.
//
// A string slot holds the 32-bit offset of the string's bytes in the script
// heap, which the renderer and the getter read without calling into
// scripts. So that the offset never names freed memory, the stored value is
// pinned: a registry table keeps it per (object, slot) until the slot is
// written again or the object is destroyed.
#include <algorithm>
#include <span>

#include "BT/frame/btRenderObj.h"
#include "BT/particles/btParticles.h"
#include "MOR/core/appRegistry.h"
#include "VEX/objects/geClass.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectServices.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/objects/luaGameObjectFuncs.h"
#include "VEX/script/appConsole.h"
#include "VEX/script/luaAlloc.h"
#include "VEX/script/luaState.h"
#include "VEX/serial/luaPStr.h"

namespace VEX {

CustomSlotWrittenFn g_CustomSlotWritten = nullptr;

namespace {

constexpr char kSetCustomDataName[] = "VEX::l_SetCustomData";
constexpr char kGetCustomDataName[] = "VEX::l_GetCustomData";
constexpr char kSetCustomStringName[] = "VEX::l_SetCustomString";
constexpr char kGetCustomStringName[] = "VEX::l_GetCustomString";
constexpr char kHasCustomDataName[] = "VEX::l_HasCustomData";
constexpr char kAddCustomDataName[] = "VEX::l_AddCustomData";
constexpr char kGetParticlesName[] = "VEX::l_ObjGetParticlesName";
constexpr char kSetParticlesName[] = "VEX::l_ObjSetParticlesName";
constexpr char kStopEmittersName[] = "VEX::l_StopEmitters";
constexpr char kHasParticlesName[] = "VEX::l_HasParticles";
constexpr char kGetNumParticlesName[] = "VEX::l_GetNumParticles";
constexpr char kHasRenderObjectName[] = "VEX::l_HasRenderObject";
constexpr char kGetFrameMarkName[] = "VEX::l_ObjGetFrameMark";

constexpr char kSlotOutOfRange[] = "idx >= 0 && idx < ARRAY_LEN(pCCD->m_dwCustom)";
constexpr char kCustomNotAPStr[] = "pstr";
constexpr char kCustomNoText[] = "str";
constexpr char kCustomNoOffset[] = "op";

constexpr uint32_t kCustomDataBit = 1u << ComponentBit::CustomData;
constexpr int kCustomSlots = 15;

constexpr uint64_t SlotSet(int slot) { return uint64_t(1) << (1 + slot); }
constexpr uint64_t SlotIsString(int slot) { return uint64_t(1) << (16 + slot); }
constexpr uint64_t SlotIsPStr(int slot) { return ComponentCustomData::PStrKind(slot); }

// --- The pins of stored strings ---------------------------------------------------------------

// The registry key of the pin table: object record (light userdata) -> a
// table of slot + 1 -> the pinned string or pstr.
const char s_pinTableKey = 0;

// Pushes the pin table, made on first use when create is set; false (with
// nothing pushed) when there is none.
bool PushPinTable(lua_State* L, bool create)
{
	if (lua_rawgetp(L, LUA_REGISTRYINDEX, &s_pinTableKey) == LUA_TTABLE)
		return true;
	lua_pop(L, 1);
	if (!create)
		return false;
	lua_newtable(L);
	lua_pushvalue(L, -1);
	lua_rawsetp(L, LUA_REGISTRYINDEX, &s_pinTableKey);
	return true;
}

// Pins the value at the stack index for the object's slot; a nil value
// releases the slot's pin.
void PinSlot(lua_State* L, GameObject* object, int slot, int value)
{
	value = lua_absindex(L, value);
	const bool release = lua_isnil(L, value);
	if (!PushPinTable(L, !release))
		return;
	if (lua_rawgetp(L, -1, object) != LUA_TTABLE) {
		lua_pop(L, 1);
		if (release) {
			lua_pop(L, 1);
			return;
		}
		lua_newtable(L);
		lua_pushvalue(L, -1);
		lua_rawsetp(L, -3, object);
	}
	lua_pushvalue(L, value);
	lua_rawseti(L, -2, slot + 1);
	lua_pop(L, 2);
}

// Moves or drops (replacement null) an object's pins.
void MovePins(GameObject* old, GameObject* replacement)
{
	lua_State* L = GetMainLuaState();
	if (!L || !lua_checkstack(L, 4))
		return;
	const int top = lua_gettop(L);
	if (PushPinTable(L, false) && lua_rawgetp(L, -1, old) == LUA_TTABLE) {
		if (replacement) {
			lua_pushvalue(L, -1);
			lua_rawsetp(L, top + 1, replacement);
		}
		lua_pushnil(L);
		lua_rawsetp(L, top + 1, old);
	}
	lua_settop(L, top);
}

void ReleasePins(GameObject* object) { MovePins(object, nullptr); }

const bool s_pinHandlersRegistered = [] {
	RegisterObjectReplaceHandler("luaGameObjectLookData", MovePins);
	ObjectDoneCallbacks.Add("luaGameObjectLookData", ReleasePins);
	return true;
}();

// --- Helpers ----------------------------------------------------------------------------------

// The object given the CustomData record; null, after the console line
// "%s should inherit ComponentCustomData to use <what>", when it cannot
// have one.
ComponentCustomData* AddCustomDataRecord(lua_State* L, GameObject*& object, const char* what)
{
	object = ChangeComponentFlags(object, kCustomDataBit, L, 1);
	ComponentCustomData* data = object->GetComponentCustomData();
	if (!data)
		ConsolePrintf("%s should inherit ComponentCustomData to use %s", object->GetClassName().Text(), what);
	return data;
}

// The particle render object of the object, null for none or another kind.
BT::ParRenderObj* FindParRenderObj(const GameObject* object)
{
	return BT::AsParRenderObj(FindRenderObj(object));
}

// The definition an argument names: a game object's particle system (the
// empty name without CustomData) or a system name; data is the object's
// record when it has one.
const BT::ParticleSystemDef* FindDefOfArg(lua_State* L, const ComponentCustomData*& data)
{
	data = nullptr;
	MOR::StrID name;
	if (GameObject* object = LuaToLiveGameObject(LuaToCObject(L, 1))) {
		const CStaticClass* cls = object->GetStaticClass();
		data = object->GetComponentCustomData();
		if (data && cls && (cls->m_classFlags & cfParticles))
			name = data->m_string;
	} else if (lua_type(L, 1) == LUA_TSTRING) {
		size_t length = 0;
		const char* text = lua_tolstring(L, 1, &length);
		name = MOR::StrID(text, int64_t(length));
	}
	return BT::FindParticleSystemDef(name);
}

} // namespace

// --- Custom data ------------------------------------------------------------------------------

void DropCustomDataPins(GameObject* object) { ReleasePins(object); }

const char* StoreCustomDataSlot(lua_State* L, GameObject* object, ComponentCustomData& data, int slot, int valueIndex)
{
	valueIndex = lua_absindex(L, valueIndex);
	uint32_t value = 0;
	uint64_t kinds = SlotSet(slot);
	const char* bytes = nullptr;
	size_t byteCount = 0;
	const int type = lua_type(L, valueIndex);
	if (type == LUA_TUSERDATA) {
		const LuaPStr* pstr = lua_topstr(L, valueIndex);
		if (!pstr)
			return kCustomNotAPStr;
		value = LuaHeapOffset(pstr);
		kinds |= SlotIsString(slot) | SlotIsPStr(slot);
		bytes = pstr->m_pData ? pstr->m_pData : "";
		byteCount = pstr->m_pData ? size_t(std::max(pstr->m_nLength, 0)) : 0;
	} else if (type == LUA_TSTRING) {
		size_t length = 0;
		const char* text = LuaToStringOrPStr(L, valueIndex, &length);
		if (!text)
			return kCustomNoText;
		value = LuaHeapOffset(text);
		kinds |= SlotIsString(slot);
		bytes = text;
		byteCount = length;
	} else {
		lua_Integer number = 0;
		if (!LuaToIntegerIfNumber(L, valueIndex, number))
			number = 0;
		value = uint32_t(uint64_t(number));
	}
	const bool isString = kinds & SlotIsString(slot);
	if (isString && value == 0)
		return kCustomNoOffset;
	// Pin before the slot names the string; drop an old pin only when there
	// can be one.
	if (isString)
		PinSlot(L, object, slot, valueIndex);
	else if (data.m_kinds & SlotIsString(slot)) {
		lua_pushnil(L);
		PinSlot(L, object, slot, -1);
		lua_pop(L, 1);
	}
	// The render-side copy of the string is made before the slot's bit says
	// it was written: a frame task that sees the bit must find the copy.
	if (g_CustomSlotWritten)
		g_CustomSlotWritten(object, slot, bytes, byteCount);
	data.m_dwCustom[slot] = value;
	data.m_kinds = (data.m_kinds & ~(SlotIsString(slot) | SlotIsPStr(slot))) | kinds;
	return nullptr;
}


int l_HasCustomData(lua_State* L)
{
	int results = 0;
	const GameObject* object = LuaReadSoleObject(L, kHasCustomDataName, EFailResult::False, results);
	if (!object)
		return results;
	lua_pushboolean(L, object->GetComponentCustomData() != nullptr);
	return 1;
}

int l_AddCustomData(lua_State* L)
{
	int results = 0;
	GameObject* object = LuaReadSoleObject(L, kAddCustomDataName, EFailResult::False, results);
	if (!object)
		return results;
	// The console names the string setter, as scripts have always seen it.
	AddCustomDataRecord(L, object, "AddCustomString");
	return 0;
}

// _SetCustomData(obj, slot, value): an integer, a string or a pstr into the
// slot. A first argument that is no live object does nothing, silently.
int l_SetCustomData(lua_State* L)
{
	GameObject* object = LuaToLiveGameObject(LuaToCObject(L, 1));
	if (!object)
		return 0;
	lua_Integer slotArg = 0;
	if (!LuaToIntegerIfNumber(L, 2, slotArg))
		slotArg = 0;
	ComponentCustomData* data = AddCustomDataRecord(L, object, "SetCustomData");
	if (!data)
		return 0;
	if (slotArg < 0 || slotArg >= kCustomSlots)
		return LuaFailWith(L, kSetCustomDataName, kSlotOutOfRange, EFailResult::Nil);
	if (const char* error = StoreCustomDataSlot(L, object, *data, int(slotArg), 3))
		return LuaFailWith(L, kSetCustomDataName, error, EFailResult::Nil);
	return 0;
}

// _GetCustomData(obj, slot): an integer, or a copy of the string the slot
// names.
int l_GetCustomData(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	int32_t slot = 0;
	LuaCheckArgs(status, L, object, slot);
	if (!status.ok)
		return LuaFailWith(L, kGetCustomDataName, status, EFailResult::Nil);
	const ComponentCustomData* data = object->GetComponentCustomData();
	if (!data)
		ConsolePrintf("%s should inherit ComponentCustomData to use GetCustomData", object->GetClassName().Text());
	if (!data || slot < 0 || slot >= kCustomSlots) {
		lua_pushinteger(L, 0);
		return 1;
	}
	const uint32_t value = data->m_dwCustom[slot];
	if (!(data->m_kinds & SlotIsString(slot))) {
		lua_pushinteger(L, lua_Integer(value));
		return 1;
	}
	const char* at = LuaHeapPointer(value);
	if (!at) {
		lua_pushliteral(L, "");
	} else if (data->m_kinds & SlotIsPStr(slot)) {
		const auto* pstr = reinterpret_cast<const LuaPStr*>(at);
		if (pstr->m_pData && pstr->m_nLength > 0)
			lua_pushlstring(L, pstr->m_pData, size_t(pstr->m_nLength));
		else
			lua_pushliteral(L, "");
	} else {
		lua_pushstring(L, at);
	}
	return 1;
}

int l_SetCustomString(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	MOR::StrID name;
	LuaCheckArgs(status, L, object, name);
	if (!status.ok)
		return LuaFailWith(L, kSetCustomStringName, status, EFailResult::Nil);
	if (ComponentCustomData* data = AddCustomDataRecord(L, object, "SetCustomString")) {
		data->m_string = name;
		data->m_kinds |= 1;
	}
	return 0;
}

int l_GetCustomString(lua_State* L)
{
	int results = 0;
	const GameObject* object = LuaReadSoleObject(L, kGetCustomStringName, EFailResult::Nil, results);
	if (!object)
		return results;
	const ComponentCustomData* data = object->GetComponentCustomData();
	if (!data) {
		ConsolePrintf("%s should inherit ComponentCustomData to use GetCustomString", object->GetClassName().Text());
		lua_pushliteral(L, "");
		return 1;
	}
	lua_pushstring(L, data->m_string.Text());
	return 1;
}

int l_ObjGetParticlesName(lua_State* L)
{
	int results = 0;
	const GameObject* object = LuaReadSoleObject(L, kGetParticlesName, EFailResult::Nil, results);
	if (!object)
		return results;
	const CStaticClass* cls = object->GetStaticClass();
	const ComponentCustomData* data = object->GetComponentCustomData();
	const MOR::StrID name = data && cls && (cls->m_classFlags & cfParticles) ? data->m_string : MOR::StrID::empty;
	lua_pushstring(L, name.Text());
	return 1;
}

// (obj, [name]): true when the system was set (or cleared by the empty name).
int l_ObjSetParticlesName(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	MOR::StrID name;
	if (!LuaReadArgRange<1>(L, status, 2, 1, object, name))
		return LuaFailWith(L, kSetParticlesName, status, EFailResult::Nil);
	lua_pushboolean(L, object->SetParSystem(name));
	return 1;
}

// --- Particles and render objects ---------------------------------------------------------

int l_StopEmitters(lua_State* L)
{
	int results = 0;
	GameObject* object = LuaReadSoleObject(L, kStopEmittersName, EFailResult::Nil, results);
	if (!object)
		return results;
	if (BT::ParRenderObj* particles = FindParRenderObj(object))
		particles->StopEmitting();
	object->SetParSystem(MOR::StrID::empty);
	return 0;
}

int l_HasParticles(lua_State* L)
{
	int results = 0;
	const GameObject* object = LuaReadSoleObject(L, kHasParticlesName, EFailResult::False, results);
	if (!object)
		return results;
	const BT::ParRenderObj* particles = FindParRenderObj(object);
	lua_pushboolean(L, particles && particles->GetNumParticles() > 0);
	return 1;
}

int l_GetNumParticles(lua_State* L)
{
	int results = 0;
	const GameObject* object = LuaReadSoleObject(L, kGetNumParticlesName, EFailResult::False, results);
	if (!object)
		return results;
	const BT::ParRenderObj* particles = FindParRenderObj(object);
	lua_pushinteger(L, particles ? lua_Integer(particles->GetNumParticles()) : 0);
	return 1;
}

int l_IsParticleSystemEternal(lua_State* L)
{
	const ComponentCustomData* data;
	const BT::ParticleSystemDef* def = FindDefOfArg(L, data);
	bool eternal = false;
	if (def)
		eternal = data ? def->IsEternal(data->m_dwCustom) : bool(def->m_flags & BT::ParticleSystemDef::kEternal);
	lua_pushboolean(L, eternal);
	return 1;
}

int l_IsParticleSystemVanishing(lua_State* L)
{
	const ComponentCustomData* data;
	const BT::ParticleSystemDef* def = FindDefOfArg(L, data);
	lua_pushboolean(L, def && (def->m_flags & BT::ParticleSystemDef::kVanishing));
	return 1;
}

int l_GetParticleSystemDuration(lua_State* L)
{
	const ComponentCustomData* data;
	const BT::ParticleSystemDef* def = FindDefOfArg(L, data);
	int32_t duration = 0;
	if (def)
		duration = data ? def->GetDuration(data->m_dwCustom) : def->m_duration;
	lua_pushinteger(L, duration);
	return 1;
}

// (obj, true): marks the object's particles important; there is no way
// back. Bad arguments do nothing, silently.
int l_SetImportantParticles(lua_State* L)
{
	if (lua_gettop(L) != 2)
		return 0;
	GameObject* object = LuaToLiveGameObject(LuaToCObject(L, 1));
	bool important = false;
	if (!object || LuaReadArg(L, 2, important))
		return 0;
	if (ComponentCustomData* data = object->GetComponentCustomData(); data && important)
		data->m_dwCustom[0] |= 0x80000000u;
	return 0;
}

int l_HasRenderObject(lua_State* L)
{
	int results = 0;
	const GameObject* object = LuaReadSoleObject(L, kHasRenderObjectName, EFailResult::False, results);
	if (!object)
		return results;
	lua_pushboolean(L, object->GetRenderObject() != 0);
	return 1;
}

int l_ObjGetFrameMark(lua_State* L)
{
	int results = 0;
	const GameObject* object = LuaReadSoleObject(L, kGetFrameMarkName, EFailResult::Zero, results);
	if (!object)
		return results;
	const BT::RenderObj* render = FindRenderObj(object);
	lua_pushinteger(L, render ? render->GetFrameMark() : 0);
	return 1;
}

} // namespace VEX
