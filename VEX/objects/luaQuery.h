// Map object queries for scripts (module "luaQuery"): one parameter language
// that selects objects of the map by area, attachment, collection, class,
// flags, random share and an optional script filter, and sixteen global
// script functions built on it (MapGet, MapCount, MapForEach, MapDelete, the
// flag setters, ...).
//
// A parsed query lives in a LuaQuery record. One static record serves every
// query; a query started from a script callback of a running one gets a
// record of its own for the call. Every record is in the live list, so that
// an object destroyed or re-created by a callback is nulled or followed in
// every running query's results. Game thread only.
#pragma once
#include <cstdint>
#include <vector>

#include "MOR/core/crStrID.h"
#include "MOR/math/crPoint.h"
#include "VEX/objects/geEnumeration.h"
#include "lua.hpp"

namespace VEX {

class GameObject;

enum class EQueryArea : uint8_t { Map, Detached, Box, Circle, Segment, Everything, Hex };

// What the query applies to each object it selects (ApplyAction).
enum EQueryAction : int {
	qaNone = 0,
	qaDestroy = 1,
	qaSetGameFlags = 2,
	qaClearGameFlags = 3,
	qaSetEnumFlags = 4,
	qaClearEnumFlags = 5,
	qaSetHierarchyEnumFlags = 6,
	qaClearHierarchyEnumFlags = 7,
	qaSetCollectionIndex = 8,
};

class LuaQuery {
public:
	// Linked at the head of the live list; reserve: room for that many results.
	explicit LuaQuery(size_t reserve = 0);
	~LuaQuery();
	LuaQuery(const LuaQuery&) = delete;
	LuaQuery& operator=(const LuaQuery&) = delete;

	// Every field back to the state before a query is read; the vectors keep
	// their capacity.
	void Reset();
	// Reads the parameters from the argument at index on: the area, the
	// options, the classes, the flag masks and the random share, reporting
	// each bad one and going on with the next reader. Pushes the function
	// that follows them (a copy) or nil, and leaves index on the first
	// argument after it. False, reading and pushing nothing, for a call
	// without arguments or index 0. Keywords are matched against the
	// upvalues of the running script function.
	bool Read(lua_State* L, int& index);
	// Fills results and count from the map (with the exact pass of the
	// "object_circles" option), then shuffles when asked.
	void Enumerate();
	// The per-object test; always esContinue.
	EEnumerationStatus TestObject(GameObject* object);
	// The test of a given list instead of the map (MapFilter).
	void TestList(const std::vector<GameObject*>& objects);
	void ApplyAction(GameObject* object, int kind, int64_t argument);
	// Every live record's results: old becomes replacement (null: destroyed).
	static void OnObjectReplaced(GameObject* old, GameObject* replacement);

	std::vector<GameObject*> m_results; // entries may become null
	std::vector<uint16_t> m_subCollections; // sorted, unique
	int64_t m_bestValue = 0;
	uint32_t m_count = 0;
	GameObject* m_bestObject = nullptr;
	bool m_countOnly = false;
	bool m_singleClass = false;
	bool m_includeSubCollections = false;
	const char* m_callbackName = "filter";
	int m_attachedMode = 0;  // 1: not attached only, 2: attached only
	int m_collectedMode = 0; // 1: in no collection only, 2: in one only
	uint16_t m_collectionIndex = 0; // 4096: only m_subCollections counts
	MOR::Point m_fromPoint = MOR::InvalidPoint;
	LuaQuery* m_next = nullptr;
	int m_actionKind = qaNone;
	int64_t m_actionArg = 0;
	EQueryArea m_areaKind = EQueryArea::Map;
	uint32_t m_enumAll = 0;
	uint32_t m_enumAny = ~0u;
	uint64_t m_gameAll = 0;
	uint64_t m_gameAny = ~uint64_t(0);
	uint32_t m_classAll = 0;
	uint32_t m_classAny = ~0u;
	bool m_gameAllGiven = false, m_gameAnyGiven = false, m_classAllGiven = false, m_classAnyGiven = false;
	std::vector<MOR::StrID> m_classes;
	MOR::StrID m_singleClassName;
	lua_State* L = nullptr;
	MOR::Box m_box{};
	MOR::Point m_centre{};
	int32_t m_radius = 0;
	int32_t m_objectCircleRadius = 0;
	MOR::Point m_segmentStart{}, m_segmentEnd{};
	uint32_t m_randomThreshold = 0; // 16-bit fraction; 0: no random test
	uint64_t m_randomState = 0;
	bool m_shuffle = false;
	uint64_t m_shuffleState = 0;

private:
	void ReadArea(int& index);
	void ReadObjectCircles(int& index);
	void ReadOptions(int& index);
	bool ReadCollection(int& index);
	void ReadClasses(int& index);
	void ReadFlagMasks(int& index);
	void ReadRandom(int& index);
	bool PassesMasks(const GameObject* object) const;
	bool InExactArea(GameObject* object);

	// The map pass, the exact pass after it (each object's random share was
	// drawn in the map pass), or the test of a given list; the last two are
	// final tests.
	enum class EPass : uint8_t { Map, Exact, List };

	std::vector<GameObject*> m_candidates; // the map pass's results, during the exact pass
	bool m_collectionSeen = false;         // a second "collection" option is reported
	EPass m_pass = EPass::Map;
};

// Reads the class name at the stack index into classes when it names a
// class; argIndex is the argument named in the reports.
void LuaQueryReadClass(lua_State* L, int index, std::vector<MOR::StrID>& classes, int argIndex);

// The module's register function: the sixteen functions into the global
// table, each a closure over the ten keyword strings.
void RegisterLuaQuery(lua_State* L);

} // namespace VEX
