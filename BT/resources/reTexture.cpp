/*
 * Loads image files into GPU textures and varies how many mip levels of a streamed texture are
 * resident; a count of n levels means the n smallest. Load builds a TTexture and fills it through
 * LoadLevels and UploadTextureData, which reads the file straight into mapped upload memory. The
 * resulting passes collect in one locked queue that OnFrame hands to the submission graph. Later a
 * stream-in request repeats that path with more levels, while ApplyLevels shrinks a texture by GPU
 * copies. Both build a new GPU texture and swap it in under the texture's lock, so readers take a
 * counted reference.
 */
#include "BT/resources/reTexture.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <thread>

#include "BT/device/reRenderDevice.h"
#include "BT/device/reRenderPass.h"
#include "BT/device/reSubmissionGraph.h"
#include "BT/device/reSubmissionQueue.h"
#include "MOR/core/appConfig.h"
#include "MOR/images/crImage.h"
#include "MOR/images/crImageLoad.h"
#include "MOR/images/reDataFormat.h"
#include "MOR/streams/crBlock.h"
#include "MOR/streams/crPageCompress.h"
#include "VEX/script/luaState.h"
#include "lua.hpp"

namespace BT {

using MOR::RCPtr;
using MOR::ResourceEntry;
using MOR::TTextureLoadParams;

// Set by CreateTextureLoader and cleared by the loader's destructor, so users have to handle null.
std::atomic<TTextureResourceLoader*> g_TextureResourceLoader{nullptr};

namespace {

// The index is the type's number: TextureTypeFromName returns it directly, so the order must
// follow the TextureType values.
constexpr const char* kTextureTypeNames[] = {"TextureType1D", "TextureType2D", "TextureType3D", "TextureTypeCubemap"};
constexpr char kTextureTypeUnknownName[] = "TextureTypeUnknown";
constexpr char kTextureUploadQueue[] = "TextureUploadQueue";
// Resource flags of textures: persistent, read by shaders.
constexpr uint32_t kTextureResourceFlags = GFXResourceFlagPersistent | GFXResourceFlagUsageSRV;

// Rounds up to a multiple of block, which must be at least 1: 5 with block 4 gives 8, while 8 and
// 0 stay as they are.
int64_t AlignToBlock(int64_t value, int64_t block) { return (value + block - 1) / block * block; }

// The padded format a GPU texture takes for a format without a fourth channel.
uint32_t PaddedTextureFormat(uint32_t format)
{
	// UploadTextureData copies the created texture's format into its image, so this choice also
	// sets the layout the file reader has to fill.
	switch (format) {
	case MOR::fmt_unorm8_c3: return MOR::fmt_unorm8_c4;
	case MOR::fmt_srgb8_c3: return MOR::fmt_srgb8_c4;
	case MOR::fmt_unorm8_bgr: return MOR::fmt_unorm8_bgrx;
	case MOR::fmt_srgb8_bgr: return MOR::fmt_srgb8_bgrx;
	default: return format;
	}
}

uint8_t TextureTypeFromName(const std::string& name)
{
	for (uint8_t i = 0; i < std::size(kTextureTypeNames); ++i)
		if (name == kTextureTypeNames[i])
			return i;
	return TextureTypeUnknown;
}

// The level count of a GPU texture by its description.
uint8_t DescLevels(const GFXResourceDesc& desc)
{
	GFXResourceDesc copy = desc;
	const uint32_t* levels = copy.MipCount();
	// A description without a level count has one level. The cap keeps the cast from wrapping, as
	// 256 would become 0.
	return levels ? uint8_t(std::min<uint32_t>(*levels, 255)) : 1;
}

// Level bytes as the streamer counts them and as the data request
// estimates them (each extent at least 1 before aligning).
int64_t LevelBytes(const TTextureInfo& info, int32_t level, bool clamp)
{
	// An out-of-range format uses table entry 0, and a block size below 1 counts as 1, so the
	// division in AlignToBlock is defined.
	const MOR::TDataFormatInfo& format = MOR::GetDataFormatInfo(info.Format < MOR::kDataFormatCount ? info.Format : 0);
	const int64_t block = std::max(format.m_blockSize, 1);
	int64_t w = level < 16 ? int64_t(info.Width) >> level : 0;
	int64_t h = level < 16 ? int64_t(info.Height) >> level : 0;
	// Without the clamp an extent shifted down to 0 makes the level free. For 8x2 with block 4 and
	// 4 bits, level 2 is 2x0 and counts 0 bytes; clamped it is 2x1, aligned to 4x4, and counts 8.
	if (clamp) {
		w = std::max<int64_t>(w, 1);
		h = std::max<int64_t>(h, 1);
	}
	return AlignToBlock(w, block) * AlignToBlock(h, block) * format.m_bits / 8;
}

} // namespace

const char* TextureTypeName(uint8_t type)
{
	return type < std::size(kTextureTypeNames) ? kTextureTypeNames[type] : kTextureTypeUnknownName;
}

// --- Metadata -------------------------------------------------------------------

const char* TTexture::TMetadata::Persist(MOR::PersistWriteStream& stream)
{
	// The field order is the stored format and must match the reading Persist. The first error
	// skips all later writes and is returned.
	const char* error = IResourceMetadata::Persist(stream);
	if (!error)
		error = stream.Write(Width);
	if (!error)
		error = stream.Write(Height);
	if (!error)
		error = stream.Write(Depth);
	if (!error)
		error = stream.Write(NumLevels);
	if (!error)
		error = WriteDataFormat(stream, Format);
	if (!error)
		error = stream.Write(Type);
	return error ? error : stream.WriteString(TextureTypeName(Type));
}

const char* TTexture::TMetadata::Persist(MOR::PersistReadStream& stream)
{
	// Fields are read into a local first, so a failed or refused read leaves this record's texture
	// fields as they were.
	TTextureInfo info;
	std::string typeName;
	const char* error = IResourceMetadata::Persist(stream);
	if (!error)
		error = stream.Read(info.Width);
	if (!error)
		error = stream.Read(info.Height);
	if (!error)
		error = stream.Read(info.Depth);
	if (!error)
		error = stream.Read(info.NumLevels);
	if (!error)
		error = ReadDataFormat(stream, info.Format);
	if (!error)
		error = stream.Read(info.Type);
	if (!error)
		error = stream.ReadString(typeName);
	if (error)
		return error;
	// Sizes the loader could not use are refused here, as from a file header.
	if (info.Width < 0 || info.Height < 0 || info.Depth < 0 || info.NumLevels > kMaxTextureLevels)
		return MOR::kInvalidFormat;
	// The stored name wins over the number: number 2 with "TextureType2D" becomes 1. A name
	// missing from the table gives TextureTypeUnknown.
	if (info.Type >= std::size(kTextureTypeNames) || typeName != kTextureTypeNames[info.Type])
		info.Type = TextureTypeFromName(typeName);
	// Assigns only the TTextureInfo part; the base fields were already read by
	// IResourceMetadata::Persist.
	static_cast<TTextureInfo&>(*this) = info;
	return nullptr;
}

MOR::IResourceTypeLoader* TTexture::TMetadata::GetTypeLoader() const { return g_TextureResourceLoader.load(); }

MOR::StrID TTexture::TMetadata::GetTypeId() const
{
	static const MOR::StrID type(kTextureResourceType);
	return type;
}

void TTexture::TMetadata::PushToLua(lua_State* L, int table) const
{
	IResourceMetadata::PushToLua(L, table);
	// A negative index counts from the stack top and would name another slot once the value is
	// pushed, so it is refused.
	if (!L || table < 0)
		return;
	const std::pair<const char*, lua_Integer> fields[] = {{"Width", Width},   {"Height", Height},
														   {"Depth", Depth},   {"Format", lua_Integer(Format)},
														   {"NumLevels", NumLevels}};
	for (const auto& [name, value] : fields) {
		lua_pushinteger(L, value);
		lua_setfield(L, table, name);
	}
}

// --- Load parameters and paths ------------------------------------------------------

int64_t LevelsMemorySize(const TTextureInfo& info, int32_t n)
{
	int64_t sum = 0;
	// Sums from the first of the n smallest levels to the last: with 10 levels and n = 3 these are
	// 7, 8 and 9. An n above the level count starts at 0 and takes the whole texture.
	for (int32_t i = std::max(int32_t(info.NumLevels) - n, 0); i < info.NumLevels; ++i)
		sum += LevelBytes(info, i, false);
	return sum;
}

void CompleteLoadParams(TTextureLoadParams& params, const TTextureInfo& info)
{
	const int32_t block = std::max(MOR::GetDataFormatInfo(info.Format < MOR::kDataFormatCount ? info.Format : 0).m_blockSize, 1);
	// Depth is shifted as a 32-bit value below, and a shift by 32 or more would be undefined.
	const int32_t skipped = std::min<int32_t>(params.m_srcLevel, 31);
	// Aligns before and after the shift, so a level of a block format still covers whole blocks.
	// Width 10 with block 4 and source level 1 becomes 12, then 6, then 8. A result below 2
	// becomes 1, and large ones are capped to fit the 16-bit field.
	const auto shifted = [&](int32_t extent) {
		const int64_t whole = AlignToBlock(extent, block) >> skipped;
		const int64_t result = AlignToBlock(whole, block);
		return int16_t(result < 2 ? 1 : std::min<int64_t>(result, kMaxTextureExtent));
	};
	// Zero means not given, and other values are kept. A computed width or height is at least 1,
	// so completing the parameters a second time, as an upload request does, does not change them.
	if (params.m_width == 0)
		params.m_width = shifted(info.Width);
	if (params.m_height == 0)
		params.m_height = shifted(info.Height);
	if (params.m_depth == 0) {
		// Only volumes lose depth from level to level; for other types the depth is the same at
		// each level.
		if (info.Type == TextureType3D) {
			const int32_t depth = info.Depth >> skipped;
			params.m_depth = int16_t(depth < 2 ? 1 : depth);
		} else {
			params.m_depth = info.Depth;
		}
	}
	if (params.m_levels == 0)
		params.m_levels = info.NumLevels;
}

bool IsStreamedTexturePath(std::string_view path)
{
	// A backslash is looked for only when the path has no forward slash at all.
	size_t slash = path.rfind('/');
	if (slash == std::string_view::npos)
		slash = path.rfind('\\');
	const std::string_view folder = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
	// "Textures/a.dds" and "Mod/X/a.dds" are streamed. "Textures/Props/a.dds" is not, and neither
	// is "Mod/a.dds", whose folder is just "Mod".
	return folder == "Textures" || folder == "Textures/Particles" || folder.starts_with("Mod/");
}

uint8_t StreamedLevelsAtLoad(uint8_t numLevels)
{
	const uint32_t fallback = uint32_t(std::clamp<int64_t>(VEX::DefaultFallbackSize.m_value, 1, UINT32_MAX));
	// The result never exceeds numLevels, so it fits eight bits and a small texture is loaded
	// whole.
	return uint8_t(std::min<uint32_t>(numLevels, LevelsForSize(fallback)));
}

bool ReadTextureInfo(ResourceEntry& entry, TTextureInfo& info)
{
	bool found = false;
	MOR::GetResourceManager().ReadMetadata(entry, [&](const MOR::IResourceMetadata* metadata) {
		// The persist id is checked first because the static_cast does not check the class.
		// Without texture metadata the caller's info stays untouched and the result is false.
		if (metadata && metadata->GetPersistID() == TTexture::TMetadata::PersistID) {
			info = static_cast<const TTexture::TMetadata&>(*metadata);
			found = true;
		}
	});
	return found;
}

std::string MakeTexturePath(ResourceEntry& entry)
{
	// Stays -1 when the entry has no metadata; the empty path returned then tells ReadTextureFile
	// to fail.
	int32_t format = -1;
	MOR::GetResourceManager().ReadMetadata(entry, [&](const MOR::IResourceMetadata* metadata) {
		if (metadata)
			format = metadata->m_format;
	});
	if (format < 0)
		return {};
	return MOR::GetResourceManager().MakeResourcePath(MOR::StrID(entry.m_id).Text(), format);
}

// --- GPU textures ----------------------------------------------------------------

RCPtr<GFXResource> CreateTextureForParams(const TTextureInfo& info, const TTextureLoadParams& params)
{
	RenderDevice* device = g_RenderDevice.load();
	if (!device)
		return nullptr;
	GFXResourceDesc desc;
	desc.m_flags = kTextureResourceFlags;
	desc.m_format = MOR::EDataFormat(PaddedTextureFormat(info.Format));
	// The meaning of the m_extent slots depends on the kind: 2D and 3D take width, height, depth
	// and levels, a cube takes one edge, depth and levels. CreateEmptyMetadata reads them back the
	// same way, so both must change together.
	switch (info.Type) {
	case TextureType2D:
	case TextureType3D:
		desc.Init(info.Type == TextureType2D ? kResourceTexture2D : kResourceTexture3D);
		desc.m_extent[0] = uint32_t(std::max<int16_t>(params.m_width, 1));
		desc.m_extent[1] = uint32_t(std::max<int16_t>(params.m_height, 1));
		desc.m_extent[2] = uint32_t(std::max<int16_t>(params.m_depth, 1));
		desc.m_extent[3] = params.m_levels;
		break;
	case TextureTypeCubemap:
		desc.Init(kResourceCube);
		desc.m_extent[0] = uint32_t(std::max<int16_t>(params.m_width, 1));
		desc.m_extent[1] = uint32_t(std::max<int16_t>(params.m_depth, 1));
		desc.m_extent[2] = params.m_levels;
		break;
	default: return nullptr;
	}
	return device->CreateResource(desc);
}

const char* ReadTextureFile(ResourceEntry& entry, MOR::TImage& image, TTextureLoadParams params)
{
	TTextureInfo info;
	const std::string path = MakeTexturePath(entry);
	if (path.empty() || !ReadTextureInfo(entry, info))
		return MOR::kLoadFailed;
	CompleteLoadParams(params, info);
	MOR::TImageRegion region;
	region.m_srcX = params.m_srcX;
	region.m_srcY = params.m_srcY;
	region.m_srcSlice = params.m_srcSlice;
	region.m_srcLevel = int8_t(params.m_srcLevel);
	region.m_width = params.m_width;
	region.m_height = params.m_height;
	region.m_slices = params.m_depth;
	region.m_levels = int8_t(params.m_levels);
	// Takes a counted reference to the caller's image, which must therefore be held by an RCPtr
	// already; otherwise dropping this one would free it.
	RCPtr<MOR::TImage> target(&image);
	// The fallback copy holds only the levels up to the fallback size.
	const int32_t fallbackLevels = int32_t(LevelsForSize(uint32_t(std::max<int64_t>(VEX::DefaultFallbackSize.m_value, 1))));
	// Holds when the first wanted level is among the fallback's: with 11 levels and 7 in the
	// fallback, from source level 4 on.
	if (IsStreamedTexturePath(path) && int32_t(params.m_srcLevel) >= int32_t(info.NumLevels) - fallbackLevels) {
		MOR::TImageRegion small = region;
		small.m_srcLevel = 0;
		if (!MOR::LoadImageRegion((kFallbacksFolder + path).c_str(), target, small))
			return nullptr;
	}
	// Also reached when the fallback copy could not be read: its error is dropped and the main
	// file decides the result.
	return MOR::LoadImageRegion(path.c_str(), target, region);
}

// --- The texture -------------------------------------------------------------------

TTexture::TTexture(ResourceEntry& entry, const TTextureInfo& info) : m_entry(entry), m_info(info)
{
	// Running sums: entry n holds the bytes of the n smallest levels. With 11 levels, n = 1 adds
	// level 10 and n = 3 adds level 8 to the sum before it.
	for (int32_t n = 1; n <= std::min<int32_t>(m_info.NumLevels, kMaxTextureLevels); ++n)
		m_levelBytes[n] = m_levelBytes[n - 1] + LevelBytes(m_info, m_info.NumLevels - n, false);
}

TTexture::~TTexture()
{
	// Leaves the streamer first, so that it no longer holds this texture while the rest is torn
	// down.
	if (m_flags.load() & kRegistered)
		if (TAssetLODStreamer* streamer = g_AssetLODStreamer.load())
			streamer->RemoveAsset(this);
	RCPtr<TStreamInRequest> request;
	{
		std::lock_guard lock(m_requestLock);
		request = std::move(m_request);
	}
	if (!request)
		return;
	// Only a request still queued can be cancelled this way; one that has started keeps its state
	// and is waited for below.
	int32_t queued = MOR::rsQueued;
	request->m_state.compare_exchange_strong(queued, MOR::rsCancelled);
	// A started request may be between its start and its submission: wait
	// until it has run, as it loads into this texture.
	while (request->m_state.load() == MOR::rsStarted) {
		MOR::IOTasks.Wait(request.get());
		// Wait can return with the request still marked as started, so the thread yields before it
		// tries again.
		if (request->m_state.load() == MOR::rsStarted)
			std::this_thread::yield();
	}
}

MOR::IResourceTypeLoader* TTexture::GetTypeLoader() const { return g_TextureResourceLoader.load(); }

int64_t TTexture::GetLevelsMemorySize(int32_t n) const
{
	if (n <= 0)
		return 0;
	// Counts above the level count give the whole texture. Counts beyond the table are summed
	// afresh rather than read past its end.
	return n <= kMaxTextureLevels ? m_levelBytes[std::min<int32_t>(n, m_info.NumLevels)] : LevelsMemorySize(m_info, n);
}

RCPtr<GFXResource> TTexture::GetGPUTexture() const
{
	// The reference is copied under the lock, so the GPU texture outlives a swap that happens
	// after the return.
	std::shared_lock lock(m_lock);
	return m_gpuTexture;
}

uint8_t TTexture::GetResidentLevels() const
{
	const RCPtr<GFXResource> texture = GetGPUTexture();
	return texture ? DescLevels(texture->m_desc) : 0;
}

const char* TTexture::LoadLevels(TTexture& texture, ResourceEntry& entry, int32_t n)
{
	TTextureResourceLoader* loader = g_TextureResourceLoader.load();
	if (!loader)
		return MOR::kLoadFailed;
	TTextureLoadParams params;
	// With 11 levels and n = 7 the load starts at source level 4. n has to be at least 1, because
	// a level count of 0 means not given and would be completed to all levels.
	params.m_srcLevel = uint8_t(std::max<int32_t>(texture.m_info.NumLevels - n, 0));
	params.m_levels = uint8_t(n);
	// Starts null, so the upload creates a new texture. On an error the current one stays in use.
	RCPtr<GFXResource> gpu;
	if (const char* error = loader->UploadTextureData(entry, gpu, params))
		return error;
	std::unique_lock lock(texture.m_lock);
	// The old texture ends up in gpu, which is declared before the lock and so is released after
	// unlocking.
	std::swap(texture.m_gpuTexture, gpu);
	return nullptr;
}

// The estimate covers all the wanted levels, not just the additional ones, because the load builds
// a complete new texture. It is capped to fit 32 bits.
TTexture::TStreamInRequest::TStreamInRequest(TTexture& texture, int32_t levels)
	: m_texture(texture), m_levels(levels)
{
	// The texture waits for its request before it goes, so the request
	// does not count the entry (that would keep the texture alive).
	m_memoryEstimate = int32_t(std::min<int64_t>(texture.GetLevelsMemorySize(levels), INT32_MAX));
}

const char* TTexture::TStreamInRequest::Execute() { return LoadLevels(m_texture, m_texture.m_entry, m_levels); }

void TTexture::CreateStreamInRequest(int32_t n)
{
	RCPtr<TStreamInRequest> request(new TStreamInRequest(*this, n));
	{
		// The request is stored before it is queued, so CancelStreamIn and the destructor can find
		// it as soon as it may start. Only one is remembered, so an earlier request must be over
		// by now.
		std::lock_guard lock(m_requestLock);
		m_request = request;
	}
	MOR::GetResourceManager().QueueRequest(request.get());
}

bool TTexture::CancelStreamIn()
{
	RCPtr<TStreamInRequest> request;
	{
		std::lock_guard lock(m_requestLock);
		request = m_request;
	}
	if (!request)
		return true;
	// A failed exchange writes the state it found into this variable. A started request is then
	// asked to cancel itself, while one already finished or cancelled counts as success.
	int32_t state = MOR::rsQueued;
	if (request->m_state.compare_exchange_strong(state, MOR::rsCancelled))
		return true;
	return state == MOR::rsStarted ? request->TryCancel() : true;
}

void TTexture::ApplyLevels(int32_t n)
{
	TTextureLoadParams params;
	params.m_srcLevel = uint8_t(std::max<int32_t>(m_info.NumLevels - n, 0));
	params.m_levels = uint8_t(n);
	CompleteLoadParams(params, m_info);
	const RCPtr<GFXResource> current = GetGPUTexture();
	TTextureResourceLoader* loader = g_TextureResourceLoader.load();
	RenderDevice* device = g_RenderDevice.load();
	if (!current || !loader || !device || !device->m_graph)
		return;
	const int32_t resident = DescLevels(current->m_desc);
	const int32_t levels = params.m_levels;
	// Levels that are not resident cannot be copied, so a larger count returns with nothing
	// changed; growing takes a stream-in request.
	RCPtr<GFXResource> smaller = CreateTextureForParams(m_info, params);
	if (!smaller || levels > resident)
		return;
	std::vector<RCPtr<TRenderPass>> copies;
	for (int32_t i = 0; i < levels; ++i) {
		RCPtr<TMemCopyPass> copy(static_cast<TMemCopyPass*>(device->m_graph->CreateMemCopyPass(kQueueGraphics)));
		// Both textures end at the same smallest level, so the source index is shifted by the
		// difference. With 9 resident and 6 wanted, level 0 comes from level 3 and level 5 from
		// level 8.
		copy->SetCopy(0, 0, 0, smaller, uint32_t(i), 0, 0, 0, current, uint32_t(resident - levels + i), 0, 0, 0);
		copies.emplace_back(copy.get());
	}
	// Uses the same queue as the uploads, so the copies are added behind any upload into the
	// current texture that is still pending.
	loader->QueuePasses(copies);
	std::unique_lock lock(m_lock);
	std::swap(m_gpuTexture, smaller);
}

// --- The loader -------------------------------------------------------------------

TTextureResourceLoader::TTextureResourceLoader() {}

TTextureResourceLoader::~TTextureResourceLoader()
{
	// Clears the global only if it still names this loader; a queue that was never handed over is
	// deleted here.
	TTextureResourceLoader* self = this;
	g_TextureResourceLoader.compare_exchange_strong(self, nullptr);
	delete m_queue;
}

void TTextureResourceLoader::OnFrame()
{
	TSubmissionQueue* queue;
	{
		std::lock_guard lock(m_lock);
		// Detached under the lock, so uploads finishing on other threads start a new queue while
		// this one is handed over.
		queue = std::exchange(m_queue, nullptr);
	}
	if (!queue)
		return;
	if (queue->m_items.empty() || !queue->m_graph)
		delete queue;
	else
		queue->m_graph->HandOver(queue);
}

MOR::StrID TTextureResourceLoader::GetTypeId() const
{
	static const MOR::StrID type(kTextureResourceType);
	return type;
}

const std::vector<int32_t>& TTextureResourceLoader::GetExtensions(uint32_t platformMask) const
{
	static const std::vector<int32_t> desktop = {MOR::rfDds, MOR::rfTga, MOR::rfJpg, MOR::rfHdr, MOR::rfPng, MOR::rfCube};
	static const std::vector<int32_t> consoles = {MOR::rfQdt, MOR::rfDds, MOR::rfTga, MOR::rfJpg,
												  MOR::rfHdr, MOR::rfPng, MOR::rfCube};
	return platformMask & 0x60 ? consoles : desktop;
}

void TTextureResourceLoader::CreateMetadata(std::unique_ptr<MOR::IResourceMetadata>& out, const char* path,
											int32_t format)
{
	// A null result means the file could not be probed or its values do not fit the record.
	out.reset();
	MOR::TImageData image;
	if (!MOR::ProbeImageFile(path, image))
		return;
	// The record keeps extents as i16 and at most 15 levels.
	if (image.width < 1 || image.height < 1 || image.depth < 1 || image.width > kMaxTextureExtent ||
		image.height > kMaxTextureExtent || image.depth > kMaxTextureExtent || image.levels < 1 ||
		image.levels > kMaxTextureLevels || image.format <= 0 || image.format >= int32_t(MOR::kDataFormatCount))
		return;
	// The format argument is the file's kind and goes to the base; the member Format set below is
	// the pixel format.
	auto metadata = std::make_unique<TTexture::TMetadata>(format);
	metadata->Width = int16_t(image.width);
	metadata->Height = int16_t(image.height);
	metadata->Depth = int16_t(image.depth);
	metadata->NumLevels = uint8_t(image.levels);
	metadata->Format = uint32_t(image.format);
	// The cube flag is tested before the depth, since depth alone would class a cube map as 2D or
	// 3D.
	metadata->Type = image.flags & MOR::TImageData::kCube ? TextureTypeCubemap
					 : image.depth == 1                   ? TextureType2D
														  : TextureType3D;
	out = std::move(metadata);
}

void TTextureResourceLoader::CreateEmptyMetadata(std::unique_ptr<MOR::IResourceMetadata>& out,
												 MOR::IResource* source, int32_t format)
{
	out.reset();
	// A null source, another resource class or a texture without GPU data all end with an empty
	// result.
	auto* texture = dynamic_cast<TTexture*>(source);
	const RCPtr<GFXResource> gpu = texture ? texture->GetGPUTexture() : nullptr;
	if (!gpu)
		return;
	const GFXResourceDesc& desc = gpu->m_desc;
	const auto extent = [&](int i) { return int16_t(std::min<uint32_t>(desc.m_extent[i], kMaxTextureExtent)); };
	auto metadata = std::make_unique<TTexture::TMetadata>(format);
	// These defaults stand for the kinds that set nothing more: a buffer keeps its first extent as
	// width and has one level.
	metadata->Width = extent(0);
	metadata->Height = metadata->Depth = 1;
	metadata->NumLevels = 1;
	metadata->Type = TextureTypeUnknown;
	switch (desc.m_kind) {
	case kResourceTexture1D:
		metadata->Type = TextureType1D;
		metadata->Height = extent(1);
		metadata->NumLevels = uint8_t(desc.m_extent[2]);
		break;
	case kResourceTexture2D:
	case kResourceTexture3D:
		metadata->Type = desc.m_kind == kResourceTexture2D ? TextureType2D : TextureType3D;
		metadata->Height = extent(1);
		metadata->Depth = extent(2);
		metadata->NumLevels = uint8_t(desc.m_extent[3]);
		break;
	case kResourceCube:
		metadata->Type = TextureTypeCubemap;
		metadata->Height = metadata->Width;
		metadata->Depth = extent(1);
		metadata->NumLevels = uint8_t(desc.m_extent[2]);
		break;
	case kResourceBuffer: break;
	default: metadata->Width = 1; break;
	}
	// This is the GPU texture's format, so a three-channel file shows up here in its padded form.
	metadata->Format = desc.m_format;
	out = std::move(metadata);
}

const char* TTextureResourceLoader::Load(std::unique_ptr<MOR::IResource>& out, ResourceEntry& entry)
{
	TTextureInfo info;
	if (!ReadTextureInfo(entry, info))
		return MOR::kLoadFailed;
	// These are the types CreateTextureForParams can build; others are refused before a texture
	// object exists.
	if (info.Type != TextureType2D && info.Type != TextureType3D && info.Type != TextureTypeCubemap)
		return kUnsupportedTextureType;
	auto texture = std::make_unique<TTexture>(entry, info);
	const bool streamed = IsStreamedTexturePath(MakeTexturePath(entry));
	texture->m_levelsAtLoad = streamed ? StreamedLevelsAtLoad(info.NumLevels) : info.NumLevels;
	// On an error the texture is destroyed before it was registered, and the slot keeps its former
	// content.
	if (const char* error = TTexture::LoadLevels(*texture, entry, texture->m_levelsAtLoad))
		return error;
	if (streamed)
		if (TAssetLODStreamer* streamer = g_AssetLODStreamer.load()) {
			// The flag makes the destructor remove the texture from the streamer, which is handed
			// a plain pointer. Registration follows the first load, so the streamer meets a
			// texture that already has levels.
			texture->m_flags.fetch_or(IStreamedAsset::kRegistered);
			streamer->AddNewAsset(texture.get());
		}
	out = std::move(texture);
	return nullptr;
}

const char* TTextureResourceLoader::UploadTextureData(ResourceEntry& entry, RCPtr<GFXResource>& texture,
													  TTextureLoadParams params)
{
	TTextureInfo info;
	if (!ReadTextureInfo(entry, info))
		return MOR::kLoadFailed;
	CompleteLoadParams(params, info);
	// A texture passed in is filled as it is; a null one is created and handed back through the
	// reference.
	if (!texture) {
		if (info.Type != TextureType2D && info.Type != TextureType3D && info.Type != TextureTypeCubemap)
			return kUnsupportedTextureType;
		texture = CreateTextureForParams(info, params);
		if (!texture)
			return MOR::kAllocationError;
	}
	RenderDevice* device = g_RenderDevice.load();
	if (!device || !device->m_graph)
		return MOR::kLoadFailed;

	RCPtr<MOR::TImage> image(new MOR::TImage());
	// The levels point into mapped upload memory, which the passes own.
	image->m_release = [](MOR::TImage&) {};
	image->m_width = uint32_t(std::max<int16_t>(params.m_width, 0));
	image->m_height = uint32_t(std::max<int16_t>(params.m_height, 0));
	image->m_depth = uint32_t(std::max<int16_t>(params.m_depth, 0));
	// Taken from the GPU texture rather than the file, so the reader delivers the padded layout
	// where one was chosen.
	image->m_format = texture->m_desc.m_format;
	image->m_levels = int8_t(std::min<int32_t>(params.m_levels, kMaxTextureLevels));
	image->GrowLevelTable();

	std::vector<RCPtr<TRenderPass>> passes;
	const char* error = nullptr;
	for (int32_t i = 0; i < image->m_levels && !error; ++i) {
		for (int32_t j = 0; j < int32_t(image->m_depth) && !error; ++j) {
			RCPtr<TUploadPass> pass(static_cast<TUploadPass*>(device->m_graph->CreateUploadPass(kQueueGraphics)));
			uint32_t rowPitch = 0, slicePitch = 0;
			void* pointer = nullptr;
			// Offsets and sizes are halved per level, so a width of 256 is uploaded as 64 at level
			// 2. Each pass covers one slice of one level.
			if (pass->BeginTextureUpload(texture.get(), uint32_t(params.m_dstLevel + i), uint32_t(params.m_dstX >> i),
										 uint32_t(params.m_dstY >> i), uint32_t(params.m_dstSlice + j),
										 uint32_t(params.m_width >> i), uint32_t(params.m_height >> i), 1, &rowPitch,
										 &slicePitch, &pointer) != S_OK ||
				!pointer)
				error = MOR::kLoadFailed;
			// The image level points at the pass's own memory with its row pitch, so the file is
			// read without an intermediate copy. The pass is kept even after a failure, so that it
			// is ended below.
			image->Level(i, j) = {static_cast<uint8_t*>(pointer), rowPitch};
			passes.emplace_back(pass.get());
		}
	}
	if (!error) {
		TTextureLoadParams source = params;
		// The destination is already part of the passes; the file read needs only the source
		// region.
		source.m_dstX = source.m_dstY = source.m_dstSlice = 0;
		source.m_dstLevel = 0;
		error = ReadTextureFile(entry, *image, source);
	}
	// Runs after the file read, which writes into the mapped memory, and also after an error, so
	// that no begun upload stays open. Failed passes are then dropped with the vector.
	for (RCPtr<TRenderPass>& pass : passes)
		static_cast<TUploadPass*>(pass.get())->EndUpload();
	if (!error)
		QueuePasses(passes);
	return error;
}

void TTextureResourceLoader::QueuePasses(std::vector<RCPtr<TRenderPass>>& passes)
{
	std::lock_guard lock(m_lock);
	if (!m_queue) {
		// The device is needed only for a new queue. Without one the passes stay in the caller's
		// vector; otherwise they are moved in order and the vector is emptied.
		RenderDevice* device = g_RenderDevice.load();
		if (!device || !device->m_graph)
			return;
		m_queue = device->m_graph->CreateQueue(kTextureUploadQueue);
	}
	for (RCPtr<TRenderPass>& pass : passes)
		m_queue->AddPass(std::move(pass));
	passes.clear();
}

TSubmissionQueue* TTextureResourceLoader::PeekQueue()
{
	// The lock protects the read of the pointer alone; the next OnFrame ends its validity.
	std::lock_guard lock(m_lock);
	return m_queue;
}

namespace {

// Uploads a texture file's region into a GPU texture of the caller's.
class TUploadRequest final : public MOR::IResourceManagerRequest {
public:
	TUploadRequest(ResourceEntry& entry, RCPtr<GFXResource> texture, const TTextureLoadParams& params)
		: IResourceManagerRequest(&entry), m_texture(std::move(texture)), m_params(params)
	{
	}
	const char* Execute() override
	{
		TTextureResourceLoader* loader = nullptr;
		MOR::GetResourceManager().ReadMetadata(*m_entry, [&](const MOR::IResourceMetadata* metadata) {
			// The loader comes from the entry's own metadata. An entry without any, or of another
			// resource type, leaves it null and the request fails.
			if (metadata)
				loader = dynamic_cast<TTextureResourceLoader*>(metadata->GetTypeLoader());
		});
		return loader ? loader->UploadTextureData(*m_entry, m_texture, m_params) : MOR::kLoadFailed;
	}

	RCPtr<GFXResource> m_texture;
	TTextureLoadParams m_params;
};

} // namespace

RCPtr<MOR::IResourceManagerRequest> TTextureResourceLoader::CreateTextureDataRequest(ResourceEntry& entry,
																					 RCPtr<GFXResource> texture,
																					 const TTextureLoadParams& params)
{
	TTextureInfo info;
	TTextureLoadParams completed = params;
	// Without metadata a request is still returned; its upload looks the metadata up again and
	// reports the failure if there is still none.
	if (ReadTextureInfo(entry, info))
		CompleteLoadParams(completed, info);
	RCPtr<MOR::IResourceManagerRequest> request(new TUploadRequest(entry, std::move(texture), completed));
	// The region's size stands in for level 0, so the loop counts from the first level loaded.
	// 16x16 at 32 bits with block 1 and 4 levels gives 1024 + 256 + 64 + 16 = 1360 bytes.
	TTextureInfo region = info;
	region.Width = completed.m_width;
	region.Height = completed.m_height;
	int64_t estimate = 0;
	for (int32_t i = 0; i < completed.m_levels; ++i)
		estimate += LevelBytes(region, i, true);
	request->m_memoryEstimate = int32_t(std::min<int64_t>(estimate, INT32_MAX));
	return request;
}

namespace {

void CreateTextureLoader(MOR::TypeLoaderList& loaders)
{
	// The list owns the loader; the global is a plain pointer that the loader's destructor clears.
	auto* loader = new TTextureResourceLoader();
	loaders.emplace_back(loader);
	g_TextureResourceLoader.store(loader);
}

MOR::PersistentClassRegistration<TTexture::TMetadata> s_textureMetadataClass;

// Constructing the static object registers the module; CreateTextureLoader itself runs only when
// it is called with a loader list.
struct TextureModuleRegistration {
	TextureModuleRegistration() { MOR::RegisterResourceTypeModule("reTexture", CreateTextureLoader); }
} s_textureModule;

} // namespace

} // namespace BT
