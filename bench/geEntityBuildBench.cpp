// Building entities from 1,000 generated definitions, against reading the
// same entities from the entity file that the built registry writes.
#include "VEX/entities/geEntity.h"

#include "MOR/tasks/crTask.h"
#include "fuzz/geEntityFileExercise.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kEntities = 1000;

using VEX::EntityPersist;

// A definition of the size of a game entity: three states on one mesh
// description with two LODs, four spots, about 400 surface triangles of
// several types on a grid of welded vertices, a box collider, a small mesh
// collider, and every tenth entity inheriting from the one before.
std::unique_ptr<EntityPersist> MakeDefinition(int i)
{
	auto d = std::make_unique<EntityPersist>();
	d->m_name = "Gen" + std::to_string(i);
	d->m_path = "Entities/Gen/" + d->m_name + ".ent";
	if (i % 10 == 9)
		d->m_inherits.push_back({"Gen" + std::to_string(i - 1), "m"});
	EntityPersist::MeshDef& m = d->m_meshes.emplace_back();
	m.m_id = "m";
	for (int lod = 0; lod < 2; ++lod) {
		EntityPersist::LodDef& l = m.m_lods.emplace_back();
		l.m_idx = lod;
		l.m_mesh = d->m_name + "_lod" + std::to_string(lod) + ".mesh";
		l.m_material = d->m_name + ".mtl";
		l.m_boxMin = {-100, -100, 0};
		l.m_boxMax = {100, 100, 200};
		l.m_bsphereRadius = 150;
	}
	for (const char* spot : {"Head", "Hand", "Hand", "Origin"})
		m.m_attaches.push_back({spot, "", "", {0, 0, 100}, {0, 0, 1, float(i % 360)}, 100});
	m.m_colliders.push_back({VEX::ckBox, "PV", {0, 0, 100}, {100, 100, 100}, 0, {}, {}, ""});
	m.m_colliders.push_back(
		{VEX::ckMesh, "T", {}, {}, 0, {}, {{0, 0, 0}, {100, 0, 0}, {0, 100, 0}, {100, 0, 0}, {100, 100, 0}, {0, 100, 0}}, "C"});
	constexpr int kGrid = 15; // 14 x 14 cells, two triangles each
	for (int y = 0; y + 1 < kGrid; ++y)
		for (int x = 0; x + 1 < kGrid; ++x) {
			const float x0 = float(x * 10 + i % 7), y0 = float(y * 10), x1 = x0 + 10, y1 = y0 + 10;
			const int type = y < 4 ? 0 : y < 9 ? 2 : 3;
			const std::string name = type == 3 ? std::to_string(x % 3) : "";
			m.m_surfaces.push_back({{{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}}, type, name});
			m.m_surfaces.push_back({{{x0, y0, 0}, {x1, y1, 0}, {x0, y1, 0}}, type, name});
		}
	for (const char* state : {"idle", "walk", "attack"}) {
		EntityPersist::StateDef& s = d->m_states.emplace_back();
		s.m_id = state;
		s.m_meshRef = "m";
		s.m_animFile = std::string(state) + ".anim";
		s.m_duration = 1000;
		s.m_stepLength = 50;
	}
	return d;
}

struct Definitions {
	std::vector<std::unique_ptr<EntityPersist>> owned;
	std::vector<EntityPersist*> list;
	std::string file; // the entity file of the built registry
};

const Definitions& Generated()
{
	static const Definitions defs = [] {
		Definitions d;
		for (int i = 0; i < kEntities; ++i) {
			d.owned.push_back(MakeDefinition(i));
			d.list.push_back(d.owned.back().get());
		}
		fuzz::ResetEntities();
		VEX::AddEntitiesFromDefinitions(d.list);
		VEX::FinalizeEntities();
		MOR::RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock(1 << 20);
		MOR::RCPtr<MOR::PersistWriteStream> stream;
		MOR::OpenPersistWrite(stream, block, VEX::kEntityFileTag, VEX::kEntityFileVersion, 0x20000, 0);
		VEX::WriteEntityTables(*stream);
		stream->Finish();
		d.file.assign(static_cast<const char*>(block->GetPtr()), block->GetSize());
		fuzz::ResetEntities();
		return d;
	}();
	return defs;
}

void SetUp()
{
	MOR::CreateObjectPool();
	if (MOR::IOTasks.ThreadCount() == 0)
		MOR::IOTasks.SetThreadCount(2, 0x80000);
}

void BM_EntityBuildFromDefinitions(benchmark::State& state)
{
	SetUp();
	const Definitions& defs = Generated();
	for (auto _ : state) {
		VEX::AddEntitiesFromDefinitions(defs.list);
		VEX::FinalizeEntities();
		state.PauseTiming();
		fuzz::ResetEntities();
		state.ResumeTiming();
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * kEntities);
}
BENCHMARK(BM_EntityBuildFromDefinitions)->Unit(benchmark::kMillisecond)->UseRealTime();

// The baseline: the same entities from their entity file.
void BM_EntityBuildBaselineFileRead(benchmark::State& state)
{
	SetUp();
	const Definitions& defs = Generated();
	MOR::RCPtr<MOR::IBlock> block = fuzz::BlockOf(defs.file.data(), defs.file.size());
	for (auto _ : state) {
		if (const char* error = VEX::LoadEntitiesFromBlock(block)) {
			state.SkipWithError(error);
			break;
		}
		VEX::FinalizeEntities();
		state.PauseTiming();
		fuzz::ResetEntities();
		state.ResumeTiming();
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * kEntities);
}
BENCHMARK(BM_EntityBuildBaselineFileRead)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
