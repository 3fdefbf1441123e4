// libFuzzer target of the map grid file readers (built by tools/fuzz). The
// seeds: a raw 8-bit grid of the exact size, a smaller square 16-bit one, and
// a valid grid file of each kind, into empty and presized slots.
#include "VEX/script/appConsole.h"
#include "fuzz/fuzzSeeds.h"
#include "fuzz/geTerrainFilesExercise.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	MOR::BlockCodecTable.Register(MOR::kSignatureLZ4, MOR::OpenLZ4Block);
	MOR::BlockCodecTable.Register(MOR::kSignatureZstd, MOR::OpenZstdBlock);
	// Console lines ("Loaded grid differs in size") go to the pending list,
	// which each run empties.
	VEX::ConsoleSetViewSetExists(true);
	VEX::LuaConsole.m_value = true;
	MOR::CreateObjectPool();

	fuzz::Seeds seeds;
	std::string raw8(1, '\1'), raw16(1, '\0');
	for (int i = 0; i < 64 * 48; ++i)
		raw8 += char(i * 7);
	for (int i = 0; i < 40 * 40; ++i)
		raw16 += char(i), raw16 += char(i >> 8);
	seeds.push_back({"raw8", raw8});
	seeds.push_back({"raw16", raw16});
	const std::string files[5] = {
		fuzz::ValidGridFile<MOR::HierarchicalGrid<16, 8>>(), fuzz::ValidGridFile<MOR::HierarchicalGrid<16, 32>>(),
		fuzz::ValidGridFile<MOR::HierarchicalGrid<64, 1>>(), fuzz::ValidGridFile<MOR::HierarchicalGrid<64, 8>>(),
		fuzz::ValidGridFile<MOR::HierarchicalGrid<64, 16>>()};
	for (int kind = 2; kind < 7; ++kind)
		for (int presized : {0, 0x40})
			seeds.push_back({"grid" + std::to_string(kind) + (presized ? "p" : ""),
							 char(kind | presized) + files[kind - 2]});
	fuzz::WriteSeeds(seeds);
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	fuzz::ExerciseTerrainFile(data, size);
	VEX::ConsoleTakePendingLines();
	return 0;
}
