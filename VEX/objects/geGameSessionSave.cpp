// Saved games: the save file, built whole in memory while an IO worker
// writes the terrain side file, and their loading.
//
// Save file (a page-compressed persist stream, tag 'svgm', version 33): the
// session header, the pre-map callbacks' data, the map objects as object
// references ended by a null reference, the post-map callbacks' data, the
// marker "LUA\0" and the script state. Side file (same format): the realm's
// terrain. Each file ends with the save's token (below), which tells the
// files of one save from those of another.
#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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
#include "VEX/world/geViews.h"
#include "platform/crypto.h"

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
constexpr uint32_t kSideFileBufferSize = 0x200000;
constexpr uint64_t kSaveBlockStep = 0x100000;
// The version from which the realm comes before the view set.
constexpr uint16_t kRealmFirstVersion = 24;

// The last bytes of both files of a save: a token of that save, then a
// marker. They follow every section, where the readers of either file stop,
// so a pair written without them still loads, and so do files with them in
// a build that knows none. A save replaces its two files one after the
// other: killed in between, it leaves files of two saves, which their tokens
// tell apart before either is read, and the new save file whole under its
// temporary name, whose token lets the next load or save finish that save.
struct PairTrailer {
	uint64_t token;
	uint64_t marker;
};
constexpr uint64_t kPairMarker = 0x524941504D475653; // "SVGMPAIR"
// A persist stream's header (tag, version, format) comes before it.
constexpr uint64_t kPersistHeaderBytes = 8;

uint64_t NewPairToken()
{
	uint64_t token = 0;
	if (platform::SystemRandomBytes(&token, sizeof token))
		return token;
	// Without the kernel's source the clock and a count tell saves apart.
	static std::atomic<uint64_t> s_saves{0};
	return MOR::GetPreciseTicks(1000000000) * 0x9E3779B97F4A7C15ull + s_saves.fetch_add(1);
}

const char* WritePairTrailer(MOR::PersistWriteStream& stream, uint64_t token)
{
	return stream.Write(PairTrailer{token, kPairMarker});
}

// The token at the end of a file, read before the stream is opened on it;
// none for a file written without one.
const char* ReadPairToken(MOR::IBlock& file, std::optional<uint64_t>& token)
{
	token.reset();
	const uint64_t size = file.GetSize();
	if (size < kPersistHeaderBytes + sizeof(PairTrailer))
		return nullptr;
	PairTrailer trailer;
	if (const char* error = file.Read(size - sizeof trailer, &trailer, sizeof trailer))
		return error;
	if (trailer.marker == kPairMarker)
		token = trailer.token;
	return nullptr;
}

// The token of the file at path; none when it cannot be opened or has none.
std::optional<uint64_t> FilePairToken(const char* path)
{
	std::optional<uint64_t> token;
	MOR::RCPtr<MOR::IBlock> file;
	if (!FS::OpenFile(file, path, FS::ofRead) && file)
		ReadPairToken(*file, token);
	return token;
}

// A save stopped after its side file replaced the old one but before its save
// file did left that save file whole (it is on the disk before the side file
// moves) under a temporary name, with the side file's token. Moving it into
// place finishes that save: the pair is one game again, and the next save's
// cleanup cannot take the only copy of it.
void FinishInterruptedSave(const char* path, const std::string& sidePath)
{
	const std::optional<uint64_t> sideToken = FilePairToken(sidePath.c_str());
	if (!sideToken || FilePairToken(path) == sideToken)
		return;
	for (const std::string& leftover : FS::ListSavingLeftovers(path))
		if (FilePairToken(leftover.c_str()) == sideToken) {
			FS::RenameFile(leftover.c_str(), path);
			return;
		}
}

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

// Writes (Writing 1, ending with the save's token) or reads the current
// realm's terrain on the side-file stream on an IO worker.
template <int Writing>
class TerrainPersistTask final : public MOR::Task {
public:
	// Long: the loading thread, waiting for a page of its own stream, leaves
	// it to the workers.
	explicit TerrainPersistTask(MOR::RCPtr<MOR::PersistStream<Writing>> stream, uint64_t token = 0)
		: m_stream(std::move(stream)), m_token(token)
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
		if constexpr (Writing)
			if (!error)
				error = WritePairTrailer(*m_stream, m_token);
		if (!error)
			error = m_stream->Finish();
		if (!m_result)
			m_result = error;
	}

	MOR::RCPtr<MOR::PersistStream<Writing>> m_stream;
	const uint64_t m_token;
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
	for (int32_t value : {m_animTime.load(), m_timeFactor.load(), m_gamePause.load(), m_animPause})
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
	// A path that names no file is refused before anything is written.
	const std::string_view name = path ? path : "";
	if (name.empty() || name.back() == '/' || name.back() == ':')
		return MOR::kInvalidParameter;
	// A folder of the saves removed while the game runs comes back.
	if (const size_t slash = name.rfind('/'); slash != std::string_view::npos)
		FS::CreatePath(std::string(name.substr(0, slash + 1)).c_str());
	const std::string sidePath = std::string(name) + kTerrainSideFileSuffix;
	// What an interrupted save of this pair left beside it goes now, once a
	// save that only lacked its last move is finished: the game thread is the
	// pair's only writer.
	FinishInterruptedSave(path, sidePath);
	FS::RemoveSavingLeftovers(path);
	FS::RemoveSavingLeftovers(sidePath.c_str());
	const uint64_t token = NewPairToken();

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
	error = sideFile.Open(sidePath.c_str(), FS::ofRead | FS::ofWrite | FS::ofCreate | FS::ofTruncate);
	if (!error)
		error = MOR::OpenPersistWrite(sideStream, sideFile.File(), kSaveGameTag, kSaveGameVersion, kSideFileBufferSize,
									  kSaveOptions);
	if (error) {
		LogSaveFailure("Save game failed (Terrain), error is %s", error);
		return sideFile.Finish(error);
	}

	TerrainPersistTask<1> task(sideStream, token);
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
			error = WritePairTrailer(*stream, token);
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
	s_parts->OnSaveStep(ESaveStep::SideFileWritten);

	// Both whole: the save file's temporary copy is written, and both are on
	// the disk, before either replaces its file; the side file goes first.
	FS::SavingFile saveFile;
	error = saveFile.Open(path, FS::ofRead | FS::ofWrite | FS::ofCreate | FS::ofTruncate);
	if (!error)
		error = MOR::CopyBlock(memory.get(), saveFile.File());
	if (!error)
		error = saveFile.File()->Flush(true);
	if (!error)
		error = sideFile.File()->Flush(true);
	if (!error) {
		s_parts->OnSaveStep(ESaveStep::SaveFileWritten);
		error = sideFile.Finish(nullptr);
	} else
		sideFile.Finish(error);
	if (!error)
		s_parts->OnSaveStep(ESaveStep::SideFileReplaced);
	error = saveFile.Finish(error);
	if (error)
		LogSaveFailure("Save game failed (GameLuaState), error is %s, stream size is %d", error,
								   int32_t(stream->GetStreamSize()));
	return error;
}

namespace {

// Opens a file of the pair and reads its token, before any stream reads it.
const char* OpenPairFile(const char* path, MOR::RCPtr<MOR::IBlock>& file, std::optional<uint64_t>& token)
{
	if (const char* error = FS::OpenFile(file, path, FS::ofRead))
		return error;
	return ReadPairToken(*file, token);
}

// Load's reading. changed tells whether it got as far as writing into the
// live session; on an error the objects the read made and did not file are
// queued for freeing, and the map's teardown frees the rest.
const char* ReadSavedGame(GameSession& session, const char* path, void (*clearWorld)(), bool& changed)
{
	const std::string sidePath = std::string(path) + kTerrainSideFileSuffix;
	FinishInterruptedSave(path, sidePath);
	MOR::RCPtr<MOR::PersistReadStream> stream;
	std::optional<uint64_t> token;
	{
		MOR::RCPtr<MOR::IBlock> file;
		if (const char* error = OpenPairFile(path, file, token))
			return error;
		if (const char* error = MOR::OpenPersistRead(stream, std::move(file), kSaveGameTag, kLoadBufferSize, kLoadOptions))
			return error;
	}
	// Newer layouts cannot be told from damage.
	if (stream->m_version > kSaveGameVersion)
		return MOR::kInvalidFormat;
	MOR::RCPtr<MOR::PersistReadStream> sideStream;
	{
		MOR::RCPtr<MOR::IBlock> file;
		std::optional<uint64_t> sideToken;
		if (const char* error = OpenPairFile(sidePath.c_str(), file, sideToken))
			return error;
		// Both files of a save end with its token, or neither does (files
		// written before tokens): a file without one beside a file with one
		// was cut short.
		if (token.has_value() != sideToken.has_value())
			return MOR::kInvalidFormat;
		if (sideToken != token)
			return kSavePairMismatch;
		if (const char* error =
				MOR::OpenPersistRead(sideStream, std::move(file), kSaveGameTag, kLoadBufferSize, kLoadOptions))
			return error;
	}
	if (clearWorld)
		clearWorld();
	changed = true;
	if (const char* error = session.Unpersist(*stream)) {
		// A camera's record may have made the object it follows.
		DiscardObjectsRead(*stream, {});
		return error;
	}

	TerrainPersistTask<0> task(sideStream);
	std::vector<uint8_t> filed;
	const char* error = nullptr;
	{
		RunningTerrainTask<0> running(task);
		error = RunCallbacks(PreMapLoadCallbacks, *stream);
		if (!error)
			error = MapReadObjects(*stream, filed);
		// The post-map sections build on the terrain (the collision world
		// makes its terrain collider from the heights): it is whole first.
		const char* terrainError = running.Wait();
		if (!error)
			error = terrainError;
		if (!error) {
			MOR::Box box = GetMapGrid().bounds;
			InvalidateBillboardBox(box);
			error = RunCallbacks(PostMapLoadCallbacks, *stream);
		}
		if (!error)
			error = UnpersistLuaState(*stream);
	}
	session.m_lastRealTime = session.m_speculativeTime = NowMs();
	session.m_loadedVersion = stream->m_version;
	if (error)
		DiscardObjectsRead(*stream, filed);
	return error;
}

} // namespace

const char* GameSession::Load(const char* path, void (*clearWorld)())
{
	if (!path)
		return MOR::kInvalidParameter;
	bool changed = false;
	const char* error = nullptr;
	{
		// Change notifications wait for the whole game: the realm read would
		// otherwise make the collision world's terrain object before the
		// saved one comes back.
		struct LoadingGame {
			bool before = std::exchange(g_LoadingGame, true);
			~LoadingGame() { g_LoadingGame = before; }
		} loading;
		error = ReadSavedGame(*this, path, clearWorld, changed);
	}
	// A load that failed half-way leaves no half of a game: the world goes
	// with everything read into it, so that the next load starts clean.
	if (error && changed)
		UnloadRealm();
	return error;
}

} // namespace VEX
