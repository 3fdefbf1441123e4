// Script sockets on loopback: rfn round trips (ping, then the peer's pong)
// between a client and an accepted connection in one process, pumped by
// sockProcess(0) as the game's ticks do, plain and encrypted, against a
// plain blocking TCP echo of the same packet bytes on one thread, alone and
// in turns with it; and the idle tick (sockProcess(0) with nothing to do)
// with 1,000 open connections against an empty epoll wait over the same
// sockets. The library's cases run on both kinds of completion port (ring 1:
// the kernel's completion ring; 0: readiness waits).
#include "MOR/core/appRegistry.h"
#include "VEX/script/luaState.h"
#include "VEX/serial/luaQDSocket.h"
#include "lua.hpp"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kBurst = 64;

const char kScript[] = R"(
	function ErrorLog() end
	EventLog = ErrorLog
	BenchSock = {}
	BenchSock.__index = BenchSock
	function BenchSock.New(o)
		o = setmetatable(o or {}, BenchSock)
		o[true] = sockNew()
		SocketObjs[o[true]] = o
		return o
	end
	function BenchSock:OnConnect(err) self.connected = not err end
	function BenchSock:OnAccept(record)
		local c = setmetatable({[true] = record}, BenchSock)
		SocketObjs[record] = c
		self.accepted = (self.accepted or 0) + 1
		self.last = c
		if self.message then sockSetOption(c, 'message', true) end
		return c
	end
	function BenchSock:OnDisconnect() end
	function BenchSock:rfnPing(unit, pos, stance) sockSend(self, 'rfnPong', unit, pos, stance) end
	function BenchSock:rfnPong() self.pongs = self.pongs + 1 end
	function BenchSock:rfnKey() sockSetOption(self, 'encrypt', true) end
	pos = point(1234, -567, 89)
	function pump(cond, limit)
		for i = 1, limit or 1e7 do if cond() then return true end sockProcess(0) end
	end
	function pair(port, encrypt)
		local server = BenchSock.New({message = true})
		sockListen(server, '127.0.0.1', port, 100000)
		local client = BenchSock.New()
		sockSetOption(client, 'message', true)
		sockConnect(client, 0, '127.0.0.1', port)
		pump(function() return client.connected and server.last end)
		local peer = server.last
		peer.pongs, client.pongs = 0, 0
		if encrypt then
			sockEncryptionKey(client, 'bench key') sockEncryptionKey(peer, 'bench key')
			sockSend(client, 'rfnKey') sockSetOption(client, 'encrypt', true)
			pump(function() return sockGetOption(peer, 'encrypt') end)
		end
		return server, client
	end
	-- Measured loops: sends, then the pump as a tick would run it until
	-- the pongs are in, with nothing of their own per pass beyond the test.
	function awaitPongs(client, want)
		for i = 1, 1e7 do
			sockProcess(0)
			if client.pongs == want then return end
		end
		error('no pong')
	end
	function roundTrip(client)
		local want = client.pongs + 1
		sockSend(client, 'rfnPing', 4711, pos, 'crouch')
		awaitPongs(client, want)
	end
	function burst(client, n)
		local want = client.pongs + n
		for i = 1, n do sockSend(client, 'rfnPing', 4711, pos, 'crouch') end
		awaitPongs(client, want)
	end
	function closeAll()
		for record in pairs(SocketObjs) do sockDelete(record) end
		SocketObjs = nil
	end
)";

lua_State* State()
{
	static lua_State* L = [] {
		lua_State* state = VEX::GetMainLuaState() ? VEX::GetMainLuaState() : VEX::CreateLuaState();
		VEX::RegisterLuaModules(state);
		if (luaL_dostring(state, kScript) != LUA_OK)
			abort();
		return state;
	}();
	return L;
}

int FreePort()
{
	const int fd = socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in sin{};
	sin.sin_family = AF_INET;
	sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
	socklen_t size = sizeof sin;
	getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &size);
	close(fd);
	return ntohs(sin.sin_port);
}

void Call(lua_State* L, const char* code)
{
	if (luaL_dostring(L, code) != LUA_OK)
		abort();
	lua_settop(L, 0);
}

// A fresh library table on a new port of the kind asked for, once the
// sockets of another benchmark are freed (by the once-a-second pass).
bool Fresh(lua_State* L, benchmark::State& state, int64_t ring)
{
	VEX::RegisterSocketLibrary(L);
	const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(4);
	for (;;) {
		if (luaL_dostring(L, "return sockStructs() == 0") != LUA_OK)
			abort();
		const bool freed = lua_toboolean(L, -1);
		lua_settop(L, 0);
		if (freed || std::chrono::steady_clock::now() > end)
			break;
		Call(L, "sockProcess(10)");
	}
	if (!VEX::UseSocketPort(ring ? platform::NetPortKind::Ring : platform::NetPortKind::Readiness)) {
		state.SkipWithError(ring ? "no completion ring here" : "sockets still open");
		return false;
	}
	return true;
}

// The bytes of the ping's packet: length, payload, checksum.
size_t PingPacketSize()
{
	lua_State* L = State();
	if (luaL_dostring(L, "return #Serialize('rfnPing', 4711, pos, 'crouch')") != LUA_OK)
		abort();
	const size_t payload = size_t(lua_tointeger(L, -1));
	lua_settop(L, 0);
	return 1 + payload + (payload <= 16 ? 1 : 2);
}

void ReportLatency(benchmark::State& state, std::vector<double>& samples)
{
	if (samples.empty())
		return;
	std::sort(samples.begin(), samples.end());
	state.counters["p50_us"] = samples[samples.size() / 2];
	state.counters["p99_us"] = samples[samples.size() * 99 / 100];
	state.SetItemsProcessed(int64_t(state.iterations()));
}

// A connected client and its accepted peer, as the global benchClient, on a
// fresh library table of the port kind the benchmark's second argument asks
// for; the first argument turns encryption on.
bool StartPair(lua_State* L, benchmark::State& state)
{
	if (!Fresh(L, state, state.range(1)))
		return false;
	lua_getglobal(L, "pair");
	lua_pushinteger(L, FreePort());
	lua_pushboolean(L, state.range(0) != 0);
	lua_call(L, 2, 2);
	lua_setglobal(L, "benchClient");
	lua_pop(L, 1);
	return true;
}

// One rfn round trip of benchClient through the script's roundTrip, held at
// the registry reference given.
void RfnRoundTrip(lua_State* L, int roundTrip)
{
	lua_rawgeti(L, LUA_REGISTRYINDEX, roundTrip);
	lua_getglobal(L, "benchClient");
	lua_call(L, 1, 0);
}

double MicrosecondsSince(std::chrono::steady_clock::time_point start)
{
	return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

void BM_SocketRfnRoundTrip(benchmark::State& state)
{
	lua_State* L = State();
	if (!StartPair(L, state))
		return;
	lua_getglobal(L, "roundTrip");
	const int roundTrip = luaL_ref(L, LUA_REGISTRYINDEX);
	std::vector<double> samples;
	samples.reserve(1 << 16);
	for (auto _ : state) {
		const auto start = std::chrono::steady_clock::now();
		RfnRoundTrip(L, roundTrip);
		samples.push_back(MicrosecondsSince(start));
	}
	luaL_unref(L, LUA_REGISTRYINDEX, roundTrip);
	Call(L, "benchClient = nil closeAll()");
	ReportLatency(state, samples);
}
BENCHMARK(BM_SocketRfnRoundTrip)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"encrypt", "ring"});

// Throughput: 64 pings sent at once, then pumped until their 64 pongs are in.
void BM_SocketRfnBurst(benchmark::State& state)
{
	lua_State* L = State();
	if (!StartPair(L, state))
		return;
	lua_getglobal(L, "burst");
	const int burst = luaL_ref(L, LUA_REGISTRYINDEX);
	for (auto _ : state) {
		lua_rawgeti(L, LUA_REGISTRYINDEX, burst);
		lua_getglobal(L, "benchClient");
		lua_pushinteger(L, kBurst);
		lua_call(L, 2, 0);
	}
	luaL_unref(L, LUA_REGISTRYINDEX, burst);
	Call(L, "benchClient = nil closeAll()");
	state.SetItemsProcessed(int64_t(state.iterations()) * kBurst);
}
BENCHMARK(BM_SocketRfnBurst)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"encrypt", "ring"});

// Two connected blocking sockets with no delay: client, server.
struct EchoPair {
	int listener, client, server;
	EchoPair()
	{
		listener = socket(AF_INET, SOCK_STREAM, 0);
		sockaddr_in sin{};
		sin.sin_family = AF_INET;
		sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		bind(listener, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
		socklen_t size = sizeof sin;
		getsockname(listener, reinterpret_cast<sockaddr*>(&sin), &size);
		listen(listener, 1);
		client = socket(AF_INET, SOCK_STREAM, 0);
		connect(client, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
		server = accept(listener, nullptr, nullptr);
		const int on = 1;
		setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
		setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
	}
	~EchoPair()
	{
		close(client);
		close(server);
		close(listener);
	}
};

void ReadAll(int fd, char* buffer, size_t n)
{
	for (size_t got = 0; got < n;) {
		const ssize_t r = recv(fd, buffer + got, n - got, 0);
		if (r <= 0)
			abort();
		got += size_t(r);
	}
}

// The same bytes: 64 packets sent one by one, read by the server, echoed
// one by one, read back.
void BM_SocketRfnBurst_BlockingEcho(benchmark::State& state)
{
	EchoPair echo;
	const size_t packet = PingPacketSize();
	std::vector<char> out(packet * kBurst, 7), in(packet * kBurst);
	for (auto _ : state) {
		for (int i = 0; i < kBurst; ++i)
			send(echo.client, out.data() + i * packet, packet, 0);
		ReadAll(echo.server, in.data(), in.size());
		for (int i = 0; i < kBurst; ++i)
			send(echo.server, in.data() + i * packet, packet, 0);
		ReadAll(echo.client, in.data(), in.size());
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * kBurst);
}
BENCHMARK(BM_SocketRfnBurst_BlockingEcho);

// The same packets (the ping, then the same bytes as its pong) written and
// read back with blocking calls between two connected sockets on one thread.
void EchoRoundTrip(const EchoPair& echo, char* out, char* in, size_t packet)
{
	send(echo.client, out, packet, 0);
	ReadAll(echo.server, in, packet);
	send(echo.server, in, packet, 0);
	ReadAll(echo.client, in, packet);
}

void BM_SocketRfnRoundTrip_BlockingEcho(benchmark::State& state)
{
	EchoPair echo;
	const size_t packet = PingPacketSize();
	std::vector<char> out(packet, 7), in(packet);
	std::vector<double> samples;
	samples.reserve(1 << 16);
	for (auto _ : state) {
		const auto start = std::chrono::steady_clock::now();
		EchoRoundTrip(echo, out.data(), in.data(), packet);
		samples.push_back(MicrosecondsSince(start));
	}
	ReportLatency(state, samples);
}
BENCHMARK(BM_SocketRfnRoundTrip_BlockingEcho);

// The round trip and the echo in turns of 256 within one process, so that
// both meet the machine in the same state: the two rows above run one after
// the other, and a machine whose speed changes over seconds moves their
// ratio. A turn is long enough that what each evicts of the other's cache
// costs little. Reports both times and echo / ours.
void BM_SocketRfnRoundTrip_InTurnsWithEcho(benchmark::State& state)
{
	constexpr int kTurn = 256;
	lua_State* L = State();
	if (!StartPair(L, state))
		return;
	lua_getglobal(L, "roundTrip");
	const int roundTrip = luaL_ref(L, LUA_REGISTRYINDEX);
	EchoPair echo;
	const size_t packet = PingPacketSize();
	std::vector<char> out(packet, 7), in(packet);
	double ours = 0, peer = 0;
	for (auto _ : state) {
		auto start = std::chrono::steady_clock::now();
		for (int i = 0; i < kTurn; ++i)
			RfnRoundTrip(L, roundTrip);
		ours += MicrosecondsSince(start);
		start = std::chrono::steady_clock::now();
		for (int i = 0; i < kTurn; ++i)
			EchoRoundTrip(echo, out.data(), in.data(), packet);
		peer += MicrosecondsSince(start);
	}
	luaL_unref(L, LUA_REGISTRYINDEX, roundTrip);
	Call(L, "benchClient = nil closeAll()");
	const double roundTrips = double(kTurn) * double(state.iterations());
	state.counters["ours_us"] = ours / roundTrips;
	state.counters["echo_us"] = peer / roundTrips;
	state.counters["echo_over_ours"] = peer / ours;
}
BENCHMARK(BM_SocketRfnRoundTrip_InTurnsWithEcho)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"encrypt", "ring"});

// 1,000 accepted connections, each with a receive posted, and their peers.
struct IdleConnections {
	std::vector<int> peers;
	explicit IdleConnections(lua_State* L, int count)
	{
		rlimit limit;
		getrlimit(RLIMIT_NOFILE, &limit);
		limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, std::min<rlim_t>(limit.rlim_max, 4 * rlim_t(count) + 256));
		setrlimit(RLIMIT_NOFILE, &limit);
		const int port = FreePort();
		lua_pushinteger(L, port);
		lua_setglobal(L, "benchPort");
		Call(L, "benchServer = BenchSock.New() sockListen(benchServer, '127.0.0.1', benchPort, 100000)");
		sockaddr_in sin{};
		sin.sin_family = AF_INET;
		sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		sin.sin_port = htons(uint16_t(port));
		for (int i = 0; i < count; ++i) {
			const int fd = socket(AF_INET, SOCK_STREAM, 0);
			if (connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0)
				abort();
			peers.push_back(fd);
		}
		lua_pushinteger(L, count);
		lua_setglobal(L, "benchCount");
		Call(L, "pump(function() return benchServer.accepted == benchCount end)");
	}
	~IdleConnections()
	{
		for (int fd : peers)
			close(fd);
	}
};

void BM_SocketIdleTick(benchmark::State& state)
{
	lua_State* L = State();
	if (!Fresh(L, state, state.range(1)))
		return;
	IdleConnections connections(L, int(state.range(0)));
	lua_getglobal(L, "sockProcess");
	const int process = luaL_ref(L, LUA_REGISTRYINDEX);
	for (auto _ : state) {
		lua_rawgeti(L, LUA_REGISTRYINDEX, process);
		lua_pushinteger(L, 0);
		lua_call(L, 1, 0);
	}
	luaL_unref(L, LUA_REGISTRYINDEX, process);
	Call(L, "benchServer, benchPort, benchCount = nil closeAll()");
}
BENCHMARK(BM_SocketIdleTick)->ArgsProduct({{1000}, {0, 1}})->ArgNames({"connections", "ring"});

void BM_SocketIdleTick_EpollWait(benchmark::State& state)
{
	std::vector<int> fds;
	const int epoll = epoll_create1(0);
	for (int64_t i = 0; i < state.range(0); ++i) {
		int pair[2];
		socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
		epoll_event event{};
		event.events = EPOLLIN | EPOLLET;
		epoll_ctl(epoll, EPOLL_CTL_ADD, pair[0], &event);
		fds.push_back(pair[0]);
		fds.push_back(pair[1]);
	}
	epoll_event events[64];
	for (auto _ : state)
		benchmark::DoNotOptimize(epoll_wait(epoll, events, 64, 0));
	for (int fd : fds)
		close(fd);
	close(epoll);
}
BENCHMARK(BM_SocketIdleTick_EpollWait)->Arg(1000)->ArgName("connections");

} // namespace
