// libFuzzer target of the terrain's side-file reader (built by tools/fuzz).
// The seed: a side file of a 9 x 9 terrain stored in full. Without mounts a
// stored base folder names no file, so delta inputs end at the height base.
#include "VEX/script/appConsole.h"
#include "fuzz/fuzzSeeds.h"
#include "fuzz/geTerrainSaveExercise.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	VEX::ConsoleSetViewSetExists(true);
	VEX::LuaConsole.m_value = true;
	MOR::CreateObjectPool();
	fuzz::WriteSeeds({{"full", fuzz::ValidSideFile()}});
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	fuzz::ExerciseSideFile(data, size);
	VEX::ConsoleTakePendingLines();
	return 0;
}
