// The game session: the one object that owns the flow of time in a running
// game. Each game-thread tick it hands elapsed real time to the scripts'
// real-time clock and scaled game time to their game-time clock, keeps the
// real-time animation clock, applies the pauses and the time factor, and
// holds the current realm.
#pragma once
#include <atomic>
#include <cstdint>

#include "app/appConfig.h"

namespace VEX {

class Realm;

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

	// Every field is one aligned 32-bit value: the renderer reads them from
	// the main thread without the game lock.
	int32_t m_lastRealTime = 0;    // clock value up to which real time went to the scripts
	int32_t m_animTime = 0;        // real-time animation clock
	int32_t m_speculativeTime = 0; // clock value up to which frames may run ahead
	int32_t m_timeFactor = 1000;   // game time per real time, per mille
	int32_t m_timeRemainder = 0;   // per-mille remainder carried between steps
	int32_t m_gamePause = 0;       // reasons the game time stands still (bits)
	int32_t m_animPause = 0;       // reasons the animation clock stands still (bits)
	int32_t m_loadedVersion = -1;  // stream version of the last saved game loaded

	// Live sessions.
	static std::atomic<int32_t> s_count;
};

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
