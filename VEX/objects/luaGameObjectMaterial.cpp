// The per-object material parameters of the renderer, for scripts: the three
// colorization slots (colour, roughness and metallic each) and the two
// deposition-noise bytes; and the network hash fed with an object's call.
#include "VEX/objects/geNetHashLog.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/objects/luaGameObjectFuncs.h"
#include "VEX/script/luaError.h"

namespace VEX {

namespace {

constexpr char kSetColorName[] = "VEX::l_SetColor";
constexpr char kSetRoughnessName[] = "VEX::l_SetRoughness";
constexpr char kSetMetallicName[] = "VEX::l_SetMetallic";
constexpr char kGetColorName[] = "VEX::l_GetColor";
constexpr char kGetRoughnessName[] = "VEX::l_GetRoughness";
constexpr char kGetMetallicName[] = "VEX::l_GetMetallic";
constexpr char kSetDepositionNoiseName[] = "VEX::l_SetDepositionNoiseParam";
constexpr char kGetDepositionNoiseName[] = "VEX::l_GetDepositionNoiseParam";

constexpr uint32_t kColorizationBit = 1u << ComponentBit::ColorizationMaterial;
// A colour that needs no colorization record of its own.
constexpr uint32_t kNeutralColor = 0x808080;

enum class EMaterialByte { Roughness, Metallic };

uint8_t* MaterialByte(ComponentColorizationMaterial& m, EMaterialByte which, int slot)
{
	return which == EMaterialByte::Roughness ? &m.m_colors[slot][3] : &m.m_metallic[slot];
}

// Marks the object and its attaches for new visuals after a material change.
void MaterialChanged(GameObject* object)
{
	object->SetHierarchyGameFlags(gofDirtyVisuals);
	object->InvalidateVisuals(true);
}

// (obj, colour): gives the object a colorization record unless the colour is
// exactly the neutral one, then stores red, green and blue in the slot.
int SetSlotColor(lua_State* L, int slot)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	uint32_t color = 0;
	LuaCheckArgs(status, L, object, color);
	if (!status.ok)
		return LuaFailWith(L, kSetColorName, status, EFailResult::Nil);
	if (color != kNeutralColor)
		object = ChangeComponentFlags(object, kColorizationBit, L, 1);
	object->SetColorizationColor(slot, color & 0xFFFFFF);
	return 0;
}

// (obj, value): a value other than 0 gives the object a colorization record;
// the byte holds value + 128 modulo 256 and any value outside -128 .. 127
// counts as a change.
int SetMaterialByte(lua_State* L, int slot, EMaterialByte which, const char* name)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	int32_t value = 0;
	LuaCheckArgs(status, L, object, value);
	if (!status.ok)
		return LuaFailWith(L, name, status, EFailResult::Nil);
	if (value != 0)
		object = ChangeComponentFlags(object, kColorizationBit, L, 1);
	ComponentColorizationMaterial* material = object->GetComponentColorizationMaterial();
	if (!material)
		return 0;
	uint8_t* stored = MaterialByte(*material, which, slot);
	const int64_t biased = int64_t(value) + 128;
	if (*stored == biased)
		return 0;
	*stored = uint8_t(biased);
	MaterialChanged(object);
	return 0;
}

// The object alone; null after a report (nil is returned).
GameObject* ReadMaterialObject(lua_State* L, const char* name)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	LuaCheckArgs(status, L, object);
	if (status.ok)
		return object;
	LuaFailWith(L, name, status, EFailResult::Nil);
	return nullptr;
}

int GetSlotColor(lua_State* L, int slot)
{
	GameObject* object = ReadMaterialObject(L, kGetColorName);
	if (!object)
		return 1;
	const ComponentColorizationMaterial* material = object->GetComponentColorizationMaterial();
	uint32_t color = 0;
	if (material) {
		const uint8_t* rgb = material->m_colors[slot];
		color = 0xFF000000u | uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2];
	}
	lua_pushinteger(L, lua_Integer(color));
	return 1;
}

int GetMaterialByte(lua_State* L, int slot, EMaterialByte which, const char* name)
{
	GameObject* object = ReadMaterialObject(L, name);
	if (!object)
		return 1;
	ComponentColorizationMaterial* material = object->GetComponentColorizationMaterial();
	lua_pushinteger(L, material ? int32_t(*MaterialByte(*material, which, slot)) - 128 : 0);
	return 1;
}

// Deposition noise: gamma in bits 0..7 of the stored pair, frequency in 8..15.
enum class ENoiseByte { Gamma = 0, Frequency = 8 };

// (obj, value): the byte takes value & 255, the other keeps its value.
// Reports, but returns nothing in any case.
int SetNoiseByte(lua_State* L, ENoiseByte which)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	int32_t value = 0;
	LuaCheckArgs(status, L, object, value);
	if (!status.ok)
		return LuaFailWith(L, kSetDepositionNoiseName, status, EFailResult::Nothing);
	const uint32_t noise = object->GetDepositionNoise();
	int32_t gamma = int32_t(noise & 0xFF), frequency = int32_t(noise >> 8 & 0xFF);
	(which == ENoiseByte::Gamma ? gamma : frequency) = value & 0xFF;
	object->SetDepositionNoise(gamma, frequency);
	return 0;
}

int GetNoiseByte(lua_State* L, ENoiseByte which)
{
	GameObject* object = ReadMaterialObject(L, kGetDepositionNoiseName);
	if (!object)
		return 1;
	lua_pushinteger(L, object->GetDepositionNoise() >> int(which) & 0xFF);
	return 1;
}

// The call's values into the sync hash when the first is a synchronised
// object; then the last value is returned. Nothing is reported.
int FeedNetHash(lua_State* L, bool withStack)
{
	const GameObject* object = LuaToLiveGameObject(LuaToCObject(L, 1));
	if (!object || !(object->m_gameFlags & gofSyncObject))
		return 0;
	NetHashArguments(L, withStack);
	lua_pushvalue(L, lua_gettop(L));
	return 1;
}

} // namespace

int l_SetColor1(lua_State* L) { return SetSlotColor(L, 0); }
int l_SetColor2(lua_State* L) { return SetSlotColor(L, 1); }
int l_SetColor3(lua_State* L) { return SetSlotColor(L, 2); }
int l_SetRoughness1(lua_State* L) { return SetMaterialByte(L, 0, EMaterialByte::Roughness, kSetRoughnessName); }
int l_SetRoughness2(lua_State* L) { return SetMaterialByte(L, 1, EMaterialByte::Roughness, kSetRoughnessName); }
int l_SetRoughness3(lua_State* L) { return SetMaterialByte(L, 2, EMaterialByte::Roughness, kSetRoughnessName); }
int l_SetMetallic1(lua_State* L) { return SetMaterialByte(L, 0, EMaterialByte::Metallic, kSetMetallicName); }
int l_SetMetallic2(lua_State* L) { return SetMaterialByte(L, 1, EMaterialByte::Metallic, kSetMetallicName); }
int l_SetMetallic3(lua_State* L) { return SetMaterialByte(L, 2, EMaterialByte::Metallic, kSetMetallicName); }
int l_GetColor1(lua_State* L) { return GetSlotColor(L, 0); }
int l_GetColor2(lua_State* L) { return GetSlotColor(L, 1); }
int l_GetColor3(lua_State* L) { return GetSlotColor(L, 2); }
int l_GetRoughness1(lua_State* L) { return GetMaterialByte(L, 0, EMaterialByte::Roughness, kGetRoughnessName); }
int l_GetRoughness2(lua_State* L) { return GetMaterialByte(L, 1, EMaterialByte::Roughness, kGetRoughnessName); }
int l_GetRoughness3(lua_State* L) { return GetMaterialByte(L, 2, EMaterialByte::Roughness, kGetRoughnessName); }
int l_GetMetallic1(lua_State* L) { return GetMaterialByte(L, 0, EMaterialByte::Metallic, kGetMetallicName); }
int l_GetMetallic2(lua_State* L) { return GetMaterialByte(L, 1, EMaterialByte::Metallic, kGetMetallicName); }
int l_GetMetallic3(lua_State* L) { return GetMaterialByte(L, 2, EMaterialByte::Metallic, kGetMetallicName); }
int l_SetDepositionNoiseGamma(lua_State* L) { return SetNoiseByte(L, ENoiseByte::Gamma); }
int l_SetDepositionNoiseFreq(lua_State* L) { return SetNoiseByte(L, ENoiseByte::Frequency); }
int l_GetDepositionNoiseGamma(lua_State* L) { return GetNoiseByte(L, ENoiseByte::Gamma); }
int l_GetDepositionNoiseFreq(lua_State* L) { return GetNoiseByte(L, ENoiseByte::Frequency); }
int l_NetUpdateObjectHash(lua_State* L) { return FeedNetHash(L, true); }
int l_NetUpdateObjectHashNoStack(lua_State* L) { return FeedNetHash(L, false); }

} // namespace VEX
