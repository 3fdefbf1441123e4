// libFuzzer target of the entity file reader over files from outside (built
// by tools/fuzz).
#include "fuzz/fuzzSeeds.h"
#include "fuzz/geEntityFileExercise.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	fuzz::WriteSeeds({{"sample", fuzz::SampleEntityFile()}});
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	fuzz::ExerciseEntityFile(data, size);
	return 0;
}
