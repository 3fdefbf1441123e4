/*
 * Converts program keys to and from their text form by walking the shader's define table.
 * ForEachSelected is the shared walk behind FormatShaderDefines and GetShaderDefines, so both list
 * the defines in table order. ParseShaderDescription goes the other way: it looks the table up in
 * the registry and collects the match bits of the entries that the text names.
 */
#include "BT/shaders/btProgramKey.h"

#include <cstring>

#include "BT/shaders/btShaderRegistry.h"

namespace BT {

namespace {

// All fields have to be zero: an entry with a name but no mask bits is a real one, and IsSelected
// accepts it for any flags.
bool IsEnd(const ShaderDefine& d)
{
	return !d.name && !d.value && !(d.match[0] | d.match[1] | d.mask[0] | d.mask[1]);
}

bool IsSelected(const ProgramKey& key, const ShaderDefine& d)
{
	return (key.flags[0] & d.mask[0]) == d.match[0] && (key.flags[1] & d.mask[1]) == d.match[1];
}

// Calls f for each entry of the key's table that the key selects.
template <class F>
void ForEachSelected(const ProgramKey& key, F&& f)
{
	if (!key.defines)
		return;
	for (const ShaderDefine* d = key.defines; !IsEnd(*d); ++d)
		if (IsSelected(key, *d))
			f(*d);
}

} // namespace

bool FormatShaderDefines(const ProgramKey& key, char (&buffer)[kShaderDefinesSize])
{
	// position + budget == the buffer size; each piece is written with its
	// own terminator, which the next piece overwrites, so a cut leaves the
	// pieces written so far terminated.
	size_t position = 0;
	size_t budget = kShaderDefinesSize;
	bool fitted = true;
	buffer[0] = '\0';
	auto put = [&](char lead, const char* text) {
		const size_t length = strlen(text);
		// A piece takes its lead character, the text and a terminator: "LAYERS" needs 8 bytes,
		// though the position moves on by 7.
		if (budget < length + 2)
			return false;
		buffer[position] = lead;
		memcpy(buffer + position + 1, text, length);
		buffer[position + 1 + length] = '\0';
		position += length + 1;
		budget -= length + 1;
		return true;
	};
	ForEachSelected(key, [&](const ShaderDefine& d) {
		// The first piece that does not fit stops all later ones. If a name fits but its value
		// does not, the name stays alone in the buffer.
		if (fitted)
			fitted = put('|', d.name ? d.name : "") && (!d.value || put(' ', d.value));
	});
	return fitted;
}

std::string GetShaderDescription(const ProgramKey& key)
{
	char defines[kShaderDefinesSize];
	FormatShaderDefines(key, defines);
	std::string description = key.name.Text();
	description += defines;
	return description;
}

ProgramKey ParseShaderDescription(MOR::StrID name, std::string_view text)
{
	ProgramKey key;
	key.name = name;
	const ShaderDefine* table = GetShaderRegistry().Find(name);
	if (!table)
		return key;
	key.defines = table;
	size_t bar = text.find('|');
	while (bar != std::string_view::npos) {
		const size_t next = text.find('|', bar + 1);
		std::string_view segment = text.substr(bar + 1, next == std::string_view::npos ? next : next - bar - 1);
		bar = next;
		std::string_view defineName = segment;
		std::string_view value;
		if (const size_t space = segment.find(' '); space != std::string_view::npos) {
			defineName = segment.substr(0, space);
			value = segment.substr(space + 1);
		}
		for (const ShaderDefine* d = table; !IsEnd(*d); ++d) {
			if (!d->name || defineName != d->name)
				continue;
			// A segment without a value takes the first entry of that name, whatever value the
			// entry has.
			if (!value.empty() && (!d->value || value != d->value))
				continue;
			// Just the match bits are added, so an entry selected by clear bits contributes
			// nothing.
			key.flags[0] |= d->match[0];
			key.flags[1] |= d->match[1];
			break;
		}
	}
	return key;
}

ProgramKey MakeProgramKey(std::string_view text)
{
	const std::string_view name = text.substr(0, text.find('|'));
	// The whole text is passed on, as the parser starts at the first '|' anyway.
	return ParseShaderDescription(MOR::StrID(name.data(), int64_t(name.size())), text);
}

std::vector<ShaderDefineText> GetShaderDefines(const ProgramKey& key)
{
	std::vector<ShaderDefineText> defines;
	ForEachSelected(key, [&](const ShaderDefine& d) { defines.push_back({d.name, d.value ? d.value : "1"}); });
	return defines;
}

} // namespace BT
