/*
 * Reads and writes material descriptions as XML and turns a description into the packed flags and
 * fields of MaterialData. One property table drives both directions: the reader looks up each key
 * as an attribute, and the writer puts out the entries in table order. The vocabulary interns the
 * table's keys and the map names at matching positions, so an index into one is valid in the
 * other. In a file, the first Material element is the main description and the later ones are its
 * sub-materials, so their order carries meaning. FromDesc runs afterwards, when a material is
 * built.
 */
#include "BT/shaders/reMaterialDesc.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <string_view>

#include "BT/shaders/reMaterial.h"
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsPath.h"
#include "MOR/streams/crXmlWriter.h"

namespace BT {

// Indexed like MaterialDesc::m_maps, which is not the texture slot order; kSlotMaps in the
// material code translates between them.
const std::array<const char*, MaterialDesc::MapCount> MaterialDesc::kMapNames = {
	"NormalMap", "ColorizationMap", "AOMap", "SIMap", "SpecialMap", "BaseColorMap", "RMMap"};

namespace {

// One property key: its field, and for an enumerated field the names that
// stand for its values in files.
struct MaterialProperty {
	// Both the attribute name in files and the source of the interned key at the same position in
	// MaterialVocabulary::keys.
	const char* m_key;
	// At most one of the three member pointers is set, and it decides how the value is parsed and
	// written. With none set, the entry is a vertex-colour channel.
	int32_t MaterialDesc::* m_int = nullptr;
	float MaterialDesc::* m_float = nullptr;
	std::string MaterialDesc::* m_text = nullptr;
	std::span<const char* const> m_names = {}; // empty: not enumerated
	// The name written for a value outside the list.
	int32_t m_fallback = 0;
};

constexpr MaterialProperty MaterialIntKey(const char* key, int32_t MaterialDesc::* field)
{
	return {.m_key = key, .m_int = field};
}
constexpr MaterialProperty MaterialFloatKey(const char* key, float MaterialDesc::* field)
{
	return {.m_key = key, .m_float = field};
}
constexpr MaterialProperty MaterialTextKey(const char* key, std::string MaterialDesc::* field)
{
	return {.m_key = key, .m_text = field};
}
// The fallback matters only for writing; a name that is not in the list is ignored when read.
constexpr MaterialProperty MaterialNamedKey(const char* key, int32_t MaterialDesc::* field,
											std::span<const char* const> names, int32_t fallback = 0)
{
	return {.m_key = key, .m_int = field, .m_names = names, .m_fallback = fallback};
}

// In the order files are written in. The four vertex-colour channels share
// one array, which a member pointer cannot name an element of: their entries
// have no field, and MaterialIntField finds them by position.
constexpr MaterialProperty kMaterialProperties[] = {
	MaterialTextKey("Shader", &MaterialDesc::m_shader),
	MaterialIntKey("Opacity", &MaterialDesc::m_opacity),
	MaterialIntKey("ViewDependentOpacity", &MaterialDesc::m_viewDependentOpacity),
	MaterialNamedKey("VertexNoise", &MaterialDesc::m_vertexNoise, kVertexNoiseNames),
	MaterialIntKey("CastShadow", &MaterialDesc::m_castShadow),
	MaterialIntKey("ReceiveShadow", &MaterialDesc::m_receiveShadow),
	MaterialNamedKey("SpecialType", &MaterialDesc::m_specialType, kSpecialTypeNames),
	MaterialNamedKey("ShadowBias", &MaterialDesc::m_shadowBias, kShadowBiasNames, sbMedium),
	MaterialIntKey("AlphaTestValue", &MaterialDesc::m_alphaTestValue),
	MaterialIntKey("TwoSidedShading", &MaterialDesc::m_twoSidedShading),
	MaterialIntKey("DisableTwoSidedNormals", &MaterialDesc::m_disableTwoSidedNormals),
	MaterialIntKey("TerrainDistortedBlendNormals", &MaterialDesc::m_terrainDistortedBlendNormals),
	MaterialIntKey("Translucency", &MaterialDesc::m_translucency),
	MaterialIntKey("DepthWrite", &MaterialDesc::m_depthWrite),
	MaterialFloatKey("UOffset", &MaterialDesc::m_uOffset),
	MaterialFloatKey("VOffset", &MaterialDesc::m_vOffset),
	MaterialFloatKey("USize", &MaterialDesc::m_uSize),
	MaterialFloatKey("VSize", &MaterialDesc::m_vSize),
	MaterialNamedKey("BlendType", &MaterialDesc::m_blendType, kBlendTypeNames),
	MaterialIntKey("Distortion", &MaterialDesc::m_distortion),
	MaterialFloatKey("DepthSoftness", &MaterialDesc::m_depthSoftness),
	MaterialIntKey("AnimationFramesX", &MaterialDesc::m_animationFramesX),
	MaterialIntKey("AnimationFramesY", &MaterialDesc::m_animationFramesY),
	MaterialIntKey("AnimationTime", &MaterialDesc::m_animationTime),
	MaterialFloatKey("StretchFactor1", &MaterialDesc::m_stretchFactor1),
	MaterialFloatKey("StretchFactor2", &MaterialDesc::m_stretchFactor2),
	MaterialIntKey("TerrainDistortedMesh", &MaterialDesc::m_terrainDistortedMesh),
	MaterialIntKey("Deposition", &MaterialDesc::m_deposition),
	MaterialIntKey("Terrain", &MaterialDesc::m_terrain),
	MaterialNamedKey("VertexColorUsage0", nullptr, kVertexColorUsageNames),
	MaterialNamedKey("VertexColorUsage1", nullptr, kVertexColorUsageNames),
	MaterialNamedKey("VertexColorUsage2", nullptr, kVertexColorUsageNames),
	MaterialNamedKey("VertexColorUsage3", nullptr, kVertexColorUsageNames),
	MaterialIntKey("TriplanarDecal", &MaterialDesc::m_triplanarDecal),
	MaterialIntKey("DoubleSidedDecal", &MaterialDesc::m_doubleSidedDecal),
	MaterialIntKey("BaseColorDecal", &MaterialDesc::m_baseColorDecal),
	MaterialIntKey("NormalMapDecal", &MaterialDesc::m_normalMapDecal),
	MaterialIntKey("RMDecal", &MaterialDesc::m_rmDecal),
	MaterialIntKey("SIDecal", &MaterialDesc::m_siDecal),
	MaterialIntKey("SSS", &MaterialDesc::m_sss),
	MaterialIntKey("Hair", &MaterialDesc::m_hair),
	MaterialIntKey("NoDepthTestable", &MaterialDesc::m_noDepthTestable),
	MaterialIntKey("UIElement", &MaterialDesc::m_uiElement),
	MaterialIntKey("ProjectSpecific0", &MaterialDesc::m_projectSpecific0),
	MaterialTextKey("DecalGroup", &MaterialDesc::m_decalGroup),
	MaterialIntKey("BlendMaterials", &MaterialDesc::m_blendMaterials),
	MaterialIntKey("Colors", &MaterialDesc::m_colors),
};

// Returns the table's size when the key is missing. Being constexpr, it lets the layout check
// below run at compile time.
constexpr size_t FindMaterialProperty(std::string_view key)
{
	size_t p = 0;
	while (p < std::size(kMaterialProperties) && key != kMaterialProperties[p].m_key)
		++p;
	return p;
}
constexpr size_t kFirstVertexColorProperty = FindMaterialProperty("VertexColorUsage0");
// MaterialIntField turns a position into a channel by subtraction, so the four entries must stay
// together and in order; moving one of the ends alone stops the build.
static_assert(FindMaterialProperty("VertexColorUsage3") == kFirstVertexColorProperty + 3);

// The integer field of property p in desc (a MaterialDesc, const or not).
template <class Desc>
auto& MaterialIntField(Desc& desc, size_t p)
{
	// Only for integer and enumerated properties: callers must rule out float and text entries
	// first, as those would be taken for vertex-colour channels. VertexColorUsage2 lies two places
	// after the first, so it gives element 2.
	const MaterialProperty& property = kMaterialProperties[p];
	return property.m_int ? desc.*property.m_int : desc.m_vertexColorUsage[p - kFirstVertexColorProperty];
}

// The index of text in the list, or -1.
int32_t MaterialNameIndex(std::span<const char* const> names, const char* text)
{
	// The position found is the value stored, so the name lists must keep the order of their
	// enumerations.
	for (size_t i = 0; i < names.size(); ++i)
		if (strcmp(names[i], text) == 0)
			return int32_t(i);
	return -1;
}

// The vocabulary of the files, interned once; names are matched by ID, so
// letter case counts.
struct MaterialVocabulary {
	MOR::StrID materials{"Materials"}, material{"Material"}, property{"Property"}, shader{"Shader"};
	MOR::StrID name{"Name"}, channel{"mc"};
	// Keys of older files.
	MOR::StrID vertexColorUsage{"VertexColorUsage"}, aoFromVertexColor{"AOFromVertexColor"},
		windType{"WindType"}, warpType{"WarpType"}, alphaTest{"AlphaTest"};
	std::array<MOR::StrID, MaterialDesc::MapCount> maps;
	std::array<MOR::StrID, std::size(kMaterialProperties)> keys;

	// Fills maps and keys by position, so keys[p] always belongs to kMaterialProperties[p] and
	// maps[i] to m_maps[i].
	MaterialVocabulary()
	{
		for (size_t i = 0; i < maps.size(); ++i)
			maps[i] = MOR::StrID(MaterialDesc::kMapNames[i]);
		for (size_t i = 0; i < keys.size(); ++i)
			keys[i] = MOR::StrID(kMaterialProperties[i].m_key);
	}
};

const MaterialVocabulary& MaterialNames()
{
	// Built on the first call, once even if several threads arrive together, so no name is
	// interned here during static initialization.
	static const MaterialVocabulary names;
	return names;
}

// An absent attribute matches no value, not even an empty one.
bool MaterialAttributeIs(MOR::IXmlElement* element, MOR::StrID key, const char* value)
{
	const char* text = element->FindAttribute(key);
	return text && strcmp(text, value) == 0;
}

} // namespace

// Only bare file names get the prefix: "rock.dds" becomes "Textures/rock.dds", while
// "Common/rock.dds" stays. Sub-materials are not visited, so each needs a call of its own.
void MaterialDesc::ResolveMapPaths(const char* prefix)
{
	if (!prefix)
		prefix = "Textures/";
	for (MaterialMap& map : m_maps)
		if (!map.m_path.empty() && map.m_path.find('/') == std::string::npos)
			map.m_path.insert(0, prefix);
}

// --- Reading ---------------------------------------------------------------------------

const char* MaterialPersistReader::OnElementStart(MOR::IXmlElement* element)
{
	const MaterialVocabulary& names = MaterialNames();
	const MOR::StrID name = element->GetNameID();
	if (name == names.materials) {
		// Restarts the count, so that the next Material element gets index 0.
		m_index = -1;
		return nullptr;
	}
	// The increment runs only for Material elements. The first brings the index to 0 and falls
	// through without matching anything below; the second brings it to 1 and appends sub-material
	// 0.
	if (name == names.material && ++m_index >= 1) {
		// Its attributes are not read.
		m_desc.m_subMaterials.emplace_back();
		return nullptr;
	}
	MaterialDesc* target = &m_desc;
	if (m_index > 0) {
		if (size_t(m_index - 1) >= m_desc.m_subMaterials.size())
			return kMaterialsInvalidFormat;
		// Looked up again for each element rather than kept, because appending a sub-material may
		// move the earlier ones in memory.
		target = &m_desc.m_subMaterials[size_t(m_index - 1)];
	}
	if (name == names.property) {
		ReadProperties(element, *target);
		return nullptr;
	}
	// An element that matches no map name is skipped without an error, so files may hold elements
	// this reader does not know.
	for (size_t i = 0; i < names.maps.size(); ++i) {
		if (name != names.maps[i])
			continue;
		MaterialMap& map = target->m_maps[i];
		map.m_path = element->GetAttributeString(names.name);
		// Without the attribute the channel keeps its default. Other values are brought into the
		// two channels there are: 3 becomes 1 and -1 becomes 0.
		if (element->FindAttribute(names.channel))
			map.m_channel = std::clamp(element->GetAttributeInt(names.channel), 0, 1);
		break;
	}
	return nullptr;
}

void MaterialPersistReader::ReadProperties(MOR::IXmlElement* element, MaterialDesc& target)
{
	const MaterialVocabulary& names = MaterialNames();
	// One element may carry several keys, and a missing key leaves its field alone, so the values
	// of several Property elements add up in one description.
	for (size_t p = 0; p < std::size(kMaterialProperties); ++p) {
		const MaterialProperty& property = kMaterialProperties[p];
		const char* text = element->FindAttribute(names.keys[p]);
		if (!text)
			continue;
		// The order of the tests matters: float and text are ruled out before MaterialIntField is
		// used. A name not found in the list leaves the field at its former value.
		if (property.m_float)
			target.*property.m_float = element->GetAttributeFloat(names.keys[p]);
		else if (property.m_text)
			target.*property.m_text = text;
		else if (property.m_names.empty())
			MaterialIntField(target, p) = element->GetAttributeInt(names.keys[p]);
		else if (const int32_t index = MaterialNameIndex(property.m_names, text); index >= 0)
			MaterialIntField(target, p) = index;
	}

	// Older keys, each only where the current key left its default.
	std::array<int32_t, 4>& usage = target.m_vertexColorUsage;
	// This part runs for every Property element, so an older key also yields to a current key read
	// from an earlier element, and a current key in a later element overwrites it.
	if (usage[0] == vcNone) {
		if (MaterialAttributeIs(element, names.vertexColorUsage, "AO")) {
			usage[0] = vcAO;
		} else if (MaterialAttributeIs(element, names.vertexColorUsage, "WarpWeights")) {
			// The one older value that fills two channels: X goes to channel 0 and Y to channel 1.
			usage[0] = vcWarpWeightX;
			usage[1] = vcWarpWeightY;
		}
	}
	// Tested after VertexColorUsage, so it counts only if that key set nothing either.
	if (usage[0] == vcNone && element->GetAttributeInt(names.aoFromVertexColor) > 0)
		usage[0] = vcAO;
	// WindType is asked first; WarpType counts only when WindType is not "Tree".
	if (target.m_vertexNoise == vnNone) {
		if (MaterialAttributeIs(element, names.windType, "Tree"))
			target.m_vertexNoise = vnTree;
		else if (MaterialAttributeIs(element, names.warpType, "Static"))
			target.m_vertexNoise = vnWarp;
	}
	// The older key is a switch, not a threshold: any nonzero value becomes 128, and a threshold
	// already read is kept.
	if (target.m_alphaTestValue == 0 && element->GetAttributeInt(names.alphaTest) != 0)
		target.m_alphaTestValue = 128;
}

const char* ReadMaterialsXMLBlock(MaterialDesc& desc, MOR::RCPtr<MOR::IBlock> block)
{
	MOR::RCPtr<MOR::IXmlParser> parser = MOR::CreateXmlParser();
	if (!parser)
		return MOR::kAllocationError;
	// The reader writes straight into desc, so after a parse error desc holds whatever was read up
	// to that point.
	MaterialPersistReader reader(desc);
	return parser->Parse(std::move(block), &reader);
}

const char* ReadMaterialsXML(MaterialDesc& desc, const char* path)
{
	bool exists = false;
	// An error from the existence test is reported as a missing file too, just like a null or
	// empty path.
	if (!path || !*path || FS::FileExists(path, &exists) || !exists)
		return FS::kFileNotFound;
	MOR::RCPtr<MOR::IBlock> block;
	if (const char* error = FS::OpenFile(block, path, FS::ofRead))
		return error;
	return ReadMaterialsXMLBlock(desc, std::move(block));
}

// --- Writing ---------------------------------------------------------------------------

namespace {

// Writes one description without its sub-materials; the caller puts those out as sibling elements.
// After the first error the remaining writes are skipped and that error is returned.
const char* WriteMaterialElement(MOR::IXmlWriter& out, const MaterialDesc& desc)
{
	const MaterialVocabulary& names = MaterialNames();
	const char* error = out.BeginElement(names.material);
	if (!desc.m_shader.empty() && !error) {
		// The reader passes over this element: it takes the shader name from the Shader property,
		// which the table loop below writes as well.
		error = out.BeginElement(names.shader);
		error = error ? error : out.WriteAttribute(names.name, desc.m_shader);
		error = error ? error : out.EndElement();
	}
	for (size_t i = 0; i < desc.m_maps.size() && !error; ++i) {
		const MaterialMap& map = desc.m_maps[i];
		// Maps without a path are left out, and the reader then keeps their defaults.
		if (map.m_path.empty())
			continue;
		error = out.BeginElement(names.maps[i]);
		error = error ? error : out.WriteAttribute(names.name, map.m_path);
		error = error ? error : out.WriteAttribute(names.channel, map.m_channel);
		error = error ? error : out.EndElement();
	}
	// Each property gets an element of its own. Numbers are written even at their defaults; only
	// empty texts are dropped.
	for (size_t p = 0; p < std::size(kMaterialProperties) && !error; ++p) {
		const MaterialProperty& property = kMaterialProperties[p];
		const MOR::StrID key = names.keys[p];
		if (property.m_text && (desc.*property.m_text).empty())
			continue;
		error = out.BeginElement(names.property);
		if (error)
			break;
		if (property.m_float) {
			error = out.WriteAttribute(key, desc.*property.m_float);
		} else if (property.m_text) {
			error = out.WriteAttribute(key, desc.*property.m_text);
		} else if (property.m_names.empty()) {
			error = out.WriteAttribute(key, MaterialIntField(desc, p));
		} else {
			const std::span<const char* const> list = property.m_names;
			const int32_t value = MaterialIntField(desc, p);
			// A value outside the list must not index it, so the fallback's name is written: a
			// ShadowBias of 9 becomes "Medium" and a BlendType of 12 becomes "None".
			const bool listed = value >= 0 && size_t(value) < list.size();
			error = out.WriteAttribute(key, list[size_t(listed ? value : property.m_fallback)]);
		}
		error = error ? error : out.EndElement();
	}
	return error ? error : out.EndElement();
}

} // namespace

const char* WriteMaterialsXMLBlock(const MaterialDesc& desc, MOR::RCPtr<MOR::IBlock> block)
{
	MOR::RCPtr<MOR::IXmlWriter> out = MOR::CreateXmlWriter(std::move(block));
	if (!out)
		return MOR::kAllocationError;
	const char* error = out->WriteHeader();
	error = error ? error : out->BeginElement(MaterialNames().materials);
	// The main description must come first, because the reader tells it from the sub-materials
	// only by position.
	error = error ? error : WriteMaterialElement(*out, desc);
	for (const MaterialDesc& sub : desc.m_subMaterials)
		error = error ? error : WriteMaterialElement(*out, sub);
	error = error ? error : out->EndElement();
	return error ? error : out->Finish();
}

void WriteMaterialsXML(const MaterialDesc& desc, const char* path)
{
	// Written beside the file and moved over it once whole: a failed write
	// leaves the old file as it was.
	FS::SavingFile file;
	// Open returns an error text, so a non-null result ends the call here, as a null path does.
	if (!path || file.Open(path, FS::ofRead | FS::ofWrites))
		return;
	// The result of the write goes to Finish, which needs it to decide whether the new file may
	// replace the old one.
	file.Finish(WriteMaterialsXMLBlock(desc, MOR::RCPtr<MOR::IBlock>(file.File())));
}

// --- Flags -----------------------------------------------------------------------------

namespace {

constexpr uint64_t MaterialBit(int n) { return uint64_t(1) << n; }
// value in the bits first to last.
constexpr uint64_t MaterialField(int32_t value, int first, int last)
{
	// The mask is last - first + 1 bits wide. For bits 48 to 50 the shift is 61, which leaves 7: a
	// value of 5 sets bits 48 and 50, and 9 is cut to 1 instead of spilling into bit 51. The cast
	// through uint32_t keeps a negative value from filling the upper word.
	return (uint64_t(uint32_t(value)) & (~uint64_t(0) >> (63 - last + first))) << first;
}

} // namespace

void MaterialData::FromDesc(const MaterialDesc& d)
{
	// Both words are gathered in locals and stored at the end. The shader bits used here start at
	// 11; bits 0 to 10 belong to the texture maps and are added by BuildFromDesc.
	uint32_t render = 0;
	uint64_t flags = 0;

	m_specialType = d.m_specialType;
	// Decals and water get neither depth writes nor shadow casting, whatever the description asks
	// for.
	if (d.m_specialType == stNone) {
		if (d.m_depthWrite)
			render |= rfDepthWrite;
		if (d.m_castShadow)
			render |= rfCastShadow;
	}
	if (d.m_terrain)
		render |= rfTerrain;
	if (d.m_receiveShadow) {
		flags |= MaterialBit(52);
		render |= rfReceiveShadow;
	}
	// Deposition is a pair of bits: 1 and 2 select one kind each, and 3 selects both.
	if (d.m_deposition & 1) {
		flags |= MaterialBit(54);
		render |= rfDeposition1;
	}
	if (d.m_deposition & 2) {
		flags |= MaterialBit(61);
		render |= rfDeposition2;
	}
	if (d.m_noDepthTestable) {
		flags |= MaterialBit(56);
		render |= rfNoDepthTest;
	}
	// The shader flag only says that the mesh is distorted; the render flags tell level 1 from the
	// higher levels.
	if (d.m_terrainDistortedMesh > 0) {
		flags |= MaterialBit(60);
		render |= d.m_terrainDistortedMesh == 1 ? rfTerrainDistorted1 : rfTerrainDistortedHigher;
	}
	if (d.m_animationTime > 1)
		flags |= MaterialBit(13);
	if (d.m_viewDependentOpacity)
		flags |= MaterialBit(16);
	m_alphaTestValue = d.m_alphaTestValue;
	if (d.m_alphaTestValue > 0)
		flags |= MaterialBit(17);
	if (d.m_twoSidedShading)
		flags |= MaterialBit(15);
	if (d.m_disableTwoSidedNormals)
		render |= rfNoTwoSidedNormals;
	// -1 leaves the choice to the other settings: blending is then on for a distorted mesh with
	// two-sided normals disabled. 0 turns it off.
	if (d.m_terrainDistortedBlendNormals > 0 ||
		(d.m_terrainDistortedBlendNormals == -1 && d.m_terrainDistortedMesh && d.m_disableTwoSidedNormals))
		render |= rfTerrainDistortedBlendNormals;
	// The decal channel switches count only for the two decal kinds; on other materials they are
	// ignored.
	if (d.m_specialType == stDecal || d.m_specialType == stSkinnedDecal) {
		if (d.m_baseColorDecal)
			flags |= MaterialBit(30);
		if (d.m_normalMapDecal)
			flags |= MaterialBit(31);
		if (d.m_rmDecal)
			flags |= MaterialBit(32);
		if (d.m_siDecal)
			flags |= MaterialBit(33);
	}
	if (d.m_specialType == stSkinnedDecal)
		flags |= MaterialBit(36);
	if (d.m_sss) {
		render |= rfSSS;
		flags |= MaterialBit(11);
	}
	// Hair also sets bit 15, the two-sided shading bit, so it is shaded from both sides even when
	// m_twoSidedShading is off.
	if (d.m_hair)
		flags |= MaterialBit(15) | MaterialBit(18);
	if (d.m_translucency)
		flags |= MaterialBit(23);
	if (d.m_distortion)
		flags |= MaterialBit(24);
	// RequestTextureResolution tests this bit, as kBlendMaterialsBit, before it visits the blended
	// materials.
	if (d.m_blendMaterials)
		flags |= MaterialBit(34);
	// Only tells the shader which usages occur, not in which channel; the same usage twice sets
	// its bit once. The warp weights have no bit here and are kept only in m_vertexColorUsage.
	for (int32_t usage : d.m_vertexColorUsage) {
		if (usage == vcAO)
			flags |= MaterialBit(21);
		else if (usage == vcNightEmissive)
			flags |= MaterialBit(29);
		else if (usage == vcDirtyness)
			flags |= MaterialBit(35);
		else if (usage == vcDeposition)
			flags |= MaterialBit(12);
	}
	m_vertexColorUsage = d.m_vertexColorUsage;

	// The group is a text in the description, so it is matched here: "BakedTerrain" is accepted as
	// another name for TerrainOnly, and an empty or unknown name gives the default group.
	m_decalGroup = dgDefault;
	if (const int32_t group = MaterialNameIndex(kDecalGroupNames, d.m_decalGroup.c_str()); group >= 0)
		m_decalGroup = group;
	else if (d.m_decalGroup == "BakedTerrain")
		m_decalGroup = dgTerrainOnly;

	if (d.m_triplanarDecal)
		flags |= MaterialBit(20);
	if (d.m_doubleSidedDecal)
		render |= rfDoubleSidedDecal;
	if (d.m_specialType == stWater1)
		flags |= MaterialBit(25);
	else if (d.m_specialType == stWater2)
		flags |= MaterialBit(26);
	if (d.m_uiElement)
		flags |= MaterialBit(27);
	if (d.m_projectSpecific0)
		flags |= MaterialBit(28);

	// Each number stays within its own bits, whatever the file held.
	m_blendType = d.m_blendType;
	// Four bits, since the last blend type, btSkyObject, is 8: it sets bit 42 alone.
	flags |= MaterialField(d.m_blendType, 39, 42);
	// Stored less one, so that 1 to 4 colours fit two bits: 3 colours are stored as 2, which sets
	// bit 38. Without a colorization map the field stays 0.
	if (!d.m_maps[MaterialDesc::ColorizationMap].m_path.empty())
		flags |= MaterialField(d.m_colors - 1, 37, 38);
	// The bias values run up to 6 and fit three bits: sbTerrain, 5, sets bits 48 and 50.
	if (d.m_shadowBias != sbDisable)
		flags |= MaterialField(d.m_shadowBias, 48, 50);
	m_vertexNoise = d.m_vertexNoise;
	// Two bits hold the four noise types: vnTree, 3, sets both.
	flags |= MaterialField(d.m_vertexNoise, 43, 44);

	m_depthSoftness = d.m_depthSoftness;
	if (d.m_depthSoftness != 0) // NaN too
		flags |= MaterialBit(14);
	m_uvOffset = {d.m_uOffset, d.m_vOffset};
	m_uvSize = {d.m_uSize, d.m_vSize};
	// A frame count of 0 becomes 1, because the larger count multiplies the size in
	// RequestTextureResolution, and two zeros would make every request the smallest one.
	m_animationFrames = {d.m_animationFramesX ? d.m_animationFramesX : 1,
						 d.m_animationFramesY ? d.m_animationFramesY : 1};
	m_animationTime = d.m_animationTime;
	m_opacity = d.m_opacity;
	m_stretchFactors = {d.m_stretchFactor1, d.m_stretchFactor2};

	m_renderFlags = render;
	// Replaces both words, so any map bits from an earlier build are gone and must be set again.
	m_shaderFlags = {flags, 0};
}

} // namespace BT
