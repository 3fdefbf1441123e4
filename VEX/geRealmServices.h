// What the realm calls of its neighbours whose modules are not in this build
// yet (geRealmServices.cpp): the start of a map and the count of map tasks in
// flight. Each gives way to its owner's declaration when that module arrives.
#pragma once
#include <atomic>
#include <cstdint>

#include "MOR/crPoint.h"

namespace VEX {

// Fires the map-init list with the map's size.
void MapInit(const MOR::Point& size);

// Game tasks that read the loaded map count themselves while queued or
// running; code that changes the map waits for the count to reach 0.
extern std::atomic<int32_t> g_MapTasksInFlight;
// Runs "Game Task" tasks on the calling thread until no map task is in flight.
void WaitForMapTasks();

} // namespace VEX
