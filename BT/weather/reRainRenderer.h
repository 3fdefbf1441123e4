// Rain: falling streaks simulated in a state texture, ripples stepped every
// 15 ms in a tiling map, wet ground, and the depth map that keeps rain out
// from under roofs. Everything follows the scene's rain parameters and a
// quality row that shrinks every product.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "MOR/memory/crRefCounted.h"

namespace MOR {
class TRequestsBatch;
struct Pointf;
}
namespace VEX {
class CachedLuaInt;
class LuaInt;
class Terrain;
}

namespace BT {

class GFXResource;
class ProgramHandle;
class TCamera;
class TMainScene;
class TSubmissionQueue;

struct RainQualityLevel {
	int32_t viewSets;
	int32_t verticalStep;
	int32_t horizontalStep;
	int32_t oscillations;
	int32_t streakDivisor;
	int32_t rippleDivisor;
	int32_t occlusionDivisor;
};
inline constexpr RainQualityLevel kRainQualityLevels[5] = {
	{5, 1, 1, 10, 1, 1, 1}, {1, 1, 1, 10, 2, 2, 2}, {1, 1, 2, 10, 4, 4, 2},
	{1, 2, 2, 5, 8, 4, 4},	{1, 2, 2, 5, 8, 0, 0},
};

inline constexpr int32_t kRainStepMs = 15;
inline constexpr int32_t kRainMaxCatchUpMs = 225;
inline constexpr int32_t kRainStreakConstantsBytes = 164;
inline constexpr int32_t kRainScaleTableSize = 1800;

// The applied copies of the five cached settings.
struct RainSettings {
	int32_t quality = 1;
	int32_t streaksCount = 131072;
	int32_t ripplesMapsMaxSize = 2048;
	int32_t newRipplesMapCellSize = 128;
	int32_t occlusionMapMaxSize = 4096;
};

// What the settings and their quality row make.
struct RainSizes {
	int32_t streaks = 0;         // Ns: the state texture's streaks
	int32_t dispatchStreaks = 0; // Ns': the streaks the update dispatches
	int32_t rippleSize = 0;      // RS, 0 without ripples
	int32_t cellMapSize = 0;     // CS
	int32_t occlusionSize = 0;   // 0 without an occlusion map
	int32_t slices = 0;          // images per streak texture array
	int32_t scaleBytes = 0;      // the streak scale buffer
};
const RainQualityLevel& RainQualityRow(int32_t quality);
RainSizes RainComputeSizes(const RainSettings& settings);
// The variant values of the six programs (streak update, streak draw, ripple
// step, ripple output, ripple final step, wet ground).
std::array<uint32_t, 6> RainProgramVariants(int32_t quality, bool upscaler);

// --- Streak images --------------------------------------------------------------------
std::string RainStreakTextureName(const RainQualityLevel& q, int32_t i, int32_t j, int32_t k, int32_t l);
// Every image of the row in the order i, j, k, l with its resource id (0
// when it has no entry; quiet leaves a missing file unlogged).
void RainListStreakTextures(int32_t quality,
							const std::function<void(uint32_t id, int32_t i, int32_t j, int32_t k, int32_t l)>& callback,
							bool quiet = false);
// The slice of array i an image (j, k, l) goes to.
int32_t RainStreakSlice(const RainQualityLevel& q, int32_t j, int32_t k, int32_t l);
// The scale buffer's floats: five view-set blocks in slice order.
std::vector<float> RainSelectStreakScales(const RainQualityLevel& q, const std::vector<float>& table);
// The scripts' table of 1800 scales (SetRainStreaksScale).
std::vector<float>& RainStreakScaleTable();
void RainLoadStreakTextures();
bool RainLoadBatchExists();
bool RainLoadBatchFinished();

// --- Steps ----------------------------------------------------------------------------

// The step indices of one frame: the ones from s + 1 to e - 1 run plain,
// then s runs as the final step, unless s = e (output only).
struct RainStepRange {
	int32_t start = 0; // the ms this frame's steps cover from
	int32_t s = 0, e = 0;
};
// Advances previous to now; the first call (previous unset) starts 112 ms back.
RainStepRange RainStepTimes(int32_t& previous, bool& started, int32_t now);
// Drops thrown in step i at N drops per step.
int32_t RainDropCount(int32_t i, float N);
// Terminal velocity (m/s) of a drop of radius R micrometres.
float RainTerminalVelocity(int32_t radius);
// Drops per step: v x D x 15 / 1000 over the ripple map's area.
float RainDropsPerStep(float velocity, int32_t dropsCount, int32_t rippleSize, int32_t pixelsPerMeter);

struct RainDrop {
	int32_t x, y, next;
	float strength;
};
static_assert(sizeof(RainDrop) == 16);
// The drops of step i (count from N), thrown into the cell map (CS x CS,
// 0xFFFF for none), each drawing from the engine's random state.
std::vector<RainDrop> RainMakeDrops(int32_t i, float N, int32_t radius, int32_t rippleSize, int32_t cellSize,
									int32_t cellMapSize, std::vector<uint16_t>& cells);

// The wind push of the streaks from the terrain's wind grid around the camera.
std::array<float, 2> RainWindPush(const VEX::Terrain* terrain, const MOR::Pointf& eye, const MOR::Pointf& forward,
								  const MOR::Pointf& right);
// The 164-byte streak constants.
struct RainStreakInputs {
	const float* occlusion = nullptr; // 16 floats in texture space, null for the identity
	std::array<float, 4> color = {1, 1, 1, 1};
	std::array<float, 2> wind = {0, 0};
	int32_t width = 1, height = 1;
	int32_t dropsCount = 0;
	int32_t dropRadius = 0;
	float seconds = 0;
};
std::array<uint8_t, kRainStreakConstantsBytes> RainFillStreakConstants(const RainSettings& settings,
																		 const RainStreakInputs& in);
// Rows x and y of a view-projection moved into texture space.
void RainToTextureSpace(float (&m)[16]);

// --- Resources and the frame ----------------------------------------------------------

struct RainResources {
	RainSettings applied;
	RainSizes sizes;
	bool built = false;
	bool upscaler = false;
	std::array<uint32_t, 6> variants{};
	std::array<ProgramHandle*, 6> programs{}; // owned by the shader cache
	MOR::RCPtr<GFXResource> streakArrays[5];
	MOR::RCPtr<GFXResource> stateTexture, scaleBuffer, constants;
	MOR::RCPtr<GFXResource> rippleA, rippleB, rippleAux, cellMap, normalMap;
	MOR::RCPtr<GFXResource> occlusionMap;
	// The frame step's state and what the last frame ran.
	int32_t previous = 0;
	bool started = false;
	std::vector<int32_t> lastSteps; // plain steps, then the final one (-1: output only)
	std::array<uint8_t, kRainStreakConstantsBytes> lastConstants{};
	float rippleScale = 0;
};
RainResources& GetRainResources();

void RainBuildResources(TSubmissionQueue& queue);
void RainReleaseResources();
// The frame start: applies the cached settings and rebuilds on a change.
void RainApplySettings(TSubmissionQueue& queue, bool upscaler);
// Whether rain falls this frame: "RainEnable" and no streak batch loading.
bool RainAllowed(int32_t gameTime);
// The frame step at the frame's animation time.
void RainUpdate(TSubmissionQueue& queue, int32_t width, int32_t height, int32_t animTime);
void RainSetActive(bool active);
// The wet ground over the G-buffer, at "RainGroundWetness" of the game time;
// nothing without ripples.
void RainDrawWetGround(TSubmissionQueue& queue, TMainScene& scene, int32_t gameTime);
// The post-process step "Rain Streaks": the streaks over target.
void RainDrawStreaks(TSubmissionQueue& queue, TMainScene* scene, GFXResource* target, GFXResource* input);

extern VEX::CachedLuaInt RainQuality;              // "bt.RainQuality"
extern VEX::CachedLuaInt RainStreaksCount;         // "bt.RainStreaksCount"
extern VEX::CachedLuaInt RainRipplesMapsMaxSize;   // "bt.RainRipplesMapsMaxSize"
extern VEX::CachedLuaInt RainNewRipplesMapCellSize; // "bt.RainNewRipplesMapCellSize"
extern VEX::CachedLuaInt RainOcclusionMapMaxSize;  // "bt.RainOcclusionMapMaxSize"
extern VEX::LuaInt RainRipplesPixelsPerMeter;      // "bt.RainRipplesPixelsPerMeter"
extern VEX::LuaInt RainWindDirectionMultiplier;    // "bt.RainWindDirectionMultiplier"

} // namespace BT
