// The script table "editor", the locked collection and the helpers every
// brush shares.
#include "VEX/editor/EditorExports.h"

#include <algorithm>
#include <vector>

#include "MOR/core/crHash.h"
#include "MOR/grids/crComputeGrid.h"
#include "VEX/objects/geClass.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/objects/geMapEnum.h"
#include "VEX/objects/geObjectCollections.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaState.h"
#include "VEX/world/geTerrain.h"
#include "MOR/core/appRegistry.h"
#include "lua.hpp"

namespace EDIT {

namespace {

// Keeps the editor's selection lock, offers helpers to the brushes and fills the script tables.
// Setting a locked collection replaces the whole lock state, adding extends it, and
// CanSelectObject consults it for each query. The helpers turn a world box into height vertices,
// check a grid before its cells are used and report failures under the caller's function name. The
// lock is one static object without a mutex, so its users must stay on the game thread. The static
// object at the end hands over RegisterEditorExports during static initialization.
constexpr char kCollectionRange[] = "index >= 0 && index <= GAMEOBJECT_MAX_COLLECTION_INDEX";

// The lock: the locked collection and the collections that count as inside
// it besides itself (its sub-collections when it was locked, then what the
// scripts add), in the order they came, duplicates kept.
struct CollectionLock {
	uint16_t locked = 0;
	std::vector<uint16_t> inside;
};
CollectionLock& Lock()
{
	static CollectionLock lock;
	return lock;
}

// A collection index argument read without a type check (anything else
// reads as 0); false, reported, when it is outside 0..4095.
bool ReadCollectionIndex(lua_State* L, const char* name, uint16_t& index)
{
	lua_Integer n = 0;
	VEX::LuaToIntegerIfNumber(L, 1, n);
	// The cast turns a negative index into a huge value, so one comparison rejects both ends: -1
	// becomes 2^64 - 1.
	if (uint64_t(n) > VEX::GameObjectMaxCollectionIndex) {
		Report(L, name, kCollectionRange);
		return false;
	}
	index = uint16_t(n);
	return true;
}

} // namespace

uint32_t GetLockedCollectionIdx() { return Lock().locked; }

// The object must not be null. Visibility and class are tested first, so they exclude an object
// even when nothing is locked.
bool CanSelectObject(const VEX::GameObject* object)
{
	if (!(object->m_enumFlags & VEX::efVisible))
		return false;
	if (const VEX::CStaticClass* cls = object->GetStaticClass())
		if (cls->m_classFlags & (VEX::cfCodeRenderable | VEX::cfGrass))
			return false;
	const CollectionLock& lock = Lock();
	if (lock.locked == 0)
		return true;
	const uint32_t c = object->GetCollectionIndex();
	// Must come before the search: scripts may add index 0 to the list, which would otherwise
	// admit objects that are in no collection.
	if (c == 0)
		return false;
	return c == lock.locked || std::find(lock.inside.begin(), lock.inside.end(), c) != lock.inside.end();
}

// An index out of range returns nil and leaves the previous lock intact; success returns nothing.
// Index 0 unlocks.
int l_EditSetLockedCollection(lua_State* L)
{
	uint16_t index;
	if (!ReadCollectionIndex(L, "EDIT::l_EditSetLockedCollection", index)) {
		lua_pushnil(L);
		return 1;
	}
	CollectionLock& lock = Lock();
	lock.locked = index;
	// Locking again, even the same collection, drops whatever scripts had added.
	lock.inside.clear();
	if (index != 0) {
		std::vector<uint32_t> below;
		lua_getglobal(L, "Collections");
		VEX::CollectSubCollections(L, index, below, -1);
		lua_pop(L, 1);
		for (const uint32_t c : below)
			lock.inside.push_back(uint16_t(c));
	}
	return 0;
}

// While nothing is locked an added index has no effect, and the next call that sets the lock
// clears it.
int l_EditAddToLockedCollection(lua_State* L)
{
	uint16_t index;
	if (!ReadCollectionIndex(L, "EDIT::l_EditAddToLockedCollection", index)) {
		lua_pushnil(L);
		return 1;
	}
	Lock().inside.push_back(index);
	return 0;
}

int l_EditGetLockedCollection(lua_State* L)
{
	lua_pushnumber(L, lua_Number(Lock().locked));
	return 1;
}

int l_CanSelect(lua_State* L)
{
	VEX::GameObject* object = nullptr;
	VEX::LuaArgsStatus status;
	VEX::LuaCheckArgs(status, L, object);
	if (!status.ok) {
		VEX::LuaReportArgs(L, "EDIT::l_CanSelect", status);
		lua_pushboolean(L, false);
		return 1;
	}
	lua_pushboolean(L, CanSelectObject(object));
	return 1;
}

// --- Shared by the brushes ------------------------------------------------------

VertexRect HeightRectOf(const VEX::Terrain& terrain, const MOR::Box* box)
{
	if (!box)
		return {0, 0, terrain.m_width, terrain.m_height};
	// With cells of 600 units, x from 1300 to 2500 gives x0 = 2 and x1 = 4, so columns 2 and 3.
	const auto vertex = [](int32_t v) { return v / VEX::Terrain::kCellSize; };
	// Each bound is clamped on one side only, so a box off the map gives x0 >= x1 or y0 >= y1.
	// Loop with a less-than test and do not trust the difference as a size.
	return {std::max(vertex(box->min.x), 0), std::max(vertex(box->min.y), 0),
			std::min(vertex(box->max.x), terrain.m_width), std::min(vertex(box->max.y), terrain.m_height)};
}

float* MapSizedFloatCells(MOR::Grid* grid, const VEX::Terrain& terrain, bool mask, const char*& error)
{
	// The cast at the end is unchecked, so this test is what guarantees that the cells are floats.
	// error is written only on failure.
	if (grid->GetPersistID() != MOR::ComputeGrid<float>::PersistID) {
		error = mask ? kMaskNotFloat : kGridNotFloat;
		return nullptr;
	}
	if (grid->m_width != terrain.m_width || grid->m_height != terrain.m_height) {
		error = mask ? kMaskNotMapSize : kGridNotMapSize;
		return nullptr;
	}
	return static_cast<float*>(grid->GetData());
}

const char* LuaReadArg(lua_State* L, int index, FloatArg& out) { return VEX::LuaReadValue(L, index, out.value); }

// A null result has already been reported, so callers just return their own failure value.
VEX::Terrain* RealmTerrain(lua_State* L, const char* name)
{
	if (!VEX::g_Realm) {
		Report(L, name, kNoRealm);
		return nullptr;
	}
	VEX::Terrain* terrain = VEX::GetTerrain();
	if (!terrain)
		Report(L, name, kNoTerrain);
	return terrain;
}

uint32_t CellHash(int32_t x, int32_t y)
{
	// Cell (2, 3) gives 2 * 10 + 9 = 29. Different cells can share a key and hence a hash: (3, 0)
	// and (0, 7) both give 21.
	const uint32_t k = uint32_t(x) * (uint32_t(y) + 7u) + 3u * uint32_t(y);
	// Splitting by shifts fixes the byte order, so the hash is the same on any host.
	const uint8_t bytes[4] = {uint8_t(k), uint8_t(k >> 8), uint8_t(k >> 16), uint8_t(k >> 24)};
	return MOR::HashXXH32(bytes, sizeof bytes);
}

void ResetObjectsZ(const MOR::Box& box)
{
	VEX::MapEnumBox(
		box,
		[](VEX::GameObject* object) {
			object->SetGameFlags(VEX::gofDirtyTransform);
			// Objects off the terrain or without a valid position keep their stored z and are only
			// marked dirty.
			if ((object->m_gameFlags & VEX::gofOnTerrain) && !(object->GetPos() == VEX::ptInvalidPos))
				object->SetStoredZ(MOR::nInvalidZ);
			return VEX::esContinue;
		},
		0, 0);
}

void Report(lua_State* L, const char* name, const char* message) { VEX::LuaReportArgError(L, name, message, 1); }

// Returns the count of pushed values, so a script function can return this call directly.
int ReportFalse(lua_State* L, const char* name, const char* message)
{
	Report(L, name, message);
	lua_pushboolean(L, false);
	return 1;
}

// --- Registration ---------------------------------------------------------------

namespace {

// There is no null terminator row; the registration loop relies on the array's size. Script names
// may differ from the C++ ones, as DrawMaskSegment does.
const luaL_Reg kEditorFunctions[] = {
	{"SetLockedCollectionIdx", l_EditSetLockedCollection},
	{"AddToLockedCollectionIdx", l_EditAddToLockedCollection},
	{"GetLockedCollectionIdx", l_EditGetLockedCollection},
	{"CanSelect", l_CanSelect},
	{"StoreOriginalHeightGrid", l_StoreOriginalHeightGrid},
	{"ClearOriginalHeightGrid", l_ClearOriginalHeightGrid},
	{"CopyFromOriginalHeight", l_CopyFromOriginalHeight},
	{"GetOriginalHeight", l_GetOriginalHeight},
	{"AddToHeight", l_AddToHeight},
	{"SetHeightWithMask", l_SetHeightWithMask},
	{"ClampHeightToLevels", l_ClampHeightToLevels},
	{"ClampHeightToWalkables", l_ClampHeightToWalkables},
	{"DrawMaskSegment", l_DrawSegment},
	{"GetSegmentBoundingBox", l_GetSegmentBoundingBox},
	{"UpdateObjectsZ", l_UpdateObjectsZ},
	{"SetPassableCircle", l_SetPassableCircle},
	{"SetImpassableCircle", l_SetImpassableCircle},
	{"SetPassableBox", l_SetPassableBox},
	{"SetImpassableBox", l_SetImpassableBox},
	{"SetGrassDensityInSegment", l_SetGrassDensityInSegment},
	{"SetColorizationInSegment", l_SetColorizationInSegment},
	{"ApplyZBrushToGrid", l_ApplyZBrushToGrid},
	{"SetTerrainTypeInSegment", l_SetTerrainTypeInSegment},
	{"GetGridNames", l_GetGridNames},
	{"GetGrid", l_GetGrid},
	{"SetGrid", l_SetGrid},
	{"GetGridRef", l_GetGridRef},
	{"GridSelectionOp", l_GridSelectionOp},
	{"SetGridSegment", l_SetGridSegment},
	{"GetUniqueGridValues", l_GetUniqueGridValues},
	{"GetGridDifference", l_GetGridDifference},
	{"GetNonZeroInvalidationBoxes", l_GetNonZeroInvalidationBoxes},
};

} // namespace

void RegisterEditorExports(lua_State* L)
{
	VEX::LuaGetGlobalTable(L, "editor");
	for (const luaL_Reg& row : kEditorFunctions) {
		lua_pushcfunction(L, row.func);
		// The function just pushed is at -1, so the table is at -2; setfield pops the function and
		// leaves the table on top for the next row.
		lua_setfield(L, -2, row.name);
	}
	lua_pushinteger(L, 8);
	lua_setfield(L, -2, "ZBrushParamsCount");
	lua_pushinteger(L, 256);
	lua_setfield(L, -2, "ZBrushDistortSize");
	lua_pop(L, 1);
	VEX::LuaGetGlobalTable(L, "async");
	lua_pushcfunction(L, l_AsyncBlurGrid);
	lua_setfield(L, -2, "AsyncBlurGrid");
	lua_pop(L, 1);
}

namespace {
VEX::LuaModuleRegistration s_editorExportsRegistration("VEX.EditorExports", RegisterEditorExports);
}

} // namespace EDIT
