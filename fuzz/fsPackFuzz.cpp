// libFuzzer target of the pack reader (built by tools/fuzz).
#include "fuzz/fsPackExercise.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	fuzz::ExercisePack(data, size);
	return 0;
}
