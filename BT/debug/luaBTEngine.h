// "luaBTEngine", the renderer's script module: 52 global functions, the
// table g_CObjectFuncs' mesh counters and IsErrorState, and const.SplineRange.
// Scripts read entity states, meshes and materials through it, resave the
// material XML files, rebuild, save and load particle-system definitions and
// set the rendering-cancel fields (the frame end updates them). Every
// function runs on the game thread; a bad call is reported as "%s: %s" with
// the function's qualified name and returns its fixed failure result.
#pragma once
#include <cstdint>
#include <span>

#include "MOR/core/crStrID.h"
#include "lua.hpp"

namespace BT {

// The global functions in registration order.
std::span<const luaL_Reg> BTEngineGlobalFunctions();

// Entity states and meshes (luaBTEngine.cpp).
int l_IsErrorState(lua_State* L);
int l_DestroyAllRenderObjs(lua_State* L);
int l_GetStateMeshFile(lua_State* L);
int l_GetStateAnimFile(lua_State* L);
int l_GetEntityFile(lua_State* L);
int l_GetStateLODCount(lua_State* L);
int l_GetStateLODDistance(lua_State* L);
int l_GetStateMaterial(lua_State* L);
int l_GetNumVertices(lua_State* L);
int l_GetNumTris(lua_State* L);
int l_CancelRendering(lua_State* L);
int l_CancelRenderingSkipFrames(lua_State* L);
int l_ResumeRendering(lua_State* L);
int l_ProfilerHUD_BeginEvent(lua_State* L);
int l_ProfilerHUD_EndEvent(lua_State* L);
int l_ProfilerHUD_AssignColor(lua_State* L);
// Bound to the names that keep a place without doing anything.
int l_EmptyFunction(lua_State* L);

// Materials (luaBTEngineMaterials.cpp).
int l_GetMaterialProperties(lua_State* L);
int l_SetMaterialProperties(lua_State* L);
int l_GetNumSubMaterials(lua_State* L);
int l_IsMultiMaterial(lua_State* L);
int l_SaveMaterials(lua_State* L);
int l_CollectMtlReferencedTextures(lua_State* L);
int l_ResaveMaterialsXML(lua_State* L);
int l_UpdateDepositionMaterialLUT(lua_State* L);

// The position of a terrain material in the terrain renderer's loaded
// material list as UpdateDepositionMaterialLUT last saw it (a name listed
// twice: its last position); -1 when absent. Render objects read it from
// frame tasks.
int32_t FindDepositionMaterial(MOR::StrID name);

// Particle-system definitions (luaBTEngineParticles.cpp).
int l_IsParticleSystem(lua_State* L);
int l_ParticlesReload(lua_State* L);
int l_ParticlesLoadFromStream(lua_State* L);
int l_ParticlesSaveToStream(lua_State* L);
int l_ParticlesGetDynamicParams(lua_State* L);
int l_ParticlesGetBehaviorFlags(lua_State* L);
int l_ParticlesTestStream(lua_State* L);

} // namespace BT
