/*
 * Keeps one reference-counted UI texture per 64-bit key in a mutex-guarded map and builds a
 * texture only when its key misses. The request functions compute a key and hand FindOrMakeImage a
 * maker; lookup, insertion and stamping happen under a single hold of the lock, so two threads
 * asking for the same picture share one texture. Eviction compares those stamps with the atlas
 * mark, while a resource reload drops entries by resource id. Removals advance a generation
 * counter, by which a caller can tell whether a texture it remembers is still held here.
 */
#include "BT/ui/btUILImageCache.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "BT/resources/crResourceRequest.h"
#include "BT/resources/reTexture.h"
#include "BT/ui/btTextRaster.h"
#include "BT/ui/btUIL.h"
#include "BT/ui/btUILAtlas.h"
#include "MOR/core/crFlatHashMap.h"
#include "MOR/core/crHash.h"

namespace BT::UIL {

namespace {

// Keys are hashes or carry their id in the low bits already.
struct ImageCacheKeyHash {
	// Multiplying by an odd constant maps distinct keys to distinct values and carries differences
	// in the low bits up to the high ones.
	uint64_t operator()(uint64_t key) const { return key * 0x9E3779B97F4A7C15ull; }
};

struct UILImageCache {
	std::mutex m_lock;
	MOR::FlatHashMap<uint64_t, MOR::RCPtr<UILTexture>, ImageCacheKeyHash> m_map;
	// The mark of the last eviction pass; EvictImageCache does nothing until it reads a larger
	// one.
	int32_t m_lastSeenAtlasMark = 0;
};

// Never destroyed: textures left at exit would release resources after the
// resource manager is gone.
UILImageCache& ImageCache()
{
	static UILImageCache* cache = new UILImageCache();
	return *cache;
}

// The border a text picture adds for its outline (kind 1) or shadow (kind 3).
MOR::Point TextRasterExtra(int32_t kind, const MOR::Point& point, int32_t amount)
{
	if (kind == kTextRasterOutline)
		return {amount, amount, MOR::nInvalidZ};
	// The sign is kept, so that shadows falling opposite ways get different keys: amount 5 along
	// (1, -1) gives (5, -5).
	if (kind == kTextRasterShadow)
		return {int32_t(int64_t(amount) * point.x), int32_t(int64_t(amount) * point.y), MOR::nInvalidZ};
	return {0, 0, MOR::nInvalidZ};
}

// The mark of the build being written.
int32_t UIBuildCounter() { return BuildStream.m_buildMark; }

// Under the cache's lock: the texture of key, made by make on a miss, with
// the build's mark.
template <class Make>
MOR::RCPtr<UILTexture> FindOrMakeImage(uint64_t key, Make&& make)
{
	UILImageCache& cache = ImageCache();
	std::lock_guard lock(cache.m_lock);
	MOR::RCPtr<UILTexture>* found = cache.m_map.Find(key);
	// make runs with the lock held, so a maker must not call back into the cache: std::mutex is
	// not recursive.
	if (!found)
		found = cache.m_map.Emplace(key, make()).first;
	(*found)->m_lastUseMark = UIBuildCounter();
	// The returned reference is copied before the guard unlocks, so an eviction on another thread
	// cannot free the texture first.
	return *found;
}

std::atomic<uint32_t> s_imageCacheGeneration{0};

// Removes the entries whose texture pred names.
template <class Pred>
void RemoveImagesIf(UILImageCache& cache, Pred&& pred)
{
	// Keys are gathered first so that the map is not changed while it is being walked.
	std::vector<uint64_t> keys;
	for (const auto& entry : cache.m_map)
		if (pred(*entry.second))
			keys.push_back(entry.first);
	// One step covers the whole batch; a pass that removes nothing leaves the generation alone,
	// and remembered textures stay usable.
	if (!keys.empty())
		s_imageCacheGeneration.fetch_add(1);
	for (const uint64_t key : keys)
		cache.m_map.Erase(key);
}

TTextureInfo ImageTextureInfo(MOR::ResourceEntry* entry)
{
	TTextureInfo info;
	if (!entry || !ReadTextureInfo(*entry, info))
		info = {};
	return info;
}

// The constructor runs during static initialisation, so reloads reach the cache without a setup
// call.
struct UILReloadRegistration {
	UILReloadRegistration() { MOR::AddResourceReloadedCallback("uil", OnResourceReloaded); }
} s_uilReloadRegistration;

} // namespace

uint64_t ImageTextureKey(MOR::HResourceID id, int32_t spread, uint32_t samplingFlags)
{
	// Without flags the key is readable: spread 2 and id 0x10 give 0x8000000200000010.
	if (samplingFlags == 0)
		return 0x8000000000000000ull | uint64_t(uint32_t(spread)) << 32 | uint64_t(id);
	const uint32_t record[3] = {uint32_t(id), uint32_t(spread), samplingFlags};
	return MOR::HashXXH64::Of(record, sizeof record) >> 1;
}

uint64_t TextTextureKey(const char* text, int32_t font, int32_t kind, const MOR::Point& point, int32_t amount,
						int32_t margin)
{
	const MOR::Point extra = TextRasterExtra(kind, point, amount);
	const int32_t record[5] = {font, margin, kind, extra.x, extra.y};
	// The first 8 bytes are font and margin, all that tells two plain runs of the same text apart;
	// other kinds hash all 20.
	const size_t recordBytes = kind == kTextRasterPlain ? 8 : sizeof record;
	const uint64_t textHash = text ? MOR::HashXXH64::Of(text, std::strlen(text)) : 0;
	return (textHash ^ MOR::HashXXH64::Of(record, recordBytes)) >> 1;
}

MOR::RCPtr<UILTexture> GetImageTexture(MOR::HResourceID id, int32_t spread, uint32_t format, uint32_t samplingFlags)
{
	return FindOrMakeImage(ImageTextureKey(id, spread, samplingFlags), [&] {
		MOR::RCPtr<UILTexture> image(new UILTexture());
		image->m_samplingFlags = samplingFlags;
		const TTextureInfo info = ImageTextureInfo(MOR::GetResourceManager().FindEntry(id));
		if (spread <= 0) {
			image->m_width = info.Width;
			image->m_height = info.Height;
			image->m_byteSize = ImageByteSize(info.Format, info.Width, info.Height);
			MOR::RequestResource(id, image->m_resource);
		} else {
			// Since the key leaves the format out, a hit returns the format chosen by the request
			// that made the entry.
			const EDataFormat output = format != 0 ? EDataFormat(format) : MOR::fmt_srgb_bc7;
			image->AttachRasterTask(new TRasterizeSDFTask({id, spread, output}), info.Width, info.Height);
		}
		return image;
	});
}

MOR::RCPtr<UILTexture> GetResourceTexture(MOR::TResourceReference<>&& reference)
{
	// Held locally so that the maker can copy it into a new texture; on a hit it is simply
	// released on return.
	MOR::TResourceReference<> held(std::move(reference));
	MOR::ResourceEntry* entry = held.GetEntry();
	const std::string path = entry ? MakeTexturePath(*entry) : std::string();
	// References without an entry have an empty path and therefore share one key.
	const uint64_t key = MOR::HashXXH64::Of(path.data(), path.size()) >> 1;
	return FindOrMakeImage(key, [&] {
		MOR::RCPtr<UILTexture> image(new UILTexture());
		const TTextureInfo info = ImageTextureInfo(held.Get() ? entry : nullptr);
		image->m_width = info.Width;
		image->m_height = info.Height;
		image->m_byteSize = ImageByteSize(info.Format, info.Width, info.Height);
		image->m_resource = held;
		return image;
	});
}

MOR::RCPtr<UILTexture> GetTextTexture(const char* text, int32_t font, int32_t kind, const MOR::Point& point,
									  int32_t amount, int32_t margin)
{
	return FindOrMakeImage(TextTextureKey(text, font, kind, point, amount, margin), [&] {
		// The picture grows by what its raster task draws around the text: an
		// outline on both sides, a shadow its length whichever way it falls.
		const MOR::Point keyExtra = TextRasterExtra(kind, point, amount);
		const int32_t grow = kind == kTextRasterOutline ? 2 : 1;
		// An outline of 3 gives (6, 6); a shadow of 5 along (-1, 1) has the key extra (-5, 5) and
		// grows the picture by (5, 5).
		const MOR::Point extra{int32_t(std::abs(int64_t(keyExtra.x)) * grow),
							   int32_t(std::abs(int64_t(keyExtra.y)) * grow), MOR::nInvalidZ};
		const char* begin = text ? text : "";
		const MOR::Point size = MeasureText(begin, begin + std::strlen(begin), font);
		TTextRasterParams params;
		params.m_font = font;
		params.m_text = begin;
		// Text 100 wide with margin 4 and an outline of 3 needs 100 + 8 + 6 = 114.
		params.m_width = int32_t(int64_t(size.x) + 2 * int64_t(margin) + extra.x);
		params.m_height = int32_t(int64_t(size.y) + 2 * int64_t(margin) + extra.y);
		params.m_kind = kind;
		params.m_amount = amount;
		params.m_direction = point;
		params.m_format = MOR::fmt_srgb_bc7;
		params.m_margin = margin;
		params.m_spread = 32;
		MOR::RCPtr<UILTexture> image(new UILTexture());
		// Copied out because params is moved from in the same call that takes the sizes.
		const int32_t width = params.m_width, height = params.m_height;
		image->AttachRasterTask(new TRasterizeTextTask(std::move(params)), width, height);
		return image;
	});
}

void EvictImageCache()
{
	int32_t mark = 0;
	if (!ReadAtlasMark(mark))
		return;
	UILImageCache& cache = ImageCache();
	std::lock_guard lock(cache.m_lock);
	if (mark <= cache.m_lastSeenAtlasMark)
		return;
	// With mark 7 a texture stamped 6 goes and one stamped 7 stays. Only the cache's reference is
	// dropped; other holders keep the texture alive.
	RemoveImagesIf(cache, [mark](const UILTexture& image) { return image.m_lastUseMark < mark; });
	cache.m_lastSeenAtlasMark = mark;
}

void OnResourceReloaded(MOR::ResourceEntry& entry)
{
	const MOR::IResource* resource = entry.GetResource();
	// The type is checked before locking, so reloads of other resource types never wait for the
	// cache.
	const MOR::IResourceTypeLoader* loader = resource ? resource->GetTypeLoader() : nullptr;
	if (!loader || loader->GetTypeId() != MOR::StrID(kTextureResourceType))
		return;
	UILImageCache& cache = ImageCache();
	std::lock_guard lock(cache.m_lock);
	RemoveImagesIf(cache, [&](const UILTexture& image) {
		const MOR::ResourceEntry* held = image.m_resource.GetEntry();
		return held && image.m_resource.Get() && held->m_id == entry.m_id;
	});
}

void ClearImageCache()
{
	UILImageCache& cache = ImageCache();
	std::lock_guard lock(cache.m_lock);
	// Advanced even when the map is empty, unlike in RemoveImagesIf.
	s_imageCacheGeneration.fetch_add(1);
	cache.m_map.Clear();
	cache.m_lastSeenAtlasMark = LastAtlasMark();
}

uint32_t ImageCacheGeneration() { return s_imageCacheGeneration.load(std::memory_order_acquire); }

void MarkImageUsed(UILTexture* texture) { texture->m_lastUseMark = UIBuildCounter(); }

size_t ImageCacheSize()
{
	UILImageCache& cache = ImageCache();
	std::lock_guard lock(cache.m_lock);
	return cache.m_map.Size();
}

} // namespace BT::UIL
