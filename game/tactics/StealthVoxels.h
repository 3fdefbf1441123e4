// Stealth voxels: whether a tactical position is lit and whether it stands in
// tall grass, as the stealth flags of its voxel (the slab-tile centre at its
// level floor, or at the terrain height for a position without z).
//
// Light is a model of its own: every light object near the voxel adds an
// intensity that falls off with distance, ends at the light's radius, is
// limited by its cone and detail class, and is scaled by the share of test
// segments from the light to a column above the voxel that nothing blocks.
// The voxel is lit once the sum passes const.vsIlluminationThreshold.
//
// Flags are cached per packed stance position (stance 0) of the queried
// point, taken before it is snapped to its voxel; only a change of the
// tuning variables, ResetVoxelStealthParamsCache or an area erase empties
// it. Everything here runs on the game thread: the cache has no lock.
#pragma once
#include <cstdint>
#include <vector>

#include "MOR/core/appConfig.h"
#include "MOR/math/crBox.h"
#include "MOR/math/crPoint.h"
#include "MOR/tasks/crFunctionRef.h"

struct lua_State;

namespace VEX {

class GameObject;

// Enumeration flags of the objects the stealth rules look at.
inline constexpr uint32_t efVsGrass = 0x200000;
inline constexpr uint32_t efVsPointLight = 0x400000;
inline constexpr uint32_t efVsSpotLight = 0x2000000;

extern LuaInt vsLightTestPoints;                         // "const.vsLightTestPoints"
extern LuaInt vsLightMaxDist;                            // "const.vsLightMaxDist"
extern LuaInt vsGrassMaxDist;                            // "const.vsGrassMaxDist"
extern LuaInt vsInsideVolumeZOffset;                     // "const.vsInsideVolumeZOffset"
extern LuaInt vsCrouchedUnitHeight;                      // "const.vsCrouchedUnitHeight"
extern LuaInt vsConstantLightIntensity;                  // "const.vsConstantLightIntensity"
extern LuaFloat vsMinLightDistanceSquared;               // "const.vsMinLightDistanceSquared"
extern LuaFloat vsIlluminationThresholdPerLightTestPoint; // "const.vsIlluminationThresholdPerLightTestPoint"
extern LuaFloat vsIlluminationThreshold;                 // "const.vsIlluminationThreshold"
extern LuaFloat vsIntensityEquivalenceDistance;          // "const.vsIntensityEquivalenceDistance"
extern LuaBool VoxelStealthParamsDebug;                  // "bt.VoxelStealthParamsDebug"
extern LuaBool VoxelStealthParamsDebugCacheCleared;      // "bt.VoxelStealthParamsDebugCacheCleared"
extern LuaInt vsFlagTallGrass;                           // "const.vsFlagTallGrass"
extern LuaInt vsFlagIlluminated;                         // "const.vsFlagIlluminated"

// The light's position: an attached light's first spot of type 0 in its
// state, else its stored position (without z on the ground).
MOR::Point GetLightWorldPos(GameObject* light);
// The light's up vector (length 4096) and heading in arc-minutes.
void GetLightWorldAxis(GameObject* light, MOR::Point& up, int32_t& heading);
// Whether no live volume holds p (its z raised by const.vsInsideVolumeZOffset).
bool IsOutsideVolumes(const MOR::Point& p);
// The light's intensity at p summed over its unblocked test segments; -1
// when the light does not count there at all.
float GetLightStealthIntensity(GameObject* light, bool outside, const MOR::Point& p);
// Whether the light counts for stealth by its detail class.
bool IsLightSetupToAffectStealth(const GameObject* light);

// The stealth voxel of p: its tile centre at its level floor, or at the
// terrain height without z. Needs a terrain.
MOR::Point GetStealthVoxel(const MOR::Point& p);
// The cached flags of p; 0 (not cached) for an invalid point or without a map.
int32_t GetVoxelStealthFlags(const MOR::Point& p);
// The flags computed at p itself with every light summed, stored under key.
int32_t GetVoxelStealthFlagsDebug(const MOR::Point& p, uint32_t key);
// The index of the first light that alone lights p's voxel; -1 when none
// does or without a map.
int32_t FindIlluminatingLight(const MOR::Point& p, const std::vector<GameObject*>& lights);

// Empties the cache, keeping its storage.
void ClearStealthCache();
// Erases the entries of the box's tiles (its z-less keys for a box without
// z, else the keys with a z code in its range).
void EraseStealthCacheBox(const MOR::Box& box);
size_t StealthCacheSize();

// Every stealth position of the box: the passable slab centres of each level
// in its z range and of the terrain, then the tunnel entrances of the box
// whose own voxel does not pass (with their record's exact position).
void ForEachStealthPassPosition(const MOR::Box& box, MOR::FunctionRef<void(const MOR::Point&, bool tunnel)> step);
// A walk position's flags: a level position gets the step height of its
// voxel first. visit is called with the position and its flags when they
// meet the mask.
void VisitStealthVoxel(MOR::Point position, int32_t mask, MOR::FunctionRef<void(const MOR::Point&, int32_t)> visit);

// The object's world box: its entity state's, else what the object
// geometry measures for an object without entity.
MOR::Box GetObjectWorldBox(GameObject* object);

// The names the line of sight knows these by.
inline int32_t CalcVoxelStealthParams(const MOR::Point& p) { return GetVoxelStealthFlags(p); }
inline float CalcLightContribution(GameObject* light, bool outside, const MOR::Point& p)
{
	return GetLightStealthIntensity(light, outside, p);
}

// The stealth rows of the GameSpecific script table.
int l_DebugGetVoxelStealthParams(lua_State* L);
int l_GetVoxelStealthParams(lua_State* L);
int l_ResetVoxelStealthParamsCache(lua_State* L);
int l_ForEachStealthParamVoxel(lua_State* L);
int l_IsLightSetupToAffectStealth(lua_State* L);
int l_GetLightOrientation(lua_State* L);
int l_IsVoxelIlluminatedByObjects(lua_State* L);

} // namespace VEX
