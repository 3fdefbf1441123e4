// The atlas packer against a flat list of free rectangles, in the same run.
// Both split the same way (the larger leftover as a full strip, below on a
// tie) and take the first free rectangle that fits; the list scans every
// free rectangle in order, the packer walks its tree. One iteration resets
// a 2048 x 2048 area and places 2,000 requests of 8-96 pixels a side
// (rounded up to 4, as the user-interface atlas does), fixed seed.
#include "BT/ui/reAtlasPacker.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

constexpr int32_t kSide = 2048;
constexpr int kRequests = 2000;

struct Size {
	int32_t w, h;
};

const std::vector<Size>& Requests()
{
	static const std::vector<Size> requests = [] {
		std::mt19937 rng(42);
		std::uniform_int_distribution<int32_t> side(8, 96);
		std::vector<Size> out(kRequests);
		for (Size& s : out)
			s = {(side(rng) + 3) & ~3, (side(rng) + 3) & ~3};
		return out;
	}();
	return requests;
}

void BM_AtlasPacker(benchmark::State& state)
{
	BT::AtlasPacker packer;
	packer.m_area[3] = packer.m_area[4] = kSide + 1;
	int64_t placed = 0;
	for (auto _ : state) {
		packer.Reset();
		for (const Size& s : Requests()) {
			const int64_t node = packer.Find(s.w, s.h, 0);
			if (node < 0)
				continue;
			packer.Split(node, s.w, s.h);
			packer.m_nodes[size_t(node)].m_owner = 1;
			++placed;
		}
		benchmark::DoNotOptimize(packer.m_nodes.data());
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * kRequests);
	state.counters["placed"] = double(placed) / double(state.iterations());
}
BENCHMARK(BM_AtlasPacker);

// The baseline: free rectangles in one vector, scanned in order.
class FreeListPacker {
public:
	void Reset()
	{
		m_free.clear();
		m_free.push_back({0, 0, kSide, kSide});
	}
	bool Place(int32_t w, int32_t h)
	{
		for (size_t i = 0; i < m_free.size(); ++i) {
			const Rect r = m_free[i];
			if (r.w < w || r.h < h)
				continue;
			m_free[i] = m_free.back();
			m_free.pop_back();
			const int32_t right = r.w - w, below = r.h - h;
			if (below >= right) {
				Add({r.x, r.y + h, r.w, below});
				Add({r.x + w, r.y, right, h});
			} else {
				Add({r.x + w, r.y, right, r.h});
				Add({r.x, r.y + h, w, below});
			}
			return true;
		}
		return false;
	}

private:
	struct Rect {
		int32_t x, y, w, h;
	};
	void Add(const Rect& r)
	{
		if (r.w > 0 && r.h > 0)
			m_free.push_back(r);
	}
	std::vector<Rect> m_free;
};

void BM_AtlasFreeList(benchmark::State& state)
{
	FreeListPacker packer;
	int64_t placed = 0;
	for (auto _ : state) {
		packer.Reset();
		for (const Size& s : Requests())
			placed += packer.Place(s.w, s.h);
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * kRequests);
	state.counters["placed"] = double(placed) / double(state.iterations());
}
BENCHMARK(BM_AtlasFreeList);

} // namespace
