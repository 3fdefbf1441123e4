// Displacers: where a newborn particle starts. The first seven add an offset
// to the position its emitter gave it (a disc or ring, points in turn on a
// circle or a segment, a rectangle from the particle's own random value, a
// spherical shell, a point sweeping a segment or a rectangle's outline); the
// polyline displacer puts it on a closed path that the scripts hand over.
//
// Offsets are kept in the displacer's own space (world with world_space,
// else the instance's) and carried into the other space through the 3x3 part
// of the instance matrix that leads there; derived directions are not
// carried, but radii and steps of world-space particles grow with the
// object's scale.
#pragma once
#include <cstdint>

#include "BT/particles/btParticleBehavior.h"

namespace BT::Particles {

class DisplacerCircle : public Behavior {
public:
	DisplacerCircle() : Behavior(kBirth) {}
	void ReadProperties(lua_State* L, int defIndex, int tableIndex) override;
	void Prepare(ParticleSystemDef* def) override;
	const char* Save(MOR::PersistWriteStream& stream) const override;
	const char* Load(MOR::PersistReadStream& stream) override;
	const char* GetClassName() const override { return "DisplacerCircle"; }
	bool UsesDynamicParams() const override;
	void InitBornParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors, const uint16_t* born,
						   int32_t bornCount, int32_t time, const Matrix4& localToWorld,
						   const Matrix4& worldToLocal) override;

	DynamicPoint m_position;
	DynamicPoint m_normal;
	float m_axisU[3] = {};
	float m_axisV[3] = {};
	DynamicFloat m_innerRadius{-1, 0.0f, 1000.0f};
	DynamicFloat m_outerRadius{-1, 0.0f, 1000.0f};
	DynamicFloat m_secondaryRadius{-1, 0.0f, 1000.0f};
	DynamicInt m_distribution{-1, 100};
};

class DisplacerCircleRegular : public Behavior {
public:
	DisplacerCircleRegular() : Behavior(kBirth) { m_normal.m_value[2] = 1.0f; }
	void ReadProperties(lua_State* L, int defIndex, int tableIndex) override;
	void InitInstance(ParRenderObj& instance) override;
	int32_t GetInstanceStateSize() const override { return 4; }
	const char* Save(MOR::PersistWriteStream& stream) const override;
	const char* Load(MOR::PersistReadStream& stream) override;
	const char* GetClassName() const override { return "DisplacerCircleRegular"; }
	bool UsesDynamicParams() const override;
	void InitBornParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors, const uint16_t* born,
						   int32_t bornCount, int32_t time, const Matrix4& localToWorld,
						   const Matrix4& worldToLocal) override;

	DynamicPoint m_position;
	DynamicPoint m_normal;
	DynamicFloat m_radius{-1, 0.0f, 1000.0f};
	DynamicFloat m_normalRotation{-1, 0.0f, 10.0f}; // degrees
	DynamicInt m_segments{-1, 0};
};

class DisplacerLineRegular : public Behavior {
public:
	DisplacerLineRegular() : Behavior(kBirth) { m_direction.m_value[0] = 1.0f; }
	void ReadProperties(lua_State* L, int defIndex, int tableIndex) override;
	void InitInstance(ParRenderObj& instance) override;
	int32_t GetInstanceStateSize() const override { return 4; }
	const char* Save(MOR::PersistWriteStream& stream) const override;
	const char* Load(MOR::PersistReadStream& stream) override;
	const char* GetClassName() const override { return "DisplacerLineRegular"; }
	bool UsesDynamicParams() const override;
	void InitBornParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors, const uint16_t* born,
						   int32_t bornCount, int32_t time, const Matrix4& localToWorld,
						   const Matrix4& worldToLocal) override;

	DynamicPoint m_position;
	DynamicPoint m_direction;
	DynamicFloat m_length{-1, 1000.0f, 1000.0f};
	DynamicInt m_segments{-1, 0};
};

class DisplacerRectArea : public Behavior {
public:
	DisplacerRectArea() : Behavior(kBirth) {}
	void ReadProperties(lua_State* L, int defIndex, int tableIndex) override;
	const char* Save(MOR::PersistWriteStream& stream) const override;
	const char* Load(MOR::PersistReadStream& stream) override;
	const char* GetClassName() const override { return "DisplacerRectArea"; }
	bool UsesDynamicParams() const override;
	void InitBornParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors, const uint16_t* born,
						   int32_t bornCount, int32_t time, const Matrix4& localToWorld,
						   const Matrix4& worldToLocal) override;

	DynamicFloat m_lengthX{-1, 1.0f, 1.0f}; // millimetres
	DynamicFloat m_lengthY{-1, 1.0f, 1.0f};
};

class DisplacerSphere : public Behavior {
public:
	DisplacerSphere() : Behavior(kBirth) {}
	void ReadProperties(lua_State* L, int defIndex, int tableIndex) override;
	const char* Save(MOR::PersistWriteStream& stream) const override;
	const char* Load(MOR::PersistReadStream& stream) override;
	const char* GetClassName() const override { return "DisplacerSphere"; }
	void InitBornParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors, const uint16_t* born,
						   int32_t bornCount, int32_t time, const Matrix4& localToWorld,
						   const Matrix4& worldToLocal) override;

	float m_position[3] = {};
	float m_innerRadius = 0.0f;
	float m_outerRadius = 0.0f;
	DynamicInt m_distribution{-1, 100};
};

// The parameter that sweeps the segment (or the rectangle's outline) per
// instance: signed speed, current and previous value.
struct SweepState {
	float m_speed;
	float m_param;
	float m_previous;
};

class DisplacerLine : public Behavior {
public:
	DisplacerLine() : Behavior(kBirth) {}
	void ReadProperties(lua_State* L, int defIndex, int tableIndex) override;
	void InitInstance(ParRenderObj& instance) override;
	int32_t GetInstanceStateSize() const override { return int32_t(sizeof(SweepState)); }
	const char* Save(MOR::PersistWriteStream& stream) const override;
	const char* Load(MOR::PersistReadStream& stream) override;
	const char* GetClassName() const override { return "DisplacerLine"; }
	void OnTransformChanged(ParRenderObj& instance, const Matrix4& localToWorld, const Matrix4& worldToLocal,
							const Matrix4& view, int32_t steps) override;
	void InitBornParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors, const uint16_t* born,
						   int32_t bornCount, int32_t time, const Matrix4& localToWorld,
						   const Matrix4& worldToLocal) override;
	void SetSimulationFps(int32_t fps) override { m_simulFps = fps; }
	void SetTimeStep(float seconds) override { m_stepSeconds = seconds; }

	float m_position1[3] = {};
	float m_position2[3] = {};
	MOR::StrID m_spread;
	float m_speed = 0.0f; // share of the segment per second

protected:
	// The parameter of the next newborn particle.
	float DrawParameter(const SweepState& state) const;

	int32_t m_simulFps = 0;
	float m_stepSeconds = 0.0f;
};

class DisplacerRect : public DisplacerLine {
public:
	const char* GetClassName() const override { return "DisplacerRect"; }
	void InitBornParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors, const uint16_t* born,
						   int32_t bornCount, int32_t time, const Matrix4& localToWorld,
						   const Matrix4& worldToLocal) override;
};

class DisplacerPolyLine : public Behavior {
public:
	DisplacerPolyLine() : Behavior(kBirth) {}
	void ReadProperties(lua_State* L, int defIndex, int tableIndex) override;
	void InitInstance(ParRenderObj& instance) override;
	void ReleaseInstance(ParRenderObj& instance, Particle* particles, uint64_t* selectors) override;
	int32_t GetInstanceStateSize() const override;
	const char* Save(MOR::PersistWriteStream& stream) const override;
	const char* Load(MOR::PersistReadStream& stream) override;
	const char* GetClassName() const override { return "DisplacerPolyLine"; }
	// It needs the instance's custom-data words, where the path is named.
	bool UsesDynamicParams() const override { return true; }
	void OnTransformChanged(ParRenderObj& instance, const Matrix4& localToWorld, const Matrix4& worldToLocal,
							const Matrix4& view, int32_t steps) override;
	void InitBornParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors, const uint16_t* born,
						   int32_t bornCount, int32_t time, const Matrix4& localToWorld,
						   const Matrix4& worldToLocal) override;

	DynamicFloat m_emitStart{-1, 0.0f, 10000.0f};
	DynamicFloat m_emitEnd{-1, 1.0f, 10000.0f};
};

} // namespace BT::Particles
