// The object stream of maps and saves, over the record layer of
// luaGameObjectRecords.h: the persist flag tables as scripts set them, the
// writer of a selection of objects (__DumpObjPropsForSave) with its object
// order, in either form: the packed form ("NIB " stream, page-compressed and
// Base64-encoded) or the script form (a chunk of PlaceAndInit_v4 calls); and
// the packed form's placer (PlaceAndInitBin).
//
// Script form, as the writer emits it:
//   the comment block, a line feed, the flags line, a line feed,
//   "local p = PlaceAndInit_v4", two line feeds, one line per object, and the
//   closing call (no line feed). The flags line is
//   "DisablePersistFlagOverrides()" while the built-in tables are in force,
//   else "LoadPersistFlagTables({g1,g2,...},{e1,...})" (game masks unsigned,
//   enum masks signed 32-bit); the closing call is then "LoadPersistFlagTables()",
//   else "RestorePersistFlagOverrides()".
//
// Everything here runs on the game thread with the game lock held.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "MOR/math/crPoint.h"
#include "MOR/streams/crBlock.h"
#include "VEX/script/luaArgs.h"
#include "lua.hpp"

namespace VEX {

class GameObject;

inline constexpr char kEncodeTestFailed[] = "Encode test failed!";
inline constexpr char kBinaryStreamExpected[] = "binary stream expected";

// The tables keep at most this many masks of each list: a record's flag word
// has one bit per entry, and a game entry from 32 on would share the bit of
// an earlier one.
inline constexpr int32_t kPersistFlagListMax = 32;

// Fills the persist flag tables from two script lists (absolute indices; a
// value that is not a table reads as an empty list): each list's numbers up
// to its first other value, at most kPersistFlagListMax (a longer list is
// logged once); every count is the number of masks kept. Then
// config.PersistLuaFlagsLoaded is true.
void LoadPersistFlagTables(lua_State* L, int gameList, int enumList);
// The same from config.MapSavedGameFlags and config.MapSavedEnumFlags; when
// either is not a table, the entries are cleared and the built-in tables are
// put in force (config.PersistLuaFlagsLoaded false).
void LoadPersistFlagTablesFromConfig(lua_State* L);

// The objects the writer stores, in stream order: the permanent ones
// (gofPermanent) of classes without a script object of their own
// (cfLuaObject), sorted by position key (Morton order; z left out for an
// object on the terrain), class name, angle, axis, collection, scale and
// address.
void SelectObjectsForStream(std::vector<GameObject*>& objects);
// Every live object of the map: those outside the grid, then each grid cell
// in order.
std::vector<GameObject*> CollectMapObjects();

// The packed form's raw stream of the selected objects appended to out: the
// header (version 4, the base, the persist flag tables when they are in
// force) and one record each. The tables are those of the record layer.
void WriteObjectStream(std::string& out, const std::vector<GameObject*>& objects, const MOR::Point& base,
					   const LuaTable& values, const LuaTable& points, const LuaTable& collections);
// The script form of the selected objects appended to out.
void WriteObjectScript(std::string& out, const std::vector<GameObject*>& objects);

// The Base64 text of the page-compressed stream in a new block; with test,
// the stream is first checked as a reader would check it, and the text is
// decoded again and compared (CheckEncodedObjectStream). Null or the error.
const char* EncodeObjectStream(const void* raw, size_t size, bool test, MOR::RCPtr<MOR::CMemBlock>& out);
// Null when the text decodes to exactly the raw stream, else
// kEncodeTestFailed.
const char* CheckEncodedObjectStream(const void* raw, size_t size, const char* text, size_t length);

// The script functions.
int l_DumpObjPropsForSave(lua_State* L);  // __DumpObjPropsForSave
int l_PlaceAndInitBin(lua_State* L);
int l_LoadPersistFlagTables(lua_State* L);

} // namespace VEX
