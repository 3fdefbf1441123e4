// Behaviours that size particles: Resize draws a start size at birth and
// moves it through an optional mid size to an end size over the lifetime or
// the distance from the emission point, optionally along a packed size
// curve; ResizeByCurve takes the size from a band curve over the lifetime,
// the age in seconds or the speed. Channel 0 is the width, 1 the height.
#pragma once
#include <cstdint>
#include <vector>

#include "BT/particles/btParticleBehavior.h"

namespace BT::Particles {

// A packed size curve, unpacked: x0 = 0, x3 = 1.
struct SizeCurve {
	float x[4] = {0.0f, 0.0f, 0.0f, 0.0f};
	float y[4] = {0.0f, 0.0f, 0.0f, 0.0f};
	float maximum = 1.0f;
	uint64_t packed = 0;

	void Unpack(uint64_t value);
	bool IsActive() const;
	// The curve at t; 0 from the last point on (and for NaN).
	float At(float t) const;
};

class Resize final : public Behavior {
public:
	Resize() : Behavior(kBirth | kUpdate) {}
	void ReadProperties(lua_State* L, int defIndex, int tableIndex) override;
	void Prepare(ParticleSystemDef* def) override;
	const char* Save(MOR::PersistWriteStream& stream) const override;
	const char* Load(MOR::PersistReadStream& stream) override;
	const char* GetClassName() const override { return "ParticleBehaviorResize"; }
	bool UsesDynamicParams() const override;
	void InitBornParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors, const uint16_t* born,
						   int32_t bornCount, int32_t time, const Matrix4& localToWorld,
						   const Matrix4& worldToLocal) override;
	void UpdateParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors, int32_t count,
						 int32_t time, const Matrix4& localToWorld, const Matrix4& worldToLocal) override;

	DynamicFloat m_startMin[2] = {{-1, 0.0f, 1000.0f}, {-1, 0.0f, 1000.0f}};
	DynamicFloat m_startMax[2] = {{-1, 0.0f, 1000.0f}, {-1, 0.0f, 1000.0f}};
	DynamicFloat m_midSize[2] = {{-1, 0.0f, 1000.0f}, {-1, 0.0f, 1000.0f}};
	DynamicFloat m_endSize[2] = {{-1, 0.0f, 1000.0f}, {-1, 0.0f, 1000.0f}};
	SizeCurve m_curve[2];
	float m_midPoint[2] = {-1.0f, -1.0f}; // fraction; -1: no mid point
	float m_distance[2] = {0.0f, 0.0f};   // metres; > 0 sizes by distance, < 0 by lifetime
	uint8_t m_nonSquare = 0;

private:
	bool UsesDistance() const;
	// The distance from the particle to its emitter's emission point.
	float EmitDistance(const ParRenderObj& instance, const Particle& p) const;
	// The ramp's position u of its length v for one channel.
	void RampSpan(const Particle& p, int channel, bool byDistance, float distance, float& u, float& v) const;
	void SizeByRamp(const ParRenderObj& instance, Particle& p, bool byDistance) const;

	const std::vector<Behavior*>* m_allBehaviors = nullptr;
};

class ResizeByCurve final : public Behavior {
public:
	ResizeByCurve() : Behavior(kBirth | kUpdate) {}
	void ReadProperties(lua_State* L, int defIndex, int tableIndex) override;
	const char* Save(MOR::PersistWriteStream& stream) const override;
	const char* Load(MOR::PersistReadStream& stream) override;
	const char* GetClassName() const override { return "ParticleBehaviorResizeCurve"; }
	void UpdateParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors, int32_t count,
						 int32_t time, const Matrix4& localToWorld, const Matrix4& worldToLocal) override;

	int32_t m_type = 0;    // 0 lifetime fraction, 1 seconds of age, 2 speed
	float m_scale = 1.0f;  // seconds (1) or m/s (2) at the curve's end
	float m_curve[2][4][3] = {};
	float m_maxSize[2] = {0.0f, 0.0f};
	uint8_t m_nonSquare = 0;
};

} // namespace BT::Particles
