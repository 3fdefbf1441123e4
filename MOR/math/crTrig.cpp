#include "MOR/math/crTrig.h"

#include <array>
#include <cmath>
#include <numbers>

namespace MOR {
namespace {

// The tables are built by the compiler (g++ folds the math functions in
// constant expressions), so they sit in read-only data with nothing to
// initialise at start-up.
constexpr double kPi = 3.14159265358979323846;

constexpr std::array<float, 5401> MakeSinTableF()
{
	std::array<float, 5401> t{};
	for (int i = 0; i <= 5400; ++i)
		t[i] = float(std::sin(i * kPi / 10800));
	return t;
}

// Scaled from the single-precision sine: entry 4672 rounds to 4005 only
// through the float (the double would give 4004).
constexpr std::array<int16_t, 5401> MakeSinTable(const std::array<float, 5401>& f)
{
	std::array<int16_t, 5401> t{};
	for (int i = 0; i <= 5400; ++i)
		t[i] = int16_t(std::floor(4096.0 * f[i] + 0.5));
	return t;
}

constexpr std::array<int16_t, 4097> MakeArcSinTable()
{
	std::array<int16_t, 4097> t{};
	for (int i = 0; i <= 4096; ++i)
		t[i] = int16_t(std::floor(std::asin(i / 4096.0) * 10800 / kPi + 0.5));
	return t;
}

constexpr std::array<uint16_t, 130> MakeArcTanTable()
{
	std::array<uint16_t, 130> t{};
	for (int k = 0; k < 130; ++k)
		t[k] = uint16_t(std::floor(std::atan(k / 128.0) * 10800 / kPi + 0.5));
	return t;
}

constexpr auto kSin = MakeSinTable(MakeSinTableF());
constexpr auto kArcSin = MakeArcSinTable();
constexpr auto kArcTan = MakeArcTanTable();

static_assert(kSin[0] == 0 && kSin[5400] == 4096 && kSin[4672] == 4005);
static_assert(kArcSin[4096] == 5400);
static_assert(kArcTan[128] == 2700 && kArcTan[129] == 2713);

// Quarter-wave lookup of the sine of a normalised angle.
template <class T, class Table>
T QuarterSin(const Table& t, int32_t r)
{
	if (r <= 5400)
		return t[r];
	if (r < 10800)
		return t[10800 - r];
	if (r <= 16200)
		return -t[r - 10800];
	return -t[21600 - r];
}

} // namespace

constexpr std::array<float, 5401> SinTableF = MakeSinTableF();
static_assert(SinTableF[0] == 0 && SinTableF[5400] == 1);

int32_t Sin(int32_t angle) { return QuarterSin<int32_t>(kSin, NormalizeAngle(angle)); }

int32_t Cos(int32_t angle)
{
	// Normalised first so that angles near the int32 limits cannot overflow.
	int32_t r = NormalizeAngle(angle) + 5400;
	return QuarterSin<int32_t>(kSin, r >= nFullTurn ? r - nFullTurn : r);
}

template <class T, class Table>
static void QuarterSinCos(const Table& t, int32_t angle, T& sine, T& cosine)
{
	int32_t r = NormalizeAngle(angle);
	if (r <= 5400) {
		sine = t[r];
		cosine = t[5400 - r];
	} else if (r < 10800) {
		sine = t[10800 - r];
		cosine = -t[r - 5400];
	} else if (r <= 16200) {
		sine = -t[r - 10800];
		cosine = -t[16200 - r];
	} else {
		sine = -t[21600 - r];
		cosine = t[r - 16200];
	}
}

void SinCos(int32_t angle, int16_t& sine, int16_t& cosine) { QuarterSinCos(kSin, angle, sine, cosine); }
void SinCosF(int32_t angle, float& sine, float& cosine) { QuarterSinCos(SinTableF, angle, sine, cosine); }

void SinCosExactF(int32_t angle, float& sine, float& cosine)
{
	// Inside the first turn the table holds the rounded double values but at
	// the quarter turns, where the double functions leave ~1e-16 for zero.
	if (angle > 0 && angle < nFullTurn && angle % 5400 != 0)
		return QuarterSinCos(SinTableF, angle, sine, cosine);
	const double radians = angle * (2 * std::numbers::pi / 21600);
	sine = float(std::sin(radians)), cosine = float(std::cos(radians));
}

int32_t ACos(int32_t c)
{
	if (c >= 4096)
		return 0;
	if (c <= -4096)
		return 10800;
	return c >= 0 ? 5400 - kArcSin[c] : 5400 + kArcSin[-c];
}

int32_t ASin(int32_t s)
{
	if (s >= 4096)
		return 5400;
	if (s <= -4096)
		return -5400;
	return s >= 0 ? kArcSin[s] : -kArcSin[-s];
}

int32_t Atan2(int64_t y, int64_t x)
{
	if (y == 0 && x == 0)
		return 0;
	const uint64_t ay = y < 0 ? 0 - uint64_t(y) : uint64_t(y);
	const uint64_t ax = x < 0 ? 0 - uint64_t(x) : uint64_t(x);
	const uint64_t lo = ay < ax ? ay : ax, hi = ay < ax ? ax : ay;
	const uint32_t e = uint32_t((lo * 4096 + hi / 2) / hi); // ratio in 1/4096
	const uint32_t k = e >> 5, f = e & 31;
	// The rounding constant is 15, not 16.
	int32_t angle = kArcTan[k] + int32_t((f * uint32_t(kArcTan[k + 1] - kArcTan[k]) + 15) >> 5);
	if (ay > ax)
		angle = 5400 - angle;
	if (x < 0)
		angle = 10800 - angle;
	return y < 0 ? -angle : angle;
}

} // namespace MOR
