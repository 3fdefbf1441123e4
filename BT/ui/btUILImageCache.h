// The UI image cache: one UI texture per distinct request (a texture
// resource plain or as the distance field of its alpha, an already
// referenced texture resource, a run of text), so that a picture drawn in
// many frames is loaded or rasterised once. Each request stamps its texture
// with the mark of the build being written; after each build the cache lets
// go of the textures that no stream still on its way to the screen uses
// (the atlas mark says which stream is drawn), and of the plain textures of
// a reloaded texture resource.
//
// Keys share one 64-bit space: images of texture resources have bit 63 set
// (0x8000000000000000 | spread << 32 | id); images with sampling flags,
// references and texts are hashes shifted right by one.
#pragma once
#include <cstdint>

#include "BT/resources/crResource.h"
#include "BT/ui/btUILTexture.h"
#include "MOR/math/crPoint.h"
#include "MOR/memory/crRefCounted.h"

namespace BT::UIL {

// A texture resource's picture: plain for spread <= 0, else the distance
// field of its alpha in the output format (0: fmt_srgb_bc7), which is not
// part of the key. The sampling flags (kUILSampleAsData) are: the same
// resource sampled two ways is two images.
MOR::RCPtr<UILTexture> GetImageTexture(MOR::HResourceID id, int32_t spread, uint32_t format,
									   uint32_t samplingFlags = 0);
// The picture of a referenced texture resource; the reference is consumed.
MOR::RCPtr<UILTexture> GetResourceTexture(MOR::TResourceReference<>&& reference);
// The picture of a run of text (kind, amount, point and margin as the text
// raster task takes them).
MOR::RCPtr<UILTexture> GetTextTexture(const char* text, int32_t font, int32_t kind, const MOR::Point& point,
									  int32_t amount, int32_t margin);

// Changes whenever a texture leaves the cache: a texture the cache handed
// out under the current generation is still held by it.
uint32_t ImageCacheGeneration();
// What a request does to a texture it finds: marks it used by the build
// being written. Only for a texture handed out under the current generation.
void MarkImageUsed(UILTexture* texture);

// Once per build, after the renderers ran.
void EvictImageCache();
// The resource-reloaded callback ("uil").
void OnResourceReloaded(MOR::ResourceEntry& entry);
// At renderer shutdown: every texture goes; the last seen atlas mark
// becomes the current one.
void ClearImageCache();

// The keys of the requests.
uint64_t ImageTextureKey(MOR::HResourceID id, int32_t spread, uint32_t samplingFlags = 0);
uint64_t TextTextureKey(const char* text, int32_t font, int32_t kind, const MOR::Point& point, int32_t amount,
						int32_t margin);
size_t ImageCacheSize();

} // namespace BT::UIL
