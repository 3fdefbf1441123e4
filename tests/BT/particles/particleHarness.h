// A particle-system instance and definition builder for the behaviour tests:
// behaviours are built into a definition, and an instance carries the state
// block they address. Update runs an instance's steps the way the instance
// does: transform, then per step the step hooks, ageing and deaths, emission,
// the birth behaviours and the update lists.
#pragma once
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BT/particles/btParticleBehavior.h"
#include "BT/particles/btParticleEmitter.h"
#include "BT/particles/btParticleSystemDef.h"
#include "BT/particles/btParticles.h"
#include "MOR/streams/crPersist.h"
#include "VEX/values/luaValueTypes.h"
#include "lua.hpp"
#include "tests/testSupport.h"

namespace test {

class FakeParticleInstance final : public BT::ParRenderObj {
public:
	void AddToRenderQueues(BT::TSceneDescr&, BT::RenderItemBatch&) override {}
	size_t GetNumParticles() const override { return m_slotCount; }

	void SetWords(std::initializer_list<int32_t> words)
	{
		m_flags |= BT::Particles::kInstanceDynamicParams;
		std::copy(words.begin(), words.end(), reinterpret_cast<int32_t*>(m_state.data()));
	}

	std::vector<uint8_t> m_state = std::vector<uint8_t>(4096);
	size_t m_slotCount = 0; // particle slots, as the instance reports them
	explicit FakeParticleInstance(VEX::GameObject* owner = nullptr) : BT::ParRenderObj(owner)
	{
		m_instanceData = m_state.data();
		m_transform.m_scale = 1.0f;
	}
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
	// The particles and selector words that Update runs on.
	std::vector<BT::Particles::Particle> particles;
	std::vector<uint64_t> selectors;
	BT::Particles::Matrix4 localToWorld = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
	BT::Particles::Matrix4 worldToLocal = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};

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

	void ReleaseInstance(FakeParticleInstance& instance)
	{
		for (auto& b : behaviors)
			b->ReleaseInstance(instance, particles.data(), selectors.data());
	}

	int32_t StepLength() const { return 1000 / fps; }

	// Runs the steps up to the target time, as one update.
	void Update(FakeParticleInstance& instance, int32_t target)
	{
		using namespace BT::Particles;
		const int32_t steps = (target - instance.m_simTime) / StepLength();
		for (auto& b : behaviors)
			b->OnTransformChanged(instance, localToWorld, worldToLocal, localToWorld, std::max(steps, 1));
		for (int32_t k = 1; k <= steps; ++k) {
			const int32_t t = instance.m_simTime + StepLength();
			Step(instance, t, k == steps);
			instance.m_simTime = t;
		}
		for (auto& b : behaviors)
			if ((b->m_flags & kAlwaysUpdate) && b->m_bins)
				b->UpdateParticles(instance, particles.data(), selectors.data(), int32_t(particles.size()),
								   instance.m_simTime, localToWorld, worldToLocal);
	}

	void Step(FakeParticleInstance& instance, int32_t t, bool last)
	{
		using namespace BT::Particles;
		const float dt = 1.0f / float(fps);
		for (Behavior* e : def.m_emitters)
			if (auto* emitter = dynamic_cast<PlainEmitter*>(e))
				emitter->SetVelocity(instance, {0.0f, 0.0f, 0.0f});
		for (auto& b : behaviors)
			if (b->m_flags & kStepHook)
				b->BeginStep(instance, t, localToWorld, worldToLocal);
		for (size_t i = 0; i < particles.size(); ++i) {
			Particle& p = particles[i];
			if (!(selectors[i] & kBinsMask))
				continue;
			p.m_age = t - p.m_birthTime;
			for (int k = 0; k < 3; ++k)
				p.m_pos[k] += dt * p.m_velocity[k];
			if (p.m_age >= p.m_lifetime) {
				selectors[i] &= ~kBinsMask;
				behaviors[size_t(p.m_emitter)]->OnParticleDied(instance, p);
			}
		}
		std::vector<uint16_t> born;
		for (Behavior* e : def.m_emitters) {
			if (!e->IsActiveAt(instance, t))
				continue;
			const int32_t count = e->GetEmitCount(instance, t);
			for (int32_t i = 0; i < count; ++i) {
				size_t slot = 0;
				while (slot < particles.size() && (selectors[slot] & kBinsMask))
					++slot;
				if (slot == particles.size()) {
					particles.emplace_back();
					selectors.push_back(0);
				}
				particles[slot] = {};
				selectors[slot] = 0;
				e->InitParticle(instance, particles[slot], selectors[slot], t, float(i));
				SelectNewborn(instance, list.data(), list.size(), selectors[slot]);
				born.push_back(uint16_t(slot));
			}
		}
		instance.m_slotCount = particles.size();
		if (!born.empty())
			for (auto& b : behaviors)
				if ((b->m_flags & kBirth) && ((b->m_flags & kBirthIgnoresWindow) || b->IsActiveAt(instance, t)))
					b->InitBornParticles(instance, particles.data(), selectors.data(), born.data(),
										 int32_t(born.size()), t, localToWorld, worldToLocal);
		for (auto& b : behaviors)
			if ((b->m_flags & kFpsUpdate) || (last && (b->m_flags & kUpdate)))
				b->UpdateParticles(instance, particles.data(), selectors.data(), int32_t(particles.size()), t,
								   localToWorld, worldToLocal);
	}
};

// A definition built from script text: the array of behaviour tables
// becomes List, and the definition Def names the dynamic parameters P1..P14
// (index 1..14), so a property given as "P3" follows custom-data word 3.
struct ScriptParticleSystem {
	LuaState lua;
	ParticleHarness harness;
	FakeParticleInstance instance;

	explicit ScriptParticleSystem(const std::string& behaviors, VEX::GameObject* owner = nullptr) : instance(owner)
	{
		VEX::RegisterLuaPoint(lua);
		const std::string code = "Def = { DynamicParams = function() local t = {} for i = 1, 14 do t['P' .. i] = "
								 "{ index = i, type = 'number', default_value = 0 } end return t end }\nList = { " +
			behaviors + " }";
		EXPECT_EQ(lua.Run(code.c_str()), "");
		lua_getglobal(lua, "Def");
		lua_getglobal(lua, "List");
		harness.Build(lua, -2, -1);
		lua_pop(lua, 2);
	}
	~ScriptParticleSystem() { harness.ReleaseInstance(instance); }

	template <class T = BT::Particles::Behavior>
	T& Get(size_t index)
	{
		return dynamic_cast<T&>(*harness.behaviors.at(index));
	}

	// The particles, all newborn and selected by every behaviour, through one
	// behaviour's InitBornParticles.
	void Born(size_t index, std::vector<BT::Particles::Particle>& particles, int32_t time = 0)
	{
		std::vector<uint64_t> selectors(particles.size(), ~uint64_t(0));
		std::vector<uint16_t> born(particles.size());
		for (size_t i = 0; i < born.size(); ++i)
			born[i] = uint16_t(i);
		instance.m_slotCount = particles.size();
		harness.behaviors.at(index)->InitBornParticles(instance, particles.data(), selectors.data(), born.data(),
													   int32_t(born.size()), time, harness.localToWorld,
													   harness.worldToLocal);
	}

	// The particles, all live and selected by every behaviour, through one
	// behaviour's UpdateParticles.
	void Updated(size_t index, std::vector<BT::Particles::Particle>& particles, int32_t time = 0)
	{
		std::vector<uint64_t> selectors(particles.size(), ~uint64_t(0));
		instance.m_slotCount = particles.size();
		harness.behaviors.at(index)->UpdateParticles(instance, particles.data(), selectors.data(),
													 int32_t(particles.size()), time, harness.localToWorld,
													 harness.worldToLocal);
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

// A behaviour's stored record, written to a fresh block.
inline std::string SavedBehavior(const BT::Particles::Behavior& behavior)
{
	MOR::RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock;
	{
		MOR::RCPtr<MOR::PersistWriteStream> out;
		EXPECT_EQ(MOR::OpenPersistWrite(out, block, MOR::kRawStreamTag, 1, 4096, 0), nullptr);
		EXPECT_EQ(behavior.Save(*out), nullptr);
	}
	std::string bytes(block->GetSize(), '\0');
	block->Read(0, bytes.data(), bytes.size());
	return bytes;
}

// Loads a stored record into a behaviour; its error text, or null.
inline const char* LoadBehavior(BT::Particles::Behavior& behavior, const std::string& bytes)
{
	MOR::RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock;
	block->SetSize(bytes.size());
	block->Write(0, bytes.data(), bytes.size());
	MOR::RCPtr<MOR::PersistReadStream> in;
	EXPECT_EQ(MOR::OpenPersistRead(in, block, MOR::kRawStreamTag, 4096, 0), nullptr);
	return behavior.Load(*in);
}

} // namespace test
