// The registries every module ties itself into from its static initialisers:
// the script-module table and the named engine callback lists.
//
// Entries stay sorted by the byte order of their module names (digits, then
// upper case, then lower case); equal names keep the order they were added in.
// So modules run in the alphabetical order of their names, and a digit prefix
// ("000 crResource") moves one to the front.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

struct lua_State;
namespace MOR {
struct Point;
}

namespace VEX {

class GameObject;

// A zero-initialised aggregate, so it can be filled from the first static
// initialiser; its arrays grow by 4 and are never freed.
template <class Fn>
struct CallbackList {
	int32_t m_count;
	int32_t m_capacity;
	// m_capacity callbacks, then a gate for each (see Add): one block.
	Fn* m_callbacks;
	const char** m_names;

	using Gate = const std::atomic<size_t>*;
	static_assert(sizeof(Fn) % alignof(Gate) == 0);

	// With a gate, the callback has nothing to do while the gate reads 0 and
	// is passed by: lists fired for every object change skip the modules
	// that hold no objects without calling them.
	void Add(const char* name, Fn fn, Gate gate = nullptr)
	{
		if (m_count == m_capacity) {
			const int32_t old = m_capacity;
			m_capacity += 4;
			void* block = std::realloc(static_cast<void*>(m_callbacks), (sizeof(Fn) + sizeof(Gate)) * m_capacity);
			m_names = static_cast<const char**>(std::realloc(static_cast<void*>(m_names), sizeof(char*) * m_capacity));
			if (!block || !m_names)
				std::abort(); // only static initialisers add: nothing could run without them
			m_callbacks = static_cast<Fn*>(block);
			// The gates move up behind the grown callbacks.
			std::memmove(static_cast<void*>(Gates()), static_cast<void*>(m_callbacks + old), sizeof(Gate) * old);
		}
		Gate* gates = Gates();
		int32_t slot = m_count++;
		for (; slot > 0 && strcmp(m_names[slot - 1], name) > 0; --slot) {
			m_names[slot] = m_names[slot - 1];
			m_callbacks[slot] = m_callbacks[slot - 1];
			gates[slot] = gates[slot - 1];
		}
		m_names[slot] = name;
		m_callbacks[slot] = fn;
		gates[slot] = gate;
	}

	// Calls every callback in order, but those whose gate reads 0; the count
	// is re-read after each call, so a callback may add to the list.
	template <class... Args>
	void Fire(Args... args)
	{
		for (int32_t i = 0; i < m_count; ++i) {
			const Gate gate = Gates()[i];
			if (!gate || gate->load(std::memory_order_relaxed))
				m_callbacks[i](args...);
		}
	}

	Gate* Gates() const { return static_cast<Gate*>(static_cast<void*>(m_callbacks + m_capacity)); }

	// For the renderer's option lists, which are emptied once fired.
	void FireAndClear()
	{
		Fire();
		m_count = 0;
	}
};

template <class Fn>
struct CallbackRegistration {
	CallbackRegistration(CallbackList<Fn>& list, const char* name, Fn fn) { list.Add(name, fn); }
};

using VoidCallback = void (*)();
using TickCallback = void (*)(lua_State* L, int timeMs);
using ObjectCallback = void (*)(GameObject* object);
// Fired with the size of the map being set up (x, y in world units).
using MapInitCallback = void (*)(const MOR::Point* mapSize);
using LuaRegisterFn = void (*)(lua_State* L);

// The callback lists, each fired by the owner of its moment.
extern CallbackList<VoidCallback> PreMainCallbacks;
extern CallbackList<VoidCallback> InitCallbacks;
extern CallbackList<VoidCallback> PreStage2Callbacks;
extern CallbackList<VoidCallback> GameSystemsCallbacks;
extern CallbackList<TickCallback> TickCallbacks;
extern CallbackList<TickCallback> FrameCallbacks;
extern CallbackList<VoidCallback> WakeCallbacks;
extern CallbackList<VoidCallback> MapLoadedCallbacks;
extern CallbackList<VoidCallback> MapChangeCallbacks;
// Fired once the sound listener exists: the game installs its environment.
extern CallbackList<VoidCallback> SoundListenerCallbacks;
// A map is set up (VEX::MapInit) and torn down (the realm's teardown step).
extern CallbackList<MapInitCallback> MapInitCallbacks;
extern CallbackList<VoidCallback> MapDoneCallbacks;
extern CallbackList<ObjectCallback> ObjectDoneCallbacks;
extern CallbackList<ObjectCallback> ObjectReleasedCallbacks;
extern CallbackList<VoidCallback> OutOfMemoryCallbacks;
extern CallbackList<VoidCallback> DoneCallbacks;
extern CallbackList<VoidCallback> PostShutdownCallbacks;
extern CallbackList<VoidCallback> PostMainCallbacks;
// The renderer's option lists, emptied after they have fired.
extern CallbackList<VoidCallback> FsrOptionCallbacks;
extern CallbackList<VoidCallback> CodeRenderableOptionCallbacks;
extern CallbackList<VoidCallback> ShaderLibOptionCallbacks;
extern CallbackList<VoidCallback> SubmissionPassOptionCallbacks;

// The script-module table: one register function per module that offers
// script functions.
using LuaModuleTable = CallbackList<LuaRegisterFn>;
extern LuaModuleTable g_LuaModules;

void RegisterLuaModule(const char* name, LuaRegisterFn fn);

struct LuaModuleRegistration {
	LuaModuleRegistration(const char* name, LuaRegisterFn fn) { RegisterLuaModule(name, fn); }
};

} // namespace VEX
