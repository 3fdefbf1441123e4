// The shared utility library of the scripts (module "luaSharedLib"): its
// parts register their globals in the library's fixed order.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct lua_State;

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
