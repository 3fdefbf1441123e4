// Module "luaCallback": the queue of script calls that other threads defer to
// the game thread, flushed once per tick. The queueing functions come with
// the deferred-call module; the queue, its lock and its tick hook are set up
// here at static initialisation.
#include "app/appRegistry.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace VEX {

namespace {
std::mutex s_queueLock;
std::vector<uint8_t>& Queue()
{
	static std::vector<uint8_t> queue = [] {
		std::vector<uint8_t> bytes;
		bytes.reserve(16384);
		return bytes;
	}();
	return queue;
}

void FlushLuaCallbacks(lua_State*, int)
{
	std::lock_guard<std::mutex> guard(s_queueLock);
	Queue().clear(); // no call records are queued in this build
}

const CallbackRegistration<TickCallback> s_registration(TickCallbacks, "luaCallback", FlushLuaCallbacks);
const int s_reserved = (Queue(), 0);
} // namespace

} // namespace VEX
