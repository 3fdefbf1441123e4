// CheckLOS and CheckLOSRange: who sees whom, and who is at least in range
// and cone. Neither reports bad arguments: what cannot be read adds no
// points, and entries without points answer false.
#include <algorithm>
#include <vector>

#include "VEX/objects/geObject.h"
#include "VEX/values/luaValueTypes.h"
#include "game/passability/PassSlabLua.h"
#include "game/tactics/GameSpecificUnits.h"
#include "game/tactics/VisibilityCones.h"
#include "game/tactics/VisibilityLOS.h"
#include "lua.hpp"

namespace VEX {

namespace {

// The initialisers are what an unreadable argument leaves behind: ReadCheckLOSArgs overwrites a
// field only when its argument can be used, so a script cannot tell a skipped argument from one
// that was refused.
struct CheckLOSArgs {
	int32_t range = -1;
	int32_t stance = -1;
	int32_t coneAngle = -1;
	int32_t coneHeading = 0;
	MOR::Point coneTarget = MOR::InvalidPoint;
	int32_t stepOut = kStepOutIfAware;
	int32_t minRange = 0;
};

int32_t CheckLOSInt(lua_State* L, int index, int32_t fallback)
{
	lua_Integer v = 0;
	return LuaToIntegerOrText(L, index, v) ? int32_t(v) : fallback;
}

CheckLOSArgs ReadCheckLOSArgs(lua_State* L)
{
	CheckLOSArgs a;
	a.range = CheckLOSInt(L, 3, -1);
	if (lua_type(L, 4) == LUA_TNUMBER || lua_type(L, 4) == LUA_TSTRING)
		a.stance = ReadStanceArg(L, 4, nullptr);
	a.coneAngle = CheckLOSInt(L, 5, -1);
	// The direction in argument 6 matters only for a numeric cone angle of 0 or more. It is tried
	// as a heading, then a point, then an object, and the first that reads wins; otherwise heading
	// 0 and the invalid target stand.
	if (lua_type(L, 5) == LUA_TNUMBER && a.coneAngle >= 0) {
		lua_Integer heading = 0;
		if (LuaToIntegerOrText(L, 6, heading)) {
			a.coneHeading = int32_t(heading);
		} else if (const MOR::Point* p = LuaToPoint(L, 6)) {
			a.coneTarget = *p;
		} else if (GameObject* o = LuaToGameObjectArg(L, 6)) {
			a.coneTarget = o->GetVisualPos(o->GetObjectTime());
		}
	}
	// Only a real boolean replaces kStepOutIfAware. Nil or an absent argument keeps it, while an
	// explicit false gives 0, which is a different setting.
	if (lua_type(L, 7) == LUA_TBOOLEAN)
		a.stepOut = lua_toboolean(L, 7) ? 1 : 0;
	a.minRange = CheckLOSInt(L, 8, 0);
	return a;
}

// The cone starts at ownerPos, not at the single line-of-sight point, so callers can pass the
// first point they find for an observer.
ViewRangeCone CheckLOSFilter(const CheckLOSArgs& a, const LOSPoint& observer)
{
	ViewRangeCone filter;
	filter.Init(observer.ownerPos, a.range, a.coneAngle, a.coneHeading, a.coneTarget, a.minRange);
	return filter;
}

// A game object can itself be a Lua table, so the table test alone would take a single unit for a
// list of units.
bool IsLOSList(lua_State* L, int index) { return lua_istable(L, index) && !LuaToGameObjectArg(L, index); }

// What both functions read: the observers, the targets and, in pairwise
// mode, the pairs as two parallel lists.
struct CheckLOSQuery {
	LOSPointList observers, targets;
	LOSPointList pairObservers, pairTargets;
	bool pairwise = false;
	int32_t entries = 0;

	void Read(lua_State* L)
	{
		const CheckLOSArgs a = ReadCheckLOSArgs(L);
		const int32_t N = ReadLOSPoints(L, 2, observers, a.stance, a.range, a.stepOut, nullptr, 0, nullptr, 0);
		pairwise = IsLOSList(L, 2);
		const int32_t R = GetMaxSightRadius(L);
		if (!pairwise) {
			if (N > 0 && !observers.empty()) {
				// With a single observer argument, one filter built from its first point serves
				// all the targets.
				ViewRangeCone filter = CheckLOSFilter(a, observers[0]);
				entries = ReadLOSPoints(L, 1, targets, -1, -1, 0, &filter, R, observers[0].object, 0);
			}
			return;
		}
		// Without observers nothing is read and the list is empty.
		entries = lua_istable(L, 1) && !observers.empty() ? int32_t(luaL_len(L, 1)) : 0;
		// scan is kept across entries and only moves forward, so the observers are walked once in
		// total.
		size_t scan = 0;
		for (int32_t k = 0; k < entries; ++k) {
			while (scan < observers.size() && observers[scan].index != k)
				++scan;
			if (scan == observers.size())
				break;
			ViewRangeCone filter = CheckLOSFilter(a, observers[scan]);
			lua_rawgeti(L, 1, k + 1);
			// An entry that is itself a list is not read. It gets no target points, so its slot in
			// the second result stays false.
			if (!IsLOSList(L, -1))
				ReadLOSPoints(L, -1, targets, -1, -1, 0, &filter, R, observers[scan].object, k);
			lua_pop(L, 1);
		}
		// Points of one entry are consecutive in both lists.
		size_t o = 0, t = 0;
		// Both lists are walked side by side by entry index, and each entry contributes its full
		// cross product: 2 observer points and 3 target points with index k give 6 pairs. An entry
		// lacking points on either side gives none.
		for (int32_t k = 0; k < entries; ++k) {
			const size_t oEnd = std::find_if(observers.begin() + o, observers.end(),
				[k](const LOSPoint& p) { return p.index > k; }) - observers.begin();
			while (o < oEnd && observers[o].index < k)
				++o;
			const size_t tEnd = std::find_if(targets.begin() + t, targets.end(),
				[k](const LOSPoint& p) { return p.index > k; }) - targets.begin();
			for (size_t j = o; j < oEnd; ++j)
				for (size_t i = t; i < tEnd; ++i) {
					pairObservers.push_back(observers[j]);
					pairTargets.push_back(targets[i]);
				}
			o = oEnd;
			t = tEnd;
		}
	}
	// The target points answered on: the pairs' in pairwise mode.
	const LOSPointList& Answered() const { return pairwise ? pairTargets : targets; }
};

// Pushes false or the value of each entry (0: false), as the second result.
void PushCheckLOSEntries(lua_State* L, const std::vector<int32_t>& values, bool asBool)
{
	lua_createtable(L, int(values.size()), 0);
	for (size_t k = 0; k < values.size(); ++k) {
		if (values[k] == 0 || asBool)
			lua_pushboolean(L, values[k] != 0);
		else
			lua_pushinteger(L, values[k]);
		lua_rawseti(L, -2, lua_Integer(k + 1));
	}
}

} // namespace

int l_CheckLOS(lua_State* L)
{
	CheckLOSQuery q;
	q.Read(L);
	const LOSPointList& targets = q.Answered();
	const LOSPointList& observers = q.pairwise ? q.pairObservers : q.observers;
	// ComputeLOSHits takes one mode for the whole batch, so a single target with ownCollider
	// switches all rays to losSkipOwn.
	bool ownCollider = false;
	for (const LOSPoint& p : targets)
		ownCollider = ownCollider || p.ownCollider;
	LOSHits hits;
	const int32_t m = int32_t(observers.size()), n = int32_t(targets.size());
	// When the hits cannot be computed the script gets no result at all, not even false.
	if (!ComputeLOSHits(hits, observers.data(), m, targets.data(), n, ownCollider ? losSkipOwn : losBlockAll,
			q.pairwise))
		return 0;
	int32_t best = 0;
	std::vector<int32_t> entries(size_t(std::max(q.entries, 0)), 0);
	for (int32_t i = 0; i < n; ++i) {
		bool seen = false;
		// Pairwise hits hold one count for each pair. Otherwise counts is a table with m observers
		// to each target row: with m = 3, target 2 and observer 1 are at 2 * 3 + 1 = 7.
		if (q.pairwise)
			seen = hits.counts[size_t(i)] > 0;
		else
			for (int32_t j = 0; j < m && !seen; ++j)
				seen = hits.counts[size_t(i) * size_t(m) + size_t(j)] > 0;
		if (!seen)
			continue;
		best = std::max(best, targets[size_t(i)].kind);
		const int32_t k = targets[size_t(i)].index;
		if (k >= 0 && size_t(k) < entries.size())
			entries[size_t(k)] = std::max(entries[size_t(k)], targets[size_t(i)].kind);
	}
	if (best)
		lua_pushinteger(L, best);
	else
		lua_pushboolean(L, false);
	// A table in argument 1 adds the list of entries, and so does a list in argument 2; otherwise
	// there is one result.
	if (!lua_istable(L, 1) && !q.pairwise)
		return 1;
	PushCheckLOSEntries(L, entries, false);
	return 2;
}

int l_CheckLOSRange(lua_State* L)
{
	CheckLOSQuery q;
	q.Read(L);
	const LOSPointList& targets = q.Answered();
	std::vector<int32_t> entries(size_t(std::max(q.entries, 0)), 0);
	// No rays are cast here: a point that got through the range and cone filter in Read is enough
	// to set its entry.
	for (const LOSPoint& p : targets)
		if (p.index >= 0 && size_t(p.index) < entries.size())
			entries[size_t(p.index)] = 1;
	lua_pushboolean(L, !targets.empty());
	if (!lua_istable(L, 1) && !q.pairwise)
		return 1;
	PushCheckLOSEntries(L, entries, true);
	return 2;
}

} // namespace VEX
