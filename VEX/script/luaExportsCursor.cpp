// The engine's script functions about what lies under the cursor: the
// terrain points the frame stores for the mouse and the screen centre, the
// terrain point of any pixel, the object and the surface point the pixel's
// ray meets, a fan of rays near the cursor, the debugging rebuild of one pass
// cell; and what precise selection published, and the cycling through the
// objects stacked under a pixel.
#include <algorithm>
#include <string_view>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "BT/cameras/btCursorPick.h"
#include "BT/cameras/btPreciseSelection.h"
#include "BT/frame/btRenderEngine.h"
#include "VEX/collision/geObstacleCollision.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/objects/geMap.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectCollections.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaExports.h"
#include "VEX/script/luaExportsGeometry.h"
#include "VEX/script/luaGameValues.h"
#include "VEX/script/luaPushArray.h"
#include "VEX/values/luaValueTypes.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geTerrain.h"
#include "VEX/world/geViews.h"
#include "lua.hpp"

namespace VEX {

using MOR::Point;

namespace {

constexpr char kGetTerrainCursorXYName[] = "VEX::l_GetTerrainCursorPointXY";
constexpr char kGetCursorObjSelName[] = "VEX::l_GetCursorObjSel";
constexpr char kGetSurfaceCursorFanPtName[] = "VEX::l_GetSurfaceCursorFanPt";
constexpr char kDebugSetBlockPassPosName[] = "VEX::l_DebugSetBlockPassPos";
constexpr char kErrCursorNoController[] = "VEX::g_pGame->GetFrameController()";
constexpr char kErrNextObjectArgs[] = "GetNextObjectAtScreenPos - arguments mismatch!";

constexpr Point kCursorNoPoint{0, 0, MOR::nInvalidZ};
// The limit of an object hit when the ray meets no terrain.
constexpr float kCursorNoTerrainLimit2 = 1e21f;

// The loaded map's terrain: null without a map, a realm or a terrain.
const Terrain* CursorMapTerrain()
{
	return MapGridExists() && g_Realm && g_Realm->m_terrain ? g_Realm->m_terrain.get() : nullptr;
}

// A stored point with a border: a non-zero border keeps x and y that far
// inside the map and drops the height.
Point CursorWithBorder(Point p, int32_t border, const Terrain& terrain)
{
	if (border == 0)
		return p;
	p.y = p.y < border ? border : std::min(p.y, terrain.m_worldHeight - border);
	p.x = p.x < border ? border : std::min(p.x, terrain.m_worldWidth - border);
	p.z = MOR::nInvalidZ;
	return p;
}

// The record's fields as one frame left them.
struct CursorSnapshot {
	Point cursor, centre, eye;
	MOR::Pointf right;
};
bool ReadCursorSnapshot(CursorSnapshot& out)
{
	ViewSet* set = g_ViewSet;
	if (!set)
		return false;
	BT::CursorPick& pick = set->m_cursorPick;
	std::lock_guard<std::mutex> guard(pick.m_cursorLock);
	out = {pick.m_cursorPos, pick.m_centerPos, pick.m_eye, {pick.m_right[0], pick.m_right[1], pick.m_right[2]}};
	return true;
}

// The current view's placement and camera, copied while no frame moves
// them; false without a view set or an active controller.
bool CopyCurrentView(MOR::Transform& placement, BT::TCamera& camera)
{
	ViewSet* set = g_ViewSet;
	if (!set)
		return false;
	std::lock_guard<std::recursive_mutex> guard(g_CameraLock);
	const TView& view = set->View(-1);
	if (!view.m_controller)
		return false;
	placement = view.m_transform;
	camera = view.m_camera;
	return true;
}

int PushCursorPoint(lua_State* L, const Point& p)
{
	LuaPushPoint(L, p);
	return 1;
}

int PushObjectOrNil(lua_State* L, GameObject* object)
{
	if (object && object->IsAlive())
		PushCObject(L, object);
	else
		lua_pushnil(L);
	return 1;
}

// GetTerrainCursor and GetTerrainGamepadCursor: a stored point with the
// border of argument 1, which reads as 0 when it is no number.
int PushStoredCursor(lua_State* L, Point CursorSnapshot::*field)
{
	int32_t border = 0;
	if (lua_gettop(L) >= 1 && LuaReadArg(L, 1, border))
		border = 0;
	const Terrain* terrain = CursorMapTerrain();
	CursorSnapshot snapshot;
	if (!terrain || !ReadCursorSnapshot(snapshot))
		return 0;
	return PushCursorPoint(L, CursorWithBorder(snapshot.*field, border, *terrain));
}

// The pixel of argument 1 when it is a point, else the mouse position.
Point CursorPixelArg(lua_State* L)
{
	if (const Point* p = LuaToPoint(L, 1))
		return *p;
	return GetCursorClientPos();
}

int PushObjectUnderCursor(lua_State* L, uint32_t mask)
{
	const Point pixel = CursorPixelArg(L);
	if (pixel.x == 0 && pixel.y == 0) {
		lua_pushnil(L);
		return 1;
	}
	return PushObjectOrNil(L, BT::GetCursorObject(pixel.x, pixel.y, mask));
}

// A true script global "ChangingMap" silences the selection functions.
bool IsChangingMap(lua_State* L)
{
	lua_getglobal(L, "ChangingMap");
	const bool changing = lua_toboolean(L, -1);
	lua_pop(L, 1);
	return changing;
}

// GetNextObjectAtScreenPos's reading of its arguments.
struct NextObjectArgs {
	Point pixel{0, 0, MOR::nInvalidZ};
	LuaFunction filter;
	bool hasFilter = false;
	bool topmost = false;
	bool collection = false;
	GameObject* current = nullptr;
};

// Whether the argument reads as text; notes the two known options.
bool ReadNextObjectOption(lua_State* L, int index, NextObjectArgs& args)
{
	if (lua_type(L, index) == LUA_TNUMBER)
		return true; // text, but never an option
	LuaText text;
	if (LuaReadArg(L, index, text))
		return false;
	const std::string_view option(text.text, text.length);
	if (option == "topmost")
		args.topmost = true;
	else if (option == "collection")
		args.collection = true;
	return true;
}

// Reports the mismatch when the arguments are not all accounted for.
NextObjectArgs ReadNextObjectArgs(lua_State* L)
{
	NextObjectArgs args;
	const int n = lua_gettop(L);
	int i = 1;
	if (const Point* p = i <= n ? LuaToPoint(L, i) : nullptr)
		args.pixel = *p, ++i;
	else
		args.pixel = GetCursorClientPos();
	if (i <= n && !LuaReadValue(L, i, args.filter))
		args.hasFilter = true, ++i;
	while (i <= n && ReadNextObjectOption(L, i, args))
		++i;
	if (i <= n) {
		if (GameObject* object = LuaToLiveGameObject(LuaToCObject(L, i)))
			args.current = object, ++i;
	}
	if (i <= n)
		LuaReportError(L, kErrNextObjectArgs, 1);
	return args;
}

// A hit object as the cycling sees it: its topmost parent in topmost mode;
// in collection mode, after the filter, its root collection's object when
// the table "Collections" holds a live one. Null when the filter drops it.
GameObject* ResolveNextObject(lua_State* L, GameObject* object, const NextObjectArgs& args, bool withFilter)
{
	if (args.topmost) {
		while (!(object->m_enumFlags & efRoot)) {
			GameObject* parent = object->GetParent();
			if (!parent)
				break;
			object = parent;
		}
	}
	if (!args.collection)
		return object;
	if (withFilter && args.hasFilter) {
		LuaBoolOrName passed;
		const int n = args.filter.PushWithObject(object);
		if (!args.filter.CallAndReadResults(n, passed) || !passed.value)
			return nullptr;
	}
	if (const uint32_t root = GetRootCollectionIdx(object)) {
		GameObject* collection = nullptr;
		if (lua_getglobal(L, "Collections") == LUA_TTABLE) {
			lua_rawgeti(L, -1, lua_Integer(root));
			collection = LuaToLiveGameObject(LuaToCObject(L, -1));
			lua_pop(L, 1);
		}
		lua_pop(L, 1);
		if (collection)
			return collection;
	}
	return object;
}

bool PassesNextObjectFilter(const NextObjectArgs& args, GameObject* object)
{
	LuaBoolOrName passed;
	const int n = args.filter.PushWithObject(object);
	return args.filter.CallAndReadResults(n, passed) && passed.value;
}

} // namespace

// --- Terrain points -----------------------------------------------------------------------

int l_GetTerrainCursor(lua_State* L) { return PushStoredCursor(L, &CursorSnapshot::cursor); }

int l_GetTerrainGamepadCursor(lua_State* L) { return PushStoredCursor(L, &CursorSnapshot::centre); }

int l_GetTerrainCursorXY(lua_State* L)
{
	LuaArgsStatus status;
	Point pixel{0, 0, MOR::nInvalidZ};
	int32_t border = 0;
	if (lua_type(L, 1) == LUA_TNUMBER)
		LuaReadArgRange<1>(L, status, 3, 2, pixel.x, pixel.y, border);
	else
		LuaReadArgRange<1>(L, status, 2, 1, pixel, border);
	if (!status.ok) {
		LuaReportArgError(L, kGetTerrainCursorXYName, status.Text(), 1);
		return PushCursorPoint(L, kCursorNoPoint);
	}
	MOR::Transform placement;
	BT::TCamera camera;
	if (!CopyCurrentView(placement, camera)) {
		LuaReportArgError(L, kGetTerrainCursorXYName, kErrCursorNoController, 1);
		return PushCursorPoint(L, kCursorNoPoint);
	}
	const Terrain* terrain = CursorMapTerrain();
	if (!terrain)
		return 0;
	const Point p = BT::ScreenToTerrainPos(pixel.x, pixel.y, &placement, &camera);
	return PushCursorPoint(L, CursorWithBorder(p, border, *terrain));
}

int l_PauseTerrainCursorUpdate(lua_State*)
{
	// The frame reads the flag under the camera lock.
	if (ViewSet* set = g_ViewSet) {
		std::lock_guard<std::recursive_mutex> guard(g_CameraLock);
		set->m_cursorPick.m_frozen = 1;
	}
	return 0;
}

int l_ResumeTerrainCursorUpdate(lua_State*)
{
	if (ViewSet* set = g_ViewSet) {
		std::lock_guard<std::recursive_mutex> guard(g_CameraLock);
		set->m_cursorPick.m_frozen = 0;
	}
	return 0;
}

// --- Objects and surfaces under the cursor -----------------------------------------------

int l_GetClosestSurfHitPoint(lua_State* L)
{
	const bool skipTerrain = lua_gettop(L) == 1 && lua_toboolean(L, 1);
	const Point mouse = GetCursorClientPos();
	Point hit = kCursorNoPoint;
	BT::GetCursorObject(mouse.x, mouse.y, efVisible, &hit, nullptr, nullptr, false, skipTerrain);
	return PushCursorPoint(L, hit);
}

int l_GetClosestWalkSurfHitPoint(lua_State* L)
{
	const Point mouse = GetCursorClientPos();
	Point hit = kCursorNoPoint;
	BT::GetCursorObject(mouse.x, mouse.y, efWalkable | efVisible, &hit);
	return PushCursorPoint(L, hit);
}

int l_GetSurfaceCursorFanPt(lua_State* L)
{
	int32_t count = 0, angle = 0;
	const char* error = lua_gettop(L) < 2 ? ErrInvalidArgCount : LuaReadArg(L, 1, count);
	if (!error)
		error = LuaReadArg(L, 2, angle);
	if (error) {
		LuaReportArgError(L, kGetSurfaceCursorFanPtName, error, 1);
		return PushCursorPoint(L, kCursorNoPoint);
	}
	CursorSnapshot snapshot;
	if (!CursorMapTerrain() || !ReadCursorSnapshot(snapshot))
		return PushCursorPoint(L, kCursorNoPoint);
	std::vector<GameObject*> candidates;
	BT::CollectCursorCandidates(snapshot.cursor, efCollision | efVisible, candidates);
	const Point& eye = snapshot.eye;
	const Point& cursor = snapshot.cursor;
	const Point direction{cursor.x - eye.x, cursor.y - eye.y,
		eye.IsValidZ() && cursor.IsValidZ() ? cursor.z - eye.z : MOR::nInvalidZ};
	const BT::CursorFan fan{eye, direction, snapshot.right, count, angle};
	return PushCursorPoint(L, BT::CursorFanPoint(fan, candidates));
}

int l_GetTerrainCursorObj(lua_State* L) { return PushObjectUnderCursor(L, efVisible); }

int l_GetTerrainCursorObjSel(lua_State* L) { return PushObjectUnderCursor(L, efSelectable | efVisible); }

int l_GetCursorObjSel(lua_State* L)
{
	LuaArgsStatus status;
	Point pixel;
	std::vector<GameObject*> objects;
	bool precise = false;
	const int count = status.Begin(L, 3, 2);
	const char* error = count < 2 ? ErrInvalidArgCount : LuaReadArg(L, 1, pixel);
	if (!error)
		error = LuaReadValue(L, 2, objects);
	if (!error && count >= 3)
		error = LuaReadArg(L, 3, precise);
	if (error)
		return LuaFailNil(L, kGetCursorObjSelName, error);

	MOR::Transform placement;
	BT::TCamera camera;
	const Terrain* terrain = GetTerrain();
	if (!BT::g_RenderEngine.load(std::memory_order_acquire) || !CopyCurrentView(placement, camera)) {
		lua_pushnil(L);
		return 1;
	}
	Point ray;
	BT::ScreenToTerrainPos(pixel.x, pixel.y, &placement, &camera, &ray);
	CursorSnapshot snapshot;
	ReadCursorSnapshot(snapshot);
	const Point eye = snapshot.eye;
	float limit2 = kCursorNoTerrainLimit2;
	MOR::Pointf cut;
	const MOR::Pointf eyeF{float(eye.x), float(eye.y), float(eye.z)}, rayF{float(ray.x), float(ray.y), float(ray.z)};
	if (terrain && Terrain::IntersectRay(cut, *terrain, eyeF, rayF, terrain->m_worldWidth, terrain->m_worldHeight)) {
		const double dx = cut.x - eyeF.x, dy = cut.y - eyeF.y, dz = cut.z - eyeF.z;
		limit2 = float(dx * dx + dy * dy + dz * dz);
	}
	GameObject* best = nullptr;
	uint64_t bestDistance2 = 999999999999999ull;
	for (GameObject* object : objects) {
		Point at;
		if (!object || !object->IsAlive() || !object->TestRay(eye, ray, at, precise, &limit2))
			continue;
		const uint64_t d2 = eye.Dist2(at);
		if (d2 < bestDistance2)
			best = object, bestDistance2 = d2;
	}
	return PushObjectOrNil(L, best);
}

int l_DebugSetBlockPassPos(lua_State* L)
{
	if (lua_gettop(L) != 1)
		return 0;
	Point p;
	if (const char* error = LuaReadArg(L, 1, p)) {
		LuaReportArgError(L, kDebugSetBlockPassPosName, error, 1);
		lua_pushinteger(L, 0);
		return 1;
	}
	Realm* realm = g_Realm;
	if (!realm || !CursorMapTerrain())
		return 0;
	realm->SuspendPassEdits(nullptr);
	const MOR::Box& playable = g_PlayableBox;
	if (p.x < playable.min.x || p.x >= playable.max.x || p.y < playable.min.y || p.y >= playable.max.y)
		return 0;
	const int32_t x0 = g_PassOrigin + (p.x - g_PassOrigin) / 600 * 600;
	const int32_t y0 = g_PassOrigin + (p.y - g_PassOrigin) / 600 * 600;
	realm->RebuildGrids({{x0, y0, MOR::nInvalidZ}, {x0 + 600, y0 + 600, MOR::nInvalidZ}}, -1, false);
	return 0;
}

// --- Precise selection and cycling -----------------------------------------------------

int l_GetPreciseCursorObj(lua_State* L)
{
	if (IsChangingMap(L))
		return 0;
	GameObject* selected[2];
	BT::GetPreciseSelection(selected);
	PushObjectOrNil(L, selected[0]);
	PushObjectOrNil(L, selected[1]);
	return 2;
}

int l_GetPreciseCursorObjsArea(lua_State* L)
{
	if (IsChangingMap(L))
		return 0;
	for (int32_t slot = 0; slot < 2; ++slot) {
		const BT::PreciseSelectionArea area = BT::GetPreciseSelectionArea(slot);
		std::vector<GameObject*> objects;
		std::vector<int32_t> distances, counts;
		const size_t n = std::min({area.m_objects.size(), area.m_distances.size(), area.m_pixelCounts.size()});
		for (size_t i = 0; i < n; ++i) {
			if (!area.m_objects[i] || !area.m_objects[i]->IsAlive())
				continue;
			objects.push_back(area.m_objects[i]);
			distances.push_back(area.m_distances[i]);
			counts.push_back(area.m_pixelCounts[i]);
		}
		LuaPushObjectArray(L, objects);
		LuaPushIntArray(L, distances);
		LuaPushIntArray(L, counts);
	}
	return 6;
}

int l_GetNextObjectAtScreenPos(lua_State* L)
{
	if (IsChangingMap(L))
		return 0;
	const NextObjectArgs args = ReadNextObjectArgs(L);
	std::vector<GameObject*> hits;
	std::vector<int64_t> distances2;
	BT::GetCursorObject(args.pixel.x, args.pixel.y, efVisible, nullptr, &hits, &distances2, true, false);

	// Each resolved object once, at the smallest distance of its hits, in
	// the order first seen so that equal distances keep a fixed order.
	std::vector<std::pair<GameObject*, int64_t>> found;
	std::unordered_map<GameObject*, size_t> at;
	for (size_t i = 0; i < hits.size(); ++i) {
		GameObject* object = ResolveNextObject(L, hits[i], args, true);
		if (!object)
			continue;
		const auto [it, added] = at.emplace(object, found.size());
		if (added)
			found.emplace_back(object, distances2[i]);
		else
			found[it->second].second = std::min(found[it->second].second, distances2[i]);
	}
	std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
	if (!args.collection && args.hasFilter)
		std::erase_if(found, [&](const auto& entry) { return !PassesNextObjectFilter(args, entry.first); });
	if (found.empty())
		return 0;
	size_t next = 0;
	if (args.current) {
		GameObject* current = ResolveNextObject(L, args.current, args, false);
		for (size_t i = 0; i + 1 < found.size(); ++i)
			if (found[i].first == current) {
				next = i + 1;
				break;
			}
	}
	PushCObject(L, found[next].first);
	return 1;
}

} // namespace VEX
