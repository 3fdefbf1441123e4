// The vectorised cell kernels against a per-cell reference written from the
// stated arithmetic, on random grids of odd sizes around the vector widths,
// in place and into a separate destination.
#include "VEX/grids/luaGridKernels.h"

#include "VEX/grids/luaComputeGrid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

namespace {

template <class T>
constexpr bool kIsFloatCell = std::is_same_v<T, float>;

// The caller owns the generator, so successive calls draw different cells, yet a fixed seed
// repeats the whole sequence.
template <class T>
std::vector<T> RandomCells(std::mt19937& rng, size_t n)
{
	std::vector<T> cells(n);
	for (size_t i = 0; i < n; ++i) {
		if constexpr (kIsFloatCell<T>) {
			static const float specials[] = {NAN, -0.0f, 0.0f, INFINITY, -INFINITY, 2.5f, -3.5f, 1e30f, 0.5f};
			// About one cell in eight is special. The others are eighths from -250 to 250, which a
			// float holds exactly, so cells can equal the whole-number bounds used below.
			cells[i] = rng() % 8 == 0 ? specials[rng() % 9] : float(int32_t(rng() % 4001) - 2000) / 8.0f;
		} else {
			// Small values often, so that equal cells and bounds are hit.
			cells[i] = T(rng() % 3 == 0 ? rng() % 12 : rng());
		}
	}
	return cells;
}

// Keeps the low bits of v; for 8-bit cells 300 becomes 44 and -3 becomes 253.
template <class T>
T Wrap(int64_t v)
{
	return T(uint64_t(v));
}

// One kernel run both ways against its reference.
template <class T>
using UnaryKernel = std::function<void(const T*, T*, size_t)>;
template <class T>
using CellRule = std::function<T(T)>;

// Results are compared as bytes because == would reject matching NaN cells and accept -0 for +0. A
// failed assertion leaves only this helper, and the caller goes on with its next kernel.
template <class T>
void ExpectKernel(const char* what, const std::vector<T>& src, const UnaryKernel<T>& kernel, const CellRule<T>& rule)
{
	const size_t n = src.size();
	std::vector<T> expected(n), apart(n), inPlace = src;
	for (size_t i = 0; i < n; ++i)
		expected[i] = rule(src[i]);
	kernel(src.data(), apart.data(), n);
	kernel(inPlace.data(), inPlace.data(), n);
	ASSERT_EQ(memcmp(apart.data(), expected.data(), n * sizeof(T)), 0) << what << " apart, " << n << " cells";
	ASSERT_EQ(memcmp(inPlace.data(), expected.data(), n * sizeof(T)), 0) << what << " in place, " << n << " cells";
}

template <class T>
void CheckKernels()
{
	namespace K = VEX::GridKernels;
	std::mt19937 rng(sizeof(T) * 77);
	for (size_t n : {1u, 3u, 15u, 31u, 63u, 64u, 65u, 127u, 1001u}) {
		const std::vector<T> src = RandomCells<T>(rng, n), ref = RandomCells<T>(rng, n);
		// Two-grid kernels: apart, in place on the source, and with the
		// destination as the second grid.
		auto zip = [&](const char* what, auto kernel, auto rule) {
			// Three outputs are needed because writing over either input would spoil cells that a
			// kernel reads too late.
			std::vector<T> expected(n), apart(n), onSource = src, onRef = ref;
			for (size_t i = 0; i < n; ++i)
				expected[i] = rule(src[i], ref[i]);
			kernel(src.data(), ref.data(), apart.data(), n);
			kernel(onSource.data(), ref.data(), onSource.data(), n);
			kernel(src.data(), onRef.data(), onRef.data(), n);
			for (const auto* out : {&apart, &onSource, &onRef})
				ASSERT_EQ(memcmp(out->data(), expected.data(), n * sizeof(T)), 0) << what << ", " << n << " cells";
		};
		zip("AddGrid", K::AddGrid<T>, [](T a, T b) { return T(a + b); });
		// Operand order matters for floats: a comparison with NaN is false and -0 is not less than
		// +0, so in both cases b is the result. MaxGrid follows the same pattern.
		zip("MinGrid", K::MinGrid<T>, [](T a, T b) { return a < b ? a : b; });
		zip("MaxGrid", K::MaxGrid<T>, [](T a, T b) { return a > b ? a : b; });

		// Several values do not fit the cells: 70000 acts as 4464 in 16 bits, and adding 2^40
		// leaves 8-bit and 16-bit cells unchanged.
		for (int64_t value : {int64_t(0), int64_t(7), int64_t(-3), int64_t(300), int64_t(70000), int64_t(1) << 40}) {
			ExpectKernel<T>("AddValue", src, [&](const T* s, T* d, size_t c) { K::AddValue(s, d, c, value); },
							[&](T a) {
								if constexpr (kIsFloatCell<T>)
									return a + float(value);
								else
									return Wrap<T>(int64_t(a) + value);
							});
			for (int64_t scale : {int64_t(1), int64_t(2), int64_t(-3)}) {
				auto bound = [&](T a, bool max) -> T {
					if constexpr (kIsFloatCell<T>) {
						const float v = float(value) / float(scale);
						return max ? (a > v ? a : v) : (a < v ? a : v);
					} else {
						// The bound is compared as a whole int32 but stored wrapped. With 300 and
						// scale 1, each 8-bit cell is below the bound, so MaxValue writes 44
						// everywhere.
						const int32_t c = int32_t(value / scale);
						return max ? (int32_t(a) <= c ? Wrap<T>(c) : a) : (int32_t(a) >= c ? Wrap<T>(c) : a);
					}
				};
				ExpectKernel<T>("MinValue", src, [&](const T* s, T* d, size_t c) { K::MinValue(s, d, c, value, scale); },
								[&](T a) { return bound(a, false); });
				ExpectKernel<T>("MaxValue", src, [&](const T* s, T* d, size_t c) { K::MaxValue(s, d, c, value, scale); },
								[&](T a) { return bound(a, true); });
			}
		}

		const std::pair<int64_t, int64_t> fractions[] = {{3, 2}, {-3, 2}, {5, -7}, {-4, 4}, {9, 1}, {1, 255},
														  {int64_t(1) << 40, 3}, {-(int64_t(1) << 50), 1000}};
		for (const auto& [mul, div] : fractions) {
			ExpectKernel<T>("MulDivValue", src, [&](const T* s, T* d, size_t c) { K::MulDivValue(s, d, c, mul, div); },
							[&](T a) -> T {
								if constexpr (kIsFloatCell<T>) {
									// Subtracting from 0.0f turns a zero cell into +0, where a
									// plain minus would give -0 and fail the byte comparison.
									return mul == -div ? 0.0f - a : a * (float(mul) / float(div));
								} else {
									if (mul == -div)
										return T(0 - a);
									if (div == 1)
										return Wrap<T>(int64_t(uint64_t(mul) * a));
									// The product is formed unsigned, so a large factor wraps
									// without signed overflow. For 3 / 2 a cell of 5 gives 15 and
									// then 7; for -3 / 2 it gives -7, stored in 8 bits as 249.
									int64_t m = 0;
									uint8_t k = 0;
									VEX::ComputeDivisionMagic(div, m, k);
									return Wrap<T>(VEX::DivideByMagicSymmetric(int64_t(uint64_t(mul) * a), m, k));
								}
							});
		}

		const int64_t clamps[][3] = {{10, 20, 1}, {0, 255, 1}, {-5, 70000, 1}, {300, 400, 1}, {10, 20, 2}, {-100, 50, -3}};
		for (const auto& b : clamps) {
			ExpectKernel<T>("Clamp", src, [&](const T* s, T* d, size_t c) { K::Clamp(s, d, c, b[0], b[1], b[2]); },
							[&](T a) -> T {
								if constexpr (kIsFloatCell<T>) {
									// Float cells keep their own scale and the bounds are divided
									// instead: for {10, 20, 2} a cell of 7 lies within 5 to 10 and
									// stays 7. The reciprocal is multiplied in, since a direct
									// division could differ in the last bit.
									const float r = 1.0f / float(b[2]), lo = float(b[0]) * r, hi = float(b[1]) * r;
									// This order lets NaN through, both comparisons being false.
									// When a negative scale puts the lower bound above the upper
									// one, the upper one wins.
									const float m = lo > a ? lo : a;
									return hi < m ? hi : m;
								} else {
									// Integer cells store the scaled value: for {10, 20, 2} a cell
									// of 7 becomes 14 and a cell of 3 becomes 10.
									const int64_t e = int64_t(a) * b[2];
									return Wrap<T>(e < b[0] ? b[0] : e > b[1] ? b[1] : e);
								}
							});
		}

		// Each row is low, high and scale, and equal bounds ask for equality. With {3, 6, 2} the
		// integer cells 2 and 3 match, as 4 and 6 lie in the range.
		const int32_t masks[][3] = {{3, 6, 1}, {5, 5, 1}, {3, 6, 2}, {4, 4, 2}, {-10, 1000, 7}};
		for (const auto& m : masks) {
			ExpectKernel<T>("MaskRange", src, [&](const T* s, T* d, size_t c) { K::MaskRange(s, d, c, m[0], m[1], m[2]); },
							[&](T a) -> T {
								if constexpr (kIsFloatCell<T>) {
									const float lo = float(m[0]) / float(m[2]), hi = float(m[1]) / float(m[2]);
									return (m[0] == m[1] ? a == lo : lo <= a && a <= hi) ? 1.0f : 0.0f;
								} else {
									const int32_t e = int32_t(uint32_t(m[2]) * a);
									return T(m[0] == m[1] ? e == m[0] : m[0] <= e && e <= m[1]);
								}
							});
		}

		for (int64_t g : {int64_t(2), int64_t(10), int64_t(255), int64_t(1000)}) {
			ExpectKernel<T>("Round", src, [&](const T* s, T* d, size_t c) { K::Round(s, d, c, g); }, [&](T a) -> T {
				if constexpr (kIsFloatCell<T>) {
					// Adding and removing 2^23 with t's sign: -0.4 becomes +0.
					const float t = a / float(g), c = std::copysign(8388608.0f, t);
					// Beyond 2^23 a float has no fraction, so t is kept as it is; NaN fails the
					// comparison and is kept too.
					return (std::fabs(t) <= 8388608.0f ? (t + c) - c : t) * float(g);
				} else {
					// Integer cells round down, unlike floats, which go to the nearest step: at
					// granularity 10 a cell of 17 gives 10 here and 20 as a float.
					return Wrap<T>(a / g * g);
				}
			});
		}

		for (int32_t v : {0, 3, 7, 255, 300, -1}) {
			int64_t equal = 0, range = 0;
			for (T a : src) {
				if constexpr (kIsFloatCell<T>) {
					equal += a == float(v);
					range += float(v) < a && a <= float(v + 100);
				} else {
					// The value is not wrapped to the cell type, so 300 matches no 8-bit cell and
					// -1 no unsigned one.
					equal += int64_t(a) == v;
					// The lower bound is exclusive and the upper one inclusive, so -1 counts cells
					// 0 to 99.
					range += v < int32_t(a) && int32_t(a) <= v + 100;
				}
			}
			ASSERT_EQ(K::CountValue(src.data(), n, v), equal) << v;
			ASSERT_EQ(K::CountRange(src.data(), n, v, v + 100), range) << v;
		}
	}
}

TEST(GridKernels, VectorLoopsEqualTheCellRules)
{
	CheckKernels<MOR::uint8>();
	CheckKernels<MOR::uint16>();
	CheckKernels<float>();
}

// Large 16-bit grids go through a table of every cell value.
TEST(GridKernels, TableMappedSixteenBitKernelsEqualTheCellRules)
{
	std::mt19937 rng(5);
	// The size is twice the 65536 values a 16-bit cell can hold, plus one, against at most 1001
	// cells in CheckKernels.
	const std::vector<MOR::uint16> src = RandomCells<MOR::uint16>(rng, 131073);
	// No pair here has div 1 or mul equal to -div, the two cases CheckKernels treats apart, so the
	// general rule is enough as a reference.
	for (const auto& [mul, div] : {std::pair<int64_t, int64_t>{3, 2}, {-5, 7}, {int64_t(1) << 40, 3}}) {
		int64_t m = 0;
		uint8_t k = 0;
		VEX::ComputeDivisionMagic(div, m, k);
		ExpectKernel<MOR::uint16>(
			"MulDivValue", src, [&](const MOR::uint16* s, MOR::uint16* d, size_t c) { VEX::GridKernels::MulDivValue(s, d, c, mul, div); },
			[&](MOR::uint16 a) { return Wrap<MOR::uint16>(VEX::DivideByMagicSymmetric(int64_t(uint64_t(mul) * a), m, k)); });
	}
	ExpectKernel<MOR::uint16>(
		"Round", src, [](const MOR::uint16* s, MOR::uint16* d, size_t c) { VEX::GridKernels::Round(s, d, c, 1000); },
		[](MOR::uint16 a) { return MOR::uint16(a / 1000 * 1000); });
}

// Float rounding at one granularity: ties to even, large values kept, and
// small negative values become +0 (the sum with -2^23 rounds to -2^23).
TEST(GridKernels, FloatRoundingKeepsLargeValuesAndRoundsTiesToEven)
{
	// 8388609 shows why large values must bypass the addition: with 2^23 added it would be
	// 16777217, which rounds to 16777216 and would come back as 8388608. The last cell lies just
	// below a half and must give 0.
	const float cells[] = {0.5f, 1.5f, -0.5f, -1.5f, 8388609.0f, -16777218.0f, 0.49999997f};
	float out[7];
	VEX::GridKernels::Round(cells, out, 7, 1);
	// The bytes are compared, so the result for -0.5 has to be +0 and not -0.
	const float expected[] = {0.0f, 2.0f, 0.0f, -2.0f, 8388609.0f, -16777218.0f, 0.0f};
	EXPECT_EQ(memcmp(out, expected, sizeof out), 0);
}

} // namespace
