/*
 * Reads SPIR-V modules into lists of bound resources and vertex inputs, and rewrites their words
 * for the Vulkan pipeline. ReflectShader validates the bytes first, then fills a ShaderInfo whose
 * resources carry the word offsets of their set and binding decorations. Those offsets hold only
 * while the words stay in place, so patching through them comes before MakePushConstants and
 * StripHlslDecorations, which shift words. Both rewriters walk the raw instruction stream
 * themselves, while reflection goes through SPIRV-Cross. The semantics that SemanticMatches
 * compares are gathered during reflection, before the strip removes them from the module.
 */
#include "platform/d3d12/vk/vkShader.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <spirv_cross_c.h>
#include <spirv-tools/libspirv.h>

namespace platform::vkgpu {

namespace {

// Binding bases the compiler layer gives the register classes; storage
// buffers of both t and u start at the u base.
constexpr uint32_t kBases[] = {0, 1000, 2000, 3000};

// 3D images have no arrayed form. Buffer images also land in the default case, where the 2D result
// means nothing to a texel-buffer descriptor.
VkImageViewType ViewTypeOf(spvc_type type)
{
	const bool arrayed = spvc_type_get_image_arrayed(type);
	switch (spvc_type_get_image_dimension(type)) {
	case SpvDim1D: return arrayed ? VK_IMAGE_VIEW_TYPE_1D_ARRAY : VK_IMAGE_VIEW_TYPE_1D;
	case SpvDim3D: return VK_IMAGE_VIEW_TYPE_3D;
	case SpvDimCube: return arrayed ? VK_IMAGE_VIEW_TYPE_CUBE_ARRAY : VK_IMAGE_VIEW_TYPE_CUBE;
	default: return arrayed ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D;
	}
}

// Looks at the component type an image read yields; whatever is not a 32-bit integer counts as
// float.
ESampledKind SampledKindOf(spvc_compiler compiler, spvc_type image)
{
	switch (spvc_type_get_basetype(spvc_compiler_get_type_handle(compiler, spvc_type_get_image_sampled_type(image)))) {
	case SPVC_BASETYPE_UINT32: return SampledUint;
	case SPVC_BASETYPE_INT32: return SampledInt;
	default: return SampledFloat;
	}
}

} // namespace

// Compacts the module in place: at reads, to writes. As to never passes at, the forward copy
// cannot overwrite words that are still to be read.
void StripHlslDecorations(std::vector<uint32_t>& words)
{
	constexpr uint32_t kOpExtension = 10, kOpDecorateId = 332, kOpDecorateString = 5632,
					   kOpMemberDecorateString = 5633, kHeaderWords = 5;
	if (words.size() < kHeaderWords)
		return;
	size_t to = kHeaderWords;
	for (size_t at = kHeaderWords; at < words.size();) {
		// An instruction's first word holds its length in words, itself included, in the high half
		// and its opcode in the low half.
		const uint32_t count = words[at] >> 16, op = words[at] & 0xFFFF;
		// A length of zero would keep the loop on the same spot for ever, and one past the end
		// would read outside the vector.
		if (count == 0 || at + count > words.size()) { // damaged: the rest stays as it is
			to = std::copy(words.begin() + at, words.end(), words.begin() + to) - words.begin();
			break;
		}
		{
			bool drop = op == kOpDecorateString || op == kOpMemberDecorateString;
			if (op == kOpDecorateId && count >= 3)
				drop = words[at + 2] == SpvDecorationHlslCounterBufferGOOGLE;
			if (op == kOpExtension) {
				const char* name = reinterpret_cast<const char*>(&words[at + 1]);
				const size_t room = (count - 1) * 4;
				// The name must end inside the instruction before it is compared; an extension
				// without a terminator is kept.
				drop = strnlen(name, room) < room && strncmp(name, "SPV_GOOGLE_", 11) == 0;
			}
			if (!drop)
				to = std::copy(words.begin() + at, words.begin() + at + count, words.begin() + to) - words.begin();
			at += count;
		}
	}
	words.resize(to);
}

// Works in three passes: collect types, constants and block variables; redirect the access chains
// in place; then write a new word stream with the merged declarations. A false return from the
// second pass can leave words partly rewritten.
bool MakePushConstants(std::vector<uint32_t>& words, const std::vector<std::pair<uint32_t, uint32_t>>& blocks,
					   std::string& error)
{
	constexpr uint32_t kOpName = 5, kOpEntryPoint = 15, kOpTypeStruct = 30, kOpTypePointer = 32, kOpConstant = 43,
					   kOpFunction = 54, kOpFunctionCall = 57, kOpVariable = 59, kOpLoad = 61, kOpStore = 62,
					   kOpCopyMemory = 63, kOpAccessChain = 65, kOpInBoundsAccessChain = 66, kOpPtrAccessChain = 67,
					   kOpDecorate = 71, kOpMemberDecorate = 72, kOpCopyObject = 83, kOpSelect = 169, kOpPhi = 245,
					   kOpDecorateId = 332, kOpDecorateString = 5632, kHeaderWords = 5;
	constexpr uint32_t kUniform = SpvStorageClassUniform, kPushConstant = SpvStorageClassPushConstant;
	// Set up front so that each early return already has its reason; success clears it at the end.
	error = "the root constants' blocks cannot be moved to push constants";
	if (words.size() < kHeaderWords || blocks.empty())
		return false;
	struct Block {
		uint32_t m_variable = 0, m_base = 0, m_struct = 0, m_first = 0;
		std::vector<uint32_t> m_members;
	};
	std::vector<Block> list;
	std::unordered_map<uint32_t, size_t> blockOf; // variable -> its block
	for (const auto& [variable, base] : blocks) {
		// If a variable is listed twice, the later entry takes the map slot, the earlier one never
		// gets a structure, and the call fails below.
		blockOf[variable] = list.size();
		list.push_back({variable, base, 0, 0, {}});
	}

	// Instructions by start; pointer types, structures and 32-bit constants.
	std::vector<size_t> starts;
	std::unordered_map<uint32_t, std::pair<uint32_t, uint32_t>> pointers; // id -> (storage class, pointee)
	std::unordered_map<uint32_t, size_t> structs;
	std::map<std::pair<uint32_t, uint32_t>, uint32_t> constants; // (type, value) -> id
	std::unordered_map<uint32_t, std::pair<uint32_t, uint32_t>> constantOf;
	size_t firstFunction = 0, lastAnnotation = 0;
	// One pass is enough because SPIR-V declares a pointer type and its structure before the
	// variable that uses them.
	for (size_t at = kHeaderWords; at < words.size();) {
		const uint32_t count = words[at] >> 16, op = words[at] & 0xFFFF;
		if (count == 0 || at + count > words.size())
			return false;
		if (op == kOpTypePointer && count == 4)
			pointers[words[at + 1]] = {words[at + 2], words[at + 3]};
		else if (op == kOpTypeStruct && count >= 2)
			structs[words[at + 1]] = at;
		else if (op == kOpConstant && count == 4) {
			constants.emplace(std::pair{words[at + 1], words[at + 3]}, words[at + 2]);
			constantOf[words[at + 2]] = {words[at + 1], words[at + 3]};
		} else if (op == kOpVariable && count >= 4 && blockOf.count(words[at + 2])) {
			Block& block = list[blockOf[words[at + 2]]];
			const auto type = pointers.find(words[at + 1]);
			// The variable must be a plain uniform block. An array of blocks is refused here,
			// since its pointee is an array type and not a structure.
			if (type == pointers.end() || type->second.first != kUniform || words[at + 3] != kUniform ||
				!structs.count(type->second.second))
				return false;
			block.m_struct = type->second.second;
		} else if (op == kOpFunction && !firstFunction)
			firstFunction = at;
		else if (!firstFunction && (op == kOpDecorate || op == kOpMemberDecorate || op == kOpDecorateId ||
									 op == kOpDecorateString || op == 5633))
			lastAnnotation = at;
		starts.push_back(at);
		at += count;
	}
	uint32_t members = 0;
	for (Block& block : list) {
		// No declaration of this variable was met in the module.
		if (!block.m_struct)
			return false;
		const size_t at = structs[block.m_struct];
		block.m_members.assign(words.begin() + at + 2, words.begin() + at + (words[at] >> 16));
		// Members are numbered through all blocks: with blocks of 2 and 3 members, m_first is 0
		// and 2 and members ends at 5.
		block.m_first = members;
		members += uint32_t(block.m_members.size());
	}
	// Zero stands for not found, which no real instruction can have, as the first one starts after
	// the header.
	if (!firstFunction || !lastAnnotation)
		return false;

	// One push-constant block of every block's members, W its variable.
	uint32_t& bound = words[3];
	// Header word 3 is the id bound, one above every id in use, so taking it and raising it yields
	// a fresh id. bound refers into words, which therefore must not be resized while ids are still
	// being handed out.
	const uint32_t merged = bound++, mergedPointer = bound++, variable = bound++;
	std::vector<uint32_t> added; // declarations before the first function
	// Reuses a constant of the same type and value, or declares one in added. Recording the new id
	// keeps later requests from declaring it again.
	auto constant = [&](uint32_t type, uint32_t value) {
		const auto known = constants.find({type, value});
		if (known != constants.end())
			return known->second;
		const uint32_t id = bound++;
		constants[{type, value}] = id;
		added.insert(added.end(), {(4u << 16) | kOpConstant, type, id, value});
		return id;
	};
	// Result ids of pointers that lead into a moved block.
	std::unordered_set<uint32_t> derived;
	std::unordered_map<uint32_t, uint32_t> retyped; // uniform pointer type -> push-constant one
	std::vector<size_t> chains;
	// A single forward walk finds chains built on chains, since a pointer's definition comes
	// before its uses.
	for (size_t at : starts) {
		if (at < firstFunction)
			continue;
		const uint32_t count = words[at] >> 16, op = words[at] & 0xFFFF;
		const bool chain = op == kOpAccessChain || op == kOpInBoundsAccessChain;
		if (chain && count >= 5 && blockOf.count(words[at + 3])) {
			const Block& block = list[blockOf[words[at + 3]]];
			// The first index of a chain picks the structure member and must be a known constant
			// to be renumbered. With m_first 2, an access to member 1 becomes an access to member
			// 3; later indices stay as they are.
			const auto index = constantOf.find(words[at + 4]);
			if (index == constantOf.end())
				return false;
			words[at + 3] = variable;
			words[at + 4] = constant(index->second.first, index->second.second + block.m_first);
		} else if (!((chain || op == kOpPtrAccessChain || op == kOpCopyObject) && count >= 4 &&
					 derived.count(words[at + 3]))) {
			if (chain || op == kOpFunctionCall || op == kOpPhi || op == kOpSelect || op == kOpLoad ||
				op == kOpStore || op == kOpCopyMemory || op == kOpPtrAccessChain || op == kOpCopyObject)
				for (uint32_t w = 3; w < count; ++w)
					if (derived.count(words[at + w]) || blockOf.count(words[at + w])) {
						// Loading through a derived pointer is fine. Loading a whole block is not,
						// as the result would have the old structure's type while the variable now
						// has the merged one.
						if (op != kOpLoad || w != 3 || blockOf.count(words[at + w])) {
							error = "a root constants' block is used other than through its members";
							return false;
						}
					}
			continue;
		}
		derived.insert(words[at + 2]);
		// Zero marks a type whose push-constant twin is still to be found. The chains are patched
		// only after that, because their type word is the key for the lookup.
		retyped[words[at + 1]] = 0;
		chains.push_back(at);
	}
	for (auto& [uniform, push] : retyped) {
		const auto known = pointers.find(uniform);
		if (known == pointers.end())
			return false;
		// An existing push-constant pointer to the same pointee is preferred, as SPIR-V does not
		// want the same pointer type declared twice without need.
		for (const auto& [id, pointer] : pointers)
			if (pointer.first == kPushConstant && pointer.second == known->second.second)
				push = id;
		if (!push) {
			push = bound++;
			added.insert(added.end(), {(4u << 16) | kOpTypePointer, push, kPushConstant, known->second.second});
		}
	}
	for (size_t at : chains)
		words[at + 1] = retyped[words[at + 1]];

	// The header is copied after the last new id was taken, so it carries the raised bound.
	std::vector<uint32_t> out(words.begin(), words.begin() + kHeaderWords);
	out.reserve(words.size() + added.size() + members * 5 + 16);
	for (size_t at : starts) {
		const uint32_t count = words[at] >> 16, op = words[at] & 0xFFFF;
		// The old variables go, with their names and decorations.
		if ((op == kOpVariable && count >= 4 && blockOf.count(words[at + 2])) ||
			((op == kOpName || op == kOpDecorate || op == kOpDecorateId || op == kOpDecorateString) && count >= 2 &&
			 blockOf.count(words[at + 1])))
			continue;
		// The new declarations go right before the first function, where every member type is
		// already declared. The order matters: structure, its pointer, the added constants and
		// pointers, then the variable. Five members make a structure instruction of 2 + 5 = 7
		// words.
		if (at == firstFunction) {
			out.push_back(((2 + members) << 16) | kOpTypeStruct);
			out.push_back(merged);
			for (const Block& block : list)
				out.insert(out.end(), block.m_members.begin(), block.m_members.end());
			out.insert(out.end(), {(4u << 16) | kOpTypePointer, mergedPointer, kPushConstant, merged});
			out.insert(out.end(), added.begin(), added.end());
			out.insert(out.end(), {(4u << 16) | kOpVariable, mergedPointer, variable, kPushConstant});
		}
		if (op == kOpEntryPoint && count >= 4) {
			// The interface after the name: the new variable for the old ones.
			size_t name = at + 3;
			// The name is a zero-terminated string packed four bytes to a word, so its last word
			// is the first with a zero top byte. "main" fills one word and ends in a second,
			// all-zero one.
			while (name < at + count && (words[name] >> 24) != 0)
				++name;
			const size_t from = out.size();
			out.insert(out.end(), words.begin() + at, words.begin() + std::min<size_t>(name + 1, at + count));
			bool dropped = false;
			for (size_t w = name + 1; w < at + count; ++w) {
				if (blockOf.count(words[w]))
					dropped = true;
				else
					out.push_back(words[w]);
			}
			// Added once however many blocks were dropped, and not at all when the interface
			// listed none of them, as modules before SPIR-V 1.4 list inputs and outputs only.
			if (dropped)
				out.push_back(variable);
			// The interface may have shrunk, so the length is computed again from what was
			// written.
			out[from] = uint32_t(out.size() - from) << 16 | kOpEntryPoint;
			continue;
		}
		out.insert(out.end(), words.begin() + at, words.begin() + at + count);
		if (at == lastAnnotation) {
			out.insert(out.end(), {(3u << 16) | kOpDecorate, merged, uint32_t(SpvDecorationBlock)});
			for (size_t member : starts) {
				const uint32_t n = words[member] >> 16;
				if ((words[member] & 0xFFFF) != kOpMemberDecorate || n < 4 || member >= firstFunction)
					continue;
				// No break after a match: blocks sharing one structure type each need their own
				// copy of its decorations.
				for (const Block& block : list)
					if (words[member + 1] == block.m_struct) {
						const size_t from = out.size();
						out.insert(out.end(), words.begin() + member, words.begin() + member + n);
						out[from + 1] = merged;
						// With m_first 2 and m_base 16, member 1 at offset 4 becomes member 3 at
						// offset 20. Other decorations change only their member number.
						out[from + 2] += block.m_first;
						if (words[member + 3] == SpvDecorationOffset && n == 5)
							out[from + 4] += block.m_base;
					}
			}
		}
	}
	words = std::move(out);
	error.clear();
	return true;
}

bool SemanticMatches(const std::string& written, const char* name, uint32_t index)
{
	const size_t length = strlen(name);
	if (written.size() < length)
		return false;
	// The cast to uint8_t keeps toupper defined for bytes above 127, which may be negative as
	// char.
	for (size_t i = 0; i < length; ++i)
		if (std::toupper(uint8_t(written[i])) != std::toupper(uint8_t(name[i])))
			return false;
	const std::string digits = written.substr(length);
	if (digits.empty())
		return index == 0;
	// Nine digits at most keep the number within 32 bits and stoul from throwing. Leading zeros
	// are accepted, so "VA01" matches ("va", 1).
	if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
		return false;
	return std::stoul(digits) == index;
}

namespace {
// The validator leaves the target and member of a string decoration of a
// member unchecked, and the reflection's parser makes room for every member
// up to the one named: a number of millions asks it for gigabytes. The
// target must be a structure that has the member. Runs on a module the
// validator has passed, so its instructions are whole.
bool MemberStringsInRange(const std::vector<uint32_t>& words)
{
	constexpr uint32_t kOpTypeStruct = 30, kOpMemberDecorateString = 5633, kHeaderWords = 5;
	std::unordered_map<uint32_t, uint32_t> members; // structure -> its member count
	// Structures are counted in a pass of their own because decorations come before the types they
	// name. The length minus the opcode word and the result id is the member count.
	for (size_t at = kHeaderWords; at < words.size(); at += words[at] >> 16)
		if ((words[at] & 0xFFFF) == kOpTypeStruct)
			members[words[at + 1]] = (words[at] >> 16) - 2;
	for (size_t at = kHeaderWords; at < words.size(); at += words[at] >> 16)
		if ((words[at] & 0xFFFF) == kOpMemberDecorateString) {
			const auto found = members.find(words[at + 1]);
			if (found == members.end() || words[at + 2] >= found->second)
				return false;
		}
	return true;
}

// The reflection's parser trusts the module it is given (ids in range,
// operands where their instruction puts them), so a module is validated
// first: shader code comes from files.
bool IsValidModule(const std::vector<uint32_t>& words)
{
	// Created on the first call and shared by all later ones for the life of the process.
	static const spv_context context = spvContextCreate(SPV_ENV_UNIVERSAL_1_6);
	spv_const_binary_t binary{words.data(), words.size()};
	spv_diagnostic diagnostic = nullptr;
	const bool valid = spvValidate(context, &binary, &diagnostic) == SPV_SUCCESS;
	spvDiagnosticDestroy(diagnostic);
	// The range check steps by instruction lengths without testing them, so it must run only after
	// the validator has passed the module.
	return valid && MemberStringsInRange(words);
}
} // namespace

// After the context exists, failures travel in ok instead of returning, so that the one destroy
// call at the end is reached on each path. On false, out may be partly filled.
bool ReflectShader(const void* code, size_t size, ShaderInfo& out, std::string& error)
{
	out = {};
	// 20 bytes are the five header words.
	if (!code || size < 20 || size % 4) {
		error = "the shader is no SPIR-V module";
		return false;
	}
	// Copied into a word vector because code may be unaligned and the words are patched later.
	out.m_words.resize(size / 4);
	memcpy(out.m_words.data(), code, size);
	if (out.m_words[0] != SpvMagicNumber || !IsValidModule(out.m_words)) {
		error = "the shader is no SPIR-V module";
		return false;
	}
	spvc_context context = nullptr;
	if (spvc_context_create(&context) != SPVC_SUCCESS) {
		error = "out of memory";
		return false;
	}
	spvc_context_set_error_callback(context, [](void*, const char*) {}, nullptr);
	spvc_parsed_ir ir = nullptr;
	spvc_compiler compiler = nullptr;
	spvc_resources resources = nullptr;
	const spvc_entry_point* entries = nullptr;
	size_t entryCount = 0;
	// Each step needs the result of the one before. The context owns all these objects, so none is
	// released by itself.
	bool ok = spvc_context_parse_spirv(context, out.m_words.data(), out.m_words.size(), &ir) == SPVC_SUCCESS &&
			  spvc_context_create_compiler(context, SPVC_BACKEND_NONE, ir, SPVC_CAPTURE_MODE_COPY, &compiler) ==
				  SPVC_SUCCESS &&
			  spvc_compiler_create_shader_resources(compiler, &resources) == SPVC_SUCCESS &&
			  spvc_compiler_get_entry_points(compiler, &entries, &entryCount) == SPVC_SUCCESS && entryCount == 1;
	if (!ok)
		error = "the shader is no SPIR-V module of one entry point";
	else
		out.m_entry = entries[0].name;

	static constexpr spvc_resource_type kKinds[] = {
		SPVC_RESOURCE_TYPE_UNIFORM_BUFFER, SPVC_RESOURCE_TYPE_STORAGE_BUFFER, SPVC_RESOURCE_TYPE_SEPARATE_IMAGE,
		SPVC_RESOURCE_TYPE_STORAGE_IMAGE,  SPVC_RESOURCE_TYPE_SEPARATE_SAMPLERS, SPVC_RESOURCE_TYPE_SAMPLED_IMAGE,
	};
	for (const spvc_resource_type kind : kKinds) {
		const spvc_reflected_resource* list = nullptr;
		size_t count = 0;
		if (!ok || spvc_resources_get_resource_list_for_type(resources, kind, &list, &count) != SPVC_SUCCESS)
			continue;
		for (size_t i = 0; i < count && ok; ++i) {
			ShaderResource r;
			r.m_id = list[i].id;
			spvc_type type = spvc_compiler_get_type_handle(compiler, list[i].type_id);
			// Dimensions multiply: [4][3] counts 12 descriptors, and a dimension reported as 0
			// makes the whole count 0.
			for (unsigned d = 0, n = spvc_type_get_num_array_dimensions(type); d < n; ++d)
				r.m_count *= spvc_type_get_array_dimension(type, d);
			switch (kind) {
			case SPVC_RESOURCE_TYPE_UNIFORM_BUFFER: {
				r.m_class = RegisterB;
				size_t bytes = 0;
				if (spvc_compiler_get_declared_struct_size(
						compiler, spvc_compiler_get_type_handle(compiler, list[i].base_type_id), &bytes) == SPVC_SUCCESS)
					r.m_size = uint32_t(bytes);
				break;
			}
			case SPVC_RESOURCE_TYPE_SAMPLED_IMAGE:
				// A combined image-sampler binds where a texture would: tN,
				// with the sampler of sN.
				r.m_class = RegisterT;
				r.m_type = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
				r.m_viewType = ViewTypeOf(type);
				r.m_sampled = SampledKindOf(compiler, type);
				// Vulkan has no combined image-sampler descriptor for texel buffers, so the module
				// is refused.
				if (spvc_type_get_image_dimension(type) == SpvDimBuffer) {
					error = std::string("the resource '") + list[i].name + "' samples a buffer";
					ok = false;
				}
				break;
			case SPVC_RESOURCE_TYPE_STORAGE_BUFFER:
				r.m_type = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
				// Read-only or writable is decided by the first member's decoration alone.
				r.m_class = spvc_compiler_has_member_decoration(compiler, list[i].base_type_id, 0,
																 SpvDecorationNonWritable)
								? RegisterT
								: RegisterU;
				break;
			case SPVC_RESOURCE_TYPE_SEPARATE_IMAGE:
				r.m_class = RegisterT;
				r.m_type = spvc_type_get_image_dimension(type) == SpvDimBuffer ? VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER
																			   : VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
				r.m_viewType = ViewTypeOf(type);
				r.m_sampled = SampledKindOf(compiler, type);
				break;
			case SPVC_RESOURCE_TYPE_STORAGE_IMAGE:
				r.m_class = RegisterU;
				r.m_type = spvc_type_get_image_dimension(type) == SpvDimBuffer ? VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER
																			   : VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
				r.m_viewType = ViewTypeOf(type);
				r.m_sampled = SampledKindOf(compiler, type);
				break;
			default:
				r.m_class = RegisterS;
				r.m_type = VK_DESCRIPTOR_TYPE_SAMPLER;
				break;
			}
			if (!ok)
				break;
			const uint32_t binding = spvc_compiler_get_decoration(compiler, list[i].id, SpvDecorationBinding);
			// kBases is indexed by ERegisterClass, so both must keep the same order. A sampled
			// image at binding 1005 is t5; a storage buffer at 3002 is register 2, whether t or u.
			// A binding below its base is taken as the register itself.
			const uint32_t base = r.m_type == VK_DESCRIPTOR_TYPE_STORAGE_BUFFER ? kBases[RegisterU] : kBases[r.m_class];
			r.m_register = binding >= base ? binding - base : binding;
			r.m_space = spvc_compiler_get_decoration(compiler, list[i].id, SpvDecorationDescriptorSet);
			// The offsets point at the literal words a pipeline overwrites later, so a resource
			// lacking either decoration cannot be moved and fails the shader.
			if (!spvc_compiler_get_binary_offset_for_decoration(compiler, list[i].id, SpvDecorationBinding,
																 &r.m_bindingWord) ||
				!spvc_compiler_get_binary_offset_for_decoration(compiler, list[i].id, SpvDecorationDescriptorSet,
																 &r.m_setWord) ||
				r.m_bindingWord >= out.m_words.size() || r.m_setWord >= out.m_words.size()) {
				error = std::string("the resource '") + list[i].name + "' has no set and binding";
				ok = false;
				break;
			}
			out.m_resources.push_back(r);
		}
	}

	const spvc_reflected_resource* inputs = nullptr;
	size_t inputCount = 0;
	if (ok && spvc_resources_get_resource_list_for_type(resources, SPVC_RESOURCE_TYPE_STAGE_INPUT, &inputs,
														&inputCount) == SPVC_SUCCESS)
		for (size_t i = 0; i < inputCount; ++i) {
			// Built-ins such as the vertex index are supplied by the device and have no location
			// to feed.
			if (spvc_compiler_has_decoration(compiler, inputs[i].id, SpvDecorationBuiltIn))
				continue;
			ShaderInput& input = out.m_inputs.emplace_back();
			input.m_location = spvc_compiler_get_decoration(compiler, inputs[i].id, SpvDecorationLocation);
			const char* semantic = spvc_compiler_get_decoration_string(compiler, inputs[i].id, SpvDecorationUserSemantic);
			// An input without a semantic keeps an empty string, which matches no element with a
			// non-empty name.
			input.m_semantic = semantic ? semantic : "";
		}
	// Frees the parsed module, the compiler and the lists with it; the names kept in out are
	// string copies and outlive it.
	spvc_context_destroy(context);
	return ok;
}

} // namespace platform::vkgpu
