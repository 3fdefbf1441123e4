// The scripts' modifier functions of "UIL": PushModifier (interpolations,
// shader modifiers and dynamic positions), ModifiersGetTop,
// ModifiersSetTop and GetDynamicPosZoomScale.
#include "BT/ui/luaUIL.h"

#include "BT/cameras/btCamera.h"
#include "BT/frame/btRenderWorld.h"
#include "BT/ui/btUILModifiers.h"
#include "MOR/math/crEasing.h"
#include "VEX/objects/geObject.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/serial/luaPStr.h"
#include "VEX/values/luaValueTypes.h"
#include "lua.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace VEX {

namespace UIL = BT::UIL;

namespace {

// A number, or a text that reads as one; floats out of range give 0.
bool ModToInteger(lua_State* L, int index, lua_Integer& out)
{
	int isNumber = 0;
	// Takes integers, floats with a whole value and texts that read as either, so only fractional
	// or out-of-range numbers go on to the floor below: 2.5 gives 2 and -2.5 gives -3.
	out = lua_tointegerx(L, index, &isNumber);
	if (isNumber)
		return true;
	if (!lua_isnumber(L, index))
		return false;
	const lua_Number n = std::floor(lua_tonumber(L, index));
	// The bounds are -2^63 and 2^63 as doubles. The upper one is exclusive because 2^63 does not
	// fit lua_Integer, and NaN fails the comparison, so the cast only meets values it can hold.
	out = n >= -9.2233720368547758e18 && n < 9.2233720368547758e18 ? lua_Integer(n) : 0;
	return true;
}
// Only a number value (a numeric text does not count).
bool ModToStrictInteger(lua_State* L, int index, lua_Integer& out)
{
	return lua_type(L, index) == LUA_TNUMBER && ModToInteger(L, index, out);
}
// Keeps the low 32 bits instead of clamping, so 0xFFFFFFFF from a script becomes -1 with its bits
// intact.
int32_t ModLow32(lua_Integer v) { return int32_t(uint32_t(uint64_t(v))); }
// Shifts as unsigned, so negative input is scaled without signed overflow: -3 gives -768.
int32_t ModTimes256(int32_t v) { return int32_t(uint32_t(v) << 8); }

// The params table's field key, pushed while fn runs.
template <class Fn>
auto WithModField(lua_State* L, const char* key, Fn&& fn)
{
	// The params table must sit at stack index 1. fn gets index -1 and has to leave the stack as
	// it found it, otherwise the pop below removes the wrong value.
	lua_getfield(L, 1, key);
	auto result = fn(-1);
	lua_pop(L, 1);
	return result;
}

// A required or optional number field; false when present (or required)
// and not a number.
bool ReadModNumber(lua_State* L, const char* key, bool strict, bool required, lua_Integer& out)
{
	return WithModField(L, key, [&](int index) {
		// A nil field leaves out untouched, so the caller's initial value acts as the default for
		// an optional field.
		if (lua_isnil(L, index))
			return !required;
		return strict ? ModToStrictInteger(L, index, out) : ModToInteger(L, index, out);
	});
}

bool ReadModBox(lua_State* L, const char* key, MOR::Box& out)
{
	// The box is copied inside the callback, while the field's value is still on the stack; on
	// failure out keeps its old content.
	return WithModField(L, key, [&](int index) {
		const MOR::Box* box = LuaToBox(L, index);
		if (box)
			out = *box;
		return box != nullptr;
	});
}
bool ReadModPoint(lua_State* L, const char* key, MOR::Point& out)
{
	return WithModField(L, key, [&](int index) {
		const MOR::Point* point = LuaToPoint(L, index);
		if (point)
			out = *point;
		return point != nullptr;
	});
}

// "interpolate_clip": true 0, false 1, a number its low byte.
uint8_t ReadModClipMode(lua_State* L, uint8_t absent)
{
	return WithModField(L, "interpolate_clip", [&](int index) {
		lua_Integer n = 0;
		if (lua_isboolean(L, index))
			return uint8_t(lua_toboolean(L, index) ? 0 : 1);
		// Numbers wrap to a byte, so 257 gives 1. Nil and other types fall through to the caller's
		// default, which is 0 for interpolations and 4 for dynamic positions.
		if (ModToInteger(L, index, n))
			return uint8_t(n);
		return absent;
	});
}

// Tested on the 64-bit value, before callers narrow it to int32_t, so a huge number cannot wrap
// into the valid range.
bool IsUIParamIndex(lua_Integer index) { return index >= 0 && index < UIL::MaxUILParams; }

// The per-kind values of an interpolation; false when the table breaks a rule.
bool ReadInterpolationValues(lua_State* L, UIL::UILInterpolation& item)
{
	// Fills from and to according to item.kind, which the caller must have set. Coordinates,
	// angles, plain values and colour channels are stored times 256; counts and parameter indexes
	// are stored as they are.
	lua_Integer a = 0, b = 0;
	switch (item.kind) {
	case 1: {
		MOR::Box original, target;
		if (!ReadModBox(L, "originalRect", original) || !ReadModBox(L, "targetRect", target))
			return false;
		const int32_t w = original.max.x - original.min.x, h = original.max.y - original.min.y;
		// The original box may be flat in one direction but not in both, and its corners must be
		// in order.
		if (w < 0 || h < 0 || (w == 0 && h == 0))
			return false;
		// Boxes travel as corner plus size: (10, 20)-(110, 70) becomes {10, 20, 100, 50} and is
		// stored as {2560, 5120, 25600, 12800}.
		const int32_t from[4] = {original.min.x, original.min.y, w, h};
		const int32_t to[4] = {target.min.x, target.min.y, target.max.x - target.min.x, target.max.y - target.min.y};
		for (int i = 0; i < 4; ++i) {
			item.from[i] = ModTimes256(from[i]);
			item.to[i] = ModTimes256(to[i]);
		}
		return true;
	}
	case 2: {
		MOR::Point centre;
		if (!ReadModPoint(L, "center", centre) || !ReadModNumber(L, "startAngle", true, true, a) ||
			!ReadModNumber(L, "endAngle", true, true, b))
			return false;
		// The centre is the same at both ends, so only slot 2, the angle, differs between from and
		// to.
		item.from[0] = item.to[0] = ModTimes256(centre.x);
		item.from[1] = item.to[1] = ModTimes256(centre.y);
		item.from[2] = ModTimes256(ModLow32(a));
		item.to[2] = ModTimes256(ModLow32(b));
		return true;
	}
	case 3:
	case 4:
	case 5:
	case 6:
		if (!ReadModNumber(L, "startValue", true, true, a) || !ReadModNumber(L, "endValue", true, true, b))
			return false;
		if (item.kind == 5) {
			// 0xAARRGGBB into R, G, B, A.
			for (int i = 0; i < 4; ++i) {
				// The shifts run 16, 8, 0, 24. For 0x80FF4000 the channels are 255, 64, 0 and 128,
				// stored as 65280, 16384, 0 and 32768.
				const int shift = i == 3 ? 24 : 16 - 8 * i;
				item.from[i] = int32_t(((uint64_t(a) >> shift) & 0xFF) << 8);
				item.to[i] = int32_t(((uint64_t(b) >> shift) & 0xFF) << 8);
			}
		}
		else {
			item.from[0] = ModTimes256(ModLow32(a));
			item.to[0] = ModTimes256(ModLow32(b));
		}
		return true;
	case 7: {
		lua_Integer columns = 1, rows = 1, fps = 0;
		if (!ReadModNumber(L, "columns", true, false, columns) || !ReadModNumber(L, "rows", true, false, rows) ||
			!ReadModNumber(L, "fps", true, false, fps))
			return false;
		const int32_t c = ModLow32(columns), r = ModLow32(rows);
		// Checked after the cut to 32 bits, because those are the values stored and multiplied
		// below.
		if (c == 0 || r == 0)
			return false;
		item.from[1] = item.to[1] = c;
		item.from[2] = item.to[2] = r;
		item.to[0] = int32_t(uint32_t(c) * uint32_t(r));
		// A non-zero fps replaces the duration already read from the table: 4 columns by 2 rows at
		// 10 fps gives 8 * 1000 / 10 = 800. Without fps the table's own duration stands.
		if (ModLow32(fps) != 0)
			item.duration = int32_t(uint32_t(c) * uint32_t(r) * 1000u / uint32_t(ModLow32(fps)));
		return true;
	}
	case 8: {
		lua_Integer translate = -1, scale = 0;
		MOR::Point constant;
		const bool hasTranslate = WithModField(L, "translateParam", [&](int index) { return !lua_isnil(L, index); });
		// A translateParam that is present must be a valid index; a bad one fails the call instead
		// of falling back to translationConstant. The constant is required only when
		// translateParam is nil.
		if (hasTranslate ? !ReadModNumber(L, "translateParam", true, true, translate) || !IsUIParamIndex(translate)
						 : !ReadModPoint(L, "translationConstant", constant))
			return false;
		if (!ReadModNumber(L, "scaleParam", true, true, scale) || !IsUIParamIndex(scale))
			return false;
		item.from[0] = hasTranslate ? 0 : ModTimes256(constant.x);
		item.from[1] = hasTranslate ? 0 : ModTimes256(constant.y);
		item.from[2] = item.from[3] = 256000;
		// Slots 0 and 1 of to hold parameter indexes here, not scaled values; -1 says that the
		// constant in slots 2 and 3 applies instead.
		item.to[0] = hasTranslate ? int32_t(translate) : -1;
		item.to[1] = int32_t(scale);
		item.to[2] = hasTranslate ? 0 : ModTimes256(constant.x);
		item.to[3] = hasTranslate ? 0 : ModTimes256(constant.y);
		return true;
	}
	default:
		return false;
	}
}

// Reads the fields shared by all kinds first and leaves the per-kind ones to
// ReadInterpolationValues. False means the table is refused, though item may already be partly
// filled.
bool ReadInterpolation(lua_State* L, UIL::UILInterpolation& item)
{
	lua_Integer type = 0, flags = 0, start = 0, duration = 0, freeze = 0;
	if (!ReadModNumber(L, "type", false, false, type))
		type = 0;
	item.kind = uint8_t(type);
	if (item.kind < 1 || item.kind > 8)
		return false;
	const bool easingOk = WithModField(L, "easing", [&](int index) {
		lua_Integer n = 0;
		if (lua_isnil(L, index))
			return true;
		// Numbers are tried before names, so the text "3" is an easing index and not a name. Nil
		// keeps the easing the item was constructed with.
		if (ModToInteger(L, index, n)) {
			const int8_t easing = int8_t(n);
			item.easing = uint8_t(easing);
			return easing >= 0 && easing < MOR::kEasingCount;
		}
		if (lua_type(L, index) == LUA_TSTRING) {
			item.easing = MOR::GetEasingIndex(lua_tostring(L, index));
			return true;
		}
		return false;
	});
	if (!easingOk || !ReadModNumber(L, "flags", false, false, flags) ||
		!ReadModNumber(L, "start", false, true, start) || !ReadModNumber(L, "duration", false, true, duration))
		return false;
	item.flags = ModLow32(flags);
	item.start = ModLow32(start);
	item.duration = ModLow32(duration);
	// Zero is allowed; only negative durations are refused.
	if (item.duration < 0)
		return false;
	// Presence is tested apart from the value, so a freeze of 0 still sets flag 0x20 and differs
	// from no freeze. The flag is added after item.flags was assigned, or the assignment would
	// erase it.
	const bool hasFreeze = WithModField(L, "freeze", [&](int index) { return !lua_isnil(L, index); });
	if (hasFreeze) {
		if (!ReadModNumber(L, "freeze", false, true, freeze))
			return false;
		item.freeze = ModLow32(freeze);
		item.flags |= 0x20;
	}
	item.clipMode = ReadModClipMode(L, 0);
	// Has to come last, since kind 7 may overwrite the duration set above.
	return ReadInterpolationValues(L, item);
}

int PushInterpolation(lua_State* L)
{
	UIL::UILInterpolation item;
	if (!ReadInterpolation(L, item)) {
		LuaReportArgError(L, "UIL.PushInterpolation", "Invalid parameter table", 1);
		return 0;
	}
	// Taken before the record is placed, so the script receives the top from before this push and
	// can hand it to ModifiersSetTop later.
	const int32_t previous = UIL::WriterState.modifierTop;
	UIL::OnPlaced(UIL::WriterState, UIL::BuildStream, UIL::BuildStream.Append(UIL::rtInterpolation, item));
	lua_pushinteger(L, previous);
	return 1;
}

int PushShaderModifier(lua_State* L)
{
	UIL::UILShaderModifier item;
	lua_Integer flags = 0;
	// A missing field passes with 0, while a value that is no number leaves the item's own
	// default.
	if (ReadModNumber(L, "shader_flags", false, false, flags))
		item.shaderFlags = ModLow32(flags);
	int32_t params[8] = {};
	for (int i = 0; i < 8; ++i) {
		// The eight parameters are the table's array entries 1 to 8, read without metamethods;
		// absent entries stay 0.
		lua_rawgeti(L, 1, i + 1);
		// Only integer values: a float such as 2.5 leaves the parameter 0.
		if (lua_isinteger(L, -1))
			params[i] = ModLow32(lua_tointeger(L, -1));
		lua_pop(L, 1);
	}
	// Each half takes four 32-bit values, 16 bytes: entries 1 to 4 go to paramsA and 5 to 8 to
	// paramsB.
	std::memcpy(item.paramsA, params, 16);
	std::memcpy(item.paramsB, params + 4, 16);
	// The payload stays on the stack until AppendShaderModifier has returned, because bytes points
	// into its memory. Both exits pop it.
	lua_getfield(L, 1, "payload");
	const LuaPStr* payload = lua_topstr(L, -1);
	const uint8_t* bytes = payload ? reinterpret_cast<const uint8_t*>(payload->m_pData) : nullptr;
	const size_t length = payload && payload->m_nLength > 0 ? size_t(payload->m_nLength) : 0;
	if (!UIL::ShaderPayloadFits(length)) {
		lua_pop(L, 1);
		LuaReportArgError(L, "VEX::l_uilPushModifier", "Invalid parameter table", 1);
		return 0;
	}
	const int32_t previous = UIL::AppendShaderModifier(UIL::BuildStream, UIL::WriterState, item, bytes, length);
	lua_pop(L, 1);
	lua_pushinteger(L, previous);
	return 1;
}

int PushDynamicPos(lua_State* L)
{
	UIL::DynamicPosModifier item;
	item.spotType = -1;
	lua_getfield(L, 1, "target");
	GameObject* object = nullptr;
	// LuaReadArg returns null on success, yet the object itself may still be null, hence the
	// second test. Only when this fails are a point and then a text tried.
	if (LuaReadArg(L, -1, object) == nullptr && object) {
		item.mode = 5;
		item.target = object;
		object->SetGameFlags(gofUILReferenced);
	}
	else if (const MOR::Point* point = LuaToPoint(L, -1)) {
		item.mode = 4;
		item.targetPoint = *point;
	}
	else if (lua_type(L, -1) == LUA_TSTRING) {
		const char* text = lua_tostring(L, -1);
		// The text is compared before the pop below, while Lua still holds it. Unknown texts give
		// mode 0.
		item.mode = std::strcmp(text, "mouse") == 0 ? 2 : std::strcmp(text, "gamepad") == 0 ? 3 : 0;
	}
	lua_pop(L, 1);
	if (item.mode == 5) {
		lua_Integer spot = -1, spotType = -1;
		// spot_idx takes precedence: when it is present, spot_type is not read, even if spot_idx
		// is no number.
		const bool hasSpot = WithModField(L, "spot_idx", [&](int index) { return !lua_isnil(L, index); });
		if (hasSpot && ReadModNumber(L, "spot_idx", false, true, spot))
			item.spotIndex = ModLow32(spot);
		else if (!hasSpot && ReadModNumber(L, "spot_type", false, true, spotType))
			item.spotType = ModLow32(spotType);
	}
	// Lua truth applies, so the number 0 also switches zoom on.
	item.zoom = WithModField(L, "zoom", [&](int index) { return uint8_t(lua_toboolean(L, index) ? 1 : 0); });
	const bool hasFace = WithModField(L, "faceTargetOffScreen", [&](int index) {
		lua_Integer n = 0;
		if (lua_isnil(L, index))
			return false;
		// A number within int8_t range is used directly; anything else that is not nil takes the
		// zoom flag, so zoom must be read before this.
		item.faceOffscreen = ModToInteger(L, index, n) && n >= -128 && n <= 127 ? int8_t(n) : int8_t(item.zoom);
		return true;
	});
	if (hasFace) {
		// Read only if faceTargetOffScreen was given. Nil keeps the default window size and a
		// value that is no point sets it to 0. The callback returns true merely because
		// WithModField stores a result.
		WithModField(L, "modWindowSize", [&](int index) {
			if (const MOR::Point* size = LuaToPoint(L, index)) {
				item.windowWidth = size->x;
				item.windowHeight = size->y;
			}
			else if (!lua_isnil(L, index))
				item.windowWidth = item.windowHeight = 0;
			return true;
		});
	}
	item.clipMode = ReadModClipMode(L, 4);
	lua_Integer distance = 0;
	// Distances outside 0 to 65535 become 0 rather than being clamped: 70000 gives 0.
	if (ReadModNumber(L, "max_cam_dist_m", false, false, distance))
		item.maxCameraDistance = distance >= 0 && distance <= 65535 ? uint16_t(distance) : 0;
	const int32_t previous = UIL::WriterState.modifierTop;
	UIL::OnPlaced(UIL::WriterState, UIL::BuildStream, UIL::BuildStream.Append(UIL::rtDynamicPos, item));
	lua_pushinteger(L, previous);
	return 1;
}

} // namespace

int l_uilPushModifier(lua_State* L)
{
	// Exactly one argument keeps the table at stack index 1, where WithModField and the Push
	// functions look for it.
	if (lua_gettop(L) != 1) {
		LuaReportArgError(L, "VEX::l_uilPushModifier", ErrInvalidArgCount, 1);
		lua_pushnil(L);
		return 1;
	}
	if (!lua_istable(L, 1)) {
		LuaReportArgError(L, "VEX::l_uilPushModifier", "Expected table", 1);
		lua_pushnil(L);
		return 1;
	}
	// The key of the type field is the closure's first upvalue, so the function must be registered
	// with it. lua_gettable replaces the key with the value, and one pop restores the stack.
	lua_pushvalue(L, lua_upvalueindex(1));
	lua_gettable(L, 1);
	lua_Integer type = 0;
	const bool isNumber = ModToInteger(L, -1, type);
	lua_pop(L, 1);
	if (!isNumber) {
		LuaReportArgError(L, "VEX::l_uilPushModifier", "params.Get(LuaUpvalueIndex(1), modifier_type)", 1);
		lua_pushnil(L);
		return 1;
	}
	// An unknown type returns nothing and makes no report, unlike the failed checks above, which
	// report and return nil.
	switch (type) {
	case 1:
		return PushInterpolation(L);
	case 2:
		return PushShaderModifier(L);
	case 3:
		return PushDynamicPos(L);
	default:
		return 0;
	}
}

int l_uilModifiersGetTop(lua_State* L)
{
	lua_pushinteger(L, UIL::WriterState.modifierTop);
	return 1;
}

int l_uilModifiersSetTop(lua_State* L)
{
	lua_Integer top = 0;
	// Clamped in 64 bits before the cast, so 5000000000 becomes INT32_MAX instead of wrapping.
	// Arguments that are not number values, numeric texts included, are ignored silently.
	if (lua_type(L, 1) == LUA_TNUMBER && ModToInteger(L, 1, top))
		UIL::PopModifiersTo(int32_t(std::clamp<lua_Integer>(top, -1, INT32_MAX)));
	return 0;
}

int l_uilGetDynamicPosZoomScale(lua_State* L)
{
	LuaArgsStatus status;
	MOR::Point point;
	LuaCheckArgs(status, L, point);
	if (!status.ok) {
		LuaReportArgs(L, "VEX::l_uilGetDynamicPosZoomScale", status);
		lua_pushnil(L);
		return 1;
	}
	const BT::TCamera* camera = BT::RenderWorld().GetFrameCamera();
	// Without a frame camera the scale is computed from an eye at (0, 0) with an invalid Z, so the
	// script still gets a number.
	const MOR::Point eye = camera ? UIL::CameraEyeUnits(*camera) : MOR::Point{0, 0, MOR::nInvalidZ};
	lua_pushinteger(L, UIL::DynamicPosZoomScale(eye, point));
	return 1;
}

} // namespace VEX
