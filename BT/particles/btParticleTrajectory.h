// The animated trajectory: the birth point of particles moves along the sum
// of animated shapes (stars, polygons, a circle, lines and a path that the
// scripts hand over), each with its own eased, looping, optionally reversed
// and growing cycle, tilted onto its own plane. Newborn particles are offset
// by the point at their birth time, can face along the path and take its
// movement over a step as velocity; the emitters can take that movement as
// their own every step.
#pragma once
#include <cstdint>
#include <vector>

#include "BT/particles/btParticleBehavior.h"
#include "BT/particles/btParticleCustomPath.h"

namespace BT::Particles {

class PlainEmitter;

struct TrajectoryAnim {
	int32_t type = 0;
	int32_t loopType = 0; // 0 repeat, 1 ping-pong, 2 once, 3 accumulating radius
	int32_t ease = -1;    // row of the easing table; negative: none
	float weight = 100.0f; // percent
	int32_t duration = 5000; // ms
	uint8_t reverse = 0;
	uint8_t keepWithinSameAnim = 0;
	uint8_t scaleDurWithRad = 0;
	float radius = 5.0f;    // metres at the start of a cycle
	float radiusEnd = 5.0f; // at its end
	float scale = 1.0f;     // speed factor within a cycle
	int32_t offset = 0;     // ms
	float normal[3] = {0.0f, 0.0f, 1.0f};
};

// Shapes of TrajectoryAnim::type.
enum : int32_t {
	kTrajectoryStar = 0,
	kTrajectoryPentagon = 1,
	kTrajectorySquare = 2,
	kTrajectoryHexagon = 3,
	kTrajectoryTriangle = 4,
	kTrajectoryCircle = 5,
	kTrajectoryLineZ = 6,
	kTrajectoryLineX = 7,
	kTrajectoryLineY = 8,
	kTrajectoryCustomPath = 9,
};

// One anim's per-instance values.
struct TrajectoryAnimState {
	float radius;
	float radiusEnd;
	int32_t lastVertex; // -1: none
};

class AnimatedTrajectory : public Behavior {
public:
	AnimatedTrajectory() : Behavior(kBirth | kStepHook) {}
	void ReadProperties(lua_State* L, int defIndex, int tableIndex) override;
	void Prepare(ParticleSystemDef* def) override;
	void InitInstance(ParRenderObj& instance) override;
	void ReleaseInstance(ParRenderObj& instance, Particle* particles, uint64_t* selectors) override;
	int32_t GetInstanceStateSize() const override;
	const char* Save(MOR::PersistWriteStream& stream) const override;
	const char* Load(MOR::PersistReadStream& stream) override;
	const char* GetClassName() const override { return "AnimatedTrajectory"; }
	// Every instance carries the custom-data words: word 1 names the path,
	// word 2 overrides the radii.
	bool UsesDynamicParams() const override { return true; }
	void OnDynamicParamsChanged(ParRenderObj& instance, const int32_t* words) override;
	void OnTransformChanged(ParRenderObj& instance, const Matrix4& localToWorld, const Matrix4& worldToLocal,
							const Matrix4& view, int32_t steps) override;
	void BeginStep(ParRenderObj& instance, int32_t time, const Matrix4& localToWorld,
				   const Matrix4& worldToLocal) override;
	void InitBornParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors, const uint16_t* born,
						   int32_t bornCount, int32_t time, const Matrix4& localToWorld,
						   const Matrix4& worldToLocal) override;
	void SetSimulationFps(int32_t fps) override { m_simulFps = fps; }
	void SetTimeStep(float seconds) override { m_stepSeconds = seconds; }

	// The trajectory point at time t (the anims' current edges are noted).
	MOR::Pointf GetPositionAt(const ParRenderObj& instance, int32_t t) const;
	// The point at a future time u seen from time t: anims that keep within
	// their cycle (or run once) stop at its ends; with lock, polygons stay on
	// their current edge.
	MOR::Pointf GetFuturePositionAt(const ParRenderObj& instance, int32_t u, int32_t t, bool lock) const;
	MOR::Pointf PredictPosition(const ParRenderObj& instance, int32_t t, int32_t step, const MOR::Pointf& current) const;
	void ApplyDynamicParams(ParRenderObj& instance, const int32_t* words) const;

	// The shapes' geometry, free of any instance.
	static MOR::Pointf EvaluatePolygon(int32_t t, float radius, int32_t vertices, int32_t skip, int32_t duration,
									   bool reverse, int32_t lock, int32_t& vertex);
	static MOR::Pointf EvaluatePath(int32_t t, int32_t duration, bool reverse,
									const std::vector<CustomPathRecord>* path);
	static MOR::Pointf OrientToNormal(const MOR::Pointf& p, const MOR::Pointf& normal);

	std::vector<TrajectoryAnim> m_anims;
	int32_t m_animsCount = 0;
	uint8_t m_faceAlongAnim = 1;
	uint8_t m_attemptToGetGoodFutureDisp = 0;
	float m_addToEmitterVelo = 0.0f;    // percent of the path's movement per step
	float m_addToParticleVelo = 0.0f;   // percent
	float m_overwriteParticleVelo = 0.0f; // percent
	uint8_t m_smoothOutZeroVecLenAngles = 1;
	uint8_t m_disperseAlongMotion = 1;
	uint8_t m_lockPredictionsOnPolyEdge = 1;
	uint8_t m_faceCamera = 0;

private:
	MOR::Pointf EvaluateAnim(const ParRenderObj& instance, size_t index, int32_t t, bool lock) const;
	void AddEmitterVelocity(ParRenderObj& instance, int32_t t) const;
	int32_t PredictionStep() const;

	int32_t m_simulFps = 0;
	float m_stepSeconds = 0.0f;
	// The definition's emitters that share a bin with this behaviour.
	std::vector<PlainEmitter*> m_pathEmitters;
};

// Anims read from one script table at most: the state of every instance
// holds one record per anim.
inline constexpr int32_t kMaxTrajectoryAnims = 1024;

} // namespace BT::Particles
