/*
 * Implements the scripts' object queries: a script function reads its arguments into a LuaQuery
 * record, walks the map or a given list, runs an optional script function over what was found, and
 * returns, counts or changes the objects. QueryRecord lends the record, either the shared static
 * one or one of its own for a nested call. Read has to come before Enumerate and TestList, because
 * it stores the Lua state and the limits they test. All records hang on a live list, through which
 * objects destroyed or replaced in the middle of a query are nulled or retargeted in the vectors
 * being walked.
 */
#include "VEX/objects/luaQuery.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include "MOR/core/appRegistry.h"
#include "MOR/math/crBox.h"
#include "MOR/math/crPoly2D.h"
#include "MOR/math/crRandom.h"
#include "MOR/math/crTrig.h"
#include "VEX/objects/geClass.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/objects/geMap.h"
#include "VEX/objects/geMapEnum.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectCollections.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/pathfinding/pfPathTask.h"
#include "VEX/pathfinding/pfPathfinder.h"
#include "VEX/script/luaCall.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaGameValues.h"
#include "VEX/script/luaState.h"
#include "VEX/values/luaValueTypes.h"
#include "VEX/world/geRealm.h"

namespace VEX {

namespace {

// --- Reports ---------------------------------------------------------------------------------

constexpr char kErrAreaMissing[] = "Invalid Area parameter: area parameter is not specified!";
constexpr char kErrAreaFalse[] = "Invalid Area parameter: 'false' is not supported!";
constexpr char kErrAreaString[] = "Invalid Area parameter: string parameter should be 'map' , 'detached'!";
constexpr char kErrFirstParam[] = "Invalid area params: first parameter type is not supported!";
constexpr char kErrSecondMissing[] = "Invalid area params: second parameter is not specified!";
constexpr char kErrRadiusMissing[] = "Invalid area params: radius is not specified!";
constexpr char kErrSecondInvalid[] = "Invalid area parameter: second parameter is not valid! ";
constexpr char kErrSecondPoint[] = "Invalid area params: second param must be either point or game object!";
constexpr char kErrObjectCircles[] = "Invalid object_cirle parameter!";
constexpr char kErrAttached[] = "Attached parameter is not specified!";
constexpr char kErrCollected[] = "Collected parameter is not specified!";
constexpr char kErrCollectionZero[] =
	"Collection index should be non zero! Use 'collected' param to specify not collected objects only.";
constexpr char kErrCollectionBounds[] = "Collection index out of bounds!";
constexpr char kErrCollectionEmpty[] = "Empty collection index table!";
constexpr char kErrCollectionMissing[] = "Collection parameter is not specified!";
constexpr char kErrCollectionTwice[] = "Only one collection argument set supported.";
constexpr char kErrShuffle[] = "Shuffle seed required!";
constexpr char kErrRand[] = "Invalid rand parameters: random #x is not set!";
constexpr char kReadClassName[] = "VEX::LuaQueryReadClass";
constexpr char kErrNonStringClass[] = "Non string class given to query at index %d";
constexpr char kErrInvalidClass[] = "Invalid class '%s' given to query at index %d!";
constexpr char kErrFrom[] = "GameObject or Point expected";
constexpr char kErrShortestPathArea[] = "FindShortestPath must be used with area/arearadius parameters";
constexpr char kErrEnumFlags[] = "EnumFlags not specified!";
constexpr char kErrGameFlags[] = "GameFlags not specified!";
constexpr char kErrCollectionIndex[] = "Collection index not specified!";

// The readers carry on after a report, so one bad argument does not end the query.
void QueryReport(lua_State* L, const char* message) { LuaReportError(L, message, 1); }

// --- Keywords ---------------------------------------------------------------------------------
//
// Every function of the module is a closure over the keyword strings, in
// this order; short strings are interned, so an argument is a keyword when
// its text is the very same string.

enum EQueryWord : int {
	// The values are Lua upvalue indices, which count from 1, so each is one more than the word's
	// place in kQueryWords. A new word goes at the same place in both lists: kwShuffle is 10 and
	// "shuffle" stands at place 9.
	kwHex = 1,
	kwRand,
	kwDetached,
	kwMap,
	kwAttached,
	kwObjectCircles,
	kwCObject,
	kwCollected,
	kwCollection,
	kwShuffle,
};
constexpr const char* kQueryWords[] = {"hex",	 "rand",	"detached",	 "map",		   "attached",
									   "object_circles", "CObject", "collected", "collection", "shuffle"};
constexpr int kQueryWordCount = int(std::size(kQueryWords));

// Works only inside the closures made by RegisterLuaQuery, since the word to compare with is read
// from the running function's upvalues.
bool IsQueryWord(lua_State* L, int index, int word)
{
	// The type is tested first because lua_tostring would turn a number argument into a string in
	// place.
	if (lua_type(L, index) != LUA_TSTRING)
		return false;
	const char* keyword = lua_tostring(L, lua_upvalueindex(word));
	return keyword && lua_tostring(L, index) == keyword;
}

// --- Numbers ----------------------------------------------------------------------------------

// A number (or a string that reads as one) rounded down; 0 for anything else
// and outside the 64-bit range.
int64_t QueryInt(lua_State* L, int index)
{
	int ok = 0;
	const lua_Integer value = lua_tointegerx(L, index, &ok);
	return ok ? value : 0;
}
int32_t ClampToInt32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }
// A coordinate or radius: rounded down, then held to 32 bits, so that one
// beyond reaches as far as the largest rather than wrapping.
int32_t QueryInt32(lua_State* L, int index)
{
	int ok = 0;
	if (const lua_Integer value = lua_tointegerx(L, index, &ok); ok)
		return ClampToInt32(value);
	const lua_Number n = lua_tonumberx(L, index, &ok);
	// The integer reading has failed here, so the sign decides: 1e30 gives INT32_MAX and -1e30
	// gives INT32_MIN. NaN, the one value unequal to itself, gives 0, as does anything that is no
	// number.
	return !ok || n != n ? 0 : n < 0 ? INT32_MIN : INT32_MAX;
}

// A point value, or a live game object's position as surfaces see it.
bool QueryPointAt(lua_State* L, int index, MOR::Point& out)
{
	// On false, out keeps its value; ReadFromArgument relies on that to leave an earlier default
	// standing.
	if (const MOR::Point* p = LuaToPoint(L, index)) {
		out = *p;
		return true;
	}
	if (lua_type(L, index) != LUA_TTABLE)
		return false;
	GameObject* object = LuaToLiveGameObject(LuaToCObject(L, index));
	if (object)
		out = object->GetSurfacePos();
	return object != nullptr;
}

// The sign is dropped in unsigned arithmetic, where even INT64_MIN negates without overflow. The
// product fits while the magnitude is below 2^32, as it is for the difference of two 32-bit
// coordinates (at most 4294967295).
uint64_t Square(int64_t v)
{
	const uint64_t magnitude = v < 0 ? 0 - uint64_t(v) : uint64_t(v);
	return magnitude * magnitude;
}
// dx² + dy² of two positions, which can pass 64 bits only by a little.
unsigned __int128 PlaneDist2(const MOR::Point& a, const MOR::Point& b)
{
	// The cast widens the first square, so the addition runs in 128 bits; in 64 bits two positions
	// at opposite corners of the range could wrap to a small distance.
	return (unsigned __int128)Square(int64_t(a.x) - b.x) + Square(int64_t(a.y) - b.y);
}

// --- The live list ------------------------------------------------------------------------------

LuaQuery* s_liveQueries = nullptr;

// The record of every query that is not nested: built at start-up and never
// destroyed, so that no teardown order can leave the live list pointing at it.
LuaQuery& StaticQuery()
{
	static LuaQuery* query = new LuaQuery(512);
	return *query;
}
// True while a script call holds the static record. A query started from inside a callback sees it
// and takes a record of its own, leaving the outer call's results alone.
bool s_staticQueryBusy = false;
// Forces the function-local static to be built now and not at the first query. The list head is
// constant-initialised, so it is already null when the record links itself in.
const bool s_staticQueryBuilt = (StaticQuery(), true);

// Destruction is handled as replacement by null, which is why the loops over results test their
// entries.
void OnQueryObjectDestroyed(GameObject* object) { LuaQuery::OnObjectReplaced(object, nullptr); }

CallbackRegistration<ObjectCallback> s_queryObjectDone(ObjectDoneCallbacks, "luaQuery", OnQueryObjectDestroyed);
// The lambda exists only to run the registration during static initialisation; its value is not
// used.
const bool s_queryReplaceRegistered = [] {
	RegisterObjectReplaceHandler("luaQuery", LuaQuery::OnObjectReplaced);
	return true;
}();

} // namespace

// --- The record ---------------------------------------------------------------------------------

LuaQuery::LuaQuery(size_t reserve)
{
	// Room for this many results is taken once; Reset clears the vector but keeps its memory for
	// the next query.
	m_results.reserve(reserve);
	m_next = s_liveQueries;
	s_liveQueries = this;
}

// Unlinks the record by walking the links themselves, so the head needs no case of its own.
// Without this, OnObjectReplaced would walk into a record that is gone, such as that of a finished
// nested query.
LuaQuery::~LuaQuery()
{
	for (LuaQuery** link = &s_liveQueries; *link; link = &(*link)->m_next)
		if (*link == this) {
			*link = m_next;
			break;
		}
}

// Puts the fields to "no condition" so that nothing carries over from the last call on the static
// record. L is left as it is: Read sets it.
void LuaQuery::Reset()
{
	m_results.clear();
	m_candidates.clear();
	m_subCollections.clear();
	m_bestValue = 0;
	m_count = 0;
	m_bestObject = nullptr;
	m_countOnly = m_singleClass = m_includeSubCollections = false;
	m_callbackName = "filter";
	m_attachedMode = m_collectedMode = 0;
	m_collectionIndex = 0;
	// The invalid point stands for "no start given"; l_MapFindNearest returns nothing if it is
	// still there after the arguments are read.
	m_fromPoint = MOR::InvalidPoint;
	m_actionKind = qaNone;
	m_actionArg = 0;
	m_areaKind = EQueryArea::Map;
	m_enumAll = 0;
	m_enumAny = ~0u;
	m_gameAll = 0;
	m_gameAny = ~uint64_t(0);
	m_classAll = 0;
	m_classAny = ~0u;
	// These decide whether the game and class masks are tested at all; the mask values alone do
	// not.
	m_gameAllGiven = m_gameAnyGiven = m_classAllGiven = m_classAnyGiven = false;
	m_classes.clear();
	m_singleClassName = {};
	m_box = {};
	m_centre = {};
	m_radius = m_objectCircleRadius = 0;
	m_segmentStart = m_segmentEnd = {};
	m_randomThreshold = 0;
	m_randomState = 0;
	m_shuffle = false;
	m_shuffleState = 0;
	m_collectionSeen = false;
	m_pass = EPass::Map;
}

// Entries are overwritten in place and never removed, so an index or iterator held by a running
// loop stays valid. All live records are visited, because a callback of an inner query can destroy
// objects that an outer query still lists.
void LuaQuery::OnObjectReplaced(GameObject* old, GameObject* replacement)
{
	for (LuaQuery* query = s_liveQueries; query; query = query->m_next) {
		std::replace(query->m_results.begin(), query->m_results.end(), old, replacement);
		std::replace(query->m_candidates.begin(), query->m_candidates.end(), old, replacement);
		if (query->m_bestObject == old)
			query->m_bestObject = replacement;
	}
}

// --- Reading ------------------------------------------------------------------------------------

bool LuaQuery::Read(lua_State* state, int& index)
{
	// On false nothing has been pushed and L is not set, so callers must not go on to Enumerate.
	if (index == 0 || lua_gettop(state) == 0 || !lua_checkstack(state, 24))
		return false;
	L = state;
	// The name handed to the call of the script function. Functions that want another one, such as
	// "exec" or "eval", must set it after Read, which would overwrite it.
	m_callbackName = "Filter";
	m_actionKind = qaNone;
	m_includeSubCollections = false;
	m_collectedMode = 0;
	m_collectionIndex = 0;
	m_collectionSeen = false;
	// A reader that reports goes on to the next one from where it stopped.
	ReadArea(index);
	// Each reader moves index past what it took, so the order of these calls is the order of the
	// script arguments: area, options, classes, masks, rand, function.
	ReadOptions(index);
	ReadClasses(index);
	ReadFlagMasks(index);
	ReadRandom(index);
	// Something is pushed in either case, so the top of the stack is the function or nil, and
	// ReadQuery can take it as the slot. With five arguments and the function at 3, the copy lands
	// at 6 and index becomes 4, leaving 4 and 5 as the extras.
	if (lua_type(L, index) == LUA_TFUNCTION) {
		lua_pushvalue(L, index);
		++index;
	} else {
		lua_pushnil(L);
	}
	return true;
}

// Reads one area form: true, "map", "detached", a box, or a first position followed by a radius,
// by "hex" and a radius, or by a second position and a radius. The kind is set only after the
// arguments of its form were recognised, so an area that was reported stays at Map, the value from
// Reset.
void LuaQuery::ReadArea(int& index)
{
	switch (lua_type(L, index)) {
	case LUA_TNONE:
	case LUA_TNIL:
		QueryReport(L, kErrAreaMissing);
		++index;
		return;
	case LUA_TBOOLEAN:
		if (!lua_toboolean(L, index)) {
			QueryReport(L, kErrAreaFalse);
			return;
		}
		m_areaKind = EQueryArea::Everything;
		++index;
		return;
	// A numeric string has this type too, so a first coordinate written as "10" is taken as a word
	// and not as a number.
	case LUA_TSTRING:
		if (IsQueryWord(L, index, kwMap) || IsQueryWord(L, index, kwDetached)) {
			m_areaKind = IsQueryWord(L, index, kwMap) ? EQueryArea::Map : EQueryArea::Detached;
			++index;
		} else {
			// The word is not stepped over: a class name given without an area is reported here
			// and then still read as a class.
			QueryReport(L, kErrAreaString);
		}
		return;
	case LUA_TNUMBER:
	case LUA_TTABLE:
	case LUA_TUSERDATA:
		break;
	default: // functions, threads and light userdata leave the whole map
		return;
	}
	if (const MOR::Box* box = LuaToBox(L, index)) {
		m_areaKind = EQueryArea::Box;
		m_box = *box;
		++index;
		ReadObjectCircles(index);
		return;
	}
	MOR::Point first;
	if (QueryPointAt(L, index, first)) {
		++index;
	} else if (lua_isnumber(L, index) && lua_isnumber(L, index + 1)) {
		// With 10, 20, 500 the radius is 500 and z is unset; with 10, 20, 3, 500 the z is 3 and
		// the radius 500.
		first = {QueryInt32(L, index), QueryInt32(L, index + 1), MOR::nInvalidZ};
		index += 2;
		// A third number is a z only when a radius follows it.
		if (lua_isnumber(L, index) && lua_isnumber(L, index + 1))
			first.z = QueryInt32(L, index++);
	} else {
		QueryReport(L, kErrFirstParam);
		++index;
		return;
	}

	const int type = lua_type(L, index);
	// Tested before the string case, because lua_isnumber also accepts a numeric string: "500" is
	// a radius here, not a misspelt "hex".
	if (lua_isnumber(L, index)) {
		m_areaKind = EQueryArea::Circle;
		m_centre = first;
		m_radius = QueryInt32(L, index++);
		ReadObjectCircles(index);
	} else if (type == LUA_TSTRING) {
		if (!IsQueryWord(L, index, kwHex)) {
			QueryReport(L, kErrSecondInvalid);
			return;
		}
		++index;
		if (!lua_isnumber(L, index)) {
			QueryReport(L, kErrRadiusMissing);
			return;
		}
		m_areaKind = EQueryArea::Hex;
		m_centre = first;
		m_radius = QueryInt32(L, index++);
		ReadObjectCircles(index);
	} else if (type == LUA_TTABLE || type == LUA_TUSERDATA || type == LUA_TLIGHTUSERDATA) {
		MOR::Point second;
		// The argument is stepped over whether or not it reads as a position, so a bad one is not
		// taken for an option or class afterwards.
		const bool read = QueryPointAt(L, index++, second);
		if (!read) {
			QueryReport(L, kErrSecondPoint);
			return;
		}
		if (!lua_isnumber(L, index)) {
			QueryReport(L, kErrRadiusMissing);
			return;
		}
		// The area is everything within the radius of the line between the two positions, its ends
		// included.
		m_areaKind = EQueryArea::Segment;
		m_segmentStart = first;
		m_segmentEnd = second;
		m_radius = QueryInt32(L, index++);
		ReadObjectCircles(index);
	} else {
		QueryReport(L, kErrSecondMissing);
	}
}

// Optional after the area's radius or box; without the keyword nothing is consumed and the object
// radius stays 0.
void LuaQuery::ReadObjectCircles(int& index)
{
	if (!IsQueryWord(L, index, kwObjectCircles))
		return;
	if (!lua_isnumber(L, index + 1)) {
		QueryReport(L, kErrObjectCircles);
		++index;
		return;
	}
	// Enumerate widens its walk by this distance and then judges each object by its own size. It
	// has to be at least the largest radius among the wanted objects: one that reaches into the
	// area from farther out is not found by the walk.
	m_objectCircleRadius = QueryInt32(L, index + 1);
	index += 2;
}

// Options may come in any order and number; the loop ends at the first string that is no option
// word, or at an argument of another type.
void LuaQuery::ReadOptions(int& index)
{
	while (lua_type(L, index) == LUA_TSTRING) {
		const bool attached = IsQueryWord(L, index, kwAttached);
		if (attached || IsQueryWord(L, index, kwCollected)) {
			// The modes hold three states: 0 tests nothing, 1 wants objects for which the property
			// is false, 2 those for which it is true. The boolean is therefore required: a missing
			// one is reported and does not count as false.
			if (lua_type(L, index + 1) != LUA_TBOOLEAN) {
				QueryReport(L, attached ? kErrAttached : kErrCollected);
				++index;
				return;
			}
			(attached ? m_attachedMode : m_collectedMode) = lua_toboolean(L, index + 1) ? 2 : 1;
			index += 2;
		} else if (IsQueryWord(L, index, kwCollection)) {
			if (!ReadCollection(index))
				return;
		} else if (IsQueryWord(L, index, kwShuffle)) {
			if (!lua_isnumber(L, index + 1)) {
				QueryReport(L, kErrShuffle);
				++index;
				return;
			}
			m_shuffle = true;
			// The seed becomes the running state, which Enumerate steps once per swap.
			m_shuffleState = uint64_t(QueryInt(L, index + 1));
			index += 2;
		} else {
			return; // the classes begin here
		}
	}
}

// False only when no index or table follows the keyword, which ends the options; a value that was
// merely reported still returns true.
bool LuaQuery::ReadCollection(int& index)
{
	if (m_collectionSeen)
		QueryReport(L, kErrCollectionTwice);
	m_collectionSeen = true;
	const int value = index + 1;
	// Takes the optional boolean after the value. It has to run before collections are added,
	// since it decides whether those below them are added too.
	auto readInclude = [&] {
		if (lua_type(L, index) == LUA_TBOOLEAN)
			m_includeSubCollections = lua_toboolean(L, index++);
	};
	// Scratch list reused for each collection. GetSubCollections fills 32-bit numbers, while the
	// query keeps 16-bit ones.
	std::vector<uint32_t> below;
	auto addBelow = [&](uint16_t collection) {
		below.clear();
		GetSubCollections(collection, below);
		for (uint32_t sub : below)
			m_subCollections.push_back(uint16_t(sub));
	};
	if (lua_isnumber(L, value)) {
		const int64_t n = QueryInt(L, value);
		m_collectionIndex = uint16_t(n);
		// Zero is reported and then stands for no collection condition, because TestObject checks
		// collections only for a nonzero index.
		if (n == 0)
			QueryReport(L, kErrCollectionZero);
		else if (n < 0 || n > 0xFFFF)
			QueryReport(L, kErrCollectionBounds);
		index += 2;
		readInclude();
		if (m_includeSubCollections && m_collectionIndex != 0)
			addBelow(m_collectionIndex);
	} else if (lua_type(L, value) == LUA_TTABLE) {
		m_collectionIndex = 4096; // above every object's 12 bits: only the list counts
		index += 2;
		readInclude();
		const lua_Integer n = lua_Integer(lua_rawlen(L, value));
		if (n == 0)
			QueryReport(L, kErrCollectionEmpty);
		for (lua_Integer i = 1; i <= n; ++i) {
			lua_rawgeti(L, value, i);
			// An entry that is no number reads as 0 and is caught by the bounds test below, so it
			// is reported and skipped like an index out of range.
			const int64_t collection = lua_isnumber(L, -1) ? QueryInt(L, -1) : 0;
			lua_pop(L, 1);
			if (collection <= 0 || collection > 0xFFFF) {
				QueryReport(L, kErrCollectionBounds);
				continue;
			}
			m_subCollections.push_back(uint16_t(collection));
			if (m_includeSubCollections)
				addBelow(uint16_t(collection));
		}
	} else {
		QueryReport(L, kErrCollectionMissing);
		++index;
		return false;
	}
	// TestObject looks collections up with binary_search, which needs the sorted order. Duplicates
	// arise when a listed collection also lies below another listed one.
	std::sort(m_subCollections.begin(), m_subCollections.end());
	m_subCollections.erase(std::unique(m_subCollections.begin(), m_subCollections.end()), m_subCollections.end());
	return true;
}

// index is where the value lies, which may be -1 for a table entry just pushed; argIndex is the
// script argument it came from and is used only in the report.
void LuaQueryReadClass(lua_State* L, int index, std::vector<MOR::StrID>& classes, int argIndex)
{
	char message[512];
	if (lua_type(L, index) != LUA_TSTRING) {
		snprintf(message, sizeof message, kErrNonStringClass, argIndex);
		LuaReportArgError(L, kReadClassName, message, 1);
		return;
	}
	size_t length = 0;
	const char* text = lua_tolstring(L, index, &length);
	const MOR::StrID name(text, int64_t(length));
	// Unknown names never enter the list, so ReadFlagMasks can use the class it looks up without a
	// null check.
	if (!CStaticClass::Get(name)) {
		snprintf(message, sizeof message, kErrInvalidClass, text, argIndex);
		LuaReportArgError(L, kReadClassName, message, 1);
		return;
	}
	classes.push_back(name);
}

void LuaQuery::ReadClasses(int& index)
{
	// An empty list means no class condition, so both "CObject" forms return with it empty.
	m_classes.clear();
	m_singleClass = false;
	// "CObject" alone, or {"CObject"}: any class.
	if (IsQueryWord(L, index, kwCObject) && lua_type(L, index + 1) != LUA_TSTRING) {
		++index;
		return;
	}
	if (lua_type(L, index) == LUA_TTABLE && lua_rawlen(L, index) == 1) {
		lua_rawgeti(L, index, 1);
		const bool anyClass = lua_type(L, -1) == LUA_TSTRING && lua_tostring(L, -1) == lua_tostring(L, lua_upvalueindex(kwCObject));
		lua_pop(L, 1);
		if (anyClass) {
			++index;
			return;
		}
	}
	// Names and tables of names may be mixed. The word "rand" ends the list although it is a
	// string; ReadFlagMasks takes nothing from a string, so ReadRandom finds the word still at
	// index.
	for (;; ++index) {
		const int type = lua_type(L, index);
		if (type == LUA_TSTRING) {
			if (IsQueryWord(L, index, kwRand))
				break;
			LuaQueryReadClass(L, index, m_classes, index);
		} else if (type == LUA_TTABLE) {
			const lua_Integer n = lua_Integer(lua_rawlen(L, index));
			for (lua_Integer i = 1; i <= n; ++i) {
				lua_rawgeti(L, index, i);
				LuaQueryReadClass(L, -1, m_classes, index);
				lua_pop(L, 1);
			}
		} else {
			break;
		}
	}
	// One class is tested by its name and ancestors in TestObject, without the list.
	if (m_classes.size() == 1) {
		m_singleClass = true;
		m_singleClassName = m_classes[0];
	}
}

void LuaQuery::ReadFlagMasks(int& index)
{
	// Up to six positions: enum all, enum any, game all, game any, class all,
	// class any. nil and booleans take a position and read as 0; a mask other
	// than the enum ones takes part unless it was nil or false.
	constexpr int kPositions = 6;
	// taken means the position was present, given that its mask takes part. For nil, nil, 8 the
	// first three are taken, but only the third is given: the enum masks fall back to their
	// defaults and 8 becomes the game mask whose bits must all be set.
	int64_t values[kPositions] = {};
	bool taken[kPositions] = {}, given[kPositions] = {};
	for (int k = 0; k < kPositions; ++k, ++index) {
		const int type = lua_type(L, index);
		// An absent argument has a type of its own, LUA_TNONE, which is neither nil nor boolean
		// and so ends the loop.
		if (type == LUA_TNUMBER)
			values[k] = QueryInt(L, index);
		else if (type != LUA_TNIL && type != LUA_TBOOLEAN)
			break;
		taken[k] = true;
		given[k] = type == LUA_TNUMBER || (type == LUA_TBOOLEAN && lua_toboolean(L, index));
	}

	// The classes' own enum flags let the map skip cells that hold none of
	// their objects.
	uint32_t classAll = 0, classAny = 0;
	if (!m_classes.empty()) {
		// The required bits start from all class-level bits and shrink to those shared by every
		// class, while the wanted bits collect those of any class. For two classes with bits 0110
		// and 0011, efAlive not among them, the required mask is 0010 and the wanted mask 0111.
		classAll = StaticClassEnumFlags;
		for (MOR::StrID name : m_classes) {
			const CStaticClass* cls = CStaticClass::Get(name);
			classAll &= cls->m_enumFlags;
			const uint32_t bits = cls->m_enumFlags & (StaticClassEnumFlags & ~efAlive);
			// A class without bits of its own contributes efAlive, which the required mask demands
			// anyway; otherwise its objects would fail the wanted mask formed by the other
			// classes.
			classAny |= bits ? bits : efAlive;
		}
	}
	// efAlive is required whatever the script passes, so dead objects never match.
	m_enumAll = classAll | (taken[0] ? uint32_t(values[0]) : 0) | efAlive;
	// A nonzero mask from the script replaces the one derived from the classes; the classes
	// themselves are still tested in TestObject. With neither, efAlive keeps the mask from being
	// zero, which would match nothing.
	m_enumAny = taken[1] && uint32_t(values[1]) ? uint32_t(values[1]) : classAny ? classAny : efAlive;
	if (taken[2])
		m_gameAll = uint64_t(values[2]), m_gameAllGiven = given[2];
	if (taken[3])
		m_gameAny = uint64_t(values[3]), m_gameAnyGiven = given[3];
	if (taken[4])
		m_classAll = uint32_t(values[4]), m_classAllGiven = given[4];
	if (taken[5])
		m_classAny = uint32_t(values[5]), m_classAnyGiven = given[5];
}

void LuaQuery::ReadRandom(int& index)
{
	if (!IsQueryWord(L, index, kwRand))
		return;
	if (!lua_isnumber(L, index + 1) || !lua_isnumber(L, index + 2)) {
		QueryReport(L, kErrRand);
		++index;
		return;
	}
	// A share of 100 percent and more passes every draw, one of 0 or less
	// means no test: the clamp changes neither.
	const int64_t percent = std::clamp<int64_t>(QueryInt(L, index + 1), 0, 100);
	// Scales the percentage to the 16 bits that TestObject compares, rounding to nearest: 25 gives
	// 16384, 1 gives 655. 100 gives 65536, above every 16-bit draw, and 0 gives 0, which switches
	// the test off.
	m_randomThreshold = uint32_t((percent * 65536 + 50) / 100);
	m_randomState = uint64_t(QueryInt(L, index + 2));
	index += 3;
}

// --- Enumeration --------------------------------------------------------------------------------

bool LuaQuery::PassesMasks(const GameObject* object) const
{
	// The map's own enumeration is handed these masks; this repeats the test for objects that come
	// from a list or from the first pass.
	const uint32_t flags = object->m_enumFlags;
	return (flags & m_enumAll) == m_enumAll && (flags & (m_enumAny ? m_enumAny : efAlive));
}

// Tests one object against all conditions but the area and the enum masks, then counts it and
// stores it or applies the action. It returns esContinue on every path, so no object ends the walk
// early.
EEnumerationStatus LuaQuery::TestObject(GameObject* object)
{
	if (m_attachedMode) {
		// An object with a parent still counts as not attached while efRoot is set on it.
		const bool attached = object->GetParent() && !(object->m_enumFlags & efRoot);
		if (attached != (m_attachedMode == 2))
			return esContinue;
	}
	if (m_collectedMode && (object->GetCollectionIndex() != 0) != (m_collectedMode == 2))
		return esContinue;
	const uint64_t gameFlags = object->m_gameFlags;
	if (m_gameAnyGiven && !(gameFlags & m_gameAny))
		return esContinue;
	if (m_gameAllGiven && (gameFlags & m_gameAll) != m_gameAll)
		return esContinue;
	const CStaticClass* cls = object->GetStaticClass();
	if (!cls || !cls->IsValid())
		return esContinue;
	if (m_classAnyGiven && !(cls->m_classFlags & m_classAny))
		return esContinue;
	if (m_classAllGiven && (cls->m_classFlags & m_classAll) != m_classAll)
		return esContinue;
	if (m_singleClass) {
		if (cls->m_name != m_singleClassName) {
			// Ancestors count too, so naming a base class finds the objects of classes derived
			// from it.
			const std::span<const MOR::StrID> ancestors = cls->Ancestors();
			if (std::find(ancestors.begin(), ancestors.end(), m_singleClassName) == ancestors.end())
				return esContinue;
		}
	} else if (!m_classes.empty() && !cls->IsKindOf(m_classes)) {
		return esContinue;
	}
	if (m_collectionIndex) {
		// Index 0 means the object is in no collection, so it cannot match. The list lookup relies
		// on the sorting done by ReadCollection.
		const uint32_t collection = object->GetCollectionIndex();
		if (!collection || (collection != m_collectionIndex &&
							!std::binary_search(m_subCollections.begin(), m_subCollections.end(), uint16_t(collection))))
			return esContinue;
	}
	// The share is drawn once per object: the exact pass keeps the draw of
	// the first.
	if (m_randomThreshold && m_pass != EPass::Exact) {
		// Drawn after all other conditions, so only objects that passed them use up a draw; moving
		// this up would change which objects a given seed selects.
		m_randomState = uint64_t(MOR::AsyncRandStep(int64_t(m_randomState)));
		if ((m_randomState & 0xFFFF) > m_randomThreshold)
			return esContinue;
	}
	// When two passes run, the first counts its candidates here as well; Enumerate sets the count
	// back to zero before the second.
	++m_count;
	// True when no later pass can still reject the object. Actions wait for that, or objects
	// outside the exact area would be changed. A result that is not final is stored even when only
	// a count is wanted, since the second pass needs the candidates.
	const bool final = m_pass != EPass::Map || (m_objectCircleRadius == 0 && m_areaKind != EQueryArea::Hex);
	if (final && m_actionKind)
		ApplyAction(object, m_actionKind, m_actionArg);
	else if (!final || !m_countOnly)
		m_results.push_back(object);
	return esContinue;
}

// The object's own size is added to the area here. With a query radius of 100 and an object radius
// of 30 the reach is 130: a centre 120 away is inside, one 131 away is not.
bool LuaQuery::InExactArea(GameObject* object)
{
	const MOR::Point pos = object->GetSurfacePos();
	const int64_t reach = int64_t(m_radius) + object->m_radius;
	switch (m_areaKind) {
	case EQueryArea::Circle:
		return PlaneDist2(pos, m_centre) <= Square(reach);
	case EQueryArea::Box: {
		MOR::Box bounds;
		object->GetObjectBBox(bounds);
		// For a box the object's bounding box decides and not its radius; only the plane counts.
		return m_box.Intersect2D(bounds) != MOR::irOutside;
	}
	case EQueryArea::Segment:
		return int64_t(MOR::ISqrt64(uint64_t(MOR::SegmentPointDist2D2(m_segmentStart, m_segmentEnd, pos)))) <= reach;
	default:
		// Areas without a shape accept every candidate.
		return true;
	}
}

// Fills m_results, or only m_count, from the area that was read. Nothing is found without a map
// grid.
void LuaQuery::Enumerate()
{
	m_pass = EPass::Map;
	if (!MapGridExists())
		return;
	const uint32_t required = m_enumAll | efAlive, wanted = m_enumAny ? m_enumAny : efAlive;
	// The callback only refers to the lambda, which must outlive it.
	const auto testObject = [this](GameObject* object) { return TestObject(object); };
	const MapEnumCallback test = testObject;
	auto walkCell = [&](const MapCell& cell) {
		// The cell's flags stand for those of its objects: when a required bit is missing from
		// them, no object inside can match, and the cell is skipped whole.
		const uint32_t flags = detail::LoadWord(cell.m_flags);
		if ((flags & required) == required && (flags & wanted))
			cell.Enum(test, required, wanted);
	};
	// Summed in 64 bits, as two large 32-bit radii would overflow; it is held to 32 bits only when
	// handed to the map.
	const int64_t radius = int64_t(m_radius) + m_objectCircleRadius;
	switch (m_areaKind) {
	case EQueryArea::Everything:
		walkCell(MapDetachedCell());
		// "Everything" is the detached cell followed by all that "map" covers.
		[[fallthrough]];
	case EQueryArea::Map:
		walkCell(MapOutsideCell());
		MapEnumCells(GetMapGrid().bounds, test, required, wanted);
		break;
	case EQueryArea::Detached:
		walkCell(MapDetachedCell());
		break;
	case EQueryArea::Box: {
		MOR::Box box = m_box;
		const int64_t grow = m_objectCircleRadius;
		box.min.x = ClampToInt32(box.min.x - grow), box.min.y = ClampToInt32(box.min.y - grow);
		box.max.x = ClampToInt32(box.max.x + grow), box.max.y = ClampToInt32(box.max.y + grow);
		// An unset z is a marker and not a height; growing it would turn it into an ordinary
		// number and limit the box by height.
		if (box.min.IsValidZ())
			box.min.z = ClampToInt32(box.min.z - grow);
		if (box.max.IsValidZ())
			box.max.z = ClampToInt32(box.max.z + grow);
		MapEnumBox(box, test, required, wanted);
		break;
	}
	case EQueryArea::Circle:
		if (radius <= 0)
			walkCell(*MapGetCell(m_centre)); // the whole cell, whatever the distance
		else
			MapEnumCircle({{m_centre.x, m_centre.y, MOR::nInvalidZ}, ClampToInt32(radius)}, test, required, wanted);
		break;
	case EQueryArea::Segment:
		MapEnumSegment({{m_segmentStart.x, m_segmentStart.y, MOR::nInvalidZ},
						{m_segmentEnd.x, m_segmentEnd.y, MOR::nInvalidZ}, ClampToInt32(radius)},
					   test, required, wanted);
		break;
	case EQueryArea::Hex:
		break;
	}

	// Shuffles from the end: entry n - 1 trades places with one of the entries 0 to n - 1, then n
	// shrinks. With 3 entries and a state of 7, 7 % 3 is 1, so entries 2 and 1 are swapped. The
	// exact pass below walks the candidates in order and so keeps the shuffled sequence.
	if (m_shuffle) {
		for (size_t n = m_results.size(); n >= 2; --n) {
			m_shuffleState = uint64_t(MOR::AsyncRandStep(int64_t(m_shuffleState)));
			std::swap(m_results[n - 1], m_results[m_shuffleState % n]);
		}
	}
	if (m_objectCircleRadius != 0 || m_areaKind == EQueryArea::Hex) {
		// The area was grown by the largest object radius; now each object's
		// own circle (or box) decides.
		m_candidates.assign(m_results.begin(), m_results.end());
		// The first pass's results now lie in m_candidates; the list and the count are filled
		// again by the objects that pass the exact test.
		m_results.clear();
		m_count = 0;
		// An action applied in this pass may destroy or change objects further on. The candidates
		// are covered by OnObjectReplaced, so such entries turn null, and the masks are tested
		// again just before each use.
		m_pass = EPass::Exact;
		for (GameObject* object : m_candidates)
			if (object && PassesMasks(object) && InExactArea(object))
				TestObject(object);
		m_candidates.clear();
		m_pass = EPass::Map;
	}
}

// Applies the query to given objects in place of the map. Here an object's position alone must lie
// in the area; its size and the object_circles radius do not count.
void LuaQuery::TestList(const std::vector<GameObject*>& objects)
{
	m_pass = EPass::List;
	const uint64_t radius2 = Square(m_radius);
	for (GameObject* object : objects) {
		if (!object || !PassesMasks(object))
			continue;
		const MOR::Point pos = object->GetSurfacePos();
		bool inside = true;
		switch (m_areaKind) {
		case EQueryArea::Circle:
			inside = PlaneDist2(pos, m_centre) <= radius2;
			break;
		case EQueryArea::Box:
			// The upper sides are exclusive: a box from 0 to 100 holds a position at 0 but not one
			// at 100, so boxes that share a side never both claim an object. Height counts only
			// when both the position and the box have one.
			inside = m_box.min.x <= pos.x && pos.x < m_box.max.x && m_box.min.y <= pos.y && pos.y < m_box.max.y &&
					 (!pos.IsValidZ() || !m_box.HasZ() || (m_box.min.z <= pos.z && pos.z < m_box.max.z));
			break;
		case EQueryArea::Segment:
			inside = int64_t(MOR::ISqrt64(uint64_t(MOR::SegmentPointDist2D2(m_segmentStart, m_segmentEnd, pos)))) <=
					 m_radius;
			break;
		default:
			break;
		}
		if (inside)
			TestObject(object);
	}
	m_pass = EPass::Map;
}

// Destroying an object can change the lists of running queries, so callers must not use the object
// after this returns.
void LuaQuery::ApplyAction(GameObject* object, int kind, int64_t argument)
{
	switch (kind) {
	case qaDestroy:
		object->Destroy(true, L);
		break;
	case qaSetGameFlags:
		object->SetGameFlags(uint64_t(argument));
		break;
	case qaClearGameFlags:
		object->ClearGameFlags(uint64_t(argument));
		break;
	case qaSetEnumFlags:
		object->SetEnumFlags(uint32_t(argument));
		break;
	case qaClearEnumFlags:
		object->ClearEnumFlags(uint32_t(argument));
		break;
	case qaSetHierarchyEnumFlags:
		object->SetHierarchyEnumFlags(uint32_t(argument));
		break;
	case qaClearHierarchyEnumFlags:
		object->ClearHierarchyEnumFlags(uint32_t(argument));
		break;
	case qaSetCollectionIndex: {
		// Held to the range and not wrapped: a negative argument becomes 0, which takes the object
		// out of its collection.
		const auto index = uint32_t(std::clamp<int64_t>(argument, 0, GameObjectMaxCollectionIndex));
		// The highest index doubles as the bit mask of the field, so the other bits of the word
		// are kept.
		object->m_collectionWord = (object->m_collectionWord & ~GameObjectMaxCollectionIndex) | index;
		break;
	}
	default:
		break;
	}
}

// --- The script functions -----------------------------------------------------------------------

namespace {

// The record of one script call: the static one when it is free, else one
// of its own. The static one gives up its results at the end, so that the
// handlers of destroyed objects scan nothing while no query runs.
class QueryRecord {
public:
	QueryRecord()
	{
		if (s_staticQueryBusy) {
			// The nested record joins the live list as it is built and leaves it when this object
			// goes.
			m_query = &m_nested.emplace();
		} else {
			s_staticQueryBusy = true;
			m_query = &StaticQuery();
		}
		// Needed for the nested record as well: building one only reserves room and links it in.
		m_query->Reset();
	}
	~QueryRecord()
	{
		if (m_nested)
			return;
		m_query->Reset();
		s_staticQueryBusy = false;
	}
	// A copy would free the static record twice and hand it out while still in use.
	QueryRecord(const QueryRecord&) = delete;
	QueryRecord& operator=(const QueryRecord&) = delete;

	LuaQuery* operator->() const { return m_query; }
	LuaQuery& operator*() const { return *m_query; }

private:
	LuaQuery* m_query;
	std::optional<LuaQuery> m_nested;
};

// How a script callback answered for one object.
enum class ECallbackAnswer { Accept, Reject, Break, Failed };

// The function the query reader left on the stack and the extra arguments
// that came after it.
struct QueryFunction {
	lua_State* L = nullptr;
	int slot = 0;       // the copy pushed by the reader (nil: no function)
	// Arguments after the function are passed on to each call behind the object.
	int firstExtra = 0; // extras: firstExtra .. slot - 1
	int handler = 0;    // the error handler, pushed by Begin
	const char* name = "";

	bool Valid() const { return L && lua_type(L, slot) == LUA_TFUNCTION; }

	// Pushes the error handler for the calls that follow.
	void Begin(const char* callbackName)
	{
		name = callbackName;
		// Pushed once and left below all later calls. Its index is absolute, so it stays right
		// whatever is pushed above it; Begin must therefore come before the first Push.
		LuaPushErrorHandler(L);
		handler = lua_gettop(L);
	}

	// Calls the function with the object and the extras; on success its one
	// result is left on the stack, on failure nothing.
	bool Push(GameObject* object) const
	{
		const int extras = std::max(0, slot - firstExtra);
		if (!lua_checkstack(L, extras + 3))
			return false;
		lua_pushvalue(L, slot);
		PushCObject(L, object);
		for (int i = 0; i < extras; ++i)
			lua_pushvalue(L, firstExtra + i);
		if (LuaCallFunction(L, name, 1 + extras, 1, handler) != LUA_OK) {
			// A failed call leaves one value, the error, in place of the result.
			lua_pop(L, 1);
			return false;
		}
		return true;
	}

	// A number answer is never "break", though it would convert to a string.
	bool IsBreak() const
	{
		size_t length = 0;
		return lua_type(L, -1) == LUA_TSTRING && lua_tolstring(L, -1, &length) && length == 5 &&
			   !std::memcmp(lua_tostring(L, -1), "break", 5);
	}

	// Only nil and false reject: 0 and the empty string are true in Lua and accept.
	ECallbackAnswer Call(GameObject* object) const
	{
		if (!Push(object))
			return ECallbackAnswer::Failed;
		ECallbackAnswer answer = ECallbackAnswer::Accept;
		// Tested before truth, since "break" as a string would count as acceptance.
		if (IsBreak())
			answer = ECallbackAnswer::Break;
		else if (!lua_toboolean(L, -1))
			answer = ECallbackAnswer::Reject;
		lua_pop(L, 1);
		return answer;
	}
};

bool Listed(const GameObject* object) { return object && object->IsAlive(); }

// Reads the query from the argument at start; false when nothing was read.
bool ReadQuery(lua_State* L, LuaQuery& query, int start, QueryFunction& fn)
{
	int index = start;
	if (!query.Read(L, index))
		return false;
	fn.L = L;
	// Read left the function or nil on top, and this must be taken before anything else is pushed.
	fn.slot = lua_gettop(L);
	fn.firstExtra = index;
	return true;
}

// The filter step: rejected entries become null, "break" cuts the list
// before the current entry, and count becomes the number accepted. A
// failing call keeps its entry uncounted, or drops it where an error must
// not let the object be changed (failedRejects).
void RunFilter(LuaQuery& query, QueryFunction& fn, bool failedRejects)
{
	std::vector<GameObject*>& results = query.m_results;
	// Without a function the count from the enumeration stands.
	if (!fn.Valid() || results.empty())
		return;
	fn.Begin(query.m_callbackName);
	query.m_count = 0;
	// Callbacks may null or retarget entries, never add or remove them.
	for (size_t i = 0; i < results.size(); ++i) {
		if (!Listed(results[i]))
			continue;
		switch (fn.Call(results[i])) {
		case ECallbackAnswer::Accept:
			++query.m_count;
			break;
		case ECallbackAnswer::Reject:
			// The entry is nulled and not erased, so the indices of the later ones stay as they
			// are.
			results[i] = nullptr;
			break;
		case ECallbackAnswer::Break:
			// With entries A, B, C, D, where A is accepted, B rejected and C answers "break", the
			// list becomes A and null and the count is 1.
			results.resize(i);
			return;
		case ECallbackAnswer::Failed:
			if (failedRejects)
				results[i] = nullptr;
			break;
		}
	}
}

// results grows only when something was pushed, so a caller can return it directly as its number
// of Lua results.
void PushObjectOrNothing(lua_State* L, GameObject* object, int& results)
{
	if (Listed(object)) {
		PushCObject(L, object);
		++results;
	}
}

// Argument 1 of the nearest-object searches: an object's position or a
// point; quiet: a boolean keeps from as it is.
void ReadFromArgument(lua_State* L, MOR::Point& from, bool quiet)
{
	if (QueryPointAt(L, 1, from))
		return;
	if (quiet && lua_type(L, 1) == LUA_TBOOLEAN)
		return;
	// Only a report: from keeps the value the caller gave it.
	QueryReport(L, kErrFrom);
}

int l_MapGet(lua_State* L)
{
	QueryRecord query;
	QueryFunction fn;
	if (!ReadQuery(L, *query, 1, fn))
		return 0;
	query->Enumerate();
	RunFilter(*query, fn, false);
	// Nothing counted means no return value, which a script sees as nil and not as an empty table.
	if (query->m_count == 0)
		return 0;
	return LuaPushObjectArray(L, query->m_results);
}

int l_MapGetFirst(lua_State* L)
{
	QueryRecord query;
	QueryFunction fn;
	if (!ReadQuery(L, *query, 1, fn))
		return 0;
	// The enumeration is complete before the first callback; what is saved is the calls after the
	// first accepted object.
	query->Enumerate();
	const bool filtered = fn.Valid();
	if (filtered)
		fn.Begin(query->m_callbackName);
	const std::vector<GameObject*>& results = query->m_results;
	for (size_t i = 0; i < results.size(); ++i) {
		if (!Listed(results[i]))
			continue;
		const ECallbackAnswer answer = filtered ? fn.Call(results[i]) : ECallbackAnswer::Accept;
		if (answer == ECallbackAnswer::Break)
			return 0;
		// A failing call counts as acceptance here, in line with RunFilter, which keeps such an
		// entry.
		if (answer != ECallbackAnswer::Reject) {
			int count = 0;
			// The entry is read again after the callback, which may have destroyed the object or
			// moved it; if it is gone, nothing is returned.
			PushObjectOrNothing(L, results[i], count);
			return count;
		}
	}
	return 0;
}

int l_MapCount(lua_State* L)
{
	QueryRecord query;
	QueryFunction fn;
	if (ReadQuery(L, *query, 1, fn)) {
		// Without a function the objects themselves are not needed, so only the count is kept.
		query->m_countOnly = !fn.Valid();
		query->Enumerate();
		RunFilter(*query, fn, false);
	}
	lua_pushinteger(L, lua_Integer(query->m_count));
	return 1;
}

int l_MapForEach(lua_State* L)
{
	QueryRecord query;
	QueryFunction fn;
	if (ReadQuery(L, *query, 1, fn)) {
		query->m_callbackName = "exec";
		query->Enumerate();
		if (fn.Valid()) {
			fn.Begin(query->m_callbackName);
			const std::vector<GameObject*>& results = query->m_results;
			for (size_t i = 0; i < results.size(); ++i)
				if (Listed(results[i]) && fn.Call(results[i]) == ECallbackAnswer::Break)
					break;
		}
	}
	// The number of objects the enumeration found, not of calls made: "break" and failing calls do
	// not lower it.
	lua_pushinteger(L, lua_Integer(query->m_count));
	return 1;
}

int l_MapFindNearest(lua_State* L)
{
	QueryRecord query;
	QueryFunction fn;
	if (!ReadQuery(L, *query, 2, fn))
		return 0;
	// The area's centre is the default start, and a position in argument 1 replaces it. A boolean
	// there keeps the centre without a report.
	if (query->m_areaKind == EQueryArea::Circle || query->m_areaKind == EQueryArea::Hex)
		query->m_fromPoint = query->m_centre;
	ReadFromArgument(L, query->m_fromPoint, true);
	// Nearest to no point is nothing.
	if (query->m_fromPoint == MOR::InvalidPoint)
		return 0;
	query->Enumerate();
	const bool filtered = fn.Valid();
	if (filtered)
		fn.Begin(query->m_callbackName);
	const MOR::Point from = query->m_fromPoint;
	const std::vector<GameObject*>& results = query->m_results;
	// Counts only while m_bestObject is set. That pointer lives in the record so that the live
	// list can null it: when a later callback destroys the nearest object so far, the next
	// accepted one wins whatever its distance.
	uint64_t bestDist2 = 0;
	for (size_t i = 0; i < results.size(); ++i) {
		GameObject* object = results[i];
		if (!Listed(object))
			continue;
		const uint64_t dist2 = from.Dist2(object->GetSurfacePos());
		// Only a nearer object can win: the others cost no callback.
		if (query->m_bestObject && dist2 >= bestDist2)
			continue;
		const ECallbackAnswer answer = filtered ? fn.Call(object) : ECallbackAnswer::Accept;
		if (answer == ECallbackAnswer::Break)
			break;
		if (answer == ECallbackAnswer::Reject)
			continue;
		query->m_bestObject = results[i]; // a callback may have moved it to a new record
		bestDist2 = dist2;
	}
	query->m_bestValue = int64_t(bestDist2);
	int count = 0;
	PushObjectOrNothing(L, query->m_bestObject, count);
	if (count)
		lua_pushinteger(L, lua_Integer(MOR::ISqrt64(bestDist2))), ++count;
	return count;
}

int l_MapFindMin(lua_State* L)
{
	QueryRecord query;
	QueryFunction fn;
	// The function supplies the value to compare, so without one there is no minimum.
	if (!ReadQuery(L, *query, 1, fn) || !fn.Valid())
		return 0;
	query->m_callbackName = "eval";
	query->Enumerate();
	fn.Begin(query->m_callbackName);
	const std::vector<GameObject*>& results = query->m_results;
	for (size_t i = 0; i < results.size(); ++i) {
		if (!Listed(results[i]))
			continue;
		// Push and not Call, because the answer itself is needed as a number; it must be popped on
		// every path below.
		if (!fn.Push(results[i]))
			continue;
		if (fn.IsBreak()) {
			lua_pop(L, 1);
			break;
		}
		const bool number = lua_isnumber(L, -1);
		const int64_t value = QueryInt(L, -1);
		lua_pop(L, 1);
		// Answers that are no number leave the object out. On equal values the earlier object
		// stays: for 7, 3, 3 the second is returned.
		if (!number || (query->m_bestObject && value >= query->m_bestValue))
			continue;
		query->m_bestObject = results[i];
		query->m_bestValue = value;
	}
	int count = 0;
	PushObjectOrNothing(L, query->m_bestObject, count);
	if (count)
		lua_pushinteger(L, lua_Integer(query->m_bestValue)), ++count;
	return count;
}

int l_MapFilter(lua_State* L)
{
	std::vector<GameObject*> given;
	if (const char* error = LuaReadValue(L, 1, given)) {
		QueryReport(L, error);
		return 0;
	}
	// The reader takes any userdata under [true]: only live records are tested.
	size_t kept = 0;
	// Packs the live objects to the front in place; kept never passes the reading position, so no
	// entry is overwritten before it is read.
	for (GameObject* record : given)
		if (GameObject* object = LuaToLiveGameObject(record))
			given[kept++] = object;
	given.resize(kept);
	QueryRecord query;
	QueryFunction fn;
	if (ReadQuery(L, *query, 2, fn)) {
		query->TestList(given);
		RunFilter(*query, fn, false);
	}
	// When no query could be read, the record is as Reset left it and the array is empty.
	return LuaPushObjectArray(L, query->m_results);
}

// The end of a path searched from `from` to the nearest reachable of the
// destinations (the path runs end first); false when none was found.
bool SearchPathEnd(const MOR::Point& from, const std::vector<MOR::Point>& dests, MOR::Point& end)
{
	// The running path task is stopped first, as the search below uses the realm's pathfinder
	// directly.
	PathTask::StopAndWait();
	auto* pathfinder = g_Realm ? dynamic_cast<AStarPathfinder*>(g_Realm->m_pathfinder.get()) : nullptr;
	if (!pathfinder)
		return false;
	std::vector<MOR::Point> path;
	const uint32_t result = pathfinder->FindPath(from, dests, GetPathContext(0), 0, {0, 0, MOR::nInvalidZ}, 0, 0, 0,
												 nullptr, path, false);
	if (!(result & pfrFound) || path.empty())
		return false;
	end = path.front();
	return true;
}

int l_MapFindShortestPath(lua_State* L)
{
	QueryRecord query;
	QueryFunction fn;
	if (!ReadQuery(L, *query, 2, fn)) {
		lua_createtable(L, 0, 0);
		return 1;
	}
	if (query->m_areaKind != EQueryArea::Circle) {
		QueryReport(L, kErrShortestPathArea);
		return 0;
	}
	// The circle's centre is the start unless argument 1 gives another; a value that is no
	// position is reported and the centre stays.
	query->m_fromPoint = query->m_centre;
	ReadFromArgument(L, query->m_fromPoint, false);
	query->Enumerate();
	RunFilter(*query, fn, false);
	std::vector<MOR::Point> dests;
	std::vector<GameObject*> live;
	for (GameObject* object : query->m_results)
		if (Listed(object)) {
			// live and dests grow together, so the same index names an object and its position.
			live.push_back(object);
			dests.push_back(object->GetSurfacePos());
		}
	MOR::Point end;
	if (dests.empty() || !SearchPathEnd(query->m_fromPoint, dests, end))
		return 0;
	GameObject* best = nullptr;
	uint64_t bestDist2 = 0;
	// The search tells where the path ended but not which object it belongs to, so the object
	// whose position is nearest to that end is taken; on a tie the first one is.
	for (size_t i = 0; i < live.size(); ++i) {
		const uint64_t dist2 = end.Dist2(dests[i]);
		if (!best || dist2 < bestDist2)
			best = live[i], bestDist2 = dist2;
	}
	int count = 0;
	PushObjectOrNothing(L, best, count);
	return count;
}

// The action functions' worker: the query from start on. Without a function
// the action is applied inside the enumeration; with one, to the objects it
// accepted, and a failing call changes nothing.
int RunQueryAction(lua_State* L, int start, int kind, int64_t argument)
{
	QueryRecord query;
	QueryFunction fn;
	if (ReadQuery(L, *query, start, fn)) {
		if (fn.Valid()) {
			query->m_callbackName = "filter";
			query->Enumerate();
			// Failing calls reject here, unlike in the searches, so an error in the script never
			// leads to a changed object. The action starts only after the filter has seen the
			// whole list.
			RunFilter(*query, fn, true);
			const std::vector<GameObject*>& results = query->m_results;
			// An action may null entries further on, which the test in the loop then skips.
			for (size_t i = 0; i < results.size(); ++i)
				if (Listed(results[i]))
					query->ApplyAction(results[i], kind, argument);
		} else {
			// Must be set before Enumerate, which makes TestObject apply the action to each object
			// it accepts and not store it; the count is then the number of objects acted on.
			query->m_actionKind = kind;
			query->m_actionArg = argument;
			query->Enumerate();
		}
	}
	lua_pushinteger(L, lua_Integer(query->m_count));
	return 1;
}

int l_MapDelete(lua_State* L) { return RunQueryAction(L, 1, qaDestroy, 0); }

// (flags, query...): nothing is done, and nothing returned, without a flag.
int RunFlagAction(lua_State* L, int kind, bool gameFlags)
{
	if (lua_type(L, 1) != LUA_TNUMBER)
		QueryReport(L, gameFlags ? kErrGameFlags : kErrEnumFlags);
	int ok = 0;
	const lua_Integer value = lua_tointegerx(L, 1, &ok);
	// Enum flags keep only their low 32 bits, so 0x100000000 becomes 0 and is treated as no flag
	// at all.
	const uint64_t bits = gameFlags ? uint64_t(value) : uint32_t(uint64_t(value));
	if (!ok || bits == 0)
		return 0;
	return RunQueryAction(L, 2, kind, int64_t(bits));
}

int l_MapSetEnumFlags(lua_State* L) { return RunFlagAction(L, qaSetEnumFlags, false); }
int l_MapClearEnumFlags(lua_State* L) { return RunFlagAction(L, qaClearEnumFlags, false); }
int l_MapClearGameFlags(lua_State* L) { return RunFlagAction(L, qaClearGameFlags, true); }
int l_MapSetGameFlags(lua_State* L) { return RunFlagAction(L, qaSetGameFlags, true); }
int l_MapSetHierarchyEnumFlags(lua_State* L) { return RunFlagAction(L, qaSetHierarchyEnumFlags, false); }
int l_MapClearHierarchyEnumFlags(lua_State* L) { return RunFlagAction(L, qaClearHierarchyEnumFlags, false); }

int l_MapSetCollectionIndex(lua_State* L)
{
	if (lua_type(L, 1) != LUA_TNUMBER)
		QueryReport(L, kErrCollectionIndex);
	// Zero is a proper value here, as it takes objects out of their collection, so there is no
	// early return as for the flags.
	return RunQueryAction(L, 2, qaSetCollectionIndex, QueryInt(L, 1));
}

struct QueryFunctionRow {
	const char* name;
	lua_CFunction fn;
};
constexpr QueryFunctionRow kQueryFunctions[] = {
	{"MapGet", l_MapGet},
	{"MapGetFirst", l_MapGetFirst},
	{"MapCount", l_MapCount},
	{"MapForEach", l_MapForEach},
	{"MapFindNearest", l_MapFindNearest},
	{"MapFindMin", l_MapFindMin},
	{"MapFilter", l_MapFilter},
	{"MapFindShortestPath", l_MapFindShortestPath},
	{"MapDelete", l_MapDelete},
	{"MapSetEnumFlags", l_MapSetEnumFlags},
	{"MapClearEnumFlags", l_MapClearEnumFlags},
	{"MapClearGameFlags", l_MapClearGameFlags},
	{"MapSetGameFlags", l_MapSetGameFlags},
	{"MapSetHierarchyEnumFlags", l_MapSetHierarchyEnumFlags},
	{"MapClearHierarchyEnumFlags", l_MapClearHierarchyEnumFlags},
	{"MapSetCollectionIndex", l_MapSetCollectionIndex},
};

} // namespace

void RegisterLuaQuery(lua_State* L)
{
	// Room for the ten words, the globals table and ten copies per closure, with a few slots to
	// spare.
	if (!lua_checkstack(L, kQueryWordCount * 2 + 4))
		return;
	const int base = lua_gettop(L);
	for (const char* word : kQueryWords)
		lua_pushstring(L, word);
	lua_pushglobaltable(L);
	const int globals = lua_gettop(L);
	for (const QueryFunctionRow& row : kQueryFunctions) {
		// The k-th word becomes upvalue k, which is what ties the closures to EQueryWord.
		// lua_pushcclosure takes the copies off the stack again, so the originals serve every row.
		for (int k = 1; k <= kQueryWordCount; ++k)
			lua_pushvalue(L, base + k);
		lua_pushcclosure(L, row.fn, kQueryWordCount);
		lua_setfield(L, globals, row.name);
	}
	// Drops the words and the globals table. The closures hold the strings as upvalues, so they
	// are not collected and the address comparison in IsQueryWord keeps working.
	lua_settop(L, base);
}

namespace {
LuaModuleRegistration s_luaQueryRegistration("luaQuery", RegisterLuaQuery);
} // namespace

} // namespace VEX
