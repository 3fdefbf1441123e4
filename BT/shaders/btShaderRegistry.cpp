#include "BT/shaders/btShaderRegistry.h"

namespace BT {

const ShaderDefine* ShaderRegistry::Find(MOR::StrID name) const
{
	const ShaderDefine* const* found = m_tables.Find(name.m_id);
	return found ? *found : nullptr;
}

bool ShaderRegistry::Insert(MOR::StrID name, const ShaderDefine* defines)
{
	return m_tables.Emplace(name.m_id, defines).second;
}

ShaderRegistry& GetShaderRegistry()
{
	static ShaderRegistry registry;
	return registry;
}

std::vector<ShaderSetProvider>& GetShaderSetProviders()
{
	// Made on first use: providers register from static initialisers of other
	// files, whose order against this one is not defined.
	static std::vector<ShaderSetProvider> providers;
	return providers;
}

ShaderSetProviderToken RegisterShaderSetProvider(ShaderSetProvider provider)
{
	GetShaderSetProviders().push_back(provider);
	return {};
}

void RunShaderSetProviders(ShaderRegistry& registry)
{
	std::vector<ShaderSetProvider> providers;
	providers.swap(GetShaderSetProviders());
	for (ShaderSetProvider provider : providers)
		provider(registry);
}

} // namespace BT
