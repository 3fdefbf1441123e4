#include "BT/shaders/btShaderRegistry.h"

namespace BT {

const ShaderDefine* ShaderRegistry::Find(MOR::StrID name) const
{
	const Entry* found = m_tables.Find(name.m_id);
	return found ? found->defines : nullptr;
}

const ShaderRegistry::Entry* ShaderRegistry::FindEntry(MOR::StrID name) const { return m_tables.Find(name.m_id); }

bool ShaderRegistry::Insert(MOR::StrID name, const ShaderDefine* defines, const ShaderTraits& traits)
{
	return m_tables.Emplace(name.m_id, Entry{defines, traits}).second;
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
