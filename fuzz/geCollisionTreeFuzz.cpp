// libFuzzer target of the triangle tree over meshes from outside (built by
// tools/fuzz).
#include "fuzz/geCollisionTreeExercise.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	fuzz::ExerciseTriangleTree(data, size);
	return 0;
}
