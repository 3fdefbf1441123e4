// What the realm calls of its neighbours whose modules are not in this build
// yet: the start of a map (the map object grid owns it) and the count of map
// tasks in flight (the asynchronous operations own it). Each definition here
// gives way to its owner's when that module arrives.
#include "MOR/crPoint.h"
#include "MOR/crTask.h"
#include "app/appRegistry.h"

#include <atomic>

namespace VEX {

// Fires the map-init list with the map's size.
void MapInit(const MOR::Point& size) { MapInitCallbacks.Fire(&size); }

// Game tasks that read the loaded map count themselves while queued or
// running.
std::atomic<int32_t> g_MapTasksInFlight{0};

// Runs "Game Task" tasks on the calling thread until no map task is in flight.
void WaitForMapTasks()
{
	while (g_MapTasksInFlight.load() > 0)
		MOR::GameTasks.RunOne();
}

} // namespace VEX
