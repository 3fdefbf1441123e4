// libFuzzer target of the engine's binary-chunk loader (built by tools/fuzz).
#include "fuzz/fuzzSeeds.h"
#include "fuzz/luaChunkExercise.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	// A mode byte, then the chunk (even) or replacements in the base (odd).
	fuzz::WriteSeeds({{"chunk", '\0' + fuzz::BaseChunk()}, {"base", "\1"}});
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	fuzz::ExerciseChunk(data, size);
	return 0;
}
