// Environment-map blending ("reEnvironmentMaps"): the lighting reads two
// environment sets, each a specular cube ("<prefix>Specular.dds") and nine
// RGB spherical-harmonics coefficients of the diffuse irradiance. When the
// scripts change them (SetCubemap), the irradiance terms blend every frame
// and each set's specular cube is blended into an output cube by
// "InterpolateCubeMaps.fx", one face per frame, over the transition time.
//
// The frame calls UpdateEnvironmentMaps once per frame (the frame hook
// m_updateEnvironmentMaps); it writes the blended terms into the engine's
// "EnvDiffuseSH" constants. The deferred lighting binds the two output cubes
// of the active slot at t1 and t2 (GetEnvironmentCube).
#pragma once
#include <cstdint>
#include <string>

#include "BT/device/reGFXResource.h"
#include "BT/resources/crResource.h"

namespace BT {

struct RenderEngine;
struct ShaderDefine;
class TSubmissionQueue;

inline constexpr char kInterpolateCubeMapsShader[] = "InterpolateCubeMaps.fx";
inline constexpr char kCubemapFilterShader[] = "CubemapFilter.fx";
inline constexpr char kSpecularCubeSuffix[] = "Specular.dds";

// Nine RGB triples: SH9 coefficients c0 .. c8, or the irradiance terms
// applied per channel to (x^2 - y^2, z^2, 1, xy, xz, yz, x, y, z).
using SH9 = float[27];

// One set of one slot: the blended output cube, the cube the blend goes to
// and the one it comes from, and the last blend factor.
struct EnvironmentMapSlot {
	MOR::RCPtr<GFXResource> m_output;
	MOR::TResourceReference<> m_current;
	MOR::TResourceReference<> m_previous;
	float m_lastBlend = 0;
};

// The blending state: B slots (the frame view's scene parameters) of two
// sets each.
struct EnvironmentState {
	static constexpr int32_t kSlots = 2, kSets = 2;
	int32_t m_slot = 0;         // active slot B
	int32_t m_start = 0;        // T0, game ms
	int32_t m_duration = 0;     // D, game ms
	int32_t m_now = 0;          // the frame's game time
	std::string m_prefix[kSets];
	float m_source[kSets][27] = {};
	float m_current[kSets][27] = {};
	float m_previous[kSets][27] = {};
	float m_out[kSets][27] = {};
	std::string m_cachedPrefix[kSets];
	int32_t m_cachedStart = 0;
	int32_t m_mipCount = 0; // n_env
	EnvironmentMapSlot m_maps[kSlots][kSets];
	uint8_t m_faceCursor[kSlots][kSets] = {};
	uint8_t m_finishedFaces[kSlots][kSets] = {};
};

// The renderer's state (one per process).
EnvironmentState& GetEnvironmentState();

// The output cube of set (0 or 1) in the active slot, or null: what the
// deferred lighting binds at t1 (set 0) and t2 (set 1).
MOR::RCPtr<GFXResource> GetEnvironmentCube(int32_t set);
// The blended irradiance terms of set (0 or 1); the frame constants carry
// them as "EnvDiffuseSH".
void GetEnvironmentIrradiance(int32_t set, float (&out)[27]);

// Once per frame: change detection, cube loads, SH blending and the face
// passes into queue.
void UpdateEnvironmentMaps(RenderEngine& engine, TSubmissionQueue& queue);
// The frame-independent step on a state (the frame's copy of the scene
// parameters already in it): what UpdateEnvironmentMaps runs.
void UpdateEnvironmentState(EnvironmentState& state, TSubmissionQueue* queue, int32_t mipCount, int32_t interiorCoef);

// What starts a cube load in place of the resource manager (tests): it sets
// the slot's current reference for the path. Null restores the manager.
using SpecularCubeLoader = void (*)(EnvironmentMapSlot& slot, const std::string& path);
void SetSpecularCubeLoader(SpecularCubeLoader loader);

void LoadSpecularCube(EnvironmentState& state, int32_t slot, const std::string& prefix, int32_t set);
void StartSpecularCubeLoad(EnvironmentMapSlot& slot, const std::string& path);
void ConvertSHToIrradiance(float (&out)[27], const float (&sh)[27]);
void LerpSH9(const float (&a)[27], const float (&b)[27], float (&out)[27], float t);
void InterpolateCubeMaps(EnvironmentState& state, TSubmissionQueue* queue, EnvironmentMapSlot& slot, int32_t face,
						 float t);
void InterpolateCubeMapFace(EnvironmentState& state, TSubmissionQueue* queue, EnvironmentMapSlot& slot, int32_t face);

// The define table shared by "InterpolateCubeMaps.fx" and "CubemapFilter.fx".
const ShaderDefine* EnvironmentMapDefines();

// Releases the output cubes and cube references (engine shutdown).
void ReleaseEnvironmentMaps();

} // namespace BT
