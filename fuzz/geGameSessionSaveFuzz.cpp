// libFuzzer target of a whole saved game (built by tools/fuzz): the save file
// and its terrain side file loaded into the live session, the realm, the map
// and the main script state, then the loaded realm activated. The pieces have
// targets of their own; this one reaches what joins them: the session
// header, the realm's record with its terrain header and pathfinder, the
// callbacks' sections, the scripts' links to the objects the stream made.
//
// Input: the stream version (uint16), the save body's length (uint32), the
// save body, then the side body. Each body is written as an uncompressed
// stream of the save's tag, so that the fuzzer works on the records rather
// than on compressed pages. Whatever the input, the load must end with null
// or an error text and without a crash or a read outside its data; a failed
// load leaves no realm, a good one leaves one, and either way the world's
// teardown gives back every object record the load took. A game that loads
// and saves again must load from that save. The seeds are games the session
// saved itself, turned into that form.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include <stdlib.h>

#include "MOR/core/appRegistry.h"
#include "MOR/core/crDebug.h"
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "MOR/memory/crObjectPool.h"
#include "MOR/streams/crPageCompress.h"
#include "MOR/streams/crPersist.h"
#include "VEX/objects/geClass.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/objects/geMap.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectPersist.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/script/appConsole.h"
#include "VEX/script/luaState.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geTerrain.h"
#include "fuzz/fuzzSeeds.h"

namespace {

using namespace VEX;

constexpr char kSavePath[] = "Saves/game.sav";
constexpr char kSidePath[] = "Saves/game.sav.terrain";
constexpr char kAgainPath[] = "Saves/again.sav";

lua_State* g_saveL = nullptr;
GameSession* g_session = nullptr;
int64_t g_poolFree = 0; // the pool's free bytes with no world

void Fail(const char* what)
{
	fprintf(stderr, "%s\n", what);
	abort();
}

void RunSaveFuzzCode(const char* code)
{
	if (luaL_dostring(g_saveL, code) != LUA_OK) {
		fprintf(stderr, "script failed: %s\n", lua_tostring(g_saveL, -1));
		abort();
	}
}

// The world taken down as the next map change takes it down.
void ClearWorld()
{
	g_session->UnloadRealm();
	MapDoneCallbacks.Fire();
	for (int i = 0; i < 4; ++i)
		FreeDestroyedObjects();
	RunSaveFuzzCode("loaded = nil __cobjectToCObject = {}");
	lua_gc(g_saveL, LUA_GCCOLLECT, 0);
	ConsoleTakePendingLines();
}

// The body of a stream file after its header, decompressed, and its version.
std::string StreamBody(const char* path, uint16_t& version)
{
	MOR::RCPtr<MOR::PersistReadStream> in;
	if (const char* error = MOR::OpenPersistReadFile(in, path, kSaveGameTag, 0)) {
		fprintf(stderr, "seed %s: %s\n", path, error);
		abort();
	}
	version = uint16_t(in->m_version);
	std::string body(size_t(in->Remaining()), '\0');
	if (in->ReadBytes(body.data(), body.size()))
		Fail("seed body unread");
	return body;
}

bool WriteStreamFile(const char* path, uint16_t version, const uint8_t* body, size_t size)
{
	MOR::RCPtr<MOR::PersistWriteStream> out;
	return !MOR::OpenPersistWriteFile(out, path, kSaveGameTag, version, 0x1000, 0) && !out->WriteBytes(body, size) &&
		   !out->Finish();
}

// A game of three objects (a parent with an attached child, and one on its
// own) on a 17 x 17 map, small enough for the fuzzer's default input size;
// its script data holds their tables and, with `more`, a closure and a
// suspended coroutine. Saved by the session and turned into the input's form.
std::string Seed(bool more)
{
	MapParams params;
	params.m_width = 17;
	params.m_height = 17;
	g_Realm = new Realm();
	g_Realm->Load("Saves/map", params);
	const uint16_t thing = uint16_t(CStaticClass::IndexOf(MOR::StrID("SavedThing")));
	GameObject* parent = GameObject::Create(thing, {1200, 1300, 0}, 1u << ComponentBit::Attach);
	GameObject* child = GameObject::Create(thing, {1250, 1300, 0}, 1u << ComponentBit::Attach);
	GameObject* other = GameObject::Create(thing, {15000, 9000, 0});
	if (!parent || !child || !other || parent->Attach(child, -1, false, false))
		Fail("seed objects not made");
	RunSaveFuzzCode("saved = {answer = 42, objects = {}}");
	lua_getglobal(g_saveL, "saved");
	lua_getfield(g_saveL, -1, "objects");
	int n = 0;
	for (GameObject* object : {parent, child, other}) {
		PushObjectTable(g_saveL, object);
		lua_rawseti(g_saveL, -2, ++n);
	}
	lua_pop(g_saveL, 2);
	if (more)
		RunSaveFuzzCode(R"(
			local count = 3
			saved.next = function() count = count + 1 return count end
			local yield = coroutine.yield
			saved.walker = coroutine.create(function(a) local b = yield(a + 1) return b end)
			coroutine.resume(saved.walker, 1))");
	if (const char* error = g_session->Save(kSavePath)) {
		fprintf(stderr, "seed not saved: %s\n", error);
		abort();
	}
	uint16_t version = 0, sideVersion = 0;
	const std::string save = StreamBody(kSavePath, version), side = StreamBody(kSidePath, sideVersion);
	RunSaveFuzzCode("saved = nil");
	ClearWorld();
	const uint32_t length = uint32_t(save.size());
	std::string input(6, '\0');
	memcpy(input.data(), &version, 2);
	memcpy(input.data() + 2, &length, 4);
	return input + save + side;
}

// Loads one input and takes the world down again; the load's error text.
const char* LoadInput(const uint8_t* data, size_t size)
{
	if (size < 6)
		return MOR::kEndOfStream;
	uint16_t version;
	uint32_t length;
	memcpy(&version, data, 2);
	memcpy(&length, data + 2, 4);
	data += 6, size -= 6;
	const size_t saveBytes = std::min<size_t>(length, size);
	if (!WriteStreamFile(kSavePath, version, data, saveBytes) ||
		!WriteStreamFile(kSidePath, version, data + saveBytes, size - saveBytes))
		Fail("input not written");

	const char* error = g_session->Load(kSavePath);
	if (error && g_Realm)
		Fail("a failed load left its realm");
	if (!error && !g_Realm)
		Fail("a good load left no realm");
	if (!error) {
		g_Realm->Activate();
		// What the session writes it must read back.
		RunSaveFuzzCode("saved = loaded");
		if (!g_session->Save(kAgainPath)) {
			ClearWorld();
			if (const char* again = g_session->Load(kAgainPath)) {
				fprintf(stderr, "a loaded game saved as one that does not load: %s\n", again);
				abort();
			}
		}
		RunSaveFuzzCode("saved = nil");
	}
	ClearWorld();
	if (g_poolFree && MOR::ObjectPoolFreeBytes() != g_poolFree)
		Fail("the world's teardown left object records taken");
	return error;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	MOR::LogPersist.m_enabled = 0;
	MOR::LogGameObject.m_enabled = 0;
	MOR::BlockCodecTable.Register(MOR::kSignatureLZ4, MOR::OpenLZ4Block);
	MOR::BlockCodecTable.Register(MOR::kSignatureZstd, MOR::OpenZstdBlock);
	static char folder[] = "/tmp/mirt-savefuzz-XXXXXX";
	if (!mkdtemp(folder))
		Fail("no folder");
	atexit([] {
		std::error_code ignored;
		std::filesystem::remove_all(folder, ignored);
	});
	// Only the folder is mounted: a map folder named in a damaged save
	// reaches no other file.
	if (FS::Mount("Saves/", FS::mfWrite, "", new FS::CWinFS(), folder))
		Fail("no mount");
	if (const char* error = MOR::CreateObjectPool()) {
		fprintf(stderr, "no object pool: %s\n", error);
		abort();
	}
	ConsoleSetViewSetExists(true);
	LuaConsole.m_value = true;
	g_saveL = CreateLuaState();
	RegisterLuaModules(g_saveL);
	RunSaveFuzzCode(R"(
		__cobjectToCObject = {}
		savePermanents = setmetatable({}, {__index = __indexSavePermanents})
		loadPermanents = setmetatable({}, {__index = __indexLoadPermanents})
		function GetLuaSaveGameData() return savePermanents, saved end
		function GetLuaLoadGamePermanents() return loadPermanents end
		function LuaLoadGameData(value) loaded = value end
		ReloadStaticClass("SavedThing", {__ancestors = {}}))");
	g_session = new GameSession();
	g_GameSession = g_session;
	const fuzz::Seeds seeds = {{"objects", Seed(false)}, {"scripts", Seed(true)}};
	fuzz::WriteSeeds(seeds);
	// Each seed must load; the loads also make what the first load keeps for
	// the process, before the pool's level is taken.
	for (const auto& [name, bytes] : seeds)
		if (const char* error = LoadInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())) {
			fprintf(stderr, "seed %s does not load: %s\n", name.c_str(), error);
			abort();
		}
	g_poolFree = MOR::ObjectPoolFreeBytes();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	LoadInput(data, size);
	return 0;
}
