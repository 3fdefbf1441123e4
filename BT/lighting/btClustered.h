// Clustered and distant lights. The main view's point, spot and volume lights
// are assigned on the CPU to a grid of froxels (X columns, Y rows and Z depth
// slices that grow exponentially with depth): PrepareLights classifies,
// bounds and sorts the frame's light records, one task per depth slice lists
// the lights of each froxel, and the light data task packs the lists into one
// index list and writes the GPU light records. Lights small on screen, or
// reaching past the last slice, become distant lights instead: one instanced
// pass of screen quads ("DistantLights.fx") adds their light after the
// deferred lighting.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "BT/device/reGFXResource.h"
#include "BT/frame/btLights.h"
#include "BT/shaders/btProgramKey.h"
#include "BT/shaders/reShaderEnv.h"
#include "MOR/tasks/crTask.h"

namespace BT {

class TMainScene;
class TSubmissionQueue;
class TUploadPass;
struct TMainView;

namespace Clustered {

inline constexpr char kDistantShaderFile[] = "DistantLights.fx";

inline constexpr int32_t kMaxClusteredLights = 1024;
inline constexpr int32_t kMaxDistantLights = 16384;
inline constexpr int32_t kMaxDepthSlices = 24;
inline constexpr uint32_t kIndexTextureWidth = 4096;
inline constexpr uint32_t kIndexTextureHeight = 32;
inline constexpr uint32_t kMaxIndexEntries = kIndexTextureWidth * kIndexTextureHeight;
inline constexpr uint32_t kGpuLightBytes = 64;
inline constexpr uint32_t kLightDataBufferBytes = 65536;
inline constexpr uint32_t kDistantBufferBytes = kMaxDistantLights * kGpuLightBytes;
// The light data block: the volume count, 12 bytes unused, the records.
inline constexpr uint32_t kLightDataHeaderBytes = 16;

// The cell's count word: lights with a secondary radius of 0.005 or more,
// lights with a smaller one, cluster volumes.
inline constexpr uint32_t kCountLowMax = 8190;
inline constexpr uint32_t kCountMiddleMax = 8190;
inline constexpr uint32_t kCountTopMax = 62;
inline constexpr int kCountMiddleShift = 13;
inline constexpr int kCountTopShift = 26;
inline constexpr uint32_t kCountFieldMask = 0x1FFF;

// A cluster range that no froxel matches (a volume group without a visible
// volume).
inline constexpr int32_t kRangeNone = 0x7FFFFFFF;
inline constexpr uint16_t kNoVolume = 0xFFFF;

// The constants of the distant pass.
struct DistantConstants {
	float right[4];
	float up[4];
	float rays[4][4];
};
static_assert(sizeof(DistantConstants) == 96);

class LightsDataTask;

// The lights of one depth slice, froxel by froxel.
class DepthSliceTask : public MOR::Task {
public:
	DepthSliceTask(int32_t slice, uint32_t capacity);
	void Run() override;

	int32_t slice;
	std::unique_ptr<uint32_t[]> items; // slice-capacity light indices
	uint32_t capacity;
	int32_t itemCount = 0;
	LightsDataTask* state = nullptr;
	// The slice's and the current row's candidate lights.
	std::vector<uint32_t> sliceLights, rowLights;
};

// The light data task, and the module's state.
class LightsDataTask : public MOR::Task {
public:
	LightsDataTask();
	~LightsDataTask() override;
	void Run() override;

	float tanHalfFovX = 1, tanHalfFovY = 1, cameraNear = 1;
	std::unique_ptr<LightRecord[]> clustered;
	std::unique_ptr<LightRecord[]> distant;
	int32_t clusteredCount = 0, distantCount = 0;

	int32_t X = 0, Y = 0, Z = 0;
	int32_t cells = 0;
	uint32_t gridBytes = 0, sliceCapacity = 0, rowStride = 0, sliceStride = 0;
	float sliceScale = 0, sliceBias = 0, farDepth = 0;

	std::unique_ptr<uint32_t[]> grid; // two words per cell
	std::unique_ptr<uint32_t[]> indexStaging;
	// The light data block; one record more than the buffer holds, so that
	// a full list never writes past it.
	std::unique_ptr<uint8_t[]> lightData;

	uint8_t* distantWrite = nullptr;
	MOR::RCPtr<TUploadPass> distantUpload;
	bool gridCleared = false;
	bool reallocRequested = false;
	DepthSliceTask* sliceTasks[kMaxDepthSlices] = {};

	MOR::RCPtr<GFXResource> froxelGridTexture;
	MOR::RCPtr<GFXResource> lightIndexTexture;
	MOR::RCPtr<GFXResource> lightDataBuffer;
	MOR::RCPtr<GFXResource> distantLightBuffer;

	uint32_t* Cell(int32_t column, int32_t row, int32_t slice)
	{
		return grid.get() + 2 * (size_t(slice) * size_t(X) * size_t(Y) + size_t(row) * size_t(X) + size_t(column));
	}
};

LightsDataTask& State();

// Late start-up: the grid, the index texture and the two buffers.
void Init();
// The grid sizes from "bt.FrSlicesX/Y/Z" (Z clamped to 1-24, X and Y to at
// least 1): slice tasks, froxel grid texture and CPU grid made anew.
void AllocateGrid();
// Classifies, bounds and sorts the view's lights and starts the slice tasks
// and the light data task, which it returns (idle when there are no lights).
// The grid's constants go into frameConstants, the block the view's
// "FrameParams" is made from.
MOR::Task* PrepareLights(TMainView& view, uint8_t (&frameConstants)[kSceneConstantsSize]);
// After the light data task: the distant upload, the grid, the index list and
// the light records go to the queue.
void UploadClusters(TSubmissionQueue& queue);
// The instanced distant-light pass, after the deferred lighting.
void RecordDistantLights(TSubmissionQueue& queue, TMainScene& scene);
// Maps the whole distant-light buffer through an upload pass for the frame.
void BeginDistantUpload();
// Renderer shutdown.
void ReleaseResources();

// The froxel range of a sphere in view space; all six -1 when empty.
void SphereClusterRange(const LightsDataTask& state, const float (&center)[3], float radius, int32_t (&range)[6]);
// Widens a spot light's range by its apex and cone sphere.
void ExtendSpotRange(const LightsDataTask& state, int32_t (&range)[6], const float (&apex)[3],
					 const float (&coneCenter)[3], float coneRadius);
// The order of the clustered list: volumes, points, spots.
bool CompareLights(const LightRecord& a, const LightRecord& b);
// The six planes (left, right, bottom, top, near, far) of a froxel between
// depths d0 and d1; unit normals point inside, value = n . p + w.
void FroxelPlanes(const LightsDataTask& state, int32_t column, int32_t row, float d0, float d1,
				  float (&planes)[6][4]);
// The depth range of slice s.
void SliceDepths(const LightsDataTask& state, int32_t slice, float& d0, float& d1);

// The define table of "DistantLights.fx", closed by an all-zero entry.
const ShaderDefine* DefineTable();

} // namespace Clustered
} // namespace BT
