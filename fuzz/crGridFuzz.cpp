// libFuzzer target of the grid reader (built by tools/fuzz).
#include "fuzz/crGridExercise.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	fuzz::ExerciseGrid(data, size);
	return 0;
}
