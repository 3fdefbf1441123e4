// What the Vulkan back end reads from a compiled stage: its entry point, the
// resources it binds by shader register, and its vertex inputs by semantic.
// The compiler layer gives each register class its own binding range in set
// = register space; a pipeline moves every resource to the set and binding
// its root signature gives it by patching the module's decoration words.
#pragma once
#include <vulkan/vulkan.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace platform::vkgpu {

// The shader-register classes: constant buffers (b), shader resources (t),
// samplers (s) and unordered-access resources (u).
enum ERegisterClass : uint8_t { RegisterB = 0, RegisterT, RegisterS, RegisterU };

// The texel type an image read returns.
enum ESampledKind : uint8_t { SampledFloat = 0, SampledUint, SampledInt };

struct ShaderResource {
	ERegisterClass m_class = RegisterB;
	uint32_t m_register = 0, m_space = 0;
	uint32_t m_count = 1; // array elements; 0 for an array of no fixed size
	uint32_t m_id = 0;    // the variable's id in the module
	uint32_t m_size = 0;  // uniform blocks: the bytes the block declares
	VkDescriptorType m_type = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
	VkImageViewType m_viewType = VK_IMAGE_VIEW_TYPE_2D; // images only
	ESampledKind m_sampled = SampledFloat;              // images only
	uint32_t m_setWord = 0, m_bindingWord = 0;         // where the module stores them
};

struct ShaderInput {
	uint32_t m_location = 0;
	std::string m_semantic; // as written, e.g. "VA1"
};

struct ShaderInfo {
	std::vector<uint32_t> m_words;
	std::string m_entry;
	std::vector<ShaderResource> m_resources;
	std::vector<ShaderInput> m_inputs; // vertex stages
};

// False, with the reason, for bytes that are no SPIR-V module or hold a
// resource this back end cannot bind.
bool ReflectShader(const void* code, size_t size, ShaderInfo& out, std::string& error);

// Moves the uniform blocks (variable, byte offset) into one push-constant
// block, as root constants reach a stage through one push-constant range:
// its members are every block's, each block's moved to its offset; the
// variables go (with their sets, bindings and names) and every access into
// them reads the new block. Done after the set and binding words are
// patched, as it moves the words. False with the reason when a block is used
// other than through its members.
bool MakePushConstants(std::vector<uint32_t>& words, const std::vector<std::pair<uint32_t, uint32_t>>& blocks,
					   std::string& error);

// Removes the compiler's HLSL decorations (semantics, user types, counter
// buffers) and their extensions, which drivers need not accept; done after
// reflection and patching, as it moves the words.
void StripHlslDecorations(std::vector<uint32_t>& words);

// Whether a semantic as written names the input element (name, index):
// letters compare without case, and index 0 may be left out.
bool SemanticMatches(const std::string& written, const char* name, uint32_t index);

} // namespace platform::vkgpu
