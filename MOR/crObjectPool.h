// The object pool: one TLSF heap over a single committed region, for small
// engine records (grid nodes, colliders, handles). Created at start-up from
// "config.ObjectPoolMem" (KiB) and used only after that.
#pragma once
#include <cstddef>
#include <cstdint>

namespace MOR {

// Reserves and commits the region and lays out the heap; called once by the
// start-up. Null on success, else the error text.
const char* CreateObjectPool();

// Decommits and releases the region (shutdown); the pool is unusable after.
// Null on success, else the system's text.
const char* ReleaseObjectPool();

// A block of at least size bytes, aligned to 8 or to alignment when that is
// larger; null when the pool has no room, after the out-of-memory callbacks
// have run.
void* ObjectPoolAlloc(size_t size, size_t alignment);
// Null does nothing.
void ObjectPoolFree(void* p);

// Bytes not handed out, counting 8 bytes of header per used block.
int64_t ObjectPoolFreeBytes();

// The start of the pool's region, fixed once the pool exists (null before):
// records refer to pool blocks by their offset from it. No block lies at
// offset 0, and every offset is below 4 GiB.
char* ObjectPoolBase();

} // namespace MOR
