/*
 * Turns a camera's field of view into inward-facing world planes and answers culling queries
 * against them. Both tests try the bounding sphere first, then the bounding box, then the planes,
 * and leave at the first that rejects. FromCamera also drops any sphere or bounds, so those have
 * to be set after it. GroundCorners relies on the order in which FromCamera stores the planes.
 */
#include "BT/cameras/btFrustum.h"

#include <algorithm>
#include <cmath>

#include "BT/cameras/btCamera.h"
#include "BT/frame/btRenderConfig.h"
#include "VEX/collision/geCollisionMath.h"

namespace BT {

namespace {

// Planes and boxes closer than this count as touching.
constexpr float kFrustumEpsilon = 0.001f;

// Clamping the centre into the box gives the box's nearest point, so a centre inside yields 0. For
// x = 5 against 1 to 3 the clamp gives 3 and the term is 4.
float FrustumDistanceToBox2(const float (&centre)[3], const float* min, const float* max)
{
	float d2 = 0;
	for (int i = 0; i < 3; ++i) {
		const float d = centre[i] - std::clamp(centre[i], min[i], max[i]);
		d2 += d * d;
	}
	return d2;
}

} // namespace

void TFrustum::FromCamera(const TCamera& camera)
{
	m_sphereRadius = -1.0f;
	std::fill(std::begin(m_boundsMin), std::end(m_boundsMin), kInf);
	std::fill(std::begin(m_boundsMax), std::end(m_boundsMax), -kInf);
	m_planeCount = 0;
	if (Ortho.m_value != 0)
		return;
	const float cx = std::cos(camera.m_fovX / 2), sx = std::sin(camera.m_fovX / 2);
	const float cy = std::cos(camera.m_fovY / 2), sy = std::sin(camera.m_fovY / 2);
	// Normals face inward in view space, with z running forward. At an m_fovX of 90 degrees cx
	// equals sx, so the left plane keeps x >= -z.
	const float view[6][4] = {
		{0, 0, 1, -camera.m_near}, // near
		{cx, 0, sx, 0},            // left
		{-cx, 0, sx, 0},           // right
		{0, cy, sy, 0},            // bottom
		{0, -cy, sy, 0},           // top
		{0, 0, -1, camera.m_far},  // far
	};
	for (const float(&plane)[4] : view)
		TransformPlane(plane, camera.m_view, m_planes[m_planeCount++]);
}

uint32_t TFrustum::TestBox(const float (&box)[6], uint32_t mask) const
{
	if (mask == 0)
		return 0;
	const VEX::AABB aabb{{box[0], box[1], box[2]}, {box[3], box[4], box[5]}};
	if (m_sphereRadius >= 0) {
		const float d2 = FrustumDistanceToBox2(m_sphereCenter, box, box + 3);
		if (d2 > m_sphereRadius * m_sphereRadius)
			return kFrustumOutside;
	}
	if (m_boundsMax[0] > m_boundsMin[0]) {
		const VEX::AABB bounds{{m_boundsMin[0], m_boundsMin[1], m_boundsMin[2]},
							   {m_boundsMax[0], m_boundsMax[1], m_boundsMax[2]}};
		if (!bounds.Intersects(aabb))
			return kFrustumOutside;
	}
	uint32_t straddled = 0;
	for (int32_t i = 0; i < m_planeCount; ++i) {
		const uint32_t bit = 1u << i;
		if (!(mask & bit))
			continue;
		const float(&p)[4] = m_planes[i];
		const VEX::Interval range = VEX::Plane{{p[0], p[1], p[2]}, p[3]}.GetBoxDistanceRange(aabb);
		if (range.hi + kFrustumEpsilon < 0)
			return kFrustumOutside;
		// A box that only touches the plane stays straddled: lo = 0.0005 gives -0.0005, and the
		// bit is set.
		if (!(range.lo - kFrustumEpsilon > 0))
			straddled |= bit;
	}
	return straddled;
}

uint32_t TFrustum::TestSphere(const float (&sphere)[4]) const
{
	const float centre[3] = {sphere[0], sphere[1], sphere[2]};
	const float radius = sphere[3];
	if (m_sphereRadius >= 0) {
		float d2 = 0;
		for (int i = 0; i < 3; ++i)
			d2 += (centre[i] - m_sphereCenter[i]) * (centre[i] - m_sphereCenter[i]);
		if ((m_sphereRadius + radius) * (m_sphereRadius + radius) < d2)
			return kFrustumOutside;
	}
	if (m_boundsMin[0] < m_boundsMax[0] && FrustumDistanceToBox2(centre, m_boundsMin, m_boundsMax) > radius * radius)
		return kFrustumOutside;
	for (int32_t i = 0; i < m_planeCount; ++i) {
		const float(&p)[4] = m_planes[i];
		if (p[0] * centre[0] + p[1] * centre[1] + p[2] * centre[2] + p[3] + radius + kFrustumEpsilon < 0)
			return kFrustumOutside;
	}
	return 0;
}

bool TFrustum::GroundCorners(float z, MOR::Point (&corners)[4]) const
{
	// Planes 1 to 4 must exist; a frustum built under Ortho has none.
	if (m_planeCount < 5)
		return false;
	constexpr int32_t kLeft = 1, kRight = 2, kBottom = 3, kTop = 4;
	constexpr int32_t kPairs[4][2] = {{kLeft, kTop}, {kRight, kTop}, {kRight, kBottom}, {kLeft, kBottom}};
	for (int32_t i = 0; i < 4; ++i) {
		const float* p = m_planes[kPairs[i][0]];
		const float* q = m_planes[kPairs[i][1]];
		// Cramer's rule on the two plane equations with z held fixed. Planes (1, 0, 0, -2) and (0,
		// 1, 0, -3) give det 1, rp 2 and rq 3, so the corner is (2000, 3000).
		const double det = double(p[0]) * q[1] - double(q[0]) * p[1];
		if (det == 0)
			return false;
		const double rp = -(double(p[2]) * z + p[3]), rq = -(double(q[2]) * z + q[3]);
		const double x = (rp * q[1] - rq * p[1]) / det, y = (double(p[0]) * rq - double(q[0]) * rp) / det;
		corners[i] = {int32_t(std::round(x * 1000)), int32_t(std::round(y * 1000)), MOR::nInvalidZ};
	}
	return true;
}

} // namespace BT
