// Obstacle tests against the map's objects and the pass grids, without the
// collision world: they read object surfaces, state boxes, the terrain and
// the pathfinder's pass layers directly.
//
//   - world points as pass voxels, and the passability and clearance of a
//     voxel for one pathfinding class (pfPathContext.h);
//   - a spheroid (horizontal radius a, vertical half-height b) against one
//     object: its oriented box first, then its surface triangles;
//   - the distance from a point to an object's oriented box;
//   - a set of segments against the terrain and then the objects near them,
//     with one of seven result modes (ESegmentMode).
//
// An object's frame: relative to its visual position (or a predicted one),
// turned back by its angle about its axis. Its box in that frame is a box of
// its current state, mirrored in y when the attach chain is mirrored and
// scaled by its scale percentage. Everything runs on the game thread; map
// enumeration callbacks only test, they never run scripts.
#pragma once
#include <cstdint>

#include "MOR/core/appConfig.h"
#include "MOR/math/crPoint.h"
#include "VEX/objects/geEnumeration.h"
#include "VEX/pathfinding/pfPathContext.h"

namespace VEX {

class GameObject;

// Objects within this much of a query's reach are enumerated, whatever
// their own size.
inline constexpr int32_t kObstacleSearchMargin = 30000;

// Adds 1 to count when the spheroid touches the object's surfaces of the
// type (or lies inside a closed surface of them). With sums given, the
// normals of the touched triangles are added to normalSum, and those facing
// the centre or the direction to facingSum. Always lets an enumeration go on.
EEnumerationStatus CollideSpheroidWithObject(GameObject* object, const MOR::Point& centre, int32_t a, int32_t b,
											 const MOR::Point& direction, int32_t surfaceType, int32_t& count,
											 MOR::Pointf* normalSum = nullptr, MOR::Pointf* facingSum = nullptr);
// Whether the spheroid touches the object's mesh box in the state, with the
// object at predicted when given (else where it is seen), the box grown by
// velocity on both sides when given.
bool CollideSpheroidWithObjectBox(GameObject* object, int32_t state, const MOR::Point* predicted,
								  const MOR::Point& centre, int32_t a, int32_t b, const MOR::Point* velocity);
// Distance from the point to the object's box (0 inside; 0x7FFFFFFF for an
// object off the map or a distance past 31 bits).
int32_t DistanceToObjectBox(GameObject* object, const MOR::Point* predicted, const MOR::Point& point,
							const MOR::Point* velocity);
// The number of map objects (alive, visible, colliding) the spheroid
// touches.
int32_t CountSpheroidCollisions(const MOR::Point& centre, int32_t a, int32_t b, const MOR::Point& direction);

// The nearest point within radius of p on the collision surfaces of the map
// objects (alive, visible, colliding or walkable), with the unit normal of
// its triangle facing p, times 4096. False when there is none.
bool NearestCollisionToPoint(const MOR::Point& p, int32_t radius, MOR::Point& nearest, MOR::Point& normal);

// The farthest point towards pos + delta that a walk over the pass voxels of
// the first pathfinding class reaches: samples one voxel apart along the
// line, a diagonal step needing one of its two side voxels free. Without a
// class every sample is blocked.
MOR::Point WalkPassField(const MOR::Point& pos, const MOR::Point& delta);

enum ESegmentMode : int32_t {
	smAny = 0,     // the first hit found ends everything (slot 0)
	smPassing = 1, // hit segments are removed; the answer is whether some remain
	smFirst = 2,   // each segment keeps its first hit
	smNearestObj = 3, // each segment keeps its nearest hit and that hit's object
	smNearest = 4,    // each segment keeps its nearest hit
	smCamera = 5,     // as 4, objects only while const.CameraRepulse holds
	smNearestAny = 6, // the nearest object hit of all in slot 0
};

// While false, the camera segment mode tests only the terrain.
extern LuaBool CameraRepulse; // "const.CameraRepulse"

// Tests the n / 2 segments (points 2i, 2i + 1) against the terrain and then
// the surfaces of the objects near them; radius > 0 sweeps the segments for
// the object test. hits has a slot per segment (modes 0, 1, 6: slot 0 only),
// ptInvalidPos meaning none; objects (mode 3) one per segment. Mode 1
// compacts the points and lowers n. Objects with any game flag of
// skipFlags are not tested. count receives the hits found.
bool CollideSegmentsTerrainAndObjects(MOR::Point* points, int32_t& n, int32_t radius, int32_t mode, int32_t& count,
									  MOR::Point* hits, GameObject** objects, uint64_t skipFlags = 0);

// What the cursor target reads of the active camera, in metres. Until the
// renderer's cameras exist there is no active camera.
class ICursorCamera {
public:
	virtual ~ICursorCamera() = default;
	// The active camera's eye (x NaN while it is not set up); false when no
	// camera is active.
	virtual bool GetEye(MOR::Pointf& eye) = 0;
	// A point on the view ray through the client pixel, and the eye; false
	// when the pixel cannot be unprojected.
	virtual bool ScreenToWorldRay(const MOR::Point& pixel, MOR::Pointf& point, MOR::Pointf& eye) = 0;
};
// Installs the camera the cursor target reads; null restores the active
// camera of the camera list.
void SetCursorCamera(ICursorCamera* camera);
ICursorCamera& CursorCamera();
// The main window's cursor in client pixels: the live position while the
// window has the input focus, else the last one its messages recorded;
// (0, 0) without a main window.
MOR::Point GetCursorClientPos();

} // namespace VEX
