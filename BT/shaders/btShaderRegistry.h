// The shader registry: for every shader source the renderer knows, the define
// table of its variants. Render modules fill it without the shader cache
// knowing them: each registers a provider from a static initialiser, and the
// cache start-up runs every provider once, in registration order.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "MOR/core/crFlatHashMap.h"
#include "MOR/core/crStrID.h"

namespace BT {

struct ShaderDefine;

class ShaderRegistry {
public:
	// The define table of a shader name, or null.
	const ShaderDefine* Find(MOR::StrID name) const;
	// Enters the table unless the name has one already (the first one stays);
	// false when it had.
	bool Insert(MOR::StrID name, const ShaderDefine* defines);
	size_t Size() const { return m_tables.Size(); }

private:
	MOR::FlatHashMap<uint32_t, const ShaderDefine*> m_tables;
};

// The process-wide registry. Filled by the providers at the cache start-up,
// only read afterwards.
ShaderRegistry& GetShaderRegistry();

using ShaderSetProvider = void (*)(ShaderRegistry& registry);

// Kept in a global by the registering static initialiser; carries nothing.
struct ShaderSetProviderToken {};

// Appends a provider to the list; called from static initialisers only.
ShaderSetProviderToken RegisterShaderSetProvider(ShaderSetProvider provider);
// The providers not run yet, in registration order.
std::vector<ShaderSetProvider>& GetShaderSetProviders();
// Runs every registered provider with the registry, then empties the list and
// releases its storage, so each provider runs once per process.
void RunShaderSetProviders(ShaderRegistry& registry);

} // namespace BT
