// libFuzzer target of loading a saved script state (built by tools/fuzz).
#include "fuzz/luaPersistExercise.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	fuzz::ExercisePersist(data, size);
	return 0;
}
