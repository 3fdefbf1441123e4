// libFuzzer target of the socket packet decoder (built by tools/fuzz). The
// first byte picks the socket's mode: bit 0 message mode, bit 1 encryption
// (a fixed key), bit 2 a receive buffer limit of 300 bytes; the second byte
// the size of the receives the rest arrives in (0: all at once). Dispatched
// calls go to a socket object whose methods take anything.
#include "MOR/core/appRegistry.h"
#include "VEX/script/luaState.h"
#include "VEX/serial/luaQDSocket.h"
#include "fuzz/fuzzSeeds.h"
#include "lua.hpp"

#include <xxhash.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kBufferSize = 1 << 16;

const char kScriptSide[] = R"(
	SocketObjs = {}
	obj = {{'rfnA', 'rfnB'}, {rfnA = 1, rfnB = 2}}
	function obj:rfnA(...) return select('#', ...) end
	function obj:rfnB(x) return x.y.z end
	function obj:rfnPing() end
	function obj:OnReceive(bytes) return #bytes end
	handler = function(e) return e end
	function seeds()
		return {Serialize('rfnPing'), Serialize('rfnA', 1, 'two', point(3, 4), {5, six = 6}),
			SerializeStr(obj[2], 'rfnB', {y = {z = 1}}), Serialize('nope')}
	end
)";

struct Socket {
	VEX::SocketRecord record;
	std::vector<uint8_t> buffer = std::vector<uint8_t>(kBufferSize);
	const uint8_t* next = nullptr; // the bytes not yet received
	const uint8_t* end = nullptr;
	size_t chunk = 0;
	uint64_t received = 0;
};

// Runs inside a closure with the socket library's upvalues.
int l_Receive(lua_State* L)
{
	auto* s = static_cast<Socket*>(lua_touserdata(L, lua_upvalueindex(6)));
	VEX::SocketRecord& r = s->record;
	while (s->next < s->end) {
		if (r.nReadPos == r.nUsed)
			r.nReadPos = r.nUsed = 0;
		size_t n = std::min<size_t>(s->chunk ? s->chunk : SIZE_MAX, size_t(s->end - s->next));
		n = std::min<size_t>(n, r.nBufferSize - r.nUsed);
		if (n == 0)
			break;
		memcpy(r.pBuffer + r.nUsed, s->next, n);
		r.nUsed += n;
		s->next += n;
		if (VEX::DecodeSocketMessages(L, &r, n, &s->received) != 0)
			break;
		if (r.nReadPos > r.nUsed || lua_gettop(L) != 1)
			abort();
	}
	return 0;
}

lua_State* State()
{
	static lua_State* L = [] {
		lua_State* state = VEX::CreateLuaState();
		VEX::RegisterLuaModules(state);
		luaL_dostring(state, kScriptSide);
		lua_settop(state, 0);
		return state;
	}();
	return L;
}

// A short packet around a payload the encoder refuses to send.
std::string Frame(const std::string& payload)
{
	const uint32_t sum = XXH32(payload.data(), payload.size(), 0x12345678);
	std::string out = char(payload.size()) + payload;
	if (payload.size() > 16)
		out += char(sum >> 8);
	return out + char(sum);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	lua_State* L = State();
	fuzz::Seeds seeds;
	lua_getglobal(L, "seeds");
	lua_call(L, 0, 1);
	for (lua_Integer i = 1; lua_rawgeti(L, 1, i) == LUA_TSTRING; ++i) {
		size_t n;
		const char* bytes = lua_tolstring(L, -1, &n);
		const std::string payload(bytes, n);
		lua_pop(L, 1);
		// Encoded by the codec itself, plain and in pieces of 3 bytes.
		VEX::SocketRecord record;
		record.eSockFlags |= VEX::sockMessage;
		lua_settop(L, 1);
		lua_getglobal(L, "obj");
		lua_getglobal(L, "Unserialize");
		lua_pushlstring(L, payload.data(), payload.size());
		lua_call(L, 1, LUA_MULTRET);
		const uint8_t* data;
		size_t size;
		if (VEX::EncodeSocketSend(L, &record, data, size)) {
			const std::string packet(reinterpret_cast<const char*>(data), size);
			seeds.push_back({"message" + std::to_string(i), std::string("\x05\x00", 2) + packet + packet});
			seeds.push_back({"pieces" + std::to_string(i), std::string("\x01\x03", 2) + packet});
		} else {
			seeds.push_back({"frame" + std::to_string(i), std::string("\x01\x00", 2) + Frame(payload)});
		}
		lua_settop(L, 1);
	}
	lua_settop(L, 0);
	seeds.push_back({"raw", std::string("\x00\x04", 2) + "raw bytes"});
	fuzz::WriteSeeds(seeds);
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	if (size < 2)
		return 0;
	lua_State* L = State();
	Socket s;
	VEX::SocketRecord& r = s.record;
	r.pBuffer = s.buffer.data();
	r.nBufferSize = kBufferSize;
	r.nMaxBuffer = data[0] & 4 ? 300 : int64_t(kBufferSize);
	if (data[0] & 1)
		r.eSockFlags |= VEX::sockMessage;
	if (data[0] & 2) {
		const uint8_t key[32] = {7}, iv[16] = {9};
		r.decryptCipher.SetKey(key, iv);
		r.eSockFlags |= VEX::sockEncrypt;
	}
	s.chunk = data[1];
	s.next = data + 2;
	s.end = data + size;

	lua_settop(L, 0);
	lua_getglobal(L, "SocketObjs");
	lua_getglobal(L, "obj");
	lua_rawsetp(L, -2, &r);
	for (const char* name : {"OnAccept", "OnConnect", "OnDisconnect", "OnReceive"})
		lua_pushstring(L, name);
	lua_pushlightuserdata(L, &s);
	for (int i = 0; i < VEX::kSocketNameSlots; ++i) // the kept method names
		lua_pushnil(L);
	lua_pushcclosure(L, l_Receive, VEX::kSocketNameUpvalue - 1 + VEX::kSocketNameSlots);
	lua_getglobal(L, "handler");
	lua_pcall(L, 1, 0, 0);

	lua_settop(L, 0);
	lua_getglobal(L, "SocketObjs");
	lua_pushnil(L);
	lua_rawsetp(L, -2, &r);
	lua_settop(L, 0);
	lua_gc(L, LUA_GCSTEP, 0);
	return 0;
}
