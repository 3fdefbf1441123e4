/*
 * Turns a client pixel into a point on the map and finds the game object under it. The pixel's ray
 * is cast onto the walkable surfaces, then falls back to the map's border and at last to its
 * ceiling or sides. The object pick gathers candidates along the track from the eye to that point
 * and ray-tests them. UpdateCursorPick stores each frame's points and eye under m_cursorLock, and
 * GetCursorObject reads that eye back. Where both locks are held together, g_CameraLock is taken
 * first. Map points are millimetres, view transforms metres.
 */
#include "BT/cameras/btCursorPick.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "BT/cameras/btCamera.h"
#include "BT/frame/btRenderEngine.h"
#include "MOR/math/crIntMath.h"
#include "MOR/math/crTrig.h"
#include "VEX/input/appWindow.h"
#include "VEX/objects/geClass.h"
#include "VEX/objects/geMapEnum.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectSurfaces.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/script/luaState.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geTerrain.h"
#include "VEX/world/geWalkable.h"
#include "MOR/core/appConfig.h"
#include "VEX/world/geViews.h"
#include "lua.hpp"

namespace BT {

VEX::LuaInt SelectionEnumRadius("const.SelectionEnumRadius", 5000);

namespace {

// The map's ceiling for the last fallback of a ray that leaves the map.
constexpr double kCursorPickCeiling = 131.07; // metres
// A candidate list big enough that enumeration never grows it.
constexpr size_t kCursorPickCandidates = 2048;
// The limit of an object hit that the terrain does not cut.
constexpr float kCursorPickNoLimit2 = 1e21f;

MOR::Pointf CursorPickAxis(const MOR::Transform& t, int row)
{
	return {t.m_rotation[row][0], t.m_rotation[row][1], t.m_rotation[row][2]};
}

// A view placed far off the map (a damaged saved game can hold one) picks
// points beyond the int32 range: they saturate.
int32_t CursorPickUnits(double metres) { return MOR::SaturateTrunc(metres * 1000 + 0.1); }

MOR::Point CursorPickToUnits(const MOR::Pointf& metres)
{
	return {CursorPickUnits(metres.x), CursorPickUnits(metres.y), CursorPickUnits(metres.z)};
}

int32_t CursorPickRound(double v) { return MOR::SaturateTrunc(std::round(v)); }

// Picks keep only the x and y of what they hit and look the height up here, so cast hits and
// fallback points get their z in the same way.
MOR::Point CursorPickOnSurface(int32_t x, int32_t y)
{
	MOR::Point p{x, y, MOR::nInvalidZ};
	p.z = VEX::GetWalkableSurfaceZ(p);
	return p;
}

// Where the line from the eye along ground direction u leaves the map: the
// border point whose pixel lies nearest to (x, y); false when none is ahead
// of the eye and in front of the camera.
bool CursorPickBorderPoint(int32_t x, int32_t y, const MOR::Pointf& eye, double ux, double uy, int32_t W, int32_t H,
	const TCamera& camera, MOR::Point& result)
{
	// Far beyond the map along the ground track; scaling the two axes by the
	// map's width and height apart would bend the line off the track on a
	// map that is not square.
	const double reach = 2.0 * std::max(W, H);
	const double fx = eye.x + reach * ux, fy = eye.y + reach * uy;
	// The first corner is repeated at the end so that each edge runs from one entry to the next
	// without wrapping the index.
	const double corners[5][2] = {{0, 0}, {double(W), 0}, {double(W), double(H)}, {0, double(H)}, {0, 0}};
	bool found = false;
	int64_t best = 0;
	for (int edge = 0; edge < 4; ++edge) {
		const double ax = corners[edge][0], ay = corners[edge][1];
		const double ex = corners[edge + 1][0] - ax, ey = corners[edge + 1][1] - ay;
		const double lx = fx - eye.x, ly = fy - eye.y;
		const double det = lx * ey - ly * ex;
		if (det == 0)
			continue;
		// eye + s * l = a + t * e
		const double s = ((ax - eye.x) * ey - (ay - eye.y) * ex) / det;
		// On a map of 1000 by 1000 with the eye at (500, 500) and u = (1, 0), the edge at x = 1000
		// gives det = 2000000, s = 0.25 and t = 0.5, so the track leaves at (1000, 500). A
		// negative s lies behind the eye, and a t outside 0 to 1 misses the edge.
		const double t = ((ax - eye.x) * ly - (ay - eye.y) * lx) / det;
		if (s < 0 || t < 0 || t > 1)
			continue;
		const MOR::Point p = CursorPickOnSurface(CursorPickRound(eye.x + s * lx), CursorPickRound(eye.y + s * ly));
		MOR::Point pixel;
		if (!camera.GameToScreen(p, pixel, false))
			continue;
		// An eye outside the map can have two crossings ahead of it, so the choice goes by
		// distance on the screen, not on the ground.
		const int64_t dx = int64_t(pixel.x) - x, dy = int64_t(pixel.y) - y;
		const int64_t score = dx * dx + dy * dy;
		if (!found || score < best) {
			found = true;
			best = score;
			result = p;
		}
	}
	return found;
}

// The nearest point ahead of the camera where the line from the eye along
// the forward axis meets the map's ceiling or one of its sides (metres).
bool CursorPickBoundingPlanes(const MOR::Pointf& eye, const MOR::Pointf& forward, int32_t W, int32_t H, MOR::Point& result)
{
	// The eye is in metres here, unlike in CursorPickBorderPoint, so the map size is converted to
	// match. There is no floor among the planes: from below the ceiling, a line straight down
	// meets none of them and the function returns false.
	const double w = W * 0.001, h = H * 0.001;
	const struct {
		double point[3], normal[3];
	} planes[] = {
		{{0, 0, kCursorPickCeiling}, {0, 0, -1}}, {{0, 0, 0}, {0, 1, 0}}, {{w, 0, 0}, {-1, 0, 0}},
		{{0, h, 0}, {0, -1, 0}}, {{0, 0, 0}, {1, 0, 0}},
	};
	const double e[3] = {eye.x, eye.y, eye.z}, d[3] = {forward.x, forward.y, forward.z};
	double bestT = std::numeric_limits<double>::infinity();
	for (const auto& plane : planes) {
		const double* n = plane.normal;
		const double denom = n[0] * d[0] + n[1] * d[1] + n[2] * d[2];
		// A parallel line meets its plane only at infinity.
		if (std::fabs(denom) < 0.0001)
			continue;
		// With the eye at height 31.07 and a forward z of 0.5, the ceiling gives (100 * -1) / -0.5
		// = 200 metres.
		const double t = ((plane.point[0] - e[0]) * n[0] + (plane.point[1] - e[1]) * n[1] + (plane.point[2] - e[2]) * n[2]) / denom;
		if (t > 0 && t < bestT)
			bestT = t;
	}
	if (!std::isfinite(bestT))
		return false;
	result = CursorPickOnSurface(CursorPickUnits(e[0] + d[0] * bestT), CursorPickUnits(e[1] + d[1] * bestT));
	return true;
}

// Casts from origin along ray (millimetres) onto the walkable surfaces
// inside the map.
bool CursorPickCastWalkables(const VEX::Terrain& terrain, const MOR::Pointf& origin, const MOR::Pointf& ray, MOR::Point& hit)
{
	MOR::Pointf result;
	if (!VEX::Terrain::IntersectRayWalkable(result, terrain, origin, ray, terrain.m_worldWidth, terrain.m_worldHeight))
		return false;
	hit = CursorPickOnSurface(int32_t(std::trunc(result.x + 0.5)), int32_t(std::trunc(result.y + 0.5)));
	return true;
}

MOR::Pointf CursorPickToFloat(const MOR::Point& p) { return {float(p.x), float(p.y), float(p.z)}; }

uint64_t CursorPickDist2D2(const MOR::Point& a, const MOR::Point& b)
{
	const int64_t dx = int64_t(a.x) - b.x, dy = int64_t(a.y) - b.y;
	return uint64_t(dx * dx + dy * dy);
}

// The script table g_CollideLuaObjects: its live objects that are not
// already candidates of a script-collided class.
void CursorPickAddScriptObjects(std::vector<VEX::GameObject*>& candidates)
{
	lua_State* L = VEX::GetMainLuaState();
	if (!L)
		return;
	// The saved top lets one lua_settop clean up whatever lua_getglobal pushed, table or not.
	const int top = lua_gettop(L);
	if (lua_getglobal(L, "g_CollideLuaObjects") == LUA_TTABLE) {
		const MOR::StrID collided = VEX::CollideLuaObjectClassName();
		std::unordered_set<VEX::GameObject*> listed;
		for (VEX::GameObject* object : candidates) {
			const VEX::CStaticClass* cls = object->GetStaticClass();
			if (cls && cls->IsKindOf({collided}))
				listed.insert(object);
		}
		const lua_Integer n = lua_Integer(lua_rawlen(L, -1));
		for (lua_Integer i = 1; i <= n; ++i) {
			lua_rawgeti(L, -1, i);
			VEX::GameObject* object = VEX::LuaToLiveGameObject(VEX::LuaToCObject(L, -1));
			lua_pop(L, 1);
			// Entries that are not live objects come back null and are skipped.
			if (object && !listed.count(object))
				candidates.push_back(object);
		}
	}
	lua_settop(L, top);
}

} // namespace

namespace {

// ScreenToTerrainPos on a given terrain: the frame reads the one the
// renderer holds, scripts the current map's.
MOR::Point CursorPickScreenToTerrain(int32_t x, int32_t y, const MOR::Transform* placement, const TCamera* camera,
	const VEX::Terrain* terrain, MOR::Point* rayOffset)
{
	const MOR::Point none{0, 0, MOR::nInvalidZ};
	// A NaN x marks a view that has not been placed.
	if (!placement || !camera || !terrain || std::isnan(placement->m_translation.x))
		return none;
	MOR::Pointf f = CursorPickAxis(*placement, 2);
	const float length = std::sqrt(f.x * f.x + f.y * f.y + f.z * f.z);
	if (length > 0)
		f = {f.x / length, f.y / length, f.z / length};
	const MOR::Pointf right = CursorPickAxis(*placement, 0), up = CursorPickAxis(*placement, 1);
	const MOR::Pointf& eye = placement->m_translation;
	int32_t cw = 0, ch = 0;
	GetCursorClientSize(cw, ch);
	// The centre pixel maps to 0 and the edges to -1 and 1: in a window 1920 wide, x = 1440 gives
	// 2 * 480 / 1920 = 0.5. GetCursorClientSize returns at least 1, so the division holds.
	const double nx = 2.0 * (x - cw / 2) / cw, ny = 2.0 * (y - ch / 2) / ch;
	const double sx = std::tan(camera->m_fovX / 2.0) * nx, sy = std::tan(camera->m_fovY / 2.0) * ny;
	// Makes r reach the near plane in millimetres. The ray offset is 500 times longer, because
	// short components would lose their direction when cut to integers: a near distance of 0.5
	// metres gives 500 ahead and an offset of 250000.
	const double scale = double(camera->m_near) * 1000;
	const double r[3] = {scale * (f.x + right.x * sx - up.x * sy), scale * (f.y + right.y * sx - up.y * sy),
		scale * (f.z + right.z * sx - up.z * sy)};
	if (rayOffset)
		*rayOffset = {MOR::SaturateTrunc(r[0] * 500), MOR::SaturateTrunc(r[1] * 500), MOR::SaturateTrunc(r[2] * 500)};

	const MOR::Pointf eyeUnits{eye.x * 1000, eye.y * 1000, eye.z * 1000};
	MOR::Point hit;
	if (CursorPickCastWalkables(*terrain, eyeUnits, {float(r[0]), float(r[1]), float(r[2])}, hit))
		return hit;
	const int32_t W = terrain->m_worldWidth, H = terrain->m_worldHeight;
	// A ray straight down has no ground track, so the border search is skipped rather than
	// dividing by zero.
	const double ground = std::sqrt(r[0] * r[0] + r[1] * r[1]);
	if (ground > 0 && CursorPickBorderPoint(x, y, eyeUnits, r[0] / ground, r[1] / ground, W, H, *camera, hit))
		return hit;
	if (CursorPickBoundingPlanes(eye, f, W, H, hit))
		return hit;
	return none;
}

} // namespace

// Uses the back buffer's size while there is no main window, and raises both sides to at least 1
// because callers divide by them.
void GetCursorClientSize(int32_t& width, int32_t& height)
{
	if (const VEX::AppWindow* window = VEX::g_MainWindow.load()) {
		const MOR::Point size = VEX::ReportedClientSize(window);
		width = size.x, height = size.y;
	} else {
		const RenderTargetSize size = BackBufferSize();
		width = size.width, height = size.height;
	}
	width = std::max(width, 1);
	height = std::max(height, 1);
}

MOR::Point ScreenToTerrainPos(int32_t x, int32_t y, const MOR::Transform* placement, const TCamera* camera,
	MOR::Point* rayOffset)
{
	return CursorPickScreenToTerrain(x, y, placement, camera, VEX::GetTerrain(), rayOffset);
}

// Appends to the list without clearing it, and leaves it untouched when there is no engine, realm
// or placed frame camera. Flags of 0 stand for efVisible.
void CollectCursorCandidates(const MOR::Point& p, uint32_t flags, std::vector<VEX::GameObject*>& candidates)
{
	const RenderEngine* engine = g_RenderEngine.load(std::memory_order_acquire);
	if (!engine || !VEX::g_Realm)
		return;
	// The frame copies the view's camera into the frame camera under the
	// camera lock, and writes its placement nowhere else.
	MOR::Pointf frameEye;
	{
		std::lock_guard<std::recursive_mutex> guard(VEX::g_CameraLock);
		frameEye = engine->m_frameCamera.m_transform.m_translation;
	}
	if (std::isnan(frameEye.x))
		return;
	candidates.reserve(candidates.size() + kCursorPickCandidates);
	// The track is widened by the largest object radius, so an object whose centre lies beside the
	// line but whose body may reach it is still found.
	const MOR::Capsule track{{CursorPickUnits(frameEye.x), CursorPickUnits(frameEye.y), MOR::nInvalidZ},
		{p.x, p.y, MOR::nInvalidZ}, VEX::g_Realm->m_maxObjRadius};
	VEX::MapEnumSegment(
		track,
		[&](VEX::GameObject* object) {
			candidates.push_back(object);
			return VEX::esContinue;
		},
		flags ? flags : VEX::efVisible, 0);
}

// Returns the nearest object the ray hits, or null. If candidates exist but none is hit, *hit
// receives the terrain point; on the earlier returns it is not written. The objects and distances2
// lists are appended in step, in candidate order and not sorted by distance.
VEX::GameObject* GetCursorObject(int32_t x, int32_t y, uint32_t flags, MOR::Point* hit,
	std::vector<VEX::GameObject*>* objects, std::vector<int64_t>* distances2, bool walkableTerrain, bool skipTerrain)
{
	const RenderEngine* engine = g_RenderEngine.load(std::memory_order_acquire);
	VEX::ViewSet* set = VEX::g_ViewSet;
	const VEX::Terrain* terrain = VEX::GetTerrain();
	if (!engine || !set || !terrain || !set->GetFrameController(-1))
		return nullptr;
	// A copy of the current view, taken while no frame moves it.
	MOR::Transform placement;
	TCamera camera;
	{
		std::lock_guard<std::recursive_mutex> guard(VEX::g_CameraLock);
		const VEX::TView& view = set->View(-1);
		placement = view.m_transform;
		camera = view.m_camera;
	}
	MOR::Point ray;
	const MOR::Point p = ScreenToTerrainPos(x, y, &placement, &camera, &ray);

	std::vector<VEX::GameObject*> candidates;
	CollectCursorCandidates(p, flags, candidates);
	CursorPickAddScriptObjects(candidates);
	if (candidates.empty())
		return nullptr;

	MOR::Point eye;
	{
		std::lock_guard<std::mutex> guard(set->m_cursorPick.m_cursorLock);
		eye = set->m_cursorPick.m_eye;
	}
	float limit2 = kCursorPickNoLimit2;
	if (!skipTerrain) {
		MOR::Pointf cut;
		const auto intersect = walkableTerrain ? VEX::Terrain::IntersectRayWalkable : VEX::Terrain::IntersectRay;
		if (intersect(cut, *terrain, CursorPickToFloat(eye), CursorPickToFloat(ray), terrain->m_worldWidth,
				terrain->m_worldHeight)) {
			// Objects behind the ground are cut off at the squared distance to it: an offset of
			// (3000, 4000, 0) gives 25000000. With skipTerrain, or when the ray misses the
			// terrain, the large default stays.
			const double dx = cut.x - eye.x, dy = cut.y - eye.y, dz = cut.z - eye.z;
			limit2 = float(dx * dx + dy * dy + dz * dz);
		}
	}
	VEX::GameObject* best = nullptr;
	uint64_t bestDistance2 = 0;
	MOR::Point result = p;
	const bool precise = flags & VEX::efWalkable;
	for (VEX::GameObject* object : candidates) {
		MOR::Point at;
		if (!object->TestRay(eye, ray, at, precise, &limit2))
			continue;
		const uint64_t d2 = eye.Dist2(at);
		if (objects)
			objects->push_back(object);
		if (distances2)
			distances2->push_back(int64_t(d2));
		if (!best || d2 < bestDistance2) {
			best = object;
			bestDistance2 = d2;
			result = at;
		}
	}
	if (hit)
		*hit = result;
	return best;
}

// Casts a fan of rays around fan.axis and picks one point. If the middle ray meets the ground with
// no object in front, that point is the answer. If an object is in front, the ground behind it
// becomes the reference and the hit nearest to it in x and y wins. If the middle ray misses the
// ground, the hit farthest from the origin wins.
MOR::Point CursorFanPoint(const CursorFan& fan, std::span<VEX::GameObject* const> candidates)
{
	MOR::Point result{0, 0, MOR::nInvalidZ};
	const VEX::Terrain* terrain = VEX::GetTerrain();
	if (!terrain || fan.count < 1)
		return result;
	const int32_t count = std::min(fan.count, kCursorFanMaxRays);
	// fan.angle is in arc minutes: 5400 is 90 degrees, or about 1.5708 radians.
	const float a = float(fan.angle / 60.0 * 0.017453292519943295);
	const MOR::Pointf origin = CursorPickToFloat(fan.origin);
	const MOR::Pointf direction{float(fan.direction.x), float(fan.direction.y),
		fan.direction.IsValidZ() ? float(fan.direction.z) : 0.0f};
	MOR::Point reference;
	bool haveReference = false, haveResult = false;
	uint64_t bestDistance2 = 0;
	for (int32_t i = 0; i < count; ++i) {
		MOR::Pointf ray = direction;
		if (i > 0) {
			// Offsets past half the angle wrap to the other side: a fan of 40 degrees with 4 rays
			// uses 0, 10, 20 and -10.
			float o = float(i) * a / float(count);
			if (o > a / 2)
				o -= a;
			const MOR::Matrix3 m = MOR::Matrix3FromAxisAngle(o, fan.axis);
			ray = {m.m[0][0] * direction.x + m.m[0][1] * direction.y + m.m[0][2] * direction.z,
				m.m[1][0] * direction.x + m.m[1][1] * direction.y + m.m[1][2] * direction.z,
				m.m[2][0] * direction.x + m.m[2][1] * direction.y + m.m[2][2] * direction.z};
		}
		// Stands for no hit until the cast or an object replaces it.
		MOR::Point surface{INT32_MIN, INT32_MIN, INT32_MIN};
		const bool onSurface = CursorPickCastWalkables(*terrain, origin, ray, surface);
		float limit2 = kCursorPickNoLimit2;
		if (onSurface)
			limit2 = float(fan.origin.Dist2(surface));
		MOR::Point point = surface;
		bool objectHit = false;
		uint64_t nearest = 0;
		// Fractions are cut here, so the direction needs long components: 17.36 becomes 17.
		const MOR::Point rayUnits{int32_t(ray.x), int32_t(ray.y), int32_t(ray.z)};
		for (VEX::GameObject* object : candidates) {
			const VEX::CStaticClass* cls = object->GetStaticClass();
			if (cls && (cls->m_classFlags & VEX::cfCursorTransparent))
				continue;
			MOR::Point at;
			if (!object->TestRay(fan.origin, rayUnits, at, false, &limit2))
				continue;
			const uint64_t d = MOR::ISqrt64(fan.origin.Dist2(at));
			if (!objectHit || d < nearest) {
				objectHit = true;
				nearest = d;
				point = at;
			}
		}
		if (i == 0) {
			// Tested on the first ray only, before any other is cast, so the common case costs a
			// single ray.
			if (onSurface && !objectHit)
				return surface;
			if (onSurface) {
				// Hits farther from it than the map is wide never win.
				reference = surface;
				haveReference = true;
				const uint64_t extent = uint64_t(std::max(terrain->m_worldWidth, terrain->m_worldHeight));
				bestDistance2 = extent * extent;
			}
		}
		if (!point.IsValid())
			continue;
		if (haveReference) {
			const uint64_t d2 = CursorPickDist2D2(reference, point);
			if (d2 < bestDistance2)
				bestDistance2 = d2, result = point;
		} else {
			const uint64_t d2 = CursorPickDist2D2(fan.origin, point);
			if (!haveResult || d2 > bestDistance2)
				haveResult = true, bestDistance2 = d2, result = point;
		}
	}
	return result;
}

void UpdateCursorPick(VEX::ViewSet& set, const MOR::Point& mouse)
{
	std::lock_guard<std::recursive_mutex> views(VEX::g_CameraLock);
	CursorPick& pick = set.m_cursorPick;
	const VEX::TView& view = set.View(-1);
	// Returning early keeps the last stored points, which is how a frozen pick holds still.
	if (pick.m_frozen || !view.m_controller || !view.IsPlaced())
		return;
	const RenderTargetSize buffer = BackBufferSize();
	// Held through both casts, so SetCursorPickTerrain cannot swap the terrain under them and
	// readers get the eye and points of one frame together.
	std::lock_guard<std::mutex> guard(pick.m_cursorLock);
	const MOR::Point cursor =
		CursorPickScreenToTerrain(mouse.x, mouse.y, &view.m_transform, &view.m_camera, pick.m_terrain, nullptr);
	const MOR::Point centre = CursorPickScreenToTerrain(
		buffer.width / 2, buffer.height / 2, &view.m_transform, &view.m_camera, pick.m_terrain, nullptr);
	pick.m_eye = CursorPickToUnits(view.m_transform.m_translation);
	for (int i = 0; i < 3; ++i)
		pick.m_right[i] = view.m_transform.m_rotation[0][i];
	pick.m_cursorPos = cursor;
	pick.m_centerPos = centre;
}

void SetCursorPickTerrain(VEX::ViewSet& set, VEX::Terrain* terrain, VEX::Realm* realm)
{
	// Waits for a pick in progress; once this returns, UpdateCursorPick casts on the new terrain,
	// or stores points without a valid z if it is null.
	std::lock_guard<std::mutex> guard(set.m_cursorPick.m_cursorLock);
	set.m_cursorPick.m_terrain = terrain;
	set.m_cursorPick.m_realm = terrain ? realm : nullptr;
}

} // namespace BT
