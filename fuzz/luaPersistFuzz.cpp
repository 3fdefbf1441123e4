// libFuzzer target of loading a saved script state (built by tools/fuzz).
#include "fuzz/fuzzSeeds.h"
#include "fuzz/luaPersistExercise.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	// A mode byte, then the section's items (even) or replacements in the
	// base (odd).
	const std::vector<uint8_t>& base = fuzz::BasePersistSection();
	fuzz::WriteSeeds({{"section", '\0' + std::string(base.begin() + 4, base.end())}, {"base", "\1"}});
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	fuzz::ExercisePersist(data, size);
	return 0;
}
