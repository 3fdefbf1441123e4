/*
 * Follows a material description along its whole path: XML is read into a MaterialDesc, bare map
 * names are completed, FromDesc turns the description into material fields and flags, and the
 * writer turns it back into XML. Tests that touch files use a scratch folder mounted writable; the
 * others build descriptions in memory. The case tables start from a default description and change
 * a few fields, so altering a default shifts many expectations at once.
 */
#include "BT/shaders/reMaterialDesc.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "BT/shaders/reMaterial.h"
#include "MOR/fs/fsPath.h"
#include "MOR/fs/fsWinFS.h"
#include "tests/MOR/fs/fsTestSupport.h"

namespace {

using BT::MaterialDesc;

// A materials file holding the given elements inside `Materials`.
std::string MaterialsFile(const std::string& body)
{
	return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Materials>" + body + "</Materials>\n";
}

// Every test reads and writes through one writable mount of a scratch folder.
class MaterialFiles : public test::MountTableTest {
protected:
	void SetUp() override
	{
		MountTableTest::SetUp();
		MOR::RCPtr<FS::IFileSystem> fs(new FS::CWinFS(m_root.Path().c_str()));
		ASSERT_EQ(FS::Mount("", FS::mfWrite, "test", fs.get()), nullptr);
		ASSERT_EQ(FS::CreatePath("Materials"), nullptr);
	}
	// Reads body as a whole file; the reader's result ("" for null).
	std::string Read(MaterialDesc& desc, const std::string& body)
	{
		// The same file is overwritten on each call, so a loop of cases reads only its own text.
		// The description is not reset here; callers pass a fresh one.
		m_root.Put("Materials/t.mtl", MaterialsFile(body));
		const char* error = BT::ReadMaterialsXML(desc, "Materials/t.mtl");
		return error ? error : "";
	}

	test::TempFolder m_root;
};

TEST_F(MaterialFiles, ReadingFillsTheTopDescriptionThenOneSubDescriptionPerFurtherMaterial)
{
	MaterialDesc rock;
	ASSERT_EQ(Read(rock, R"(<Material><BaseColorMap Name="Rock_bc.dds"/><Property Opacity="50"/></Material>)"), "");
	MaterialDesc expected;
	expected.m_opacity = 50;
	expected.m_maps[MaterialDesc::BaseColorMap].m_path = "Rock_bc.dds";
	EXPECT_EQ(rock, expected) << "every other field keeps its default";
	rock.ResolveMapPaths(nullptr);
	EXPECT_EQ(rock.m_maps[MaterialDesc::BaseColorMap].m_path, "Textures/Rock_bc.dds");

	// The first Material fills the top description and the next two each add a sub-description.
	// The third is already closed when its Property and NormalMap arrive, yet they land in it:
	// values go to the Material opened last.
	MaterialDesc three;
	ASSERT_EQ(Read(three, R"(<Material Opacity="1"><Property Opacity="10" UOffset="0,5"/></Material>)"
						  R"(<Material><Property Opacity="20"/></Material>)"
						  R"(<Material/><Property Opacity="30"/><NormalMap Name="n.dds" mc="1"/>)"),
			  "");
	EXPECT_EQ(three.m_opacity, 10) << "the attributes of a Material element are not read";
	EXPECT_EQ(three.m_uOffset, 0.5f) << "a comma reads as the decimal point";
	ASSERT_EQ(three.m_subMaterials.size(), 2u);
	EXPECT_EQ(three.m_subMaterials[0].m_opacity, 20);
	EXPECT_EQ(three.m_subMaterials[1].m_opacity, 30) << "nesting does not matter";
	EXPECT_EQ(three.m_subMaterials[1].m_maps[MaterialDesc::NormalMap], (BT::MaterialMap{"n.dds", 1}));
	EXPECT_TRUE(three.m_subMaterials[0].m_subMaterials.empty());

	MaterialDesc missing;
	EXPECT_STREQ(BT::ReadMaterialsXML(missing, "Materials/none.mtl"), FS::kFileNotFound);
	EXPECT_STREQ(BT::ReadMaterialsXML(missing, ""), FS::kFileNotFound);
	EXPECT_EQ(missing, MaterialDesc());

	// A broken file keeps what was read before the break.
	MaterialDesc broken;
	m_root.Put("Materials/b.mtl", "<Materials><Material><Property Opacity=\"7\"/></Materials>");
	EXPECT_STREQ(BT::ReadMaterialsXML(broken, "Materials/b.mtl"), "XML Tag Mismatch");
	EXPECT_EQ(broken.m_opacity, 7);
}

TEST_F(MaterialFiles, PropertiesMapsAndOlderKeysReadIntoTheirFields)
{
	struct Case {
		const char* body; // inside one Material element
		std::function<void(MaterialDesc&)> expect;
	};
	// The more specific key wins when several appear: AlphaTest alone means 128, but
	// AlphaTestValue 64 replaces it; WindType beats WarpType, and VertexNoise beats WindType.
	// WarpWeights fills channels 0 and 1, yet is dropped entirely when VertexColorUsage0 is
	// present, so channel 1 keeps its default. Names match exactly: the unknown bias "Huge" and
	// the lower-case "decal" leave the defaults.
	const Case cases[] = {
		{R"(<Property AlphaTest="1"/>)", [](MaterialDesc& d) { d.m_alphaTestValue = 128; }},
		{R"(<Property AlphaTest="1" AlphaTestValue="64"/>)", [](MaterialDesc& d) { d.m_alphaTestValue = 64; }},
		{R"(<Property AOFromVertexColor="1"/>)", [](MaterialDesc& d) { d.m_vertexColorUsage[0] = BT::vcAO; }},
		{R"(<Property VertexColorUsage="AO"/>)", [](MaterialDesc& d) { d.m_vertexColorUsage[0] = BT::vcAO; }},
		{R"(<Property VertexColorUsage="WarpWeights"/>)",
		 [](MaterialDesc& d) { d.m_vertexColorUsage = {BT::vcWarpWeightX, BT::vcWarpWeightY, 0, 0}; }},
		{R"(<Property VertexColorUsage0="Dirtyness" VertexColorUsage="WarpWeights" AOFromVertexColor="1"/>)",
		 [](MaterialDesc& d) { d.m_vertexColorUsage[0] = BT::vcDirtyness; }},
		{R"(<Property WindType="Tree" WarpType="Static"/>)", [](MaterialDesc& d) { d.m_vertexNoise = BT::vnTree; }},
		{R"(<Property WarpType="Static"/>)", [](MaterialDesc& d) { d.m_vertexNoise = BT::vnWarp; }},
		{R"(<Property VertexNoise="Grass" WindType="Tree"/>)", [](MaterialDesc& d) { d.m_vertexNoise = BT::vnGrass; }},
		{R"(<Property ShadowBias="Huge" BlendType="Additive" SpecialType="decal"/>)",
		 [](MaterialDesc& d) { d.m_blendType = BT::btAdditive; }},
		{R"(<Property ShadowBias="Billboard" VertexColorUsage3="Deposition" SpecialType="SkinnedDecal"/>)",
		 [](MaterialDesc& d) {
			 d.m_shadowBias = BT::sbBillboard;
			 d.m_vertexColorUsage[3] = BT::vcDeposition;
			 d.m_specialType = BT::stSkinnedDecal;
		 }},
		{R"(<Property Shader="Glass.fx" DecalGroup="Grass" VSize="2.5" DepthSoftness="x"/>)",
		 [](MaterialDesc& d) {
			 d.m_shader = "Glass.fx";
			 d.m_decalGroup = "Grass";
			 d.m_vSize = 2.5f;
		 }},
		{R"(<Property Opacity="99999999999" Colors="-99999999999" Hair="many" opacity="3"/>)",
		 [](MaterialDesc& d) {
			 // Integers beyond 32 bits stop at the nearest limit and text that is no number gives
			 // 0. The lower-case opacity key is ignored, so its 3 does not appear.
			 d.m_opacity = INT32_MAX;
			 d.m_colors = INT32_MIN;
			 d.m_hair = 0;
		 }},
		{R"(<AOMap Name="ao.dds" mc="7"/><SIMap Name="si.dds" mc="-2"/><RMMap Name="rm.dds"/>)",
		 [](MaterialDesc& d) {
			 // The mc value is limited to 0 and 1: 7 becomes 1, -2 becomes 0, and a missing one
			 // gives 0.
			 d.m_maps[MaterialDesc::AOMap] = {"ao.dds", 1};
			 d.m_maps[MaterialDesc::SIMap] = {"si.dds", 0};
			 d.m_maps[MaterialDesc::RMMap] = {"rm.dds", 0};
		 }},
		{R"(<SpecialMap Name="s.dds" mc="1"/><SpecialMap/><Shader Name="Ignored.fx"/><basecolormap Name="x"/>)",
		 [](MaterialDesc& d) { d.m_maps[MaterialDesc::SpecialMap] = {"", 1}; }},
	};
	for (const Case& c : cases) {
		MaterialDesc read;
		ASSERT_EQ(Read(read, std::string("<Material>") + c.body + "</Material>"), "") << c.body;
		MaterialDesc expected;
		c.expect(expected);
		// Comparing whole descriptions also covers what must not be read. In the last case the
		// Shader element and the lower-case map leave no trace, while the second SpecialMap,
		// having no attributes, empties the path but keeps mc at 1.
		EXPECT_EQ(read, expected) << c.body;
	}
}

// A name is bare when it has no forward slash. A backslash does not count, so "a\b.dds" still gets
// the prefix. An empty path stays empty, which keeps an unset map unset.
TEST(MaterialDescription, BareMapNamesAreCompletedWithThePrefix)
{
	struct Case {
		const char* prefix;
		const char* path;
		const char* completed;
	};
	const Case cases[] = {
		{"Mods/A/Textures/", "Rock_bc.dds", "Mods/A/Textures/Rock_bc.dds"},
		{nullptr, "Rock_bc.dds", "Textures/Rock_bc.dds"},
		{nullptr, "Other/Rock_bc.dds", "Other/Rock_bc.dds"},
		{nullptr, "", ""},
		{"P/", "a\\b.dds", "P/a\\b.dds"},
	};
	for (const Case& c : cases) {
		MaterialDesc d;
		d.m_maps[MaterialDesc::RMMap].m_path = c.path;
		d.m_maps[MaterialDesc::NormalMap].m_path = c.path;
		d.m_subMaterials.emplace_back().m_maps[MaterialDesc::RMMap].m_path = c.path;
		d.ResolveMapPaths(c.prefix);
		EXPECT_EQ(d.m_maps[MaterialDesc::RMMap].m_path, c.completed) << c.path;
		EXPECT_EQ(d.m_maps[MaterialDesc::NormalMap].m_path, c.completed) << c.path;
		EXPECT_EQ(d.m_subMaterials[0].m_maps[MaterialDesc::RMMap].m_path, c.path) << "left to the caller";
	}
}

// --- Flags -----------------------------------------------------------------------------

constexpr uint64_t Bit(int n) { return uint64_t(1) << n; }
constexpr uint64_t kDefaultWord = Bit(52) | Bit(49); // receives shadows, shadow bias "Medium"

TEST(MaterialDescription, PropertiesTurnIntoRenderFlagsAndFlagWordZero)
{
	struct Case {
		const char* what;
		std::function<void(MaterialDesc&)> change;
		uint32_t render;
		// Several settings are packed as numbers: colours from bit 37, blend type from 39, vertex
		// noise from 43, shadow bias from 48. A value too large for its field loses its high bits
		// instead of spilling into the next: bias 9 (binary 1001) leaves 1, and blend type 0x13
		// leaves 3.
		uint64_t word;
	};
	// The default render flags 0x20019 are bits 0, 3, 4 and 17; decals and water lose bits 0 and
	// 3. The terrain-distorted mesh number sits from bit 14, so 2 gives 0x8000 and 1 gives 0x4000.
	// The mesh 1 case also gets 0x80000, the flag that asking for blend normals sets, although
	// that setting was left at its default of -1.
	const Case cases[] = {
		{"defaults", [](MaterialDesc&) {}, 0x20019, 0x0012000000000000},
		{"decal", [](MaterialDesc& d) { d.m_specialType = BT::stDecal; }, 0x20010,
		 kDefaultWord | Bit(30) | Bit(31) | Bit(32) | Bit(33)},
		{"skinned decal writing only normals",
		 [](MaterialDesc& d) {
			 // Bits 30 to 33 are the four decal outputs. They are switched on by default but count
			 // only for decals, so the default word lacks them. With three turned off, bit 31
			 // remains for normals, and the skinned type adds bit 36.
			 d.m_specialType = BT::stSkinnedDecal;
			 d.m_baseColorDecal = d.m_rmDecal = d.m_siDecal = 0;
		 },
		 0x20010, kDefaultWord | Bit(31) | Bit(36)},
		{"water", [](MaterialDesc& d) { d.m_specialType = BT::stWater2; }, 0x20010, kDefaultWord | Bit(26)},
		{"no shadows, no depth, terrain",
		 [](MaterialDesc& d) {
			 // The switches set to 0 remove the four default render bits between them, leaving
			 // terrain's 0x2000. The word is 0 because shadows are not received and sbDisable adds
			 // nothing.
			 d.m_castShadow = d.m_receiveShadow = d.m_depthWrite = d.m_doubleSidedDecal = 0;
			 d.m_terrain = 1;
			 d.m_shadowBias = BT::sbDisable;
		 },
		 0x2000, 0},
		{"deposition layers", [](MaterialDesc& d) { d.m_deposition = 3; }, 0x20019 | 6,
		 kDefaultWord | Bit(54) | Bit(61)},
		{"no depth test", [](MaterialDesc& d) { d.m_noDepthTestable = 1; }, 0x20019 | 0x400, kDefaultWord | Bit(56)},
		{"terrain-distorted mesh 2", [](MaterialDesc& d) { d.m_terrainDistortedMesh = 2; }, 0x28019,
		 kDefaultWord | Bit(60)},
		{"terrain-distorted mesh 1 without two-sided normals",
		 [](MaterialDesc& d) { d.m_terrainDistortedMesh = d.m_disableTwoSidedNormals = 1; }, 0xE4019,
		 kDefaultWord | Bit(60)},
		{"blend normals asked", [](MaterialDesc& d) { d.m_terrainDistortedBlendNormals = 1; }, 0xA0019, kDefaultWord},
		{"surface features",
		 [](MaterialDesc& d) {
			 d.m_animationTime = 2;
			 d.m_viewDependentOpacity = d.m_twoSidedShading = d.m_triplanarDecal = d.m_uiElement = 1;
			 d.m_projectSpecific0 = d.m_translucency = d.m_distortion = d.m_blendMaterials = 1;
			 d.m_alphaTestValue = 1;
		 },
		 0x20019,
		 kDefaultWord | Bit(13) | Bit(15) | Bit(16) | Bit(17) | Bit(20) | Bit(23) | Bit(24) | Bit(27) | Bit(28) |
			 Bit(34)},
		{"hair", [](MaterialDesc& d) { d.m_hair = 1; }, 0x20019, kDefaultWord | Bit(15) | Bit(18)},
		{"subsurface scattering", [](MaterialDesc& d) { d.m_sss = 1; }, 0x20219, kDefaultWord | Bit(11)},
		{"vertex colours",
		 [](MaterialDesc& d) {
			 d.m_vertexColorUsage = {BT::vcDeposition, BT::vcNightEmissive, BT::vcDirtyness, BT::vcAO};
		 },
		 0x20019, kDefaultWord | Bit(12) | Bit(21) | Bit(29) | Bit(35)},
		{"additive", [](MaterialDesc& d) { d.m_blendType = BT::btAdditive; }, 0x20019, kDefaultWord | 2ull << 39},
		{"tree", [](MaterialDesc& d) { d.m_vertexNoise = BT::vnTree; }, 0x20019, kDefaultWord | 3ull << 43},
		{"shadow bias beyond its bits", [](MaterialDesc& d) { d.m_shadowBias = 9; }, 0x20019, Bit(52) | Bit(48)},
		{"blend type beyond its bits", [](MaterialDesc& d) { d.m_blendType = 0x13; }, 0x20019,
		 kDefaultWord | 3ull << 39},
		{"colours 0 with a colorization map",
		 [](MaterialDesc& d) { d.m_maps[MaterialDesc::ColorizationMap].m_path = "c.dds"; }, 0x20019,
		 kDefaultWord | 3ull << 37},
		{"colours 2 with a colorization map",
		 [](MaterialDesc& d) {
			 // With a colorization map the two-bit field holds m_colors - 1: 2 gives 1, and 0
			 // wraps round to 3. Without the map m_colors has no effect, as the next case shows.
			 d.m_maps[MaterialDesc::ColorizationMap].m_path = "c.dds";
			 d.m_colors = 2;
		 },
		 0x20019, kDefaultWord | 1ull << 37},
		{"colours without a colorization map", [](MaterialDesc& d) { d.m_colors = 3; }, 0x20019, kDefaultWord},
		{"NaN depth softness", [](MaterialDesc& d) { d.m_depthSoftness = NAN; }, 0x20019, kDefaultWord | Bit(14)},
	};
	// In the last case NaN sets bit 14. A test for "greater than 0" is false for NaN and would
	// lose that bit, whereas "not equal to 0" is true.
	for (const Case& c : cases) {
		MaterialDesc d;
		c.change(d);
		BT::MaterialData m;
		// Both words start full of ones, so bits merely or-ed in, or a second word left alone,
		// would show.
		m.m_shaderFlags = {~0ull, ~0ull};
		m.FromDesc(d);
		EXPECT_EQ(m.m_renderFlags, c.render) << c.what;
		EXPECT_EQ(m.m_shaderFlags[0], c.word) << c.what;
		EXPECT_EQ(m.m_shaderFlags[1], 0u) << c.what;
	}
}

TEST(MaterialDescription, PropertiesFillTheMaterialFields)
{
	BT::MaterialData defaults;
	defaults.FromDesc(MaterialDesc());
	EXPECT_EQ(defaults.m_decalGroup, BT::dgDefault);
	EXPECT_EQ(defaults.m_vertexNoise, BT::vnNone) << "a new material's is Warp";

	MaterialDesc d;
	d.m_opacity = 40;
	d.m_specialType = BT::stWater1;
	d.m_blendType = BT::btGlass;
	d.m_vertexNoise = BT::vnGrass;
	d.m_alphaTestValue = 90;
	d.m_vertexColorUsage = {1, 2, 3, 4};
	d.m_uOffset = 0.25f;
	d.m_vOffset = -1;
	d.m_uSize = 2;
	d.m_vSize = 3;
	d.m_depthSoftness = 0.5f;
	d.m_stretchFactor1 = 4;
	d.m_stretchFactor2 = 5;
	d.m_animationFramesX = 0;
	d.m_animationFramesY = 6;
	d.m_animationTime = 700;
	BT::MaterialData m;
	m.FromDesc(d);
	EXPECT_EQ(m.m_opacity, 40);
	EXPECT_EQ(m.m_specialType, BT::stWater1);
	EXPECT_EQ(m.m_blendType, BT::btGlass);
	EXPECT_EQ(m.m_vertexNoise, BT::vnGrass);
	EXPECT_EQ(m.m_alphaTestValue, 90);
	EXPECT_EQ(m.m_vertexColorUsage, d.m_vertexColorUsage);
	EXPECT_EQ(m.m_uvOffset, (std::array<float, 2>{0.25f, -1}));
	EXPECT_EQ(m.m_uvSize, (std::array<float, 2>{2, 3}));
	EXPECT_EQ(m.m_depthSoftness, 0.5f);
	EXPECT_EQ(m.m_stretchFactors, (std::array<float, 2>{4, 5}));
	EXPECT_EQ(m.m_animationFrames, (std::array<int32_t, 2>{1, 6})) << "0 frames become 1";
	EXPECT_EQ(m.m_animationTime, 700);

	// Names match exactly. Two of them share group 0, and an unknown or empty name gives 2, the
	// same number as Grass.
	const std::pair<const char*, int32_t> groups[] = {
		{"BakedTerrain", 0}, {"TerrainOnly", 0}, {"Terrain", 1}, {"Unit", 4}, {"Grass", 2}, {"unit", 2}, {"", 2}};
	for (const auto& [name, group] : groups) {
		d.m_decalGroup = name;
		m.FromDesc(d);
		EXPECT_EQ(m.m_decalGroup, group) << name;
	}
}

// --- Writing ---------------------------------------------------------------------------

// The keys of the Property elements of a file, in order.
std::vector<std::string> PropertyKeys(const std::string& file)
{
	// Captures only the first key of an element, so a Property with several attributes would count
	// once.
	static const std::regex property("<Property ([A-Za-z0-9]+)=");
	std::vector<std::string> keys;
	for (std::sregex_iterator it(file.begin(), file.end(), property), end; it != end; ++it)
		keys.push_back((*it)[1]);
	return keys;
}

TEST_F(MaterialFiles, WritingGivesEveryPropertyInOneOrderAndOnlyTheMapsThatAreSet)
{
	// A locale with a decimal comma, where the machine has one, must not
	// change what is written.
	const std::string previous = setlocale(LC_NUMERIC, nullptr);
	// For a locale the machine lacks, setlocale returns null and changes nothing, so the loop ends
	// at the first one that took effect.
	for (const char* comma : {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE"})
		if (setlocale(LC_NUMERIC, comma))
			break;
	BT::WriteMaterialsXML(MaterialDesc(), "Materials/d.mtl");
	setlocale(LC_NUMERIC, previous.c_str());

	const std::string plain = m_root.Get("Materials/d.mtl");
	EXPECT_EQ(plain.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Materials>", 0), 0u) << plain;
	EXPECT_EQ(plain.find("<Shader"), std::string::npos);
	// The space matters: it finds elements such as "<NormalMap Name" but not the property key
	// NormalMapDecal.
	EXPECT_EQ(plain.find("Map "), std::string::npos);
	const std::vector<std::string> keys = {
		"Opacity", "ViewDependentOpacity", "VertexNoise", "CastShadow", "ReceiveShadow", "SpecialType",
		"ShadowBias", "AlphaTestValue", "TwoSidedShading", "DisableTwoSidedNormals", "TerrainDistortedBlendNormals",
		"Translucency", "DepthWrite", "UOffset", "VOffset", "USize", "VSize", "BlendType", "Distortion",
		"DepthSoftness", "AnimationFramesX", "AnimationFramesY", "AnimationTime", "StretchFactor1", "StretchFactor2",
		"TerrainDistortedMesh", "Deposition", "Terrain", "VertexColorUsage0", "VertexColorUsage1",
		"VertexColorUsage2", "VertexColorUsage3", "TriplanarDecal", "DoubleSidedDecal", "BaseColorDecal",
		"NormalMapDecal", "RMDecal", "SIDecal", "SSS", "Hair", "NoDepthTestable", "UIElement", "ProjectSpecific0",
		"DecalGroup", "BlendMaterials", "Colors"};
	EXPECT_EQ(PropertyKeys(plain), keys);
	for (const char* value : {"DecalGroup=\"Default\"", "USize=\"1.000000\"", "ShadowBias=\"Medium\"",
							  "VertexNoise=\"None\"", "TerrainDistortedBlendNormals=\"-1\""})
		EXPECT_NE(plain.find(value), std::string::npos) << value;

	MaterialDesc d;
	d.m_shader = "Glass.fx";
	d.m_decalGroup = "";
	// Numbers without a name are written as one that can be read back: bias 9 as Medium, blend
	// type 12 and usage -1 as None.
	d.m_shadowBias = 9;
	d.m_blendType = 12;
	d.m_vertexColorUsage[2] = -1;
	d.m_maps[MaterialDesc::BaseColorMap] = {"Textures/a.dds", 1};
	d.m_maps[MaterialDesc::NormalMap] = {"Textures/n.dds", 0};
	BT::WriteMaterialsXML(d, "Materials/e.mtl");
	const std::string edited = m_root.Get("Materials/e.mtl");
	std::vector<std::string> editedKeys = keys;
	editedKeys.insert(editedKeys.begin(), "Shader");
	// Third from the end is DecalGroup, before BlendMaterials and Colors; an empty group is left
	// out. The shader appears twice, as the first Property and as an element of its own.
	editedKeys.erase(editedKeys.end() - 3);
	EXPECT_EQ(PropertyKeys(edited), editedKeys) << "a shader and no decal group";
	for (const char* value : {"<Shader Name=\"Glass.fx\"", "ShadowBias=\"Medium\"", "BlendType=\"None\"",
							  "VertexColorUsage2=\"None\""})
		EXPECT_NE(edited.find(value), std::string::npos) << value;
	// The shader element comes first, then the maps, then the properties, with NormalMap ahead of
	// BaseColorMap. The mc value is written even when it is 0.
	const size_t shader = edited.find("<Shader "), normal = edited.find("<NormalMap Name=\"Textures/n.dds\" mc=\"0\"");
	const size_t base = edited.find("<BaseColorMap Name=\"Textures/a.dds\" mc=\"1\""), first = edited.find("<Property");
	EXPECT_TRUE(shader < normal && normal < base && base < first) << edited;

	// A file that does not open is not written.
	ASSERT_EQ(FS::UnmountByLabel("test"), nullptr);
	MOR::RCPtr<FS::IFileSystem> fs(new FS::CWinFS(m_root.Path().c_str()));
	// The same folder is mounted without mfWrite, so the writer cannot open its file while m_root
	// can still look for it on disk.
	ASSERT_EQ(FS::Mount("", 0, "read-only", fs.get()), nullptr);
	BT::WriteMaterialsXML(d, "Materials/f.mtl");
	EXPECT_FALSE(m_root.Has("Materials/f.mtl"));
}

TEST_F(MaterialFiles, WhatIsWrittenReadsBackAsTheSameDescriptionAndIsWellFormedXml)
{
	std::vector<MaterialDesc> table;
	// Each name of each enumeration, a description per name.
	for (int32_t i = 0; i < 9; ++i) {
		// Nine rounds reach the highest blend type, 8, and the shorter lists wrap round by their
		// own length. Each colour channel starts one name further on: round 5 gives 5, 6, 0, 1.
		MaterialDesc& d = table.emplace_back();
		d.m_blendType = i;
		d.m_vertexNoise = i % 4;
		d.m_specialType = i % 5;
		d.m_shadowBias = i % 7;
		d.m_vertexColorUsage = {i % 7, (i + 1) % 7, (i + 2) % 7, (i + 3) % 7};
		d.m_decalGroup = BT::kDecalGroupNames[i % 5];
	}
	// This has to stay the last row added: another emplace_back on the table could move the rows
	// and leave the reference dangling.
	MaterialDesc& full = table.emplace_back();
	// The quotes and ampersand here, and the less-than sign in the map names below, must be
	// escaped in the XML to survive the round trip.
	full.m_shader = "Shaders/A & \"B\".fx";
	for (int32_t i = 0; i < MaterialDesc::MapCount; ++i)
		full.m_maps[size_t(i)] = {"Textures/m" + std::to_string(i) + "<.dds", i % 2};
	full.m_opacity = -5;
	full.m_uOffset = -0.125f;
	full.m_vOffset = 1234.5f;
	full.m_depthSoftness = 0.1f; // six decimals give the nearest float back
	full.m_stretchFactor2 = 3.75f;
	full.m_colors = 4;
	full.m_terrainDistortedBlendNormals = INT32_MIN;
	full.m_animationTime = INT32_MAX;
	MaterialDesc& sub = full.m_subMaterials.emplace_back();
	sub.m_maps[MaterialDesc::AOMap] = {"ao.dds", 1};
	sub.m_hair = 1;
	// This may move the sub-material added before it, so sub must not be used from here on.
	full.m_subMaterials.emplace_back().m_shader = "Second.fx";

	// The file names are gathered into one command, so xmllint starts once for the whole table. It
	// has to be installed, since a command that cannot be run does not give 0.
	std::string lint = "xmllint --noout";
	for (size_t i = 0; i < table.size(); ++i) {
		const std::string path = "Materials/r" + std::to_string(i) + ".mtl";
		BT::WriteMaterialsXML(table[i], path.c_str());
		MaterialDesc read;
		ASSERT_EQ(BT::ReadMaterialsXML(read, path.c_str()), nullptr) << path;
		EXPECT_EQ(read, table[i]) << m_root.Get(path);
		lint += " '" + (m_root / path) + "'";
	}
	EXPECT_EQ(std::system(lint.c_str()), 0) << lint;
}

} // namespace
