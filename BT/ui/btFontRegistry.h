// The font registry: every face of the font files found in the mounted font
// folders (or loaded by scripts), and the font ids handed out for font
// descriptions such as "droid, 12" or "droid, 18, bold" (a face name, a pixel
// size, optional flags). An id stands for one face object and never changes
// meaning. The tables are reserved for config.FontMaxIds entries at start-up
// and never move, so threads read ids and faces without a lock; creating
// ids and loading files take the registry's lock.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <stb/stb_truetype.h>

#include "MOR/core/appConfig.h"

namespace BT {

class IFontFace;

extern VEX::LuaInt FontMaxIds;  // "config.FontMaxIds"
extern VEX::LuaStr SystemFont;  // "const.SystemFont"

// A parsed font description; every field is zero before parsing.
struct TFontDescr {
	std::string m_name;
	int32_t m_size = 0;
	int32_t m_antialiased = 0;
	int32_t m_noaa = 0;
	int32_t m_underline = 0;
	int32_t m_bold = 0;
	int32_t m_italic = 0;
	int32_t m_strikeout = 0;
	int32_t m_mono = 0;
};

// Style bits of a face (the low bits of 'head' macStyle) and of a wanted face.
enum : int32_t { kFontStyleBold = 1, kFontStyleItalic = 2, kFontStyleUnderline = 4 };

struct TFontFaceName {
	std::string m_firstWord; // the lowercased full name up to its first '-' or ' '
	std::string m_fullName;  // lowercased
	int32_t m_style = 0;
};

// A face of the table: stb_truetype's record over the file's bytes, whose
// user data points at the name. The extents bound the direct reads.
struct TFontFaceRecord {
	stbtt_fontinfo m_info{};
	TFontFaceName m_name;
	uint32_t m_hmtxLength = 0;
};

// The description hash: h = h * 33 ^ c over the bytes taken as signed.
uint32_t HashFontDescription(const char* text);
// False when the text has no comma.
bool ParseFontDescription(const char* text, TFontDescr& out);

// The id of a description: an existing one, a new one, or (-1) none. Once
// config.FontMaxIds descriptions have ids, new ones get the system font's.
int32_t GetFontID(const char* description);
// Opens a face for the description under a new id; -1 when it does not parse,
// no face opens or the id table is full.
int32_t CreateFont(const char* description);
// The face object of an id; null for an id without one.
IFontFace* GetFontFace(int32_t id);
// The description text of an id; false for an id without one.
bool GetFontDescription(int32_t id, std::string& out);
int32_t GetSystemFontID();

// The font files of "Fonts/", "CommonAssets/Fonts/" and
// "CurrentLanguage/Fonts/" ("*.ttf", then "*.otf", each folder by name).
void FindFontFiles(std::vector<std::string>& files);
// Loads the faces of the files into the face table and empties the list;
// true when the number of faces changed. Files that cannot be read and fonts
// that do not pass the file check, that stb_truetype refuses or that have no
// full name (or one already loaded) are skipped, the bad ones logged.
bool LoadFontFiles(std::vector<std::string>& files);
// The face's full name from its 'name' table (UTF-8); empty without one. The
// font's table directory must have passed the file check.
std::string GetFontFullName(const stbtt_fontinfo& face);
// Reserves the face table and loads the font folders' files.
void InitFonts();
// The start-up's font task: InitFonts, the id tables, the system font.
void RunFontStartup();
// Reads a whole file through the mounts into a new buffer; its size, or 0
// (and no buffer, the reason in error when given) when it cannot be read.
int32_t LoadFileData(const char* path, std::unique_ptr<uint8_t[]>& out, const char** error = nullptr);

// The face table: its size and the record in a slot (null past the end).
int32_t GetFontFaceCount();
const TFontFaceRecord* GetFontFaceRecord(int32_t slot);

// Changes whenever faces are loaded or released, so that what was measured
// with the faces before may differ now.
uint32_t FontGeneration();

// Drops every face, id and file, back to the state before start-up. Only for
// tests: nothing may use a font id or face afterwards.
void ReleaseFontsForTests();

} // namespace BT
