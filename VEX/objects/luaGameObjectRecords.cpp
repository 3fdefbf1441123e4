// Writing a saved map's object records: the script line and the binary "JBO "
// record, from one walk over the fields (WriteFields) that leaves out every
// value at its default.
#include <charconv>
#include <cstdint>
#include <cstring>

#include "MOR/core/crDebug.h"
#include "MOR/math/crVector.h"
#include "VEX/entities/geEntity.h"
#include "VEX/objects/geClass.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/objects/luaGameObjectRecords.h"
#include "VEX/values/luaValueTypes.h"

namespace VEX {

namespace {

// The arguments in the PrintError call in WriteFields must keep this order: x, y, z, then the
// class name.
constexpr char kPointOutOfRange[] =
	"Object record: point (%d, %d, %d) of a \"%s\" object left out, its coordinates do not fit 16 bits";

// A value's bytes in a binary record. The script line prints the value as it
// is handed over: fields the line shows signed are handed over signed.
enum class RecordWidth : uint8_t { Byte = 1, Short = 2, Word = 4 };

// The binary form: the mask is stored first, once it is known.
class BinaryRecordOut {
public:
	// The start is kept as an offset, not a pointer: out may already hold earlier records, and
	// each append can move its buffer.
	BinaryRecordOut(std::string& out, const char* className) : m_out(out), m_start(out.size())
	{
		// Holds the place of the mask, which is known only after WriteFields has walked all the
		// fields; End overwrites these four bytes.
		m_out.append(4, '\0');
		m_out.append(kObjectRecordMagic, 4);
		m_out.append(className, std::strlen(className) + 1);
	}
	// Keeps the low bytes of the two's complement value, so -1 as a Short is stored as FF FF.
	// Taking the first bytes of the copied word relies on a little-endian host.
	void Number(RecordWidth width, int64_t value)
	{
		const uint32_t bits = uint32_t(uint64_t(value));
		char bytes[4];
		std::memcpy(bytes, &bits, 4);
		m_out.append(bytes, size_t(width));
	}
	void Text(const char* text) { m_out.append(text, std::strlen(text) + 1); }
	size_t End(uint32_t mask)
	{
		Number(RecordWidth::Word, 0);
		std::memcpy(m_out.data() + m_start, &mask, 4);
		return m_out.size() - m_start;
	}

private:
	std::string& m_out;
	size_t m_start;
};

// The script form: p("class",x,y,values...,mask) and a line feed.
class TextRecordOut {
public:
	TextRecordOut(std::string& out, const char* className) : m_out(out), m_start(out.size())
	{
		m_out += "p(";
		Quoted(className);
	}
	void Number(RecordWidth, int64_t value)
	{
		// Room for the comma and the longest int64_t, a sign and 19 digits, so the conversion
		// cannot run out of space.
		char digits[24];
		digits[0] = ',';
		const auto result = std::to_chars(digits + 1, digits + sizeof digits, value);
		m_out.append(digits, size_t(result.ptr - digits));
	}
	void Text(const char* text)
	{
		m_out += ',';
		Quoted(text);
	}
	size_t End(uint32_t mask)
	{
		// Printed through int32_t like the other signed numbers; no RecordBit constant uses bit
		// 31, so the mask still comes out positive.
		Number(RecordWidth::Word, int32_t(mask));
		m_out += ")\n";
		return m_out.size() - m_start;
	}

private:
	// A script string literal: a quote, a backslash or a control character
	// in a name must not end the literal or the line.
	void Quoted(const char* text)
	{
		m_out += '"';
		// Copies plain stretches whole and stops at each character that needs an escape. The
		// terminating zero is below 0x20, so it stops the scan too and is tested for after the
		// append. The unsigned cast lets bytes from 0x80 up, such as UTF-8 sequences, through
		// unchanged.
		for (const char* run = text;;) {
			const char* p = run;
			while (static_cast<unsigned char>(*p) >= 0x20 && *p != '"' && *p != '\\' && *p != 0x7F)
				++p;
			m_out.append(run, size_t(p - run));
			if (!*p)
				break;
			switch (*p) {
			case '"':
				m_out += "\\\"";
				break;
			case '\\':
				m_out += "\\\\";
				break;
			case '\n':
				m_out += "\\n";
				break;
			case '\r':
				m_out += "\\r";
				break;
			default: { // three digits, so a digit after it stays apart
				const unsigned c = static_cast<unsigned char>(*p);
				// Lua reads up to three decimal digits after a backslash: byte 7 followed by the
				// character 5 becomes \0075, where \75 would be read as the letter K.
				const char escape[4] = {'\\', char('0' + c / 100), char('0' + c / 10 % 10), char('0' + c % 10)};
				m_out.append(escape, 4);
			}
			}
			run = p + 1;
		}
		m_out += '"';
	}

	std::string& m_out;
	size_t m_start;
};

const MOR::StrID& EnvColorizedClass()
{
	static const MOR::StrID name("EnvColorized");
	return name;
}

const MOR::StrID& DefaultColorsName()
{
	static const MOR::StrID palette("Default colors");
	return palette;
}

// The difference mask of the flags that differ from the defaults: bit i for
// every entry i of the table that names one of them.
template <class Flags>
uint32_t DifferenceMask(Flags difference, const Flags* table, int32_t count)
{
	// With the table {0, 0x800000} a difference of 0x800000 gives mask 2; a zero entry never sets
	// its bit. A differing flag that no entry names is not recorded. The count must not exceed 32,
	// or the shift is undefined.
	uint32_t mask = 0;
	for (int32_t i = 0; i < count; ++i)
		if (difference & table[i])
			mask |= 1u << i;
	return mask;
}

// table[object] pushed (nil for an object without a script table), metamethods
// honoured.
void PushObjectEntry(const LuaTable& table, GameObject* object)
{
	// Leaves exactly one value on the stack, as lua_gettable replaces the key with the result. The
	// table index must be absolute, since a relative one would shift with the push; IsReadable
	// admits positive indices only. An __index metamethod may run script here.
	lua_State* L = table.L;
	PushCObject(L, object);
	if (lua_isnil(L, -1))
		return;
	lua_gettable(L, table.index);
}

// A table given to the writer, with room on the stack for a lookup.
bool IsReadable(const LuaTable& table) { return table.L && table.index > 0 && lua_checkstack(table.L, 2); }

// Every field that differs from its default, in record order; the mask of
// those written.
template <class Out>
uint32_t WriteFields(Out& out, GameObject* object, const MOR::Point& origin, const LuaTable& values,
					 const LuaTable& points, const LuaTable& groups)
{
	using namespace RecordBit;
	// Nothing in a record names its fields, so a reader finds them only by testing the mask bits
	// in this same order, which is not the order of the bit numbers. Each value written must have
	// its bit set, or every field after it is misread.
	uint32_t mask = 0;
	const CStaticClass* cls = object->GetStaticClass();

	// An object on the terrain gives up its z, so the record carries no Z bit; a position equal to
	// ptInvalidPos is kept whole.
	MOR::Point pos = object->GetPos();
	if ((object->m_gameFlags & gofOnTerrain) && !(pos == ptInvalidPos))
		pos.z = MOR::nInvalidZ;
	// Unsigned subtraction wraps where signed overflow would be undefined, and adding the origin
	// back the same way restores the position: x 400 with origin 1000 is stored as -600.
	pos.x = int32_t(uint32_t(pos.x) - uint32_t(origin.x));
	pos.y = int32_t(uint32_t(pos.y) - uint32_t(origin.y));
	// nInvalidZ is a marker, not a height, so it is neither shifted nor used as a shift.
	if (pos.z != MOR::nInvalidZ && origin.z != MOR::nInvalidZ)
		pos.z = int32_t(uint32_t(pos.z) - uint32_t(origin.z));
	out.Number(RecordWidth::Word, pos.x);
	out.Number(RecordWidth::Word, pos.y);
	if (pos.z != MOR::nInvalidZ) {
		out.Number(RecordWidth::Word, pos.z);
		mask |= Z;
	}

	if (const int32_t angle = object->GetAngle(); angle != 0) {
		out.Number(RecordWidth::Word, angle);
		mask |= RecordBit::Angle;
	}
	if (const uint32_t scale = object->GetScale(); scale != 100) {
		out.Number(RecordWidth::Word, scale);
		mask |= Scale;
	}
	// The two halves are tested separately: 0x00000000FF646464 writes nothing, while a non-zero
	// high word is written even if the low one is at its default.
	const uint64_t modifier = object->GetColorModifier(object->GetObjectTime());
	if (uint32_t(modifier) != 0xFF646464) {
		out.Number(RecordWidth::Word, uint32_t(modifier));
		mask |= ColorModifier;
	}
	if (uint32_t(modifier >> 32) != 0) {
		out.Number(RecordWidth::Word, uint32_t(modifier >> 32));
		mask |= ColorModifierHigh;
	}
	// Normalized before the comparison, so an upright axis of another length still counts as the
	// default.
	MOR::Point axis = object->GetFinalAxis();
	MOR::NormalizeAxis(axis);
	if (!(axis == MOR::Point{0, 0, 4096})) {
		out.Number(RecordWidth::Word, axis.x);
		out.Number(RecordWidth::Word, axis.y);
		out.Number(RecordWidth::Word, axis.z);
		mask |= Axis;
	}
	if (const int32_t state = object->GetStateIndex(); state != 0) {
		// Stored by name, so the record does not depend on how states are numbered.
		out.Text(GetStateName(state).Text());
		mask |= State;
	}

	const FlagTableView tables = DifferenceFlagTables(kObjectStreamVersion);
	const uint64_t classGameFlags = cls ? cls->m_gameFlags : 0;
	const uint32_t classEnumFlags = cls ? cls->m_enumFlags : 0;
	// The XOR marks flags the object has gained as well as those it has lost against its class;
	// without a class the comparison is with no flags at all.
	if (const uint32_t difference = DifferenceMask(classGameFlags ^ object->m_gameFlags, tables.game, tables.gameCount)) {
		out.Number(RecordWidth::Word, int32_t(difference));
		mask |= GameFlags;
	}
	if (const uint32_t difference = DifferenceMask(classEnumFlags ^ object->m_enumFlags, tables.enums, tables.enumCount)) {
		out.Number(RecordWidth::Word, int32_t(difference));
		mask |= EnumFlags;
	}

	uint16_t collection = uint16_t(object->GetCollectionIndex());
	// GetObjectU16 leaves its output alone on failure, so without this reset an object missing
	// from the group table would keep its own collection index.
	if (IsReadable(groups) && !GetObjectU16(groups, object, collection))
		collection = 0;
	if (collection != 0) {
		out.Number(RecordWidth::Short, collection);
		mask |= Collection;
	}
	if (const int32_t opacity = object->GetOpacity(0); opacity != 100) {
		out.Number(RecordWidth::Byte, uint8_t(opacity));
		mask |= Opacity;
	}

	if (const ComponentColorizationMaterial* material = object->GetComponentColorizationMaterial()) {
		const MOR::StrID envColorized = EnvColorizedClass();
		// Only colours and palette are skipped for this class; the sort priority and construction
		// code below are still written.
		if (!object->IsKindOfAny({&envColorized, 1})) {
			// Three cases: an empty palette writes the differing colours and an explicit empty
			// text, "Default colors" writes nothing, and another palette writes just its name. The
			// empty text is needed because a missing Palette bit already stands for "Default
			// colors".
			if (material->m_palette.IsEmpty()) {
				static constexpr uint32_t kColorBits[3] = {Color1, Color2, Color3};
				for (int k = 0; k < 3; ++k) {
					uint32_t word;
					std::memcpy(&word, material->m_colors[k], 4);
					if (word != kDefaultColorWord) {
						out.Number(RecordWidth::Word, word);
						mask |= kColorBits[k];
					}
				}
				const uint32_t metallic =
					material->m_metallic[0] | material->m_metallic[1] << 8 | uint32_t(material->m_metallic[2]) << 16;
				if (metallic != kDefaultMetallicWord) {
					out.Number(RecordWidth::Word, metallic);
					mask |= Metallic;
				}
				out.Text("");
				mask |= Palette;
			} else if (!(material->m_palette == DefaultColorsName())) {
				out.Text(material->m_palette.Text());
				mask |= Palette;
			}
		}
		// The low three bits of m_modes hold the sort priority and the next two the construction
		// code: 0x0C is priority 4, left out, and code 1, written.
		if (const uint32_t sortPriority = material->m_modes & 7u; sortPriority != 4) {
			out.Number(RecordWidth::Word, sortPriority);
			mask |= SortPriority;
		}
		if (const uint32_t underConstruction = material->m_modes >> 3 & 3u; underConstruction != 0) {
			out.Number(RecordWidth::Word, underConstruction);
			mask |= UnderConstruction;
		}
	}
	if (const uint32_t modulation = object->GetSIModulation(); modulation != 100) {
		out.Number(RecordWidth::Byte, modulation);
		mask |= SIModulation;
	}
	if (const ComponentAnim* anim = object->GetComponentAnim(); anim && anim->m_timeScale != 1000) {
		out.Number(RecordWidth::Word, anim->m_timeScale);
		mask |= AnimSpeed;
	}
	if (IsReadable(values)) {
		lua_State* L = values.L;
		const int top = lua_gettop(L);
		PushObjectEntry(values, object);
		int isInteger = 0;
		// The type test keeps out numeric strings, which lua_tointegerx would convert. 3.0 passes
		// and 2.5 does not. A value of 0 is written too, as the test below is on isInteger.
		const lua_Integer value = lua_type(L, -1) == LUA_TNUMBER ? lua_tointegerx(L, -1, &isInteger) : 0;
		lua_settop(L, top);
		if (isInteger) {
			out.Number(RecordWidth::Word, uint32_t(uint64_t(value)));
			mask |= Value;
		}
	}

	const ComponentCustomData* data = object->GetComponentCustomData();
	if ((object->m_gameFlags & gofDeposition) && data && !data->m_string.IsEmpty()) {
		const uint32_t* slot = data->m_dwCustom;
		// Each byte holds its value + 1; 0 means never set, and then the
		// value the renderer takes for it is written.
		auto stored = [](uint32_t word, int shift, int fallback) {
			const int32_t byte = int32_t(word >> shift & 0xFF);
			return byte ? byte - 1 : fallback;
		};
		const int32_t axisX = int32_t(slot[4] & 0xFF), axisY = int32_t(slot[4] >> 8 & 0xFF);
		// The axis bytes are offset by 127 and count as unset only when both are 0: the pair 0,
		// 127 gives -127, 0.
		const bool axisSet = axisX || axisY;
		out.Text(data->m_string.Text());
		// A top byte of 21 in slot[3] is written as 20, and a top byte of 0 as 10.
		out.Number(RecordWidth::Byte, stored(slot[3], 24, 10));
		out.Number(RecordWidth::Byte, axisSet ? axisX - 127 : 0);
		out.Number(RecordWidth::Byte, axisSet ? axisY - 127 : 0);
		out.Number(RecordWidth::Byte, stored(slot[5], 0, 40));
		out.Number(RecordWidth::Byte, stored(slot[5], 8, 60));
		out.Number(RecordWidth::Byte, stored(slot[4], 16, 10));
		out.Number(RecordWidth::Byte, stored(slot[5], 16, 40));
		out.Number(RecordWidth::Byte, stored(slot[5], 24, 60));
		mask |= Deposition;
		const uint32_t gamma = slot[6] & 0xFF, frequency = slot[6] >> 8 & 0xFF;
		// Written only inside the deposition group, and only as a pair: if either byte is 0, both
		// are left out.
		if (gamma && frequency) {
			out.Number(RecordWidth::Byte, gamma);
			out.Number(RecordWidth::Byte, frequency);
			mask |= DepositionNoise;
		}
	}
	if (const uint32_t* frames = object->FindFrameAnimation()) {
		for (int k = 0; k < 4; ++k)
			out.Number(RecordWidth::Word, frames[k]);
		mask |= FrameAnimation;
	}
	if (const ComponentExtraTransform* extra = object->GetComponentExtraTransform();
		extra && (extra->m_skewX || extra->m_skewY)) {
		out.Number(RecordWidth::Short, extra->m_skewX);
		out.Number(RecordWidth::Short, extra->m_skewY);
		mask |= Skew;
	}
	if (const ComponentRandomMap* randomMap = object->GetComponentRandomMap(); randomMap && randomMap->m_flags) {
		out.Number(RecordWidth::Byte, randomMap->m_flags);
		mask |= RandomMap;
	}
	if (IsReadable(points)) {
		lua_State* L = points.L;
		const int top = lua_gettop(L);
		PushObjectEntry(points, object);
		const MOR::Point* point = LuaToPoint(L, -1);
		// Copied before the stack is reset, because Lua may collect the value once it is popped.
		const MOR::Point p = point ? *point : MOR::Point{};
		lua_settop(L, top);
		auto fits = [](int32_t v) { return v >= INT16_MIN && v <= INT16_MAX; };
		// The point is kept or dropped whole. A coordinate of 40000, for example, would be read
		// back as -25536.
		if (point && fits(p.x) && fits(p.y) && fits(p.z)) {
			out.Number(RecordWidth::Short, p.x);
			out.Number(RecordWidth::Short, p.y);
			out.Number(RecordWidth::Short, p.z);
			mask |= ObjectPoint;
		} else if (point) { // cut to 16 bits it would come back as another point
			MOR::LogGameObject.PrintError(kPointOutOfRange, p.x, p.y, p.z, object->GetClassName().Text());
		}
	}
	// The class decides here, not the value: a particle object without custom data still gets an
	// empty text and the bit.
	if (cls && (cls->m_classFlags & cfParticles)) {
		out.Text(data ? data->m_string.Text() : "");
		mask |= Particles;
	}
	return mask;
}

} // namespace

bool GetObjectU16(const LuaTable& table, GameObject* object, uint16_t& out)
{
	if (!IsReadable(table))
		return false;
	lua_State* L = table.L;
	const int top = lua_gettop(L);
	PushObjectEntry(table, object);
	int isInteger = 0;
	const lua_Integer value = lua_type(L, -1) == LUA_TNUMBER ? lua_tointegerx(L, -1, &isInteger) : -1;
	lua_settop(L, top);
	// 65535 is accepted and 65536 refused; the bounds are checked on the full lua_Integer, before
	// the narrowing cast.
	if (!isInteger || value < 0 || value > 0xFFFF)
		return false;
	out = uint16_t(value);
	return true;
}

size_t WriteObjectRecordText(std::string& out, GameObject* object)
{
	TextRecordOut record(out, object->GetClassName().Text());
	// The zero origin keeps positions absolute, and the absent tables mean a script line has no
	// object value or point and takes the object's own collection. WriteFields is the argument of
	// End, so all fields are out before the mask is.
	return record.End(WriteFields(record, object, {0, 0, 0}, LuaTable{}, LuaTable{}, LuaTable{}));
}

size_t WriteObjectRecordBinary(std::string& out, GameObject* object, const MOR::Point& origin, const LuaTable& values,
							   const LuaTable& points, const LuaTable& groups)
{
	BinaryRecordOut record(out, object->GetClassName().Text());
	return record.End(WriteFields(record, object, origin, values, points, groups));
}

} // namespace VEX
