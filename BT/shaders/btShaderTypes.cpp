/*
 * Keeps a program's types in one flat table where types refer to each other by index, with 0
 * meaning no type. Import appends through AddType and FindOrAddArray, which fill in missing
 * strides and sizes; CompactTypes then merges duplicates and renumbers what is left. Because
 * indices are the only links, a move or merge must go through Redirect, which rewrites them in
 * both the types and the constant-buffer bindings. FindConstant reads the finished table to answer
 * where a named constant lies.
 */
#include "BT/shaders/btShaderTypes.h"

namespace BT {

namespace {

// Stored programs are checked so that references only point to earlier
// types; the depth bound keeps a damaged table from recursing deeply anyway.
constexpr uint32_t kMaxTypeDepth = 64;

uint32_t RoundUp16(uint32_t n) { return (n + 15) & ~15u; }

uint32_t TypeSize(const ShaderTypeTable& types, uint16_t index, uint32_t depth)
{
	if (index == 0 || index >= types.size() || depth > kMaxTypeDepth)
		return 0;
	const ShaderType& type = types[index];
	// A stored size wins over a computed one, so a constant-buffer layout keeps the size its
	// reflection gave, and the recursion runs only for types without one.
	if (type.kind < 5 || type.size)
		return type.size;
	uint32_t size = 0;
	if (type.element && type.count) {
		const uint32_t element = TypeSize(types, type.element, depth + 1);
		// The last element isn't padded to the stride: four floats at stride 16 take 4 + 16 * 3 =
		// 52 bytes.
		size = element + (type.stride ? type.stride : RoundUp16(element)) * (type.count - 1);
	}
	if (type.members.empty() && type.kind != kTypeStruct)
		return size;
	// A structure ends where its furthest member ends, whatever the member order: a float3 at 0
	// and a float at 12 give 16. No tail padding is added.
	for (const ShaderTypeMember& member : type.members) {
		const uint32_t end = TypeSize(types, member.type, depth + 1) + member.offset;
		if (end > size)
			size = end;
	}
	return size;
}

// Compares by shape: scalar kinds must match, but kinds from 5 up are not compared, only their
// element, count, stride and members. Type names count at the top level only, since the recursive
// calls pass false; member names count at every level.
bool Equal(const ShaderTypeTable& types, uint16_t a, uint16_t b, bool compareNames, uint32_t depth)
{
	if (a >= types.size() || b >= types.size() || depth > kMaxTypeDepth)
		return false;
	const ShaderType& x = types[a];
	const ShaderType& y = types[b];
	if (compareNames && !(x.name == y.name))
		return false;
	if ((x.kind < 5 || y.kind < 5) && x.kind != y.kind)
		return false;
	// Different indices can still mean equal types, because CompactTypes compares outer types
	// before the types inside them are merged.
	if (x.element != y.element && !Equal(types, x.element, y.element, false, depth + 1))
		return false;
	if (x.element && (x.count != y.count || x.stride != y.stride))
		return false;
	if (x.members.size() != y.members.size())
		return false;
	for (size_t i = 0; i < x.members.size(); ++i) {
		const ShaderTypeMember& m = x.members[i];
		const ShaderTypeMember& n = y.members[i];
		if (m.offset != n.offset || !(m.name == n.name))
			return false;
		if (m.type != n.type && !Equal(types, m.type, n.type, false, depth + 1))
			return false;
	}
	return true;
}

void Redirect(ProgramDescription& desc, uint16_t from, uint16_t to)
{
	for (ShaderType& type : desc.types) {
		if (type.element == from)
			type.element = to;
		for (ShaderTypeMember& member : type.members)
			if (member.type == from)
				member.type = to;
	}
	for (ProgramBinding& binding : desc.bindings)
		if (binding.kind == kBindConstantBuffer && binding.layout == from)
			binding.layout = to;
}

} // namespace

void InitBuiltInTypes(ShaderTypeTable& types)
{
	static const MOR::StrID kAxes[4] = {"x", "y", "z", "w"};
	static constexpr struct {
		const char* name;
		uint16_t element;
		uint32_t count;
		uint32_t size;
	} kBuiltIns[kBuiltInTypeCount] = {
		{"invalid", 0, 0, 0}, {"bool", 0, 0, 4},   {"int", 0, 0, 4},	 {"uint", 0, 0, 4},	   {"float", 0, 0, 4},
		{"uint2", 2, 2, 8},	  {"int2", 3, 2, 8},   {"float2", 4, 2, 8},	 {"uint3", 2, 3, 12},  {"int3", 3, 3, 12},
		{"float3", 4, 3, 12}, {"uint4", 2, 4, 16}, {"int4", 3, 4, 16},	 {"float4", 4, 4, 16}, {"matrix", 4, 16, 64},
	};
	types.clear();
	types.reserve(kBuiltInTypeCount);
	// The position in kBuiltIns serves as both index and kind, so its order must match
	// EShaderTypeKind. Only the vectors get axis members, such as float3 with x at 0, y at 4 and z
	// at 8.
	for (uint16_t i = 0; i < kBuiltInTypeCount; ++i) {
		const auto& builtIn = kBuiltIns[i];
		ShaderType type{MOR::StrID(builtIn.name), i, builtIn.element, builtIn.count, builtIn.element ? 4u : 0u,
						builtIn.size, {}};
		if (i >= kTypeUint2 && i <= kTypeFloat4)
			for (uint32_t axis = 0; axis < builtIn.count; ++axis)
				type.members.push_back({builtIn.element, axis * 4, kAxes[axis]});
		types.push_back(std::move(type));
	}
}

ProgramDescription::ProgramDescription() { InitBuiltInTypes(types); }

uint16_t AddType(ShaderTypeTable& types, ShaderType type)
{
	const uint16_t index = uint16_t(types.size());
	if (type.element && !type.stride) {
		// A given size is split over the count first: 48 bytes over 4 elements is 12 each, giving
		// a stride of 16.
		const uint32_t each = type.size && type.count ? type.size / type.count : GetTypeSize(types, type.element);
		type.stride = RoundUp16(each);
	}
	types.push_back(std::move(type));
	// GetTypeSize looks the type up by index, so the size can be computed only once the type is in
	// the table.
	if (!types.back().size)
		types.back().size = GetTypeSize(types, index);
	return index;
}

uint32_t GetTypeSize(const ShaderTypeTable& types, uint16_t index) { return TypeSize(types, index, 0); }

uint16_t GetScalarKind(const ShaderTypeTable& types, uint16_t index)
{
	// Follows element links down to a scalar: an array of float4 goes to 13, then 4, and returns
	// 4. A structure has no element and ends the walk.
	for (uint32_t depth = 0; index < types.size() && depth <= kMaxTypeDepth; ++depth) {
		const ShaderType& type = types[index];
		if (type.kind < 5)
			return type.kind;
		if (type.kind != kTypeArray && !(type.count && type.element))
			break;
		index = type.element;
	}
	return kTypeStruct;
}

uint16_t FindOrAddArray(ShaderTypeTable& types, uint16_t element, uint32_t count, uint32_t strideHint)
{
	for (size_t i = 0; i < types.size(); ++i) {
		const ShaderType& type = types[i];
		// The stride test keeps a float a[4] from matching the built-in float4, which has the same
		// element and count but stride 4. With a nonzero hint, arrays that already have a stride
		// are passed over too, so repeated imports append duplicates that CompactTypes merges
		// later.
		if (type.element == element && type.count == count && (type.stride == 0 || strideHint == 0))
			return uint16_t(i);
	}
	return AddType(types, ShaderType{MOR::StrID(), kTypeArray, element, count, 0, 0, {}});
}

bool TypesEqual(const ShaderTypeTable& types, uint16_t a, uint16_t b, bool compareNames)
{
	return Equal(types, a, b, compareNames, 0);
}

void CompactTypes(ProgramDescription& desc)
{
	ShaderTypeTable& types = desc.types;
	// Going from the back, entry j merges into the lowest equal index, so redirected references
	// still point to earlier types. Kind 0 marks the merged entry as dead for the second pass.
	for (size_t j = types.size(); j-- > 2;) {
		if (types[j].kind == kTypeInvalid)
			continue;
		for (size_t i = 1; i < j; ++i)
			if (TypesEqual(types, uint16_t(i), uint16_t(j), true)) {
				Redirect(desc, uint16_t(j), uint16_t(i));
				types[j].kind = kTypeInvalid;
				break;
			}
	}
	size_t target = 0;
	for (size_t j = 1; j < types.size(); ++j) {
		if (types[j].kind == kTypeInvalid)
			continue;
		++target;
		if (target != j) {
			// References change before the entry moves down. The target slot is free by then: its
			// type was either merged away or already moved. With 15 and 17 alive and 16 dead, 17
			// becomes 16.
			Redirect(desc, uint16_t(j), uint16_t(target));
			types[target] = std::move(types[j]);
		}
	}
	types.resize(target + 1);
}

ConstantLocation FindConstant(const ShaderTypeTable& types, const std::vector<ProgramBinding>& bindings,
							  const char* name)
{
	const MOR::StrID id(name);
	for (const ProgramBinding& binding : bindings) {
		if (binding.kind != kBindConstantBuffer || binding.layout >= types.size())
			continue;
		for (const ShaderTypeMember& member : types[binding.layout].members) {
			// The first match ends the search, so a name used in two buffers resolves to the
			// earlier binding. The offset counts from the start of that buffer, and the result
			// doesn't tell which buffer it is.
			if (!(member.name == id))
				continue;
			ConstantLocation found;
			found.offset = member.offset;
			if (member.type >= types.size())
				return {};
			const ShaderType& type = types[member.type];
			// Arrays and vectors report the scalar beneath them with the size of the whole: float4
			// a[8] gives kind 4 and 16 + 16 * 7 = 128 bytes.
			if (type.kind < 5)
				found.kind = type.kind;
			else if (type.kind == kTypeArray || (type.count && type.element))
				found.kind = GetScalarKind(types, type.element);
			else
				found.kind = kTypeStruct;
			found.size = member.type == 0 ? 0 : type.size ? type.size : GetTypeSize(types, member.type);
			return found;
		}
	}
	return {};
}

} // namespace BT
