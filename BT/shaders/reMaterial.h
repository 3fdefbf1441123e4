// Materials: what a surface of a mesh is drawn with. MaterialData is the
// persistent part of a material: its shader and define flags, its seven
// texture slots and its scalar parameters, with the enumerations whose names
// the materials XML files use. A Material is that data as a resource, with
// its sub-materials; the material manager requests materials by path.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "BT/resources/crResource.h"
#include "MOR/core/crStrID.h"

namespace BT {

class TTexture;
class MaterialDesc;

// Texture slots; every per-slot table is in this order.
enum ETextureSlot : int32_t {
	mapInvalid = -1,
	mapBaseColor = 0,
	mapRM,
	mapNormal,
	mapAO,
	mapSI,
	mapColorization,
	mapSpecial,
	mapCount
};

// The enumerations of a material, stored as indices; files name them by
// these lists, and the position of a name is its value.
enum EBlendType : int32_t {
	btNone,
	btNormal,
	btAdditive,
	btAdditiveLight,
	btPremultiplied,
	btGlass,
	btOverlay,
	btExposed,
	btSkyObject
};
enum EVertexNoise : int32_t { vnNone, vnWarp, vnGrass, vnTree };
enum ESpecialType : int32_t { stNone, stWater1, stDecal, stWater2, stSkinnedDecal };
enum EVertexColorUsage : int32_t {
	vcNone,
	vcAO,
	vcNightEmissive,
	vcWarpWeightX,
	vcWarpWeightY,
	vcDirtyness,
	vcDeposition
};
enum EDecalGroup : int32_t { dgTerrainOnly, dgTerrain, dgDefault, dgFoliage, dgUnit };
// Kept only in the shader flags.
enum EShadowBias : int32_t { sbDisable, sbSmall, sbMedium, sbLarge, sbLowSlope, sbTerrain, sbBillboard };

inline constexpr const char* kBlendTypeNames[] = {
	"None", "Normal", "Additive", "AdditiveLight", "Premultiplied", "Glass", "Overlay", "Exposed", "SkyObject"};
inline constexpr const char* kVertexNoiseNames[] = {"None", "Warp", "Grass", "Tree"};
inline constexpr const char* kSpecialTypeNames[] = {"None", "Water1", "Decal", "Water2", "SkinnedDecal"};
inline constexpr const char* kVertexColorUsageNames[] = {
	"None", "AO", "NightEmissive", "WarpWeightX", "WarpWeightY", "Dirtyness", "Deposition"};
inline constexpr const char* kDecalGroupNames[] = {"TerrainOnly", "Terrain", "Default", "Foliage", "Unit"};
inline constexpr const char* kShadowBiasNames[] = {
	"Disable", "Small", "Medium", "Large", "LowSlope", "Terrain", "Billboard"};

// Render flags, read by the scene and pass code.
enum ERenderFlags : uint32_t {
	rfDepthWrite = 1u << 0,
	rfDeposition1 = 1u << 1,
	rfDeposition2 = 1u << 2,
	rfCastShadow = 1u << 3,
	rfReceiveShadow = 1u << 4,
	rfSSS = 1u << 9,
	rfNoDepthTest = 1u << 10,
	rfTerrain = 1u << 13,
	rfTerrainDistorted1 = 1u << 14,
	rfTerrainDistortedHigher = 1u << 15,
	rfDoubleSidedDecal = 1u << 17,
	rfNoTwoSidedNormals = 1u << 18,
	rfTerrainDistortedBlendNormals = 1u << 19,
};

class MaterialData {
public:
	MOR::StrID m_name;   // the resource path (a sub-material's derived path)
	MOR::StrID m_shader; // 0: none
	// The define flag words; word 1 is always 0 for materials.
	std::array<uint64_t, 2> m_shaderFlags = {0, 0};
	std::array<MOR::TResourceReference<TTexture>, mapCount> m_textures;
	uint32_t m_renderFlags = rfDepthWrite;
	int32_t m_opacity = 100;
	int32_t m_blendType = btNone;
	int32_t m_vertexNoise = vnWarp;
	int32_t m_specialType = stNone;
	std::array<int32_t, 4> m_vertexColorUsage = {vcNone, vcNone, vcNone, vcNone};
	int32_t m_decalGroup = dgDefault;
	int32_t m_alphaTestValue = 0; // 0: no alpha test
	std::array<int32_t, 2> m_reserved = {0, 0};
	std::array<float, 2> m_uvOffset = {0, 0};
	std::array<float, 2> m_uvSize = {1.0f, 1.0f};
	int32_t m_subMaterialCount = 0;
	int32_t m_serial = 0; // process-unique, not persisted
	float m_depthSoftness = 0;
	std::array<float, 2> m_stretchFactors = {1.0f, 1.0f};
	std::array<int32_t, 2> m_animationFrames = {1, 1}; // never 0 after a build
	int32_t m_animationTime = 0;

	// The scalar fields, the render flags and both flag words from the
	// properties of a description; name, shader, textures, counts and the
	// serial are the builder's.
	void FromDesc(const MaterialDesc& desc);
};

// A material as a resource: the mesh code reads its data, its kind
// (m_specialType: decals, kinds 2 and 4, draw without depth-only pass and
// tangent check) and its sub-materials, which meshes pick by index.
class Material : public MOR::IResource, public MaterialData {
public:
	class TMetadata;

	// Fills the material from a description read from path: its name, the
	// description's data and shader, and one sub-material per
	// sub-description, each a resource of its own under path + ".sub_<i>.mtl".
	void BuildFromDesc(const MaterialDesc& desc, const char* path);
	// 0: the material itself; k from 1 to the sub-material count: the k-th
	// sub-material while it is loaded; null otherwise.
	Material* GetSubMaterial(int32_t index);

	MOR::IResourceTypeLoader* GetTypeLoader() const override { return GetStaticTypeLoader(); }
	static MOR::IResourceTypeLoader* GetStaticTypeLoader();

	// m_subMaterialCount of them.
	std::vector<MOR::TResourceReference<Material>> m_subMaterials;
};

// The renderer's material service.
class IMaterialManager {
public:
	virtual ~IMaterialManager() = default;
	virtual void LoadSystemTextures() = 0;
	// A reference to the material of path, possibly still loading: through
	// the request thread when asynchronous, else loaded now on this thread.
	// An empty path gives the empty reference.
	virtual void RequestMaterial(MOR::TResourceReference<Material>& out, const char* path, bool asynchronous) = 0;
	// Saves every loaded material; the first error text or null.
	virtual const char* SaveAll(int32_t unused) = 0;
};

// The manager while the render engine has one; null otherwise, and callers
// then take the empty reference.
extern std::atomic<IMaterialManager*> g_MaterialManager;

} // namespace BT
