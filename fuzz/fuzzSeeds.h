// The valid inputs a fuzz target starts from. Each target makes its own in
// LLVMFuzzerInitialize, which runs before the corpus is read; they are
// written into the folder that MIRT_FUZZ_SEEDS names (tools/fuzz points it at
// the corpus).
#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace fuzz {

using Seeds = std::vector<std::pair<std::string, std::string>>; // name, bytes

inline void WriteSeeds(const Seeds& seeds)
{
	const char* folder = getenv("MIRT_FUZZ_SEEDS");
	if (!folder || !*folder)
		return;
	for (const auto& [name, bytes] : seeds)
		if (FILE* f = fopen((std::string(folder) + "/seed-" + name).c_str(), "wb")) {
			fwrite(bytes.data(), 1, bytes.size(), f);
			fclose(f);
		}
}

} // namespace fuzz
