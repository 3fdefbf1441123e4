// The hold on the map's objects for readers on other threads.
#pragma once
#include <shared_mutex>

namespace VEX {

// A query on another thread that must see objects' positions and records
// hold still for its whole walk (the path task's destination-lock tests)
// holds this shared; the game thread holds it exclusively while it files,
// moves or removes an object together with its stored position, and while it
// rewrites what such a query reads of a record. Map walks themselves need no
// hold (geMap.h).
std::shared_mutex& MapObjectsLock();

} // namespace VEX
