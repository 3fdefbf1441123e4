// The entity file reader: MB/s for a synthetic entity file of about 50 MB
// read into the registry (2 MB buffer, read-ahead, as at start-up), against
// a plain read of the same bytes through the same kind of persist stream.
#include "VEX/entities/geEntity.h"

#include "MOR/tasks/crTask.h"
#include "fuzz/geEntityFileExercise.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

constexpr size_t kTargetBytes = 50'000'000;

// Entities of the sizes game entities have: a few states with LODs, a few
// hundred surface vertices, spots, box colliders and a small mesh collider.
VEX::Entity* MakeEntity(int i, const VEX::Entity& unit)
{
	auto* e = new VEX::Entity;
	const std::string name = "Bench" + std::to_string(i);
	e->m_name = MOR::StrID(name.c_str());
	e->m_file = "Entities/Bench/" + name + ".ent";
	e->m_meshes = unit.m_meshes;
	e->m_meshes.push_back(unit.m_meshes[0]);
	e->m_meshes[1].m_colliders.resize(1);
	for (int v = 0; v < 300; ++v)
		e->m_vertices.push_back({v * 17 % 1000 - 500, v * 31 % 1000 - 500, v * 7 % 2000});
	for (int t = 0; t < 500 * 3; ++t)
		e->m_indices16.push_back(uint16_t((t * 13 + t / 3) % 300));
	for (int s = 0; s < 12; ++s) {
		VEX::Entity::Surface surface;
		surface.m_type = uint8_t(s % 11);
		surface.m_firstTriangle = uint16_t(s * 40);
		surface.m_numTriangles = 40;
		e->m_surfaces.push_back(surface);
	}
	e->m_meshes[0].m_numSurfaces = 6;
	e->m_meshes[1].m_firstSurface = 6;
	e->m_meshes[1].m_numSurfaces = 6;
	e->m_detachedStates.push_back(std::make_unique<VEX::Entity::State>());
	e->m_defaultState = e->m_detachedStates.back().get();
	for (const char* state : {"idle", "walk", "_mesh"}) {
		VEX::Entity::State s = fuzz::SampleState(state, name.c_str(), uint8_t(e->m_states.size() % 2));
		s.m_lods.push_back(s.m_lods[0]);
		s.m_lods.push_back(s.m_lods[0]);
		s.m_spotEnd = 3;
		s.m_spotRanges = {2u | 3u << 16, 2u << 16};
		e->m_states.push_back(s);
	}
	e->m_numOwnStates = 3;
	e->m_numStates = 3;
	e->m_stateMapSize = 3;
	e->m_stateMap = {1, 2, 3};
	e->m_spots = unit.m_spots;
	e->m_animMasks = unit.m_animMasks;
	e->m_linked = 1;
	return e;
}

std::string WriteRegistry()
{
	MOR::RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock(1 << 20);
	MOR::RCPtr<MOR::PersistWriteStream> stream;
	MOR::OpenPersistWrite(stream, block, VEX::kEntityFileTag, VEX::kEntityFileVersion, 0x20000, 0);
	VEX::WriteEntityTables(*stream);
	stream->Finish();
	return std::string(static_cast<const char*>(block->GetPtr()), block->GetSize());
}

// The synthetic file, made once: as many entities as fill kTargetBytes.
const std::string& SyntheticFile()
{
	static const std::string file = [] {
		fuzz::BuildSampleEntities();
		VEX::Entity* sample = VEX::FindEntity(MOR::StrID("Unit"));
		int count = 0;
		auto add = [&](int n) {
			for (int end = count + n; count < end; ++count)
				VEX::AddEntity(MOR::StrID(("Bench" + std::to_string(count)).c_str()), MakeEntity(count, *sample));
		};
		add(100);
		const size_t perEntity = WriteRegistry().size() / 100;
		add(int(kTargetBytes / perEntity) - 100);
		std::string bytes = WriteRegistry();
		fuzz::ResetEntities();
		return bytes;
	}();
	return file;
}

void SetUpWorkers()
{
	MOR::CreateObjectPool();
	if (MOR::IOTasks.ThreadCount() == 0)
		MOR::IOTasks.SetThreadCount(2, 0x80000);
}

void BM_EntityFileRead(benchmark::State& state)
{
	SetUpWorkers();
	const std::string& file = SyntheticFile();
	MOR::RCPtr<MOR::IBlock> block = fuzz::BlockOf(file.data(), file.size());
	for (auto _ : state) {
		if (const char* error = VEX::LoadEntitiesFromBlock(block)) {
			state.SkipWithError(error);
			break;
		}
		state.PauseTiming();
		fuzz::ResetEntities();
		state.ResumeTiming();
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
}
BENCHMARK(BM_EntityFileRead)->Unit(benchmark::kMillisecond)->UseRealTime();

// The baselines: the same bytes read through a persist stream opened the
// same way, in 64 KiB reads (arg 0) or as 4-byte fields one at a time
// (arg 1), the reader's smallest unit of work.
void BM_EntityFileRawStreamRead(benchmark::State& state)
{
	SetUpWorkers();
	const std::string& file = SyntheticFile();
	MOR::RCPtr<MOR::IBlock> block = fuzz::BlockOf(file.data(), file.size());
	const bool fields = state.range(0) == 1;
	std::vector<char> chunk(65536);
	for (auto _ : state) {
		MOR::RCPtr<MOR::PersistReadStream> stream;
		MOR::OpenPersistRead(stream, block, VEX::kEntityFileTag, 0x200000, MOR::kPersistAsync);
		uint64_t left = stream->Remaining();
		if (fields) {
			uint32_t sum = 0;
			for (uint32_t value = 0; left >= 4; left -= 4) {
				stream->Read(value);
				sum += value;
			}
			benchmark::DoNotOptimize(sum);
		}
		while (left > 0) {
			const size_t n = size_t(std::min<uint64_t>(left, chunk.size()));
			stream->ReadBytes(chunk.data(), n);
			left -= n;
		}
		benchmark::DoNotOptimize(chunk.data());
		stream->Finish();
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
}
BENCHMARK(BM_EntityFileRawStreamRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
