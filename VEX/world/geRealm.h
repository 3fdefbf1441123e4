// The realm: the loaded map. It owns the map's terrain (geTerrain.h), the
// pathfinder and the tunnel map, and keeps the pass-edit state with the queue
// of pending pass-grid rebuilds.
//
// A realm comes into being in one of two ways:
//   - the application creates it from a map folder (CGameApp::CreateRealm):
//     Load reads the terrain, starts the map (the map-init list), the
//     walkable surfaces, the tunnel map, the path contexts and the
//     pathfinder; the application then suspends pass edits and queues one
//     whole-map rebuild, which the scripts' resume performs once the map's
//     objects are placed;
//   - a saved game's stream creates it by its persist id ('city') and reads
//     its record; it then ignores every rebuild request until Activate,
//     which rebuilds the whole map once.
// The game session makes it the current realm (g_Realm) and destroys it when
// the map changes or the game ends; the destruction waits for the map tasks
// in flight before the terrain goes.
//
// Record in saved games: the terrain header, the map folder (string), the
// pass-edits-suspended byte, the max object radius and the max surface
// radius 2D (int32, absent in version 1 streams), the pathfinder (object
// reference). The terrain's grids travel in the save's side file.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "MOR/core/appConfig.h"
#include "MOR/math/crPoint.h"
#include "MOR/streams/crPersist.h"
#include "VEX/world/geTerrain.h"

namespace VEX {

class IPathfinder;
class TunnelMap;

class Realm : public MOR::IPersistent {
public:
	static constexpr uint32_t PersistID = MOR::FourCC("city"); // stored bytes "ytic"

	// An empty realm: no terrain, pathfinder or tunnel map, both flags 0.
	Realm();
	// The map's teardown (see the top of this file).
	~Realm() override;
	Realm(const Realm&) = delete;
	Realm& operator=(const Realm&) = delete;

	const char* Persist(MOR::PersistWriteStream& stream) override;
	const char* Persist(MOR::PersistReadStream& stream) override;
	uint32_t GetPersistID() const override { return PersistID; }
	// Finishes a realm read from a saved game: one whole-map rebuild.
	// Otherwise nothing.
	virtual void Activate();

	// Loads the map folder into this realm.
	void Load(const char* mapFolder, const MapParams& params);
	// The last component of the map folder ("Alpha" for "Maps/Alpha/").
	std::string GetMapFolderName() const;

	// Asks for the pass grids and the derived terrain data of the box to be
	// rebuilt for the surface kinds of mask (the "EntitySurfaces" bits). A
	// request that is not exact is widened by the pass margin and, for the
	// pass kinds, snapped to 1200 units. While pass edits are suspended the
	// request is queued and merged; while the realm is blocked, or read from a
	// saved game and not yet activated, it is dropped.
	void RebuildGrids(const MOR::Box& box, int32_t mask, bool exact);
	// Sets the suspension to the byte at state (null: 0); ending it replays
	// the queued requests. Nothing while config.NoPassability is set.
	void SuspendPassEdits(const uint8_t* state);
	// Binds the pathfinding classes' records to the terrain's pass grids.
	void InitPathContexts();

	struct RebuildRequest {
		MOR::Box m_box;
		int32_t m_mask;
	};

	std::string m_mapFolder; // ends with "/" once the terrain is loaded
	std::unique_ptr<Terrain> m_terrain;
	std::unique_ptr<IPathfinder> m_pathfinder;
	std::unique_ptr<TunnelMap> m_tunnels;
	uint8_t m_passEditsSuspended = 0;
	// Set while a rebuild runs, and from the reading of a saved game until
	// Activate: rebuild requests are dropped and the resume replays nothing.
	uint8_t m_rebuildBlocked = 0;
	int32_t m_maxObjRadius = 0;
	int32_t m_maxSurfRadius2D = 0; // surface re-application widens its search by it
	std::vector<RebuildRequest> m_rebuildQueue;

private:
	// Rebuilds the box now (pass edits not suspended, realm not blocked);
	// callerBox is the request as it was made.
	void RebuildNow(const MOR::Box& box, int32_t mask, const MOR::Box& callerBox);

	// Read from a saved game and not activated yet: requests are dropped and
	// Activate rebuilds. Kept apart from the blocked flag, which a save
	// written meanwhile clears.
	bool m_awaitingActivation = false;
};

// Set while a realm tears its map down (the map-done callbacks run and the
// destroyed objects are freed): object destruction consults it.
bool IsMapUnloading();

// Surface kinds of the rebuild requests ("EntitySurfaces").
enum : int32_t {
	esCollision = 0x1,
	esWalk = 0x4,
	esHeight = 0x10,
	esTerrainHole = 0x100,
	esTerrain = 0x200,
	esRoad = 0x400,
	esAllPassAndWalk = 0x415, // the kinds that change passability
};

// The most rebuild requests the queue holds before it folds them into one.
inline constexpr size_t kMaxRebuildQueue = 0x4000;

extern LuaInt NoPassability;     // "config.NoPassability": not 0, pass edits stay as they are
extern LuaBool PartialPassEdits; // "config.PartialPassEdits": queue separate boxes, merging touching ones
extern LuaInt FloorSlabMaxRadius; // "const.FloorSlabMaxRadius": search radius of the floor slabs around a point

} // namespace VEX
