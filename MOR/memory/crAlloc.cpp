/*
 * Creates one process-wide allocator on first demand and sends MorMalloc, MorRealloc and MorFree
 * to it. A static object with an early init priority and GetStdAllocator both lead to the same
 * install step, so whichever runs first does the work. That step also registers an exit action,
 * which reads two atomic flags to decide on OnExit and the leak dump.
 */
#include "MOR/memory/crAlloc.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

namespace MOR {

// Each build defines the standard allocator it installs.
IAllocator* CreateStdAllocator();

namespace {
IAllocator* g_stdAllocator = nullptr;
std::atomic<bool> g_crashHandled;
std::atomic<bool> g_dumpLeaks;

void OnProcessExit()
{
	if (!g_crashHandled.load())
		g_stdAllocator->OnExit();
	if (g_dumpLeaks.load())
		g_stdAllocator->DumpLeaks();
}

IAllocator* InstallStdAllocator()
{
	if (!g_stdAllocator) {
		IAllocator* allocator = CreateStdAllocator();
		// Published before OnInstalled and atexit run, so an allocation made inside either finds
		// the pointer instead of installing again.
		g_stdAllocator = allocator;
		allocator->OnInstalled();
		atexit(OnProcessExit);
	}
	return g_stdAllocator;
}

// Ahead of every module's static objects.
struct Installer {
	Installer() { InstallStdAllocator(); }
};
__attribute__((init_priority(101))) Installer g_installer;
} // namespace

IAllocator* GetStdAllocator()
{
	IAllocator* allocator = g_stdAllocator;
	return allocator ? allocator : InstallStdAllocator();
}

void* IAllocator::ReallocAligned(void* p, size_t size, size_t alignment)
{
	if (!p)
		return Alloc(size, alignment);
	void* q = Alloc(size, alignment);
	// The old block is still intact here and stays with the caller.
	if (!q)
		return nullptr;
	memcpy(q, p, std::min(size, UsableSize(p)));
	Free(p);
	return q;
}

void* IAllocator::Calloc(size_t count, size_t size)
{
	// Refuses a product that would wrap: with 64-bit size_t and size 16, a count of 2^60 would
	// multiply to 0.
	if (size != 0 && count > ~size_t(0) / size)
		return nullptr;
	void* p = Alloc(count * size, std::min<size_t>(size, 16));
	if (p)
		memset(p, 0, count * size);
	return p;
}

void NotifyAllocatorShutdown()
{
	if (IAllocator* allocator = g_stdAllocator) {
		allocator->OnExit();
		allocator->OnShutdown();
	}
}

void SetAllocatorCrashHandled() { g_crashHandled.store(true); }

bool EnableDumpMemLeaks(bool on) { return g_dumpLeaks.exchange(on); }

void ResetAllocStats() {}
void SaveAllocStats() {}

} // namespace MOR

void* MorMalloc(size_t size) { return MOR::GetStdAllocator()->Alloc(size, 16); }
void* MorRealloc(void* p, size_t size) { return MOR::GetStdAllocator()->Realloc(p, size); }
void MorFree(void* p) { MOR::GetStdAllocator()->Free(p); }
