#include "BT/particles/btParticleForces.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <numbers>
#include <optional>
#include <utility>

#include "BT/frame/btRenderWorld.h"
#include "BT/particles/btParticleDynamicParams.h"
#include "BT/particles/btParticlePlacement.h"
#include "MOR/core/appConfig.h"
#include "MOR/grids/crGrid.h"
#include "MOR/math/crMatrix.h"
#include "MOR/math/crTrig.h"
#include "MOR/streams/crPersist.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/script/luaGameValues.h"
#include "VEX/world/geTerrain.h"
#include "lua.hpp"

namespace VEX {
extern LuaFloat WindScale; // "bt.WindScale", owned by the terrain script functions
}

namespace BT::Particles {

namespace {

struct ForceRegistration {
	ForceRegistration()
	{
		RegisterBehaviorClass("ParticleBehaviorGravityWind", CreateBehavior<Gravity>);
		RegisterBehaviorClass("ParticleBehaviorGravityWell", CreateBehavior<GravityWell>);
		RegisterBehaviorClass("ParticleBehaviorRandomSpeedSphere", CreateBehavior<RandomSpeed>);
		RegisterBehaviorClass("ParticleBehaviorRandomSpeedSpray", CreateBehavior<RandomSpeedSpray>);
		RegisterBehaviorClass("ParticleBehaviorFriction", CreateBehavior<Friction>);
		RegisterBehaviorClass("ParticleBehaviorWind", CreateBehavior<Wind>);
		RegisterBehaviorClass("ParticleBehaviorTurbulence", CreateBehavior<Turbulence>);
		RegisterBehaviorClass("TerrainGradientVelocity", CreateBehavior<TerrainGradientVelocity>);
		RegisterBehaviorClass("ParticleBehaviorTornado", CreateBehavior<Tornado>);
		RegisterBehaviorClass("Oscillate", CreateBehavior<Oscillate>);
	}
} s_forceRegistration;

// A number property as an integer over its scale; absent or no number
// leaves the member.
void ReadScaled(lua_State* L, int tableIndex, const char* name, float scale, float& out)
{
	int64_t value;
	if (ReadIntField(L, tableIndex, name, value))
		out = float(value) / scale;
}

void Normalize(float (&v)[3])
{
	const float len2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
	if (len2 > 0.0f) {
		const float inv = 1.0f / std::sqrt(len2);
		for (float& c : v)
			c *= inv;
	}
}

inline float Dot(const float* a, const float* b)
{
	return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// A curve table of four points packed with x and values in thousandths.
void ReadMetreCurve(float (&out)[4][3], lua_State* L, int tableIndex, const char* name)
{
	if (lua_getfield(L, tableIndex, name) == LUA_TTABLE) {
		VEX::CurvePointsStatic<4> curve;
		VEX::LuaReadValue(L, lua_gettop(L), curve);
		curve.GetNormalized(out, 1000.0f, 1000.0f);
	}
	lua_pop(L, 1);
}

// A point of the behaviour's space in both particle spaces, translation
// included: [0] local, [1] world.
struct CentrePoints {
	float at[2][3];

	CentrePoints(const float (&own)[3], bool worldSpace, const Matrix4& localToWorld, const Matrix4& worldToLocal)
	{
		const int self = worldSpace ? 1 : 0;
		std::memcpy(at[self], own, sizeof own);
		MulPoint(own, worldSpace ? worldToLocal : localToWorld, at[1 - self]);
	}
};

// Integer milliseconds to float radians of a sine of period 1 s.
constexpr float kTwoPiPerMs = 0.00628319f;
constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;
constexpr float kHalfPi = 0.5f * std::numbers::pi_v<float>;

// Particles taken together by the loops whose per-particle work is a chain
// through a division or a square root: the batch's scalars are worked out
// first in plain float loops, which vectorise, then the records are written.
constexpr int32_t kBatch = 64;

// The batch loops are built for AVX2 and for any x86-64 processor, and the
// first is taken where the processor has it. Both give the same bits: the
// same operations in the same order, none fused (no contraction here).
// A thread-sanitized build keeps the default only: the clones' resolver runs
// while the process is relocated, before the sanitizer's runtime has started,
// and crashes there when instrumented.
#if defined(__SANITIZE_THREAD__)
#define PARTICLE_BATCH_CLONES
#else
#define PARTICLE_BATCH_CLONES __attribute__((target_clones("avx2", "default")))
#endif

std::atomic<bool> g_forcesAvx2Allowed{true};
std::atomic<bool> g_forcesAvx512Allowed{true};

bool ForcesUseAvx2()
{
	static const bool has = __builtin_cpu_supports("avx2");
	return has && g_forcesAvx2Allowed.load(std::memory_order_relaxed);
}

// The AVX-512 loops also need AVX2's switch on.
bool ForcesUseAvx512()
{
	static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
	return has && ForcesUseAvx2() && g_forcesAvx512Allowed.load(std::memory_order_relaxed);
}

#define PARTICLE_AVX512 [[gnu::target("avx2,avx512f,avx512vl")]]
// GCC's AVX-512 intrinsics start many results from a self-initialised
// "undefined" vector, which the uninitialised-use warnings take for a fault.
#define PARTICLE_AVX512_WARNINGS_OFF \
	_Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wmaybe-uninitialized\"") \
		_Pragma("GCC diagnostic ignored \"-Wuninitialized\"")
#define PARTICLE_AVX512_WARNINGS_ON _Pragma("GCC diagnostic pop")

// A band curve made ready for per-particle use: the segment of x chosen
// without branches and each segment's slopes worked out once, so a loop
// over many particles neither calls out nor divides. The general
// evaluation serves curves whose points are not in order of x.
class FastCurve {
public:
	explicit FastCurve(const float (&points)[4][3]) : m_points(points)
	{
		m_ordered = points[0][0] <= points[1][0] && points[1][0] <= points[2][0] && points[2][0] <= points[3][0];
		m_avx2 = m_ordered && ForcesUseAvx2();
		for (int i = 0; i < 3; ++i) {
			const float width = points[i + 1][0] - points[i][0];
			m_next[i] = points[i + 1][0];
			m_start[i] = points[i][0];
			// Points on one x: the first one's pair holds.
			m_inverse[i] = width != 0.0f ? 1.0f / width : 0.0f;
			m_low[i] = points[i][1];
			m_high[i] = points[i][2];
			m_lowSlope[i] = points[i + 1][1] - points[i][1];
			m_highSlope[i] = points[i + 1][2] - points[i][2];
		}
		m_start[3] = points[3][0];
		m_inverse[3] = m_lowSlope[3] = m_highSlope[3] = 0.0f;
		m_low[3] = points[3][1];
		m_high[3] = points[3][2];
	}

	float operator()(float x, float blend) const
	{
		if (!m_ordered)
			return VEX::EvalCurveRange(m_points, x, blend);
		const int i = int(x >= m_next[0]) + int(x >= m_next[1]) + int(x >= m_next[2]);
		const float u = (x - m_start[i]) * m_inverse[i];
		const float low = m_low[i] + m_lowSlope[i] * u;
		const float high = m_high[i] + m_highSlope[i] * u;
		return low + (high - low) * blend;
	}

	// The values of a batch. A segment's numbers are picked by comparisons
	// instead of by index, so the loop vectorises: with x in order the
	// segments reached form a prefix, and the last one picked is the one the
	// count of them indexes.
	void Batch(const float (&x)[kBatch], const float (&blend)[kBatch], float (&out)[kBatch]) const
	{
		if (!m_ordered) {
			for (int j = 0; j < kBatch; ++j)
				out[j] = VEX::EvalCurveRange(m_points, x[j], blend[j]);
			return;
		}
		if (m_avx2) {
			BatchAvx2(x, blend, out);
			return;
		}
		for (int j = 0; j < kBatch; ++j) {
			float start = m_start[0], inverse = m_inverse[0], low = m_low[0], high = m_high[0];
			float lowSlope = m_lowSlope[0], highSlope = m_highSlope[0];
			for (int i = 1; i < 4; ++i) {
				const bool reached = x[j] >= m_next[i - 1];
				start = reached ? m_start[i] : start;
				inverse = reached ? m_inverse[i] : inverse;
				low = reached ? m_low[i] : low;
				high = reached ? m_high[i] : high;
				lowSlope = reached ? m_lowSlope[i] : lowSlope;
				highSlope = reached ? m_highSlope[i] : highSlope;
			}
			const float u = (x[j] - start) * inverse;
			const float l = low + lowSlope * u;
			const float h = high + highSlope * u;
			out[j] = l + (h - l) * blend[j];
		}
	}

	bool Ordered() const { return m_ordered; }

	// An ordered curve's numbers in sixteen lanes, made once for a loop (only
	// lanes 0 to 3 of the tables are ever picked), and sixteen values from
	// them: BatchAvx2's sums on twice the lanes.
	struct Lanes16 {
		__m512 start, inverse, low, high, lowSlope, highSlope, next[3];
	};
	PARTICLE_AVX512_WARNINGS_OFF
	PARTICLE_AVX512 Lanes16 Load16() const
	{
		return {_mm512_castps128_ps512(_mm_loadu_ps(m_start)),	   _mm512_castps128_ps512(_mm_loadu_ps(m_inverse)),
				_mm512_castps128_ps512(_mm_loadu_ps(m_low)),	   _mm512_castps128_ps512(_mm_loadu_ps(m_high)),
				_mm512_castps128_ps512(_mm_loadu_ps(m_lowSlope)), _mm512_castps128_ps512(_mm_loadu_ps(m_highSlope)),
				{_mm512_set1_ps(m_next[0]), _mm512_set1_ps(m_next[1]), _mm512_set1_ps(m_next[2])}};
	}
	PARTICLE_AVX512 static __m512 Values16(const Lanes16& c, __m512 at, __m512 blend)
	{
		__m512i i = _mm512_setzero_si512();
		for (const __m512& next : c.next)
			i = _mm512_mask_add_epi32(i, _mm512_cmp_ps_mask(at, next, _CMP_GE_OQ), i, _mm512_set1_epi32(1));
		const __m512 u = _mm512_mul_ps(_mm512_sub_ps(at, _mm512_permutexvar_ps(i, c.start)),
									   _mm512_permutexvar_ps(i, c.inverse));
		const __m512 l =
			_mm512_add_ps(_mm512_permutexvar_ps(i, c.low), _mm512_mul_ps(_mm512_permutexvar_ps(i, c.lowSlope), u));
		const __m512 h =
			_mm512_add_ps(_mm512_permutexvar_ps(i, c.high), _mm512_mul_ps(_mm512_permutexvar_ps(i, c.highSlope), u));
		return _mm512_add_ps(l, _mm512_mul_ps(_mm512_sub_ps(h, l), blend));
	}
	PARTICLE_AVX512_WARNINGS_ON

private:
	// The same sums with each segment's numbers looked up by the count of
	// points reached: six permutes of eight lanes where the loop above
	// blends eighteen times.
	[[gnu::target("avx2"), gnu::noinline]] void BatchAvx2(const float (&x)[kBatch], const float (&blend)[kBatch],
														 float (&out)[kBatch]) const
	{
		// Only lanes 0 to 3 are ever picked.
		const __m256 start = _mm256_castps128_ps256(_mm_loadu_ps(m_start));
		const __m256 inverse = _mm256_castps128_ps256(_mm_loadu_ps(m_inverse));
		const __m256 low = _mm256_castps128_ps256(_mm_loadu_ps(m_low));
		const __m256 high = _mm256_castps128_ps256(_mm_loadu_ps(m_high));
		const __m256 lowSlope = _mm256_castps128_ps256(_mm_loadu_ps(m_lowSlope));
		const __m256 highSlope = _mm256_castps128_ps256(_mm_loadu_ps(m_highSlope));
		const __m256 next[3] = {_mm256_set1_ps(m_next[0]), _mm256_set1_ps(m_next[1]), _mm256_set1_ps(m_next[2])};
		for (int j = 0; j < kBatch; j += 8) {
			const __m256 at = _mm256_loadu_ps(x + j);
			// Each reached point's mask is -1.
			__m256i i = _mm256_setzero_si256();
			for (const __m256& n : next)
				i = _mm256_sub_epi32(i, _mm256_castps_si256(_mm256_cmp_ps(at, n, _CMP_GE_OQ)));
			const __m256 u = _mm256_mul_ps(_mm256_sub_ps(at, _mm256_permutevar8x32_ps(start, i)),
										   _mm256_permutevar8x32_ps(inverse, i));
			const __m256 l = _mm256_add_ps(_mm256_permutevar8x32_ps(low, i),
										   _mm256_mul_ps(_mm256_permutevar8x32_ps(lowSlope, i), u));
			const __m256 h = _mm256_add_ps(_mm256_permutevar8x32_ps(high, i),
										   _mm256_mul_ps(_mm256_permutevar8x32_ps(highSlope, i), u));
			_mm256_storeu_ps(out + j, _mm256_add_ps(l, _mm256_mul_ps(_mm256_sub_ps(h, l), _mm256_loadu_ps(blend + j))));
		}
	}

	const float (&m_points)[4][3];
	bool m_ordered, m_avx2;
	float m_next[3];
	float m_start[4], m_inverse[4], m_low[4], m_high[4], m_lowSlope[4], m_highSlope[4];
};

// A record's velocity, read in one unaligned access (the records are
// packed) together with the angle after it.
inline __m128 LoadVelocity(const Particle& p)
{
	return _mm_loadu_ps(reinterpret_cast<const float*>(reinterpret_cast<const char*>(&p) + offsetof(Particle, m_velocity)));
}

// The first three lanes of v as the record's velocity. The packed record
// puts it at any alignment, so it goes out through the unaligned integer
// stores, never through a float pointer.
inline void StoreVelocity(Particle& p, __m128 v)
{
	char* const at = reinterpret_cast<char*>(&p) + offsetof(Particle, m_velocity);
	_mm_storeu_si64(at, _mm_castps_si128(v));
	_mm_storeu_si32(at + 2 * sizeof(float), _mm_castps_si128(_mm_movehl_ps(v, v)));
}

// Sixteen bytes of four records from a field on, by component: out[k]
// holds the k-th 32-bit word of each, so a batch's scalar fields come out of
// their packed records in a few loads and shuffles.
inline void LoadWords4(const Particle* p, size_t offset, __m128 (&out)[4])
{
	for (int i = 0; i < 4; ++i)
		out[i] = _mm_loadu_ps(reinterpret_cast<const float*>(reinterpret_cast<const char*>(p + i) + offset));
	_MM_TRANSPOSE4_PS(out[0], out[1], out[2], out[3]);
}

// The words from the lifetime on: lifetime, age, then the flags in the
// fourth word's low byte under the random value's low 24 bits.
constexpr size_t kTailOffset = offsetof(Particle, m_lifetime);
static_assert(offsetof(Particle, m_age) == kTailOffset + 4);
static_assert(offsetof(Particle, m_flags) == kTailOffset + 12 && offsetof(Particle, m_random) == kTailOffset + 13);

template <class T>
const char* LoadAll(MOR::PersistReadStream& stream, T& first)
{
	return stream.Read(first);
}
template <class T, class... R>
const char* LoadAll(MOR::PersistReadStream& stream, T& first, R&... rest)
{
	if (const char* error = stream.Read(first))
		return error;
	return LoadAll(stream, rest...);
}
template <class T>
const char* SaveAll(MOR::PersistWriteStream& stream, const T& first)
{
	return stream.Write(first);
}
template <class T, class... R>
const char* SaveAll(MOR::PersistWriteStream& stream, const T& first, const R&... rest)
{
	if (const char* error = stream.Write(first))
		return error;
	return SaveAll(stream, rest...);
}

} // namespace

// --- Gravity ------------------------------------------------------------------------------

namespace {

// The pull's loop: a record's velocity is read and written as one vector,
// the space's direction and step picked by the world-space flag.
PARTICLE_BATCH_CLONES void GravitySteps(Particle* particles, const uint64_t* selectors, int32_t count,
										uint64_t selectorMask, const float (&step)[2][3], const float (&dir)[2][3],
										float limit)
{
	const __m128 steps[2] = {_mm_setr_ps(step[0][0], step[0][1], step[0][2], 0.0f),
							 _mm_setr_ps(step[1][0], step[1][1], step[1][2], 0.0f)};
	const __m128 dirs[2] = {_mm_setr_ps(dir[0][0], dir[0][1], dir[0][2], 0.0f),
							_mm_setr_ps(dir[1][0], dir[1][1], dir[1][2], 0.0f)};
	for (int32_t i = 0; i < count; ++i) {
		if (!IsSelected(selectorMask, selectors[i]))
			continue;
		Particle& p = particles[i];
		const int s = p.m_flags & kParticleWorldSpace;
		const __m128 v = LoadVelocity(p);
		// (x + y) + z, the scalar dot's order.
		const __m128 m = _mm_mul_ps(v, dirs[s]);
		const __m128 dot = _mm_add_ss(_mm_add_ss(m, _mm_shuffle_ps(m, m, 1)), _mm_movehl_ps(m, m));
		if (_mm_cvtss_f32(dot) < limit)
			StoreVelocity(p, _mm_add_ps(v, steps[s]));
	}
}

} // namespace

void Gravity::ReadProperties(lua_State* L, int defIndex, int tableIndex)
{
	defIndex = lua_absindex(L, defIndex);
	tableIndex = lua_absindex(L, tableIndex);
	Behavior::ReadProperties(L, defIndex, tableIndex);
	ReadDynamicPoint(L, defIndex, tableIndex, "direction", m_direction);
	ReadDynamicFloat(L, defIndex, tableIndex, "acceleration", m_acceleration);
	ReadDynamicFloat(L, defIndex, tableIndex, "start_vel", m_startVel);
	ReadDynamicFloat(L, defIndex, tableIndex, "max_vel", m_maxVel);
	if (m_acceleration.m_value < 0.0f)
		m_maxVel.m_value = -std::fabs(m_maxVel.m_value);
}

const char* Gravity::Save(MOR::PersistWriteStream& stream) const
{
	if (const char* error = Behavior::Save(stream))
		return error;
	for (const char* error : {SaveDynamic(stream, m_direction), SaveDynamic(stream, m_startVel),
							  SaveDynamic(stream, m_acceleration), SaveDynamic(stream, m_maxVel)})
		if (error)
			return error;
	return nullptr;
}

const char* Gravity::Load(MOR::PersistReadStream& stream)
{
	if (const char* error = Behavior::Load(stream))
		return error;
	if (const char* error = LoadDynamic(stream, m_direction))
		return error;
	if (const char* error = LoadDynamic(stream, m_startVel))
		return error;
	if (const char* error = LoadDynamic(stream, m_acceleration))
		return error;
	return LoadDynamic(stream, m_maxVel);
}

bool Gravity::UsesDynamicParams() const
{
	return m_direction.IsBound() || m_acceleration.IsBound() || m_startVel.IsBound() || m_maxVel.IsBound();
}

void Gravity::InitInstance(ParRenderObj& instance)
{
	State& state = InstanceState<State>(instance, m_stateOffset);
	state = {};
	const int s = (m_flags & kWorldSpace) ? 1 : 0;
	m_direction.GetValue(instance, state.direction[s]);
	Normalize(state.direction[s]);
	const float a = m_acceleration.GetValue(instance);
	for (int k = 0; k < 3; ++k)
		state.acceleration[s][k] = a * state.direction[s][k];
}

void Gravity::OnTransformChanged(ParRenderObj& instance, const Matrix4& localToWorld, const Matrix4& worldToLocal,
								 const Matrix4&, int32_t)
{
	State& state = InstanceState<State>(instance, m_stateOffset);
	const int s = (m_flags & kWorldSpace) ? 1 : 0;
	MulDirection(state.direction[s], s ? worldToLocal : localToWorld, state.direction[1 - s]);
	Normalize(state.direction[1 - s]);
	const float a = m_acceleration.GetValue(instance);
	for (int k = 0; k < 3; ++k)
		state.acceleration[1 - s][k] = a * state.direction[1 - s][k];
}

void Gravity::UpdateParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors, int32_t count,
							  int32_t, const Matrix4&, const Matrix4&)
{
	const State& state = InstanceState<State>(instance, m_stateOffset);
	const float dt = m_stepSeconds;
	// The pull works while the speed along the direction is on the near side
	// of the limit: below m, or above -|m| for a pull against the direction.
	const bool against = m_acceleration.GetValue(instance) < 0.0f;
	const float m = m_maxVel.GetValue(instance);
	const float limit = against ? std::fabs(m) : m;
	const float sign = against ? -1.0f : 1.0f;
	float step[2][3];
	float dir[2][3];
	for (int s = 0; s < 2; ++s)
		for (int k = 0; k < 3; ++k) {
			step[s][k] = state.acceleration[s][k] * dt;
			dir[s][k] = state.direction[s][k] * sign;
		}
	GravitySteps(particles, selectors, count, m_selectorMask, step, dir, limit);
}

void Gravity::InitBornParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors,
								const uint16_t* born, int32_t bornCount, int32_t, const Matrix4&, const Matrix4&)
{
	const float k = m_startVel.GetValue(instance);
	if (k == 0.0f)
		return;
	const State& state = InstanceState<State>(instance, m_stateOffset);
	for (int32_t i = 0; i < bornCount; ++i) {
		if (!IsSelected(m_selectorMask, selectors[born[i]]))
			continue;
		Particle& p = particles[born[i]];
		const float* dir = state.direction[p.m_flags & kParticleWorldSpace];
		for (int c = 0; c < 3; ++c)
			p.m_velocity[c] += k * dir[c];
	}
}

// --- GravityWell --------------------------------------------------------------------------

void GravityWell::ReadProperties(lua_State* L, int defIndex, int tableIndex)
{
	tableIndex = lua_absindex(L, tableIndex);
	Behavior::ReadProperties(L, defIndex, tableIndex);
	ReadPointProperty(m_position, L, tableIndex, "position");
	ReadScaled(L, tableIndex, "acceleration", 1000.0f, m_acceleration);
	ReadScaled(L, tableIndex, "start_vel", 1000.0f, m_startVel);
	ReadScaled(L, tableIndex, "max_vel", 1000.0f, m_maxVel);
}

const char* GravityWell::Save(MOR::PersistWriteStream& stream) const
{
	if (const char* error = Behavior::Save(stream))
		return error;
	return SaveAll(stream, m_position, m_startVel, m_acceleration, m_maxVel);
}

const char* GravityWell::Load(MOR::PersistReadStream& stream)
{
	if (const char* error = Behavior::Load(stream))
		return error;
	return LoadAll(stream, m_position, m_startVel, m_acceleration, m_maxVel);
}

namespace {

// The unit vector from p to c; zero at the centre itself.
inline void TowardsCentre(const float* c, const float* p, float (&u)[3])
{
	for (int k = 0; k < 3; ++k)
		u[k] = c[k] - p[k];
	const float d2 = u[0] * u[0] + u[1] * u[1] + u[2] * u[2];
	const float inv = d2 == 0.0f ? 0.0f : 1.0f / std::sqrt(d2);
	for (float& v : u)
		v *= inv;
}

} // namespace

void GravityWell::InitBornParticles(ParRenderObj&, Particle* particles, uint64_t* selectors, const uint16_t* born,
									int32_t bornCount, int32_t, const Matrix4& localToWorld,
									const Matrix4& worldToLocal)
{
	if (m_startVel == 0.0f)
		return;
	const CentrePoints centre(m_position, m_flags & kWorldSpace, localToWorld, worldToLocal);
	for (int32_t i = 0; i < bornCount; ++i) {
		if (!IsSelected(m_selectorMask, selectors[born[i]]))
			continue;
		Particle& p = particles[born[i]];
		float u[3];
		TowardsCentre(centre.at[p.m_flags & kParticleWorldSpace], UnpackedVec3(p.m_pos).v, u);
		for (int k = 0; k < 3; ++k)
			p.m_velocity[k] = u[k] * m_startVel;
	}
}

void GravityWell::UpdateParticles(ParRenderObj&, Particle* particles, uint64_t* selectors, int32_t count, int32_t,
								  const Matrix4& localToWorld, const Matrix4& worldToLocal)
{
	const CentrePoints centre(m_position, m_flags & kWorldSpace, localToWorld, worldToLocal);
	const float step = m_acceleration * m_stepSeconds;
	for (int32_t i = 0; i < count; ++i) {
		if (!IsSelected(m_selectorMask, selectors[i]))
			continue;
		Particle& p = particles[i];
		float u[3];
		TowardsCentre(centre.at[p.m_flags & kParticleWorldSpace], UnpackedVec3(p.m_pos).v, u);
		if (m_maxVel > Dot(UnpackedVec3(p.m_velocity).v, u))
			for (int k = 0; k < 3; ++k)
				p.m_velocity[k] += u[k] * step;
	}
}

// --- RandomSpeed --------------------------------------------------------------------------

void RandomSpeed::ReadProperties(lua_State* L, int defIndex, int tableIndex)
{
	tableIndex = lua_absindex(L, tableIndex);
	Behavior::ReadProperties(L, defIndex, tableIndex);
	ReadScaled(L, tableIndex, "vel_min", 1000.0f, m_velMin);
	ReadScaled(L, tableIndex, "vel_max", 1000.0f, m_velMax);
}

const char* RandomSpeed::Save(MOR::PersistWriteStream& stream) const
{
	if (const char* error = Behavior::Save(stream))
		return error;
	return SaveAll(stream, m_velMin, m_velMax);
}

const char* RandomSpeed::Load(MOR::PersistReadStream& stream)
{
	if (const char* error = Behavior::Load(stream))
		return error;
	return LoadAll(stream, m_velMin, m_velMax);
}

void RandomSpeed::InitBornParticles(ParRenderObj&, Particle* particles, uint64_t* selectors, const uint16_t* born,
									int32_t bornCount, int32_t, const Matrix4&, const Matrix4&)
{
	for (int32_t i = 0; i < bornCount; ++i) {
		if (!IsSelected(m_selectorMask, selectors[born[i]]))
			continue;
		const uint64_t r1 = NextRandom();
		const uint64_t r2 = NextRandom();
		float d[3] = {float(int8_t(r1)), float(int8_t(r1 >> 8)), float(int8_t(r1 >> 16))};
		if (d[0] == 0.0f && d[1] == 0.0f && d[2] == 0.0f)
			d[0] = 1.0f;
		Normalize(d);
		const float speed = m_velMin + float(r2 % kUnitRandomModulus) * (m_velMax - m_velMin) * (1.0f / 1048576.0f);
		Particle& p = particles[born[i]];
		for (int k = 0; k < 3; ++k)
			p.m_velocity[k] += d[k] * speed;
	}
}

// --- RandomSpeedSpray ---------------------------------------------------------------------

void RandomSpeedSpray::ReadProperties(lua_State* L, int defIndex, int tableIndex)
{
	defIndex = lua_absindex(L, defIndex);
	tableIndex = lua_absindex(L, tableIndex);
	Behavior::ReadProperties(L, defIndex, tableIndex);
	ReadPointProperty(m_direction, L, tableIndex, "direction");
	ReadScaled(L, tableIndex, "spread_angle_min", 100.0f, m_spreadAngleMin);
	ReadScaled(L, tableIndex, "spread_angle", 100.0f, m_spreadAngle);
	if (m_spreadAngleMin > m_spreadAngle)
		std::swap(m_spreadAngleMin, m_spreadAngle);
	ReadDynamicFloat(L, defIndex, tableIndex, "vel_min", m_velMin);
	ReadDynamicFloat(L, defIndex, tableIndex, "vel_max", m_velMax);
	Normalize(m_direction);
}

void RandomSpeedSpray::Prepare(ParticleSystemDef*)
{
	const float* d = m_direction;
	MOR::Matrix4 rotation = MOR::Matrix4::Identity();
	if (d[0] != 0.0f || d[1] != 0.0f)
		rotation = MOR::Matrix4FromAxisAngle({-d[1], d[0], 0.0f}, std::acos(std::clamp(d[2], -1.0f, 1.0f)));
	else if (!(d[2] > 0.0f))
		rotation = MOR::Matrix4FromAxisAngle({1.0f, 0.0f, 0.0f}, std::numbers::pi_v<float>);
	std::memcpy(m_rotation, rotation.m, sizeof m_rotation);
	// A loaded angle may be NaN, which no clamp holds: it spreads nothing.
	const auto half = [](float angle) {
		return angle > 0.0f ? int32_t(std::min(std::trunc(angle * 0.5f), 180.0f)) * 60 : 0;
	};
	m_halfAngleMin = half(m_spreadAngleMin);
	m_halfAngleMax = half(m_spreadAngle);
}

const char* RandomSpeedSpray::Save(MOR::PersistWriteStream& stream) const
{
	if (const char* error = Behavior::Save(stream))
		return error;
	if (const char* error = SaveDynamic(stream, m_velMin))
		return error;
	if (const char* error = SaveDynamic(stream, m_velMax))
		return error;
	return SaveAll(stream, m_direction, m_spreadAngle, m_spreadAngleMin);
}

const char* RandomSpeedSpray::Load(MOR::PersistReadStream& stream)
{
	if (const char* error = Behavior::Load(stream))
		return error;
	if (const char* error = LoadDynamic(stream, m_velMin))
		return error;
	if (const char* error = LoadDynamic(stream, m_velMax))
		return error;
	return LoadAll(stream, m_direction, m_spreadAngle, m_spreadAngleMin);
}

bool RandomSpeedSpray::UsesDynamicParams() const
{
	return m_velMin.IsBound() || m_velMax.IsBound();
}

namespace {

// v as a point through m, divided by w when w is not 1; with noTranslation
// the matrix's translation row is left out.
void MulProjective(const float (&v)[3], const Matrix4& m, bool noTranslation, float (&out)[3])
{
	const float t = noTranslation ? 0.0f : 1.0f;
	float r[4];
	for (int c = 0; c < 4; ++c)
		r[c] = v[0] * m[0][c] + v[1] * m[1][c] + v[2] * m[2][c] + (c == 3 ? m[3][3] : t * m[3][c]);
	const float inv = r[3] != 1.0f ? 1.0f / r[3] : 1.0f;
	for (int c = 0; c < 3; ++c)
		out[c] = r[c] * inv;
}

} // namespace

void RandomSpeedSpray::InitBornParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors,
										 const uint16_t* born, int32_t bornCount, int32_t, const Matrix4& localToWorld,
										 const Matrix4& worldToLocal)
{
	const int32_t span = m_halfAngleMax - m_halfAngleMin;
	const float vmin = m_velMin.GetValue(instance);
	const float vmax = m_velMax.GetValue(instance);
	const bool worldSpace = m_flags & kWorldSpace;
	for (int32_t i = 0; i < bornCount; ++i) {
		if (!IsSelected(m_selectorMask, selectors[born[i]]))
			continue;
		Particle& p = particles[born[i]];
		const int32_t polar = span > 0 ? m_halfAngleMin + int32_t(NextRandom() % uint64_t(span + 1)) : m_halfAngleMin;
		const int32_t azimuth = int32_t(NextRandom() % 21600);
		float sp, cp, sa, ca;
		MOR::SinCosF(polar, sp, cp);
		MOR::SinCosF(azimuth, sa, ca);
		const float l[3] = {ca * sp, sa * sp, cp};
		float d[3];
		MulProjective(l, m_rotation, false, d);
		if (IsWorldParticle(p) != worldSpace) {
			const float own[3] = {d[0], d[1], d[2]};
			MulProjective(own, worldSpace ? worldToLocal : localToWorld, true, d);
		}
		const float speed = vmin + float(NextRandom() % kUnitRandomModulus) * (vmax - vmin) * (1.0f / 1048576.0f);
		for (int k = 0; k < 3; ++k)
			p.m_velocity[k] += d[k] * speed;
	}
}

// --- Friction -----------------------------------------------------------------------------

void Friction::ReadProperties(lua_State* L, int defIndex, int tableIndex)
{
	tableIndex = lua_absindex(L, tableIndex);
	Behavior::ReadProperties(L, defIndex, tableIndex);
	ReadCurveProperty(m_friction, L, tableIndex, "friction");
}

const char* Friction::Save(MOR::PersistWriteStream& stream) const
{
	if (const char* error = Behavior::Save(stream))
		return error;
	return stream.Write(m_friction);
}

const char* Friction::Load(MOR::PersistReadStream& stream)
{
	if (const char* error = Behavior::Load(stream))
		return error;
	return stream.Read(m_friction);
}

namespace {

PARTICLE_BATCH_CLONES void FrictionBatches(Particle* particles, const uint64_t* selectors, int32_t count,
										   uint64_t selectorMask, const FastCurve& curve, bool rescale, float exponent)
{
	for (int32_t first = 0; first < count; first += kBatch) {
		Particle* const batch = particles + first;
		const int32_t n = std::min(kBatch, count - first);
		// A short batch repeats its last particle in the spare lanes.
		// The blend reads the random value's low 16 bits only, which the
		// record's tail words hold.
		alignas(16) int32_t age[kBatch], lifetime[kBatch];
		alignas(16) uint32_t random[kBatch];
		int32_t j = 0;
		for (; j + 4 <= n; j += 4) {
			__m128 tail[4];
			LoadWords4(batch + j, kTailOffset, tail);
			_mm_store_si128(reinterpret_cast<__m128i*>(lifetime + j), _mm_castps_si128(tail[0]));
			_mm_store_si128(reinterpret_cast<__m128i*>(age + j), _mm_castps_si128(tail[1]));
			_mm_store_si128(reinterpret_cast<__m128i*>(random + j), _mm_srli_epi32(_mm_castps_si128(tail[3]), 8));
		}
		for (; j < n; ++j) {
			age[j] = batch[j].m_age;
			lifetime[j] = batch[j].m_lifetime;
			random[j] = batch[j].m_random;
		}
		for (j = n; j < kBatch; ++j) {
			age[j] = age[n - 1];
			lifetime[j] = lifetime[n - 1];
			random[j] = random[n - 1];
		}
		float life[kBatch], blend[kBatch], factor[kBatch];
		for (j = 0; j < kBatch; ++j) {
			// A particle without a lifetime stays at the curve's start: its
			// lane divides 0 by 1. Masks rather than a choice, which the
			// compiler would turn into a branch around the division.
			const int32_t lives = -int32_t(lifetime[j] > 0);
			life[j] = float(age[j] & lives) / float((lifetime[j] & lives) | (~lives & 1));
			blend[j] = float(int32_t((random[j] ^ 0xC106u) & 0xFFFFu)) * (1.0f / 65535.0f);
		}
		curve.Batch(life, blend, factor);
		// The next batch's records are fetched while this one is written.
		const char* const next = first + 2 * kBatch <= count ? reinterpret_cast<const char*>(batch + kBatch) : nullptr;
		for (j = 0; j < n; ++j) {
			if (next) {
				__builtin_prefetch(next + j * int32_t(sizeof(Particle)));
				__builtin_prefetch(next + j * int32_t(sizeof(Particle)) + 64);
			}
			if (!IsSelected(selectorMask, selectors[first + j]))
				continue;
			const float f = rescale ? std::pow(factor[j], exponent) : factor[j];
			StoreVelocity(batch[j], _mm_mul_ps(LoadVelocity(batch[j]), _mm_set1_ps(f)));
		}
	}
}

PARTICLE_AVX512_WARNINGS_OFF

// Four 4 x 4 transposes at once, one in each 128-bit lane: word k of w[i]
// swaps with word i of w[k].
PARTICLE_AVX512 inline void TransposeLanes4(__m512 (&w)[4])
{
	const __m512d lowXY = _mm512_castps_pd(_mm512_unpacklo_ps(w[0], w[1]));
	const __m512d lowZW = _mm512_castps_pd(_mm512_unpacklo_ps(w[2], w[3]));
	const __m512d highXY = _mm512_castps_pd(_mm512_unpackhi_ps(w[0], w[1]));
	const __m512d highZW = _mm512_castps_pd(_mm512_unpackhi_ps(w[2], w[3]));
	w[0] = _mm512_castpd_ps(_mm512_unpacklo_pd(lowXY, lowZW));
	w[1] = _mm512_castpd_ps(_mm512_unpackhi_pd(lowXY, lowZW));
	w[2] = _mm512_castpd_ps(_mm512_unpacklo_pd(highXY, highZW));
	w[3] = _mm512_castpd_ps(_mm512_unpackhi_pd(highXY, highZW));
}

// LoadWords4 over sixteen records: out[k] holds the k-th word from the
// offset on of each. Records 4q + i go to lane q of one register, then the
// lanes are transposed: a gather is many times slower here.
PARTICLE_AVX512 inline void LoadWords16(const Particle* p, size_t offset, __m512i (&out)[4])
{
	const auto words = [p, offset](int i) {
		return _mm_loadu_si128(reinterpret_cast<const __m128i*>(reinterpret_cast<const char*>(p + i) + offset));
	};
	__m512 w[4];
	for (int i = 0; i < 4; ++i) {
		const __m256i low = _mm256_inserti128_si256(_mm256_castsi128_si256(words(i)), words(4 + i), 1);
		const __m256i high = _mm256_inserti128_si256(_mm256_castsi128_si256(words(8 + i)), words(12 + i), 1);
		w[i] = _mm512_castsi512_ps(_mm512_inserti64x4(_mm512_castsi256_si512(low), high, 1));
	}
	TransposeLanes4(w);
	for (int k = 0; k < 4; ++k)
		out[k] = _mm512_castps_si512(w[k]);
}

// A record's velocity times f, in one load and one store of the sixteen
// bytes from it on: the masked multiply leaves the angle after it as it was.
PARTICLE_AVX512 inline void ScaleVelocity(Particle& p, float f)
{
	char* const at = reinterpret_cast<char*>(&p) + offsetof(Particle, m_velocity);
	const __m128 v = _mm_loadu_ps(reinterpret_cast<const float*>(at));
	_mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm_castps_si128(_mm_mask_mul_ps(v, 0x7, v, _mm_set1_ps(f))));
}

// The sixteen selectors of a group, a bit each.
PARTICLE_AVX512 inline unsigned SelectedBits16(const uint64_t* selectors, __m512i bins, __m512i rest)
{
	const __m512i low = _mm512_loadu_si512(selectors), high = _mm512_loadu_si512(selectors + 8);
	return unsigned(_mm512_test_epi64_mask(low, bins) & _mm512_test_epi64_mask(low, rest)) |
		unsigned(_mm512_test_epi64_mask(high, bins) & _mm512_test_epi64_mask(high, rest)) << 8;
}

// Friction over whole groups of sixteen particles, with an ordered curve:
// the batch loop's sums in sixteen lanes, read straight from the records,
// with no per-particle test or branch when the whole group is selected.
// Answers the count of particles stepped; the batch loop does the rest.
PARTICLE_AVX512 int32_t FrictionGroups16(Particle* particles, const uint64_t* selectors, int32_t count,
										 uint64_t selectorMask, const FastCurve& curve, bool rescale, float exponent)
{
	const __m512i bins = _mm512_set1_epi64(int64_t(selectorMask & kBinsMask));
	const __m512i rest = _mm512_set1_epi64(int64_t(selectorMask & ~kBinsMask));
	const __m512i one = _mm512_set1_epi32(1);
	const FastCurve::Lanes16 lanes = curve.Load16();
	int32_t first = 0;
	for (; first + 16 <= count; first += 16) {
		__m512i tail[4];
		LoadWords16(particles + first, kTailOffset, tail);
		const __m512i lifetime = tail[0], age = tail[1];
		// The fourth word holds the flags under the random value's low 24 bits.
		const __m512i random = _mm512_srli_epi32(tail[3], 8);
		// A particle without a lifetime divides 0 by 1, as in the batch loop.
		const __mmask16 lives = _mm512_cmpgt_epi32_mask(lifetime, _mm512_setzero_si512());
		const __m512 life = _mm512_div_ps(_mm512_cvtepi32_ps(_mm512_maskz_mov_epi32(lives, age)),
										  _mm512_cvtepi32_ps(_mm512_mask_mov_epi32(one, lives, lifetime)));
		const __m512i low16 = _mm512_and_si512(_mm512_xor_si512(random, _mm512_set1_epi32(0xC106)),
											   _mm512_set1_epi32(0xFFFF));
		const __m512 blend = _mm512_mul_ps(_mm512_cvtepi32_ps(low16), _mm512_set1_ps(1.0f / 65535.0f));
		alignas(64) float factor[16];
		_mm512_store_ps(factor, FastCurve::Values16(lanes, life, blend));
		if (rescale)
			for (float& f : factor)
				f = std::pow(f, exponent);
		const unsigned selected = SelectedBits16(selectors + first, bins, rest);
		if (selected == 0xFFFF) {
			for (int32_t l = 0; l < 16; ++l)
				ScaleVelocity(particles[first + l], factor[l]);
		} else {
			for (unsigned left = selected; left; left &= left - 1) {
				const int32_t l = std::countr_zero(left);
				ScaleVelocity(particles[first + l], factor[l]);
			}
		}
	}
	return first;
}

PARTICLE_AVX512_WARNINGS_ON

} // namespace

void Friction::UpdateParticles(ParRenderObj&, Particle* particles, uint64_t* selectors, int32_t count, int32_t,
							   const Matrix4&, const Matrix4&)
{
	// The curve's factors are per step at 30 steps per second.
	const bool rescale = m_fps != 30 && m_fps > 0;
	const float exponent = rescale ? 30.0f / float(m_fps) : 1.0f;
	const FastCurve curve(m_friction);
	int32_t done = 0;
	if (curve.Ordered() && ForcesUseAvx512())
		done = FrictionGroups16(particles, selectors, count, m_selectorMask, curve, rescale, exponent);
	FrictionBatches(particles + done, selectors + done, count - done, m_selectorMask, curve, rescale, exponent);
}

// --- Wind ---------------------------------------------------------------------------------

namespace {

// The wind of one 16-bit cell value: x in the low byte, y in the high one,
// 127 for none.
inline void DecodeWind(uint32_t cell, float (&out)[3])
{
	out[0] = float((int32_t(cell & 0xFF) - 127) * 4096 / 127) / 4096.0f;
	out[1] = float((int32_t((cell >> 8) & 0xFF) - 127) * 4096 / 127) / 4096.0f;
	out[2] = 0.0f;
}

inline uint32_t WindCellValue(const MOR::Grid* grid, int32_t cx, int32_t cy)
{
	if (!grid)
		return 0x7F7F;
	return grid->IsInside(cx, cy) ? grid->GetValue(cx, cy) : grid->m_default;
}

const MOR::Grid* CurrentWindGrid()
{
	const VEX::Terrain* terrain = FrameTerrain();
	return terrain ? terrain->m_wind.get() : nullptr;
}

// The cells met in one call, scaled: a system's particles mostly share a
// few cells, and the table spares them the grid's lookup. A window of
// 16 x 16 cells (77 m) holds without conflicts. Its columns lie apart so
// that eight particles' slots are read in three gathers.
class WindCells {
public:
	static constexpr int kSlots = 256;

	WindCells(const MOR::Grid* grid, float scale) : m_z(0.0f * scale), m_grid(grid), m_scale(scale)
	{
		std::fill_n(m_key, kSlots, kNoCell);
	}

	// A cell's slot by its low four bits of x and y, and what tells it from
	// the others of that slot: the rest of its bits, which fit in 16 each as
	// cells lie within +-2^31 mm / 4800.
	static int32_t SlotOf(int32_t cx, int32_t cy) { return int32_t((uint32_t(cx) & 15) | (uint32_t(cy) & 15) << 4); }
	static int32_t KeyOf(int32_t cx, int32_t cy)
	{
		return int32_t((uint32_t(cx >> 4) & 0xFFFF) | uint32_t(cy >> 4) << 16);
	}

	// The slot holding cell (cx, cy), filled from the grid when it held
	// another.
	int32_t Slot(int32_t cx, int32_t cy)
	{
		const int32_t i = SlotOf(cx, cy), key = KeyOf(cx, cy);
		if (m_key[i] != key) {
			float wind[3];
			DecodeWind(WindCellValue(m_grid, cx, cy), wind);
			m_key[i] = key;
			m_wind[i][0] = wind[0] * m_scale;
			m_wind[i][1] = wind[1] * m_scale;
		}
		return i;
	}

	void At(int32_t cx, int32_t cy, float (&out)[3])
	{
		const int32_t i = Slot(cx, cy);
		out[0] = m_wind[i][0], out[1] = m_wind[i][1], out[2] = m_z;
	}

	alignas(32) int32_t m_key[kSlots];
	alignas(32) float m_wind[kSlots][2]; // x and y, as one 64-bit word to gather
	const float m_z;                      // every cell's z, scaled: none, though the scale may give it a sign

private:
	// Above any cell's: y's bits would be -2^15.
	static constexpr int32_t kNoCell = INT32_MIN;
	const MOR::Grid* m_grid;
	float m_scale;
};

// The cell of a world point's x or y: its millimetres truncated as
// TruncToInt32 does, then divided by 4800 towards zero.
inline int32_t WindCellOf(float metres)
{
	return TruncToInt32(metres * 1000.0f + 0.1f) / 4800;
}

// WindCellOf for eight coordinates: TruncToInt32 (NaN to 0, the top
// clamped), then the quotient of the magnitude by 64 and by 75, as
// (m * 114532462) >> 33 is exact for m below 2^26, signed again.
[[gnu::target("avx2")]] inline __m256i WindCellOf8(__m256 metres)
{
	const __m256 mm = _mm256_add_ps(_mm256_mul_ps(metres, _mm256_set1_ps(1000.0f)), _mm256_set1_ps(0.1f));
	__m256i t = _mm256_cvttps_epi32(mm);
	t = _mm256_blendv_epi8(t, _mm256_set1_epi32(0x7FFFFFFF),
						   _mm256_castps_si256(_mm256_cmp_ps(mm, _mm256_set1_ps(2147483520.0f), _CMP_GE_OQ)));
	t = _mm256_and_si256(t, _mm256_castps_si256(_mm256_cmp_ps(mm, mm, _CMP_ORD_Q)));
	const __m256i by75 = _mm256_set1_epi32(114532462);
	const __m256i m = _mm256_srli_epi32(_mm256_abs_epi32(t), 6);
	const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(m, by75), 33);
	const __m256i odd = _mm256_srli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(m, 32), by75), 1);
	return _mm256_sign_epi32(_mm256_blend_epi32(even, odd, 0xAA), t);
}

// Four words of eight records from a field on: out[k] holds each one's k-th,
// records 0 to 7 in order. The same shuffles turn such words back into
// records, j and j + 4 in the halves of out[j].
[[gnu::target("avx2")]] inline void TransposeWords8(__m256 (&v)[4])
{
	const __m256 t0 = _mm256_unpacklo_ps(v[0], v[1]), t1 = _mm256_unpackhi_ps(v[0], v[1]);
	const __m256 t2 = _mm256_unpacklo_ps(v[2], v[3]), t3 = _mm256_unpackhi_ps(v[2], v[3]);
	v[0] = _mm256_shuffle_ps(t0, t2, 0x44), v[1] = _mm256_shuffle_ps(t0, t2, 0xEE);
	v[2] = _mm256_shuffle_ps(t1, t3, 0x44), v[3] = _mm256_shuffle_ps(t1, t3, 0xEE);
}
[[gnu::target("avx2")]] inline void LoadWords8(const char* at, __m256 (&out)[4])
{
	constexpr size_t kStride = sizeof(Particle);
	for (size_t j = 0; j < 4; ++j)
		out[j] = _mm256_insertf128_ps(
			_mm256_castps128_ps256(_mm_loadu_ps(reinterpret_cast<const float*>(at + j * kStride))),
			_mm_loadu_ps(reinterpret_cast<const float*>(at + (j + 4) * kStride)), 1);
	TransposeWords8(out);
}

// Record j's 16 bytes from a field on, out of words turned back by
// TransposeWords8.
[[gnu::target("avx2")]] inline void StoreRecord8(char* first, size_t offset, const __m256 (&v)[4], int j)
{
	_mm_storeu_ps(reinterpret_cast<float*>(first + size_t(j) * sizeof(Particle) + offset),
				  j < 4 ? _mm256_castps256_ps128(v[j]) : _mm256_extractf128_ps(v[j - 4], 1));
}

// The world space flags of eight records, a bit each. The 32-bit words from
// the flags on end inside the record.
static_assert(offsetof(Particle, m_flags) + 4 <= sizeof(Particle) && kParticleWorldSpace == 1);
[[gnu::target("avx2")]] inline int32_t WorldBits8(const char* first)
{
	constexpr int32_t kStride = int32_t(sizeof(Particle));
	const __m256i records = _mm256_setr_epi32(0, kStride, 2 * kStride, 3 * kStride, 4 * kStride, 5 * kStride,
											  6 * kStride, 7 * kStride);
	const __m256i flags = _mm256_mask_i32gather_epi32(
		_mm256_setzero_si256(), reinterpret_cast<const int*>(first + offsetof(Particle, m_flags)), records,
		_mm256_set1_epi32(-1), 1);
	// The flag moved to each lane's sign.
	return _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_slli_epi32(flags, 31)));
}

// Bits 0 to 7 as lanes of all ones.
[[gnu::target("avx2")]] inline __m256 Lanes8(int32_t bits)
{
	const __m256i lane = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
	return _mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(bits), lane), lane));
}

// IsSelected for eight selectors, a bit each.
[[gnu::target("avx2")]] inline int32_t SelectedBits8(const uint64_t* selectors, uint64_t selectorMask)
{
	const __m256i mask = _mm256_set1_epi64x(int64_t(selectorMask));
	const __m256i bins = _mm256_set1_epi64x(int64_t(kBinsMask));
	int32_t skipped = 0;
	for (int h = 0; h < 2; ++h) {
		const __m256i both =
			_mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(selectors + 4 * h)), mask);
		const __m256i noBins = _mm256_cmpeq_epi64(_mm256_and_si256(both, bins), _mm256_setzero_si256());
		const __m256i noRest = _mm256_cmpeq_epi64(_mm256_andnot_si256(bins, both), _mm256_setzero_si256());
		skipped |= _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_or_si256(noBins, noRest))) << 4 * h;
	}
	return ~skipped & 0xFF;
}

// The pairs of floats at the first four indices.
[[gnu::target("avx2")]] inline __m256 GatherPairs4(const float (*pairs)[2], __m256i index)
{
	const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
	return _mm256_castpd_ps(_mm256_mask_i32gather_pd(_mm256_setzero_pd(), reinterpret_cast<const double*>(pairs),
													 _mm256_castsi256_si128(index), all, 8));
}

// Wind from the grid per particle, eight at a time: the same sums as the
// plain loop, in the same order and unfused. A batch's cells are worked out
// first, so that the slots' gathers do not wait on each group's chain from
// the positions. Returns how many particles it stepped (whole groups).
[[gnu::target("avx2"), gnu::noinline]] int32_t WindFieldAvx2(WindCells& cells, Particle* particles,
															 const uint64_t* selectors, int32_t count,
															 uint64_t selectorMask, const Matrix4& toWorld,
															 const Matrix4& toLocal, bool drag, float k, float invRate)
{
	constexpr int32_t kStride = int32_t(sizeof(Particle));
	constexpr int32_t kGroups = kBatch / 8;
	const __m256i fifteen = _mm256_set1_epi32(15), low16 = _mm256_set1_epi32(0xFFFF);
	const __m256i pairsA = _mm256_setr_epi32(0, 1, 4, 5, 0, 0, 0, 0), pairsB = _mm256_setr_epi32(2, 3, 6, 7, 0, 0, 0, 0);
	__m256 m[4][2], n[3][3];
	for (int r = 0; r < 4; ++r)
		for (int c = 0; c < 2; ++c)
			m[r][c] = _mm256_set1_ps(toWorld[r][c]);
	for (int r = 0; r < 3; ++r)
		for (int c = 0; c < 3; ++c)
			n[r][c] = _mm256_set1_ps(toLocal[r][c]);
	const __m256 windZ = _mm256_set1_ps(cells.m_z);
	const __m256 zTurned[3] = {_mm256_mul_ps(windZ, n[2][0]), _mm256_mul_ps(windZ, n[2][1]),
							   _mm256_mul_ps(windZ, n[2][2])};
	const __m256 rate = _mm256_set1_ps(drag ? k : invRate);

	int32_t i = 0;
	while (count - i >= 8) {
		const int32_t groups = std::min(kGroups, (count - i) / 8);
		char* const batch = reinterpret_cast<char*>(particles + i);
		alignas(32) int32_t cx[kBatch], cy[kBatch];
		int32_t selected[kGroups], worldBits[kGroups];
		for (int32_t g = 0; g < groups; ++g) {
			selected[g] = SelectedBits8(selectors + i + 8 * g, selectorMask);
			if (!selected[g])
				continue;
			char* const first = batch + 8 * g * kStride;
			__m256 pos[4];
			LoadWords8(first + offsetof(Particle, m_pos), pos);
			worldBits[g] = WorldBits8(first);
			const __m256 world = Lanes8(worldBits[g]);
			// World x and y: the position itself, or MulPoint's sums.
			__m256 at[2];
			for (int c = 0; c < 2; ++c) {
				const __m256 moved = _mm256_add_ps(
					_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(pos[0], m[0][c]), _mm256_mul_ps(pos[1], m[1][c])),
								  _mm256_mul_ps(pos[2], m[2][c])),
					m[3][c]);
				at[c] = _mm256_blendv_ps(moved, pos[c], world);
			}
			_mm256_store_si256(reinterpret_cast<__m256i*>(cx + 8 * g), WindCellOf8(at[0]));
			_mm256_store_si256(reinterpret_cast<__m256i*>(cy + 8 * g), WindCellOf8(at[1]));
		}
		for (int32_t g = 0; g < groups; ++g) {
			if (!selected[g])
				continue;
			char* const first = batch + 8 * g * kStride;
			const __m256i x = _mm256_load_si256(reinterpret_cast<const __m256i*>(cx + 8 * g));
			const __m256i y = _mm256_load_si256(reinterpret_cast<const __m256i*>(cy + 8 * g));
			const __m256i slot =
				_mm256_or_si256(_mm256_and_si256(x, fifteen), _mm256_slli_epi32(_mm256_and_si256(y, fifteen), 4));
			const __m256i key = _mm256_or_si256(_mm256_and_si256(_mm256_srai_epi32(x, 4), low16),
												_mm256_slli_epi32(_mm256_srai_epi32(y, 4), 16));
			const __m256i hit = _mm256_cmpeq_epi32(_mm256_i32gather_epi32(cells.m_key, slot, 4), key);
			// Each slot's pair of winds: lanes 0, 1, 4, 5 in one gather and
			// 2, 3, 6, 7 in the other, so that picking the even and the odd
			// words of both gives x and y in lane order.
			const __m256 a = GatherPairs4(cells.m_wind, _mm256_permutevar8x32_epi32(slot, pairsA));
			const __m256 b = GatherPairs4(cells.m_wind, _mm256_permutevar8x32_epi32(slot, pairsB));
			__m256 wx = _mm256_shuffle_ps(a, b, 0x88);
			__m256 wy = _mm256_shuffle_ps(a, b, 0xDD);
			// Cells not in the table yet, one by one: two of the group may
			// want the same slot.
			if (int32_t missed = ~_mm256_movemask_ps(_mm256_castsi256_ps(hit)) & selected[g]) {
				alignas(32) float lx[8], ly[8];
				_mm256_store_ps(lx, wx);
				_mm256_store_ps(ly, wy);
				for (; missed; missed &= missed - 1) {
					const int j = __builtin_ctz(uint32_t(missed));
					const int32_t at = cells.Slot(cx[8 * g + j], cy[8 * g + j]);
					lx[j] = cells.m_wind[at][0], ly[j] = cells.m_wind[at][1];
				}
				wx = _mm256_load_ps(lx);
				wy = _mm256_load_ps(ly);
			}

			// The target: the cell's wind, or MulDirection's sums into the
			// emitter's space; then the velocity as the plain loop steps it.
			const __m256 world = Lanes8(worldBits[g]);
			__m256 v[4];
			LoadWords8(first + offsetof(Particle, m_velocity), v);
			const __m256 own[3] = {wx, wy, windZ};
			for (int c = 0; c < 3; ++c) {
				const __m256 turned =
					_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(wx, n[0][c]), _mm256_mul_ps(wy, n[1][c])), zTurned[c]);
				const __m256 t = _mm256_blendv_ps(turned, own[c], world);
				v[c] = _mm256_add_ps(v[c], _mm256_mul_ps(drag ? _mm256_sub_ps(t, v[c]) : t, rate));
			}
			TransposeWords8(v);
			// The angle goes back with its own bits.
			if (selected[g] == 0xFF)
				for (int j = 0; j < 8; ++j)
					StoreRecord8(first, offsetof(Particle, m_velocity), v, j);
			else
				for (int j = 0; j < 8; ++j)
					if (selected[g] >> j & 1)
						StoreRecord8(first, offsetof(Particle, m_velocity), v, j);
		}
		i += 8 * groups;
	}
	return i;
}

} // namespace

void SampleWind(float x, float y, float (&out)[3])
{
	DecodeWind(WindCellValue(CurrentWindGrid(), WindCellOf(x), WindCellOf(y)), out);
}

void Wind::ReadProperties(lua_State* L, int defIndex, int tableIndex)
{
	tableIndex = lua_absindex(L, tableIndex);
	Behavior::ReadProperties(L, defIndex, tableIndex);
	m_mode = kWindFixed;
	if (lua_getfield(L, tableIndex, "wind_mode") == LUA_TSTRING) {
		const char* mode = lua_tostring(L, -1);
		if (!std::strcmp(mode, "windfield_per_obj"))
			m_mode = kWindPerObject;
		else if (!std::strcmp(mode, "windfield_per_particle"))
			m_mode = kWindPerParticle;
	}
	lua_pop(L, 1);
	ReadScaled(L, tableIndex, "multiplier", 1000.0f, m_multiplier);
	ReadScaled(L, tableIndex, "friction", 1000.0f, m_friction);
}

const char* Wind::Save(MOR::PersistWriteStream& stream) const
{
	if (const char* error = Behavior::Save(stream))
		return error;
	return SaveAll(stream, m_mode, m_multiplier, m_friction);
}

const char* Wind::Load(MOR::PersistReadStream& stream)
{
	if (const char* error = Behavior::Load(stream))
		return error;
	return LoadAll(stream, m_mode, m_multiplier, m_friction);
}

void Wind::UpdateParticles(ParRenderObj&, Particle* particles, uint64_t* selectors, int32_t count, int32_t,
						   const Matrix4& localToWorld, const Matrix4& worldToLocal)
{
	const float g = VEX::WindScale.m_value * m_multiplier;
	const float rate = float(std::max(m_fps, 1));
	const float k = m_friction / rate;
	const bool drag = !(k < 0.000001f);
	const float invRate = 1.0f / rate;
	// The target velocity in both spaces, once per call outside mode 2.
	float target[2][3];
	if (m_mode == kWindPerParticle) {
		target[0][0] = target[0][1] = target[0][2] = 0.0f;
	} else {
		float wind[3] = {1.0f, 0.0f, 0.0f};
		if (m_mode == kWindPerObject)
			SampleWind(localToWorld[3][0], localToWorld[3][1], wind);
		for (float& c : wind)
			c *= g;
		std::memcpy(target[1], wind, sizeof wind);
		MulDirection(wind, worldToLocal, target[0]);
	}
	std::optional<WindCells> cells;
	int32_t i = 0;
	if (m_mode == kWindPerParticle) {
		cells.emplace(CurrentWindGrid(), g);
		if (ForcesUseAvx2())
			i = WindFieldAvx2(*cells, particles, selectors, count, m_selectorMask, localToWorld, worldToLocal, drag, k,
							  invRate);
	}
	for (; i < count; ++i) {
		if (!IsSelected(m_selectorMask, selectors[i]))
			continue;
		Particle& p = particles[i];
		const int s = p.m_flags & kParticleWorldSpace;
		const float* t = target[s];
		float wind[3], own[3];
		if (cells) {
			float world[3];
			if (s)
				std::memcpy(world, p.m_pos, sizeof world);
			else
				MulPoint(UnpackedVec3(p.m_pos).v, localToWorld, world);
			cells->At(WindCellOf(world[0]), WindCellOf(world[1]), wind);
			if (s)
				t = wind;
			else {
				MulDirection(wind, worldToLocal, own);
				t = own;
			}
		}
		if (drag)
			for (int c = 0; c < 3; ++c)
				p.m_velocity[c] += (t[c] - p.m_velocity[c]) * k;
		else
			for (int c = 0; c < 3; ++c)
				p.m_velocity[c] += t[c] * invRate;
	}
}

// --- Turbulence ---------------------------------------------------------------------------

void TurbulenceAt(float x, float y, int32_t time, float (&out)[3])
{
	const float a = x / 1024.0f, b = y / 1024.0f, t = float(time) / 1000.0f;
	const auto frac = [](float q) { return q - std::floor(q); };
	const auto s = [](float q) {
		return std::max(0.0f, std::sin(q) * (5.0f / 11.0f)) + std::max(0.0f, std::sin(q * 4.0f) * (4.0f / 11.0f)) +
			std::max(0.0f, std::sin(q * 7.0f) * (2.0f / 11.0f));
	};
	const auto c = [](float q) {
		return std::max(0.0f, std::sin(q * 3.0f) * (5.0f / 13.0f)) + std::max(0.0f, std::sin(q * 4.0f) * (8.0f / 13.0f));
	};
	const float x1 = frac((50.0f * a + t) / 20.0f), x2 = frac((50.0f * (1.0f - a) + t) / 20.0f);
	const float y1 = frac((50.0f * b + t) / 20.0f), y2 = frac((50.0f * (1.0f - b) + t) / 20.0f);
	out[0] = 0.1f * (s(x1) - c(x2));
	out[1] = 0.1f * (s(y1) - c(y2));
	out[2] = 0.0f;
}

void Turbulence::ReadProperties(lua_State* L, int defIndex, int tableIndex)
{
	tableIndex = lua_absindex(L, tableIndex);
	Behavior::ReadProperties(L, defIndex, tableIndex);
	ReadScaled(L, tableIndex, "friction", 1000.0f, m_strength);
	m_strength = std::clamp(m_strength, 0.0f, 1.0f);
}

const char* Turbulence::Save(MOR::PersistWriteStream& stream) const
{
	if (const char* error = Behavior::Save(stream))
		return error;
	return stream.Write(m_strength);
}

const char* Turbulence::Load(MOR::PersistReadStream& stream)
{
	if (const char* error = Behavior::Load(stream))
		return error;
	return stream.Read(m_strength);
}

void Turbulence::InitInstance(ParRenderObj& instance)
{
	std::memset(&InstanceState<float[3]>(instance, m_stateOffset), 0, sizeof(float[3]));
}

void Turbulence::OnTransformChanged(ParRenderObj& instance, const Matrix4& localToWorld, const Matrix4&,
									const Matrix4&, int32_t)
{
	const VEX::GameSession* session = VEX::g_GameSession;
	float(&state)[3] = InstanceState<float[3]>(instance, m_stateOffset);
	TurbulenceAt(localToWorld[3][0], localToWorld[3][1], session ? session->m_animTime.load(std::memory_order_relaxed) : 0, state);
	for (float& c : state)
		c *= m_strength;
}

void Turbulence::UpdateParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors, int32_t count,
								 int32_t, const Matrix4&, const Matrix4&)
{
	float push[3];
	std::memcpy(push, &InstanceState<float[3]>(instance, m_stateOffset), sizeof push);
	for (int32_t i = 0; i < count; ++i) {
		if (!IsSelected(m_selectorMask, selectors[i]) || !IsWorldParticle(particles[i]))
			continue;
		for (int k = 0; k < 3; ++k)
			particles[i].m_velocity[k] += push[k];
	}
}

// --- TerrainGradientVelocity ----------------------------------------------------------------

void TerrainGradientVelocity::ReadProperties(lua_State* L, int defIndex, int tableIndex)
{
	tableIndex = lua_absindex(L, tableIndex);
	Behavior::ReadProperties(L, defIndex, tableIndex);
	ReadScaled(L, tableIndex, "prev_speed", 1000.0f, m_prevSpeed);
	m_prevSpeed = std::max(m_prevSpeed, 0.0f);
	ReadScaled(L, tableIndex, "grad_speed", 1000.0f, m_gradSpeed);
}

const char* TerrainGradientVelocity::Save(MOR::PersistWriteStream& stream) const
{
	if (const char* error = Behavior::Save(stream))
		return error;
	return SaveAll(stream, m_prevSpeed, m_gradSpeed);
}

const char* TerrainGradientVelocity::Load(MOR::PersistReadStream& stream)
{
	if (const char* error = Behavior::Load(stream))
		return error;
	return LoadAll(stream, m_prevSpeed, m_gradSpeed);
}

void TerrainGradientVelocity::UpdateParticles(ParRenderObj&, Particle* particles, uint64_t* selectors,
											  int32_t count, int32_t, const Matrix4&, const Matrix4&)
{
	const VEX::Terrain* terrain = FrameTerrain();
	const float gs = m_gradSpeed;
	for (int32_t i = 0; i < count; ++i) {
		if (!IsSelected(m_selectorMask, selectors[i]) || !IsWorldParticle(particles[i]))
			continue;
		Particle& p = particles[i];
		float g[3] = {0.0f, 0.0f, 0.0f};
		if (terrain) {
			const MOR::Pointf n = terrain->GetNormal(
				{TruncToInt32(p.m_pos[0] * 1000.0f + 0.1f), TruncToInt32(p.m_pos[1] * 1000.0f + 0.1f), 0});
			if (n.z < -0.0001f || n.z > 0.0001f) {
				g[0] = n.x * gs;
				g[1] = n.y * gs;
				g[2] = -(n.x * n.x + n.y * n.y) / n.z * gs;
			}
		}
		for (int k = 0; k < 3; ++k)
			p.m_velocity[k] = m_prevSpeed * p.m_velocity[k] + g[k];
	}
}

// --- Tornado ------------------------------------------------------------------------------

void Tornado::ReadProperties(lua_State* L, int defIndex, int tableIndex)
{
	tableIndex = lua_absindex(L, tableIndex);
	Behavior::ReadProperties(L, defIndex, tableIndex);
	ReadPointProperty(m_position, L, tableIndex, "position");
	ReadPointProperty(m_direction, L, tableIndex, "direction");
	ReadScaled(L, tableIndex, "start_rpm", 100.0f, m_startRpm);
	ReadScaled(L, tableIndex, "mid_rpm", 100.0f, m_midRpm);
	ReadScaled(L, tableIndex, "end_rpm", 100.0f, m_endRpm);
	ReadScaled(L, tableIndex, "mid_point", 1000.0f, m_midPoint);
	m_midPoint = std::clamp(m_midPoint, 0.0f, 1.0f);
	ReadScaled(L, tableIndex, "centrifugal", 1000.0f, m_centrifugal);
	ReadMetreCurve(m_frictionByDistance, L, tableIndex, "friction_by_distance");
	Normalize(m_direction);
}

const char* Tornado::Save(MOR::PersistWriteStream& stream) const
{
	if (const char* error = Behavior::Save(stream))
		return error;
	return SaveAll(stream, m_position, m_direction, m_startRpm, m_midRpm, m_endRpm, m_midPoint, m_centrifugal,
				   m_frictionByDistance);
}

const char* Tornado::Load(MOR::PersistReadStream& stream)
{
	if (const char* error = Behavior::Load(stream))
		return error;
	return LoadAll(stream, m_position, m_direction, m_startRpm, m_midRpm, m_endRpm, m_midPoint, m_centrifugal,
				   m_frictionByDistance);
}

void Tornado::SetTimeStep(float seconds)
{
	m_stepSeconds = seconds;
	const MOR::Pointf axis{m_direction[0], m_direction[1], m_direction[2]};
	for (int i = 0; i < kSteps; ++i) {
		const float f = float(i) / float(kSteps - 1);
		const float rpm = (m_midPoint >= f && m_midPoint > 0.0f)
			? m_startRpm + (f / m_midPoint) * (m_midRpm - m_startRpm)
			: m_midRpm + ((f - m_midPoint) / (1.0f - m_midPoint)) * (m_endRpm - m_midRpm);
		const MOR::Matrix4 rotation = MOR::Matrix4FromAxisAngle(axis, rpm * kTwoPi / 60.0f * seconds);
		// Scaled in x and y first, then turned: S rows times the rotation.
		const float s = 1.0f + f * m_centrifugal;
		for (int r = 0; r < 4; ++r)
			for (int c = 0; c < 4; ++c)
				m_stepTransforms[i][r][c] = rotation.m[r][c] * (r < 2 ? s : 1.0f);
	}
}

namespace {

// age x 20 / lifetime in integers, within 0 .. 20; 0 without a lifetime.
inline int32_t TornadoStep(int32_t age, int32_t lifetime)
{
	if (lifetime == 0)
		return 0;
	return int32_t(std::clamp<int64_t>(int64_t(age) * 20 / lifetime, 0, 20));
}

// Below 2^24 the float quotient truncates to the integer one: it cannot
// round across a whole number, being nearer than 1 / lifetime to it.
inline bool TornadoStepInFloat(int32_t age, int32_t lifetime)
{
	// Without short circuits, so a loop of them has no branches.
	return (uint32_t(age) < uint32_t((1 << 24) / 20)) & (uint32_t(lifetime) - 1 < uint32_t((1 << 24) - 1));
}

// TornadoStep of a batch: the float quotient in a loop that vectorises, the
// integer one for the rare lanes outside its range.
inline void TornadoSteps(const int32_t (&age)[kBatch], const int32_t (&lifetime)[kBatch], int32_t (&step)[kBatch])
{
	int32_t outside = 0;
	for (int32_t j = 0; j < kBatch; ++j) {
		// Lanes outside divide 0 by 1; masks keep the loop free of branches.
		const int32_t in = -int32_t(TornadoStepInFloat(age[j], lifetime[j]));
		const float quotient = float((age[j] & in) * 20) / float((lifetime[j] & in) | (~in & 1));
		step[j] = std::min(int32_t(quotient), 20);
		outside |= ~in;
	}
	if (outside)
		for (int32_t j = 0; j < kBatch; ++j)
			if (!TornadoStepInFloat(age[j], lifetime[j]))
				step[j] = TornadoStep(age[j], lifetime[j]);
}

// A particle's velocity after the vortex's step: its offset (x, y, z) turned
// by the step transform m and carried along the axis, then the share of the
// velocity that takes it there.
inline __m128 TornadoVelocity(const Matrix4& m, float x, float y, float z, __m128 offset, __m128 velocity,
							  __m128 axis4, float axial, __m128 invDt4, float scale)
{
	const __m128 turned = _mm_add_ps(
		_mm_add_ps(_mm_mul_ps(_mm_set1_ps(x), _mm_loadu_ps(m[0])), _mm_mul_ps(_mm_set1_ps(y), _mm_loadu_ps(m[1]))),
		_mm_mul_ps(_mm_set1_ps(z), _mm_loadu_ps(m[2])));
	const __m128 along = _mm_add_ps(turned, _mm_mul_ps(axis4, _mm_set1_ps(axial)));
	const __m128 dv = _mm_sub_ps(_mm_mul_ps(_mm_sub_ps(along, offset), invDt4), velocity);
	return _mm_add_ps(velocity, _mm_mul_ps(dv, _mm_set1_ps(scale)));
}

// The vortex's batches: dt > 0, share by distance per second.
PARTICLE_BATCH_CLONES void TornadoBatches(const Tornado& tornado, const CentrePoints& centre, Particle* particles,
										  const uint64_t* selectors, int32_t count, const FastCurve& curve)
{
	const float dt = tornado.m_stepSeconds;
	const float invDt = 1.0f / dt;
	const float invRate = 1.0f / float(std::max(tornado.m_fps, 1));
	const float qMin = tornado.m_frictionByDistance[0][0];
	const float qMax = std::max(qMin, tornado.m_frictionByDistance[3][0]);
	static constexpr float kNoBlend[kBatch] = {};
	const float axis[3] = {tornado.m_direction[0], tornado.m_direction[1], tornado.m_direction[2]};
	const __m128 axis4 = _mm_setr_ps(axis[0], axis[1], axis[2], 0.0f);
	const __m128 invDt4 = _mm_set1_ps(invDt);
	float at[2][3];
	std::memcpy(at, centre.at, sizeof at);
	for (int32_t first = 0; first < count; first += kBatch) {
		Particle* const batch = particles + first;
		const int32_t n = std::min(kBatch, count - first);
		// Offsets from the centre and velocities by component; a short batch
		// repeats its last particle in the spare lanes.
		alignas(16) float r[3][kBatch], v[3][kBatch];
		alignas(16) int32_t age[kBatch], lifetime[kBatch];
		int32_t j = 0;
		for (; j + 4 <= n; j += 4) {
			__m128 pos[4], vel[4], tail[4];
			LoadWords4(batch + j, offsetof(Particle, m_pos), pos);
			LoadWords4(batch + j, offsetof(Particle, m_velocity), vel);
			LoadWords4(batch + j, kTailOffset, tail);
			// The world-space flag picks each lane's centre.
			const __m128i flag = _mm_set1_epi32(kParticleWorldSpace);
			const __m128 world =
				_mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(_mm_castps_si128(tail[3]), flag), flag));
			for (int k = 0; k < 3; ++k) {
				const __m128 c = _mm_or_ps(_mm_and_ps(world, _mm_set1_ps(at[1][k])),
										   _mm_andnot_ps(world, _mm_set1_ps(at[0][k])));
				_mm_store_ps(r[k] + j, _mm_sub_ps(pos[k], c));
				_mm_store_ps(v[k] + j, vel[k]);
			}
			_mm_store_si128(reinterpret_cast<__m128i*>(lifetime + j), _mm_castps_si128(tail[0]));
			_mm_store_si128(reinterpret_cast<__m128i*>(age + j), _mm_castps_si128(tail[1]));
		}
		for (; j < n; ++j) {
			const Particle& p = batch[j];
			const float* c = at[p.m_flags & kParticleWorldSpace];
			for (int k = 0; k < 3; ++k) {
				r[k][j] = p.m_pos[k] - c[k];
				v[k][j] = p.m_velocity[k];
			}
			age[j] = p.m_age;
			lifetime[j] = p.m_lifetime;
		}
		for (j = n; j < kBatch; ++j) {
			for (int k = 0; k < 3; ++k) {
				r[k][j] = r[k][n - 1];
				v[k][j] = v[k][n - 1];
			}
			age[j] = age[n - 1];
			lifetime[j] = lifetime[n - 1];
		}
		// The next batch's records are fetched while this one is worked out.
		if (first + 2 * kBatch <= count) {
			const char* const next = reinterpret_cast<const char*>(batch + kBatch);
			for (int32_t b = 0; b < kBatch * int32_t(sizeof(Particle)); b += 64)
				__builtin_prefetch(next + b);
		}
		float distance[kBatch], axial[kBatch], share[kBatch];
		for (j = 0; j < kBatch; ++j) {
			const float d2 = r[0][j] * r[0][j] + r[1][j] * r[1][j] + r[2][j] * r[2][j];
			distance[j] = std::clamp(std::sqrt(d2), qMin, qMax);
			axial[j] = (v[0][j] * axis[0] + v[1][j] * axis[1] + v[2][j] * axis[2]) * dt;
		}
		int32_t step[kBatch];
		TornadoSteps(age, lifetime, step);
		curve.Batch(distance, kNoBlend, share);
		float scale[kBatch];
		for (j = 0; j < kBatch; ++j)
			scale[j] = std::clamp(share[j] * invRate, 0.0f, 1.0f);
		// Each selected particle's offset turned by its step transform, whose
		// rows are vectors, then the share of the velocity that takes it
		// there. Offsets and velocities come back to one vector a particle
		// four at a time.
		for (j = 0; j < n; j += 4) {
			__m128 offset[4] = {_mm_load_ps(r[0] + j), _mm_load_ps(r[1] + j), _mm_load_ps(r[2] + j), _mm_setzero_ps()};
			__m128 velocity[4] = {_mm_load_ps(v[0] + j), _mm_load_ps(v[1] + j), _mm_load_ps(v[2] + j),
								  _mm_setzero_ps()};
			_MM_TRANSPOSE4_PS(offset[0], offset[1], offset[2], offset[3]);
			_MM_TRANSPOSE4_PS(velocity[0], velocity[1], velocity[2], velocity[3]);
			for (int32_t i = 0; i < 4 && j + i < n; ++i) {
				const int32_t l = j + i;
				if (!IsSelected(tornado.m_selectorMask, selectors[first + l]))
					continue;
				StoreVelocity(batch[l], TornadoVelocity(tornado.m_stepTransforms[step[l]], r[0][l], r[1][l], r[2][l],
														 offset[i], velocity[i], axis4, axial[l], invDt4, scale[l]));
			}
		}
	}
}

PARTICLE_AVX512_WARNINGS_OFF

// std::clamp of sixteen lanes, with its comparisons: NaN stays NaN.
PARTICLE_AVX512 inline __m512 Clamp16(__m512 v, __m512 low, __m512 high)
{
	const __m512 raised = _mm512_mask_mov_ps(v, _mm512_cmp_ps_mask(v, low, _CMP_LT_OQ), low);
	return _mm512_mask_mov_ps(raised, _mm512_cmp_ps_mask(high, raised, _CMP_LT_OQ), high);
}

// The vortex over whole groups of sixteen particles, with an ordered curve:
// the batch loop's sums in sixteen lanes straight from the records, the turn
// by each particle's step transform included, and one store a selected
// record. Answers the count of particles stepped; the batch loop does the
// rest.
PARTICLE_AVX512 int32_t TornadoGroups16(const Tornado& tornado, const CentrePoints& centre, Particle* particles,
										const uint64_t* selectors, int32_t count, const FastCurve& curve)
{
	const float dt = tornado.m_stepSeconds;
	const __m512 invDt = _mm512_set1_ps(1.0f / dt);
	const __m512 invRate = _mm512_set1_ps(1.0f / float(std::max(tornado.m_fps, 1)));
	const float qMin = tornado.m_frictionByDistance[0][0];
	const __m512 lowest = _mm512_set1_ps(qMin);
	const __m512 farthest = _mm512_set1_ps(std::max(qMin, tornado.m_frictionByDistance[3][0]));
	const __m512 axis[3] = {_mm512_set1_ps(tornado.m_direction[0]), _mm512_set1_ps(tornado.m_direction[1]),
							_mm512_set1_ps(tornado.m_direction[2])};
	// Entry (k, c) of the step transforms by step: steps 0 .. 15 in the
	// first register, 16 .. 20 in the second.
	static_assert(Tornado::kSteps <= 32);
	__m512 rows[3][3][2];
	for (int k = 0; k < 3; ++k)
		for (int c = 0; c < 3; ++c) {
			alignas(64) float entries[32] = {};
			for (int i = 0; i < Tornado::kSteps; ++i)
				entries[i] = tornado.m_stepTransforms[i][k][c];
			rows[k][c][0] = _mm512_load_ps(entries);
			rows[k][c][1] = _mm512_load_ps(entries + 16);
		}
	const __m512i bins = _mm512_set1_epi64(int64_t(tornado.m_selectorMask & kBinsMask));
	const __m512i rest = _mm512_set1_epi64(int64_t(tornado.m_selectorMask & ~kBinsMask));
	const FastCurve::Lanes16 lanes = curve.Load16();
	// Read once: the records' stores could alias the centres.
	__m512 at[2][3];
	for (int s = 0; s < 2; ++s)
		for (int k = 0; k < 3; ++k)
			at[s][k] = _mm512_set1_ps(centre.at[s][k]);
	int32_t first = 0;
	for (; first + 16 <= count; first += 16) {
		Particle* const group = particles + first;
		__m512i pos[4], vel[4], tail[4];
		LoadWords16(group, offsetof(Particle, m_pos), pos);
		LoadWords16(group, offsetof(Particle, m_velocity), vel);
		LoadWords16(group, kTailOffset, tail);
		// The world-space flag picks each lane's centre.
		const __mmask16 world = _mm512_test_epi32_mask(tail[3], _mm512_set1_epi32(kParticleWorldSpace));
		__m512 r[3], v[3];
		__m512 d2 = _mm512_setzero_ps(), along = _mm512_setzero_ps();
		for (int k = 0; k < 3; ++k) {
			const __m512 c = _mm512_mask_blend_ps(world, at[0][k], at[1][k]);
			r[k] = _mm512_sub_ps(_mm512_castsi512_ps(pos[k]), c);
			v[k] = _mm512_castsi512_ps(vel[k]);
			// (x + y) + z, the batch loop's order.
			d2 = k == 0 ? _mm512_mul_ps(r[k], r[k]) : _mm512_add_ps(d2, _mm512_mul_ps(r[k], r[k]));
			along = k == 0 ? _mm512_mul_ps(v[k], axis[k]) : _mm512_add_ps(along, _mm512_mul_ps(v[k], axis[k]));
		}
		const __m512 axial = _mm512_mul_ps(along, _mm512_set1_ps(dt));
		const __m512 distance = Clamp16(_mm512_sqrt_ps(d2), lowest, farthest);
		const __m512 share = FastCurve::Values16(lanes, distance, _mm512_setzero_ps());
		const __m512 scale = Clamp16(_mm512_mul_ps(share, invRate), _mm512_setzero_ps(), _mm512_set1_ps(1.0f));
		// TornadoSteps' float quotient; lanes outside its range divide 0 by 1
		// and take the integer one.
		const __m512i age = tail[1], lifetime = tail[0];
		const __mmask16 in =
			_mm512_cmplt_epu32_mask(age, _mm512_set1_epi32((1 << 24) / 20)) &
			_mm512_cmplt_epu32_mask(_mm512_sub_epi32(lifetime, _mm512_set1_epi32(1)), _mm512_set1_epi32((1 << 24) - 1));
		const __m512 quotient =
			_mm512_div_ps(_mm512_cvtepi32_ps(_mm512_mullo_epi32(_mm512_maskz_mov_epi32(in, age), _mm512_set1_epi32(20))),
						  _mm512_cvtepi32_ps(_mm512_mask_mov_epi32(_mm512_set1_epi32(1), in, lifetime)));
		__m512i step = _mm512_min_epi32(_mm512_cvttps_epi32(quotient), _mm512_set1_epi32(20));
		if (const unsigned outside = unsigned(~in) & 0xFFFF) {
			alignas(64) int32_t steps[16];
			_mm512_store_si512(steps, step);
			for (unsigned left = outside; left; left &= left - 1) {
				const int32_t l = std::countr_zero(left);
				steps[l] = TornadoStep(group[l].m_age, group[l].m_lifetime);
			}
			step = _mm512_load_si512(steps);
		}
		const unsigned selected = SelectedBits16(selectors + first, bins, rest);
		// TornadoVelocity in sixteen lanes: each lane's step transform entry
		// picked from the table by its step, the sums in the same order.
		__m512 out[4];
		for (int c = 0; c < 3; ++c) {
			__m512 m[3];
			for (int k = 0; k < 3; ++k)
				m[k] = _mm512_permutex2var_ps(rows[k][c][0], step, rows[k][c][1]);
			const __m512 turned = _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(r[0], m[0]), _mm512_mul_ps(r[1], m[1])),
												_mm512_mul_ps(r[2], m[2]));
			const __m512 carried = _mm512_add_ps(turned, _mm512_mul_ps(axis[c], axial));
			const __m512 dv = _mm512_sub_ps(_mm512_mul_ps(_mm512_sub_ps(carried, r[c]), invDt), v[c]);
			out[c] = _mm512_add_ps(v[c], _mm512_mul_ps(dv, scale));
		}
		out[3] = _mm512_castsi512_ps(vel[3]);
		// Back to one vector a record (velocity, then its angle as it was):
		// record 4q + i in lane q of out[i].
		TransposeLanes4(out);
		for (int32_t i = 0; i < 4; ++i) {
			const __m512i lanes = _mm512_castps_si512(out[i]);
			const __m128i quarters[4] = {_mm512_castsi512_si128(lanes), _mm512_extracti32x4_epi32(lanes, 1),
				_mm512_extracti32x4_epi32(lanes, 2), _mm512_extracti32x4_epi32(lanes, 3)};
			for (int32_t q = 0; q < 4; ++q)
				if ((selected >> (4 * q + i)) & 1)
					_mm_storeu_si128(reinterpret_cast<__m128i*>(reinterpret_cast<char*>(group + 4 * q + i) +
																offsetof(Particle, m_velocity)),
									 quarters[q]);
		}
	}
	return first;
}

PARTICLE_AVX512_WARNINGS_ON

} // namespace

void Tornado::UpdateParticles(ParRenderObj&, Particle* particles, uint64_t* selectors, int32_t count, int32_t,
							  const Matrix4& localToWorld, const Matrix4& worldToLocal)
{
	if (!(m_stepSeconds > 0.0f))
		return;
	const CentrePoints centre(m_position, m_flags & kWorldSpace, localToWorld, worldToLocal);
	const FastCurve curve(m_frictionByDistance);
	int32_t done = 0;
	if (curve.Ordered() && ForcesUseAvx512())
		done = TornadoGroups16(*this, centre, particles, selectors, count, curve);
	TornadoBatches(*this, centre, particles + done, selectors + done, count - done, curve);
}

// --- Oscillate ----------------------------------------------------------------------------

void Oscillate::ReadProperties(lua_State* L, int defIndex, int tableIndex)
{
	tableIndex = lua_absindex(L, tableIndex);
	Behavior::ReadProperties(L, defIndex, tableIndex);
	static constexpr const char* kAxes[3][2] = {{"x_period", "x_strength"}, {"y_period", "y_strength"},
											   {"z_period", "z_strength"}};
	for (int k = 0; k < 3; ++k) {
		ReadScaled(L, tableIndex, kAxes[k][0], 1000.0f, m_period[k]);
		if (lua_getfield(L, tableIndex, kAxes[k][1]) == LUA_TTABLE) {
			const int table = lua_gettop(L);
			ReadScaled(L, table, "from", 1000.0f, m_strengthFrom[k]);
			ReadScaled(L, table, "to", 1000.0f, m_strengthTo[k]);
		}
		lua_pop(L, 1);
	}
	ReadScaled(L, tableIndex, "size_period", 1000.0f, m_sizePeriod);
	ReadScaled(L, tableIndex, "size_scale", 100.0f, m_sizeScale);
	ReadScaled(L, tableIndex, "alpha_period", 1000.0f, m_alphaPeriod);
	ReadScaled(L, tableIndex, "alpha_scale", 100.0f, m_alphaScale);
}

const char* Oscillate::Save(MOR::PersistWriteStream& stream) const
{
	if (const char* error = Behavior::Save(stream))
		return error;
	for (int k = 0; k < 3; ++k)
		if (const char* error = SaveAll(stream, m_period[k], m_strengthFrom[k], m_strengthTo[k]))
			return error;
	return SaveAll(stream, m_sizePeriod, m_sizeScale, m_alphaPeriod, m_alphaScale);
}

const char* Oscillate::Load(MOR::PersistReadStream& stream)
{
	if (const char* error = Behavior::Load(stream))
		return error;
	for (int k = 0; k < 3; ++k)
		if (const char* error = LoadAll(stream, m_period[k], m_strengthFrom[k], m_strengthTo[k]))
			return error;
	return LoadAll(stream, m_sizePeriod, m_sizeScale, m_alphaPeriod, m_alphaScale);
}

void Oscillate::InitBornParticles(ParRenderObj&, Particle* particles, uint64_t* selectors, const uint16_t* born,
								  int32_t bornCount, int32_t, const Matrix4&, const Matrix4&)
{
	const float from = m_strengthFrom[1], to = m_strengthTo[1];
	for (int32_t i = 0; i < bornCount; ++i) {
		if (!IsSelected(m_selectorMask, selectors[born[i]]))
			continue;
		Particle& p = particles[born[i]];
		p.m_pos[1] += from + float(double(p.m_random) * 0x1p-32) * (to - from);
	}
}

void Oscillate::UpdateParticles(ParRenderObj&, Particle* particles, uint64_t* selectors, int32_t count, int32_t,
								const Matrix4&, const Matrix4&)
{
	const bool size = m_sizeScale != 0.0f && m_sizePeriod != 0.0f;
	const bool alpha = m_alphaScale != 0.0f && m_alphaPeriod != 0.0f;
	// Every sine of the wobble depends on the particle's age alone, and the
	// particles born in one step share it: a small table keyed by age works
	// them out once an age, with the operations the particle would use.
	struct Sines {
		float now[4], before[4]; // x, y, z, then 0
		int32_t age;
		float size, alpha;
	};
	constexpr int kSlotBits = 6;
	Sines table[1 << kSlotBits];
	bool filled[1 << kSlotBits] = {};
	auto sinesOf = [&](int32_t age) -> const Sines& {
		const uint32_t slot = (uint32_t(age) * 0x9E3779B1u) >> (32 - kSlotBits);
		Sines& e = table[slot];
		if (filled[slot] && e.age == age)
			return e;
		filled[slot] = true;
		e.age = age;
		float w = float(age) * kTwoPiPerMs;
		float before = (float(age) * 0.001f - m_stepSeconds) * kTwoPi;
		if (size)
			e.size = 1.0f + m_sizeScale * std::sin(w / m_sizePeriod);
		if (alpha)
			e.alpha = 1.0f + m_alphaScale * std::sin(w / m_alphaPeriod);
		for (int k = 0; k < 4; ++k)
			e.now[k] = e.before[k] = 0.0f;
		for (int k = 0; k < 3; ++k) {
			if (m_period[k] > 0.0f) {
				e.now[k] = std::sin(w / m_period[k]);
				e.before[k] = std::sin(before / m_period[k]);
			}
			w += kHalfPi;
			before += kHalfPi;
		}
		return e;
	};
	// The three axes a lane, each lane's operations those of one axis: the
	// strength b = from + rho (to - from) (from where the two are equal),
	// and where b > 0 on an axis with a period, pos + (b now - b before).
	// The fourth lane (the velocity's x after the position) is kept as it is.
	const __m128 from = _mm_setr_ps(m_strengthFrom[0], m_strengthFrom[1], m_strengthFrom[2], 0.0f);
	const __m128 to = _mm_setr_ps(m_strengthTo[0], m_strengthTo[1], m_strengthTo[2], 0.0f);
	const __m128 span = _mm_sub_ps(to, from);
	const __m128 fixed = _mm_cmpeq_ps(to, from);
	const __m128 wobbles = _mm_castsi128_ps(_mm_setr_epi32(m_period[0] > 0.0f ? -1 : 0, m_period[1] > 0.0f ? -1 : 0,
														   m_period[2] > 0.0f ? -1 : 0, 0));
	const auto select = [](__m128 mask, __m128 a, __m128 b) {
		return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
	};
	const uint64_t selectorMask = m_selectorMask;
	for (int32_t i = 0; i < count; ++i) {
		if (!IsSelected(selectorMask, selectors[i]))
			continue;
		Particle& p = particles[i];
		const Sines& sines = sinesOf(p.m_age);
		if (size)
			for (uint16_t& s : p.m_size)
				s = FloatToHalf16(Half16ToFloat(s) * sines.size);
		if (alpha)
			p.m_color[3] = FloatToHalf16(Half16ToFloat(p.m_color[3]) * sines.alpha);
		const float rho = float((p.m_random ^ 0x9858u) & 0xFFFFu) * (1.0f / 65536.0f);
		const __m128 b = select(fixed, from, _mm_add_ps(from, _mm_mul_ps(_mm_set1_ps(rho), span)));
		const __m128 moves = _mm_and_ps(_mm_cmpgt_ps(b, _mm_setzero_ps()), wobbles);
		float* record = reinterpret_cast<float*>(reinterpret_cast<uint8_t*>(&p) + offsetof(Particle, m_pos));
		const __m128 pos = _mm_loadu_ps(record);
		const __m128 delta =
			_mm_sub_ps(_mm_mul_ps(b, _mm_loadu_ps(sines.now)), _mm_mul_ps(b, _mm_loadu_ps(sines.before)));
		_mm_storeu_ps(record, select(moves, _mm_add_ps(pos, delta), pos));
	}
}

void AllowParticleForcesAvx2(bool allow)
{
	g_forcesAvx2Allowed.store(allow, std::memory_order_relaxed);
}

void AllowParticleForcesAvx512(bool allow)
{
	g_forcesAvx512Allowed.store(allow, std::memory_order_relaxed);
}

} // namespace BT::Particles
