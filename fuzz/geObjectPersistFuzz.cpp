// libFuzzer target of the game-object records of saved games (built by
// tools/fuzz). The input is a persist stream (any tag and version) of object
// references, read into the map as a load reads its map objects. What the
// read made and did not file (after an error, the objects a failed load
// leaves; after success, those found only inside others' records) goes the
// way a failed load sends it, and the map's teardown frees the rest, which
// walks their attach links, components and flag lists: a damaged record must
// end the read with an error text and leave nothing that loops, reaches
// outside its object or leaks.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "MOR/core/appRegistry.h"
#include "MOR/core/crDebug.h"
#include "MOR/memory/crObjectPool.h"
#include "MOR/streams/crBlock.h"
#include "MOR/streams/crPersist.h"
#include "VEX/objects/geMap.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectPersist.h"
#include "VEX/objects/luaGameObjectAnimData.h"
#include "fuzz/fuzzBlocks.h"
#include "fuzz/fuzzSeeds.h"

namespace {

using namespace VEX;

constexpr uint32_t kTag = MOR::FourCC("svgm");

// A saved map of objects with every component: a parent with two attached
// children (one with an attach offset) and, with the Anim component, a foot
// plant, a weapon grip and a spot target in its slots, written through the
// writer itself.
std::string Seed(uint32_t mask)
{
	MapInit({60000, 60000, 0});
	std::vector<GameObject*> objects;
	for (int i = 0; i < 3; ++i) {
		GameObject* object = AllocateObjectRecord(mask | 1u);
		object->m_enumFlags = efAlive | (i ? 0 : efRoot);
		InitComponents(object);
		object->SetStoredPos({1000 * (i + 1), 2000, 0});
		MapInsertObject(object);
		objects.push_back(object);
	}
	objects[0]->Attach(objects[1], -1, false, false);
	objects[0]->Attach(objects[2], -1, true, false);
	objects[2]->SetAttachOffset({10, 20, 30});
	if (ComponentPath* path = objects[1]->GetComponentPath())
		path->m_path = {{1, 2, 3}, {4, 5, 6}};
	// Animation targets of every saved kind in the main channel's slots.
	if (objects[0]->GetComponentAnim()) {
		auto plant = std::make_shared<IKFootPlantData>();
		plant->m_plantOffset = 50, plant->m_blendRange = 400;
		objects[0]->SetAnimComponentTarget(0, 0, plant);
		auto grip = std::make_shared<IKWeaponGrip>();
		grip->m_gripOffset = {1, 2, 3};
		objects[0]->SetAnimComponentTarget(0, 1, grip);
		objects[0]->SetAnimComponentTarget(0, 2, BT::MakeAnimSpotData(objects[1], int32_t(MOR::StrID("Hand").m_id)));
	}
	const std::string bytes = fuzz::PersistedBytes(kTag, kSaveGameVersion, 0x1000,
												   [](MOR::PersistWriteStream& out) { return MapWriteObjects(out); });
	MapDoneCallbacks.Fire();
	for (int i = 0; i < 4; ++i)
		FreeDestroyedObjects();
	return bytes;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	MOR::LogPersist.m_enabled = 0;
	MOR::LogGameObject.m_enabled = 0;
	if (const char* error = MOR::CreateObjectPool()) {
		fprintf(stderr, "no object pool: %s\n", error);
		abort();
	}
	fuzz::WriteSeeds({
		{"attached", Seed(0)},
		{"components", Seed(kComponentMaskAll & ~(1u << ComponentBit::Collider))},
	});
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	MOR::RCPtr<MOR::CMemBlock> block = fuzz::BlockOf(data, size);
	MOR::RCPtr<MOR::PersistReadStream> in;
	if (MOR::OpenPersistRead(in, block, 0, 0x1000, 0))
		return 0;
	MapInit({60000, 60000, 0});
	std::vector<uint8_t> filed;
	MapReadObjects(*in, filed);
	DiscardObjectsRead(*in, filed);
	in.reset();
	MapDoneCallbacks.Fire();
	for (int i = 0; i < 4; ++i)
		FreeDestroyedObjects();
	return 0;
}
