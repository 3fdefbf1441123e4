#include "VEX/objects/geGameSession.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "MOR/core/crDebug.h"
#include "MOR/streams/crPageCompress.h"
#include "MOR/core/crSystem.h"
#include "MOR/fs/fsMount.h"
#include "MOR/memory/crObjectPool.h"
#include "VEX/objects/geClass.h"
#include "VEX/collision/geCollisionWorld.h"
#include "VEX/objects/geMap.h"
#include "VEX/objects/geMapEnum.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectPersist.h"
#include "VEX/objects/geObjectServices.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/serial/luaPersist.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geViews.h"
#include "MOR/core/appRegistry.h"
#include "tests/VEX/world/terrainTestSupport.h"
#include "testSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace VEX;

// The view set's record and the terrain's body as the owners would write
// them, with a failure to order and a watch on the steps of a save.
class FakeParts final : public ISavedGameParts {
public:
	const char* PersistViewSet(MOR::PersistWriteStream& stream) override { return stream.Write(kViewSet); }
	const char* UnpersistViewSet(MOR::PersistReadStream& stream) override
	{
		uint32_t value = 0;
		const char* error = stream.Read(value);
		viewSetRead = !error && value == kViewSet;
		return error ? error : value == kViewSet ? nullptr : MOR::kInvalidFormat;
	}
	const char* PersistTerrain(Terrain&, MOR::PersistWriteStream& stream) override
	{
		return terrainError ? terrainError : stream.Write(terrain);
	}
	const char* UnpersistTerrain(Terrain&, MOR::PersistReadStream& stream) override
	{
		uint32_t value = 0;
		const char* error = stream.Read(value);
		terrainRead = !error && value == terrain;
		terrainLoaded = error ? 0 : value;
		return error;
	}
	void OnSaveStep(ESaveStep step) override
	{
		if (onStep)
			onStep(step);
	}

	static constexpr uint32_t kViewSet = 0x57455653, kTerrain = 0x5452524E;
	uint32_t terrain = kTerrain; // the body written
	uint32_t terrainLoaded = 0;  // and the one read last
	const char* terrainError = nullptr;
	bool viewSetRead = false, terrainRead = false;
	std::function<void(ESaveStep)> onStep;
};

// A view set of the test's own as the process's views, for the default parts.
struct InstalledViews {
	ViewSet views;
	ViewSet* was = std::exchange(g_ViewSet, &views);
	~InstalledViews()
	{
		views.DestroyViews();
		g_ViewSet = was;
	}
};

// A pre-map section that fails when told to.
const char* s_preMapError = nullptr;
void FailingPreMap(MOR::PersistWriteStream&, const char** error) { *error = s_preMapError; }
CallbackRegistration<SaveGameCallback> s_preMap(PreMapSaveCallbacks, "zz save test", FailingPreMap);

class SaveGameTest : public test::MapFolderTest {
protected:
	void SetUp() override
	{
		MapFolderTest::SetUp();
		SetSavedGameParts(&parts);
		g_GameSession = &session;
		for (int i = 0; i < g_LuaModules.m_count; ++i)
			if (!strcmp(g_LuaModules.m_names[i], "geClass"))
				g_LuaModules.m_callbacks[i](L);
		ASSERT_EQ(test::RunIn(L, "__cobjectToCObject = {}\n"
								 "saved = {answer = 42}\n"
								 "function GetLuaSaveGameData() return {}, saved end\n"
								 "function GetLuaLoadGamePermanents() return {} end\n"
								 "function LuaLoadGameData(value) loaded = value end\n"
								 "ReloadStaticClass('SavedThing', {__ancestors = {}})"),
				  "");
		thing = uint16_t(CStaticClass::IndexOf(MOR::StrID("SavedThing")));
		ASSERT_NE(thing, 0);
	}
	void TearDown() override
	{
		session.UnloadRealm();
		g_GameSession = nullptr;
		SetSavedGameParts(nullptr);
		test::RunIn(L, "__cobjectToCObject, saved, loaded, GetLuaSaveGameData, GetLuaLoadGamePermanents = nil\n"
					   "LuaLoadGameData = nil");
		Console();
		MapFolderTest::TearDown();
	}

	void LoadMap()
	{
		MapParams params;
		params.m_width = 65;
		params.m_height = 33;
		g_Realm = new Realm();
		g_Realm->Load((m_dir / "map").c_str(), params);
	}
	// The map's objects in saved order, as the map writes them, but for the
	// collision world's terrain object: once any test has defined its class
	// (classes stay for the process), a loaded realm's first height change
	// makes one.
	static std::vector<GameObject*> MapObjects(bool withTerrainObject = false)
	{
		struct Noted final : IObjectStreams {
			const char* WriteObjectRef(MOR::PersistWriteStream&, GameObject* object) override
			{
				if (object && object != terrainObject)
					objects.push_back(object);
				return nullptr;
			}
			std::vector<GameObject*> objects;
			GameObject* terrainObject = nullptr;
		} noted;
		std::shared_ptr<CollisionWorld> world = GetCollisionWorld();
		if (world && !withTerrainObject)
			noted.terrainObject = world->GetTerrainObject();
		SetObjectStreams(&noted);
		MOR::RCPtr<MOR::PersistWriteStream> out;
		EXPECT_EQ(MOR::OpenPersistWrite(out, new MOR::CMemBlock, MOR::FourCC("test"), 1, 0x1000, 0), nullptr);
		EXPECT_EQ(MapWriteObjects(*out), nullptr);
		SetObjectStreams(nullptr);
		return noted.objects;
	}
	std::string SavePath() const { return m_dir / "game.sav"; }

	// The files of the test's folder, by name, as a crash would leave them.
	using Files = std::map<std::string, std::string>;
	Files TakeFiles() const
	{
		Files files;
		for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path()))
			if (entry.is_regular_file())
				files[entry.path().filename().string()] = m_dir.Get(entry.path().filename().string());
		return files;
	}
	void PutFiles(const Files& files) const
	{
		for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path()))
			if (entry.is_regular_file())
				std::filesystem::remove(entry.path());
		for (const auto& [name, bytes] : files)
			m_dir.Put(name, bytes);
	}
	// A stream of the save's format written straight to a file (option word
	// 0x33 as a save's, 0 for a plain one), as saves were before they ended
	// with their token.
	static void WriteStream(const std::string& path, uint16_t version, uint32_t options,
							const std::function<void(MOR::PersistWriteStream&)>& body)
	{
		MOR::RCPtr<MOR::PersistWriteStream> out;
		ASSERT_EQ(MOR::OpenPersistWriteFile(out, path.c_str(), kSaveGameTag, version, 0x1000, options), nullptr);
		body(*out);
		ASSERT_EQ(out->Finish(), nullptr);
	}
	// A pair as a save wrote it before saves carried their token.
	void WriteUntokenedPair(int32_t animTime)
	{
		WriteStream(SavePath(), 33, 0x33, [&](MOR::PersistWriteStream& out) {
			for (int32_t v : {animTime, 1000, 0, 0})
				out.Write(v);
			out.WriteObject(g_Realm);
			parts.PersistViewSet(out);
			ASSERT_EQ(MapWriteObjects(out), nullptr);
			WriteObjectRef(out, nullptr); // the collision world's terrain object
			ASSERT_EQ(PersistLuaState(out), nullptr);
		});
		WriteStream(SavePath() + ".terrain", 33, 0x33, [&](MOR::PersistWriteStream& out) { out.Write(parts.terrain); });
	}

	FakeParts parts;
	GameSession session;
	lua_State* L = test::MainLuaState();
	uint16_t thing = 0;
};

TEST_F(SaveGameTest, ASavedGameLoadsBackIntoAFreshWorld)
{
	LoadMap();
	GameObject* parent = GameObject::Create(thing, {1200, 1300, 0}, 1u << ComponentBit::Attach);
	GameObject* child = GameObject::Create(thing, {1200, 1300, 0}, 1u << ComponentBit::Attach);
	GameObject* other = GameObject::Create(thing, {30000, 15000, 0});
	ASSERT_TRUE(parent && child && other);
	ASSERT_EQ(parent->Attach(child, -1, false, false), nullptr);
	other->m_radius = 321;
	// A terrain decal: the load files it in its block's decal chain too.
	other->m_enumFlags |= efBakedTerrainDecal;
	MapUpdateObjectFlags(other);
	std::vector<MOR::Point> positions;
	for (GameObject* object : MapObjects())
		positions.push_back(object->GetPos());
	session.m_animTime = 4321;
	session.m_timeFactor = 1500;
	session.m_gamePause = 2;
	session.m_animPause = 0;

	ASSERT_STREQ(session.Save(SavePath().c_str()), nullptr);
	for (const char* name : {"game.sav", "game.sav.terrain"}) {
		const std::string bytes = m_dir.Get(name);
		ASSERT_GE(bytes.size(), 4u) << name;
		uint32_t signature = 0;
		memcpy(&signature, bytes.data(), 4);
		EXPECT_EQ(signature, MOR::kSignatureZstd) << name;
	}

	session.UnloadRealm();
	session.m_animTime = session.m_gamePause = 0;
	session.m_timeFactor = 1000;
	const int32_t before = int32_t(MOR::GetPreciseTicks(1000));
	ASSERT_STREQ(session.Load(SavePath().c_str()), nullptr);
	const int32_t after = int32_t(MOR::GetPreciseTicks(1000));
	ASSERT_NE(g_Realm, nullptr);
	EXPECT_EQ(session.m_animTime, 4321);
	EXPECT_EQ(session.m_timeFactor, 1500);
	EXPECT_EQ(session.m_gamePause, 2);
	EXPECT_EQ(session.m_loadedVersion, 33);
	EXPECT_GE(session.m_lastRealTime, before); // the next tick sees no jump
	EXPECT_LE(session.m_lastRealTime, after);
	EXPECT_EQ(session.m_speculativeTime, session.m_lastRealTime);
	EXPECT_TRUE(parts.viewSetRead);
	EXPECT_TRUE(parts.terrainRead);
	EXPECT_FALSE(g_LoadingSavedGame);

	const std::vector<GameObject*> loaded = MapObjects();
	ASSERT_EQ(loaded.size(), positions.size());
	for (size_t i = 0; i < loaded.size(); ++i)
		EXPECT_EQ(loaded[i]->GetPos(), positions[i]) << i;
	int children = 0;
	for (GameObject* object : loaded) {
		if (GameObject* up = object->GetParent()) {
			++children;
			EXPECT_EQ(up->GetComponentAttach()->m_firstChild, ObjectArena::ToOffset(object));
		}
		EXPECT_EQ(object->m_classIndex, thing);
	}
	EXPECT_EQ(children, 1);
	std::vector<GameObject*> decals;
	MapCollectDecalBox({{INT32_MIN, INT32_MIN, 0}, {INT32_MAX, INT32_MAX, 0}}, decals, efBakedTerrainDecal, 0);
	ASSERT_EQ(decals.size(), 1u);
	EXPECT_EQ(decals[0]->m_radius, 321);
	EXPECT_EQ(test::RunIn(L, "check(loaded.answer == 42)"), "");
}

// The collision world's terrain object is a map object: the load takes the
// saved one back, gives it the terrain collider and makes no second one.
TEST_F(SaveGameTest, TheTerrainObjectComesBackOnceWithItsCollider)
{
	ASSERT_EQ(test::RunIn(L, "ReloadStaticClass('TerrainCollision', {__ancestors = {}})"), "");
	LoadMap();
	g_Realm->m_terrain->InvalidateHeightAll();
	ASSERT_NE(GetCollisionWorld(), nullptr);
	GameObject* terrainObject = GetCollisionWorld()->GetTerrainObject();
	ASSERT_NE(terrainObject, nullptr);
	terrainObject->m_radius = 4321; // tells the saved object from a new one
	ASSERT_NE(GameObject::Create(thing, {1200, 1300, 0}), nullptr);
	ASSERT_STREQ(session.Save(SavePath().c_str()), nullptr);
	session.UnloadRealm();

	ASSERT_STREQ(session.Load(SavePath().c_str()), nullptr);
	std::shared_ptr<CollisionWorld> world = GetCollisionWorld();
	ASSERT_NE(world, nullptr);
	std::vector<GameObject*> terrainObjects;
	for (GameObject* object : MapObjects(true))
		if (IsOfClass(object, TerrainCollisionClassName()))
			terrainObjects.push_back(object);
	ASSERT_EQ(terrainObjects.size(), 1u);
	EXPECT_EQ(terrainObjects[0], world->GetTerrainObject());
	EXPECT_EQ(terrainObjects[0]->m_radius, 4321);
	const ComponentCollider::Slot& slot = terrainObjects[0]->GetComponentCollider()->m_slots[0];
	ASSERT_NE(slot.m_collider, nullptr);
	EXPECT_EQ(slot.m_collider->GetKind(), ckHeightField);
	EXPECT_NE(uint32_t(slot.m_worldWord), 0u) << "registered in the world";
	EXPECT_FALSE(g_LoadingGame);
}

// The default parts: the views' own record in the header, read back into the
// process's views, or past them when the process has none.
TEST_F(SaveGameTest, TheViewsComeBackWithTheGame)
{
	SetSavedGameParts(nullptr);
	InstalledViews installed;
	ViewSet& views = installed.views;
	views.SetCount(2);
	views.View(0).m_transform.m_translation = {100, 200, 300};
	views.View(1).m_transform.m_scale = 2;
	views.SelectController(ECameraKind::Tactical, 0);
	views.SelectController(ECameraKind::Max, 1);
	LoadMap();
	ASSERT_NE(GameObject::Create(thing, {1200, 1300, 0}), nullptr);
	ASSERT_STREQ(session.Save(SavePath().c_str()), nullptr);

	views.SetCount(1);
	views.SelectController(ECameraKind::None, 0);
	views.View(0).m_transform = views.View(1).m_transform = TView().m_transform;
	session.UnloadRealm();
	g_ViewSet = nullptr;
	ASSERT_STREQ(session.Load(SavePath().c_str()), nullptr);
	EXPECT_EQ(MapObjects().size(), 1u); // the objects follow the record
	EXPECT_EQ(views.m_viewCount, 1);
	session.UnloadRealm();

	g_ViewSet = &views;
	ASSERT_STREQ(session.Load(SavePath().c_str()), nullptr);
	EXPECT_EQ(views.m_viewCount, 2);
	const MOR::Pointf& at = views.View(0).m_transform.m_translation;
	EXPECT_EQ(at.x, 100);
	EXPECT_EQ(at.y, 200);
	EXPECT_EQ(at.z, 300);
	EXPECT_EQ(views.View(1).m_transform.m_scale, 2);
	EXPECT_EQ(views.GetControllerKind(0), ECameraKind::Tactical);
	EXPECT_EQ(views.GetControllerKind(1), ECameraKind::Max);
	EXPECT_EQ(MapObjects().size(), 1u);
}

TEST_F(SaveGameTest, AFailedSaveLeavesTheEarlierPairWhole)
{
	EXPECT_STREQ(session.Save(SavePath().c_str()), "No map loaded");
	EXPECT_FALSE(m_dir.Has("game.sav"));
	EXPECT_FALSE(m_dir.Has("game.sav.terrain"));

	LoadMap();
	ASSERT_NE(GameObject::Create(thing, {1200, 1300, 0}), nullptr);
	ASSERT_STREQ(session.Save(SavePath().c_str()), nullptr);
	const std::string save = m_dir.Get("game.sav"), side = m_dir.Get("game.sav.terrain");

	// The terrain fails, then the scripts do.
	parts.terrainError = "Persist Error";
	{
		test::LogCapture log;
		EXPECT_STREQ(session.Save(SavePath().c_str()), "Persist Error");
		EXPECT_NE(log.TakeLines().find("[Persist Error] Save game failed (Terrain), error is Persist Error, stream size is "),
				  std::string::npos);
	}
	parts.terrainError = nullptr;
	s_preMapError = "Failed";
	{
		test::LogCapture log;
		EXPECT_STREQ(session.Save(SavePath().c_str()), "Failed");
		EXPECT_NE(log.TakeLines().find("[Persist Error] Save game failed (GameLuaState), error is Failed, stream size is "),
				  std::string::npos);
	}
	s_preMapError = nullptr;
	EXPECT_EQ(m_dir.Get("game.sav"), save);
	EXPECT_EQ(m_dir.Get("game.sav.terrain"), side);
	for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path()))
		EXPECT_TRUE(entry.is_directory() || entry.path().filename().string().rfind("game.sav", 0) == 0)
			<< entry.path(); // no temporary file stays
}

TEST_F(SaveGameTest, DamagedOrForeignFilesAreRefusedBeforeTheWorldChanges)
{
	// A stream of the save's format with the given tag, version and body.
	auto write = [&](const char* name, uint32_t tag, uint16_t version, auto body) {
		MOR::RCPtr<MOR::PersistWriteStream> out;
		ASSERT_EQ(MOR::OpenPersistWriteFile(out, (m_dir / name).c_str(), tag, version, 0x1000, 0x33), nullptr);
		body(*out);
		ASSERT_EQ(out->Finish(), nullptr);
	};
	auto sessionFields = [](MOR::PersistWriteStream& out) {
		for (int32_t v : {1, 1000, 0, 0})
			out.Write(v);
	};
	write("foreign.sav", MOR::FourCC("xxxx"), 33, sessionFields);
	write("newer.sav", kSaveGameTag, 34, sessionFields);
	write("norealm.sav", kSaveGameTag, 33, [&](MOR::PersistWriteStream& out) {
		sessionFields(out);
		out.WriteObject(nullptr);
	});
	write("norealm.sav.terrain", kSaveGameTag, 33, [&](MOR::PersistWriteStream& out) { out.Write(parts.terrain); });
	const struct {
		const char* name;
		const char* error;
	} cases[] = {
		{"foreign.sav", "StreamMagic"},
		{"newer.sav", "Invalid Format"},
		{"norealm.sav", "Invalid Format"},
		{"missing.sav", "File Not Found"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		session.m_animTime = 7;
		const char* error = session.Load((m_dir / c.name).c_str());
		EXPECT_STREQ(error ? error : "", c.error);
		EXPECT_EQ(g_Realm, nullptr);
		EXPECT_FALSE(parts.terrainRead);
	}
}

TEST_F(SaveGameTest, AVersion23FileHoldsTheViewSetBeforeTheRealm)
{
	LoadMap();
	auto write = [&](const std::string& path, auto body) {
		MOR::RCPtr<MOR::PersistWriteStream> out;
		ASSERT_EQ(MOR::OpenPersistWriteFile(out, path.c_str(), kSaveGameTag, 23, 0x1000, 0x33), nullptr);
		body(*out);
		ASSERT_EQ(out->Finish(), nullptr);
	};
	write(SavePath(), [&](MOR::PersistWriteStream& out) {
		for (int32_t v : {55, 1000, 0, 0})
			out.Write(v);
		parts.PersistViewSet(out);
		out.WriteObject(g_Realm);
		WriteObjectRef(out, nullptr);
		WriteObjectRef(out, nullptr); // the collision world's terrain object
		ASSERT_EQ(PersistLuaState(out), nullptr);
	});
	write(SavePath() + ".terrain", [&](MOR::PersistWriteStream& out) { out.Write(FakeParts::kTerrain); });
	session.UnloadRealm();

	ASSERT_STREQ(session.Load(SavePath().c_str()), nullptr);
	EXPECT_NE(g_Realm, nullptr);
	EXPECT_TRUE(parts.viewSetRead);
	EXPECT_EQ(session.m_animTime, 55);
	EXPECT_EQ(session.m_loadedVersion, 23);
	EXPECT_TRUE(MapObjects().empty());
}

// Scripts name game objects in a save by their index in the save stream:
// after a load every object table is linked to the loaded object that took
// the saved one's place.
TEST_F(SaveGameTest, ScriptTablesComeBackLinkedToTheirObjects)
{
	LoadMap();
	GameObject* parent = GameObject::Create(thing, {1200, 1300, 0}, 1u << ComponentBit::Attach);
	GameObject* child = GameObject::Create(thing, {1250, 1300, 0}, 1u << ComponentBit::Attach);
	GameObject* other = GameObject::Create(thing, {30000, 15000, 0});
	ASSERT_TRUE(parent && child && other);
	ASSERT_EQ(parent->Attach(child, -1, false, false), nullptr);
	for (int i = 0; i < g_LuaModules.m_count; ++i)
		if (!strcmp(g_LuaModules.m_names[i], "luaPersist"))
			g_LuaModules.m_callbacks[i](L);
	ASSERT_EQ(test::RunIn(L, "savePermanents = setmetatable({}, {__index = __indexSavePermanents})\n"
							 "loadPermanents = setmetatable({}, {__index = __indexLoadPermanents})\n"
							 "function GetLuaSaveGameData() return savePermanents, saved end\n"
							 "function GetLuaLoadGamePermanents() return loadPermanents end\n"
							 "saved.objects = {}"),
			  "");
	struct Held {
		uint16_t cls;
		MOR::Point pos;
	};
	std::vector<Held> held;
	lua_getglobal(L, "saved");
	lua_getfield(L, -1, "objects");
	for (GameObject* object : {parent, child, other}) {
		PushObjectTable(L, object);
		ASSERT_EQ(lua_type(L, -1), LUA_TTABLE);
		lua_rawseti(L, -2, lua_Integer(held.size() + 1));
		held.push_back({object->m_classIndex, object->GetPos()});
	}
	lua_pop(L, 2);
	ASSERT_STREQ(session.Save(SavePath().c_str()), nullptr);
	session.UnloadRealm();

	ASSERT_STREQ(session.Load(SavePath().c_str()), nullptr);
	const std::vector<GameObject*> live = MapObjects();
	std::vector<GameObject*> linked;
	lua_getglobal(L, "loaded");
	lua_getfield(L, -1, "objects");
	for (size_t i = 0; i < held.size(); ++i) {
		lua_rawgeti(L, -1, lua_Integer(i + 1));
		auto* object = static_cast<GameObject*>(LuaToCObject(L, -1));
		lua_pop(L, 1);
		ASSERT_NE(std::find(live.begin(), live.end(), object), live.end()) << "table " << i;
		EXPECT_EQ(object->m_classIndex, held[i].cls) << i;
		EXPECT_EQ(object->GetPos(), held[i].pos) << i;
		linked.push_back(object);
	}
	lua_pop(L, 2);
	EXPECT_EQ(linked[1]->GetParent(), linked[0]);
	test::RunIn(L, "savePermanents, loadPermanents = nil");
}

// A save stopped at each step leaves files that load as the game before it
// or the game it saved, never as a mix of the two; a save stopped between its
// two moves is finished by the load. A save over what a stopped save left
// keeps a game loadable at each of its own steps, and removes what the
// stopped one left.
TEST_F(SaveGameTest, AnInterruptedSaveLeavesTheOldGameOrTheNewOne)
{
	LoadMap();
	ASSERT_NE(GameObject::Create(thing, {1200, 1300, 0}), nullptr);
	const auto saveOld = [&](bool tokened) {
		session.m_animTime = 1;
		parts.terrain = 1;
		if (tokened)
			ASSERT_STREQ(session.Save(SavePath().c_str()), nullptr);
		else
			WriteUntokenedPair(1); // as a save of an earlier build wrote it
	};
	// What a load of the folder gives.
	const auto loadGame = [&]() -> std::string {
		session.UnloadRealm();
		session.m_animTime = 0;
		if (const char* error = session.Load(SavePath().c_str()))
			return error == std::string(kSavePairMismatch) && !g_Realm ? "refused" : error;
		if (session.m_animTime != int32_t(parts.terrainLoaded))
			return "a mix";
		return session.m_animTime == 1 ? "old" : session.m_animTime == 2 ? "new" : "game " + std::to_string(session.m_animTime);
	};
	for (bool tokened : {true, false}) {
		SCOPED_TRACE(tokened ? "over a pair with tokens" : "over a pair without tokens");
		PutFiles({});
		saveOld(tokened);
		// The new game, with the folder's files noted at every step.
		session.m_animTime = 2;
		parts.terrain = 2;
		std::vector<Files> left;
		parts.onStep = [&](ESaveStep) { left.push_back(TakeFiles()); };
		ASSERT_STREQ(session.Save(SavePath().c_str()), nullptr);
		parts.onStep = nullptr;
		left.push_back(TakeFiles());
		ASSERT_EQ(left.size(), 4u);

		const char* const expected[] = {"old", "old", "new", "new"};
		for (size_t step = 0; step < left.size(); ++step) {
			SCOPED_TRACE(step);
			PutFiles(left[step]);
			EXPECT_EQ(loadGame(), expected[step]);
			if (!g_Realm)
				LoadMap();
		}

		// Stopped between the moves, then saved over (game 3): at every step
		// of that save the folder holds game 2 or game 3.
		PutFiles(left[2]);
		session.m_animTime = 3;
		parts.terrain = 3;
		std::vector<Files> over;
		parts.onStep = [&](ESaveStep) { over.push_back(TakeFiles()); };
		ASSERT_STREQ(session.Save(SavePath().c_str()), nullptr);
		parts.onStep = nullptr;
		over.push_back(TakeFiles());
		for (size_t step = 0; step < over.size(); ++step) {
			SCOPED_TRACE("saved over, step " + std::to_string(step));
			PutFiles(over[step]);
			const std::string loaded = loadGame();
			EXPECT_TRUE(loaded == "new" || loaded == "game 3") << loaded;
			if (!g_Realm)
				LoadMap();
		}
	}

	// Stopped with both temporary files whole, beside a leftover of an
	// earlier stop under another name: the next save leaves only its pair.
	PutFiles({});
	saveOld(true);
	Files stopped;
	parts.onStep = [&](ESaveStep step) {
		if (step == ESaveStep::SaveFileWritten)
			stopped = TakeFiles();
	};
	ASSERT_STREQ(session.Save(SavePath().c_str()), nullptr);
	parts.onStep = nullptr;
	stopped["game.sav.saving-0123abcd"] = "left by an earlier stop";
	stopped["game.sav.notes"] = "not a save's";
	ASSERT_TRUE(stopped.count("game.sav.saving") && stopped.count("game.sav.terrain.saving"));
	PutFiles(stopped);
	ASSERT_STREQ(session.Save(SavePath().c_str()), nullptr);
	std::vector<std::string> names;
	for (const auto& [name, bytes] : TakeFiles())
		names.push_back(name);
	EXPECT_EQ(names, (std::vector<std::string>{"game.sav", "game.sav.notes", "game.sav.terrain"}));
}

// A load that fails once it has read into the world unloads it: no realm,
// and every object it read freed with the map, so the next load starts
// clean. A load refused before it reads anything leaves the world alone.
TEST_F(SaveGameTest, AFailedLoadLeavesNoWorldAndNothingItRead)
{
	LoadMap();
	GameObject* parent = GameObject::Create(thing, {1200, 1300, 0}, 1u << ComponentBit::Attach);
	GameObject* child = GameObject::Create(thing, {1250, 1300, 0}, 1u << ComponentBit::Attach | 1u << ComponentBit::Path);
	ASSERT_TRUE(parent && child && GameObject::Create(thing, {30000, 15000, 0}));
	ASSERT_EQ(parent->Attach(child, -1, false, false), nullptr);
	child->GetComponentPath()->m_path = {{1, 2, 3}, {4, 5, 6}};
	const size_t objects = MapObjects().size();
	// The pair as plain streams without their tokens, so that a cut save
	// file reaches the reader.
	std::string save;
	{
		WriteUntokenedPair(1);
		MOR::RCPtr<MOR::IBlock> file;
		ASSERT_EQ(FS::OpenFile(file, SavePath().c_str(), FS::ofRead), nullptr);
		save.resize(file->GetSize());
		ASSERT_EQ(file->Read(0, save.data(), save.size()), nullptr);
		WriteStream(SavePath() + ".terrain", 33, 0, [&](MOR::PersistWriteStream& out) { out.Write(parts.terrain); });
	}

	ASSERT_STREQ(session.Load((m_dir / "missing.sav").c_str()), "File Not Found");
	EXPECT_NE(g_Realm, nullptr);
	session.UnloadRealm();
	const int64_t freeBytes = MOR::ObjectPoolFreeBytes();
	for (size_t cut = 8; cut < save.size(); cut += 3) {
		SCOPED_TRACE(cut);
		m_dir.Put("game.sav", save.substr(0, cut));
		EXPECT_NE(session.Load(SavePath().c_str()), nullptr);
		EXPECT_EQ(g_Realm, nullptr);
		session.UnloadRealm();
		ASSERT_EQ(MOR::ObjectPoolFreeBytes(), freeBytes);
	}
	m_dir.Put("game.sav", save);
	ASSERT_STREQ(session.Load(SavePath().c_str()), nullptr);
	EXPECT_EQ(MapObjects().size(), objects);
}

// The same for a save cut inside the views' record, after the record of the
// object a camera follows, which the camera's record holds: the object is
// freed, and the camera follows nothing.
TEST_F(SaveGameTest, AFailedLoadFreesTheObjectACamerasRecordMade)
{
	SetSavedGameParts(nullptr);
	InstalledViews installed;
	ViewSet& views = installed.views;
	LoadMap();
	views.View(0).m_transform.m_translation = {10, 20, 30};
	views.SelectController(ECameraKind::Tactical, 0);
	views.View(0).m_tactical.m_followTarget = GameObject::Create(thing, {1200, 1300, 0});
	ASSERT_NE(views.View(0).m_tactical.m_followTarget, nullptr);
	WriteStream(SavePath(), 33, 0, [&](MOR::PersistWriteStream& out) {
		for (int32_t v : {1, 1000, 0, 0})
			out.Write(v);
		out.WriteObject(g_Realm);
		ASSERT_EQ(views.Persist(out), nullptr);
	});
	WriteStream(SavePath() + ".terrain", 33, 0, [&](MOR::PersistWriteStream& out) { out.Write(parts.terrain); });
	const std::string save = m_dir.Get("game.sav");
	m_dir.Put("game.sav", save.substr(0, save.size() - 4)); // the tactical record's last value
	session.UnloadRealm();
	const int64_t freeBytes = MOR::ObjectPoolFreeBytes();

	EXPECT_STREQ(session.Load(SavePath().c_str()), "End of stream");
	EXPECT_EQ(g_Realm, nullptr);
	for (int i = 0; i < 4; ++i)
		FreeDestroyedObjects();
	EXPECT_EQ(MOR::ObjectPoolFreeBytes(), freeBytes);
	EXPECT_EQ(views.View(0).m_tactical.m_followTarget, nullptr);
}

} // namespace
