// The thread-cached heap against the system's malloc, mimalloc and jemalloc:
// malloc/free pairs by size with one and eight threads, blocks freed by
// another thread, and a buffer grown by realloc. mimalloc and jemalloc are
// loaded privately (RTLD_LOCAL) and called through their own entry points
// (mi_malloc, mallocx ...), so the process keeps the system's malloc as the
// baseline. jemalloc needs more static TLS than glibc keeps spare for a
// library loaded late: ./go bench runs with
// GLIBC_TUNABLES=glibc.rtld.optional_static_tls=16384.
#include "MOR/memory/crRpMalloc.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
#include <thread>
#include <vector>

namespace {

struct SystemMalloc {
	static bool Ready() { return true; }
	static void* Alloc(size_t n) { return malloc(n); }
	static void Free(void* p) { free(p); }
	static void* Realloc(void* p, size_t n) { return realloc(p, n); }
};

struct Heap {
	static bool Ready() { return true; }
	static void* Alloc(size_t n) { return MOR::RpMallocImpl::Allocate(n); }
	static void Free(void* p) { MOR::RpMallocImpl::Free(p); }
	static void* Realloc(void* p, size_t n) { return MOR::RpMallocImpl::Reallocate(p, n); }
};

struct Mimalloc {
	struct Api {
		void* (*malloc)(size_t) = nullptr;
		void (*free)(void*) = nullptr;
		void* (*realloc)(void*, size_t) = nullptr;
	};
	static const Api& Get()
	{
		static const Api api = [] {
			Api a;
			if (void* lib = dlopen("libmimalloc.so.2", RTLD_NOW | RTLD_LOCAL)) {
				a.malloc = reinterpret_cast<void* (*)(size_t)>(dlsym(lib, "mi_malloc"));
				a.free = reinterpret_cast<void (*)(void*)>(dlsym(lib, "mi_free"));
				a.realloc = reinterpret_cast<void* (*)(void*, size_t)>(dlsym(lib, "mi_realloc"));
			}
			return a;
		}();
		return api;
	}
	static bool Ready() { return Get().malloc && Get().free && Get().realloc; }
	static void* Alloc(size_t n) { return Get().malloc(n); }
	static void Free(void* p) { Get().free(p); }
	static void* Realloc(void* p, size_t n) { return Get().realloc(p, n); }
};

struct Jemalloc {
	struct Api {
		void* (*mallocx)(size_t, int) = nullptr;
		void (*dallocx)(void*, int) = nullptr;
		void* (*rallocx)(void*, size_t, int) = nullptr;
	};
	static const Api& Get()
	{
		static const Api api = [] {
			Api a;
			if (void* lib = dlopen("libjemalloc.so.2", RTLD_NOW | RTLD_LOCAL)) {
				a.mallocx = reinterpret_cast<void* (*)(size_t, int)>(dlsym(lib, "mallocx"));
				a.dallocx = reinterpret_cast<void (*)(void*, int)>(dlsym(lib, "dallocx"));
				a.rallocx = reinterpret_cast<void* (*)(void*, size_t, int)>(dlsym(lib, "rallocx"));
			}
			return a;
		}();
		return api;
	}
	static bool Ready() { return Get().mallocx && Get().dallocx && Get().rallocx; }
	static void* Alloc(size_t n) { return Get().mallocx(n, 0); }
	static void Free(void* p) { Get().dallocx(p, 0); }
	static void* Realloc(void* p, size_t n) { return Get().rallocx(p, n, 0); }
};

constexpr int kBatch = 256;

void PerPair(benchmark::State& state, int64_t pairs)
{
	state.counters["ns_per_pair"] = benchmark::Counter(double(pairs) * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Allocates a batch of blocks, touches each, then frees them in order.
template <class A>
void BM_Pairs(benchmark::State& state)
{
	if (!A::Ready()) {
		state.SkipWithError("allocator not available");
		return;
	}
	size_t size = size_t(state.range(0));
	void* blocks[kBatch];
	for (auto _ : state) {
		for (void*& p : blocks) {
			p = A::Alloc(size);
			*static_cast<char*>(p) = 1;
		}
		for (void* p : blocks)
			A::Free(p);
	}
	PerPair(state, state.iterations() * kBatch);
}

// One thread allocates batches and hands them through a small ring to a
// thread that frees them.
template <class A>
void BM_CrossThreadFree(benchmark::State& state)
{
	if (!A::Ready()) {
		state.SkipWithError("allocator not available");
		return;
	}
	size_t size = size_t(state.range(0));
	struct BatchOf {
		void* p[kBatch];
	};
	constexpr int kRing = 8;
	std::vector<BatchOf> batches(kRing);
	std::atomic<uint64_t> produced{0}, consumed{0};
	std::atomic<bool> done{false};
	std::thread freer([&] {
		uint64_t next = 0;
		for (;;) {
			if (next == produced.load(std::memory_order_acquire)) {
				if (done.load(std::memory_order_acquire) && next == produced.load(std::memory_order_acquire))
					return;
				std::this_thread::yield();
				continue;
			}
			for (void* p : batches[next % kRing].p)
				A::Free(p);
			consumed.store(++next, std::memory_order_release);
		}
	});
	uint64_t next = 0;
	for (auto _ : state) {
		while (next - consumed.load(std::memory_order_acquire) >= kRing)
			std::this_thread::yield();
		for (void*& p : batches[next % kRing].p) {
			p = A::Alloc(size);
			*static_cast<char*>(p) = 1;
		}
		produced.store(++next, std::memory_order_release);
	}
	done.store(true, std::memory_order_release);
	freer.join();
	PerPair(state, state.iterations() * kBatch);
}

// A buffer grown from 32 bytes to 1 MiB by an eighth plus 16 bytes at a time.
template <class A>
void BM_ReallocGrowth(benchmark::State& state)
{
	if (!A::Ready()) {
		state.SkipWithError("allocator not available");
		return;
	}
	int64_t reallocs = 0;
	for (auto _ : state) {
		void* p = A::Alloc(32);
		for (size_t n = 32; n < (1 << 20); n += n / 8 + 16, ++reallocs) {
			p = A::Realloc(p, n);
			static_cast<char*>(p)[n - 1] = 1;
		}
		A::Free(p);
	}
	state.counters["ns_per_realloc"] = benchmark::Counter(double(reallocs) * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void Sizes(benchmark::internal::Benchmark* b)
{
	for (int size : {16, 64, 256, 1024, 4096, 32768, 200000})
		b->Arg(size);
}

#define ALLOC_BENCH(A)                                                                                           \
	BENCHMARK_TEMPLATE(BM_Pairs, A)->Apply(Sizes)->Threads(1)->Threads(8)->UseRealTime();                      \
	BENCHMARK_TEMPLATE(BM_CrossThreadFree, A)->Arg(64)->Arg(1024)->UseRealTime();                              \
	BENCHMARK_TEMPLATE(BM_ReallocGrowth, A)

ALLOC_BENCH(SystemMalloc);
ALLOC_BENCH(Mimalloc);
ALLOC_BENCH(Jemalloc);
ALLOC_BENCH(Heap);

} // namespace
