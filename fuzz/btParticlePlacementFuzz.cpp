// libFuzzer target of the records of the placement behaviours read from
// definition streams (built by tools/fuzz): the first byte picks the class
// (displacers, plane and ground displacers, Emanate, Rename, the animated
// trajectory), the rest is its record, read and written back; the same bytes
// are read as a script path.
#include <cstdint>
#include <memory>
#include <string>

#include "BT/particles/btParticleCustomPath.h"
#include "BT/particles/btParticleTrajectory.h"
#include "fuzz/fuzzBlocks.h"
#include "fuzz/fuzzSeeds.h"

namespace {

constexpr const char* kPlacementClasses[] = {
	"DisplacerCircle", "DisplacerCircleRegular", "DisplacerLineRegular", "DisplacerRectArea",
	"DisplacerSphere", "DisplacerLine", "DisplacerRect", "DisplacerPolyLine",
	"DisplacerPlane", "DisplacerPlaneBirth", "DisplacerTerrain", "DisplacerWaterBirth",
	"Emanate", "Rename", "AnimatedTrajectory",
};
constexpr size_t kPlacementClassCount = std::size(kPlacementClasses);

std::string PlacementRecord(const BT::Particles::Behavior& b)
{
	return fuzz::PersistedBytes(MOR::kRawStreamTag, 1, 256, [&](MOR::PersistWriteStream& out) { return b.Save(out); });
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	fuzz::Seeds seeds;
	for (size_t i = 0; i < kPlacementClassCount; ++i) {
		std::unique_ptr<BT::Particles::Behavior> b(BT::Particles::CreateBehavior(kPlacementClasses[i]));
		if (auto* trajectory = dynamic_cast<BT::Particles::AnimatedTrajectory*>(b.get())) {
			trajectory->m_anims.resize(2);
			trajectory->m_animsCount = 2;
		}
		seeds.emplace_back(kPlacementClasses[i], std::string(1, char(i)) + PlacementRecord(*b));
	}
	fuzz::WriteSeeds(seeds);
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	if (size < 1)
		return 0;
	BT::Particles::ReadCustomPath(data, size);
	MOR::RCPtr<MOR::PersistReadStream> in;
	if (MOR::OpenPersistRead(in, fuzz::BlockOf(data + 1, size - 1), MOR::kRawStreamTag, 256, 0))
		return 0;
	std::unique_ptr<BT::Particles::Behavior> b(
		BT::Particles::CreateBehavior(kPlacementClasses[data[0] % kPlacementClassCount]));
	if (b->Load(*in))
		return 0;
	PlacementRecord(*b);
	return 0;
}
