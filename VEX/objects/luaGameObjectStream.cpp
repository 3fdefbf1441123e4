// The object stream's writer, its object order, the persist flag tables as
// scripts load them, and the packed form's placer.
#include "VEX/objects/luaGameObjectStream.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <functional>

#include "MOR/core/crDebug.h"
#include "MOR/streams/crBlob.h"
#include "VEX/objects/geClass.h"
#include "VEX/objects/geMap.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/objects/luaGameObjectRecords.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaGameValues.h"
#include "VEX/serial/luaPStr.h"
#include "VEX/values/luaValueTypes.h"

namespace VEX {

namespace {

constexpr char kStreamExpectedTable[] = "Expected table";
constexpr char kStreamDataLength[] = "strData.m_uLen";
constexpr char kFlagListTooLong[] =
	"LoadPersistFlagTables: the %s list holds more than %d masks; only the first %d are kept";

constexpr char kScriptFormComment[] =
	"--PlaceAndInit(pos_x, pos_y, ..., mask)\n"
	"--The ... are zero or more parameters, e.g. axis, angle, scale, color modifier, group, game/enum flags etc.\n"
	"--Parameters which have the default value for this parameter are skipped.\n"
	"--The mask parameter has bits set for each parameter actually supplied to the function.";

// The script text starts with room for a large map's lines.
constexpr size_t kScriptFormReserve = 1 << 20;
constexpr size_t kObjectListReserve = 65536;

// Reads a list's numbers into the table's entries, up to the first other
// value; returns the number kept.
template <class Mask>
int32_t ReadFlagList(lua_State* L, int index, Mask* entries, const char* which)
{
	if (lua_type(L, index) != LUA_TTABLE)
		return 0;
	int32_t count = 0;
	for (lua_Integer i = 1;; ++i) {
		lua_rawgeti(L, index, i);
		lua_Integer value = 0;
		const bool number = lua_type(L, -1) == LUA_TNUMBER && LuaToIntegerIfNumber(L, -1, value);
		lua_pop(L, 1);
		if (!number)
			break;
		if (count == kPersistFlagListMax) {
			MOR::LogGameObject.PrintErrorOnce(kFlagListTooLong, which, kPersistFlagListMax, kPersistFlagListMax);
			break;
		}
		entries[count++] = Mask(uint64_t(value));
	}
	return count;
}

void ClearPersistFlagEntries()
{
	PersistFlagTables& tables = g_PersistFlagTables;
	std::fill(std::begin(tables.game), std::end(tables.game), 0);
	std::fill(std::begin(tables.enums), std::end(tables.enums), 0);
}

// Bits 31 .. 0 of v at the even bits of the result.
uint64_t SpreadStreamBits(uint32_t v)
{
	uint64_t x = v;
	x = (x | x << 16) & 0x0000FFFF0000FFFFull;
	x = (x | x << 8) & 0x00FF00FF00FF00FFull;
	x = (x | x << 4) & 0x0F0F0F0F0F0F0F0Full;
	x = (x | x << 2) & 0x3333333333333333ull;
	x = (x | x << 1) & 0x5555555555555555ull;
	return x;
}

// One object's place in the stream, read once before the sort: the angle and
// axis of an attached object are worked out from its parent. The sort moves
// only the position key and the index of the rest: the key's x and y are
// interleaved, x above y at each bit, so that comparing the codes and then z
// orders the keys as MortonXYLess does; objects at one place are rare.
struct StreamSortEntry {
	uint64_t morton;
	int32_t z;
	uint32_t index;
};
struct StreamTieKey {
	uint16_t classIndex;
	int16_t axis[3];
	int32_t angle;
	uint16_t collection;
	uint16_t scale;
	const char* className;
	GameObject* object;
};

StreamSortEntry MakeStreamSortEntry(GameObject* object, uint32_t index)
{
	const MOR::Point pos = object->GetSurfacePos();
	return {SpreadStreamBits(uint32_t(pos.x)) << 1 | SpreadStreamBits(uint32_t(pos.y)), pos.z, index};
}

StreamTieKey MakeStreamTieKey(GameObject* object)
{
	const MOR::Point axis = object->GetFinalAxis();
	return {object->m_classIndex,
			{int16_t(axis.x), int16_t(axis.y), int16_t(axis.z)},
			object->GetAngle(),
			uint16_t(object->GetCollectionIndex()),
			uint16_t(object->GetScale()),
			object->GetClassName().Text(),
			object};
}

// Objects at one place: class name, angle, axis, collection, scale, address.
bool StreamTieLess(const StreamTieKey& a, const StreamTieKey& b)
{
	if (a.classIndex != b.classIndex)
		if (const int c = std::strcmp(a.className, b.className))
			return c < 0;
	if (a.angle != b.angle)
		return a.angle < b.angle;
	for (int k = 0; k < 3; ++k)
		if (a.axis[k] != b.axis[k])
			return a.axis[k] < b.axis[k];
	if (a.collection != b.collection)
		return a.collection < b.collection;
	if (a.scale != b.scale)
		return a.scale < b.scale;
	return std::less<GameObject*>()(a.object, b.object);
}

bool IsStreamed(const GameObject* object)
{
	if (!(object->m_gameFlags & gofPermanent))
		return false;
	const CStaticClass* cls = object->GetStaticClass();
	return cls && !(cls->m_classFlags & cfLuaObject);
}

template <class T>
void AppendStreamLE(std::string& out, T value)
{
	char bytes[sizeof value];
	std::memcpy(bytes, &value, sizeof value);
	out.append(bytes, sizeof value);
}

// "LoadPersistFlagTables({g,...},{e,...})" for the tables in force.
void AppendFlagsLine(std::string& out)
{
	const PersistFlagTables& tables = g_PersistFlagTables;
	char number[24];
	out += "LoadPersistFlagTables({";
	for (int32_t i = 0, n = std::clamp(tables.gameCount, 0, kPersistGameFlagsMax); i < n; ++i) {
		const int length = std::snprintf(number, sizeof number, "%s%" PRIu64, i ? "," : "", tables.game[i]);
		out.append(number, size_t(length));
	}
	out += "},{";
	for (int32_t i = 0, n = std::clamp(tables.enumCount, 0, kPersistEnumFlagsMax); i < n; ++i) {
		const int length = std::snprintf(number, sizeof number, "%s%d", i ? "," : "", int32_t(tables.enums[i]));
		out.append(number, size_t(length));
	}
	out += "})";
}

// The optional table argument at index, absent when it is anything else.
LuaTable OptionalTable(lua_State* L, int index)
{
	return lua_type(L, index) == LUA_TTABLE ? LuaTable{L, lua_absindex(L, index)} : LuaTable{};
}

bool IsTrue(lua_State* L, int index) { return lua_type(L, index) == LUA_TBOOLEAN && lua_toboolean(L, index); }

} // namespace

// --- Persist flag tables ----------------------------------------------------------------

void LoadPersistFlagTables(lua_State* L, int gameList, int enumList)
{
	ClearPersistFlagEntries();
	PersistFlagTables& tables = g_PersistFlagTables;
	tables.gameCount = ReadFlagList(L, gameList, tables.game, "game flags");
	tables.enumCount = ReadFlagList(L, enumList, tables.enums, "enum flags");
	if (!PersistLuaFlagsLoaded.m_value)
		PersistLuaFlagsLoaded.Set(true);
}

void LoadPersistFlagTablesFromConfig(lua_State* L)
{
	ClearPersistFlagEntries();
	const int top = lua_gettop(L);
	bool lists = RawGetGlobal(L, "config") == LUA_TTABLE;
	if (lists) {
		lua_pushliteral(L, "MapSavedGameFlags");
		lists = lua_rawget(L, top + 1) == LUA_TTABLE;
		lua_pushliteral(L, "MapSavedEnumFlags");
		lists = lua_rawget(L, top + 1) == LUA_TTABLE && lists;
	}
	if (lists)
		LoadPersistFlagTables(L, top + 2, top + 3);
	else if (PersistLuaFlagsLoaded.m_value)
		PersistLuaFlagsLoaded.Set(false);
	lua_settop(L, top);
}

// --- The object order and the selection ------------------------------------------------------

std::vector<GameObject*> CollectMapObjects()
{
	std::vector<GameObject*> objects;
	objects.reserve(kObjectListReserve);
	auto collect = [&objects](GameObject* object) {
		objects.push_back(object);
		return esContinue;
	};
	MapOutsideCell().Enum(collect, efAlive, efAlive);
	const MapGrid& grid = GetMapGrid();
	for (int32_t i = 0, n = grid.width * grid.height; i < n && grid.cells; ++i)
		grid.cells[i].Enum(collect, efAlive, efAlive);
	return objects;
}

void SelectObjectsForStream(std::vector<GameObject*>& objects)
{
	std::erase_if(objects, [](GameObject* object) { return !IsStreamed(object); });
	std::vector<StreamSortEntry> order(objects.size());
	std::vector<StreamTieKey> ties(objects.size());
	for (size_t i = 0; i < objects.size(); ++i) {
		order[i] = MakeStreamSortEntry(objects[i], uint32_t(i));
		ties[i] = MakeStreamTieKey(objects[i]);
	}
	std::sort(order.begin(), order.end(), [&ties](const StreamSortEntry& a, const StreamSortEntry& b) {
		if (a.morton != b.morton)
			return a.morton < b.morton;
		if (a.z != b.z)
			return a.z < b.z;
		return StreamTieLess(ties[a.index], ties[b.index]);
	});
	for (size_t i = 0; i < order.size(); ++i)
		objects[i] = ties[order[i].index].object;
}

// --- Writing ---------------------------------------------------------------------------------

void WriteObjectStream(std::string& out, const std::vector<GameObject*>& objects, const MOR::Point& base,
					   const LuaTable& values, const LuaTable& points, const LuaTable& collections)
{
	// Most records hold a short name and few fields.
	out.reserve(out.size() + kObjectStreamHeaderSize + 1 + 8 + 8 * kPersistGameFlagsMax + 4 * kPersistEnumFlagsMax +
				objects.size() * 40);
	out.append(kObjectStreamMagic, 4);
	AppendStreamLE(out, kObjectStreamVersion);
	AppendStreamLE(out, uint32_t(objects.size()));
	AppendStreamLE(out, base.x);
	AppendStreamLE(out, base.y);
	AppendStreamLE(out, base.z);
	const bool loaded = PersistLuaFlagsLoaded.m_value;
	out.push_back(char(loaded));
	if (loaded) {
		const PersistFlagTables& tables = g_PersistFlagTables;
		const int32_t game = std::clamp(tables.gameCount, 0, kPersistGameFlagsMax);
		const int32_t enums = std::clamp(tables.enumCount, 0, kPersistEnumFlagsMax);
		AppendStreamLE(out, uint32_t(game));
		out.append(reinterpret_cast<const char*>(tables.game), size_t(game) * 8);
		AppendStreamLE(out, uint32_t(enums));
		out.append(reinterpret_cast<const char*>(tables.enums), size_t(enums) * 4);
	}
	for (GameObject* object : objects)
		WriteObjectRecordBinary(out, object, base, values, points, collections);
}

void WriteObjectScript(std::string& out, const std::vector<GameObject*>& objects)
{
	const bool loaded = PersistLuaFlagsLoaded.m_value;
	out += kScriptFormComment;
	out += '\n';
	if (loaded)
		AppendFlagsLine(out);
	else
		out += "DisablePersistFlagOverrides()";
	out += "\nlocal p = PlaceAndInit_v";
	out += char('0' + kObjectStreamVersion);
	out += "\n\n";
	for (GameObject* object : objects)
		WriteObjectRecordText(out, object);
	out += loaded ? "LoadPersistFlagTables()" : "RestorePersistFlagOverrides()";
}

const char* CheckEncodedObjectStream(const void* raw, size_t size, const char* text, size_t length)
{
	// A text that does not even decode did not come back either.
	MOR::RCPtr<MOR::CMemBlock> decoded;
	if (MOR::BlobFromBase64(text, length, decoded) || decoded->GetSize() != size ||
		(size && std::memcmp(decoded->GetPtr(), raw, size)))
		return kEncodeTestFailed;
	return nullptr;
}

const char* EncodeObjectStream(const void* raw, size_t size, bool test, MOR::RCPtr<MOR::CMemBlock>& out)
{
	if (test)
		if (const char* error = TestReadObjectStream(raw, size))
			return error;
	MOR::RCPtr<MOR::CMemBlock> text;
	if (const char* error = MOR::BlobToBase64(raw, size, text, true))
		return error;
	if (test)
		if (const char* error =
				CheckEncodedObjectStream(raw, size, static_cast<const char*>(text->GetPtr()), text->GetSize()))
			return error;
	out = text;
	return nullptr;
}

// --- The script functions -------------------------------------------------------------------

// __DumpObjPropsForSave(out, objects, packed, base, values, points,
// collections, test)
int l_DumpObjPropsForSave(lua_State* L)
{
	LoadPersistFlagTablesFromConfig(L);
	std::vector<GameObject*> objects;
	objects.reserve(kObjectListReserve);
	if (lua_type(L, 2) == LUA_TTABLE && !LuaReadValue(L, 2, objects)) {
		// A list may name anything: only live objects are written.
		std::erase_if(objects, [](GameObject* object) { return !LuaToLiveGameObject(object); });
	} else {
		objects = CollectMapObjects();
	}
	SelectObjectsForStream(objects);
	LuaPStr* pstr = lua_topstr(L, 1);

	std::string text;
	if (!IsTrue(L, 3)) {
		text.reserve(kScriptFormReserve);
		WriteObjectScript(text, objects);
		if (!pstr) {
			lua_pushlstring(L, text.data(), text.size());
			return 1;
		}
		if (!pstr->Append(L, text.data(), text.size())) {
			lua_pushliteral(L, "");
			lua_pushstring(L, MOR::kAllocationError);
			return 2;
		}
		lua_pushvalue(L, 1);
		return 1;
	}

	const MOR::Point* base = LuaToPoint(L, 4);
	WriteObjectStream(text, objects, base ? *base : MOR::Point{0, 0, 0}, OptionalTable(L, 5), OptionalTable(L, 6),
					  OptionalTable(L, 7));
	MOR::RCPtr<MOR::CMemBlock> encoded;
	const char* error = EncodeObjectStream(text.data(), text.size(), IsTrue(L, 8), encoded);
	if (pstr) {
		// A failed encoding leaves the raw stream in the pstr.
		const char* bytes = error ? text.data() : static_cast<const char*>(encoded->GetPtr());
		const size_t length = error ? text.size() : size_t(encoded->GetSize());
		if (!pstr->Append(L, bytes, length) && !error)
			error = MOR::kAllocationError;
	}
	if (error) {
		lua_pushliteral(L, "");
		lua_pushstring(L, error);
		return 2;
	}
	if (pstr)
		lua_pushvalue(L, 1);
	else
		lua_pushlstring(L, static_cast<const char*>(encoded->GetPtr()), size_t(encoded->GetSize()));
	return 1;
}

// PlaceAndInitBin(data, base, placed, values, points, unclamped): false when
// every object was placed, else the error text.
int l_PlaceAndInitBin(lua_State* L)
{
	static constexpr char kName[] = "VEX::l_PlaceAndInitBin";
	size_t length = 0;
	const char* data = LuaToStringOrPStr(L, 1, &length);
	if (!data || !length) {
		LuaReportArgError(L, kName, kStreamDataLength, 1);
		lua_pushstring(L, kBinaryStreamExpected);
		return 1;
	}
	MOR::RCPtr<MOR::CMemBlock> decoded;
	if (const char* error = MOR::BlobFromBase64(data, length, decoded)) {
		lua_pushstring(L, error);
		return 1;
	}
	MOR::Point base = ptInvalidPos;
	LuaTable placed, values, points;
	bool unclamped = false;
	ReadPlaceAndInitBinArgs(L, base, placed, values, points, unclamped);
	if (const char* error = ReadObjectStream(L, decoded->GetPtr(), size_t(decoded->GetSize()), base, placed, values,
											 points, unclamped))
		lua_pushstring(L, error);
	else
		lua_pushboolean(L, 0);
	return 1;
}

// LoadPersistFlagTables([game masks, enum masks]): two arguments are the
// lists, any other count takes them from config.
int l_LoadPersistFlagTables(lua_State* L)
{
	static constexpr char kName[] = "VEX::l_LoadPersistFlagTables";
	if (lua_gettop(L) != 2) {
		LoadPersistFlagTablesFromConfig(L);
		return 0;
	}
	if (lua_type(L, 1) != LUA_TTABLE || lua_type(L, 2) != LUA_TTABLE)
		LuaReportArgError(L, kName, kStreamExpectedTable, 1);
	LoadPersistFlagTables(L, 1, 2);
	return 0;
}

} // namespace VEX
