// The scripts' scene-parameter functions: definitions, values set at once or
// blended over game time, the two environment cubemaps and the
// colour-grading table. They all work on g_ScriptSceneParams (and the
// definitions); whatever they change reaches the renderer at the next tick.
// The leading number several functions take is read and ignored.
#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "MOR/core/appRegistry.h"
#include "MOR/math/crColor.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaThreads.h"
#include "VEX/serial/luaPStr.h"
#include "VEX/world/geSceneParams.h"

namespace VEX {

namespace {

// Errors travel as pointers to lasting texts, with null for success, so a caller can chain its
// reads and report the first failure.
constexpr const char* kExpectedTable = "Expected table";
constexpr const char* kExpectedString = "Expected string";
constexpr const char* kExpectedBoolean = "Expected boolean or nil";

// The argument count without the nils that trail position keep.
int CountArgs(lua_State* L, int keep)
{
	// Only nils above position keep are dropped, so a result below keep means that a required
	// argument was not passed. With keep 2, ("x", 5, nil, nil) counts as 2.
	int n = lua_gettop(L);
	while (n > keep && lua_isnil(L, n))
		--n;
	return n;
}

// Form A: a leading number (or numeric string) before the id.
bool HasLeadingNumber(lua_State* L) { return lua_type(L, 1) == LUA_TNUMBER || lua_isnumber(L, 1); }

// Reads integers at first.. into outs; the first failure's text.
template <class... T>
const char* ReadInts(lua_State* L, int first, T&... outs)
{
	// The fold runs left to right. Once error is set, neither the read nor index++ is evaluated
	// again, so the later outs keep their old values.
	const char* error = nullptr;
	int index = first;
	((error = error ? error : LuaReadArg(L, index++, outs)), ...);
	return error;
}

// The optional integers at first.. (absent ones stay 0) within count.
const char* ReadOptionalInts(lua_State* L, int first, int count, std::initializer_list<int32_t*> outs)
{
	int index = first;
	for (int32_t* out : outs) {
		if (index > count)
			break;
		// A nil in the middle keeps its default but still uses up its position: nil, 200 for
		// duration and delay gives 0 and 200.
		if (!lua_isnil(L, index))
			if (const char* error = LuaReadArg(L, index, *out))
				return error;
		++index;
	}
	return nullptr;
}

// A leading number in form A: it must be a number, and then the id follows.
const char* ReadLead(lua_State* L, bool formA)
{
	int32_t ignored;
	return formA ? LuaReadArg(L, 1, ignored) : nullptr;
}

const char* ReadId(lua_State* L, int index, MOR::StrID& id)
{
	// The exact type is tested because lua_isstring also accepts numbers, and lua_tolstring would
	// turn such a number into a string in its stack slot.
	if (lua_type(L, index) != LUA_TSTRING)
		return kExpectedString;
	size_t length = 0;
	const char* text = lua_tolstring(L, index, &length);
	id = MOR::StrID(text, int64_t(length));
	return nullptr;
}

int32_t Now() { return GameTime(); }
// The sum is made unsigned so that it wraps where signed overflow would be undefined. At game time
// 1000 a delay of 250 gives 1250; a negative delay gives a start in the past.
int32_t StartAt(int32_t delay) { return int32_t(uint32_t(Now()) + uint32_t(delay)); }

void Report(lua_State* L, const char* name, const char* error) { LuaReportArgError(L, name, error, 1); }

// A string or byte buffer's bytes.
bool ReadBytes(lua_State* L, int index, const char*& data, size_t& length)
{
	// The bytes are not copied: data points into the Lua string or the buffer object, so use it
	// while the argument is still on the stack. A negative buffer length counts as 0.
	if (lua_type(L, index) == LUA_TSTRING) {
		data = lua_tolstring(L, index, &length);
		return true;
	}
	LuaPStr* pstr = nullptr;
	if (LuaReadArg(L, index, pstr) || !pstr)
		return false;
	data = pstr->m_pData;
	length = pstr->m_nLength > 0 ? size_t(pstr->m_nLength) : 0;
	return true;
}

lua_Integer FieldInteger(lua_State* L, int table, const char* name, lua_Integer fallback)
{
	lua_getfield(L, table, name);
	lua_Integer value = fallback;
	// A missing field, or one of another type, numeric strings included, leaves the fallback in
	// place.
	if (lua_type(L, -1) == LUA_TNUMBER)
		LuaToIntegerIfNumber(L, -1, value);
	lua_pop(L, 1);
	return value;
}

// A missing or non-string id is not an error here: the caller goes on with a default-constructed
// StrID.
MOR::StrID FieldId(lua_State* L, int table)
{
	lua_getfield(L, table, "id");
	MOR::StrID id;
	if (lua_type(L, -1) == LUA_TSTRING) {
		size_t length = 0;
		const char* text = lua_tolstring(L, -1, &length);
		id = MOR::StrID(text, int64_t(length));
	}
	lua_pop(L, 1);
	return id;
}

} // namespace

// The descriptor at index and the value at index + 1 into target. Reports
// "Invalid type" and stores nothing when the descriptor names no type.
void SetSceneParamFromLua(lua_State* L, int index, TParameterMap& target, int32_t start, int32_t duration)
{
	// The index is made absolute because the value is found relative to it and the pushes below
	// would shift a negative one. Callers size the stack first, so that the value's slot exists,
	// if only as nil.
	const int table = lua_absindex(L, index);
	const int value = table + 1;
	lua_getfield(L, table, "type");
	EParamType type = EParamType::None;
	if (lua_type(L, -1) == LUA_TSTRING) {
		auto it = g_SceneParamTypes.find(lua_tostring(L, -1));
		if (it != g_SceneParamTypes.end())
			type = it->second;
	}
	lua_pop(L, 1);
	if (type == EParamType::None) {
		LuaReportError(L, "Invalid type", 1);
		return;
	}
	const lua_Integer scale = FieldInteger(L, table, "scale", 1);
	// The element count is masked with kParamMaxCount, not clamped to it: bits outside the mask
	// are dropped.
	const uint32_t count = uint32_t(FieldInteger(L, table, "elements", 1)) & kParamMaxCount;
	const MOR::StrID id = FieldId(L, table);

	// Values of all types are gathered as 32-bit words, floats as their bit patterns, and handed
	// to Set as raw bytes. The vector lives only until this function returns.
	std::vector<uint32_t> words(count);
	const bool isInteger = lua_isinteger(L, value);
	auto asInts = [&](bool raw) {
		if (lua_type(L, value) == LUA_TTABLE) {
			// An element that is no usable number repeats the one before it, and the first falls
			// back to the element count. With three elements {7, nil, 9} gives 7, 7, 9; with two,
			// {nil, 5} gives 2, 5.
			int32_t previous = int32_t(count);
			for (uint32_t i = 0; i < count; ++i) {
				// Unsigned parameters read the table raw, past any metamethods; the other types
				// honour __index.
				if (raw)
					lua_rawgeti(L, value, lua_Integer(i) + 1);
				else
					lua_geti(L, value, lua_Integer(i) + 1);
				lua_Integer element;
				if (lua_type(L, -1) == LUA_TNUMBER && LuaToIntegerIfNumber(L, -1, element))
					previous = int32_t(uint32_t(uint64_t(element)));
				lua_pop(L, 1);
				words[i] = uint32_t(previous);
			}
		} else {
			std::fill(words.begin(), words.end(), count);
		}
	};
	// Floats arrive as integers. A single one is divided by scale: 150 with scale 100 is 1.5. One
	// integer for three or four elements is a packed colour, made linear without using scale.
	// Otherwise each table element is divided: {50, 100} with scale 100 gives 0.5 and 1.
	if (type == EParamType::Float) {
		lua_Integer integer = isInteger ? lua_tointeger(L, value) : 0;
		if (count == 1 && isInteger) {
			words[0] = std::bit_cast<uint32_t>(float(integer) / float(scale));
		} else if ((count == 3 || count == 4) && isInteger) {
			MOR::LinearColor linear;
			MOR::ColorToLinear(uint32_t(uint64_t(integer)), linear);
			const float rgba[4] = {linear.r, linear.g, linear.b, linear.a};
			for (uint32_t i = 0; i < count; ++i)
				words[i] = std::bit_cast<uint32_t>(rgba[i]);
		} else {
			asInts(false);
			for (uint32_t& word : words)
				word = std::bit_cast<uint32_t>(float(int32_t(word)) / float(scale));
		}
	} else if (count == 1 && isInteger) {
		// Only the low 32 bits are kept, so -1 is stored as 0xFFFFFFFF.
		words[0] = uint32_t(uint64_t(lua_tointeger(L, value)));
	} else {
		asInts(type == EParamType::UInt);
	}
	if (const char* error = target.Set(id, type, {reinterpret_cast<const uint8_t*>(words.data()), 4 * words.size()},
									   start, duration))
		LuaReportError(L, error, 1);
}

int l_DefineSceneParam(lua_State* L)
{
	static const char* const kName = "VEX::l_DefineSceneParam";
	const int n = CountArgs(L, 1);
	if (n < 1)
		return Report(L, kName, ErrInvalidArgCount), 0;
	if (lua_type(L, 1) != LUA_TTABLE)
		return Report(L, kName, kExpectedTable), 0;
	lua_settop(L, 2); // the value, nil when absent
	const MOR::StrID id = FieldId(L, 1);
	g_SceneParamBinders[id.m_id] = DefaultSceneParamBinder;
	TParameterMap& defs = GetSceneParamDefs();
	if (defs.Find(id)) {
		// The warning goes through the scripts' own print in protected mode: if that fails, its
		// error message is popped and this function carries on.
		if (lua_getglobal(L, "print") == LUA_TFUNCTION) {
			const std::string text = std::string("[Warn] Redefining scene param ") + id.Text();
			lua_pushlstring(L, text.data(), text.size());
			if (lua_pcall(L, 1, 0, 0) != LUA_OK)
				lua_pop(L, 1);
		} else {
			lua_pop(L, 1);
		}
		LuaReportError(L, "Redefine", 1);
	}
	SetSceneParamFromLua(L, 1, defs, 0, 0);
	g_SceneParamsDirty = true;
	// The slot is looked up again because the call above may have stored nothing. A new id with a
	// bad type then has no slot to copy; a known id still has its earlier definition, which is
	// copied into the script set again.
	if (const TParameterSlot* slot = defs.Find(id))
		g_ScriptSceneParams.m_params.FindOrAdd(id).Assign(*slot);
	g_ScriptSceneParams.m_binders = g_SceneParamBinders;
	return 0;
}

int l_SetSceneParamsEx(lua_State* L)
{
	static const char* const kName = "VEX::l_SetSceneParamsEx";
	// Arguments are the ignored number, the descriptor, the value, then optional duration and
	// delay. Keeping 2 lets the value be nil or absent.
	const int n = CountArgs(L, 2);
	int32_t ignored = 0, duration = 0, delay = 0;
	const char* error = n < 2 ? ErrInvalidArgCount : LuaReadArg(L, 1, ignored);
	if (!error && lua_type(L, 2) != LUA_TTABLE)
		error = kExpectedTable;
	if (!error)
		error = ReadOptionalInts(L, 4, n, {&duration, &delay});
	if (error)
		return Report(L, kName, error), 0;
	// This must follow the optional reads, as it cuts duration and delay off the stack. It also
	// supplies a nil when no value was passed.
	lua_settop(L, 3);
	const MOR::StrID id = FieldId(L, 2);
	g_SceneParamsDirty = true;
	// The copying runs opposite to l_DefineSceneParam: the script set is written first, and its
	// slot then becomes the definition.
	SetSceneParamFromLua(L, 2, g_ScriptSceneParams.m_params, StartAt(delay), duration);
	g_SceneParamBinders[id.m_id] = DefaultSceneParamBinder;
	if (const TParameterSlot* slot = g_ScriptSceneParams.m_params.Find(id))
		GetSceneParamDefs().FindOrAdd(id).Assign(*slot);
	return 0;
}

int l_SetSceneParam(lua_State* L)
{
	static const char* const kName = "VEX::l_SetSceneParam";
	// The id sits at 2 after a leading number and at 1 without one; every later position is
	// counted from it.
	const bool formA = HasLeadingNumber(L);
	const int first = formA ? 2 : 1;
	const int n = CountArgs(L, first + 1);
	MOR::StrID id;
	int32_t value = 0, duration = 0, delay = 0;
	const char* error = n < first + 1 ? ErrInvalidArgCount : ReadLead(L, formA);
	if (!error)
		error = ReadId(L, first, id);
	if (!error)
		error = LuaReadArg(L, first + 1, value);
	if (!error)
		error = ReadOptionalInts(L, first + 2, n, {&duration, &delay});
	if (error)
		return Report(L, kName, error), 0;
	// The flag below is raised only after a successful set, so a refused call does not mark the
	// parameters as changed.
	if ((error = g_ScriptSceneParams.SetComponent(id, 0, value, StartAt(delay), duration)))
		return Report(L, kName, error), 0;
	g_SceneParamsDirty = true;
	return 0;
}

// The component of id's value now, or 0 when the set lacks it.
int PushComponent(lua_State* L, MOR::StrID id, int64_t index)
{
	int32_t result = 0;
	if (const TParameterSlot* slot = g_ScriptSceneParams.m_params.Find(id)) {
		const uint32_t count = slot->Object()->Count();
		// The index is compared in 64 bits before it is narrowed, so negative and huge ones give
		// 0.
		if (index >= 0 && index < int64_t(count)) {
			// Reading stops at the wanted component: index 2 needs three words, 12 bytes, and the
			// last is the answer. Passing Now() gives the value in the middle of a running blend.
			std::vector<uint32_t> words(size_t(index) + 1);
			slot->Get(EParamType::Int, {reinterpret_cast<uint8_t*>(words.data()), 4 * words.size()}, Now());
			result = int32_t(words[size_t(index)]);
		}
	}
	lua_pushinteger(L, result);
	return 1;
}

int l_GetSceneParam(lua_State* L)
{
	static const char* const kName = "VEX::l_GetSceneParam";
	const bool formA = HasLeadingNumber(L);
	const int first = formA ? 2 : 1;
	MOR::StrID id;
	// The count must match exactly and trailing nils are not dropped, so ("x", nil) is refused.
	// After an error the script gets no result at all.
	const char* error = lua_gettop(L) != first ? ErrInvalidArgCount : ReadLead(L, formA);
	if (!error)
		error = ReadId(L, first, id);
	if (error) {
		Report(L, kName, error);
		return 0;
	}
	return PushComponent(L, id, 0);
}

int l_SetSceneParamVector(lua_State* L)
{
	static const char* const kName = "VEX::l_SetSceneParamVector";
	const bool formA = HasLeadingNumber(L);
	const int first = formA ? 2 : 1;
	MOR::StrID id;
	int32_t index = 0, value = 0, duration = 0, delay = 0;
	// Index, value, duration and delay are all required here. The index counts from 0, unlike Lua
	// tables; component 0 is the one l_SetSceneParam writes.
	const char* error = lua_gettop(L) != first + 4 ? ErrInvalidArgCount : ReadLead(L, formA);
	if (!error)
		error = ReadId(L, first, id);
	if (!error)
		error = ReadInts(L, first + 1, index, value, duration, delay);
	if (!error)
		error = g_ScriptSceneParams.SetComponent(id, index, value, StartAt(delay), duration);
	if (error)
		return Report(L, kName, error), 0;
	g_SceneParamsDirty = true;
	return 0;
}

int l_GetSceneParamVector(lua_State* L)
{
	static const char* const kName = "VEX::l_GetSceneParamVector";
	const bool formA = HasLeadingNumber(L);
	const int first = formA ? 2 : 1;
	MOR::StrID id;
	int64_t index = 0;
	const char* error = lua_gettop(L) != first + 1 ? ErrInvalidArgCount : ReadLead(L, formA);
	if (!error)
		error = ReadId(L, first, id);
	if (!error)
		error = LuaReadArg(L, first + 1, index);
	if (error) {
		Report(L, kName, error);
		return 0;
	}
	// An index outside the value is no error: the script gets 0, just as for an unknown id.
	return PushComponent(L, id, index);
}

int l_SetSceneParamColor(lua_State* L)
{
	static const char* const kName = "VEX::l_SetSceneParamColor";
	const bool formA = HasLeadingNumber(L);
	const int first = formA ? 2 : 1;
	const int n = CountArgs(L, first + 1);
	MOR::StrID id;
	uint32_t color = 0;
	int32_t duration = 0, delay = 0;
	const char* error = n < first + 1 ? ErrInvalidArgCount : ReadLead(L, formA);
	if (!error)
		error = ReadId(L, first, id);
	if (!error)
		error = LuaReadArg(L, first + 1, color);
	if (!error)
		error = ReadOptionalInts(L, first + 2, n, {&duration, &delay});
	bool gamma = true; // absent, or a nil in last place
	const int gammaIndex = first + 4;
	if (!error && n >= gammaIndex) {
		if (lua_isboolean(L, gammaIndex))
			gamma = lua_toboolean(L, gammaIndex);
		else if (lua_isnil(L, gammaIndex))
			gamma = false; // a nil followed by further arguments
		else
			error = kExpectedBoolean;
	}
	if (error)
		return Report(L, kName, error), 0;
	// The exponent turns gamma-coded channels into linear ones: 0x80 is 128/255, about 0.502, and
	// becomes about 0.22. With gamma off it stays 0.502.
	const float exponent = gamma ? 2.2f : 1.0f;
	auto channel = [&](int shift) { return std::pow(float(color >> shift & 0xFF) / 255.0f, exponent); };
	// The colour is packed as 0xAARRGGBB. Alpha is only scaled to 0..1, never raised to the
	// exponent.
	const float r = channel(16), g = channel(8), b = channel(0), a = float(color >> 24) / 255.0f;
	const int32_t start = StartAt(delay);
	// The definition, not the current value, decides the width. Unless it is a float of four
	// elements, the colour is set as three and alpha is dropped.
	const TParameterSlot* def = GetSceneParamDefs().Find(id);
	if (def && def->Object()->Type() == EParamType::Float && def->Object()->Count() == 4)
		error = g_ScriptSceneParams.SetColor4(id, r, g, b, a, start, duration);
	else
		error = g_ScriptSceneParams.SetColor3(id, r, g, b, start, duration);
	if (error)
		return Report(L, kName, error), 0;
	g_SceneParamsDirty = true;
	return 0;
}

int l_SetSceneParamFloat(lua_State* L)
{
	static const char* const kName = "VEX::l_SetSceneParamFloat";
	const bool formA = HasLeadingNumber(L);
	const int first = formA ? 2 : 1;
	const int n = CountArgs(L, first + 2);
	MOR::StrID id;
	int32_t scale = 1, value = 0, duration = 0, delay = 0;
	const char* error = n < first + 2 ? ErrInvalidArgCount : ReadLead(L, formA);
	if (!error)
		error = ReadId(L, first, id);
	if (!error)
		error = ReadInts(L, first + 1, scale, value);
	if (!error)
		error = ReadOptionalInts(L, first + 3, n, {&duration, &delay});
	// The scale comes before the value in the arguments: 100, 250 sets 2.5.
	if (!error)
		error = g_ScriptSceneParams.SetFloat(id, float(value) / float(scale), StartAt(delay), duration);
	if (error)
		return Report(L, kName, error), 0;
	g_SceneParamsDirty = true;
	return 0;
}

int l_SetCubemap(lua_State* L)
{
	static const char* const kName = "VEX::l_SetCubemap";
	int32_t ignored = 0, slot = 0, duration = 0, delay = 0;
	const char *name = nullptr, *diffuse = nullptr;
	size_t nameLength = 0, diffuseLength = 0;
	const char* error = lua_gettop(L) != 6 ? ErrInvalidArgCount : LuaReadArg(L, 1, ignored);
	if (!error && !ReadBytes(L, 2, name, nameLength))
		error = kExpectedString;
	if (!error && !ReadBytes(L, 3, diffuse, diffuseLength))
		error = kExpectedString;
	if (!error)
		error = ReadInts(L, 4, slot, duration, delay);
	// The slot indexes fixed arrays below, so it is checked before anything is stored.
	if (!error && (slot < 0 || slot >= kCubemapSlots))
		error = ErrInvalidParameter;
	if (error)
		return Report(L, kName, error), 0;
	SceneParams& set = g_ScriptSceneParams;
	// The name ends at its first zero byte or at its length, whichever comes first, since a byte
	// buffer need not be terminated.
	set.m_cubemapNames[slot].assign(name, strnlen(name, nameLength));
	// Start and duration are shared by the cubemap slots, so setting one slot restarts the timing
	// for both.
	set.m_cubemapBlendStart = StartAt(delay);
	set.m_cubemapBlendDuration = duration;
	// Longer data is cut to the slot's size; shorter data replaces only the front and leaves the
	// old tail.
	memcpy(set.m_cubemapDiffuse[slot], diffuse, std::min(diffuseLength, kCubemapDiffuseBytes));
	g_SceneParamsDirty = true;
	// Only the first float of each of nine triples is tested, at 0, 3 and so on to 24. The data is
	// already stored by then: the script gets a text back, while success returns nothing.
	for (int i = 0; i < 9; ++i)
		if (std::isnan(set.m_cubemapDiffuse[slot][3 * i])) {
			lua_pushliteral(L, "Bad shdiffuse");
			return 1;
		}
	return 0;
}

int l_GetCubemap(lua_State* L)
{
	static const char* const kName = "VEX::l_GetCubemap";
	int32_t ignored = 0, slot = 0;
	const char* error = nullptr;
	// The slot is optional and defaults to 0; it is read only when exactly two arguments are
	// passed.
	if (lua_gettop(L) == 1)
		error = LuaReadArg(L, 1, ignored);
	else if (lua_gettop(L) == 2)
		error = ReadInts(L, 1, ignored, slot);
	if (!error && (slot < 0 || slot >= kCubemapSlots))
		error = ErrInvalidParameter;
	if (error) {
		Report(L, kName, error);
		// Even a failed call returns a string, so scripts can use the result without testing for
		// nil.
		lua_pushliteral(L, "");
		return 1;
	}
	const std::string& name = g_ScriptSceneParams.m_cubemapNames[slot];
	lua_pushlstring(L, name.data(), name.size());
	return 1;
}

int l_SetGradingLUT(lua_State* L)
{
	static const char* const kName = "VEX::l_SetGradingLUT";
	int32_t ignored = 0, table = 0, duration = 0, delay = 0;
	const char* error = lua_gettop(L) != 4 ? ErrInvalidArgCount : ReadInts(L, 1, ignored, table, duration, delay);
	if (error)
		return Report(L, kName, error), 0;
	// Nothing is stored until all four arguments have been read, so a bad call leaves the running
	// blend untouched.
	g_ScriptSceneParams.m_gradingTable = table;
	g_ScriptSceneParams.m_gradingBlendDuration = duration;
	g_ScriptSceneParams.m_gradingBlendStart = StartAt(delay);
	g_SceneParamsDirty = true;
	return 0;
}

void RegisterSceneParamsLua(lua_State* L)
{
	lua_register(L, "EngineDefineSceneParam", l_DefineSceneParam);
	lua_register(L, "EngineSetSceneParamEx", l_SetSceneParamsEx);
	lua_register(L, "SetSceneParam", l_SetSceneParam);
	lua_register(L, "GetSceneParam", l_GetSceneParam);
	lua_register(L, "SetSceneParamVector", l_SetSceneParamVector);
	lua_register(L, "GetSceneParamVector", l_GetSceneParamVector);
	lua_register(L, "SetSceneParamColor", l_SetSceneParamColor);
	lua_register(L, "SetSceneParamFloat", l_SetSceneParamFloat);
	lua_register(L, "SetCubemap", l_SetCubemap);
	lua_register(L, "GetCubemap", l_GetCubemap);
	lua_register(L, "SetGradingLUT", l_SetGradingLUT);
	// A global "const" that is not a table is replaced by an empty one. The pop below removes the
	// value pushed by this lookup in both cases, which keeps the stack level.
	if (lua_getglobal(L, "const") != LUA_TTABLE) {
		lua_newtable(L);
		lua_setglobal(L, "const");
	}
	lua_pop(L, 1);
}

namespace {
// Constructing this object during static initialisation registers the function, so no call to it
// is needed in this file.
LuaModuleRegistration s_luaSceneParamsRegistration("luaSceneParams", RegisterSceneParamsLua);
} // namespace

} // namespace VEX
