// Operations on groups of objects and helpers several object modules share:
// moving and turning a group about a centre, the census of live objects by
// class taken when the object pool runs out, the script property unit
// collision reads, and terrain types painted under an object's surfaces.
#include "VEX/objects/geObjectGroup.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "MOR/core/appRegistry.h"
#include "MOR/math/crQuat.h"
#include "MOR/math/crTrig.h"
#include "VEX/entities/geEntity.h"
#include "VEX/objects/geClass.h"
#include "VEX/objects/geMap.h"
#include "VEX/objects/geMapEnum.h"
#include "VEX/objects/geObjectServices.h"
#include "VEX/objects/geObjectSurfaces.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/script/luaState.h"
#include "VEX/world/geTerrain.h"
#include "lua.hpp"

namespace VEX {

namespace {

// a / b rounded half away from zero.
int64_t DivRound(int64_t a, int64_t b)
{
	// The remainder carries the sign of a, hence the absolute values: 5 / 2 gives 3, -5 / 2 gives
	// -3 and -7 / 3 gives -2.
	const int64_t q = a / b, r = a % b;
	if (2 * (r < 0 ? -r : r) >= (b < 0 ? -b : b))
		return q + ((a < 0) == (b < 0) ? 1 : -1);
	return q;
}

int32_t Clamp32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// The object's new position: a grounded object stays on the ground; else z
// is unbounded when either term is.
MOR::Point Moved(const GameObject* object, const MOR::Point& pos, int32_t z)
{
	if ((object->m_gameFlags & gofOnTerrain) && !(object->GetPos() == ptInvalidPos))
		return {pos.x, pos.y, MOR::nInvalidZ};
	return {pos.x, pos.y, z};
}

// Objects without a position are passed over. An offset without z takes the z away even from an
// object that had one, and sums beyond 32 bits stop at the limit.
void MoveBy(const std::vector<GameObject*>& objects, const MOR::Point& offset)
{
	for (GameObject* object : objects) {
		const MOR::Point p = object->GetPos();
		if (p == ptInvalidPos)
			continue;
		const int32_t z = p.IsValidZ() && offset.IsValidZ() ? Clamp32(int64_t(p.z) + offset.z) : MOR::nInvalidZ;
		const MOR::Point to{Clamp32(int64_t(p.x) + offset.x), Clamp32(int64_t(p.y) + offset.y), z};
		object->SetPos(Moved(object, to, to.z), object->GetObjectTime(), 0);
	}
}

// An offset with no z and no x or y counts as zero, which keeps MoveBy from stripping the objects'
// heights for nothing.
bool IsZeroOffset(const MOR::Point& offset) { return offset.x == 0 && offset.y == 0 && (offset.z == 0 || !offset.IsValidZ()); }

} // namespace

// One object without z is enough to leave the centre without z, since an average over only some of
// the heights would mislead.
MOR::Point CenterOfMasses(const std::vector<GameObject*>& objects)
{
	int64_t x = 0, y = 0, z = 0;
	int64_t count = 0, withZ = 0;
	for (GameObject* object : objects) {
		const MOR::Point p = object->GetVisualPos(object->GetObjectTime());
		if (p == ptInvalidPos)
			continue;
		x += p.x, y += p.y, ++count;
		if (p.IsValidZ())
			z += p.z, ++withZ;
	}
	if (count == 0)
		return ptInvalidPos;
	return {int32_t(x / count), int32_t(y / count), withZ == count ? int32_t(z / count) : MOR::nInvalidZ};
}

void RotateObjectsAroundAxisZ(const std::vector<GameObject*>& objects, int32_t angle, MOR::Point centre,
	const MOR::Point& offset)
{
	int16_t s, c;
	MOR::SinCos(MOR::NormalizeAngle(angle), s, c);
	// The test uses the rounded sine and cosine, so an angle too small to show in 1/4096 units is
	// no turn at all, and the objects' own angles stay untouched too.
	const bool turn = !(s == 0 && c == 4096);
	if (!turn && IsZeroOffset(offset))
		return;
	PassEditSuspension suspension;
	if (!IsZeroOffset(offset))
		MoveBy(objects, offset);
	if (!turn)
		return;
	// The default centre is computed after MoveBy and so follows the offset; a centre passed in is
	// used as given.
	if (centre == ptInvalidPos)
		centre = CenterOfMasses(objects);
	for (GameObject* object : objects) {
		const MOR::Point p = object->GetPos();
		if (p == ptInvalidPos)
			continue;
		// With s = 4096 and c = 0, a quarter turn, an object 1000 along +x from the centre lands
		// 1000 along +y from it. Its z is passed through unchanged.
		const int64_t dx = int64_t(p.x) - centre.x, dy = int64_t(p.y) - centre.y;
		const MOR::Point to{Clamp32(centre.x + DivRound(c * dx - s * dy, 4096)),
			Clamp32(centre.y + DivRound(s * dx + c * dy, 4096)), p.z};
		const int32_t time = object->GetObjectTime();
		object->SetPos(Moved(object, to, p.z), time, 0);
		object->Rotate({0, 0, 4096}, angle, time, 0);
	}
}

void RotateObjectsAroundCenter(const std::vector<GameObject*>& objects, MOR::Quat q, MOR::Point centre,
	const MOR::Point& offset)
{
	const float norm2 = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
	if (norm2 < 0.99998f || norm2 > 1.00002f)
		q = q.Normalize();
	const float dw = q.w - 1;
	// This is the squared distance from the identity (0, 0, 0, 1). The limit corresponds to a turn
	// of about 0.0001 radians, a third of a minute of arc.
	const bool turn = q.x * q.x + q.y * q.y + q.z * q.z + dw * dw > 2.5e-9f;
	if (!turn && IsZeroOffset(offset))
		return;
	PassEditSuspension suspension;
	if (!IsZeroOffset(offset))
		MoveBy(objects, offset);
	if (!turn)
		return;
	if (centre == ptInvalidPos)
		centre = CenterOfMasses(objects);
	// The centre must be valid before the terrain height is looked up at it.
	if (centre == ptInvalidPos)
		return;
	// Unlike a turn about the vertical, a tilt mixes height into x and y, so the centre needs a
	// real z.
	if (!centre.IsValidZ())
		centre.z = ObjectRealm().GetTerrainHeight(centre);
	for (GameObject* object : objects) {
		if (object->GetPos() == ptInvalidPos)
			continue;
		const int32_t time = object->GetObjectTime();
		const MOR::Quaternion orientation = MOR::Quat::Multiply(q, object->GetRotationQuat(time)).Normalize().GetAxisAngle();
		object->SetAxis(orientation.axis, time, 0);
		object->SetAngle(orientation.angle, time, 0);
		const MOR::Point p = object->GetVisualPos(time);
		const MOR::Point d{p.x - centre.x, p.y - centre.y, p.IsValidZ() ? p.z - centre.z : MOR::nInvalidZ};
		const MOR::Point r = q.RotatePoint(d);
		// An object without z stays without one, whatever height the rotated offset has.
		const int32_t z = p.IsValidZ() ? Clamp32(int64_t(centre.z) + r.z) : MOR::nInvalidZ;
		object->SetPos(Moved(object, {Clamp32(int64_t(centre.x) + r.x), Clamp32(int64_t(centre.y) + r.y), z}, z),
			time, 0);
	}
}

// --- Census ----------------------------------------------------------------------------------

namespace {

std::vector<std::pair<MOR::StrID, int32_t>> s_census;
int64_t s_censusTotal = 0;
bool s_censusTaken = false;

// Byte order of the ids' texts; equal ids compare equal.
int CompareStrIDText(MOR::StrID a, MOR::StrID b)
{
	if (a == b)
		return 0;
	return std::strcmp(a.Text(), b.Text()) < 0 ? -1 : 1;
}

} // namespace

void DumpGameObjectCount()
{
	if (s_censusTaken)
		return;
	// The counts are a snapshot of the first call; later calls return at once and do not add to
	// them.
	s_censusTaken = true;
	// Keying by id merges objects of one class without comparing texts. The order of the ids does
	// not matter, as the result is sorted below.
	std::map<uint32_t, std::pair<MOR::StrID, int32_t>> counts; // by id
	auto count = [&](const MapCell& cell) {
		cell.Enum(
			[&](GameObject* object) {
				if (object->GetStaticClass()) {
					const MOR::StrID name = object->GetClassName();
					auto& entry = counts[name.m_id];
					entry.first = name;
					++entry.second;
				}
				return esContinue;
			},
			0, ~0u);
	};
	const MapGrid& grid = GetMapGrid();
	// The outside and detached cells are separate from the grid array and have to be counted on
	// their own.
	count(grid.outside);
	if (grid.cells)
		for (int64_t i = 0; i < int64_t(grid.width) * grid.height; ++i)
			count(grid.cells[i]);
	count(grid.detached);
	s_censusTotal = 0;
	for (const auto& [id, entry] : counts) {
		s_census.push_back(entry);
		s_censusTotal += entry.second;
	}
	// Ties go by text, which makes the order independent of the id values: B with 5, A with 5 and
	// C with 9 come out as C, A, B.
	std::sort(s_census.begin(), s_census.end(), [](const auto& a, const auto& b) {
		if (a.second != b.second)
			return a.second > b.second;
		return CompareStrIDText(a.first, b.first) < 0;
	});
}

// Empty until DumpGameObjectCount has run.
const std::vector<std::pair<MOR::StrID, int32_t>>& GetGameObjectCensus() { return s_census; }

// Constructing this static object ties the census to the out-of-memory callbacks.
CallbackRegistration<VoidCallback> s_censusRegistration(OutOfMemoryCallbacks, "DumpGameObjectCount",
	DumpGameObjectCount);

// --- Script property --------------------------------------------------------------------------

int64_t GetObjectCollisionHeight(GameObject* object)
{
	// The conversion through int32_t makes this -2147483647, sign-extended to 64 bits; a script
	// that stores that integer looks the same as one without the field.
	constexpr int64_t kNone = int32_t(0x80000001);
	lua_State* L = GetMainLuaState();
	if (!L)
		return kNone;
	// The stack height is saved so that one lua_settop drops whatever is left, be it the object, a
	// result or an error message.
	const int top = lua_gettop(L);
	PushCObject(L, object);
	int64_t height = kNone;
	if (lua_istable(L, -1)) {
		// A metamethod may run script code: read under a protected call.
		lua_pushcfunction(L, [](lua_State* state) {
			lua_getfield(state, 1, "collision_height");
			return 1;
		});
		// The function has to lie below its argument for lua_pcall, which then hands it the object
		// at index 1.
		lua_insert(L, -2);
		// If the read raises an error, height keeps kNone.
		if (lua_pcall(L, 1, 1, 0) == LUA_OK) {
			if (lua_isboolean(L, -1)) {
				height = lua_toboolean(L, -1);
			} else if (lua_isinteger(L, -1)) {
				// Integers are tested before floats, so large ones do not lose digits through a
				// double.
				height = lua_tointeger(L, -1);
			} else if (lua_type(L, -1) == LUA_TNUMBER) {
				// Checking lua_type keeps out numeric strings, which Lua would otherwise convert.
				// -2.5 becomes -3.
				const double v = std::floor(lua_tonumber(L, -1));
				// Converting a double outside the 64-bit range is undefined in C++, so the range
				// is tested first; NaN fails both comparisons and gives 0.
				height = v >= -9.2233720368547758e18 && v < 9.2233720368547758e18 ? int64_t(v) : 0;
			}
		}
	}
	lua_settop(L, top);
	return height;
}

// --- Terrain types under surfaces ---------------------------------------------------------

MOR::Box GameObject::PaintSurfacesTerrainType(int32_t type, int32_t option)
{
	SurfaceLists lists;
	MOR::Box box{};
	uint8_t children = 0;
	// The box is gathered before the terrain is looked at, so the caller gets it even when there
	// is nothing to paint on.
	CollectSurfaces(box, lists, -1, children, option != 0);
	Terrain* terrain = GetTerrain();
	if (!terrain)
		return box;
	const MOR::Box cells{{0, 0, MOR::nInvalidZ}, {terrain->m_typeWidth, terrain->m_typeHeight, MOR::nInvalidZ}};
	for (size_t t = 0; t < size_t(kNumSurfaceTypes); ++t)
		for (size_t i = 0; i < lists.triangles[t].size(); ++i) {
			const auto& tri = lists.triangles[t][i];
			const MOR::Point corners[3] = {tri[0], tri[1], tri[2]};
			// A negative type means each triangle paints its own value, held in lists.values at
			// the same indices as the triangle.
			terrain->ApplyTypeTriangle(cells, corners, type >= 0 ? type : lists.values[t][i], type < 0);
		}
	return box;
}

} // namespace VEX
