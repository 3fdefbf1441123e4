#include "VEX/objects/geGameSession.h"

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "MOR/core/crDebug.h"
#include "MOR/streams/crPageCompress.h"
#include "MOR/core/crSystem.h"
#include "VEX/objects/geClass.h"
#include "VEX/collision/geCollisionWorld.h"
#include "VEX/objects/geMap.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectPersist.h"
#include "VEX/objects/geObjectServices.h"
#include "VEX/serial/luaPersist.h"
#include "VEX/world/geRealm.h"
#include "app/appGame.h"
#include "app/appRegistry.h"
#include "tests/VEX/world/terrainTestSupport.h"
#include "testSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace VEX;

// The view set's record and the terrain's body as the owners would write
// them, with a failure to order.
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
		return terrainError ? terrainError : stream.Write(kTerrain);
	}
	const char* UnpersistTerrain(Terrain&, MOR::PersistReadStream& stream) override
	{
		uint32_t value = 0;
		const char* error = stream.Read(value);
		terrainRead = !error && value == kTerrain;
		return error;
	}

	static constexpr uint32_t kViewSet = 0x57455653, kTerrain = 0x5452524E;
	const char* terrainError = nullptr;
	bool viewSetRead = false, terrainRead = false;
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
	struct Installed {
		ViewSet views;
		ViewSet* was = std::exchange(g_ViewSet, &views);
		~Installed()
		{
			views.DestroyViews();
			g_ViewSet = was;
		}
	} installed;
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

} // namespace
