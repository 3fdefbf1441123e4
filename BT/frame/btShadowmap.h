// Sun shadows: the part of the main camera's view that receives shadows is
// cut along the view depth into up to four overlapping slices, each drawn
// from the sun into one layer of a 16-bit depth texture array. Each frame
// the cascade setup places the slices (recomputed only when something they
// depend on changed), the cascade task builds and gathers one depth-only
// scene per slice in parallel with the rest of the frame, and the lighting
// reads the cascades and the cloud shadows from one 608-byte constant
// buffer. A GPU reduction of the main depth buffer, read back a frame or two
// later, narrows the shadowed depth range to what the camera actually sees.
#pragma once
#include <atomic>
#include <memory>
#include <cstdint>
#include <limits>
#include <vector>

#include "BT/device/reGFXResource.h"
#include "BT/frame/btScene.h"
#include "MOR/math/crPoint.h"
#include "MOR/math/crPointf.h"
#include "MOR/tasks/crTask.h"

namespace BT {

class ProgramHandle;
class TSubmissionQueue;
struct TMainView;
class TObjectGatherTask;
class TShadowmap;

inline constexpr char kDepthReductionShader[] = "DepthReduction.fx";
inline constexpr int32_t kMaxCascades = 4;
inline constexpr int32_t kShadowConstantBytes = 608;
// Each reduction thread group covers a 32 x 32 tile.
inline constexpr int32_t kDepthReductionTile = 32;
// Cascade scene flags: depth-only, rendered this frame.
inline constexpr uint32_t kCascadeRendered = 0x8;

// One slice of the view.
struct TCascadeRange {
	// In the main camera's NDC: min x, y, z(end), max x, y, z(start).
	float ndcBox[6] = {kInfinity, kInfinity, kInfinity, -kInfinity, -kInfinity, -kInfinity};
	float centre[3] = {0.5f, 0.5f, 1.0f};
	float start = 0, end = 0; // view distances
	float radius = 0;         // the sphere fit's
	float fade = 0;           // blend length at the far end
	int32_t lastUpdate = 0;   // render time (ms) of the last update

	static constexpr float kInfinity = std::numeric_limits<float>::infinity();
};

// The per-frame placement of the slices.
struct TCascadeSetup {
	MOR::Pointf cameraRing[3] = {};
	TCascadeRange cascades[kMaxCascades];
	int32_t updateInterval[kMaxCascades] = {};
	float cachedFovX = 0, cachedFovY = 0;
	float nearDistance = 0, farDistance = 0;
	float range = 0;
	float multiplier = 0, overlap = 0, minimum = 0;
	int32_t layerCount = 0;
	int32_t activeCount = 0;
	int32_t currentResolution = 0;
	// Not one of the cached values yet: the first frame recomputes.
	bool computed = false;
	uint32_t frameCounter = 0;

	// Places the slices for the main scene's camera; false when there is
	// nothing to shadow (range 0).
	bool Update(TShadowmap& shadowmap, const TSceneDescr& mainScene);
};

// The range the depth analysis found; neutral (the whole camera range) while
// it is off. Written by the read-back, read by the setup.
struct TAnalysedDepth {
	std::atomic<float> minimum{1.17549435e-38f};
	std::atomic<float> maximum{3.40282347e+38f};
	std::atomic<int64_t> minimumChangeTime{0};
	std::atomic<int64_t> maximumChangeTime{0};

	void SetOff();
};

class TCascadeShadowScene : public TDepthOnlyScene {
public:
	~TCascadeShadowScene() override;

	int32_t cascadeIndex = 0;
	MOR::Box scissor{{0, 0, 0x7FFFFFFF}, {0, 0, 0x7FFFFFFF}};
};

class TShadowmap : public MOR::RefCounted {
public:
	TShadowmap();
	~TShadowmap();

	// The constant buffer, the bias defaults and the script's table, and
	// the reduction programs.
	void Init();
	// Keeps the texture array and the reduction chain in step with the
	// resolution, the cascade count and the render size.
	void UpdateResources(bool sizeChanged);
	void ReleaseReductionTargets();
	// Builds cascade index into the frame's next cascade scene: null when
	// all four are taken, the scene unchanged when its update interval has
	// not passed.
	TCascadeShadowScene* BuildCascade(std::unique_ptr<TObjectGatherTask>& gatherTask, int32_t index);
	// The cascade task's body: builds the slices, clears the layers they
	// redraw on the queue, waits for their gathering.
	void RunCascadeTask(TSubmissionQueue& queue);
	// The reduction passes over the depth buffer and their read-back.
	void AnalyzeDepthBuffer(TSubmissionQueue& queue, const TMainView& view, GFXResource* depthBuffer,
							uint8_t gpuQueue);
	// Queues the passes of the cascades drawn this frame between two GPU
	// timestamps, and uploads the shadow constants.
	void UpdateConstants(TSubmissionQueue& queue);
	// The 608 bytes of the frame (filled by UpdateConstants).
	void FillConstants(uint8_t (&bytes)[kShadowConstantBytes], int32_t renderTime, const MOR::Pointf& camera);

	MOR::RCPtr<GFXResource> texture;
	int32_t resolution = 0;
	bool enabled = false;
	std::vector<MOR::RCPtr<GFXResource>> reductionTargets;
	ProgramHandle* reduceFirstProgram = nullptr;
	ProgramHandle* reduceNextProgram = nullptr;
	MOR::RCPtr<GFXResource> constants;

	// The frame's cascade scenes; builtCount of them were built this frame.
	TCascadeShadowScene* scenes[kMaxCascades] = {};
	int32_t builtCount = 0;
	// The frame's sun, from the sun toward the ground.
	MOR::Pointf sunDirection{0, 0, -1};
	MOR::Task task;
};

// The engine's one shadow map and cascade setup (null before start-up).
TShadowmap* GetShadowmap();
// Made with the engine's scenes (Init included), released with them.
TShadowmap* CreateShadowmap();
void DestroyShadowmap();
TCascadeSetup& CascadeSetup();
TAnalysedDepth& AnalysedDepth();

// The length of the first cascade for a covered length w, with n cascades,
// overlap o and multiplier m: lengths grow by m, each overlapping the next
// by o of its own new part, and the last ends at w.
float CascadeFirstLength(float w, float o, float m, int32_t n);
// The intervals of "bt.ShadowCSMUpdateFrequency": decimal integers between
// commas, the last repeating for further cascades.
void ParseCascadeIntervals(const char* text, int32_t (&intervals)[kMaxCascades], int32_t count);
// The texels per side this frame: full, a fixed percent, or (percent < 0)
// steered toward a ratio of shadow to scene GPU time.
int32_t CascadeResolution(int32_t percent, int32_t full, int32_t minimum, int32_t current, int32_t shadowTime,
						  int32_t sceneTime, int32_t adjustFrames);

// The reduction chain's sizes for a render size: each level 1/32 of the one
// before (rounded up) until 1 x 1.
std::vector<std::pair<int32_t, int32_t>> DepthReductionSizes(int32_t width, int32_t height);
// IEEE 754 half to single, denormals, infinities and NaN included.
float HalfToFloat(uint16_t half);
// Turns a read-back word (nearest depth in the high half, farthest in the
// low half) into the analysed range, with the depth linearisation A and B
// and the time now (ms).
void ApplyDepthReadback(uint32_t word, float A, float B, int64_t now);
// Stretches the analysed range by the camera's movement since the frame
// whose depth it was made from.
void CompensateDepthLatency(TCascadeSetup& setup, const MOR::Pointf& camera, const MOR::Pointf& viewDirection);

// Component 0 of a scene parameter of the frame's view now, or its default
// without a view set.
int32_t ShadowmapSceneParam(const char* name);
// The frame's shadow sun, from the sun toward the ground.
MOR::Pointf ShadowmapSunDirection(const struct RenderEngine& engine);
// Rebuilds the reduction chain when the analysis was switched or the render
// size changed; the off state when the analysis is off.
void UpdateDepthReductionChain(TShadowmap& shadowmap, bool sizeChanged);

// The cloud animation (engine-wide).
struct TCloudState {
	float offset[2] = {0, 0};
	float phase = 0;
	int32_t previousTime = 0;
};
TCloudState& CloudState();
// The wind summed over nine points around the camera (render metres); zero
// without a map.
MOR::Pointf SampleWindAroundCamera(const MOR::Pointf& position);

// The sun-shadow work of the lighting: the depth analysis, then the
// cascades' passes and constants. Nothing without a shadow map.
void AddSunShadowPasses(TSubmissionQueue& queue, const TMainView& view, uint8_t depthQueue);
// The constant buffer the lighting binds, or null.
GFXResource* SunShadowConstants();

} // namespace BT
