#include "VEX/serial/luaCrypto.h"

#include <cstring>

#include "MOR/core/appRegistry.h"
#include "MOR/net/crCrypto.h"
#include "VEX/script/luaError.h"
#include "VEX/serial/luaPStr.h"
#include "lua/luaCore.h"
#include "platform/crypto.h"

namespace VEX {

int g_RSAKeyMetaRef = LUA_NOREF;

namespace {

constexpr size_t kRsaMaxPlain = RSA_SIZE_BLOCK - 11; // PKCS#1 v1.5 encryption padding

// Text arguments: a string, a number (converted in place) or, with pstr, a
// pstr's bytes. Null for anything else.
const uint8_t* ReadText(lua_State* L, int index, size_t* n, bool pstr)
{
	const int type = lua_type(L, index);
	if (type == LUA_TSTRING || type == LUA_TNUMBER)
		return reinterpret_cast<const uint8_t*>(lua_tolstring(L, index, n));
	if (pstr)
		if (const LuaPStr* p = lua_topstr(L, index)) {
			*n = size_t(p->m_nLength);
			return reinterpret_cast<const uint8_t*>(p->m_pData ? p->m_pData : "");
		}
	*n = 0;
	return nullptr;
}

int PushText(lua_State* L, const char* text)
{
	lua_pushstring(L, text);
	return 1;
}

// nil and the bytes as a string.
int PushResult(lua_State* L, const void* bytes, size_t n)
{
	lua_pushnil(L);
	lua_pushlstring(L, static_cast<const char*>(bytes), n);
	return 2;
}

template <size_t N>
void Wipe(uint8_t (&bytes)[N])
{
	platform::SecureZero(bytes, N);
}

// --- Digests ----------------------------------------------------------------------

template <size_t N, int (*Hash)(const void*, size_t, uint8_t*)>
int l_Digest(lua_State* L)
{
	size_t n;
	const uint8_t* data = ReadText(L, 1, &n, true);
	uint8_t digest[N];
	if (Hash(data ? data : reinterpret_cast<const uint8_t*>(""), data ? n : 0, digest) != 0) {
		lua_pushnil(L);
		return 1;
	}
	lua_pushlstring(L, reinterpret_cast<const char*>(digest), N);
	return 1;
}

// --- AES --------------------------------------------------------------------------

// The result of n bytes that AESEncrypt writes in place, pushed after nil: a
// string when asked for, else a pstr. Null (nothing pushed) when the memory
// cannot be had.
uint8_t* PushResultBuffer(lua_State* L, size_t n, bool asString)
{
	lua_pushnil(L);
	if (asString)
		if (char* bytes = LuaPushStringBuffer(L, n))
			return reinterpret_cast<uint8_t*>(bytes);
	// Short strings are interned by their bytes, so they are made whole later;
	// the pstr is written in place.
	if (n > 0x7FFFFFFF) {
		lua_pop(L, 1);
		return nullptr;
	}
	LuaPStr* pstr = LuaPStr::Create(L, nullptr, 0, int64_t(n), pstrfBinary);
	pstr->m_nLength = int32_t(n);
	static uint8_t s_nothing; // an empty pstr has no block
	return n ? reinterpret_cast<uint8_t*>(pstr->m_pData) : &s_nothing;
}

// AESEncrypt(secret, data): nil and IV + ciphertext.
int l_AESEncrypt(lua_State* L)
{
	static const char* const kName = "VEX::l_AESEncrypt";
	size_t secretLength, n;
	const uint8_t* secret = ReadText(L, 1, &secretLength, true);
	if (!secret || secretLength == 0) {
		LuaReportArgError(L, kName, "secret", 1);
		return PushText(L, "bad secret");
	}
	const uint8_t* data = ReadText(L, 2, &n, true);
	if (!data) {
		LuaReportArgError(L, kName, "data", 1);
		return PushText(L, "bad data");
	}
	const bool asString = lua_type(L, 2) == LUA_TSTRING;
	const size_t pad = AES_SIZE_BLOCK - n % AES_SIZE_BLOCK;
	const size_t size = AES_SIZE_BLOCK + n + pad;
	// A long string or a pstr is written in place; a short string (which the
	// runtime interns by its bytes) goes through a buffer here.
	const int top = lua_gettop(L);
	uint8_t shortBytes[kLuaMaxShortString + 1];
	uint8_t* out = asString && size <= kLuaMaxShortString ? shortBytes : PushResultBuffer(L, size, asString);
	if (!out) {
		LuaReportArgError(L, kName, "output.Get()", 1);
		return PushText(L, "not enough memory");
	}
	auto fail = [&] {
		lua_settop(L, top);
		return PushText(L, "encrypt fail");
	};
	if (!MOR::InitCryptoLibrary() || platform::RandomGenerate(nullptr, out, AES_SIZE_BLOCK) != 0)
		return fail();
	memcpy(out + AES_SIZE_BLOCK, data, n);
	memset(out + AES_SIZE_BLOCK + n, int(pad), pad);

	uint8_t key[32];
	MOR::MakeKeyFromText(key, reinterpret_cast<const char*>(secret), secretLength);
	MOR::AesCipher cipher(0);
	const char* error = cipher.SetKey(key, out);
	Wipe(key);
	if (!error)
		error = cipher.Process(out + AES_SIZE_BLOCK, n + pad);
	if (error)
		return fail();
	if (out == shortBytes) {
		lua_pushnil(L);
		lua_pushlstring(L, reinterpret_cast<const char*>(shortBytes), size);
	}
	return 2;
}

// The count of PKCS#7 padding bytes at the end of a decrypted block, or 0
// when the padding does not check. The bytes are read alike whatever their
// values, so the time taken tells nothing about them.
size_t CheckedPadding(const uint8_t (&block)[AES_SIZE_BLOCK])
{
	const unsigned pad = block[AES_SIZE_BLOCK - 1];
	unsigned bad = unsigned(pad - 1) >> 8 | unsigned(AES_SIZE_BLOCK - pad) >> 8; // pad 0 or above 16
	for (unsigned i = 0; i < AES_SIZE_BLOCK; ++i) {
		const unsigned inPad = unsigned(i - pad) >> 8 & 1; // i < pad
		bad |= (block[AES_SIZE_BLOCK - 1 - i] ^ pad) * inPad;
	}
	return bad ? 0 : pad;
}

// AESDecrypt(secret, data): nil and the plaintext. The last block is
// decrypted first (CBC chains it to the block before it alone): its padding
// gives the result's size, and the rest decrypts straight into the result.
int l_AESDecrypt(lua_State* L)
{
	static const char* const kName = "VEX::l_AESDecrypt";
	size_t secretLength, n;
	const uint8_t* secret = ReadText(L, 1, &secretLength, true);
	if (!secret || secretLength == 0) {
		LuaReportArgError(L, kName, "secret", 1);
		return PushText(L, "bad secret");
	}
	const uint8_t* data = ReadText(L, 2, &n, true);
	if (!data || n == 0 || n % AES_SIZE_BLOCK != 0) {
		LuaReportArgError(L, kName, "encrypted && (encrypted_len % AES_SIZE_BLOCK == 0)", 1);
		return PushText(L, "bad data");
	}
	if (n == AES_SIZE_BLOCK) // an IV and nothing else
		return PushText(L, "decrypt fail");
	const bool asString = lua_type(L, 2) == LUA_TSTRING;
	const size_t length = n - AES_SIZE_BLOCK;
	const uint8_t* lastBlock = data + n - AES_SIZE_BLOCK;

	uint8_t key[32], last[AES_SIZE_BLOCK];
	MOR::MakeKeyFromText(key, reinterpret_cast<const char*>(secret), secretLength);
	MOR::AesCipher tail(1), body(1);
	const char* error = tail.SetKey(key, lastBlock - AES_SIZE_BLOCK);
	if (!error)
		error = body.SetKey(key, data);
	Wipe(key);
	if (!error)
		error = tail.Process(lastBlock, last, AES_SIZE_BLOCK);
	const size_t pad = error ? 0 : CheckedPadding(last);
	if (pad == 0) {
		Wipe(last);
		return PushText(L, "decrypt fail");
	}

	const size_t size = length - pad;
	const int top = lua_gettop(L);
	uint8_t shortBytes[kLuaMaxShortString + AES_SIZE_BLOCK];
	uint8_t* out = asString && size <= kLuaMaxShortString ? shortBytes : PushResultBuffer(L, size, asString);
	if (!out) {
		Wipe(last);
		LuaReportArgError(L, kName, "output.Get()", 1);
		return PushText(L, "not enough memory");
	}
	error = body.Process(data + AES_SIZE_BLOCK, out, length - AES_SIZE_BLOCK);
	if (pad < AES_SIZE_BLOCK)
		memcpy(out + length - AES_SIZE_BLOCK, last, AES_SIZE_BLOCK - pad);
	Wipe(last);
	if (out == shortBytes) {
		if (!error) {
			lua_pushnil(L);
			lua_pushlstring(L, reinterpret_cast<const char*>(shortBytes), size);
		}
		Wipe(shortBytes);
	}
	if (error) {
		lua_settop(L, top);
		return PushText(L, "decrypt fail");
	}
	return 2;
}

// --- RSA --------------------------------------------------------------------------

const char* const kRSAProcess = "VEX::l_RSAProcess";

int l_RSAFree(lua_State* L)
{
	RSAKey* key = LuaCheckRSAKey(L, 1);
	platform::RsaKeyDestroy(key->m_key);
	key->m_key = nullptr;
	return 0;
}

// RSACreate(pem): nil and a new key.
int l_RSACreate(lua_State* L)
{
	const int top = lua_gettop(L);
	lua_pushnil(L);
	auto* key = static_cast<RSAKey*>(lua_newuserdata(L, sizeof(RSAKey)));
	memset(key, 0, sizeof *key);
	luaL_setmetatable(L, "RSAKey");

	auto fail = [&](const char* text) {
		lua_settop(L, top);
		return PushText(L, text);
	};
	// Only a string holds key text: a number of any length is refused.
	size_t n = 0;
	const char* text = lua_type(L, 1) == LUA_TSTRING ? lua_tolstring(L, 1, &n) : nullptr;
	if (!text || n < 128)
		return fail("Invalid key data");
	if (!MOR::InitCryptoLibrary())
		return fail(MOR::kLibInitFailed);
	MOR::RsaKey kind;
	if (!MOR::ReadPemRsaKey(text, &kind))
		return fail("Missing header tag");
	platform::RsaKey* parsed = nullptr;
	if (platform::RsaKeyParse(&parsed, text, n + 1, kind.m_public) != 0)
		return fail(MOR::kCryptoFailed);
	// The fixed block sizes hold for 2048-bit keys only.
	if (platform::RsaKeyBits(parsed) != RSA_SIZE_BLOCK * 8) {
		platform::RsaKeyDestroy(parsed);
		return fail(MOR::kCryptoFailed);
	}
	key->m_key = parsed;
	key->IsPublic = kind.m_public;
	return 2;
}

// The data argument of the four RSA data operations: 1..256 bytes of text.
const uint8_t* ReadRsaData(lua_State* L, size_t* n)
{
	const uint8_t* data = ReadText(L, 2, n, false);
	if (!data || *n == 0 || *n > RSA_SIZE_BLOCK) {
		LuaReportArgError(L, kRSAProcess, "uData && uData <= RSA_SIZE_BLOCK", 1);
		return nullptr;
	}
	return data;
}

using RsaOperation = int (*)(platform::RsaKey*, const uint8_t*, size_t, uint8_t*, size_t*, size_t);

int RunRsa(lua_State* L, RSAKey* key, RsaOperation operation, const uint8_t* data, size_t n)
{
	uint8_t out[RSA_SIZE_BLOCK];
	size_t written = 0;
	if (operation(key->m_key, data, n, out, &written, sizeof out) != 0) {
		Wipe(out);
		return PushText(L, MOR::kCryptoFailed);
	}
	PushResult(L, out, written);
	Wipe(out);
	return 2;
}

int l_RSAPublicEncrypt(lua_State* L)
{
	RSAKey* key = LuaCheckRSAKey(L, 1);
	size_t n;
	const uint8_t* data = ReadRsaData(L, &n);
	if (!data)
		return PushText(L, "invalid data");
	if (!key->m_key)
		return PushText(L, "Not initialized");
	if (n > kRsaMaxPlain)
		return PushText(L, "Invalid data size");
	return RunRsa(L, key, platform::RsaEncrypt, data, n);
}

// The data a private-key holder signed, recovered with the public key.
int l_RSAPublicDecrypt(lua_State* L)
{
	RSAKey* key = LuaCheckRSAKey(L, 1);
	size_t n;
	const uint8_t* data = ReadRsaData(L, &n);
	if (!data)
		return PushText(L, "invalid data");
	if (!key->m_key)
		return PushText(L, "Not initialized");
	if (n != RSA_SIZE_BLOCK)
		return PushText(L, "Invalid data size");
	return RunRsa(L, key, platform::RsaRecoverSigned, data, n);
}

// RSAPrivateDecrypt(key, data, oaep): a true oaep switches the key to OAEP
// (and PSS) for this and every later operation.
int l_RSAPrivateDecrypt(lua_State* L)
{
	RSAKey* key = LuaCheckRSAKey(L, 1);
	size_t n;
	const uint8_t* data = ReadRsaData(L, &n);
	if (!data)
		return PushText(L, "invalid data");
	if (key->IsPublic)
		return PushText(L, "invalid key");
	if (!key->m_key)
		return PushText(L, "Not initialized");
	if (n != RSA_SIZE_BLOCK)
		return PushText(L, "Invalid data size");
	if (lua_toboolean(L, 3))
		platform::RsaKeyUseOaep(key->m_key);
	return RunRsa(L, key, platform::RsaDecrypt, data, n);
}

// Encryption with the private key is not offered: signatures serve.
int l_RSAPrivateEncrypt(lua_State* L)
{
	RSAKey* key = LuaCheckRSAKey(L, 1);
	size_t n;
	if (!ReadRsaData(L, &n))
		return PushText(L, "invalid data");
	if (key->IsPublic)
		return PushText(L, "invalid key");
	if (!key->m_key)
		return PushText(L, "Not initialized");
	if (n > kRsaMaxPlain)
		return PushText(L, "Invalid data size");
	return PushText(L, "Invalid operation");
}

// RSACreateSignature(key, sha256): nil and the 256-byte signature.
int l_RSACreateSignature(lua_State* L)
{
	RSAKey* key = LuaCheckRSAKey(L, 1);
	size_t n;
	const uint8_t* hash = ReadText(L, 2, &n, false);
	if (!hash || n != SHA256_LENGTH) {
		LuaReportArgError(L, "VEX::l_RSACreateSignature", "uDataHash == SHA256_LENGTH", 1);
		return PushText(L, "Invalid hash");
	}
	if (!key->m_key || key->IsPublic)
		return PushText(L, "Invalid key");
	uint8_t signature[RSA_SIZE_BLOCK];
	size_t written = 0;
	if (platform::RsaSign(key->m_key, hash, signature, &written, sizeof signature) != 0)
		return PushText(L, MOR::kCryptoFailed);
	return PushResult(L, signature, written);
}

// RSACheckSignature(key, signature, sha256): a single nil when it checks.
int l_RSACheckSignature(lua_State* L)
{
	static const char* const kName = "VEX::l_RSACheckSignature";
	RSAKey* key = LuaCheckRSAKey(L, 1);
	size_t signatureLength, hashLength;
	const uint8_t* signature = ReadText(L, 2, &signatureLength, false);
	if (!signature || signatureLength != RSA_SIZE_BLOCK) {
		LuaReportArgError(L, kName, "uSignature == RSA_SIZE_BLOCK", 1);
		return PushText(L, "Invalid signature");
	}
	const uint8_t* hash = ReadText(L, 3, &hashLength, false);
	if (!hash || hashLength != SHA256_LENGTH) {
		LuaReportArgError(L, kName, "uDataHash == SHA256_LENGTH", 1);
		return PushText(L, "Invalid hash");
	}
	if (!key->m_key)
		return PushText(L, "Invalid key");
	if (platform::RsaVerify(key->m_key, hash, signature, signatureLength) != 0)
		return PushText(L, MOR::kCryptoFailed);
	lua_pushnil(L);
	return 1;
}

} // namespace

RSAKey* LuaCheckRSAKey(lua_State* L, int index) { return static_cast<RSAKey*>(luaL_checkudata(L, index, "RSAKey")); }

void RegisterCryptoLibrary(lua_State* L)
{
	static const luaL_Reg functions[] = {
		{"SHA256", l_Digest<32, platform::Sha256>},
		{"SHA512", l_Digest<64, platform::Sha512>},
		{"AESEncrypt", l_AESEncrypt},
		{"AESDecrypt", l_AESDecrypt},
		{"RSACreate", l_RSACreate},
		{"RSAPublicEncrypt", l_RSAPublicEncrypt},
		{"RSAPublicDecrypt", l_RSAPublicDecrypt},
		{"RSAPrivateDecrypt", l_RSAPrivateDecrypt},
		{"RSAPrivateEncrypt", l_RSAPrivateEncrypt},
		{"RSACreateSignature", l_RSACreateSignature},
		{"RSACheckSignature", l_RSACheckSignature},
		{"RSAFree", l_RSAFree},
	};
	for (const luaL_Reg& f : functions)
		lua_register(L, f.name, f.func);

	if (luaL_newmetatable(L, "RSAKey")) {
		lua_pushvalue(L, -1);
		lua_setfield(L, -2, "__index");
		lua_pushcfunction(L, l_RSAFree);
		lua_setfield(L, -2, "__gc");
		lua_pushvalue(L, -1);
		g_RSAKeyMetaRef = luaL_ref(L, LUA_REGISTRYINDEX);
	}
	lua_pop(L, 1);
}

static LuaModuleRegistration s_luaCryptoRegistration("luaCrypto", RegisterCryptoLibrary);

} // namespace VEX
