// A particle-system definition: timing settings, switches, the behaviours in
// script order with the per-phase lists, masks, instance-data offsets and
// render-op groups derived from them, and the table of dynamic parameters.
// Built from a script object or a stream body, finalized once, and from then
// on only read, by any number of threads.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "MOR/core/crStrID.h"
#include "MOR/streams/crPersist.h"

struct lua_State;

namespace BT {

// A stream body naming a behaviour class this program does not have: the
// body stores no length to skip it by.
inline constexpr char kUnknownParticleBehaviorClass[] = "Unknown particle behavior class";

namespace Particles {
class Behavior;
class DynamicParam;
} // namespace Particles

class ParticleSystemDef final : public MOR::IPersistent {
public:
	static constexpr uint32_t PersistID = MOR::FourCC("prtc");

	// m_flags.
	static constexpr uint32_t kDynamicParams = 0x1; // instances carry the object's 15 custom words
	static constexpr uint32_t kEmit = 0x2;          // only in a render object's copy of the flags
	static constexpr uint32_t kDirty = 0x4;         // retired: render objects rebuild from the registry
	static constexpr uint32_t kEternal = 0x8;
	static constexpr uint32_t kVanishing = 0x10;
	static constexpr uint32_t kGameTime = 0x20; // runs on the game clock rather than real time
	static constexpr uint32_t kScale = 0x40;    // particles scale with the object
	static constexpr uint32_t kSort = 0x80;
	// Whether the system ends, and how long it lasts, follow object parameters.
	static constexpr uint32_t kEternalByParams = 0x400;
	static constexpr uint32_t kDurationByParams = 0x800;
	static constexpr uint32_t kIgnoreGameObjectAge = 0x2000;
	static constexpr uint32_t kPostLighting = 0x4000;
	static constexpr uint32_t kStableCamDistance = 0x8000;
	// A stop time that stands for "never stops".
	static constexpr int32_t kInfinite = -1000;
	// The object parameters' block at the start of the instance data.
	static constexpr int32_t kObjectParamsSize = 60;

	ParticleSystemDef() = default;
	~ParticleSystemDef() override;
	ParticleSystemDef(const ParticleSystemDef&) = delete;
	ParticleSystemDef& operator=(const ParticleSystemDef&) = delete;

	const char* Persist(MOR::PersistWriteStream& stream) override;
	const char* Persist(MOR::PersistReadStream& stream) override;
	uint32_t GetPersistID() const override { return PersistID; }

	// Fills this fresh definition from the script object at index and
	// finalizes it. Script errors raised meanwhile pass through; the
	// definition then holds what was read so far and is not current.
	void ReadProperties(lua_State* L, int index);
	// Takes the behaviour over (an emitter without render settings is
	// destroyed) and files it in the lists of its phases.
	void AddBehavior(Particles::Behavior* behavior);
	void Finalize();
	void AssignRenderOps();

	// Answers for an instance with the given object parameters (the 15
	// custom words).
	bool IsEternal(std::span<const uint32_t> values) const;
	int32_t GetDuration(std::span<const uint32_t> values) const;

	// Pushes the table of the parameters by name ({index, type,
	// default_value}); 0 and nothing pushed without parameters.
	int ListDynamicParams(lua_State* L) const;

	// The definition whose script object is being read; parameters bind to
	// it. Set by ReadProperties, and by a scope for readers of single
	// behaviours.
	static ParticleSystemDef* GetCurrent();
	class CurrentScope {
	public:
		explicit CurrentScope(ParticleSystemDef* def);
		~CurrentScope();
		CurrentScope(const CurrentScope&) = delete;
		CurrentScope& operator=(const CurrentScope&) = delete;

	private:
		ParticleSystemDef* m_previous;
	};

	int32_t m_instanceDataSize = 0;
	uint32_t m_flags = 0;
	uint16_t m_renderOpCount = 0;
	int32_t m_simulFps = 1;
	float m_stepSeconds = 0.0f; // speed_up / 1000 / simul_fps: seconds of motion per step
	int32_t m_speedUp = 0;      // per mille
	int32_t m_presimTime = 0;   // ms
	int32_t m_maxInitialCatchupTime = 0;
	int32_t m_randStartTime = 0;
	float m_distanceBias = 0.0f; // metres
	int32_t m_duration = 0;      // ms
	uint8_t m_stepHookBins = 0;
	MOR::StrID m_id;
	// m_behaviors owns the behaviours; the phase lists point into it in its
	// order.
	std::vector<Particles::Behavior*> m_behaviors;
	std::vector<Particles::Behavior*> m_emitters;
	std::vector<Particles::Behavior*> m_birthBehaviors;
	std::vector<Particles::Behavior*> m_everyStepBehaviors;
	std::vector<Particles::Behavior*> m_lastStepBehaviors;
	std::vector<Particles::Behavior*> m_perUpdateBehaviors;
	std::vector<Particles::Behavior*> m_stepHookBehaviors;
	// Slot i - 1 holds parameter index i, or null; owned.
	std::vector<Particles::DynamicParam*> m_dynamicParams;
};

} // namespace BT
