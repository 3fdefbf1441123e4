// libFuzzer target of a script socket's receive path (built by tools/fuzz):
// bytes arrive as the pump hands them over, into the free part of the
// record's buffer, which grows when full, and each receive is checked,
// decoded, dispatched and compacted. The first byte picks the socket's mode:
// bit 0 message mode, bit 1 encryption (a fixed key), bit 2 a limit of 300
// bytes; the second byte the size of the receives (0: as much as fits).
// Dispatched methods change the socket's options as scripts do: encryption
// on and off, consuming held back and resumed.
#include "MOR/core/appRegistry.h"
#include "VEX/script/luaState.h"
#include "VEX/serial/luaQDSocket.h"
#include "fuzz/fuzzSeeds.h"
#include "lua.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char kScriptSide[] = R"(
	function EventLog() end
	ErrorLog = EventLog
	handler = function(e) return e end
	obj = {}
	obj[true] = sockNew()
	SocketObjs[obj[true]] = obj
	function obj:rfnData(...) return select('#', ...) end
	function obj:rfnCrypt(key) sockEncryptionKey(self, key or 'k') sockSetOption(self, 'encrypt', true) end
	function obj:rfnPlain() sockSetOption(self, 'encrypt', false) end
	function obj:rfnHold() sockSetOption(self, 'consume', false) end
	function obj:rfnResume() sockSetOption(self, 'consume', true) end
	function obj:rfnMode() sockSetOption(self, 'message', false) end
	function obj:OnReceive(bytes)
		if bytes:byte(1) == 0x4D then sockSetOption(self, 'message', true) end
	end
	function seeds()
		return {Serialize('rfnData', 1, 'two', {3}), Serialize('rfnCrypt'), Serialize('rfnHold'),
			Serialize('rfnResume'), Serialize('rfnPlain'), Serialize('rfnMode')}
	end
)";

// The harness's one socket lives as long as the process. Its record is held
// by the script state, whose memory the leak checker does not scan, and by
// the live-socket table, which is gone by the time the checker runs at exit:
// a pointer here keeps the record reachable to it.
VEX::SocketRecord* g_socket = nullptr;

struct Feed {
	const uint8_t* next;
	const uint8_t* end;
	size_t chunk;
};

lua_State* State()
{
	static lua_State* L = [] {
		lua_State* state = VEX::CreateLuaState();
		VEX::RegisterLuaModules(state);
		if (luaL_dostring(state, kScriptSide) != LUA_OK)
			abort();
		lua_settop(state, 0);
		return state;
	}();
	return L;
}

VEX::SocketRecord* Record(lua_State* L)
{
	lua_getglobal(L, "obj");
	lua_pushboolean(L, 1);
	lua_rawget(L, -2);
	auto* r = static_cast<VEX::SocketRecord*>(lua_touserdata(L, -1));
	lua_pop(L, 2);
	return r;
}

// Runs in a closure with the socket library's upvalues, as the pump does.
int l_Receive(lua_State* L)
{
	auto* feed = static_cast<Feed*>(lua_touserdata(L, lua_upvalueindex(6)));
	VEX::SocketRecord* r = Record(L);
	lua_settop(L, 0);
	lua_getglobal(L, "handler");
	uint64_t received = 0;
	while (feed->next < feed->end) {
		if (r->nUsed == r->nBufferSize && !VEX::GrowSocketBuffer(r))
			break;
		size_t n = std::min<size_t>(feed->chunk ? feed->chunk : SIZE_MAX, size_t(feed->end - feed->next));
		n = std::min<size_t>(n, size_t(r->nBufferSize - r->nUsed));
		memcpy(r->pBuffer + r->nUsed, feed->next, n);
		r->nUsed += n;
		feed->next += n;
		if (VEX::ProcessSocketReceive(L, r, n, &received, true) != 0)
			break;
		if (r->nReadPos > r->nUsed || r->nUsed > r->nBufferSize || lua_gettop(L) != 1)
			abort();
	}
	return 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	lua_State* L = State();
	g_socket = Record(L);
	fuzz::Seeds seeds;
	lua_getglobal(L, "seeds");
	lua_call(L, 0, 1);
	std::string stream;
	for (lua_Integer i = 1; lua_rawgeti(L, 1, i) == LUA_TSTRING; ++i) {
		size_t n;
		const char* payload = lua_tolstring(L, -1, &n);
		// Short packets with a 1- or 2-byte checksum (the seeds stay short).
		stream += char(n);
		stream.append(payload, n);
		lua_pop(L, 1);
		stream += '\0'; // a wrong checksum: the fuzzer finds the right one
	}
	lua_settop(L, 0);
	seeds.push_back({"stream", std::string("\x01\x00", 2) + stream});
	seeds.push_back({"pieces", std::string("\x01\x05", 2) + stream});
	seeds.push_back({"raw", std::string("\x00\x07", 2) + "Mraw bytes then more"});
	fuzz::WriteSeeds(seeds);
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	if (size < 2)
		return 0;
	lua_State* L = State();
	VEX::SocketRecord* r = Record(L);
	VEX::ResetSocketBuffer(r);
	r->encryptCipher.Clear();
	r->decryptCipher.Clear();
	r->nMaxBuffer = data[0] & 4 ? 300 : 1 << 16;
	r->eSockFlags = VEX::sockConsume | VEX::sockIdle | (data[0] & 1 ? VEX::sockMessage : 0);
	if (data[0] & 2) {
		const uint8_t key[32] = {7}, iv[16] = {9};
		r->decryptCipher.SetKey(key, iv);
		r->eSockFlags |= VEX::sockEncrypt;
	}
	Feed feed{data + 2, data + size, data[1]};

	lua_settop(L, 0);
	lua_getglobal(L, "SocketObjs");
	for (const char* name : {"OnAccept", "OnConnect", "OnDisconnect", "OnReceive"})
		lua_pushstring(L, name);
	lua_pushlightuserdata(L, &feed);
	for (int i = 0; i < VEX::kSocketNameSlots; ++i) // the kept method names
		lua_pushnil(L);
	lua_pushcclosure(L, l_Receive, VEX::kSocketNameUpvalue - 1 + VEX::kSocketNameSlots);
	if (lua_pcall(L, 0, 0, 0) != LUA_OK)
		abort();
	VEX::ResetSocketBuffer(r);
	lua_settop(L, 0);
	lua_gc(L, LUA_GCSTEP, 0);
	return 0;
}
