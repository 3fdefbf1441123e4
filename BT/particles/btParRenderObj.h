// The running instance of a particle-system definition on a game object: the
// particle slots with their flag words, the behaviours' per-instance state,
// the simulated time, and the bounds, counts and visibility bits of the last
// update. Updates run on "Render Task" workers, one thread per object at a
// time; the simulation advances in whole fixed steps of simulated time.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "BT/frame/btRenderObj.h"
#include "BT/particles/btParticleBehavior.h"
#include "MOR/math/crRenderMath.h"

namespace BT {

class ParticleSystemDef;

class ParticleRenderObj final : public ParRenderObj {
public:
	// One draw of the object's particles (btParRenderOp.h); GetRenderOp
	// answers them.
	class ParRenderOp;

	// Flags of m_flags beside the definition's own.
	static constexpr uint32_t kImportant = Particles::kInstanceImportant;
	static constexpr uint32_t kProbabilityRolls = Particles::kInstanceProbabilityRolls;

	// Older than this (ms of simulated time ahead of the target) the clock
	// went back, and the instance starts over.
	static constexpr int32_t kMaxRewind = 1000;
	static constexpr int32_t kCatchup = 2000;
	static constexpr int32_t kSkipMargin = 5000;

	// now: the object's clock (ms) at construction.
	ParticleRenderObj(VEX::GameObject* owner, ParticleSystemDef* def, int32_t now);
	~ParticleRenderObj() override;

	int Update(int32_t time, int32_t flags) override;
	bool SkipInView(const TSceneDescr& view) override { return IsInvisibleIn(view); }
	void AddToRenderQueues(TSceneDescr& view, RenderItemBatch& batch) override { AddToScene(view, batch); }
	bool GetLocalBounds(MOR::Pointf& centre, float& radius) override;
	bool GetLocalBox(float (&box)[6]) override;
	int GetRenderOpCount() override;
	IRenderOp* GetRenderOp(int index) override;
	size_t GetNumParticles() const override { return m_slotFlags.size(); }
	// Builds and uploads the vertices of every render op, once per update;
	// the UI scene calls it for the objects it draws itself.
	void BuildVertices() override;
	ProgramHandle* GetDrawnOpProgram(int index) override;

	// Makes m_ops (once, at construction): 1, or 2 with no ops.
	virtual int CreateRenderOps();
	// Drawn only in scenes that draw colour, with ops and some opacity.
	bool IsInvisibleIn(const TSceneDescr& scene) const;
	// Builds the vertices (once per update) and queues each op that got
	// quads: the post-lighting queue for "post_lighting" instances, else the
	// transparent one.
	bool AddToScene(TSceneDescr& scene, RenderItemBatch& batch);
	// Entries 0 .. count - 1 for slots 0 .. count - 1, by distance from their
	// emitter's emission point.
	void SortParticles(MOR::KeyDist* entries, int32_t count);

	// Advances the particles to the clock time now; 2 when the clock went
	// back. flags bit 0: the first update after construction.
	int UpdateSimulation(int32_t now, int32_t flags);
	// Recomputes m_box and m_sphere from the group bounds.
	void UpdateBounds();

	// The step length in ms of simulated time, at least 1.
	int32_t GetStepLength() const;

	ParticleSystemDef* m_def;
	float m_sphere[4] = {0, 0, 0, -1};
	float m_box[6];
	std::vector<uint64_t> m_slotFlags;
	std::vector<Particles::Particle> m_particles;
	int32_t m_startTime = 0;
	int32_t m_startOffset = 0;
	int32_t m_billboardCount = 0;
	int32_t m_decalCount = 0;
	int32_t m_bornCount = 0;
	float m_viewDir[4];
	float m_groupBounds[2][6];
	float m_groupMaxSize[2] = {0, 0};
	Particles::Matrix4 m_emitterMatrix = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
	std::vector<uint8_t> m_visibleBits;
	bool m_uiObject = false; // shown by the UI layer: identity camera
	ParRenderOp* m_ops = nullptr;

private:
	void Simulate(const Particles::Matrix4& inverse, int32_t target);
	uint8_t AdvanceParticles(int32_t t);
	uint8_t EmitParticles(int32_t t, const Particles::Matrix4& inverse);
	void RunBehaviorList(const std::vector<Particles::Behavior*>& list, int32_t t, uint8_t bins,
						 const Particles::Matrix4& inverse);
	void GatherVisibility(int32_t threshold, float scale);

	int32_t m_step = 1;
	std::unique_ptr<uint8_t[]> m_instanceArea;
	// Scenes that take the object at once build its vertices once.
	std::mutex m_buildLock;
};

} // namespace BT
