#include "BT/cameras/btFrustum.h"

#include <algorithm>
#include <bit>

namespace BT {

namespace {

// Planes a box touches within this distance count as straddled, not as
// passed: a box lying on a plane is neither outside nor fully inside it.
constexpr float kPlaneTolerance = 0.001f;

} // namespace

uint32_t TFrustum::TestBox(const float box[6], uint32_t mask) const
{
	if (mask == 0)
		return 0;
	if (m_sphereRadius >= 0) {
		float distanceSq = 0;
		for (int i = 0; i < 3; ++i) {
			const float d = m_sphereCenter[i] - std::clamp(m_sphereCenter[i], box[i], box[3 + i]);
			distanceSq += d * d;
		}
		if (distanceSq > m_sphereRadius * m_sphereRadius)
			return kFrustumOutside;
	}
	if (m_boundsMax[0] > m_boundsMin[0]) {
		for (int i = 0; i < 3; ++i)
			if (box[i] > m_boundsMax[i] || box[3 + i] < m_boundsMin[i])
				return kFrustumOutside;
	}
	uint32_t straddled = 0;
	// Only the planes asked for: below a node that straddles few planes, its
	// children test only those.
	const uint32_t planes = m_planeCount >= 32 ? mask : mask & ((1u << m_planeCount) - 1);
	for (uint32_t left = planes; left; left &= left - 1) {
		const int32_t i = std::countr_zero(left);
		const float* p = m_planes[i];
		// The corners nearest to and farthest along the plane's normal.
		float nearest = p[3], farthest = p[3];
		for (int a = 0; a < 3; ++a) {
			const float lo = p[a] * box[a], hi = p[a] * box[3 + a];
			nearest += std::min(lo, hi);
			farthest += std::max(lo, hi);
		}
		if (farthest + kPlaneTolerance < 0)
			return kFrustumOutside;
		if (!(nearest - kPlaneTolerance > 0))
			straddled |= 1u << i;
	}
	return straddled;
}

} // namespace BT
