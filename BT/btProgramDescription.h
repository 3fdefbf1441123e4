// The program description: what compiling a shader source produces and
// loading a compiled program reads. Here are the parts that the render-state
// scanner fills and the vertex attributes read: the fixed-function state
// pairs, the vertex-attribute records and the pool of their string values.
#pragma once
#include <cstdint>
#include <vector>

#include "MOR/crStrID.h"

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

struct ProgramDescription {
	std::vector<RenderStatePair> renderStatePairs;
	std::vector<VertexAttrRecord> vertexAttrRecords;
	MOR::StringPool strings;
};

} // namespace BT
