#include "VEX/geRealmServices.h"

#include "MOR/crTask.h"
#include "app/appRegistry.h"

namespace VEX {

void MapInit(const MOR::Point& size) { MapInitCallbacks.Fire(&size); }

std::atomic<int32_t> g_MapTasksInFlight{0};

void WaitForMapTasks()
{
	while (g_MapTasksInFlight.load() > 0)
		MOR::GameTasks.RunOne();
}

} // namespace VEX
