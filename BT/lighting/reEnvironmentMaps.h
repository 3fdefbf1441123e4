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
#include "MOR/core/appConfig.h"

struct lua_State;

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

// Releases the output cubes and cube references, and the HDR tools' cubes
// (engine shutdown).
void ReleaseEnvironmentMaps();

// --- HDR cubemap tools ---------------------------------------------------------------
// Scripts request one operation at a time: bt.HDRCubemapSave names the
// output, bt.HDRCubemapProcess the operation (the script table
// "HDRCubemapOps"); the next frame records it into its "PostProcess" queue
// and resets both. Results that need the CPU (the DDS and JPEG files, the
// SH9 coefficients) come back through read-back listeners.

enum EHDRCubemapOp : int32_t {
	HDRCaptureInFace0 = 0, // ... 5: one face each
	HDRGenerateMips = 6,
	HDRExportCubemap = 7,
	HDRExportThumbnail = 8,
	HDRConvertPano = 9,
	HDRExportEnvSH9 = 10,
	HDRExportEnvLD = 11,
	HDRExportEnvDFG = 12,
};
// The variants of "CubemapFilter.fx".
enum : uint64_t {
	CubemapFilterThumbnail = 1,
	CubemapFilterSpecularLD = 2,
	CubemapFilterSpecularDFG = 3,
	CubemapFilterSSAA = 4,
	CubemapFilterConvertPano = 5,
};

extern VEX::LuaInt HDRCubemapProcess; // "bt.HDRCubemapProcess"
extern VEX::LuaStr HDRCubemapSave;    // "bt.HDRCubemapSave"
extern VEX::LuaStr HDRPanoPath;       // "bt.HDRPanoPath"

inline constexpr uint32_t kHDRCubeSize = 512, kHDRCubeLevels = 10;

// The capture cube and the filtered cube, made together by the first
// operation and kept.
struct HDRCubemaps {
	MOR::RCPtr<GFXResource> m_capture, m_filtered;
};
HDRCubemaps& GetHDRCubemaps();

// The frame's step: records the requested operation and resets the request.
void RunHDRCubemapOp(TSubmissionQueue& queue);

// The levels SaveHDRDDS writes of a texture width wide with levels levels:
// the first one not larger than size, then count of them (0: to the end).
struct HDRSavedLevels {
	uint32_t m_first = 0, m_count = 0;
};
HDRSavedLevels SaveHDRDDSLevels(uint32_t width, uint32_t levels, uint32_t size, uint32_t count);
void SaveHDRDDS(TSubmissionQueue* queue, MOR::RCPtr<GFXResource> texture, const char* path, int size, int count);
// Reads back level of the six faces; the listener integrates the SH9
// coefficients and hands their Base64 text to "ExportEnvSH9Callback".
void CalculateSHCoefficient(TSubmissionQueue* queue, int level, GFXResource* cube);
void ExportThumbnail(TSubmissionQueue* queue, MOR::RCPtr<GFXResource> cube, const char* path, const int (&layout)[6][2],
					 int level);
void ConvertPanorama(TSubmissionQueue* queue, GFXResource* cube);
void RegisterHDRCubemapOps(lua_State* L);

// The thumbnail sheet of a layout: the placed faces as {column, row, face},
// the sheet's cells across and down.
struct HDRThumbnailCells {
	int32_t m_cells[6][3] = {};
	int32_t m_count = 0, m_columns = 0, m_rows = 0;
};
HDRThumbnailCells LayoutThumbnail(const int (&layout)[6][2]);

// One face of a cube level as read back.
struct HDRFacePixels {
	const uint8_t* m_data = nullptr;
	uint32_t m_pitch = 0;
};
// The SH9 coefficients of the faces (each n x n texels of format), weighted
// by each texel's solid angle. The second computes every solid angle anew:
// the reference the first must match.
void IntegrateSH9(const HDRFacePixels* faces, uint32_t faceCount, uint32_t n, uint32_t format, float (&out)[27]);
void IntegrateSH9Literal(const HDRFacePixels* faces, uint32_t faceCount, uint32_t n, uint32_t format,
						 float (&out)[27]);
// The 108 bytes as Base64 with a line break after every 76 characters.
std::string EncodeSH9(const float (&sh)[27]);

} // namespace BT
