// Shared helpers of the collision tests: printing, near-equality, brute-force
// references for the swept tests.
#pragma once
#include "VEX/collision/geCollision.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <ostream>
#include <random>
#include <vector>

namespace glm {
inline std::ostream& operator<<(std::ostream& os, const vec3& v) { return os << '(' << v.x << ", " << v.y << ", " << v.z << ')'; }
} // namespace glm

namespace MOR {
inline std::ostream& operator<<(std::ostream& os, const Interval<float>& t) { return os << '[' << t.lo << ", " << t.hi << ']'; }
} // namespace MOR

namespace test {

using glm::vec3;
using VEX::Interval;

inline void ExpectNear(const vec3& a, const vec3& b, float tolerance = 1e-5f)
{
	EXPECT_NEAR(a.x, b.x, tolerance) << a << " vs " << b;
	EXPECT_NEAR(a.y, b.y, tolerance) << a << " vs " << b;
	EXPECT_NEAR(a.z, b.z, tolerance) << a << " vs " << b;
}

// The first and last t of [lo, hi] at which touches(t) holds: sampled in
// steps, then each end bisected between its neighbouring samples. Empty when
// no sample touches (a contact shorter than a step can be missed).
inline Interval SampledContact(const std::function<bool(float)>& touches, float lo, float hi, int steps = 400)
{
	const float step = (hi - lo) / float(steps);
	int first = -1, last = -1;
	for (int i = 0; i <= steps; ++i) {
		if (touches(lo + step * float(i))) {
			if (first < 0)
				first = i;
			last = i;
		}
	}
	if (first < 0)
		return VEX::kEmptyInterval;
	// Bisects between a sample outside (out) and one inside (in).
	auto edge = [&](float out, float in) {
		for (int k = 0; k < 30; ++k) {
			const float mid = (out + in) / 2;
			(touches(mid) ? in : out) = mid;
		}
		return in;
	};
	const float a = lo + step * float(first), b = lo + step * float(last);
	return {first > 0 ? edge(a - step, a) : a, last < steps ? edge(b + step, b) : b};
}

// The least value of f over [0, 1], f convex: a ternary search.
template <class F>
float ConvexMin(F f)
{
	float lo = 0, hi = 1;
	for (int i = 0; i < 40; ++i) {
		const float m1 = lo + (hi - lo) / 3, m2 = hi - (hi - lo) / 3;
		if (f(m1) < f(m2))
			hi = m2;
		else
			lo = m1;
	}
	return std::min({f(lo), f(0.0f), f(1.0f)});
}

// Squared distance from the segment a-b to a box.
inline float SegmentBoxDist2(const vec3& a, const vec3& b, const VEX::AABB& box)
{
	return ConvexMin([&](float s) {
		const vec3 p = a + (b - a) * s, q = box.Clamp(p);
		return glm::dot(p - q, p - q);
	});
}

// Squared distance between two segments.
inline float SegmentSegmentDist2(const vec3& a0, const vec3& a1, const vec3& b0, const vec3& b1)
{
	return ConvexMin([&](float s) {
		const vec3 p = a0 + (a1 - a0) * s, d = b1 - b0;
		const float dd = glm::dot(d, d);
		const float t = dd > 0 ? std::clamp(glm::dot(p - b0, d) / dd, 0.0f, 1.0f) : 0.0f;
		const vec3 e = p - (b0 + d * t);
		return glm::dot(e, e);
	});
}

// Exact overlap of an oriented box and a box by the fifteen separating axes.
inline bool ObbBoxOverlap(const VEX::Obb& obb, const VEX::AABB& box)
{
	vec3 axes[15];
	int n = 0;
	vec3 w[3];
	for (int i = 0; i < 3; ++i) {
		vec3 e(0.0f);
		e[i] = 1;
		w[i] = VEX::QuatRotate(obb.rotation, e);
		axes[n++] = e;
		axes[n++] = w[i];
	}
	for (int i = 0; i < 3; ++i)
		for (int j = 0; j < 3; ++j) {
			vec3 e(0.0f);
			e[j] = 1;
			axes[n++] = glm::cross(e, w[i]);
		}
	for (const vec3& a : axes) {
		if (glm::dot(a, a) < 1e-10f)
			continue;
		float olo = 1e30f, ohi = -1e30f, blo = 1e30f, bhi = -1e30f;
		for (int c = 0; c < 8; ++c) {
			const float p = glm::dot(a, obb.GetCorner(c)), q = glm::dot(a, box.GetCorner(c));
			olo = std::min(olo, p), ohi = std::max(ohi, p), blo = std::min(blo, q), bhi = std::max(bhi, q);
		}
		if (olo > bhi || blo > ohi)
			return false;
	}
	return true;
}

inline VEX::AABB Moved(const VEX::AABB& b, const vec3& d) { return {b.min + d, b.max + d}; }

// A random unit quaternion.
inline MOR::Quat RandomRotation(std::mt19937& rng)
{
	std::normal_distribution<float> n;
	return VEX::QuatNormalize({n(rng), n(rng), n(rng), n(rng)});
}

} // namespace test
