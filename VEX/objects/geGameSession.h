// The game session: the one object that owns the flow of time in a running
// game. Each game-thread tick it hands elapsed real time to the scripts'
// real-time clock and scaled game time to their game-time clock, keeps the
// real-time animation clock, applies the pauses and the time factor, and
// holds the current realm.
#pragma once
#include <atomic>
#include <cstdint>

#include "MOR/core/appConfig.h"
#include "MOR/core/appRegistry.h"
#include "MOR/streams/crPersist.h"

namespace VEX {

class Realm;
class Terrain;

class GameSession {
public:
	GameSession();
	virtual ~GameSession();
	GameSession(const GameSession&) = delete;
	GameSession& operator=(const GameSession&) = delete;

	virtual void Shutdown();
	// A non-null realm becomes the current realm.
	virtual bool SetRealm(Realm* realm);
	// Deletes the current realm.
	virtual bool UnloadRealm();
	// One time step; now is the application clock in ms (game thread, game
	// lock held).
	virtual void AdvanceTime(int32_t now);

	// Saved games (geGameSessionSave.cpp): the save file at path and the
	// terrain side file at path + ".terrain". Both are written to temporary
	// files that replace the pair only when both are whole and on the disk,
	// so a failed save leaves an earlier pair as it was; the temporary files
	// an interrupted save left go first. Null or the error text.
	const char* Save(const char* path);
	// Reads the pair into the live session, realm, map and scripts. Both
	// files are opened and their headers checked first, and a pair whose
	// files come from two saves is refused (kSavePairMismatch): a pair that
	// fails these checks changes nothing. Then clearWorld (when given) brings
	// the world into the state a load expects (no realm, no objects). A load
	// that fails once it has begun to change the session unloads the realm,
	// and with it every object it read, so the world is left as a load
	// expects it.
	const char* Load(const char* path, void (*clearWorld)() = nullptr);
	// The session header: the clocks and pauses, the realm and the view set.
	const char* Persist(MOR::PersistWriteStream& stream);
	const char* Unpersist(MOR::PersistReadStream& stream);

	// The game thread writes these; the renderer's threads read them without
	// the game lock, each value on its own (relaxed loads): the atomic ones.
	std::atomic<int32_t> m_lastRealTime = 0;    // clock value up to which real time went to the scripts
	std::atomic<int32_t> m_animTime = 0;        // real-time animation clock
	std::atomic<int32_t> m_speculativeTime = 0; // clock value up to which frames may run ahead
	std::atomic<int32_t> m_timeFactor = 1000;   // game time per real time, per mille
	std::atomic<int32_t> m_gamePause = 0;       // reasons the game time stands still (bits)
	int32_t m_timeRemainder = 0;                // per-mille remainder carried between steps
	int32_t m_animPause = 0;       // reasons the animation clock stands still (bits)
	int32_t m_loadedVersion = -1;  // stream version of the last saved game loaded

	// Live sessions.
	static std::atomic<int32_t> s_count;
};

// Raised for the whole of a saved game's load (realm, terrain, objects,
// scripts): modules skip their change notifications meanwhile, and those
// that keep state built from the map (the collision world's terrain
// collider) rebuild it from the loaded game.
extern bool g_LoadingGame;

// The saved-game callback lists: each callback reads or writes its own data
// on the stream and may store an error text in *error.
using SaveGameCallback = void (*)(MOR::PersistWriteStream& stream, const char** error);
using LoadGameCallback = void (*)(MOR::PersistReadStream& stream, const char** error);
extern CallbackList<SaveGameCallback> PreMapSaveCallbacks;
extern CallbackList<SaveGameCallback> PostMapSaveCallbacks;
extern CallbackList<LoadGameCallback> PreMapLoadCallbacks;
extern CallbackList<LoadGameCallback> PostMapLoadCallbacks;

// The steps of a save after which its files on the disk change next:
// SideFileWritten, the side file's temporary file is whole; SaveFileWritten,
// the save file's is too, and both are on the disk; SideFileReplaced, the
// side file has replaced the old one. The save file's replacement ends the
// save.
enum class ESaveStep : uint8_t { SideFileWritten, SaveFileWritten, SideFileReplaced };

// The parts of a saved game that other modules own: the view set's record in
// the header (nothing until its owner installs one) and the body of the
// terrain side file (the terrain's own save data). Tests install fakes.
class ISavedGameParts {
public:
	virtual ~ISavedGameParts() = default;
	virtual const char* PersistViewSet(MOR::PersistWriteStream& stream) = 0;
	virtual const char* UnpersistViewSet(MOR::PersistReadStream& stream) = 0;
	// Runs on an IO worker while the game thread writes or reads the save
	// file; it touches only the terrain and its stream.
	virtual const char* PersistTerrain(Terrain& terrain, MOR::PersistWriteStream& stream) = 0;
	virtual const char* UnpersistTerrain(Terrain& terrain, MOR::PersistReadStream& stream) = 0;
	// Told after each step of a save, on the game thread: a test takes the
	// files there as an interrupted save would leave them.
	virtual void OnSaveStep(ESaveStep) {}
};
// Installing null puts back the default parts.
void SetSavedGameParts(ISavedGameParts* parts);

inline constexpr uint32_t kSaveGameTag = 0x7376676D; // 'svgm'
inline constexpr char kTerrainSideFileSuffix[] = ".terrain";
inline constexpr char kSavePairMismatch[] = "The save file and its terrain file belong to different saves";

// The session made at start-up; null before and after.
extern GameSession* g_GameSession;
// The current realm; null while no map is loaded.
extern Realm* g_Realm;

extern LuaInt ThreadsMaxTimeStep;            // "config.ThreadsMaxTimeStep"
extern LuaInt ThreadsSkipTimeThreshold;      // "config.ThreadsSkipTimeThreshold"
extern LuaInt LuaMaxAdvanceTimeAttempted;    // "bt.LuaMaxAdvanceTimeAttempted"
extern LuaInt SpeculativeAdvanceTime;        // "bt.SpeculativeAdvanceTime"
extern LuaBool GameTimeBehindDetect;         // "bt.GameTimeBehindDetect"
extern LuaInt GameTimeBehindTimeTolerance;   // "config.GameTimeBehindTimeTolerance"
extern LuaFloat GameTimeBehindErrorTolerance; // "config.GameTimeBehindErrorTolerance"
extern LuaBool GameTimeBehindFlag;           // "bt.GameTimeBehindFlag"

} // namespace VEX
