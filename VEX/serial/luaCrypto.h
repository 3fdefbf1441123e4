// Hashes, AES and RSA for scripts: the globals SHA256, SHA512, AESEncrypt,
// AESDecrypt and the RSA functions over the "RSAKey" value.
//
// AESEncrypt's bytes are the 16-byte IV, then the data with PKCS#7 padding
// encrypted with AES-256-CBC under the secret repeated to 32 bytes. Functions
// that produce data return nil and the data, or one error text; keys and
// secrets never reach a log.
#pragma once
#include <cstddef>
#include <cstdint>

#include "lua.hpp"

namespace platform {
struct RsaKey;
}

namespace VEX {

inline constexpr size_t AES_SIZE_BLOCK = 16;
inline constexpr size_t RSA_SIZE_BLOCK = 256; // keys are 2048-bit
inline constexpr size_t SHA256_LENGTH = 32;

// The payload of an "RSAKey" value: the parsed key (null until RSACreate
// stores one, and again after RSAFree) and whether it came from public-key
// text.
struct RSAKey {
	platform::RsaKey* m_key;
	uint8_t IsPublic;
};
static_assert(sizeof(RSAKey) == 16);

extern int g_RSAKeyMetaRef;

// The key at index; raises the standard argument type error for anything
// else.
RSAKey* LuaCheckRSAKey(lua_State* L, int index);

// Sets the twelve globals and the "RSAKey" metatable on a script state.
void RegisterCryptoLibrary(lua_State* L);

} // namespace VEX
