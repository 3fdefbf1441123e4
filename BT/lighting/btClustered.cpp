/*
 * Sorts the lights of a view into a 3D grid of view cells and gives the GPU the grid, a list of
 * light indices and a table of light records. PrepareLights splits the lights into clustered and
 * distant ones and submits a DepthSliceTask per depth slice; LightsDataTask::Run needs their
 * finished lists to set each cell's offset. UploadClusters then queues the results, and
 * RecordDistantLights draws the distant lights in a pass of their own. BeginDistantUpload has to
 * come before the data task, which writes distant records straight into mapped memory. These steps
 * share the one object returned by State().
 */
#include "BT/lighting/btClustered.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <map>
#include <utility>

#include "BT/device/reRenderDevice.h"
#include "BT/device/reRenderPass.h"
#include "BT/device/reResourceViews.h"
#include "BT/device/reSlotsLayout.h"
#include "BT/device/reSubmissionGraph.h"
#include "BT/device/reSubmissionQueue.h"
#include "BT/frame/btFrameFeatures.h"
#include "BT/frame/btFrameSettings.h"
#include "BT/frame/btFrameUtils.h"
#include "BT/frame/btLightShadows.h"
#include "BT/frame/btRenderConfig.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btScene.h"
#include "BT/lighting/btDeferred.h"
#include "BT/shaders/btPipelineState.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/shaders/btShaderRegistry.h"
#include "MOR/core/appConfig.h"
#include "MOR/core/crDebug.h"
#include "MOR/math/crIntMath.h"

namespace BT {
namespace Clustered {

namespace {

// Grid sizes; a change takes effect at the next UploadClusters that goes on
// past its early stop.
void OnFroxelSlicesChanged(VEX::LuaVar*)
{
	// Only a flag is set, because AllocateGrid deletes the slice tasks and replaces the grid,
	// which tasks may be using when the setting changes.
	State().reallocRequested = true;
}

} // namespace

VEX::LuaInt FrSlicesX("bt.FrSlicesX", 20, OnFroxelSlicesChanged);
VEX::LuaInt FrSlicesY("bt.FrSlicesY", 10, OnFroxelSlicesChanged);
VEX::LuaInt FrSlicesZ("bt.FrSlicesZ", 24, OnFroxelSlicesChanged);

namespace {

// Used both to register the shader and to build its program key, so the two agree on the defines.
// The entry with the null name closes the table.
constexpr ShaderDefine kDistantDefineTable[] = {
	{"DEBUG_MODE", {4, 0}, {4, 0}, nullptr},
	{"LIGHTS_DIFFUSE", {4, 0}, {7, 0}, nullptr},
	{"LIGHTS_SPECULAR", {5, 0}, {7, 0}, nullptr},
	{"LIGHTS_ATTENUATION", {6, 0}, {7, 0}, nullptr},
	{nullptr, {0, 0}, {0, 0}, nullptr},
};

// The shader file ids of the provider, closed by the empty id.
const MOR::StrID* DistantShaderList()
{
	// A local static is built at first use, so the list is ready whenever the provider calls for
	// it, whatever the order of static initialisation.
	static const MOR::StrID list[] = {MOR::StrID(kDistantShaderFile), MOR::StrID()};
	return list;
}

const ShaderSetProviderToken s_distantShaderSet = RegisterShaderSetProvider([](ShaderRegistry& registry) {
	for (const MOR::StrID* id = DistantShaderList(); !id->IsEmpty(); ++id)
		registry.Insert(*id, kDistantDefineTable);
});

uint32_t LightType(uint32_t flags)
{
	return flags & kLightTypeMask;
}

// Carries an integer unchanged through a float slot of a GPU record. The copy keeps the bits,
// where a cast would convert the value.
float BitsFloat(uint32_t bits)
{
	float value;
	std::memcpy(&value, &bits, 4);
	return value;
}

// The slice of a view depth, clamped to 0..Z; NaN counts as 0.
double ClusteredSliceOf(const LightsDataTask& state, double depth)
{
	// With a sliceScale of 1 and a sliceBias of 1 a depth of 8 gives slice 4. The negated test
	// also catches NaN, which log2 returns for a negative depth. A result of Z is one past the
	// last slice and tells PrepareLights that a light reaches beyond the grid.
	const double g = std::log2(depth) * state.sliceScale + state.sliceBias;
	if (!(g >= 0))
		return 0;
	return g > state.Z ? state.Z : g;
}

// An upper bound of -1 fails the range tests of the slice tasks. ExtendSpotRange also takes six
// times -1 as the sign that the sphere test found nothing.
void SetRangeEmpty(int32_t (&range)[6])
{
	std::fill(range, range + 6, -1);
}

void WriteFloat4(uint8_t* at, float x, float y, float z, float w)
{
	const float values[4] = {x, y, z, w};
	std::memcpy(at, values, 16);
}

// The distant record: the same layout for every light type.
void WriteDistantRecord(uint8_t* at, const LightRenderObj& light)
{
	WriteFloat4(at, light.m_position.x, light.m_position.y, light.m_position.z, 1.0f / light.m_range);
	WriteFloat4(at + 16, -light.m_direction.x, -light.m_direction.y, -light.m_direction.z, 0);
	WriteFloat4(at + 32, light.m_lightColor.x, light.m_lightColor.y, light.m_lightColor.z, light.m_radius);
	// Two bytes share one slot, m_bytes[1] above m_bytes[0]: 2 and 3 give 2 * 256 + 3 = 515.
	WriteFloat4(at + 48, light.m_coneScale, light.m_coneBias, BitsFloat(uint32_t(light.m_bytes[1]) * 256 + light.m_bytes[0]),
				0);
}

// Volumes and lights share one record size, so a shader can index them alike. A volume has its box
// extent where a light has its colour, and the flags in the last slot tell them apart. The slot
// before it holds volumeIndex in the upper 16 bits: index 1 with bytes 2 and 3 gives 65536 + 515 =
// 66051.
void WriteClusteredRecord(uint8_t* at, const LightRecord& record)
{
	const LightRenderObj& light = *record.light;
	WriteFloat4(at, light.m_position.x, light.m_position.y, light.m_position.z, 1.0f / light.m_range);
	if (LightType(record.flags) == eLightTypeClusterVolume) {
		WriteFloat4(at + 16, 0, 0, 0, 0);
		WriteFloat4(at + 32, light.m_boxExtent.x, light.m_boxExtent.y, light.m_boxExtent.z, 0);
		WriteFloat4(at + 48, 0, 0, BitsFloat(uint32_t(record.volumeIndex) << 16), BitsFloat(record.flags));
		return;
	}
	WriteFloat4(at + 16, -light.m_direction.x, -light.m_direction.y, -light.m_direction.z, 0);
	WriteFloat4(at + 32, light.m_lightColor.x, light.m_lightColor.y, light.m_lightColor.z, light.m_radius);
	const uint32_t packed = (uint32_t(record.volumeIndex) << 16) + uint32_t(light.m_bytes[1]) * 256 + light.m_bytes[0];
	WriteFloat4(at + 48, light.m_coneScale, light.m_coneBias, BitsFloat(packed), BitsFloat(record.flags));
}

// Box and directional lights are not counted by any field of a cell, so
// their entries would shift every later cell's offset: they stay out.
void LogUnclusteredType()
{
	static std::atomic<bool> logged{false};
	// The enabled test comes first, so a message that is suppressed does not use up the single one
	// allowed.
	if (MOR::LogDebug.m_enabled && !logged.exchange(true))
		MOR::LogDebug.Print("Clustered lights: box and directional lights are not clustered");
}

GFXResource* DistantLitTarget(RenderEngine& engine)
{
	return engine.m_screen ? engine.m_screen.get() : CurrentBackBuffer(engine);
}

// The engine's own cache is preferred and the device's is the fallback. The result can be null,
// which the caller has to test.
ShaderCache* DistantShaderCache()
{
	RenderEngine* engine = g_RenderEngine.load();
	if (engine && engine->m_shaderCache)
		return engine->m_shaderCache.get();
	RenderDevice* device = g_RenderDevice.load();
	return device ? device->m_shaderCache : nullptr;
}

// The value itself is of no interest: its initialiser runs at static initialisation and installs
// the hooks.
const bool s_clusteredHooks = [] {
	g_FrameFeatures.m_createClusteredLighting = [](TSubmissionQueue&) { Init(); };
	// The release function installed earlier is kept and called first, so hooking in here adds to
	// it instead of replacing it. It is static because a lambda that converts to a plain function
	// pointer cannot capture.
	static void (*previousRelease)() = g_FrameFeatures.m_releaseLightingResources;
	g_FrameFeatures.m_releaseLightingResources = [] {
		previousRelease();
		ReleaseResources();
	};
	g_FrameFeatures.m_createClusteredUpload = BeginDistantUpload;
	g_FrameFeatures.m_addClusteredUpload = UploadClusters;
	g_FrameFeatures.m_startClusteredLights = [](TMainScene&) -> MOR::Task* {
		RenderEngine* engine = g_RenderEngine.load();
		return engine && engine->m_mainView ? PrepareLights(*engine->m_mainView, engine->m_frameConstants) : nullptr;
	};
	g_FrameFeatures.m_recordClusteredLights = [](TSubmissionQueue& queue) {
		RenderEngine* engine = g_RenderEngine.load();
		if (engine && engine->m_mainView && engine->m_mainView->scene)
			RecordDistantLights(queue, *engine->m_mainView->scene);
	};
	return true;
}();

} // namespace

const ShaderDefine* DefineTable()
{
	return kDistantDefineTable;
}

// --- State --------------------------------------------------------------------------

DepthSliceTask::DepthSliceTask(int32_t s, uint32_t cap)
	: slice(s), items(std::make_unique<uint32_t[]>(cap)), capacity(cap)
{
	// A slice can list every clustered light at most once, so with this much reserved the
	// push_back calls in Run do not allocate.
	sliceLights.reserve(kMaxClusteredLights);
	rowLights.reserve(kMaxClusteredLights);
}

// The light data has room for one record more than the limit because UploadClusters sends
// clusteredCount + 1 record sizes, which covers the header without computing its exact end. The
// staging memory has to be at least that long.
LightsDataTask::LightsDataTask()
	: clustered(std::make_unique<LightRecord[]>(kMaxClusteredLights)),
	  distant(std::make_unique<LightRecord[]>(kMaxDistantLights)),
	  indexStaging(std::make_unique<uint32_t[]>(kMaxIndexEntries)),
	  lightData(std::make_unique<uint8_t[]>(kLightDataHeaderBytes + (kMaxClusteredLights + 1) * kGpuLightBytes))
{
	auto empty = [](LightRecord& record) {
		record = {};
		record.clusterRange[2] = record.clusterRange[5] = kRangeNone;
		record.volumeIndex = kNoVolume;
	};
	std::for_each(clustered.get(), clustered.get() + kMaxClusteredLights, empty);
	std::for_each(distant.get(), distant.get() + kMaxDistantLights, empty);
}

LightsDataTask::~LightsDataTask()
{
	for (DepthSliceTask*& task : sliceTasks)
		delete std::exchange(task, nullptr);
}

// Built at the first call and shared by the tasks, the uploads and the hooks. There is no lock, so
// the order of the frame's steps has to keep a writer and a reader of the same field apart.
LightsDataTask& State()
{
	static LightsDataTask state;
	return state;
}

// --- Resources ----------------------------------------------------------------------

void AllocateGrid()
{
	// No slice task may be running here, as the old tasks and the grid they write to are
	// destroyed. The CPU side is set up even without a device; only the texture is left out then.
	LightsDataTask& state = State();
	state.X = int32_t(std::max<int64_t>(FrSlicesX.m_value, 1));
	state.Y = int32_t(std::max<int64_t>(FrSlicesY.m_value, 1));
	state.Z = int32_t(std::clamp<int64_t>(FrSlicesZ.m_value, 1, kMaxDepthSlices));
	// Keep the grid within what the index list can address at all.
	state.X = std::min(state.X, 4096);
	state.Y = std::min(state.Y, 4096);
	// Each cell takes two 32-bit words, an offset and the packed counts. The default grid of 20 *
	// 10 * 24 has 4800 cells and 38400 bytes, and a slice has room for 128 * 200 = 25600 entries,
	// which is 128 per cell on average.
	state.cells = state.X * state.Y * state.Z;
	state.gridBytes = uint32_t(8 * state.cells);
	state.sliceCapacity = uint32_t(128 * state.X * state.Y);
	state.rowStride = uint32_t(2 * state.X);
	state.sliceStride = uint32_t(2 * state.X * state.Y);
	// Goes over the whole array and not just the first Z entries, so a grid with fewer slices
	// leaves no old task behind.
	for (DepthSliceTask*& task : state.sliceTasks)
		delete std::exchange(task, nullptr);
	for (int32_t s = 0; s < state.Z; ++s)
		state.sliceTasks[s] = new DepthSliceTask(s, state.sliceCapacity);
	state.froxelGridTexture.reset();
	if (RenderDevice* device = g_RenderDevice.load()) {
		GFXResourceDesc desc;
		desc.Init(kResourceTexture3D);
		desc.m_flags = GFXResourceFlagPersistent | GFXResourceFlagUsageSRV;
		desc.m_format = MOR::fmt_uint32_c2;
		desc.m_extent[0] = uint32_t(state.X);
		desc.m_extent[1] = uint32_t(state.Y);
		desc.m_extent[2] = uint32_t(state.Z);
		state.froxelGridTexture = device->CreateResource(desc);
	}
	state.grid = std::make_unique<uint32_t[]>(size_t(state.cells) * 2);
	// The new texture has no content yet, so UploadClusters must not take its early stop before it
	// has sent a grid.
	state.gridCleared = false;
	state.reallocRequested = false;
}

void Init()
{
	AllocateGrid();
	LightsDataTask& state = State();
	RenderDevice* device = g_RenderDevice.load();
	if (!device)
		return;
	GFXResourceDesc index;
	index.Init(kResourceTexture2D);
	// Persistent, unlike a transient resource, which has memory only in
	// frames that write it whole: the lighting binds these every frame and
	// the light data is written only up to the frame's last record.
	index.m_flags = GFXResourceFlagPersistent | GFXResourceFlagUsageSRV;
	index.m_format = MOR::fmt_uint32_c1;
	index.m_extent[0] = kIndexTextureWidth;
	index.m_extent[1] = kIndexTextureHeight;
	state.lightIndexTexture = device->CreateResource(index);
	GFXResourceDesc distant;
	distant.Init(kResourceBuffer);
	distant.m_flags = GFXResourceFlagPersistent | GFXResourceFlagUsageSRV;
	distant.m_format = MOR::fmt_float32_c4;
	distant.m_extent[0] = kDistantBufferBytes;
	state.distantLightBuffer = device->CreateResource(distant);
	GFXResourceDesc data;
	data.Init(kResourceBuffer);
	data.m_flags = GFXResourceFlagPersistent | GFXResourceFlagUsageCBV;
	data.m_extent[0] = kLightDataBufferBytes;
	state.lightDataBuffer = device->CreateResource(data);
}

// Lets go of the GPU objects only; the grid and the slice tasks in CPU memory stay for later use.
// distantWrite points into the memory of distantUpload, so the two are dropped together.
void ReleaseResources()
{
	LightsDataTask& state = State();
	state.froxelGridTexture.reset();
	state.lightIndexTexture.reset();
	state.lightDataBuffer.reset();
	state.distantLightBuffer.reset();
	state.distantUpload.reset();
	state.distantWrite = nullptr;
}

void BeginDistantUpload()
{
	LightsDataTask& state = State();
	// Both are reset before anything can fail, so distantWrite is set only while an open upload
	// owns the memory behind it. When it stays null, LightsDataTask::Run skips the distant
	// records.
	state.distantWrite = nullptr;
	state.distantUpload.reset();
	RenderDevice* device = g_RenderDevice.load();
	if (!device || !device->m_graph || !state.distantLightBuffer)
		return;
	MOR::RCPtr<TUploadPass> upload(static_cast<TUploadPass*>(device->m_graph->CreateUploadPass(kQueueGraphics)));
	void* mapped = nullptr;
	if (SUCCEEDED(upload->BeginBufferUpload(state.distantLightBuffer.get(), 6, 0, kDistantBufferBytes, &mapped)) &&
		mapped) {
		state.distantUpload = std::move(upload);
		state.distantWrite = static_cast<uint8_t*>(mapped);
	}
}

// --- Ranges -------------------------------------------------------------------------

void SphereClusterRange(const LightsDataTask& state, const float (&center)[3], float radius, int32_t (&range)[6])
{
	// The range holds the first column, row and slice, then the last ones, all inclusive. A side x
	// at depth d lands at (x + d * tx) / (2 * d * tx), where 0 to 1 spans the screen. For x = 0, r
	// = 1, z = 3 and tx = 1 the depths are 2 and 4, uMin is 0.25 and uMax is 0.75, which in 20
	// columns gives 5 to 15.
	const double x = center[0], y = center[1], z = center[2], r = radius;
	const double tx = state.tanHalfFovX, ty = state.tanHalfFovY, p = state.cameraNear;
	const double f = z + r;
	if (p > f) {
		SetRangeEmpty(range);
		return;
	}
	// The near plane bounds the depth from below, so a sphere around the eye does not lead to a
	// division by zero or by a negative depth.
	const double n = std::max(z - r, p);
	// Both depths are tried for each side, since an edge left of the centre moves the other way
	// with depth than one right of it. In the rows below, y has its sign turned because rows count
	// downwards.
	const double uMax = std::max((x + r + n * tx) / (2 * n * tx), (x + r + f * tx) / (2 * f * tx));
	const double uMin = std::min((x - r + f * tx) / (2 * f * tx), (x - r + n * tx) / (2 * n * tx));
	const double vMax = std::max((r - y + n * ty) / (2 * n * ty), (r - y + f * ty) / (2 * f * ty));
	const double vMin = std::min((-y - r + f * ty) / (2 * f * ty), (-y - r + n * ty) / (2 * n * ty));
	if (uMax < 0 || uMin > 1 || vMax < 0 || vMin > 1) {
		SetRangeEmpty(range);
		return;
	}
	// Columns and rows are not clamped to the grid: a uMin of -0.5 gives column -10 of 20. The
	// slice tasks only compare against these bounds and do not index with them.
	range[0] = MOR::SaturateTrunc(state.X * uMin);
	range[1] = MOR::SaturateTrunc(state.Y * vMin);
	range[2] = MOR::SaturateTrunc(ClusteredSliceOf(state, n));
	range[3] = MOR::SaturateTrunc(state.X * uMax);
	range[4] = MOR::SaturateTrunc(state.Y * vMax);
	range[5] = MOR::SaturateTrunc(ClusteredSliceOf(state, f));
}

// Widens the range of the sphere around the cone so that it also holds the apex, which can lie
// outside that sphere. A sphere that was found off screen is treated apart, because the cone
// between it and the apex can still cross the view.
void ExtendSpotRange(const LightsDataTask& state, int32_t (&range)[6], const float (&apex)[3],
					 const float (&coneCenter)[3], float coneRadius)
{
	const double tx = state.tanHalfFovX, ty = state.tanHalfFovY, p = state.cameraNear;
	const double r = coneRadius;
	const double ax = apex[0], ay = apex[1], az = apex[2];
	const double cx = coneCenter[0], cy = coneCenter[1], cz = coneCenter[2];
	if (range[0] == -1 && range[1] == -1 && range[2] == -1 && range[3] == -1 && range[4] == -1 && range[5] == -1) {
		// With the apex and the whole sphere in front of the near plane on the eye's side, nothing
		// of the cone can be seen and the range stays empty.
		if (p > az && p > cz + r)
			return;
		// Here a box around apex and sphere is projected as a whole, at its nearest and farthest
		// depth, in the same way as in SphereClusterRange.
		const double n = std::max(p, std::min(az, cz - r));
		const double f = std::max(p, std::max(az, cz + r));
		const double xLo = std::min(ax, cx - r), xHi = std::max(ax, cx + r);
		const double yLo = std::min(ay, cy - r), yHi = std::max(ay, cy + r);
		range[0] = MOR::SaturateTrunc(state.X / 2.0 * std::min((xLo + n * tx) / (n * tx), (xLo + f * tx) / (f * tx)));
		range[3] = MOR::SaturateTrunc(state.X / 2.0 * std::max((xHi + n * tx) / (n * tx), (xHi + f * tx) / (f * tx)));
		range[1] = MOR::SaturateTrunc(state.Y / 2.0 * std::min((n * ty - yHi) / (n * ty), (f * ty - yHi) / (f * ty)));
		range[4] = MOR::SaturateTrunc(state.Y / 2.0 * std::max((n * ty - yLo) / (n * ty), (f * ty - yLo) / (f * ty)));
		range[2] = MOR::SaturateTrunc(ClusteredSliceOf(state, n));
		range[5] = MOR::SaturateTrunc(ClusteredSliceOf(state, f));
		return;
	}
	// The absolute depth keeps the divisor positive for an apex behind the eye, and the clamp then
	// puts it at the screen's edge at the furthest.
	const double depth = std::abs(az);
	const int32_t column = MOR::SaturateTrunc(state.X * std::clamp((depth * tx + ax) / (2 * depth * tx), 0.0, 1.0));
	const int32_t row = MOR::SaturateTrunc(state.Y * std::clamp((depth * ty - ay) / (2 * depth * ty), 0.0, 1.0));
	const int32_t slice = std::clamp(MOR::SaturateTrunc(std::log2(az) * state.sliceScale + state.sliceBias), -1, state.Z);
	const int32_t cell[3] = {column, row, slice};
	for (int k = 0; k < 3; ++k) {
		range[k] = std::min(range[k], cell[k]);
		range[k + 3] = std::max(range[k + 3], cell[k]);
	}
}

// Volumes come first, with those of the same m_value side by side, then points, spots and the
// rest. ClusteredVolumeGroups and the volume count in LightsDataTask::Run both rely on this order.
// It also decides which lights find room when a cell or a slice is full, since the earlier ones
// are added first.
bool CompareLights(const LightRecord& a, const LightRecord& b)
{
	auto rank = [](const LightRecord& record) {
		switch (LightType(record.flags)) {
		case eLightTypeClusterVolume: return 0;
		case eLightTypePoint: return 1;
		case eLightTypeSpot: return 2;
		default: return 3;
		}
	};
	const int ra = rank(a), rb = rank(b);
	if (ra != rb)
		return ra < rb;
	if (ra == 0 && a.light && b.light && uint32_t(a.light->m_value) != uint32_t(b.light->m_value))
		return uint32_t(a.light->m_value) < uint32_t(b.light->m_value);
	const bool sa = a.light && a.light->m_radius > 0, sb = b.light && b.light->m_radius > 0;
	if (sa != sb)
		return sa;
	// Compares radius / depth without dividing, larger first. At equal depth 4, radius 2 against
	// radius 1 gives 8 > 4. When the depths differ in sign, multiplying by both turns the
	// inequality around, hence the swapped form below.
	const float az = a.center[2], bz = b.center[2];
	if (std::signbit(az) == std::signbit(bz))
		return a.radius * bz > b.radius * az;
	return b.radius * az > a.radius * bz;
}

// --- Froxels ------------------------------------------------------------------------

void SliceDepths(const LightsDataTask& state, int32_t slice, float& d0, float& d1)
{
	// The inverse of ClusteredSliceOf: with scale and bias both 1, slice 4 runs from depth 8 to
	// 16. Slice 0 has no lower bound in the logarithm, so it starts at the camera's near plane.
	d0 = slice == 0 ? state.cameraNear : std::exp2((slice - state.sliceBias) / state.sliceScale);
	d1 = std::exp2((slice + 1 - state.sliceBias) / state.sliceScale);
}

// The normals point into the cell, so a point is inside when all six results are at least 0. They
// are scaled to length 1, which makes each result a distance that can be compared with a light's
// radius. Of 20 columns, column 0 lies between -1 and -0.9 of the half width.
void FroxelPlanes(const LightsDataTask& state, int32_t column, int32_t row, float d0, float d1,
				  float (&planes)[6][4])
{
	const float hx = state.X / 2.0f, hy = state.Y / 2.0f;
	const float xL = (column - hx) / hx, xR = (column + 1 - hx) / hx;
	const float yT = -(row - hy) / hy, yB = -(row + 1 - hy) / hy;
	const float tx = state.tanHalfFovX, ty = state.tanHalfFovY;
	auto set = [](float (&plane)[4], float a, float b, float c, float w) {
		const float length = std::sqrt(a * a + b * b + c * c);
		plane[0] = a / length, plane[1] = b / length, plane[2] = c / length, plane[3] = w / length;
	};
	// The side planes pass through the eye.
	set(planes[0], 1, 0, -xL * tx, 0);
	set(planes[1], -1, 0, xR * tx, 0);
	set(planes[2], 0, 1, -yB * ty, 0);
	set(planes[3], 0, -1, yT * ty, 0);
	set(planes[4], 0, 0, 1, -d0);
	set(planes[5], 0, 0, -1, d1);
}

// Each task writes just its own item list and the cells of its own slice, so slices can be worked
// on at the same time while the light list stays unchanged. Entries are stored by row, then
// column, then light, and LightsDataTask::Run depends on that order. The count is reset before the
// early return, so an empty frame does not keep the entries of the last one.
void DepthSliceTask::Run()
{
	itemCount = 0;
	LightsDataTask& lights = *state;
	const int32_t count = lights.clusteredCount;
	if (count <= 0)
		return;
	// Below 1 every light is tried in every cell, 1 uses the ranges, and from 2 on points are also
	// tested against the planes of the cell.
	const int64_t cull = LightsCull.m_value;
	float d0 = 0, d1 = 0;
	SliceDepths(lights, slice, d0, d1);
	// The lights whose range holds this slice, then those of them whose range
	// holds the row: the froxel walk tests only those, in list order.
	sliceLights.clear();
	for (int32_t k = 0; k < count; ++k) {
		const int32_t* range = lights.clustered[size_t(k)].clusterRange;
		if (cull < 1 || (slice >= range[2] && slice <= range[5]))
			sliceLights.push_back(uint32_t(k));
	}
	float planes[6][4] = {};
	for (int32_t i = 0; i < lights.Y; ++i) {
		rowLights.clear();
		for (uint32_t k : sliceLights) {
			const int32_t* range = lights.clustered[k].clusterRange;
			if (cull < 1 || (i >= range[1] && i <= range[4]))
				rowLights.push_back(k);
		}
		for (int32_t j = 0; j < lights.X; ++j) {
			if (cull >= 2)
				FroxelPlanes(lights, j, i, d0, d1, planes);
			uint32_t* cell = lights.Cell(j, i, slice);
			for (uint32_t k : rowLights) {
				const LightRecord& record = lights.clustered[k];
				const uint32_t type = LightType(record.flags);
				if (cull >= 1) {
					const int32_t* range = record.clusterRange;
					if (j < range[0] || j > range[3])
						continue;
					if (cull >= 2 && type == eLightTypePoint) {
						bool outside = false;
						// A sphere is outside when its centre lies more than its radius behind a
						// single plane. One near a corner can pass without touching the cell,
						// which costs an entry but loses no light.
						for (const float(&plane)[4] : planes)
							outside = outside || -record.radius > plane[0] * record.center[0] +
																	   plane[1] * record.center[1] +
																	   plane[2] * record.center[2] + plane[3];
						if (outside)
							continue;
					}
				}
				// Tested before the counts are changed: the count of a cell has to match the
				// entries written for it, or the offsets of all later cells in the slice would be
				// wrong.
				if (uint32_t(itemCount) >= capacity)
					continue;
				uint32_t word = cell[1];
				if (type == eLightTypePoint || type == eLightTypeSpot) {
					// A secondary radius stored as 0.005 counts as large.
					const bool large = record.light && record.light->m_radius >= 0.005f;
					// Large lights are counted in the low field, small ones in the middle field
					// and volumes in the top field.
					const int shift = large ? 0 : kCountMiddleShift;
					const uint32_t field = (word >> shift) & kCountFieldMask;
					// A light that finds its field full is left out of the cell, because one more
					// would carry into the next field.
					if (field + 1 > (large ? kCountLowMax : kCountMiddleMax))
						continue;
					word += 1u << shift;
				} else if (type == eLightTypeClusterVolume) {
					if ((word >> kCountTopShift) + 1 > kCountTopMax)
						continue;
					word += 1u << kCountTopShift;
				} else {
					// Uncounted types would corrupt the packing.
					continue;
				}
				cell[1] = word;
				items[size_t(itemCount++)] = k;
			}
		}
	}
}

// --- Classification -----------------------------------------------------------------

namespace {

void ClusteredVolumeGroups(LightsDataTask& state)
{
	// Needs the sorted list: volumes at the front, equal groups together. emplace keeps the first
	// index for a group, so volumes of groups 5, 5 and 7 get the volumeIndex 0, 0 and 2, and a
	// light of group 7 gets 2.
	std::map<uint32_t, int32_t> groups;
	int32_t v = 0;
	for (; v < state.clusteredCount && LightType(state.clustered[size_t(v)].flags) == eLightTypeClusterVolume; ++v) {
		LightRecord& record = state.clustered[size_t(v)];
		const uint32_t group = record.light ? uint32_t(record.light->m_value) : 0;
		const auto found = groups.emplace(group, v).first;
		record.volumeIndex = uint16_t(found->second);
	}
	for (int32_t k = v; k < state.clusteredCount; ++k) {
		LightRecord& record = state.clustered[size_t(k)];
		const uint32_t group = record.light ? uint32_t(record.light->m_value) : 0;
		// Group 0 is not tied to a volume, so the light keeps its full range.
		if (group == 0)
			continue;
		int32_t* range = record.clusterRange;
		const auto found = groups.find(group);
		// The light names a group that has no clustered volume in this view, so its range is taken
		// away and it refers to none.
		if (found == groups.end()) {
			std::fill(range, range + 6, kRangeNone);
			record.volumeIndex = kNoVolume;
			continue;
		}
		const int32_t g = found->second;
		record.volumeIndex = uint16_t(g);
		// Starts inside out, so the first member sets all bounds and the others can only widen
		// them.
		int32_t u[6] = {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN, INT32_MIN};
		bool noSlices = false;
		for (int32_t m = g; m < v && state.clustered[size_t(m)].volumeIndex == g; ++m) {
			const int32_t* own = state.clustered[size_t(m)].clusterRange;
			for (int c = 0; c < 3; ++c) {
				u[c] = std::min(u[c], own[c]);
				u[c + 3] = std::max(u[c + 3], own[c + 3]);
			}
			noSlices = noSlices || own[2] == kRangeNone || own[5] == kRangeNone;
		}
		if (noSlices)
			u[2] = u[5] = kRangeNone;
		// The light is cut down to the box around its volumes: columns 3 to 9 against 5 to 12
		// leave 5 to 9. If they do not meet, as with 3 to 4, the result 5 to 4 has its bounds
		// crossed and no column passes the test.
		for (int c : {0, 1}) {
			range[c] = std::max(range[c], u[c]);
			range[c + 3] = std::min(range[c + 3], u[c + 3]);
		}
		if (range[2] == kRangeNone || range[5] == kRangeNone || u[2] == kRangeNone || u[5] == kRangeNone) {
			range[2] = range[5] = kRangeNone;
		} else {
			range[2] = std::max(range[2], u[2]);
			range[5] = std::min(range[5], u[5]);
		}
	}
}

// The members "ClusterViewport", "ClusterParams" and "ClusterSlices" of the
// frame constants the view's shaders read.
void WriteClusterViewConstants(const TMainView& view, const LightsDataTask& state, uint8_t* frameConstants)
{
	// The rectangle stores its upper corner from index 3 on, so width uses 3 and 0 and height uses
	// 4 and 1. The subtraction is done in 64 bits so that extreme corners cannot overflow.
	const int32_t* rect = view.viewRect;
	const float width = float(std::max(int64_t(rect[3]) - rect[0], int64_t(0)));
	const float height = float(std::max(int64_t(rect[4]) - rect[1], int64_t(0)));
	const float viewport[2] = {1.0f / width, 1.0f / height};
	const float params[2] = {state.sliceScale, state.sliceBias};
	const float slices[3] = {float(state.X), float(state.Y), float(state.Z)};
	// The byte offsets have to match the layout of the frame constants in the shaders. The three
	// members lie back to back and end at byte 492.
	std::memcpy(frameConstants + 464, viewport, sizeof viewport);
	std::memcpy(frameConstants + 472, params, sizeof params);
	std::memcpy(frameConstants + 480, slices, sizeof slices);
}

} // namespace

// Needs the view's lights to be gathered already. The early return submits nothing: both counts
// are 0 and the grid is clear, and the caller still gets the task pointer. On the full path the
// slice tasks may be running once this returns, so the clustered list must not be touched before
// the returned task is done.
MOR::Task* PrepareLights(TMainView& view, uint8_t (&frameConstants)[kSceneConstantsSize])
{
	LightsDataTask& state = State();
	if (!state.grid)
		AllocateGrid();
	// The slice tasks add to the counts they find in a cell, so last frame's values have to go
	// first.
	std::fill(state.grid.get(), state.grid.get() + size_t(state.cells) * 2, 0u);
	PrepareLightShadowTiles();
	state.clusteredCount = state.distantCount = 0;
	const int32_t count = std::min(view.lightCount.load(std::memory_order_relaxed), kMaxViewLights);
	if (count <= 0 || !view.lights || !view.scene)
		return &state;

	const TCamera& camera = view.scene->camera;
	// The range functions and FroxelPlanes read these from the state, so they have to be set
	// before the ranges are computed.
	state.tanHalfFovX = std::tan(camera.m_fovX / 2);
	state.tanHalfFovY = std::tan(camera.m_fovY / 2);
	state.cameraNear = camera.m_near;

	const double threshold = double(LightsDistantTileThreshold.m_value) / 100;
	float nearMin = FLT_MAX, farMax = FLT_MIN;
	for (int32_t i = 0; i < count; ++i) {
		const LightRecord& record = view.lights[size_t(i)];
		const uint32_t type = LightType(record.flags);
		if (!record.light)
			continue;
		if (type == eLightTypeBox || type == eLightTypeDir) {
			LogUnclusteredType();
			continue;
		}
		const bool spot = type == eLightTypeSpot;
		// The centre of a spot record is its apex; size and depth are taken from the sphere around
		// its cone instead.
		const float z = spot ? record.spotCenter[2] : record.center[2];
		const float r = spot ? record.spotRadius : record.radius;
		// The light's size relative to the view at its depth, in units of 1 / Z. Radius 1 at depth
		// 100 with a tangent of 1 and 24 slices gives 0.24, which is distant for a setting of 30,
		// or 0.3. Only lights flagged elfExterior qualify; the others are clustered at any size,
		// and once that list is full they are dropped.
		const double s = std::abs(double(r) / (double(z) * state.tanHalfFovX)) * state.Z;
		if (s < threshold && state.distantCount < kMaxDistantLights && (record.flags & elfExterior)) {
			state.distant[size_t(state.distantCount++)] = record;
		} else if (state.clusteredCount < kMaxClusteredLights) {
			state.clustered[size_t(state.clusteredCount++)] = record;
			// Only clustered lights shape the depth range, so a far distant light does not stretch
			// the slices.
			nearMin = std::min(nearMin, z - r);
			farMax = std::max(farMax, z + r);
		}
	}

	// Slicing: depth near falls on slice 1, far on Z.
	const float nearDepth = std::max(nearMin, float(LightsClusterNearZ.m_value));
	const float a = float(LightsClusterFarZMin.m_value), b = float(LightsClusterFarZMax.m_value);
	float farDepth;
	if (a == b) {
		farDepth = b;
	} else {
		// The far depth follows the lights with a margin of 2% of b - a, but stays between a and b
		// past the near depth. For a = 100, b = 1100 and a near depth of 1, a farMax of 500 gives
		// 520, one of 50 gives 101 and one of 5000 gives 1101.
		const float c = (b - a) * 0.02f + farMax;
		farDepth = a + nearDepth > c ? a + nearDepth : std::min(b + nearDepth, c);
	}
	state.farDepth = farDepth;
	const float span = std::log2(farDepth) - std::log2(nearDepth);
	// Solves log2(depth) * scale + bias for the two fixed points. A near depth of 1, a far depth
	// of 2^23 and 24 slices give a scale of 23 / 23 = 1 and a bias of 1. Slice 0 is left for what
	// lies before the nearest light.
	state.sliceScale = float(state.Z - 1) / span;
	state.sliceBias = 1 - float(state.Z - 1) * std::log2(nearDepth) / span;

	for (int32_t k = 0; k < state.clusteredCount;) {
		LightRecord& record = state.clustered[size_t(k)];
		if (LightType(record.flags) == eLightTypeSpot) {
			SphereClusterRange(state, record.spotCenter, record.spotRadius, record.clusterRange);
			ExtendSpotRange(state, record.clusterRange, record.center, record.spotCenter, record.spotRadius);
		} else {
			SphereClusterRange(state, record.center, record.radius, record.clusterRange);
		}
		// A light that reaches past the last slice is moved to the distant list. The last
		// clustered record takes its place and has no range yet, so k stays where it is. The order
		// this upsets is restored by the sort below.
		if (record.clusterRange[5] >= state.Z && state.distantCount < kMaxDistantLights - 1) {
			state.distant[size_t(state.distantCount++)] = record;
			record = state.clustered[size_t(--state.clusteredCount)];
			continue;
		}
		++k;
	}

	AssignLightShadowTiles(state.clustered.get(), state.clusteredCount);
	// volumeIndex and the entries of the slice tasks are positions in this list, so it has to be
	// in its final order before either is made. The stable sort keeps equal lights in the order
	// they came in.
	std::stable_sort(state.clustered.get(), state.clustered.get() + state.clusteredCount, CompareLights);
	ClusteredVolumeGroups(state);
	WriteClusterViewConstants(view, state, frameConstants);

	for (int32_t s = 0; s < state.Z; ++s)
		if (state.sliceTasks[s])
			state.sliceTasks[s]->state = &state;
	// The slice tasks are handed over as what the data task depends on, as it adds up their
	// counts. The null at index Z ends the list.
	MOR::RenderTasks.Submit(
		&state, [&state](int32_t i) -> MOR::Task* { return i < state.Z ? state.sliceTasks[i] : nullptr; }, true);
	return &state;
}

// --- The light data task ------------------------------------------------------------

void LightsDataTask::Run()
{
	// The distant records are written before the mode is looked at, so the mapped buffer is filled
	// even when the count is then set to 0 and nothing is drawn from it.
	distantCount = std::min(distantCount, kMaxDistantLights);
	if (distantWrite)
		for (int32_t i = 0; i < distantCount; ++i)
			if (distant[size_t(i)].light)
				WriteDistantRecord(distantWrite + size_t(i) * kGpuLightBytes, *distant[size_t(i)].light);
	// Mode 1 shows both kinds of light, 2 only the clustered and 3 only the distant ones; other
	// values show neither.
	const int64_t mode = RenderLights.m_value;
	if (mode != 1 && mode != 3)
		distantCount = 0;

	uint32_t total = 0;
	for (int32_t s = 0; s < Z; ++s)
		total += sliceTasks[s] ? uint32_t(sliceTasks[s]->itemCount) : 0;
	if (total != 0) {
		std::fill(indexStaging.get(), indexStaging.get() + kMaxIndexEntries, 0u);
		uint32_t running = 0;
		for (int32_t s = 0; s < Z; ++s) {
			const DepthSliceTask* task = sliceTasks[s];
			const uint32_t g = task ? uint32_t(task->itemCount) : 0;
			// A slice that does not fit is dropped whole. Its counts are cleared so that its cells
			// do not point at entries of others, and running stays, so a later, shorter slice may
			// still fit.
			if (running + g >= kMaxIndexEntries) {
				for (int32_t i = 0; i < Y; ++i)
					for (int32_t j = 0; j < X; ++j)
						Cell(j, i, s)[1] = 0;
				continue;
			}
			// The entries lie in the order in which the loop below visits the cells, so adding up
			// the counts is enough to find each start. From 10 on, counts of 2, 0 and 3 give
			// offsets 10, none and 12, and running ends at 15.
			if (g)
				std::memcpy(indexStaging.get() + running, task->items.get(), size_t(g) * 4);
			for (int32_t i = 0; i < Y; ++i)
				for (int32_t j = 0; j < X; ++j) {
					uint32_t* cell = Cell(j, i, s);
					const uint32_t word = cell[1];
					const uint32_t c = (word & kCountFieldMask) + ((word >> kCountMiddleShift) & kCountFieldMask) +
									   (word >> kCountTopShift);
					if (c > 0) {
						cell[0] = running;
						running += c;
					}
				}
		}
		clusteredCount = std::min(clusteredCount, kMaxClusteredLights);
		// The sort put the volumes at the front, so their number alone tells where the lights
		// begin. It goes into the first bytes of the header.
		uint32_t volumes = 0;
		while (int32_t(volumes) < clusteredCount && LightType(clustered[volumes].flags) == eLightTypeClusterVolume)
			++volumes;
		std::memcpy(lightData.get(), &volumes, 4);
		for (int32_t k = 0; k < clusteredCount; ++k)
			if (clustered[size_t(k)].light)
				WriteClusteredRecord(lightData.get() + kLightDataHeaderBytes + size_t(k) * kGpuLightBytes,
									 clustered[size_t(k)]);
	}
	// Comes last because the records above still need the count. With 0 here UploadClusters sends
	// an empty grid, which hides the lights.
	if (mode != 1 && mode != 2)
		clusteredCount = 0;
}

// --- Uploads ------------------------------------------------------------------------

void UploadClusters(TSubmissionQueue& queue)
{
	// Expects the task from PrepareLights to be finished, as it closes the mapped upload and reads
	// the grid, the entries and the records.
	LightsDataTask& state = State();
	if (!LightsClusterDebug.m_value.empty() && LightsClusterDebug.m_value[0] == 'u') {
		LightsClusterDebug.m_value.clear();
		LightsClusterDebug.Touch();
	}
	// The mapping is closed before the pass is queued, and the write pointer is cleared because
	// its memory must not be written after that.
	if (state.distantUpload) {
		state.distantUpload->EndUpload();
		queue.AddPass(MOR::RCPtr<TRenderPass>(state.distantUpload.get()));
		state.distantUpload.reset();
	}
	state.distantWrite = nullptr;

	// Without clustered lights a cleared grid is sent once; later frames stop here until lights
	// return. The fill is needed because the mode can set the count to 0 after the cells were
	// filled.
	if (state.clusteredCount == 0) {
		if (state.gridCleared)
			return;
		std::fill(state.grid.get(), state.grid.get() + size_t(state.cells) * 2, 0u);
		state.gridCleared = true;
	}
	// The new grid is empty and has other strides, so the lights are sorted in again and waited
	// for, as the uploads below read the result. distantWrite is null by now, so this second run
	// leaves the distant records alone.
	if (state.reallocRequested) {
		AllocateGrid();
		RenderEngine* engine = g_RenderEngine.load();
		if (engine && engine->m_mainView) {
			MOR::Task* task = PrepareLights(*engine->m_mainView, engine->m_frameConstants);
			MOR::RenderTasks.Wait(task);
		}
	}
	if (!queue.m_graph)
		return;
	if (state.froxelGridTexture) {
		MOR::RCPtr<TUploadPass> upload(static_cast<TUploadPass*>(queue.m_graph->CreateUploadPass(kQueueGraphics)));
		// The strides are in bytes at 8 per cell: a grid of 20 by 10 has rows of 160 and slices of
		// 1600.
		upload->UploadTexture(state.froxelGridTexture.get(), 0, 0, 0, 0, uint32_t(state.X), uint32_t(state.Y),
							  uint32_t(state.Z), state.grid.get(), uint32_t(8 * state.X), uint32_t(8 * state.X * state.Y));
		queue.AddPass(MOR::RCPtr<TRenderPass>(upload.get()));
	}
	// A cleared grid has no cell that refers to the entries or the records, so those need no
	// upload. gridCleared stays set for the next frame.
	if (state.clusteredCount == 0)
		return;
	if (state.lightIndexTexture) {
		MOR::RCPtr<TUploadPass> upload(static_cast<TUploadPass*>(queue.m_graph->CreateUploadPass(kQueueGraphics)));
		upload->UploadTexture(state.lightIndexTexture.get(), 0, 0, 0, kIndexTextureWidth, kIndexTextureHeight,
							  state.indexStaging.get(), kIndexTextureWidth * 4);
		queue.AddPass(MOR::RCPtr<TRenderPass>(upload.get()));
	}
	if (state.lightDataBuffer) {
		// A full list (1024 records after the header) is 16 bytes more than
		// the buffer holds: the tail of the last record is cut.
		const uint32_t size = std::min(uint32_t(state.clusteredCount + 1) * kGpuLightBytes, kLightDataBufferBytes);
		MOR::RCPtr<TUploadPass> upload(static_cast<TUploadPass*>(queue.m_graph->CreateUploadPass(kQueueGraphics)));
		upload->UploadBytes(state.lightDataBuffer.get(), 6, 0, size, state.lightData.get());
		queue.AddPass(MOR::RCPtr<TRenderPass>(upload.get()));
	}
	state.gridCleared = false;
}

// --- The distant pass ---------------------------------------------------------------

void RecordDistantLights(TSubmissionQueue& queue, TMainScene& scene)
{
	// distantCount is also 0 when the RenderLights mode hides distant lights, so no pass is made
	// then. Has to follow UploadClusters, which queues the records that this pass reads.
	LightsDataTask& state = State();
	RenderEngine* engine = g_RenderEngine.load();
	if (state.distantCount == 0 || !engine || !engine->m_mainView || !queue.m_graph)
		return;
	TMainView& view = *engine->m_mainView;

	DistantConstants constants = {};
	const MOR::Pointf right = scene.camera.GetAxis(0), up = scene.camera.GetAxis(1);
	constants.right[0] = right.x, constants.right[1] = right.y, constants.right[2] = right.z;
	constants.up[0] = up.x, constants.up[1] = up.y, constants.up[2] = up.z;
	ComputeFrustumCornerRays(scene.camera, constants.rays);

	MOR::RCPtr<TGraphicsPass> pass(static_cast<TGraphicsPass*>(queue.m_graph->CreateGraphicsPass()));
	pass->SetRootSignature(SlotsLayoutMiscGraphics);
	TRenderTargetBinding target;
	target.m_resource = DistantLitTarget(*engine);
	TDepthStencilViewDesc depth;
	depth.m_resource = engine->m_depth;
	// The same depth texture is bound as a shader resource further down, which is allowed together
	// with a depth view only when that view is read-only.
	depth.m_readOnly = 1;
	pass->SetTargets(pass->AddDepthStencil(depth), pass->AddRenderTargets(&target, 1));
	pass->SetRootConstantBuffer(
		0, TSubresourceBinding(queue.UploadBuffer(&constants, sizeof constants, kQueueGraphics), 0, 0));
	const TSubresourceBinding buffers[2] = {TSubresourceBinding(view.viewConstantBuffer, 0, 0),
											TSubresourceBinding(scene.constantBuffer, 0, 0)};
	pass->SetTable(TableConstantBuffers, 8, pass->AddConstantBuffers(buffers, 2));
	pass->SetTable(TableConstantBuffers, 9, pass->AddConstantBuffers(buffers, 2));
	const TTextureViewDesc records = TTextureViewDesc::Elements(state.distantLightBuffer, 0, -1);
	pass->SetTable(TableShaderResources, 2, pass->AddShaderResourceViews(&records, 1));
	// The order is the order of the shader's slots in this table. The light records come first and
	// are bound in table 2 as well.
	const TTextureViewDesc reads[5] = {
		records,
		TTextureViewDesc(MOR::RCPtr<GFXResource>(Deferred::GetGBuffer(Deferred::GBufferNormal))),
		TTextureViewDesc(MOR::RCPtr<GFXResource>(Deferred::GetGBuffer(Deferred::GBufferBaseColor))),
		TTextureViewDesc(MOR::RCPtr<GFXResource>(Deferred::GetGBuffer(Deferred::GBufferRM))),
		TTextureViewDesc(engine->m_depth),
	};
	pass->SetTable(TableShaderResources, 3, pass->AddShaderResourceViews(reads, 5));
	if (ShaderCache* cache = DistantShaderCache()) {
		// The defines and the name have to be the ones given to the registry above, so that the
		// key names the registered shader.
		ProgramKey key;
		key.defines = kDistantDefineTable;
		key.name = MOR::StrID(kDistantShaderFile);
		pass->SetProgram(cache->GetProgram(key, NeutralRenderStateKey()));
	}
	Deferred::DrawHelperMesh(pass.get(), Deferred::HelperMeshQuad, state.distantCount);
	queue.AddPass(MOR::RCPtr<TRenderPass>(pass.get()));
}

} // namespace Clustered
} // namespace BT
