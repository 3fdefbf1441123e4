// Behaviours that set which way particles face: the packed orientation and
// the facing bits of each particle, which the vertex generation draws from.
// FaceAlongConstDir writes no particle; it gives the emitters of its bins a
// constant alignment direction when the definition is prepared.
#pragma once
#include <cstdint>

#include "BT/particles/btParticleBehavior.h"

namespace BT::Particles {

// Has no settings of its own, so reading and saving stay with the base class.
class FaceMovement final : public Behavior {
public:
	// The argument names the phase whose method the class overrides: kUpdate goes with
	// UpdateParticles, kBirth with InitBornParticles.
	FaceMovement() : Behavior(kUpdate) {}
	const char* GetClassName() const override { return "FaceMovement"; }
	void UpdateParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors, int32_t count,
						 int32_t time, const Matrix4& localToWorld, const Matrix4& worldToLocal) override;
};

// Turns particles towards one point. The direction is worked out anew at each update, so it
// follows both the particle and the object.
class FacePoint final : public Behavior {
public:
	FacePoint() : Behavior(kUpdate) {}
	void ReadProperties(lua_State* L, int defIndex, int tableIndex) override;
	const char* Save(MOR::PersistWriteStream& stream) const override;
	const char* Load(MOR::PersistReadStream& stream) override;
	const char* GetClassName() const override { return "FacePoint"; }
	void UpdateParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors, int32_t count,
						 int32_t time, const Matrix4& localToWorld, const Matrix4& worldToLocal) override;

	// A world position when kWorldSpace is set, otherwise an offset from the object's position
	// along unrotated axes.
	float m_center[3] = {}; // metres
};

// Picks a pseudo-random direction within the angle ranges once, at birth; this class does not
// touch it afterwards.
class FaceSphere final : public Behavior {
public:
	FaceSphere() : Behavior(kBirth) {}
	void ReadProperties(lua_State* L, int defIndex, int tableIndex) override;
	const char* Save(MOR::PersistWriteStream& stream) const override;
	const char* Load(MOR::PersistReadStream& stream) override;
	const char* GetClassName() const override { return "FaceSphere"; }
	void InitBornParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors, const uint16_t* born,
						   int32_t bornCount, int32_t time, const Matrix4& localToWorld,
						   const Matrix4& worldToLocal) override;

	// Tenths of a degree: phi from +z, theta about z from +x.
	int32_t m_minPhi = 0;
	// A maximum that is not above its minimum fixes the angle at the minimum; this holds for theta
	// too.
	int32_t m_maxPhi = 0;
	int32_t m_minTheta = 0;
	int32_t m_maxTheta = 0;
};

// Faces particles along the walkable surface's normal at their position, looked up per particle at
// each update, so they tilt as they cross slopes.
class FaceTerrain final : public Behavior {
public:
	FaceTerrain() : Behavior(kUpdate) {}
	const char* GetClassName() const override { return "FaceTerrain"; }
	void UpdateParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors, int32_t count,
						 int32_t time, const Matrix4& localToWorld, const Matrix4& worldToLocal) override;
};

// The direction of FaceDirection and FaceAlongConstDir: read as a point,
// kept normalized.
class DirectionBehavior : public Behavior {
public:
	void ReadProperties(lua_State* L, int defIndex, int tableIndex) override;
	const char* Save(MOR::PersistWriteStream& stream) const override;
	const char* Load(MOR::PersistReadStream& stream) override;

	// Points to +z until properties or a load replace it.
	float m_direction[3] = {0.0f, 0.0f, 1.0f};

protected:
	using Behavior::Behavior;
};

// Gives all selected particles the same direction, written again at each update, newly born ones
// included.
class FaceDirection final : public DirectionBehavior {
public:
	FaceDirection() : DirectionBehavior(kUpdate) {}
	const char* GetClassName() const override { return "FaceDirection"; }
	void UpdateParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors, int32_t count,
						 int32_t time, const Matrix4& localToWorld, const Matrix4& worldToLocal) override;
};

class FaceAlongConstDir final : public DirectionBehavior {
public:
	// Zero, because the class overrides no per-particle method; its work is done in Prepare.
	FaceAlongConstDir() : DirectionBehavior(0) {}
	const char* GetClassName() const override { return "FaceAlongConstDir"; }
	// Copies m_direction into the settings, so the direction must be final before this runs; a
	// later change does not reach the emitters by itself.
	void Prepare(ParticleSystemDef* def) override;
};

// Unlike FaceMovement it sets its facing bits at birth, whatever the speed, and leaves
// kFacingFixed alone; updates only refresh the direction.
class FaceAlongMovement final : public Behavior {
public:
	FaceAlongMovement() : Behavior(kBirth | kUpdate) {}
	void ReadProperties(lua_State* L, int defIndex, int tableIndex) override;
	const char* Save(MOR::PersistWriteStream& stream) const override;
	const char* Load(MOR::PersistReadStream& stream) override;
	const char* GetClassName() const override { return "FaceAlongMovement"; }
	void InitBornParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors, const uint16_t* born,
						   int32_t bornCount, int32_t time, const Matrix4& localToWorld,
						   const Matrix4& worldToLocal) override;
	void UpdateParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors, int32_t count,
						 int32_t time, const Matrix4& localToWorld, const Matrix4& worldToLocal) override;

	// 0 or 1. When set, particles also get kFacingAlongPath at birth, so a change affects only
	// particles born later.
	uint8_t m_rotate = 0;
};

} // namespace BT::Particles
