// The script heap and the allocation function of the main script state.
//
// Script memory comes from a heap of its own, used by one thread at a time
// without a lock. Every 1,024th new block the collector's step multiplier is
// tuned by the heap's size: "config.LuaMemEmergencyGCStepMul" above
// "config.LuaMemEmergencyThreshold" KiB, "config.LuaMemNormalGCStepMul"
// otherwise, never below 40.
#pragma once
#include <cstddef>
#include <cstdint>

#include "MOR/memory/crTlsf.h"

struct lua_State;

namespace VEX {

// The script heap's regions: whole blocks of 16 MiB committed one request at
// a time from one reserved range of 256 blocks, so the heap can grow to
// 4 GiB without moving. Blocks are never given back one by one; the
// destructor returns the whole range.
class IncrementalBlockProvider final : public MOR::MemoryBlockProvider {
public:
	IncrementalBlockProvider();
	~IncrementalBlockProvider() override;
	IncrementalBlockProvider(const IncrementalBlockProvider&) = delete;
	IncrementalBlockProvider& operator=(const IncrementalBlockProvider&) = delete;

	// Commits the next ceil(size / block size) blocks; null and 0 when the
	// range is used up or the commit fails.
	void Allocate(void*& address, size_t& size) override;
	void Release(void*, size_t) override {}

	size_t BlockSize() const { return m_blockSize; }
	int32_t UsedBlocks() const { return m_usedBlocks; }
	// The reserved range: null when it could not be reserved.
	const char* Base() const { return m_base; }
	size_t RangeSize() const { return size_t(m_maxBlocks) * m_blockSize; }

private:
	size_t m_blockSize;    // 16 MiB rounded up to the page size
	int32_t m_usedBlocks = 0;
	int32_t m_maxBlocks = 256;
	char* m_base = nullptr; // the reserved range; null when it could not be reserved
};

// Creates the script heap (once, before the main state).
void CreateLuaPageAllocator();
// The script heap; null before CreateLuaPageAllocator.
MOR::TlsfAllocator* GetLuaHeap();
// The offset of p within the script heap's reserved range (which never
// moves), so that 32 bits can name script memory; 0 when p lies outside it
// or before the heap exists. LuaHeapPointer is the way back.
uint32_t LuaHeapOffset(const void* p);
const char* LuaHeapPointer(uint32_t offset);

// The lua_Alloc of the main state; user data and old size are not used.
void* LuaAlloc(void* ud, void* ptr, size_t osize, size_t nsize);

// The step multiplier the tuning picks for a heap of that many KiB.
int64_t LuaGCStepMulFor(int32_t heapKiB);
// Applies the tuning to the state now (LuaAlloc does it every 1,024th block).
void LuaTuneGC(lua_State* L);

// Blocks LuaAlloc has created (not resized or freed).
uint32_t LuaNewBlockCount();

} // namespace VEX
