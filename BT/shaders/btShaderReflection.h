// Shader reflection import: each compiled stage's reflection becomes the
// program description's resource bindings (one per distinct name, fixed by
// the first stage that declares it) and the constant-buffer layouts of its
// type table. Unknown resource kinds are skipped; unknown variable types
// become type 0.
#pragma once
#include <cstdint>
#include <vector>

#include "BT/shaders/btProgramDescription.h"
#include "platform/dxc/dxc.h"

namespace BT {

// The record of that name, left as it is; else appends a new one and
// returns null.
ProgramBinding* AddProgramBinding(std::vector<ProgramBinding>& bindings, MOR::StrID name, uint16_t shaderRegister,
								  uint16_t count, uint16_t kind);

// Imports bound resource `resource` of stage `stage` (0 vertex .. 5 compute).
bool ImportBindingDXC(ProgramDescription& desc, uint32_t resource, uint32_t stage, ID3D12ShaderReflection* reflection);

// The type table index of a variable's type.
uint16_t ImportReflectionType(ProgramDescription& desc, ID3D12ShaderReflectionType* type);

} // namespace BT
