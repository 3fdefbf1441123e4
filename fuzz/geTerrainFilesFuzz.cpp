// libFuzzer target of the map grid file readers (built by tools/fuzz).
#include "app/appConsole.h"
#include "fuzz/geTerrainFilesExercise.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	MOR::BlockCodecTable.Register(MOR::kSignatureLZ4, MOR::OpenLZ4Block);
	MOR::BlockCodecTable.Register(MOR::kSignatureZstd, MOR::OpenZstdBlock);
	// Console lines ("Loaded grid differs in size") go to the pending list,
	// which each run empties.
	VEX::ConsoleSetViewSetExists(true);
	VEX::LuaConsole.m_value = true;
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	fuzz::ExerciseTerrainFile(data, size);
	VEX::ConsoleTakePendingLines();
	return 0;
}
