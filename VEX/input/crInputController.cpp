/*
 * Keeps the installed source in an atomic, so a release store pairs with the acquire load; without
 * a source, callers get a null RCPtr.
 */
#include "VEX/input/crInputController.h"

#include <atomic>

namespace MOR {

namespace {
std::atomic<GamepadSourceFn> s_source;
} // namespace

void SetGamepadSource(GamepadSourceFn source) { s_source.store(source, std::memory_order_release); }

RCPtr<CInputController> GetGamepads()
{
	const GamepadSourceFn source = s_source.load(std::memory_order_acquire);
	return source ? source() : RCPtr<CInputController>();
}

} // namespace MOR
