// How an object looks, for scripts, without changing its entity: opacity,
// self-illumination, the three colorization materials with their palette
// and sort priority, the deposition layer, contour outlines, the flip-book
// frame animation, hair parameters and a few switches. The values live in
// the header, in the CustomData record (whose slots these are views onto)
// and in the ColorizationMaterial record; setters that change what is drawn
// set gofDirtyVisuals so that the renderer picks the change up.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "MOR/images/crDataFormat.h"
#include "MOR/images/crPixelConvert.h"
#include "MOR/math/crTrig.h"
#include "VEX/entities/geEntity.h"
#include "VEX/entities/luaEntity.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/objects/luaGameObjectFuncs.h"
#include "VEX/values/luaValueTypes.h"

namespace VEX {

namespace {

// These bits are what ChangeComponentFlags is given when a setter needs its record to be there.
// That call hands back an object pointer which replaces the caller's own, so later steps must use
// the returned one.
constexpr uint32_t kLookCustomDataBit = 1u << ComponentBit::CustomData;
constexpr uint32_t kLookColorizationBit = 1u << ComponentBit::ColorizationMaterial;

// Slots of the CustomData record that the looks are views onto.
constexpr int kHairSlot = 0;
// Deposition and frame animation both use slots 3 to 5, so writing one look overwrites what the
// other would read from the same record.
constexpr int kDepositionScaleSlot = 3, kDepositionAxisSlot = 4, kDepositionFadeSlot = 5;
constexpr int kFrameStartSlot = 3, kFramePhaseSlot = 4, kFrameCurveSlot = 5, kFrameSpeedSlot = 6;
constexpr int kContourSlot = 10;
// The speed is a signed 13-bit number in the low bits of slot 6, so it runs from -4096 to 4095;
// FrameSpeed extends the sign, turning 0x1FFF into -1. The playback order sits just above it, in
// bits 13 and 14.
constexpr uint32_t kFrameSpeedMask = 0x1FFF;
constexpr uint32_t kFrameOrderShift = 13;
// Both bytes are 127, which is the bias itself, so this is x = 0 and y = 0: an axis pointing
// straight up.
constexpr uint32_t kNeutralAxis = 0x7F7F;
constexpr int32_t kAxisLength = 127;

// The sort priority and the construction state share the byte m_modes: bits 0 to 2 hold the
// priority biased by 4, bits 3 and 4 the state. A setter for one has to keep the other's bits.
constexpr uint8_t kSortPriorityMask = 0x7;
constexpr uint8_t kConstructionMask = 0x18;
constexpr uint32_t kDefaultMaterialColor = 0xFFC8C8C8;
constexpr char kDefaultPalette[] = "Default colors";

constexpr char kMaterialIndexRange[] = "index >= 1 && index <= 3";
constexpr char kContourIdRange[] = "contourOuterID > 0";
constexpr char kHairExpectedTable[] = "Expected table";

// The position in the list is the value of the entity's render fact, so the order must match it.
// Entry 0 also serves as the answer for a missing entity or a value out of range.
constexpr const char* kDepositionSupportNames[] = {"none", "terraintype", "terrainchunk", "all"};
constexpr const char* kDistortionSupportNames[] = {"disabled", "enabled", "runtime"};

// Slot n is marked by bit n + 1 of m_kinds, for example slot 3 by bit 4 (value 16).
constexpr uint64_t LookSlotSet(int slot) { return uint64_t(1) << (1 + slot); }

// One-byte deposition fields: the slot, the bit offset and the value read
// when the byte is 0 (nothing stored).
struct DepositionByte {
	int slot;
	int shift;
	// Stored bytes hold the value plus 1, so a byte of 0 is free to mean "not set" and this value
	// is given in its place.
	int32_t fallback;
};
// SetDepositionByteArg tells these descriptors apart by address, not by content, so callers must
// pass these very objects and not a copy.
constexpr DepositionByte kDepositionScale{kDepositionScaleSlot, 24, 10};
constexpr DepositionByte kFadeCurve{kDepositionAxisSlot, 16, 10};
constexpr DepositionByte kFadeStart{kDepositionFadeSlot, 0, 40};
constexpr DepositionByte kFadeEnd{kDepositionFadeSlot, 8, 60};
constexpr DepositionByte kAlphaStart{kDepositionFadeSlot, 16, 40};
constexpr DepositionByte kAlphaEnd{kDepositionFadeSlot, 24, 60};

int32_t ReadDepositionByte(const ComponentCustomData& data, const DepositionByte& field)
{
	// A byte of 41 reads as 40 and a byte of 1 as 0. The largest value that can be held is 254,
	// from byte 255.
	const uint32_t byte = data.m_dwCustom[field.slot] >> field.shift & 0xFF;
	return byte ? int32_t(byte) - 1 : field.fallback;
}

// (obj, value): the pair of the object and an integer; null after a report.
GameObject* ReadObjectAndInt(lua_State* L, const char* name, EFailResult fail, int32_t& value, int& results)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	LuaCheckArgs(status, L, object, value);
	if (status.ok)
		return object;
	// The caller returns this count to Lua as it stands. On success results is left untouched, so
	// it means something only when the returned pointer is null.
	results = LuaFailWith(L, name, status, fail);
	return nullptr;
}

// The entity of an argument: an entity name for a number or a string, else
// an object's entity (null for none or a bad argument, which is not
// reported).
const Entity* EntityOfArg(lua_State* L, int index)
{
	const int type = lua_type(L, index);
	if (type == LUA_TNUMBER || type == LUA_TSTRING) {
		size_t length = 0;
		// lua_tolstring converts a number to a string in place, so a numeric argument is a string
		// on the stack from here on. The text stays valid while that stack entry does.
		const char* text = lua_tolstring(L, index, &length);
		return FindEntity(MOR::StrID(text, int64_t(length)));
	}
	const GameObject* object = LuaToLiveGameObject(LuaToCObject(L, index));
	return object ? object->GetEntity() : nullptr;
}

// The entity of the only argument, read by the game-value reader (which
// logs its own failure); null otherwise.
const Entity* ReadSupportEntity(lua_State* L)
{
	Entity* entity = nullptr;
	// LuaReadValue gives a true result on failure. A wrong argument count ends here too, without a
	// report from this function, and the callers then answer with the first name of their list.
	if (lua_gettop(L) != 1 || LuaReadValue(L, 1, entity))
		return nullptr;
	return entity;
}

int PushSupportName(lua_State* L, int32_t value, std::span<const char* const> names)
{
	// The sign is tested before the cast to size_t, as a negative value would otherwise turn into
	// a huge index. With four names, 3 gives "all", while 4 and -1 give "none".
	lua_pushstring(L, names[value >= 0 && size_t(value) < names.size() ? size_t(value) : 0]);
	return 1;
}

// --- Deposition bindings --------------------------------------------------------------------

// (obj, value) of a one-byte field: value + 1 stored, the slot marked as set.
int SetDepositionByteArg(lua_State* L, const char* name, const DepositionByte& field, EFailResult fail)
{
	int32_t value = 0;
	int results = 0;
	GameObject* object = ReadObjectAndInt(L, name, fail, value, results);
	if (!object)
		return results;
	// The record is not created here: without one the call leaves the object as it is, and the
	// script gets no error.
	ComponentCustomData* data = object->GetComponentCustomData();
	if (!data)
		return 0;
	// The object's fade and alpha setters take their whole group at once, so the new value is
	// joined with what the other members read now. Setting the fade start to 20 on empty slots
	// calls SetDepositionFade(20, 60, 10), which passes the fallbacks on as real values.
	auto group = [&](const DepositionByte& member) {
		return &member == &field ? value : ReadDepositionByte(*data, member);
	};
	// The scale has no group and is written directly into the top byte of its slot.
	if (&field == &kDepositionScale) {
		uint32_t& slot = data->m_dwCustom[field.slot];
		// The low 24 bits of the slot are kept. A scale of 10 stores 11; 255 wraps to a byte of 0
		// and so reads back as the fallback 10, as does -1.
		slot = (slot & 0x00FFFFFF) | uint32_t((value + 1) & 0xFF) << 24;
		data->m_kinds |= LookSlotSet(field.slot);
		object->SetHierarchyGameFlags(gofDirtyVisuals);
	} else if (field.slot == kDepositionFadeSlot && field.shift >= 16) {
		// The slot and shift pick the pair: bits 16 and up of slot 5 are the two alpha bytes, the
		// lower half holds fade start and end.
		object->SetDepositionAlpha(group(kAlphaStart), group(kAlphaEnd));
	} else {
		// Fade start, fade end and the curve go together although the curve lives in the axis
		// slot, above the two axis bytes.
		object->SetDepositionFade(group(kFadeStart), group(kFadeEnd), group(kFadeCurve));
	}
	return 0;
}

// (obj): the field's value; 0 without the record unless noRecord is given.
int GetDepositionByteArg(lua_State* L, const char* name, const DepositionByte& field, int32_t noRecord)
{
	int results = 0;
	const GameObject* object = LuaReadSoleObject(L, name, EFailResult::Nil, results);
	if (!object)
		return results;
	const ComponentCustomData* data = object->GetComponentCustomData();
	// A missing record and an empty byte are different cases: the first gives noRecord, the second
	// the field's fallback. The scale, for example, reads 0 without a record but 10 from a record
	// where it was not set.
	lua_pushinteger(L, data ? ReadDepositionByte(*data, field) : noRecord);
	return 1;
}

// --- Frame animation ------------------------------------------------------------------------

int32_t FrameSpeed(uint32_t word) { return int32_t(word << 19) >> 19; }

// The record's frame-animation slots, or null: the getters' and setters'
// common first step.
ComponentCustomData* FrameAnimationRecord(GameObject* object) { return object->GetComponentCustomData(); }

void MarkFrameSlots(ComponentCustomData& data, GameObject* object)
{
	// All four slots are marked even when the caller wrote just one of them. For slots 3 to 6
	// these are bits 4 to 7 of m_kinds.
	data.m_kinds |= LookSlotSet(kFrameStartSlot) | LookSlotSet(kFramePhaseSlot) | LookSlotSet(kFrameCurveSlot) |
					LookSlotSet(kFrameSpeedSlot);
	object->SetGameFlags(gofDirtyVisuals);
}

// --- Colorization ---------------------------------------------------------------------------

// Reads a material index 1 .. 3 at the stack position into slot 0 .. 2;
// false after the report.
bool ReadMaterialSlot(lua_State* L, const char* name, int32_t index, int& slot)
{
	if (index < 1 || index > 3) {
		// The result count of the report is dropped here; both callers return 1 for it. Another
		// EFailResult would need those returns changed as well.
		LuaFailWith(L, name, kMaterialIndexRange, EFailResult::Nil);
		return false;
	}
	slot = index - 1;
	return true;
}

// --- Contours -------------------------------------------------------------------------------

// Sets or clears the bits of slot 10 (occlude: bit 0; an id: bit id), then
// keeps gofContourOuter in step. remaining: whether an outer id is left when
// clearing, as the caller decides it.
void ChangeContour(lua_State* L, GameObject* object, bool on, uint32_t bits, bool occlude)
{
	// Without a record there is nothing to clear, and leaving here keeps a clearing call from
	// adding a record for no use.
	if (!on && !object->GetComponentCustomData())
		return;
	object = ChangeComponentFlags(object, kLookCustomDataBit, L, 1);
	ComponentCustomData* data = object->GetComponentCustomData();
	if (!data)
		return;
	uint32_t& slot = data->m_dwCustom[kContourSlot];
	// The occlude form looks at the ids as they were before the change.
	const bool idsBefore = (slot >> 1 & 0x3FFFFFFF) != 0;
	slot = on ? slot | bits : slot & ~bits;
	// The slot counts as set after a clearing too, even if its value is now 0.
	data->m_kinds |= LookSlotSet(kContourSlot);
	if (on) {
		object->SetGameFlags(gofContourOuter | gofDirtyVisuals);
		return;
	}
	// The mask covers bits 1 to 30, the ids, and leaves out bit 0 and bit 31. With bit 0 and id 3
	// set (slot 9), clearing id 3 leaves 1 and the flag stays; clearing bit 0 next leaves 0 and
	// the flag goes. The occlude form changes bit 0 alone, so its ids are the same before and
	// after.
	const bool ids = occlude ? idsBefore : (slot >> 1 & 0x3FFFFFFF) != 0;
	if (!ids && !(slot & 1))
		object->ClearGameFlags(gofContourOuter);
	object->SetGameFlags(gofDirtyVisuals);
}

// Unlinks the render objects of the object and of its attaches, depth first.
void DropRenderObjects(GameObject* object)
{
	object->UnlinkRenderObject();
	// The children are visited through the same function, so attaches of attaches are reached at
	// any depth.
	object->ForEachChild([](GameObject* child) { DropRenderObjects(child); });
}

} // namespace

// --- Deposition ---------------------------------------------------------------------------

int l_SetDepositionType(lua_State* L)
{
	static constexpr char kName[] = "VEX::l_SetDepositionType";
	LuaArgsStatus status;
	GameObject* object = nullptr;
	const char* name = nullptr;
	LuaCheckArgs(status, L, object, name);
	if (!status.ok)
		return LuaFailWith(L, kName, status, EFailResult::Nothing);
	// An empty name and the exact spelling "None" both mean clearing; the comparison is case
	// sensitive, so "none" is handled as a type name.
	const bool clearing = !*name || !std::strcmp(name, "None");
	if (clearing && !object->GetComponentCustomData())
		return 0;
	// The record is asked for only when a type is being set. A clearing call reaches this point
	// only if the record already exists.
	if (!clearing)
		object = ChangeComponentFlags(object, kLookCustomDataBit, L, 1);
	object->SetDepositionType(name);
	return 0;
}

int l_GetDepositionType(lua_State* L)
{
	int results = 0;
	const GameObject* object = LuaReadSoleObject(L, "VEX::l_GetDepositionType", EFailResult::Nil, results);
	if (!object)
		return results;
	const ComponentCustomData* data = object->GetComponentCustomData();
	// The record's string is given as the deposition type only while gofDeposition is set on the
	// object; otherwise the script gets an empty string, not nil.
	lua_pushstring(L, data && (object->m_gameFlags & gofDeposition) ? data->m_string.Text() : "");
	return 1;
}

int l_SetDepositionScale(lua_State* L)
{
	return SetDepositionByteArg(L, "VEX::l_SetDepositionScale", kDepositionScale, EFailResult::Nothing);
}
int l_SetDepositionFadeStart(lua_State* L)
{
	return SetDepositionByteArg(L, "VEX::l_SetDepositionFadeStart", kFadeStart, EFailResult::Nothing);
}
int l_SetDepositionFadeEnd(lua_State* L)
{
	return SetDepositionByteArg(L, "VEX::l_SetDepositionFadeEnd", kFadeEnd, EFailResult::Nothing);
}
int l_SetDepositionFadeCurve(lua_State* L)
{
	// A bad argument is reported with the Nil form here, where the other one-byte deposition
	// setters use Nothing.
	return SetDepositionByteArg(L, "VEX::l_SetDepositionFadeCurve", kFadeCurve, EFailResult::Nil);
}
int l_SetDepositionAlphaStart(lua_State* L)
{
	return SetDepositionByteArg(L, "VEX::l_SetDepositionAlphaStart", kAlphaStart, EFailResult::Nothing);
}
int l_SetDepositionAlphaEnd(lua_State* L)
{
	return SetDepositionByteArg(L, "VEX::l_SetDepositionAlphaEnd", kAlphaEnd, EFailResult::Nothing);
}
int l_GetDepositionScale(lua_State* L)
{
	return GetDepositionByteArg(L, "VEX::l_GetDepositionScale", kDepositionScale, 0);
}
int l_GetDepositionFadeStart(lua_State* L)
{
	return GetDepositionByteArg(L, "VEX::l_GetDepositionFadeStart", kFadeStart, 0);
}
int l_GetDepositionFadeEnd(lua_State* L)
{
	return GetDepositionByteArg(L, "VEX::l_GetDepositionFadeEnd", kFadeEnd, 0);
}
int l_GetDepositionFadeCurve(lua_State* L)
{
	return GetDepositionByteArg(L, "VEX::l_GetDepositionFadeCurve", kFadeCurve, 0);
}
int l_GetDepositionAlphaStart(lua_State* L)
{
	// Passing the fallback makes an object without a record read the same as one whose byte is
	// empty: 40 here, 60 for the alpha end.
	return GetDepositionByteArg(L, "VEX::l_GetDepositionAlphaStart", kAlphaStart, kAlphaStart.fallback);
}
int l_GetDepositionAlphaEnd(lua_State* L)
{
	return GetDepositionByteArg(L, "VEX::l_GetDepositionAlphaEnd", kAlphaEnd, kAlphaEnd.fallback);
}

// (obj, axis): z raised to 0, the vector scaled to length 127 (a zero one
// becomes (0, 127, 0)), x and y stored biased by 127.
int l_SetDepositionAxis(lua_State* L)
{
	static constexpr char kName[] = "VEX::l_SetDepositionAxis";
	LuaArgsStatus status;
	GameObject* object = nullptr;
	MOR::Point axis;
	LuaCheckArgs(status, L, object, axis);
	if (!status.ok)
		return LuaFailWith(L, kName, status, EFailResult::Nothing);
	// As with the one-byte fields, an axis given to an object without the record is dropped
	// silently.
	if (!object->GetComponentCustomData())
		return 0;
	// A point without a valid z keeps that state; only a real negative height is flattened, so the
	// axis never points downwards.
	if (axis.IsValidZ() && axis.z < 0)
		axis.z = 0;
	// The length must be fixed before x and y are stored, because z is not kept and the getter
	// rebuilds it from the length of 127.
	axis.SetLen(kAxisLength);
	// The clamp keeps both components within -127 to 127, so that with the bias of 127 they fit a
	// byte as 0 to 254.
	object->SetDepositionAxis(std::clamp(axis.x, -kAxisLength, kAxisLength), std::clamp(axis.y, -kAxisLength, kAxisLength));
	return 0;
}

int l_GetDepositionAxis(lua_State* L)
{
	int results = 0;
	const GameObject* object = LuaReadSoleObject(L, "VEX::l_GetDepositionAxis", EFailResult::Nil, results);
	if (!object)
		return results;
	const ComponentCustomData* data = object->GetComponentCustomData();
	const uint32_t stored = data ? data->m_dwCustom[kDepositionAxisSlot] & 0xFFFF : 0;
	MOR::Point axis{0, 0, kAxisLength};
	// Zero would decode to (-127, -127), which no axis of length 127 can have, so it can stand for
	// "nothing stored". It and the neutral value both give (0, 0, 127).
	if (stored != 0 && stored != kNeutralAxis) {
		axis.x = int32_t(stored & 0xFF) - kAxisLength;
		axis.y = int32_t(stored >> 8) - kAxisLength;
		// z follows from x² + y² + z² = 127². Stored bytes 203 and 228 give x = 76 and y = 101,
		// the rest is 16129 - 5776 - 10201 = 152 and z becomes 12. The result can thus differ
		// slightly from the axis that was set.
		const int32_t rest = kAxisLength * kAxisLength - axis.x * axis.x - axis.y * axis.y;
		// Whole-number components can be a little too long together, which makes the rest
		// negative; cast to unsigned it would give a huge root, so z is 0 then.
		axis.z = rest > 0 ? int32_t(MOR::ISqrt(uint32_t(rest))) : 0;
	}
	LuaPushPoint(L, axis);
	return 1;
}

int l_GetDepositionSupported(lua_State* L)
{
	const Entity* entity = ReadSupportEntity(L);
	return PushSupportName(L, entity ? entity->m_renderFacts.m_deposition : 0, kDepositionSupportNames);
}

int l_GetTerrainDistortedSupport(lua_State* L)
{
	const Entity* entity = ReadSupportEntity(L);
	return PushSupportName(L, entity ? entity->m_renderFacts.m_terrainDistortion : 0, kDistortionSupportNames);
}

// --- Colorization ---------------------------------------------------------------------------

int l_SetColorizationMaterial(lua_State* L)
{
	static constexpr char kName[] = "VEX::l_SetColorizationMaterial";
	LuaArgsStatus status;
	GameObject* object = nullptr;
	int32_t index = 0, roughness = 0, metallic = 0;
	// The colour is read as 64 bits so that a value with its top byte set, such as the default
	// 0xFFC8C8C8, fits without turning negative.
	int64_t color = 0;
	LuaCheckArgs(status, L, object, index, color, roughness, metallic);
	if (!status.ok)
		return LuaFailWith(L, kName, status, EFailResult::Nil);
	int slot = 0;
	if (!ReadMaterialSlot(L, kName, index, slot))
		return 1;
	// The record is added only after the index has passed, so a call with a bad index leaves the
	// object unchanged.
	object = ChangeComponentFlags(object, kLookColorizationBit, L, 1);
	ComponentColorizationMaterial* material = object->GetComponentColorizationMaterial();
	if (!material)
		return 0;
	// The colour is stored as its three low bytes, highest first, and bits above 23 are dropped.
	// Roughness and metallic are biased by 128: -128 to 127 become 0 to 255, and 128 wraps to 0,
	// which reads back as -128. Colour 0x102030 with roughness 0 gives 10 20 30 80 in hex.
	const uint8_t bytes[4] = {uint8_t(color >> 16), uint8_t(color >> 8), uint8_t(color), uint8_t(roughness + 128)};
	const uint8_t metal = uint8_t(metallic + 128);
	// Setting the same values again ends here, which spares the object a needless invalidation of
	// its visuals.
	if (!std::memcmp(material->m_colors[slot], bytes, 4) && material->m_metallic[slot] == metal)
		return 0;
	std::memcpy(material->m_colors[slot], bytes, 4);
	material->m_metallic[slot] = metal;
	object->SetGameFlags(gofDirtyVisuals);
	object->InvalidateVisuals(true);
	return 0;
}

int l_GetColorizationMaterial(lua_State* L)
{
	static constexpr char kName[] = "VEX::l_GetColorizationMaterial";
	int32_t index = 0;
	int results = 0;
	const GameObject* object = ReadObjectAndInt(L, kName, EFailResult::Nil, index, results);
	if (!object)
		return results;
	int slot = 0;
	if (!ReadMaterialSlot(L, kName, index, slot))
		return 1;
	const ComponentColorizationMaterial* material = object->GetComponentColorizationMaterial();
	if (!material) {
		// The default has 0xFF in its top byte, while a stored colour comes back as 24 bits. A
		// script comparing the two must mask the top byte; the setter drops it by itself.
		lua_pushinteger(L, kDefaultMaterialColor);
		lua_pushinteger(L, 0);
		lua_pushinteger(L, 0);
		return 3;
	}
	const uint8_t* bytes = material->m_colors[slot];
	lua_pushinteger(L, lua_Integer(uint32_t(bytes[0]) << 16 | uint32_t(bytes[1]) << 8 | bytes[2]));
	lua_pushinteger(L, int32_t(bytes[3]) - 128);
	lua_pushinteger(L, int32_t(material->m_metallic[slot]) - 128);
	return 3;
}

int l_SetColorizationPaletteName(lua_State* L)
{
	static constexpr char kName[] = "VEX::l_SetColorizationPaletteName";
	LuaArgsStatus status;
	GameObject* object = nullptr;
	MOR::StrID name;
	LuaCheckArgs(status, L, object, name);
	if (!status.ok)
		return LuaFailWith(L, kName, status, EFailResult::Nil);
	// The palette name does not create the record, so materials have to be set first for the name
	// to be kept.
	ComponentColorizationMaterial* material = object->GetComponentColorizationMaterial();
	if (!material)
		return 0;
	material->m_palette = name;
	// The palette change marks the whole hierarchy, whereas a change of one material marks just
	// the object itself.
	object->SetHierarchyGameFlags(gofDirtyVisuals);
	object->InvalidateVisuals(true);
	return 0;
}

int l_GetColorizationPaletteName(lua_State* L)
{
	int results = 0;
	const GameObject* object = LuaReadSoleObject(L, "VEX::l_GetColorizationPaletteName", EFailResult::Nil, results);
	if (!object)
		return results;
	const ComponentColorizationMaterial* material = object->GetComponentColorizationMaterial();
	lua_pushstring(L, material ? material->m_palette.Text() : kDefaultPalette);
	return 1;
}

int l_ColorizationMaterialsCount(lua_State* L)
{
	// A bad argument or an unknown entity gives a count of 0 without any report.
	const Entity* entity = EntityOfArg(L, 1);
	lua_pushinteger(L, entity ? entity->m_renderFacts.m_colorizationMaterials : 0);
	return 1;
}

int l_SetSortPriority(lua_State* L)
{
	int32_t priority = 0;
	int results = 0;
	GameObject* object = ReadObjectAndInt(L, "VEX::l_SetSortPriority", EFailResult::Nil, priority, results);
	if (!object)
		return results;
	ComponentColorizationMaterial* material = object->GetComponentColorizationMaterial();
	if (!material)
		return 0;
	// Priorities -4 to 3 are stored as 0 to 7, so 0 is stored as 4. Values outside wrap: 4 becomes
	// 8 & 7 = 0 and reads back as -4.
	material->m_modes = uint8_t((material->m_modes & ~kSortPriorityMask) | ((priority + 4) & kSortPriorityMask));
	object->SetGameFlags(gofDirtyVisuals);
	return 0;
}

int l_GetSortPriority(lua_State* L)
{
	int results = 0;
	const GameObject* object = LuaReadSoleObject(L, "VEX::l_GetSortPriority", EFailResult::Nil, results);
	if (!object)
		return results;
	const ComponentColorizationMaterial* material = object->GetComponentColorizationMaterial();
	// Without a record no value at all is returned, which a script sees as nil when it assigns the
	// result, and not as priority 0.
	if (!material)
		return 0;
	lua_pushinteger(L, int32_t(material->m_modes & kSortPriorityMask) - 4);
	return 1;
}

int l_SetUnderConstruction(lua_State* L)
{
	int32_t state = 0;
	int results = 0;
	GameObject* object = ReadObjectAndInt(L, "VEX::l_SetUnderConstruction", EFailResult::Nothing, state, results);
	if (!object)
		return results;
	object = ChangeComponentFlags(object, kLookColorizationBit, L, 1);
	ComponentColorizationMaterial* material = object->GetComponentColorizationMaterial();
	if (!material)
		return 0;
	// Just the low two bits of the state are kept: 2 sets 0x10 in m_modes, and 4 acts like 0. The
	// sort priority below them is preserved.
	material->m_modes = uint8_t((material->m_modes & ~kConstructionMask) | (state & 3) << 3);
	object->SetGameFlags(gofDirtyVisuals);
	return 0;
}

// --- Opacity, self-illumination, depth test ------------------------------------------------

// (obj, opacity, [time], [whole hierarchy]).
int l_SetObjOpacity(lua_State* L)
{
	static constexpr char kName[] = "VEX::l_SetObjOpacity";
	LuaArgsStatus status;
	GameObject* object = nullptr;
	int32_t opacity = 0, time = 0;
	bool recursive = false;
	// Time and the hierarchy switch may be left out and then keep their initial 0 and false, which
	// means an immediate change of this object alone.
	if (!LuaReadArgRange<1>(L, status, 4, 2, object, opacity, time, recursive))
		return LuaFailWith(L, kName, status, EFailResult::Nil);
	// Only a change over time goes through AddInterpolation. It returns the object to go on with,
	// so the opacity and the clock below must use that pointer.
	if (time != 0)
		object = AddInterpolation(L, object);
	// Opacity is a percentage: 150 is taken as 100 and -5 as 0. The time is passed on unclamped.
	object->SetOpacity(std::clamp(opacity, 0, 100), object->GetObjectTime(), time, recursive);
	return 0;
}

int l_GetObjOpacity(lua_State* L)
{
	int results = 0;
	GameObject* object = LuaReadSoleObject(L, "VEX::l_GetObjOpacity", EFailResult::Zero, results);
	if (!object)
		return results;
	// The opacity is asked for at the object's own current time, the same clock that the setter
	// passes as the start of a change.
	lua_pushinteger(L, object->GetOpacity(object->GetObjectTime()));
	return 1;
}

int l_SetObjSIModulation(lua_State* L)
{
	int32_t value = 0;
	int results = 0;
	GameObject* object = ReadObjectAndInt(L, "VEX::l_SetObjSIModulation", EFailResult::Nil, value, results);
	if (!object)
		return results;
	// The low byte is taken without clamping, so 256 acts as 0 and -1 as 255. Masking first also
	// makes the comparison with the stored value exact.
	const uint32_t modulation = uint32_t(value) & 0xFF;
	if (object->GetSIModulation() == modulation)
		return 0;
	// The modulation occupies bits 22 to 29 of a word that holds other data as well, so those bits
	// alone are replaced.
	object->m_collectionWord = (object->m_collectionWord & ~(0xFFu << 22)) | modulation << 22;
	object->SetGameFlags(gofDirtyVisuals);
	return 0;
}

int l_GetObjSIModulation(lua_State* L)
{
	int results = 0;
	const GameObject* object = LuaReadSoleObject(L, "VEX::l_GetObjSIModulation", EFailResult::Zero, results);
	if (!object)
		return results;
	lua_pushinteger(L, object->GetSIModulation());
	return 1;
}

int l_SetNoDepthTest(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	bool on = false;
	LuaCheckArgs(status, L, object, on);
	if (!status.ok)
		return LuaFailWith(L, "VEX::l_SetNoDepthTest", status, EFailResult::Nil);
	// The flag is the whole state here; no component record is involved.
	if (on)
		object->SetGameFlags(gofNoDepthTest);
	else
		object->ClearGameFlags(gofNoDepthTest);
	return 0;
}

// --- Contours -------------------------------------------------------------------------------

int l_SetContourOuterOcclude(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	bool on = false;
	LuaCheckArgs(status, L, object, on);
	if (!status.ok)
		return LuaFailWith(L, "VEX::l_SetContourOuterOcclude", status, EFailResult::Nothing);
	// The occlude switch is bit 0 of the contour slot, hence the bit set 1.
	ChangeContour(L, object, on, 1, true);
	return 0;
}

int l_GetContourOuterOcclude(lua_State* L)
{
	int results = 0;
	const GameObject* object = LuaReadSoleObject(L, "VEX::l_GetContourOuterOcclude", EFailResult::Zero, results);
	if (!object)
		return results;
	lua_pushinteger(L, object->GetContourOuterFlag() ? 1 : 0);
	return 1;
}

int l_SetContourOuterID(lua_State* L)
{
	static constexpr char kName[] = "VEX::l_SetContourOuterID";
	LuaArgsStatus status;
	GameObject* object = nullptr;
	bool on = false;
	int32_t id = 0;
	LuaCheckArgs(status, L, object, on, id);
	if (!status.ok)
		return LuaFailWith(L, kName, status, EFailResult::Nothing);
	// Id 0 would land on bit 0, which is the occlude switch, and a negative id would be an invalid
	// shift, so both are refused before the shift.
	if (id <= 0)
		return LuaFailWith(L, kName, kContourIdRange, EFailResult::Nothing);
	// Ids above 30 change no bit.
	ChangeContour(L, object, on, id <= 30 ? 1u << id : 0, false);
	return 0;
}

int l_GetContourOuterID(lua_State* L)
{
	int results = 0;
	const GameObject* object = LuaReadSoleObject(L, "VEX::l_GetContourOuterID", EFailResult::Nothing, results);
	if (!object)
		return results;
	lua_pushinteger(L, object->GetContourOuterID());
	return 1;
}

// --- Frame animation ------------------------------------------------------------------------

int l_InitTextureAnimation(lua_State* L)
{
	int results = 0;
	GameObject* object = LuaReadSoleObject(L, "VEX::l_InitTextureAnimation", EFailResult::Nothing, results);
	if (!object)
		return results;
	ComponentCustomData* data = FrameAnimationRecord(object);
	if (!data)
		return 0;
	// Time, phase and speed are set together: the animation starts now, from phase 0.
	data->m_dwCustom[kFrameStartSlot] = uint32_t(object->GetObjectTime());
	data->m_dwCustom[kFramePhaseSlot] = 0;
	uint32_t& speed = data->m_dwCustom[kFrameSpeedSlot];
	// Fifteen bits are cleared, so the playback order goes back to 0 along with the speed. A speed
	// of 1000 moves the phase by one for each unit of object time. The curve slot keeps its value.
	speed = (speed & ~0x7FFFu) | 1000;
	MarkFrameSlots(*data, object);
	return 0;
}

// (obj, speed): the phase takes up the time run at the old speed, rounded
// half away from zero, and the new speed starts now.
int l_SetFrameAnimationSpeed(lua_State* L)
{
	int32_t speed = 0;
	int results = 0;
	GameObject* object = ReadObjectAndInt(L, "VEX::l_SetFrameAnimationSpeed", EFailResult::Nothing, speed, results);
	if (!object)
		return results;
	ComponentCustomData* data = FrameAnimationRecord(object);
	if (!data)
		return 0;
	const int32_t now = object->GetObjectTime();
	uint32_t* slots = data->m_dwCustom;
	// The product is formed in 64 bits, since a speed times a long run would overflow 32. The old
	// speed and old start are needed here, so this must come before both are overwritten below;
	// otherwise the phase would jump.
	const int64_t run = int64_t(FrameSpeed(slots[kFrameSpeedSlot])) * (int64_t(now) - int32_t(slots[kFrameStartSlot]));
	// Division by 1000 truncates towards zero, so half is added to the magnitude first. Speed 1500
	// over 333 units gives 499500, and (499500 + 500) / 1000 = 500; at speed -1500 the result is
	// -500.
	const int64_t taken = run >= 0 ? (run + 500) / 1000 : -((-run + 500) / 1000);
	slots[kFramePhaseSlot] = uint32_t(int64_t(int32_t(slots[kFramePhaseSlot])) + taken);
	slots[kFrameStartSlot] = uint32_t(now);
	// The order bits above the speed are kept. A speed outside -4096 to 4095 wraps: 5000 reads
	// back as 5000 - 8192 = -3192.
	slots[kFrameSpeedSlot] = (slots[kFrameSpeedSlot] & ~kFrameSpeedMask) | (uint32_t(speed) & kFrameSpeedMask);
	MarkFrameSlots(*data, object);
	return 0;
}

int l_GetFrameAnimationSpeed(lua_State* L)
{
	int results = 0;
	const GameObject* object = LuaReadSoleObject(L, "VEX::l_GetFrameAnimationSpeed", EFailResult::Nothing, results);
	if (!object)
		return results;
	const uint32_t* frame = object->GetFrameAnimation();
	// GetFrameAnimation's pointer is indexed from the start slot, so slot 6 is element 3. Without
	// frame animation the speed reads as 0.
	lua_pushinteger(L, frame ? FrameSpeed(frame[kFrameSpeedSlot - kFrameStartSlot]) : 0);
	return 1;
}

int l_SetFrameAnimationPlaybackOrder(lua_State* L)
{
	int32_t order = 0;
	int results = 0;
	GameObject* object =
		ReadObjectAndInt(L, "VEX::l_SetFrameAnimationPlaybackOrder", EFailResult::Nothing, order, results);
	if (!object)
		return results;
	ComponentCustomData* data = FrameAnimationRecord(object);
	if (!data)
		return 0;
	uint32_t& word = data->m_dwCustom[kFrameSpeedSlot];
	// The low two bits of the order replace bits 13 and 14, next to the speed, which stays. Orders
	// 2 and 3 come back from the getter as -2 and -1.
	word = (word & ~(3u << kFrameOrderShift)) | (uint32_t(order) & 3) << kFrameOrderShift;
	MarkFrameSlots(*data, object);
	return 0;
}

// The order as a signed 2-bit value: 0, 1, -2, -1.
int l_GetFrameAnimationPlaybackOrder(lua_State* L)
{
	int results = 0;
	const GameObject* object =
		LuaReadSoleObject(L, "VEX::l_GetFrameAnimationPlaybackOrder", EFailResult::Nothing, results);
	if (!object)
		return results;
	const uint32_t* frame = object->GetFrameAnimation();
	const uint32_t order = frame ? frame[kFrameSpeedSlot - kFrameStartSlot] >> kFrameOrderShift & 3 : 0;
	// Shifting the two bits to the top and back spreads the upper one as the sign, so 3 becomes
	// -1.
	lua_pushinteger(L, int32_t(order << 30) >> 30);
	return 1;
}

int l_SetFrameAnimationPackedCurve(lua_State* L)
{
	static constexpr char kName[] = "VEX::l_SetFrameAnimationPackedCurve";
	LuaArgsStatus status;
	GameObject* object = nullptr;
	uint32_t curve = 0;
	LuaCheckArgs(status, L, object, curve);
	if (!status.ok)
		return LuaFailWith(L, kName, status, EFailResult::Nothing);
	ComponentCustomData* data = FrameAnimationRecord(object);
	if (!data)
		return 0;
	data->m_dwCustom[kFrameCurveSlot] = curve;
	MarkFrameSlots(*data, object);
	return 0;
}

int l_GetFrameAnimationPackedCurve(lua_State* L)
{
	int results = 0;
	const GameObject* object =
		LuaReadSoleObject(L, "VEX::l_GetFrameAnimationPackedCurve", EFailResult::Nothing, results);
	if (!object)
		return results;
	const uint32_t* frame = object->GetFrameAnimation();
	// The curve is widened as an unsigned number, so one with its top bit set is not treated as
	// negative on the way.
	lua_pushinteger(L, frame ? lua_Integer(frame[kFrameCurveSlot - kFrameStartSlot]) : 0);
	return 1;
}

// --- Hair, entity facts, render object ----------------------------------------------------

// (obj, list): up to four integers converted to bytes 0 .. 3 of slot 0.
int l_SetHairCustomParams(lua_State* L)
{
	static constexpr char kName[] = "VEX::l_SetHairCustomParams";
	if (lua_gettop(L) != 2)
		return LuaFailWith(L, kName, ErrInvalidArgCount, EFailResult::Nothing);
	GameObject* object = nullptr;
	if (const char* error = LuaReadArg(L, 1, object))
		return LuaFailWith(L, kName, error, EFailResult::Nothing);
	if (!lua_istable(L, 2))
		return LuaFailWith(L, kName, kHairExpectedTable, EFailResult::Nothing);
	uint32_t values[4] = {};
	// The raw length is capped at 4, so further entries are ignored. An empty list is accepted and
	// sets all four bytes to 0.
	const int count = int(std::min<lua_Unsigned>(lua_rawlen(L, 2), 4));
	for (int i = 0; i < count; ++i) {
		lua_rawgeti(L, 2, i + 1);
		lua_Integer value = 0;
		const bool number = LuaToIntegerIfNumber(L, -1, value);
		// The entry is popped before the check, because value already holds a copy and the failure
		// path then leaves nothing extra on the stack.
		lua_pop(L, 1);
		if (!number)
			return LuaFailWith(L, kName, ErrExpectedNumber, EFailResult::Nothing);
		values[i] = uint32_t(value);
	}
	// The whole list has been read by now, so a bad entry ends the call before the object is
	// touched.
	object = ChangeComponentFlags(object, kLookCustomDataBit, L, 1);
	ComponentCustomData* data = object->GetComponentCustomData();
	if (!data)
		return 0;
	uint8_t bytes[4] = {};
	// The integers are handed over as a row of count one-channel elements, from 32-bit to 8-bit
	// format. Bytes past count stay 0, so a list shorter than four resets the remaining
	// parameters.
	MOR::ConvertImageRows(count, MOR::GetDataFormatInfo(MOR::fmt_uint8_c1), bytes,
						  MOR::GetDataFormatInfo(MOR::fmt_uint32_c1), values);
	std::memcpy(&data->m_dwCustom[kHairSlot], bytes, 4);
	return 0;
}

int l_IsAnimated(lua_State* L)
{
	const Entity* entity = EntityOfArg(L, 1);
	// An argument that leads to no entity gives false, not an error.
	lua_pushboolean(L, entity && entity->m_renderFacts.m_animated);
	return 1;
}

int l_DestroyRenderObj(lua_State* L)
{
	int results = 0;
	GameObject* object = LuaReadSoleObject(L, "VEX::l_DestroyRenderObj", EFailResult::Nil, results);
	if (!object)
		return results;
	DropRenderObjects(object);
	return 0;
}

} // namespace VEX
