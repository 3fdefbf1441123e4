// The font registry and font faces: description hashes, parsing and ids,
// face selection over the DejaVu core fonts, loading of collections and of
// damaged files, and the face metrics the measurements rest on.
#include "BT/ui/btFontRegistry.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "BT/ui/btFontFace.h"
#include "BT/ui/btFontFile.h"
#include "tests/BT/ui/fontTestSupport.h"
#include "tests/testSupport.h"
#include "tools/fontFileWriter.h"

namespace {

using test::FontTest;

// Checks how a description such as "droid, 12" becomes a font: the text is hashed and parsed, gets
// an id, and the id leads to one of the loaded faces. The FontTest cases link DejaVu files first
// and then call Start, because ids are only handed out after start-up. The FontFileTest cases
// write small fonts of their own, load them on top of a base font and compare the face list in
// slot order. The last test runs the file check on bytes in memory, without the registry.
TEST(FontDescription, HashesAndFlags)
{
	// The text is hashed as written: a missing space or one capital letter gives a different
	// value.
	EXPECT_EQ(BT::HashFontDescription("droid, 12"), 0x60D3FD9Eu);
	EXPECT_EQ(BT::HashFontDescription("droid,12"), 0x1A34F5DEu);
	EXPECT_EQ(BT::HashFontDescription("Droid, 12"), 0xBD503D3Eu);

	// Style words are found inside longer words, so "BoldItalic" sets two flags and "embolden"
	// sets bold, while an unknown word like "heavy" is ignored. The size is read from the leading
	// digits: "7px" gives 7, "big" gives 0, and a number too large for 32 bits stops at INT32_MAX.
	const struct {
		const char* text;
		int32_t size, bold, italic, underline, strikeout, noaa, mono;
	} cases[] = {
		{"x, 12, BoldItalic", 12, 1, 1, 0, 0, 0, 0}, {"x, 12, embolden", 12, 1, 0, 0, 0, 0, 0},
		{"x, 12, heavy", 12, 0, 0, 0, 0, 0, 0},      {"x, 12, noaa", 12, 0, 0, 0, 0, 1, 0},
		{"x,  7px, mono underline", 7, 0, 0, 1, 0, 0, 1}, {"x, big, strikeout", 0, 0, 0, 0, 1, 0, 0},
		{"x, 99999999999", INT32_MAX, 0, 0, 0, 0, 0, 0},
	};
	for (const auto& c : cases) {
		BT::TFontDescr d;
		ASSERT_TRUE(BT::ParseFontDescription(c.text, d)) << c.text;
		EXPECT_EQ(d.m_name, "x");
		EXPECT_EQ(d.m_size, c.size) << c.text;
		EXPECT_EQ(d.m_bold, c.bold) << c.text;
		EXPECT_EQ(d.m_italic, c.italic) << c.text;
		EXPECT_EQ(d.m_underline, c.underline) << c.text;
		EXPECT_EQ(d.m_strikeout, c.strikeout) << c.text;
		EXPECT_EQ(d.m_noaa, c.noaa) << c.text;
		EXPECT_EQ(d.m_antialiased, 1 - c.noaa) << c.text;
		EXPECT_EQ(d.m_mono, c.mono) << c.text;
	}
	BT::TFontDescr d;
	// A description needs at least one comma; a bare name is refused.
	EXPECT_FALSE(BT::ParseFontDescription("droid", d));
}

TEST_F(FontTest, IdsPerDescriptionTextUpToTheTableSize)
{
	EXPECT_EQ(BT::GetFontID("droid, 12"), -1); // before start-up nothing opens
	LinkDejaVu();
	// The system font takes one of the five entries, so ids run from 0 to 4 and four are left for
	// other descriptions.
	BT::FontMaxIds.m_value = 5;
	Start();
	const int32_t system = BT::GetSystemFontID();
	ASSERT_EQ(system, 0);
	// This exact text gets the system font's id back and uses up no entry; the two variants below
	// differ in spacing or case and take entries of their own.
	EXPECT_EQ(BT::GetFontID("droid, 12"), system);
	const int32_t a = BT::GetFontID("droid,12"), b = BT::GetFontID("Droid, 12");
	EXPECT_EQ(a, 1);
	EXPECT_EQ(b, 2);
	EXPECT_EQ(BT::GetFontID("droid,12"), a);
	EXPECT_EQ(BT::GetFontID("droid"), -1); // no comma: no id
	EXPECT_EQ(BT::GetFontID(""), -1);
	EXPECT_EQ(BT::GetFontID(nullptr), -1);
	EXPECT_EQ(BT::GetFontID("dejavu, 10"), 3);
	EXPECT_EQ(BT::GetFontID("dejavu, 11"), 4);
	EXPECT_EQ(BT::GetFontID("dejavu, 13"), system); // five ids: the table is full
	// With the table full, GetFontID falls back to the system font, but CreateFont reports the
	// failure as -1.
	EXPECT_EQ(BT::CreateFont("dejavu, 13"), -1);
	std::string text;
	ASSERT_TRUE(BT::GetFontDescription(b, text));
	EXPECT_EQ(text, "Droid, 12");
	// 5 is the first id past the table, so it tests the upper bound.
	EXPECT_FALSE(BT::GetFontDescription(5, text));
	EXPECT_EQ(BT::GetFontFace(5), nullptr);
	EXPECT_EQ(BT::GetFontFace(-1), nullptr);
}

TEST_F(FontTest, FacesAreChosenByNameAndStyle)
{
	LinkDejaVu();
	Start();
	ASSERT_EQ(BT::GetFontFaceCount(), 6);
	const struct {
		const char* description;
		const char* face;
		int32_t ascent, lineHeight;
	} cases[] = {
		{"DejaVu Sans, 12", "dejavu sans", 12, 17},
		{"DejaVu Sans, 18", "dejavu sans", 18, 24},
		{"dejavu, 12", "dejavu serif", -1, -1},          // the last regular candidate
		{"dejavu sans mono, 12", "dejavu sans mono", -1, -1}, // exact
		{"dejavu sans mono, 12, bold", "dejavu sans mono", -1, -1}, // exact wins over style
		{"dejavu, 12, bold", "dejavu serif bold", -1, -1},          // the last bold candidate
		{"droid, 12", "dejavu sans bold", -1, -1},       // no candidate: the first face
	};
	for (const auto& c : cases) {
		const int32_t id = BT::GetFontID(c.description);
		ASSERT_GE(id, 0) << c.description;
		EXPECT_EQ(FaceName(id).m_fullName, c.face) << c.description;
		// Rows with -1 check the choice of face only. Where a height is given, an empty text must
		// still measure one full line: zero wide and, for size 12, 17 high.
		if (c.lineHeight > 0) {
			EXPECT_EQ(BT::GetFontFace(id)->GetHeight(), c.lineHeight) << c.description;
			EXPECT_EQ(BT::GetFontFace(id)->Measure("", 0x7FFFFFFF, nullptr, nullptr),
					  (MOR::Point{0, c.lineHeight, MOR::nInvalidZ}));
		}
	}
	EXPECT_EQ(FaceName(BT::GetFontID("DejaVu Sans, 12")).m_firstWord, "dejavu");
	EXPECT_EQ(FaceName(BT::GetFontID("dejavu, 12, bold")).m_style, BT::kFontStyleBold);

	std::vector<std::string> files;
	BT::FindFontFiles(files);
	ASSERT_EQ(files.size(), 6u);
	EXPECT_EQ(files[0], "Fonts/DejaVuSans-Bold.ttf");
	// False means that no face was added; the list is emptied all the same.
	EXPECT_FALSE(BT::LoadFontFiles(files)); // every face is known already
	EXPECT_TRUE(files.empty());
	EXPECT_EQ(BT::GetFontFaceCount(), 6);
}

TEST_F(FontTest, ABoldDescriptionOfARegularOnlyFamilyTakesTheLastRegularFace)
{
	LinkDejaVu({"DejaVuSans.ttf", "DejaVuSerif.ttf"});
	Start();
	// Neither file is bold, so the style is dropped and the name still decides: the last regular
	// match wins, not the first face in the registry.
	EXPECT_EQ(FaceName(BT::GetFontID("dejavu, 12, bold")).m_fullName, "dejavu serif");
}

TEST_F(FontTest, MeasuresAndGlyphCoverage)
{
	LinkDejaVu();
	Start();
	const BT::IFontFace* face = BT::GetFontFace(BT::GetFontID("DejaVu Sans, 12"));
	ASSERT_NE(face, nullptr);
	EXPECT_TRUE(face->AreGlyphsValid(""));
	EXPECT_TRUE(face->AreGlyphsValid("Hello, world"));
	EXPECT_FALSE(face->AreGlyphsValid("Hello \xE4\xB8\x80")); // U+4E00: not in DejaVu
	// A cut text counts the kerning towards the next character; the whole one
	// the ink of its last glyph.
	const int32_t one = face->Measure("AV", 1, nullptr, nullptr).x, whole = face->Measure("A", 0x7FFFFFFF, nullptr, nullptr).x;
	EXPECT_GT(whole, 0);
	EXPECT_LE(one, whole);
	// The second argument limits how much of the text is measured, so a limit of 0 gives no width
	// even for a non-empty text.
	EXPECT_EQ(face->Measure("AV", 0, nullptr, nullptr).x, 0);
	// Starting at 1 makes the check on left fail if Measure never writes it.
	int32_t left = 1, right = 1;
	face->Measure("j", 0x7FFFFFFF, &left, &right);
	EXPECT_LE(left, 0);
}

// Fonts the writer makes: collections, names, Droid Sans's first slot, and
// damaged files.
class FontFileTest : public FontTest {
protected:
	// Builds a two-glyph font in memory. The style goes into macStyle, where bit 0 means bold.
	static std::string Font(const char* name, uint16_t style = 0)
	{
		tools::FontFileDesc desc;
		desc.fullName = name;
		desc.macStyle = style;
		desc.glyphs = {tools::SquareGlyph(u'A', 50, 0, 500, 600), tools::SquareGlyph(u'B', 0, 0, 700, 700)};
		return tools::WriteFontFile(desc);
	}
	// Returns true if at least one new face was added. The paths are built afresh on each call
	// because LoadFontFiles empties the list it is given.
	bool Load(const std::vector<std::string>& names)
	{
		std::vector<std::string> files;
		for (const std::string& name : names)
			files.push_back("Fonts/" + name);
		return BT::LoadFontFiles(files);
	}
	// Lists the names in slot order, so a comparison also catches a face that landed in the wrong
	// slot. The registry holds them in lower case.
	std::vector<std::string> FaceNames()
	{
		std::vector<std::string> out;
		for (int32_t i = 0; i < BT::GetFontFaceCount(); ++i)
			out.push_back(BT::GetFontFaceRecord(i)->m_name.m_fullName);
		return out;
	}
};

TEST_F(FontFileTest, CollectionsNamesAndTheFirstSlot)
{
	Put("Base.ttf", Font("Base Sans"));
	Start();
	const int32_t first = BT::GetFontID("nothing like it, 10"); // falls back to slot 0
	ASSERT_GE(first, 0);
	Put("Three.ttc", tools::WriteFontCollection({Font("One Sans"), Font("Base Sans"), Font("Two Sans")}));
	// The collection's "Base Sans" is already known and is passed over, so three fonts add two
	// faces; loading the same file again adds none.
	EXPECT_TRUE(Load({"Three.ttc"}));
	EXPECT_EQ(FaceNames(), (std::vector<std::string>{"base sans", "one sans", "two sans"}));
	EXPECT_FALSE(Load({"Three.ttc"}));

	tools::FontFileDesc unnamed;
	unnamed.fullName = "Hidden Sans";
	// With its name stored only in this form the font gives no face, and the missing file beside
	// it adds none either, so the whole load returns false.
	unnamed.unicodePlatformName = true;
	Put("Hidden.ttf", tools::WriteFontFile(unnamed));
	EXPECT_FALSE(Load({"Hidden.ttf", "Missing.ttf"}));

}

TEST_F(FontFileTest, ACollectionIsReadUpToItsFontLimit)
{
	Put("Base.ttf", Font("Base Sans"));
	Start();
	std::vector<std::string> fonts;
	// The names all differ, so none is dropped as a duplicate and only the limit can shorten the
	// list: 128 of the 130, plus the base font, make 129 faces.
	for (int i = 0; i < 130; ++i)
		fonts.push_back(Font(("Face " + std::to_string(i)).c_str()));
	Put("Many.ttc", tools::WriteFontCollection(fonts));
	test::LogCapture log;
	EXPECT_TRUE(Load({"Many.ttc"}));
	EXPECT_EQ(BT::GetFontFaceCount(), 1 + 128);
	EXPECT_NE(log.Take().find("Font Fonts/Many.ttc: only its first 128 fonts are read"), std::string::npos);
}

TEST_F(FontFileTest, ARegularDroidSansTakesTheFirstSlot)
{
	for (const uint16_t style : {1, 0}) {
		// Empties the registry so that the second round also starts with Base Sans alone in slot
		// 0.
		BT::ReleaseFontsForTests();
		Put("Base.ttf", Font("Base Sans"));
		Put("Extra/Droid.ttf", Font("Droid Sans", style)); // not found by the start-up
		Start();
		const int32_t fallback = BT::GetFontID("zzz, 10"); // no candidate: slot 0
		ASSERT_GE(fallback, 0);
		EXPECT_EQ(FaceName(fallback).m_fullName, "base sans");
		EXPECT_TRUE(Load({"Extra/Droid.ttf"}));
		// A bold Droid Sans (style 1) is appended like any other face. The regular one (style 0)
		// goes into slot 0 and Base Sans moves to slot 1.
		if (style) {
			EXPECT_EQ(FaceNames(), (std::vector<std::string>{"base sans", "droid sans"}));
		} else {
			EXPECT_EQ(FaceNames(), (std::vector<std::string>{"droid sans", "base sans"}));
			// Faces refer to slots: the one opened on slot 0 now draws Droid Sans.
			EXPECT_EQ(FaceName(fallback).m_fullName, "droid sans");
		}
	}
}

TEST_F(FontFileTest, DamagedFontsAreSkipped)
{
	const std::string good = Font("Good Sans");
	// Offsets of the table directory's records: tag, checksum, offset, length.
	const auto record = [&](const char* tag) {
		// The directory starts after the 12-byte header and each record is 16 bytes long. No
		// record can start at 0, so 0 stands for a tag that was not found.
		for (size_t at = 12; at + 16 <= good.size(); at += 16)
			if (good.compare(at, 4, tag) == 0)
				return at;
		return size_t(0);
	};
	// Overwrites bytes in a copy, so each case starts from the sound font and has a single defect.
	const auto patched = [&](size_t at, std::initializer_list<uint8_t> bytes) {
		std::string s = good;
		for (uint8_t b : bytes)
			s[at++] = char(b);
		return s;
	};
	const size_t glyf = record("glyf"), cmap = record("cmap");
	// Numbers in a font file are big-endian. Within a record the table's offset is at byte 8 and
	// its length at byte 12, so the patches claim 2147483647 for one or the other; bytes 4 and 5
	// of the header hold the table count, which becomes 65535. The binary strings pass their
	// length, since a zero byte would otherwise end them early.
	const struct {
		const char* what;
		std::string bytes;
	} cases[] = {
		{"empty", ""},
		{"header only", good.substr(0, 12)},
		{"cut in the directory", good.substr(0, 40)},
		{"cut in the tables", good.substr(0, good.size() - 20)},
		{"table past the end", patched(glyf + 12, {0x7F, 0xFF, 0xFF, 0xFF})},
		{"table offset past the end", patched(cmap + 8, {0x7F, 0xFF, 0xFF, 0xFF})},
		{"too many tables", patched(4, {0xFF, 0xFF})},
		{"collection of too many fonts", "ttcf" + std::string("\0\1\0\0\xFF\xFF\xFF\xFF", 8)},
		{"random bytes", std::string("\x93\x1F\xC4\x07\x55\xE0\x3A\x8B\x01\xFE\x6D\x42\x99\x10", 14)},
	};
	Put("Base.ttf", Font("Base Sans"));
	Start();
	test::LogCapture log;
	for (const auto& c : cases) {
		Put("Bad.ttf", c.bytes);
		EXPECT_FALSE(Load({"Bad.ttf"})) << c.what;
		// The log line must name the file and a position in it, not merely report a failure.
		EXPECT_NE(log.Take().find("Font Fonts/Bad.ttf (at "), std::string::npos) << c.what;
	}
	// A folder with a font's name must fail like a missing file, with position 0 in the log.
	std::filesystem::create_directory(m_root / "Folder.ttf");
	for (const char* name : {"Missing.ttf", "Folder.ttf"}) {
		EXPECT_FALSE(Load({name})) << name;
		EXPECT_NE(log.Take().find("Font Fonts/" + std::string(name) + " (at 0): "), std::string::npos) << name;
	}
	// No failed load may leave a face behind.
	EXPECT_EQ(FaceNames(), std::vector<std::string>{"base sans"});
	const uint8_t* data = reinterpret_cast<const uint8_t*>(good.data());
	// A null result means the font passed; otherwise the result is the text of the reason. Cutting
	// 20 bytes off the end leaves a table that reaches past the data.
	EXPECT_EQ(BT::CheckFontFile(data, good.size(), 0), nullptr);
	EXPECT_STREQ(BT::CheckFontFile(data, good.size() - 20, 0), BT::kFontTableOutside);
}

TEST(FontFileCheck, CompositeGlyphsMustStayFiniteAndSmall)
{
	// Each component is a glyph index and an x and y shift. The square A is glyph 1 and the
	// composite B is glyph 2, so index 2 makes B contain itself.
	const auto check = [](std::vector<std::array<int16_t, 3>> components, int16_t size) {
		tools::FontFileDesc desc;
		desc.glyphs = {tools::SquareGlyph(u'A', 0, 0, size, 600), {u'B', {}, 600, std::move(components)}};
		const std::string font = tools::WriteFontFile(desc);
		return BT::CheckFontFile(reinterpret_cast<const uint8_t*>(font.data()), font.size(), 0);
	};
	EXPECT_EQ(check({{1, 100, 0}, {1, 0, 700}}, 500), nullptr);
	EXPECT_EQ(check({{9, 0, 0}}, 500), nullptr); // no such glyph: drawn as nothing
	EXPECT_STREQ(check({{2, 0, 0}}, 500), BT::kFontBadGlyph); // itself
	// The square's right edge at 5000, shifted by 30000, lands at 35000, above the 16-bit maximum
	// of 32767.
	EXPECT_STREQ(check({{1, 30000, 0}}, 5000), BT::kFontBadGlyph); // past 16 bits
}

} // namespace
