// Serialised root signatures, shared by the GPU back ends: the blob that
// D3D12SerializeVersionedRootSignature makes from a description, and the
// layout a back end reads back from it in CreateRootSignature (a back end
// builds its own pipeline layout from that; the null device keeps it).
//
// Blob layout (little-endian u32 words unless said otherwise):
//   "RSG1", version (1), flags, parameter count, then each parameter:
//     type, visibility, and by type
//       table:      range count, then per range: type, count, base
//                   register, space, offset from the table start
//       constants:  register, space, 32-bit value count
//       descriptor: register, space
//   static sampler count, then per sampler: filter, address U, V, W,
//   mip LOD bias (f32), maximum anisotropy, comparison, border colour,
//   minimum LOD (f32), maximum LOD (f32), register, space, visibility.
#pragma once
#include "platform/d3d12/d3d12.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::d3d12 {

struct RootParameter {
	D3D12_ROOT_PARAMETER_TYPE m_type = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
	D3D12_SHADER_VISIBILITY m_visibility = D3D12_SHADER_VISIBILITY_ALL;
	std::vector<D3D12_DESCRIPTOR_RANGE> m_ranges; // a table's
	UINT m_register = 0;       // constants and root descriptors
	UINT m_space = 0;
	UINT m_values = 0;         // 32-bit values of root constants
};

// What a root signature holds.
struct RootSignatureLayout {
	D3D12_ROOT_SIGNATURE_FLAGS m_flags = D3D12_ROOT_SIGNATURE_FLAG_NONE;
	std::vector<RootParameter> m_parameters;
	std::vector<D3D12_STATIC_SAMPLER_DESC> m_samplers;
};

// The blob of a description; false with the reason in error when the
// description breaks the rules of root signatures (an unknown version, type,
// visibility, filter or mode, an empty table, a range of no descriptors, a
// table that mixes samplers with other descriptors, a null array).
bool SerializeRootSignature(const D3D12_VERSIONED_ROOT_SIGNATURE_DESC& desc, std::vector<uint8_t>& blob,
							std::string& error);

// Reads a blob back; false for bytes that are not a whole, valid blob, with
// every count checked against the bytes that remain.
bool ParseRootSignature(const void* blob, size_t size, RootSignatureLayout& out);

} // namespace platform::d3d12
