#include "BT/shaders/reShaderEnv.h"

#include "BT/device/reRenderDevice.h"
#include "BT/device/reRenderPass.h"
#include "BT/device/reSubmissionGraph.h"
#include "BT/device/reSubmissionQueue.h"
#include "MOR/core/appRegistry.h"
#include "MOR/core/crDebug.h"

#include <algorithm>
#include <climits>
#include <iterator>
#include <mutex>

namespace BT {

namespace {

constexpr uint8_t V = SlotVisibilityVertex, P = SlotVisibilityPixel, A = SlotVisibilityAll;
constexpr uint8_t Samplers = SlotStaticSamplers, SamplerTable = SlotSamplerTable, SRV = SlotSRVTable,
				  UAV = SlotUAVTable, CBVTable = SlotCBVTable, RootCBV = SlotRootCBV;

// Constant tables, so a builder run from any static initialiser finds them.
// The object layouts share one shape; the depth-only and forward ones
// differ in a few slots. Empty records keep their slot numbers.
constexpr TSlotRecord kDeferredObject[] = {
	{V, RootCBV, 0, 1},     // b0
	{P, RootCBV, 0, 1},     // b0
	{P, SRV, 0, 7},         // t0-t6
	{P, SamplerTable, 0, 0},
	{P, SamplerTable, 6, 2}, // s6-s7
	{V, SRV, 0, 9},         // t0-t8
	{P, SRV, 7, 10},        // t7-t16
	{P, SRV, 18, 14},       // t18-t31
	{V, Samplers, 0, 4},    // s0-s3
	{P, Samplers, 0, 6},    // s0-s5
	{V, CBVTable, 1, 6},    // b1-b6
	{P, CBVTable, 1, 4},    // b1-b4
};

constexpr TSlotRecord kMiscGraphics[] = {
	{V, RootCBV, 0, 1},      // b0
	{P, RootCBV, 0, 1},      // b0
	{V, SRV, 0, 8},          // t0-t7
	{P, SRV, 0, 16},         // t0-t15
	{V, SamplerTable, 4, 1}, // s4
	{P, SamplerTable, 6, 3}, // s6-s8
	{V, Samplers, 0, 4},     // s0-s3
	{P, Samplers, 0, 6},     // s0-s5
	{V, CBVTable, 1, 2},     // b1-b2
	{P, CBVTable, 1, 5},     // b1-b5
};

} // namespace

void ShaderEnvSlotsLayout(uint32_t deviceKind, TSlotList* lists)
{
	lists[SlotsLayoutMiscGraphics].assign(std::begin(kMiscGraphics), std::end(kMiscGraphics));

	// The UAV table of compute shaders holds 16 descriptors, 8 on the kind
	// that binds no more.
	const uint8_t uavs = deviceKind == DeviceKindD3D11 ? 8 : 16;
	lists[SlotsLayoutMiscCompute] = {
		{A, RootCBV, 0, 1},  // b0
		{A, SRV, 0, 8},      // t0-t7
		{A, UAV, 0, uavs},   // u0-
		{A, CBVTable, 1, 3}, // b1-b3
		{A, Samplers, 0, 4}, // s0-s3
	};

	for (uint32_t layout : {SlotsLayoutDeferredObject, SlotsLayoutDepthOnlyObject, SlotsLayoutForwardObject})
		lists[layout].assign(std::begin(kDeferredObject), std::end(kDeferredObject));

	TSlotList& depthOnly = lists[SlotsLayoutDepthOnlyObject];
	depthOnly[5] = {V, SRV, 0, 8}; // t0-t7: t7 the bone buffer of skinned meshes
	depthOnly[6] = {P, SRV, 7, 1}; // t7
	depthOnly[7] = {P, SRV, 18, 0};

	TSlotList& forward = lists[SlotsLayoutForwardObject];
	forward[3] = {P, SamplerTable, 9, 1}; // s9
	forward[4] = {P, SamplerTable, 6, 3}; // s6-s8
	forward[11] = {P, CBVTable, 1, 6};    // b1-b6
}

static SlotsLayoutRegistration s_reShaderEnvRegistration("ShaderEnv", ShaderEnvSlotsLayout);

// --- Constant layouts -------------------------------------------------------------------------

namespace {

struct NamedConstant {
	const char* m_name;
	int32_t m_offset;
	int32_t m_size;
};

// In offset order. "__wind_padding_" and "SentinelPad" are padding.
constexpr NamedConstant kSceneConstants[] = {
	{"Gamma", 0, 12}, {"BaseColorDesat", 12, 4}, {"SunDirWorld", 16, 12}, {"SkyObjectEnvIntensity", 28, 4},
	{"SkySunDirWorld", 32, 12}, {"SkyObjectSunIntensity", 44, 4}, {"SunDirWorldShadow", 48, 12},
	{"ShadowmapRange", 60, 4}, {"SunDiffuseColor", 64, 12}, {"SunIntensity", 76, 4}, {"MieCoefs", 80, 12},
	{"MieSH", 92, 4}, {"RayCoefs", 96, 12}, {"RaySH", 108, 4}, {"MieMC", 112, 4}, {"SkyExp", 116, 4},
	{"EnvMapsMipCount", 120, 4}, {"LMParticleExposure", 124, 4}, {"LMExtEnvExposure", 128, 4},
	{"LMIntEnvExposure", 132, 4}, {"SunAngularRadius", 136, 4}, {"LightShadowsStrength", 140, 4},
	{"EnvDiffuseSH", 144, 288}, {"FogColor", 432, 12}, {"FogGlobalDensity", 444, 4}, {"FogHeightFalloff", 448, 4},
	{"FogStart", 452, 4}, {"FogDensityAtCamera", 456, 4}, {"FogExpDensityAtCamera", 460, 4},
	{"ClusterViewport", 464, 8}, {"ClusterParams", 472, 8}, {"ClusterSlices", 480, 12}, {"EmissiveBoost", 492, 4},
	{"MainCameraWorldPos", 496, 12}, {"ReflectionPeakLuminance", 508, 4}, {"DepthLinearization", 512, 8},
	{"FrustumNearZ", 520, 4}, {"FrustumFarZ", 524, 4}, {"AnimTimeMS", 528, 8}, {"GameTime", 536, 4},
	{"AnimTime", 540, 4}, {"CursorPos", 544, 12}, {"SunPeakLuminance", 556, 4}, {"IceColor", 560, 12},
	{"IceStrength", 572, 4}, {"SnowData", 576, 16}, {"SnowColor", 592, 12}, {"AOLowerLimit", 604, 4},
	{"GameSpecificData", 608, 16}, {"ConstructionStageColors", 624, 48}, {"TerrainWaterColor", 672, 12},
	{"TerrainWaterAbsorptionCoef", 684, 4}, {"TerrainWaterMinimumDepth", 688, 4}, {"TerrainNodeSize", 692, 4},
	{"TerrainTreeSize", 696, 4}, {"TerrainScale", 700, 4}, {"TerrainRoadmapOffset", 704, 4},
	{"TerrainTexturesScale", 708, 4}, {"TerrainChunkSizeInPixels", 712, 4}, {"TerrainHeightScale", 716, 4},
	{"WindScale", 720, 8}, {"WindPerturbScale", 728, 8}, {"WindGrassScale", 736, 8},
	{"WindGrassSideScale", 744, 8}, {"WindGrassSidePhase", 752, 8}, {"WindGrassNoiseScale", 760, 8},
	{"WindGrassNoiseGranularity", 768, 8}, {"WindGrassNoiseAnimTime", 776, 8}, {"WindTimeScale", 784, 8},
	{"WindRadialTimeScale", 792, 8}, {"WindRadialPerturbScale", 800, 8}, {"WindPhaseShift", 808, 8},
	{"WindRadialPhaseShift", 816, 8}, {"WindTreeFrequencyScale", 824, 8}, {"WindGrassSideAnimTime", 832, 8},
	{"WindMapSlice", 840, 8}, {"WindGrassSideShuffle", 848, 8}, {"__wind_padding_", 856, 8},
	{"TerrainDistortedMinNormalRange", 864, 4}, {"TerrainDistortedMaxNormalRange", 868, 4},
	{"RainLightingContrast", 872, 4}, {"RipplesScale", 876, 4}, {"EnvDiffuseColor", 880, 12},
	{"EnvDiffuseMultiplier", 892, 4}, {"EnvSpecularColor", 896, 12}, {"EnvSpecularMultiplier", 908, 4},
	{"ParticleBlendExposure", 912, 4}, {"HeatHazeColorization", 916, 12}, {"HeatHazeHeightFalloff", 928, 4},
	{"HeatHazeIntensity", 932, 4}, {"HeatHazeSpeed", 936, 4}, {"HeatHazeSize", 940, 4},
	{"HeatHazeStartDistance", 944, 4}, {"WorldToRainOcclusionMap", 948, 64}, {"SnowLowerBound", 1012, 4},
	{"SnowUpperBound", 1016, 4}, {"SnowBaseFreq", 1020, 4}, {"SnowRoughness", 1024, 4},
	{"FrostHeatGridScale", 1028, 8}, {"FrostHeatValueOffset", 1036, 4}, {"FrostRoughness", 1040, 4},
	{"FrostColor", 1044, 12}, {"FrostMetallic", 1056, 4}, {"FrostCurveX", 1060, 32}, {"FrostCurveY", 1092, 32},
	{"FrostNoiseIterations", 1124, 4}, {"FrostNoiseBaseFreq", 1128, 4}, {"FrostNoisePersistance", 1132, 4},
	{"FrostNoiseLastAmp", 1136, 4}, {"FrostNoiseLastFreq", 1140, 4}, {"HasLightShadows", 1144, 4},
	{"ColorGradingColorimetry", 1148, 4}, {"TranslucencyDesaturate", 1152, 4},
	{"TranslucencySunDirDistort", 1156, 4}, {"TranslucencySunFalloff", 1160, 4}, {"TranslucencySunScale", 1164, 4},
	{"TranslucencyAmbientScale", 1168, 4}, {"TranslucencyScale", 1172, 4}, {"TranslucencyBaseLuminance", 1176, 4},
	{"TranslucencyBaseK", 1180, 4}, {"TranslucencyReduceK", 1184, 4}, {"MotionVectorAlphaCutoff", 1188, 4},
	{"PostProcMotionReactivity", 1192, 4}, {"UIMotionReactivity", 1196, 4}, {"FrostHighFreqAmplitude", 1200, 4},
	{"SentinelPad", 1204, 16}
};

// "Pad_10_", "Pad_12_" and "Pad_11_" are padding.
constexpr NamedConstant kViewConstants[] = {
	{"View", 0, 64}, {"ViewInverse", 64, 64}, {"ViewProjection", 128, 64}, {"Projection", 192, 64},
	{"ViewProjectionInverse", 256, 64}, {"ViewProjectionMotion", 320, 64}, {"EyePosWorld", 384, 12},
	{"Pad_10_", 396, 4}, {"EyePosWorldMotion", 400, 12}, {"Pad_12_", 412, 4}, {"EyeAt", 416, 12},
	{"Pad_11_", 428, 4}, {"RTSize", 432, 8}, {"JitterCancel", 440, 8}, {"JitterOffset", 448, 8},
	{"JitterOffsetMotion", 456, 8}, {"RTSizeRatio", 464, 8}
};

// Every byte of the block belongs to exactly one member.
template <size_t N>
constexpr bool CoversBlock(const NamedConstant (&members)[N], int32_t size)
{
	int32_t end = 0;
	for (const NamedConstant& member : members) {
		if (member.m_offset != end || member.m_size <= 0)
			return false;
		end += member.m_size;
	}
	return end == size;
}
static_assert(std::size(kSceneConstants) == 126 && CoversBlock(kSceneConstants, kSceneConstantsSize));
static_assert(std::size(kViewConstants) == 17 && CoversBlock(kViewConstants, kViewConstantsSize));

template <size_t N>
ConstantLayout MakeConstantLayout(const NamedConstant (&members)[N])
{
	ConstantLayout layout;
	layout.Reserve(N);
	for (const NamedConstant& member : members)
		layout.Emplace(MOR::StrID(member.m_name).m_id, ConstantSlot{member.m_offset, member.m_size});
	return layout;
}

} // namespace

const ConstantLayout SceneConstantLayout = MakeConstantLayout(kSceneConstants);
const ConstantLayout ViewConstantLayout = MakeConstantLayout(kViewConstants);

// --- Per-frame constant chunks and bone buffer ------------------------------------------------

VEX::LuaInt CBChunkSize("config.CBChunkSize", 0x100000);
VEX::LuaInt BonesMemory("config.BonesMemory", 0x800000);

namespace {

// The state every upload into a chunk or the bone buffer is begun with.
constexpr uint32_t kEnvUploadState = 6;
// The largest bone capacity, in whole KiB, that a buffer's 32-bit size and
// the 32-bit capacity hold.
constexpr int64_t kMaxBoneCapacity = 0x7FFFFC00;

int32_t ChunkSizeSetting()
{
	return int32_t(std::clamp<int64_t>(CBChunkSize.m_value, kConstantBlockAlignment, INT32_MAX));
}

int32_t BoneCapacitySetting() { return int32_t(std::clamp<int64_t>(BonesMemory.m_value, 0, kMaxBoneCapacity)); }

GFXResourceDesc ChunkDesc(int32_t size)
{
	GFXResourceDesc desc;
	desc.Init(kResourceBuffer);
	desc.m_flags = GFXResourceFlagUsageCBV; // transient: memory only for the frame
	desc.m_format = MOR::fmt_invalid;
	desc.m_extent[0] = uint32_t(size);
	return desc;
}

// A new map starts again from the configured bone capacity.
void OnMapChangeShaderEnv() { BonesMemory.Touch(); }

VEX::CallbackRegistration<VEX::VoidCallback> s_reShaderEnvMapChange(VEX::MapChangeCallbacks, "reShaderEnv",
																	 OnMapChangeShaderEnv);

} // namespace

int32_t ReserveConstantSpace(std::atomic<int64_t>& cursor, int32_t chunkSize, uint32_t size)
{
	constexpr int64_t slot = kConstantBlockAlignment;
	const int64_t bytes = (int64_t(size) + slot - 1) / slot * slot;
	if (bytes > chunkSize)
		return -1;
	// Most blocks lie within the chunk the cursor is in: one add claims them,
	// where a compare-and-swap would retry under contention.
	int64_t start = cursor.fetch_add(bytes, std::memory_order_relaxed);
	int64_t end = start + bytes;
	if (end / chunkSize != start / chunkSize) {
		// It would cross a chunk end (or end at one): the block takes the
		// start of the chunk it would have ended in. While nobody has
		// reserved after the claimed bytes, moving the cursor on from them
		// claims the rest; otherwise they stay unused and the block is placed
		// after what the others took.
		int64_t expected = end;
		end = bytes + int64_t(chunkSize) * (end / chunkSize);
		while (!cursor.compare_exchange_strong(expected, end, std::memory_order_relaxed)) {
			start = expected;
			end = start + bytes;
			if (end / chunkSize != start / chunkSize)
				end = bytes + int64_t(chunkSize) * (end / chunkSize);
		}
	}
	return end <= INT32_MAX ? int32_t(end - bytes) : -1;
}

ShaderEnvBuffers::ShaderEnvBuffers() : m_chunkDesc(ChunkDesc(ChunkSizeSetting()))
{
	m_bones.m_capacity = BoneCapacitySetting();
}

ShaderEnvBuffers::~ShaderEnvBuffers() = default;

int32_t ShaderEnvBuffers::ReserveConstants(uint32_t size)
{
	const int32_t position = ReserveConstantSpace(m_chunkCursor, ChunkSize(), size);
	if (position < 0 && MOR::LogDebug.m_enabled)
		MOR::LogDebug.PrintOnce("%s", kConstantBlockTooLarge);
	return position;
}

bool ShaderEnvBuffers::MakeUploadedBuffer(const GFXResourceDesc& desc, MOR::RCPtr<GFXResource>& buffer,
										  MOR::RCPtr<TUploadPass>& upload, uint8_t*& pointer)
{
	buffer.reset();
	upload.reset();
	pointer = nullptr;
	RenderDevice* device = g_RenderDevice.load();
	if (!device || !device->m_graph)
		return false;
	MOR::RCPtr<GFXResource> made = device->CreateResource(desc);
	if (!made)
		return false;
	MOR::RCPtr<TUploadPass> pass = static_cast<TUploadPass*>(device->m_graph->CreateUploadPass(kQueueGraphics));
	void* mapped = nullptr;
	// Offset 0 and size 0: the whole buffer.
	if (!pass || pass->BeginBufferUpload(made, kEnvUploadState, 0, 0, &mapped) != S_OK || !mapped)
		return false;
	buffer = std::move(made);
	upload = std::move(pass);
	pointer = static_cast<uint8_t*>(mapped);
	return true;
}

ShaderEnvBuffers::ChunkAddress ShaderEnvBuffers::GetChunkAddress(int32_t position)
{
	if (position < 0)
		return {};
	{
		std::shared_lock shared(m_lock);
		const int32_t chunk = position / ChunkSize();
		if (size_t(chunk) < m_chunks.size())
			return {m_chunks[chunk].m_buffer, m_chunks[chunk].m_pointer + position % ChunkSize()};
	}
	// Another thread may have made the chunk meanwhile: the loop then adds none.
	std::unique_lock exclusive(m_lock);
	const int32_t chunk = position / ChunkSize();
	while (m_chunks.size() <= size_t(chunk)) {
		Chunk made;
		if (!MakeUploadedBuffer(m_chunkDesc, made.m_buffer, made.m_upload, made.m_pointer))
			return {};
		m_chunks.push_back(std::move(made));
	}
	return {m_chunks[chunk].m_buffer, m_chunks[chunk].m_pointer + position % ChunkSize()};
}

ShaderEnvBuffers::BoneSpace ShaderEnvBuffers::ReserveBones(uint32_t count)
{
	const int64_t bytes = int64_t(count) * kBoneBytes;
	const int64_t offset = m_bones.m_used.fetch_add(bytes, std::memory_order_relaxed);
	if (!m_bones.m_pointer || offset + bytes > m_bones.m_capacity)
		return {offset, nullptr};
	return {offset, m_bones.m_pointer + offset};
}

void ShaderEnvBuffers::BeginFrame()
{
	{
		const GFXResourceDesc desc = ChunkDesc(ChunkSizeSetting());
		std::unique_lock exclusive(m_lock);
		m_chunkDesc = desc;
	}
	m_previousBones = std::move(m_bones.m_buffer);
	if (BonesMemory.m_changed) {
		BonesMemory.m_changed = false;
		m_bones.m_capacity = BoneCapacitySetting();
	}
	GFXResourceDesc desc;
	desc.Init(kResourceBuffer);
	desc.m_flags = GFXResourceFlagPersistent | GFXResourceFlagUsageSRV;
	desc.m_format = MOR::fmt_float32_c4;
	desc.m_extent[0] = uint32_t(m_bones.m_capacity);
	MakeUploadedBuffer(desc, m_bones.m_buffer, m_bones.m_upload, m_bones.m_pointer);
	m_bones.m_used.store(0, std::memory_order_relaxed);
}

void ShaderEnvBuffers::EndFrame(TSubmissionQueue& queue)
{
	{
		std::unique_lock exclusive(m_lock);
		for (Chunk& chunk : m_chunks) {
			chunk.m_upload->EndUpload();
			queue.AddPass(MOR::RCPtr<TRenderPass>(chunk.m_upload.get()));
			chunk.m_pointer = nullptr;
		}
		m_chunks.clear();
		m_chunkCursor.store(0, std::memory_order_relaxed);
	}
	if (m_bones.m_upload) {
		m_bones.m_upload->EndUpload();
		m_bones.m_pointer = nullptr;
		queue.AddPass(MOR::RCPtr<TRenderPass>(m_bones.m_upload.get()));
		m_bones.m_upload.reset();
	}
	// Ran out: the next frame's buffer holds a quarter more, in whole KiB.
	const int64_t used = m_bones.m_used.load(std::memory_order_relaxed);
	if (used > m_bones.m_capacity) {
		const int64_t grown = ((used * 5 + 3) / 4 + 1023) / 1024 * 1024;
		m_bones.m_capacity = int32_t(std::min(grown, kMaxBoneCapacity));
	}
}

} // namespace BT
