/*
 * Forwards client calls to the installed back end and queues events until the engine asks for
 * them. The back end, the start-up flag and the generation are atomics, while receivers and
 * pending events share one registry behind a mutex. Posting only copies an event into the queue;
 * SteamAPI_RunCallbacks later takes the queue and calls the receivers on its own thread.
 * Interfaces are handed out only once SetSteamBackend has been followed by a successful
 * SteamAPI_Init.
 */
#include "platform/steam.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace platform {

namespace {

std::atomic<ISteamBackend*> g_backend{nullptr};
std::atomic<bool> g_initialised{false};
std::atomic<uint32_t> g_generation{0};

struct PendingEvent {
	int32_t id;
	SteamAPICall call; // 0 for a callback
	bool ioFailure;
	std::vector<uint64_t> record; // 8-byte aligned copy of the event
};

// The lock guards all three containers. The receivers are borrowed pointers, so each must
// unregister before it is destroyed, as the destructors of SteamCallback and SteamCallResult do.
struct Registry {
	std::mutex lock;
	std::vector<SteamCallbackBase*> callbacks;
	std::unordered_map<SteamAPICall, SteamCallbackBase*> results;
	std::vector<PendingEvent> pending;
};

Registry& Registrations()
{
	// Built on first use, so a receiver registered during static initialisation finds it ready.
	static Registry registry;
	return registry;
}

void Post(int32_t id, SteamAPICall call, const void* event, size_t size, bool ioFailure)
{
	// Rounds up to whole 8-byte words and adds one: 12 bytes take 3 words, and an empty event
	// still has 1, so Run gets a non-null pointer.
	PendingEvent pending{id, call, ioFailure, std::vector<uint64_t>((size + 7) / 8 + 1)};
	if (size)
		std::memcpy(pending.record.data(), event, size);
	Registry& r = Registrations();
	std::lock_guard lock(r.lock);
	r.pending.push_back(std::move(pending));
}

} // namespace

void SetSteamBackend(ISteamBackend* backend)
{
	// A new back end counts as not started until SteamAPI_Init runs again.
	g_initialised.store(false);
	g_backend.store(backend);
	g_generation.fetch_add(1);
	Registry& r = Registrations();
	std::lock_guard lock(r.lock);
	// Events of the previous back end are dropped, but registered receivers stay and hear the next
	// one.
	r.pending.clear();
}

const void* SteamLibraryHandle() { return g_backend.load(); }

uint32_t SteamLibraryGeneration() { return g_generation.load(); }

void* SteamLibraryExport(const char* name)
{
	ISteamBackend* backend = g_backend.load();
	return backend ? backend->GetExport(name) : nullptr;
}

bool SteamAPI_Init()
{
	ISteamBackend* backend = g_backend.load();
	const bool ok = backend && backend->Init();
	g_initialised.store(ok);
	return ok;
}

void* SteamInternal_FindOrCreateUserInterface(const char* version)
{
	ISteamBackend* backend = g_backend.load();
	return backend && g_initialised.load() ? backend->FindOrCreateInterface(true, version) : nullptr;
}

void* SteamInternal_FindOrCreateUtilsInterface(const char* version)
{
	ISteamBackend* backend = g_backend.load();
	return backend && g_initialised.load() ? backend->FindOrCreateInterface(false, version) : nullptr;
}

void SteamAPI_SetMiniDumpComment(const char* comment)
{
	// Reads only the atomics and never takes the registry lock, which a crashed thread might still
	// hold.
	if (ISteamBackend* backend = g_backend.load(); backend && g_initialised.load())
		backend->SetMiniDumpComment(comment);
}

void SteamAPI_WriteMiniDump(uint32_t exceptionCode, void* exceptionInfo, uint32_t buildId)
{
	if (ISteamBackend* backend = g_backend.load(); backend && g_initialised.load())
		backend->WriteMiniDump(exceptionCode, exceptionInfo, buildId);
}

void SteamAPI_RegisterCallback(SteamCallbackBase* callback, int32_t id)
{
	Registry& r = Registrations();
	std::lock_guard lock(r.lock);
	// A second registration is ignored; otherwise the receiver would be listed twice and run twice
	// for one event.
	if (callback->m_registered)
		return;
	callback->m_callbackId = id;
	callback->m_registered = true;
	r.callbacks.push_back(callback);
}

void SteamAPI_UnregisterCallback(SteamCallbackBase* callback)
{
	Registry& r = Registrations();
	std::lock_guard lock(r.lock);
	std::erase(r.callbacks, callback);
	callback->m_registered = false;
}

void SteamAPI_RegisterCallResult(SteamCallbackBase* callback, SteamAPICall call)
{
	Registry& r = Registrations();
	std::lock_guard lock(r.lock);
	// A later receiver for the same call replaces the earlier one.
	r.results[call] = callback;
	callback->m_registered = true;
}

void SteamAPI_UnregisterCallResult(SteamCallbackBase* callback, SteamAPICall call)
{
	Registry& r = Registrations();
	std::lock_guard lock(r.lock);
	// The entry may belong to another receiver by now, so it is erased only if it is still this
	// one's.
	if (auto it = r.results.find(call); it != r.results.end() && it->second == callback)
		r.results.erase(it);
	callback->m_registered = false;
}

void SteamPostCallback(int32_t id, const void* event, size_t size) { Post(id, 0, event, size, false); }

void SteamPostCallResult(SteamAPICall call, int32_t id, const void* event, size_t size, bool ioFailure)
{
	Post(id, call, event, size, ioFailure);
}

void SteamAPI_RunCallbacks()
{
	Registry& r = Registrations();
	std::vector<PendingEvent> events;
	{
		std::lock_guard lock(r.lock);
		// Taking the whole queue keeps the lock short. Events posted by a handler land in the
		// emptied queue and wait for the next call.
		events.swap(r.pending);
	}
	// Receivers may register, unregister or go away while others run: each
	// is looked up again, under the lock, right before it is called.
	std::vector<SteamCallbackBase*> receivers;
	for (const PendingEvent& event : events) {
		if (event.call) {
			SteamCallbackBase* receiver = nullptr;
			{
				std::lock_guard lock(r.lock);
				auto it = r.results.find(event.call);
				// A result that nobody waits for, or whose id differs from the receiver's, is
				// discarded and not queued again.
				if (it == r.results.end() || it->second->CallbackId() != event.id)
					continue;
				receiver = it->second;
				// The registration goes before Run, so the handler can bind the same object to a
				// new call without losing it afterwards.
				r.results.erase(it);
				receiver->m_registered = false;
			}
			// The lock is released here because handlers may register or post, and locking this
			// mutex twice on one thread is not allowed.
			receiver->Run(event.record.data(), event.ioFailure, event.call);
			continue;
		}
		{
			std::lock_guard lock(r.lock);
			receivers.clear();
			// The list is fixed for this event: a receiver registered by a handler misses it but
			// gets later events of the same batch.
			for (SteamCallbackBase* callback : r.callbacks)
				if (callback->CallbackId() == event.id)
					receivers.push_back(callback);
		}
		for (SteamCallbackBase* receiver : receivers) {
			{
				std::lock_guard lock(r.lock);
				if (std::find(r.callbacks.begin(), r.callbacks.end(), receiver) == r.callbacks.end())
					continue;
			}
			receiver->Run(event.record.data(), false, 0);
		}
	}
}

} // namespace platform
