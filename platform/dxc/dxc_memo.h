// The compile memo of the shader compiler layer: compiles' results kept in
// a folder, one file per compile key, so that processes compiling the same
// shaders (the test programs, the engine runs they start) compile each once.
// It is on only while MIRT_SHADER_MEMO names a folder; without it every
// compile runs. An entry records the includes the compile read with the
// hashes of their texts, and is taken only while every one still reads the
// same, so a changed header compiles again.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace platform::dxc_memo {

struct Include {
	std::string m_name; // as the include handler was asked for it
	uint64_t m_hash = 0; // of its text; 0 with m_found false
	bool m_found = false;
};

struct Entry {
	std::vector<Include> m_includes;
	bool m_compiled = false; // else the compile failed with m_errors
	std::string m_object;
	std::string m_reflection;
	std::string m_errors;
};

// False while the memo is off.
bool Enabled();
// Names the memo's folder in place of MIRT_SHADER_MEMO ("": off), made when
// missing, and gives the one named before. Not while compiles run.
std::string SetFolder(const std::string& folder);
// Compiles answered from the memo, and compiles that ran and were kept.
struct Counts {
	uint64_t m_hits = 0;
	uint64_t m_stores = 0;
};
Counts GetCounts();
void CountHit();
// The hash of a text with the memo's seed.
uint64_t Hash(const void* data, size_t size);
// The entry kept for a key; false when there is none or it cannot be read.
bool Load(uint64_t key, Entry& entry);
// Keeps an entry for a key, replacing any; a failure to write only loses it.
void Store(uint64_t key, const Entry& entry);

} // namespace platform::dxc_memo
