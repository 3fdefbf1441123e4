// libFuzzer target of the entity file reader over files from outside (built
// by tools/fuzz).
#include "fuzz/geEntityFileExercise.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	fuzz::ExerciseEntityFile(data, size);
	return 0;
}
