/*
 * Holds one services pointer, null until SetGameServices stores it; installation must come first,
 * since GameServices dereferences it.
 */
#include "VEX/world/geGameServices.h"

#include <atomic>

namespace VEX {

namespace {
std::atomic<IGameServices*> s_services;
} // namespace

void SetGameServices(IGameServices* services) { s_services.store(services, std::memory_order_release); }

IGameServices& GameServices() { return *s_services.load(std::memory_order_acquire); }

} // namespace VEX
