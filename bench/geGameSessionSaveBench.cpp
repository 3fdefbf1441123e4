// Saved games: Save and Load of a map of 10,000 objects (a tenth of them
// attached, all with Attach and Interpolation records) with a 1024 x 1024
// terrain body in the side file, against Zstandard level 3 compressing (and
// decompressing) the same stream bytes alone in 128 KiB pages.
#include "MOR/streams/crBlock.h"
#include "MOR/memory/crObjectPool.h"
#include "MOR/streams/crPageCompress.h"
#include "MOR/tasks/crTask.h"
#include "MOR/fs/fsMountOps.h"
#include "MOR/fs/fsWinFS.h"
#include "VEX/objects/geClass.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/objects/geMap.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectPersist.h"
#include "VEX/world/geRealm.h"
#include "VEX/serial/luaPersist.h"
#include "VEX/script/luaState.h"
#include "MOR/core/appConfig.h"
#include "app/appGameApp.h"
#include "MOR/system/crSystem.h"
#include "MOR/core/appRegistry.h"
#include "lua.hpp"

#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>
#include <unistd.h>
#include <zstd.h>

namespace {

using namespace VEX;

constexpr int kObjects = 10000;
constexpr int kTerrainSide = 1024;
constexpr size_t kPage = 0x20000;

// A terrain body of 1024 x 1024 16-bit heights, a smooth field.
class BenchTerrain final : public ISavedGameParts {
public:
	BenchTerrain() : m_heights(size_t(kTerrainSide) * kTerrainSide)
	{
		for (int y = 0; y < kTerrainSide; ++y)
			for (int x = 0; x < kTerrainSide; ++x)
				m_heights[size_t(y) * kTerrainSide + x] = uint16_t((x * 7 + y * 3) & 0x3FFF);
	}
	const char* PersistViewSet(MOR::PersistWriteStream&) override { return nullptr; }
	const char* UnpersistViewSet(MOR::PersistReadStream&) override { return nullptr; }
	const char* PersistTerrain(Terrain&, MOR::PersistWriteStream& stream) override
	{
		return stream.WriteArray32(m_heights);
	}
	const char* UnpersistTerrain(Terrain&, MOR::PersistReadStream& stream) override
	{
		return stream.ReadArray32(m_read);
	}
	std::vector<uint16_t> m_heights, m_read;
};

struct SaveScene {
	BenchTerrain terrain;
	GameSession session;
	std::string folder, path;
	uint16_t cls = 0;
	bool ready = false;

	~SaveScene()
	{
		std::error_code error;
		if (!folder.empty())
			std::filesystem::remove_all(folder, error);
	}

	SaveScene()
	{
		if (!MOR::ObjectPoolBase()) {
			ObjectPoolMem.m_value = 512 * 1024;
			if (MOR::CreateObjectPool())
				return;
		}
		// The IO workers of a running game: the side file and the save
		// stream's pages go to them.
		if (MOR::IOTasks.ThreadCount() == 0)
			MOR::IOTasks.SetThreadCount(WorkerThreadCounts(MOR::GetProcessorInfo().m_logicalProcessors).m_io, 0x80000);
		MOR::BlockCodecTable.Register(MOR::kSignatureZstd, MOR::OpenZstdBlock);
		// The files go to memory where the machine has a memory file system:
		// the disk's flushes cost the same whatever the engine does and would
		// hide its own costs.
		std::error_code error;
		const std::filesystem::path root = std::filesystem::is_directory("/dev/shm", error)
											   ? std::filesystem::path("/dev/shm")
											   : std::filesystem::temp_directory_path();
		folder = (root / ("mirt-save-bench-" + std::to_string(getpid())) / "").string();
		std::filesystem::create_directories(folder);
		path = folder + "bench.sav";
		FS::Mount("", FS::mfWrite | FS::mfSeeThrough, "save-bench", new FS::CWinFS());
		lua_State* L = GetMainLuaState() ? GetMainLuaState() : CreateLuaState();
		for (int i = 0; i < g_LuaModules.m_count; ++i)
			if (!strcmp(g_LuaModules.m_names[i], "geClass"))
				g_LuaModules.m_callbacks[i](L);
		const char* script = "__cobjectToCObject = {}\n"
							 "function GetLuaSaveGameData() return {}, {answer = 42} end\n"
							 "function GetLuaLoadGamePermanents() return {} end\n"
							 "function LuaLoadGameData() end\n"
							 "ReloadStaticClass('BenchThing', {})";
		if (luaL_dostring(L, script) != LUA_OK)
			return;
		cls = uint16_t(CStaticClass::IndexOf(MOR::StrID("BenchThing")));
		SetSavedGameParts(&terrain);
		g_GameSession = &session;
		ready = cls != 0;
	}

	// The realm of one benchmark run, unloaded (its map and objects with it)
	// when the run ends, so the benchmarks after it find no map of this one.
	struct Loaded {
		explicit Loaded(GameSession& s) : session(s) {}
		~Loaded() { session.UnloadRealm(); }
		Loaded(const Loaded&) = delete;
		Loaded& operator=(const Loaded&) = delete;
		GameSession& session;
	};

	// A fresh map with the objects.
	[[nodiscard]] Loaded Populate()
	{
		session.UnloadRealm();
		MapParams params;
		params.m_width = 257;
		params.m_height = 257;
		g_Realm = new Realm();
		g_Realm->Load((folder + "map").c_str(), params);
		constexpr uint32_t mask = 1u << ComponentBit::Attach | 1u << ComponentBit::Interpolation;
		GameObject* parent = nullptr;
		for (int i = 0; i < kObjects; ++i) {
			GameObject* object = GameObject::Create(cls, {600 + (i * 7919) % 150000, 600 + (i * 104729) % 150000, 0}, mask);
			if (!object)
				break;
			const MOR::Point at = object->GetPos();
			object->SetPos({at.x + 500, at.y, at.z}, object->GetObjectTime(), 100000);
			if (i % 10 == 0)
				parent = object;
			else if (i % 10 == 1)
				parent->Attach(object, -1, false, false);
		}
		return Loaded{session};
	}

	// The bytes a save's two streams hold before compression.
	std::vector<uint8_t> RawStreams()
	{
		MOR::RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock(0x100000);
		MOR::RCPtr<MOR::PersistWriteStream> out;
		if (MOR::OpenPersistWrite(out, block, kSaveGameTag, kSaveGameVersion, 0x20000, 0) || session.Persist(*out) ||
			MapWriteObjects(*out) || PersistLuaState(*out) || terrain.PersistTerrain(*g_Realm->m_terrain, *out) ||
			out->Finish())
			return {};
		const uint8_t* data = static_cast<const uint8_t*>(block->GetPtr());
		return {data, data + block->GetSize()};
	}
};

SaveScene& Scene()
{
	static SaveScene scene;
	return scene;
}

void BM_SaveGame(benchmark::State& state)
{
	SaveScene& scene = Scene();
	if (!scene.ready) {
		state.SkipWithError("no scene");
		return;
	}
	const SaveScene::Loaded loaded = scene.Populate();
	for (auto _ : state)
		if (const char* error = scene.session.Save(scene.path.c_str())) {
			state.SkipWithError(error);
			return;
		}
	state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_SaveGame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadGame(benchmark::State& state)
{
	SaveScene& scene = Scene();
	if (!scene.ready) {
		state.SkipWithError("no scene");
		return;
	}
	const SaveScene::Loaded loaded = scene.Populate();
	if (const char* error = scene.session.Save(scene.path.c_str())) {
		state.SkipWithError(error);
		return;
	}
	for (auto _ : state) {
		state.PauseTiming();
		scene.session.UnloadRealm();
		state.ResumeTiming();
		if (const char* error = scene.session.Load(scene.path.c_str())) {
			state.SkipWithError(error);
			return;
		}
	}
	state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_LoadGame)->Unit(benchmark::kMillisecond)->UseRealTime();

// The baseline: the same stream bytes through Zstandard level 3 in pages,
// compressing (range 0) or decompressing (range 1), nothing else.
void BM_SaveGameZstdBaseline(benchmark::State& state)
{
	SaveScene& scene = Scene();
	if (!scene.ready) {
		state.SkipWithError("no scene");
		return;
	}
	const SaveScene::Loaded loaded = scene.Populate();
	const std::vector<uint8_t> raw = scene.RawStreams();
	if (raw.empty()) {
		state.SkipWithError("no stream");
		return;
	}
	ZSTD_CCtx* cctx = ZSTD_createCCtx();
	ZSTD_DCtx* dctx = ZSTD_createDCtx();
	std::vector<std::vector<uint8_t>> pages;
	std::vector<uint8_t> page(ZSTD_compressBound(kPage)), back(kPage);
	for (size_t at = 0; at < raw.size(); at += kPage) {
		const size_t n = std::min(kPage, raw.size() - at);
		const size_t size = ZSTD_compressCCtx(cctx, page.data(), page.size(), raw.data() + at, n, 3);
		pages.emplace_back(page.begin(), page.begin() + size);
	}
	const bool decompress = state.range(0) == 1;
	for (auto _ : state) {
		size_t total = 0;
		if (decompress)
			for (const auto& p : pages)
				total += ZSTD_decompressDCtx(dctx, back.data(), back.size(), p.data(), p.size());
		else
			for (size_t at = 0; at < raw.size(); at += kPage)
				total += ZSTD_compressCCtx(cctx, page.data(), page.size(), raw.data() + at,
										   std::min(kPage, raw.size() - at), 3);
		benchmark::DoNotOptimize(total);
	}
	ZSTD_freeCCtx(cctx);
	ZSTD_freeDCtx(dctx);
	state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_SaveGameZstdBaseline)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
