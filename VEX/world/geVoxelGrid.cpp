// Slab voxel conversions, walls, corners and packed positions for scripts,
// and the stair and floor slab heights behind GetVoxelStepZ and
// WalkableSlabByPoint. All divisions truncate toward zero; a coordinate of
// the invalid position (0x80000000) passes every conversion unchanged.
#include "VEX/world/geVoxelGrid.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdlib>
#include <initializer_list>
#include <utility>
#include <vector>

#include "MOR/core/crHash.h"
#include "MOR/math/crPoly2D.h"
#include "MOR/math/crSegmentBox.h"
#include "VEX/entities/geEntity.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/objects/geMap.h"
#include "VEX/objects/geMapEnum.h"
#include "VEX/objects/geObject.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geTerrain.h"
#include "VEX/script/luaArgs.h"
#include "VEX/grids/luaBuildGrids.h"
#include "VEX/script/luaError.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/script/luaGameValues.h"
#include "VEX/script/luaState.h"
#include "VEX/objects/geObjectSurfaces.h"
#include "VEX/values/luaValueTypes.h"
#include "MOR/core/appRegistry.h"

namespace VEX {

namespace {

// Marks an unset position, apart from MOR::nInvalidZ, which marks just a missing z. The
// conversions test for the two separately.
constexpr int32_t kInvalidCoord = INT32_MIN;
constexpr uint32_t kStairFlags = efVisible | efInclinedSlab | efApplyToGrids; // 0x80048
constexpr uint32_t kSlabFlags = efVisible | efPathSlab | efApplyToGrids;      // 0x81008

// One such coordinate is enough to make the whole point invalid. Callers test this before they
// scale or divide, since arithmetic on the marker would turn it into an ordinary-looking
// coordinate.
bool HasInvalidCoord(const MOR::Point& p) { return p.x == kInvalidCoord || p.y == kInvalidCoord || p.z == kInvalidCoord; }

// Products in 64 bits, kept to 32 as the script integers of positions are.
int32_t Low32(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }
// The base height of a level: 3 gives 2100. A missing z must skip the product, or it would no
// longer compare equal to the marker.
int32_t LevelZ(int32_t vz) { return vz == MOR::nInvalidZ ? vz : Low32(int64_t(vz) * kSlabSizeZ); }
// Truncation puts heights from -699 to 699 in level 0; 1500 gives 2.
int32_t ZToLevel(int32_t z) { return z == MOR::nInvalidZ ? z : z / kSlabSizeZ; }

int32_t TerrainHeightAt(const MOR::Point& p, int32_t otherwise)
{
	// Without a terrain the caller's own fallback comes back, so each caller chooses what a
	// missing terrain means to it.
	const Terrain* terrain = GetTerrain();
	return terrain ? terrain->GetHeight(p) : otherwise;
}

// The argument count with trailing nils dropped, never below minimum.
int CountArgs(lua_State* L, int minimum)
{
	// With fewer arguments than minimum the loop does not run and the real count is returned,
	// which is what lets callers detect missing arguments with tests such as n < 2.
	int count = lua_gettop(L);
	while (count > minimum && lua_isnil(L, count))
		--count;
	return count;
}

// The live game object at index with a class, or null.
GameObject* ObjectAt(lua_State* L, int index) { return LuaToLiveGameObject(LuaToCObject(L, index)); }

// Position and angle of an object as the voxel functions read them: the
// stored position, without z when the object stands on the terrain.
MOR::Point StoredPos(GameObject* object)
{
	MOR::Point p = object->GetPos();
	// The invalid position keeps its own z, so the callers hand back its three coordinates as they
	// were stored.
	if ((object->m_gameFlags & gofOnTerrain) && !(p == ptInvalidPos))
		p.z = MOR::nInvalidZ;
	return p;
}

// Reads arguments first.. as integers into outs; the first failure's message.
template <class... T>
const char* ReadInts(lua_State* L, int first, T&... outs)
{
	const char* error = nullptr;
	// The fold over && stops at the first failed read, so the outs after it keep the values the
	// caller gave them, and index moves on by one for each out read.
	int index = first;
	(void)((error = LuaReadArg(L, index++, outs), error == nullptr) && ...);
	return error;
}

// Pushes in list order, so the first value becomes the first Lua result; the caller's return count
// has to match the list.
void PushInts(lua_State* L, std::initializer_list<int64_t> values)
{
	for (int64_t v : values)
		lua_pushinteger(L, v);
}

// --- Walls and corners ----------------------------------------------------------------

MOR::Point WallToWorld(int32_t vx, int32_t vy, int32_t direction)
{
	// Gives the middle of one side of the voxel, in 64 bits until Low32. Voxel (2, 3) starts at
	// (2400, 3600), so direction 0 gives (3600, 4200). A direction that is none of the three cases
	// counts as 0, and z is a placeholder that SideToWorld overwrites.
	const int64_t x = int64_t(vx) * 1200, y = int64_t(vy) * 1200;
	switch (direction) {
	case 5400: return {Low32(x + 600), Low32(y + 1200), 0};
	case 10800: return {Low32(x), Low32(y + 600), 0};
	case 16200: return {Low32(x + 600), Low32(y), 0};
	default: return {Low32(x + 1200), Low32(y + 600), 0};
	}
}

MOR::Point WorldToWall(int32_t x, int32_t y, int32_t cardinal)
{
	// Undoes WallToWorld by taking the wall's offset off before dividing: (3600, 4200) facing 0
	// gives 3000 / 1200 = 2 and 4200 / 1200 = 3. For the sides at a voxel's low edge 599 is added
	// instead, so for positive coordinates a point up to 599 short of the edge still finds that
	// voxel, and one exactly half-way stays with the lower voxel.
	const int64_t X = x, Y = y;
	switch (cardinal) {
	case 5400: return {Low32(X / 1200), Low32((Y - 600) / 1200), 0};
	case 10800: return {Low32((X + 599) / 1200), Low32(Y / 1200), 0};
	case 16200: return {Low32(X / 1200), Low32((Y + 599) / 1200), 0};
	default: return {Low32((X - 600) / 1200), Low32(Y / 1200), 0};
	}
}

MOR::Point CornerToWorld(int32_t vx, int32_t vy, int32_t direction)
{
	// The corner depends on the direction: 0 is the low x, low y one and 10800 the one opposite,
	// so voxel (2, 3) at 10800 gives (3600, 4800).
	const int64_t x = int64_t(vx) * 1200, y = int64_t(vy) * 1200;
	switch (direction) {
	case 0: return {Low32(x), Low32(y), 0};
	case 5400: return {Low32(x), Low32(y + 1200), 0};
	case 10800: return {Low32(x + 1200), Low32(y + 1200), 0};
	case 16200: return {Low32(x + 1200), Low32(y), 0};
	// Unlike in WallToWorld, a direction that is no quarter turn does not fall back to 0 but gives
	// the voxel's centre.
	default: return {Low32(x + 600), Low32(y + 600), 0};
	}
}

MOR::Point WorldToCorner(int32_t x, int32_t y, int32_t cardinal)
{
	// Shifts the corner by half a voxel towards the voxel's middle before dividing, so the result
	// tolerates points a little off the corner. (3600, 4800) at 10800 becomes (3000, 4200) and
	// gives voxel (2, 3).
	const int64_t X = x, Y = y;
	switch (cardinal) {
	case 5400: return {Low32((X + 600) / 1200), Low32((Y - 600) / 1200), 0};
	case 10800: return {Low32((X - 600) / 1200), Low32((Y - 600) / 1200), 0};
	case 16200: return {Low32((X - 600) / 1200), Low32((Y + 600) / 1200), 0};
	default: return {Low32((X + 600) / 1200), Low32((Y + 600) / 1200), 0};
	}
}

// --- Packed positions -----------------------------------------------------------------

constexpr int64_t kFieldMask = 0x1FFFFF, kSignBit = 0x100000;

// Writes one 21-bit field as sign and magnitude: the sign bit on top, 20 bits of cell count below.
// With cells of 600, 1800 gives 3 and -1800 gives 0x100003. A small negative such as -100 gives
// the sign bit with count 0, which decodes to 0.
int64_t EncodeField(int32_t v, int32_t cell)
{
	const int32_t cells = v / cell;
	// Magnitudes beyond the field are kept to it rather than spill into the
	// neighbouring field.
	return v >= 0 ? cells & (kSignBit - 1) : kSignBit | (std::abs(int64_t(cells)) & (kSignBit - 1));
}

int32_t DecodeField(int64_t field, int32_t cell)
{
	// Returns the cell's edge nearest to zero, so what lies inside a cell is lost: 1750 in cells
	// of 600 comes back as 1200. Voxel centres are multiples of 600 and survive the round trip as
	// long as their count fits the field.
	return field < kSignBit ? Low32(field * cell) : Low32(-(field - kSignBit) * cell);
}

int64_t EncodeVoxelPos(const MOR::Point& p)
{
	// Three fields of 21 bits leave the top bit clear, so a packed position is not negative and
	// cannot be mistaken for this -1.
	if (HasInvalidCoord(p))
		return -1;
	const int64_t z = p.IsValidZ() ? EncodeField(p.z, 350) : kFieldMask;
	// x takes the highest field, then y, then z. The point (1800, 600, 700) has counts 3, 1 and 2
	// and packs to 3 << 42 | 1 << 21 | 2 = 13194141630466.
	return EncodeField(p.x, 600) << 42 | EncodeField(p.y, 600) << 21 | z;
}

MOR::Point SnapToVoxel(const MOR::Point& p)
{
	// Moves x and y to the centre of their voxel and z down to the base of its level: (2500, 100,
	// 1500) gives (3000, 600, 1400). With truncation toward zero, -100 also lands on 600.
	return {Low32(int64_t(p.x) / 1200 * 1200 + 600), Low32(int64_t(p.y) / 1200 * 1200 + 600),
			p.IsValidZ() ? p.z / kSlabSizeZ * kSlabSizeZ : MOR::nInvalidZ};
}

// --- Script functions -----------------------------------------------------------------------

int l_WorldToVoxel(lua_State* L)
{
	static const char* const kName = "VEX::l_WorldToVoxel";
	MOR::Point p{0, 0, MOR::nInvalidZ};
	Angle angle;
	const char* error = nullptr;
	// The type of the first argument picks the form: a number starts x, y [, z [, angle]], a live
	// object supplies both position and angle with further arguments unread, and the rest is read
	// as a point with an optional angle.
	if (lua_type(L, 1) == LUA_TNUMBER) {
		const int n = CountArgs(L, 2);
		if (n < 2)
			error = ErrInvalidArgCount;
		else if (!(error = ReadInts(L, 1, p.x, p.y)) && n >= 3)
			if (!(error = LuaReadArg(L, 3, p.z)) && n >= 4)
				error = LuaReadValue(L, 4, angle);
	} else if (GameObject* object = ObjectAt(L, 1)) {
		p = StoredPos(object);
		angle.value = object->GetAngle();
	} else {
		const int n = CountArgs(L, 1);
		if (n < 1)
			error = ErrInvalidArgCount;
		else if (!(error = LuaReadArg(L, 1, p)) && n >= 2)
			error = LuaReadValue(L, 2, angle);
	}
	if (error) {
		LuaReportArgError(L, kName, error, 1);
		lua_pushnil(L);
		return 1;
	}
	const int32_t cardinal = CardinalDirection(angle.value);
	// Has to come before the terrain lookup and the divisions, so that the invalid position
	// reaches the script unchanged, with the direction still worked out.
	if (HasInvalidCoord(p)) {
		PushInts(L, {p.x, p.y, p.z, cardinal});
		return 4;
	}
	// A given z is cut to its level, but a terrain height is rounded: terrain at 1100 gives (1100
	// + 350) / 700 = 2, while a point with z 1100 gives 1.
	int32_t vz;
	if (p.IsValidZ())
		vz = p.z / kSlabSizeZ;
	else if (const Terrain* terrain = GetTerrain())
		vz = (terrain->GetHeight(p) + 350) / kSlabSizeZ; // the nearest level
	else
		vz = MOR::nInvalidZ;
	PushInts(L, {p.x / kSlabSizeX, p.y / kSlabSizeY, vz, cardinal});
	return 4;
}

int l_VoxelToWorld(lua_State* L)
{
	static const char* const kName = "VEX::l_VoxelToWorld";
	int32_t vx = 0, vy = 0, vz = MOR::nInvalidZ;
	const int n = CountArgs(L, 2);
	const char* error = n < 2 ? ErrInvalidArgCount : ReadInts(L, 1, vx, vy);
	// A nil third argument is accepted as no level, so a script can leave the level out and still
	// pass the fourth argument.
	if (!error && n >= 3 && !lua_isnil(L, 3) && LuaReadArg(L, 3, vz))
		error = "!LuaReadValue(L, 3, pt.z)";
	if (error) {
		LuaReportArgError(L, kName, error, 1);
		lua_pushnil(L);
		return 1;
	}
	MOR::Point p{vx, vy, vz};
	// Gives the voxel's centre in x and y and the level's base in z: (2, 3, 1) becomes (3000,
	// 4200, 700). An invalid input is not scaled.
	if (!HasInvalidCoord(p))
		p = {Low32(int64_t(vx) * 1200 + 600), Low32(int64_t(vy) * 1200 + 600), LevelZ(vz)};
	// Asks for the boolean true itself. Other values that Lua treats as true, such as 1, still
	// give separate numbers.
	if (n >= 4 && lua_toboolean(L, 4) && lua_isboolean(L, 4)) {
		LuaPushPoint(L, p);
		return 1;
	}
	PushInts(L, {p.x, p.y});
	// Without a level just x and y are returned, so scripts see a missing third result instead of
	// the marker value.
	if (!p.IsValidZ())
		return 2;
	lua_pushinteger(L, p.z);
	return 3;
}

// WallWorldToVoxel and CornerWorldToVoxel. onError: the results pushed after
// a reported error.
int WorldToSide(lua_State* L, const char* name, MOR::Point (*toVoxel)(int32_t, int32_t, int32_t), bool wall)
{
	MOR::Point p;
	Angle angle;
	const char* error = nullptr;
	const int n = CountArgs(L, 1);
	// The count is tested before the type, so a lone argument is read as an object. A number in
	// front then needs all of x, y, z and angle, and two arguments are a point and an angle.
	if (n == 1) {
		GameObject* object = nullptr;
		if (!(error = LuaReadArg(L, 1, object))) {
			p = StoredPos(object);
			angle.value = object->GetAngle();
			// An object standing on the terrain has lost its z in StoredPos, so the terrain height
			// stands in. It is later cut to its level by ZToLevel, not rounded as WorldToVoxel
			// does. A point argument without z gets no such height and keeps the marker.
			if (p.x != kInvalidCoord && p.y != kInvalidCoord && !p.IsValidZ())
				p.z = TerrainHeightAt(p, p.z);
		}
	} else if (lua_type(L, 1) == LUA_TNUMBER) {
		error = n != 4 ? ErrInvalidArgCount : ReadInts(L, 1, p.x, p.y, p.z);
		if (!error)
			error = LuaReadValue(L, 4, angle);
	} else if (n == 2) {
		if (!(error = LuaReadArg(L, 1, p)))
			error = LuaReadValue(L, 2, angle);
	} else {
		error = ErrInvalidArgCount;
	}
	if (error) {
		LuaReportArgError(L, name, error, 1);
		// The wall functions answer an error with as many zeros as they have results, the corner
		// functions with a single nil.
		if (wall) {
			PushInts(L, {0, 0, 0, 0});
			return 4;
		}
		lua_pushnil(L);
		return 1;
	}
	// The same quarter turn chooses the wall or corner and is returned as the fourth result, so
	// the output can be passed straight back to the opposite conversion.
	const int32_t d = CardinalDirection(angle.value);
	if (HasInvalidCoord(p)) {
		PushInts(L, {p.x, p.y, p.z, d});
		return 4;
	}
	const MOR::Point v = toVoxel(p.x, p.y, d);
	PushInts(L, {v.x, v.y, ZToLevel(p.z), d});
	return 4;
}

int SideToWorld(lua_State* L, const char* name, MOR::Point (*toWorld)(int32_t, int32_t, int32_t), bool wall)
{
	int32_t vx = 0, vy = 0, vz = 0;
	Angle direction;
	// Counts with lua_gettop, so exactly four arguments are needed and a trailing nil counts as
	// one.
	const char* error = lua_gettop(L) != 4 ? ErrInvalidArgCount : ReadInts(L, 1, vx, vy, vz);
	if (!error)
		error = LuaReadValue(L, 4, direction);
	if (error) {
		LuaReportArgError(L, name, error, 1);
		if (wall) {
			PushInts(L, {0, 0, 0});
			return 3;
		}
		lua_pushnil(L);
		return 1;
	}
	MOR::Point p{vx, vy, vz};
	if (!HasInvalidCoord(p)) {
		// The direction is passed on as given, not turned to the nearest quarter. 2700 therefore
		// gives the wall for 0, but the centre of the voxel for a corner.
		p = toWorld(vx, vy, direction.value);
		p.z = LevelZ(vz);
	}
	PushInts(L, {p.x, p.y, p.z});
	return 3;
}

int l_WallWorldToVoxel(lua_State* L) { return WorldToSide(L, "VEX::l_WallWorldToVoxel", WorldToWall, true); }
int l_CornerWorldToVoxel(lua_State* L) { return WorldToSide(L, "VEX::l_CornerWorldToVoxel", WorldToCorner, false); }
int l_WallVoxelToWorld(lua_State* L) { return SideToWorld(L, "VEX::l_WallVoxelToWorld", WallToWorld, true); }
int l_CornerVoxelToWorld(lua_State* L) { return SideToWorld(L, "VEX::l_CornerVoxelToWorld", CornerToWorld, false); }

// z moved by dz; a point without z keeps none.
int32_t AddDz(int32_t z, int32_t dz) { return z == MOR::nInvalidZ ? z : Low32(int64_t(z) + dz); }

int l_SnapToVoxel(lua_State* L)
{
	static const char* const kName = "VEX::l_SnapToVoxel";
	const char* error = nullptr;
	if (lua_type(L, 1) == LUA_TNUMBER) {
		MOR::Point p{0, 0, MOR::nInvalidZ};
		const int n = CountArgs(L, 2);
		error = n < 2 ? ErrInvalidArgCount : ReadInts(L, 1, p.x, p.y);
		if (!error && n >= 3)
			error = LuaReadArg(L, 3, p.z);
		if (error) {
			LuaReportArgError(L, kName, error, 1);
			return 0;
		}
		const MOR::Point s = SnapToVoxel(p);
		PushInts(L, {s.x, s.y});
		// Mirrors the input: a call without z gets two results, one with z gets three.
		if (!s.IsValidZ())
			return 2;
		lua_pushinteger(L, s.z);
		return 3;
	}
	const int n = CountArgs(L, 1);
	int32_t dz = 0;
	GameObject* object = ObjectAt(L, 1);
	// A second argument that is not a number rules this form out, and the call goes on to the
	// point form below, where reading dz can report it.
	if (object && (n < 2 || lua_type(L, 2) == LUA_TNUMBER)) {
		if (n >= 2)
			LuaReadArg(L, 2, dz);
		// Uses the visual position at the object's own time, not the stored one the other
		// conversions read through StoredPos, so the terrain flag plays no part here.
		MOR::Point p = object->GetVisualPos(object->GetObjectTime());
		p.z = AddDz(p.z, dz);
		LuaPushPoint(L, SnapToVoxel(p));
		return 1;
	}
	MOR::Point p;
	error = n < 1 ? ErrInvalidArgCount : LuaReadArg(L, 1, p);
	if (!error && n >= 2)
		error = LuaReadArg(L, 2, dz);
	if (error) {
		LuaReportArgError(L, kName, error, 1);
		return 0;
	}
	p.z = AddDz(p.z, dz);
	const MOR::Point s = SnapToVoxel(p);
	if (s == p)
		lua_pushvalue(L, 1);
	else
		LuaPushPoint(L, s);
	return 1;
}

int l_CardinalDirection(lua_State* L)
{
	Angle angle;
	const char* error = lua_gettop(L) != 1 ? ErrInvalidArgCount : LuaReadValue(L, 1, angle);
	if (error) {
		LuaReportArgError(L, "VEX::l_CardinalDirection", error, 1);
		lua_pushnil(L);
		return 1;
	}
	// An angle of 2699 gives 0, while 2700, half-way between two quarter turns, gives 5400.
	lua_pushinteger(L, CardinalDirection(angle.value));
	return 1;
}

// A point from (x, y [, z]) numbers or from one point-or-object argument.
const char* ReadPointForm(lua_State* L, MOR::Point& p)
{
	// Reset first, so a call with just x and y leaves z marked as missing instead of at a default
	// height.
	p = {0, 0, MOR::nInvalidZ};
	if (lua_type(L, 1) == LUA_TNUMBER) {
		// Dropping trailing nils makes (x, y, nil) the same as (x, y).
		const int n = CountArgs(L, 2);
		if (n < 2 || n > 3)
			return ErrInvalidArgCount;
		const char* error = ReadInts(L, 1, p.x, p.y);
		return error || n < 3 ? error : LuaReadArg(L, 3, p.z);
	}
	// The single-argument form counts with lua_gettop, so here a trailing nil is an error.
	return lua_gettop(L) != 1 ? ErrInvalidArgCount : LuaReadValue(L, 1, p);
}

int l_EncodeVoxelPos(lua_State* L)
{
	MOR::Point p;
	if (const char* error = ReadPointForm(L, p)) {
		LuaReportArgError(L, "VEX::l_EncodeVoxelPos", error, 1);
		// The same value the invalid position packs to, so DecodeVoxelPos turns it back into that
		// position.
		lua_pushinteger(L, -1);
		return 1;
	}
	lua_pushinteger(L, EncodeVoxelPos(p));
	return 1;
}

int l_DecodeVoxelPos(lua_State* L)
{
	int64_t packed = -1;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, packed);
	if (!status.ok) {
		LuaReportArgs(L, "VEX::l_DecodeVoxelPos", status);
		// Reset so that a failed read takes the invalid path below, whatever the reader left in
		// packed.
		packed = -1;
	}
	if (packed == -1) {
		PushInts(L, {kInvalidCoord, kInvalidCoord, kInvalidCoord});
		return 3;
	}
	// Takes the fields from the same places EncodeVoxelPos put them: 13194141630466 splits into 3,
	// 1 and 2, which gives back (1800, 600, 700).
	const int64_t fx = packed >> 42 & kFieldMask, fy = packed >> 21 & kFieldMask, fz = packed & kFieldMask;
	// A field of all ones stands for a missing coordinate and must not be decoded. For z it
	// becomes nInvalidZ, so a point packed without z comes back without one.
	PushInts(L, {fx == kFieldMask ? kInvalidCoord : DecodeField(fx, 600),
				 fy == kFieldMask ? kInvalidCoord : DecodeField(fy, 600),
				 fz == kFieldMask ? MOR::nInvalidZ : DecodeField(fz, 350)});
	return 3;
}

int l_GetVoxelStepZ(lua_State* L)
{
	MOR::Point p;
	if (const char* error = ReadPointForm(L, p)) {
		LuaReportArgError(L, "VEX::l_GetVoxelStepZ", error, 1);
		return 0;
	}
	GameObject* object = nullptr;
	// The search runs while this argument is evaluated and sets object, so the test after it
	// decides between one result, the height alone, and two, the height and its stair.
	lua_pushinteger(L, FindVoxelStepZ(p, &object, false));
	if (!object)
		return 1;
	PushCObject(L, object);
	return 2;
}

int l_WalkableSlabByPoint(lua_State* L)
{
	// Neither form reports: the search runs with what the readers stored.
	MOR::Point p{0, 0, MOR::nInvalidZ};
	LuaBoolOrName below;
	// As an unsigned mask -1 has every bit set, so by default an object with at least one game
	// flag passes. The x, y, z form does not read a mask and keeps this value.
	int64_t mask = -1;
	if (LuaReadValue(L, 1, p) == nullptr) {
		LuaReadValue(L, 2, below);
		if (lua_gettop(L) >= 3)
			LuaReadArg(L, 3, mask);
	} else if (lua_gettop(L) >= 3 && !ReadInts(L, 1, p.x, p.y) && !LuaReadArg(L, 3, p.z)) {
		LuaReadValue(L, 4, below);
	}
	GameObject* object = nullptr;
	const int32_t z = FindWalkableSlabZ(p, below.value, &object, uint64_t(mask));
	// The object is the first result and the height the second, the reverse of GetVoxelStepZ.
	PushCObject(L, object);
	lua_pushinteger(L, z);
	return 2;
}

int ForEachVoxel(lua_State* L, bool exclusive)
{
	MOR::Box box;
	LuaFunction fn;
	const char* error = nullptr;
	const int n = lua_gettop(L);
	// A bound grown past the coordinate range stays at its end.
	auto growBox = [&box](int32_t gx, int32_t gy) {
		// The amounts are negated and added in 64 bits, so even INT32_MIN as a growth amount does
		// not overflow before the clamp.
		auto bound = [](int32_t v, int64_t by) { return int32_t(std::clamp<int64_t>(v + by, INT32_MIN, INT32_MAX)); };
		box.min.x = bound(box.min.x, -int64_t(gx)), box.max.x = bound(box.max.x, gx);
		box.min.y = bound(box.min.y, -int64_t(gy)), box.max.y = bound(box.max.y, gy);
	};
	// The two forms with a growth amount are tried first and change the box once its function
	// argument has been read. If neither fits, the arguments are read again as box and function,
	// and that reading supplies the error message.
	if (n >= 3 && !LuaReadArg(L, 1, box) && LuaToPoint(L, 2) && !LuaReadValue(L, 3, fn)) {
		const MOR::Point grow = *LuaToPoint(L, 2);
		growBox(grow.x, grow.y);
	} else if (n >= 3 && !LuaReadArg(L, 1, box) && lua_type(L, 2) == LUA_TNUMBER && !LuaReadValue(L, 3, fn)) {
		int32_t grow = 0;
		LuaReadArg(L, 2, grow);
		growBox(grow, grow);
	} else {
		error = n < 2 ? ErrInvalidArgCount : LuaReadArg(L, 1, box);
		if (!error)
			error = LuaReadValue(L, 2, fn);
	}
	if (error) {
		LuaReportArgError(L, "VEX::l_ForEachVoxelInBox2D", error, 1);
		return 0;
	}
	auto centre = [](int32_t v) { return int64_t(v) / 1200 * 1200 + 600; };
	// Both ends are the centres of the voxels holding the box's corners, so the loops step from
	// centre to centre and include the last one. If a minimum lies past its maximum's voxel,
	// nothing is visited.
	const int64_t x0 = centre(box.min.x), x1 = centre(box.max.x), y0 = centre(box.min.y), y1 = centre(box.max.y);
	for (int64_t cx = x0; cx <= x1; cx += 1200) {
		for (int64_t cy = y0; cy <= y1; cy += 1200) {
			// Without exclusive, a voxel counts when its centre lies in the box, the maximum not
			// included. For x from 0 to 1200 the centres are 600 and 1800, and just 600 passes;
			// with exclusive both are visited.
			if (!exclusive && !(box.min.x <= cx && cx < box.max.x && box.min.y <= cy && cy < box.max.y))
				continue;
			LuaBoolOrName result;
			// A true result from the function ends the whole walk and makes it return true. A call
			// that fails counts as a false result and the walk goes on.
			if (fn.CallXY(result, int32_t(cx), int32_t(cy)) && result.value) {
				lua_pushboolean(L, 1);
				return 1;
			}
		}
	}
	lua_pushboolean(L, 0);
	return 1;
}

int l_ForEachVoxelInBox2D(lua_State* L) { return ForEachVoxel(L, false); }
int l_ForEachVoxelInBox2DExclusive(lua_State* L) { return ForEachVoxel(L, true); }

// --- Tiles of the grid-building functions ---------------------------------------------------------

// The tile size, reported when it cannot divide.
bool ReadTileSize(lua_State* L, const char* name, int64_t& size)
{
	// Read anew on each call, as scripts can change the constant. ToTile divides by it, so zero
	// must be turned away here.
	size = TileSize.m_value;
	if (size > 0)
		return true;
	LuaReportArgError(L, name, "const.TileSize > 0", 1);
	return false;
}

// (x, y) from two integers or one point-or-object argument.
const char* ReadXY(lua_State* L, MOR::Point& p)
{
	switch (lua_gettop(L)) {
	case 2: return ReadInts(L, 1, p.x, p.y);
	case 1: return LuaReadValue(L, 1, p);
	default: return ErrInvalidArgCount;
	}
}

// The nearest tile centre; a half-way point goes away from the origin.
int64_t ToTile(int64_t v, int64_t origin, int64_t size)
{
	// The origin is the centre of tile 0, not its corner. With size 1000 and origin 0, 499 gives
	// tile 0, 500 gives 1 and -500 gives -1. Adding half on the side away from zero is what makes
	// truncation round on both sides.
	const int64_t d = v - origin;
	return d >= 0 ? (d + size / 2) / size : (d - size / 2) / size;
}

int l_WorldToTile(lua_State* L)
{
	static const char* const kName = "VEX::l_WorldToTile";
	MOR::Point p;
	int64_t size = 0;
	if (const char* error = ReadXY(L, p)) {
		LuaReportArgError(L, kName, error, 1);
		lua_pushnil(L);
		return 1;
	}
	if (!ReadTileSize(L, kName, size)) {
		lua_pushnil(L);
		return 1;
	}
	PushInts(L, {ToTile(p.x, TileOriginX.m_value, size), ToTile(p.y, TileOriginY.m_value, size)});
	return 2;
}

int l_TileToWorld(lua_State* L)
{
	static const char* const kName = "VEX::l_TileToWorld";
	MOR::Point t;
	int64_t size = 0;
	if (const char* error = ReadXY(L, t)) {
		LuaReportArgError(L, kName, error, 1);
		lua_pushnil(L);
		return 1;
	}
	if (!ReadTileSize(L, kName, size)) {
		lua_pushnil(L);
		return 1;
	}
	// Gives the tile's centre: tile 3 with size 1000 and origin 200 is at 3200, which WorldToTile
	// turns back into 3. The arithmetic is unsigned so that large script values wrap instead of
	// overflowing a signed integer.
	PushInts(L, {int64_t(uint64_t(t.x) * uint64_t(size) + uint64_t(TileOriginX.m_value)),
				 int64_t(uint64_t(t.y) * uint64_t(size) + uint64_t(TileOriginY.m_value))});
	return 2;
}

// --- Entity surfaces in voxels and tiles ----------------------------------------------------------

void PushVoxelList(lua_State* L, const std::vector<MOR::Point>& points)
{
	LuaPushPoints(L, points);
	// Leaves two results, the list and its hash, which callers match with return 2. The hash is
	// unsigned and Lua's integer signed, so scripts may see it as a negative number.
	lua_pushinteger(L, lua_Integer(HashVoxelList(points)));
}

int l_MapEntitySurfaceVoxels(lua_State* L)
{
	static const char* const kName = "VEX::l_MapEntitySurfaceVoxels";
	const int count = CountArgs(L, 0);
	Entity* entity = nullptr;
	// The defaults hold when the script leaves the last arguments out: mask 0 selects surface type
	// 0, which includes the colliders, and threshold 0 tests the full height of a level.
	int32_t state = 0, mask = 0, zThreshold = 0;
	const char* error = count < 2 || count > 4 ? ErrInvalidArgCount : LuaReadValue(L, 1, entity);
	if (!error)
		error = LuaReadArg(L, 2, state);
	if (!error && count >= 3)
		error = LuaReadArg(L, 3, mask);
	if (!error && count >= 4)
		error = LuaReadArg(L, 4, zThreshold);
	if (error) {
		LuaReportArgError(L, kName, error, 1);
		lua_pushnil(L);
		return 1;
	}
	// Checked here so that the script gets a message. MapEntitySurfaceVoxels would just return an
	// empty list for such a threshold.
	if (zThreshold >= kSlabSizeZ) {
		LuaReportError(L, "Specified zThreshold exceeds voxel size", 1);
		return 0;
	}
	std::vector<MOR::Point> voxels;
	MapEntitySurfaceVoxels(*entity, state, mask, zThreshold, voxels);
	if (voxels.empty())
		return 0;
	PushVoxelList(L, voxels);
	return 2;
}

int l_GetSurfaceTileShape(lua_State* L)
{
	static const char* const kName = "VEX::l_GetSurfaceTileShape";
	const int count = CountArgs(L, 0);
	Entity* entity = nullptr;
	// The default s of 6 selects surface type 3: the highest bit of 5 is 2, plus 1.
	int32_t state = 0, s = 6;
	const char* error = count < 2 || count > 3 ? ErrInvalidArgCount : LuaReadValue(L, 1, entity);
	if (!error)
		error = LuaReadArg(L, 2, state);
	if (!error && count >= 3)
		error = LuaReadArg(L, 3, s);
	if (error) {
		LuaReportArgError(L, kName, error, 1);
		lua_pushnil(L);
		return 1;
	}
	int64_t size = 0;
	if (!ReadTileSize(L, kName, size)) {
		lua_pushnil(L);
		return 1;
	}
	// The squares keep the half size of the tile size the first call saw,
	// whatever scripts set the size to later.
	static const int64_t half = size / 2;
	std::vector<MOR::Point> tiles;
	// False means no such surfaces and gives no results. True with no tiles still returns an empty
	// list and the hash 0.
	if (!GetSurfaceTileShape(*entity, state, s, size, half, tiles))
		return 0;
	PushVoxelList(L, tiles);
	return 2;
}

void RegisterTileFunctions(lua_State* L)
{
	lua_register(L, "WorldToTile", l_WorldToTile);
	lua_register(L, "TileToWorld", l_TileToWorld);
	lua_register(L, "GetSurfaceTileShape", l_GetSurfaceTileShape);
}

LuaModuleRegistration s_tileRegistration("luaBuildGrids", RegisterTileFunctions);

void RegisterVoxelGridFunctions(lua_State* L)
{
	lua_register(L, "WorldToVoxel", l_WorldToVoxel);
	lua_register(L, "VoxelToWorld", l_VoxelToWorld);
	lua_register(L, "WallWorldToVoxel", l_WallWorldToVoxel);
	lua_register(L, "WallVoxelToWorld", l_WallVoxelToWorld);
	lua_register(L, "CornerWorldToVoxel", l_CornerWorldToVoxel);
	lua_register(L, "CornerVoxelToWorld", l_CornerVoxelToWorld);
	lua_register(L, "SnapToVoxel", l_SnapToVoxel);
	lua_register(L, "CardinalDirection", l_CardinalDirection);
	lua_register(L, "EncodeVoxelPos", l_EncodeVoxelPos);
	lua_register(L, "DecodeVoxelPos", l_DecodeVoxelPos);
	lua_register(L, "GetVoxelStepZ", l_GetVoxelStepZ);
	lua_register(L, "WalkableSlabByPoint", l_WalkableSlabByPoint);
	lua_register(L, "ForEachVoxelInBox2D", l_ForEachVoxelInBox2D);
	lua_register(L, "ForEachVoxelInBox2DExclusive", l_ForEachVoxelInBox2DExclusive);
	lua_register(L, "MapEntitySurfaceVoxels", l_MapEntitySurfaceVoxels);
	LuaGetGlobalTable(L, "const");
	const std::pair<const char*, int32_t> sizes[] = {
		{"SlabSizeX", kSlabSizeX}, {"SlabSizeY", kSlabSizeY}, {"SlabSizeZ", kSlabSizeZ},
		{"SlabOffsetX", 0},        {"SlabOffsetY", 0},
	};
	for (const auto& [name, value] : sizes) {
		// The value sits above the const table on the stack, hence index -2. lua_setfield pops the
		// value, so the table is back on top for the next round and for the final lua_pop.
		lua_pushinteger(L, value);
		lua_setfield(L, -2, name);
	}
	lua_pop(L, 1);
}

LuaModuleRegistration s_geVoxelGridRegistration("voxelgrid", RegisterVoxelGridFunctions);

} // namespace

// --- Entity surfaces in voxels and tiles ------------------------------------------------------

namespace {

// Keeps a triangle with its bounding box, worked out once because FilterSlab compares it again for
// each column and row of voxels.
struct BoxedTriangle {
	MOR::Point v[3];
	MOR::Point lo, hi; // the corners' smallest and largest coordinates

	explicit BoxedTriangle(const MOR::Point& a, const MOR::Point& b, const MOR::Point& c) : v{a, b, c}
	{
		lo = {std::min({a.x, b.x, c.x}), std::min({a.y, b.y, c.y}), std::min({a.z, b.z, c.z})};
		hi = {std::max({a.x, b.x, c.x}), std::max({a.y, b.y, c.y}), std::max({a.z, b.z, c.z})};
	}
};

// The state's mesh triangles of a type, and for type 0 its collider ones.
void GatherTriangles(const Entity& entity, int32_t state, int32_t type, std::vector<BoxedTriangle>& mesh,
					 std::vector<BoxedTriangle>* colliders)
{
	// Makes a callback that appends to the given list. It holds the list by reference, so the list
	// has to outlive the enumeration.
	auto into = [](std::vector<BoxedTriangle>& list) {
		return [&list](const MOR::Point& a, const MOR::Point& b, const MOR::Point& c) {
			list.emplace_back(a, b, c);
			return true;
		};
	};
	entity.EnumStateMeshSurfaces(state, type, into(mesh));
	if (colliders)
		entity.ForEachColliderTriangle(state, into(*colliders));
}

// The index of the top set bit: 5 gives 2. Zero gives 0, the same as 1, and is caught first
// because countl_zero(0) is 32 and would give -1.
int32_t HighestBit(uint32_t v) { return v ? 31 - std::countl_zero(v) : 0; }

// The triangles whose boxes reach the slab [lo, hi] on one axis, in order.
template <int32_t MOR::Point::*Axis>
void FilterSlab(const std::vector<const BoxedTriangle*>& in, int64_t lo, int64_t hi,
				std::vector<const BoxedTriangle*>& out)
{
	// Both ends count as reached, so a box that just touches the slab stays in. The bounds are
	// 64-bit because a slab near the end of the coordinate range can pass it.
	out.clear();
	for (const BoxedTriangle* t : in)
		if (t->lo.*Axis <= hi && t->hi.*Axis >= lo)
			out.push_back(t);
}

} // namespace

void MapEntitySurfaceVoxels(const Entity& entity, int32_t state, int32_t mask, int32_t zThreshold,
							std::vector<MOR::Point>& out)
{
	out.clear();
	if (zThreshold >= kSlabSizeZ)
		return;
	// A mask of 6 selects type 2. Zero, negative masks and 1 select type 0.
	const int32_t type = mask > 0 ? HighestBit(uint32_t(mask)) : 0;
	// A surface count of zero ends the call before the colliders are gathered.
	if (entity.GetNumSurfaces(state, type) == 0)
		return;
	std::vector<BoxedTriangle> surfaces, colliders;
	GatherTriangles(entity, state, type, surfaces, type == 0 ? &colliders : nullptr);
	if (surfaces.empty() && colliders.empty())
		return;

	// Starts reversed so that the first vertex replaces both corners. The check above guarantees
	// at least one triangle.
	MOR::Point vmin{INT32_MAX, INT32_MAX, INT32_MAX}, vmax{INT32_MIN, INT32_MIN, INT32_MIN};
	for (const auto* list : {&surfaces, &colliders})
		for (const BoxedTriangle& t : *list)
			for (const MOR::Point& p : t.v) {
				const MOR::Point v{p.x / kSlabSizeX, p.y / kSlabSizeY, p.z / kSlabSizeZ};
				vmin = {std::min(vmin.x, v.x), std::min(vmin.y, v.y), std::min(vmin.z, v.z)};
				vmax = {std::max(vmax.x, v.x), std::max(vmax.y, v.y), std::max(vmax.z, v.z)};
			}

	// The test box spans the voxel less one unit on each side in x and y,
	// and the part of the level above zThreshold in z.
	const int64_t halfXY = kSlabSizeX / 2 - 1, halfZ = (kSlabSizeZ - zThreshold) / 2 - 1;
	const int64_t centreZ = (zThreshold + kSlabSizeZ) / 2;
	// Index 0 holds the surfaces and 1 the colliders. The lists point into the two vectors above,
	// which must not grow from here on.
	std::vector<const BoxedTriangle*> all[2], inX[2], inXY[2];
	for (const BoxedTriangle& t : surfaces)
		all[0].push_back(&t);
	for (const BoxedTriangle& t : colliders)
		all[1].push_back(&t);
	// The margin of two is needed because the bounds are truncated quotients while a voxel is
	// centred at 1200 i. A vertex at x 1100 has quotient 0 but lies in voxel 1, and one at z -100
	// has quotient 0 but lies in level -1.
	for (int64_t i = int64_t(vmin.x) - 2; i <= int64_t(vmax.x) + 2; ++i) {
		const int64_t cx = i * kSlabSizeX;
		for (int l = 0; l < 2; ++l)
			FilterSlab<&MOR::Point::x>(all[l], cx - halfXY, cx + halfXY, inX[l]);
		// Skips the whole column when no triangle reaches it, which saves the row and level loops.
		if (inX[0].empty() && inX[1].empty())
			continue;
		for (int64_t j = int64_t(vmin.y) - 2; j <= int64_t(vmax.y) + 2; ++j) {
			const int64_t cy = j * kSlabSizeY;
			for (int l = 0; l < 2; ++l)
				FilterSlab<&MOR::Point::y>(inX[l], cy - halfXY, cy + halfXY, inXY[l]);
			for (int64_t k = int64_t(vmin.z) - 2; k <= int64_t(vmax.z) + 2; ++k) {
				const MOR::Point centre{int32_t(cx), int32_t(cy),
										int32_t(std::clamp<int64_t>(k * kSlabSizeZ + centreZ, INT32_MIN, INT32_MAX))};
				const MOR::Point half{int32_t(halfXY), int32_t(halfXY), int32_t(halfZ)};
				// The first hit of each list lists the voxel once for it.
				for (int l = 0; l < 2; ++l)
					for (const BoxedTriangle* t : inXY[l])
						if (MOR::IntersectTriangleBox(centre, half, t->v[0], t->v[1], t->v[2])) {
							// The break ends one list's search, not both, so a surface hit and a
							// collider hit each add the voxel.
							out.push_back({int32_t(i), int32_t(j), int32_t(k)});
							break;
						}
			}
		}
	}
}

bool GetSurfaceTileShape(const Entity& entity, int32_t state, int32_t s, int64_t size, int64_t half,
						 std::vector<MOR::Point>& out)
{
	out.clear();
	// An s of 1 or 2 gives type 1, 3 gives 2 and 6 gives 3. Values up to 1 are taken apart so that
	// s - 1 is positive when its highest bit is sought.
	const int32_t type = s <= 1 ? 1 : 1 + HighestBit(uint32_t(s - 1));
	if (size <= 0 || entity.GetNumSurfaces(state, type) == 0)
		return false;
	std::vector<BoxedTriangle> triangles;
	GatherTriangles(entity, state, type, triangles, nullptr);
	// The state has surfaces of the type but they yielded no triangles, which is still a success
	// with an empty list.
	if (triangles.empty())
		return true;
	int64_t minX = INT64_MAX, minY = INT64_MAX, maxX = INT64_MIN, maxY = INT64_MIN;
	for (const BoxedTriangle& t : triangles) {
		minX = std::min<int64_t>(minX, t.lo.x), minY = std::min<int64_t>(minY, t.lo.y);
		maxX = std::max<int64_t>(maxX, t.hi.x + 1), maxY = std::max<int64_t>(maxY, t.hi.y + 1);
	}
	// Square corners past the 32-bit range stand at its ends.
	auto coord = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
	// Tile i is centred at i * size while the bounds are divided with truncation, so the range is
	// widened to reach tiles whose squares extend back over the edge. With size 1000, a vertex at
	// x 1600 has quotient 1 but belongs to tile 2.
	for (int64_t i = minX / size - 2; i <= maxX / size + 1; ++i) {
		const int64_t cx = i * size;
		for (int64_t j = minY / size - 2; j <= maxY / size + 1; ++j) {
			const int64_t cy = j * size;
			// The corners use half as passed in, which need not be half of size: the squares can
			// overlap or leave gaps while their centres follow size.
			const MOR::Point square[4] = {{coord(cx - half), coord(cy - half), 0},
										  {coord(cx + half), coord(cy - half), 0},
										  {coord(cx + half), coord(cy + half), 0},
										  {coord(cx - half), coord(cy + half), 0}};
			for (const BoxedTriangle& t : triangles) {
				// z is dropped, so a triangle counts by its outline from above, whatever its
				// height.
				const MOR::Point flat[3] = {{t.v[0].x, t.v[0].y, 0}, {t.v[1].x, t.v[1].y, 0}, {t.v[2].x, t.v[2].y, 0}};
				if (MOR::IntersectPolyPoly2D(flat, 3, square, 4)) {
					out.push_back({int32_t(i), int32_t(j), MOR::nInvalidZ});
					break;
				}
			}
		}
	}
	return true;
}

uint64_t HashVoxelList(const std::vector<MOR::Point>& points)
{
	// An empty list gets a fixed 0 instead of the digest of no data.
	if (points.empty())
		return 0;
	MOR::HashXXH64 hash(0x12345678);
	for (const MOR::Point& p : points) {
		uint8_t bytes[12];
		const int32_t xyz[3] = {p.x, p.y, p.z};
		// The bytes are taken out by shifts rather than copied from memory, so the hash does not
		// depend on the machine's byte order. It does depend on the order of the points and on
		// repeated ones.
		for (int c = 0; c < 3; ++c)
			for (int b = 0; b < 4; ++b)
				bytes[4 * c + b] = uint8_t(uint32_t(xyz[c]) >> (8 * b));
		hash.Update(bytes, sizeof bytes);
	}
	return hash.Digest();
}

// --- Step heights -----------------------------------------------------------------------------

int32_t FindVoxelStepZ(const MOR::Point& p, GameObject** object, bool ownLevelOnly)
{
	// Cleared before the early return, so a caller that gets a terrain height does not read a
	// stale pointer.
	if (object)
		*object = nullptr;
	if (!p.IsValidZ())
		return TerrainHeightAt(p, MOR::nInvalidZ);
	const int32_t level = p.z / kSlabSizeZ * kSlabSizeZ;
	// For p.z 1500 the level's base is 1400 and steps from 701 to 2799 qualify, or from 1400 to
	// 2099 with ownLevelOnly.
	const int64_t low = ownLevelOnly ? level : int64_t(level) - 699, high = ownLevelOnly ? level + 699 : level + 1399;
	int32_t best = level;
	GameObject* bestObject = nullptr;
	if (MapGridExists()) {
		// The maximum is one unit further out than the minimum because a box does not include its
		// maximum. The box carries no z; the callback checks the heights.
		const MOR::Box box{{p.x - 600, p.y - 600, MOR::nInvalidZ}, {p.x + 601, p.y + 601, MOR::nInvalidZ}};
		MapEnumBox(
			box,
			[&](GameObject* candidate) {
				const int32_t s = candidate->GetSpotStepZ(p, false);
				// The first step in range replaces the level's base even when it is lower. After
				// that a step has to be higher, so of equal steps the first one found stays.
				if (s != MOR::nInvalidZ && s >= low && s <= high && (!bestObject || s > best))
					best = s, bestObject = candidate;
				return esContinue;
			},
			kStairFlags, 0);
	}
	if (object)
		*object = bestObject;
	return best;
}

int32_t FindWalkableSlabZ(const MOR::Point& p, bool belowOnly, GameObject** object, uint64_t gofMask)
{
	const int64_t r = FloorSlabMaxRadius.m_value;
	int32_t kept = MOR::nInvalidZ;
	GameObject* keptObject = nullptr;
	// Without a positive radius, a z to compare with or a map grid there is no slab search, and
	// the terrain alone decides.
	if (r > 0 && p.IsValidZ() && MapGridExists()) {
		// The cap keeps a large constant from being cut to a wrong 32-bit value and leaves room
		// for the radius + 1 below.
		const int32_t radius = int32_t(std::min<int64_t>(r, 0x3FFFFFFF));
		const MOR::Box box{{p.x - radius, p.y - radius, MOR::nInvalidZ},
						   {p.x + radius + 1, p.y + radius + 1, MOR::nInvalidZ}};
		MapEnumBox(
			box,
			[&](GameObject* candidate) {
				if (!(candidate->m_gameFlags & gofMask))
					return esContinue;
				const int32_t s = candidate->GetSpotStepZ(p, belowOnly);
				// A slab must be strictly nearer to replace the one kept, so on a tie the first
				// found stays. The differences are 64-bit because two 32-bit heights can lie
				// further apart than 32 bits hold.
				if (s != MOR::nInvalidZ &&
					(!keptObject || std::abs(int64_t(p.z) - s) < std::abs(int64_t(p.z) - kept)))
					kept = s, keptObject = candidate;
				return esContinue;
			},
			kSlabFlags, 0);
	}
	if (const Terrain* terrain = GetTerrain()) {
		const int32_t h = terrain->GetHeight(p);
		// The terrain wins over a slab that lies below it, however near that slab is, and
		// otherwise when strictly nearer. With p.z 1000, a slab at 1400 loses to terrain at 700,
		// as 300 is less than 400. The object is cleared along with the height, so a returned
		// object belongs to the returned height.
		if (!keptObject || kept < h || std::abs(int64_t(p.z) - h) < std::abs(int64_t(p.z) - kept))
			kept = h, keptObject = nullptr;
	}
	if (object)
		*object = keptObject;
	return kept;
}

} // namespace VEX
