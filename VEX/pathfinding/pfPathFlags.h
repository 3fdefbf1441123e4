// The words of a unit's path state: the flag word of the path component, the
// result bits of its search and the result codes of requests and steps.
#pragma once
#include <cstdint>

namespace VEX {

// Flag word: bits 0..7 the pathfinding class, the rest these.
inline constexpr uint32_t pfClassMask = 0xFF;
inline constexpr uint32_t pfStraightPath = 0x200;  // a straight two-point path: no search, never watched
inline constexpr uint32_t pfKeepInvalid = 0x400;   // a finished queued search leaves pfHasPath clear
inline constexpr uint32_t pfDirty = 0x800;         // movement changed: the next step starts at once
inline constexpr uint32_t pfWatched = 0x1000;      // registered with the path watch
inline constexpr uint32_t pfHasPath = 0x2000;      // the path is valid
inline constexpr uint32_t pfAnimStep = 0x4000;     // step length and time come from the move animation
inline constexpr uint32_t pfInterrupt = 0x10000;   // requests refuse with pfInterrupted
inline constexpr uint32_t pfAnimEnd = 0x20000;     // a step never outlasts the animation
inline constexpr uint32_t pfRangeDest = 0x40000;   // the request stops within range of a destination
inline constexpr uint32_t pfmSmallerUnitAvoids = 0x800000;
inline constexpr uint32_t pfmDestlock = 0x1000000;      // always lock the destination
inline constexpr uint32_t pfmDestlockSmart = 0x2000000; // lock it only when near
inline constexpr uint32_t pfmCollisionAvoidance = 0x4000000;
inline constexpr uint32_t pfmVoxelAligned = 0x8000000; // end on slab centres (600 mod 1200)
inline constexpr uint32_t pfmOrient = 0x10000000;      // turn along the path, smooth corners
inline constexpr uint32_t pfmImpassableSource = 0x20000000;
inline constexpr uint32_t pfmGroundOrient = 0x40000000;
inline constexpr uint32_t pfDebug = 0x80000000;
inline constexpr int64_t pfSmartDestlockDist = 10000;

// Search results; a search returns exactly one of 0, 0x2, 0x3, 0x10, 0x20,
// 0x22, which requests and the path task OR into the result word.
inline constexpr uint32_t pfrPartial = 0x1;    // the path does not reach a destination
inline constexpr uint32_t pfrFound = 0x2;      // a path is in the output
inline constexpr uint32_t pfrQueued = 0x4;     // with pfrDone clear: waiting in the path task or searched
inline constexpr uint32_t pfrDone = 0x8;       // a queued search has finished
inline constexpr uint32_t pfrStranded = 0x10;  // the unit is enclosed in a small area
inline constexpr uint32_t pfrDestLocked = 0x20; // every reachable destination is locked
inline constexpr uint32_t pfrDebugCallback = 0x80000000;

// Answers of requests and steps; a positive answer is a wait in ms.
inline constexpr int32_t pfFinished = -1;
inline constexpr int32_t pfFailed = -2;
inline constexpr int32_t pfDestLocked = -3;
inline constexpr int32_t pfTunnel = -4;
inline constexpr int32_t pfInterrupted = -5;
inline constexpr int32_t pfStranded = -6;
inline constexpr int32_t pfImpassable = -7;
inline constexpr int32_t pfInvalidPos = -8;
inline constexpr int32_t pfOutOfPath = -9;

} // namespace VEX
