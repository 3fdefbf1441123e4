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

struct lua_State;

namespace VEX {

// Creates the script heap (once, before the main state).
void CreateLuaPageAllocator();

// The lua_Alloc of the main state; user data and old size are not used.
void* LuaAlloc(void* ud, void* ptr, size_t osize, size_t nsize);

// The step multiplier the tuning picks for a heap of that many KiB.
int64_t LuaGCStepMulFor(int32_t heapKiB);
// Applies the tuning to the state now (LuaAlloc does it every 1,024th block).
void LuaTuneGC(lua_State* L);

// Blocks LuaAlloc has created (not resized or freed).
uint32_t LuaNewBlockCount();

} // namespace VEX
