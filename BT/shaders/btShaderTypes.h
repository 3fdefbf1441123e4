// Shader reflection types: the small type table of a program's constant-buffer
// layouts (scalars, vectors, the matrix, arrays, structures) with their sizes,
// the lookup of a named constant, and the compaction that merges equal types
// before a program is written. Every table starts with the same 15 built-in
// types, so built-in indices mean the same in every stored program.
//
// Entries 2 and 3 are named "int" and "uint" but hold the unsigned and the
// signed scalar: the vector types and stored programs refer to them so.
#pragma once
#include <cstdint>

#include "BT/shaders/btProgramDescription.h"

namespace BT {

enum EShaderTypeKind : uint16_t {
	kTypeInvalid = 0,
	kTypeBool = 1,
	kTypeUint = 2, // the entry named "int"
	kTypeInt = 3,  // the entry named "uint"
	kTypeFloat = 4,
	kTypeUint2 = 5,
	kTypeInt2 = 6,
	kTypeFloat2 = 7,
	kTypeUint3 = 8,
	kTypeInt3 = 9,
	kTypeFloat3 = 10,
	kTypeUint4 = 11,
	kTypeInt4 = 12,
	kTypeFloat4 = 13,
	kTypeMatrix = 14,
	kTypeStruct = 15,
	kTypeArray = 16,
};

inline constexpr uint16_t kBuiltInTypeCount = 15;

// Empties the table and enters the built-in types.
void InitBuiltInTypes(ShaderTypeTable& types);

// Appends a type: an element type without a stride gets one (its size over
// the count, else the element's size, rounded up to 16), and a type without a
// size gets its computed size. Returns its index.
uint16_t AddType(ShaderTypeTable& types, ShaderType type);

// Bytes of a type; 0 for index 0 and for indices past the table.
uint32_t GetTypeSize(const ShaderTypeTable& types, uint16_t index);

// The scalar kind under arrays and vectors; 15 for anything else.
uint16_t GetScalarKind(const ShaderTypeTable& types, uint16_t index);

// The first array of this element and count whose stride is 0, or any stride
// when the hint is 0; else a new array type.
uint16_t FindOrAddArray(ShaderTypeTable& types, uint16_t element, uint32_t count, uint32_t strideHint);

bool TypesEqual(const ShaderTypeTable& types, uint16_t a, uint16_t b, bool compareNames);

// Merges equal types into the first of them and closes the gaps, redirecting
// element, member and constant-buffer layout references.
void CompactTypes(ProgramDescription& desc);

// Where a constant lies in a program's constant buffers.
struct ConstantLocation {
	uint32_t offset = 0xFFFFFFFF; // 0xFFFFFFFF: not found
	uint32_t kind = 0;            // scalar kind; 15 for structures
	uint32_t size = 0;
};

// The first member of that name in the layouts of the constant-buffer
// bindings, in binding order.
ConstantLocation FindConstant(const ShaderTypeTable& types, const std::vector<ProgramBinding>& bindings,
							  const char* name);

} // namespace BT
