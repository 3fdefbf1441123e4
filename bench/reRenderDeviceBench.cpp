// The render device's hot paths against their baselines, in the same run:
// - device object pools (lock-free free list) against a free list under a
//   std::mutex, one take and release per iteration, 1 and 8 threads;
// - the GPU range sub-allocator against the engine's TLSF heap and a plain
//   first-fit list, one free and one allocation of a random size per
//   iteration over 4,096 live ranges (1M requests precomputed);
// - FlatHashMap against std::unordered_map (with its own hash and with the
//   same FNV-1a hash) for pointer keys: lookups of present keys and
//   insertions into an empty map.
#include "BT/device/reDeviceObjectPool.h"
#include "BT/device/reSuballocator.h"
#include "MOR/core/crFlatHashMap.h"
#include "MOR/memory/crTlsf.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <unordered_map>
#include <vector>

namespace {

// --- Pools ---------------------------------------------------------------

using IntPool = BT::D3DObjectPool<int*, 128>;

IntPool& SharedPool()
{
	static IntPool* pool = [] {
		auto* p = new IntPool();
		p->Fill([] { return new int(0); },
				[](int*& object, bool keep) {
					if (!keep)
						delete object;
				});
		return p;
	}();
	return *pool;
}

// The baseline: the same objects and recycler, a vector under a mutex.
class MutexPool {
public:
	MutexPool()
	{
		m_recycle = [](int*&, bool) {};
		for (int i = 0; i < 128; ++i)
			m_free.push_back(new int(0));
	}
	int* Take()
	{
		std::lock_guard guard(m_lock);
		if (m_free.empty())
			return new int(0);
		int* object = m_free.back();
		m_free.pop_back();
		return object;
	}
	void Release(int* object)
	{
		m_recycle(object, true);
		std::lock_guard guard(m_lock);
		m_free.push_back(object);
	}

private:
	std::mutex m_lock;
	std::vector<int*> m_free;
	std::function<void(int*&, bool)> m_recycle;
};

void BM_PoolTakeRelease(benchmark::State& state)
{
	IntPool& pool = SharedPool();
	for (auto _ : state) {
		auto entry = pool.Take();
		benchmark::DoNotOptimize(entry->m_object);
	}
}
BENCHMARK(BM_PoolTakeRelease)->Threads(1)->Threads(8)->UseRealTime();

void BM_MutexFreeListTakeRelease(benchmark::State& state)
{
	static MutexPool pool;
	for (auto _ : state) {
		int* object = pool.Take();
		benchmark::DoNotOptimize(object);
		pool.Release(object);
	}
}
BENCHMARK(BM_MutexFreeListTakeRelease)->Threads(1)->Threads(8)->UseRealTime();

// --- Range allocation --------------------------------------------------------

constexpr int kLive = 4096;
constexpr int kRequests = 1 << 20;

struct Request {
	uint32_t m_slot;
	uint32_t m_size;
};

// Mostly small buffers, some larger ones, as constant and vertex data come.
const std::vector<Request>& Requests()
{
	static const std::vector<Request> requests = [] {
		std::mt19937 random(5);
		std::vector<Request> r(kRequests);
		for (Request& q : r) {
			q.m_slot = random() % kLive;
			q.m_size = random() % 4 ? 16 + random() % 1024 : 1024 + random() % 15360;
		}
		return r;
	}();
	return requests;
}

class FakeMemory final : public BT::ExternalMemObject {
public:
	FakeMemory(uint64_t address, uint64_t size) : m_address(address), m_size(size) {}
	uint64_t GetAddress() const override { return m_address; }
	uint64_t GetSize() const override { return m_size; }

private:
	uint64_t m_address, m_size;
};

template <class Allocator>
void RunRequests(benchmark::State& state, Allocator& allocator)
{
	const std::vector<Request>& requests = Requests();
	std::vector<uint64_t> live(kLive, 0);
	for (int i = 0; i < kLive; ++i)
		live[i] = allocator.Allocate(requests[i].m_size);
	size_t next = 0;
	for (auto _ : state) {
		const Request& q = requests[next];
		next = (next + 1) & (kRequests - 1);
		allocator.Free(live[q.m_slot]);
		live[q.m_slot] = allocator.Allocate(q.m_size);
		benchmark::DoNotOptimize(live[q.m_slot]);
	}
	for (uint64_t address : live)
		allocator.Free(address);
	state.SetItemsProcessed(state.iterations());
}

struct SuballocatorRanges {
	BT::Suballocator m_ranges{0x2000000, 0x2000000, 16, [this](uint64_t size, uint64_t) {
								  const uint64_t address = m_next;
								  m_next += (size + 0xFFFF) & ~uint64_t(0xFFFF);
								  return std::make_unique<FakeMemory>(address, size);
							  }};
	uint64_t m_next = 0x100000000;
	uint64_t Allocate(uint64_t size) { return m_ranges.Allocate(size, 0); }
	void Free(uint64_t address) { m_ranges.Free(address); }
};

void BM_SuballocatorRandom(benchmark::State& state)
{
	SuballocatorRanges ranges;
	RunRequests(state, ranges);
}
BENCHMARK(BM_SuballocatorRandom);

class HeapProvider final : public MOR::MemoryBlockProvider {
public:
	void Allocate(void*& address, size_t& size) override
	{
		size = std::max<size_t>(size, size_t(256) << 20);
		address = aligned_alloc(64, size);
	}
	void Release(void* address, size_t) override { free(address); }
};

struct TlsfRanges {
	MOR::TlsfAllocator m_heap{new HeapProvider()};
	TlsfRanges() { m_heap.SetThreadSafe(true); }
	uint64_t Allocate(uint64_t size) { return uint64_t(m_heap.Alloc(size, 16)); }
	void Free(uint64_t address) { m_heap.Free(reinterpret_cast<void*>(address)); }
};

void BM_TlsfRandom(benchmark::State& state)
{
	TlsfRanges heap;
	RunRequests(state, heap);
}
BENCHMARK(BM_TlsfRandom);

// The plain first fit: free ranges by address, scanned from the start.
struct FirstFitRanges {
	std::map<uint64_t, uint64_t> m_free{{0x10000, uint64_t(1) << 32}}; // address -> length
	std::unordered_map<uint64_t, uint64_t> m_used;

	uint64_t Allocate(uint64_t size)
	{
		size = (size + 15) & ~uint64_t(15);
		for (auto it = m_free.begin(); it != m_free.end(); ++it) {
			if (it->second < size)
				continue;
			const uint64_t address = it->first, rest = it->second - size;
			m_free.erase(it);
			if (rest)
				m_free.emplace(address + size, rest);
			m_used.emplace(address, size);
			return address;
		}
		return 0;
	}
	void Free(uint64_t address)
	{
		auto used = m_used.find(address);
		uint64_t start = address, length = used->second;
		m_used.erase(used);
		auto next = m_free.lower_bound(address);
		if (next != m_free.end() && next->first == address + length) {
			length += next->second;
			next = m_free.erase(next);
		}
		if (next != m_free.begin()) {
			auto prev = std::prev(next);
			if (prev->first + prev->second == address) {
				start = prev->first;
				length += prev->second;
				m_free.erase(prev);
			}
		}
		m_free.emplace(start, length);
	}
};

void BM_FirstFitRandom(benchmark::State& state)
{
	FirstFitRanges ranges;
	RunRequests(state, ranges);
}
BENCHMARK(BM_FirstFitRandom);

// --- Hash maps -----------------------------------------------------------------

// Keys of objects spread over the heap, as passes and resources are.
std::vector<const void*> Keys(size_t n)
{
	std::vector<const void*> keys(n);
	std::mt19937_64 random(3);
	for (const void*& key : keys)
		key = reinterpret_cast<const void*>((random() & 0x7FFFFFFFFFF0ull) | 0x10);
	return keys;
}

struct FnvPointerHash {
	size_t operator()(const void* key) const { return MOR::Fnv1a64(&key, sizeof key); }
};

template <class Map>
void Lookups(benchmark::State& state, Map& map)
{
	const std::vector<const void*> keys = Keys(size_t(state.range(0)));
	for (size_t i = 0; i < keys.size(); ++i)
		map[keys[i]] = int(i);
	std::vector<const void*> order = keys;
	std::shuffle(order.begin(), order.end(), std::mt19937(1));
	size_t i = 0;
	for (auto _ : state) {
		benchmark::DoNotOptimize(map.find(order[i]));
		i = i + 1 == order.size() ? 0 : i + 1;
	}
	state.SetItemsProcessed(state.iterations());
}

// FlatHashMap with the member names of the standard map, for the template above.
struct FlatMap : MOR::FlatHashMap<const void*, int> {
	int* find(const void* key) { return Find(key); }
	void clear() { Clear(); }
};

void BM_FlatHashMapLookup(benchmark::State& state)
{
	FlatMap map;
	Lookups(state, map);
}
void BM_UnorderedMapLookup(benchmark::State& state)
{
	std::unordered_map<const void*, int> map;
	Lookups(state, map);
}
void BM_UnorderedMapFnvLookup(benchmark::State& state)
{
	std::unordered_map<const void*, int, FnvPointerHash> map;
	Lookups(state, map);
}
BENCHMARK(BM_FlatHashMapLookup)->Arg(256)->Arg(4096)->Arg(1 << 18);
BENCHMARK(BM_UnorderedMapLookup)->Arg(256)->Arg(4096)->Arg(1 << 18);
BENCHMARK(BM_UnorderedMapFnvLookup)->Arg(256)->Arg(4096)->Arg(1 << 18);

template <class Map>
void Inserts(benchmark::State& state)
{
	const std::vector<const void*> keys = Keys(size_t(state.range(0)));
	for (auto _ : state) {
		Map map;
		for (size_t i = 0; i < keys.size(); ++i)
			map[keys[i]] = int(i);
		benchmark::DoNotOptimize(map);
	}
	state.SetItemsProcessed(state.iterations() * int64_t(keys.size()));
}
// The same into a map emptied for each round, as a per-frame map is.
template <class Map>
void Reinserts(benchmark::State& state)
{
	const std::vector<const void*> keys = Keys(size_t(state.range(0)));
	Map map;
	for (size_t i = 0; i < keys.size(); ++i)
		map[keys[i]] = int(i); // grown once, outside the timing
	for (auto _ : state) {
		map.clear();
		for (size_t i = 0; i < keys.size(); ++i)
			map[keys[i]] = int(i);
		benchmark::DoNotOptimize(map);
	}
	state.SetItemsProcessed(state.iterations() * int64_t(keys.size()));
}
BENCHMARK_TEMPLATE(Reinserts, FlatMap)->Arg(256)->Arg(4096)->Arg(1 << 18);
BENCHMARK_TEMPLATE(Reinserts, std::unordered_map<const void*, int>)->Arg(256)->Arg(4096)->Arg(1 << 18);
BENCHMARK_TEMPLATE(Reinserts, std::unordered_map<const void*, int, FnvPointerHash>)->Arg(256)->Arg(4096)->Arg(1 << 18);

BENCHMARK_TEMPLATE(Inserts, FlatMap)->Arg(256)->Arg(4096)->Arg(1 << 18);
BENCHMARK_TEMPLATE(Inserts, std::unordered_map<const void*, int>)->Arg(256)->Arg(4096)->Arg(1 << 18);
BENCHMARK_TEMPLATE(Inserts, std::unordered_map<const void*, int, FnvPointerHash>)->Arg(256)->Arg(4096)->Arg(1 << 18);

} // namespace
