/*
 * Runs short Lua chunks against the class module and then inspects the native class records they
 * built. A chunk sets flag or class tables as globals and calls the reload and clear functions;
 * the C++ side then looks the records up by name or index and checks their fields, ancestors and
 * entities. Records and the ancestor pool are shared between tests, so a test that relies on pool
 * positions clears the classes first, and index checks use a count taken within the test. Entity
 * lookups go to a fake model that is installed before the module's functions are registered.
 */
#include "VEX/objects/geClass.h"

#include "MOR/core/appRegistry.h"
#include "VEX/entities/luaEntity.h"
#include "VEX/objects/geObject.h"
#include "VEX/script/luaGameValues.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace VEX;

// Entities are opaque here: any distinct address. "Painted" has
// colorization materials.
int s_crate, s_painted;
Entity* const kCrate = reinterpret_cast<Entity*>(&s_crate);
Entity* const kPainted = reinterpret_cast<Entity*>(&s_painted);

class FakeEntities final : public IEntityModel {
public:
	Entity* FindEntity(MOR::StrID name) override
	{
		if (name == MOR::StrID("Crate"))
			return kCrate;
		return name == MOR::StrID("Painted") ? kPainted : nullptr;
	}
	int32_t GetColorizationMaterialCount(Entity* entity) override { return entity == kPainted ? 2 : 0; }
	int32_t GetSpotTypeCount() override { return 0; }
};

// A plain script state with the module's functions. Class records live for
// the whole process, so each test names its own classes.
class ClassTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_EQ(MOR::CreateObjectPool(), nullptr);
		SetEntityModel(&entities);
		// The module's script functions are registered by its callback, found by name in the
		// module registry. Without this, ReloadStaticClass and the others would be missing from
		// the new Lua state.
		for (int i = 0; i < g_LuaModules.m_count; ++i)
			if (!strcmp(g_LuaModules.m_names[i], "geClass"))
				g_LuaModules.m_callbacks[i](L);
	}
	// The fake model is a member of the fixture, so its address must be withdrawn before it dies.
	void TearDown() override { SetEntityModel(nullptr); }

	std::string Run(const char* code) { return L.Run(code); }
	// The class must exist, as the looked-up record is used without a null check. Names come in
	// the order the pool holds them.
	static std::vector<std::string> Ancestors(const char* name)
	{
		std::vector<std::string> names;
		for (MOR::StrID id : CStaticClass::Get(MOR::StrID(name))->Ancestors())
			names.push_back(id.Text());
		return names;
	}
	static CStaticClass* Get(const char* name) { return CStaticClass::Get(MOR::StrID(name)); }

	FakeEntities entities;
	test::LuaState L;
};

TEST_F(ClassTest, EqualAncestorSetsShareOneRunOfThePool)
{
	// After the clear, RunB puts A at place 0 and RunC shares that run. RunD appends its sorted
	// set A, Z at places 1 and 2, and RunE shares it although its table lists the names in another
	// order.
	ASSERT_EQ(Run(R"(
		ClearStaticClasses()
		ReloadStaticClass("RunB", {__ancestors = {A = true}})
		ReloadStaticClass("RunC", {__ancestors = {A = true}})
		ReloadStaticClass("RunD", {__ancestors = {Z = true, A = true}})
		ReloadStaticClass("RunE", {__ancestors = {A = true, Z = true}})
		ReloadStaticClass("RunF", {__ancestors = {A = "any value", [7] = true}})
	)"),
			  "");
	CStaticClass *b = Get("RunB"), *c = Get("RunC"), *d = Get("RunD"), *e = Get("RunE");
	EXPECT_EQ(Ancestors("RunD"), (std::vector<std::string>{"A", "Z"}));
	EXPECT_EQ(std::make_pair(b->m_ancestorsBegin, b->m_ancestorsEnd), std::make_pair(c->m_ancestorsBegin, c->m_ancestorsEnd));
	EXPECT_EQ(std::make_pair(d->m_ancestorsBegin, d->m_ancestorsEnd), std::make_pair(e->m_ancestorsBegin, e->m_ancestorsEnd));
	EXPECT_EQ(b->m_ancestorsBegin, 0); // the first place of the pool holding A
	EXPECT_EQ(d->m_ancestorsBegin, 1);
	EXPECT_EQ(Ancestors("RunF"), (std::vector<std::string>{"A"})); // keys that are not text are skipped

	// One matching name in the list is enough, and a class counts as a kind of itself. An empty
	// list matches nothing.
	EXPECT_TRUE(d->IsKindOf({MOR::StrID("Q"), MOR::StrID("Z")}));
	EXPECT_TRUE(d->IsKindOf({MOR::StrID("RunD")}));
	EXPECT_FALSE(d->IsKindOf({MOR::StrID("RunB")}));
	EXPECT_FALSE(d->IsKindOf(std::span<const MOR::StrID>()));
}

TEST_F(ClassTest, ABuildReadsTheFlagTablesAndTheClassTable)
{
	// The flag tables must be set before the reloads, which read them during the build. Numeric
	// text is accepted for flags ("0x10" gives 16), but a radius given as text becomes 0.
	// Fractions are cut: 2.9 gives 2 and 250.7 gives 250.
	ASSERT_EQ(Run(R"(
		__enumflags = {FlagsA = 0, FlagsB = 0x208}
		__gameflags = {FlagsA = 0x4000000000000, FlagsB = "0x10"}
		__classflags = {FlagsA = 2.9, FlagsB = 1e300}
		__componentflags = {FlagsA = "twelve", FlagsB = 16 | 0x200000}
		ReloadStaticClass("FlagsA", {radius = 250.7, entity = "Painted"})
		ReloadStaticClass("FlagsB", {radius = "5"})
		ReloadStaticClass("Crate")
		ReloadStaticClass("Unknown", 7)
	)"),
			  "");
	const CStaticClass* a = Get("FlagsA");
	// The build adds 0x1000001 to the table's value by itself: 0 becomes 0x1000001 here, and 0x208
	// becomes 0x1000209 for FlagsB.
	EXPECT_EQ(a->m_enumFlags, 0x1000001u);
	EXPECT_EQ(a->m_gameFlags, 0x4000000000000u);
	EXPECT_EQ(a->m_classFlags, 2u);
	EXPECT_EQ(a->m_componentFlags, 1u << ComponentBit::ColorizationMaterial); // the entity's colorization
	EXPECT_EQ(a->m_radius, 250);
	EXPECT_EQ(a->m_entity, kPainted);
	EXPECT_TRUE(a->IsValid());

	const CStaticClass* b = Get("FlagsB");
	EXPECT_EQ(b->m_enumFlags, 0x1000209u);
	EXPECT_EQ(b->m_gameFlags, 0x10u);
	EXPECT_EQ(b->m_classFlags, 0u); // a float beyond the integers
	EXPECT_EQ(b->m_componentFlags, 0x200010u);
	EXPECT_EQ(b->m_radius, 0);
	EXPECT_EQ(b->m_entity, nullptr); // no entity named "FlagsB"

	// Without a class table: no ancestors, radius 0, the entity named like the class.
	for (const char* name : {"Crate", "Unknown"}) {
		const CStaticClass* cls = Get(name);
		EXPECT_EQ(cls->m_ancestorsBegin, cls->m_ancestorsEnd) << name;
		EXPECT_EQ(cls->m_radius, 0) << name;
	}
	EXPECT_EQ(Get("Crate")->m_entity, kCrate);
	// The module's functions must leave the Lua stack as they found it.
	EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(ClassTest, ClassesKeepTheirIndexAndAreInvalidAfterAClear)
{
	// An empty name, a number or no argument at all makes no record and raises no script error.
	// The number is not turned into the name "42" either.
	ASSERT_EQ(Run(R"(
		ReloadStaticClass("KeepA", {__ancestors = {Base = true}})
		ReloadStaticClass("KeepB")
		ReloadStaticClass("")
		ReloadStaticClass(42)
		ReloadStaticClass()
	)"),
			  "");
	EXPECT_EQ(Get(""), nullptr);
	EXPECT_EQ(Get("42"), nullptr);
	CStaticClass* a = Get("KeepA");
	const uint32_t count = CStaticClass::Count();
	uint32_t index = 0;
	// Indexes run from 1 to the count, and 0 stands for no class. Objects refer to their class by
	// this index, so it has to survive a clear and a rebuild.
	for (uint32_t i = 1; i <= count; ++i)
		if (CStaticClass::FromIndex(i) == a)
			index = i;
	ASSERT_GT(index, 0u);
	EXPECT_EQ(CStaticClass::FromIndex(0), nullptr);
	EXPECT_EQ(CStaticClass::FromIndex(count + 1), nullptr);

	// A clear empties the record but keeps it in place: pointers and indexes held elsewhere still
	// lead to it, and IsValid tells that it is not built. The next reload fills the same record
	// again.
	ASSERT_EQ(Run("ClearStaticClasses()"), "");
	EXPECT_EQ(Get("KeepA"), a);
	EXPECT_FALSE(a->IsValid());
	EXPECT_EQ(a->m_ancestorsBegin, a->m_ancestorsEnd);
	EXPECT_FALSE(a->IsKindOf({MOR::StrID("Base")}));

	ASSERT_EQ(Run(R"(ReloadStaticClass("KeepA", {__ancestors = {Base = true}}))"), "");
	EXPECT_EQ(Get("KeepA"), a);
	EXPECT_EQ(CStaticClass::FromIndex(index), a);
	EXPECT_EQ(CStaticClass::Count(), count);
	EXPECT_TRUE(a->IsValid());
	EXPECT_TRUE(a->IsKindOf({MOR::StrID("Base")}));
}

TEST_F(ClassTest, ABuildThatWouldOutgrowTheAncestorPoolIsRefused)
{
	test::LogCapture log;
	// With A already in the pool, 65535 further names would bring it to 65536 entries. The whole
	// build is refused, so the new radius of 9 is dropped along with the ancestors, and the script
	// sees a log line, not an error.
	ASSERT_EQ(Run(R"(
		ClearStaticClasses()
		ReloadStaticClass("Wide", {radius = 3, __ancestors = {A = true}})
		local many = {}
		for i = 1, 65535 do many["N" .. i] = true end
		ReloadStaticClass("Wide", {radius = 9, __ancestors = many})
	)"),
			  "");
	const CStaticClass* wide = Get("Wide");
	EXPECT_EQ(wide->m_radius, 3); // unchanged
	EXPECT_EQ(Ancestors("Wide"), (std::vector<std::string>{"A"}));
	EXPECT_NE(log.TakeLines().find("ReloadStaticClass: class \"Wide\" not built"), std::string::npos);
	ASSERT_EQ(Run("ClearStaticClasses()"), "");
}

TEST_F(ClassTest, EntitiesAreResolvedAgainFromTheClassTables)
{
	// Reentity starts without an entity, as none bears its name, and gets one from its class table
	// on the second pass. Untouched has no entry in g_Classes and keeps the entity it was built
	// with.
	ASSERT_EQ(Run(R"(
		ReloadStaticClass("Reentity")
		ReloadStaticClass("Untouched", {entity = "Crate"})
		g_Classes = {Reentity = setmetatable({}, {__index = {entity = "Painted"}}), Untouched = nil}
		ReloadClassEntities()
	)"),
			  "");
	EXPECT_EQ(Get("Reentity")->m_entity, kPainted); // inherited through the class's metatable
	EXPECT_NE(Get("Reentity")->m_componentFlags & 4u, 0u);
	EXPECT_EQ(Get("Untouched")->m_entity, kCrate);
	// When g_Classes is not a table, the call changes nothing and raises no error.
	ASSERT_EQ(Run("g_Classes = 5 ReloadClassEntities()"), "");
	EXPECT_EQ(Get("Reentity")->m_entity, kPainted);
}

TEST_F(ClassTest, TheClassReaderFindsClassesByNameAndObjectsTheirClass)
{
	ASSERT_EQ(Run(R"(ReloadStaticClass("Readable", {radius = 500}))"), "");
	CStaticClass* cls = nullptr;
	lua_pushstring(L, "Readable");
	// The readers return null on success and an error text otherwise.
	EXPECT_EQ(LuaReadValue(L, -1, cls), nullptr);
	EXPECT_EQ(cls, Get("Readable"));
	lua_pushstring(L, "Missing");
	EXPECT_STREQ(LuaReadValue(L, -1, cls), "No such class");

	// A script table whose record lies outside the arena is no object.
	MOR::Point notARecord{1, 1, 1};
	// A script object is a table whose key true holds a light userdata pointing at the native
	// record. This one points at a local variable, so the reader must reject it by its address.
	lua_newtable(L);
	lua_pushboolean(L, 1);
	lua_pushlightuserdata(L, &notARecord);
	lua_rawset(L, -3);
	GameObject* object = nullptr;
	EXPECT_STREQ(LuaReadValue(L, -1, object), "Expected luaGameObject");
	EXPECT_STREQ(LuaReadValue(L, -1, cls), "No such class");

	// An alive record of the class is a live object of it.
	GameObject* record = AllocateObjectRecord(0);
	record->m_enumFlags = efAlive;
	for (uint32_t i = 1; i <= CStaticClass::Count(); ++i)
		if (CStaticClass::FromIndex(i) == Get("Readable"))
			record->m_classIndex = uint16_t(i);
	lua_newtable(L);
	lua_pushboolean(L, 1);
	lua_pushlightuserdata(L, record);
	lua_rawset(L, -3);
	EXPECT_EQ(LuaReadValue(L, -1, object), nullptr);
	EXPECT_EQ(object, record);
	EXPECT_EQ(LuaReadValue(L, -1, cls), nullptr);
	EXPECT_EQ(cls, Get("Readable"));
	// Clearing the flag is enough to make the same table stop reading as an object, although its
	// pointer still leads into the arena.
	record->m_enumFlags = 0;
	EXPECT_STREQ(LuaReadValue(L, -1, object), "Expected luaGameObject");
	FreeObjectRecord(record);
	lua_settop(L, 0);
}

} // namespace
