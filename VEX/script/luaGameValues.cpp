/*
 * Turns values on the Lua stack into native game values and pushes object lists back as tables.
 * The scalar readers test the kind of the value, resolve objects and classes through the game
 * object model or look names up in global script tables, and assign the output once the value has
 * been accepted. Script integers pass through Low32, so they wrap to 32 bits and are not rejected
 * for their size. The key-value readers share one lua_next walk, ReadMap, and differ in the
 * callback that accepts or refuses a pair. The last part fills curve points from a table, scales
 * them to floats and packs a four-point curve into 64 bits.
 */
#include "VEX/script/luaGameValues.h"

#include "MOR/core/crDebug.h"
#include "MOR/math/crEasing.h"
#include "VEX/entities/luaEntity.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/script/luaError.h"
#include "VEX/serial/luaPStr.h"
#include "lua/luaCore.h"

#include <cmath>
#include <cstdio>

namespace VEX {

// A const at namespace scope has internal linkage by default; the extern declarations in the
// header are what let other sources link to this text and the next one.
const char* const ErrExpectedPoint = "Expected point";
const char* const ErrExpectedLuaGameObject = "Expected luaGameObject";
static const char* const ErrExpectedString = "Expected string";
static const char* const ErrExpectedStringOrNumber = "Expected string or number";
static const char* const ErrExpectedTable = "Expected table";

namespace {

GameObject* LiveObjectAt(lua_State* L, int index) { return LuaToLiveGameObject(LuaToCObject(L, index)); }

// The integer that global table[name] holds, with metamethods (a missing
// table raises the core's indexing error); false when it holds no number.
bool LookUpNumber(lua_State* L, const char* table, int nameIndex, lua_Integer& out)
{
	// The index is made absolute before anything is pushed: a relative one such as -1 would name
	// the global table after the next call.
	const int name = lua_absindex(L, nameIndex);
	lua_getglobal(L, table);
	lua_pushvalue(L, name);
	lua_gettable(L, -2);
	const bool found = LuaToIntegerIfNumber(L, -1, out);
	lua_pop(L, 2);
	return found;
}

// Keeps the low 32 bits by going through unsigned types, so large values wrap: 4294967297 becomes
// 1 and 4294967295 becomes -1.
int32_t Low32(lua_Integer v) { return int32_t(uint32_t(uint64_t(v))); }

// The low bits of a float truncated toward zero, as the processor's
// conversion gives them: a value out of the int32 range (or NaN) converts to
// 0x80000000, whose low bits are 0.
uint32_t TruncatedLowBits(float v, uint32_t mask)
{
	// The test is written as a negation because a comparison with NaN is false, so NaN takes this
	// branch too. Without it the cast below would be undefined for values that int32 cannot hold.
	if (!(std::fabs(v) < 2147483648.0f))
		return 0;
	// A negative value keeps its two's complement bits: -1.5 truncates to -1, which gives 255
	// under the mask 0xFF.
	return uint32_t(int32_t(v)) & mask;
}

} // namespace

// --- Game values ----------------------------------------------------------------

const char* LuaReadValue(lua_State* L, int index, GameObject*& out)
{
	GameObject* object = LiveObjectAt(L, index);
	if (!object)
		return ErrExpectedLuaGameObject;
	// Assigned only after the check, so on failure the caller's variable keeps its value.
	out = object;
	return nullptr;
}

const char* LuaReadValue(lua_State* L, int index, GameObjectOrNil& out)
{
	// lua_toboolean is false for nil and false, but also for an argument that was not passed. The
	// second test sends that last case on to the object reader, so a missing argument is an error
	// while an explicit nil means no object. The number 0 is true in Lua and also goes to the
	// object reader.
	if (!lua_toboolean(L, index) && !lua_isnone(L, index)) {
		out.object = nullptr;
		return nullptr;
	}
	return LuaReadValue(L, index, out.object);
}

const char* LuaReadValue(lua_State* L, int index, CStaticClass*& out)
{
	// An object record is tried first and gives its own class; anything else has to be a class
	// name.
	if (void* record = LuaToCObject(L, index)) {
		CStaticClass* cls = GetGameObjectModel().GetClass(record);
		if (!cls)
			return "No such class";
		out = cls;
		return nullptr;
	}
	size_t length;
	const char* name = LuaToStringOrPStr(L, index, &length);
	if (!name)
		return ErrExpectedString;
	CStaticClass* cls = GetGameObjectModel().FindClass(MOR::StrID(name, int64_t(length)));
	if (!cls)
		return "No such class";
	out = cls;
	return nullptr;
}

const char* LuaReadValue(lua_State* L, int index, Entity*& out)
{
	// The exact type is tested, so a number is not converted to a name; it goes on to the object
	// branch.
	if (lua_type(L, index) == LUA_TSTRING) {
		size_t length;
		const char* name = lua_tolstring(L, index, &length);
		Entity* entity = FindEntity(MOR::StrID(name, int64_t(length)));
		if (!entity) {
			if (MOR::LogDebug.m_enabled)
				MOR::LogDebug.Print("No such entity \"%s\"", name);
			return "No such entity";
		}
		out = entity;
		return nullptr;
	}
	GameObject* object = LiveObjectAt(L, index);
	if (!object)
		return "Expected string or object";
	Entity* entity = GetGameObjectModel().GetEntity(object);
	if (!entity)
		return "The object given has no entity";
	out = entity;
	return nullptr;
}

const char* LuaReadValue(lua_State* L, int index, StateIdx& out)
{
	lua_Integer number;
	// A number is taken as the index itself; only a name goes through the EntityStates table.
	if (LuaToIntegerIfNumber(L, index, number)) {
		out.value = Low32(number);
		return nullptr;
	}
	if (lua_type(L, index) != LUA_TSTRING)
		return ErrExpectedStringOrNumber;
	if (!LookUpNumber(L, "EntityStates", index, number)) {
		if (MOR::LogDebug.m_enabled)
			MOR::LogDebug.Print("Invalid state \"%s\"", lua_tostring(L, index));
		return "Invalid state";
	}
	out.value = Low32(number);
	return nullptr;
}

const char* LuaReadValue(lua_State* L, int index, SpotArg& out)
{
	// Cleared first, so every failure below, and an unknown name that is accepted, leaves the spot
	// marked not valid.
	out.valid = 0;
	if (lua_type(L, index) != LUA_TSTRING) {
		if (out.namesOnly)
			return ErrExpectedString;
		lua_Integer number;
		if (!LuaToIntegerIfNumber(L, index, number))
			return ErrExpectedStringOrNumber;
		// Subtracted in 64 bits, so that a strongly negative id cannot overflow before the range
		// test. With a type count of n, the ids from kSpotTypeBase to kSpotTypeBase + n - 1 pass.
		const int64_t type = int64_t(Low32(number)) - kSpotTypeBase;
		if (type < 0 || type >= GetSpotTypeCount())
			return "Invalid spot type";
		out.spotId = Low32(number);
		out.valid = 1;
		return nullptr;
	}
	// Points into the Lua string, not to a copy: it may be used only while the script value stays
	// reachable, for example on the stack.
	out.name = lua_tostring(L, index);
	lua_Integer id;
	if (LookUpNumber(L, "EntitySpots", index, id)) {
		out.spotId = Low32(id);
		out.valid = 1;
		return nullptr;
	}
	// An accepted unknown name returns success with valid still 0 and spotId untouched, so the
	// caller has to test valid before using the id.
	return out.acceptNamesNotFound ? nullptr : "Invalid spot";
}

const char* LuaReadValue(lua_State* L, int index, MOR::Point& out)
{
	if (lua_type(L, index) == LUA_TTABLE) {
		GameObject* object = LiveObjectAt(L, index);
		if (!object)
			return ErrExpectedLuaGameObject;
		out = GetGameObjectModel().GetVisualPos(object);
		return nullptr;
	}
	const MOR::Point* p = LuaToPoint(L, index);
	if (!p)
		return ErrExpectedPoint;
	out = *p;
	return nullptr;
}

const char* LuaReadValue(lua_State* L, int index, ObjPos& out)
{
	if (lua_type(L, index) == LUA_TTABLE) {
		GameObject* object = LiveObjectAt(L, index);
		if (!object)
			return ErrExpectedLuaGameObject;
		bool noHeight = false;
		MOR::Point p = GetGameObjectModel().GetStoredPos(object, noHeight);
		// A position without height gets the invalid z, which lets users of the point tell it from
		// a real z. InvalidPoint is left as it is, so that it still compares equal to
		// InvalidPoint.
		if (noHeight && !(p == MOR::InvalidPoint))
			p.z = MOR::nInvalidZ;
		static_cast<MOR::Point&>(out) = p;
		return nullptr;
	}
	const MOR::Point* p = LuaToPoint(L, index);
	if (!p)
		return ErrExpectedPoint;
	static_cast<MOR::Point&>(out) = *p;
	return nullptr;
}

const char* LuaReadValue(lua_State* L, int index, Angle& out)
{
	static const char* const kError = "Expected angle, obj or E, S, W, N";
	lua_Integer number;
	if (LuaToIntegerIfNumber(L, index, number)) {
		out.value = Low32(number);
		return nullptr;
	}
	if (const char* text = LuaToStringOrPStr(L, index, nullptr)) {
		// Only the first character counts, so "East" reads as "E". The values are quarter turns in
		// minutes of arc: 90 degrees × 60 = 5400 for S, then 10800 for W and 16200 for N.
		switch (text[0]) {
		case 'E': out.value = 0; return nullptr;
		case 'S': out.value = 5400; return nullptr;
		case 'W': out.value = 10800; return nullptr;
		case 'N': out.value = 16200; return nullptr;
		default: return kError;
		}
	}
	if (void* record = LuaToCObject(L, index)) {
		out.value = GetGameObjectModel().GetAngle(record);
		return nullptr;
	}
	return kError;
}

const char* LuaReadValue(lua_State* L, int index, Easing& out)
{
	lua_Integer number;
	if (LuaToIntegerIfNumber(L, index, number)) {
		out.value = Low32(number);
		return nullptr;
	}
	if (lua_type(L, index) != LUA_TSTRING)
		return "Integer or string easing expected";
	out.value = MOR::GetEasingIndex(lua_tostring(L, index));
	return nullptr;
}

// --- Tables ---------------------------------------------------------------------

const char* LuaReadValue(lua_State* L, int index, std::vector<GameObject*>& out)
{
	// Unlike a reader that sizes its output up front, this one appends: after a failure the output
	// holds the objects read before the bad element.
	out.clear();
	if (lua_type(L, index) != LUA_TTABLE)
		return "Expected table of objects";
	// Works on a copy at the top of the stack, so that -1 is the table whether the index was
	// relative or absolute. Each exit has to pop this copy.
	lua_pushvalue(L, index);
	const lua_Integer n = lua_Integer(lua_rawlen(L, -1));
	for (lua_Integer i = 1; i <= n; ++i) {
		lua_geti(L, -1, i);
		if (lua_type(L, -1) != LUA_TTABLE) {
			lua_pop(L, 2);
			return "Expected table of objects";
		}
		// An object's table holds its native record under the key true. A table without one is
		// skipped, so the output can be shorter than the script table and positions need not
		// match.
		lua_pushboolean(L, 1);
		lua_rawget(L, -2);
		const int type = lua_type(L, -1);
		if (type == LUA_TUSERDATA || type == LUA_TLIGHTUSERDATA)
			out.push_back(static_cast<GameObject*>(lua_touserdata(L, -1)));
		lua_pop(L, 2);
	}
	lua_pop(L, 1);
	return nullptr;
}

const char* LuaReadValue(lua_State* L, int index, std::vector<MOR::StrID>& out)
{
	const bool ok = LuaReadElements(L, index, out, [L](MOR::StrID& id) {
		size_t length;
		const char* text = LuaToStringOrPStr(L, -1, &length);
		if (text)
			id = MOR::StrID(text, int64_t(length));
		return text != nullptr;
	});
	return ok ? nullptr : "Expected vector<string>";
}

const char* LuaReadValue(lua_State* L, int index, std::vector<int>& out)
{
	const bool ok = LuaReadElements(L, index, out, [L](int& value) {
		lua_Integer number;
		if (!LuaToIntegerIfNumber(L, -1, number))
			return false;
		value = Low32(number);
		return true;
	});
	return ok ? nullptr : "Expected vector<number>";
}

bool LuaReadPointArray(lua_State* L, int index, std::vector<MOR::Point>& out)
{
	return LuaReadElements(L, index, out, [L](MOR::Point& p) {
		const MOR::Point* value = LuaToPoint(L, -1);
		if (value)
			p = *value;
		return value != nullptr;
	});
}

bool LuaReadSegmentPoints(lua_State* L, MOR::Point (&out)[kMaxSegmentPoints], int& count)
{
	count = 0;
	if (lua_type(L, 1) != LUA_TTABLE)
		return false;
	const lua_Integer n = lua_Integer(lua_rawlen(L, 1));
	lua_rawgeti(L, 1, 1);
	// The first element decides the layout for the whole table. It must be a real number for the
	// flat form; a text such as "5" in first place selects the point form.
	const bool flat = lua_type(L, -1) == LUA_TNUMBER;
	lua_pop(L, 1);
	// The bound n - 2 makes the loop take whole triples only: with 7 numbers it runs for i = 1 and
	// 4, and the seventh is ignored. Fewer than 3 numbers give no point, which fails.
	if (flat) {
		// Numbers, or texts that convert to numbers, three to a point.
		for (lua_Integer i = 1; i <= n - 2; i += 3) {
			// Point 129 fails the call; the list is not cut short at the capacity.
			if (count == kMaxSegmentPoints)
				return false;
			int32_t c[3];
			for (int k = 0; k < 3; ++k) {
				lua_rawgeti(L, 1, i + k);
				int isNumber = 0;
				const lua_Integer v = lua_tointegerx(L, -1, &isNumber);
				lua_pop(L, 1);
				if (!isNumber)
					return false;
				c[k] = Low32(v);
			}
			out[count++] = {c[0], c[1], c[2]};
		}
		return count >= 1;
	}
	for (lua_Integer i = 1; i <= n; ++i) {
		lua_rawgeti(L, 1, i);
		const MOR::Point* p = LuaToPoint(L, -1);
		lua_pop(L, 1);
		if (!p)
			continue;
		if (count == kMaxSegmentPoints)
			return false;
		out[count++] = *p;
	}
	// An empty table succeeds with count 0, but a table with elements of which none is a point
	// fails.
	return n == 0 || count >= 1;
}

namespace {

// Walks the table with lua_next; read takes the key at -2 and the value at
// -1 and answers whether both are of the kinds the map holds.
template <class Read>
bool ReadMap(lua_State* L, int index, Read read)
{
	if (lua_type(L, index) != LUA_TTABLE)
		return false;
	// The key pushed next would shift a relative index, and lua_next needs the same table at each
	// step.
	const int table = lua_absindex(L, index);
	lua_pushnil(L);
	while (lua_next(L, table)) {
		// The callback must leave the stack as it found it and must not convert the key in place,
		// since lua_next continues from that key.
		if (!read()) {
			lua_pop(L, 2);
			return false;
		}
		// Pops the value alone; the key stays for the next lua_next. The early exit above has to
		// pop both.
		lua_pop(L, 1);
	}
	return true;
}

} // namespace

bool LuaReadIntMap(lua_State* L, int index, std::unordered_map<int32_t, int32_t>& out)
{
	out.clear();
	return ReadMap(L, index, [&] {
		lua_Integer key, value;
		if (!LuaToIntegerIfNumber(L, -2, key) || !LuaToIntegerIfNumber(L, -1, value))
			return false;
		// Keys that agree in their low 32 bits, such as 1 and 4294967297, share one entry, and the
		// one visited last wins. The order of lua_next is unspecified. After a failure the map
		// keeps the pairs read so far.
		out[Low32(key)] = Low32(value);
		return true;
	});
}

bool LuaReadIntBoolMap(lua_State* L, std::unordered_map<int32_t, bool>& out)
{
	out.clear();
	return ReadMap(L, 2, [&] {
		lua_Integer key;
		const int type = lua_type(L, -1);
		if (!LuaToIntegerIfNumber(L, -2, key) || (type != LUA_TBOOLEAN && type != LUA_TNIL))
			return false;
		out[Low32(key)] = lua_toboolean(L, -1) != 0;
		return true;
	});
}

bool LuaReadStringIntMap(lua_State* L, std::unordered_map<std::string, int32_t>& out)
{
	out.clear();
	return ReadMap(L, 1, [&] {
		lua_Integer value;
		if (lua_type(L, -2) != LUA_TSTRING || !LuaToIntegerIfNumber(L, -1, value))
			return false;
		size_t length;
		const char* key = lua_tolstring(L, -2, &length); // a string key: no conversion disturbs the walk
		out[std::string(key, length)] = Low32(value);
		return true;
	});
}

const char* LuaReadIntArray(lua_State* L, int index, LuaIntArray& array)
{
	if (lua_type(L, index) != LUA_TTABLE)
		return ErrExpectedTable;
	// The text has to outlive this call because its address is returned; being per thread, it is
	// not overwritten by a reader on another thread.
	thread_local char message[128];
	const lua_Integer length = lua_Integer(lua_rawlen(L, index));
	if (array.minimumCount != 0 && length < array.minimumCount) {
		snprintf(message, sizeof message, "\narg %d, %d table elements expected, found %d", index, array.minimumCount,
			int(length));
		return message;
	}
	array.count = 0;
	// Runs to the capacity, not to the table's length. With capacity 4, no minimum and the table
	// {5, 6}, two numbers are stored, count is 2, and element 3 fails as not a number.
	for (int32_t j = 1; j <= array.capacity; ++j) {
		lua_rawgeti(L, index, j);
		lua_Integer number;
		const bool ok = LuaToIntegerIfNumber(L, -1, number);
		lua_pop(L, 1);
		if (!ok) {
			snprintf(message, sizeof message, "\narg %d, table element %d - %s", index, j, ErrExpectedNumber);
			return message;
		}
		array.data[j - 1] = Low32(number);
		++array.count;
	}
	return nullptr;
}

const char* LuaReadStringPairs(lua_State* L, int index, std::vector<std::pair<std::string, std::string>>& out)
{
	if (lua_type(L, index) != LUA_TTABLE)
		return ErrExpectedTable;
	// The callback answers true throughout, so an unusable pair is skipped and the walk goes on;
	// the result needs no check. Pairs are appended to whatever the output already holds.
	ReadMap(L, index, [&] {
		size_t nameLength;
		const char* name = LuaToStringOrPStr(L, -2, &nameLength);
		if (!name || nameLength == 0)
			return true;
		std::string value;
		// Numbers are handled before texts so that they are written as 32-bit integers: 4294967297
		// is sent as "1".
		if (lua_type(L, -1) == LUA_TNUMBER) {
			char text[32];
			snprintf(text, sizeof text, "%d", int(Low32(lua_tointeger(L, -1))));
			value = text;
		} else if (size_t length; const char* text = LuaToStringOrPStr(L, -1, &length)) {
			if (length == 0)
				return true;
			value.assign(text, length);
		} else {
			if (MOR::LogDebug.m_enabled)
				MOR::LogDebug.Print("Invalid var '%s' value type '%s'", std::string(name, nameLength).c_str(), "no value");
			return true;
		}
		out.emplace_back(std::string(name, nameLength), std::move(value));
		return true;
	});
	return nullptr;
}

const char* LuaReadFileParts(lua_State* L, int index, std::vector<LuaFilePart>& out)
{
	if (lua_type(L, index) != LUA_TTABLE)
		return ErrExpectedTable;
	// A non-empty string (or pstr) at the top, or null.
	auto text = [L](std::string& to) {
		size_t length;
		const char* s = LuaToStringOrPStr(L, -1, &length);
		if (!s || length == 0)
			return false;
		to.assign(s, length);
		return true;
	};
	ReadMap(L, index, [&] {
		// Testing the type first also keeps lua_tostring below from converting a number key in
		// place, which would upset the walk.
		if (lua_type(L, -2) != LUA_TSTRING)
			return true;
		LuaFilePart part;
		part.name = lua_tostring(L, -2);
		if (lua_type(L, -1) == LUA_TTABLE) {
			lua_rawgeti(L, -1, 1);
			const bool hasPath = text(part.path);
			lua_pop(L, 1);
			if (!hasPath)
				return true;
			// The results for content type and open mode are ignored on purpose: the helper
			// assigns only when it finds a non-empty text, so {"a.png", "image/png"} keeps the
			// default open mode "r".
			lua_rawgeti(L, -1, 2);
			text(part.contentType);
			lua_pop(L, 1);
			lua_rawgeti(L, -1, 3);
			text(part.openMode);
			lua_pop(L, 1);
		} else if (!text(part.path)) {
			return true;
		}
		out.push_back(std::move(part));
		return true;
	});
	return nullptr;
}

// --- Pushers --------------------------------------------------------------------

int LuaPushObjectArray(lua_State* L, const std::vector<GameObject*>& objects)
{
	lua_createtable(L, int(objects.size()), 0);
	IGameObjectModel& model = GetGameObjectModel();
	lua_Integer k = 0;
	for (GameObject* object : objects) {
		if (!object || !model.IsGameObject(object))
			continue;
		model.PushObject(L, object);
		// k advances only for objects that are pushed, so skipped ones leave no holes: a, null, b
		// becomes a table of two.
		lua_rawseti(L, -2, ++k);
	}
	return 1;
}

// --- Curve points -----------------------------------------------------------------

const char* LuaReadValue(lua_State* L, int index, CurvePoints& curve)
{
	if (lua_type(L, index) != LUA_TTABLE)
		return nullptr;
	int count = 0;
	MOR::Point* points = curve.GetPoints(count);
	if (lua_rawlen(L, index) != size_t(count)) {
		// Null is returned after this report, so the caller sees success and does not report the
		// mismatch again.
		LuaReportError(L, "Points in lua table not equal to point slots in CurvePoints", 1);
		return nullptr;
	}
	const int table = lua_absindex(L, index);
	for (int i = 0; i < count; ++i) {
		lua_rawgeti(L, table, i + 1);
		const MOR::Point* p = LuaToPoint(L, -1);
		// luaL_argerror does not return, so p is valid below. Slots before the bad element have
		// already been overwritten: an error at element 3 leaves the first two changed.
		if (!p)
			luaL_argerror(L, -1, "'point' expected");
		points[i] = *p;
		lua_pop(L, 1);
	}
	return nullptr;
}

void CurvePoints::GetNormalized(float (*out)[3], float xScale, float yScale) const
{
	int count = 0;
	const MOR::Point* points = GetPointsConst(count);
	if (xScale == 0)
		xScale = count > 0 && points[count - 1].x != 0 ? float(points[count - 1].x) : 1000;
	// The fraction is dropped: with yScale 100.9, xScale 0 and a last x of 200, the point (50, 25)
	// without height becomes (0.25, 0.25, 0.25).
	const float ys = float(int32_t(yScale));
	for (int i = 0; i < count; ++i) {
		const MOR::Point& p = points[i];
		const int32_t h = p.IsValidZ() ? p.z : p.y;
		out[i][0] = float(p.x) / xScale;
		out[i][1] = float(p.y) / ys;
		out[i][2] = float(h) / ys;
	}
}

uint64_t PackCurvePoints(const FloatCurve& c)
{
	// Fractions are truncated, not rounded: 0.5 gives 127. Inputs should lie between 0 and 1,
	// because larger ones wrap. A maximum of 0 makes the y quotients NaN or infinite, which are
	// stored as 0.
	auto byte = [](float v) { return uint64_t(TruncatedLowBits(v * 255, 0xFF)); };
	// Each part is widened to 64 bits before its shift, since shifting a 32-bit value by 32 or
	// more is undefined. The maximum keeps one decimal, 12.34 being stored as 123, and fits up to
	// 6553.5; 7000 would wrap to 4464 and read back as 446.4.
	return uint64_t(TruncatedLowBits(c.maximum * 10, 0xFFFF)) << 48 | byte(c.x1) << 40 | byte(c.x2) << 32 |
		byte(c.y0 / c.maximum) << 24 | byte(c.y1 / c.maximum) << 16 | byte(c.y2 / c.maximum) << 8 |
		byte(c.y3 / c.maximum);
}

void UnpackCurvePoints(FloatCurve& c, uint64_t packed)
{
	auto byte = [packed](int shift) { return float((packed >> shift) & 0xFF) / 255; };
	// Read before the y values, which are scaled by it. The round trip loses precision: with
	// maximum 10, a y1 of 5 is stored as 127 and comes back as about 4.98, while 0 and the maximum
	// itself come back exactly.
	c.maximum = float(packed >> 48) / 10;
	c.x0 = 0;
	c.x1 = byte(40);
	c.x2 = byte(32);
	c.x3 = 1;
	c.y0 = byte(24) * c.maximum;
	c.y1 = byte(16) * c.maximum;
	c.y2 = byte(8) * c.maximum;
	c.y3 = byte(0) * c.maximum;
}

} // namespace VEX
