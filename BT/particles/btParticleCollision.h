// Behaviours that make particles meet the world. Collision sweeps each
// particle along its step through the collision world, bounces it, rests it
// when the bounce is slow and removes it when it starts inside something;
// only bt.MaxParticlesWithCollision particles at once hold a slot that lets
// them be swept against obstructions, and the cheaper qualities let the
// voxel grid skip the sweep of a particle in free space. SurfaceCollision is
// a height test against the terrain or the walkable surfaces.
#pragma once
#include <cstdint>

#include "BT/particles/btParticleBehavior.h"
#include "MOR/core/appConfig.h"

namespace BT::Particles {

extern VEX::LuaInt ParticleCollisionEnable;       // "bt.ParticleCollisionEnable"
extern VEX::LuaInt EnableVGridCollision;          // "bt.EnableVGridCollision"
extern VEX::LuaInt MaxParticlesWithCollision;     // "bt.MaxParticlesWithCollision"
extern VEX::LuaInt DebugRenderParticleCollisions; // "bt.DebugRenderParticleCollisions"

inline constexpr uint8_t kParticleAtRest = 0x80;

enum CollisionQuality : int32_t { cqPerfect = 0, cqHigh = 1, cqMedium = 2, cqTerrain = 3 };

// Takes up to wanted collision slots, never passing the limit whatever other
// threads take meanwhile; returns how many it got.
int32_t TakeCollisionSlots(int32_t wanted);
void ReleaseCollisionSlot(Particle& particle);

class Collision final : public Behavior {
public:
	Collision() : Behavior(kBirth | kFpsUpdate | kBirthIgnoresWindow) {}
	void ReadProperties(lua_State* L, int defIndex, int tableIndex) override;
	const char* Save(MOR::PersistWriteStream& stream) const override;
	const char* Load(MOR::PersistReadStream& stream) override;
	const char* GetClassName() const override { return "ParticleBehaviorCollision"; }
	void ReleaseInstance(ParRenderObj& instance, Particle* particles, uint64_t* selectors) override;
	void InitBornParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors, const uint16_t* born,
						   int32_t bornCount, int32_t time, const Matrix4& localToWorld,
						   const Matrix4& worldToLocal) override;
	void UpdateParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors, int32_t count,
						 int32_t time, const Matrix4& localToWorld, const Matrix4& worldToLocal) override;
	void SetTimeStep(float seconds) override { m_stepSeconds = seconds; }

	int32_t m_quality = cqTerrain;
	float m_friction = 1.0f; // of the reflected velocity
	uint8_t m_xorBins = 0;
	uint8_t m_setBins = 0;
	uint8_t m_clearBins = 0;
	float m_restVelocity = 0.0f; // m/s
	float m_maxDistance = 0.0f;  // from the system, metres
	float m_radius = 0.0f;
	float m_stepSeconds = 0.0f;
};

inline constexpr uint32_t kSurfaceKill = 0x1;
inline constexpr uint32_t kSurfaceWalkable = 0x4;
inline constexpr uint32_t kSurfaceTerrain = 0x8;

class SurfaceCollision final : public Behavior {
public:
	SurfaceCollision() : Behavior(kFpsUpdate) {}
	void ReadProperties(lua_State* L, int defIndex, int tableIndex) override;
	const char* Save(MOR::PersistWriteStream& stream) const override;
	const char* Load(MOR::PersistReadStream& stream) override;
	const char* GetClassName() const override { return "ParticleBehaviorSurfaceCollision"; }
	void UpdateParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors, int32_t count,
						 int32_t time, const Matrix4& localToWorld, const Matrix4& worldToLocal) override;

	uint32_t m_surfaceFlags = 0;
	float m_offset = 0.0f; // metres
	uint8_t m_xorBins = 0;
};

} // namespace BT::Particles
