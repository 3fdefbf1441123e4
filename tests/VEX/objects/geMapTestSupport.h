// Fixtures of the map object tests: the object arena, a loaded map with its
// grid, and fakes of the realm and of the object geometry that note what the
// object code asks of them.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "MOR/core/appRegistry.h"
#include "MOR/memory/crObjectPool.h"
#include "VEX/objects/geClass.h"
#include "VEX/objects/geMap.h"
#include "VEX/objects/geMapEnum.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectServices.h"
#include "testSupport.h"

namespace test {

// The realm of a loaded map: pass-edit suspension, the teardown step and the
// terrain-type repaints.
class FakeRealm final : public VEX::IObjectRealm {
public:
	bool SuspendPassEdits(bool suspend) override { return std::exchange(suspended, suspend); }
	bool IsTearingDown() override { return tearingDown; }
	void InvalidateTerrainType(const MOR::Box& box) override { typeRepaints.push_back(box); }
	int32_t GetTerrainHeight(const MOR::Point&) override { return terrainHeight; }
	bool HasGround() override { return true; }
	int32_t GetWaterHeight(const MOR::Point&) override { return waterHeight; }
	int32_t GetWalkableZ(const MOR::Point&) override { return terrainHeight; }
	bool IntersectTerrainRay(const MOR::Point&, const MOR::Point&, MOR::Point& hit) override
	{
		hit = terrainRayHit;
		return !(terrainRayHit == VEX::ptInvalidPos);
	}
	void RebuildGrids(const MOR::Box& box, int32_t mask) override { rebuilds.push_back({box, mask}); }

	// The realm's teardown: the flag up, the MapDone list, four freeing
	// passes, the flag down.
	void MapDone()
	{
		tearingDown = true;
		VEX::MapDoneCallbacks.Fire();
		for (int i = 0; i < 4; ++i)
			VEX::FreeDestroyedObjects();
		tearingDown = false;
	}

	bool suspended = false;
	bool tearingDown = false;
	int32_t terrainHeight = 0;
	int32_t waterHeight = 0;
	std::vector<MOR::Box> typeRepaints;
	MOR::Point terrainRayHit = VEX::ptInvalidPos; // where every ray meets the terrain; ptInvalidPos: none
	std::vector<std::pair<MOR::Box, int32_t>> rebuilds;
};

// The collider and surface code: notes each call, with whether the realm's
// pass edits were suspended at the time for surfaces.
class FakeGeometry final : public VEX::IObjectGeometry {
public:
	explicit FakeGeometry(FakeRealm& realm) : m_realm(realm) {}
	void UpdateCollider(VEX::GameObject* object, int32_t) override { colliderUpdates.push_back(object); }
	MOR::Box GetObjectBBox(VEX::GameObject* object) override
	{
		const MOR::Point p = object->GetPos();
		if (p == VEX::ptInvalidPos)
			return {p, p};
		return {{p.x - 500, p.y - 500, 0}, {p.x + 500, p.y + 500, 1000}};
	}
	void InvalidateSurfaces(VEX::GameObject* object, int32_t mask, const MOR::Point*, bool) override
	{
		surfaceInvalidations.push_back({object, mask == -1 && m_realm.suspended});
	}

	std::vector<VEX::GameObject*> colliderUpdates;
	// (object, all types with pass edits suspended)
	std::vector<std::pair<VEX::GameObject*, bool>> surfaceInvalidations;

private:
	FakeRealm& m_realm;
};

// A map of 10 × 5 cells without band, torn down by the realm at the end.
class MapTest : public ::testing::Test {
protected:
	static constexpr MOR::Point kMapSize{96000, 48000, 0};

	void SetUp() override
	{
		ASSERT_EQ(MOR::CreateObjectPool(), nullptr);
		m_band = VEX::MapSlotsBand.m_value;
		VEX::MapSlotsBand.m_value = 0;
		VEX::SetObjectRealm(&realm);
		VEX::SetObjectGeometry(&geometry);
		VEX::MapInit(kMapSize);
		ASSERT_TRUE(VEX::MapGridExists());
	}
	void TearDown() override
	{
		realm.MapDone();
		for (VEX::GameObject* object : m_unfiled) {
			object->ReleaseDestroyed();
			VEX::FreeObjectRecord(object);
		}
		VEX::SetObjectRealm(nullptr);
		VEX::SetObjectGeometry(nullptr);
		VEX::MapSlotsBand.m_value = m_band;
	}

	// A bare live record at pos with the enum flags, filed in its cell; the
	// map's teardown frees it.
	VEX::GameObject* Put(const MOR::Point& pos, uint32_t flags = VEX::efAlive)
	{
		VEX::GameObject* object = VEX::AllocateObjectRecord(0);
		object->m_enumFlags = flags | VEX::efAlive;
		object->SetStoredPos(pos);
		EXPECT_TRUE(VEX::MapInsertObject(object));
		return object;
	}
	// A bare record in no cell, freed at the end.
	VEX::GameObject* Unfiled(uint32_t mask = 0)
	{
		VEX::GameObject* object = VEX::AllocateObjectRecord(mask);
		object->m_enumFlags = VEX::efAlive;
		VEX::InitComponents(object);
		m_unfiled.push_back(object);
		return object;
	}

	// The objects of a chain in walk order, and its chunks' occupancy as
	// text: one group per chunk, "o" for an object, "." for a free slot.
	static std::vector<VEX::GameObject*> ChainObjects(const VEX::MapCell& cell)
	{
		std::vector<VEX::GameObject*> objects;
		cell.Enum(
			[&](VEX::GameObject* object) {
				objects.push_back(object);
				return VEX::esContinue;
			},
			0, ~0u);
		return objects;
	}
	static std::string Occupancy(const VEX::MapCell& cell)
	{
		std::string text;
		for (uint32_t next = cell.m_first; next;) {
			const auto* chunk = VEX::ObjectArena::FromOffset<VEX::MapChunk>(next);
			if (!text.empty())
				text += ' ';
			for (uint32_t object : chunk->m_objects)
				text += object ? 'o' : '.';
			next = chunk->m_rest.m_first;
		}
		return text;
	}
	// Every link's union equals the union of the flag words behind it.
	static bool UnionsHold(const VEX::MapCell& cell)
	{
		std::vector<const VEX::MapCell*> links{&cell};
		std::vector<uint32_t> own;
		for (uint32_t next = cell.m_first; next;) {
			const auto* chunk = VEX::ObjectArena::FromOffset<VEX::MapChunk>(next);
			uint32_t flags = 0;
			for (uint32_t word : chunk->m_flags)
				flags |= word;
			own.push_back(flags);
			links.push_back(&chunk->m_rest);
			next = chunk->m_rest.m_first;
		}
		uint32_t behind = 0;
		for (size_t k = own.size() + 1; k-- > 0;) {
			if (links[k]->m_flags != behind)
				return false;
			if (k > 0)
				behind |= own[k - 1];
		}
		return true;
	}

	// The (object, flag word) entries of a chain, sorted.
	static std::vector<std::pair<VEX::GameObject*, uint32_t>> ChainEntries(const VEX::MapCell& cell)
	{
		std::vector<std::pair<VEX::GameObject*, uint32_t>> entries;
		for (uint32_t next = cell.m_first; next;) {
			const auto* chunk = VEX::ObjectArena::FromOffset<VEX::MapChunk>(next);
			for (int i = 0; i < VEX::MapChunk::kSlots; ++i)
				if (chunk->m_objects[i])
					entries.push_back(
						{VEX::ObjectArena::FromOffset<VEX::GameObject>(chunk->m_objects[i]), chunk->m_flags[i]});
			next = chunk->m_rest.m_first;
		}
		std::sort(entries.begin(), entries.end());
		return entries;
	}
	// Every decal chain against a scan of the cells: a block's chain holds
	// exactly the entries with a decal bit of its cells, the outside cell's
	// those of the outside cell, with the same flag words and sound unions.
	// Empty when they agree, else the first chain that does not.
	static std::string DecalChainsMismatch()
	{
		const VEX::MapGrid& grid = VEX::GetMapGrid();
		const size_t blocks = size_t(grid.decalWidth) * size_t(grid.decalHeight);
		std::vector<std::vector<std::pair<VEX::GameObject*, uint32_t>>> expected(blocks + 1);
		auto scan = [&](const VEX::MapCell& cell, size_t chain) {
			for (const auto& entry : ChainEntries(cell))
				if (entry.second & VEX::kMapDecalBits)
					expected[chain].push_back(entry);
		};
		for (int32_t row = 0; row < grid.height; ++row)
			for (int32_t column = 0; column < grid.width; ++column)
				scan(grid.cells[size_t(row) * size_t(grid.width) + size_t(column)],
					 size_t(row / VEX::kMapDecalSpan) * size_t(grid.decalWidth) + size_t(column / VEX::kMapDecalSpan));
		scan(grid.outside, blocks);
		for (size_t chain = 0; chain <= blocks; ++chain) {
			const VEX::MapCell& decals = chain < blocks ? grid.decals[chain] : grid.outsideDecals;
			std::sort(expected[chain].begin(), expected[chain].end());
			if (ChainEntries(decals) != expected[chain] || !UnionsHold(decals))
				return chain < blocks ? "block " + std::to_string(chain) : std::string("outside");
		}
		return "";
	}

	FakeRealm realm;
	FakeGeometry geometry{realm};

private:
	int64_t m_band = 0;
	std::vector<VEX::GameObject*> m_unfiled;
};

// A map with classes made by the scripts of the engine's main state, whose
// deletes and hooks run there.
class ObjectMapTest : public MapTest {
protected:
	void SetUp() override
	{
		MapTest::SetUp();
		for (int i = 0; i < VEX::g_LuaModules.m_count; ++i)
			if (!strcmp(VEX::g_LuaModules.m_names[i], "geClass"))
				VEX::g_LuaModules.m_callbacks[i](L);
		ASSERT_EQ(test::RunIn(L, "__cobjectToCObject = {}"), "");
	}
	void TearDown() override
	{
		MapTest::TearDown();
		test::RunIn(L, "__cobjectToCObject = nil");
	}

	// Builds (or rebuilds) a class from the script table text and returns its
	// index; flags are set on the record afterwards.
	uint16_t MakeClass(const std::string& name, const std::string& table = "{}")
	{
		EXPECT_EQ(test::RunIn(L, ("ReloadStaticClass('" + name + "', " + table + ")").c_str()), "");
		const VEX::CStaticClass* cls = VEX::CStaticClass::Get(MOR::StrID(name.c_str()));
		for (uint32_t i = 1; i <= VEX::CStaticClass::Count(); ++i)
			if (VEX::CStaticClass::FromIndex(i) == cls)
				return uint16_t(i);
		ADD_FAILURE() << name;
		return 0;
	}
	static VEX::CStaticClass* Class(uint16_t index) { return VEX::CStaticClass::FromIndex(index); }

	// Links the children to the parent in order (all need the Attach record).
	static void Attach(VEX::GameObject* parent, std::initializer_list<VEX::GameObject*> children)
	{
		uint32_t* link = &parent->GetComponentAttach()->m_firstChild;
		while (*link)
			link = &VEX::ObjectArena::FromOffset<VEX::GameObject>(*link)->GetComponentAttach()->m_nextSibling;
		for (VEX::GameObject* child : children) {
			VEX::ComponentAttach* attach = child->GetComponentAttach();
			attach->m_parent = VEX::ObjectArena::ToOffset(parent);
			child->ClearEnumFlags(VEX::efRoot);
			*link = VEX::ObjectArena::ToOffset(child);
			link = &attach->m_nextSibling;
		}
	}

	lua_State* L = test::MainLuaState();
};

// Enters the collection index in the global Collections (made when
// missing) as a script object whose record is object; the record's own
// collection index is the parent collection.
inline void PutCollection(lua_State* L, uint32_t index, VEX::GameObject* object)
{
	lua_getglobal(L, "Collections");
	if (!lua_istable(L, -1)) {
		lua_pop(L, 1);
		lua_newtable(L);
		lua_pushvalue(L, -1);
		lua_setglobal(L, "Collections");
	}
	lua_newtable(L);
	lua_pushboolean(L, true);
	lua_pushlightuserdata(L, object);
	lua_rawset(L, -3);
	lua_rawseti(L, -2, lua_Integer(index));
	lua_pop(L, 1);
}

} // namespace test
