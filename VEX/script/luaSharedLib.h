// The shared utility library of the scripts (module "luaSharedLib"): its
// parts register their globals in the library's fixed order.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct lua_State;

namespace MOR {
class HashXXH64;
}

namespace VEX {

// Text conversions, encodings, random identifiers and the small helpers of
// the main table.
void RegisterSharedTextFunctions(lua_State* L);
// Process usage: CurProcessCpuUsage, CurProcessMemUsage.
void RegisterProcessUsageFunctions(lua_State* L);
// URL and address functions and the certificate stubs.
void RegisterAddressFunctions(lua_State* L);
// File copy, administrator check, texture probe, allocation statistics,
// the engine's clock and the connection state (main table).
void RegisterSystemFunctions(lua_State* L);
// Paths, mounts, application and language information.
void RegisterPathAndAppFunctions(lua_State* L);
// The script functions over the config variables: SetEngineVar,
// GetEngineVar, TouchEngineVar, EnumEngineVars.
int l_SetEngineVar(lua_State* L);
int l_GetEngineVar(lua_State* L);
int l_TouchEngineVar(lua_State* L);
int l_EnumEngineVars(lua_State* L);
void RegisterEngineVarFunctions(lua_State* L);
// Random numbers, checksums and value hashes (main table).
void RegisterRandomFunctions(lua_State* L);
// Integer mathematics and geometry tests (main table).
void RegisterMathFunctions(lua_State* L);
// Bits, flags, numeric selection and packed colours (main table).
void RegisterBitAndColorFunctions(lua_State* L);
// Easing, interpolation, ratings, channels and clustering (main table).
void RegisterEasingFunctions(lua_State* L);
// Deep comparison, key paths, array helpers and light userdata (main table).
void RegisterTableUtilityFunctions(lua_State* L);
// The class and property closures and the PropertyGetMethod and
// PropertySetMethod tables.
void RegisterPropertyObjectFunctions(lua_State* L);

// Protected strings: the mark byte, five Base64 characters of bits 0-29 of
// the payload's XXH32 (six bits each, lowest first), then the payload.
inline constexpr char kChecksumMark = 16;
inline constexpr size_t kChecksumHeaderSize = 6;
void ChecksumHeader(const char* data, size_t length, char (&out)[kChecksumHeaderSize]);
// True, with nothing changed, for a null or empty text or one without the
// mark; false for a marked text of at most the header's size; otherwise
// skips the header (text and length move past it) and tells whether it
// matches the payload.
bool ChecksumVerifyAndSkip(const char*& text, size_t& length);

// Feeds the value at index into hash and returns its type code: 0 nil, 1
// boolean, 2 light userdata, 3 float, 19 integer, 4 string or pstr, 7 other
// full userdata, 5 table, 6 function, 8 thread. Tables, functions and
// threads feed their address only when session is set (the hash then holds
// for one run); otherwise they are reported as unsupported.
int HashLuaValue(lua_State* L, int index, MOR::HashXXH64& hash, bool session);
// The seed of a prime permutation: a number, a string passed through the
// script global InteractionRand, else a draw from the shared random state.
int64_t ReadPermuteSeed(lua_State* L, int index);

// The voice language: empty means the current language.
const std::string& GetVoiceLanguage();

// The texture probe: 0 the file does not open or decode, 1 its pixels
// differ in colour, 2 they share one colour that is not white, 3 all white.
int32_t GetTextureType(const char* path);

// The conversions behind the script functions.
// A quoted literal that reads back as s: quoteChoice 1 single quotes, 0
// double, -1 single only when a double quote comes before any single one.
std::string StringToLuaCode(const char* s, size_t n, int quoteChoice);
// Percent-encoding of every byte but letters, digits and "-._~".
std::string EncodeURL(const char* s, size_t n);
// Its inverse; a "%" and the two characters after it (fewer at the end)
// are always consumed together.
std::string DecodeURL(const char* s, size_t n);

} // namespace VEX
