// What pass recording reads of a compiled program.
#pragma once
#include <cstdint>

struct ID3D12PipelineState;

namespace BT {

struct TPipelineFields {
	ID3D12PipelineState* m_pipeline = nullptr;
	int32_t m_topology = 0;
	int32_t m_stencilRef = -1; // negative: the reference comes from SetStencilRef
};

} // namespace BT
