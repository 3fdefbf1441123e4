// Table-driven trigonometry on the engine's angle unit (minutes of arc,
// 21600 per turn) in 4096 fixed point or single precision, and the exact
// integer square root behind every fixed-point length. Pure functions over
// constant tables: safe on any thread, no floating point in the integer forms.
#pragma once
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

namespace MOR {

constexpr int32_t nFullTurn = 21600; // minutes of arc
constexpr int32_t nFixedOne = 4096;  // 1.0 of sines, cosines and unit axes

// The angle wrapped into 0 .. 21599; negative angles wrap upward.
inline int32_t NormalizeAngle(int32_t angle)
{
	int32_t r = angle % nFullTurn;
	return r < 0 ? r + nFullTurn : r;
}

int32_t Sin(int32_t angle); // x 4096
int32_t Cos(int32_t angle); // x 4096
void SinCos(int32_t angle, int16_t& sine, int16_t& cosine);
// The negative half waves flip the sign bit, so sin(10800) is -0.0.
void SinCosF(int32_t angle, float& sine, float& cosine);
// float(std::sin(angle x 2 pi / 21600)) and the same cosine, computed in
// double, bit for bit: read from the table wherever it holds those values.
void SinCosExactF(int32_t angle, float& sine, float& cosine);

// The quarter-wave float sine table, entries 0 .. 5400 (sin of i minutes of
// arc in single precision); read directly by the float geometry.
extern const std::array<float, 5401> SinTableF;

// floor(sqrt(x)) for every 32-bit x. Exact: a double holds x, and its
// rounded root never reaches the next whole number (below k * k the root
// stays over 1 / (2k) >= 2^-17 under k, far above the double's spacing
// there). A root instruction has a far shorter latency than a Newton step's
// division. Inline: lengths are taken in inner loops, where a call costs
// about as much as the root.
inline uint32_t ISqrt(uint32_t x) { return uint32_t(std::sqrt(double(x))); }
// ISqrt of x with its low bits dropped until it fits in 32 bits, scaled
// back: exact below 2^32, at most 2^n - 1 short above, n the pairs dropped.
inline uint64_t ISqrt64(uint64_t x)
{
	const int width = std::bit_width(x);
	if (width <= 32)
		return ISqrt(uint32_t(x));
	const int n = (width - 31) >> 1; // pairs of bits to drop
	return uint64_t(ISqrt(uint32_t(x >> (2 * n)))) << n;
}

// Arc cosine of a 4096 cosine, 0 .. 10800.
int32_t ACos(int32_t cosine);
// Arc sine of a 4096 sine, -5400 .. 5400.
int32_t ASin(int32_t sine);
// Angle of (x, y), -10800 .. 10800, its sign following y (y = 0 counts as
// positive). Magnitudes must stay below 2^51.
int32_t Atan2(int64_t y, int64_t x);

} // namespace MOR
