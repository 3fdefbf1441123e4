// libFuzzer target of the particle behaviour records read from definition
// streams (built by tools/fuzz): the emitter's record, which holds the common
// record of every behaviour, read and written back.
#include <cstdint>
#include <memory>
#include <string>

#include "BT/particles/btParticleEmitter.h"
#include "fuzz/fuzzBlocks.h"
#include "fuzz/fuzzSeeds.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	BT::Particles::PlainEmitter emitter;
	emitter.m_maxLiveCount.m_index = 3;
	emitter.m_renderSettings.m_outlineStarts = {0, 4};
	emitter.m_renderSettings.m_outlinePoints = {0, 0, 1, 1, 0.5f, 0.5f};
	fuzz::WriteSeeds({{"emitter", fuzz::PersistedBytes(MOR::kRawStreamTag, 1, 256, [&](MOR::PersistWriteStream& out) {
						   return emitter.Save(out);
					   })}});
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	MOR::RCPtr<MOR::PersistReadStream> in;
	if (MOR::OpenPersistRead(in, fuzz::BlockOf(data, size), MOR::kRawStreamTag, 256, 0))
		return 0;
	std::unique_ptr<BT::Particles::Behavior> emitter(BT::Particles::CreateBehavior("ParticleEmitter"));
	if (emitter->Load(*in))
		return 0;
	// What loaded writes out again.
	fuzz::PersistedBytes(MOR::kRawStreamTag, 1, 256, [&](MOR::PersistWriteStream& out) { return emitter->Save(out); });
	return 0;
}
