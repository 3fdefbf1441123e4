// Repeated requests of one word's text picture from the UI image cache (two
// XXH64 hashes for the key, the lock, the flat map) against the plain form
// in the same run: a std::unordered_map keyed by a std::string of the text
// and the request's numbers, under a std::mutex. Both hit every time and
// hand out a counted reference stamped with the build's mark.
#include "BT/ui/btUILImageCache.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "BT/ui/btTextRaster.h"
#include "BT/ui/btUIL.h"
#include "MOR/tasks/crTask.h"

namespace {

constexpr char kWord[] = "Inventory";
constexpr int32_t kFont = 3, kMargin = 2;

void BM_UILImageCacheTextHit(benchmark::State& state)
{
	const MOR::Point none{0, 0, MOR::nInvalidZ};
	BT::UIL::GetTextTexture(kWord, kFont, BT::kTextRasterPlain, none, 0, kMargin);
	// The first request queued a raster task; without fonts it makes nothing.
	while (MOR::RenderTasks.RunOne()) {
	}
	for (auto _ : state) {
		MOR::RCPtr<BT::UIL::UILTexture> image =
			BT::UIL::GetTextTexture(kWord, kFont, BT::kTextRasterPlain, none, 0, kMargin);
		benchmark::DoNotOptimize(image.get());
	}
	state.SetItemsProcessed(int64_t(state.iterations()));
	BT::UIL::ClearImageCache();
}
BENCHMARK(BM_UILImageCacheTextHit);

struct StringKeyedCache {
	std::mutex m_lock;
	std::unordered_map<std::string, MOR::RCPtr<BT::UIL::UILTexture>> m_map;

	MOR::RCPtr<BT::UIL::UILTexture> Get(const char* text, int32_t font, int32_t kind, int32_t margin)
	{
		const int32_t record[3] = {font, margin, kind};
		std::string key(text);
		key.append(reinterpret_cast<const char*>(record), sizeof record);
		std::lock_guard lock(m_lock);
		MOR::RCPtr<BT::UIL::UILTexture>& slot = m_map[key];
		if (!slot)
			slot = new BT::UIL::UILTexture();
		slot->m_lastUseMark = BT::UIL::BuildStream.m_buildMark;
		return slot;
	}
};

void BM_StringKeyedTextHit(benchmark::State& state)
{
	StringKeyedCache cache;
	cache.Get(kWord, kFont, BT::kTextRasterPlain, kMargin);
	for (auto _ : state) {
		MOR::RCPtr<BT::UIL::UILTexture> image = cache.Get(kWord, kFont, BT::kTextRasterPlain, kMargin);
		benchmark::DoNotOptimize(image.get());
	}
	state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_StringKeyedTextHit);

} // namespace
