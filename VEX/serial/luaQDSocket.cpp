// Script TCP sockets ("luaQDSocket"): records, the script functions, and the
// completion pump sockProcess, which the engine calls each tick.
//
// A script socket object is a table whose field `true` holds its record (a
// light userdata), with SocketObjs[record] = object; scripts make both links
// and the library only reads them. A record is used only while it is in the
// set of live records, so a stale or forged pointer gives "no socket".
//
// Life of a record: sockNew (or a prepared accept) makes it; sockDelete
// closes it and queues it in g_sockToDelete; the periodic pass frees it once
// no receive or accept is in flight (sockIdle). Closing a socket queues
// "aborted" completions for what was in flight, so that moment always comes.
//
// Every I/O completes on the port and is handled by sockProcess on the game
// thread. When the port stays quiet until the call's end time, the periodic
// pass (once per second: freeing, re-arming listeners, closing expired and
// broken connections with OnDisconnect) and the connect results (OnConnect)
// run. Connect threads resolve and connect, then publish their record on the
// connect-results list.
#include "VEX/serial/luaQDSocket.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "MOR/core/appRegistry.h"
#include "MOR/core/appStartup.h"
#include "MOR/core/crFlatHashMap.h"
#include "MOR/core/crSystem.h"
#include "MOR/math/crRandom.h"
#include "MOR/net/crCrypto.h"
#include "VEX/script/luaBaseLib.h"
#include "VEX/script/luaCall.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaState.h"
#include "VEX/serial/luaCrypto.h"
#include "VEX/serial/luaPStr.h"
#include "lua/luaCore.h"
#include "platform/clock.h"
#include "platform/crypto.h"
#include "platform/thread.h"

namespace VEX {

namespace {

constexpr int kGroups = 64;
constexpr int32_t kDefaultConnectTimeout = 5000;
constexpr int32_t kDefaultMaxAccepts = 100;
constexpr uint32_t kConnectStack = 256 * 1024; // the resolver needs more than a small stack
constexpr size_t kKeyBlock = 52;                // key, IV, timestamp
// Upvalues of sockProcess, sockSetOption and sockSetErrorHandler (then the
// kept method names, kSocketNameUpvalue on).
constexpr int kObjects = 1, kOnAccept = 2, kOnConnect = 3, kOnDisconnect = 4, kHandler = 6;
static_assert(kSocketNameUpvalue == kHandler + 1);

platform::NetPort* g_port; // null until started
std::vector<SocketRecord*> g_sockConnected;
std::vector<SocketRecord*> g_sockToDelete;
// Records are checked against this set at every script call and completion:
// an open-addressing table hashed by one multiplication keeps that check to
// a probe or two.
struct RecordHash {
	uint64_t operator()(const SocketRecord* r) const { return uint64_t(uintptr_t(r)) * 0x9E3779B97F4A7C15ull; }
};
MOR::FlatHashMap<SocketRecord*, uint8_t, RecordHash> g_liveSockets;
bool IsLive(SocketRecord* r) { return g_liveSockets.Contains(r); }
std::mutex g_connectLock; // guards changes to g_connectResults
// Written under the lock; the pump reads it without the lock to learn
// whether there is anything to take.
std::atomic<SocketRecord*> g_connectResults;
SocketRecord* g_pDecodingSocket;
int32_t g_lastPass = -1;
int g_processDepth; // sockProcess calls running (methods may call it again)
SocketGroup g_groups[kGroups];

// A send's block: the overlapped header, its room, then the bytes.
struct SendBlock {
	platform::NetOverlapped overlapped;
	size_t room;
	uint8_t bytes[1];
};

// Blocks with room for the usual small message are kept for the next sends
// (all on the game thread) instead of going back to the heap each time.
constexpr size_t kPooledSendRoom = 256;
constexpr size_t kSendPoolSize = 64;
SendBlock* g_sendPool[kSendPoolSize]; // a plain array, so pooled blocks stay reachable until exit
size_t g_sendPoolCount;

// A block with room for n bytes; null when there is no memory.
SendBlock* NewSendBlock(size_t n)
{
	if (n <= kPooledSendRoom && g_sendPoolCount != 0)
		return g_sendPool[--g_sendPoolCount];
	const size_t room = std::max(n, kPooledSendRoom);
	auto* block = static_cast<SendBlock*>(malloc(offsetof(SendBlock, bytes) + room));
	if (block)
		block->room = room;
	return block;
}

// Frees the block of a completed (or refused) send.
void FreeSendBlock(platform::NetOverlapped* overlapped)
{
	auto* block = reinterpret_cast<SendBlock*>(overlapped);
	if (block->room == kPooledSendRoom && g_sendPoolCount < kSendPoolSize) {
		g_sendPool[g_sendPoolCount++] = block;
		return;
	}
	free(block);
}

int32_t Now() { return int32_t(uint32_t(MOR::GetPreciseTicks(1000))); }

// Completions taken one after another with no script call between them come
// microseconds apart: they share one clock read. The pump forgets it when
// it starts, may wait, or has called a script.
int32_t g_pumpNow;
bool g_pumpNowKept;
int32_t PumpNow()
{
	if (!g_pumpNowKept) {
		g_pumpNow = Now();
		g_pumpNowKept = true;
	}
	return g_pumpNow;
}
void ForgetPumpNow() { g_pumpNowKept = false; }
bool Expired(int32_t deadline, int32_t now) { return int32_t(uint32_t(deadline) - uint32_t(now)) < 0; }
uint32_t Tag(const SocketRecord* r) { return uint32_t(uintptr_t(r)); }
bool Has(const SocketRecord* r, uint32_t flags) { return (r->eSockFlags.load() & flags) != 0; }
void Set(SocketRecord* r, uint32_t flags) { r->eSockFlags.fetch_or(flags); }
void Clear(SocketRecord* r, uint32_t flags) { r->eSockFlags.fetch_and(~flags); }
SocketGroup& GroupOf(const SocketRecord* r) { return g_groups[r->nGroup]; }

void Log(const char* log, const SocketRecord* r, const char* format, ...) __attribute__((format(printf, 3, 4)));
void Log(const char* log, const SocketRecord* r, const char* format, ...)
{
	char text[512];
	va_list args;
	va_start(args, format);
	vsnprintf(text, sizeof text, format, args);
	va_end(args);
	PrintToLog(log, "(sock %08X) %s", Tag(r), text);
}

int PushText(lua_State* L, const char* text)
{
	lua_pushstring(L, text);
	return 1;
}

SocketRecord* NewRecord(uint32_t flags)
{
	auto* r = new SocketRecord;
	r->eSockFlags = flags;
	g_liveSockets.Insert(r, 0);
	return r;
}

void FreeHeapBuffer(SocketRecord* r)
{
	if (r->pBuffer != r->chStaticBuf)
		free(r->pBuffer);
	r->pBuffer = r->chStaticBuf;
	r->nBufferSize = kSocketStaticBuffer;
}


void FreeSocketCiphers(SocketRecord* r)
{
	r->encryptCipher.Clear();
	r->decryptCipher.Clear();
}

void JoinGroup(SocketRecord* r)
{
	SocketGroup& g = GroupOf(r);
	++g.nMade;
	g.nPeak = std::max(g.nPeak, ++g.nOpen);
	Set(r, sockCounted);
}

// Closes the record's socket (abortively; what was in flight completes as
// aborted) and leaves its group's open count. The counted mark goes too, so
// a later group move cannot lower the count a second time.
void CloseSocket(SocketRecord* r)
{
	platform::NetSocket* s = r->hSocket.exchange(nullptr);
	if (!s)
		return;
	platform::CloseNetSocket(g_port, s);
	if (Has(r, sockCounted)) {
		SocketGroup& g = GroupOf(r);
		if (g.nOpen)
			--g.nOpen;
		Clear(r, sockCounted);
	}
	FreeSocketCiphers(r);
	Clear(r, sockEncrypt);
}

void RemoveFrom(std::vector<SocketRecord*>& list, SocketRecord* r)
{
	for (size_t i = list.size(); i-- > 0;)
		if (list[i] == r) {
			list[i] = list.back();
			list.pop_back();
			return;
		}
}

void UnlistSocket(SocketRecord* r)
{
	if (Has(r, sockDeleting)) {
		RemoveFrom(g_sockToDelete, r);
		Clear(r, sockDeleting);
	}
	RemoveFrom(g_sockConnected, r);
}

void FreeSocketRecord(SocketRecord* r)
{
	if (r->nPendingSends != 0)
		Log("EventLog", r, "Sends pending on delete");
	if (r->hSocket)
		Log("ErrorLog", r, "socket != INVALID_SOCKET");
	if (Has(r, sockDeleting)) {
		Log("ErrorLog", r, "deleting socket in g_sockToDelete");
		UnlistSocket(r);
	}
	g_liveSockets.Erase(r);
	FreeHeapBuffer(r);
	if (Has(r, sockListening) && r->pNext) {
		CloseSocket(r->pNext);
		FreeSocketRecord(r->pNext);
		r->pNext = nullptr;
	}
	Set(r, sockDeleted);
	FreeSocketCiphers(r);
	delete r;
}

// The record of an object at index (field true), or null when it is none
// of the live records.
SocketRecord* RecordOf(lua_State* L, int index)
{
	auto* r = static_cast<SocketRecord*>(LuaRawGetUserDataAt(L, index, true));
	return r && IsLive(r) ? r : nullptr;
}

// The record of the object at argument 1, or null with the error text
// pushed ("not a socket" after a report, or "no socket").
SocketRecord* CheckSocket(lua_State* L, const char* name)
{
	if (!lua_istable(L, 1)) {
		LuaReportArgError(L, name, "lua_istable(L, 1)", 1);
		PushText(L, "not a socket");
		return nullptr;
	}
	SocketRecord* r = RecordOf(L, 1);
	if (!r)
		PushText(L, "no socket");
	return r;
}

// Pushes the record's object; false (nothing pushed) when there is none.
bool PushObject(lua_State* L, SocketRecord* r)
{
	if (lua_type(L, lua_upvalueindex(kObjects)) == LUA_TTABLE && lua_rawgetp(L, lua_upvalueindex(kObjects), r) == LUA_TTABLE)
		return true;
	if (lua_type(L, lua_upvalueindex(kObjects)) == LUA_TTABLE)
		lua_pop(L, 1);
	return false;
}

// Pushes object[name] and the object for a method call on the object at
// the top; the caller pushes the arguments and calls with the message
// handler at index 1.
void PushMethod(lua_State* L, int nameUpvalue)
{
	const int object = lua_gettop(L);
	lua_pushvalue(L, lua_upvalueindex(nameUpvalue));
	lua_gettable(L, object);
	lua_pushvalue(L, object);
}

void PushPeer(lua_State* L, SocketRecord* r)
{
	std::string host;
	int port = 0;
	platform::NetSocket* s = r->hSocket;
	if (!s || !platform::PeerAddress(s, &host, &port)) {
		host = "unknown";
		port = 0;
	}
	lua_pushlstring(L, host.data(), host.size());
	lua_pushinteger(L, port);
}

// Places the message handler of the library's protected calls at index 1:
// the closure's captured handler, or the engine's own when that is none.
void PlaceHandler(lua_State* L)
{
	lua_settop(L, 0);
	if (lua_type(L, lua_upvalueindex(kHandler)) == LUA_TFUNCTION)
		lua_pushvalue(L, lua_upvalueindex(kHandler));
	else
		LuaPushErrorHandler(L);
}

// --- Receives and accepts -----------------------------------------------------

bool IsBrokenConnection(int error)
{
	return error == platform::kNetConnAborted || error == platform::kNetReset || error == EPIPE ||
		   error == platform::kNetNotConnected || error == platform::kNetTimedOut;
}

int PostSocketReceive(SocketRecord* r)
{
	platform::NetSocket* s = r->hSocket;
	if (!s || Has(r, sockDeleting | sockCloseAfterSends | sockDisconnected))
		return 0;
	if (r->nUsed == r->nBufferSize && !GrowSocketBuffer(r))
		return ENOMEM;
	const int error = platform::PostReceive(g_port, s, &r->recvOverlapped, r->pBuffer + r->nUsed,
											size_t(r->nBufferSize - r->nUsed));
	if (error == 0) {
		Clear(r, sockIdle);
		return 0;
	}
	if (error == platform::kNetNotSocket)
		return 0;
	if (IsBrokenConnection(error)) {
		Set(r, sockDisconnected);
		return 0;
	}
	return error;
}

bool PostSocketAccept(SocketRecord* listener)
{
	if (Has(listener, sockDeleting))
		return false;
	if (SocketRecord* old = listener->pNext) {
		Log("ErrorLog", listener, "listen already has a socket");
		CloseSocket(old);
		FreeSocketRecord(old);
		listener->pNext = nullptr;
	}
	// The accepted socket itself comes with the completion.
	SocketRecord* prepared = NewRecord(sockStream | sockConsume);
	if (const int error = platform::PostAccept(g_port, listener->hSocket, &listener->recvOverlapped)) {
		Log("ErrorLog", listener, "AcceptEx() error: #%d", error);
		FreeSocketRecord(prepared);
		return false;
	}
	Clear(listener, sockIdle);
	listener->pNext = prepared;
	return true;
}

// A decode error's log line: lengths and flags only, for the buffer may
// hold decrypted text.
void LogDecodeError(SocketRecord* r, const char* name, uint64_t length)
{
	Log("EventLog", r, "%s %llu - flags %08X", name, (unsigned long long)length, r->eSockFlags.load());
}

// An accept completed on listener l (sockIdle already set).
const char* AcceptCompleted(lua_State* L, SocketRecord* l, platform::NetSocket* accepted, char (&error)[64])
{
	SocketRecord* a = l->pNext;
	if (a)
		a->hSocket = accepted;
	else
		platform::CloseNetSocket(nullptr, accepted);
	if (Has(l, sockDeleting))
		return nullptr;
	Set(l, sockRelisten);
	l->pNext = nullptr;
	if (a) {
		if (const int code = platform::AssociateSocket(g_port, a->hSocket, a)) {
			snprintf(error, sizeof error, "CreateIoCompletionPort(): %d", code);
			CloseSocket(a);
			FreeSocketRecord(a);
			return error;
		}
		++l->nAccepted;
		Set(a, l->eSockFlags.load() & sockMessage);
		const int top = lua_gettop(L);
		if (!PushObject(L, l)) {
			Log("ErrorLog", l, "Socket object missing");
			CloseSocket(a);
			FreeSocketRecord(a);
			return nullptr;
		}
		PushMethod(L, kOnAccept);
		lua_pushlightuserdata(L, a);
		PushPeer(L, a);
		const bool ok = lua_pcall(L, 4, 1, 1) == LUA_OK && lua_istable(L, -1);
		lua_settop(L, top);
		if (!ok) {
			CloseSocket(a);
			FreeSocketRecord(a);
			Log("ErrorLog", l, "OnAccept fail");
		} else {
			JoinGroup(a);
			g_sockConnected.push_back(a);
			a->nDeadline = Now() + a->nTimeout;
			if (const int code = PostSocketReceive(a))
				Log("ErrorLog", a, "WSAReceive() error: %d", code);
		}
	}
	if (l->nAccepted < l->nMaxAccepts) {
		if (PostSocketAccept(l))
			Clear(l, sockRelisten);
	} else {
		Log("ErrorLog", l, "listen overflow");
	}
	return nullptr;
}

// A failed receive, accept or send.
void CompletionFailed(SocketRecord* r, const platform::NetCompletion& c)
{
	if (c.m_overlapped != &r->recvOverlapped) {
		r->nPendingSends.fetch_sub(1);
		FreeSendBlock(c.m_overlapped);
		if (Has(r, sockStream))
			Set(r, sockDisconnected);
		return;
	}
	Set(r, sockIdle);
	if (Has(r, sockListening)) {
		if (c.m_error == platform::kNetAborted) {
			if (SocketRecord* a = r->pNext) {
				r->pNext = nullptr;
				CloseSocket(a);
				FreeSocketRecord(a);
			} else {
				Log("EventLog", r, "listen WSA_OPERATION_ABORTED without socket");
			}
			return;
		}
		// The listener must not stay deaf: the periodic pass posts again.
		Log("ErrorLog", r, "GetQueuedCompletionStatus() error: %d", c.m_error);
		Set(r, sockRelisten);
		return;
	}
	if (c.m_error != platform::kNetAborted && !IsBrokenConnection(c.m_error))
		Log("ErrorLog", r, "GetQueuedCompletionStatus() error: %d", c.m_error);
	Set(r, sockDisconnected);
}

// One completion; an error text ends sockProcess.
const char* HandleCompletion(lua_State* L, const platform::NetCompletion& c, char (&error)[64])
{
	auto* r = static_cast<SocketRecord*>(c.m_key);
	if (!c.m_overlapped || !r)
		return "overlapped & socket";
	if (!IsLive(r)) {
		Log("ErrorLog", r, "sockProcess: Deleted socket");
		platform::CloseNetSocket(nullptr, c.m_accepted);
		if (c.m_overlapped != &r->recvOverlapped) // an address only: r is not read
			FreeSendBlock(c.m_overlapped);
		return nullptr;
	}
	if (c.m_error) {
		CompletionFailed(r, c);
		return nullptr;
	}
	const bool receive = c.m_overlapped == &r->recvOverlapped;
	if (c.m_bytes == 0 && Has(r, sockStream)) {
		if (receive) {
			Set(r, sockIdle);
		} else {
			r->nPendingSends.fetch_sub(1);
			FreeSendBlock(c.m_overlapped);
		}
		Set(r, sockDisconnected);
		return nullptr;
	}
	if (!receive) {
		SocketGroup& g = GroupOf(r);
		g.nBytesSent += c.m_bytes;
		++g.nSends;
		FreeSendBlock(c.m_overlapped);
		if (r->nPendingSends.fetch_sub(1) == 1 && Has(r, sockCloseAfterSends)) {
			Clear(r, sockCloseAfterSends);
			if (platform::NetSocket* s = r->hSocket)
				if (const int code = platform::ShutdownSocket(s); code && code != platform::kNetNotConnected)
					Log("ErrorLog", r, "shutdown err: #%d", code);
			Set(r, sockDisconnected);
		} else {
			r->nDeadline = PumpNow() + r->nTimeout;
		}
		return nullptr;
	}
	Set(r, sockIdle);
	if (Has(r, sockListening)) {
		const char* text = AcceptCompleted(L, r, c.m_accepted, error);
		ForgetPumpNow();
		return text;
	}
	if (Has(r, sockDeleting))
		return nullptr;
	r->nDeadline = PumpNow() + r->nTimeout;
	r->nUsed += c.m_bytes;
	SocketGroup& g = GroupOf(r);
	g.nBytesReceived += c.m_bytes;
	const uint32_t decodeError = ProcessSocketReceive(L, r, c.m_bytes, &g.nReceived, true);
	ForgetPumpNow();
	if (decodeError != 0)
		return nullptr;
	if (const int code = PostSocketReceive(r)) {
		Log("ErrorLog", r, "WSARecv() error %d", code);
		Set(r, sockDisconnected);
	}
	return nullptr;
}

// --- The periodic pass and the connect results ---------------------------------

// Whether the clock may have entered a second without a pass, judged on the
// coarse clock: Now() counts the same milliseconds and lies between the
// coarse reading and that plus its lag.
bool PassMayBeDue()
{
	const uint64_t coarse = platform::CoarseMilliseconds();
	const int32_t low = int32_t(uint32_t(coarse)), high = int32_t(uint32_t(coarse + platform::CoarseLagMs()));
	return low / 1000 != g_lastPass / 1000 || high / 1000 != g_lastPass / 1000;
}

void SocketPeriodicPass(lua_State* L, int32_t now)
{
	if (now / 1000 == g_lastPass / 1000)
		return;
	g_lastPass = now;

	// Records are freed only by the outermost pump and outside any decode:
	// a method that deletes its own socket and pumps again must not free the
	// record its callers still hold.
	const bool mayFree = g_processDepth == 1 && !g_pDecodingSocket;
	// A called method may change the lists: indexes are checked again.
	for (size_t i = g_sockToDelete.size(); mayFree && i-- > 0;) {
		if (i >= g_sockToDelete.size())
			continue;
		SocketRecord* r = g_sockToDelete[i];
		if (Has(r, sockDeleted))
			Log("ErrorLog", r, "g_sockToDelete: Deleted socket");
		if (!Has(r, sockIdle))
			continue;
		UnlistSocket(r);
		FreeSocketRecord(r);
	}

	for (size_t i = g_sockConnected.size(); i-- > 0;) {
		if (i >= g_sockConnected.size())
			continue;
		SocketRecord* r = g_sockConnected[i];
		if (Has(r, sockDeleted))
			Log("ErrorLog", r, "g_sockConnected: Deleted socket");
		if (Has(r, sockListening)) {
			r->nAccepted = 0;
			if (Has(r, sockRelisten)) {
				Log("ErrorLog", r, "listen restored");
				if (PostSocketAccept(r))
					Clear(r, sockRelisten);
			}
			continue;
		}
		if (!Has(r, sockStream))
			continue;
		const bool expired = Expired(r->nDeadline, now);
		if (!expired && !Has(r, sockDisconnected))
			continue;
		RemoveFrom(g_sockConnected, r);
		CloseSocket(r);
		Clear(r, sockDisconnected);
		const int top = lua_gettop(L);
		if (!PushObject(L, r)) {
			// Its aborted receive may still be on its way: free it later.
			if (!Has(r, sockDeleting)) {
				Set(r, sockDeleting);
				g_sockToDelete.push_back(r);
			}
			continue;
		}
		const uint32_t flags = r->eSockFlags;
		const char* reason = expired                      ? "deadline"
							 : flags & sockErrMaxBuffer ? "maxbuffer"
							 : flags & sockErrChecksum  ? "checksumerr"
							 : flags & sockErrRPCFormat ? "rpc format"
							 : flags & sockErrDecrypt   ? "decryption"
														: nullptr;
		PushMethod(L, kOnDisconnect);
		if (reason)
			lua_pushstring(L, reason);
		lua_pcall(L, reason ? 2 : 1, 0, 1);
		lua_settop(L, top);
	}
}

void TakeConnectResults(lua_State* L)
{
	SocketRecord* list;
	{
		std::lock_guard lock(g_connectLock);
		list = g_connectResults.exchange(nullptr);
	}
	while (SocketRecord* r = list) {
		list = r->pNext;
		r->pNext = nullptr;
		if (Has(r, sockDeleting)) {
			Set(r, sockIdle);
			CloseSocket(r);
			continue;
		}
		const int top = lua_gettop(L);
		if (!PushObject(L, r)) {
			UnlistSocket(r);
			CloseSocket(r);
			FreeSocketRecord(r);
			continue;
		}
		Clear(r, sockConnecting);
		PushMethod(L, kOnConnect);
		if (r->nUsed != 0) {
			lua_pushlstring(L, reinterpret_cast<const char*>(r->chStaticBuf), size_t(r->nUsed));
			r->nUsed = 0;
			Set(r, sockIdle);
			lua_pcall(L, 2, 0, 1);
			lua_settop(L, top);
			continue;
		}
		lua_pushnil(L);
		PushPeer(L, r);
		Set(r, sockIdle);
		lua_pcall(L, 4, 0, 1);
		lua_settop(L, top);
		if (!r->hSocket || Has(r, sockDeleting))
			continue; // OnConnect closed it
		JoinGroup(r);
		g_sockConnected.push_back(r);
		r->nDeadline = Now() + r->nTimeout;
		if (const int code = PostSocketReceive(r))
			Log("ErrorLog", r, "WSAReceive() error: #%d", code);
	}
}

// --- The connect thread --------------------------------------------------------

// Hands the record to the pump with its error text (empty: connected).
// The inline buffer is written only under the lock, which sockConnect also
// takes to read the address there.
void Publish(SocketRecord* r, const std::string& error)
{
	std::lock_guard lock(g_connectLock);
	if (!error.empty()) {
		const size_t n = std::min(error.size(), kSocketStaticBuffer - 1);
		memcpy(r->chStaticBuf, error.data(), n);
		r->chStaticBuf[n] = 0;
		r->nUsed = n;
	}
	r->pNext = g_connectResults;
	g_connectResults = r;
}

std::string ErrorText(const char* format, int code)
{
	char text[64];
	snprintf(text, sizeof text, format, code);
	return text;
}

uint32_t SocketConnectThread(void* arg)
{
	auto* r = static_cast<SocketRecord*>(arg);
	// The pump has yet to close the previous connection.
	while (r->hSocket && Has(r, sockDisconnected))
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	Clear(r, sockDisconnected);

	std::string port, host;
	{
		std::lock_guard lock(g_connectLock);
		port = reinterpret_cast<const char*>(r->chStaticBuf);
		host = reinterpret_cast<const char*>(r->chStaticBuf) + port.size() + 1;
	}
	std::string error;
	std::vector<platform::NetAddress> addresses;
	if (const int code = platform::ResolveHost(host.c_str(), port.c_str(), true, &addresses))
		error = ErrorText("getaddrinfo() error: #%d", code);
	const int timeout = r->nDeadline;

	platform::NetSocket* connected = nullptr;
	const size_t k = addresses.size();
	if (k && error.empty()) {
		// Spread the connections of many clients over a host's addresses.
		const size_t start = size_t(uint64_t(MOR::AsyncRand()) % k);
		for (size_t i = 0; i < k && !connected; ++i) {
			if (!g_port) {
				error = "winsock not inited";
				break;
			}
			int code;
			connected = platform::ConnectSocket(addresses[(start + i) % k], timeout, &code);
		}
	}
	if (!connected && error.empty())
		error = "no connection";
	if (Exiting) {
		platform::CloseNetSocket(nullptr, connected);
		return 0;
	}
	if (connected) {
		r->hSocket = connected;
		if (const int code = platform::AssociateSocket(g_port, connected, r))
			error = ErrorText("CreateIoCompletionPort() error: #%d", code);
	}
	Publish(r, error);
	return 0;
}

// --- Script functions ------------------------------------------------------------

int l_sockNew(lua_State* L)
{
	lua_pushlightuserdata(L, NewRecord(sockConsume | sockIdle));
	return 1;
}

int l_sockDelete(lua_State* L)
{
	auto* r = static_cast<SocketRecord*>(lua_touserdata(L, 1));
	if (!r || !IsLive(r) || Has(r, sockDeleting))
		return 0;
	CloseSocket(r);
	Set(r, sockDeleting);
	g_sockToDelete.push_back(r);
	return 0;
}

int l_sockConnect(lua_State* L)
{
	static const char* const kName = "l_sockConnect";
	SocketRecord* r = CheckSocket(L, kName);
	if (!r)
		return 1;
	if (r->hSocket && !Has(r, sockDisconnected | sockConnecting))
		return PushText(L, "already connected");
	const lua_Integer timeout = lua_tointeger(L, 2);
	const int32_t connectTimeout = timeout < 1 ? kDefaultConnectTimeout : int32_t(std::min<lua_Integer>(timeout, INT32_MAX));
	const int hostType = lua_type(L, 3), portType = lua_type(L, 4);
	if ((hostType != LUA_TSTRING && hostType != LUA_TNUMBER) || (portType != LUA_TSTRING && portType != LUA_TNUMBER)) {
		LuaReportArgError(L, kName, "host && port", 1);
		return PushText(L, "bad params");
	}
	size_t hostLength, portLength;
	const char* host = lua_tolstring(L, 3, &hostLength);
	const char* port = lua_tolstring(L, 4, &portLength);
	hostLength = strlen(host);
	portLength = strlen(port);
	if (hostLength + portLength + 2 >= kSocketStaticBuffer) {
		LuaReportArgError(L, kName, "strlen(host) + port_len + 2 < sizeof(pSocket->chStaticBuf)", 1);
		return PushText(L, "bad params");
	}
	if (Has(r, sockConnecting)) {
		std::lock_guard lock(g_connectLock);
		// Still the address until the thread's result replaces it.
		const char* stored = reinterpret_cast<const char*>(r->chStaticBuf);
		const size_t storedPort = strnlen(stored, kSocketStaticBuffer);
		if (r->nUsed == 0 && storedPort == portLength && memcmp(stored, port, portLength) == 0 &&
			strncmp(stored + portLength + 1, host, kSocketStaticBuffer - portLength - 1) == 0)
			return 0;
		return PushText(L, "already connecting");
	}
	r->nDeadline = connectTimeout;
	r->nUsed = 0;
	r->eSockFlags = (r->eSockFlags.load() & (sockDisconnected | sockMessage)) | sockConsume | sockConnecting | sockStream;
	memcpy(r->chStaticBuf, port, portLength + 1);
	memcpy(r->chStaticBuf + portLength + 1, host, hostLength + 1);
	platform::Thread* thread = platform::StartThread(kConnectStack, SocketConnectThread, r, nullptr);
	if (!thread) {
		Publish(r, "no connection");
		return 0;
	}
	platform::CloseThread(thread);
	return 0;
}

int l_sockListen(lua_State* L)
{
	static const char* const kName = "l_sockListen";
	SocketRecord* r = CheckSocket(L, kName);
	if (!r)
		return 1;
	if (r->hSocket)
		return PushText(L, "already connected");
	const char* address = lua_type(L, 2) == LUA_TSTRING ? lua_tostring(L, 2) : nullptr;
	const lua_Integer port = lua_type(L, 3) == LUA_TNUMBER ? lua_tointeger(L, 3) : 0;
	uint32_t host = 0;
	if (!address || port <= 0 || port > 0xFFFF || (strcmp(address, "*") != 0 && !platform::ParseIPv4(address, &host))) {
		LuaReportArgError(L, kName, "host && port", 1);
		return PushText(L, "bad params");
	}
	// Idle until an accept is in flight, so that a record whose listen
	// failed can still be freed.
	r->eSockFlags = (r->eSockFlags.load() & sockMessage) | sockListening | sockConsume | sockIdle;
	r->nAccepted = 0;
	const lua_Integer accepts = lua_tointeger(L, 4);
	r->nMaxAccepts = accepts == 0 ? kDefaultMaxAccepts : int32_t(std::clamp<lua_Integer>(accepts, INT32_MIN, INT32_MAX));
	if (!g_port)
		return PushText(L, "winsock not inited");

	char text[64];
	platform::NetSocket* s;
	int listenError;
	if (const int error = platform::ListenSocket(host, uint16_t(port), &s, &listenError)) {
		if (error == platform::kNetAddressInUse)
			return PushText(L, "address in use");
		snprintf(text, sizeof text, s ? "bind() error: #%d" : "WSASocket() error: #%d", error);
		return PushText(L, text);
	}
	r->hSocket = s;
	if (listenError) {
		snprintf(text, sizeof text, "listen() error: #%d", listenError);
		return PushText(L, text);
	}
	if (const int error = platform::AssociateSocket(g_port, s, r)) {
		snprintf(text, sizeof text, "CreateIoCompletionPort() error: #%d", error);
		return PushText(L, text);
	}
	RemoveFrom(g_sockConnected, r);
	g_sockConnected.push_back(r);
	ResetSocketBuffer(r);
	return PostSocketAccept(r) ? 0 : PushText(L, "accept");
}

int l_sockDisconnect(lua_State* L)
{
	SocketRecord* r = CheckSocket(L, "l_sockDisconnect");
	if (!r)
		return 1;
	platform::NetSocket* s = r->hSocket;
	if (!s || Has(r, sockConnecting))
		return PushText(L, "disconnected");
	if (lua_toboolean(L, 2)) {
		Set(r, sockCloseAfterSends);
		return 0;
	}
	if (const int error = platform::ShutdownSocket(s); error && error != platform::kNetNotConnected) {
		char text[64];
		snprintf(text, sizeof text, "shutdown err: #%d", error);
		return PushText(L, text);
	}
	UnlistSocket(r);
	CloseSocket(r);
	Clear(r, sockDisconnected);
	lua_settop(L, 1);
	lua_getfield(L, 1, "OnDisconnect");
	lua_pushvalue(L, 1);
	lua_call(L, 1, 0);
	return 0;
}

int l_sockSend(lua_State* L)
{
	SocketRecord* r = CheckSocket(L, "l_sockSend");
	if (!r)
		return 1;
	platform::NetSocket* s = r->hSocket;
	if (!s)
		return PushText(L, "disconnected");
	const uint8_t* data;
	size_t n;
	if (!EncodeSocketSend(L, r, data, n))
		return 1;
	SendBlock* block = NewSendBlock(n);
	if (!block)
		return PushText(L, "max buffer");
	new (&block->overlapped) platform::NetOverlapped;
	memcpy(block->bytes, data, n);
	r->nDeadline = Now() + r->nTimeout;
	const int error = platform::PostSend(g_port, s, &block->overlapped, block->bytes, n);
	if (error == 0) {
		r->nPendingSends.fetch_add(1);
		return 0;
	}
	FreeSendBlock(&block->overlapped);
	if (error == platform::kNetConnAborted || error == platform::kNetReset) {
		Set(r, sockDisconnected);
		return PushText(L, "disconnected");
	}
	if (error == platform::kNetNotSocket)
		return PushText(L, "disconnected");
	char text[64];
	snprintf(text, sizeof text, "WSASend() #%d", error);
	return PushText(L, text);
}

const char* const kOptions[] = {"message", "encrypt", "timeout", "maxbuffer", "netsendbuffer", "netrecvbuffer",
								"consume", nullptr};
enum { kOptMessage, kOptEncrypt, kOptTimeout, kOptMaxBuffer, kOptSendBuffer, kOptRecvBuffer, kOptConsume };

int l_sockSetOption(lua_State* L)
{
	static const char* const kName = "l_sockSetOption";
	SocketRecord* r = CheckSocket(L, kName);
	if (!r)
		return 1;
	const int option = luaL_checkoption(L, 2, nullptr, kOptions);
	const bool on = lua_toboolean(L, 3);
	switch (option) {
	case kOptMessage:
		on ? Set(r, sockMessage) : Clear(r, sockMessage);
		return 0;
	case kOptEncrypt:
		if (!on) {
			Clear(r, sockEncrypt);
			return 0;
		}
		if (!Has(r, sockMessage)) {
			LuaReportArgError(L, kName, "(pSocket->eSockFlags & sockMessage) != 0", 1);
			return PushText(L, "message socket required");
		}
		// Already on: the waiting bytes were decrypted when they arrived.
		if (Has(r, sockEncrypt))
			return 0;
		Set(r, sockEncrypt);
		if (const uint64_t whole = (r->nUsed - r->nReadPos) & ~uint64_t(15))
			if (r->decryptCipher.Process(r->pBuffer + r->nReadPos, size_t(whole)))
				Set(r, sockErrDecrypt | sockDisconnected);
		return 0;
	case kOptTimeout:
		r->nTimeout = int32_t(luaL_checkinteger(L, 3));
		return 0;
	case kOptMaxBuffer:
		r->nMaxBuffer = luaL_checkinteger(L, 3);
		return 0;
	case kOptSendBuffer:
	case kOptRecvBuffer: {
		platform::NetSocket* s = r->hSocket;
		const int error = s ? platform::SetSocketBuffer(s, option == kOptSendBuffer, int(luaL_checkinteger(L, 3)))
							: platform::kNetNotSocket;
		if (!error)
			return 0;
		char text[64];
		snprintf(text, sizeof text, "setsockopt(): %d", error);
		return PushText(L, text);
	}
	case kOptConsume:
		if (!on) {
			Clear(r, sockConsume);
			return 0;
		}
		Set(r, sockConsume);
		if (r != g_pDecodingSocket) {
			PlaceHandler(L);
			ProcessSocketReceive(L, r, 0, &GroupOf(r).nReceived, false);
		}
		return 0;
	}
	return 0;
}

int l_sockGetOption(lua_State* L)
{
	SocketRecord* r = CheckSocket(L, "l_sockGetOption");
	if (!r)
		return 1;
	const int option = luaL_checkoption(L, 2, nullptr, kOptions);
	switch (option) {
	case kOptMessage:
		lua_pushboolean(L, Has(r, sockMessage));
		break;
	case kOptEncrypt:
		lua_pushboolean(L, Has(r, sockEncrypt));
		break;
	case kOptTimeout:
		lua_pushinteger(L, r->nTimeout);
		break;
	case kOptMaxBuffer:
		lua_pushinteger(L, r->nMaxBuffer);
		break;
	case kOptSendBuffer:
	case kOptRecvBuffer: {
		platform::NetSocket* s = r->hSocket;
		const int bytes = s ? platform::GetSocketBuffer(s, option == kOptSendBuffer) : -1;
		if (bytes < 0)
			return 0;
		lua_pushinteger(L, bytes);
		break;
	}
	case kOptConsume:
		lua_pushboolean(L, Has(r, sockConsume));
		break;
	}
	return 1;
}

int l_sockIsConnected(lua_State* L)
{
	if (!lua_istable(L, 1)) {
		LuaReportArgError(L, "l_sockIsConnected", "lua_istable(L, 1)", 1);
		lua_pushboolean(L, 0);
		return 1;
	}
	SocketRecord* r = RecordOf(L, 1);
	lua_pushboolean(L, r && r->hSocket);
	return 1;
}

int l_sockIsConnecting(lua_State* L)
{
	if (!lua_istable(L, 1)) {
		LuaReportArgError(L, "l_sockIsConnecting", "lua_istable(L, 1)", 1);
		lua_pushboolean(L, 0);
		return 1;
	}
	SocketRecord* r = RecordOf(L, 1);
	lua_pushboolean(L, r && Has(r, sockConnecting));
	return 1;
}

// A group number folded into 0..63 (negative numbers too).
int GroupIndex(lua_Integer n) { return int(((n % kGroups) + kGroups) % kGroups); }

int l_sockGetGroup(lua_State* L)
{
	SocketRecord* r = CheckSocket(L, "l_sockGetGroup");
	if (!r)
		return 1;
	lua_pushinteger(L, r->nGroup);
	return 1;
}

int l_sockSetGroup(lua_State* L)
{
	SocketRecord* r = CheckSocket(L, "l_sockSetGroup");
	if (!r)
		return 1;
	const int group = GroupIndex(lua_tointeger(L, 2));
	if (Has(r, sockCounted)) {
		SocketGroup& old = GroupOf(r);
		if (old.nMade)
			--old.nMade;
		if (old.nOpen)
			--old.nOpen;
		r->nGroup = group;
		JoinGroup(r);
	}
	r->nGroup = group;
	return 0;
}

int l_sockGroupStats(lua_State* L)
{
	SocketGroup& g = g_groups[GroupIndex(lua_tointeger(L, 1))];
	const lua_Integer d = lua_tointeger(L, 2);
	const uint64_t divisor = d == 0 ? 1 : uint64_t(d);
	const bool reset = lua_toboolean(L, 3); // read before the results cover a missing argument's slot
	lua_pushinteger(L, g.nMade);
	lua_pushinteger(L, g.nOpen);
	lua_pushinteger(L, g.nPeak);
	for (uint64_t value : {g.nReceived, g.nSends, g.nBytesReceived, g.nBytesSent})
		lua_pushinteger(L, lua_Integer(value / divisor));
	if (reset)
		g.nReceived = g.nSends = g.nBytesReceived = g.nBytesSent = 0;
	return 7;
}

int l_sockStructs(lua_State* L)
{
	lua_pushinteger(L, lua_Integer(g_liveSockets.Size()));
	return 1;
}

int l_sockAdvanceDeadline(lua_State* L)
{
	SocketRecord* r = CheckSocket(L, "l_sockAdvanceDeadline");
	if (!r)
		return 1;
	if (!r->hSocket)
		return PushText(L, "disconnected");
	const lua_Integer ms = lua_tointeger(L, 2);
	if (ms < 1)
		return PushText(L, "bad params");
	r->nDeadline = int32_t(uint32_t(Now()) + uint32_t(ms));
	return 0;
}

int l_sockGetHostName(lua_State* L)
{
	std::string name;
	if (!platform::HostName(&name))
		return 0;
	lua_pushlstring(L, name.data(), name.size());
	return 1;
}

int l_sockResolveName(lua_State* L)
{
	if (lua_type(L, 1) != LUA_TSTRING)
		return 0;
	std::vector<platform::NetAddress> addresses;
	if (platform::ResolveHost(lua_tostring(L, 1), "80", true, &addresses) != 0)
		return 0;
	int n = 0;
	std::string text;
	for (const platform::NetAddress& a : addresses)
		if (platform::AddressText(a, &text)) {
			luaL_checkstack(L, 1, nullptr);
			lua_pushlstring(L, text.data(), text.size());
			++n;
		}
	return n;
}

int l_sockStr(lua_State* L)
{
	SocketRecord* r = CheckSocket(L, "l_sockStr");
	if (!r)
		return 1;
	char text[16];
	snprintf(text, sizeof text, "sock %08X", Tag(r));
	return PushText(L, text);
}

int l_hasRfnPrefix(lua_State* L)
{
	size_t n;
	const char* text = lua_type(L, 1) == LUA_TSTRING ? lua_tolstring(L, 1, &n) : nullptr;
	if (!text || n < 4 || memcmp(text, "rfn", 3) != 0)
		return 0;
	lua_pushboolean(L, 1);
	return 1;
}

// --- Keys -------------------------------------------------------------------------

// Both contexts from key and IV, the encrypt one first.
const char* SetKeys(SocketRecord* r, const uint8_t* key, const uint8_t* iv)
{
	if (const char* error = r->encryptCipher.SetKey(key, iv))
		return error;
	return r->decryptCipher.SetKey(key, iv);
}

int l_sockEncryptionKey(lua_State* L)
{
	SocketRecord* r = CheckSocket(L, "l_sockEncryptionKey");
	if (!r)
		return 1;
	size_t n = 0;
	const int keyType = lua_type(L, 2);
	const char* text = keyType == LUA_TSTRING || keyType == LUA_TNUMBER ? lua_tolstring(L, 2, &n) : nullptr;
	if (!text || n == 0)
		return PushText(L, "no key");
	uint8_t key[32], iv[32];
	MOR::MakeKeyFromText(key, text, n);
	if (lua_type(L, 3) == LUA_TSTRING || lua_type(L, 3) == LUA_TNUMBER) {
		size_t ivLength;
		const char* ivText = lua_tolstring(L, 3, &ivLength);
		if (ivLength < 16) {
			platform::SecureZero(key, sizeof key);
			return PushText(L, "bad params");
		}
		memcpy(iv, ivText, 16);
	} else {
		platform::Sha256(text, n, iv);
	}
	const char* error = SetKeys(r, key, iv);
	platform::SecureZero(key, sizeof key);
	platform::SecureZero(iv, sizeof iv);
	return error ? PushText(L, error) : 0;
}

int l_sockGenRSAEncryptedKey(lua_State* L)
{
	SocketRecord* r = CheckSocket(L, "l_sockGenRSAEncryptedKey");
	if (!r)
		return 1;
	RSAKey* rsa = LuaCheckRSAKey(L, 2);
	uint8_t block[kKeyBlock];
	if (!MOR::InitCryptoLibrary() || platform::RandomGenerate(nullptr, block, 48) != 0)
		return PushText(L, "random gen");
	const uint32_t stamp = uint32_t(lua_tointeger(L, 3));
	for (int i = 0; i < 4; ++i)
		block[48 + i] = uint8_t(stamp >> (8 * i));
	struct Wipe {
		uint8_t* p;
		~Wipe() { platform::SecureZero(p, kKeyBlock); }
	} wipe{block};
	if (const char* error = SetKeys(r, block, block + 32))
		return PushText(L, error);
	if (!rsa->m_key)
		return PushText(L, "Not initialized");
	uint8_t out[RSA_SIZE_BLOCK];
	size_t written = 0;
	if (platform::RsaEncrypt(rsa->m_key, block, kKeyBlock, out, &written, sizeof out) != 0)
		return PushText(L, MOR::kCryptoFailed);
	lua_pushnil(L);
	lua_pushlstring(L, reinterpret_cast<const char*>(block), 32);
	lua_pushlstring(L, reinterpret_cast<const char*>(block + 32), 16);
	lua_pushlstring(L, reinterpret_cast<const char*>(out), written);
	return 4;
}

int l_sockSetRSAEncryptedKey(lua_State* L)
{
	static const char* const kName = "l_sockSetRSAEncryptedKey";
	SocketRecord* r = CheckSocket(L, kName);
	if (!r)
		return 1;
	size_t n = 0;
	const uint8_t* data = nullptr;
	if (lua_type(L, 2) == LUA_TSTRING || lua_type(L, 2) == LUA_TNUMBER) {
		data = reinterpret_cast<const uint8_t*>(lua_tolstring(L, 2, &n));
	} else if (const LuaPStr* p = lua_topstr(L, 2)) {
		data = reinterpret_cast<const uint8_t*>(p->m_pData);
		n = size_t(p->m_nLength);
	}
	if (!data || n != RSA_SIZE_BLOCK) {
		LuaReportArgError(L, kName, "uEncryptedData == RSA_SIZE_BLOCK", 1);
		return PushText(L, "invalid enc data size");
	}
	RSAKey* rsa = LuaCheckRSAKey(L, 3);
	if (rsa->IsPublic) {
		LuaReportArgError(L, kName, "pRSAKeyPrivate && !pRSAKeyPrivate->IsPublic()", 1);
		return PushText(L, "private key expected");
	}
	const int32_t first = int32_t(lua_tointeger(L, 4)), last = int32_t(lua_tointeger(L, 5));
	if (!(first < last)) {
		LuaReportArgError(L, kName, "nTimeStampFrom < nTimeStampTo", 1);
		return PushText(L, "invalid timestamp param");
	}
	if (!rsa->m_key)
		return PushText(L, "Not initialized");
	uint8_t block[RSA_SIZE_BLOCK];
	struct Wipe {
		uint8_t* p;
		~Wipe() { platform::SecureZero(p, RSA_SIZE_BLOCK); }
	} wipe{block};
	size_t written = 0;
	if (platform::RsaDecrypt(rsa->m_key, data, n, block, &written, sizeof block) != 0)
		return PushText(L, MOR::kCryptoFailed);
	if (written < kKeyBlock)
		return PushText(L, "invalid dec data size");
	const int32_t stamp = int32_t(uint32_t(block[48]) | uint32_t(block[49]) << 8 | uint32_t(block[50]) << 16 |
								  uint32_t(block[51]) << 24);
	// A block without a timestamp would pass any window: refused.
	if (stamp == 0 || stamp < first || stamp > last)
		return PushText(L, "timestamp");
	const char* error = SetKeys(r, block, block + 32);
	return error ? PushText(L, error) : 0;
}

int l_sockSetErrorHandler(lua_State* L)
{
	if (lua_type(L, lua_upvalueindex(kHandler)) != LUA_TFUNCTION)
		return 0;
	lua_settop(L, 1);
	if (!lua_isfunction(L, 1)) {
		lua_pop(L, 1);
		LuaPushErrorHandler(L);
	}
	lua_pushvalue(L, lua_upvalueindex(kHandler));
	lua_insert(L, 1);
	lua_setupvalue(L, 1, 1);
	return 0;
}

int l_sockProcess(lua_State* L)
{
	if (lua_gettop(L) != 1)
		return PushText(L, "params");
	const lua_Integer timeout = lua_tointeger(L, 1);
	PlaceHandler(L);
	if (!g_port)
		return PushText(L, "winsock not inited");
	// A pass that waits not at all (each tick's) reads the clock only for
	// its periodic pass: its time left is never above zero.
	const int32_t wait = int32_t(std::clamp<lua_Integer>(timeout, 0, INT32_MAX));
	const int32_t end = wait ? int32_t(uint32_t(Now()) + uint32_t(wait)) : 0;
	char error[64];
	struct Depth {
		Depth() { ++g_processDepth; }
		~Depth() { --g_processDepth; }
	} depth;
	ForgetPumpNow();
	for (;;) {
		const int32_t left = wait ? int32_t(uint32_t(end) - uint32_t(Now())) : 0;
		platform::NetCompletion c;
		const bool taken = platform::TakeCompletion(g_port, std::max(0, left), &c);
		if (wait)
			ForgetPumpNow();
		if (!taken) {
			if (PassMayBeDue())
				SocketPeriodicPass(L, Now());
			if (g_connectResults.load(std::memory_order_acquire))
				TakeConnectResults(L);
			return 0;
		}
		if (const char* text = HandleCompletion(L, c, error))
			return PushText(L, text);
	}
}

void SocketTick(lua_State* L, int) { LuaCallGlobal(L, "sockProcess", 0); }
CallbackRegistration<TickCallback> s_tick(TickCallbacks, "luaQDSocket", SocketTick);

} // namespace

bool GrowSocketBuffer(SocketRecord* r)
{
	const size_t size = size_t(r->nBufferSize) * 2;
	auto* bigger = static_cast<uint8_t*>(aligned_alloc(16, size));
	if (!bigger)
		return false;
	memcpy(bigger, r->pBuffer, size_t(r->nUsed));
	FreeHeapBuffer(r);
	r->pBuffer = bigger;
	r->nBufferSize = size;
	return true;
}

void ResetSocketBuffer(SocketRecord* r)
{
	FreeHeapBuffer(r);
	r->nUsed = r->nReadPos = 0;
}

uint32_t ProcessSocketReceive(lua_State* L, SocketRecord* r, size_t n, uint64_t* received, bool compact)
{
	const uint64_t unread = r->nUsed - r->nReadPos;
	if (r->nMaxBuffer < 0 || unread > uint64_t(r->nMaxBuffer)) {
		LogDecodeError(r, "sockErrMaxBuffer top", unread);
		Set(r, sockErrMaxBuffer | sockDisconnected);
		if (compact)
			ResetSocketBuffer(r);
		return sockErrMaxBuffer;
	}
	if (unread == 0)
		return 0;
	// Restored also when a script error unwinds through the decoder.
	struct Decoding {
		SocketRecord* previous = g_pDecodingSocket;
		explicit Decoding(SocketRecord* r) { g_pDecodingSocket = r; }
		~Decoding() { g_pDecodingSocket = previous; }
	};
	uint32_t error;
	{
		Decoding decoding(r);
		error = DecodeSocketMessages(L, r, n, received);
	}
	if (error == 0) {
		if (compact) {
			const uint64_t rest = r->nUsed - r->nReadPos;
			if (rest > kSocketStaticBuffer || r->pBuffer == r->chStaticBuf) {
				memmove(r->pBuffer, r->pBuffer + r->nReadPos, size_t(rest));
			} else {
				memcpy(r->chStaticBuf, r->pBuffer + r->nReadPos, size_t(rest));
				FreeHeapBuffer(r);
			}
			r->nUsed = rest;
			r->nReadPos = 0;
		}
		return 0;
	}
	const char* name = error == sockErrChecksum	 ? "sockErrChecksum"
					   : error == sockErrRPCFormat ? "sockErrRPCFormat"
					   : error == sockErrMaxBuffer ? "sockErrMaxBuffer"
												   : "sockErrDecrypt";
	LogDecodeError(r, name, r->nUsed);
	Set(r, error | sockDisconnected);
	if (compact)
		ResetSocketBuffer(r);
	return error;
}

void RegisterSocketLibrary(lua_State* L)
{
	lua_newtable(L);
	lua_pushvalue(L, -1);
	lua_setglobal(L, "SocketObjs");
	const int objects = lua_gettop(L);
	static const luaL_Reg withUpvalues[] = {
		{"sockProcess", l_sockProcess},
		{"sockSetOption", l_sockSetOption},
		{"sockSetErrorHandler", l_sockSetErrorHandler},
	};
	for (const luaL_Reg& f : withUpvalues) {
		lua_pushvalue(L, objects);
		for (const char* name : {"OnAccept", "OnConnect", "OnDisconnect", "OnReceive"})
			lua_pushstring(L, name);
		lua_getglobal(L, "sockErrorHandler");
		for (int i = 0; i < kSocketNameSlots; ++i)
			lua_pushnil(L);
		lua_pushcclosure(L, f.func, kSocketNameUpvalue - 1 + kSocketNameSlots);
		lua_setglobal(L, f.name);
	}
	lua_pop(L, 1);

	static const luaL_Reg functions[] = {
		{"sockNew", l_sockNew},
		{"sockDelete", l_sockDelete},
		{"sockConnect", l_sockConnect},
		{"sockListen", l_sockListen},
		{"sockDisconnect", l_sockDisconnect},
		{"sockSend", l_sockSend},
		{"sockGetOption", l_sockGetOption},
		{"sockIsConnected", l_sockIsConnected},
		{"sockIsConnecting", l_sockIsConnecting},
		{"sockGetGroup", l_sockGetGroup},
		{"sockSetGroup", l_sockSetGroup},
		{"sockGroupStats", l_sockGroupStats},
		{"sockStructs", l_sockStructs},
		{"sockAdvanceDeadline", l_sockAdvanceDeadline},
		{"sockGetHostName", l_sockGetHostName},
		{"sockResolveName", l_sockResolveName},
		{"sockStr", l_sockStr},
		{"hasRfnPrefix", l_hasRfnPrefix},
		{"sockEncryptionKey", l_sockEncryptionKey},
		{"sockGenRSAEncryptedKey", l_sockGenRSAEncryptedKey},
		{"sockSetRSAEncryptedKey", l_sockSetRSAEncryptedKey},
	};
	for (const luaL_Reg& f : functions)
		lua_register(L, f.name, f.func);

	if (!g_port) {
		g_port = platform::CreateNetPort();
		if (g_port)
			memset(g_groups, 0, sizeof g_groups);
	}
}

bool UseSocketPort(platform::NetPortKind kind)
{
	for (const auto& live : g_liveSockets)
		if (const SocketRecord* r = live.first; r->hSocket || r->nPendingSends != 0 || Has(r, sockConnecting) || !Has(r, sockIdle))
			return false;
	{
		std::lock_guard lock(g_connectLock);
		if (g_connectResults)
			return false;
	}
	platform::NetPort* port = platform::CreateNetPort(kind);
	if (!port)
		return false;
	platform::DestroyNetPort(g_port);
	g_port = port;
	return true;
}

static LuaModuleRegistration s_luaQDSocketRegistration("luaQDSocket", RegisterSocketLibrary);

} // namespace VEX
