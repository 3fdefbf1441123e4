/*
 * Decides whether one compute dispatch can build a texture's mip chain, and records that dispatch.
 * Objects built at static initialisation register the shader's define table and hook the making
 * and release of the shared counter buffer into the frame features. Until that buffer exists,
 * CanGenerateMips answers no unless a replacement check is set. Record turns a texel region into
 * tiles, picks the program through the bit layout the define table uses, and binds the counters
 * ahead of the mip levels. The counters and the log of calls have a lock apiece; the replaceable
 * check is an atomic pointer.
 */
#include "BT/lighting/reSinglePassDownsample.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <mutex>
#include <utility>

#include "BT/device/reRenderDevice.h"
#include "BT/device/reRenderPass.h"
#include "BT/device/reResourceViews.h"
#include "BT/device/reSlotsLayout.h"
#include "BT/device/reSubmissionGraph.h"
#include "BT/device/reSubmissionQueue.h"
#include "BT/frame/btFrameFeatures.h"
#include "BT/shaders/btPipelineState.h"
#include "BT/shaders/btProgramKey.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/shaders/btShaderRegistry.h"
#include "MOR/core/appConfig.h"
#include "MOR/images/crDataFormat.h"

namespace BT {

namespace {

VEX::LuaInt s_spdEnable("bt.SinglePassDownsampleEnable", 1);

std::atomic<SinglePassDownsample::MipCheck> s_spdCheck{nullptr};
std::mutex s_spdCallsLock;
// Entries hold bare queue and texture pointers and keep neither alive, so a reader may compare
// them but must not follow them once their owners are gone.
std::vector<SinglePassDownsample::RecordCall> s_spdCalls;

std::mutex s_spdCountersLock;
// Never destroyed: a process that ends with the device still up (the
// renderer's shutdown releases them first) would otherwise release them at
// exit, into a device layer whose own statics are gone.
MOR::RCPtr<GFXResource>& s_spdCounters = *new MOR::RCPtr<GFXResource>();

// The format table marks formats that shaders may write through typed views.
constexpr int32_t kSpdTypedWritableCap = 1;
// Below this many unordered-access views a dispatch the chain cannot be split
// into calls that each bind the counters, the source and six levels.
constexpr uint32_t kSpdMinUavLimit = 8;
// 4096 halves to 1 in twelve steps, as many as kSinglePassDownsampleMaxMips, and spans 64 tiles of
// 64 texels.
constexpr uint32_t kSpdMaxSize = 4096;

// Bindings in the compute layout.
constexpr uint32_t kSpdConstantsSlot = 0, kSpdTargetsSlot = 2;

constexpr SinglePassDownsample::EReduceMode kSpdReduceModes[3] = {
	SinglePassDownsample::ReduceModeAverage, SinglePassDownsample::ReduceModeMin, SinglePassDownsample::ReduceModeMax};

bool SpdFormatQualifies(uint32_t format)
{
	// The range test comes first because the format indexes the table below.
	if (format == MOR::fmt_invalid || format >= MOR::kDataFormatCount)
		return false;
	const MOR::TDataFormatInfo& info = MOR::GetDataFormatInfo(format);
	if (!(info.m_caps & kSpdTypedWritableCap))
		return false;
	// A 32-bit float has 24 significant bits, so a 16-bit integer channel passes and a 32-bit one,
	// whose low bits would be lost, fails. Kinds outside these four skip the width test.
	switch (info.m_kind) {
	case MOR::kindUnorm:
	case MOR::kindSnorm:
	case MOR::kindUint:
	case MOR::kindSint:
		// The shader reduces integers in 32-bit floats.
		return std::all_of(std::begin(info.m_channelBits), std::end(info.m_channelBits),
						   [](uint8_t bits) { return bits < 24; });
	}
	return true;
}

bool SpdSizeQualifies(const GFXResourceDesc& desc)
{
	switch (desc.m_kind) {
	case kResourceBuffer:
	case kResourceSwapchain:
	case kResourceCube: return desc.m_extent[0] <= kSpdMaxSize;
	case kResourceTexture1D:
	case kResourceTexture2D:
	case kResourceTexture3D: return desc.m_extent[0] <= kSpdMaxSize && desc.m_extent[1] <= kSpdMaxSize;
	}
	return true;
}

// Ten fixed entries, then one "PIXEL_FORMAT" per qualifying format, then the
// closing entry.
using SpdDefineTable = std::array<ShaderDefine, 10 + MOR::kDataFormatCount + 1>;

SpdDefineTable MakeSpdDefines()
{
	SpdDefineTable table{};
	// An entry gives a name, the bits to match and the mask they are matched under: bits 1-2
	// reduction, 3-4 type class, 5-6 components, 7-14 format. SinglePassDownsampleVariant packs
	// the same fields, so the two must change together. One channel is a component field of 0,
	// which has no entry here.
	const ShaderDefine fixed[10] = {
		{"SRGB", {0x1, 0}, {0x1, 0}, nullptr},
		{"REDUCE_AVERAGE", {0x0, 0}, {0x6, 0}, nullptr},
		{"REDUCE_MIN", {0x2, 0}, {0x6, 0}, nullptr},
		{"REDUCE_MAX", {0x4, 0}, {0x6, 0}, nullptr},
		{"PIXEL_FORMAT_FLOAT", {0x8, 0}, {0x18, 0}, nullptr},
		{"PIXEL_FORMAT_UNORM", {0x10, 0}, {0x18, 0}, nullptr},
		{"PIXEL_FORMAT_SNORM", {0x18, 0}, {0x18, 0}, nullptr},
		{"PIXEL_FORMAT_COMPONENTS", {0x20, 0}, {0x60, 0}, "2"},
		{"PIXEL_FORMAT_COMPONENTS", {0x40, 0}, {0x60, 0}, "3"},
		{"PIXEL_FORMAT_COMPONENTS", {0x60, 0}, {0x60, 0}, "4"},
	};
	size_t at = 0;
	for (const ShaderDefine& define : fixed)
		table[at++] = define;
	// The format number fills the eight bits under 0x7F80, so format 10 is matched as 0x500.
	// Formats without the capability leave no gap, and the zeros after the last entry written
	// close the table.
	for (uint32_t format = 1; format < MOR::kDataFormatCount; ++format)
		if (MOR::GetDataFormatInfo(format).m_caps & kSpdTypedWritableCap)
			table[at++] = {"PIXEL_FORMAT", {uint64_t(format) << 7, 0}, {0x7F80, 0},
						   MOR::GetDataFormatInfo(format).m_name + 4};
	return table;
}

const ShaderSetProviderToken s_spdShaderSet = RegisterShaderSetProvider([](ShaderRegistry& registry) {
	registry.Insert(MOR::StrID(kSinglePassDownsampleShader), SinglePassDownsampleDefines());
});

struct SpdFeatureHooks {
	SpdFeatureHooks()
	{
		g_FrameFeatures.m_createLightingResources = [](TSubmissionQueue& queue) {
			CreateSinglePassDownsampleCounters(queue);
		};
		// The clustered lights share this entry; whichever registers last
		// calls the other.
		static void (*previousRelease)() = g_FrameFeatures.m_releaseLightingResources;
		// A lambda without captures converts to a plain function pointer, so the earlier hook sits
		// in a static that the lambda can read without capturing it.
		g_FrameFeatures.m_releaseLightingResources = [] {
			previousRelease();
			ReleaseSinglePassDownsampleCounters();
		};
	}
} const s_spdFeatureHooks;

} // namespace

bool CanSinglePassDownsample(const GFXResourceDesc& desc)
{
	if (s_spdEnable.m_value == 0)
		return false;
	RenderDevice* device = g_RenderDevice.load();
	if (!device || device->m_limits[5].m_values[2] < kSpdMinUavLimit)
		return false;
	if (!SpdSizeQualifies(desc))
		return false;
	// Must stay ahead of the m_formatCaps lookup, which the format indexes.
	if (desc.m_format >= MOR::kDataFormatCount)
		return false;
	// Both bits are required, as the dispatch reads the source level and writes the smaller ones
	// through unordered-access views.
	constexpr uint8_t kTypedLoadStore = kFormatTypedUavLoad | kFormatTypedUavStore;
	if ((device->m_formatCaps[desc.m_format] & kTypedLoadStore) != kTypedLoadStore)
		return false;
	return SpdFormatQualifies(desc.m_format);
}

uint32_t SinglePassDownsampleVariant(uint32_t format, uint32_t reduceBits)
{
	const MOR::TDataFormatInfo& info = MOR::GetDataFormatInfo(format < MOR::kDataFormatCount ? format : 0);
	// Integer and float kinds keep the float class 0x8. For a four-channel unorm format numbered
	// 10 with the minimum, the key is 0x500 | 0x60 | 0x10 | 0x2 = 0x572.
	uint32_t typeBits = 0x8;
	if (info.m_kind == MOR::kindUnorm || info.m_kind == MOR::kindSrgb)
		typeBits = 0x10;
	else if (info.m_kind == MOR::kindSnorm)
		typeBits = 0x18;
	// The clamp keeps components - 1 within 0..3, so a table entry with no channels cannot wrap
	// and spill into the format bits.
	const uint32_t components = uint32_t(std::clamp(info.m_channels, 1, 4));
	return (format & 0xFF) << 7 | (components - 1) << 5 | typeBits | (reduceBits & 0x6);
}

const ShaderDefine* SinglePassDownsampleDefines()
{
	static const SpdDefineTable table = MakeSpdDefines();
	return table.data();
}

void CreateSinglePassDownsampleCounters(TSubmissionQueue& queue)
{
	RenderDevice* device = g_RenderDevice.load();
	if (!device || !queue.m_graph || GetSinglePassDownsampleCounters())
		return;
	GFXResourceDesc desc;
	desc.Init(kResourceBuffer);
	desc.m_flags = GFXResourceFlagPersistent | GFXResourceFlagUsageUAV;
	desc.m_extent[0] = kSinglePassDownsampleCounterBytes;
	// The element size: 4096 bytes / 4 gives the 1024 counters.
	desc.m_extent[1] = 4;
	MOR::RCPtr<GFXResource> counters = device->CreateResource(desc);
	if (!counters)
		return;
	static const uint8_t kZeros[kSinglePassDownsampleCounterBytes] = {};
	MOR::RCPtr<TUploadPass> upload(static_cast<TUploadPass*>(queue.m_graph->CreateUploadPass(kQueueGraphics)));
	upload->UploadBytes(counters.get(), 0, 0, sizeof kZeros, kZeros);
	queue.AddPass(MOR::RCPtr<TRenderPass>(upload.get()));
	std::lock_guard guard(s_spdCountersLock);
	// Published after the zeroing upload has been added, so whoever finds a buffer here records
	// its dispatch against counters whose clear is already queued.
	s_spdCounters = std::move(counters);
}

MOR::RCPtr<GFXResource> GetSinglePassDownsampleCounters()
{
	// The returned copy is made under the lock and holds its own reference, so a release on
	// another thread cannot free the buffer under the caller.
	std::lock_guard guard(s_spdCountersLock);
	return s_spdCounters;
}

void ReleaseSinglePassDownsampleCounters()
{
	std::lock_guard guard(s_spdCountersLock);
	s_spdCounters.reset();
}

bool SinglePassDownsample::CanGenerateMips(const GFXResourceDesc& desc)
{
	// Loaded once, so the pointer tested is the one called even if SetMipCheck stores null in
	// between.
	const MipCheck check = s_spdCheck.load();
	if (check)
		return check(desc);
	// Before the late start-up makes the counters, no group could tell it is
	// a slice's last: the per-level passes build the chain instead.
	return GetSinglePassDownsampleCounters() && CanSinglePassDownsample(desc);
}

void SinglePassDownsample::SetMipCheck(MipCheck check) { s_spdCheck.store(check); }

void SinglePassDownsample::Record(TSubmissionQueue* queue, uint8_t queueByte, const MOR::RCPtr<GFXResource>& texture,
								  uint32_t x, uint32_t y, uint32_t firstSlice, uint32_t width, uint32_t height,
								  uint32_t sliceCount, uint32_t firstMip, uint32_t levelCount, uint32_t reduce)
{
	const EReduceMode mode = kSpdReduceModes[reduce < 3 ? reduce : 0];
	{
		std::lock_guard guard(s_spdCallsLock);
		// Logged ahead of the tests below, so a call with a null queue or texture appears in the
		// log too.
		s_spdCalls.push_back(
			{queue, queueByte, texture, x, y, firstSlice, width, height, sliceCount, firstMip, levelCount, mode});
	}
	if (!queue || !queue->m_graph || !texture)
		return;

	RenderDevice* device = g_RenderDevice.load();
	ShaderCache* cache = device ? device->m_shaderCache : nullptr;
	ProgramHandle* program = nullptr;
	if (cache) {
		ProgramKey key;
		// Modes 0, 1 and 2 doubled give 0, 2 and 4, the reduction field of the key.
		key.flags[0] = SinglePassDownsampleVariant(texture->m_desc.m_format, uint32_t(mode) * 2);
		key.defines = SinglePassDownsampleDefines();
		key.name = MOR::StrID(kSinglePassDownsampleShader);
		program = cache->GetProgram(key, NeutralRenderStateKey());
	}

	// Tiles are counted from the first and last texel, since a region may straddle a tile border:
	// x = 60 and width = 10 end at texel 69, so tiles 0 and 1 are both dispatched. A zero width
	// counts as one texel.
	const uint32_t last = std::max(width, 1u) + x - 1, lastY = std::max(height, 1u) + y - 1;
	const uint32_t tilesX = (last >> kSinglePassDownsampleTileShift) - (x >> kSinglePassDownsampleTileShift) + 1;
	const uint32_t tilesY = (lastY >> kSinglePassDownsampleTileShift) - (y >> kSinglePassDownsampleTileShift) + 1;
	// levelCount includes the source, so 5 builds four levels. With 0 the larger side decides:
	// 1024 has a bit width of 11 and gives ten levels. A given levelCount is not capped here; 13
	// is the largest that fits the view table below.
	const uint32_t mips =
		levelCount >= 1
			? levelCount - 1
			: std::min<uint32_t>(std::bit_width(std::max({width, height, 1u})) - 1, kSinglePassDownsampleMaxMips);
	// The group total per slice goes along because a slice's last group is recognised by counting;
	// the tile offset places the groups within the texture.
	const int32_t constants[4] = {int32_t(mips), int32_t(tilesX * tilesY), int32_t(x >> kSinglePassDownsampleTileShift),
								  int32_t(y >> kSinglePassDownsampleTileShift)};

	MOR::RCPtr<TRenderPass> made(queue->m_graph->CreateComputePass(queueByte));
	auto* pass = static_cast<TComputePass*>(made.get());
	pass->SetRootSignature(SlotsLayoutMiscCompute);
	pass->SetProgram(program);
	pass->SetRootConstantBuffer(kSpdConstantsSlot,
								TSubresourceBinding(queue->UploadBuffer(constants, sizeof constants, queueByte), 0, 0));
	std::vector<TUAVViewDesc> views;
	views.reserve(kSinglePassDownsampleMaxMips + 2);
	// Table order matters: the counters at entry 0, the source level at entry 1, then the levels
	// to build.
	views.push_back(TUAVViewDesc::Elements(GetSinglePassDownsampleCounters(), 0, -1));
	// The bound is inclusive because mips does not count the source: firstMip 2 with three mips
	// binds levels 2 to 5.
	for (uint32_t mip = firstMip; mip <= firstMip + mips; ++mip)
		views.emplace_back(texture, MOR::fmt_invalid, uint16_t(mip), uint16_t(firstSlice), uint16_t(sliceCount));
	// The shader declares every level's view: the table is filled up with the
	// last level, which the levels not built never touch, so that no entry
	// of the table is left undefined.
	while (views.size() < kSinglePassDownsampleMaxMips + 2)
		views.push_back(views.back());
	pass->SetTable(TableUnorderedAccess, kSpdTargetsSlot,
				   pass->AddUnorderedAccessViews(views.data(), uint32_t(views.size())));
	// One group a tile, with the slices along the third dimension.
	pass->Dispatch(tilesX, tilesY, std::max(sliceCount, 1u));
	queue->AddPass(std::move(made));
}

std::vector<SinglePassDownsample::RecordCall> SinglePassDownsample::TakeRecordCalls()
{
	std::lock_guard guard(s_spdCallsLock);
	return std::exchange(s_spdCalls, {});
}

} // namespace BT
