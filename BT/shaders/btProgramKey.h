// Program keys: a shader program is named by its source file and a variant,
// the set of preprocessor defines that two flag words select from the
// shader's define table. Drawing code builds the binary ProgramKey from its
// flags; the shader cache, its index and the scripts use the text form, the
// shader description ("MeshShader.fx|BASECOLOR_MAP|LAYERS 2"). The two convert
// exactly through the define tables of the shader registry.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "MOR/core/crStrID.h"

namespace BT {

// One entry of a define table. A table is a static array closed by an entry
// whose fields are all zero. An entry is selected when, in both words,
// flags & mask == match.
struct ShaderDefine {
	const char* name;
	uint64_t match[2];
	uint64_t mask[2];
	const char* value; // null: a define without a value
};
static_assert(sizeof(ShaderDefine) == 48);

// The 28 bytes are hashed by the shader cache, so the key has no padding.
#pragma pack(push, 4)
struct ProgramKey {
	uint64_t flags[2] = {};
	const ShaderDefine* defines = nullptr; // compared as a pointer
	MOR::StrID name;

	friend bool operator==(const ProgramKey& a, const ProgramKey& b)
	{
		return a.flags[0] == b.flags[0] && a.flags[1] == b.flags[1] && a.defines == b.defines && a.name == b.name;
	}
};
#pragma pack(pop)
static_assert(sizeof(ProgramKey) == 28);

inline constexpr size_t kShaderDefinesSize = 2048;

// Writes "|NAME" or "|NAME VALUE" for each selected define, in table order,
// and a terminating zero. False when they did not all fit; the buffer then
// holds the defines that fitted, terminated.
bool FormatShaderDefines(const ProgramKey& key, char (&buffer)[kShaderDefinesSize]);

// The shader's file name followed by its defines (those that fitted).
std::string GetShaderDescription(const ProgramKey& key);

// The key of a description for the given name: the flags of every "|NAME" or
// "|NAME VALUE" segment that names an entry of the name's registered table.
// Unknown segments are ignored; an unregistered name gives flags 0 and no table.
ProgramKey ParseShaderDescription(MOR::StrID name, std::string_view text);

// The key of a description whose name is the text up to its first '|'.
ProgramKey MakeProgramKey(std::string_view text);

struct ShaderDefineText {
	const char* name;
	const char* value; // "1" for a define without a value
};

// The selected defines in table order, as the compiler takes them.
std::vector<ShaderDefineText> GetShaderDefines(const ProgramKey& key);

} // namespace BT
