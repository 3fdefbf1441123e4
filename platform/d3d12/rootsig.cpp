/*
 * Turns a root signature description into a flat blob of 32-bit words and reads such a blob back
 * into a layout. SerializeRootSignature and ParseRootSignature walk the same fields in the same
 * order through Writer and Reader, so a field added to one must be added to the other, along with
 * the record sizes below. Both run the same checks on types, ranges and samplers, so a blob that
 * was written can be read again. The helpers hold no state beyond the current position.
 */
#include "platform/d3d12/rootsig.h"

#include <cstring>

namespace platform::d3d12 {

namespace {

constexpr uint32_t kMagic = 0x31475352; // "RSG1"
constexpr size_t kRangeBytes = 5 * 4;
constexpr size_t kSamplerBytes = 13 * 4;
// The smallest record is a root descriptor: type, visibility, register and space.
constexpr size_t kMinParameterBytes = 4 * 4; // type, visibility and two words

// The tests take plain integers, so a raw word from a blob can be checked after its cast to the
// enumeration. Each range test relies on the enumeration running without gaps between its two
// ends.
bool ValidType(int32_t type)
{
	return type >= D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE && type <= D3D12_ROOT_PARAMETER_TYPE_UAV;
}
bool ValidVisibility(int32_t v) { return v >= D3D12_SHADER_VISIBILITY_ALL && v <= D3D12_SHADER_VISIBILITY_PIXEL; }
bool ValidRangeType(int32_t t) { return t >= D3D12_DESCRIPTOR_RANGE_TYPE_SRV && t <= D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER; }
bool ValidFilter(int32_t f)
{
	switch (f) {
	case D3D12_FILTER_MIN_MAG_MIP_POINT:
	case D3D12_FILTER_MIN_MAG_LINEAR_MIP_POINT:
	case D3D12_FILTER_MIN_MAG_MIP_LINEAR:
	case D3D12_FILTER_ANISOTROPIC:
	case D3D12_FILTER_COMPARISON_MIN_MAG_MIP_POINT:
	case D3D12_FILTER_COMPARISON_MIN_MAG_LINEAR_MIP_POINT:
	case D3D12_FILTER_COMPARISON_MIN_MAG_MIP_LINEAR:
	case D3D12_FILTER_COMPARISON_ANISOTROPIC: return true;
	}
	return false;
}
bool ValidAddress(int32_t a) { return a >= D3D12_TEXTURE_ADDRESS_MODE_WRAP && a <= D3D12_TEXTURE_ADDRESS_MODE_MIRROR_ONCE; }
bool ValidComparison(int32_t c) { return c >= D3D12_COMPARISON_FUNC_NEVER && c <= D3D12_COMPARISON_FUNC_ALWAYS; }
bool ValidBorder(int32_t b)
{
	return b >= D3D12_STATIC_BORDER_COLOR_TRANSPARENT_BLACK && b <= D3D12_STATIC_BORDER_COLOR_OPAQUE_WHITE;
}

// The rules of a table's ranges: at least one, each of some descriptors,
// samplers never beside other descriptors.
const char* CheckRanges(const D3D12_DESCRIPTOR_RANGE* ranges, size_t count)
{
	if (count == 0 || !ranges)
		return "a descriptor table has no ranges";
	// The first range decides what the table holds, and each later one must agree with it.
	const bool samplers = ranges[0].RangeType == D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER;
	for (size_t i = 0; i < count; ++i) {
		if (!ValidRangeType(ranges[i].RangeType))
			return "unknown descriptor range type";
		if (ranges[i].NumDescriptors == 0)
			return "a descriptor range has no descriptors";
		if ((ranges[i].RangeType == D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER) != samplers)
			return "a descriptor table mixes samplers with other descriptors";
	}
	return nullptr;
}

// Returns the reason for a refusal, or null when the sampler passes; the parser uses just the null
// test.
const char* CheckSampler(const D3D12_STATIC_SAMPLER_DESC& s)
{
	if (!ValidFilter(s.Filter) || !ValidAddress(s.AddressU) || !ValidAddress(s.AddressV) ||
		!ValidAddress(s.AddressW) || !ValidComparison(s.ComparisonFunc) || !ValidBorder(s.BorderColor) ||
		!ValidVisibility(s.ShaderVisibility))
		return "a static sampler has an unknown filter, mode or visibility";
	if (s.MaxAnisotropy > 16)
		return "a static sampler asks for more than 16 times anisotropy";
	return nullptr;
}

class Writer {
public:
	// Earlier contents of the vector are dropped, so a blob can be reused between calls.
	explicit Writer(std::vector<uint8_t>& out) : m_out(out) { m_out.clear(); }
	void U32(uint32_t v)
	{
		// Shifting fixes the byte order whatever the processor's own: kMagic is stored as 52 53 47
		// 31.
		const uint8_t bytes[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
		m_out.insert(m_out.end(), bytes, bytes + 4);
	}
	void F32(float f)
	{
		uint32_t v;
		// Copies the bits, so the float comes back exactly, NaNs and negative zero included.
		memcpy(&v, &f, 4);
		U32(v);
	}

private:
	std::vector<uint8_t>& m_out;
};

class Reader {
public:
	// Null data counts as zero bytes, so the first read fails and the pointer is not followed.
	Reader(const void* data, size_t size) : m_data(static_cast<const uint8_t*>(data)), m_left(data ? size : 0) {}
	bool U32(uint32_t& v)
	{
		if (m_left < 4)
			return false;
		v = uint32_t(m_data[0]) | uint32_t(m_data[1]) << 8 | uint32_t(m_data[2]) << 16 | uint32_t(m_data[3]) << 24;
		m_data += 4;
		m_left -= 4;
		return true;
	}
	bool I32(int32_t& v)
	{
		uint32_t u;
		if (!U32(u))
			return false;
		v = int32_t(u);
		return true;
	}
	template <class E>
	bool Enum(E& v)
	{
		int32_t i;
		if (!I32(i))
			return false;
		// The number is stored as read; the caller must run it through the matching check before
		// relying on it.
		v = E(i);
		return true;
	}
	bool F32(float& f)
	{
		uint32_t v;
		if (!U32(v))
			return false;
		memcpy(&f, &v, 4);
		return true;
	}
	// Whether count records of that size can still follow.
	bool Holds(uint32_t count, size_t bytes) const { return count <= m_left / bytes; }
	size_t Left() const { return m_left; }

private:
	const uint8_t* m_data;
	size_t m_left;
};

} // namespace

bool SerializeRootSignature(const D3D12_VERSIONED_ROOT_SIGNATURE_DESC& versioned, std::vector<uint8_t>& blob,
							std::string& error)
{
	if (versioned.Version != D3D_ROOT_SIGNATURE_VERSION_1_0) {
		error = "unsupported root signature version";
		return false;
	}
	const D3D12_ROOT_SIGNATURE_DESC& desc = versioned.Desc_1_0;
	// A null array is accepted when its count is zero.
	if ((desc.NumParameters && !desc.pParameters) || (desc.NumStaticSamplers && !desc.pStaticSamplers)) {
		error = "null parameter or sampler array";
		return false;
	}
	// The blob is written as the checks go on, so after a failure it holds a partial result that
	// must not be used.
	Writer out(blob);
	out.U32(kMagic);
	out.U32(D3D_ROOT_SIGNATURE_VERSION_1_0);
	out.U32(desc.Flags);
	out.U32(desc.NumParameters);
	for (UINT i = 0; i < desc.NumParameters; ++i) {
		const D3D12_ROOT_PARAMETER& p = desc.pParameters[i];
		if (!ValidType(p.ParameterType) || !ValidVisibility(p.ShaderVisibility)) {
			error = "a root parameter has an unknown type or visibility";
			return false;
		}
		out.U32(uint32_t(p.ParameterType));
		out.U32(uint32_t(p.ShaderVisibility));
		switch (p.ParameterType) {
		case D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE: {
			const D3D12_ROOT_DESCRIPTOR_TABLE& table = p.DescriptorTable;
			if (const char* why = CheckRanges(table.pDescriptorRanges, table.NumDescriptorRanges)) {
				error = why;
				return false;
			}
			out.U32(table.NumDescriptorRanges);
			for (UINT r = 0; r < table.NumDescriptorRanges; ++r) {
				const D3D12_DESCRIPTOR_RANGE& range = table.pDescriptorRanges[r];
				out.U32(uint32_t(range.RangeType));
				out.U32(range.NumDescriptors);
				out.U32(range.BaseShaderRegister);
				out.U32(range.RegisterSpace);
				out.U32(range.OffsetInDescriptorsFromTableStart);
			}
			break;
		}
		case D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS:
			out.U32(p.Constants.ShaderRegister);
			out.U32(p.Constants.RegisterSpace);
			out.U32(p.Constants.Num32BitValues);
			break;
		// The types left are the constant buffer, shader resource and unordered access views,
		// which share one form of register and space.
		default:
			out.U32(p.Descriptor.ShaderRegister);
			out.U32(p.Descriptor.RegisterSpace);
			break;
		}
	}
	out.U32(desc.NumStaticSamplers);
	for (UINT i = 0; i < desc.NumStaticSamplers; ++i) {
		const D3D12_STATIC_SAMPLER_DESC& s = desc.pStaticSamplers[i];
		if (const char* why = CheckSampler(s)) {
			error = why;
			return false;
		}
		out.U32(uint32_t(s.Filter));
		out.U32(uint32_t(s.AddressU));
		out.U32(uint32_t(s.AddressV));
		out.U32(uint32_t(s.AddressW));
		out.F32(s.MipLODBias);
		out.U32(s.MaxAnisotropy);
		out.U32(uint32_t(s.ComparisonFunc));
		out.U32(uint32_t(s.BorderColor));
		out.F32(s.MinLOD);
		out.F32(s.MaxLOD);
		out.U32(s.ShaderRegister);
		out.U32(s.RegisterSpace);
		out.U32(uint32_t(s.ShaderVisibility));
	}
	return true;
}

bool ParseRootSignature(const void* blob, size_t size, RootSignatureLayout& out)
{
	out = RootSignatureLayout{};
	Reader in(blob, size);
	uint32_t magic = 0, version = 0, count = 0;
	// The count is held against the bytes left before anything is allocated: with 40 bytes
	// remaining at most 40 / 16 = 2 parameters are believed, so a short blob cannot ask for a huge
	// array.
	if (!in.U32(magic) || magic != kMagic || !in.U32(version) || version != D3D_ROOT_SIGNATURE_VERSION_1_0 ||
		!in.U32(out.m_flags) || !in.U32(count) || !in.Holds(count, kMinParameterBytes))
		return false;
	out.m_parameters.resize(count);
	for (RootParameter& p : out.m_parameters) {
		// Both words are read before either is judged, and the type must be valid before the
		// switch chooses how many words follow.
		if (!in.Enum(p.m_type) || !in.Enum(p.m_visibility) || !ValidType(p.m_type) || !ValidVisibility(p.m_visibility))
			return false;
		switch (p.m_type) {
		case D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE: {
			uint32_t ranges = 0;
			if (!in.U32(ranges) || !in.Holds(ranges, kRangeBytes))
				return false;
			p.m_ranges.resize(ranges);
			for (D3D12_DESCRIPTOR_RANGE& r : p.m_ranges)
				if (!in.Enum(r.RangeType) || !in.U32(r.NumDescriptors) || !in.U32(r.BaseShaderRegister) ||
					!in.U32(r.RegisterSpace) || !in.U32(r.OffsetInDescriptorsFromTableStart))
					return false;
			// An empty table fails here, just as it does when serialising.
			if (CheckRanges(p.m_ranges.data(), p.m_ranges.size()))
				return false;
			break;
		}
		case D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS:
			if (!in.U32(p.m_register) || !in.U32(p.m_space) || !in.U32(p.m_values))
				return false;
			break;
		default:
			if (!in.U32(p.m_register) || !in.U32(p.m_space))
				return false;
			break;
		}
	}
	// The same variable now holds the sampler count.
	if (!in.U32(count) || !in.Holds(count, kSamplerBytes))
		return false;
	out.m_samplers.resize(count);
	for (D3D12_STATIC_SAMPLER_DESC& s : out.m_samplers) {
		if (!in.Enum(s.Filter) || !in.Enum(s.AddressU) || !in.Enum(s.AddressV) || !in.Enum(s.AddressW) ||
			!in.F32(s.MipLODBias) || !in.U32(s.MaxAnisotropy) || !in.Enum(s.ComparisonFunc) ||
			!in.Enum(s.BorderColor) || !in.F32(s.MinLOD) || !in.F32(s.MaxLOD) || !in.U32(s.ShaderRegister) ||
			!in.U32(s.RegisterSpace) || !in.Enum(s.ShaderVisibility))
			return false;
		if (CheckSampler(s))
			return false;
	}
	// Bytes left over after the last sampler make the blob invalid.
	return in.Left() == 0;
}

} // namespace platform::d3d12
