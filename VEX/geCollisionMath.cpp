/*
 * Scales a vector to unit length: (3, 0, 4) becomes (0.6, 0, 0.8), returning 0.2.
 */
#include "VEX/geCollisionMath.h"

#include <cmath>

namespace VEX {

float NormalizeVector(MOR::Pointf& v)
{
	const float s = v.x * v.x + v.y * v.y + v.z * v.z;
	const float k = s == 0 ? 1 : 1 / std::sqrt(s);
	v = {v.x * k, v.y * k, v.z * k};
	return k;
}

} // namespace VEX
