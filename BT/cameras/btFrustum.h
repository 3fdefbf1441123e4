// A view's culling volume: an optional bounding sphere, an optional
// axis-aligned box and up to 28 planes. A point p is inside a plane (a, b, c,
// d) when a*p.x + b*p.y + c*p.z + d >= 0.
//
// Box tests return the planes a box straddles, so that a hierarchical walk
// tests a child only against the planes its parent straddles: pass
// kAllFrustumPlanes at the root and the parent's result below it.
#pragma once
#include <cstdint>
#include <limits>

namespace BT {

inline constexpr uint32_t kFrustumOutside = 0x40000000;
inline constexpr uint32_t kAllFrustumPlanes = 0x0FFFFFFF;

struct TFrustum {
	static constexpr int32_t kMaxPlanes = 28;

	// kFrustumOutside, or the planes of the mask the box straddles (0: fully
	// inside every tested plane). box: min x, y, z, max x, y, z.
	uint32_t TestBox(const float box[6], uint32_t mask) const;

	float m_sphereCenter[3] = {0, 0, 0};
	float m_sphereRadius = -1.0f; // negative: no sphere
	static constexpr float kInf = std::numeric_limits<float>::infinity();
	float m_boundsMin[3] = {kInf, kInf, kInf};
	float m_boundsMax[3] = {-kInf, -kInf, -kInf}; // used while max x > min x
	int32_t m_planeCount = 0;
	float m_planes[kMaxPlanes][4] = {};
};

} // namespace BT
