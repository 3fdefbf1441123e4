/*
 * Publishes one collector pointer across threads by release and acquire; SetDebugShapes must run
 * before DebugShapes dereferences it.
 */
#include "VEX/world/geDebugShapes.h"

#include <atomic>

namespace VEX {

namespace {
std::atomic<IDebugShapes*> s_shapes;
} // namespace

void SetDebugShapes(IDebugShapes* shapes) { s_shapes.store(shapes, std::memory_order_release); }

IDebugShapes& DebugShapes() { return *s_shapes.load(std::memory_order_acquire); }

} // namespace VEX
