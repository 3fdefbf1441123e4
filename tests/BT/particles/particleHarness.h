// A particle-system instance and definition builder for the behaviour tests:
// behaviours are built into a definition, and an instance carries the state
// block they address.
#pragma once
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "BT/particles/btParticleBehavior.h"
#include "BT/particles/btParticleSystemDef.h"
#include "BT/particles/btParticles.h"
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

// Behaviours built into a definition as the registry builds them: read with
// the definition current, given its simulation rate and step, then added and
// finalized (masks, phase lists, state offsets, render groups).
struct ParticleHarness {
	BT::ParticleSystemDef def;
	std::vector<BT::Particles::Behavior*>& behaviors = def.m_behaviors;
	std::vector<BT::Particles::Behavior*>& list = def.m_behaviors;
	bool dynamicParams = false;
	int32_t fps = 30;

	ParticleHarness() = default;
	ParticleHarness(const ParticleHarness&) = delete;
	ParticleHarness& operator=(const ParticleHarness&) = delete;

	// The definition table is at defIndex, an array of behaviour tables
	// (each with "class") at listIndex.
	void Build(lua_State* L, int defIndex, int listIndex)
	{
		defIndex = lua_absindex(L, defIndex);
		listIndex = lua_absindex(L, listIndex);
		BT::ParticleSystemDef::CurrentScope current(&def);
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

	// The definition takes the behaviour over.
	void Append(BT::Particles::Behavior* behavior)
	{
		def.m_simulFps = fps;
		def.m_stepSeconds = 1.0f / float(fps);
		behavior->SetSimulationFps(fps);
		behavior->SetTimeStep(def.m_stepSeconds);
		def.AddBehavior(behavior);
	}

	void Finish()
	{
		def.Finalize();
		dynamicParams = def.m_flags & BT::ParticleSystemDef::kDynamicParams;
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

// Registers the particle systems of a script array through the registry's
// reload; each system answers GetId with its field "id" unless it has a GetId
// of its own. "" when the script ran.
inline std::string ReloadParticleSystems(lua_State* L, const char* systems)
{
	const std::string code = std::string("local list = ") + systems +
		" for _, s in ipairs(list) do s.GetId = s.GetId or function(self) return self.id end end"
		" TestParticleSystems = list";
	if (luaL_loadstring(L, code.c_str()) != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK) {
		std::string error = lua_tostring(L, -1);
		lua_pop(L, 1);
		return error;
	}
	BT::ReloadParticleSystemDefs(L, "TestParticleSystems", nullptr, false, nullptr);
	return "";
}

} // namespace test
