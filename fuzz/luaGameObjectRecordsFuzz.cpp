// libFuzzer target of a saved map's object stream (built by tools/fuzz): the
// input is the stream, as PlaceAndInitBin hands it over once decoded. It is
// checked by the test decoder and read by the reader, which places its
// objects on a map, with side tables to fill. Both must give the same one of
// their messages (or success), never read outside the input, and leave the
// persist flag tables and their variable as they found them; every object
// placed is freed with the map.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "MOR/core/appRegistry.h"
#include "MOR/core/crDebug.h"
#include "MOR/memory/crObjectPool.h"
#include "VEX/objects/geMap.h"
#include "VEX/objects/geMapEnum.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/objects/luaGameObjectRecords.h"
#include "VEX/script/luaState.h"
#include "fuzz/fuzzSeeds.h"

namespace {

using namespace VEX;

constexpr MOR::Point kMapSize{60000, 60000, 0};

lua_State* g_L = nullptr;

void Run(const char* code)
{
	if (luaL_dostring(g_L, code) != LUA_OK) {
		fprintf(stderr, "setup failed: %s\n", lua_tostring(g_L, -1));
		abort();
	}
}

void FreeMap()
{
	MapDoneCallbacks.Fire();
	for (int i = 0; i < 4; ++i)
		FreeDestroyedObjects();
}

template <class T>
void Append(std::string& out, T value)
{
	char bytes[sizeof value];
	std::memcpy(bytes, &value, sizeof value);
	out.append(bytes, sizeof value);
}

// A stream of the records of objects placed over every field, in the given
// format's header (the records of formats 2 to 4 are alike), with the
// built-in flag tables when flagTables.
std::string Seed(int16_t version, bool flagTables)
{
	MapInit(kMapSize);
	Run(R"(
		local p = PlaceAndInit_v4
		p("Painted", 3000, 6000, 250, 1234, 150, 0xFF102030, 0x1234, 0, 2896, 2896, "walk", 2, 9, 7, 50,
			0x8044332A, 0x00C8C8C8, 0x80C8C8C9, 0x0080FF80, "", 2, 1, 50, 500,
			"Moss", 33, -20, 30, 5, 6, 7, 8, 9, 3, 4, 5, -7, 3, 0x6CB6FFFD)
		p("Sparks", 3000, 6100, 111, 222, 0xDEADBEEF, 0x2005, "Embers", 0x12000000)
		p("Painted", 3000, 6200, "Rust", 0x40000000)
		p("Crate", 1000, 2000, 0))");
	std::string records;
	uint32_t count = 0;
	MapEnumBox({{0, 0, 0}, kMapSize},
			   [&](GameObject* object) {
				   WriteObjectRecordBinary(records, object, {0, 0, 0}, {}, {}, {});
				   ++count;
				   return esContinue;
			   },
			   0, 0);
	FreeMap();

	std::string out(kObjectStreamMagic, 4);
	Append(out, version);
	Append(out, count);
	for (int32_t origin : {0, 0, 0})
		Append(out, origin);
	if (version >= 3) {
		Append(out, uint8_t(flagTables));
		if (flagTables) {
			Append(out, int32_t(std::size(kBuiltInGameFlagTable)));
			for (uint64_t value : kBuiltInGameFlagTable)
				Append(out, value);
			Append(out, int32_t(std::size(kBuiltInEnumFlagTable)));
			for (uint32_t value : kBuiltInEnumFlagTable)
				Append(out, value);
		}
	}
	return out + records;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	MOR::LogGameObject.m_enabled = 0;
	if (const char* error = MOR::CreateObjectPool()) {
		fprintf(stderr, "no object pool: %s\n", error);
		abort();
	}
	g_L = CreateLuaState();
	RegisterLuaModules(g_L);
	Run(R"(
		__cobjectToCObject = {}
		__classflags = {Sparks = const.cfParticles | 0x20000000}
		__componentflags = {Sparks = const.cofComponentCustomData, Painted = const.cofComponentColorizationMaterial}
		for _, name in ipairs{"Crate", "Painted", "Sparks"} do ReloadStaticClass(name, {}) end)");
	fuzz::WriteSeeds({
		{"tables", Seed(4, true)},
		{"no-tables", Seed(4, false)},
		{"format-2", Seed(2, false)},
	});
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	const bool loaded = PersistLuaFlagsLoaded.m_value;
	const PersistFlagTables tables = g_PersistFlagTables;
	auto unchanged = [&] { // the entries within the counts; those beyond them mean nothing
		const PersistFlagTables& now = g_PersistFlagTables;
		return PersistLuaFlagsLoaded.m_value == loaded && now.gameCount == tables.gameCount &&
			   now.enumCount == tables.enumCount &&
			   !std::memcmp(now.game, tables.game, sizeof *now.game * size_t(now.gameCount)) &&
			   !std::memcmp(now.enums, tables.enums, sizeof *now.enums * size_t(now.enumCount));
	};

	const char* tested = TestReadObjectStream(data, size);
	if (!unchanged()) {
		fprintf(stderr, "the test decoder left the flag tables changed\n");
		abort();
	}

	MapInit(kMapSize);
	lua_State* L = g_L;
	const int top = lua_gettop(L);
	for (int i = 0; i < 3; ++i)
		lua_newtable(L);
	MOR::Point offset = ptInvalidPos;
	const char* read =
		ReadObjectStream(L, data, size, offset, {L, top + 1}, {L, top + 2}, {L, top + 3}, (size & 1) != 0);
	lua_settop(L, top);
	Run("__cobjectToCObject = {}");
	FreeMap();

	if (!unchanged()) {
		fprintf(stderr, "the reader left the flag tables changed\n");
		abort();
	}
	if ((tested == nullptr) != (read == nullptr) || (tested && std::strcmp(tested, read))) {
		fprintf(stderr, "the test decoder says \"%s\", the reader \"%s\"\n", tested ? tested : "ok",
				read ? read : "ok");
		abort();
	}
	return 0;
}
