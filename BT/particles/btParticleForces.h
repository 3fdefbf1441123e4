// Behaviours that change how particles move: pulls along a direction or
// towards a point, random start speeds in a sphere or a cone, drag over a
// particle's life, the map's wind, a drifting turbulence, a downhill push, a
// vortex and a sinusoidal wobble of position, size and alpha. Script numbers
// are thousandths (metres, metres per second, factors) unless a member says
// otherwise; work that does not depend on the particle is done once per call
// or per transform change.
#pragma once
#include <cstdint>

#include "BT/particles/btParticleBehavior.h"

namespace BT::Particles {

// A pull along a direction up to a speed along it; a negative acceleration
// pulls against the direction down to -|max_vel|.
class Gravity final : public Behavior {
public:
	Gravity() : Behavior(kBirth | kFpsUpdate) {}
	void ReadProperties(lua_State* L, int defIndex, int tableIndex) override;
	const char* Save(MOR::PersistWriteStream& stream) const override;
	const char* Load(MOR::PersistReadStream& stream) override;
	const char* GetClassName() const override { return "ParticleBehaviorGravityWind"; }
	void InitInstance(ParRenderObj& instance) override;
	int32_t GetInstanceStateSize() const override { return int32_t(sizeof(State)); }
	bool UsesDynamicParams() const override;
	void OnTransformChanged(ParRenderObj& instance, const Matrix4& localToWorld, const Matrix4& worldToLocal,
							const Matrix4& view, int32_t steps) override;
	void UpdateParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors, int32_t count,
						 int32_t time, const Matrix4& localToWorld, const Matrix4& worldToLocal) override;
	void InitBornParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors, const uint16_t* born,
						   int32_t bornCount, int32_t time, const Matrix4& localToWorld,
						   const Matrix4& worldToLocal) override;
	void SetTimeStep(float seconds) override { m_stepSeconds = seconds; }

	// Per instance, [0] the emitter's space, [1] the world: the unit
	// direction and acceleration x direction.
	struct State {
		float direction[2][3];
		float acceleration[2][3];
	};
	static_assert(sizeof(State) == 48);

	DynamicPoint m_direction;
	DynamicFloat m_acceleration{-1, 0.0f, 1000.0f};
	DynamicFloat m_startVel{-1, 0.0f, 1000.0f};
	DynamicFloat m_maxVel{-1, 0.0f, 1000.0f};
	float m_stepSeconds = 0.0f;
};

class GravityWell final : public Behavior {
public:
	GravityWell() : Behavior(kBirth | kFpsUpdate) {}
	void ReadProperties(lua_State* L, int defIndex, int tableIndex) override;
	const char* Save(MOR::PersistWriteStream& stream) const override;
	const char* Load(MOR::PersistReadStream& stream) override;
	const char* GetClassName() const override { return "ParticleBehaviorGravityWell"; }
	void UpdateParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors, int32_t count,
						 int32_t time, const Matrix4& localToWorld, const Matrix4& worldToLocal) override;
	void InitBornParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors, const uint16_t* born,
						   int32_t bornCount, int32_t time, const Matrix4& localToWorld,
						   const Matrix4& worldToLocal) override;
	void SetTimeStep(float seconds) override { m_stepSeconds = seconds; }

	float m_position[3] = {};
	float m_acceleration = 0.0f;
	float m_startVel = 0.0f;
	float m_maxVel = 0.0f;
	float m_stepSeconds = 0.0f;
};

// Directions from the cube of signed bytes of one draw, not uniform on the
// sphere.
class RandomSpeed final : public Behavior {
public:
	RandomSpeed() : Behavior(kBirth) {}
	void ReadProperties(lua_State* L, int defIndex, int tableIndex) override;
	const char* Save(MOR::PersistWriteStream& stream) const override;
	const char* Load(MOR::PersistReadStream& stream) override;
	const char* GetClassName() const override { return "ParticleBehaviorRandomSpeedSphere"; }
	void InitBornParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors, const uint16_t* born,
						   int32_t bornCount, int32_t time, const Matrix4& localToWorld,
						   const Matrix4& worldToLocal) override;

	float m_velMin = 0.0f;
	float m_velMax = 0.0f;
};

// Directions in the shell between two cones about a direction; the angles
// are whole arc-minutes read from the sine table.
class RandomSpeedSpray final : public Behavior {
public:
	RandomSpeedSpray() : Behavior(kBirth) {}
	void ReadProperties(lua_State* L, int defIndex, int tableIndex) override;
	void Prepare(ParticleSystemDef* def) override;
	const char* Save(MOR::PersistWriteStream& stream) const override;
	const char* Load(MOR::PersistReadStream& stream) override;
	const char* GetClassName() const override { return "ParticleBehaviorRandomSpeedSpray"; }
	bool UsesDynamicParams() const override;
	void InitBornParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors, const uint16_t* born,
						   int32_t bornCount, int32_t time, const Matrix4& localToWorld,
						   const Matrix4& worldToLocal) override;

	float m_direction[3] = {};
	Matrix4 m_rotation = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}; // +z onto the direction
	float m_spreadAngleMin = 0.0f; // full opening angles, degrees
	float m_spreadAngle = 0.0f;
	int32_t m_halfAngleMin = 0; // arc-minutes
	int32_t m_halfAngleMax = 0;
	DynamicFloat m_velMin{-1, 0.0f, 1000.0f};
	DynamicFloat m_velMax{-1, 0.0f, 1000.0f};
};

// The curve gives the velocity factor per step at 30 steps per second.
class Friction final : public Behavior {
public:
	Friction() : Behavior(kFpsUpdate) {}
	void ReadProperties(lua_State* L, int defIndex, int tableIndex) override;
	const char* Save(MOR::PersistWriteStream& stream) const override;
	const char* Load(MOR::PersistReadStream& stream) override;
	const char* GetClassName() const override { return "ParticleBehaviorFriction"; }
	void UpdateParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors, int32_t count,
						 int32_t time, const Matrix4& localToWorld, const Matrix4& worldToLocal) override;
	void SetSimulationFps(int32_t fps) override { m_fps = fps; }

	float m_friction[4][3] = {};
	int32_t m_fps = 30;
};

inline constexpr int32_t kWindFixed = 0;       // along +x
inline constexpr int32_t kWindPerObject = 1;   // "windfield_per_obj"
inline constexpr int32_t kWindPerParticle = 2; // "windfield_per_particle"

// A pull towards the wind velocity: without friction a constant
// acceleration, else a per-second share of the gap.
class Wind final : public Behavior {
public:
	Wind() : Behavior(kFpsUpdate) {}
	void ReadProperties(lua_State* L, int defIndex, int tableIndex) override;
	const char* Save(MOR::PersistWriteStream& stream) const override;
	const char* Load(MOR::PersistReadStream& stream) override;
	const char* GetClassName() const override { return "ParticleBehaviorWind"; }
	void UpdateParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors, int32_t count,
						 int32_t time, const Matrix4& localToWorld, const Matrix4& worldToLocal) override;
	void SetSimulationFps(int32_t fps) override { m_fps = fps; }

	int32_t m_mode = kWindFixed;
	float m_multiplier = 1.0f;
	float m_friction = 0.0f; // per second
	int32_t m_fps = 30;
};

// The wind of the terrain's wind grid at a world point (metres): x and y
// from the cell's bytes, 0x7F7F none; outside the grid its default, and no
// wind without a terrain.
void SampleWind(float x, float y, float (&out)[3]);

// One push per step, the same for every world-space particle of an instance,
// recomputed when the instance's transform is applied.
class Turbulence final : public Behavior {
public:
	Turbulence() : Behavior(kFpsUpdate) {}
	void ReadProperties(lua_State* L, int defIndex, int tableIndex) override;
	const char* Save(MOR::PersistWriteStream& stream) const override;
	const char* Load(MOR::PersistReadStream& stream) override;
	const char* GetClassName() const override { return "ParticleBehaviorTurbulence"; }
	void InitInstance(ParRenderObj& instance) override;
	int32_t GetInstanceStateSize() const override { return 12; }
	void OnTransformChanged(ParRenderObj& instance, const Matrix4& localToWorld, const Matrix4& worldToLocal,
							const Matrix4& view, int32_t steps) override;
	void UpdateParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors, int32_t count,
						 int32_t time, const Matrix4& localToWorld, const Matrix4& worldToLocal) override;

	float m_strength = 1.0f;
};

// The turbulence field at a world point (metres) and time (ms).
void TurbulenceAt(float x, float y, int32_t time, float (&out)[3]);

class TerrainGradientVelocity final : public Behavior {
public:
	TerrainGradientVelocity() : Behavior(kUpdate) {}
	void ReadProperties(lua_State* L, int defIndex, int tableIndex) override;
	const char* Save(MOR::PersistWriteStream& stream) const override;
	const char* Load(MOR::PersistReadStream& stream) override;
	const char* GetClassName() const override { return "TerrainGradientVelocity"; }
	void UpdateParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors, int32_t count,
						 int32_t time, const Matrix4& localToWorld, const Matrix4& worldToLocal) override;

	float m_prevSpeed = 1.0f;
	float m_gradSpeed = 0.0f;
};

// A vortex: 21 step transforms over a particle's life (turn, then widen)
// give the velocity that carries a particle to its turned place in one step;
// friction_by_distance says how much of it is taken per second.
class Tornado final : public Behavior {
public:
	static constexpr int kSteps = 21;

	Tornado() : Behavior(kFpsUpdate) {}
	void ReadProperties(lua_State* L, int defIndex, int tableIndex) override;
	const char* Save(MOR::PersistWriteStream& stream) const override;
	const char* Load(MOR::PersistReadStream& stream) override;
	const char* GetClassName() const override { return "ParticleBehaviorTornado"; }
	void UpdateParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors, int32_t count,
						 int32_t time, const Matrix4& localToWorld, const Matrix4& worldToLocal) override;
	void SetSimulationFps(int32_t fps) override { m_fps = fps; }
	void SetTimeStep(float seconds) override;

	float m_position[3] = {};
	float m_direction[3] = {};
	float m_startRpm = 0.0f;
	float m_midRpm = 0.0f;
	float m_endRpm = 0.0f;
	float m_midPoint = 0.0f;
	float m_centrifugal = 0.0f;
	Matrix4 m_stepTransforms[kSteps] = {};
	float m_frictionByDistance[4][3] = {}; // x in metres
	float m_stepSeconds = 0.0f;
	int32_t m_fps = 30;
};

// A period of 0 switches its wobble off.
class Oscillate final : public Behavior {
public:
	Oscillate() : Behavior(kBirth | kFpsUpdate) {}
	void ReadProperties(lua_State* L, int defIndex, int tableIndex) override;
	const char* Save(MOR::PersistWriteStream& stream) const override;
	const char* Load(MOR::PersistReadStream& stream) override;
	const char* GetClassName() const override { return "Oscillate"; }
	void UpdateParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors, int32_t count,
						 int32_t time, const Matrix4& localToWorld, const Matrix4& worldToLocal) override;
	void InitBornParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors, const uint16_t* born,
						   int32_t bornCount, int32_t time, const Matrix4& localToWorld,
						   const Matrix4& worldToLocal) override;
	void SetTimeStep(float seconds) override { m_stepSeconds = seconds; }

	// x, y, z: period (s), strength from and to (m).
	float m_period[3] = {1.0f, 1.0f, 1.0f};
	float m_strengthFrom[3] = {1.0f, 1.0f, 1.0f};
	float m_strengthTo[3] = {1.0f, 1.0f, 1.0f};
	float m_sizePeriod = 0.0f;
	float m_sizeScale = 0.0f;
	float m_alphaPeriod = 0.0f;
	float m_alphaScale = 0.0f;
	float m_stepSeconds = 0.0f;
};

// Whether the curves of Friction and Tornado may take their AVX2 lookup,
// and Wind from the grid per particle its AVX2 loop, where the processor has
// one (they may by default); the other paths give the same bits.
void AllowParticleForcesAvx2(bool allow);
// Whether Friction may take its AVX-512 loop where the processor has one
// (with AVX2 allowed too); it gives the same bits as the others.
void AllowParticleForcesAvx512(bool allow);

} // namespace BT::Particles
