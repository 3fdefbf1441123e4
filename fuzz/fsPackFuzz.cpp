// libFuzzer target of the pack reader (built by tools/fuzz).
#include "fuzz/fsPackExercise.h"
#include "fuzz/fuzzSeeds.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	// A mode byte, then the image (even) or replacements in the base (odd).
	fuzz::WriteSeeds({{"pack", '\0' + fuzz::BasePackImage()}, {"base", "\1"}});
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	fuzz::ExercisePack(data, size);
	return 0;
}
