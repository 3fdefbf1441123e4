// Saved maps' objects. A map re-creates each of its objects from one record
// that holds only what differs from a new object of its class: either a line
// of script that calls PlaceAndInit_v4 (the placer of positional argument
// lists, also PlaceAndInit4, _v2 and _v3 of older formats), or a binary "JBO "
// record inside an object stream ("NIB "). Both forms carry the same fields
// in the same order, announced by the bits of one mask; the writers emit a
// field only when it differs from its default.
//
// Fields, in list and record order (mask bit, binary width; "text" is
// zero-terminated in a record, a quoted literal in a line):
//   class name text, x i32, y i32 (always)
//    0 z i32                       21 angle, minutes of arc i32
//    1 angle, whole degrees i32     2 scale percent i32
//    3 colour modifier low u32     20 colour modifier high u32
//    4 axis 3 x i32                 5 state name text
//    6 game-flag difference u32     7 enum-flag difference u32
//    8 collection u16              10 opacity u8
//    9, 11, 12 colour words u32    13 metallic word u32
//   30 palette text                26 sort-priority code u32
//   29 under-construction code u32 14 SI modulation u8
//   15 animation speed u32         16 object value u32
//   17 deposition: type text, 8 x u8 (16 bytes more in format 1),
//      and with bit 23 noise gamma, frequency 2 x u8
//   25 frame animation 4 x u32     18 skew 2 x i16
//   27 random-map flags u8         19 object point 3 x i16
//   28 particle-system name text   22 reserved u32
// A record is: mask u32, "JBO ", the fields, an end word u32 0 (format 2 and
// later); little-endian and packed. A script line is p("class",x,y,...,mask)
// and a line feed, p being the chunk's local alias of PlaceAndInit_v4.
//
// Object stream, little-endian and packed: "NIB ", version i16, object count
// u32, origin 3 x i32; from version 3 a persist flag byte, and when it is not
// 0 the game-flag table (count i32, that many u64) and the enum-flag table
// (count i32, that many u32); then the records up to the end of the data.
//
// The flag fields are difference masks against the class's defaults: bit i
// stands for entry i of a flag table, the persist tables when
// config.PersistLuaFlagsLoaded is true (format 3 and later), else the built-in
// ones. Only entries 0 to 31 have a bit; later game entries are kept in the
// table but reached by no mask.
//
// Everything here runs on the game thread with the game lock held.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "MOR/math/crPoint.h"
#include "VEX/objects/geObject.h"
#include "VEX/script/luaArgs.h"
#include "lua.hpp"

namespace VEX {

class GameObject;

// The mask bits of the fields.
namespace RecordBit {
constexpr uint32_t Z = 1u << 0;
constexpr uint32_t AngleDegrees = 1u << 1;
constexpr uint32_t Scale = 1u << 2;
constexpr uint32_t ColorModifier = 1u << 3;
constexpr uint32_t Axis = 1u << 4;
constexpr uint32_t State = 1u << 5;
constexpr uint32_t GameFlags = 1u << 6;
constexpr uint32_t EnumFlags = 1u << 7;
constexpr uint32_t Collection = 1u << 8;
constexpr uint32_t Color1 = 1u << 9;
constexpr uint32_t Opacity = 1u << 10;
constexpr uint32_t Color2 = 1u << 11;
constexpr uint32_t Color3 = 1u << 12;
constexpr uint32_t Metallic = 1u << 13;
constexpr uint32_t SIModulation = 1u << 14;
constexpr uint32_t AnimSpeed = 1u << 15;
constexpr uint32_t Value = 1u << 16;
constexpr uint32_t Deposition = 1u << 17;
constexpr uint32_t Skew = 1u << 18;
constexpr uint32_t ObjectPoint = 1u << 19;
constexpr uint32_t ColorModifierHigh = 1u << 20;
constexpr uint32_t Angle = 1u << 21;
constexpr uint32_t Reserved = 1u << 22;
constexpr uint32_t DepositionNoise = 1u << 23; // inside the deposition group only
constexpr uint32_t FrameAnimation = 1u << 25;
constexpr uint32_t SortPriority = 1u << 26;
constexpr uint32_t RandomMap = 1u << 27;
constexpr uint32_t Particles = 1u << 28;
constexpr uint32_t UnderConstruction = 1u << 29;
constexpr uint32_t Palette = 1u << 30;
constexpr uint32_t Colors = Color1 | Color2 | Color3 | Metallic;
} // namespace RecordBit

inline constexpr char kObjectStreamMagic[4] = {'N', 'I', 'B', ' '};
inline constexpr char kObjectRecordMagic[4] = {'J', 'B', 'O', ' '};
// The format the writers produce.
inline constexpr int16_t kObjectStreamVersion = 4;
// Bytes of a stream header before the persist flag byte.
inline constexpr size_t kObjectStreamHeaderSize = 22;

// Defaults of the format-4 colour fields: red, green and blue 200 with
// roughness 0 (+ 128), and the three metallic bytes 0 (+ 128).
inline constexpr uint32_t kDefaultColorWord = 0x80C8C8C8;
inline constexpr uint32_t kDefaultMetallicWord = 0x00808080;

// The stream reader's messages.
inline constexpr char kInvalidBinaryStream[] = "invalid binary stream";
inline constexpr char kObjectReadingFailed[] = "object reading failed";
inline constexpr char kDifferentObjectsCount[] = "different objects count";

// --- Persist flag tables ----------------------------------------------------------------

inline constexpr int32_t kPersistGameFlagsMax = 64;
inline constexpr int32_t kPersistEnumFlagsMax = 32;

// The tables in force while config.PersistLuaFlagsLoaded is true, filled by
// LoadPersistFlagTables and, for the time of a stream read, by the stream.
struct PersistFlagTables {
	uint64_t game[kPersistGameFlagsMax] = {};
	int32_t gameCount = 0;
	uint32_t enums[kPersistEnumFlagsMax] = {};
	int32_t enumCount = 0;
};
extern PersistFlagTables g_PersistFlagTables;

// The tables of older formats and of maps saved without persist tables: the
// second game entry is the mirrored flag.
inline constexpr uint64_t kBuiltInGameFlagTable[] = {0, 0x800000};
inline constexpr uint32_t kBuiltInEnumFlagTable[] = {0x4000, 0x80000, 0x100000, 0x8, 0x20, 0x10, 0x800000, 0x10000, 0x8000};

// The flags the engine keeps itself, which a saved map's flag fields never
// set or clear, whatever entries its tables name: the alive and root bits
// (destruction and attachment own them), the attachment and transform state,
// the UI layer's references and the editor's selection.
inline constexpr uint32_t kEngineKeptEnumFlags = efAlive | efRoot;
inline constexpr uint64_t kEngineKeptGameFlags = gofEditorSelection | gofDirtyTransform | gofAnimatedTransform |
												 gofIsBoneAttach | Gof(26) | gofDirtyVisuals |
												 gofSelectionHierarchyNode | gofUILReferenced | gofUILObject |
												 gofEditorHighlight;

// Puts back config.PersistLuaFlagsLoaded (set through the variable, so its
// change is marked and its callback runs, only when it differs) and each
// table whose count is not -1, with that count.
void RestorePersistFlagTables(bool loaded, const uint64_t* game, int32_t gameCount, const uint32_t* enums,
							  int32_t enumCount);

// The entries the difference masks of a format stand for (at most 32 each).
struct FlagTableView {
	const uint64_t* game;
	int32_t gameCount;
	const uint32_t* enums;
	int32_t enumCount;
};
FlagTableView DifferenceFlagTables(int version);

// --- Placing from argument lists ---------------------------------------------------------

// Reads the list (class, x, y, fields, mask as the last argument) of the call
// on L and places the object, in the format of the version (1 to 4). A class
// that is not there, or not built, prints "Invalid object <name> present on
// the map" to the console and places nothing; values of the wrong kind take
// their defaults. Never raises for its arguments.
void PlaceObjectFromArgs(lua_State* L, int version);

// The script globals, versions 1 to 4; no results.
int l_PlaceAndInit4(lua_State* L);
int l_PlaceAndInit_v2(lua_State* L);
int l_PlaceAndInit_v3(lua_State* L);
int l_PlaceAndInit_v4(lua_State* L);

// --- Writing records ---------------------------------------------------------------------

// Appends the object's script line (with its line feed) to out; returns the
// bytes appended. Texts are quoted as script literals, with escapes where a
// name holds a quote, a backslash or a control character.
size_t WriteObjectRecordText(std::string& out, GameObject* object);

// Appends the object's binary record, its position relative to origin, to
// out; returns the record length. With a value table, a number in
// values[object] becomes the object value; with a point table, a point in
// points[object] the object point (16 bits a coordinate: a point beyond
// them is left out, with an error line in the log); with a group
// table, groups[object] (0 .. 65535, else 0) replaces the collection. Absent
// tables (no state, or a negative index) are left out. Lookups honour
// metamethods and leave the stack as it was.
size_t WriteObjectRecordBinary(std::string& out, GameObject* object, const MOR::Point& origin, const LuaTable& values,
							   const LuaTable& points, const LuaTable& groups);

// table[object] when it is a number whose integer lies in 0 .. 65535; false,
// leaving out unchanged, otherwise or for an absent table.
bool GetObjectU16(const LuaTable& table, GameObject* object, uint16_t& out);

// --- Reading the object stream -----------------------------------------------------------

// Arguments 2 to 6 of PlaceAndInitBin: the placement offset (a point), the
// objects, value and point tables and the no-clamp flag (a boolean, nil for
// false). An argument of another kind leaves its input as the caller preset
// it; returns how many did.
int ReadPlaceAndInitBinArgs(lua_State* L, MOR::Point& offset, LuaTable& objects, LuaTable& values, LuaTable& points,
							bool& noClamp);

// Places the stream's objects. An offset of ptInvalidPos becomes the
// stream's origin, so objects return where they were saved; another one is
// added to every record's position. Without noClamp, positions are clamped
// into the loaded terrain. Every object placed is appended to objects; the
// records' values and points go to values[object] and points[object]. The
// stream's persist flag tables and flag byte are in force during the read
// and put back afterwards, however it ends. Null on success, else
// kInvalidBinaryStream (a bad header: nothing changed), kObjectReadingFailed
// (a record that does not read: the objects before it stay) or
// kDifferentObjectsCount.
const char* ReadObjectStream(lua_State* L, const void* data, size_t size, MOR::Point& offset, const LuaTable& objects,
							 const LuaTable& values, const LuaTable& points, bool noClamp);

// Places the record at the start of the available bytes; returns its
// length, or 0 when it does not read (cut short, a wrong magic, a class that
// is not there, a failed creation).
size_t ReadObjectRecord(lua_State* L, int version, const uint8_t* record, size_t available, const MOR::Point& offset,
						const LuaTable& objects, const LuaTable& values, const LuaTable& points, bool noClamp);

// The reader's checks and messages without placing anything.
const char* TestReadObjectStream(const void* data, size_t size);

// The length of the record at the start of the available bytes, or 0 when it
// is cut short, has a wrong magic or names a class that is not there.
size_t SkipObjectRecord(int version, const uint8_t* record, size_t available);

} // namespace VEX
