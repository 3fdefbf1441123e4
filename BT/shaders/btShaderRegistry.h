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

// What a registering module says of a shader besides its define table, for
// the code that draws with its programs: the shader cache copies it into
// every program handle it makes for the shader.
struct ShaderTraits {
	uint32_t stateWord = 0; // bit 0x800 is read by the draw code
	int32_t sortMode = 0;   // -1 or other
	uint32_t flags = 0;     // 0x06000000: infinite depth
};

class ShaderRegistry {
public:
	struct Entry {
		const ShaderDefine* defines;
		ShaderTraits traits;
	};

	// The define table of a shader name, or null.
	const ShaderDefine* Find(MOR::StrID name) const;
	// The name's entry, or null.
	const Entry* FindEntry(MOR::StrID name) const;
	// Enters the table and traits unless the name has an entry already (the
	// first one stays); false when it had.
	bool Insert(MOR::StrID name, const ShaderDefine* defines, const ShaderTraits& traits = {});
	size_t Size() const { return m_tables.Size(); }

private:
	MOR::FlatHashMap<uint32_t, Entry> m_tables;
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
