// The debris search for scripts: permanent map objects that overlap the boxes
// debris takes, each offered to a script filter that chooses what to destroy.
#include "MOR/math/crPoint.h"
#include "MOR/math/crTrig.h"
#include "VEX/objects/geMapEnum.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/objects/luaGameObjectFuncs.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaExports.h"
#include "VEX/script/luaGameValues.h"
#include "VEX/script/luaState.h"
#include "VEX/values/luaValueTypes.h"
#include "lua.hpp"

#include <cstdint>
#include <vector>

namespace VEX {

namespace {

constexpr char kFindDebrisName[] = "VEX::l_FindDebrisObjectsToDestroy";
constexpr char kExpectedFilter[] = "!\"Expected a filter\"";
// The enumeration box reaches this far past a debris box; the overlap test
// is against the debris box itself.
constexpr int32_t kDebrisMarginXY = 2400, kDebrisMarginZ = 2800;

// One missing height makes the middle missing too, since averaging the marker with a real height
// would give a meaningless number.
int32_t HalfSumOrNoZ(int32_t a, int32_t b)
{
	return a == MOR::nInvalidZ || b == MOR::nInvalidZ ? MOR::nInvalidZ : int32_t((int64_t(a) + b) / 2);
}

// The marker for no height must pass through unchanged, or later comparisons with nInvalidZ would
// miss it.
int32_t Shifted(int32_t z, int32_t by) { return z == MOR::nInvalidZ ? z : int32_t(int64_t(z) + by); }

// Pushes the handler, the filter, (object, distance, height difference,
// debris box, object box, box index) and the extras; the argument count, 0
// (nothing pushed) without a function.
int PushDebrisFilterArgs(const LuaFunction& f, GameObject* object, int64_t distance, int32_t dz,
						 const MOR::Box& debris, const MOR::Box& objectBox, int32_t boxIndex)
{
	if (!f.L || lua_type(f.L, f.index) != LUA_TFUNCTION)
		return 0;
	LuaPushErrorHandler(f.L);
	lua_pushvalue(f.L, f.index);
	PushCObject(f.L, object);
	lua_pushinteger(f.L, distance);
	lua_pushinteger(f.L, dz);
	LuaPushBox(f.L, debris);
	LuaPushBox(f.L, objectBox);
	lua_pushinteger(f.L, boxIndex);
	for (int i = f.index + 1; i <= f.last; ++i)
		lua_pushvalue(f.L, i);
	// Six fixed arguments plus the extras; the handler and the filter are not counted. A filter at
	// index 2 with last = 5 gives 6 + 3 = 9.
	return 6 + (f.last - f.index);
}

} // namespace

int l_FindDebrisObjectsToDestroy(lua_State* L)
{
	const int top = lua_gettop(L);
	LuaFunction filter;
	if (top > 1) {
		if (lua_type(L, 2) != LUA_TFUNCTION)
			return LuaFailWith(L, kFindDebrisName, kExpectedFilter, EFailResult::Nil);
		// Whatever follows the filter on the stack, up to top, is passed on to it with each
		// object.
		filter = {L, 2, top};
	}
	std::vector<MOR::Box> boxes;
	if (const MOR::Box* box = LuaToBox(L, 1)) {
		boxes.push_back(*box);
	} else if (lua_type(L, 1) == LUA_TTABLE) {
		const MOR::Box none{{0, 0, MOR::nInvalidZ}, {0, 0, MOR::nInvalidZ}};
		const size_t n = lua_rawlen(L, 1);
		for (size_t i = 1; i <= n; ++i) {
			lua_rawgeti(L, 1, lua_Integer(i));
			const MOR::Box* element = LuaToBox(L, -1);
			// An element that is not a box still takes a place, so the box index given to the
			// filter matches the script's table. The copy is made before the element is popped.
			boxes.push_back(element ? *element : none);
			lua_pop(L, 1);
		}
	}

	std::vector<GameObject*> found;
	for (size_t i = 0; i < boxes.size(); ++i) {
		const MOR::Box& b = boxes[i];
		const MOR::Point c{int32_t((int64_t(b.min.x) + b.max.x) / 2), int32_t((int64_t(b.min.y) + b.max.y) / 2),
						   HalfSumOrNoZ(b.min.z, b.max.z)};
		const MOR::Box search{{int32_t(int64_t(b.min.x) - kDebrisMarginXY), int32_t(int64_t(b.min.y) - kDebrisMarginXY),
							   Shifted(b.min.z, -kDebrisMarginZ)},
							  {int32_t(int64_t(b.max.x) + kDebrisMarginXY), int32_t(int64_t(b.max.y) + kDebrisMarginXY),
							   Shifted(b.max.z, kDebrisMarginZ)}};
		MapEnumBox(
			search,
			[&](GameObject* object) {
				if (!(object->m_gameFlags & gofPermanent))
					return esContinue;
				MOR::Box ob;
				object->GetObjectBBox(ob);
				// An empty box is grown by one unit on each side so that the overlap test below
				// has an extent to work with.
				if (ob.IsEmpty()) {
					ob = {{ob.min.x - 1, ob.min.y - 1, Shifted(ob.min.z, -1)},
						  {ob.max.x + 1, ob.max.y + 1, Shifted(ob.max.z, 1)}};
				}
				if (ob.Intersect(b) == 0)
					return esContinue;
				const int32_t obz = HalfSumOrNoZ(ob.min.z, ob.max.z);
				// If either middle has no height, nInvalidZ takes the place of the difference.
				const int64_t dzWide = obz == MOR::nInvalidZ || c.z == MOR::nInvalidZ ? int64_t(MOR::nInvalidZ)
																					: int64_t(obz) - c.z;
				const int32_t dz = int32_t(dzWide < 0 ? -dzWide : dzWide);
				const int64_t dx = (int64_t(ob.min.x) + ob.max.x) / 2 - c.x, dy = (int64_t(ob.min.y) + ob.max.y) / 2 - c.y;
				// The distance is horizontal, between the box centres: dx = 300 and dy = 400 give
				// 500. Height is reported separately in dz.
				const int64_t d = int64_t(MOR::ISqrt64(uint64_t(dx * dx + dy * dy)));
				const int n = PushDebrisFilterArgs(filter, object, d, dz, b, ob, int32_t(i + 1));
				LuaBoolOrName answer;
				// An object is kept when the call succeeds and answers true; a count of 0, meaning
				// no filter to call, keeps nothing. An object that overlaps several boxes is
				// offered anew for each of them.
				if (n > 0 && filter.CallAndReadResults(n, answer) && answer.value)
					found.push_back(object);
				return esContinue;
			},
			efVisible | efAlive, ~0u);
	}
	// Scripts get false rather than an empty table when nothing was chosen.
	if (found.empty()) {
		lua_pushboolean(L, 0);
		return 1;
	}
	return LuaPushObjectArray(L, found);
}

} // namespace VEX
