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

#include "BT/device/reResourceViews.h"
#include "BT/resources/crResource.h"
#include "MOR/core/crStrID.h"

namespace VEX {
class LuaInt;
}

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

// The 'BMTL' payload, after the class id, all little-endian:
//   StrID name, StrID shader, 16 bytes of flag words (word 0, word 1),
//   7 x StrID texture path by slot (empty: no map),
//   i32 render flags, opacity, blend type, vertex noise, special type,
//   4 x i32 vertex colour usage, i32 decal group, 2 x i32 reserved,
//   f32 U offset, V offset, U size, V size, i32 sub-material count,
//   f32 depth softness, stretch factor 1, stretch factor 2,
//   i32 animation frames X, Y, animation time, i32 alpha test value,
//   then count x StrID sub-material path.
// A new material's payload is 121 bytes. The serial is not stored: a read
// takes the next one.
//
// A material as a resource: the mesh code reads its data, its kind
// (m_specialType: decals, kinds 2 and 4, draw without depth-only pass and
// tangent check) and its sub-materials, which meshes pick by index.
class Material : public MOR::IPersistent, public MOR::IResource, public MaterialData {
public:
	class TMetadata;

	static constexpr uint32_t PersistID = 0x424D544C; // 'BMTL', stored as "LTMB"
	// The kind that references to materials read from outside must name.
	static constexpr const char* kResourceTypeName = "MaterialResource";

	Material() = default;
	Material(const Material&) = delete;
	Material& operator=(const Material&) = delete;
	~Material() override;

	const char* Persist(MOR::PersistWriteStream& stream) override;
	const char* Persist(MOR::PersistReadStream& stream) override;
	uint32_t GetPersistID() const override { return PersistID; }

	// Loaded textures, then loaded blend materials, then loaded
	// sub-materials, each with flag true.
	bool ForEachDependency(MOR::ResourceDependencyVisitor visitor) override;
	MOR::IResourceTypeLoader* GetTypeLoader() const override { return GetStaticTypeLoader(); }
	static MOR::IResourceTypeLoader* GetStaticTypeLoader();

	// Fills the material from a description read from path: its name, the
	// description's data and shader, its maps (a map's presence bit once its
	// texture loaded) and one sub-material per sub-description, each a
	// resource of its own under path + ".sub_<i>.mtl".
	void BuildFromDesc(const MaterialDesc& desc, const char* path);
	// 0: the material itself; k from 1 to the sub-material count: the k-th
	// sub-material while it is loaded; null otherwise.
	Material* GetSubMaterial(int32_t index);

	// One binding per slot: the slot's texture, or the slot's error texture
	// while it has none or it is not loaded (an empty view when that is not
	// loaded either).
	void GetTextureResources(TTextureViewDesc (&views)[mapCount]) const;
	// The same, with the white texture in slot 0.
	void GetTextureResourcesWhiteBase(TTextureViewDesc (&views)[mapCount]) const;
	// Raises the streaming priority and needed levels of the loaded textures
	// (and of the blend materials' when the flags say it blends) for a
	// surface size pixels large on screen.
	void RequestTextureResolution(float size);

	// m_subMaterialCount of them, released back to front.
	std::vector<MOR::TResourceReference<Material>> m_subMaterials;
	// The materials this one blends, with their weights (0..1); set by the
	// blend functions, never stored.
	struct BlendMaterial {
		MOR::TResourceReference<Material> m_material;
		float m_weight = 0;
	};
	std::array<BlendMaterial, 2> m_blendMaterials;
};

// The next value of the process-wide material serial counter.
int32_t NextMaterialSerial();

// The streaming priorities of the slots, in percent ("bt.Streaming...Priority").
extern VEX::LuaInt* const kStreamingPriorities[mapCount];

// The fallback textures of the slots and the white base colour.
inline constexpr const char* kErrorTexturePaths[mapCount] = {
	"CommonAssets/System/error_bc.dds", "CommonAssets/System/error_rm.dds",
	"CommonAssets/System/error_nm.dds", "CommonAssets/System/error_ao.dds",
	"CommonAssets/System/error_si.dds", "CommonAssets/System/error_colorization.dds",
	"CommonAssets/System/error_special.dds"};
inline constexpr char kWhiteTexturePath[] = "CommonAssets/System/white_colored.dds";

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

// The manager of the render engine. Its fallback textures are process-wide:
// the texture bindings of every material read them.
class MaterialManager final : public IMaterialManager {
public:
	// Releases the white texture and the error textures.
	~MaterialManager() override;
	// Loads the error textures and the white texture now.
	void LoadSystemTextures() override;
	void RequestMaterial(MOR::TResourceReference<Material>& out, const char* path, bool asynchronous) override;
	// Saves every loaded material (paths that start with '#' excepted) as a
	// binary stream through its loader; the first error stops it.
	const char* SaveAll(int32_t unused) override;
};

// The manager while the render engine has one; null otherwise, and callers
// then take the empty reference.
extern std::atomic<IMaterialManager*> g_MaterialManager;

} // namespace BT
