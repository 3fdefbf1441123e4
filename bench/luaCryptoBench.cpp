// The script hash and AES functions against Mbed TLS called directly on the
// same 64 KiB (the script side adds the call, the IV, the padding and the
// result string), and the socket codec's encode and decode of a small rfn
// message against Serialize and Unserialize of the same values alone (the
// decode includes the dispatch of the empty method, so a second baseline
// hands the unserialized values to the method from the script).
#include "MOR/core/appRegistry.h"
#include "VEX/script/luaState.h"
#include "VEX/serial/luaQDSocket.h"
#include "lua.hpp"
#include "platform/crypto.h"

#include <benchmark/benchmark.h>

#include <mbedtls/cipher.h>
#include <mbedtls/sha256.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kDataSize = 64 * 1024;

const char kScript[] = R"(
	data = string.rep('0123456789abcdef', 4096)
	encrypted = select(2, AESEncrypt('bench secret', data))
	SocketObjs = {}
	obj = {}
	function obj:rfnMove(unit, pos, stance, visible) end
	handler = function(e) return e end
	pos = point(1234, -567, 89)
	message = Serialize('rfnMove', 4711, pos, 'crouch', true)
)";

VEX::SocketRecord g_record;
uint64_t g_received = 0;
std::string g_packet;

// encode(obj, ...): the packet's size; the packet is kept in g_packet once.
int l_Encode(lua_State* L)
{
	const uint8_t* data;
	size_t n;
	if (!VEX::EncodeSocketSend(L, &g_record, data, n))
		return lua_error(L);
	if (g_packet.empty())
		g_packet.assign(reinterpret_cast<const char*>(data), n);
	lua_pushinteger(L, lua_Integer(n));
	return 1;
}

// decode(handler): decodes the kept packet as if it had just arrived.
int l_Decode(lua_State* L)
{
	memcpy(g_record.pBuffer, g_packet.data(), g_packet.size());
	g_record.nReadPos = 0;
	g_record.nUsed = g_packet.size();
	lua_settop(L, 1);
	if (VEX::DecodeSocketMessages(L, &g_record, g_packet.size(), &g_received) != 0)
		return luaL_error(L, "decode failed");
	return 0;
}

lua_State* State()
{
	static lua_State* L = [] {
		lua_State* state = VEX::GetMainLuaState() ? VEX::GetMainLuaState() : VEX::CreateLuaState();
		VEX::RegisterLuaModules(state);
		if (luaL_dostring(state, kScript) != LUA_OK)
			abort();
		g_record.eSockFlags |= VEX::sockMessage;
		lua_getglobal(state, "SocketObjs");
		lua_getglobal(state, "obj");
		lua_rawsetp(state, -2, &g_record);
		for (const char* name : {"OnAccept", "OnConnect", "OnDisconnect", "OnReceive"})
			lua_pushstring(state, name);
		lua_pushnil(state);
		for (int i = 0; i < VEX::kSocketNameSlots; ++i) // the kept method names
			lua_pushnil(state);
		lua_pushcclosure(state, l_Decode, VEX::kSocketNameUpvalue - 1 + VEX::kSocketNameSlots);
		lua_setglobal(state, "decode");
		lua_pushcfunction(state, l_Encode);
		lua_setglobal(state, "encode");
		if (luaL_dostring(state, "encode(obj, 'rfnMove', 4711, pos, 'crouch', true)") != LUA_OK)
			abort();
		return state;
	}();
	return L;
}

// Runs `for i = 1, loop do <call> end` per iteration.
void RunLoop(benchmark::State& state, const char* call, int loop, size_t bytesPerCall)
{
	lua_State* L = State();
	const std::string chunk = "local loop = ... for i = 1, loop do " + std::string(call) + " end";
	if (luaL_loadstring(L, chunk.c_str()) != LUA_OK)
		abort();
	for (auto _ : state) {
		lua_pushvalue(L, -1);
		lua_pushinteger(L, loop);
		if (lua_pcall(L, 1, 0, 0) != LUA_OK) {
			state.SkipWithError(lua_tostring(L, -1));
			lua_pop(L, 1);
			break;
		}
	}
	lua_pop(L, 1);
	state.SetItemsProcessed(int64_t(state.iterations()) * loop);
	if (bytesPerCall)
		state.SetBytesProcessed(int64_t(state.iterations()) * loop * int64_t(bytesPerCall));
}

std::vector<uint8_t> Data()
{
	std::vector<uint8_t> data(kDataSize);
	for (size_t i = 0; i < data.size(); ++i)
		data[i] = uint8_t("0123456789abcdef"[i % 16]);
	return data;
}

void BM_SHA256_Script(benchmark::State& state) { RunLoop(state, "SHA256(data)", 1, kDataSize); }
BENCHMARK(BM_SHA256_Script);

void BM_SHA256_MbedTLS(benchmark::State& state)
{
	const std::vector<uint8_t> data = Data();
	unsigned char digest[32];
	for (auto _ : state) {
		mbedtls_sha256_ret(data.data(), data.size(), digest, 0);
		benchmark::DoNotOptimize(digest);
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kDataSize));
}
BENCHMARK(BM_SHA256_MbedTLS);

void BM_AESEncrypt_Script(benchmark::State& state) { RunLoop(state, "AESEncrypt('bench secret', data)", 1, kDataSize); }
BENCHMARK(BM_AESEncrypt_Script);
void BM_AESDecrypt_Script(benchmark::State& state) { RunLoop(state, "AESDecrypt('bench secret', encrypted)", 1, kDataSize); }
BENCHMARK(BM_AESDecrypt_Script);

// A context set up with the key and IV, then the buffer in place: the
// library's own work for one call.
void AesMbedTLS(benchmark::State& state, mbedtls_operation_t operation)
{
	std::vector<uint8_t> data = Data();
	const unsigned char key[32] = {1}, iv[16] = {2};
	const mbedtls_cipher_info_t* info = mbedtls_cipher_info_from_values(MBEDTLS_CIPHER_ID_AES, 256, MBEDTLS_MODE_CBC);
	for (auto _ : state) {
		mbedtls_cipher_context_t context;
		mbedtls_cipher_init(&context);
		mbedtls_cipher_setup(&context, info);
		mbedtls_cipher_set_padding_mode(&context, MBEDTLS_PADDING_NONE);
		mbedtls_cipher_setkey(&context, key, 256, operation);
		mbedtls_cipher_set_iv(&context, iv, 16);
		mbedtls_cipher_reset(&context);
		size_t written = 0, finished = 0;
		mbedtls_cipher_update(&context, data.data(), data.size(), data.data(), &written);
		mbedtls_cipher_finish(&context, data.data() + written, &finished);
		mbedtls_cipher_free(&context);
		benchmark::DoNotOptimize(data.data());
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kDataSize));
}
void BM_AESEncrypt_MbedTLS(benchmark::State& state) { AesMbedTLS(state, MBEDTLS_ENCRYPT); }
BENCHMARK(BM_AESEncrypt_MbedTLS);
void BM_AESDecrypt_MbedTLS(benchmark::State& state) { AesMbedTLS(state, MBEDTLS_DECRYPT); }
BENCHMARK(BM_AESDecrypt_MbedTLS);

void BM_SocketEncode(benchmark::State& state) { RunLoop(state, "encode(obj, 'rfnMove', i, pos, 'crouch', true)", 1000, 0); }
BENCHMARK(BM_SocketEncode);
void BM_SocketEncode_Serialize(benchmark::State& state)
{
	RunLoop(state, "Serialize('rfnMove', i, pos, 'crouch', true)", 1000, 0);
}
BENCHMARK(BM_SocketEncode_Serialize);
void BM_SocketDecode(benchmark::State& state) { RunLoop(state, "decode(handler)", 1000, 0); }
BENCHMARK(BM_SocketDecode);
void BM_SocketDecode_Unserialize(benchmark::State& state) { RunLoop(state, "Unserialize(message)", 1000, 0); }
BENCHMARK(BM_SocketDecode_Unserialize);
// The same values read and handed to the method by the script itself.
void BM_SocketDecode_UnserializeAndCall(benchmark::State& state)
{
	RunLoop(state, "obj:rfnMove(select(2, Unserialize(message)))", 1000, 0);
}
BENCHMARK(BM_SocketDecode_UnserializeAndCall);

} // namespace
