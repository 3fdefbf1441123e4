#include "BT/particles/btParticleVertices.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>

#include <immintrin.h>

#include "BT/device/reRenderDevice.h"
#include "BT/device/reRenderPass.h"
#include "BT/device/reSubmissionGraph.h"
#include "BT/device/reSubmissionQueue.h"
#include "BT/particles/btParticleBehavior.h"
#include "MOR/core/crDebug.h"

namespace BT {

namespace {

// A colour channel is a bf16, so every encoding is looked up: the gamma
// curve and the opacity of each of the 65536 values.
struct ParColorTables {
	uint8_t gamma[65536];
	uint8_t linear[65536];

	ParColorTables()
	{
		for (uint32_t bits = 0; bits < 65536; ++bits) {
			const float c = std::bit_cast<float>(bits << 16);
			gamma[bits] = ToByte(std::pow(c, 0.45454544f) * 255.0f);
			linear[bits] = ToByte(c * 255.0f);
		}
	}
	// Truncated; values outside 0..255 saturate rather than wrap, so an
	// over-bright channel stays bright.
	static uint8_t ToByte(float v) { return v >= 0.0f ? (v < 255.0f ? uint8_t(v) : 255) : 0; }
};

const ParColorTables& ColorTables()
{
	static const ParColorTables tables;
	return tables;
}

inline uint16_t ParUV(float value)
{
	const float v = value * 32767.0f;
	return v >= 0.0f ? (v < 65535.0f ? uint16_t(v) : 65535) : 0;
}

inline MOR::Pointf ParAdd(const MOR::Pointf& p, const MOR::Pointf& a, float s, const MOR::Pointf& b, float t)
{
	return {p.x + a.x * s - b.x * t, p.y + a.y * s - b.y * t, p.z + a.z * s - b.z * t};
}

// The four-point outline, one point a lane. Each lane computes exactly what
// the scalar loop of WriteOutline computes for its point (the same operations
// in the same order; min, max and the selects keep the comparisons' answers
// for equal values and NaN), so the bytes are the scalar loop's.

inline __m128 ParSelect(__m128 mask, __m128 a, __m128 b)
{
	return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

// Per lane: the coordinate x clamped into the cell [c, c + 1) x size (u),
// and its place in the quad, clamp(u / size - c, 0, 1) - 0.5 (s).
inline void ParCellLanes(__m128 x, float c, float size, __m128& u, __m128& s)
{
	const __m128 lo = _mm_set1_ps(c * size), hi = _mm_set1_ps((c + 1) * size);
	// x < lo ? lo : min(hi, x); minps answers its second operand for NaN x.
	u = ParSelect(_mm_cmplt_ps(x, lo), lo, _mm_min_ps(x, hi));
	const __m128 q = _mm_sub_ps(_mm_div_ps(u, _mm_set1_ps(size)), _mm_set1_ps(c));
	// clamp(q, 0, 1): q < 0 ? 0 : (1 < q ? 1 : q).
	const __m128 clamped = _mm_min_ps(_mm_set1_ps(1.0f), _mm_max_ps(_mm_setzero_ps(), q));
	s = _mm_sub_ps(clamped, _mm_set1_ps(0.5f));
}

// ParUV per lane, as 32-bit integers.
inline __m128i ParUVLanes(__m128 value)
{
	const __m128 v = _mm_mul_ps(value, _mm_set1_ps(32767.0f));
	const __m128 inRange = _mm_min_ps(v, _mm_set1_ps(65535.0f));
	return _mm_cvttps_epi32(_mm_and_ps(_mm_cmpge_ps(v, _mm_setzero_ps()), inRange));
}

// QuantiseParticleAxis per lane: the offset p - centre times scale,
// saturating (NaN gives -32768), as 32-bit integers.
inline __m128i ParQuantiseLanes(__m128 p, __m128 centre, __m128 scale)
{
	const __m128 q = _mm_mul_ps(_mm_sub_ps(p, centre), scale);
	const __m128 floor = _mm_max_ps(q, _mm_set1_ps(-32768.0f));
	return _mm_cvttps_epi32(_mm_min_ps(floor, _mm_set1_ps(32767.0f)));
}

// EncodeParticleNormal per lane, as 32-bit integers.
inline __m128i ParNormalLanes(__m128 n)
{
	const __m128 v = _mm_mul_ps(_mm_add_ps(n, _mm_set1_ps(1.0f)), _mm_set1_ps(127.5f));
	const __m128 inRange = _mm_min_ps(v, _mm_set1_ps(255.0f));
	const __m128i i = _mm_cvttps_epi32(_mm_and_ps(_mm_cmpge_ps(v, _mm_setzero_ps()), inRange));
	return _mm_sub_epi32(i, _mm_set1_epi32(128));
}

// The op's box, each value in all lanes.
struct ParBoxLanes {
	__m128 centre[3], scale[3];

	explicit ParBoxLanes(const ParticleQuadParams& params)
	{
		for (int a = 0; a < 3; ++a) {
			centre[a] = _mm_set1_ps(params.m_centre[a]);
			scale[a] = _mm_set1_ps(params.m_scale[a]);
		}
	}
};

// A four-point outline placed in the particle's atlas cell: per point its
// place in the quad (s, t) and its packed texture coordinates.
struct ParQuadCorners {
	__m128 s, t;
	__m128i uv;
};

[[gnu::always_inline]] inline ParQuadCorners ParCornersOf(const float* outline, float c, float r, float cw, float ch)
{
	const __m128 first = _mm_loadu_ps(outline), second = _mm_loadu_ps(outline + 4);
	const __m128 x = _mm_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0));
	const __m128 y = _mm_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1));
	ParQuadCorners corners;
	__m128 u, v;
	ParCellLanes(x, c, cw, u, corners.s);
	ParCellLanes(y, r, ch, v, corners.t);
	corners.uv = _mm_or_si128(ParUVLanes(u), _mm_slli_epi32(ParUVLanes(v), 16));
	return corners;
}

// The four vertices of a quad: six 16-byte stores of the interleaved words
// (normal and tangent words: three bytes, then the alpha-test or emissive
// byte).
[[gnu::always_inline]] inline void ParWriteQuad(ParticleQuadVertex* out, const ParQuadCorners& corners,
												const float (&position)[3], const float (&width)[3],
												const float (&height)[3], const ParBoxLanes& box,
												uint32_t normalWord, uint32_t color, uint32_t tangentWord)
{
	const auto axis = [&](int a) {
		// p + w s - h t, as ParAdd groups it.
		const __m128 along = _mm_add_ps(_mm_set1_ps(position[a]), _mm_mul_ps(_mm_set1_ps(width[a]), corners.s));
		const __m128 corner = _mm_sub_ps(along, _mm_mul_ps(_mm_set1_ps(height[a]), corners.t));
		return ParQuantiseLanes(corner, box.centre[a], box.scale[a]);
	};
	const __m128i low = _mm_set1_epi32(0xFFFF);
	const __m128i xy = _mm_or_si128(_mm_and_si128(axis(0), low), _mm_slli_epi32(axis(1), 16));
	const __m128i z = _mm_and_si128(axis(2), low);

	// Vertex i: xy_i, z_i, normal, colour, uv_i, tangent.
	const __m128i nc = _mm_set_epi32(int32_t(color), int32_t(normalWord), int32_t(color), int32_t(normalWord));
	const __m128i tangent = _mm_set1_epi32(int32_t(tangentWord));
	const __m128i pos01 = _mm_unpacklo_epi32(xy, z), pos23 = _mm_unpackhi_epi32(xy, z);
	const __m128i uvt01 = _mm_unpacklo_epi32(corners.uv, tangent), uvt23 = _mm_unpackhi_epi32(corners.uv, tangent);
	const auto join = [](__m128i lowHalf, __m128i highHalf) {
		// The low 64 bits of lowHalf, then the high 64 bits of highHalf.
		return _mm_castpd_si128(_mm_move_sd(_mm_castsi128_pd(highHalf), _mm_castsi128_pd(lowHalf)));
	};
	__m128i* to = reinterpret_cast<__m128i*>(out);
	_mm_storeu_si128(to + 0, _mm_unpacklo_epi64(pos01, nc));
	_mm_storeu_si128(to + 1, join(uvt01, pos01));
	_mm_storeu_si128(to + 2, _mm_unpackhi_epi64(nc, uvt01));
	_mm_storeu_si128(to + 3, _mm_unpacklo_epi64(pos23, nc));
	_mm_storeu_si128(to + 4, join(uvt23, pos23));
	_mm_storeu_si128(to + 5, _mm_unpackhi_epi64(nc, uvt23));
}

inline uint32_t ParWord(int8_t a, int8_t b, int8_t c, int8_t d)
{
	return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}

inline uint32_t ParColor(const ParColorTables& t, const uint16_t (&color)[4])
{
	return uint32_t(t.linear[color[3]]) << 24 | uint32_t(t.gamma[color[0]]) << 16 |
		   uint32_t(t.gamma[color[1]]) << 8 | uint32_t(t.gamma[color[2]]);
}

// The corners of consecutive facing quads: neighbours mostly share their
// outline and frame.
struct ParCornerTracker {
	ParQuadCorners corners{};
	const float* outline = nullptr;
	uint16_t frame = 0;
	float cell[2] = {};

	// Whether particle i's corners differ from the last ones; corners are
	// particle i's after it.
	[[gnu::always_inline]] bool Next(const ParticleFacingQuads& quads, int32_t i)
	{
		const Particles::Particle& particle = *quads.m_particles[i];
		const uint16_t f = uint16_t(uint8_t(particle.m_frameX) | uint8_t(particle.m_frameY) << 8);
		if (quads.m_outlines[i] == outline && f == frame && quads.m_cellWidth[i] == cell[0] &&
			quads.m_cellHeight[i] == cell[1])
			return false;
		outline = quads.m_outlines[i];
		frame = f;
		cell[0] = quads.m_cellWidth[i];
		cell[1] = quads.m_cellHeight[i];
		corners = ParCornersOf(outline, float(particle.m_frameX), float(particle.m_frameY), cell[0], cell[1]);
		return true;
	}
};

// A facing quad's normal and alpha-test word with its colour (nc), and its
// tangent word with the emissive byte.
[[gnu::always_inline]] inline void ParFacingWords(const ParColorTables& colors, uint32_t normal,
												  const Particles::Particle& particle, uint32_t tangentWord,
												  uint64_t& nc, uint32_t& tangent)
{
	uint16_t bytes; // the emissive byte, then the alpha-test one
	std::memcpy(&bytes, reinterpret_cast<const uint8_t*>(&particle) + offsetof(Particles::Particle, m_emissive),
				sizeof bytes);
	bytes ^= 0x8080;
	nc = uint64_t(ParColor(colors, particle.m_color)) << 32 | normal | uint32_t(bytes & 0xFF00) << 16;
	tangent = tangentWord | uint32_t(bytes) << 24;
}

// The view axis's encoded direction: the normal of every facing quad.
inline uint32_t ParFacingNormal(const ParticleQuadParams& params)
{
	return ParWord(EncodeParticleNormal(params.m_viewAxis.x), EncodeParticleNormal(params.m_viewAxis.y),
				   EncodeParticleNormal(params.m_viewAxis.z), 0);
}

// --- The AVX2 path ------------------------------------------------------------------------------
//
// Processors with AVX2 and FMA write camera-facing quads two at a time, one
// a 128-bit half, and work out sines and cosines eight at a time. Every lane
// of the quads computes what the SSE2 lanes compute (the same operations in
// the same order, none fused), so both paths write the same bytes.

#define PAR_AVX2 [[gnu::target("avx2,fma")]]

// sincosf of the angles of the lanes in mask, one by one.
[[gnu::noinline]] void ParSinCosLanes(int mask, const float* angles, float* sines, float* cosines)
{
	for (int i = 0; i < 16; ++i)
		if (mask & (1 << i))
			sincosf(angles[i], sines + i, cosines + i);
}

// The maths library's constants for its sincosf, as bits: 2 / pi (times
// 2^24), pi / 2, and the cosine and sine polynomials.
constexpr double ParDoubleOf(uint64_t bits)
{
	return std::bit_cast<double>(bits);
}
struct ParSinCosConstants {
	static constexpr double halfPiInverse = ParDoubleOf(0x41645f306dc9c883);
	static constexpr double halfPi = ParDoubleOf(0x3ff921fb54442d18);
	static constexpr double c0 = ParDoubleOf(0x3ff0000000000000), c1 = ParDoubleOf(0xbfdffffffd0c621c),
							c2 = ParDoubleOf(0x3fa55553e1068f19), c3 = ParDoubleOf(0xbf56c087e89a359d),
							c4 = ParDoubleOf(0x3ef99343027bf8c3);
	static constexpr double s1 = ParDoubleOf(0xbfc555545995a603), s2 = ParDoubleOf(0x3f81107605230bc4),
							s3 = ParDoubleOf(0xbf2994eb3774cf24);
};

// The two polynomials of four angles below 120, before their quadrant n
// swaps them: the maths library's reduction by pi / 2 and its polynomials in
// double, fused where it fuses, each rounded to float once.
PAR_AVX2 [[gnu::always_inline]] inline void ParSinCos4(__m128 y, __m128& sine, __m128& cosine, __m128i& n)
{
	using K = ParSinCosConstants;
	const __m256d halfPiInverse = _mm256_set1_pd(K::halfPiInverse), halfPi = _mm256_set1_pd(K::halfPi);
	const __m256d c0 = _mm256_set1_pd(K::c0), c1 = _mm256_set1_pd(K::c1), c2 = _mm256_set1_pd(K::c2),
				  c3 = _mm256_set1_pd(K::c3), c4 = _mm256_set1_pd(K::c4);
	const __m256d s1 = _mm256_set1_pd(K::s1), s2 = _mm256_set1_pd(K::s2), s3 = _mm256_set1_pd(K::s3);
	const __m256d x = _mm256_cvtps_pd(y);
	// The quadrant n rounds x 2 / pi through a 2^24 scale, and x - n pi / 2 is
	// fused. Below 0.75 n is 0 and x stays as it is, as it does there without
	// the reduction.
	n = _mm_srai_epi32(
		_mm_add_epi32(_mm256_cvttpd_epi32(_mm256_mul_pd(x, halfPiInverse)), _mm_set1_epi32(0x800000)), 24);
	const __m256d r = _mm256_fnmadd_pd(_mm256_cvtepi32_pd(n), halfPi, x);
	const __m256i n64 = _mm256_cvtepi32_epi64(n);
	// The sine's sign, negative in quadrants 1 and 2 (a multiplication by -1,
	// exact), and the cosine polynomial's sign, negative in 2 and 3.
	const __m256d sign = _mm256_castsi256_pd(_mm256_slli_epi64(
		_mm256_and_si256(_mm256_xor_si256(n64, _mm256_srli_epi64(n64, 1)), _mm256_set1_epi64x(1)), 63));
	const __m256d flip = _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_and_si256(n64, _mm256_set1_epi64x(2)), 62));
	const __m256d xs = _mm256_xor_pd(r, sign);
	const __m256d x2 = _mm256_mul_pd(r, r);
	const __m256d x3 = _mm256_mul_pd(x2, xs), x4 = _mm256_mul_pd(x2, x2);
	const __m256d x5 = _mm256_mul_pd(x2, x3), x6 = _mm256_mul_pd(x2, x4);
	const __m256d sineHigh = _mm256_fmadd_pd(x2, s3, s2);
	const __m256d cosineHigh = _mm256_fmadd_pd(x2, _mm256_xor_pd(c4, flip), _mm256_xor_pd(c3, flip));
	const __m256d cosineLow = _mm256_fmadd_pd(x2, _mm256_xor_pd(c1, flip), _mm256_xor_pd(c0, flip));
	sine = _mm256_cvtpd_ps(_mm256_fmadd_pd(sineHigh, x5, _mm256_fmadd_pd(x3, s1, xs)));
	cosine = _mm256_cvtpd_ps(_mm256_fmadd_pd(cosineHigh, x6, _mm256_fmadd_pd(x4, _mm256_xor_pd(c2, flip), cosineLow)));
}

// sincosf of eight angles, bit for bit as the maths library's FMA sincosf
// gives them: below 2^-12 the angle and 1, below 120 ParSinCos4; angles of
// 120 or more, infinities and NaN go to sincosf itself.
PAR_AVX2 [[gnu::always_inline]] inline void ParSinCos8(const float* angles, float* sines, float* cosines)
{
	const __m256 y = _mm256_loadu_ps(angles);
	__m128 sineLow, cosineLow, sineHigh, cosineHigh;
	__m128i nLow, nHigh;
	ParSinCos4(_mm256_castps256_ps128(y), sineLow, cosineLow, nLow);
	ParSinCos4(_mm256_extractf128_ps(y, 1), sineHigh, cosineHigh, nHigh);
	const __m256 sf = _mm256_set_m128(sineHigh, sineLow), cf = _mm256_set_m128(cosineHigh, cosineLow);
	// Odd quadrants swap the two.
	const __m256 odd = _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_set_m128i(nHigh, nLow), 31));
	const __m256i bits = _mm256_and_si256(_mm256_castps_si256(y), _mm256_set1_epi32(0x7FFFFFFF));
	const __m256 tiny = _mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_set1_epi32(0x39800000), bits));
	_mm256_storeu_ps(sines, _mm256_blendv_ps(_mm256_blendv_ps(sf, cf, odd), y, tiny));
	_mm256_storeu_ps(cosines, _mm256_blendv_ps(_mm256_blendv_ps(cf, sf, odd), _mm256_set1_ps(1.0f), tiny));
	const int large = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(bits, _mm256_set1_epi32(0x42EFFFFF))));
	if (large)
		ParSinCosLanes(large, angles, sines, cosines);
}

PAR_AVX2 bool ParSinCosMatchesLibrary()
{
	const float angles[8] = {0.3f, 1.1f, 2.5f, -3.9f, 5.2f, -0.7f, 47.3f, 119.1f};
	float sines[8], cosines[8];
	ParSinCos8(angles, sines, cosines);
	for (int i = 0; i < 8; ++i) {
		float s, c;
		sincosf(angles[i], &s, &c);
		if (std::bit_cast<uint32_t>(s) != std::bit_cast<uint32_t>(sines[i]) ||
			std::bit_cast<uint32_t>(c) != std::bit_cast<uint32_t>(cosines[i]))
			return false;
	}
	return true;
}

std::atomic<bool> g_parAvx2Allowed{true};

// The maths library takes its FMA sincosf on exactly these processors; one
// whose sincosf gives other bits than ParSinCos8 keeps the SSE2 path.
bool ParHasAvx2()
{
	static const bool has = [] {
		if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma"))
			return false;
		return ParSinCosMatchesLibrary();
	}();
	return has && g_parAvx2Allowed.load(std::memory_order_relaxed);
}

// The turned and scaled axes of particles [0, count) and their width axes'
// encoded directions, eight at a time (as the SSE2 loop does four).
PAR_AVX2 void ParTurnAxesAvx2(const ParticleFacingQuads& quads, int32_t count,
							  float (*width)[ParticleFacingQuads::kCapacity],
							  float (*height)[ParticleFacingQuads::kCapacity], uint32_t* tangentWords)
{
	alignas(32) float radians[ParticleFacingQuads::kCapacity], cosines[ParticleFacingQuads::kCapacity],
		sines[ParticleFacingQuads::kCapacity];
	// Lanes not turned take R and U whatever their angle gives.
	const __m256 perDegree = _mm256_set1_ps(ParticleFacingQuads::kRadiansPerDegree);
	for (int32_t i = 0; i < count; i += 8) {
		_mm256_store_ps(radians + i, _mm256_mul_ps(_mm256_loadu_ps(quads.m_angle + i), perDegree));
		ParSinCos8(radians + i, sines + i, cosines + i);
	}
	const float right[3] = {quads.m_right.x, quads.m_right.y, quads.m_right.z};
	const float up[3] = {quads.m_up.x, quads.m_up.y, quads.m_up.z};
	const float axis[3] = {quads.m_axis.x, quads.m_axis.y, quads.m_axis.z};
	const float axisXRight[3] = {quads.m_axisXRight.x, quads.m_axisXRight.y, quads.m_axisXRight.z};
	const float axisXUp[3] = {quads.m_axisXUp.x, quads.m_axisXUp.y, quads.m_axisXUp.z};
	const __m256 one = _mm256_set1_ps(1.0f), zero = _mm256_setzero_ps();
	for (int32_t i = 0; i < count; i += 8) {
		const __m256 c = _mm256_load_ps(cosines + i), s = _mm256_load_ps(sines + i);
		const __m256 turned = _mm256_cmp_ps(_mm256_loadu_ps(quads.m_angle + i), zero, _CMP_NEQ_UQ);
		const __m256 dRight = _mm256_mul_ps(_mm256_set1_ps(quads.m_axisRight), _mm256_sub_ps(one, c));
		const __m256 dUp = _mm256_mul_ps(_mm256_set1_ps(quads.m_axisUp), _mm256_sub_ps(one, c));
		const __m256 scale = _mm256_set1_ps(quads.m_scale);
		const __m256 sizeW = _mm256_mul_ps(_mm256_loadu_ps(quads.m_width + i), scale);
		const __m256 sizeH = _mm256_mul_ps(_mm256_loadu_ps(quads.m_height + i), scale);
		__m256 w[3];
		for (int a = 0; a < 3; ++a) {
			const __m256 k = _mm256_set1_ps(axis[a]);
			const __m256 rc = _mm256_mul_ps(_mm256_set1_ps(right[a]), c);
			const __m256 uc = _mm256_mul_ps(_mm256_set1_ps(up[a]), c);
			const __m256 r = _mm256_add_ps(_mm256_add_ps(rc, _mm256_mul_ps(_mm256_set1_ps(axisXRight[a]), s)),
										   _mm256_mul_ps(k, dRight));
			const __m256 u =
				_mm256_add_ps(_mm256_add_ps(uc, _mm256_mul_ps(_mm256_set1_ps(axisXUp[a]), s)), _mm256_mul_ps(k, dUp));
			w[a] = _mm256_mul_ps(_mm256_blendv_ps(_mm256_set1_ps(right[a]), r, turned), sizeW);
			_mm256_storeu_ps(width[a] + i, w[a]);
			_mm256_storeu_ps(height[a] + i, _mm256_mul_ps(_mm256_blendv_ps(_mm256_set1_ps(up[a]), u, turned), sizeH));
		}
		const __m256 l2 = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(w[0], w[0]), _mm256_mul_ps(w[1], w[1])),
										_mm256_mul_ps(w[2], w[2]));
		const __m256 inverse = _mm256_div_ps(one, _mm256_sqrt_ps(l2));
		const __m256 nonZero = _mm256_cmp_ps(l2, zero, _CMP_NEQ_UQ);
		__m256i word = _mm256_setzero_si256();
		for (int a = 0; a < 3; ++a) {
			const __m256 t = _mm256_and_ps(nonZero, _mm256_mul_ps(w[a], inverse));
			const __m256 v = _mm256_mul_ps(_mm256_add_ps(t, one), _mm256_set1_ps(127.5f));
			const __m256 inRange = _mm256_min_ps(v, _mm256_set1_ps(255.0f));
			const __m256i e = _mm256_cvttps_epi32(_mm256_and_ps(_mm256_cmp_ps(v, zero, _CMP_GE_OQ), inRange));
			const __m256i b = _mm256_and_si256(_mm256_sub_epi32(e, _mm256_set1_epi32(128)), _mm256_set1_epi32(0xFF));
			word = _mm256_or_si256(word, _mm256_slli_epi32(b, 8 * a));
		}
		_mm256_storeu_si256(reinterpret_cast<__m256i*>(tangentWords + i), word);
	}
}

// Values i and i + 1, each in a half.
PAR_AVX2 inline __m256 ParPairOf(const float* values, int32_t i)
{
	const __m128 two = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(values + i)));
	return _mm256_permutevar8x32_ps(_mm256_castps128_ps256(two), _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1));
}

// Two quads at a time: quad i in the low halves, i + 1 in the high ones.
PAR_AVX2 void ParWriteFacingQuadsAvx2(ParticleQuadVertex* out, const ParticleFacingQuads& quads, int32_t count,
									  const ParticleQuadParams& params)
{
	constexpr int32_t kCapacity = ParticleFacingQuads::kCapacity;
	alignas(32) float width[3][kCapacity], height[3][kCapacity];
	alignas(32) uint32_t tangentWords[kCapacity];
	ParTurnAxesAvx2(quads, count, width, height, tangentWords);

	const uint32_t normal = ParFacingNormal(params);
	const ParColorTables& colors = ColorTables();
	__m256 centre[3], scale[3];
	for (int a = 0; a < 3; ++a) {
		centre[a] = _mm256_set1_ps(params.m_centre[a]);
		scale[a] = _mm256_set1_ps(params.m_scale[a]);
	}
	ParCornerTracker tracker;
	const auto words = [&](const Particles::Particle& particle, int32_t i, uint64_t& nc, uint32_t& tangent) {
		ParFacingWords(colors, normal, particle, tangentWords[i], nc, tangent);
	};

	// The pair's corners; both halves alike while they are.
	__m256 s = _mm256_setzero_ps(), t = _mm256_setzero_ps();
	__m256i uv = _mm256_setzero_si256();
	bool alike = false;
	int32_t i = 0;
	for (; i + 2 <= count; i += 2) {
		const Particles::Particle& a = *quads.m_particles[i];
		const Particles::Particle& b = *quads.m_particles[i + 1];
		const bool firstNew = tracker.Next(quads, i);
		const ParQuadCorners first = tracker.corners;
		const bool secondNew = tracker.Next(quads, i + 1);
		if (firstNew || secondNew || !alike) {
			const ParQuadCorners& corners = tracker.corners;
			s = _mm256_set_m128(corners.s, first.s);
			t = _mm256_set_m128(corners.t, first.t);
			uv = _mm256_set_m128i(corners.uv, first.uv);
			alike = !secondNew;
		}
		// Positions lead the records: x, y, z, then the velocity's x.
		const auto record = [](const Particles::Particle& p) {
			return reinterpret_cast<const float*>(static_cast<const void*>(&p));
		};
		const __m256 position = _mm256_set_m128(_mm_loadu_ps(record(b)), _mm_loadu_ps(record(a)));
		__m256i q[3];
		for (int axis = 0; axis < 3; ++axis) {
			const __m256 p = _mm256_permutevar_ps(position, _mm256_set1_epi32(axis));
			// p + w s - h t, as ParAdd groups it.
			const __m256 along = _mm256_add_ps(p, _mm256_mul_ps(ParPairOf(width[axis], i), s));
			const __m256 corner = _mm256_sub_ps(along, _mm256_mul_ps(ParPairOf(height[axis], i), t));
			const __m256 v = _mm256_mul_ps(_mm256_sub_ps(corner, centre[axis]), scale[axis]);
			const __m256 floor = _mm256_max_ps(v, _mm256_set1_ps(-32768.0f));
			q[axis] = _mm256_cvttps_epi32(_mm256_min_ps(floor, _mm256_set1_ps(32767.0f)));
		}
		const __m256i xy = _mm256_blend_epi16(q[0], _mm256_slli_epi32(q[1], 16), 0xAA);
		const __m256i z = _mm256_blend_epi16(q[2], _mm256_setzero_si256(), 0xAA);
		uint64_t ncA, ncB;
		uint32_t tangentA, tangentB;
		words(a, i, ncA, tangentA);
		words(b, i + 1, ncB, tangentB);
		const __m256i nc = _mm256_set_epi64x(int64_t(ncB), int64_t(ncB), int64_t(ncA), int64_t(ncA));
		const __m256i tangent = _mm256_set_m128i(_mm_set1_epi32(int32_t(tangentB)), _mm_set1_epi32(int32_t(tangentA)));
		// Per half as ParWriteQuad interleaves, then the halves in order.
		const __m256i pos01 = _mm256_unpacklo_epi32(xy, z), pos23 = _mm256_unpackhi_epi32(xy, z);
		const __m256i uvt01 = _mm256_unpacklo_epi32(uv, tangent), uvt23 = _mm256_unpackhi_epi32(uv, tangent);
		const __m256i r0 = _mm256_unpacklo_epi64(pos01, nc), r1 = _mm256_blend_epi32(pos01, uvt01, 0x33),
					  r2 = _mm256_unpackhi_epi64(nc, uvt01), r3 = _mm256_unpacklo_epi64(pos23, nc),
					  r4 = _mm256_blend_epi32(pos23, uvt23, 0x33), r5 = _mm256_unpackhi_epi64(nc, uvt23);
		__m256i* to = reinterpret_cast<__m256i*>(out + i * 4);
		_mm256_storeu_si256(to + 0, _mm256_permute2x128_si256(r0, r1, 0x20));
		_mm256_storeu_si256(to + 1, _mm256_permute2x128_si256(r2, r3, 0x20));
		_mm256_storeu_si256(to + 2, _mm256_permute2x128_si256(r4, r5, 0x20));
		_mm256_storeu_si256(to + 3, _mm256_permute2x128_si256(r0, r1, 0x31));
		_mm256_storeu_si256(to + 4, _mm256_permute2x128_si256(r2, r3, 0x31));
		_mm256_storeu_si256(to + 5, _mm256_permute2x128_si256(r4, r5, 0x31));
	}
	if (i < count) {
		const Particles::Particle& particle = *quads.m_particles[i];
		float position[3];
		std::memcpy(position, particle.m_pos, sizeof position);
		const float w[3] = {width[0][i], width[1][i], width[2][i]};
		const float h[3] = {height[0][i], height[1][i], height[2][i]};
		uint64_t nc;
		uint32_t tangent;
		words(particle, i, nc, tangent);
		tracker.Next(quads, i);
		ParWriteQuad(out + i * 4, tracker.corners, position, w, h, ParBoxLanes(params), uint32_t(nc),
					 uint32_t(nc >> 32), tangent);
	}
}

// --- The AVX-512 path ---------------------------------------------------------------------------
//
// Processors with AVX-512 (F, BW, DQ, VL and VBMI) besides AVX2, FMA and
// BMI2 turn sixteen particles at a time and write four quads at a time, one
// corner of each a 128-bit quarter. Every lane computes what the AVX2 lanes
// compute, so all paths write the same bytes.

#define PAR_AVX512 [[gnu::target("avx2,fma,avx512f,avx512bw,avx512dq,avx512vl,avx512vbmi")]]

// GCC's AVX-512 intrinsics start many results from a self-initialised
// "undefined" vector, which the uninitialised-use warnings take for a fault.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

// ParSinCos4 for eight angles, without the quadrant's signs: both
// polynomials are odd or even in the reduced angle and never zero, so the
// signs ParSinCos4 puts in their inputs come out as the results' signs.
PAR_AVX512 [[gnu::always_inline]] inline void ParSinCos8Wide(__m256 y, __m256& sine, __m256& cosine, __m256i& n)
{
	using K = ParSinCosConstants;
	const __m512d halfPiInverse = _mm512_set1_pd(K::halfPiInverse), halfPi = _mm512_set1_pd(K::halfPi);
	const __m512d c0 = _mm512_set1_pd(K::c0), c1 = _mm512_set1_pd(K::c1), c2 = _mm512_set1_pd(K::c2),
				  c3 = _mm512_set1_pd(K::c3), c4 = _mm512_set1_pd(K::c4);
	const __m512d s1 = _mm512_set1_pd(K::s1), s2 = _mm512_set1_pd(K::s2), s3 = _mm512_set1_pd(K::s3);
	const __m512d x = _mm512_cvtps_pd(y);
	n = _mm256_srai_epi32(
		_mm256_add_epi32(_mm512_cvttpd_epi32(_mm512_mul_pd(x, halfPiInverse)), _mm256_set1_epi32(0x800000)), 24);
	const __m512d r = _mm512_fnmadd_pd(_mm512_cvtepi32_pd(n), halfPi, x);
	const __m512d x2 = _mm512_mul_pd(r, r);
	const __m512d x3 = _mm512_mul_pd(x2, r), x4 = _mm512_mul_pd(x2, x2);
	const __m512d x5 = _mm512_mul_pd(x2, x3), x6 = _mm512_mul_pd(x2, x4);
	const __m512d sineHigh = _mm512_fmadd_pd(x2, s3, s2);
	const __m512d cosineHigh = _mm512_fmadd_pd(x2, c4, c3);
	const __m512d cosineLow = _mm512_fmadd_pd(x2, c1, c0);
	sine = _mm512_cvtpd_ps(_mm512_fmadd_pd(sineHigh, x5, _mm512_fmadd_pd(x3, s1, r)));
	cosine = _mm512_cvtpd_ps(_mm512_fmadd_pd(cosineHigh, x6, _mm512_fmadd_pd(x4, c2, cosineLow)));
}

// ParSinCos8 for sixteen angles.
PAR_AVX512 [[gnu::always_inline]] inline void ParSinCos16(const float* angles, float* sines, float* cosines)
{
	const __m512 y = _mm512_loadu_ps(angles);
	__m256 sineLow, cosineLow, sineHigh, cosineHigh;
	__m256i nLow, nHigh;
	ParSinCos8Wide(_mm512_castps512_ps256(y), sineLow, cosineLow, nLow);
	ParSinCos8Wide(_mm512_extractf32x8_ps(y, 1), sineHigh, cosineHigh, nHigh);
	// The sine is negative in quadrants 1 and 2, the cosine in 2 and 3.
	const __m512i n = _mm512_inserti32x8(_mm512_castsi256_si512(nLow), nHigh, 1);
	const __m512i half = _mm512_srli_epi32(n, 1);
	const __m512i sineSign = _mm512_slli_epi32(_mm512_xor_si512(n, half), 31);
	const __m512i cosineSign = _mm512_slli_epi32(half, 31);
	const __m512i sineBits = _mm512_castps_si512(_mm512_insertf32x8(_mm512_castps256_ps512(sineLow), sineHigh, 1));
	const __m512i cosineBits =
		_mm512_castps_si512(_mm512_insertf32x8(_mm512_castps256_ps512(cosineLow), cosineHigh, 1));
	const __m512 sf = _mm512_castsi512_ps(_mm512_xor_si512(sineBits, sineSign));
	const __m512 cf = _mm512_castsi512_ps(_mm512_xor_si512(cosineBits, cosineSign));
	const __mmask16 odd = _mm512_test_epi32_mask(n, _mm512_set1_epi32(1));
	const __m512i bits = _mm512_and_si512(_mm512_castps_si512(y), _mm512_set1_epi32(0x7FFFFFFF));
	const __mmask16 tiny = _mm512_cmplt_epi32_mask(bits, _mm512_set1_epi32(0x39800000));
	_mm512_storeu_ps(sines, _mm512_mask_blend_ps(tiny, _mm512_mask_blend_ps(odd, sf, cf), y));
	_mm512_storeu_ps(cosines, _mm512_mask_blend_ps(tiny, _mm512_mask_blend_ps(odd, cf, sf), _mm512_set1_ps(1.0f)));
	const int large = _mm512_cmpgt_epi32_mask(bits, _mm512_set1_epi32(0x42EFFFFF));
	if (large)
		ParSinCosLanes(large, angles, sines, cosines);
}

PAR_AVX512 bool ParSinCos16MatchesLibrary()
{
	const float angles[16] = {0.3f,  1.1f,  2.5f, -3.9f,  5.2f, -0.7f, 47.3f,  119.1f,
							  -0.1f, 3.14f, 7.9f, -11.2f, 0.8f, 60.6f, -99.4f, 0.0002f};
	float sines[16], cosines[16];
	ParSinCos16(angles, sines, cosines);
	for (int i = 0; i < 16; ++i) {
		float s, c;
		sincosf(angles[i], &s, &c);
		if (std::bit_cast<uint32_t>(s) != std::bit_cast<uint32_t>(sines[i]) ||
			std::bit_cast<uint32_t>(c) != std::bit_cast<uint32_t>(cosines[i]))
			return false;
	}
	return true;
}

// ParTurnAxesAvx2, sixteen at a time.
PAR_AVX512 void ParTurnAxesAvx512(const ParticleFacingQuads& quads, int32_t count,
								  float (*width)[ParticleFacingQuads::kCapacity],
								  float (*height)[ParticleFacingQuads::kCapacity], uint32_t* tangentWords)
{
	alignas(64) float radians[ParticleFacingQuads::kCapacity], cosines[ParticleFacingQuads::kCapacity],
		sines[ParticleFacingQuads::kCapacity];
	const __m512 perDegree = _mm512_set1_ps(ParticleFacingQuads::kRadiansPerDegree);
	for (int32_t i = 0; i < count; i += 16) {
		_mm512_store_ps(radians + i, _mm512_mul_ps(_mm512_loadu_ps(quads.m_angle + i), perDegree));
		ParSinCos16(radians + i, sines + i, cosines + i);
	}
	const float right[3] = {quads.m_right.x, quads.m_right.y, quads.m_right.z};
	const float up[3] = {quads.m_up.x, quads.m_up.y, quads.m_up.z};
	const float axis[3] = {quads.m_axis.x, quads.m_axis.y, quads.m_axis.z};
	const float axisXRight[3] = {quads.m_axisXRight.x, quads.m_axisXRight.y, quads.m_axisXRight.z};
	const float axisXUp[3] = {quads.m_axisXUp.x, quads.m_axisXUp.y, quads.m_axisXUp.z};
	const __m512 one = _mm512_set1_ps(1.0f), zero = _mm512_setzero_ps();
	for (int32_t i = 0; i < count; i += 16) {
		const __m512 c = _mm512_load_ps(cosines + i), s = _mm512_load_ps(sines + i);
		const __mmask16 turned = _mm512_cmp_ps_mask(_mm512_loadu_ps(quads.m_angle + i), zero, _CMP_NEQ_UQ);
		const __m512 dRight = _mm512_mul_ps(_mm512_set1_ps(quads.m_axisRight), _mm512_sub_ps(one, c));
		const __m512 dUp = _mm512_mul_ps(_mm512_set1_ps(quads.m_axisUp), _mm512_sub_ps(one, c));
		const __m512 scale = _mm512_set1_ps(quads.m_scale);
		const __m512 sizeW = _mm512_mul_ps(_mm512_loadu_ps(quads.m_width + i), scale);
		const __m512 sizeH = _mm512_mul_ps(_mm512_loadu_ps(quads.m_height + i), scale);
		__m512 w[3];
		for (int a = 0; a < 3; ++a) {
			const __m512 k = _mm512_set1_ps(axis[a]);
			const __m512 rc = _mm512_mul_ps(_mm512_set1_ps(right[a]), c);
			const __m512 uc = _mm512_mul_ps(_mm512_set1_ps(up[a]), c);
			const __m512 r = _mm512_add_ps(_mm512_add_ps(rc, _mm512_mul_ps(_mm512_set1_ps(axisXRight[a]), s)),
										   _mm512_mul_ps(k, dRight));
			const __m512 u =
				_mm512_add_ps(_mm512_add_ps(uc, _mm512_mul_ps(_mm512_set1_ps(axisXUp[a]), s)), _mm512_mul_ps(k, dUp));
			w[a] = _mm512_mul_ps(_mm512_mask_blend_ps(turned, _mm512_set1_ps(right[a]), r), sizeW);
			_mm512_store_ps(width[a] + i, w[a]);
			const __m512 h = _mm512_mask_blend_ps(turned, _mm512_set1_ps(up[a]), u);
			_mm512_store_ps(height[a] + i, _mm512_mul_ps(h, sizeH));
		}
		const __m512 l2 = _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(w[0], w[0]), _mm512_mul_ps(w[1], w[1])),
										_mm512_mul_ps(w[2], w[2]));
		const __m512 inverse = _mm512_div_ps(one, _mm512_sqrt_ps(l2));
		const __mmask16 nonZero = _mm512_cmp_ps_mask(l2, zero, _CMP_NEQ_UQ);
		__m512i e[3];
		for (int a = 0; a < 3; ++a) {
			const __m512 t = _mm512_maskz_mul_ps(nonZero, w[a], inverse);
			const __m512 v = _mm512_mul_ps(_mm512_add_ps(t, one), _mm512_set1_ps(127.5f));
			// Into [0, 255], not a number to 0: each takes its second
			// operand for NaN.
			e[a] = _mm512_cvttps_epi32(_mm512_max_ps(_mm512_min_ps(_mm512_set1_ps(255.0f), v), zero));
		}
		// The three or'd (0xFE); e - 128 as a byte is e ^ 0x80.
		const __m512i word =
			_mm512_ternarylogic_epi32(e[0], _mm512_slli_epi32(e[1], 8), _mm512_slli_epi32(e[2], 16), 0xFE);
		_mm512_store_si512(tangentWords + i, _mm512_xor_si512(word, _mm512_set1_epi32(0x808080)));
	}
}

// Per lane, whether it differs from the one before it (lane 0: from the
// last lane of last).
PAR_AVX512 inline unsigned ParDiffersFromLast(__m512i values, __m512i last)
{
	return _mm512_cmpneq_epi32_mask(values, _mm512_alignr_epi32(values, last, 15));
}

// ParColor's look-ups, sixty-four channels at a time. A channel is a bf16:
// its seven mantissa bits index the 128 bytes of its exponent's row, one
// two-register byte permutation. Every positive exponent below the first row
// gives 0; from 1 up to the largest finite value, and at infinity, 255;
// negative values and NaN 0. ParHasAvx512 checks every value against the
// tables.
struct ParColorRows {
	static constexpr int32_t kLast = 0x7E; // [1, 2) is 255 throughout
	static constexpr int32_t kMaxRows = 32;
	int32_t gammaFirst = kLast + 1, linearFirst = kLast + 1;
	alignas(64) uint8_t gamma[kMaxRows][128];
	alignas(64) uint8_t linear[kMaxRows][128];

	ParColorRows()
	{
		const ParColorTables& t = ColorTables();
		const auto first = [](const uint8_t* table) {
			int32_t bits = 0;
			while (bits < (kLast + 1) << 7 && table[bits] == 0)
				++bits;
			return std::max(bits >> 7, kLast + 1 - kMaxRows);
		};
		gammaFirst = first(t.gamma);
		linearFirst = first(t.linear);
		for (int32_t e = 0; e < kMaxRows; ++e)
			for (int32_t m = 0; m < 128; ++m) {
				gamma[e][m] = t.gamma[std::min((gammaFirst + e) << 7 | m, 0xFFFF)];
				linear[e][m] = t.linear[std::min((linearFirst + e) << 7 | m, 0xFFFF)];
			}
	}
};

const ParColorRows& ColorRows()
{
	static const ParColorRows rows;
	return rows;
}

// The lanes of out with exponent e for e in [max(first, lowest), kLast]
// looked up in the rows of table from first on.
PAR_AVX512 [[gnu::always_inline]] inline __m512i ParColorRowsLookUp(__m512i out, const uint8_t (*table)[128],
																   int32_t first, int32_t lowest, __mmask64 lanes,
																   __m512i exponent, __m512i index)
{
	for (int32_t e = std::max(first, lowest); e <= ParColorRows::kLast; ++e) {
		const uint8_t* row = table[e - first];
		const __mmask64 hit = _mm512_mask_cmpeq_epi8_mask(lanes, exponent, _mm512_set1_epi8(char(e)));
		const __m512i looked = _mm512_permutex2var_epi8(_mm512_load_si512(row), index, _mm512_load_si512(row + 64));
		out = _mm512_mask_mov_epi8(out, hit, looked);
	}
	return out;
}

// The bytes of 64 channels (those of eight records in each of c0 and c1) in
// their order: alpha (every fourth) from the linear rows, the rest gamma.
PAR_AVX512 inline __m512i ParColorBytes64(const ParColorRows& rows, __m512i c0, __m512i c1)
{
	// The low byte: the exponent's lowest bit, then the mantissa (the index).
	const __m512i index =
		_mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvtepi16_epi8(c0)), _mm512_cvtepi16_epi8(c1), 1);
	// The exponent, 0xFF with the sign set.
	const __m512i exponent = _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvtusepi16_epi8(_mm512_srli_epi16(c0, 7))),
												_mm512_cvtusepi16_epi8(_mm512_srli_epi16(c1, 7)), 1);
	constexpr uint64_t kAlpha = 0x8888888888888888ull;
	// Infinity; on the gamma curve minus infinity too. Channel k is byte k.
	const __m512i magnitude = _mm512_set1_epi16(0x7FFF), inf = _mm512_set1_epi16(0x7F80);
	const uint64_t infinite = _cvtmask32_u32(_mm512_cmpeq_epi16_mask(_mm512_and_si512(c0, magnitude), inf)) |
							  uint64_t(_cvtmask32_u32(_mm512_cmpeq_epi16_mask(_mm512_and_si512(c1, magnitude), inf))) << 32;
	const uint64_t positive = _cvtmask32_u32(_mm512_cmpeq_epi16_mask(c0, inf)) |
							  uint64_t(_cvtmask32_u32(_mm512_cmpeq_epi16_mask(c1, inf))) << 32;
	const __mmask64 bright = _mm512_cmpgt_epu8_mask(exponent, _mm512_set1_epi8(ParColorRows::kLast)) &
							 _mm512_cmpneq_epi8_mask(exponent, _mm512_set1_epi8(char(0xFF)));
	const __m512i out = _mm512_maskz_mov_epi8(bright | _cvtu64_mask64((infinite & ~kAlpha) | positive),
											  _mm512_set1_epi8(char(0xFF)));
	// Only the rows from the lowest exponent with one on: channels mostly
	// span a few exponents.
	const int32_t first = std::min(rows.gammaFirst, rows.linearFirst);
	const __m512i rowed = _mm512_mask_mov_epi8(
		exponent, _mm512_cmplt_epu8_mask(exponent, _mm512_set1_epi8(char(first))), _mm512_set1_epi8(char(0xFF)));
	const __m256i half = _mm256_min_epu8(_mm512_castsi512_si256(rowed), _mm512_extracti64x4_epi64(rowed, 1));
	const __m128i quarter = _mm_min_epu8(_mm256_castsi256_si128(half), _mm256_extracti128_si256(half, 1));
	const __m128i pairs = _mm_min_epu8(quarter, _mm_srli_epi16(quarter, 8)); // in the even bytes
	const int32_t lowest = _mm_extract_epi16(_mm_minpos_epu16(_mm_and_si128(pairs, _mm_set1_epi16(0xFF))), 0);
	return ParColorRowsLookUp(ParColorRowsLookUp(out, rows.gamma, rows.gammaFirst, lowest, ~kAlpha, exponent, index),
							  rows.linear, rows.linearFirst, lowest, kAlpha, exponent, index);
}

// ParColor of sixteen records' channels (eight in each of c0 and c1).
PAR_AVX512 inline __m512i ParColorWords16(const ParColorRows& rows, __m512i c0, __m512i c1)
{
	// Red, green, blue, alpha to 0xAARRGGBB.
	const __m512i order = _mm512_set4_epi32(0x0F0C0D0E, 0x0B08090A, 0x07040506, 0x03000102);
	return _mm512_shuffle_epi8(ParColorBytes64(rows, c0, c1), order);
}

// Whether ParColorBytes64 gives every channel value the tables' byte, in
// each of the four channels.
PAR_AVX512 bool ParColorRowsMatchTables()
{
	const ParColorTables& t = ColorTables();
	const ParColorRows& rows = ColorRows();
	alignas(64) uint16_t in[64];
	alignas(64) uint8_t out[64];
	for (uint32_t base = 0; base < 65536; base += 64)
		for (uint32_t turn = 0; turn < 4; ++turn) {
			for (uint32_t k = 0; k < 64; ++k)
				in[k] = uint16_t(base + (k + turn) % 64);
			_mm512_store_si512(out, ParColorBytes64(rows, _mm512_load_si512(in), _mm512_load_si512(in + 32)));
			for (uint32_t k = 0; k < 64; ++k)
				if (out[k] != (k % 4 == 3 ? t.linear[in[k]] : t.gamma[in[k]]))
					return false;
		}
	return true;
}

std::atomic<bool> g_parAvx512Allowed{true};

// Only where the AVX2 path may run.
bool ParHasAvx512()
{
	static const bool has = [] {
		if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma") || !__builtin_cpu_supports("bmi2") ||
			!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512bw") ||
			!__builtin_cpu_supports("avx512dq") || !__builtin_cpu_supports("avx512vl") ||
			!__builtin_cpu_supports("avx512vbmi"))
			return false;
		return ParSinCos16MatchesLibrary() && ParColorRowsMatchTables();
	}();
	return has && g_parAvx512Allowed.load(std::memory_order_relaxed) && ParHasAvx2();
}

// Where the quad loop's words go. It holds four quads with corner k of quad
// j in lane 4k + j, so that each quad's values fill a quarter by a plain
// broadcast; the vertices go out quad by quad, six registers for the four.
// Register m is one two-source permutation of the xy and z pairs of its
// half (quads 0 and 1 as unpacklo gives them, 2 and 3 as unpackhi does)
// and of the words the quads share: their lows, colours and tangents, then
// the uv of each corner. Where the quads' corners differ the uv words are
// then taken from each lane's own (uvLanes, at uvMask).
struct ParQuadOrder {
	alignas(64) int32_t words[6][16] = {};
	alignas(64) int32_t uvLanes[6][16] = {};
	uint16_t uvMask[6] = {};

	constexpr ParQuadOrder()
	{
		for (int32_t m = 0; m < 6; ++m)
			for (int32_t s = 0; s < 16; ++s) {
				// Word s of register m: field f of corner k of quad j.
				const int32_t half = m / 3, d = 16 * m + s - 48 * half, v = d / 6, f = d % 6;
				const int32_t jl = v / 4, j = 2 * half + jl, k = v % 4;
				// xy, z, low, colour, uv, tangent.
				const int32_t from[6] = {4 * k + 2 * jl, 4 * k + 2 * jl + 1, 16 + j, 20 + j, 28 + k, 24 + j};
				words[m][s] = from[f];
				if (f == 4) {
					uvLanes[m][s] = 4 * k + j;
					uvMask[m] = uint16_t(uvMask[m] | 1u << s);
				}
			}
	}
};
constexpr ParQuadOrder kParQuadOrder;

// Four quads at a time: corner k of quad i + j in lane 4k + j.
PAR_AVX512 void ParWriteFacingQuadsAvx512(ParticleQuadVertex* out, const ParticleFacingQuads& quads, int32_t count,
										  const ParticleQuadParams& params)
{
	constexpr int32_t kCapacity = ParticleFacingQuads::kCapacity;
	alignas(64) float width[3][kCapacity], height[3][kCapacity];
	alignas(64) uint32_t tangentWords[kCapacity];
	ParTurnAxesAvx512(quads, count, width, height, tangentWords);

	// The records' colour channels, bytes and positions come by column with
	// the batch; they are made into words sixteen at a time.
	const uint32_t normal = ParFacingNormal(params);
	// Per four quads: their lows, colours and tangents (the last quarter
	// takes the uv in the loop).
	alignas(64) uint32_t shared[kCapacity / 4][16];
	alignas(64) uint32_t frames[kCapacity];
	const ParColorRows& rows = ColorRows();
	for (int32_t b = 0; b < count; b += 16) {
		const __m512i color = ParColorWords16(rows, _mm512_load_si512(quads.m_channels + b),
											  _mm512_load_si512(quads.m_channels + b + 8));
		const __m512i both = _mm512_load_si512(quads.m_bytes + b);
		const __m512i byte = _mm512_xor_si512(both, _mm512_set1_epi32(0x8080));
		// As ParFacingWords builds them.
		const __m512i tangent =
			_mm512_or_si512(_mm512_load_si512(tangentWords + b), _mm512_slli_epi32(byte, 24));
		const __m512i alphaTest = _mm512_slli_epi32(_mm512_and_si512(byte, _mm512_set1_epi32(0xFF00)), 16);
		const __m512i low = _mm512_or_si512(_mm512_set1_epi32(int32_t(normal)), alphaTest);
		_mm512_store_si512(frames + b, _mm512_srli_epi32(both, 16));
		// Quarter g of low, colour and tangent side by side.
		const __m512i lowColor01 = _mm512_shuffle_i32x4(low, color, _MM_SHUFFLE(1, 0, 1, 0));
		const __m512i lowColor23 = _mm512_shuffle_i32x4(low, color, _MM_SHUFFLE(3, 2, 3, 2));
		_mm512_store_si512(shared[b / 4 + 0], _mm512_shuffle_i32x4(lowColor01, tangent, _MM_SHUFFLE(0, 0, 2, 0)));
		_mm512_store_si512(shared[b / 4 + 1], _mm512_shuffle_i32x4(lowColor01, tangent, _MM_SHUFFLE(1, 1, 3, 1)));
		_mm512_store_si512(shared[b / 4 + 2], _mm512_shuffle_i32x4(lowColor23, tangent, _MM_SHUFFLE(2, 2, 2, 0)));
		_mm512_store_si512(shared[b / 4 + 3], _mm512_shuffle_i32x4(lowColor23, tangent, _MM_SHUFFLE(3, 3, 3, 1)));
	}
	const auto& position = quads.m_position;
	// Bit i: particle i's outline, frame or cell differs from particle
	// i - 1's (equal bits make equal corners). Bits past the count, from
	// lanes the batch has not filled, are never read.
	uint64_t changed = 1;
	{
		__m512i lastFrames = _mm512_setzero_si512(), lastWidths = lastFrames, lastHeights = lastFrames,
				lastOutlines = lastFrames;
		for (int32_t b = 0; b < count; b += 16) {
			const __m512i f = _mm512_load_si512(frames + b);
			const __m512i w = _mm512_loadu_si512(quads.m_cellWidth + b), h = _mm512_loadu_si512(quads.m_cellHeight + b);
			const __m512i low = _mm512_loadu_si512(quads.m_outlines + b),
						  high = _mm512_loadu_si512(quads.m_outlines + b + 8);
			const unsigned outlines =
				unsigned(_mm512_cmpneq_epi64_mask(low, _mm512_alignr_epi64(low, lastOutlines, 7))) |
				unsigned(_mm512_cmpneq_epi64_mask(high, _mm512_alignr_epi64(high, low, 7))) << 8;
			const unsigned differ = ParDiffersFromLast(f, lastFrames) | ParDiffersFromLast(w, lastWidths) |
									ParDiffersFromLast(h, lastHeights) | outlines;
			changed |= uint64_t(differ) << b;
			lastFrames = f;
			lastWidths = w;
			lastHeights = h;
			lastOutlines = high;
		}
	}
	const auto cornersOf = [&](int32_t i) {
		return ParCornersOf(quads.m_outlines[i], float(int8_t(frames[i] & 0xFF)), float(int8_t(frames[i] >> 8)),
							quads.m_cellWidth[i], quads.m_cellHeight[i]);
	};

	__m512 centre[3], scale[3];
	for (int a = 0; a < 3; ++a) {
		centre[a] = _mm512_set1_ps(params.m_centre[a]);
		scale[a] = _mm512_set1_ps(params.m_scale[a]);
	}
	// Value k of a corner vector in lanes 4k to 4k + 3.
	const __m512i spread = _mm512_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3);
	// The lanes' corners, and the last quad's; uvShared: its uv in the last
	// quarter. Mixed: the four quads' corners are not all alike.
	ParQuadCorners corners{};
	__m512 s = _mm512_setzero_ps(), t = _mm512_setzero_ps();
	__m512i uvLanes = _mm512_setzero_si512(), uvShared = uvLanes;
	bool mixed = false;
	const ParQuadOrder& order = kParQuadOrder;
	int32_t i = 0;
	for (; i + 4 <= count; i += 4) {
		const unsigned news = unsigned(changed >> i) & 15;
		if (news || mixed) {
			if (!(news & 1)) {
				// Every lane from the last quad's corners.
				s = _mm512_permutexvar_ps(spread, _mm512_castps128_ps512(corners.s));
				t = _mm512_permutexvar_ps(spread, _mm512_castps128_ps512(corners.t));
				uvLanes = _mm512_permutexvar_epi32(spread, _mm512_castsi128_si512(corners.uv));
			}
			for (int32_t j = 0; j < 4; ++j)
				if (news & (1u << j)) {
					// Quads j to 3 take the new corners.
					corners = cornersOf(i + j);
					const __mmask16 from = __mmask16(0x1111 * ((0xF << j) & 0xF));
					s = _mm512_mask_permutexvar_ps(s, from, spread, _mm512_castps128_ps512(corners.s));
					t = _mm512_mask_permutexvar_ps(t, from, spread, _mm512_castps128_ps512(corners.t));
					uvLanes = _mm512_mask_permutexvar_epi32(uvLanes, from, spread, _mm512_castsi128_si512(corners.uv));
				}
			uvShared = _mm512_broadcast_i32x4(corners.uv);
			mixed = (news & 14) != 0;
		}
		__m512i q[3];
		for (int axis = 0; axis < 3; ++axis) {
			const __m512 p = _mm512_broadcast_f32x4(_mm_load_ps(position[axis] + i));
			const __m512 w = _mm512_broadcast_f32x4(_mm_load_ps(width[axis] + i));
			const __m512 h = _mm512_broadcast_f32x4(_mm_load_ps(height[axis] + i));
			// p + w s - h t, as ParAdd groups it.
			const __m512 along = _mm512_add_ps(p, _mm512_mul_ps(w, s));
			const __m512 corner = _mm512_sub_ps(along, _mm512_mul_ps(h, t));
			const __m512 v = _mm512_mul_ps(_mm512_sub_ps(corner, centre[axis]), scale[axis]);
			const __m512 floor = _mm512_max_ps(v, _mm512_set1_ps(-32768.0f));
			q[axis] = _mm512_cvttps_epi32(_mm512_min_ps(floor, _mm512_set1_ps(32767.0f)));
		}
		const __m512i xy = _mm512_mask_blend_epi16(0xAAAAAAAA, q[0], _mm512_slli_epi32(q[1], 16));
		const __m512i z = _mm512_and_si512(q[2], _mm512_set1_epi32(0xFFFF));
		const __m512i halves[2] = {_mm512_unpacklo_epi32(xy, z), _mm512_unpackhi_epi32(xy, z)};
		const __m512i words = _mm512_mask_mov_epi32(_mm512_load_si512(shared[i / 4]), 0xF000, uvShared);
		__m512i* to = reinterpret_cast<__m512i*>(out + i * 4);
		if (!mixed) {
			for (int32_t m = 0; m < 6; ++m)
				_mm512_storeu_si512(
					to + m, _mm512_permutex2var_epi32(halves[m / 3], _mm512_load_si512(order.words[m]), words));
		} else {
			for (int32_t m = 0; m < 6; ++m) {
				const __m512i v =
					_mm512_permutex2var_epi32(halves[m / 3], _mm512_load_si512(order.words[m]), words);
				_mm512_storeu_si512(to + m, _mm512_mask_permutexvar_epi32(v, order.uvMask[m],
																		  _mm512_load_si512(order.uvLanes[m]), uvLanes));
			}
		}
	}
	const ParBoxLanes box(params);
	for (; i < count; ++i) {
		const float p[3] = {position[0][i], position[1][i], position[2][i]};
		const float w[3] = {width[0][i], width[1][i], width[2][i]};
		const float h[3] = {height[0][i], height[1][i], height[2][i]};
		if (changed & (uint64_t(1) << i))
			corners = cornersOf(i);
		const uint32_t* words = shared[i / 4];
		ParWriteQuad(out + i * 4, corners, p, w, h, box, words[i % 4], words[4 + i % 4], words[8 + i % 4]);
	}
}

#pragma GCC diagnostic pop

} // namespace

void AllowParticleVerticesAvx2(bool allow)
{
	g_parAvx2Allowed.store(allow, std::memory_order_relaxed);
}

void AllowParticleVerticesAvx512(bool allow)
{
	g_parAvx512Allowed.store(allow, std::memory_order_relaxed);
}

bool ParticleVerticesUseAvx512()
{
	return ParHasAvx512();
}

int16_t QuantiseParticleAxis(float p, float centre, float scale)
{
	const float q = (p - centre) * scale;
	return q >= -32768.0f ? (q <= 32767.0f ? int16_t(q) : int16_t(32767)) : int16_t(-32768);
}

uint32_t EncodeParticleColor(const uint16_t (&color)[4])
{
	return ParColor(ColorTables(), color);
}

void ParticleVertexWriter::WriteOutline(const Particles::Particle& particle, const MOR::Pointf& normal,
										const MOR::Pointf& width, const MOR::Pointf& height, const float* outline,
										int32_t floatCount, const ParticleQuadParams& params)
{
	const int32_t count = floatCount / 2;
	ParticleQuadVertex* out = Reserve<ParticleQuadVertex>(count);
	if (!out)
		return;
	const Particles::UnpackedVec3 pos(particle.m_pos);
	const MOR::Pointf position{pos.v[0], pos.v[1], pos.v[2]};
	const uint8_t o = particle.m_flags & 0x3C;
	int8_t n[3];
	if (o == 0) {
		n[0] = EncodeParticleNormal(params.m_viewAxis.x);
		n[1] = EncodeParticleNormal(params.m_viewAxis.y);
		n[2] = EncodeParticleNormal(params.m_viewAxis.z);
	} else if (o == 0x10) {
		n[0] = n[1] = -1;
		n[2] = 127;
	} else {
		n[0] = EncodeParticleNormal(normal.x);
		n[1] = EncodeParticleNormal(normal.y);
		n[2] = EncodeParticleNormal(normal.z);
	}
	const MOR::Pointf tangent = MOR::Normalize3f(width);
	const int8_t tx = EncodeParticleNormal(tangent.x), ty = EncodeParticleNormal(tangent.y),
				 tz = EncodeParticleNormal(tangent.z);
	const uint32_t color = EncodeParticleColor(particle.m_color);
	const int8_t alphaTest = int8_t(particle.m_dissolve[0] - 128);
	const int8_t emissive = int8_t(particle.m_emissive - 128);
	const float cw = params.m_cellWidth, ch = params.m_cellHeight;
	const float c = float(particle.m_frameX), r = float(particle.m_frameY);
	if (count == 4) {
		const float p[3] = {position.x, position.y, position.z};
		const float w[3] = {width.x, width.y, width.z}, h[3] = {height.x, height.y, height.z};
		ParWriteQuad(out, ParCornersOf(outline, c, r, cw, ch), p, w, h, ParBoxLanes(params),
					 ParWord(n[0], n[1], n[2], alphaTest), color, ParWord(tx, ty, tz, emissive));
		return;
	}
	for (int32_t i = 0; i < count; ++i) {
		const float x = outline[2 * i], y = outline[2 * i + 1];
		const float u = x < c * cw ? c * cw : std::min((c + 1) * cw, x);
		const float v = y < r * ch ? r * ch : std::min((r + 1) * ch, y);
		const float s = std::clamp(u / cw - c, 0.0f, 1.0f) - 0.5f;
		const float t = std::clamp(v / ch - r, 0.0f, 1.0f) - 0.5f;
		const MOR::Pointf corner = ParAdd(position, width, s, height, t);
		ParticleQuadVertex& vertex = out[i];
		vertex.m_pos[0] = QuantiseParticleAxis(corner.x, params.m_centre[0], params.m_scale[0]);
		vertex.m_pos[1] = QuantiseParticleAxis(corner.y, params.m_centre[1], params.m_scale[1]);
		vertex.m_pos[2] = QuantiseParticleAxis(corner.z, params.m_centre[2], params.m_scale[2]);
		vertex.m_pad = 0;
		vertex.m_normal[0] = n[0];
		vertex.m_normal[1] = n[1];
		vertex.m_normal[2] = n[2];
		vertex.m_alphaTest = alphaTest;
		vertex.m_color = color;
		vertex.m_uv[0] = ParUV(u);
		vertex.m_uv[1] = ParUV(v);
		vertex.m_tangent[0] = tx;
		vertex.m_tangent[1] = ty;
		vertex.m_tangent[2] = tz;
		vertex.m_emissive = emissive;
	}
}

void ParticleVertexWriter::WriteFacingQuads(ParticleFacingQuads& quads, const ParticleQuadParams& params)
{
	const int32_t count = quads.m_count;
	quads.m_count = 0;
	if (count == 0)
		return;
	if (ParHasAvx2()) {
		const bool wide = ParHasAvx512();
		// Each quad reserves its four vertices in turn: those that fit.
		const int32_t fit = std::min(count, std::max(m_capacity - m_position, 0) / 4);
		// Lanes past them turn nothing.
		for (int32_t i = fit; i % (wide ? 16 : 8); ++i) {
			quads.m_width[i] = quads.m_height[i] = quads.m_angle[i] = 0;
			quads.m_position[0][i] = quads.m_position[1][i] = quads.m_position[2][i] = 0;
			quads.m_channels[i] = 0;
			quads.m_bytes[i] = 0;
		}
		if (fit > 0)
			(wide ? ParWriteFacingQuadsAvx512 : ParWriteFacingQuadsAvx2)(Reserve<ParticleQuadVertex>(fit * 4), quads,
																		   fit, params);
		return;
	}
	// Lanes past the count turn nothing.
	for (int32_t i = count; i % 4; ++i) {
		quads.m_width[i] = quads.m_height[i] = quads.m_angle[i] = 0;
	}
	// The one call a particle makes, in a loop of its own.
	float cosines[ParticleFacingQuads::kCapacity], sines[ParticleFacingQuads::kCapacity];
	uint32_t turnedLanes[ParticleFacingQuads::kCapacity] = {};
	for (int32_t i = 0; i < count; ++i) {
		cosines[i] = 1;
		sines[i] = 0;
		if (quads.m_angle[i] != 0.0f) {
			turnedLanes[i] = ~0u;
			const float radians = quads.m_angle[i] * ParticleFacingQuads::kRadiansPerDegree;
			cosines[i] = std::cos(radians);
			sines[i] = std::sin(radians);
		}
	}
	for (int32_t i = count; i % 4; ++i)
		cosines[i] = sines[i] = 0;

	// The axes of four particles at a time: R and U turned (ParTurn with
	// the angle-free products taken once), scaled by the sizes, and the
	// width axis's encoded direction.
	float width[3][ParticleFacingQuads::kCapacity], height[3][ParticleFacingQuads::kCapacity];
	uint32_t tangentWords[ParticleFacingQuads::kCapacity];
	const float right[3] = {quads.m_right.x, quads.m_right.y, quads.m_right.z};
	const float up[3] = {quads.m_up.x, quads.m_up.y, quads.m_up.z};
	const float axis[3] = {quads.m_axis.x, quads.m_axis.y, quads.m_axis.z};
	const float axisXRight[3] = {quads.m_axisXRight.x, quads.m_axisXRight.y, quads.m_axisXRight.z};
	const float axisXUp[3] = {quads.m_axisXUp.x, quads.m_axisXUp.y, quads.m_axisXUp.z};
	for (int32_t i = 0; i < count; i += 4) {
		const __m128 c = _mm_loadu_ps(cosines + i), s = _mm_loadu_ps(sines + i);
		const __m128i turnedBits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(turnedLanes + i));
		const __m128 turned = _mm_castsi128_ps(turnedBits);
		const __m128 dRight = _mm_mul_ps(_mm_set1_ps(quads.m_axisRight), _mm_sub_ps(_mm_set1_ps(1.0f), c));
		const __m128 dUp = _mm_mul_ps(_mm_set1_ps(quads.m_axisUp), _mm_sub_ps(_mm_set1_ps(1.0f), c));
		const __m128 scale = _mm_set1_ps(quads.m_scale);
		const __m128 sizeW = _mm_mul_ps(_mm_loadu_ps(quads.m_width + i), scale);
		const __m128 sizeH = _mm_mul_ps(_mm_loadu_ps(quads.m_height + i), scale);
		__m128 w[3];
		for (int a = 0; a < 3; ++a) {
			const __m128 k = _mm_set1_ps(axis[a]);
			const __m128 r = _mm_add_ps(
				_mm_add_ps(_mm_mul_ps(_mm_set1_ps(right[a]), c), _mm_mul_ps(_mm_set1_ps(axisXRight[a]), s)),
				_mm_mul_ps(k, dRight));
			const __m128 u = _mm_add_ps(
				_mm_add_ps(_mm_mul_ps(_mm_set1_ps(up[a]), c), _mm_mul_ps(_mm_set1_ps(axisXUp[a]), s)),
				_mm_mul_ps(k, dUp));
			w[a] = _mm_mul_ps(ParSelect(turned, r, _mm_set1_ps(right[a])), sizeW);
			_mm_storeu_ps(width[a] + i, w[a]);
			_mm_storeu_ps(height[a] + i, _mm_mul_ps(ParSelect(turned, u, _mm_set1_ps(up[a])), sizeH));
		}
		// Normalize3f: zero for a zero length.
		const __m128 l2 =
			_mm_add_ps(_mm_add_ps(_mm_mul_ps(w[0], w[0]), _mm_mul_ps(w[1], w[1])), _mm_mul_ps(w[2], w[2]));
		const __m128 inverse = _mm_div_ps(_mm_set1_ps(1.0f), _mm_sqrt_ps(l2));
		const __m128 nonZero = _mm_cmpneq_ps(l2, _mm_setzero_ps());
		__m128i word = _mm_setzero_si128();
		for (int a = 0; a < 3; ++a) {
			const __m128 t = _mm_and_ps(nonZero, _mm_mul_ps(w[a], inverse));
			word = _mm_or_si128(word, _mm_slli_epi32(_mm_and_si128(ParNormalLanes(t), _mm_set1_epi32(0xFF)), 8 * a));
		}
		_mm_storeu_si128(reinterpret_cast<__m128i*>(tangentWords + i), word);
	}

	// Unoriented: the quads face the view axis.
	const uint32_t normal = ParWord(EncodeParticleNormal(params.m_viewAxis.x),
									EncodeParticleNormal(params.m_viewAxis.y),
									EncodeParticleNormal(params.m_viewAxis.z), 0);
	const ParColorTables& colors = ColorTables();
	const ParBoxLanes box(params);
	// Neighbours mostly share their outline and frame.
	ParQuadCorners corners{};
	const float* cornersOutline = nullptr;
	float cornersKey[4] = {};
	// Each quad reserves its four vertices in turn: those that fit.
	const int32_t fit = std::min(count, std::max(m_capacity - m_position, 0) / 4);
	ParticleQuadVertex* const first = Reserve<ParticleQuadVertex>(fit * 4);
	for (int32_t i = 0; i < fit; ++i) {
		ParticleQuadVertex* out = first + i * 4;
		const Particles::Particle& particle = *quads.m_particles[i];
		const float key[4] = {float(particle.m_frameX), float(particle.m_frameY), quads.m_cellWidth[i],
							  quads.m_cellHeight[i]};
		if (quads.m_outlines[i] != cornersOutline || key[0] != cornersKey[0] || key[1] != cornersKey[1] ||
			key[2] != cornersKey[2] || key[3] != cornersKey[3]) {
			cornersOutline = quads.m_outlines[i];
			std::memcpy(cornersKey, key, sizeof key);
			corners = ParCornersOf(cornersOutline, key[0], key[1], key[2], key[3]);
		}
		float position[3];
		std::memcpy(position, particle.m_pos, sizeof position);
		const float w[3] = {width[0][i], width[1][i], width[2][i]};
		const float h[3] = {height[0][i], height[1][i], height[2][i]};
		const uint32_t alphaTest = uint8_t(particle.m_dissolve[0] - 128), emissive = uint8_t(particle.m_emissive - 128);
		ParWriteQuad(out, corners, position, w, h, box, normal | alphaTest << 24, ParColor(colors, particle.m_color),
					 tangentWords[i] | emissive << 24);
	}
}

// --- Chunk uploaders ------------------------------------------------------------------------

ChunkUploader::~ChunkUploader()
{
	for (Chunk& chunk : m_chunks)
		if (chunk.pass && chunk.data)
			chunk.pass->EndUpload();
}

uint32_t ChunkUploader::TargetSize() const
{
	return m_target ? m_target->m_desc.m_extent[0] : 0;
}

void ChunkUploader::Arm(MOR::RCPtr<GFXResource> target)
{
	std::lock_guard lock(m_lock);
	m_target = std::move(target);
	m_chunkSize = kChunkSize;
	const uint32_t size = TargetSize();
	// Chunks of a frame that was never flushed are dropped unsent.
	for (Chunk& chunk : m_chunks)
		if (chunk.pass && chunk.data)
			chunk.pass->EndUpload();
	m_chunks.clear();
	m_chunks.resize((size_t(size) + m_chunkSize - 1) / m_chunkSize);
	m_used = 0;
}

uint8_t* ChunkUploader::GetChunk(uint32_t index)
{
	// The vector was sized at frame start: it never grows here, as other
	// uploads look chunks up in it without the lock.
	if (index >= m_chunks.size())
		return nullptr;
	Chunk& chunk = m_chunks[index];
	if (!chunk.pass) {
		RenderDevice* device = g_RenderDevice.load();
		if (!device || !device->m_graph)
			return nullptr;
		chunk.pass = static_cast<TUploadPass*>(device->m_graph->CreateUploadPass(kQueueGraphics));
	}
	if (!chunk.data && chunk.pass) {
		const uint32_t offset = index * m_chunkSize;
		const uint32_t size = std::min(m_chunkSize, TargetSize() - offset);
		void* pointer = nullptr;
		chunk.pass->BeginBufferUpload(m_target.get(), 0, offset, size, &pointer);
		chunk.data = static_cast<uint8_t*>(pointer);
	}
	return chunk.data;
}

int32_t ChunkUploader::Upload(const void* data, uint32_t bytes)
{
	uint32_t start, c;
	uint32_t size;
	{
		std::lock_guard lock(m_lock);
		start = m_used;
		size = TargetSize();
		c = start / m_chunkSize;
		if (size - start < bytes || !m_target) {
			if (MOR::LogDebug.m_enabled)
				MOR::LogDebug.PrintOnce("ChunkUploader: buffer overrun, skipping data");
			return -1;
		}
		// An empty upload touches no chunk: at a full target of whole chunks
		// it would name the one past the end.
		if (bytes == 0)
			return int32_t(start);
		m_used = start + bytes;
		GetChunk(c);
		if (m_used % m_chunkSize != 0)
			GetChunk(m_used / m_chunkSize);
	}
	// Only the first and last chunks of the range may be shared, and they
	// exist by now; the ones between are this upload's own.
	const uint8_t* from = static_cast<const uint8_t*>(data);
	uint32_t offset = start, left = bytes;
	while (left > 0) {
		const uint32_t chunkStart = c * m_chunkSize;
		const uint32_t chunkEnd = chunkStart + std::min(m_chunkSize, size - chunkStart);
		const uint32_t n = std::min(left, chunkEnd - offset);
		if (uint8_t* p = GetChunk(c))
			std::memcpy(p + (offset - chunkStart), from, n);
		from += n;
		offset += n;
		left -= n;
		++c;
	}
	return int32_t(start);
}

void ChunkUploader::Flush(TSubmissionQueue& queue)
{
	std::lock_guard lock(m_lock);
	for (Chunk& chunk : m_chunks) {
		if (!chunk.pass)
			continue;
		if (chunk.data)
			chunk.pass->EndUpload();
		chunk.data = nullptr;
		queue.AddPass(MOR::RCPtr<TRenderPass>(chunk.pass.get()));
	}
	m_target = nullptr;
	m_chunks.clear();
	m_used = 0;
}

ChunkUploader& GetBillboardUploader()
{
	static ChunkUploader uploader;
	return uploader;
}

ChunkUploader& GetDecalUploader()
{
	static ChunkUploader uploader;
	return uploader;
}

} // namespace BT
