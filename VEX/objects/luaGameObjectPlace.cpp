// Placing a saved map's objects: from the argument lists of PlaceAndInit4 and
// PlaceAndInit_v2 .. _v4, and from the records of an object stream. Both
// apply the fields with one set of steps (PlaceFields), reading the values
// from the script stack or from the record bytes.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "MOR/core/crStrID.h"
#include "VEX/entities/geEntity.h"
#include "VEX/objects/geClass.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectPersist.h"
#include "VEX/objects/geObjectServices.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/objects/luaGameObjectRecords.h"
#include "VEX/script/appConsole.h"
#include "VEX/values/luaValueTypes.h"
#include "VEX/world/geTerrain.h"

namespace VEX {

// --- Persist flag tables ----------------------------------------------------------------

PersistFlagTables g_PersistFlagTables;

void RestorePersistFlagTables(bool loaded, const uint64_t* game, int32_t gameCount, const uint32_t* enums,
							  int32_t enumCount)
{
	if (PersistLuaFlagsLoaded.m_value != loaded)
		PersistLuaFlagsLoaded.Set(loaded);
	PersistFlagTables& tables = g_PersistFlagTables;
	if (gameCount >= 0) {
		tables.gameCount = std::min(gameCount, kPersistGameFlagsMax);
		std::copy_n(game, tables.gameCount, tables.game);
	}
	if (enumCount >= 0) {
		tables.enumCount = std::min(enumCount, kPersistEnumFlagsMax);
		std::copy_n(enums, tables.enumCount, tables.enums);
	}
}

FlagTableView DifferenceFlagTables(int version)
{
	// A mask has 32 bits: entries from 32 on would share the bits of the
	// first ones, so no mask reaches them.
	if (version >= 3 && PersistLuaFlagsLoaded.m_value) {
		const PersistFlagTables& t = g_PersistFlagTables;
		return {t.game, std::clamp(t.gameCount, 0, 32), t.enums, std::clamp(t.enumCount, 0, 32)};
	}
	return {kBuiltInGameFlagTable, int32_t(std::size(kBuiltInGameFlagTable)), kBuiltInEnumFlagTable,
			int32_t(std::size(kBuiltInEnumFlagTable))};
}

namespace {

// The binary width of a field value; the argument lists ignore it.
enum class FieldType : uint8_t { I32, U32, U16, U8, I16 };

constexpr uint32_t kDefaultLegacyColor = 0x84193264;
constexpr uint32_t kDefaultModifierLow = 0xFF646464;

const MOR::StrID& DefaultColorsPalette()
{
	static const MOR::StrID palette("Default colors");
	return palette;
}

// The values of an argument list, from the first field's position on: each
// value takes one position whether or not it is usable.
class ArgListValues {
public:
	ArgListValues(lua_State* L, int first, int top) : m_L(L), m_next(first), m_top(top) {}

	// A number, or a text that reads as one, as an integer; else fallback.
	int64_t Number(FieldType, int64_t fallback)
	{
		const int index = m_next++;
		if (index > m_top)
			return fallback;
		int isInteger = 0;
		const lua_Integer value = lua_tointegerx(m_L, index, &isInteger);
		return isInteger ? value : fallback;
	}
	// A string, or a number turned into one; null for anything else.
	const char* Text()
	{
		const int index = m_next++;
		if (index > m_top)
			return nullptr;
		const int type = lua_type(m_L, index);
		return type == LUA_TSTRING || type == LUA_TNUMBER ? lua_tolstring(m_L, index, nullptr) : nullptr;
	}
	// The four values that format 1 adds to the deposition group.
	void SkipLegacyDeposition() { m_next += 4; }

private:
	lua_State* m_L;
	int m_next;
	int m_top;
};

// The values of a record whose length was measured: every read lies within
// it.
class RecordValues {
public:
	explicit RecordValues(const uint8_t* at) : m_at(at) {}

	int64_t Number(FieldType type, int64_t)
	{
		switch (type) {
		case FieldType::I32:
			return Take<int32_t>();
		case FieldType::U32:
			return Take<uint32_t>();
		case FieldType::U16:
			return Take<uint16_t>();
		case FieldType::U8:
			return Take<uint8_t>();
		case FieldType::I16:
			return Take<int16_t>();
		}
		return 0;
	}
	const char* Text()
	{
		const char* text = reinterpret_cast<const char*>(m_at);
		m_at += std::strlen(text) + 1;
		return text;
	}
	void SkipLegacyDeposition() { m_at += 16; }

private:
	template <class T>
	T Take()
	{
		T value;
		std::memcpy(&value, m_at, sizeof value);
		m_at += sizeof value;
		return value;
	}

	const uint8_t* m_at;
};

// What a record hands to the stream reader's side tables.
struct PlacedObject {
	GameObject* object = nullptr;
	bool hasValue = false;
	bool hasPoint = false;
	uint32_t value = 0;
	MOR::Point point;
};

// The 1-based index of a built class of that name, 0 when there is none.
// A map places runs of objects of one class: the class found last is tried
// first, by its name's text, before the name is interned and looked up.
// (Class records are never freed and keep their index.)
uint16_t BuiltClassIndex(const char* name, size_t length)
{
	thread_local const CStaticClass* t_last = nullptr;
	thread_local std::string_view t_lastName;
	thread_local uint16_t t_lastIndex = 0;
	if (t_last && t_last->IsValid() && std::string_view(name, length) == t_lastName)
		return t_lastIndex;
	const uint32_t index = CStaticClass::IndexOf(MOR::StrID(name, int64_t(length)));
	const CStaticClass* cls = CStaticClass::FromIndex(index);
	if (!cls || !cls->IsValid())
		return 0;
	t_last = cls;
	t_lastName = cls->m_name.Text(); // interned texts never move
	t_lastIndex = uint16_t(index);
	return t_lastIndex;
}

void ReportInvalidObject(const char* className)
{
	ConsolePrintf("Invalid object %s present on the map", className);
}

// Stores a colour entry and its metallic byte, marking the visuals dirty.
void SetColorEntry(GameObject* object, int k, const uint8_t rgbr[4], uint8_t metallic)
{
	ComponentColorizationMaterial* material = object->GetComponentColorizationMaterial();
	std::memcpy(material->m_colors[k], rgbr, 4);
	material->m_metallic[k] = metallic;
	object->SetGameFlags(gofDirtyVisuals);
	object->InvalidateVisuals(true);
}

// The scripts' colours of the palette for the object's entity:
// GetColorsByColorizationPaletteName(entity, palette) gives three integers
// 0xMMRR'RRGGBB (metallic, roughness, red, green, blue). A failing call, or
// results of another kind, leave the colours. False when the object did not
// survive the call (the script destroyed it or changed its components).
bool AskPaletteColors(lua_State* L, GameObject* object, MOR::StrID palette)
{
	const Entity* entity = object->GetEntity();
	if (!L || !entity || entity->m_name.IsEmpty())
		return true;
	const int top = lua_gettop(L);
	// Read raw: a missing global is a failed call, never a raised error of a
	// strict globals table. A call of nil would fail the same way.
	if (RawGetGlobal(L, "GetColorsByColorizationPaletteName") == LUA_TNIL) {
		lua_settop(L, top);
		return true;
	}
	lua_pushstring(L, entity->m_name.Text());
	lua_pushstring(L, palette.Text());
	lua_Integer colors[3] = {};
	bool usable = lua_pcall(L, 2, 3, 0) == LUA_OK;
	for (int k = 0; usable && k < 3; ++k) {
		usable = lua_isinteger(L, top + 1 + k);
		colors[k] = lua_tointeger(L, top + 1 + k);
	}
	lua_settop(L, top);
	if (!object->IsAlive())
		return false;
	if (usable && object->GetComponentColorizationMaterial())
		for (int k = 0; k < 3; ++k) {
			const uint64_t c = uint64_t(colors[k]);
			const uint8_t rgbr[4] = {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), uint8_t((c >> 32) + 128)};
			SetColorEntry(object, k, rgbr, uint8_t((c >> 40) + 128));
		}
	return true;
}

// Which of the difference mask's entries to set and which to clear: an entry
// the object carries any bit of is cleared, another one set.
template <class Flags>
void SplitDifference(uint32_t difference, const Flags* table, int32_t count, Flags current, Flags& set, Flags& clear)
{
	for (int32_t i = 0; i < count; ++i)
		if (difference >> i & 1)
			(current & table[i] ? clear : set) |= table[i];
}

constexpr uint32_t ExtraComponents(uint32_t mask)
{
	using namespace RecordBit;
	uint32_t components = 0;
	if (mask & AnimSpeed)
		components |= 1u << ComponentBit::Anim;
	if (mask & (Colors | Palette))
		components |= 1u << ComponentBit::ColorizationMaterial;
	if (mask & Deposition)
		components |= 1u << ComponentBit::CustomData;
	if (mask & Skew)
		components |= 1u << ComponentBit::ExtraTransform;
	if (mask & RandomMap)
		components |= 1u << ComponentBit::RandomMap;
	return components;
}

// Creates the object and applies the fields after the position, in list
// order; the palette colours are asked for on L. Null when creation failed;
// an object that a script call destroyed or moved meanwhile is left as it
// is, with its record's remaining values unread.
template <class Values>
PlacedObject PlaceFields(lua_State* L, int version, uint16_t classIndex, const MOR::Point& pos, uint32_t mask,
						 Values& in)
{
	using namespace RecordBit;
	PlacedObject placed;
	GameObject* object = GameObject::Create(classIndex, pos, ExtraComponents(mask));
	if (!object)
		return placed;
	placed.object = object;
	if (!object->IsAlive()) // its class's CreateLuaObject destroyed it
		return placed;

	if (mask & AngleDegrees)
		object->SetAngle(int32_t(uint32_t(in.Number(FieldType::I32, 0)) * 60u), object->GetObjectTime(), 0);
	if (mask & Angle)
		object->SetAngle(int32_t(in.Number(FieldType::I32, 0)), object->GetObjectTime(), 0);
	if (mask & Scale)
		object->SetScale(int32_t(in.Number(FieldType::I32, 100)), 0);
	const uint64_t low = mask & ColorModifier ? uint32_t(in.Number(FieldType::U32, kDefaultModifierLow)) : kDefaultModifierLow;
	const uint64_t high = mask & ColorModifierHigh ? uint32_t(in.Number(FieldType::U32, 0)) : 0;
	object->SetColorModifier(high << 32 | low, object->GetObjectTime(), 0);
	if (mask & Axis) {
		MOR::Point axis;
		axis.x = int32_t(in.Number(FieldType::I32, 0));
		axis.y = int32_t(in.Number(FieldType::I32, 0));
		axis.z = int32_t(in.Number(FieldType::I32, 4096));
		object->SetAxis(axis, object->GetObjectTime(), 0);
	}
	if (mask & State) {
		const char* name = in.Text();
		const int32_t state = name ? StateIdxFromName(MOR::StrID(name)) : 0;
		// A state that does not loop ends in a transition, which needs the
		// Interpolation record.
		if (const Entity* entity = object->GetEntity()) {
			const Entity::State* record = entity->GetState(state, false);
			if (!record || !record->m_looping)
				placed.object = object = ChangeComponentFlags(object, 1u << ComponentBit::Interpolation, L, 0);
		}
		object->SetState(state, 0, -1, 1000, 100, 0);
	}
	const FlagTableView tables = DifferenceFlagTables(version);
	if (mask & GameFlags) {
		uint64_t set = 0, clear = 0;
		SplitDifference(uint32_t(in.Number(FieldType::U32, 0)), tables.game, tables.gameCount, object->m_gameFlags,
						set, clear);
		object->SetGameFlags(set & ~kEngineKeptGameFlags);
		object->ClearGameFlags(clear & ~kEngineKeptGameFlags);
	}
	if (mask & EnumFlags) {
		uint32_t set = 0, clear = 0;
		SplitDifference(uint32_t(in.Number(FieldType::U32, 0)), tables.enums, tables.enumCount, object->m_enumFlags,
						set, clear);
		object->SetEnumFlags(set & ~kEngineKeptEnumFlags);
		object->ClearEnumFlags(clear & ~kEngineKeptEnumFlags);
	}
	if (mask & Collection) {
		const uint32_t index = std::min(uint32_t(in.Number(FieldType::U16, 0)) & 0xFFFF, GameObjectMaxCollectionIndex);
		object->m_collectionWord = (object->m_collectionWord & ~GameObjectMaxCollectionIndex) | index;
	}
	if (mask & Opacity)
		object->SetOpacity(int32_t(in.Number(FieldType::U8, 100) & 0xFF), 0, 0, false);

	// Colours, then the palette that names them.
	const bool hasMaterial = object->GetComponentColorizationMaterial();
	if (version >= 4) {
		uint32_t words[3] = {kDefaultColorWord, kDefaultColorWord, kDefaultColorWord};
		uint32_t metallic = kDefaultMetallicWord;
		if (mask & Color1)
			words[0] = uint32_t(in.Number(FieldType::U32, kDefaultColorWord));
		if (mask & Color2)
			words[1] = uint32_t(in.Number(FieldType::U32, kDefaultColorWord));
		if (mask & Color3)
			words[2] = uint32_t(in.Number(FieldType::U32, kDefaultColorWord));
		if (mask & Metallic)
			metallic = uint32_t(in.Number(FieldType::U32, kDefaultMetallicWord));
		if ((mask & Colors) && hasMaterial)
			for (int k = 0; k < 3; ++k) {
				uint8_t rgbr[4];
				std::memcpy(rgbr, &words[k], 4);
				SetColorEntry(object, k, rgbr, uint8_t(metallic >> (8 * k)));
			}
	} else {
		uint32_t words[3] = {kDefaultLegacyColor, kDefaultLegacyColor, kDefaultLegacyColor};
		if (mask & Color1)
			words[0] = uint32_t(in.Number(FieldType::U32, kDefaultLegacyColor));
		if (mask & Color2)
			words[1] = uint32_t(in.Number(FieldType::U32, kDefaultLegacyColor));
		if (mask & Color3)
			words[2] = uint32_t(in.Number(FieldType::U32, kDefaultLegacyColor));
		if (mask & Metallic)
			in.Number(FieldType::U32, 0);
		if ((mask & (Color1 | Color2 | Color3)) && hasMaterial) {
			ComponentColorizationMaterial* material = object->GetComponentColorizationMaterial();
			for (int k = 0; k < 3; ++k)
				ConvertColorizationV8(words[k], material->m_colors[k], material->m_metallic[k]);
			object->SetGameFlags(gofDirtyVisuals);
			object->InvalidateVisuals(true);
		}
	}
	MOR::StrID palette = mask & Colors ? MOR::StrID::empty : DefaultColorsPalette();
	if (mask & Palette) {
		const char* name = in.Text();
		palette = name ? MOR::StrID(name) : MOR::StrID::empty;
	}
	if (hasMaterial) {
		object->GetComponentColorizationMaterial()->m_palette = palette;
		object->SetHierarchyGameFlags(gofDirtyVisuals);
		object->InvalidateVisuals(true);
	}
	if (!palette.IsEmpty() && !AskPaletteColors(L, object, palette))
		return placed;

	if (mask & SortPriority) {
		const uint32_t code = uint32_t(in.Number(FieldType::U32, 0));
		if (ComponentColorizationMaterial* material = object->GetComponentColorizationMaterial())
			material->m_modes = uint8_t((material->m_modes & ~7u) | (code & 7));
	}
	if (mask & UnderConstruction) {
		const uint32_t code = uint32_t(in.Number(FieldType::U32, 0));
		if (ComponentColorizationMaterial* material = object->GetComponentColorizationMaterial())
			material->m_modes = uint8_t((material->m_modes & ~0x18u) | (code & 3) << 3);
	}
	if (mask & SIModulation) {
		const uint32_t modulation = uint32_t(in.Number(FieldType::U8, 100)) & 0xFF;
		const uint32_t previous = object->GetSIModulation();
		object->m_collectionWord = (object->m_collectionWord & ~(0xFFu << 22)) | modulation << 22;
		if (modulation != previous)
			object->SetGameFlags(gofDirtyVisuals);
	}
	if (mask & AnimSpeed)
		object->SetAnimSpeedModifier(int32_t(in.Number(FieldType::U32, 1000)));
	if (mask & Value) {
		placed.value = uint32_t(in.Number(FieldType::U32, 0));
		placed.hasValue = true;
	}
	if (mask & Deposition) {
		const char* type = in.Text();
		int32_t bytes[8]; // scale, axis x, axis y, fade start, fade end, fade curve, alpha start, alpha end
		for (int32_t& value : bytes)
			value = int32_t(in.Number(FieldType::U8, 0) & 0xFF);
		if (version == 1)
			in.SkipLegacyDeposition();
		int32_t gamma = 0, frequency = 0;
		if (mask & DepositionNoise) {
			gamma = int32_t(in.Number(FieldType::U8, 0) & 0xFF);
			frequency = int32_t(in.Number(FieldType::U8, 0) & 0xFF);
		}
		object->SetDepositionType(type);
		if (ComponentCustomData* data = object->GetComponentCustomData()) {
			// The scale byte shares slot 3 with the frame animation of other
			// classes; 0x10 marks that slot as set.
			data->m_dwCustom[3] = (data->m_dwCustom[3] & 0x00FFFFFF) | uint32_t((bytes[0] + 1) & 0xFF) << 24;
			data->m_kinds |= 0x10;
			object->SetHierarchyGameFlags(gofDirtyVisuals);
		}
		object->SetDepositionAxis(bytes[1], bytes[2]);
		object->SetDepositionFade(bytes[3], bytes[4], bytes[5]);
		object->SetDepositionAlpha(bytes[6], bytes[7]);
		object->SetDepositionNoise(gamma, frequency);
	}
	if (mask & FrameAnimation) {
		uint32_t words[4];
		for (uint32_t& word : words)
			word = uint32_t(in.Number(FieldType::U32, 0));
		if (const uint32_t* block = object->FindFrameAnimation())
			std::copy_n(words, 4, const_cast<uint32_t*>(block));
	}
	if (mask & Skew) {
		const int64_t x = in.Number(FieldType::I16, 0), y = in.Number(FieldType::I16, 0);
		if (ComponentExtraTransform* extra = object->GetComponentExtraTransform()) {
			extra->m_skewX = int16_t(x);
			extra->m_skewY = int16_t(y);
			object->SetGameFlags(gofDirtyTransform);
		}
	}
	if (mask & RandomMap) {
		const int64_t flags = in.Number(FieldType::U8, 0);
		if (ComponentRandomMap* randomMap = object->GetComponentRandomMap())
			randomMap->m_flags = uint8_t(flags);
	}
	if (mask & ObjectPoint) {
		placed.point.x = int16_t(in.Number(FieldType::I16, 0));
		placed.point.y = int16_t(in.Number(FieldType::I16, 0));
		placed.point.z = int16_t(in.Number(FieldType::I16, 0));
		placed.hasPoint = true;
	}
	if (mask & Particles) {
		const char* name = in.Text();
		object->SetParSystem(name ? MOR::StrID(name) : MOR::StrID::empty);
	}
	if (mask & Reserved)
		in.Number(FieldType::U32, 0);

	ObjectGeometry().UpdateCollider(object, -1);
	// The flag by which the map's writer picks the objects to save.
	object->SetGameFlags(gofPermanent);
	return placed;
}

// The integer of the argument at index, 0 for anything that does not read as
// a number.
int32_t ArgInt(lua_State* L, int index, int top)
{
	if (index < 1 || index > top)
		return 0;
	int isInteger = 0;
	const lua_Integer value = lua_tointegerx(L, index, &isInteger);
	return isInteger ? int32_t(uint32_t(uint64_t(value))) : 0;
}

} // namespace

// --- Placing from argument lists ---------------------------------------------------------

void PlaceObjectFromArgs(lua_State* L, int version)
{
	using namespace RecordBit;
	const int top = lua_gettop(L);
	const int type = top >= 1 ? lua_type(L, 1) : LUA_TNONE;
	size_t length = 0;
	const char* className = type == LUA_TSTRING || type == LUA_TNUMBER ? lua_tolstring(L, 1, &length) : "";
	const uint16_t classIndex = BuiltClassIndex(className, length);
	if (!classIndex) {
		ReportInvalidObject(className);
		return;
	}
	const int32_t x = ArgInt(L, 2, top), y = ArgInt(L, 3, top);
	const uint32_t mask = uint32_t(ArgInt(L, top, top)); // the last argument, whatever the count
	ArgListValues in(L, 4, top);
	const int32_t z = mask & Z ? int32_t(in.Number(FieldType::I32, MOR::nInvalidZ)) : MOR::nInvalidZ;
	PassEditSuspension suspension;
	PlaceFields(L, version, classIndex, {x, y, z}, mask, in);
}

int l_PlaceAndInit4(lua_State* L)
{
	PlaceObjectFromArgs(L, 1);
	return 0;
}

int l_PlaceAndInit_v2(lua_State* L)
{
	PlaceObjectFromArgs(L, 2);
	return 0;
}

int l_PlaceAndInit_v3(lua_State* L)
{
	PlaceObjectFromArgs(L, 3);
	return 0;
}

int l_PlaceAndInit_v4(lua_State* L)
{
	PlaceObjectFromArgs(L, 4);
	return 0;
}

// --- Reading the object stream -----------------------------------------------------------

namespace {

template <class T>
T LoadLE(const uint8_t* at)
{
	T value;
	std::memcpy(&value, at, sizeof value);
	return value;
}

// A bounds-checked walk over bytes.
class ByteCursor {
public:
	ByteCursor(const uint8_t* at, const uint8_t* end) : m_at(at), m_end(end) {}

	bool Skip(size_t bytes)
	{
		if (size_t(m_end - m_at) < bytes)
			return false;
		m_at += bytes;
		return true;
	}
	template <class T>
	bool Read(T& value)
	{
		if (size_t(m_end - m_at) < sizeof value)
			return false;
		std::memcpy(&value, m_at, sizeof value);
		m_at += sizeof value;
		return true;
	}
	// A zero-terminated text that ends within the bytes.
	bool Text(const char*& text)
	{
		const void* zero = std::memchr(m_at, 0, size_t(m_end - m_at));
		if (!zero)
			return false;
		text = reinterpret_cast<const char*>(m_at);
		m_at = static_cast<const uint8_t*>(zero) + 1;
		return true;
	}
	const uint8_t* At() const { return m_at; }

private:
	const uint8_t* m_at;
	const uint8_t* m_end;
};

// Fixed widths of the fields after the position (0: a text), in record order;
// the deposition group is measured on its own.
struct RecordFieldSize {
	uint32_t bit;
	uint8_t bytes;
};
constexpr RecordFieldSize kRecordFieldSizes[] = {
	{RecordBit::Z, 4}, {RecordBit::AngleDegrees, 4}, {RecordBit::Angle, 4}, {RecordBit::Scale, 4},
	{RecordBit::ColorModifier, 4}, {RecordBit::ColorModifierHigh, 4}, {RecordBit::Axis, 12}, {RecordBit::State, 0},
	{RecordBit::GameFlags, 4}, {RecordBit::EnumFlags, 4}, {RecordBit::Collection, 2}, {RecordBit::Opacity, 1},
	{RecordBit::Color1, 4}, {RecordBit::Color2, 4}, {RecordBit::Color3, 4}, {RecordBit::Metallic, 4},
	{RecordBit::Palette, 0}, {RecordBit::SortPriority, 4}, {RecordBit::UnderConstruction, 4},
	{RecordBit::SIModulation, 1}, {RecordBit::AnimSpeed, 4}, {RecordBit::Value, 4}, {RecordBit::Deposition, 0},
	{RecordBit::FrameAnimation, 16}, {RecordBit::Skew, 4}, {RecordBit::RandomMap, 1}, {RecordBit::ObjectPoint, 6},
	{RecordBit::Particles, 0}, {RecordBit::Reserved, 4},
};
constexpr uint32_t kRecordFieldBits = [] {
	uint32_t bits = 0;
	for (const RecordFieldSize& field : kRecordFieldSizes)
		bits |= field.bit;
	return bits;
}();

// The length of a whole record at the start of the bytes, with its class
// name and where its x lies; 0 when it is cut short or its magic is wrong.
size_t MeasureRecord(int version, const uint8_t* record, size_t available, std::string_view& className,
					 const uint8_t*& position)
{
	using namespace RecordBit;
	ByteCursor in(record, record + available);
	uint32_t mask = 0;
	char magic[4];
	const char* name;
	if (!in.Read(mask) || !in.Read(magic) || std::memcmp(magic, kObjectRecordMagic, 4) || !in.Text(name))
		return 0;
	position = in.At();
	className = {name, size_t(position - 1 - reinterpret_cast<const uint8_t*>(name))};
	if (!in.Skip(8))
		return 0;
	uint32_t left = mask & kRecordFieldBits; // most records hold few fields, or none
	for (const RecordFieldSize& field : kRecordFieldSizes) {
		if (!left)
			break;
		if (!(left & field.bit))
			continue;
		left &= ~field.bit;
		const char* text;
		if (field.bit == Deposition) {
			if (!in.Text(text) || !in.Skip(8 + (version == 1 ? 16 : 0) + (mask & DepositionNoise ? 2 : 0)))
				return 0;
		} else if (field.bytes ? !in.Skip(field.bytes) : !in.Text(text)) {
			return 0;
		}
	}
	if (version >= 2 && !in.Skip(4))
		return 0;
	return size_t(in.At() - record);
}

bool IsPresent(const LuaTable& table) { return table.L && table.index > 0; }

// table[object] = the value on the stack top (popped), honouring metamethods;
// nothing for an object without a script table.
void SetObjectEntry(const LuaTable& table, GameObject* object)
{
	lua_State* L = table.L;
	PushCObject(L, object);
	if (lua_isnil(L, -1)) {
		lua_pop(L, 2);
		return;
	}
	lua_insert(L, -2);
	lua_settable(L, table.index);
}

// The stream header, checked whole before anything changes: counts within
// the tables' sizes and every byte within the data.
struct StreamHeader {
	int16_t version = 0;
	uint32_t count = 0;
	MOR::Point origin;
	bool hasFlagByte = false;
	uint8_t flagByte = 0;
	int32_t gameCount = 0, enumCount = 0;
	const uint8_t* game = nullptr;  // gameCount u64
	const uint8_t* enums = nullptr; // enumCount u32
	size_t size = 0;
};

bool ReadStreamHeader(const uint8_t* data, size_t size, StreamHeader& h)
{
	ByteCursor in(data, data + size);
	char magic[4];
	if (!in.Read(magic) || std::memcmp(magic, kObjectStreamMagic, 4) || !in.Read(h.version) || !in.Read(h.count) ||
		!in.Read(h.origin.x) || !in.Read(h.origin.y) || !in.Read(h.origin.z))
		return false;
	// The records' layout follows the version: one this reader does not know
	// would be read as another's.
	if (h.version < 1 || h.version > kObjectStreamVersion)
		return false;
	if (h.version >= 3) {
		if (!in.Read(h.flagByte))
			return false;
		h.hasFlagByte = true;
		if (h.flagByte) {
			if (!in.Read(h.gameCount) || h.gameCount < 0 || h.gameCount > kPersistGameFlagsMax)
				return false;
			h.game = in.At();
			if (!in.Skip(size_t(h.gameCount) * 8) || !in.Read(h.enumCount) || h.enumCount < 0 ||
				h.enumCount > kPersistEnumFlagsMax)
				return false;
			h.enums = in.At();
			if (!in.Skip(size_t(h.enumCount) * 4))
				return false;
		}
	}
	h.size = size_t(in.At() - data);
	return true;
}

// Puts the stream's flag byte and tables in force for its lifetime and then
// back what was there, also when a script error unwinds the read.
class StreamFlagScope {
public:
	explicit StreamFlagScope(const StreamHeader& h) : m_loaded(PersistLuaFlagsLoaded.m_value)
	{
		if (!h.hasFlagByte)
			return;
		if (bool(h.flagByte) != m_loaded)
			PersistLuaFlagsLoaded.Set(h.flagByte != 0);
		if (!h.flagByte)
			return;
		PersistFlagTables& tables = g_PersistFlagTables;
		m_gameCount = tables.gameCount;
		std::copy_n(tables.game, m_gameCount, m_game);
		m_enumCount = tables.enumCount;
		std::copy_n(tables.enums, m_enumCount, m_enums);
		for (int32_t i = 0; i < h.gameCount; ++i)
			tables.game[i] = LoadLE<uint64_t>(h.game + 8 * i);
		for (int32_t i = 0; i < h.enumCount; ++i)
			tables.enums[i] = LoadLE<uint32_t>(h.enums + 4 * i);
		tables.gameCount = h.gameCount;
		tables.enumCount = h.enumCount;
		m_gameChanged = m_gameCount != h.gameCount || !std::equal(m_game, m_game + m_gameCount, tables.game);
		m_enumChanged = m_enumCount != h.enumCount || !std::equal(m_enums, m_enums + m_enumCount, tables.enums);
	}
	~StreamFlagScope()
	{
		RestorePersistFlagTables(m_loaded, m_game, m_gameChanged ? m_gameCount : -1, m_enums,
								 m_enumChanged ? m_enumCount : -1);
	}
	StreamFlagScope(const StreamFlagScope&) = delete;
	StreamFlagScope& operator=(const StreamFlagScope&) = delete;

private:
	bool m_loaded;
	bool m_gameChanged = false, m_enumChanged = false;
	int32_t m_gameCount = 0, m_enumCount = 0;
	uint64_t m_game[kPersistGameFlagsMax];
	uint32_t m_enums[kPersistEnumFlagsMax];
};

int32_t AddWrapping(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }

} // namespace

int ReadPlaceAndInitBinArgs(lua_State* L, MOR::Point& offset, LuaTable& objects, LuaTable& values, LuaTable& points,
							bool& noClamp)
{
	const int top = lua_gettop(L);
	int wrong = 0;
	auto given = [&](int index) { return index <= top && !lua_isnil(L, index); };
	if (given(2)) {
		if (const MOR::Point* p = LuaToPoint(L, 2))
			offset = *p;
		else
			++wrong;
	}
	LuaTable* tables[] = {&objects, &values, &points};
	for (int k = 0; k < 3; ++k) {
		if (!given(3 + k))
			continue;
		if (lua_istable(L, 3 + k))
			*tables[k] = {L, 3 + k};
		else
			++wrong;
	}
	if (given(6)) {
		if (lua_isboolean(L, 6))
			noClamp = lua_toboolean(L, 6);
		else
			++wrong;
	}
	return wrong;
}

size_t ReadObjectRecord(lua_State* L, int version, const uint8_t* record, size_t available, const MOR::Point& offset,
						const LuaTable& objects, const LuaTable& values, const LuaTable& points, bool noClamp)
{
	using namespace RecordBit;
	std::string_view className;
	const uint8_t* position = nullptr;
	const size_t length = MeasureRecord(version, record, available, className, position);
	if (!length)
		return 0;
	const uint16_t classIndex = BuiltClassIndex(className.data(), className.size());
	if (!classIndex) {
		ReportInvalidObject(className.data());
		return 0;
	}
	const uint32_t mask = LoadLE<uint32_t>(record);
	RecordValues in(position);
	MOR::Point pos;
	pos.x = AddWrapping(int32_t(in.Number(FieldType::I32, 0)), offset.x);
	pos.y = AddWrapping(int32_t(in.Number(FieldType::I32, 0)), offset.y);
	pos.z = mask & Z ? int32_t(in.Number(FieldType::I32, 0)) : MOR::nInvalidZ;
	if (pos.z != MOR::nInvalidZ && offset.z != MOR::nInvalidZ)
		pos.z = AddWrapping(pos.z, offset.z);
	PassEditSuspension suspension;
	if (!noClamp)
		if (const Terrain* terrain = GetTerrain()) {
			pos.x = std::clamp(pos.x, 0, terrain->m_worldWidth);
			pos.y = std::clamp(pos.y, 0, terrain->m_worldHeight);
		}
	const PlacedObject placed = PlaceFields(L, version, classIndex, pos, mask, in);
	if (!placed.object)
		return 0;
	// The side tables are written once the object is whole: their
	// metamethods are scripts, which may do anything to it.
	GameObject* object = placed.object;
	const bool anyTable = IsPresent(objects) || (placed.hasValue && IsPresent(values)) ||
						  (placed.hasPoint && IsPresent(points));
	if (anyTable && L && lua_checkstack(L, 4)) {
		if (placed.hasValue && IsPresent(values) && object->IsAlive()) {
			lua_pushinteger(L, lua_Integer(placed.value));
			SetObjectEntry(values, object);
		}
		if (placed.hasPoint && IsPresent(points) && object->IsAlive()) {
			LuaPushPoint(L, placed.point);
			SetObjectEntry(points, object);
		}
		if (IsPresent(objects) && object->IsAlive()) {
			const lua_Unsigned n = lua_rawlen(L, objects.index);
			PushCObject(L, object);
			if (lua_isnil(L, -1))
				lua_pop(L, 1);
			else
				lua_seti(L, objects.index, lua_Integer(n + 1));
		}
	}
	return length;
}

size_t SkipObjectRecord(int version, const uint8_t* record, size_t available)
{
	std::string_view className;
	const uint8_t* position = nullptr;
	const size_t length = MeasureRecord(version, record, available, className, position);
	if (!length)
		return 0;
	if (!BuiltClassIndex(className.data(), className.size())) {
		ReportInvalidObject(className.data());
		return 0;
	}
	PassEditSuspension suspension;
	return length;
}

const char* ReadObjectStream(lua_State* L, const void* data, size_t size, MOR::Point& offset, const LuaTable& objects,
							 const LuaTable& values, const LuaTable& points, bool noClamp)
{
	const auto* bytes = static_cast<const uint8_t*>(data);
	StreamHeader header;
	if (!bytes || !ReadStreamHeader(bytes, size, header))
		return kInvalidBinaryStream;
	if (offset == ptInvalidPos)
		offset = header.origin;
	StreamFlagScope flags(header);
	uint32_t count = 0;
	for (size_t at = header.size; at < size; ++count) {
		const size_t length =
			ReadObjectRecord(L, header.version, bytes + at, size - at, offset, objects, values, points, noClamp);
		if (!length)
			return kObjectReadingFailed;
		at += length;
	}
	return count == header.count ? nullptr : kDifferentObjectsCount;
}

const char* TestReadObjectStream(const void* data, size_t size)
{
	const auto* bytes = static_cast<const uint8_t*>(data);
	StreamHeader header;
	if (!bytes || !ReadStreamHeader(bytes, size, header))
		return kInvalidBinaryStream;
	StreamFlagScope flags(header);
	uint32_t count = 0;
	for (size_t at = header.size; at < size; ++count) {
		const size_t length = SkipObjectRecord(header.version, bytes + at, size - at);
		if (!length)
			return kObjectReadingFailed;
		at += length;
	}
	return count == header.count ? nullptr : kDifferentObjectsCount;
}

} // namespace VEX
