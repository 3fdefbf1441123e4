/*
 * Scales, measures, packs and rotates integer points, and measures the distance from a float point
 * to a segment. Integer products are formed in 64 bits and brought back through DivRound or
 * ISqrt64. Pack and UnpackPoint must agree on field widths and markers.
 */
#include "MOR/math/crPoint.h"

#include "MOR/math/crIntMath.h"
#include "MOR/math/crTrig.h"

#include <algorithm>

namespace MOR {

Point Point::MulDivRound(int32_t a, int32_t b) const
{
	auto scale = [&](int32_t c) { return int32_t(DivRound(int64_t(c) * a, b)); };
	return {scale(x), scale(y), IsValidZ() ? scale(z) : nInvalidZ};
}

uint64_t Point::Dist2(const Point& o) const
{
	// The differences are formed in 32 bits (wrapping); the sum of three
	// squares of them always fits in 64 unsigned bits.
	auto square = [](int32_t d) { return uint64_t(int64_t(d) * d); };
	uint64_t d2 = square(WrapSub(x, o.x)) + square(WrapSub(y, o.y));
	if (IsValidZ() && o.IsValidZ())
		d2 += square(WrapSub(z, o.z));
	return d2;
}

uint64_t Point::Len() const
{
	auto square = [](int32_t v) { return uint64_t(int64_t(v) * v); };
	const uint64_t s = square(x) + square(y) + (IsValidZ() ? square(z) : 0);
	return ISqrt64(s);
}

int64_t Point::Pack() const
{
	constexpr int32_t kXYMax = (1 << 21) - 1, kZMax = (1 << 19) - 1;
	// Clamping also produces the markers: INT32_MIN lands on the low end of its field, and
	// nInvalidZ on the top of the z field, so a real z of 524287 or more also reads back as no z.
	const int64_t px = std::clamp(x, -kXYMax - 1, kXYMax), py = std::clamp(y, -kXYMax - 1, kXYMax);
	const int64_t pz = std::clamp(z, -kZMax - 1, kZMax);
	return int64_t(uint64_t(pz) << 44) | ((py & 0x3FFFFF) << 22) | (px & 0x3FFFFF);
}

Point UnpackPoint(int64_t v)
{
	auto field22 = [](int64_t bits) {
		// Moves the field's sign bit to bit 31 and shifts back arithmetically: 0x3FFFFF becomes
		// 0xFFFFFC00, then -1.
		const int32_t c = int32_t(uint32_t(uint64_t(bits) << 10)) >> 10;
		return c == -(1 << 21) ? INT32_MIN : c;
	};
	// z occupies the top bits, so this shift already extends its sign.
	const int32_t z = int32_t(v >> 44);
	return {field22(v & 0x3FFFFF), field22((v >> 22) & 0x3FFFFF),
			z == (1 << 19) - 1 ? nInvalidZ : z == -(1 << 19) ? INT32_MIN : z};
}

int64_t MulDivRound(int32_t a, int32_t b, int32_t c) { return DivRound(int64_t(a) * b, c); }

Point RotatePoint2D(const Point& p, int32_t angle)
{
	if (angle == 0)
		return p;
	int16_t s, c;
	SinCos(angle, s, c);
	const int64_t x = int64_t(c) * p.x - int64_t(s) * p.y;
	const int64_t y = int64_t(s) * p.x + int64_t(c) * p.y;
	return {int32_t(DivRound(x, 4096)), int32_t(DivRound(y, 4096)), p.z};
}

float Pointf::DistToSegment2(const Pointf& a, const Pointf& b) const
{
	const float dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
	const float px = x - a.x, py = y - a.y, pz = z - a.z;
	const float len2 = dx * dx + dy * dy + dz * dz;
	float t = 0;
	if (len2 > 0) {
		t = (px * dx + py * dy + pz * dz) / len2;
		// Keeps the foot of the perpendicular between the two ends.
		t = t < 0 ? 0 : t > 1 ? 1 : t;
	}
	const float ex = px - dx * t, ey = py - dy * t, ez = pz - dz * t;
	return ex * ex + ey * ey + ez * ez;
}

} // namespace MOR
