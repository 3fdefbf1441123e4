// The program description: what compiling a shader source produces and
// loading a compiled program reads: the reflection's type table and resource
// bindings, the code of the six stages, the fixed-function state pairs, the
// vertex-attribute records and the pool of their string values.
#pragma once
#include <cstdint>
#include <vector>

#include "MOR/core/crStrID.h"
#include "MOR/streams/crBlock.h"

namespace BT {

// A state id of the render-state key table and its value (a keyword's
// number, an integer, the bits of a float or a string-pool offset).
struct RenderStatePair {
	uint32_t id;
	uint32_t value;
};
static_assert(sizeof(RenderStatePair) == 8);

// Vertex-attribute record kinds.
enum EVertexAttrRecord : uint32_t {
	kAttrType = 0,
	kAttrStream = 1,
	kAttrOffset = 2,
	kAttrStepRate = 3,
	kAttrName = 4, // value: string-pool offset of the name
	kAttrFoldWithPrevious = 5,
	kAttrDoNotEmitIA = 6,
};

struct VertexAttrRecord {
	uint32_t kind;
	uint32_t value;
	int32_t index; // -1 before the first declared attribute
};
static_assert(sizeof(VertexAttrRecord) == 12);

// One type of a program's constant-buffer layouts (btShaderTypes.h).
struct ShaderTypeMember {
	uint16_t type;
	uint32_t offset;
	MOR::StrID name;
	friend bool operator==(const ShaderTypeMember&, const ShaderTypeMember&) = default;
};

struct ShaderType {
	MOR::StrID name;
	uint16_t kind = 0;
	uint16_t element = 0;
	uint32_t count = 0;
	uint32_t stride = 0;
	uint32_t size = 0;
	std::vector<ShaderTypeMember> members;
	friend bool operator==(const ShaderType&, const ShaderType&) = default;
};

using ShaderTypeTable = std::vector<ShaderType>;

// Binding kinds of the resources a program binds by name.
enum EProgramBindingKind : uint16_t {
	kBindTexture = 5,
	kBindTextureVS = 6,
	kBindSampler = 7,
	kBindSamplerVS = 8,
	kBindReadWrite = 9,
	kBindConstantBuffer = 10,
};

struct ProgramBinding {
	MOR::StrID name;
	uint16_t kind;
	uint16_t shaderRegister;
	uint16_t count;
	uint16_t count2; // set equal to count
	uint16_t layout; // type index of a constant buffer's layout, else 0
	friend bool operator==(const ProgramBinding&, const ProgramBinding&) = default;
};

inline constexpr uint32_t kShaderStageCount = 6; // vertex, hull, domain, geometry, pixel, compute

struct ProgramDescription {
	ProgramDescription();

	ShaderTypeTable types; // starts with the built-in types
	std::vector<ProgramBinding> bindings;
	MOR::RCPtr<MOR::IBlock> stages[kShaderStageCount]; // absent stages are null or empty
	std::vector<RenderStatePair> renderStatePairs;
	std::vector<VertexAttrRecord> vertexAttrRecords;
	MOR::StringPool strings;
};

} // namespace BT
