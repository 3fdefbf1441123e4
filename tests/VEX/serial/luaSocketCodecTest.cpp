// The socket packet codec between a record and the script objects, without a
// network: encode reads a send's arguments, decode dispatches what a record's
// buffer holds, as the socket library's functions call them.
#include "VEX/serial/luaQDSocket.h"

#include "MOR/core/appRegistry.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <xxhash.h>

#include <cstring>
#include <string>

namespace {

using namespace VEX;
using namespace std::string_literals;

class SocketCodec : public ::testing::Test {
protected:
	void SetUp() override
	{
		RegisterLuaModules(L);
		// The socket object: rfnAdd records its arguments in calls, rfnFail
		// raises; the string tables map "rfnA" to entry 1 both ways.
		ASSERT_EQ(Run("SocketObjs = {} calls = {} errors = {}\n"
					  "obj = {{'rfnA'}, {rfnA = 1}}\n"
					  "function obj:rfnAdd(...) calls[#calls + 1] = table.concat({...}, ',') end\n"
					  "function obj:rfnA(...) calls[#calls + 1] = 'A:' .. table.concat({...}, ',') end\n"
					  "function obj:rfnFail() raise('failed on purpose') end\n"
					  "function obj:OnReceive(bytes) calls[#calls + 1] = 'raw:' .. bytes end\n"
					  "handler = function(e) errors[#errors + 1] = e return e end"),
				  "");
		lua_getglobal(L, "SocketObjs");
		lua_getglobal(L, "obj");
		lua_rawsetp(L, -2, &m_record);
		lua_pop(L, 1);

		lua_pushlightuserdata(L, this);
		lua_pushcclosure(L, l_Encode, 1);
		lua_setglobal(L, "encode");
		lua_getglobal(L, "SocketObjs");
		for (const char* name : {"OnAccept", "OnConnect", "OnDisconnect", "OnReceive"})
			lua_pushstring(L, name);
		lua_pushlightuserdata(L, this);
		for (int i = 0; i < kSocketNameSlots; ++i) // the kept method names
			lua_pushnil(L);
		lua_pushcclosure(L, l_Decode, kSocketNameUpvalue - 1 + kSocketNameSlots);
		lua_setglobal(L, "decode");
		m_record.eSockFlags |= sockMessage;
	}
	void TearDown() override
	{
		EXPECT_EQ(Run("SocketObjs, calls, errors, obj, handler, encode, decode, bytes, packet = nil"), "");
	}

	// encode(obj, ...): the bytes, or false and the error text.
	static int l_Encode(lua_State* L)
	{
		auto* self = static_cast<SocketCodec*>(lua_touserdata(L, lua_upvalueindex(1)));
		const uint8_t* data;
		size_t n;
		if (!EncodeSocketSend(L, &self->m_record, data, n)) {
			lua_pushboolean(L, 0);
			lua_insert(L, -2);
			return 2;
		}
		lua_pushlstring(L, reinterpret_cast<const char*>(data), n);
		return 1;
	}
	// decode(handler, bytes): adds the bytes to the record's buffer and
	// decodes; the error code.
	static int l_Decode(lua_State* L)
	{
		auto* self = static_cast<SocketCodec*>(lua_touserdata(L, lua_upvalueindex(6)));
		SocketRecord& r = self->m_record;
		size_t n;
		const char* bytes = lua_tolstring(L, 2, &n);
		if (r.nReadPos == r.nUsed)
			r.nReadPos = r.nUsed = 0;
		EXPECT_LE(r.nUsed + n, r.nBufferSize);
		memcpy(r.pBuffer + r.nUsed, bytes, n);
		r.nUsed += n;
		lua_settop(L, 1);
		const uint32_t code = DecodeSocketMessages(L, &r, n, &self->m_received);
		EXPECT_EQ(lua_gettop(L), 1);
		lua_pushinteger(L, code);
		return 1;
	}

	std::string Run(const std::string& code) { return test::RunIn(L, code.c_str()); }
	std::string Global(const char* name)
	{
		lua_getglobal(L, name);
		size_t n = 0;
		const char* bytes = lua_type(L, -1) == LUA_TSTRING ? lua_tolstring(L, -1, &n) : "<not a string>";
		std::string out(bytes, n ? n : strlen(bytes));
		lua_pop(L, 1);
		return out;
	}
	// The packet of the send's arguments (Lua expressions after obj).
	std::string Encode(const std::string& args)
	{
		const std::string call = args.empty() ? "encode(obj)" : "encode(obj, " + args + ")";
		const std::string error = Run("local err bytes, err = " + call + " if err then bytes = 'error: ' .. err end");
		return error.empty() ? Global("bytes") : error;
	}
	uint32_t Decode(const std::string& bytes)
	{
		lua_pushlstring(L, bytes.data(), bytes.size());
		lua_setglobal(L, "packet");
		EXPECT_EQ(Run("result = decode(handler, packet)"), "");
		lua_getglobal(L, "result");
		const uint32_t code = uint32_t(lua_tointeger(L, -1));
		lua_pop(L, 1);
		return code;
	}
	// The calls the decoder made, joined by '|', emptied.
	std::string Calls()
	{
		EXPECT_EQ(Run("joined = table.concat(calls, '|') calls = {}"), "");
		return Global("joined");
	}
	// A packet around a payload written with Serialize.
	std::string Frame(const std::string& payload)
	{
		const size_t n = payload.size();
		std::string out = n < 128 ? std::string(1, char(n)) : "\x80\0\0\0"s;
		if (n >= 128)
			for (int i = 0; i < 4; ++i)
				out[i] = char((0x80000000u + n) >> (24 - 8 * i));
		out += payload;
		const uint32_t sum = XXH32(payload.data(), n, 0x12345678);
		const size_t c = n <= 16 ? 1 : n <= 127 ? 2 : 4;
		for (size_t i = 0; i < c; ++i)
			out += char(sum >> (8 * (c - 1 - i)));
		return out;
	}
	std::string Serialized(const std::string& args)
	{
		EXPECT_EQ(Run("bytes = Serialize(" + args + ")"), "");
		return Global("bytes");
	}

	lua_State* L = test::MainLuaState();
	SocketRecord m_record;
	uint64_t m_received = 0;
};

TEST_F(SocketCodec, PacketsCarryTheirLengthPayloadAndAChecksumSizedByTheLength)
{
	// "rfnA" goes out as string-table entry 1 (one byte), then the string.
	struct Case {
		size_t text;    // length of the string argument
		size_t payload; // its packet's payload
		size_t header, checksum;
	} cases[] = {{1, 3, 1, 1}, {14, 16, 1, 1}, {15, 17, 1, 2}, {124, 127, 1, 2}, {125, 128, 4, 4}};
	for (const Case& c : cases) {
		const std::string text(c.text, 's');
		const std::string packet = Encode("'rfnA', '" + text + "'");
		ASSERT_EQ(packet.size(), c.header + c.payload + c.checksum) << c.text << ": " << packet;
		const std::string payload = packet.substr(c.header, c.payload);
		EXPECT_EQ(payload[0], char(101)) << "string-table entry 1";
		EXPECT_EQ(Frame(payload), packet) << c.text;
		EXPECT_EQ(Decode(packet), 0u);
		EXPECT_EQ(Calls(), "A:" + text);
	}
	EXPECT_EQ(Encode("'rfnA', 0, 1"), "\x03\x65\x0f\x10"s + char(XXH32("\x65\x0f\x10", 3, 0x12345678)));
	EXPECT_EQ(Encode("'rfnA', string.rep('s', 125)").substr(0, 4), "\x80\0\0\x80"s);
	EXPECT_EQ(m_received, 5u);
}

TEST_F(SocketCodec, EncryptedPacketsArePaddedToBlocksAndDecodeAsTheirBlocksArrive)
{
	const uint8_t key[32] = {1, 2, 3}, iv[16] = {4, 5, 6};
	ASSERT_EQ(m_record.encryptCipher.SetKey(key, iv), nullptr);
	ASSERT_EQ(m_record.decryptCipher.SetKey(key, iv), nullptr);
	m_record.eSockFlags |= sockEncrypt;

	// 1 + 16 + 1 bytes, then 14 zeros.
	std::string first = Encode("'rfnA', '" + std::string(14, 'e') + "'");
	ASSERT_EQ(first.size(), 32u);
	MOR::AesCipher check(1);
	ASSERT_EQ(check.SetKey(key, iv), nullptr);
	std::string plain = first;
	ASSERT_EQ(check.Process(plain.data(), plain.size()), nullptr);
	EXPECT_EQ(plain[0], 16);
	EXPECT_EQ(plain.substr(18), std::string(14, '\0'));

	// The chain runs on: the next packet encrypts differently though equal.
	const std::string second = Encode("'rfnA', '" + std::string(14, 'e') + "'");
	const std::string third = Encode("'rfnAdd', 1, 2");
	EXPECT_NE(second, first);
	const std::string stream = first + second + third;
	// Pieces that end inside blocks.
	EXPECT_EQ(Decode(stream.substr(0, 5)), 0u);
	EXPECT_EQ(Calls(), "");
	EXPECT_EQ(Decode(stream.substr(5, 40)), 0u);
	EXPECT_EQ(Calls(), "A:eeeeeeeeeeeeee");
	EXPECT_EQ(Decode(stream.substr(45)), 0u);
	EXPECT_EQ(Calls(), "A:eeeeeeeeeeeeee|1,2");
	EXPECT_EQ(m_record.nReadPos, m_record.nUsed);

}

TEST_F(SocketCodec, SendsThatCannotBeEncodedGiveTheirErrorText)
{
	struct Case {
		uint32_t flags;
		const char* args;
		std::string result;
	} cases[] = {
		{sockMessage, "'foo', 1", "error: bad method name"},
		{sockMessage, "'rf'", "error: bad method name"},
		{sockMessage, "{}", "error: bad method name"},
		{sockMessage, "'rfnAdd', {{{{{{{{{{}}}}}}}}}}", "error: Maximum table depth reached!"},
		{0, "'ab', {}, 5", "ab5"},
		{0, "'abc'", "abc"},
		{0, "{}", "error: no data"},
		{0, "", "error: no data"},
		{0, "string.rep('x', 2049)", "error: max buffer"},
		{0, "string.rep('x', 2048)", std::string(2048, 'x')},
		{sockEncrypt, "'0123456789abcdef'", "error: Encryption not initialized"},
		{sockMessage | sockEncrypt, "'rfnAdd'", "error: Encryption not initialized"},
	};
	for (const Case& c : cases) {
		m_record.eSockFlags = sockConsume | c.flags;
		EXPECT_EQ(Encode(c.args), c.result) << c.args;
	}
	const uint8_t key[32] = {}, iv[16] = {};
	ASSERT_EQ(m_record.encryptCipher.SetKey(key, iv), nullptr);
	m_record.eSockFlags = sockConsume | sockEncrypt;
	EXPECT_EQ(Encode("'12345'"), "error: Failed") << "raw sends encrypt whole blocks only";
	EXPECT_EQ(Encode("'0123456789abcdef'").size(), 16u);
}

// A value whose __serialize sends on the same socket while the outer send is
// being encoded: both packets come out whole.
TEST_F(SocketCodec, ASendDuringAnEncodeLeavesTheOuterPacketWhole)
{
	ASSERT_EQ(Run("nested = setmetatable({}, {__serialize = function()\n"
				  "  if sendInside then inner = encode(obj, 'rfnAdd', string.rep('i', 300)) end\n"
				  "  return 'Unit', 1\n"
				  "end})"),
			  "");
	const std::string alone = Encode("'rfnAdd', nested, string.rep('o', 200)");
	ASSERT_EQ(Run("sendInside = true"), "");
	EXPECT_EQ(Encode("'rfnAdd', nested, string.rep('o', 200)"), alone);
	EXPECT_EQ(Decode(Global("inner")), 0u);
	EXPECT_EQ(Calls(), std::string(300, 'i'));
	EXPECT_EQ(Run("nested, sendInside, inner = nil"), "");
}

TEST_F(SocketCodec, DecodingDispatchesWholePacketsInOrderAndStopsAtABadOne)
{
	const std::string add = Encode("'rfnAdd', 1, 'x'");
	const std::string two = Encode("'rfnAdd', 2");

	// Split over three receives: one call, once complete.
	EXPECT_EQ(Decode(add.substr(0, 1)), 0u);
	EXPECT_EQ(Decode(add.substr(1, 3)), 0u);
	EXPECT_EQ(Calls(), "");
	EXPECT_EQ(Decode(add.substr(4)), 0u);
	EXPECT_EQ(Calls(), "1,x");
	// Two in one receive, with a failing call between them.
	EXPECT_EQ(Decode(add + Encode("'rfnFail'") + two), 0u);
	EXPECT_EQ(Calls(), "1,x|2");
	EXPECT_EQ(Run("check(#errors == 1 and errors[1]:find('failed on purpose'), #errors .. tostring(errors[1]))"), "");
	EXPECT_EQ(m_received, 4u);

	// Nothing is dispatched while consumption is off; the bytes wait.
	m_record.eSockFlags &= ~sockConsume;
	EXPECT_EQ(Decode(two), 0u);
	m_record.eSockFlags |= sockConsume;
	EXPECT_EQ(Calls(), "");
	EXPECT_EQ(Decode(""), 0u);
	EXPECT_EQ(Calls(), "2");

	std::string corrupt = two;
	corrupt.back() ^= 1;
	const std::string rfn = Serialized("'rfnAdd'");
	struct Case {
		std::string bytes;
		uint32_t code;
	} bad[] = {
		{corrupt, sockErrChecksum},
		{"\x80\x00\x08\x01"s, sockErrMaxBuffer}, // announced 2049 bytes, none there yet
		{"\xFF\xFF\xFF\xFF"s, sockErrMaxBuffer},
		{Frame(Serialized("'foo', 1")), sockErrRPCFormat},
		{Frame(Serialized("'rfnMissing'")), sockErrRPCFormat},
		{Frame(Serialized("1")), sockErrRPCFormat},
		{Frame(""), sockErrRPCFormat},
		{Frame(rfn + "\xFF"), sockErrRPCFormat},                  // a tag that reads nothing
		{Frame(rfn + "\x04\x0a\x81"), sockErrRPCFormat},          // a native pointer from a peer
		{Frame(rfn + Serialized("'long'").substr(0, 3)), sockErrRPCFormat}, // cut short
		{Frame(rfn.substr(0, 4)), sockErrRPCFormat},                        // the name cut short
	};
	for (const Case& c : bad) {
		m_record.nReadPos = m_record.nUsed = 0;
		EXPECT_EQ(Decode(c.bytes), c.code) << testing::PrintToString(c.bytes);
		EXPECT_EQ(m_record.nReadPos, 0u) << "the bad packet stays unconsumed";
	}
	// Encrypted blocks without a key cannot be read.
	m_record.nReadPos = m_record.nUsed = 0;
	m_record.eSockFlags |= sockEncrypt;
	EXPECT_EQ(Decode(std::string(16, 'x')), uint32_t(sockErrDecrypt));
	EXPECT_EQ(Calls(), "");
}

TEST_F(SocketCodec, MethodNamesKeptBetweenPacketsCallTheMethodTheObjectHoldsNow)
{
	// rfnAdd, rfnAdl and xfnAdd share a slot of the kept names.
	ASSERT_EQ(Run("function obj:rfnAdl(...) calls[#calls + 1] = 'l:' .. table.concat({...}, ',') end"), "");
	struct Step {
		const char* args;
		const char* replace; // script run before the packet
		const char* calls;
		uint32_t code;
	} steps[] = {
		{"'rfnAdd', 1", "", "1", 0},
		{"'rfnAdd', 2", "", "2", 0},
		{"'rfnAdl', 3", "", "l:3", 0},
		{"'rfnAdd', 4", "", "4", 0},
		{"'rfnAdd', 5", "function obj:rfnAdd(x) calls[#calls + 1] = 'new:' .. x end", "new:5", 0},
		{"'rfnAdd', 6", "obj.rfnAdd = nil setmetatable(obj, {__index = {rfnAdd = function(_, x) calls[#calls + 1] = 'meta:' .. x end}})", "meta:6", 0},
		{"'xfnAdd', 7", "obj.xfnAdd = obj.rfnAdl", "", sockErrRPCFormat},
	};
	for (const Step& step : steps) {
		ASSERT_EQ(Run(step.replace), "") << step.args;
		m_record.nReadPos = m_record.nUsed = 0;
		EXPECT_EQ(Decode(Frame(Serialized(step.args))), step.code) << step.args;
		EXPECT_EQ(Calls(), step.calls) << step.args;
	}
	EXPECT_EQ(Run("setmetatable(obj, nil) obj.xfnAdd = nil"), "");
}

TEST_F(SocketCodec, RawBytesGoToOnReceiveWhenTheObjectIsKnown)
{
	m_record.eSockFlags &= ~sockMessage;
	EXPECT_EQ(Decode("hello"), 0u);
	EXPECT_EQ(Calls(), "raw:hello");
	EXPECT_EQ(m_record.nReadPos, m_record.nUsed);
	EXPECT_EQ(Decode(""), 0u);
	EXPECT_EQ(Calls(), "") << "nothing buffered, nothing delivered";

	// Without its object (or with a value that is no object) the bytes wait.
	size_t waiting = 0;
	for (const bool number : {true, false}) {
		lua_getglobal(L, "decode");
		lua_getupvalue(L, -1, 1);
		if (number)
			lua_pushinteger(L, 5);
		else
			lua_pushnil(L);
		lua_rawsetp(L, -2, &m_record);
		lua_pop(L, 2);
		EXPECT_EQ(Decode("kept"), 0u);
		EXPECT_EQ(Calls(), "");
		waiting += 4;
		EXPECT_EQ(m_record.nUsed - m_record.nReadPos, waiting);
	}
}

} // namespace
