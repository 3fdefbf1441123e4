// What the behaviours that place particles share: the two particle spaces
// and the carrying of points between them, the scale factor of world-space
// particles, and the reader of bindable points.
#pragma once
#include <cmath>
#include <cstdint>

#include "BT/particles/btParticleBehavior.h"

namespace BT::Particles {

// Bit of the instance's flag word: its particles scale with its object.
inline constexpr uint32_t kInstanceScalesParticles = 0x40;

// Particle facing bits (flag bits 2..5).
inline constexpr uint8_t kFacingFixed = 0x04;
inline constexpr uint8_t kFacingMovement = 0x08;
inline constexpr uint8_t kFacingGivenNormal = 0x10;
inline constexpr uint8_t kFacingAlongPath = 0x20;
inline constexpr uint8_t kFacingBits = 0x3C;

// Radii and steps of world-space particles grow with the object's scale when
// the instance scales its particles.
inline float ScaleFactor(const ParRenderObj& instance)
{
	return (instance.m_flags & kInstanceScalesParticles) ? instance.m_transform.m_scale : 1.0f;
}

inline bool IsWorldParticle(const Particle& p)
{
	return p.m_flags & kParticleWorldSpace;
}

// Row-vector products: a direction through the 3x3 part, a point through the
// whole matrix.
inline void MulDirection(const float (&v)[3], const Matrix4& m, float (&out)[3])
{
	for (int i = 0; i < 3; ++i)
		out[i] = v[0] * m[0][i] + v[1] * m[1][i] + v[2] * m[2][i];
}
inline void MulPoint(const float (&v)[3], const Matrix4& m, float (&out)[3])
{
	for (int i = 0; i < 3; ++i)
		out[i] = v[0] * m[0][i] + v[1] * m[1][i] + v[2] * m[2][i] + m[3][i];
}

// A point of a behaviour's own space, in both particle spaces: [0] local,
// [1] world. The other space gets the point through the 3x3 part of the
// matrix that leads there.
struct SpacePoint {
	float at[2][3];

	void Set(const float (&own)[3], bool worldSpace, const Matrix4& localToWorld, const Matrix4& worldToLocal)
	{
		const int self = worldSpace ? 1 : 0;
		for (int i = 0; i < 3; ++i)
			at[self][i] = own[i];
		MulDirection(own, worldSpace ? worldToLocal : localToWorld, at[1 - self]);
	}
	const float (&For(const Particle& p) const)[3] { return at[IsWorldParticle(p) ? 1 : 0]; }
};

// The definition's step in whole milliseconds ("speed_up" / "simul_fps" in
// integer division), from the rate and the step time the behaviour was
// given.
inline int32_t StepLengthMs(int32_t fps, float stepSeconds)
{
	if (fps <= 0 || !(stepSeconds > 0.0f) || stepSeconds > 1e6f)
		return 0;
	return int32_t(std::lround(double(stepSeconds) * 1000.0 * fps) / fps);
}

// A float to int32 by truncation, clamped to the int32 range; NaN gives 0.
inline int32_t TruncToInt32(float value)
{
	if (!(value == value))
		return 0;
	if (value >= 2147483520.0f)
		return 0x7FFFFFFF;
	if (value <= -2147483648.0f)
		return int32_t(0x80000000u);
	return int32_t(value);
}

// A bindable point: bound to three custom-data words, or read as a script
// point in metres; the value is left as it was otherwise.
void ReadDynamicPoint(lua_State* L, int defIndex, int tableIndex, const char* name, DynamicPoint& property);

} // namespace BT::Particles
