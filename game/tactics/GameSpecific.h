// The "GameSpecific" script table: the game's own tactical helpers that the
// scripts call as globals (stance and sector packing, area-attack meshes,
// ray and segment tests, destruction checks, the reverb index, the
// satellite view and box rendering statistics), and the native pieces of
// them that tests and other modules reach directly.
#pragma once
#include <cstdint>

#include "MOR/core/appConfig.h"
#include "MOR/core/crStrID.h"
#include "MOR/math/crPoint.h"

struct lua_State;

namespace BT::UIL {
class UILTexture;
}

namespace VEX {

class GameObject;

// "bt.UseNewCircleUnionImpl": non-zero selects the arc-set builder of the
// union-circles ring mesh.
extern LuaInt UseNewCircleUnionImpl;

// Class names the meshes and the statistics compare against ("StairSlab"
// is the pass slabs' g_ClassStairSlab).
extern const MOR::StrID g_ClassSlab;           // "Slab"
extern const MOR::StrID g_ClassSlabWallWindow; // "SlabWallWindow"
extern const MOR::StrID g_ClassPointLight;     // "PointLight"
extern const MOR::StrID g_ClassSpotLight;      // "SpotLight"

// The collision mask of the segment batches: terrain, passability,
// visibility and obstruction colliders.
inline constexpr uint32_t kSegmentBatchMask = 15;

// --- Packing ----------------------------------------------------------------------------------

// The distance between two packed stance positions: tile centres, heights
// only when both have one; the square root drops low bits past 32 bits.
int32_t StancePosDist(uint32_t a, uint32_t b);

// --- Rays and cones ---------------------------------------------------------------------------

// The box of a cone's horizontal footprint (apex at the origin, range,
// half-spread, yaw and pitch in minutes of arc), max exclusive, z 0..1.
MOR::Box CalcConeBBox(int32_t range, int32_t spread, int32_t yaw, int32_t pitch);

// --- Destruction ------------------------------------------------------------------------------

// The look of an object as a hash: the optional leading value, entity name,
// extra transform, scale, angle, position, axis and mirroring.
uint64_t GetVisualStateHashForDestroyedObj(GameObject* object, const int32_t* leading);

// --- Satellite view ---------------------------------------------------------------------------

// The picture through the corner masks of the marked sectors (bit i of
// markedBits: sector i of columns x rows), with the modifier name handed to
// each mask's shader modifier.
void DrawSatelliteViewMap(BT::UIL::UILTexture* picture, uint32_t colour, const MOR::Box& dest, const MOR::Box& source,
						  int32_t columns, int32_t rows, const uint32_t* markedBits, const void* modifierName,
						  int32_t nameLength);
// The grid lines of the sectors over the box, each in the marked colour
// between marked sectors and else in the other colour, with the plus
// picture at every corner not inside the marked area.
void DrawSatelliteViewLines(BT::UIL::UILTexture* plus, const MOR::Box& box, int32_t columns, int32_t rows,
							const uint32_t* markedBits, uint32_t markedColour, uint32_t otherColour, int32_t width);

// --- Script functions ---------------------------------------------------------------------------

int l_StancePosPack(lua_State* L);
int l_StancePosUnpack(lua_State* L);
int l_StancePosDist(lua_State* L);
int l_SectorPack(lua_State* L);
int l_SectorUnpack(lua_State* L);
int l_CollideSegmentsNearest(lua_State* L);
int l_CollideSegmentsObjs(lua_State* L);
int l_AppendVerticesAOETilesMesh(lua_State* L);
int l_AppendVerticesAOETilesWithDF(lua_State* L);
int l_AppendVerticesUnionCirclesMesh(lua_State* L);
int l_ACVisibilityBatchTest(lua_State* L);
int l_C_GetActionCameraTargetPos(lua_State* L);
int l_GetClosestRayObj(lua_State* L);
int l_GetClosestVisibleRayObj(lua_State* L);
int l_GetConeBBox(lua_State* L);
int l_GetBoxRenderingStats(lua_State* L);
int l_GetVisualStateHashForDestroyedObj(lua_State* L);
int l_UILDrawSatelliteViewMap(lua_State* L);
int l_UILDrawSatelliteViewLines(lua_State* L);
int l_Destruction_CheckForHangingObjs(lua_State* L);
int l_GetReverbIndex(lua_State* L);

} // namespace VEX
