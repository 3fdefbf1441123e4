// The terrain material textures: the bake samples the terrain materials'
// base colour, normal and roughness-metal maps from three texture arrays,
// one slice per distinct material. A reload lists the materials, makes the
// arrays and fills the slices through one batch of texture requests; while
// that batch is out the renderer does not update, and its completion asks
// for a rebuild that re-bakes every chunk with the loaded textures.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "BT/frame/btMeshRenderObj.h"
#include "BT/resources/crResourceRequest.h"
#include "BT/resources/reTexture.h"
#include "BT/shaders/reMaterial.h"
#include "BT/terrain/btTerrainRender.h"
#include "VEX/script/luaCallback.h"
#include "VEX/world/geTerrainTextures.h"

namespace BT {

namespace {

constexpr uint32_t kMaterialArrayFlags = GFXResourceFlagPersistent | GFXResourceFlagUsageSRV;
// The three arrays the reload fills; the SI record stays empty.
constexpr int32_t kFilledMaterialArrays = 3;

MOR::TResourceReference<Material> MaterialsFind(const std::string& name, bool asynchronous)
{
	MOR::TResourceReference<Material> material;
	if (IMaterialManager* manager = g_MaterialManager.load(); manager && !name.empty())
		manager->RequestMaterial(material, name.c_str(), asynchronous);
	return material;
}

void MaterialsReport(const char* format, const std::string& name)
{
	char text[256];
	const int written = std::snprintf(text, sizeof text, format, name.c_str());
	const size_t length = written < 0 ? 0 : std::min(size_t(written), sizeof text - 1);
	VEX::LuaCallWriter(kGameTestsErrorGlobal).String("once", 4).String(text, length);
}

} // namespace

void TerrainRenderer::MaterialArraySize(int32_t width, int32_t height, int32_t level, int32_t (&out)[3])
{
	const int32_t shift = std::clamp(level, 0, 15);
	out[0] = std::max(1, width >> shift);
	out[1] = std::max(1, height >> shift);
	int32_t mips = 0;
	for (uint32_t v = uint32_t(out[0] | out[1] | 1); v; v >>= 1)
		++mips;
	out[2] = mips;
}

void TerrainRenderer::BuildMaterialLists(std::span<const VEX::TerrainType* const> types)
{
	m_loadedMaterials.clear();
	m_uniqueMaterials.clear();
	m_heldMaterials.clear();
	for (const VEX::TerrainType* type : types) {
		// Nothing else keeps a terrain material loaded: one asked for without
		// waiting would still be loading here, and gone again once its
		// request let go of it. So the list loads each material now and holds
		// it until the next list, for the arrays and the batch to read.
		MOR::TResourceReference<Material> material = MaterialsFind(type->m_materialName, false);
		if (!material.Get())
			continue;
		if (std::find(m_loadedMaterials.begin(), m_loadedMaterials.end(), type->m_materialName) ==
			m_loadedMaterials.end()) {
			m_uniqueMaterials.push_back(type->m_materialName);
			m_heldMaterials.push_back(std::move(material));
		}
		m_loadedMaterials.push_back(type->m_materialName);
	}
}

void TerrainRenderer::CreateMaterialArrays(int32_t level)
{
	for (TTerrainTextureRecord& record : m_materialArrays)
		record.m_texture.reset();
	if (m_uniqueMaterials.empty() || m_uniqueMaterials.front().empty())
		return;
	for (int32_t r = 0; r < kFilledMaterialArrays; ++r) {
		TTerrainTextureRecord& record = m_materialArrays[r];
		for (const std::string& name : m_uniqueMaterials) {
			const MOR::TResourceReference<Material> material = MaterialsFind(name, true);
			const TTexture* texture = material.Get() ? material.Get()->m_textures[size_t(record.m_slot)].Get() : nullptr;
			if (!texture)
				continue;
			const TTextureInfo& info = texture->GetInfo();
			int32_t size[3];
			MaterialArraySize(info.Width, info.Height, level, size);
			record.m_format = EDataFormat(info.Format);
			record.m_texture = TerrainCreateTexture(kMaterialArrayFlags, record.m_format, uint32_t(size[0]),
													uint32_t(size[1]), uint32_t(m_uniqueMaterials.size()),
													uint32_t(size[2]));
			m_materialMipCount = size[2];
			if (r == 0)
				m_materialWidth = size[0];
			break;
		}
	}
}

void TerrainRenderer::ReloadMaterialTextures()
{
	std::vector<const VEX::TerrainType*> types;
	for (int32_t i = 0; i < VEX::TerrainTextures::Count(); ++i)
		types.push_back(&VEX::TerrainTextures::GetType(i));
	BuildMaterialLists(types);
	const int32_t level = int32_t(std::clamp<int64_t>(TR_MaterialQualityReductionLevel.m_value, 0, 15));
	CreateMaterialArrays(level);

	// One batch at a time: a reload while one is out waits for it first.
	// Without materials there is nothing to ask for, and no batch holds the
	// updates back.
	if (m_batch)
		MOR::TRequestsBatch::Delete(m_batch);
	if (m_uniqueMaterials.empty())
		return;
	m_batch = new MOR::TRequestsBatch();
	const uint8_t captured = uint8_t(TR_MaterialQualityReductionLevel.m_value);
	m_batch->m_fill = [this, captured](MOR::TRequestsBatch* batch) { ValidateAndRequestMaterials(captured, batch); };
	m_batch->m_done = [](MOR::TRequestsBatch*) {
		TR_ForceReloadNoTextures.m_value = 1;
		TR_ForceReloadNoTextures.Touch();
	};
	MOR::IOTasks.Submit(m_batch);
}

void TerrainRenderer::ValidateAndRequestMaterials(uint8_t level, MOR::TRequestsBatch* batch)
{
	for (size_t i = 0; i < m_uniqueMaterials.size(); ++i) {
		const std::string& name = m_uniqueMaterials[i];
		const MOR::TResourceReference<Material> found = MaterialsFind(name, false);
		const Material* material = found.Get();
		if (!material)
			continue;
		if (!(material->m_renderFlags & rfTerrain))
			MaterialsReport("<color 255 0 0>Terrain Material %s: Not marked as terrain in 3ds max.</color>", name);
		if (material->m_blendType != btNone)
			MaterialsReport("<color 255 0 0>Terrain Material %s: Blend mode must be None.</color>", name);
		for (int32_t r = 0; r < kFilledMaterialArrays; ++r) {
			const TTerrainTextureRecord& record = m_materialArrays[r];
			MOR::ResourceEntry* entry = material->m_textures[size_t(record.m_slot)].GetEntry();
			if (!entry) {
				MaterialsReport("<color 255 0 0>Terrain Material %s doesn't have a full set of textures. It needs to "
								"have basecolor, rm and normalmap textures in order to be a valid terrain "
								"material.</color>",
								name);
				continue;
			}
			MOR::TTextureLoadParams params;
			params.m_dstSlice = int16_t(i);
			params.m_srcLevel = level;
			params.m_levels = uint8_t(m_materialMipCount);
			MOR::RCPtr<MOR::IResourceManagerRequest> request =
				TTextureResourceLoader::CreateTextureDataRequest(*entry, record.m_texture, params);
			if (!request || !batch)
				continue;
			request->AddCompletionCallback(batch->CountCompletion());
			batch->m_requests.push_back(std::move(request));
		}
	}
}

} // namespace BT
