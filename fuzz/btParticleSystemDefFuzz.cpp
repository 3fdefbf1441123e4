// libFuzzer target of the particle-definition stream files (built by
// tools/fuzz): the entries of a 'prtc' stream loaded into the registry, each
// definition's body read and finalized, then every definition taken back out
// of the registry and written again.
#include <cstdint>
#include <string>
#include <vector>

#include "BT/particles/btParticleAppearance.h"
#include "BT/particles/btParticleDynamicParams.h"
#include "BT/particles/btParticleEmitter.h"
#include "BT/particles/btParticles.h"
#include "fuzz/fuzzBlocks.h"
#include "fuzz/fuzzSeeds.h"

namespace {

// A definition with an emitter, a second behaviour and a parameter of every
// kind, and an empty one, written as stream entries.
std::string ParticleDefSeed()
{
	using namespace BT::Particles;
	BT::ParticleSystemDef def;
	def.m_id = MOR::StrID("Sparks");
	def.m_simulFps = 30;
	def.m_speedUp = 1000;
	def.m_stepSeconds = 1.0f / 30.0f;
	auto* emitter = new PlainEmitter;
	emitter->m_bins = 1;
	emitter->m_maxLiveCount.m_index = 1;
	emitter->m_timeStop.m_index = 2;
	emitter->m_timePeriod.m_value = 1000;
	def.AddBehavior(emitter);
	for (const char* name : {"ParticleBehaviorGravityWind",
							 "ParticleBehaviorGravityWell", "ParticleBehaviorRandomSpeedSphere",
							 "ParticleBehaviorRandomSpeedSpray", "ParticleBehaviorFriction", "ParticleBehaviorWind",
							 "ParticleBehaviorTurbulence", "TerrainGradientVelocity", "ParticleBehaviorTornado",
							 "Oscillate", "ParticleBehaviorCollision", "ParticleBehaviorSurfaceCollision",
							 "FaceMovement", "FacePoint", "FaceSphere", "FaceTerrain", "FaceDirection",
							 "FaceAlongConstDir", "FaceAlongMovement", "ParticleBehaviorResize",
							 "ParticleBehaviorResizeCurve", "ParticleBehaviorColorize", "ParticleBehaviorDissolve",
							 "ParticleBehaviorFadeInOut", "ParticleBehaviorEmissive", "ParticleBehaviorRotate",
							 "ParticleBehaviorPickFrame", "ParticleBehaviorAnimate"})
		def.AddBehavior(CreateBehavior(name));
	// A fixed frame writes its point or its binding.
	if (auto* pick = dynamic_cast<TexturePickFrame*>(def.m_behaviors[def.m_behaviors.size() - 2]))
		pick->m_mode = kFrameFixed;
	const char kinds[] = {'n', 'c', 'b', 'p'};
	def.m_dynamicParams.resize(6, nullptr);
	for (size_t i = 0; i < std::size(kinds); ++i) {
		DynamicParam* param = CreateDynamicParam(kinds[i]);
		param->m_name = MOR::StrID(std::string(1, kinds[i]).c_str());
		def.m_dynamicParams[i + 1] = param;
	}
	def.Finalize();
	BT::ParticleSystemDef empty;
	empty.Finalize();
	return fuzz::PersistedBytes(BT::kParticleStreamTag, BT::kParticleStreamVersion, 0x8000,
								[&](MOR::PersistWriteStream& out) -> const char* {
									out.WriteString("Sparks");
									out.WriteObject(&def);
									out.WriteString("Empty");
									return out.WriteObject(&empty);
								});
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	fuzz::WriteSeeds({{"defs", ParticleDefSeed()}});
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	{
		MOR::RCPtr<MOR::PersistReadStream> in;
		int32_t count = 0;
		if (!MOR::OpenPersistRead(in, fuzz::BlockOf(data, size), BT::kParticleStreamTag, 0x8000, 0))
			BT::LoadParticleSystemDefs(*in, count);
	}
	// What was read writes out again; then the registry is empty for the
	// next input.
	BT::ClearParticleSystemDefs();
	std::vector<BT::ParticleSystemDef*> defs;
	BT::TakeRetiredParticleSystemDefs(defs);
	for (BT::ParticleSystemDef* def : defs) {
		fuzz::PersistedBytes(BT::kParticleStreamTag, BT::kParticleStreamVersion, 0x8000,
							 [&](MOR::PersistWriteStream& out) { return out.WriteObject(def); });
		delete def;
	}
	return 0;
}
