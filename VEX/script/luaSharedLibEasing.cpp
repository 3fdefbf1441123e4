// The shared library's easing curves, exact integer interpolation of numbers,
// points and boxes, the Elo rating change, colour channels, small number
// tests and the weighted k-means clustering of 2D points.
#include "MOR/math/crEasing.h"
#include "MOR/math/crIntMath.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaSharedLib.h"
#include "VEX/values/luaValueTypes.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace VEX {

using MOR::Box;
using MOR::nInvalidZ;
using MOR::Point;

namespace {

// A float truncated toward zero; values beyond the integer range (and NaN)
// saturate instead of being undefined.
int64_t Truncate(double v)
{
	// The negated comparison lets NaN in as well, because every ordered comparison with NaN is
	// false; v != v then tells NaN from a value that is too low.
	if (!(v > -9.2233720368547758e18))
		return v != v ? 0 : INT64_MIN;
	// The bound is 2^63, which a double holds exactly. INT64_MAX itself would round up to it, so
	// equality must saturate too.
	if (v >= 9.2233720368547758e18)
		return INT64_MAX;
	return int64_t(v);
}

// Takes a curve by name or zero-based index, then a position and its full length. The curve works
// on the quotient and its result is scaled back. An integer position gives an integer: at 250 of
// 1000, a curve value of 0.0625 makes 62.5, returned as 62. Otherwise the result is a float and
// the length defaults to 1.
int l_EaseCoeff(lua_State* L)
{
	const int64_t index = lua_type(L, 1) == LUA_TSTRING ? MOR::GetEasingIndex(lua_tostring(L, 1)) : lua_tointeger(L, 1);
	if (index < 0 || index >= MOR::kEasingCount) {
		LuaReportArgError(L, "VEX::l_EaseCoeff", "easing >= 0 && easing < 29", 1);
		lua_pushnil(L);
		return 1;
	}
	const auto curve = MOR::EasingCurves[index].value;
	if (lua_isinteger(L, 2)) {
		const int64_t duration = lua_tointeger(L, 3);
		// A missing duration reads as 0 and is reported here too, before it can become a divisor.
		if (duration == 0) {
			LuaReportArgError(L, "VEX::l_EaseCoeff", "duration != 0", 1);
			lua_pushnil(L);
			return 1;
		}
		const float d = float(duration);
		lua_pushinteger(L, Truncate(curve(float(lua_tointeger(L, 2)) / d) * d));
		return 1;
	}
	const float x = float(lua_tonumber(L, 2));
	const float scale = lua_type(L, 3) == LUA_TNUMBER ? float(lua_tonumber(L, 3)) : 1.0f;
	// A scale close to zero is not divided by; the curve then gets x itself, and the product with
	// the scale stays close to zero.
	const float v = std::fabs(scale) > 1e-7f ? curve(x / scale) * scale : curve(x) * scale;
	lua_pushnumber(L, v);
	return 1;
}

int l_GetEasingNames(lua_State* L)
{
	lua_createtable(L, MOR::kEasingCount, 0);
	for (int i = 0; i < MOR::kEasingCount; ++i) {
		lua_pushstring(L, MOR::EasingCurves[i].name);
		// Lua lists start at 1, so curve 0 sits at position 1. A position in this table is
		// therefore one more than the index that EaseCoeff and GetEasingIndex use.
		lua_rawseti(L, -2, i + 1);
	}
	return 1;
}

int l_GetEasingIndex(lua_State* L)
{
	const char* name;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, name);
	if (!status.ok) {
		LuaReportArgs(L, "VEX::l_export", status);
		return 0;
	}
	lua_pushinteger(L, MOR::GetEasingIndex(name));
	return 1;
}

// from + (to - from) * t / total, halves away from zero, wrapping.
int64_t LerpInt(int64_t from, int64_t to, int64_t t, int64_t total)
{
	// The difference is taken unsigned because a signed subtraction of far-apart values would be
	// undefined on overflow.
	const int64_t v = MOR::WrapMul64(int64_t(uint64_t(to) - uint64_t(from)), t);
	const int64_t half = total / 2;
	// Half the divisor is added with the sign of v, and the truncating division does the rest.
	// From 0 to 10 at t = 1 of 4: (10 + 2) / 4 = 3; toward -10 it is (-10 - 2) / 4 = -3. This
	// needs total > 0, which both callers settle beforehand.
	const int64_t r = (v >= 0 ? int64_t(uint64_t(v) + uint64_t(half)) : int64_t(uint64_t(v) - uint64_t(half))) / total;
	return int64_t(uint64_t(from) + uint64_t(r));
}

int32_t LerpCoord(int32_t from, int32_t to, int32_t t, int32_t total)
{
	// A difference of two 32-bit coordinates times a 32-bit t fits in 64 bits, so the product is
	// exact. With t in 0 .. total the result lies between the ends and the narrowing loses
	// nothing.
	return int32_t(uint32_t(uint64_t(LerpInt(from, to, t, total))));
}

int LerpNumbers(lua_State* L)
{
	int64_t from, to, t, total;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, from, to, t, total);
	if (!status.ok) {
		LuaReportArgs(L, "VEX::l_Lerp", status);
		// If the recorded index lies past the first argument, the start value is the answer,
		// otherwise 0.
		lua_pushinteger(L, status.index > 1 ? lua_tointeger(L, 1) : 0);
		return 1;
	}
	// A total of zero or less counts as finished and gives the end value, which also keeps zero
	// away from the division. t is not clamped, so values outside 0 .. total extrapolate.
	lua_pushinteger(L, total <= 0 ? to : LerpInt(from, to, t, total));
	return 1;
}

// The point between two points; z only when both have one.
Point LerpValue(const Point& a, const Point& b, int32_t t, int32_t total)
{
	// nInvalidZ is a marker, not a height; mixing it into the interpolation would yield a
	// meaningless z that looks valid.
	const bool z = a.z != nInvalidZ && b.z != nInvalidZ;
	return {LerpCoord(a.x, b.x, t, total), LerpCoord(a.y, b.y, t, total), z ? LerpCoord(a.z, b.z, t, total) : nInvalidZ};
}

// The box between two boxes; z only when all four corners have one.
Box LerpValue(const Box& a, const Box& b, int32_t t, int32_t total)
{
	const bool z = a.min.z != nInvalidZ && a.max.z != nInvalidZ && b.min.z != nInvalidZ && b.max.z != nInvalidZ;
	Box r;
	r.min = {LerpCoord(a.min.x, b.min.x, t, total), LerpCoord(a.min.y, b.min.y, t, total),
		z ? LerpCoord(a.min.z, b.min.z, t, total) : nInvalidZ};
	r.max = {LerpCoord(a.max.x, b.max.x, t, total), LerpCoord(a.max.y, b.max.y, t, total),
		z ? LerpCoord(a.max.z, b.max.z, t, total) : nInvalidZ};
	return r;
}

// These overloads let the LerpValues template push either type without knowing which one it has.
void PushValue(lua_State* L, const Point& p) { LuaPushPoint(L, p); }
void PushValue(lua_State* L, const Box& b) { LuaPushBox(L, b); }

// Lerp of two points or two boxes: at either end the end's own value.
template <class T>
int LerpValues(lua_State* L)
{
	const T *a, *b;
	int32_t t, total;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, a, b, t, total);
	if (!status.ok) {
		LuaReportArgs(L, "VEX::l_Lerp", status);
		lua_pushboolean(L, false);
		return 1;
	}
	// The end values are returned as the caller's own Lua values, with no new object made. This
	// test comes before t == 0, so with total = 0 and t = 0 the second value is the answer.
	if (total <= 0 || t == total) {
		lua_pushvalue(L, 2);
		return 1;
	}
	if (t == 0) {
		lua_pushvalue(L, 1);
		return 1;
	}
	PushValue(L, LerpValue(*a, *b, t, total));
	return 1;
}

// The first argument alone chooses the form, and the chosen form then checks the rest. A first
// argument of another type gives no result and no report.
int l_Lerp(lua_State* L)
{
	if (lua_type(L, 1) == LUA_TNUMBER)
		return LerpNumbers(L);
	if (LuaToPoint(L, 1))
		return LerpValues<Point>(L);
	if (LuaToBox(L, 1))
		return LerpValues<Box>(L);
	return 0;
}

int l_GetEloRatingChange(lua_State* L)
{
	const int32_t d = int32_t(lua_tointeger(L, 1)), p = int32_t(lua_tointeger(L, 2)), q = int32_t(lua_tointeger(L, 3));
	int32_t s = int32_t(lua_tointeger(L, 4));
	// s is a divisor below, so a missing or zero value becomes 1.
	if (s == 0)
		s = 1;
	float f = 10.0f;
	// The factor grows once p is more than ten times q. It does so without a jump: a ratio of 10
	// gives 10 x log10(10) = 10, and a ratio of 100 gives 20. The 64-bit product keeps 10 x q from
	// overflowing.
	if (q > 0 && int64_t(p) > 10 * int64_t(q))
		f = 10.0f * std::log10(float(p) / float(q));
	const float k = float(s) * f;
	// With s = 1 and f = 10, d = 0 gives 10 / (1 + 1) = 5, and d = 400 gives 10 / (10 + 1), about
	// 0.91, which rounds to 1.
	const float v = k / (std::pow(10.0f, float(d) / (400.0f * float(s))) + 1.0f);
	lua_pushinteger(L, Truncate(v >= 0 ? v + 0.5f : v - 0.5f));
	return 1;
}

// Shifts the wanted byte down and masks it. 0xFF336699 gives red 51, green 102, blue 153 and alpha
// 255. A bad argument is reported and then treated as colour 0.
int GetChannel(lua_State* L, int shift)
{
	uint32_t c = 0;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, c);
	if (!status.ok) {
		LuaReportArgs(L, "VEX::l_IntGetChannel", status);
		c = 0;
	}
	lua_pushinteger(L, (c >> shift) & 255);
	return 1;
}

int l_GetRed(lua_State* L) { return GetChannel(L, 16); }
int l_GetGreen(lua_State* L) { return GetChannel(L, 8); }
int l_GetBlue(lua_State* L) { return GetChannel(L, 0); }
int l_GetAlpha(lua_State* L) { return GetChannel(L, 24); }

int l_IsPowerOf2(lua_State* L)
{
	const int64_t n = lua_tointeger(L, 1);
	// n & (n - 1) clears the lowest set bit, so nothing is left when there was just one: 8 & 7 is
	// 0, but 12 & 11 is 8. The test n > 0 comes first and rules out zero and negative numbers.
	lua_pushboolean(L, n > 0 && (n & (n - 1)) == 0);
	return 1;
}

int l_floatfloor(lua_State* L)
{
	// Integers are returned untouched, since a trip through a double would lose digits beyond
	// 2^53.
	if (lua_isinteger(L, 1)) {
		lua_settop(L, 1);
		return 1;
	}
	const lua_Number f = std::floor(luaL_checknumber(L, 1));
	lua_Integer n;
	if (lua_numbertointeger(f, &n))
		lua_pushinteger(L, n);
	else
		lua_pushnumber(L, f); // beyond the integer range: the floored float
	return 1;
}

// --- Weighted k-means ------------------------------------------------------------

struct Cluster {
	// One type serves for inputs, seeds and centres. The sums and the count hold the totals of a
	// single assignment pass and mean nothing for an input.
	float x = 0, y = 0, weight = 0;
	float sumX = 0, sumY = 0;
	int count = 0;
};

// The nearest centre; equal distances keep the one nearest the front.
size_t Nearest(const std::vector<Cluster>& centres, size_t n, float x, float y)
{
	// An empty list also gives 0, so the result may be used as an index only when n > 0. Seeding
	// keeps at least one centre, and later there are centres whenever there are inputs.
	size_t best = 0;
	float bestD = INFINITY;
	for (size_t i = 0; i < n; ++i) {
		const float dx = centres[i].x - x, dy = centres[i].y - y, d = dx * dx + dy * dy;
		if (d < bestD) {
			bestD = d;
			best = i;
		}
	}
	return best;
}

// Takes the points, k and an optional pass limit. It seeds k centres by merging light points into
// heavy ones, then repeats assignment and re-centring, reusing empty centres by splitting heavy
// ones. The result is a list of points with each cluster's total weight as z.
int l_KMeans2D(lua_State* L)
{
	if (lua_gettop(L) < 2)
		return 0;
	const int64_t k = lua_tointeger(L, 2);
	if (k < 1) {
		LuaReportArgError(L, "VEX::l_KMeans2D", "k > 0", 1);
		lua_pushnil(L);
		return 1;
	}
	// The default limit is one and a half times k, rounded down: 7 for k = 5.
	int64_t limit = lua_gettop(L) >= 3 && !lua_isnil(L, 3) ? lua_tointeger(L, 3) : k * 3 / 2;
	luaL_checktype(L, 1, LUA_TTABLE);
	const size_t n = lua_rawlen(L, 1);
	std::vector<Cluster> inputs(n);
	Box bounds{{INT32_MAX, INT32_MAX, INT32_MAX}, {INT32_MIN, INT32_MIN, INT32_MIN}};
	for (size_t i = 0; i < n; ++i) {
		lua_rawgeti(L, 1, lua_Integer(i + 1));
		const Point* p = LuaToPoint(L, -1);
		if (!p)
			luaL_argerror(L, 1, "'point' expected");
		// The input's z is its weight. Anything outside the range counts as 1, so weights are
		// positive and the divisions by weight sums below hold.
		inputs[i] = {float(p->x), float(p->y), p->z >= 1 && p->z <= 0x7FFFFFFE ? float(p->z) : 1.0f};
		bounds.min.x = std::min(bounds.min.x, p->x);
		bounds.min.y = std::min(bounds.min.y, p->y);
		bounds.max.x = std::max(bounds.max.x, MOR::WrapAdd(p->x, 1));
		bounds.max.y = std::max(bounds.max.y, MOR::WrapAdd(p->y, 1));
		lua_pop(L, 1);
	}
	// With as many centres as inputs no search is needed, and a limit of 0 leaves exactly one
	// assignment pass.
	if (uint64_t(k) >= n)
		limit = 0;

	// Seeding: the heaviest inputs, each lighter one merged into its nearest.
	std::vector<Cluster> centres = inputs;
	// A stable sort keeps inputs of equal weight in their given order, so the same list gives the
	// same seeds.
	std::stable_sort(centres.begin(), centres.end(), [](const Cluster& a, const Cluster& b) { return a.weight > b.weight; });
	while (centres.size() > uint64_t(k)) {
		const Cluster last = centres.back();
		centres.pop_back();
		size_t j = Nearest(centres, centres.size(), last.x, last.y);
		Cluster& c = centres[j];
		const float w = c.weight + last.weight;
		// The merged centre is the weighted mean: x = 0 with weight 3 and x = 8 with weight 1 give
		// x = 2 with weight 4.
		c.x = (c.x * c.weight + last.x * last.weight) / w;
		c.y = (c.y * c.weight + last.y * last.weight) / w;
		c.weight = w;
		// The grown centre moves forward to its place, so the list stays sorted and its back stays
		// the lightest for the next round.
		for (; j > 0 && centres[j - 1].weight < centres[j].weight; --j)
			std::swap(centres[j - 1], centres[j]);
	}

	// One hundredth of the bounds' width plus height, divided by k: 1000 by 500 with k = 3 gives
	// 5. Without inputs the bounds still hold their start values, hence the separate 0.
	const float threshold = n == 0 ? 0.0f
									: (float(int64_t(bounds.max.y) - bounds.min.y) + float(int64_t(bounds.max.x) - bounds.min.x)) *
										  0.01f / float(k);
	for (int64_t i = 0;; ++i) {
		for (Cluster& c : centres)
			c.sumX = c.sumY = 0, c.count = 0, c.weight = 0;
		for (const Cluster& in : inputs) {
			Cluster& c = centres[Nearest(centres, centres.size(), in.x, in.y)];
			c.sumX += in.weight * in.x;
			c.sumY += in.weight * in.y;
			c.weight += in.weight;
			++c.count;
		}
		float moved = 0;
		for (Cluster& c : centres) {
			// A centre that received no inputs keeps its position, and there is no division by
			// zero.
			if (c.weight > 0) {
				const float x = c.sumX / c.weight, y = c.sumY / c.weight;
				moved = std::max(moved, (x - c.x) * (x - c.x) + (y - c.y) * (y - c.y));
				c.x = x;
				c.y = y;
			}
		}
		// The limit is tested after re-centring, so even a limit of 0 yields centres with their
		// true weights.
		if (i >= limit)
			break;
		bool split = false;
		for (size_t e = 0; e < centres.size() && centres.size() > 1; ++e) {
			if (centres[e].weight != 0)
				continue;
			size_t heaviest = 0;
			for (size_t j = 1; j < centres.size(); ++j) {
				const Cluster& c = centres[j];
				// A count of 0 marks an empty centre, including one just refilled in this loop, so
				// a fresh half is not split again in the same pass.
				if (c.weight > 1 && c.count != 0 && (heaviest == 0 || c.weight > centres[heaviest].weight))
					heaviest = j;
			}
			if (heaviest == 0)
				continue;
			Cluster& h = centres[heaviest];
			// Halving the weight at once lets the next empty centre find another donor if that one
			// is now heavier. The copy is shifted by the threshold so that the two can attract
			// different inputs.
			h.weight *= 0.5f;
			centres[e].x = h.x + threshold;
			centres[e].y = h.y;
			centres[e].weight = h.weight;
			split = true;
		}
		// A split forces another pass unless the limit ends the loop, because the new centre has
		// no inputs assigned yet.
		if (threshold > moved && !split)
			break;
	}

	lua_createtable(L, int(centres.size()), 0);
	int at = 0;
	for (const Cluster& c : centres) {
		// Empty centres are left out and the position counts the pushed ones, so the list has no
		// holes but may be shorter than k.
		if (!(c.weight > 0))
			continue;
		LuaPushPoint(L, {int32_t(Truncate(c.x)), int32_t(Truncate(c.y)), int32_t(Truncate(c.weight))});
		lua_rawseti(L, -2, ++at);
	}
	return 1;
}

} // namespace

void RegisterEasingFunctions(lua_State* L)
{
	static const luaL_Reg functions[] = {
		{"EaseCoeff", l_EaseCoeff},
		{"GetEasingNames", l_GetEasingNames},
		{"GetEasingIndex", l_GetEasingIndex},
		{"Lerp", l_Lerp},
		{"GetEloRatingChange", l_GetEloRatingChange},
		{"GetRed", l_GetRed},
		{"GetGreen", l_GetGreen},
		{"GetBlue", l_GetBlue},
		{"GetAlpha", l_GetAlpha},
		{"IsPowerOf2", l_IsPowerOf2},
		{"floatfloor", l_floatfloor},
		{"KMeans2D", l_KMeans2D},
		{nullptr, nullptr},
	};
	lua_pushglobaltable(L);
	luaL_setfuncs(L, functions, 0);
	lua_pop(L, 1);
}

} // namespace VEX
