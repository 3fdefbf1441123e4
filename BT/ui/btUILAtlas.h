// The UI image atlas: one BC7 texture into which the render side copies the
// levels of UI images it draws, so that many small pictures draw from one
// texture. Images are registered (an entry each, in order of registration)
// when the render side takes a stream; a level is placed lazily the first
// time a walk draws it, by one GPU copy of its 4 x 4 blocks. The atlas only
// fills between rebuilds; a rebuild empties it and registers the render
// stream's images again. Images too large, not in the atlas format, kept
// out, still streaming, or without room draw from their own texture.
//
// All of it runs on the render side, which owns the atlas, between
// CreateAtlas and FreeAtlas (the UI renderer's start-up and shutdown);
// outside that window every call does nothing. Other threads see only the
// atlas mark (the image cache) and the packer's areas (GetImageCacheUsage).
#pragma once
#include <cstdint>

#include "BT/device/reGFXResource.h"
#include "BT/ui/btUILTexture.h"
#include "MOR/memory/crRefCounted.h"

namespace BT {
class TSubmissionQueue;
}

namespace BT::UIL {

class DrawStream;

inline constexpr int32_t kAtlasLevels = 15;

struct AtlasEntry {
	int32_t placements[kAtlasLevels][4]; // inclusive texel rectangles; see kUnplaced
	int32_t lastUseMark = -1;            // the render stream's mark when last drawn
	uint8_t eligible = 0;
	MOR::RCPtr<UILTexture> image;
};
static_assert(sizeof(AtlasEntry) == 256);

// A level not placed.
inline constexpr int32_t kUnplaced[4] = {0x7FFFFFFF, 0x7FFFFFFF, INT32_MIN, INT32_MIN};

// What a walk needs to draw an image at a level.
struct AtlasView {
	MOR::RCPtr<GFXResource> texture; // the atlas's or the image's own; may be empty
	int32_t rect[4] = {};            // inclusive texels of texture
	int32_t imageSize[2] = {};       // the image's level-0 size
	int32_t textureSize[2] = {};
};

// Makes the atlas and its texture ("bt.UIL_TextureWidth" x
// "bt.UIL_TextureHeight", fmt_srgb_bc7) and clears the texture on the
// queue; marked for rebuild. Releases every entry, the placeholder and the
// texture.
void CreateAtlas(TSubmissionQueue& context);
void FreeAtlas();
bool HasAtlas();
MOR::RCPtr<GFXResource> GetAtlasTexture();

// The image's entry, made when missing; 0 without an atlas.
uint64_t AtlasAddEntry(UILTexture* image, bool eligible);
// Gives every image of the stream an entry and writes its index into the record.
void AtlasRegisterStream(DrawStream& stream);
// Places the image's level when it can be; a level without room marks a
// rebuild.
void AtlasEnsurePlaced(TSubmissionQueue& context, uint64_t index, int32_t level);
AtlasView AtlasLookup(TSubmissionQueue& context, uint64_t index, int32_t level);
void AtlasClearTexture(TSubmissionQueue& context);
// Empties the atlas, places the white placeholder as entry 0, registers the
// stream's images and sets the atlas mark to the stream's mark.
void AtlasRebuild(TSubmissionQueue& context, DrawStream& stream);
// Any thread.
void AtlasMarkForRebuild();
// The frame's atlas step on the render stream after a take: registers its
// images, marks a rebuild when their bytes pass "bt.UIL_TextureBudget",
// and runs a marked rebuild (clear, then rebuild) at once.
void AtlasPrepareFrame(TSubmissionQueue& context);

// The sum of the byte sizes of the registered images.
int64_t AtlasImageBytes();
// The entry at index; null without an atlas or past the end.
const AtlasEntry* GetAtlasEntry(uint64_t index);
uint64_t AtlasEntryCount();
// Copies into the atlas made since it was created.
int32_t AtlasPlacementCount();

// Any thread: the atlas mark; false without an atlas.
bool ReadAtlasMark(int32_t& mark);
// The mark the last rebuild set, also after the atlas went.
int32_t LastAtlasMark();
// Any thread: the packer's used and total area; false (both 0) without an atlas.
bool ReadAtlasArea(int32_t& used, int32_t& total);
// Any thread: the packer's used area x 100 / its total area; 0 without an atlas.
int32_t GetImageCacheUsage();

} // namespace BT::UIL
