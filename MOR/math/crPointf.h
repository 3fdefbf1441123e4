// Arithmetic of the float 3-vector MOR::Pointf, shared by the float geometry.
// Single precision throughout, no contraction into fused operations.
#pragma once
#include <cmath>

#include "MOR/math/crPoint.h"

namespace MOR {

inline Pointf operator+(const Pointf& a, const Pointf& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Pointf operator-(const Pointf& a, const Pointf& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Pointf operator-(const Pointf& a) { return {-a.x, -a.y, -a.z}; }
inline Pointf operator*(const Pointf& a, float k) { return {a.x * k, a.y * k, a.z * k}; }
inline float Dot(const Pointf& a, const Pointf& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline float Len2(const Pointf& v) { return Dot(v, v); }
inline Pointf Cross(const Pointf& a, const Pointf& b)
{
	return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline Pointf ToPointf(const Point& p) { return {float(p.x), float(p.y), float(p.z)}; }

// Unit copy; a zero vector stays zero.
inline Pointf Normalize3f(const Pointf& v)
{
	const float l2 = Len2(v);
	if (l2 == 0)
		return {};
	return v * (1 / std::sqrt(l2));
}

} // namespace MOR
