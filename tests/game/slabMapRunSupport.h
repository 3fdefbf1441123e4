#pragma once
// The slab fixture map of the engine-run tactical tests, built by a native
// in the run: its pass grids come from the realm's own rebuild of the
// objects placed on it, its ladder goes into the tunnel map directly.
//
// NativeSlabMap(folder) makes a 65 x 65 vertex map (38400 units a side,
// pass origin 300, 32 x 32 slab tiles; tile i's centre is 1200 i + 600),
// flat at height 0, and returns the ladder object. The script defines the
// "pathfind" tables before, as for any map. On it:
//   - a two-storey block: floor slabs ("Slab" spots) at z 2100 and a roof at
//     z 4200 over tiles (10..12, 10..12), the ground under them open;
//   - a stair: a "StairSlab" with a "Slab" spot, its step at z 1050, on tile
//     (8, 11), where the rebuild takes the ground away;
//   - a wall row: walls (a collision surface and a 0.5 x 1.2 x 3 m box
//     collider each) on the line x = 6000 for tile rows 2..8; a unit's reach
//     blocks pass cells 8..10 beside them, so tile columns 4 and 5 of rows
//     1..9;
//   - a ladder: a tunnel of type 1 and flag bit 0 over the wall, from tile
//     (3, 5) to tile (6, 5), both on the ground, owned by the ladder object
//     on tile (3, 5).
// Objects belong to the classes "SlabFloor", "StairSlab", "SlabWall" and
// "SlabLadder", which the native creates with their entities (written to
// "Entities/" under the run's folder). It sets "const.FloorSlabMaxRadius" to
// 2000, which makes the rebuild mark floor slabs.
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>

#include "VEX/entities/geEntity.h"
#include "VEX/objects/geClass.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectComponents.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/pathfinding/pfTunnels.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geTerrain.h"
#include "lua.hpp"

namespace test {

// Slab tile i's centre on the slab map.
constexpr int32_t SlabMapTile(int32_t i) { return i * 1200 + 600; }

// The fixture's entity files (lengths in centimetres), written under the
// run's current folder and built from there.
inline void BuildSlabMapEntities()
{
	struct File {
		const char* name;
		const char* mesh;
	};
	for (const File& f : std::initializer_list<File>{
			 {"SlabFloor", "<attach name=\"Slab\" spot_pos=\"0,0,0\"/>"},
			 {"SlabStair", "<attach name=\"Slab\" spot_pos=\"0,0,0\"/>"},
			 {"SlabWall", "<surf type=\"collision\" points=\"-25,-60,100;25,-60,100;25,60,100;"
						  "-25,-60,100;25,60,100;-25,60,100\"/>"
						  "<collider kind=\"aabb\" mask=\"PS\" center=\"0,0,150\" extent=\"25,60,150\"/>"},
			 {"SlabLadder", ""},
		 }) {
		const std::string path = std::string("Entities/") + f.name + ".ent";
		std::ofstream(path) << "<entity><state id=\"idle\"><mesh_ref ref=\"m\"/><bsphere value=\"0,0,100,200\"/></state>"
							<< "<mesh_description id=\"m\">"
							<< f.mesh << "</mesh_description></entity>";
		VEX::ReloadEntityFile(path.c_str());
	}
}

inline void RegisterSlabMapNatives(lua_State* L)
{
	lua_register(L, "NativeSlabMap", [](lua_State* L) {
		VEX::DefaultTerrainHeight.m_value = 0;
		VEX::FloorSlabMaxRadius.m_value = 2000;
		std::filesystem::create_directories("Entities");
		BuildSlabMapEntities();
		luaL_dostring(L, "for _, name in ipairs{'SlabFloor', 'StairSlab', 'SlabWall', 'SlabLadder'} do "
						 "ReloadStaticClass(name, {}) end");
		VEX::MapParams params;
		params.m_width = 65;
		params.m_height = 65;
		auto* realm = new VEX::Realm();
		realm->Load(lua_tostring(L, 1), params);
		VEX::g_GameSession->SetRealm(realm);
		const uint8_t suspend = 1;
		realm->SuspendPassEdits(&suspend);

		// An object of the class with the entity of the name at (x, y, z),
		// with the enum flags and the extra components.
		auto place = [](const char* cls, const char* entity, int32_t x, int32_t y, int32_t z, uint32_t flags,
						uint32_t extra = 0) {
			const uint16_t index = uint16_t(VEX::CStaticClass::IndexOf(MOR::StrID(cls)));
			VEX::GameObject* object = VEX::GameObject::Create(index, {x, y, z}, extra);
			if (!object)
				return object;
			object->SetEntityByName(MOR::StrID(entity));
			object->SetEnumFlags(flags);
			return object;
		};
		const uint32_t slab = VEX::efVisible | VEX::efPathSlab | VEX::efApplyToGrids;
		for (int32_t z : {2100, 4200})
			for (int32_t j = 10; j <= 12; ++j)
				for (int32_t i = 10; i <= 12; ++i)
					place("SlabFloor", "SlabFloor", SlabMapTile(i), SlabMapTile(j), z, slab);
		place("StairSlab", "SlabStair", SlabMapTile(8), SlabMapTile(11), 1050, slab | VEX::efInclinedSlab);
		for (int32_t j = 2; j <= 8; ++j)
			place("SlabWall", "SlabWall", 6000, SlabMapTile(j), 0, VEX::efVisible | VEX::efApplyToGrids | VEX::efCollision,
				  1u << VEX::ComponentBit::Collider);
		VEX::GameObject* ladder = place("SlabLadder", "SlabLadder", SlabMapTile(3), SlabMapTile(5), MOR::nInvalidZ,
										VEX::efVisible);

		const uint8_t resume = 0;
		realm->SuspendPassEdits(&resume);
		VEX::Terrain& terrain = *realm->m_terrain;
		realm->RebuildGrids({{0, 0, MOR::nInvalidZ}, {terrain.m_worldWidth, terrain.m_worldHeight, MOR::nInvalidZ}}, -1,
							true);
		realm->m_tunnels->Add(ladder, {SlabMapTile(3), SlabMapTile(5), MOR::nInvalidZ},
							  {SlabMapTile(6), SlabMapTile(5), MOR::nInvalidZ}, 0, 1, VEX::fTunnelActiveOnImpassable, 0);
		VEX::PushObjectTable(L, ladder);
		return 1;
	});
}

} // namespace test
