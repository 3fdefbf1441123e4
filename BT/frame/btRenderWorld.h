// What render objects read of the world around them while they are placed
// and coloured: the walkable surfaces, the map's size and terrain colours, the
// frame camera, the gamepad cursor and segment queries of the collision
// world. The default service reads the current map, collision world, render
// engine and application object; tests install their own.
#pragma once
#include <cstdint>
#include <vector>

#include "MOR/math/crPoint.h"

namespace VEX {
class GameObject;
class Terrain;
} // namespace VEX

namespace BT {

struct TCamera;

class IRenderWorld {
public:
	virtual ~IRenderWorld() = default;

	// The normal of the walkable surface at p (millimetres).
	virtual MOR::Pointf GetWalkableNormal(const MOR::Point& p);
	// The height of the highest walkable surface at p's x and y.
	virtual int32_t GetWalkableZ(const MOR::Point& p);
	// The map's width and height in millimetres; 0 without a map.
	virtual MOR::Point GetMapSize();
	// The terrain colour (0xAARRGGBB) of the colour cell (x, y) of 1200
	// units, the grid's default colour outside it; false without a terrain.
	virtual bool GetTerrainColor(int32_t cellX, int32_t cellY, uint32_t& color);
	// The camera of the frame being built; null when there is none.
	virtual const TCamera* GetFrameCamera();
	// The gamepad cursor in millimetres.
	virtual MOR::Point GetGamepadCursor();

	struct SegmentHit {
		VEX::GameObject* object; // null for a collider without owner
		float t;                 // fraction of the segment
	};
	// Runs a collision query of one segment (metres) with the query flags
	// and collision mask, appending the hits in the world's order; false
	// when there is no collision world.
	virtual bool CollideSegment(const MOR::Pointf& from, const MOR::Pointf& to, uint32_t queryFlags, uint32_t mask,
		std::vector<SegmentHit>& hits);
};

// The terrain the frames read: the one last handed to the render engine
// (SetTerrain), which is null while a map changes or a saved game loads, when
// the game thread replaces the realm's. Without a render engine, when no
// frame runs, it is the realm's.
const VEX::Terrain* FrameTerrain();

// Installing null puts back the default.
void SetRenderWorld(IRenderWorld* world);
IRenderWorld& RenderWorld();

} // namespace BT
