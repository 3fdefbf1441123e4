// The shared library's numbers as scripts use them: the fast random state,
// seeded draws and permutations, checksums and value hashes, integer
// mathematics and geometry tests, bits and colours, easing, interpolation
// and clustering.
#include "MOR/core/appRegistry.h"
#include "MOR/core/crHash.h"
#include "MOR/math/crRandom.h"
#include "VEX/script/luaSharedLib.h"
#include "testSupport.h"
#include "tests/VEX/script/scriptLibTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Saves the shared random state and puts it back, because many snippets set the seed to get fixed
// numbers.
class SharedMath : public test::ScriptLibTest {
protected:
	void SetUp() override
	{
		VEX::RegisterLuaModules(L);
		m_seed = MOR::AsyncGetSeed();
	}
	void TearDown() override { MOR::AsyncSetSeed(m_seed); }

	int64_t m_seed = 0;
};

TEST(AsyncRandom, StepsFromZeroAndTheSharedStateFollowsIt)
{
	const int64_t saved = MOR::AsyncGetSeed();
	MOR::AsyncSetSeed(0);
	// A draw returns the new state itself, so the seed read back equals the last number drawn, and
	// stepping from that number gives the third draw of the sequence.
	EXPECT_EQ(MOR::AsyncRand(), 2447048557682778308);
	EXPECT_EQ(MOR::AsyncRand(), 1726325579150385820);
	EXPECT_EQ(MOR::AsyncGetSeed(), 1726325579150385820);
	EXPECT_EQ(MOR::AsyncRandStep(1726325579150385820), 3757757770183798286);
	MOR::AsyncSetSeed(saved);
}

TEST(Checksum, HeaderHoldsThirtyBitsOfTheHashAndTheCheckSkipsIt)
{
	// The header is the byte 16 followed by five characters of six bits each, lowest bits first.
	// That covers 30 bits; the top two bits of the 32-bit hash are not stored.
	const std::string payload = "payload bytes";
	char header[VEX::kChecksumHeaderSize];
	VEX::ChecksumHeader(payload.data(), payload.size(), header);
	const uint32_t h = MOR::HashXXH32(payload.data(), payload.size());
	static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
	EXPECT_EQ(header[0], 16);
	for (int k = 0; k < 5; ++k)
		EXPECT_EQ(header[1 + k], alphabet[(h >> (6 * k)) & 63]) << k;

	std::string text = std::string(header, sizeof header) + payload;
	const char* p = text.data();
	size_t n = text.size();
	EXPECT_TRUE(VEX::ChecksumVerifyAndSkip(p, n));
	EXPECT_EQ(std::string(p, n), payload);

	// One flipped bit in the payload is enough to fail the check.
	text.back() ^= 1;
	p = text.data(), n = text.size();
	EXPECT_FALSE(VEX::ChecksumVerifyAndSkip(p, n));

	struct Case {
		const char* text;
		size_t length;
		bool ok;
		// Text without the marker byte passes unchanged, as do null and empty text. A marker with
		// a wrong checksum fails and leaves pointer and length alone. The last literal is split
		// because A to E are hex digits and would otherwise be read as part of the \x10 escape.
		size_t left; // the length after the call
	} cases[] = {{nullptr, 0, true, 0}, {"", 0, true, 0}, {"plain", 5, true, 5}, {"\x10" "ABCDE", 6, false, 6}};
	for (const Case& c : cases) {
		const char* q = c.text;
		size_t m = c.length;
		EXPECT_EQ(VEX::ChecksumVerifyAndSkip(q, m), c.ok) << c.length;
		EXPECT_EQ(m, c.left);
		EXPECT_EQ(q, c.text);
	}
}

// In each pair the second string is the message that the snippet must cause, empty for none.
// Misuse does not raise an error here: the call reports its message and returns a fallback, which
// the check in the same snippet pins down. AsyncRand(5, 3), for example, reports the reversed
// range and gives 5.
TEST_F(SharedMath, RandomDrawsRangesTablesAndSeeds)
{
	// Draws that have no choice to make must not consume a number: after AsyncRand(0) and
	// AsyncRand({}) the next draw is still the first of the sequence. The same holds for the full
	// 64-bit range, which returns its minimum. BraidRandom takes its seed as an argument and
	// returns the value and the next seed. Its remainder keeps the sign of the number drawn, so
	// for -2 to 2, five values, the remainder is -4 to 4 and the result lies between -6 and 2.
	RunCases({
		{"AsyncSetSeed(0) check(AsyncRand() == 2447048557682778308 and AsyncRand() == 1726325579150385820 "
		 "and AsyncRand() == 3757757770183798286)",
			""},
		{"AsyncSetSeed(0) check(AsyncRand(0) == 0 and AsyncRand({}) == nil) check(AsyncRand() == 2447048557682778308)",
			""},
		{"check(AsyncRand(5, 3) == 5)", "VEX::l_AsyncRand: max >= min"},
		{"check(AsyncRand(-1) == 0)", "VEX::l_AsyncRand: max >= 0"},
		{"AsyncSetSeed(0) check(AsyncRand(1 << 63, -1 >> 1) == 1 << 63) "
		 "check(AsyncRand() == 2447048557682778308)",
			""},
		{"for i = 1, 200 do local v = AsyncRand(-3, 3) check(v >= -3 and v <= 3) check(AsyncRand(7) < 7) end "
		 "check(AsyncRand({'only'}) == 'only')",
			""},
		{"AsyncSetSeed('12') local a = AsyncRand() AsyncSetSeed(12) check(a == AsyncRand()) "
		 "AsyncSetSeed('seed') local b = AsyncRand() AsyncSetSeed('seed') check(b == AsyncRand() and a ~= b)",
			""},
		{"local a, n = BraidRandom(1) local b, m = BraidRandom(1) "
		 "check(a == 2748217288011717306 and n == a and b == a and m == a)",
			""},
		{"for s = 1, 200 do local v, n = BraidRandom(s, 10) check((v < 0) == (n < 0 and n % 10 ~= 0)) "
		 "check(v > -10 and v < 10) end",
			""},
		{"for s = 1, 50 do local v = BraidRandom(s, -2, 2) check(v >= -6 and v <= 2) end "
		 "check(BraidRandom(3, {'a'}) == 'a')",
			""},
		{"local v, n = BraidRandom('1') check(v == 0 and n == 0)", "VEX::l_BraidRandom: lua_type(L, 1) == LUA_TNUMBER"},
		{"check(BraidRandom(1, 5, 3) == 5)", "VEX::l_BraidRandom: max >= min"},
	});
}

// A permutation is a walk with a fixed step around a modulus at least as large as the number of
// items, skipping positions that are not items. It visits everything once only if step and modulus
// have no common factor, which is what GetCoPrime provides: 7 for 10.
TEST_F(SharedMath, CoPrimesAndPermutationsVisitEveryItemOnce)
{
	// Three items walk a modulus of 11, so PrimePermute has to skip positions 3 to 10. From 3 with
	// step 5 and modulus 10 the walk only alternates between 8 and 3 and never reaches item 0,
	// hence nil. With the even modulus 727379968, step 1 gets from 1 to 0 eventually, while step 2
	// stays on odd positions.
	RunCases({
		{"check(GetCoPrime(10, 0) == 7 and GetCoPrime(1, 12345) == 0 and GetCoPrime(97, 5) == 53)", ""},
		{"check(GetCoPrime(0, 3) == nil)", "VEX::l_GetCoPrime: n > 0"},
		{"check(GetCoPrime(10) == nil)", "VEX::l_GetCoPrime: Invalid Number of Arguments"},
		{"for _, n in ipairs{1, 3, 20, 37, 100} do local seen, count = {}, 0 "
		 "for _, item in permute(n, 7) do check(not seen[item] and item >= 1 and item <= n) seen[item] = true "
		 "count = count + 1 end check(count == n) end",
			""},
		{"check(select('#', permute(0)) == 0 and select('#', InitPrimePermute(0)) == 0)", ""},
		{"local step, x, m = InitPrimePermute(3, 5) check(m == 11) local seen = {} "
		 "for i = 1, 3 do x = PrimePermute(x, 3, step, 0) check(x < 3 and not seen[x]) seen[x] = true end",
			""},
		// A step that shares a factor with the modulus never reaches the
		// items: the walk gives up instead of looping.
		{"check(PrimePermute(3, 1, 5, 10) == nil)", ""},
		// A modulus far above the items (-1e12 reads 727379968): the move
		// is found without walking the modulus.
		{"check(PrimePermute(1, 1, 1, -1e12) == 0 and PrimePermute(1, 1, 2, -1e12) == nil)", ""},
		{"local a = {InitPrimePermute(50, 'text')} local b = {InitPrimePermute(50, 'text')} "
		 "check(a[1] == b[1] and a[2] == b[2])",
			""},
	});
}

// ChecksumRemove returns nil and the payload on success, but the single value 'checksum' on
// failure, so callers must test the first result. Numbers are treated as their text and a table as
// empty text.
TEST_F(SharedMath, ChecksumsProtectTextsAndHashesTellValuesApart)
{
	// The one-character text grows to 7 bytes, 6 of them header, while empty text gets no header
	// at all. Value hashes depend on the type, so 1, 1.0 and true differ, and on where one
	// argument ends, so 'a', 'b' is not 'ab'. A trailing nil changes nothing. Points hash by their
	// contents; tables are accepted only by xxhash_session, which tells two empty tables apart.
	RunCases({
		{"local s = ChecksumAdd('x') check(#s == 7 and s:byte(1) == 16 and s:sub(7) == 'x' "
		 "and s:sub(2, 6):match('^[%w+/]+$')) check(ChecksumTest(s))",
			""},
		{"local long = string.rep('ab', 600) local s = ChecksumAdd(long) local err, p = ChecksumRemove(s) "
		 "check(err == nil and p == long)",
			""},
		{"local s = ChecksumAdd('hello') local t = s:sub(1, 6) .. 'hellp' "
		 "check(select('#', ChecksumRemove(t)) == 1 and ChecksumRemove(t) == 'checksum' and not ChecksumTest(t))",
			""},
		{"check(ChecksumAdd('') == '' and ChecksumTest('abc') and not ChecksumTest('\\16ABCDE'))", ""},
		{"local err, p = ChecksumRemove('abc') check(err == nil and p == 'abc') "
		 "local e2, q = ChecksumRemove(12) check(e2 == nil and q == '12') local e3, r = ChecksumRemove({}) check(r == '')",
			""},
		{"check(xxhash() == 0 and xxhash(1) ~= xxhash(1.0) and xxhash(1, nil) == xxhash(1) and xxhash(nil) ~= 0) "
		 "check(xxhash('a', 'b') ~= xxhash('ab') and xxhash(true) ~= xxhash(1) and xxhash(point(1, 2)) == xxhash(point(1, 2)))",
			""},
		{"check(isint(xxhash({})))", "VEX::lua_hash: Unsupported parameter type 'table' at index 1"},
		{"local t = {} check(xxhash_session(t) == xxhash_session(t) and xxhash_session(t) ~= xxhash_session({}))", ""},
	});
}

// Angles are in minutes of arc, 21600 to the full circle, and sines and cosines are scaled so that
// 4096 stands for 1. asin(1, 2) is therefore the angle whose sine is one half, 30 degrees or 1800,
// and an input beyond 4096 is held to the limit.
TEST_F(SharedMath, IntegerMathematicsAndTrigonometry)
{
	// Rounding goes to the nearest multiple, also below zero: -8 becomes -10. A point that is
	// already aligned is returned as the same object. Normalized angles exclude -10800 and include
	// 10800. The lowest integer has no positive counterpart, so abs returns it unchanged.
	// LinearToExponential(5, 2, 0, 10) is 10 * 0.5 * 0.5 = 2.5, cut to 2; the inverse is 10 *
	// sqrt(0.5), about 7.07, cut to 7.
	RunCases({
		{"local s, c = sincos(10800) check(s == 0 and c == -4096) "
		 "check(sin(5400) == 4096 and sin(-5400) == -4096 and cos(21600) == 4096)",
			""},
		{"check(asin(1, 2) == 1800 and asin(4096) == 5400 and asin(-4096) == -5400 and asin(5000) == 5400 "
		 "and acos(0) == 5400 and acos(4096) == 0 and asin(-1, -2) == 1800)",
			""},
		{"check(asin(1, 0) == 0)", "VEX::l_Asin: div"},
		{"check(atan(1, 0) == 5400 and atan(0, 0) == 0 and atan(4096) == 2700 and atan(-4096) == -2700 "
		 "and atan(0) == 0 and atan(point(5, 5)) == 2700 and atan(4096 * 1000) > 5390)",
			""},
		{"check(round(-8, 5) == -10 and round(7, 5) == 5 and round(8, 5) == 10) "
		 "local p = point(5, 10) check(rawequal(round(p, 5), p) and round(point(7, 8, 3), 5) == point(5, 10, 5))",
			""},
		{"check(round(10, 0) == 10)", "VEX::l_Round: granularity > 0"},
		{"check(round('x', 5) == point(0, 0))", "VEX::l_Round: Expected point"},
		{"check(AngleNormalize(-10800) == 10800 and AngleNormalize(10800) == 10800 and AngleNormalize(21600) == 0 "
		 "and AngleNormalize(32400) == 10800 and AngleNormalize(-10799) == -10799)",
			""},
		{"check(sqrt(1 << 40) == 1 << 20 and sqrt(99) == 9 and hypot(3, 4) == 5 and abs(-5) == 5 "
		 "and abs(1 << 63) == 1 << 63)",
			""},
		{"check(sqrt(-1) == 0)", "VEX::l_Sqrt: n >= 0"},
		{"check(sin('1') == 0)", "VEX::l_Sin: Expected number"},
		{"check(LinearToExponential(5, 2, 0, 10) == 2 and ExponentialToLinear(5, 2, 0, 10) == 7 "
		 "and LinearToExponential(10, 3, 0, 10) == 10)",
			""},
		{"check(LinearToExponential(5, 2, 10, 10) == 0)", "VEX::l_LinearToExponential: min < max"},
		{"check(ExponentialToLinear(11, 2, 0, 10) == 0)", "VEX::l_ExponentialToLinear: min <= value && value <= max"},
	});
}

// Coordinates count 1000 to the metre. From inside a sphere or box the reported point is the exit,
// and a segment lying wholly inside a box does not hit it, since only the surface counts. Touching
// counts as overlap: spheres of radius 1000 whose centres are 2000 apart meet, and so do boxes
// that share one corner.
TEST_F(SharedMath, RaySegmentAndConeTestsInMetres)
{
	// The segment towards the sphere at 5000 with radius 1000 enters at 4000. A sphere at 1400
	// with radius 500 reaches back to 900, inside the box that ends at 1000; from 1600 it reaches
	// only 1100. The cone's angle 2700 is 45 degrees, so at height 1000 its radius is 1000 and the
	// line crosses at x = -1000 and 1000, give or take 1. Hermite curves run from the first to the
	// third argument, Catmull-Rom curves from the second to the third, with 65536 as the default
	// end of the parameter.
	RunCases({
		{"local hit, p = RayIntersectsSphere(point(0, 0, 0), point(1000, 0, 0), point(0, 0, 0), 2000) "
		 "check(hit and p == point(2000, 0, 0))",
			""},
		{"check(not TestRaySphere(point(0, 0, 0), point(1000, 0, 0), point(-5000, 0, 0), 1000) "
		 "and TestRaySphere(point(0, 0, 0), point(1000, 0, 0), point(5000, 0, 0), 1000))",
			""},
		{"local hit, p = SegmentIntersectsSphere(point(0, 0, 0), point(10000, 0, 0), point(5000, 0, 0), 1000) "
		 "check(hit and p == point(4000, 0, 0)) "
		 "check(not SegmentIntersectsSphere(point(0, 0, 0), point(1000, 0, 0), point(5000, 0, 0), 1000))",
			""},
		{"check(SphereTestSphere(point(0, 0, 0), 1000, point(2000, 0, 0), 1000) "
		 "and not SphereTestSphere(point(0, 0, 0), 1000, point(2001, 0, 0), 999))",
			""},
		{"local b = box(0, 0, 0, 10000, 10000, 10000) "
		 "check(not SegmentIntersectsAABB(point(1000, 1000, 1000), point(2000, 2000, 2000), b)) "
		 "local hit, p = SegmentIntersectsAABB(point(5000, 5000, 5000), point(15000, 5000, 5000), b) "
		 "check(hit and p == point(10000, 5000, 5000)) "
		 "local h2, q = RayIntersectsAABB(point(-5000, 5000, 5000), point(1000, 0, 0), b) check(h2 and q == point(0, 5000, 5000))",
			""},
		{"check(AABBTestAABB(box(0, 0, 0, 10, 10, 10), box(10, 10, 10, 20, 20, 20)) "
		 "and not AABBTestAABB(box(0, 0, 0, 10, 10, 10), box(11, 0, 0, 20, 10, 10)) "
		 "and AABBTestSphere(box(0, 0, 0, 1000, 1000, 1000), point(1400, 500, 500), 500) "
		 "and not AABBTestSphere(box(0, 0, 0, 1000, 1000, 1000), point(1600, 500, 500), 500))",
			""},
		{"check(RayIntersectsAABB(point(0, 0, 0), point(1, 0, 0)) == false)", "VEX::l_RayIntersectsAABB: Invalid Number of Arguments"},
		// A 45-degree cone up the z axis, crossed at a height of one metre.
		{"local a, b = LineIntersectsCone(point(-5000, 0, 1000), point(5000, 0, 1000), point(0, 0, 0), point(0, 0, 1000), 2700) "
		 "check(abs(a:x() + 1000) <= 1 and abs(b:x() - 1000) <= 1 and a:z() == 1000) "
		 "check(select('#', SegmentIntersectsCone(point(-5000, 0, 1000), point(-3000, 0, 1000), point(0, 0, 0), point(0, 0, 1000), 2700)) == 0)",
			""},
		{"check(LineIntersectsCone(point(0, 0, 0), point(1, 0, 0), point(0, 0, 0), point(0, 0, 1)) == false)",
			"VEX::l_LineIntersectsCone: Invalid Number of Arguments"},
		{"local p0, p1, p2, p3 = point(1000, 2000, 3000), point(4000, 0, 0), point(7000, 8000, 9000), point(0, 0, 5000) "
		 "check(HermiteSpline(p0, p1, p2, p3, 0) == p0 and HermiteSpline(p0, p1, p2, p3, 65536) == p2) "
		 "check(CatmullRomSpline(p0, p1, p2, p3, 65536) == p2 and CatmullRomSpline(p0, p1, p2, p3, 0, 2.0) == p1) "
		 "check(CatmullRomSpline(p0, point(-1000, 0, 0), p2, p3, 0) == point(-999, 0, 0))",
			""},
		{"check(HermiteSpline(100, 0, 300, 0, 0, 10) == 100 and HermiteSpline(100, 0, 300, 0, 10, 10) == 300)", ""},
		{"check(HermiteSpline(100, 0, 300, 0, 5, 0) == nil)", "VEX::l_HermiteSpline: scale != 0"},
	});
}

// Where there is no answer, these functions return no value at all instead of nil, which the
// select('#', ...) checks tell apart: the first set bit of 0, or the minimum of no numbers.
TEST_F(SharedMath, BitsFlagsAndNumericSelection)
{
	// Shifting by a negative count goes right and keeps the sign, so -8 becomes -4. maskset
	// replaces only the bits under the mask: 0xF0 with mask 0x0F and value 0xFF gives 0xFF. Min
	// and Max skip what is not a number, and on a tie the later argument wins, so Min(1, 1.0) is
	// the float. Clamp applies the upper bound last: with the bounds 10 and 1 reversed, 5 gives 1.
	// A missing bound is ignored.
	RunCases({
		{"check(shift(-8, -1) == -4 and shift(1, 64) == 1 and shift(1, 3) == 8 and testbit(-1, 63) and not testbit(4, 1))",
			""},
		{"check(EncodeBits(1, 1, 1, 1) == 3 and EncodeBits(5, 32) == 0 and EncodeBits(0xFF, 4, 1, 2) == 0x3D "
		 "and EncodeBits(3, 2, 9) == 3)",
			""},
		{"check(band(7, 6, 3) == 2 and bor(1, 2, 4) == 7 and FlagSet(1, 8) == 9 and bxor(5, 1) == 4 and bnot(0) == -1 "
		 "and FlagClear(15, 1, 2) == 12 and maskset(0xF0, 0x0F, 0xFF) == 0xFF and band('x', 1) == 0)",
			""},
		{"check(xor(1, nil) and not xor(false, nil) and PopCount(-1) == 64 and FirstSetBit(12) == 2 "
		 "and LastSetBit(12) == 3 and LastSetBit(-1) == 63 and select('#', FirstSetBit(0)) == 0 and select('#', LastSetBit(0)) == 0)",
			""},
		{"check(IsFlagSet(6, 2) and not IsFlagSet(6, 1))", ""},
		{"check(IsFlagSet(6) == false)", "VEX::l_IsFlagSet: Invalid Number of Arguments"},
		{"check(Min(3, 'x', 1.5) == 1.5 and not isint(Min(1, 1.0)) and isint(Max(1.0, 1)) "
		 "and select('#', Min()) == 0 and select('#', Min('a')) == 0 and Max(2, 9, 4) == 9)",
			""},
		{"local lo, hi = MinMax(4, 'a', 9, -2, 5) check(lo == -2 and hi == 9) check(select('#', MinMax({})) == 0)", ""},
		{"check(Clamp(5, 10, 1) == 1 and Clamp('x', 2, 9) == 2 and Clamp(5, 1, 9) == 5 and Clamp(50, nil, 9) == 9 "
		 "and select('#', Clamp('a', 'b', 'c')) == 0)",
			""},
	});
}

// Colours are packed as alpha, red, green, blue from the highest byte down, and RGB sets alpha to
// 255. Roughness and metallic are signed, so 200 is held to 127 while -5 survives.
TEST_F(SharedMath, PackedColoursAndHueSaturationBrightness)
{
	// Halfway between blue 200 and 201 the fraction is dropped and 200 remains; alpha is blended
	// too, from 255 and 55 to 155. Hue, saturation and brightness run up to 1020 unless another
	// maximum is passed. A fourth result of RGBtoHSB tells whether the colour is grey. After
	// RandColor() the next draw is the second number of the sequence, so a random colour costs
	// exactly one draw.
	RunCases({
		{"check(RGB(300, -1, 5) == 0xFFFFFF05 and RGB(255, 0, 0) == 4294901760) "
		 "local r, g, b, a = GetRGBA(RGBA(1, 2, 3, 4)) check(r == 1 and g == 2 and b == 3 and a == 4)",
			""},
		{"local r, g, b, ro, me = GetRGBRM(RGBRM(1, 2, 3, -5, 200)) check(r == 1 and g == 2 and b == 3 and ro == -5 and me == 127) "
		 "local c, ro2, me2 = GetRGBRM3(RGBRM(0x11223344, 0, -1)) check(c == 0xFF223344 and ro2 == 0 and me2 == -1)",
			""},
		{"check(RGBRM(1, 2, 3, 4) == 0)", "VEX::l_RGBRM: Invalid Number of Arguments"},
		{"check(SetA(0xFF102030, 0x80) == 0x80102030 and SetR(0, 256) == 0xFF0000 and SetB(-1, 0) == 0xFFFFFF00)", ""},
		{"check(ColorDist(0, 0xFFFFFFFF) == 510 and ColorDist(123, 123) == 0)", ""},
		{"local c1, c2 = RGBA(0, 100, 200, 255), RGBA(100, 0, 201, 55) "
		 "check(InterpolateRGB(c1, c2, 1, 2) == RGBA(50, 50, 200, 155) and InterpolateRGB(c1, c2, 5, 5) == c2 "
		 "and InterpolateRGB(c1, c2, 0, 5) == c1 and InterpolateRGB(c1, c2, -1, 5) == c2)",
			""},
		{"check(HSB(0, 1020, 1020) == 0xFFFF0000 and HSB(170, 100, 100, 100) == 0xFFFF0000 and HSB(0, 0, 1020) == 0xFFFFFFFF)",
			""},
		{"check(HSB(1, 2) == 0)", "VEX::l_HSB: Invalid Number of Arguments"},
		{"check(HSB(1, 2, 3, 0) == 0)", "VEX::l_HSB: max_value > 0"},
		{"local h, s, b, grey = RGBtoHSB(0xFF808080, 100) check(h == 401 and s == 0 and b == 50 and grey == true) "
		 "local h2, s2, b2, g2 = RGBtoHSB(255, 0, 0, 1020) check(h2 == 0 and s2 == 1020 and b2 == 1020 and g2 == false)",
			""},
		{"check(RGBtoHSB(0xFF808080) == 0)", "VEX::l_RGBtoHSB: Invalid Number of Arguments"},
		{"check(RGB('1', 2, 3) == 0)", "VEX::l_RGB: Expected number"},
		{"check(GetRGB() == nil)", "VEX::l_IntGetRGB: Invalid Number of Arguments"},
		{"check(RandColor(1, 2, 100) == RandColor(1, 2, 100)) local r, g, b = GetRGB(RandColor(1, 2, 0)) check(r == g and g == b) "
		 "AsyncSetSeed(0) local c = RandColor() check(c >> 24 == 0xFF and AsyncRand() == 1726325579150385820)",
			""},
	});
}

// Curves are chosen by an index from 0 to 28 or by name regardless of case, and an unknown name
// falls back to linear. The Lua list of names starts at 1, so GetEasingIndex answers one less than
// the position in the list.
TEST_F(SharedMath, EasingInterpolationRatingsAndChannels)
{
	// Cubic in at 1.0 of 2.0 gives 2 * 0.5 * 0.5 * 0.5 = 0.25. Lerp rounds to nearest: two thirds
	// of 10 is 7, and a quarter of 10 is 2.5, rounded to 3. A zero duration gives the end value.
	// At either end Lerp returns the very point passed in, not a copy. floatfloor goes down and
	// does not cut towards zero, so -1.5 becomes -2.
	RunCases({
		{"check(EaseCoeff('Linear', 5, 10) == 5 and EaseCoeff('no such curve', 5, 10) == 5 and EaseCoeff(0, 0.5) == 0.5 "
		 "and not isint(EaseCoeff(0, 0.5)) and EaseCoeff('cubic IN', 1.0, 2.0) == 0.25 and EaseCoeff(0, 5, 10.9) == 5)",
			""},
		{"check(EaseCoeff(29, 1, 2) == nil)", "VEX::l_EaseCoeff: easing >= 0 && easing < 29"},
		{"check(EaseCoeff(0, 5, 0) == nil)", "VEX::l_EaseCoeff: duration != 0"},
		{"local n = GetEasingNames() check(#n == 29 and n[1] == 'Linear' and n[29] == 'Restore after smooth') "
		 "check(GetEasingIndex('cUBIC iN') == 1)",
			""},
		{"check(GetEasingIndex() == nil)", "VEX::l_export: Invalid Number of Arguments"},
		{"check(Lerp(0, 10, 2, 3) == 7 and Lerp(0, -10, 1, 2) == -5 and Lerp(0, 10, 1, 3) == 3 and Lerp(0, 10, 5, 0) == 10)",
			""},
		{"local a, b = point(0, 0), point(10, 20) local m = Lerp(a, b, 1, 2) check(m == point(5, 10) and m:z() == nil) "
		 "check(rawequal(Lerp(a, b, 3, 3), b) and rawequal(Lerp(a, b, 0, 3), a)) "
		 "check(Lerp(point(0, 0, 0), point(10, 10, 10), 1, 4) == point(3, 3, 3))",
			""},
		{"check(Lerp(box(0, 0, 10, 10), box(10, 10, 30, 30), 1, 2) == box(5, 5, 20, 20))", ""},
		{"check(Lerp(point(0, 0), 5, 1, 2) == false)", "VEX::l_Lerp: Expected point"},
		{"check(Lerp(5, 'x', 1, 2) == 5)", "VEX::l_Lerp: Expected number"},
		{"check(GetEloRatingChange(400, 0, 0) == 1 and GetEloRatingChange(0, 0, 0, 0) == 5)", ""},
		{"local c = 0x80FF4020 check(GetRed(c) == 255 and GetGreen(c) == 64 and GetBlue(c) == 32 and GetAlpha(c) == 128)", ""},
		{"check(GetRed('x') == 0)", "VEX::l_IntGetChannel: Expected number"},
		{"check(not IsPowerOf2(0) and not IsPowerOf2(6) and IsPowerOf2(1) and IsPowerOf2(4096) and not IsPowerOf2(-4))", ""},
		{"check(floatfloor(-1.5) == -2 and isint(floatfloor(-1.5)) and floatfloor(7) == 7 "
		 "and floatfloor('2.5') == 2)",
			""},
	});
	// Unlike the calls above that report a message and carry on, this one raises a Lua error.
	ExpectRaises({{"floatfloor({})", "number expected, got table)"}});
}

TEST_F(SharedMath, KMeansClustersWeightedPoints)
{
	// The third coordinate is a weight, 1 if absent, and in the result it holds the cluster's
	// summed weight. Asking for five clusters of three points gives three, with the heaviest
	// first. In the second case 0 and 10 merge into 5 with weight 2; both clusters weigh the same,
	// so the test sorts them by x before comparing.
	RunCases({
		{"local r = KMeans2D({point(0, 0), point(100, 0), point(0, 100, 3)}, 5) "
		 "check(#r == 3 and r[1] == point(0, 100, 3) and r[2] == point(0, 0, 1) and r[3] == point(100, 0, 1))",
			""},
		{"local r = KMeans2D({point(0, 0), point(10, 0), point(1000, 0), point(1010, 0)}, 2) "
		 "table.sort(r, function(a, b) return a:x() < b:x() end) "
		 "check(#r == 2 and r[1] == point(5, 0, 2) and r[2] == point(1005, 0, 2))",
			""},
		{"check(#KMeans2D({}, 2) == 0 and select('#', KMeans2D({})) == 0)", ""},
		{"check(KMeans2D({point(1, 1)}, 0) == nil)", "VEX::l_KMeans2D: k > 0"},
	});
	// The list is checked item by item: a number among the points raises an error.
	ExpectRaises({{"KMeans2D({point(1, 1), 5}, 2)", "'point' expected)"}});
}

} // namespace
