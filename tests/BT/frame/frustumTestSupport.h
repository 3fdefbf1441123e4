// Culling volumes for the scene and gathering tests: the six planes of an
// axis-aligned box (render metres), inside facing.
#pragma once
#include "BT/cameras/btFrustum.h"

namespace test {

inline BT::TFrustum BoxFrustum(float x0, float y0, float z0, float x1, float y1, float z1)
{
	BT::TFrustum f;
	const float planes[6][4] = {{1, 0, 0, -x0}, {-1, 0, 0, x1}, {0, 1, 0, -y0},
								{0, -1, 0, y1}, {0, 0, 1, -z0}, {0, 0, -1, z1}};
	for (int i = 0; i < 6; ++i)
		for (int j = 0; j < 4; ++j)
			f.m_planes[i][j] = planes[i][j];
	f.m_planeCount = 6;
	return f;
}

} // namespace test
