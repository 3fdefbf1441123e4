// libFuzzer target of the packed object stream as scripts hand it to
// PlaceAndInitBin (built by tools/fuzz): the input is the Base64 text, which
// the script function decodes (decompressing a page-compressed stream) and
// places on a map, with side tables to fill. It must answer false or one of
// its messages, never read outside the input, and leave the persist flag
// tables and their variable as they found them; every object placed is freed
// with the map. The seeds are the writer's texts of a few objects, with and
// without loaded flag tables.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "MOR/core/appRegistry.h"
#include "MOR/core/crDebug.h"
#include "MOR/memory/crObjectPool.h"
#include "MOR/streams/crPageCompress.h"
#include "VEX/objects/geMap.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/objects/luaGameObjectRecords.h"
#include "VEX/script/luaState.h"
#include "fuzz/fuzzSeeds.h"

namespace {

using namespace VEX;

constexpr MOR::Point kStreamFuzzMap{60000, 60000, 0};

lua_State* g_streamL = nullptr;

void RunStreamFuzzCode(const char* code)
{
	if (luaL_dostring(g_streamL, code) != LUA_OK) {
		fprintf(stderr, "setup failed: %s\n", lua_tostring(g_streamL, -1));
		abort();
	}
}

void FreeStreamFuzzMap()
{
	MapDoneCallbacks.Fire();
	for (int i = 0; i < 4; ++i)
		FreeDestroyedObjects();
}

// The writer's text of a few placed objects under the config lists given.
std::string StreamFuzzSeed(const char* config)
{
	MapInit(kStreamFuzzMap);
	RunStreamFuzzCode((std::string("config = ") + config + R"(
		local p = PlaceAndInit_v4
		p("Painted", 3000, 6000, 250, 1234, 150, 0xFF102030, 0x1234, 0, 2896, 2896, "walk", 2, 9, 7, 50,
			0x8044332A, 0x00C8C8C8, 0x80C8C8C9, 0x0080FF80, "", 2, 1, 50, 500,
			"Moss", 33, -20, 30, 5, 6, 7, 8, 9, 3, 4, 5, -7, 3, 0x6CB6FFFD)
		p("Sparks", 3000, 6100, 111, 222, 0xDEADBEEF, 0x2005, "Embers", 0x12000000)
		p("Crate", 1000, 2000, 0)
		SeedText = __DumpObjPropsForSave(nil, nil, true))")
						  .c_str());
	lua_getglobal(g_streamL, "SeedText");
	size_t length = 0;
	const char* text = lua_tolstring(g_streamL, -1, &length);
	std::string seed = text ? std::string(text, length) : std::string();
	lua_pop(g_streamL, 1);
	RunStreamFuzzCode("SeedText = nil __cobjectToCObject = {}");
	FreeStreamFuzzMap();
	return seed;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	MOR::LogGameObject.m_enabled = 0;
	// The engine registers the codecs when it mounts its files.
	MOR::BlockCodecTable.Register(MOR::kSignatureLZ4, MOR::OpenLZ4Block);
	MOR::BlockCodecTable.Register(MOR::kSignatureZstd, MOR::OpenZstdBlock);
	if (const char* error = MOR::CreateObjectPool()) {
		fprintf(stderr, "no object pool: %s\n", error);
		abort();
	}
	g_streamL = CreateLuaState();
	RegisterLuaModules(g_streamL);
	RunStreamFuzzCode(R"(
		__cobjectToCObject = {}
		__classflags = {Sparks = const.cfParticles | 0x20000000}
		__componentflags = {Sparks = const.cofComponentCustomData, Painted = const.cofComponentColorizationMaterial}
		for _, name in ipairs{"Crate", "Painted", "Sparks"} do ReloadStaticClass(name, {}) end)");
	fuzz::WriteSeeds({
		{"built-in", StreamFuzzSeed("{}")},
		{"loaded", StreamFuzzSeed("{MapSavedGameFlags = {0x800000, 4}, MapSavedEnumFlags = {8, 0x4000}}")},
	});
	RunStreamFuzzCode("config = {}");
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	const bool loaded = PersistLuaFlagsLoaded.m_value;
	const PersistFlagTables tables = g_PersistFlagTables;

	MapInit(kStreamFuzzMap);
	lua_State* L = g_streamL;
	const int top = lua_gettop(L);
	lua_getglobal(L, "PlaceAndInitBin");
	lua_pushlstring(L, reinterpret_cast<const char*>(data), size);
	lua_pushnil(L);
	for (int i = 0; i < 3; ++i)
		lua_newtable(L);
	lua_pushboolean(L, int(size & 1));
	lua_call(L, 6, 1);
	const int type = lua_type(L, -1);
	const bool answered = type == LUA_TSTRING || (type == LUA_TBOOLEAN && !lua_toboolean(L, -1));
	lua_settop(L, top);
	RunStreamFuzzCode("__cobjectToCObject = {}");
	FreeStreamFuzzMap();

	const PersistFlagTables& now = g_PersistFlagTables;
	if (PersistLuaFlagsLoaded.m_value != loaded || now.gameCount != tables.gameCount ||
		now.enumCount != tables.enumCount ||
		std::memcmp(now.game, tables.game, sizeof *now.game * size_t(now.gameCount)) ||
		std::memcmp(now.enums, tables.enums, sizeof *now.enums * size_t(now.enumCount))) {
		fprintf(stderr, "PlaceAndInitBin left the flag tables changed\n");
		abort();
	}
	if (!answered) {
		fprintf(stderr, "PlaceAndInitBin answered neither false nor a text\n");
		abort();
	}
	return 0;
}
