// The engine's script functions between world points and screen pixels:
// projections through the current view's camera or a camera made from an
// eye and a look-at point, the pixel's ray back into the world, the eye of
// the last rendered frame, position hashes, the projection offset, a length
// along an angle; and the one-pixel read-back requests.
#include <algorithm>
#include <cmath>
#include <mutex>

#include "BT/cameras/btCamera.h"
#include "BT/cameras/btCursorPick.h"
#include "BT/frame/btPixelRequest.h"
#include "BT/frame/btRenderConfig.h"
#include "MOR/core/crHash.h"
#include "MOR/math/crIntMath.h"
#include "MOR/math/crTrig.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/objects/geMap.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaExports.h"
#include "VEX/script/luaExportsGeometry.h"
#include "VEX/script/luaGameValues.h"
#include "VEX/values/luaValueTypes.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geTerrain.h"
#include "VEX/world/geViews.h"
#include "lua.hpp"

namespace VEX {

using MOR::Point;

namespace {

constexpr char kGameToScreenName[] = "VEX::l_GameToScreen";
constexpr char kGameToScreenFromViewName[] = "VEX::l_GameToScreenFromView";
constexpr char kScreenToGameName[] = "VEX::l_ScreenToGame";
constexpr char kGameToCameraName[] = "VEX::l_GameToCamera";
constexpr char kGetPosHashName[] = "VEX::l_GetPosHash";
constexpr char kSetCameraOffsetName[] = "VEX::l_SetCameraOffset";
constexpr char kGetCameraLHName[] = "VEX::l_GetCameraLH";
constexpr char kRequestPixelName[] = "VEX::l_RequestPixel";
constexpr char kRequestPixelWorldPosName[] = "VEX::l_RequestPixelWorldPos";

// Null unless a map grid, a realm and its terrain all exist. The pointer is borrowed from the
// realm, so callers test it and use it within the call.
const Terrain* ScreenMapTerrain()
{
	return MapGridExists() && g_Realm && g_Realm->m_terrain ? g_Realm->m_terrain.get() : nullptr;
}

// The current view's camera, copied while no frame writes it; an unplaced
// camera without a view set.
BT::TCamera CurrentViewCamera()
{
	// One read into a local, so the null test and the use below see the same pointer.
	ViewSet* set = g_ViewSet;
	if (!set)
		return {};
	// The returned copy is made before the guard lets go, so callers project through their own
	// camera without holding the lock.
	std::lock_guard<std::recursive_mutex> guard(g_CameraLock);
	return set->View(-1).m_camera;
}

// Metres (scaled) to world units: trunc(v x factor x 1000 + 0.1).
int32_t ScreenUnits(float metres, int32_t factor) { return GeoTrunc(double(metres) * factor * 1000 + 0.1); }

Point ScreenUnitsPoint(const MOR::Pointf& metres, int32_t factor)
{
	// The 0.1 absorbs float error before truncation: 2.3f is stored slightly below 2.3, so
	// 2299.99995 becomes 2300.05 and yields 2300, not 2299.
	return {ScreenUnits(metres.x, factor), ScreenUnits(metres.y, factor), ScreenUnits(metres.z, factor)};
}

// x, y, z as three numbers, or one point or game object.
bool ReadScreenWorldPoint(lua_State* L, Point& p)
{
	LuaArgsStatus status;
	if (lua_type(L, 1) == LUA_TNUMBER) {
		LuaCheckArgs(status, L, p.x, p.y, p.z);
	} else {
		PointOrObj q;
		LuaCheckArgs(status, L, q);
		// Runs before the status is tested, so p means something only when the function returns
		// true.
		p = q;
	}
	if (!status.ok)
		LuaReportArgError(L, kGameToScreenName, status.Text(), 1);
	return status.ok;
}

// The pixel of p through the camera: without z it stands on the terrain;
// the pixel has no z once the camera is placed.
bool ProjectToScreen(const BT::TCamera& camera, const Terrain& terrain, Point p, Point& pixel)
{
	// p is a copy, so the height filled in here does not reach the caller's point.
	if (!p.IsValidZ())
		p.z = terrain.GetHeight(p);
	const bool inFront = camera.GameToScreen(p, pixel, false);
	if (camera.IsPlaced())
		pixel.z = MOR::nInvalidZ;
	return inFront;
}

// GameToScreen and GameToScreenXY.
int GameToScreenResults(lua_State* L, bool separate)
{
	Point p{0, 0, MOR::nInvalidZ};
	if (!ReadScreenWorldPoint(L, p))
		return 0;
	// Without a map these defaults are what the script gets: false and pixel 0, 0. Bad arguments
	// instead give no results at all.
	Point pixel{0, 0, MOR::nInvalidZ};
	bool inFront = false;
	if (const Terrain* terrain = ScreenMapTerrain())
		inFront = ProjectToScreen(CurrentViewCamera(), *terrain, p, pixel);
	lua_pushboolean(L, inFront);
	if (!separate) {
		LuaPushPoint(L, pixel);
		return 2;
	}
	lua_pushinteger(L, pixel.x);
	lua_pushinteger(L, pixel.y);
	return 3;
}

// A request at two integers or one point, in fractions of the client size
// (clamped into 0..1 for the world position); nil after a bad call, which
// records nothing.
int RecordPixelRequest(lua_State* L, const char* name, BT::TPixelRequestBase& record, bool clampToClient)
{
	LuaArgsStatus status;
	Point p{0, 0, 0};
	if (lua_type(L, 1) == LUA_TNUMBER)
		LuaCheckArgs(status, L, p.x, p.y);
	else
		LuaCheckArgs(status, L, p);
	if (!status.ok)
		return LuaFailNil(L, name, status.Text());
	int32_t width = 1, height = 1;
	BT::GetCursorClientSize(width, height);
	// Pixel 960 in a client 1920 wide gives u = 0.5. The division is done in floats; in integers
	// it would give 0.
	float u = float(p.x) / float(width), v = float(p.y) / float(height);
	// Pixel -10 becomes 0 here. Without the clamp, a position outside the client passes on a
	// fraction below 0 or above 1.
	if (clampToClient) {
		u = std::clamp(u, 0.0f, 1.0f);
		v = std::clamp(v, 0.0f, 1.0f);
	}
	record.Request(u, v);
	return 0;
}

} // namespace

// --- Projections ------------------------------------------------------------------------

int l_GameToScreen(lua_State* L) { return GameToScreenResults(L, false); }

int l_GameToScreenXY(lua_State* L) { return GameToScreenResults(L, true); }

// Takes eye, look-at, width, height, then points, or the same without the size. LuaReadArg gives
// null on success and an error text otherwise, so the condition below holds when the long form
// does not fit.
int l_GameToScreenFromView(lua_State* L)
{
	const int n = lua_gettop(L);
	Point eye, lookAt;
	int32_t width = 0, height = 0;
	int first = 5;
	if (n < 4 || LuaReadArg(L, 1, eye) || LuaReadArg(L, 2, lookAt) || LuaReadArg(L, 3, width) ||
		LuaReadArg(L, 4, height)) {
		// Eye and look-at are read again because the failed condition does not tell which argument
		// stopped it. If both are good, the points begin at argument 3.
		const char* error = n < 2 ? ErrInvalidArgCount : LuaReadArg(L, 1, eye);
		if (!error)
			error = LuaReadArg(L, 2, lookAt);
		if (error)
			return LuaFailNil(L, kGameToScreenFromViewName, error);
		first = 3;
		// Sends the short form to the back buffer size, even if argument 3 had been read as a
		// width. A script passing height 0 gets the same size.
		height = 0;
	}
	if (height == 0) {
		const BT::RenderTargetSize size = BT::BackBufferSize();
		width = size.width, height = size.height;
	}
	const Terrain* terrain = ScreenMapTerrain();
	if (!terrain)
		return 0;

	const BT::TCamera current = CurrentViewCamera();
	BT::TCamera camera;
	// Copies just the TCameraFov part of the current view's camera; the placement comes from eye
	// and look-at further down.
	static_cast<BT::TCameraFov&>(camera) = current;
	camera.m_jitter[0] = current.m_jitter[0];
	camera.m_jitter[1] = current.m_jitter[1];
	camera.m_near = float(BT::NearZ.m_value) * 0.001f;
	camera.m_far = float(BT::FarZ.m_value) * 0.001f;
	// The height can still be 0 if the back buffer reports 0, hence the second test before
	// dividing.
	camera.m_aspect = height != 0 ? float(width) / float(height) : 1.0f;
	camera.TCameraFov::Update();
	// World units are thousandths of a metre and the camera works in metres: 2500 becomes 2.5.
	const MOR::Pointf eyeM{float(eye.x) * 0.001f, float(eye.y) * 0.001f, float(eye.z) * 0.001f};
	const MOR::Pointf lookAtM{float(lookAt.x) * 0.001f, float(lookAt.y) * 0.001f, float(lookAt.z) * 0.001f};
	camera.m_transform.SetFromMatrix(MOR::LookAtMatrix(eyeM, lookAtM, {0, 0, 1}));
	camera.UpdateMatrices();

	// Each point yields one result, nil if it is not in front, so results line up with the
	// arguments. The indices are absolute, so the pushes do not shift them.
	for (int i = first; i <= n; ++i) {
		const Point* p = LuaToPoint(L, i);
		// luaL_argerror does not return: it raises a Lua error, and the results pushed so far are
		// dropped.
		if (!p)
			return luaL_argerror(L, i, "'point' expected");
		Point pixel;
		if (ProjectToScreen(camera, *terrain, *p, pixel))
			LuaPushPoint(L, pixel);
		else
			lua_pushnil(L);
	}
	// With the size given and 7 arguments, 7 - 5 + 1 = 3 results; with no points, none.
	return n >= first ? n - first + 1 : 0;
}

// Returns the point on the pixel's ray first and the eye second. The factor multiplies both: with
// 10, 1.5 m becomes 15000.
int l_ScreenToGame(lua_State* L)
{
	LuaArgsStatus status;
	Point pixel;
	int32_t factor = 1;
	if (!LuaReadArgRange<1>(L, status, 2, 1, pixel, factor))
		return LuaFailNil(L, kScreenToGameName, status.Text());
	MOR::Pointf eye, point;
	CurrentViewCamera().ScreenToWorldRay(pixel.x, pixel.y, eye, point);
	LuaPushPoint(L, ScreenUnitsPoint(point, factor));
	LuaPushPoint(L, ScreenUnitsPoint(eye, factor));
	return 2;
}

// Tells its outcomes apart by value: nil for bad arguments, false when the projection fails,
// otherwise the pixel as a point without z. Unlike GameToScreen, it takes no height from the
// terrain.
int l_GameToCamera(lua_State* L)
{
	LuaArgsStatus status;
	Point p, eye, third;
	LuaCheckArgs(status, L, p, eye, third);
	if (!status.ok)
		return LuaFailNil(L, kGameToCameraName, status.Text());
	Point pixel;
	if (!CurrentViewCamera().GameToScreenFrom(p, eye, pixel)) {
		lua_pushboolean(L, 0);
		return 1;
	}
	pixel.z = MOR::nInvalidZ;
	LuaPushPoint(L, pixel);
	return 1;
}

int l_CameraPosLastRenderedFrame(lua_State* L)
{
	LuaPushPoint(L, ScreenUnitsPoint(CurrentViewCamera().GetEye(), 1));
	return 1;
}

// --- Hashes, the projection offset, offsets along an angle --------------------------------

int l_GetPosHash(lua_State* L)
{
	LuaArgsStatus status;
	Point p{0, 0, MOR::nInvalidZ};
	if (lua_type(L, 1) == LUA_TNUMBER) {
		// Two numbers leave z invalid, so they hash as a point without z. The first failed read
		// skips the later ones, and its text is the one reported.
		const int count = status.Begin(L, 3, 2);
		const char* error = count < 2 ? ErrInvalidArgCount : LuaReadArg(L, 1, p.x);
		if (!error)
			error = LuaReadArg(L, 2, p.y);
		if (!error && count >= 3)
			error = LuaReadArg(L, 3, p.z);
		if (error) {
			LuaReportArgError(L, kGetPosHashName, error, 1);
			return 0;
		}
	} else {
		PointOrObj q;
		LuaCheckArgs(status, L, q);
		if (!status.ok) {
			LuaReportArgError(L, kGetPosHashName, status.Text(), 1);
			return 0;
		}
		p = q;
	}
	lua_pushinteger(L, lua_Integer(MOR::HashPoint{}(p)));
	return 1;
}

int l_SetCameraOffset(lua_State* L)
{
	if (lua_gettop(L) != 2)
		return LuaFailNil(L, kSetCameraOffsetName, ErrInvalidArgCount);
	// lua_isnumber also accepts strings that convert to numbers, as lua_tonumber does.
	if (!lua_isnumber(L, 1) || !lua_isnumber(L, 2))
		return LuaFailNil(L, kSetCameraOffsetName, ErrExpectedNumber);
	const float dx = float(lua_tonumber(L, 1)), dy = float(lua_tonumber(L, 2));
	const BT::RenderTargetSize size = BT::BackBufferSize();
	// At least 1, so a back buffer of size 0 cannot cause a division by zero.
	const float width = float(std::max(size.width, 1)), height = float(std::max(size.height, 1));
	if (ViewSet* set = g_ViewSet) {
		// The same lock as in CurrentViewCamera, so a copy taken there never holds one new offset
		// and one old.
		std::lock_guard<std::recursive_mutex> guard(g_CameraLock);
		BT::TCamera& camera = set->View(0).m_camera;
		// An offset of 1024 gives 2 / width, one pixel where the view spans -1 to 1. The y sign is
		// flipped because pixel rows count downwards.
		camera.m_jitter[0] = dx / 1024 * 2 / width;
		camera.m_jitter[1] = dy / 1024 * -2 / height;
	}
	return 0;
}

int l_GetCameraLH(lua_State* L)
{
	LuaArgsStatus status;
	int32_t angle = 0, length = 0;
	LuaCheckArgs(status, L, angle, length);
	if (!status.ok)
		return LuaFailNil(L, kGetCameraLHName, status.Text());
	// Returns the length untouched, where a product with 4096 would wrap from length 524288 on.
	if (angle == 0) {
		lua_pushinteger(L, length);
		lua_pushinteger(L, 0);
		return 2;
	}
	// The products wrap in 32 bits, as the fixed-point maths always did.
	const auto scaled = [length](int32_t sine) { return int32_t(uint32_t(length) * uint32_t(sine)) / 4096; };
	// The cosine part comes first, as the sine 5400 further on, then the sine part. A sine of 2048
	// halves the length: 1000 * 2048 / 4096 = 500. The unsigned sum keeps a large angle from
	// overflowing a signed integer.
	lua_pushinteger(L, scaled(MOR::Sin(int32_t(uint32_t(angle) + 5400u))));
	lua_pushinteger(L, scaled(MOR::Sin(angle)));
	return 2;
}

// --- Pixel read-back requests ------------------------------------------------------------

int l_RequestPixel(lua_State* L) { return RecordPixelRequest(L, kRequestPixelName, BT::s_PixelRequest, false); }

// Gives no result while the request is pending, so a script can poll until a value comes back.
int l_ReturnPixel(lua_State* L)
{
	if (BT::s_PixelRequest.IsPending())
		return 0;
	lua_pushinteger(L, lua_Integer(BT::s_PixelRequest.m_value));
	return 1;
}

int l_RequestPixelWorldPos(lua_State* L)
{
	return RecordPixelRequest(L, kRequestPixelWorldPosName, BT::s_PixelWorldPosRequest, true);
}

int l_ReturnPixelWorldPos(lua_State* L)
{
	if (BT::s_PixelWorldPosRequest.IsPending())
		return 0;
	// The stored result is in metres; factor 1 turns it into plain world units.
	LuaPushPoint(L, ScreenUnitsPoint(BT::s_PixelWorldPosRequest.m_result, 1));
	return 1;
}

} // namespace VEX
