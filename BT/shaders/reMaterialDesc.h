// Material descriptions: the editable form of a material, as the materials
// XML files (.mtl) hold it. One file describes a material and, after it, its
// sub-materials, each in a `Material` element of its own; properties are
// attributes of `Property` elements, maps elements of their own:
//
//     <Materials>
//         <Material>
//             <BaseColorMap Name="Rock_bc.dds" mc="0"/>
//             <Property Opacity="50"/>
//             ...
//
// The reader also takes the keys of older files and brings them to the
// current ones; the writer writes only the current form, every property in
// one fixed order, so reading and writing a file brings it up to date.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "MOR/streams/crBlock.h"
#include "MOR/streams/crXmlParser.h"

namespace BT {

inline constexpr char kMaterialsInvalidFormat[] = "Invalid Format";

struct MaterialMap {
	std::string m_path; // empty: no map
	int32_t m_channel = 0; // texture-coordinate set, 0 or 1

	bool operator==(const MaterialMap&) const = default;
};

class MaterialDesc {
public:
	// The maps in the order of the description and of the files.
	enum EMap : int32_t {
		NormalMap,
		ColorizationMap,
		AOMap,
		SIMap,
		SpecialMap,
		BaseColorMap,
		RMMap,
		MapCount
	};
	static const std::array<const char*, MapCount> kMapNames;

	std::vector<MaterialDesc> m_subMaterials; // only in the top description
	std::array<MaterialMap, MapCount> m_maps;
	std::string m_shader;
	// The properties, named after their keys. The enumerated ones hold
	// indices of the name lists in reMaterial.h; flags count when not 0.
	int32_t m_opacity = 100;
	int32_t m_viewDependentOpacity = 0;
	int32_t m_vertexNoise = 0;
	int32_t m_castShadow = 1;
	int32_t m_receiveShadow = 1;
	int32_t m_specialType = 0;
	int32_t m_shadowBias = 2;
	int32_t m_alphaTestValue = 0;
	int32_t m_twoSidedShading = 0;
	int32_t m_disableTwoSidedNormals = 0;
	int32_t m_terrainDistortedBlendNormals = -1;
	int32_t m_translucency = 0;
	int32_t m_depthWrite = 1;
	float m_uOffset = 0;
	float m_vOffset = 0;
	float m_uSize = 1.0f;
	float m_vSize = 1.0f;
	int32_t m_blendType = 0;
	int32_t m_distortion = 0;
	float m_depthSoftness = 0;
	int32_t m_animationFramesX = 1;
	int32_t m_animationFramesY = 1;
	int32_t m_animationTime = 0;
	float m_stretchFactor1 = 1.0f;
	float m_stretchFactor2 = 1.0f;
	int32_t m_terrainDistortedMesh = 0;
	int32_t m_deposition = 0;
	int32_t m_terrain = 0;
	std::array<int32_t, 4> m_vertexColorUsage = {0, 0, 0, 0};
	int32_t m_triplanarDecal = 0;
	int32_t m_doubleSidedDecal = 1;
	int32_t m_baseColorDecal = 1;
	int32_t m_normalMapDecal = 1;
	int32_t m_rmDecal = 1;
	int32_t m_siDecal = 1;
	int32_t m_sss = 0;
	int32_t m_hair = 0;
	int32_t m_noDepthTestable = 0;
	int32_t m_uiElement = 0;
	int32_t m_projectSpecific0 = 0;
	std::string m_decalGroup = "Default";
	int32_t m_blendMaterials = 0;
	int32_t m_colors = 0;

	// Completes bare map names (no '/') with the prefix; null means
	// "Textures/". Sub-descriptions are left to the caller.
	void ResolveMapPaths(const char* prefix);

	bool operator==(const MaterialDesc&) const = default;
};

// Fills a default-constructed description from the file at path (through
// the mounts): null, the file system's or the parser's error text, or
// "Invalid Format". What was read before an error stays.
const char* ReadMaterialsXML(MaterialDesc& desc, const char* path);
// The same over a document in a block.
const char* ReadMaterialsXMLBlock(MaterialDesc& desc, MOR::RCPtr<MOR::IBlock> block);

// Writes the description and its sub-descriptions as one file through the
// mounts, by way of a temporary file beside it, so a failed write leaves the
// old file whole; nothing is reported.
void WriteMaterialsXML(const MaterialDesc& desc, const char* path);
// The same into a block; the writer's first error or null.
const char* WriteMaterialsXMLBlock(const MaterialDesc& desc, MOR::RCPtr<MOR::IBlock> block);

// The reader of one document: every `Property` applies to the most recent
// `Material`, the first of which is the top description and each further
// one a new sub-description. Element ends and nesting mean nothing.
class MaterialPersistReader final : public MOR::IXmlReader {
public:
	explicit MaterialPersistReader(MaterialDesc& desc) : m_desc(desc) {}
	const char* OnElementStart(MOR::IXmlElement* element) override;
	const char* OnElementEnd(MOR::IXmlElement*) override { return nullptr; }

private:
	void ReadProperties(MOR::IXmlElement* element, MaterialDesc& target);

	int32_t m_index = -1;
	MaterialDesc& m_desc;
};

} // namespace BT
