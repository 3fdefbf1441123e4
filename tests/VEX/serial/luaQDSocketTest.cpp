// Script sockets on 127.0.0.1: the script functions, and listeners and
// clients in one process driven by sockProcess, which waits on the port
// for events. Every case runs on both kinds of completion port.
#include "VEX/serial/luaQDSocket.h"

#include "MOR/core/appRegistry.h"
#include "MOR/net/crCrypto.h"
#include "platform/crypto.h"
#include "testSupport.h"
#include "tests/VEX/script/scriptLibTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <mbedtls/pk.h>
#include <mbedtls/rsa.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xxhash.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

// The socket class of the tests: records what the library calls.
const char kPrelude[] = R"(
	logs = {}
	function ErrorLog(text) logs[#logs + 1] = text end
	EventLog = ErrorLog
	function logged(text)
		for _, line in ipairs(logs) do if line:find(text, 1, true) then return true end end
	end
	Sock = {}
	Sock.__index = Sock
	function NewSock(o)
		o = setmetatable(o or {}, Sock)
		o[true] = sockNew()
		SocketObjs[o[true]] = o
		return o
	end
	function Sock:OnConnect(err, host, port) self.connected = {err or false, host, port} end
	function Sock:OnDisconnect(reason) self.disconnected = reason or 'none' end
	function Sock:OnAccept(record, host, port)
		if self.refuse then self.refuse = self.refuse - 1 if self.refuse == 0 then self.refuse = nil end return end
		local c = setmetatable({[true] = record, server = self}, Sock)
		SocketObjs[record] = c
		self.accepted = self.accepted or {}
		self.accepted[#self.accepted + 1] = c
		self.acceptArgs = {type(record), host, port}
		if self.setup then self.setup(c) end
		return c
	end
	function Sock:OnReceive(bytes) self.raw = (self.raw or '') .. bytes end
	function Sock:rfnPing(n) sockSend(self, 'rfnPong', n) end
	function Sock:rfnPong(n)
		self.pongs = (self.pongs or 0) + 1
		if n < (self.rounds or 0) then sockSend(self, 'rfnPing', n + 1) end
	end
	function Sock:rfnNote(text) self.notes = (self.notes or '') .. text end
	function closeAll()
		for record, obj in pairs(SocketObjs) do sockDelete(record) end
	end
)";

// A port nobody listens on now.
int FreePort()
{
	// The port is left at zero, so bind lets the system choose an unused one and getsockname tells
	// which. Closing the descriptor gives it back, so the number serves both for a listener and as
	// a port where a connection is refused.
	const int fd = socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in sin{};
	sin.sin_family = AF_INET;
	sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
	socklen_t size = sizeof sin;
	getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &size);
	close(fd);
	// The address holds the port in network byte order, while the scripts expect the plain number.
	return ntohs(sin.sin_port);
}

// Runs each case on a Lua state that outlives it, so SetUp and TearDown must leave no socket and
// no global behind. Pump carries the tests forward: no callback of a socket runs by itself, only
// from within sockProcess.
class Sockets : public test::ScriptLibTest, public ::testing::WithParamInterface<platform::NetPortKind> {
protected:
	void SetUp() override
	{
		if (GetParam() == platform::NetPortKind::Ring) {
			// Created only to learn whether this system allows it and destroyed at once. The port
			// that the sockets use is chosen further down by UseSocketPort.
			platform::NetPort* ring = platform::CreateNetPort(platform::NetPortKind::Ring);
			if (!ring)
				GTEST_SKIP() << "this system refuses a completion ring";
			platform::DestroyNetPort(ring);
		}
		// The library's message handler forwards to its first upvalue, which
		// sockSetErrorHandler sets.
		ASSERT_EQ(test::RunIn(L, "local target function sockErrorHandler(e) if target then return target(e) end "
								 "return e end"),
				  "");
		VEX::RegisterLuaModules(L);
		// The kind can be changed only while no socket is open, so a case that leaks one is
		// noticed here by the next.
		ASSERT_TRUE(VEX::UseSocketPort(GetParam())) << "a socket of an earlier case is still open";
		ASSERT_EQ(test::RunIn(L, kPrelude), "");
		// The number of socket records before the case makes its own; TearDown waits until the
		// count has come back to it.
		m_base = Structs();
		lua_pushinteger(L, FreePort());
		lua_setglobal(L, "port");
	}
	void TearDown() override
	{
		// TearDown runs after a skip as well, but SetUp then returned before the prelude defined
		// closeAll and before the base count was taken.
		if (IsSkipped())
			return;
		// Everything the test made is freed by the periodic pass.
		EXPECT_EQ(test::RunIn(L, "closeAll()"), "");
		// sockDelete does not free a record at once, so the count falls only while sockProcess
		// keeps running.
		Pump(("sockStructs() == " + std::to_string(m_base)).c_str());
		EXPECT_EQ(test::RunIn(L, "logs, ErrorLog, EventLog, logged, Sock, NewSock, closeAll, port, sockErrorHandler = nil "
								 "server, client, pub, priv, base, made0, open0 = nil collectgarbage()"),
				  "");
	}

	lua_Integer Structs()
	{
		// An unprotected call, which is enough for a function that takes no arguments and returns
		// a count. The stack is left as it was.
		lua_getglobal(L, "sockStructs");
		lua_call(L, 0, 1);
		const lua_Integer n = lua_tointeger(L, -1);
		lua_pop(L, 1);
		return n;
	}

	// Runs sockProcess until the condition (a script expression) holds.
	void Pump(const char* condition, int timeoutMs = 5000)
	{
		// The condition is compiled as a chunk of its own, so it sees globals but not the locals
		// of an earlier script. This is why the tests keep what they wait for in globals such as
		// client and server.
		const std::string check = std::string("return ") + condition;
		// A steady clock, so a change of the system time cannot shorten or stretch the limit.
		const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
		for (;;) {
			const int top = lua_gettop(L);
			// Checked before the first sockProcess, so a condition that already holds returns
			// without handling more events. An ASSERT in here ends only Pump: the test goes on
			// with its next statement, whose checks then fail too.
			ASSERT_EQ(luaL_dostring(L, check.c_str()), LUA_OK) << lua_tostring(L, -1);
			const bool done = lua_toboolean(L, -1);
			lua_settop(L, top);
			if (done)
				return;
			ASSERT_LT(std::chrono::steady_clock::now(), end) << "waiting for " << condition;
			// A short wait per turn, so the condition is looked at again soon even when no event
			// arrives. The nil result is part of the check, since sockProcess returns a text when
			// it has an error to tell.
			ASSERT_EQ(test::RunIn(L, "check(sockProcess(10) == nil)"), "");
		}
	}

	lua_Integer m_base = 0;
};

TEST_P(Sockets, FunctionsCheckTheirArguments)
{
	// The cases run in order and share the global s, made by the fifth, so its options carry over
	// from one to the next. The long host fails because 2040 + 6 + 2 is 2048, which the logged
	// condition no longer admits. Group numbers keep their low six bits: 70 becomes 6 and -1
	// becomes 63. The option value 0 switches 'message' on, since in Lua only nil and false are
	// false.
	RunCases({
		{"check(sockConnect(5) == 'not a socket')", "l_sockConnect: lua_istable(L, 1)"},
		{"check(sockIsConnected(5) == false)", "l_sockIsConnected: lua_istable(L, 1)"},
		{"check(sockSend({}, 'x') == 'no socket')", ""},
		{"check(sockProcess() == 'params' and sockProcess(1, 2) == 'params')", ""},
		{"s = NewSock() check(sockConnect(s, 0, ('h'):rep(2040), '123456') == 'bad params')",
		 "l_sockConnect: strlen(host) + port_len + 2 < sizeof(pSocket->chStaticBuf)"},
		{"check(sockConnect(s, 0, {}, 80) == 'bad params')", "l_sockConnect: host && port"},
		{"check(sockListen(s, '*', 0) == 'bad params')", "l_sockListen: host && port"},
		{"check(sockListen(s, 'no.such.address', 80) == 'bad params')", "l_sockListen: host && port"},
		{"check(sockSetOption(s, 'encrypt', true) == 'message socket required')",
		 "l_sockSetOption: (pSocket->eSockFlags & sockMessage) != 0"},
		{"sockSetOption(s, 'message', 0) check(sockGetOption(s, 'message') == true)\n"
		 "check(sockSetOption(s, 'encrypt', true) == nil and sockGetOption(s, 'encrypt'))\n"
		 "sockSetOption(s, 'message', false) check(sockGetOption(s, 'message') == false)",
		 ""},
		{"check(sockGetOption(s, 'timeout') == 30000 and sockGetOption(s, 'maxbuffer') == 2048)\n"
		 "check(sockGetOption(s, 'consume') == true)\n"
		 "sockSetOption(s, 'timeout', 200) check(sockGetOption(s, 'timeout') == 200)",
		 ""},
		{"sockSetGroup(s, 70) check(sockGetGroup(s) == 6) sockSetGroup(s, -1) check(sockGetGroup(s) == 63)", ""},
		// The record is the object's own field true: not one under false,
		// nor one found through __index, nor a value of another type.
		{"check(sockStr(setmetatable({}, {__index = s})) == 'no socket')\n"
		 "check(sockStr({[false] = s[true]}) == 'no socket' and sockStr({[true] = 5}) == 'no socket')\n"
		 "t = {[false] = 0} for i = 1, 40 do t['k' .. i] = i end t[true] = s[true] check(sockStr(t) == sockStr(s))",
		 ""},
		{"check(select('#', sockGroupStats(3, 1000, true)) == 7)", ""},
		{"check(select('#', hasRfnPrefix('rfn')) == 0 and hasRfnPrefix('rfnX') == true)\n"
		 "check(select('#', hasRfnPrefix(5)) == 0)",
		 ""},
		{"check(sockStr(s):match('^sock %x%x%x%x%x%x%x%x$') and sockStr(s) == sockStr(s):upper():gsub('SOCK', 'sock'))",
		 ""},
		{"check(sockSend(s, 'x') == 'disconnected' and sockDisconnect(s) == 'disconnected')\n"
		 "check(sockAdvanceDeadline(s, 5) == 'disconnected')",
		 ""},
		{"check(sockEncryptionKey(s) == 'no key' and sockEncryptionKey(s, '') == 'no key')\n"
		 "check(sockEncryptionKey(s, 'key', 'short') == 'bad params')\n"
		 "check(sockEncryptionKey(s, 'key') == nil and sockEncryptionKey(s, 'key', ('v'):rep(16)) == nil)",
		 ""},
		{"check(select('#', sockResolveName({})) == 0 and sockResolveName('127.0.0.1') == '127.0.0.1')", ""},
		{"check(type(sockGetHostName()) == 'string')", ""},
	});
	// These mistakes raise a Lua error, while the cases above return a text and let the script go
	// on.
	ExpectRaises({
		{"sockSetOption(s, 'colour', 1)", "(invalid option 'colour')"},
		{"sockSetOption(s, 'timeout', 'long')", "(number expected, got string)"},
		{"sockGenRSAEncryptedKey(s, 'key', 0)", "RSAKey expected, got string)"},
	});
}

// A fresh RSA key pair as PEM texts: public, private.
std::pair<std::string, std::string> MakeKeyPair()
{
	// Comes first because the key generation below draws its random numbers through the platform's
	// generator.
	EXPECT_TRUE(MOR::InitCryptoLibrary());
	mbedtls_pk_context pk;
	mbedtls_pk_init(&pk);
	// The setup gives pk its RSA context; mbedtls_pk_rsa has nothing to return before it.
	EXPECT_EQ(mbedtls_pk_setup(&pk, mbedtls_pk_info_from_type(MBEDTLS_PK_RSA)), 0);
	// 2048 bits make a block of 256 bytes, the size that the key exchange test expects for the
	// encrypted key.
	EXPECT_EQ(mbedtls_rsa_gen_key(mbedtls_pk_rsa(pk), platform::RandomGenerate, nullptr, 2048, 65537), 0);
	unsigned char publicPem[4096], privatePem[8192];
	EXPECT_EQ(mbedtls_pk_write_pubkey_pem(&pk, publicPem, sizeof publicPem), 0);
	EXPECT_EQ(mbedtls_pk_write_key_pem(&pk, privatePem, sizeof privatePem), 0);
	mbedtls_pk_free(&pk);
	// Both PEM texts end with a zero byte, so the strings take just the text and not the whole
	// buffers. They are copies, independent of the freed context.
	return {reinterpret_cast<char*>(publicPem), reinterpret_cast<char*>(privatePem)};
}

TEST_P(Sockets, MessagesFlowBetweenAListenerAndAClient)
{
	// Connecting again to the same address is accepted while the first attempt runs, even with the
	// port as a string; another port is refused. Disconnecting a socket that is still connecting
	// has no effect on the attempt, as the following Pump shows.
	ASSERT_EQ(test::RunIn(L, "base = sockStructs()\n"
							 "server = NewSock() client = NewSock()\n"
							 "check(sockStructs() == base + 2)\n"
							 "sockSetOption(server, 'message', true) sockSetOption(client, 'message', true)\n"
							 "check(sockListen(server, '127.0.0.1', port) == nil)\n"
							 "check(sockListen(NewSock(), '*', port) == 'address in use')\n"
							 "check(sockConnect(client, 0, '127.0.0.1', port) == nil)\n"
							 "check(sockIsConnecting(client))\n"
							 "check(sockConnect(client, 0, '127.0.0.1', tostring(port)) == nil)\n"
							 "check(sockConnect(client, 0, '127.0.0.1', port + 1) == 'already connecting')\n"
							 "check(sockDisconnect(client) == 'disconnected')"),
			  "");
	Pump("client.connected and server.accepted");
	// The five records above the base are the listener, the client, the socket whose listen
	// failed, and the two named in the script. The statistics of group 5 are read with the reset
	// flag before the client joins, so the later numbers count from here.
	ASSERT_EQ(test::RunIn(L, "check(client.connected[1] == false and client.connected[2] == '127.0.0.1')\n"
							 "check(client.connected[3] == port and sockIsConnected(client))\n"
							 "local kind, host, peerPort = table.unpack(server.acceptArgs)\n"
							 "check(kind == 'userdata' and host == '127.0.0.1' and peerPort > 0)\n"
							 "check(sockStructs() == base + 5)\n" // the accepted record and the next prepared one
							 "made0, open0 = sockGroupStats(5, 1, true)\n"
							 "sockSetGroup(client, 5)\n"
							 // A failing method reaches the handler set by script; the
							 // messages after it are still dispatched.
							 "errors = {} sockSetErrorHandler(function(e) errors[#errors + 1] = e return e end)\n"
							 "function Sock:rfnFail() raise('failed on purpose') end\n"
							 "check(sockSend(client, 'rfnFail') == nil)\n"
							 "client.rounds = 20 check(sockSend(client, 'rfnPing', 1) == nil)\n"
							 "check(sockSend(client, 'ping') == 'bad method name')"),
			  "");
	// Each pong below 20 sends the next ping, so the twentieth pong proves twenty round trips in
	// order, all of them after the method that failed.
	Pump("client.pongs == 20");
	// The client made 21 sends, rfnFail and twenty pings, and received twenty pongs. The call with
	// the reset flag returns the counts and then clears them, so the next call finds 0 received.
	// In raw mode the strings and the number go out as text and the table between them adds
	// nothing, which gives 'ab5'.
	ASSERT_EQ(test::RunIn(L, "check(#errors == 1 and errors[1]:find('failed on purpose'))\n"
							 "sockSetErrorHandler() errors, Sock.rfnFail = nil\n"
							 "local made, open, peak, received, sends = sockGroupStats(5, 1, true)\n"
							 "check(made == made0 + 1 and open == open0 + 1 and peak >= open and received == 20 and sends == 21)\n"
							 "check(select(4, sockGroupStats(5)) == 0)\n"
							 // Raw mode: the bytes reach OnReceive as they are.
							 "sockSetOption(client, 'message', false) sockSetOption(server.accepted[1], 'message', false)\n"
							 "check(sockSend(client, 'ab', {}, 5) == nil)"),
			  "");
	Pump("server.accepted[1].raw == 'ab5'");

	// A close by one side is a peer close for the other.
	ASSERT_EQ(test::RunIn(L, "check(sockDisconnect(client) == nil and client.disconnected == 'none')\n"
							 "check(not sockIsConnected(client))"),
			  "");
	// The other side learns of the close only through its port, so this has to be pumped, while
	// the closing side had its OnDisconnect within the call.
	Pump("server.accepted[1].disconnected");
	EXPECT_EQ(test::RunIn(L, "check(server.accepted[1].disconnected == 'none')\n"
							 // A deleted record, once freed, is no socket any more.
							 "stale = {[true] = client[true]} sockDelete(client[true])"),
			  "");
	// One less than the five before: the client's record is gone, the others remain. The table
	// stale still holds the old record under true, and must no longer pass for a socket.
	Pump("sockStructs() == base + 4");
	EXPECT_EQ(test::RunIn(L, "check(sockStr(stale) == 'no socket') stale = nil"), "");
}

TEST_P(Sockets, AMethodThatDeletesItsSocketAndPumpsLeavesTheRecordToItsCaller)
{
	// Both ends use message mode; the accepted socket answers to the same class, so the methods
	// defined below serve either side.
	ASSERT_EQ(test::RunIn(L, "server = NewSock() client = NewSock()\n"
							 "sockSetOption(server, 'message', true) sockSetOption(client, 'message', true)\n"
							 "check(sockListen(server, '127.0.0.1', port) == nil)\n"
							 "check(sockConnect(client, 0, '127.0.0.1', port) == nil)"),
			  "");
	Pump("client.connected and server.accepted");
	// The accepted socket holds both packets undecoded until they are in (a
	// port may complete a receive per packet), then a method that the pump
	// dispatches on the client decodes them. The pump inside the first
	// spans a change of second, so a periodic pass runs there; the packet
	// after it is still decoded.
	ASSERT_EQ(test::RunIn(L, "accepted = server.accepted[1] client.peer = accepted\n"
							 "sockSetGroup(accepted, 11) sockSetGroup(client, 12)\n"
							 "sockGroupStats(11, 1, true) sockGroupStats(12, 1, true)\n"
							 "sockSetOption(accepted, 'consume', false)\n"
							 "function Sock:rfnQuit() sockDelete(self[true]) sockProcess(1100) self.quit = true end\n"
							 "function Sock:rfnGo() sockSetOption(self.peer, 'consume', true) end\n"
							 "check(sockSend(client, 'rfnQuit') == nil and sockSend(client, 'rfnNote', 'after') == nil)"),
			  "");
	// Waits until the client has made two sends and the accepted side's received count matches
	// what the client sent. Only then are both packets surely waiting together behind the
	// switched-off 'consume'.
	Pump("select(5, sockGroupStats(12)) == 2 and select(6, sockGroupStats(11)) == select(7, sockGroupStats(12))");
	// Reading the counts without the reset flag keeps them.
	ASSERT_EQ(test::RunIn(L, "check(select(5, sockGroupStats(12)) == 2 and not accepted.notes)\n"
							 "check(sockSend(accepted, 'rfnGo') == nil)"),
			  "");
	// While rfnQuit runs its own sockProcess, the outer one has not returned, so Pump sees quit
	// only after the outer call has gone on to the second packet. That is why notes can be checked
	// right away.
	Pump("accepted.quit");
	EXPECT_EQ(test::RunIn(L, "check(accepted.notes == 'after') Sock.rfnQuit, Sock.rfnGo, accepted = nil"), "");
}

TEST_P(Sockets, KeysExchangedUnderRSAEncryptRoundTrips)
{
	// The keys reach the scripts as PEM texts in globals, and the script then replaces each by the
	// key object that RSACreate returns as its second result.
	const auto [publicPem, privatePem] = MakeKeyPair();
	lua_pushstring(L, publicPem.c_str());
	lua_setglobal(L, "pub");
	lua_pushstring(L, privatePem.c_str());
	lua_setglobal(L, "priv");
	ASSERT_EQ(test::RunIn(L, "pub, priv = select(2, RSACreate(pub)), select(2, RSACreate(priv))\n"
							 "server = NewSock() client = NewSock()\n"
							 "sockSetOption(server, 'message', true) sockSetOption(client, 'message', true)\n"
							 "function Sock:rfnKey(block, stamp)\n"
							 "  self.keyResult = sockSetRSAEncryptedKey(self, block, priv, stamp - 10, stamp + 10)\n"
							 "  sockSetOption(self, 'encrypt', true)\n"
							 "end\n"
							 "check(sockListen(server, '127.0.0.1', port) == nil)\n"
							 "check(sockConnect(client, 0, '127.0.0.1', port) == nil)"),
			  "");
	Pump("client.connected and server.accepted");
	// The stamp inside the block must lie in the given range: 1000 is outside 0 to 999, and 0 is
	// refused even within -5 to 5. In the last case rfnKey accepts 4701 to 4721 for the stamp
	// 4711. The client sends the key's packet before it turns encryption on, because the other
	// side can decrypt only after reading it.
	RunCases({
		{"local e = select(4, sockGenRSAEncryptedKey(client, pub, 1000))\n"
		 "check(sockSetRSAEncryptedKey(client, e:sub(2), priv, 1, 2) == 'invalid enc data size')",
		 "l_sockSetRSAEncryptedKey: uEncryptedData == RSA_SIZE_BLOCK"},
		{"local e = select(4, sockGenRSAEncryptedKey(client, pub, 1000))\n"
		 "check(sockSetRSAEncryptedKey(client, e, pub, 1, 2) == 'private key expected')",
		 "l_sockSetRSAEncryptedKey: pRSAKeyPrivate && !pRSAKeyPrivate->IsPublic()"},
		{"local e = select(4, sockGenRSAEncryptedKey(client, pub, 1000))\n"
		 "check(sockSetRSAEncryptedKey(client, e, priv, 5, 5) == 'invalid timestamp param')",
		 "l_sockSetRSAEncryptedKey: nTimeStampFrom < nTimeStampTo"},
		{"local e = select(4, sockGenRSAEncryptedKey(client, pub, 1000))\n"
		 "check(sockSetRSAEncryptedKey(client, e, priv, 0, 999) == 'timestamp')\n"
		 "e = select(4, sockGenRSAEncryptedKey(client, pub, 0))\n"
		 "check(sockSetRSAEncryptedKey(client, e, priv, -5, 5) == 'timestamp')",
		 ""},
		{"local err, key, iv, e = sockGenRSAEncryptedKey(client, pub, 4711)\n"
		 "check(err == nil and #key == 32 and #iv == 16 and #e == 256)\n"
		 "check(sockSend(client, 'rfnKey', e, 4711) == nil)\n"
		 "check(sockSetOption(client, 'encrypt', true) == nil)\n"
		 "client.rounds = 1000 check(sockSend(client, 'rfnPing', 1) == nil)",
		 ""},
	});
	// A thousand round trips, with a longer limit than usual. One lost or repeated cipher step in
	// either direction would spoil the packets after it.
	Pump("client.pongs == 1000", 20000);
	EXPECT_EQ(test::RunIn(L, "check(server.accepted[1].keyResult == nil and not client.disconnected)"), "");
}

// Turning encryption on decrypts the bytes already waiting; turning it on
// again must leave them alone, or they would be decrypted twice.
TEST_P(Sockets, EncryptionTurnedOnTwiceDecryptsTheWaitingBytesOnce)
{
	// The listener's setup runs inside OnAccept, before the accepted socket has received anything,
	// so 'consume' is off from its first byte and no packet slips through before the test is
	// ready.
	ASSERT_EQ(test::RunIn(L, "server = NewSock() client = NewSock()\n"
							 "sockSetOption(server, 'message', true) sockSetOption(client, 'message', true)\n"
							 "server.setup = function(c)\n"
							 "  sockSetOption(c, 'message', true) sockSetOption(c, 'consume', false)\n"
							 "  sockEncryptionKey(c, 'test key')\n"
							 "end\n"
							 "function Sock:rfnKey() sockSetOption(self, 'encrypt', true) sockSetOption(self, 'encrypt', true) end\n"
							 "check(sockListen(server, '127.0.0.1', port) == nil)\n"
							 "check(sockConnect(client, 0, '127.0.0.1', port) == nil)"),
			  "");
	Pump("client.connected and server.accepted");
	// The accepted end holds what arrives until it consumes again, so the
	// pings wait behind the key's packet when its handler runs.
	ASSERT_EQ(test::RunIn(L, "check(sockEncryptionKey(client, 'test key') == nil and sockSend(client, 'rfnKey') == nil)\n"
							 "check(sockSetOption(client, 'encrypt', true) == nil)\n"
							 "for i = 1, 8 do check(sockSend(client, 'rfnPing', i) == nil) end\n"
							 "for i = 1, 20 do sockProcess(5) end\n"
							 "check(sockSetOption(server.accepted[1], 'consume', true) == nil)"),
			  "");
	// Also ends on a disconnect, so a wrong decryption shows at once and with its reason instead
	// of running into the time limit.
	Pump("client.pongs == 8 or server.accepted[1].disconnected");
	EXPECT_EQ(test::RunIn(L, "check(client.pongs == 8 and not server.accepted[1].disconnected, "
							 "tostring(server.accepted[1].disconnected))"),
			  "");
}

TEST_P(Sockets, ConnectionsEndWithTheirReasons)
{
	// A packet whose one checksum byte is wrong.
	const char payload[] = "\x04" "abc";
	const uint8_t sum = uint8_t(XXH32(payload, 4, 0x12345678));
	// One size byte, four payload bytes and one checksum byte, six in all, the number that the log
	// line names later. Flipping the lowest bit always gives a checksum different from the right
	// one.
	const std::string bad = std::string(1, '\x04') + std::string(payload, 4) + char(sum ^ 1);
	lua_pushlstring(L, bad.data(), bad.size());
	lua_setglobal(L, "badPacket");
	lua_pushinteger(L, FreePort());
	lua_setglobal(L, "closedPort");
	// Six clients; the listener refuses the first connection, then each
	// accepted connection learns its client's number.
	ASSERT_EQ(test::RunIn(L, "server = NewSock() server.refuse = 1 byIndex = {}\n"
							 "function Sock:rfnHello(i) byIndex[i] = self end\n"
							 "sockSetOption(server, 'message', true)\n"
							 "check(sockListen(server, '127.0.0.1', port) == nil)\n"
							 "clients = {}\n"
							 "for i = 1, 6 do\n"
							 "  clients[i] = NewSock() sockSetOption(clients[i], 'message', true)\n"
							 "  sockConnect(clients[i], 0, '127.0.0.1', port)\n"
							 "end\n"
							 "unresolved, closed = NewSock(), NewSock()\n"
							 "sockConnect(unresolved, 0, 'no-such-host.invalid', port)\n"
							 "sockConnect(closed, 0, '127.0.0.1', closedPort)"),
			  "");
	// The refused client counts as connected too, since the system completed its connection before
	// the listener's script said no. So six clients report OnConnect but only five are accepted.
	Pump("#(server.accepted or {}) == 5 and unresolved.connected and closed.connected and "
		 "(function() for _, c in ipairs(clients) do if not c.connected then return end end return true end)()");
	ASSERT_EQ(test::RunIn(L, "check(logged('OnAccept fail'))\n"
							 "check(unresolved.connected[1]:match('^getaddrinfo%(%) error: #%-?%d+$'))\n"
							 "check(closed.connected[1] == 'no connection')\n"
							 "for i, c in ipairs(clients) do sockSend(c, 'rfnHello', i) end"),
			  "");
	Pump("(function() local n = 0 for _ in pairs(byIndex) do n = n + 1 end return n == 5 end)()");
	// Roles, by client number: idle past a short deadline, a packet above
	// the peer's limit, a corrupted packet, two sends then a close.
	ASSERT_EQ(test::RunIn(L, "roles = {}\n"
							 "for i = 1, 6 do if byIndex[i] then roles[#roles + 1] = i end end\n"
							 "local idle, big, corrupt, closing = table.unpack(roles)\n"
							 "sockSetOption(byIndex[idle], 'timeout', 200) check(sockAdvanceDeadline(byIndex[idle], 200) == nil)\n"
							 "sockSetOption(byIndex[big], 'maxbuffer', 64)\n"
							 "check(sockSend(clients[big], 'rfnNote', ('x'):rep(100)) == nil)\n"
							 "sockSetOption(clients[corrupt], 'message', false)\n"
							 "check(sockSend(clients[corrupt], badPacket) == nil)\n"
							 "check(sockSend(clients[closing], 'rfnNote', 'a') == nil and sockSend(clients[closing], 'rfnNote', 'b') == nil)\n"
							 "check(sockDisconnect(clients[closing], true) == nil)"),
			  "");
	Pump("byIndex[roles[1]].disconnected and byIndex[roles[2]].disconnected and byIndex[roles[3]].disconnected and "
		 "byIndex[roles[4]].disconnected and clients[roles[4]].disconnected");
	// The notes prove what was delivered before each end: the oversized packet reached no method,
	// while 'a' and 'b' both arrived in order ahead of the close.
	EXPECT_EQ(test::RunIn(L, "local idle, big, corrupt, closing = table.unpack(roles)\n"
							 "check(byIndex[idle].disconnected == 'deadline', byIndex[idle].disconnected)\n"
							 "check(byIndex[big].disconnected == 'maxbuffer' and byIndex[big].notes == nil)\n"
							 "check(byIndex[corrupt].disconnected == 'checksumerr' and logged('sockErrChecksum 6 - flags'))\n"
							 "check(byIndex[closing].notes == 'ab' and byIndex[closing].disconnected == 'none')\n"
							 "check(clients[closing].disconnected == 'none')\n"
							 "byIndex, roles, clients, unresolved, closed, badPacket, closedPort = nil\n"
							 "Sock.rfnHello = nil"),
			  "");
}

TEST_P(Sockets, AListenerTakesItsAcceptsPerSecond)
{
	// The count when the overflow is logged: the pass of the next second may
	// come in the same pump and take more.
	ASSERT_EQ(test::RunIn(L, "server = NewSock() check(sockListen(server, '127.0.0.1', port, 100) == nil)\n"
							 "local log = ErrorLog\n"
							 "function ErrorLog(text)\n"
							 "  if text:find('listen overflow', 1, true) then atOverflow = #(server.accepted or {}) end\n"
							 "  log(text)\n"
							 "end"),
			  "");
	lua_getglobal(L, "port");
	const int port = int(lua_tointeger(L, -1));
	lua_pop(L, 1);
	// 150 connections at once; the system's backlog holds those not yet taken.
	std::vector<int> peers;
	// Nothing pumps in this loop, so the blocking connects are completed by the system alone and
	// all 150 wait when the first sockProcess runs. That is 50 more than the limit.
	for (int i = 0; i < 150; ++i) {
		const int fd = socket(AF_INET, SOCK_STREAM, 0);
		sockaddr_in sin{};
		sin.sin_family = AF_INET;
		sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		sin.sin_port = htons(uint16_t(port));
		ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin), 0);
		peers.push_back(fd);
	}
	Pump("logged('listen overflow')");
	EXPECT_EQ(test::RunIn(L, "check(atOverflow <= 100) atOverflow = nil"), "");
	// The remaining 50 are taken once the next second's pass restores the listener, so no waiting
	// connection is lost to the limit.
	Pump("#server.accepted == 150", 5000);
	EXPECT_EQ(test::RunIn(L, "check(logged('listen restored'))"), "");
	// Closed only after the counts are checked, so that none of the connections ends while the
	// listener is still taking them.
	for (int fd : peers)
		close(fd);
}

// Each case runs once per kind, and the name given here shows in the test's name which port
// failed. Such names may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Ports, Sockets, ::testing::Values(platform::NetPortKind::Ring, platform::NetPortKind::Readiness),
						 [](const ::testing::TestParamInfo<platform::NetPortKind>& info) {
							 return info.param == platform::NetPortKind::Ring ? "Ring" : "Readiness";
						 });

} // namespace
