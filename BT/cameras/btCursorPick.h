// What lies under a screen pixel, found on the CPU: the terrain or walkable
// surface point, the nearest game object along the pixel's ray, and a fan of
// rays that settles on a surface point near the cursor. The view set holds
// one record that the frame refreshes with the points under the cursor and
// under the screen centre.
//
// Pixels are client pixels; world points are millimetres, a z of
// MOR::nInvalidZ marking a point without height.
#pragma once
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "MOR/math/crMatrix.h"
#include "MOR/math/crPoint.h"

namespace VEX {
class LuaInt;
class GameObject;
class Realm;
class Terrain;
struct ViewSet;
} // namespace VEX

namespace BT {

struct TCamera;

// The radius scripts search for selectable objects around a picked point.
extern VEX::LuaInt SelectionEnumRadius; // "const.SelectionEnumRadius"

struct CursorPick {
	// The loaded map, set when the renderer takes its terrain; its size
	// bounds every search.
	VEX::Realm* m_realm = nullptr;
	VEX::Terrain* m_terrain = nullptr;
	// While non-zero the frame leaves the record alone.
	uint8_t m_frozen = 0;
	MOR::Point m_cursorPos{0, 0, MOR::nInvalidZ}; // under the mouse
	MOR::Point m_centerPos{0, 0, MOR::nInvalidZ}; // under the back buffer's centre
	MOR::Point m_eye{0, 0, MOR::nInvalidZ};       // the current view's eye
	float m_right[3] = {1, 0, 0};                 // the current view's right axis
	// Guards the points and the axis: the frame writes them on the main
	// thread, scripts read them on the game thread.
	std::mutex m_cursorLock;
};

// The client size pixels count in: the main window's, else the back
// buffer's; at least 1 x 1.
void GetCursorClientSize(int32_t& width, int32_t& height);

// The terrain or walkable-surface point under the pixel, seen through the
// placement and the camera; rayOffset, when given, gets the pixel's ray
// (500 times the eye-to-near-plane vector, millimetres). A ray that misses
// the map gives the map border point projecting nearest to the pixel. No
// placement, camera or map: (0, 0) without z.
MOR::Point ScreenToTerrainPos(int32_t x, int32_t y, const MOR::Transform* placement, const TCamera* camera,
	MOR::Point* rayOffset = nullptr);

// Appends the objects of the enumeration flags (0: efVisible) within the
// realm's largest object radius of the ground track from the frame camera's
// eye to p; nothing without a render engine, a realm or a placed frame
// camera.
void CollectCursorCandidates(const MOR::Point& p, uint32_t flags, std::vector<VEX::GameObject*>& candidates);

// The nearest game object hit by the ray through the pixel of the current
// view, or null. Candidates are the objects of the enumeration flags (0:
// efVisible) near the ray's ground track plus the live objects the script
// table g_CollideLuaObjects lists. Hits stop at the terrain (the walkable
// surfaces with walkableTerrain) unless skipTerrain is set. hit gets the
// winning hit, else the pixel's terrain point, and is left alone when there
// was no candidate; objects and distances2 get every hit object and its
// squared distance from the eye.
VEX::GameObject* GetCursorObject(int32_t x, int32_t y, uint32_t flags, MOR::Point* hit = nullptr,
	std::vector<VEX::GameObject*>* objects = nullptr, std::vector<int64_t>* distances2 = nullptr,
	bool walkableTerrain = false, bool skipTerrain = false);

// A fan of count rays from origin spread over angle (minutes of arc) about
// axis, the first along direction. A fan casts at most kCursorFanMaxRays:
// each ray is a walk over the map and its objects.
inline constexpr int32_t kCursorFanMaxRays = 1024;
struct CursorFan {
	MOR::Point origin;
	MOR::Point direction;
	MOR::Pointf axis;
	int32_t count = 1;
	int32_t angle = 0;
};
// The surface point the fan settles on: the first ray's walkable hit when no
// object is in its way, else the hit nearest that walkable hit (or, without
// one, the hit farthest from the origin). Objects of cursor-transparent
// classes are not tested. (0, 0) without z when nothing qualifies.
MOR::Point CursorFanPoint(const CursorFan& fan, std::span<VEX::GameObject* const> candidates);

// The frame's refresh of the view set's record (main thread): the current
// view's eye and right axis and the points under the mouse and the back
// buffer's centre, unless frozen or the view has no active controller.
void UpdateCursorPick(VEX::ViewSet& set, const MOR::Point& mouse);
// The renderer's terrain changed: the record follows it.
void SetCursorPickTerrain(VEX::ViewSet& set, VEX::Terrain* terrain, VEX::Realm* realm);

} // namespace BT
