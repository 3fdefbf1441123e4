// A particle-system instance and definition builder for the behaviour tests:
// behaviours are built in the definition's order (factory, ReadProperties,
// simulation rate and step, append, Prepare, state offsets), and an
// instance carries the state block they address.
#pragma once
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "BT/particles/btParticleBehavior.h"
#include "lua.hpp"

namespace test {

class FakeParticleInstance final : public BT::ParRenderObj {
public:
	void AddToRenderQueues(BT::TSceneDescr&, BT::RenderItemBatch&) override {}
	size_t GetNumParticles() const override { return 0; }

	void SetWords(std::initializer_list<int32_t> words)
	{
		m_flags |= BT::Particles::kInstanceDynamicParams;
		std::copy(words.begin(), words.end(), reinterpret_cast<int32_t*>(m_state.data()));
	}

	std::vector<uint8_t> m_state = std::vector<uint8_t>(4096);
	FakeParticleInstance() : BT::ParRenderObj(nullptr) { m_instanceData = m_state.data(); }
};

struct ParticleHarness {
	std::vector<std::unique_ptr<BT::Particles::Behavior>> behaviors;
	std::vector<BT::Particles::Behavior*> list;
	bool dynamicParams = false;
	int32_t fps = 30;

	// The definition table is at defIndex, an array of behaviour tables
	// (each with "class") at listIndex.
	void Build(lua_State* L, int defIndex, int listIndex)
	{
		defIndex = lua_absindex(L, defIndex);
		listIndex = lua_absindex(L, listIndex);
		const lua_Integer n = lua_Integer(lua_rawlen(L, listIndex));
		for (lua_Integer i = 1; i <= n; ++i) {
			lua_rawgeti(L, listIndex, i);
			lua_getfield(L, -1, "class");
			BT::Particles::Behavior* behavior = BT::Particles::CreateBehavior(lua_tostring(L, -1));
			lua_pop(L, 1);
			if (behavior) {
				behavior->ReadProperties(L, defIndex, -1);
				Append(behavior);
			}
			lua_pop(L, 1);
		}
		Finish();
	}

	void Append(BT::Particles::Behavior* behavior)
	{
		behavior->SetSimulationFps(fps);
		behavior->SetTimeStep(1.0f / float(fps));
		behavior->m_index = int64_t(behaviors.size());
		behavior->m_selectorMask = BT::Particles::MakeSelectorMask(behavior->m_bins, behavior->m_index);
		behaviors.emplace_back(behavior);
		list.push_back(behavior);
	}

	void Finish()
	{
		for (auto& b : behaviors) {
			b->Prepare(nullptr);
			dynamicParams = dynamicParams || b->UsesDynamicParams();
		}
		int32_t offset = dynamicParams ? BT::Particles::kCustomWordsSize : 0;
		for (auto& b : behaviors) {
			b->m_stateOffset = offset;
			offset += b->GetInstanceStateSize();
		}
	}

	// One step's emission in the instance's order: window, count, birth
	// values, selection. Returns the particles created.
	int32_t EmitStep(FakeParticleInstance& instance, int32_t time, std::vector<BT::Particles::Particle>* born = nullptr)
	{
		int32_t created = 0;
		for (auto& b : behaviors) {
			if (!(b->m_flags & BT::Particles::kEmitter) || !b->IsActiveAt(instance, time))
				continue;
			const int32_t count = b->GetEmitCount(instance, time);
			for (int32_t i = 0; i < count; ++i) {
				BT::Particles::Particle particle{};
				uint64_t selector = 0;
				b->InitParticle(instance, particle, selector, time, float(i));
				BT::Particles::SelectNewborn(instance, list.data(), list.size(), selector);
				if (born)
					born->push_back(particle);
			}
			created += count;
		}
		return created;
	}

	void InitInstance(FakeParticleInstance& instance)
	{
		if (BT::Particles::NeedsProbabilityRolls(instance, list.data(), list.size()))
			instance.m_flags |= BT::Particles::kInstanceProbabilityRolls;
		for (auto& b : behaviors)
			b->InitInstance(instance);
	}
};

} // namespace test
