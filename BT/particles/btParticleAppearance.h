// Behaviours that set how particles look over their life: the alpha-test
// value they dissolve at, their opacity, their emissive byte, their turning
// speed, and the texture-atlas frame they show (picked at birth or played
// over the life).
#pragma once
#include <cstdint>
#include <vector>

#include "BT/particles/btParticleBehavior.h"

namespace BT::Particles {

// Frame-picking modes ("anim_type").
enum FrameMode : int32_t {
	// These numbers are written to streams by both frame behaviours, so renumbering them would
	// change the meaning of saved data.
	kFrameRandom = 0,
	kFrameCycle = 1,
	kFramePingPong = 2,
	// Has an effect in TextureAnimate; TexturePickFrame leaves the frame alone in this mode.
	kFrameCycleOnce = 3,
	kFrameFixed = 4,
};

// Stores a start value at birth and, for types 2 and 3, moves the particle from there to the end
// value by its age. The start has its own slot in the particle, so an update needs no earlier
// update to have run.
class Dissolve final : public Behavior {
public:
	Dissolve() : Behavior(kBirth | kUpdate) {}
	void ReadProperties(lua_State* L, int defIndex, int tableIndex) override;
	const char* Save(MOR::PersistWriteStream& stream) const override;
	const char* Load(MOR::PersistReadStream& stream) override;
	const char* GetClassName() const override { return "ParticleBehaviorDissolve"; }
	bool UsesDynamicParams() const override;
	void InitBornParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors, const uint16_t* born,
						   int32_t bornCount, int32_t time, const Matrix4& localToWorld,
						   const Matrix4& worldToLocal) override;
	void UpdateParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors, int32_t count,
						 int32_t time, const Matrix4& localToWorld, const Matrix4& worldToLocal) override;

	// Alpha-test values 0..255: start min, start max, mid, end.
	DynamicInt m_values[4] = {{-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}};
	// Read from thousandths; UpdateParticles keeps the bend away from the very ends, so 0 and 1
	// are both usable.
	float m_middle = 0.0f; // fraction of the lifetime (type 3)
	uint8_t m_type = 0;    // 2 to end, 3 through mid, 4 one of four, 5 by curve (kept)
};

// The behaviours that only evaluate one band curve per particle.
class CurveBehavior : public Behavior {
public:
	const char* Save(MOR::PersistWriteStream& stream) const override;
	const char* Load(MOR::PersistReadStream& stream) override;

	// Filled by the subclass's ReadProperties or by Load. The shared Save and Load cover this
	// field alone, so a subclass with more state has to override both.
	float m_curve[4][3] = {};

protected:
	using Behavior::Behavior;
};

// Works in updates alone, so at birth it leaves the opacity untouched. The opacity is recomputed
// from age and m_random, not accumulated.
class FadeInOut final : public CurveBehavior {
public:
	FadeInOut() : CurveBehavior(kUpdate) {}
	void ReadProperties(lua_State* L, int defIndex, int tableIndex) override;
	const char* GetClassName() const override { return "ParticleBehaviorFadeInOut"; }
	void UpdateParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors, int32_t count,
						 int32_t time, const Matrix4& localToWorld, const Matrix4& worldToLocal) override;
};

// Sets the byte at birth as well as in updates, so a new particle does not depend on a following
// update for its first value.
class EmissiveBehavior final : public CurveBehavior {
public:
	EmissiveBehavior() : CurveBehavior(kBirth | kUpdate) {}
	void ReadProperties(lua_State* L, int defIndex, int tableIndex) override;
	const char* GetClassName() const override { return "ParticleBehaviorEmissive"; }
	void InitBornParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors, const uint16_t* born,
						   int32_t bornCount, int32_t time, const Matrix4& localToWorld,
						   const Matrix4& worldToLocal) override;
	void UpdateParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors, int32_t count,
						 int32_t time, const Matrix4& localToWorld, const Matrix4& worldToLocal) override;
};

// Writes the turning speed and not an angle: the curve gives the speed for the particle's age, and
// nothing here adds it up over time.
class Rotate final : public CurveBehavior {
public:
	Rotate() : CurveBehavior(kBirth | kFpsUpdate) {}
	// "rpm_curve" in tenths of revolutions per minute, kept in degrees per
	// second.
	void ReadProperties(lua_State* L, int defIndex, int tableIndex) override;
	const char* GetClassName() const override { return "ParticleBehaviorRotate"; }
	void InitBornParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors, const uint16_t* born,
						   int32_t bornCount, int32_t time, const Matrix4& localToWorld,
						   const Matrix4& worldToLocal) override;
	void UpdateParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors, int32_t count,
						 int32_t time, const Matrix4& localToWorld, const Matrix4& worldToLocal) override;
};

// Chooses one frame when a particle is born and does not touch it afterwards. The cycling modes
// share a counter in the render object's state, so objects of one definition advance
// independently.
class TexturePickFrame final : public Behavior {
public:
	TexturePickFrame() : Behavior(kBirth) {}
	void ReadProperties(lua_State* L, int defIndex, int tableIndex) override;
	void Prepare(ParticleSystemDef* def) override;
	const char* Save(MOR::PersistWriteStream& stream) const override;
	const char* Load(MOR::PersistReadStream& stream) override;
	const char* GetClassName() const override { return "ParticleBehaviorPickFrame"; }
	bool UsesDynamicParams() const override { return m_fixedIndex != -1; }
	// The size of the int32_t counter that InitInstance clears and InitBornParticles advances; the
	// three have to agree.
	int32_t GetInstanceStateSize() const override { return 4; }
	void InitInstance(ParRenderObj& instance) override;
	void InitBornParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors, const uint16_t* born,
						   int32_t bornCount, int32_t time, const Matrix4& localToWorld,
						   const Matrix4& worldToLocal) override;

	int32_t m_mode = kFrameRandom;
	// The fixed frame (column, row, unused), 1-based; bound: the words at
	// m_fixedIndex and the one after.
	int32_t m_fixedIndex = -1;
	// Used while m_fixedIndex is -1 or the instance has no words; the initial zeros clamp to the
	// first frame.
	int32_t m_fixed[3] = {};

private:
	// Not owned. Set by Prepare and not saved, so Prepare is needed after a load too.
	const std::vector<Behavior*>* m_allBehaviors = nullptr;
};

// Computes the frame from the particle's age in each update. Apart from the random mode, which
// keeps the frame between changes, the result does not depend on the frame shown before.
class TextureAnimate final : public Behavior {
public:
	TextureAnimate() : Behavior(kUpdate) {}
	void ReadProperties(lua_State* L, int defIndex, int tableIndex) override;
	void Prepare(ParticleSystemDef* def) override;
	const char* Save(MOR::PersistWriteStream& stream) const override;
	const char* Load(MOR::PersistReadStream& stream) override;
	const char* GetClassName() const override { return "ParticleBehaviorAnimate"; }
	void UpdateParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors, int32_t count,
						 int32_t time, const Matrix4& localToWorld, const Matrix4& worldToLocal) override;
	void SetSimulationFps(int32_t fps) override { m_simulFps = fps; }

	int32_t m_mode = kFrameRandom;
	// Frames per second; 0 turns the animation off.
	int32_t m_fps = 0;
	float m_remap[4][3] = {};

private:
	// Updates per second of the simulation, set from outside and not saved. The random mode uses
	// it to tell whether the frame number has changed since the last step.
	int32_t m_simulFps = 0;
	const std::vector<Behavior*>* m_allBehaviors = nullptr;
};

} // namespace BT::Particles
