#include "platform/d3d12/vk/vkShader.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <spirv_cross_c.h>

namespace platform::vkgpu {

namespace {

// Binding bases the compiler layer gives the register classes; storage
// buffers of both t and u start at the u base.
constexpr uint32_t kBases[] = {0, 1000, 2000, 3000};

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

} // namespace

void StripHlslDecorations(std::vector<uint32_t>& words)
{
	constexpr uint32_t kOpExtension = 10, kOpDecorateId = 332, kOpDecorateString = 5632,
					   kOpMemberDecorateString = 5633, kHeaderWords = 5;
	if (words.size() < kHeaderWords)
		return;
	size_t to = kHeaderWords;
	for (size_t at = kHeaderWords; at < words.size();) {
		const uint32_t count = words[at] >> 16, op = words[at] & 0xFFFF;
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
				drop = strnlen(name, room) < room && strncmp(name, "SPV_GOOGLE_", 11) == 0;
			}
			if (!drop)
				to = std::copy(words.begin() + at, words.begin() + at + count, words.begin() + to) - words.begin();
			at += count;
		}
	}
	words.resize(to);
}

bool SemanticMatches(const std::string& written, const char* name, uint32_t index)
{
	const size_t length = strlen(name);
	if (written.size() < length)
		return false;
	for (size_t i = 0; i < length; ++i)
		if (std::toupper(uint8_t(written[i])) != std::toupper(uint8_t(name[i])))
			return false;
	const std::string digits = written.substr(length);
	if (digits.empty())
		return index == 0;
	if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
		return false;
	return std::stoul(digits) == index;
}

bool ReflectShader(const void* code, size_t size, ShaderInfo& out, std::string& error)
{
	out = {};
	if (!code || size < 20 || size % 4) {
		error = "the shader is no SPIR-V module";
		return false;
	}
	out.m_words.resize(size / 4);
	memcpy(out.m_words.data(), code, size);
	if (out.m_words[0] != SpvMagicNumber) {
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
			if (kind == SPVC_RESOURCE_TYPE_SAMPLED_IMAGE) {
				error = "combined image samplers are not bound by root signatures";
				ok = false;
				break;
			}
			ShaderResource r;
			spvc_type type = spvc_compiler_get_type_handle(compiler, list[i].type_id);
			for (unsigned d = 0, n = spvc_type_get_num_array_dimensions(type); d < n; ++d)
				r.m_count *= spvc_type_get_array_dimension(type, d);
			switch (kind) {
			case SPVC_RESOURCE_TYPE_UNIFORM_BUFFER: r.m_class = RegisterB; break;
			case SPVC_RESOURCE_TYPE_STORAGE_BUFFER:
				r.m_type = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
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
				break;
			case SPVC_RESOURCE_TYPE_STORAGE_IMAGE:
				r.m_class = RegisterU;
				r.m_type = spvc_type_get_image_dimension(type) == SpvDimBuffer ? VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER
																			   : VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
				r.m_viewType = ViewTypeOf(type);
				break;
			default:
				r.m_class = RegisterS;
				r.m_type = VK_DESCRIPTOR_TYPE_SAMPLER;
				break;
			}
			const uint32_t binding = spvc_compiler_get_decoration(compiler, list[i].id, SpvDecorationBinding);
			const uint32_t base = r.m_type == VK_DESCRIPTOR_TYPE_STORAGE_BUFFER ? kBases[RegisterU] : kBases[r.m_class];
			r.m_register = binding >= base ? binding - base : binding;
			r.m_space = spvc_compiler_get_decoration(compiler, list[i].id, SpvDecorationDescriptorSet);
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
			if (spvc_compiler_has_decoration(compiler, inputs[i].id, SpvDecorationBuiltIn))
				continue;
			ShaderInput& input = out.m_inputs.emplace_back();
			input.m_location = spvc_compiler_get_decoration(compiler, inputs[i].id, SpvDecorationLocation);
			const char* semantic = spvc_compiler_get_decoration_string(compiler, inputs[i].id, SpvDecorationUserSemantic);
			input.m_semantic = semantic ? semantic : "";
		}
	spvc_context_destroy(context);
	return ok;
}

} // namespace platform::vkgpu
