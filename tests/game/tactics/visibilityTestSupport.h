// Fixture of the visibility and weapons tests: the cover map (flat ground
// at 0, a collision world, box walls) with a spot-type table of its own and
// entities whose one state holds fixed spots at given offsets.
//
// Spot types (EntitySpots): Origin 0x100000, Head +1, Neck +2, Hips +3,
// Muzzle +4, Barrel +5, Hand_l_grip +6, Handguard +7, Under +8.
#pragma once
#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "VEX/entities/geEntity.h"
#include "game/tactics/Visibility.h"
#include "tests/VEX/entities/entitySurfaceTestSupport.h"
#include "tests/game/tactics/coversTestSupport.h"

namespace test {

inline constexpr const char* kVisSpotNames[] = {"Origin", "Head", "Neck", "Hips", "Muzzle", "Barrel", "Hand_l_grip",
	"Handguard", "Under"};
inline constexpr int32_t VisSpot(int32_t type) { return 0x100000 + type; }
enum VisSpotType : int32_t { vsOrigin, vsHead, vsNeck, vsHips, vsMuzzle, vsBarrel, vsGrip, vsHandguard, vsUnder };

// One fixed spot of an entity.
struct VisSpotDef {
	int32_t type;
	MOR::Point offset;
	const char* note = "";
};

class VisibilityMapTest : public CoverMapTest {
protected:
	void SetUp() override
	{
		CoverMapTest::SetUp();
		VEX::EntityTables& t = VEX::GetEntityTables();
		std::swap(m_saved.names, t.m_spotNames);
		std::swap(m_saved.notes, t.m_spotNotes);
		std::swap(m_saved.typeNames, t.m_spotTypeNames);
		std::swap(m_saved.types, t.m_spotTypes);
		std::swap(m_saved.offsets, t.m_spotOffsets);
		std::swap(m_saved.axes, t.m_spotAxes);
		std::swap(m_saved.cache, t.m_spotTransformCache);
		m_saved.count = t.m_spotTypeCount;
		t.m_spotNames = {MOR::StrID()};
		t.m_spotNotes = {MOR::StrID()};
		t.m_spotOffsets = {{0, 0, 0}};
		t.m_spotAxes = {{0, 0, 4096}};
		std::string spots = "EntitySpots = {";
		for (int32_t i = 0; i < int32_t(std::size(kVisSpotNames)); ++i) {
			const MOR::StrID name(kVisSpotNames[i]);
			t.m_spotNames.push_back(name);
			t.m_spotTypeNames.push_back(name);
			t.m_spotTypes.Set(name, i);
			spots += std::string(kVisSpotNames[i]) + " = " + std::to_string(VisSpot(i)) + ", ";
		}
		t.m_spotTypeCount = int32_t(std::size(kVisSpotNames));
		ASSERT_EQ(RunIn(L, (spots + "}").c_str()), "");
		MakeClass("HittableObject");
		MakeClass("Soldier", "{__ancestors = {HittableObject = true, Unit = true}}");
		ASSERT_EQ(RunIn(L, "HittableObject = {} Soldier = {} Soldier.__index = Soldier"), "");
	}
	void TearDown() override
	{
		RunIn(L, "EntitySpots, UnitColliders, const.DefaultTargetSpots, IsBreakableWindow, HittableObject, Soldier = nil");
		VEX::UnitColliderSets().Clear();
		VEX::TargetSpotSets().Clear();
		VEX::EntityTables& t = VEX::GetEntityTables();
		std::swap(m_saved.names, t.m_spotNames);
		std::swap(m_saved.notes, t.m_spotNotes);
		std::swap(m_saved.typeNames, t.m_spotTypeNames);
		std::swap(m_saved.types, t.m_spotTypes);
		std::swap(m_saved.offsets, t.m_spotOffsets);
		std::swap(m_saved.axes, t.m_spotAxes);
		std::swap(m_saved.cache, t.m_spotTransformCache);
		t.m_spotTypeCount = m_saved.count;
		m_entities.clear();
		CoverMapTest::TearDown();
	}

	// An entity of one state (global index 0) with the fixed spots and a
	// bounding sphere.
	VEX::Entity* MakeSpotEntity(std::vector<VisSpotDef> defs, const MOR::Point& boundCentre = {0, 0, 1000},
		int32_t boundRadius = 2000)
	{
		VEX::EntityTables& t = VEX::GetEntityTables();
		std::stable_sort(defs.begin(), defs.end(), [](const auto& a, const auto& b) { return a.type < b.type; });
		VEX::Entity* entity = MakeEntity({});
		m_entities.emplace_back(entity);
		VEX::Entity::State& state = entity->m_states[0];
		state.m_bsphereCenter = boundCentre;
		state.m_bsphereRadius = boundRadius;
		state.m_spotBegin = 0;
		state.m_spotEnd = uint16_t(defs.size());
		state.m_spotRanges.assign(size_t(t.m_spotTypeCount), 0);
		for (size_t i = 0; i < defs.size(); ++i) {
			VEX::Entity::Attach spot;
			spot.m_name = uint16_t(defs[i].type + 1);
			spot.m_offset = uint16_t(t.m_spotOffsets.size());
			t.m_spotOffsets.push_back(defs[i].offset);
			if (*defs[i].note) {
				spot.m_note = uint16_t(t.m_spotNotes.size());
				t.m_spotNotes.push_back(MOR::StrID(defs[i].note));
			}
			spot.m_scaleMatrix = VEX::kNoSpotMatrix << 10 | 100;
			entity->m_spots.push_back(spot);
			uint32_t& range = state.m_spotRanges[size_t(defs[i].type)];
			if (range == 0)
				range = uint32_t(i) | uint32_t(i + 1) << 16;
			else
				range = (range & 0xFFFF) | uint32_t(i + 1) << 16;
		}
		if (defs.size() == 1) {
			state.m_singleSpotType = defs[0].type;
			state.m_singleSpotIdx = 0;
		}
		return entity;
	}
	// A "Soldier" (a Unit and HittableObject) of the species with the entity
	// at pos, its table the global name.
	VEX::GameObject* SpawnSoldier(const MOR::Point& pos, const char* species, VEX::Entity* entity, const char* name)
	{
		VEX::GameObject* soldier = Spawn("Soldier", pos, VEX::efUnit | VEX::efVisible, name);
		if (soldier) {
			SetEntity(soldier, entity);
			EXPECT_EQ(RunIn(L, (std::string(name) + ".species = '" + species + "'").c_str()), "");
		}
		return soldier;
	}
	// Runs code, which must not raise, and expects log in what it reported
	// (nothing when log is empty).
	void Expect(const char* code, const char* log = "")
	{
		const std::string raised = RunIn(L, code);
		const std::string reported = m_log.TakeLines();
		EXPECT_EQ(raised, "") << code;
		if (*log)
			EXPECT_NE(reported.find(log), std::string::npos) << code << "\n" << reported;
		else
			EXPECT_EQ(reported, "") << code;
	}
	static void SetEntity(VEX::GameObject* object, VEX::Entity* entity)
	{
		object->m_entity = VEX::ObjectArena::ToOffset(entity);
		object->SetStateField(0);
	}

	LogCapture m_log;

private:
	struct {
		std::vector<MOR::StrID> names, notes, typeNames;
		VEX::StrIDMap<int32_t> types;
		std::vector<MOR::Point> offsets, axes;
		std::vector<VEX::SpotTransformCache> cache;
		int32_t count = 0;
	} m_saved;
	std::vector<std::unique_ptr<VEX::Entity>> m_entities;
};

} // namespace test
