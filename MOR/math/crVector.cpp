#include "MOR/math/crVector.h"

#include "MOR/math/crIntMath.h"
#include "MOR/math/crTrig.h"

#include <bit>

namespace MOR {
namespace {

constexpr uint64_t kUnitMin2 = 4095 * 4095, kUnitMax2 = 4097 * 4097;

uint64_t Square(int32_t v) { return uint64_t(int64_t(v) * v); }

// Squared length counting z only when valid; always fits 64 unsigned bits.
uint64_t Len2(const Point& p) { return Square(p.x) + Square(p.y) + (p.IsValidZ() ? Square(p.z) : 0); }

// Multiplies each component by factor / sqrt(len2). Short vectors are
// scaled up by 256 first so that the root keeps its precision.
void ScaleToLength(int32_t* c, int count, uint64_t len2, int64_t factor)
{
	uint64_t d;
	if (len2 < 65536) {
		factor *= 256;
		d = ISqrt(uint32_t(len2 << 16));
	} else {
		d = ISqrt64(len2);
	}
	for (int i = 0; i < count; ++i)
		c[i] = int32_t(c[i] * factor / int64_t(d));
}

// Brings count components to length 4096; zero becomes 4096 on the first.
bool NormalizeComponents(int32_t* c, int count)
{
	uint64_t len2 = 0;
	for (int i = 0; i < count; ++i)
		len2 += Square(c[i]);
	if (len2 >= kUnitMin2 && len2 <= kUnitMax2)
		return true;
	if (len2 == 0) {
		c[0] = 4096;
		return false;
	}
	ScaleToLength(c, count, len2, 4096);
	return true;
}

// Root of a 128-bit product, taken as ISqrt64 takes it: bit pairs are
// dropped until the value fits, and the root is scaled back.
uint64_t ISqrt128(unsigned __int128 v)
{
	const uint64_t high = uint64_t(v >> 64);
	if (high == 0)
		return ISqrt64(uint64_t(v));
	const int n = (64 + std::bit_width(high) - 31) >> 1;
	return ISqrt(uint32_t(v >> (2 * n))) * (uint64_t(1) << n);
}

int32_t CosineToAngle(__int128 cosine) { return ACos(int32_t(cosine < -4096 ? -4096 : cosine > 4096 ? 4096 : cosine)); }

} // namespace

bool NormalizeAxis(int32_t& x, int32_t& y, int32_t& z)
{
	int32_t c[3] = {x, y, z};
	const bool nonZero = NormalizeComponents(c, 3);
	x = c[0], y = c[1], z = c[2];
	return nonZero;
}

bool NormalizeAxis2D(int32_t& x, int32_t& y)
{
	int32_t c[2] = {x, y};
	const bool nonZero = NormalizeComponents(c, 2);
	x = c[0], y = c[1];
	return nonZero;
}

void Point::SetLen(int32_t length)
{
	const uint64_t len2 = Len2(*this);
	if (len2 == 0) {
		y = length;
		return;
	}
	int32_t c[3] = {x, y, z};
	ScaleToLength(c, IsValidZ() ? 3 : 2, len2, length);
	x = c[0], y = c[1], z = c[2];
}

void Point::SetLen2D(int32_t length)
{
	z = nInvalidZ;
	SetLen(length);
}

Point Cross(const Point& a, const Point& b)
{
	const int32_t z = WrapSub(WrapMul(a.x, b.y), WrapMul(a.y, b.x));
	if (!a.IsValidZ() || !b.IsValidZ())
		return {0, 0, z};
	return {WrapSub(WrapMul(a.y, b.z), WrapMul(a.z, b.y)), WrapSub(WrapMul(a.z, b.x), WrapMul(a.x, b.z)), z};
}

int32_t AngleBetween(const Point& a, const Point& b, bool flat2D)
{
	const uint64_t la2 = Len2(a), lb2 = Len2(b);
	if (la2 == 0 || lb2 == 0)
		return 0;
	// The divisor and the dot product are kept wide: a 32-bit divisor gives
	// meaningless angles once the product of the lengths passes 2^31.
	const uint64_t m = ISqrt128((unsigned __int128)la2 * lb2);
	__int128 dot = (__int128)int64_t(a.x) * b.x + int64_t(a.y) * b.y;
	if (!flat2D && a.IsValidZ() && b.IsValidZ())
		dot += int64_t(a.z) * b.z;
	const __int128 half = m / 2;
	return CosineToAngle((dot * 4096 + (dot >= 0 ? half : -half)) / m);
}

int32_t AngleBetweenPrecise(const Point& a, const Point& b)
{
	uint64_t la2 = Len2(a), lb2 = Len2(b);
	if (la2 == 0 || lb2 == 0)
		return 0;
	__int128 dot = (__int128)int64_t(a.x) * b.x + int64_t(a.y) * b.y;
	if (a.IsValidZ() && b.IsValidZ())
		dot += int64_t(a.z) * b.z;
	constexpr __int128 kLarge = __int128(1) << 51;
	constexpr uint64_t kSmall = 4096, kMid = uint64_t(1) << 52;
	if (dot >= kLarge || dot <= -kLarge) {
		la2 >>= 12;
		lb2 >>= 12;
		dot /= 4096;
	} else if ((la2 < kSmall && lb2 < kMid) || (lb2 < kSmall && la2 < kMid)) {
		la2 *= 4096;
		lb2 *= 4096;
		dot *= 4096;
	}
	const uint64_t m = ISqrt64(la2) * ISqrt64(lb2);
	if (m == 0)
		return 0;
	// The half goes with the sign of the dot product: always adding it would
	// round every negative cosine toward zero, and opposite vectors would
	// come out 76 minutes short of a half turn.
	const __int128 half = m / 2;
	return CosineToAngle((dot * 4096 + (dot >= 0 ? half : -half)) / m);
}

} // namespace MOR
