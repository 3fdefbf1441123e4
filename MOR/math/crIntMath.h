// Small arithmetic helpers of the integer geometry: wrapping 32-bit sums
// (signed overflow is undefined, so they go through unsigned), divisions that
// round halves away from zero, and the engine's float-to-integer rounding.
#pragma once
#include <cstdint>

namespace MOR {

inline int32_t WrapAdd(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
inline int32_t WrapSub(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }
inline int32_t WrapMul(int32_t a, int32_t b) { return int32_t(uint32_t(a) * uint32_t(b)); }
inline int64_t WrapMul64(int64_t a, int64_t b) { return int64_t(uint64_t(a) * uint64_t(b)); }

// n / m rounded to nearest, halves away from zero; m must not be 0.
inline int64_t DivRound(int64_t n, int64_t m)
{
	if (m < 0) {
		n = -n;
		m = -m;
	}
	return n >= 0 ? (n + m / 2) / m : (n - m / 2) / m;
}

// Rounded: add 0.5 to a non-negative value, subtract it from a negative one,
// then truncate toward zero.
inline int32_t RoundToInt(float v) { return int32_t(v >= 0 ? v + 0.5f : v - 0.5f); }
inline int32_t RoundToInt(double v) { return int32_t(v >= 0 ? v + 0.5 : v - 0.5); }
// Float to int32 where the value may be out of range: truncated toward zero
// or rounded half away from zero, saturating at the int32 limits; NaN gives 0.
inline int32_t SaturateTrunc(double v)
{
	return v >= 2147483647.0 ? INT32_MAX : v <= -2147483648.0 ? INT32_MIN : v == v ? int32_t(v) : 0;
}
inline int32_t SaturateRound(double v) { return SaturateTrunc(v >= 0 ? v + 0.5 : v - 0.5); }

} // namespace MOR
