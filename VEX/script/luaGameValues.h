// Readers of game values and of tables for native script functions, the
// point and object-list pushers, and the curve points of the particle and
// curve code. Readers return null on success or a static message for the
// caller to report with its qualified name (see luaArgs.h); they leave the
// stack as they found it. Objects and entities are reached through the models
// of luaGameObject.h and luaEntity.h.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "MOR/core/crStrID.h"
#include "MOR/math/crPoint.h"
#include "MOR/memory/crFatVector.h"
#include "MOR/streams/crBlock.h"
#include "VEX/script/luaArgs.h"
#include "VEX/values/luaValueTypes.h"
#include "lua.hpp"

namespace VEX {

class GameObject;
class CStaticClass;
class Entity;

extern const char* const ErrExpectedPoint;         // "Expected point"
extern const char* const ErrExpectedLuaGameObject; // "Expected luaGameObject"

// An entity state index, from a number or a name in "EntityStates".
struct StateIdx {
	int32_t value = 0;
};

// A spot, from a spot type id or a name in "EntitySpots".
struct SpotArg {
	int32_t spotId = 0;
	const char* name = nullptr;      // set when a name was given
	uint8_t acceptNamesNotFound = 0; // set by the caller: an unknown name reads, not valid
	uint8_t namesOnly = 0;           // set by the caller: numbers do not read
	uint8_t valid = 0;               // set by the reader
};

// A point-or-object argument: a point value, or a live game object's current
// (visual) position.
struct PointOrObj : MOR::Point {};

// A position: a point value, or a game object's stored position.
struct ObjPos : MOR::Point {};

// Minutes of arc: a number, "E", "S", "W" or "N", or an object's angle.
struct Angle {
	int32_t value = 0;
};

// An easing curve's row index: a number or a curve name.
struct Easing {
	int32_t value = 0;
};

// A game object, or nil or false for none.
struct GameObjectOrNil {
	GameObject* object = nullptr;
};

// Game-value readers.
const char* LuaReadValue(lua_State* L, int index, GameObject*& out);
const char* LuaReadValue(lua_State* L, int index, GameObjectOrNil& out);
const char* LuaReadValue(lua_State* L, int index, CStaticClass*& out);
const char* LuaReadValue(lua_State* L, int index, Entity*& out);
const char* LuaReadValue(lua_State* L, int index, StateIdx& out);
const char* LuaReadValue(lua_State* L, int index, SpotArg& out);
const char* LuaReadValue(lua_State* L, int index, MOR::Point& out); // an object gives its visual position
const char* LuaReadValue(lua_State* L, int index, ObjPos& out);
const char* LuaReadValue(lua_State* L, int index, Angle& out);
const char* LuaReadValue(lua_State* L, int index, Easing& out);
inline const char* LuaReadArg(lua_State* L, int index, PointOrObj& out)
{
	return LuaReadValue(L, index, static_cast<MOR::Point&>(out));
}

// Table readers. A failed element leaves the output with the table's length,
// the elements not read at their default.
const char* LuaReadValue(lua_State* L, int index, std::vector<GameObject*>& out); // table of object tables
inline const char* LuaReadArg(lua_State* L, int index, std::vector<GameObject*>& out)
{
	return LuaReadValue(L, index, out);
}
const char* LuaReadValue(lua_State* L, int index, std::vector<MOR::StrID>& out);
const char* LuaReadValue(lua_State* L, int index, std::vector<int>& out);
bool LuaReadPointArray(lua_State* L, int index, std::vector<MOR::Point>& out);

template <size_t N>
const char* LuaReadValue(lua_State* L, int index, MOR::fat_vector<MOR::Point, N>& out)
{
	const bool ok = LuaReadElements(L, index, out, [L](MOR::Point& element) {
		const MOR::Point* p = LuaToPoint(L, -1);
		if (p)
			element = *p;
		return p != nullptr;
	});
	return ok ? nullptr : "Expected fat_vector<MOR::Point>";
}

inline constexpr int kMaxSegmentPoints = 128;
// Argument 1: point values (others skipped), or flat x, y, z numbers.
bool LuaReadSegmentPoints(lua_State* L, MOR::Point (&out)[kMaxSegmentPoints], int& count);

// Number keys and values (32 bits).
bool LuaReadIntMap(lua_State* L, int index, std::unordered_map<int32_t, int32_t>& out);
// Argument 2: number keys, boolean-or-nil values.
bool LuaReadIntBoolMap(lua_State* L, std::unordered_map<int32_t, bool>& out);
// Argument 1: text keys, number values.
bool LuaReadStringIntMap(lua_State* L, std::unordered_map<std::string, int32_t>& out);

// Reads `capacity` numbers into data; a table shorter than minimumCount fails
// first. The message stays valid until the next failure on this thread.
struct LuaIntArray {
	int32_t* data = nullptr;
	int32_t capacity = 0;
	int32_t minimumCount = 0; // 0: none
	int32_t count = 0;        // elements read
};
const char* LuaReadIntArray(lua_State* L, int index, LuaIntArray& array);

// name = value pairs of a web request's "vars" and "headers".
const char* LuaReadStringPairs(lua_State* L, int index, std::vector<std::pair<std::string, std::string>>& out);

// A file sent with a web request.
struct LuaFilePart {
	std::string name;
	std::string path;
	std::string contentType = "binary";
	std::string openMode = "r";
	MOR::RCPtr<MOR::IBlock> content; // opened by the request
};
// Part name = file path, or = {path, content type, open mode}.
const char* LuaReadFileParts(lua_State* L, int index, std::vector<LuaFilePart>& out);

// Pushes a table of the objects' tables, skipping null records and records
// without the game-object flag; returns 1.
int LuaPushObjectArray(lua_State* L, const std::vector<GameObject*>& objects);

// The points of a curve held by the particle and curve code.
class CurvePoints {
public:
	virtual ~CurvePoints() = default;
	virtual MOR::Point* GetPoints(int& count) = 0;
	virtual const MOR::Point* GetPointsConst(int& count) const = 0;

	// Each point (x, y, z) as (x / xScale, y / yScale, h / yScale), h = y for
	// a point without height, else z. xScale 0 means the last point's x, or
	// 1000 when that is 0 too; yScale is taken as an integer.
	void GetNormalized(float (*out)[3], float xScale, float yScale) const;
};

template <int N>
class CurvePointsStatic : public CurvePoints {
public:
	MOR::Point* GetPoints(int& count) override
	{
		count = N;
		return m_points;
	}
	const MOR::Point* GetPointsConst(int& count) const override
	{
		count = N;
		return m_points;
	}

	MOR::Point m_points[N] = {};
};

// Fills the curve from a table of exactly as many point values as it has
// slots. A length mismatch is reported and leaves the curve unchanged; an
// element that is no point raises a script error. Not a table: nothing.
const char* LuaReadValue(lua_State* L, int index, CurvePoints& curve);

// A curve of four points with x from 0 to 1 and y from 0 to the maximum.
struct FloatCurve {
	float x0, y0, x1, y1, x2, y2, x3, y3;
	float maximum;
};
static_assert(sizeof(FloatCurve) == 36);

// 64 bits from the top: maximum × 10 (16 bits), x1, x2, then y0 .. y3 as
// bytes of 255ths (of the maximum for y). x0 and x3 are not stored.
uint64_t PackCurvePoints(const FloatCurve& curve);
void UnpackCurvePoints(FloatCurve& curve, uint64_t packed);

} // namespace VEX
