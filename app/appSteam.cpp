/*
 * Joins the init and done lists through static registration objects; outside tup mode the init
 * step logs one debug line, and the done step does nothing.
 */
#include "app/appSteam.h"

#include "MOR/crDebug.h"
#include "app/appRegistry.h"
#include "app/appStartup.h"

namespace VEX {

void SteamInit()
{
	if (MOR::IsTupMode())
		return;
	if (MOR::LogDebug.m_enabled)
		MOR::LogDebug.Print("Steam is not available on this platform");
}

void SteamDone() {}

const char* GetSteamLanguage() { return ""; }

static CallbackRegistration<VoidCallback> s_init(InitCallbacks, "appSteam", SteamInit);
static CallbackRegistration<VoidCallback> s_done(DoneCallbacks, "appSteam", SteamDone);

} // namespace VEX
