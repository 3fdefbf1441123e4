#include "BT/shaders/reMaterial.h"

#include <string>

#include "BT/shaders/reMaterialDesc.h"

namespace BT {

std::atomic<IMaterialManager*> g_MaterialManager{nullptr};

void Material::BuildFromDesc(const MaterialDesc& desc, const char* path)
{
	m_name = MOR::StrID(path);
	FromDesc(desc);
	m_subMaterialCount = int32_t(desc.m_subMaterials.size());
	m_subMaterials.clear();
	m_subMaterials.resize(desc.m_subMaterials.size());
	MOR::ResourceManager& manager = MOR::GetResourceManager();
	for (size_t i = 0; i < desc.m_subMaterials.size(); ++i) {
		const std::string subPath = std::string(path) + ".sub_" + std::to_string(i) + ".mtl";
		auto sub = std::make_unique<Material>();
		sub->BuildFromDesc(desc.m_subMaterials[i], subPath.c_str());
		const MOR::HResourceID id = manager.ResourceIDFromPath(subPath).first;
		const MOR::TResourceReference<> added = manager.AddResource(id, std::move(sub));
		m_subMaterials[i] = MOR::TResourceReference<Material>::FromEntry(added.GetEntry());
	}
	m_shader = desc.m_shader.empty() ? MOR::StrID() : MOR::StrID(desc.m_shader.c_str());
}

Material* Material::GetSubMaterial(int32_t index)
{
	if (index == 0)
		return this;
	if (index < 1 || index > m_subMaterialCount || size_t(index) > m_subMaterials.size())
		return nullptr;
	return m_subMaterials[size_t(index) - 1].Get();
}

} // namespace BT
