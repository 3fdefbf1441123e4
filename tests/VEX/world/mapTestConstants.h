#pragma once
// Short names the map, terrain, object and path tests spell their cases with.
// They live here once: test sources compile several to a unit, where two
// files' own definitions of one name would clash.
#include <cstdint>

#include "MOR/math/crPoint.h"
#include "VEX/objects/geObjectComponents.h"
#include "VEX/pathfinding/pfPathContext.h"

namespace test {

inline constexpr int32_t Z = MOR::nInvalidZ; // a point on the ground, no height of its own
inline constexpr int16_t kGround = VEX::PassPoint::kGroundLevelCode;
inline constexpr uint32_t kAttach = 1u << VEX::ComponentBit::Attach;

} // namespace test
