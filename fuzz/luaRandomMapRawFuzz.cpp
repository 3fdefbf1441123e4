// libFuzzer target of the raw grid file reader (built by tools/fuzz): the
// first byte picks the grid kind, the rest is the file. Whatever loads must
// fill exactly the grid's cell memory.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "MOR/grids/crBitGrid.h"
#include "MOR/grids/crComputeGrid.h"
#include "MOR/grids/crHierarchicalGrid.h"
#include "MOR/streams/crBlock.h"
#include "VEX/terrain/luaRandomMap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	if (size == 0)
		return 0;
	std::unique_ptr<MOR::Grid> grid;
	switch (data[0] % 6) {
	case 0: grid = std::make_unique<MOR::ComputeGrid<MOR::uint8>>(); break;
	case 1: grid = std::make_unique<MOR::ComputeGrid<MOR::uint16>>(); break;
	case 2: grid = std::make_unique<MOR::ComputeGrid<float>>(); break;
	case 3: grid = std::make_unique<MOR::BitGrid<1>>(); break;
	case 4: grid = std::make_unique<MOR::BitGrid<4>>(); break;
	default: grid = std::make_unique<MOR::HierarchicalGrid<16, 8>>(); break;
	}
	grid->Init(3, 3, 1);
	MOR::RCPtr<MOR::CStaticMemBlock> file = new MOR::CStaticMemBlock(const_cast<uint8_t*>(data + 1), size - 1);
	const char* check = nullptr;
	if (!VEX::LoadRawGrid(*file, *grid, check)) {
		if (uint64_t(grid->GetDataSize()) != size - 1 || grid->m_width != grid->m_height)
			abort();
		(void)grid->GetHash();
	}
	return 0;
}
