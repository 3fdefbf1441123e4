// Saved games: the save file, built whole in memory while an IO worker
// writes the terrain side file, and their loading.
//
// Save file (a page-compressed persist stream, tag 'svgm', version 33): the
// session header, the pre-map callbacks' data, the map objects as object
// references ended by a null reference, the post-map callbacks' data, the
// marker "LUA\0" and the script state. Side file (same format): the realm's
// terrain.
#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "MOR/core/crDebug.h"
#include "MOR/core/crSystem.h"
#include "MOR/fs/fsFileSystem.h"
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsPath.h"
#include "MOR/memory/crObjectPool.h"
#include "MOR/streams/crBlock.h"
#include "MOR/tasks/crTask.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/objects/geMap.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectPersist.h"
#include "VEX/serial/luaPersist.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geTerrain.h"
#include "app/appGame.h"

namespace VEX {

bool g_LoadingGame = false;

CallbackList<SaveGameCallback> PreMapSaveCallbacks;
CallbackList<SaveGameCallback> PostMapSaveCallbacks;
CallbackList<LoadGameCallback> PreMapLoadCallbacks;
CallbackList<LoadGameCallback> PostMapLoadCallbacks;

namespace {

constexpr uint32_t kSaveOptions = 0x33;      // Zstandard level 3, 128 KiB pages, page flag, async
constexpr uint32_t kLoadOptions = MOR::kPersistAsync;
// Both files are read ahead a page at a time into eight slots: the IO
// workers decode the pages from the open on, and the loading thread reads
// records from decoded pages.
constexpr uint32_t kLoadBufferSize = 0x100000;
// The save file is handed to the page compressor in halves of four whole
// pages: each hand-over wakes a worker, and whole pages are compressed
// straight from the half.
constexpr uint32_t kSaveBufferSize = 0x100000;
// Bytes of the shortest object record (no components, every name a back
// reference), with its tag and component mask.
constexpr uint64_t kSmallestObjectRecord = 50;
constexpr uint32_t kSideFileBufferSize = 0x200000;
constexpr uint64_t kSaveBlockStep = 0x100000;
// The version from which the realm comes before the view set.
constexpr uint16_t kRealmFirstVersion = 24;

// The view set and the terrain write their own records. A process without
// views (a tool, a test) writes an unstarted set's record and reads one into
// a scratch set, so its files keep the header every save holds.
class CDefaultParts final : public ISavedGameParts {
public:
	const char* PersistViewSet(MOR::PersistWriteStream& stream) override
	{
		if (g_ViewSet)
			return g_ViewSet->Persist(stream);
		ViewSet none;
		return none.Persist(stream);
	}
	const char* UnpersistViewSet(MOR::PersistReadStream& stream) override
	{
		if (g_ViewSet)
			return g_ViewSet->Unpersist(stream);
		ViewSet scratch;
		const char* error = scratch.Unpersist(stream);
		scratch.DestroyViews();
		return error;
	}
	const char* PersistTerrain(Terrain& terrain, MOR::PersistWriteStream& stream) override
	{
		return terrain.WriteSaveData(stream);
	}
	const char* UnpersistTerrain(Terrain& terrain, MOR::PersistReadStream& stream) override
	{
		return terrain.ReadSaveData(stream);
	}
};

CDefaultParts s_defaultParts;
ISavedGameParts* s_parts = &s_defaultParts;

int32_t NowMs() { return int32_t(MOR::GetPreciseTicks(1000)); }

// Save failures go to the "Persist" channel while it is enabled.
template <class... Args>
void LogSaveFailure(const char* format, Args... args)
{
	if (MOR::LogPersist.m_enabled)
		MOR::LogPersist.PrintError(format, args...);
}

// Every callback of the list runs; the first error it stores is kept.
template <class List, class Stream>
const char* RunCallbacks(List& list, Stream& stream)
{
	const char* first = nullptr;
	for (int32_t i = 0; i < list.m_count; ++i) {
		const char* error = nullptr;
		list.m_callbacks[i](stream, &error);
		if (!first)
			first = error;
	}
	return first;
}

// Writes (Writing 1) or reads the current realm's terrain on the side-file
// stream on an IO worker.
template <int Writing>
class TerrainPersistTask final : public MOR::Task {
public:
	// Long: the loading thread, waiting for a page of its own stream, leaves
	// it to the workers.
	explicit TerrainPersistTask(MOR::RCPtr<MOR::PersistStream<Writing>> stream) : m_stream(std::move(stream))
	{
		m_flags.store(fLong, std::memory_order_relaxed);
	}

	void Run() override
	{
		Terrain* terrain = g_Realm ? g_Realm->m_terrain.get() : nullptr;
		const char* error = nullptr;
		if (terrain) {
			if constexpr (Writing)
				error = s_parts->PersistTerrain(*terrain, *m_stream);
			else
				error = s_parts->UnpersistTerrain(*terrain, *m_stream);
		}
		if (!error)
			error = m_stream->Finish();
		if (!m_result)
			m_result = error;
	}

	MOR::RCPtr<MOR::PersistStream<Writing>> m_stream;
	const char* m_result = nullptr;
};

// Starts the task on the IO queue and waits for it when it goes out of
// scope, so no path leaves it running.
template <int Writing>
class RunningTerrainTask {
public:
	explicit RunningTerrainTask(TerrainPersistTask<Writing>& task) : m_task(task) { MOR::IOTasks.Submit(&task); }
	~RunningTerrainTask() { Wait(); }
	const char* Wait()
	{
		MOR::IOTasks.Wait(&m_task);
		return m_task.m_result;
	}

private:
	TerrainPersistTask<Writing>& m_task;
};

} // namespace

void SetSavedGameParts(ISavedGameParts* parts) { s_parts = parts ? parts : &s_defaultParts; }

const char* GameSession::Persist(MOR::PersistWriteStream& stream)
{
	for (int32_t value : {m_animTime, m_timeFactor, m_gamePause, m_animPause})
		if (const char* error = stream.Write(value))
			return error;
	if (const char* error = stream.WriteObject(g_Realm))
		return error;
	return s_parts->PersistViewSet(stream);
}

const char* GameSession::Unpersist(MOR::PersistReadStream& stream)
{
	int32_t values[4];
	if (const char* error = stream.Read(values))
		return error;
	m_animTime = values[0];
	m_timeFactor = values[1];
	m_gamePause = values[2];
	m_animPause = values[3];
	const bool realmFirst = stream.m_version >= kRealmFirstVersion;
	if (!realmFirst)
		if (const char* error = s_parts->UnpersistViewSet(stream))
			return error;
	MOR::IPersistent* object = nullptr;
	const size_t before = stream.ReferenceCount();
	const char* error = stream.ReadObject(object);
	const bool owned = object && stream.ReferenceCount() > before;
	MOR::IPersistent* part = object && object->GetPersistID() != Realm::PersistID ? object->GetPersistPart(Realm::PersistID)
																				   : object;
	Realm* realm = dynamic_cast<Realm*>(part);
	if (error || !realm) {
		if (owned)
			delete object;
		return error ? error : MOR::kInvalidFormat; // a saved game always holds its map
	}
	SetRealm(realm);
	return realmFirst ? s_parts->UnpersistViewSet(stream) : nullptr;
}

const char* GameSession::Save(const char* path)
{
	if (!g_Realm)
		return kNoMapLoaded;
	const std::string sidePath = std::string(path ? path : "") + kTerrainSideFileSuffix;

	MOR::RCPtr<MOR::CMemBlock> memory = new MOR::CMemBlock(kSaveBlockStep);
	MOR::RCPtr<MOR::PersistWriteStream> stream;
	const char* error = MOR::OpenPersistWrite(stream, memory, kSaveGameTag, kSaveGameVersion, kSaveBufferSize, kSaveOptions);
	if (!error)
		error = Persist(*stream);
	if (error) {
		LogSaveFailure("Save game failed (GameSession::Persist), error is %s", error);
		return error;
	}

	// The side file goes to a temporary file that replaces the old one only
	// once the save file is whole too.
	FS::SavingFile sideFile;
	MOR::RCPtr<MOR::PersistWriteStream> sideStream;
	error = path ? sideFile.Open(sidePath.c_str(), FS::ofRead | FS::ofWrite | FS::ofCreate | FS::ofTruncate)
				 : MOR::kInvalidParameter;
	if (!error)
		error = MOR::OpenPersistWrite(sideStream, sideFile.File(), kSaveGameTag, kSaveGameVersion, kSideFileBufferSize,
									  kSaveOptions);
	if (error) {
		LogSaveFailure("Save game failed (Terrain), error is %s", error);
		return sideFile.Finish(error);
	}

	TerrainPersistTask<1> task(sideStream);
	const char* terrainError = nullptr;
	{
		RunningTerrainTask<1> running(task);
		error = RunCallbacks(PreMapSaveCallbacks, *stream);
		if (!error)
			error = MapWriteObjects(*stream);
		if (!error)
			error = RunCallbacks(PostMapSaveCallbacks, *stream);
		if (!error)
			error = PersistLuaState(*stream); // from its marker "LUA\0" on
		if (!error)
			error = stream->Finish();
		terrainError = running.Wait();
	}
	const uint64_t sideSize = sideStream->GetStreamSize();
	task.m_stream.reset();
	sideStream.reset();
	if (error) {
		LogSaveFailure("Save game failed (GameLuaState), error is %s, stream size is %d", error,
								   int32_t(stream->GetStreamSize()));
		return sideFile.Finish(error);
	}
	if (terrainError) {
		LogSaveFailure("Save game failed (Terrain), error is %s, stream size is %d", terrainError,
								   int32_t(sideSize));
		return sideFile.Finish(terrainError);
	}

	// Both whole: the save file's temporary copy is written before either
	// file is replaced, the side file is replaced first.
	FS::SavingFile saveFile;
	error = saveFile.Open(path, FS::ofRead | FS::ofWrite | FS::ofCreate | FS::ofTruncate);
	if (!error)
		error = MOR::CopyBlock(memory.get(), saveFile.File());
	if (!error)
		error = saveFile.File()->Flush(true);
	if (!error)
		error = sideFile.Finish(nullptr);
	else
		sideFile.Finish(error);
	error = saveFile.Finish(error);
	if (error)
		LogSaveFailure("Save game failed (GameLuaState), error is %s, stream size is %d", error,
								   int32_t(stream->GetStreamSize()));
	return error;
}

const char* GameSession::Load(const char* path)
{
	if (!path)
		return MOR::kInvalidParameter;
	// Change notifications wait for the whole game: the realm read would
	// otherwise make the collision world's terrain object before the saved
	// one comes back.
	struct LoadingGame {
		bool before = std::exchange(g_LoadingGame, true);
		~LoadingGame() { g_LoadingGame = before; }
	} loading;
	MOR::RCPtr<MOR::PersistReadStream> stream;
	{
		MOR::RCPtr<MOR::IBlock> file;
		if (const char* error = FS::OpenFile(file, path, FS::ofRead))
			return error;
		if (const char* error = MOR::OpenPersistRead(stream, std::move(file), kSaveGameTag, kLoadBufferSize, kLoadOptions))
			return error;
	}
	// Newer layouts cannot be told from damage.
	if (stream->m_version > kSaveGameVersion)
		return MOR::kInvalidFormat;
	if (const char* error = Unpersist(*stream))
		return error;
	MOR::RCPtr<MOR::PersistReadStream> sideStream;
	{
		const std::string sidePath = std::string(path) + kTerrainSideFileSuffix;
		MOR::RCPtr<MOR::IBlock> file;
		if (const char* error = FS::OpenFile(file, sidePath.c_str(), FS::ofRead))
			return error;
		if (const char* error =
				MOR::OpenPersistRead(sideStream, std::move(file), kSaveGameTag, kLoadBufferSize, kLoadOptions))
			return error;
	}

	TerrainPersistTask<0> task(sideStream);
	const char* error = nullptr;
	const char* terrainError = nullptr;
	{
		RunningTerrainTask<0> running(task);
		error = RunCallbacks(PreMapLoadCallbacks, *stream);
		if (!error) {
			g_LoadingSavedGame = true;
			// An object's record takes over 50 bytes: the table gets the
			// room for as many as the rest of the stream could hold, once.
			stream->ReserveReferences(size_t(stream->Remaining() / kSmallestObjectRecord));
			// A damaged stream could name one object twice at this level;
			// objects are told apart by their entry in the reference table
			// (a byte each: a bit's test and set cost more per object).
			std::vector<uint8_t> inserted;
			// The records come from the pool in runs, not one lock each.
			MOR::ObjectPoolBatch records;
			MapCellCursor cells;
			for (;;) {
				GameObject* object = nullptr;
				uint64_t index = 0;
				if ((error = ReadObjectRef(*stream, object, &index)) || !object)
					break;
				// Grown by halves: each object read makes an entry.
				if (index >= inserted.size())
					inserted.resize(std::max<uint64_t>(stream->ReferenceCount(), index + 1) * 3 / 2 + 64);
				if (inserted[index])
					continue;
				inserted[index] = 1;
				MapCell* cell = cells.Find(object->GetPos());
				if (!cell || !cell->Insert(object, object->m_enumFlags)) {
					error = MOR::kAllocationError;
					break;
				}
			}
			g_LoadingSavedGame = false;
		}
		// The post-map sections build on the terrain (the collision world
		// makes its terrain collider from the heights): it is whole first.
		terrainError = running.Wait();
		if (!error) {
			MOR::Box box = GetMapGrid().bounds;
			InvalidateBillboardBox(box);
			error = RunCallbacks(PostMapLoadCallbacks, *stream);
		}
		if (!error)
			error = UnpersistLuaState(*stream);
	}
	m_lastRealTime = m_speculativeTime = NowMs();
	m_loadedVersion = stream->m_version;
	return error ? error : terrainError;
}

} // namespace VEX
