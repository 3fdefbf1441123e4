/*
 * Packs small UI images into one shared BC7 texture and tells each draw which rectangle of which
 * texture to use. AtlasPrepareFrame gives the stream's images entries and writes each entry's
 * index into its record. AtlasLookup takes such an index, places the level on first use through
 * AtlasEnsurePlaced and AtlasPlaceLevel, and falls back to the image's own texture when there is
 * no placement. Levels are not freed singly: one without room requests a rebuild, and the next
 * AtlasPrepareFrame empties the atlas and numbers the entries anew, so an index is good only until
 * then.
 */
#include "BT/ui/btUILAtlas.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "BT/device/reRenderDevice.h"
#include "BT/device/reRenderPass.h"
#include "BT/device/reSubmissionGraph.h"
#include "BT/device/reSubmissionQueue.h"
#include "BT/resources/reTexture.h"
#include "BT/ui/btUIL.h"
#include "BT/ui/reAtlasPacker.h"
#include "MOR/core/crFlatHashMap.h"

namespace BT::UIL {

namespace {

// One BC7 mode-6 block of opaque white.
constexpr uint8_t kWhiteBlock[16] = {0xC0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
									 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// Spare texels added to the right and bottom of each reservation, beyond the block rounding. Being
// a multiple of 4 it keeps reservations whole blocks: a 30 x 17 level reserves 32 + 4 by 20 + 4,
// that is 36 x 24.
constexpr int32_t kAtlasGutter = 4;

struct UILAtlas {
	std::vector<AtlasEntry> m_entries;
	// Position in m_entries by image, which keeps an image to one entry. It must be cleared
	// together with m_entries, or it would hand out stale positions. The placeholder, entry 0
	// after a rebuild, is not in it.
	MOR::FlatHashMap<const UILTexture*, uint64_t> m_index;
	AtlasPacker m_packer;
	int32_t m_placements = 0;
	MOR::RCPtr<UILTexture> m_placeholder;
	uint64_t m_whiteEntry = 0;
	int32_t m_widthLimit = 0, m_heightLimit = 0;
	MOR::RCPtr<GFXResource> m_texture;
};

// Owned by the render side. The lock guards the atlas's existence and the
// packer's areas for readers on other threads; the render side, the only
// writer, reads without it.
std::unique_ptr<UILAtlas> s_atlas;
std::mutex s_atlasLock;
std::atomic<bool> s_atlasLive{false};
std::atomic<int32_t> s_atlasMark{0};

int32_t RoundUp4(int32_t value) { return (value + 3) & ~3; }

bool IsPlaced(const int32_t (&rect)[4]) { return rect[0] <= rect[2]; }

void SetUnplaced(int32_t (&rect)[4]) { std::memcpy(rect, kUnplaced, sizeof rect); }

// Levels outside the entry's table draw as its last or first one.
int32_t ClampAtlasLevel(int32_t level) { return std::clamp(level, 0, kAtlasLevels - 1); }

AtlasEntry NewAtlasEntry(UILTexture* image, bool eligible)
{
	AtlasEntry entry;
	for (auto& rect : entry.placements)
		SetUnplaced(rect);
	entry.eligible = eligible;
	entry.image = image;
	return entry;
}

// Takes the area from the texture that was really made, so a size setting changed later cannot
// make the packer give out texels outside it; the settings serve only when there is no texture. It
// locks s_atlasLock itself, which is not recursive, so callers must not hold it.
void ResetAtlasPacker(UILAtlas& atlas)
{
	std::lock_guard lock(s_atlasLock);
	const GFXResourceDesc* desc = atlas.m_texture ? &atlas.m_texture->m_desc : nullptr;
	const int32_t width = desc ? int32_t(desc->m_extent[0]) : int32_t(UILTextureWidth.m_value);
	const int32_t height = desc ? int32_t(desc->m_extent[1]) : int32_t(UILTextureHeight.m_value);
	const int32_t area[6] = {0, 0, 0, width, height, 1};
	std::copy(std::begin(area), std::end(area), atlas.m_packer.m_area);
	atlas.m_packer.m_alignmentMask = 3;
	atlas.m_packer.Reset();
}

// 0 placed, 1 no room, 2 not to be placed.
int32_t AtlasPlaceLevel(UILAtlas& atlas, uint64_t index, int32_t level)
{
	AtlasEntry& entry = atlas.m_entries[index];
	SetUnplaced(entry.placements[level]);
	if (index != atlas.m_whiteEntry && (!entry.eligible || UILEnableAtlas.m_value == 0))
		return 2;
	// A streaming texture would be copied at a size it is about to leave.
	if (const TTexture* texture = entry.image->GetTextureResource())
		if (texture->GetResidentLevels() < texture->GetNumLevels())
			return 2;
	const int32_t w = std::max(1, entry.image->m_width >> level), h = std::max(1, entry.image->m_height >> level);
	const int32_t reserveW = RoundUp4(w) + kAtlasGutter, reserveH = RoundUp4(h) + kAtlasGutter;
	const int64_t node = atlas.m_packer.Find(reserveW, reserveH);
	if (node < 0 || !atlas.m_packer.Split(node, reserveW, reserveH))
		return 1;
	const AtlasPacker::Node& placed = atlas.m_packer.m_nodes[size_t(node)];
	const int32_t x = placed.m_x, y = placed.m_y;
	atlas.m_packer.m_nodes[size_t(node)].m_owner = int64_t(index);
	{
		std::lock_guard lock(s_atlasLock);
		atlas.m_packer.m_usedArea += reserveW * reserveH;
	}
	const int32_t rect[4] = {x, y, x + w - 1, y + h - 1};
	std::memcpy(entry.placements[level], rect, sizeof rect);
	return 0;
}

// The image's level (width and height rounded up to whole blocks) into the
// atlas at its placement.
void AddAtlasCopy(TSubmissionQueue& context, UILAtlas& atlas, GFXResource* source, const AtlasEntry& entry,
				  int32_t level)
{
	if (!context.m_graph)
		return;
	MOR::RCPtr<TMemCopyPass> copy(static_cast<TMemCopyPass*>(context.m_graph->CreateMemCopyPass(kQueueGraphics)));
	if (!copy)
		return;
	const int32_t* rect = entry.placements[level];
	// Whole blocks, but never past the source level: a level narrower than a
	// block is copied to its edge, which takes its last block whole.
	const auto sourceSide = [&](uint32_t extent) { return std::max(int32_t(extent >> level), 1); };
	// With a source 16 texels wide, level 3 is 2 wide: rounding gives 4, the source side gives 2,
	// and 2 is copied. At level 0 a 30-wide picture in a 32-wide source copies the full 32.
	const uint32_t w = uint32_t(std::min(RoundUp4(rect[2] - rect[0] + 1), sourceSide(source->m_desc.m_extent[0])));
	const uint32_t h = uint32_t(std::min(RoundUp4(rect[3] - rect[1] + 1), sourceSide(source->m_desc.m_extent[1])));
	copy->SetCopy(w, h, 1, atlas.m_texture, 0, uint32_t(rect[0]), uint32_t(rect[1]), 0, source, uint32_t(level), 0, 0,
				  0);
	context.AddPass(MOR::RCPtr<TRenderPass>(copy.get()));
}

MOR::RCPtr<GFXResource> CreateAtlasFormatTexture(int32_t width, int32_t height)
{
	RenderDevice* device = g_RenderDevice.load();
	if (!device)
		return {};
	GFXResourceDesc desc;
	desc.Init(kResourceTexture2D);
	desc.m_flags = GFXResourceFlagPersistent | GFXResourceFlagUsageSRV; // 17
	desc.m_format = MOR::fmt_srgb_bc7;
	desc.m_extent[0] = uint32_t(width);
	desc.m_extent[1] = uint32_t(height);
	return device->CreateResource(desc);
}

void MakeAtlasPlaceholder(TSubmissionQueue& context, UILAtlas& atlas)
{
	// The object is made before anything can fail, because entry 0 needs an image even when its
	// texture could not be created: AtlasImageBytes reads through the image of every entry.
	atlas.m_placeholder = new UILTexture();
	atlas.m_placeholder->m_width = atlas.m_placeholder->m_height = 4;
	atlas.m_placeholder->m_byteSize = ImageByteSize(MOR::fmt_srgb_bc7, 4, 4);
	MOR::RCPtr<GFXResource> texture = CreateAtlasFormatTexture(4, 4);
	if (!texture || !context.m_graph)
		return;
	MOR::RCPtr<TUploadPass> upload(static_cast<TUploadPass*>(context.m_graph->CreateUploadPass(kQueueGraphics)));
	upload->UploadTexture(texture.get(), 0, 0, 0, 4, 4, kWhiteBlock, 16);
	context.AddPass(MOR::RCPtr<TRenderPass>(upload.get()));
	atlas.m_placeholder->m_ownTexture = std::move(texture);
}

} // namespace

void CreateAtlas(TSubmissionQueue& context)
{
	auto atlas = std::make_unique<UILAtlas>();
	atlas->m_entries.reserve(256);
	atlas->m_widthLimit = int32_t(UILTextureWidth.m_value / 2);
	atlas->m_heightLimit = int32_t(UILTextureHeight.m_value / 2);
	atlas->m_texture = CreateAtlasFormatTexture(int32_t(UILTextureWidth.m_value), int32_t(UILTextureHeight.m_value));
	ResetAtlasPacker(*atlas);
	{
		std::lock_guard lock(s_atlasLock);
		s_atlas = std::move(atlas);
		s_atlasLive.store(true);
	}
	g_AtlasRebuildRequested.store(true);
	AtlasClearTexture(context);
}

void FreeAtlas()
{
	// Declared outside the locked block, so the atlas is destroyed after the lock is released and
	// readers do not wait for its textures to go.
	std::unique_ptr<UILAtlas> gone;
	{
		std::lock_guard lock(s_atlasLock);
		gone = std::move(s_atlas);
		s_atlasLive.store(false);
	}
}

bool HasAtlas() { return s_atlas != nullptr; }

MOR::RCPtr<GFXResource> GetAtlasTexture() { return s_atlas ? s_atlas->m_texture : nullptr; }

uint64_t AtlasAddEntry(UILTexture* image, bool eligible)
{
	UILAtlas* atlas = s_atlas.get();
	if (!atlas || !image)
		return 0;
	// The first registration decides eligibility; a later call here with another value changes
	// nothing. An image that has no texture yet, or one of another format, stays out until a
	// rebuild makes it a new entry.
	if (const uint64_t* found = atlas->m_index.Find(image))
		return *found;
	const uint64_t index = atlas->m_entries.size();
	atlas->m_index.Insert(image, index);
	const MOR::RCPtr<GFXResource> texture = image->GetGPUTexture();
	const bool fits = image->m_width <= atlas->m_widthLimit && image->m_height <= atlas->m_heightLimit;
	const bool format = texture && texture->m_desc.m_format == MOR::fmt_srgb_bc7;
	atlas->m_entries.push_back(NewAtlasEntry(image, eligible && fits && format));
	return index;
}

void AtlasRegisterStream(DrawStream& stream)
{
	if (!s_atlas)
		return;
	// Records are read out as copies, so the index reaches the stream only through Write. After a
	// rebuild every record with an image needs this again, as the entries are numbered anew.
	for (int32_t offset = 0; offset < stream.Size(); offset = stream.Next(offset)) {
		const uint16_t type = stream.Header(offset).type;
		if (type == rtMinimapObject) {
			MinimapObject item = stream.Read<MinimapObject>(offset);
			if (!item.image)
				continue;
			item.atlasEntry = AtlasAddEntry(item.image, true);
			// The map picture itself (no marker) is too large to be worth a place.
			if (!item.marker)
				s_atlas->m_entries[item.atlasEntry].eligible = 0;
			stream.Write(offset, item);
		} else if (type == rtPicture) {
			Picture item = stream.Read<Picture>(offset);
			if (!item.image)
				continue;
			item.atlasEntry = AtlasAddEntry(item.image, item.keepOutOfAtlas == 0);
			stream.Write(offset, item);
		}
	}
}

void AtlasEnsurePlaced(TSubmissionQueue& context, uint64_t index, int32_t level)
{
	UILAtlas* atlas = s_atlas.get();
	if (!atlas || index >= atlas->m_entries.size())
		return;
	level = ClampAtlasLevel(level);
	AtlasEntry& entry = atlas->m_entries[index];
	entry.lastUseMark = RenderStream.m_buildMark;
	if (IsPlaced(entry.placements[level]))
		return;
	const MOR::RCPtr<GFXResource> texture = entry.image->GetGPUTexture();
	if (!texture)
		return;
	// A texture can have fewer levels than the table. With 7 levels, a request for level 9 becomes
	// 6; level 6 is placed once and its rectangle is also stored under 9, so the next request for
	// 9 returns early.
	const int32_t clamped = std::min(level, TextureLevelCount(*texture) - 1);
	if (clamped != level && IsPlaced(entry.placements[clamped])) {
		std::memcpy(entry.placements[level], entry.placements[clamped], sizeof entry.placements[level]);
		return;
	}
	if (!atlas->m_texture)
		return;
	// Only lack of room asks for a rebuild; a level refused for another reason is simply tried
	// again when next drawn, by which time streaming may have finished.
	switch (AtlasPlaceLevel(*atlas, index, clamped)) {
	case 0:
		std::memcpy(entry.placements[level], entry.placements[clamped], sizeof entry.placements[level]);
		++atlas->m_placements;
		AddAtlasCopy(context, *atlas, texture.get(), entry, clamped);
		break;
	case 1:
		AtlasMarkForRebuild();
		break;
	default:
		break;
	}
}

AtlasView AtlasLookup(TSubmissionQueue& context, uint64_t index, int32_t level)
{
	AtlasView view;
	UILAtlas* atlas = s_atlas.get();
	if (!atlas || index >= atlas->m_entries.size())
		return view;
	level = ClampAtlasLevel(level);
	AtlasEnsurePlaced(context, index, level);
	const AtlasEntry& entry = atlas->m_entries[index];
	const UILTexture& image = *entry.image;
	if (IsPlaced(entry.placements[level])) {
		view.texture = atlas->m_texture;
		std::memcpy(view.rect, entry.placements[level], sizeof view.rect);
		view.imageSize[0] = std::max(image.m_width, 1);
		view.imageSize[1] = std::max(image.m_height, 1);
		view.textureSize[0] = int32_t(atlas->m_texture->m_desc.m_extent[0]);
		view.textureSize[1] = int32_t(atlas->m_texture->m_desc.m_extent[1]);
		return view;
	}
	view.texture = image.GetGPUTexture();
	if (TTexture* texture = image.GetTextureResource())
		texture->RequestLevels(uint32_t(std::max({image.m_width >> level, image.m_height >> level, 0})), 1.0f);
	const int32_t rect[4] = {0, 0, image.m_width - 1, image.m_height - 1};
	std::memcpy(view.rect, rect, sizeof rect);
	view.imageSize[0] = image.m_width;
	view.imageSize[1] = image.m_height;
	const int32_t block =
		view.texture ? std::max(MOR::GetDataFormatInfo(view.texture->m_desc.m_format).m_blockSize, 1) : 1;
	// Rounded up to whole blocks, the size a block-compressed texture is stored at: 30 texels with
	// 4-texel blocks give (30 + 3) / 4 * 4 = 32, while the rectangle still ends at 29.
	view.textureSize[0] = (image.m_width + block - 1) / block * block;
	view.textureSize[1] = (image.m_height + block - 1) / block * block;
	return view;
}

void AtlasClearTexture(TSubmissionQueue& context)
{
	if (s_atlas && s_atlas->m_texture && context.m_graph)
		context.AddPass(context.CreateClearPass(s_atlas->m_texture.get()));
}

void AtlasRebuild(TSubmissionQueue& context, DrawStream& stream)
{
	UILAtlas* atlas = s_atlas.get();
	if (!atlas)
		return;
	if (!atlas->m_placeholder)
		MakeAtlasPlaceholder(context, *atlas);
	// The order matters: clearing the entries drops their image references, the index must go with
	// them, and the white picture is pushed first so that it is entry 0. It is placed while the
	// packer is empty, ahead of the stream's images, which take the indices from 1 on.
	atlas->m_entries.clear();
	atlas->m_index.Clear();
	atlas->m_whiteEntry = 0;
	atlas->m_entries.push_back(NewAtlasEntry(atlas->m_placeholder.get(), true));
	ResetAtlasPacker(*atlas);
	AtlasLookup(context, atlas->m_whiteEntry, 0);
	AtlasRegisterStream(stream);
	s_atlasMark.exchange(stream.m_buildMark);
}

void AtlasMarkForRebuild() { g_AtlasRebuildRequested.store(true); }

void AtlasPrepareFrame(TSubmissionQueue& context)
{
	if (!s_atlas)
		return;
	if (!RenderStream.Empty()) {
		// Entries stay between rebuilds even when the stream no longer uses them, so the byte sum
		// grows; the rebuild drops those the stream does not name.
		AtlasRegisterStream(RenderStream);
		if (AtlasImageBytes() > UILTextureBudget.m_value)
			AtlasMarkForRebuild();
	}
	// Unmarked before the rebuild, so that a mark set meanwhile (a setting
	// changed by a script, a level without room) asks for the next one.
	if (g_AtlasRebuildRequested.exchange(false)) {
		// The clear is queued before the rebuild, which queues the copy of the white picture; the
		// other way round it would wipe that copy.
		AtlasClearTexture(context);
		AtlasRebuild(context, RenderStream);
	}
}

int64_t AtlasImageBytes()
{
	int64_t bytes = 0;
	if (s_atlas)
		for (const AtlasEntry& entry : s_atlas->m_entries)
			bytes += entry.image->m_byteSize;
	return bytes;
}

// Points into a vector: the next registration or rebuild can move or destroy the entry, so the
// pointer must not be kept.
const AtlasEntry* GetAtlasEntry(uint64_t index)
{
	return s_atlas && index < s_atlas->m_entries.size() ? &s_atlas->m_entries[index] : nullptr;
}

uint64_t AtlasEntryCount() { return s_atlas ? s_atlas->m_entries.size() : 0; }

int32_t AtlasPlacementCount() { return s_atlas ? s_atlas->m_placements : 0; }

bool ReadAtlasMark(int32_t& mark)
{
	if (!s_atlasLive.load())
		return false;
	mark = s_atlasMark.load();
	return true;
}

int32_t LastAtlasMark() { return s_atlasMark.load(); }

bool ReadAtlasArea(int32_t& used, int32_t& total)
{
	std::lock_guard lock(s_atlasLock);
	used = s_atlas ? s_atlas->m_packer.m_usedArea : 0;
	total = s_atlas ? s_atlas->m_packer.m_totalArea : 0;
	return s_atlas != nullptr;
}

int32_t GetImageCacheUsage()
{
	int32_t used = 0, total = 0;
	if (!ReadAtlasArea(used, total) || total <= 0)
		return 0;
	// Widened before the multiplication: from a used area of 21,474,837 up, the product with 100
	// no longer fits 32 bits. The percentage is rounded down.
	return int32_t(int64_t(used) * 100 / total);
}

} // namespace BT::UIL
