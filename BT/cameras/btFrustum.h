// The culling volume of a render scene: up to 28 planes, and optionally a
// bounding sphere and a bounding box that everything visible lies in. Built
// from a camera; tested against boxes and spheres in world metres.
//
// A test answers kFrustumOutside or the mask of the planes the tested volume
// straddles: 0 means fully inside. Hierarchical culling passes a parent's
// answer as its children's mask, so planes the parent lies wholly inside are
// not tested again (kFrustumAllPlanes for a root). Tests allocate nothing.
#pragma once
#include <cstdint>
#include <limits>

#include "MOR/math/crPoint.h"

namespace BT {

struct TCamera;

inline constexpr uint32_t kFrustumOutside = 0x40000000;
inline constexpr uint32_t kFrustumAllPlanes = 0x0FFFFFFF;
inline constexpr int32_t kFrustumMaxPlanes = 28;

class TFrustum {
public:
	// Planes near, left, right, bottom, top, far, in world space; none while
	// "bt.Ortho" is set, so an orthographic frustum culls nothing.
	void FromCamera(const TCamera& camera);
	// box: min x, y, z, max x, y, z. Only the planes of mask are tested.
	uint32_t TestBox(const float (&box)[6], uint32_t mask) const;
	// sphere: centre x, y, z, radius. Every plane is tested; 0 or outside.
	uint32_t TestSphere(const float (&sphere)[4]) const;
	// Where the side planes meet the level z (metres): left with top, right
	// with top, right with bottom, left with bottom, in millimetres without
	// z. False when two of them are parallel in the horizontal or the
	// frustum has no side planes.
	bool GroundCorners(float z, MOR::Point (&corners)[4]) const;

	float m_sphereCenter[3] = {0, 0, 0};
	float m_sphereRadius = -1.0f; // negative: no sphere
	// Used only when max x > min x.
	static constexpr float kInf = std::numeric_limits<float>::infinity();
	float m_boundsMin[3] = {kInf, kInf, kInf};
	float m_boundsMax[3] = {-kInf, -kInf, -kInf};
	int32_t m_planeCount = 0;
	// (a, b, c, d): p is inside when a p.x + b p.y + c p.z + d >= 0.
	float m_planes[kFrustumMaxPlanes][4] = {};
};

} // namespace BT
