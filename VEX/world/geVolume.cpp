// The volume list, the box enumeration and the script functions of module
// "geVolume".
#include "VEX/world/geVolume.h"

#include <algorithm>
#include <cstring>

#include "MOR/core/appRegistry.h"
#include "MOR/math/crPoly2D.h"
#include "MOR/memory/crFatVector.h"
#include "VEX/objects/geClass.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/pathfinding/pfPathContext.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaCall.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaGameValues.h"
#include "VEX/script/luaState.h"
#include "VEX/serial/luaPStr.h"
#include "VEX/values/luaValueTypes.h"
#include "VEX/world/geTerrain.h"
#include "VEX/world/geWalkable.h"

namespace VEX {

// Keeps the handles of all objects that carry a volume and gives scripts functions to search,
// walk, test and change those volumes. Script functions check their arguments first; a bad one is
// reported through Fail and the script gets no result. EnumVolumes works in stages: ReadQuery
// turns the Lua stack into a Query, Collect turns that into a list of handles, and the callback,
// if given, then thins the list or helps to pick the smallest. Handles, not pointers, are held
// across callbacks, because a script can delete objects; LiveVolumeObject resolves them again
// after such calls.
std::vector<uint32_t> g_VolumeList;

// Does not look for an existing entry: an object added twice is walked twice, and one removal
// takes out only one of its entries.
void AddVolumeObject(GameObject* object) { g_VolumeList.push_back(ObjectArena::ToOffset(object)); }

void RemoveVolumeObject(GameObject* object)
{
	auto at = std::find(g_VolumeList.begin(), g_VolumeList.end(), ObjectArena::ToOffset(object));
	if (at == g_VolumeList.end())
		return;
	*at = g_VolumeList.back();
	// When the entry found is itself the last one, the copy above changes nothing and this still
	// drops the right entry.
	g_VolumeList.pop_back();
}

ComponentVolume* ReadVolumeArg(lua_State* L, const char*& error)
{
	GameObject* object = LuaToLiveGameObject(LuaToCObject(L, 1));
	if (!object) {
		error = ErrExpectedLuaGameObject;
		return nullptr;
	}
	ComponentVolume* volume = object->GetComponentVolume();
	// Success clears the message too, so after any return a null error and a non-null volume go
	// together.
	error = volume ? nullptr : "Expected luaGameObject component";
	return volume;
}

namespace {

const char* const ErrExpectedLocation = "!\"Expected box, point or coordinates\"";
const char* const ErrExpectedSmallest = "strcmp(pOne, \"smallest\") == 0";
const char* const ErrExpectedCallback = "!\"Expected a callback\"";
const char* const ErrNoContext = "pPFContext";
const char* const ErrNoVolume = "pVolume";

constexpr int32_t kSlabSize = 1200, kCellSize = Terrain::kCellSize, kLevelHeight = Terrain::kLevelHeight;

// Extents never below 0; 64 bits unsigned hold the product of any two.
uint64_t Extent(int32_t min, int32_t max) { return max > min ? uint64_t(int64_t(max) - min) : 0; }
uint64_t Area(const MOR::Box& box) { return Extent(box.min.x, box.max.x) * Extent(box.min.y, box.max.y); }

// The top with trailing nils dropped.
int TopWithoutTrailingNils(lua_State* L)
{
	// Scripts may pass nil for optional arguments at the end; dropping them makes f(a, nil) count
	// as f(a). A nil between other arguments still counts.
	int top = lua_gettop(L);
	while (top > 0 && lua_isnil(L, top))
		--top;
	return top;
}

bool IsNumber(lua_State* L, int index) { return lua_type(L, index) == LUA_TNUMBER; }

int32_t Int32At(lua_State* L, int index)
{
	// Callers have tested IsNumber, so the result of LuaReadArg is not looked at; the value starts
	// at 0 in case nothing is written.
	int32_t value = 0;
	LuaReadArg(L, index, value);
	return value;
}

// The text of a string, of a number (converted in place) or of a pstr.
const char* TextAt(lua_State* L, int index, size_t& length)
{
	return IsNumber(L, index) ? lua_tolstring(L, index, &length) : LuaToStringOrPStr(L, index, &length);
}

bool TextIs(const char* text, size_t length, const char* expected)
{
	// The lengths are compared first, so memcmp stays within both texts and a text with an
	// embedded zero byte cannot match by its beginning alone.
	return length == strlen(expected) && memcmp(text, expected, length) == 0;
}

// Reports "%s: %s" and answers nothing, as every function does after an error.
int Fail(lua_State* L, const char* name, const char* message)
{
	LuaReportArgError(L, name, message, 1);
	return 0;
}

// Reads the volume at argument 1 after checking the argument count (exact
// when exact, else a minimum).
ComponentVolume* ReadVolume(lua_State* L, int count, bool exact, const char*& error)
{
	// Functions with a callback ask for a minimum, since arguments after the callback are passed
	// on to it. Callers read their further arguments only when a volume comes back, which keeps
	// the first error from being overwritten.
	const int top = lua_gettop(L);
	if (exact ? top != count : top < count) {
		error = ErrInvalidArgCount;
		return nullptr;
	}
	return ReadVolumeArg(L, error);
}

// A point read for the location: its x and y, z or nInvalidZ.
MOR::Point PointAt(lua_State* L, int index) { return *LuaToPoint(L, index); }

// Moves a point on a wall line off the line, behind the object facing w.
void StepOffWallLine(MOR::Point& p, int32_t w)
{
	// Integer division drops the remainder: 2400 / 1200 * 1200 is 2400 again, so 2400 is on a
	// line, while 2500 also gives 2400 and is not. Only the four exact quarter turns of the
	// 21600-unit circle move the point: w = 0 takes x = 2400 to 2100, and w = 1 leaves it alone.
	auto onLine = [](int32_t v) { return v / kSlabSize * kSlabSize == v; };
	if (w == 0 && onLine(p.x))
		p.x -= 300;
	else if (w == 5400 && onLine(p.y))
		p.y -= 300;
	else if (w == 10800 && onLine(p.x))
		p.x += 300;
	else if (w == 16200 && onLine(p.y))
		p.y += 300;
}

// Triangle also stands for a location given as two points; ReadQuery then repeats the second one.
enum class Location { All, Box, Point, Triangle };

// What one EnumVolumes call asks for. Point uses points[0] alone, Triangle uses all three points,
// and All ignores both the box and the points.
struct Query {
	Location location = Location::All;
	MOR::Box box;
	MOR::Point points[3];
	MOR::StrID classFilter;
	bool hasClassFilter = false;
	bool sync = false;
	bool smallest = false;
	// Refers to the function and its extra arguments by their stack positions, so those slots must
	// stay in place until the last callback has run.
	LuaFunction callback;
	bool hasCallback = false;
};

// Reads the arguments of EnumVolumes; the message of the first bad one.
const char* ReadQuery(lua_State* L, Query& q)
{
	const int top = TopWithoutTrailingNils(L);
	// With the trailing nils cut off, i <= top below means that a non-nil argument is still to be
	// read.
	lua_settop(L, top);
	int i = 1;
	size_t length = 0;
	if (top >= 1)
		if (const char* text = TextAt(L, 1, length)) {
			// A number counts as text here, so plain coordinates can open the location only from
			// argument 2 on.
			q.classFilter = MOR::StrID(text, int64_t(length));
			q.hasClassFilter = true;
			i = 2;
		}

	// Stays true for the branches that fill points[0]; a box or a missing location clears it, and
	// a missing location leaves Location::All.
	bool pointLocation = true;
	if (const MOR::Box* box = LuaToBox(L, i)) {
		pointLocation = false;
		q.location = Location::Box;
		q.box = *box;
		++i;
		const Terrain* terrain = g_GameSession && g_Realm ? GetTerrain() : nullptr;
		if (terrain) {
			const int32_t w = terrain->m_worldWidth, h = terrain->m_worldHeight;
			// A box that reaches or passes every map edge is taken as the whole map: min.x = -100
			// is clamped to 0 and max.x = w + 50 to w. Heights are not looked at, so such a box
			// lists volumes whatever their z.
			if (std::max(box->min.x, 0) == 0 && std::max(box->min.y, 0) == 0 && std::min(box->max.x, w) == w &&
				std::min(box->max.y, h) == h)
				q.location = Location::All;
		}
	} else if (LuaToPoint(L, i)) {
		q.points[0] = PointAt(L, i++);
	} else if (IsNumber(L, i)) {
		if (!IsNumber(L, i + 1))
			return ErrExpectedLocation;
		q.points[0] = {Int32At(L, i), Int32At(L, i + 1), MOR::nInvalidZ};
		// A third number is always taken as z. Two points therefore cannot be written as four
		// numbers: 10, 20, 30, 40 reads as the point (10, 20, 30) and then fails on the lone 40.
		if (IsNumber(L, i + 2)) {
			q.points[0].z = Int32At(L, i + 2);
			i += 3;
		} else {
			i += 2;
		}
	} else if (GameObject* object = LuaToLiveGameObject(LuaToCObject(L, i))) {
		MOR::Point p = object->GetPos();
		// For an object on the terrain the stored height is dropped, so the next step replaces it
		// with that of the walkable surface.
		if ((object->m_gameFlags & gofOnTerrain) && object->IsOnMap())
			p.z = MOR::nInvalidZ;
		if (!p.IsValidZ())
			p.z = GetWalkableSurfaceZ(p);
		// An optional number after the object turns its facing, for the wall line step only; the
		// sum is kept in 64 bits so that a large offset cannot overflow it.
		int64_t offset = 0;
		if (IsNumber(L, i + 1)) {
			offset = Int32At(L, i + 1);
			i += 2;
		} else {
			i += 1;
		}
		const int64_t turn = 21600;
		// The second remainder is for offsets so negative that the first leaves a value below 0.
		// Angle 0 with offset -5400 gives 37800 % 21600 = 16200; offset -50000 gives -6800 first
		// and then 14800.
		StepOffWallLine(p, int32_t(((object->GetAngle() + offset + 2 * turn) % turn + turn) % turn));
		q.points[0] = p;
	} else {
		pointLocation = false;
	}

	if (pointLocation) {
		q.location = Location::Point;
		int count = 1;
		// Up to two more points may follow, as point values or as coordinates. Objects are not
		// accepted here, so one in this place ends the location.
		while (count < 3) {
			if (LuaToPoint(L, i)) {
				q.points[count++] = PointAt(L, i++);
			} else if (IsNumber(L, i)) {
				if (!IsNumber(L, i + 1))
					return ErrExpectedLocation;
				// A third point without z takes the second point's z; a second point without z
				// gets nInvalidZ, not the first point's z.
				const int32_t previousZ = count > 1 ? q.points[count - 1].z : MOR::nInvalidZ;
				q.points[count] = {Int32At(L, i), Int32At(L, i + 1), previousZ};
				if (IsNumber(L, i + 2)) {
					q.points[count].z = Int32At(L, i + 2);
					i += 3;
				} else {
					i += 2;
				}
				++count;
			} else {
				break;
			}
		}
		if (count > 1) {
			// Repeating the second point folds the triangle into a line segment, so the
			// three-point test in Collect serves both cases.
			if (count == 2)
				q.points[2] = q.points[1];
			q.location = Location::Triangle;
		}
	}

	// The flags have a fixed order, "sync" before "smallest". Another string is left for the next
	// step, which rejects any text but "smallest". Testing the type first keeps lua_tolstring from
	// converting a number in place.
	if (i <= top && lua_type(L, i) == LUA_TSTRING) {
		const char* text = lua_tolstring(L, i, &length);
		if (TextIs(text, length, "sync")) {
			q.sync = true;
			++i;
		}
	}
	if (i <= top)
		if (const char* text = TextAt(L, i, length)) {
			if (!TextIs(text, length, "smallest"))
				return ErrExpectedSmallest;
			q.smallest = true;
			++i;
		}
	if (i <= top) {
		// Whatever is left must be the callback; a non-null return is the reader's error, replaced
		// by this function's own message.
		if (LuaReadValue(L, i, q.callback))
			return ErrExpectedCallback;
		q.hasCallback = true;
	}
	return nullptr;
}

bool PassesFilters(const Query& q, GameObject* object)
{
	if (q.sync && !(object->m_gameFlags & gofSyncObject))
		return false;
	if (q.hasClassFilter) {
		const CStaticClass* cls = object->GetStaticClass();
		// An object without a static class never passes a class filter.
		return cls && cls->IsKindOf({q.classFilter});
	}
	return true;
}

using VolumeHandles = MOR::fat_vector<uint32_t, 64>;

void Collect(const Query& q, VolumeHandles& out)
{
	// No script runs while the list is walked, so it cannot change under the loops below. The
	// lambda ignores its second parameter, which lets the loops pass null for the record, and it
	// never stops a walk.
	auto take = [&](GameObject* object, ComponentVolume*) {
		if (PassesFilters(q, object))
			out.push_back(ObjectArena::ToOffset(object));
		return esContinue;
	};
	switch (q.location) {
	case Location::Box:
		EnumVolumesInBox(q.box, take);
		break;
	case Location::Point: {
		// One unit in each axis; wrapping at the top of the range gives an
		// empty box, as no volume holds that coordinate.
		const MOR::Point& p = q.points[0];
		// The addition is done unsigned because signed overflow is undefined in C++.
		auto next = [](int32_t v) { return int32_t(uint32_t(v) + 1u); };
		const MOR::Box box = p.IsValidZ() ? MOR::Box{p, {next(p.x), next(p.y), next(p.z)}}
										  : MOR::Box{p, {next(p.x), next(p.y), MOR::nInvalidZ}};
		EnumVolumesInBox(box, take);
		break;
	}
	case Location::Triangle:
		for (size_t i = 0; i < g_VolumeList.size(); ++i)
			if (GameObject* object = LiveVolumeObject(g_VolumeList[i])) {
				const MOR::Box& b = object->GetComponentVolume()->m_box;
				// An inverted box is flattened onto its min corner: min.x = 500 with max.x = 300
				// gives 500 for both sides. The test is flat, so z plays no part for triangles.
				const int32_t maxX = std::max(b.max.x, b.min.x), maxY = std::max(b.max.y, b.min.y);
				const MOR::Point rect[4] = {{b.min.x, b.min.y, 0}, {b.min.x, maxY, 0}, {maxX, maxY, 0}, {maxX, b.min.y, 0}};
				if (MOR::IntersectPolyPoly2D(rect, 4, q.points, 3))
					take(object, nullptr);
			}
		break;
	case Location::All:
		for (size_t i = 0; i < g_VolumeList.size(); ++i)
			if (GameObject* object = LiveVolumeObject(g_VolumeList[i]))
				take(object, nullptr);
		break;
	}
}

// Calls the callback with the object and its extra arguments under the
// context; false for a failed call, else result holds the first result.
bool CallWithObject(const LuaFunction& f, const char* context, GameObject* object, LuaBoolOrName& result)
{
	lua_State* L = f.L;
	const int n = f.PushWithObject(object);
	// The error handler lies below the function, which is why both exits after the call pop two
	// values. With 0 no call is made and nothing is popped.
	if (n == 0)
		return false;
	if (LuaCallFunction(L, context, n, 1, 0) != LUA_OK) {
		lua_pop(L, 2); // the error value and the handler
		return false;
	}
	LuaReadValue(L, -1, result);
	lua_pop(L, 2); // the result and the handler
	return true;
}

// Callbacks run scripts, which may delete volumes: every collected handle is
// checked again before it is used.
int PushSmallest(lua_State* L, const Query& q, const VolumeHandles& found)
{
	// No script has run since Collect found this handle, so it needs no second check.
	if (found.size() == 1 && !q.hasCallback) {
		PushCObject(L, ObjectArena::FromOffset<GameObject>(found[0]));
		return 1;
	}
	uint64_t best = UINT64_MAX;
	GameObject* taken = nullptr;
	for (uint32_t handle : found) {
		GameObject* object = LiveVolumeObject(handle);
		if (!object)
			continue;
		const uint64_t area = Area(object->GetComponentVolume()->m_box);
		// Volumes that cannot win are skipped before the callback is asked. On equal areas the
		// earlier one stays: 900, 400, 400 without a callback gives the first 400.
		if (area >= best)
			continue;
		LuaBoolOrName accepted;
		if (q.hasCallback &&
			!(CallWithObject(q.callback, "VEX::LuaFunction::CallAndReadResults", object, accepted) && accepted.value))
			continue;
		// The limit drops only after the callback has accepted, so a small volume it refuses does
		// not hide a larger one. A failed call counts as a refusal.
		best = area;
		taken = object;
	}
	PushCObject(L, taken); // nil when none, or when a later call deleted it
	return 1;
}

int l_EnumVolumes(lua_State* L)
{
	static const char* const kName = "VEX::l_EnumVolumes";
	Query q;
	if (const char* error = ReadQuery(L, q))
		return Fail(L, kName, error);
	VolumeHandles found;
	Collect(q, found);
	// No match gives the script no result at all rather than an empty table.
	if (found.empty())
		return 0;
	if (q.smallest)
		return PushSmallest(L, q, found);

	if (q.hasCallback) {
		// Packs the kept handles to the front of the same array; kept never passes the read
		// position, so no unread handle is overwritten.
		size_t kept = 0;
		for (uint32_t handle : found) {
			GameObject* object = LiveVolumeObject(handle);
			LuaBoolOrName result;
			// Only a callback that ran and answered false drops a live volume. A failed call keeps
			// it, unlike in PushSmallest.
			if (object && (!CallWithObject(q.callback, "ForEachVolume callback", object, result) || result.value))
				found[kept++] = handle;
		}
		found.resize(kept);
	}
	lua_createtable(L, int(std::min<size_t>(found.size(), INT32_MAX)), 0);
	lua_Integer n = 0;
	// Handles are resolved once more because a later callback may have deleted a volume kept
	// earlier. n rises only for objects stored, so the table has no holes.
	for (uint32_t handle : found)
		if (GameObject* object = LiveVolumeObject(handle)) {
			PushCObject(L, object);
			lua_rawseti(L, -2, ++n);
		}
	if (n == 0) {
		lua_pop(L, 1);
		return 0;
	}
	return 1;
}

int l_ForEachVolumeVoxel(lua_State* L)
{
	static const char* const kName = "VEX::l_ForEachVolumeVoxel";
	const char* error = nullptr;
	LuaFunction f;
	ComponentVolume* volume = ReadVolume(L, 2, false, error);
	if (volume)
		error = LuaReadValue(L, 2, f);
	if (error)
		return Fail(L, kName, error);
	const MOR::Box box = volume->m_box; // the calls may change the record
	bool found = false;
	// Visits slab centres, starting half a slab in. A box from 0 to 2400 in x and 0 to 1200 in y
	// gives (600, 600) and (1800, 600); a side of 600 or less gives none. 64-bit counters keep the
	// last step from overflowing near the int32 limit. The walk ends at the first call that
	// answers true.
	for (int64_t y = int64_t(box.min.y) + 600; !found && y < box.max.y; y += kSlabSize)
		for (int64_t x = int64_t(box.min.x) + 600; !found && x < box.max.x; x += kSlabSize)
			found = f.TestXYZ(int32_t(x), int32_t(y), box.min.z);
	lua_pushboolean(L, found);
	return 1;
}

int l_ForEachVolumeBox(lua_State* L)
{
	static const char* const kName = "VEX::l_ForEachVolumeBox";
	const char* error = nullptr;
	LuaFunction f;
	ComponentVolume* volume = ReadVolume(L, 2, false, error);
	if (volume)
		error = LuaReadValue(L, 2, f);
	if (error)
		return Fail(L, kName, error);
	const MOR::Box box = volume->m_box;
	// Builds the call by hand in the order it needs: handler, function, six box numbers, then the
	// script's extra arguments.
	LuaPushErrorHandler(L);
	lua_pushvalue(L, f.index);
	for (int32_t v : {box.min.x, box.min.y, box.min.z, box.max.x, box.max.y, box.max.z})
		lua_pushinteger(L, v);
	for (int i = f.index + 1; i <= f.last; ++i)
		lua_pushvalue(L, i);
	LuaBoolOrName result;
	// The count covers the six numbers and the extras: a callback at index 2 with last = 4 makes 6
	// + 4 - 2 = 8. A failed call and a false answer both return nothing, not false.
	if (!f.CallAndReadResults(6 + f.last - f.index, result) || !result.value)
		return 0;
	lua_pushboolean(L, true);
	return 1;
}

// The pass grid a volume's floor lies on, or null.
const PassGrid* VolumeGrid(size_t pfClass, int32_t minZ)
{
	// Checked here as well as by the caller, because this runs again after each callback, when the
	// contexts may have changed.
	if (pfClass >= g_PathContext.size())
		return nullptr;
	// A volume without z uses the ground level; otherwise the division rounds down to the level,
	// so a floor at 2 * kLevelHeight + 1 is on level 2.
	const int32_t level = minZ == MOR::nInvalidZ ? PassPoint::kGroundLevelCode : minZ / kLevelHeight;
	return g_PathContext[pfClass].GetPassGrid(level);
}

int l_ForEachVolumePassPos(lua_State* L)
{
	static const char* const kName = "VEX::l_ForEachVolumePassPos";
	const char* error = nullptr;
	GameObject* object = nullptr;
	int64_t pfClass = 0;
	LuaFunction f;
	if (lua_gettop(L) < 3)
		error = ErrInvalidArgCount;
	else if (!(error = LuaReadArg(L, 1, object)) && !(error = LuaReadArg(L, 2, pfClass)))
		error = LuaReadValue(L, 3, f);
	// The sign is tested before the cast, which would turn a negative class into a huge index.
	if (!error && (pfClass < 0 || uint64_t(pfClass) >= g_PathContext.size()))
		error = ErrNoContext;
	if (!error && !object->GetComponentVolume())
		error = ErrNoVolume;
	if (error)
		return Fail(L, kName, error);

	const MOR::Box box = object->GetComponentVolume()->m_box;
	const int64_t o = g_PassOrigin;
	const PassGrid* grid = VolumeGrid(size_t(pfClass), box.min.z);
	if (!grid)
		return 0;
	// The ends are exclusive, and a partly covered last cell is included. With o = 0, max.y = 2 *
	// kCellSize gives j1 = 2, so rows 0 and 1; one unit more gives 3.
	const int64_t j0 = std::max<int64_t>(0, (box.min.y - o) / kCellSize), j1 = (box.max.y - o - 1) / kCellSize + 1;
	const int64_t i0 = std::max<int64_t>(0, (box.min.x - o) / kCellSize), i1 = (box.max.x - o - 1) / kCellSize + 1;
	// The grid's size is read anew on each pass, since the grid may have been replaced after a
	// callback.
	for (int64_t j = j0; j < std::min<int64_t>(grid->m_height, j1); ++j)
		for (int64_t i = i0; i < std::min<int64_t>(grid->m_width, i1); ++i) {
			if (!grid->GetValue(int32_t(i), int32_t(j)))
				continue;
			// The callback gets the centre of the cell in world units, with the volume's own floor
			// as z.
			if (f.TestXYZ(int32_t(o + i * kCellSize + kCellSize / 2), int32_t(o + j * kCellSize + kCellSize / 2),
						  box.min.z)) {
				lua_pushboolean(L, true);
				return 1;
			}
			// The call may have rebuilt the grids or changed the map.
			if (!(grid = VolumeGrid(size_t(pfClass), box.min.z)))
				return 0;
		}
	return 0;
}

// (volume, point or object) or (volume, x, y [, z]); z only when withZ.
const char* ReadPointArgs(lua_State* L, bool withZ, ComponentVolume*& volume, MOR::Point& p)
{
	const int top = TopWithoutTrailingNils(L);
	// The 2D form takes one argument fewer: a z there is a count error, though a trailing nil is
	// not.
	if (top < 2 || top > (withZ ? 4 : 3))
		return ErrInvalidArgCount;
	const char* error = nullptr;
	if (!(volume = ReadVolumeArg(L, error)))
		return error;
	if (top == 2)
		return LuaReadValue(L, 2, p);
	// Set before reading, so that three arguments leave a point without z, for which the height
	// test is skipped.
	p.z = MOR::nInvalidZ;
	if ((error = LuaReadArg(L, 2, p.x)) || (error = LuaReadArg(L, 3, p.y)))
		return error;
	return top == 4 ? LuaReadArg(L, 4, p.z) : nullptr;
}

// Half-open: with 0 to 1200, both 0 and 1199 are inside and 1200 is not, so volumes that share an
// edge do not both claim a point. An empty or inverted range holds nothing.
bool Inside(int32_t v, int32_t min, int32_t max) { return min <= v && v < max; }

int IsPointInVolume(lua_State* L, bool withZ)
{
	ComponentVolume* volume = nullptr;
	MOR::Point p;
	if (const char* error = ReadPointArgs(L, withZ, volume, p))
		return Fail(L, "VEX::l_IsPointInVolume", error);
	const MOR::Box& b = volume->m_box;
	bool in = Inside(p.x, b.min.x, b.max.x) && Inside(p.y, b.min.y, b.max.y);
	// Height counts only when both the point and the volume have one; otherwise the flat result
	// stands.
	if (in && withZ && p.IsValidZ() && b.HasZ())
		in = Inside(p.z, b.min.z, b.max.z);
	lua_pushboolean(L, in);
	return 1;
}

int l_IsPointInVolume(lua_State* L) { return IsPointInVolume(L, true); }
int l_IsPointInVolume2D(lua_State* L) { return IsPointInVolume(L, false); }

int IsBoxInVolume(lua_State* L, bool withZ)
{
	const char* error = nullptr;
	const MOR::Box* box = nullptr;
	ComponentVolume* volume = ReadVolume(L, 2, true, error);
	if (volume)
		error = LuaReadArg(L, 2, box);
	if (error)
		return Fail(L, "VEX::l_IsBoxInVolume", error);
	const int relation = withZ ? box->Intersect(volume->m_box) : box->Intersect2D(volume->m_box);
	// Every relation but irOutside answers true, so a box only partly in the volume passes too.
	lua_pushboolean(L, relation != MOR::irOutside);
	return 1;
}

int l_IsBoxInVolume(lua_State* L) { return IsBoxInVolume(L, true); }
int l_IsBoxInVolume2D(lua_State* L) { return IsBoxInVolume(L, false); }

int l_GetVolumeSlabArea(lua_State* L)
{
	const char* error = nullptr;
	ComponentVolume* volume = ReadVolume(L, 1, true, error);
	if (!volume)
		return Fail(L, "VEX::l_GetVolumeSlabArea", error);
	// The whole area is divided once, so partial slabs add up: 2400 by 1800 gives 4320000 /
	// 1440000 = 3. What is left over is dropped.
	lua_pushinteger(L, lua_Integer(Area(volume->m_box) / (uint64_t(kSlabSize) * kSlabSize)));
	return 1;
}

int l_GetVolumeBox(lua_State* L)
{
	const char* error = nullptr;
	ComponentVolume* volume = ReadVolume(L, 1, true, error);
	if (!volume)
		return Fail(L, "VEX::l_get", error);
	LuaPushBox(L, volume->m_box);
	return 1;
}

int l_SetVolumeBox(lua_State* L)
{
	const char* error = nullptr;
	MOR::Box box;
	ComponentVolume* volume = ReadVolume(L, 2, true, error);
	// The box is read into a local first, so a bad argument leaves the volume as it was.
	if (volume && !(error = LuaReadArg(L, 2, box)))
		volume->m_box = box;
	return error ? Fail(L, "VEX::l_set", error) : 0;
}

int l_SetVolumeReverbIndex(lua_State* L)
{
	const char* error = nullptr;
	int32_t index = 0;
	ComponentVolume* volume = ReadVolume(L, 2, true, error);
	if (volume && !(error = LuaReadArg(L, 2, index)))
		volume->m_reverbIndex = index;
	return error ? Fail(L, "VEX::l_set", error) : 0;
}

// Volumes are not subdivided: one part, the whole box.
int l_GetVolumeSubdivCount(lua_State* L)
{
	const char* error = nullptr;
	if (!ReadVolume(L, 1, true, error))
		return Fail(L, "VEX::l_GetVolumeSubdivCount", error);
	lua_pushinteger(L, 1);
	return 1;
}

int l_GetVolumeSubdiv(lua_State* L)
{
	const char* error = nullptr;
	// Read only to check the argument; its value does not affect the box returned.
	int32_t index = 0;
	ComponentVolume* volume = ReadVolume(L, 2, true, error);
	if (volume)
		error = LuaReadArg(L, 2, index);
	if (error)
		return Fail(L, "VEX::l_GetVolumeSubdiv", error);
	LuaPushBox(L, volume->m_box);
	return 1;
}

void RegisterVolumeFunctions(lua_State* L)
{
	// The loop below takes the array's own length, so no closing null entry is needed.
	// lua_register makes each name a Lua global.
	static const luaL_Reg functions[] = {
		{"EnumVolumes", l_EnumVolumes},
		{"ForEachVolumeVoxel", l_ForEachVolumeVoxel},
		{"ForEachVolumeBox", l_ForEachVolumeBox},
		{"ForEachVolumePassPos", l_ForEachVolumePassPos},
		{"IsPointInVolume", l_IsPointInVolume},
		{"IsPointInVolume2D", l_IsPointInVolume2D},
		{"IsBoxInVolume", l_IsBoxInVolume},
		{"IsBoxInVolume2D", l_IsBoxInVolume2D},
		{"GetVolumeSlabArea", l_GetVolumeSlabArea},
		{"GetVolumeBox", l_GetVolumeBox},
		{"SetVolumeBox", l_SetVolumeBox},
		{"SetVolumeReverbIndex", l_SetVolumeReverbIndex},
		{"GetVolumeSubdivCount", l_GetVolumeSubdivCount},
		{"GetVolumeSubdiv", l_GetVolumeSubdiv},
	};
	for (const luaL_Reg& f : functions)
		lua_register(L, f.name, f.func);
}

// Built during static initialisation; its constructor is what ties the module name to
// RegisterVolumeFunctions.
LuaModuleRegistration s_geVolumeRegistration("geVolume", RegisterVolumeFunctions);

} // namespace

} // namespace VEX
