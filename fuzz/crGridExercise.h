// Drives the grid reader over one input: a stream body taken as it is, or a
// valid stored grid of one of the seventeen kinds with bytes of it replaced
// (so that damaged but plausible grids are reached at once). Whatever is read
// must then hash, fill, expand, compact and store without a crash or a read
// out of bounds, and a grid read without error must come back from its own
// stored form with the same hash. Game objects that a stream of another
// class makes (an animation spot's target, say) are freed with the input:
// kept, they would fill the object pool run after run, until grids that read
// well could no longer be read back. Shared by the libFuzzer target and a
// unit test.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "MOR/grids/crBitGrid.h"
#include "MOR/grids/crComputeGrid.h"
#include "MOR/grids/crHierarchicalGrid.h"
#include "MOR/memory/crObjectPool.h"
#include "VEX/objects/geMap.h"

namespace fuzz {

inline const std::vector<uint32_t>& GridKinds()
{
	static const std::vector<uint32_t> kinds = {
		MOR::GridPID("CGU8"), MOR::GridPID("CGUA"), MOR::GridPID("CGFB"), MOR::GridPID("BGR1"), MOR::GridPID("BGR2"),
		MOR::GridPID("BGR4"), MOR::GridPID("BGR8"), MOR::GridPID("BGRA"), MOR::GridPID("BGRB"), MOR::GridPID("QDA8"),
		MOR::GridPID("QDAA"), MOR::GridPID("QDAB"), MOR::GridPID("QDC1"), MOR::GridPID("QDC2"), MOR::GridPID("QDC8"),
		MOR::GridPID("QDCA"), MOR::GridPID("QDCB")};
	return kinds;
}

inline std::string Stored(MOR::IPersistent* object)
{
	MOR::RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock();
	MOR::RCPtr<MOR::PersistWriteStream> out;
	if (MOR::OpenPersistWrite(out, block, MOR::kRawStreamTag, 1, 0x10000, 0))
		return {};
	out->WriteObject(object);
	if (out->Finish())
		return {};
	std::string bytes(block->GetSize(), '\0');
	block->Read(0, bytes.data(), bytes.size());
	return bytes;
}

// Reads one object from the bytes; the error of the read, null when none.
inline const char* Load(const std::string& bytes, std::unique_ptr<MOR::IPersistent>& object)
{
	MOR::RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock();
	block->SetSize(bytes.size());
	block->Write(0, bytes.data(), bytes.size());
	MOR::RCPtr<MOR::PersistReadStream> in;
	if (const char* error = MOR::OpenPersistRead(in, block, MOR::kRawStreamTag, 0x10000, 0))
		return error;
	MOR::IPersistent* read = nullptr;
	const char* error = in->ReadObject(read);
	object.reset(read);
	VEX::DiscardObjectsRead(*in, {}); // freed once the object that names them is gone
	return error;
}

// A small grid of the kind with varied cells, one tile uniform and one with a
// block for the hierarchical kinds.
inline const std::string& BaseGrid(size_t kind)
{
	static std::vector<std::string> images(GridKinds().size());
	std::string& image = images[kind];
	if (image.empty()) {
		std::unique_ptr<MOR::IPersistent> object(MOR::FindPersistentClass(GridKinds()[kind])());
		auto* grid = static_cast<MOR::Grid*>(object.get());
		grid->Init(20, 17, 3);
		for (int32_t y = 0; y < 17; ++y)
			for (int32_t x = 0; x < 8; ++x)
				grid->SetValue(x, y, uint32_t(x * 7 + y));
		image = Stored(grid);
	}
	return image;
}

inline void ExerciseGrid(const uint8_t* data, size_t size)
{
	if (size < 2)
		return;
	MOR::CreateObjectPool();
	std::string bytes;
	if (data[0] & 1) {
		bytes = BaseGrid(data[1] % GridKinds().size());
		for (size_t i = 2; i + 2 < size; i += 3)
			bytes[(data[i] | size_t(data[i + 1]) << 8) % bytes.size()] = char(data[i + 2]);
	} else {
		bytes.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
	}
	struct FreeObjectsRead {
		~FreeObjectsRead()
		{
			for (int i = 0; i < 4; ++i) // through the lists that hold freed records back
				VEX::FreeDestroyedObjects();
		}
	} freeObjectsRead;
	std::unique_ptr<MOR::IPersistent> object;
	const char* error = Load(bytes, object);
	auto* grid = dynamic_cast<MOR::Grid*>(object.get());
	if (!grid)
		return;
	const uint64_t hash = grid->GetHash();
	grid->GetDataSize();
	grid->IsFilledWith(grid->m_default);
	uint64_t sum = 0;
	for (int32_t y = 0; y < std::min(grid->m_height, 64); ++y)
		for (int32_t x = 0; x < std::min(grid->m_width, 64); ++x)
			sum += grid->GetValue(x, y);
	const MOR::Box all{{0, 0, MOR::nInvalidZ}, {grid->m_width, grid->m_height, MOR::nInvalidZ}};
	grid->Expand(all);
	grid->Compact(all);
	if (grid->GetHash() != hash)
		abort();
	if (!error) {
		std::unique_ptr<MOR::IPersistent> again;
		if (Load(Stored(grid), again) || static_cast<MOR::Grid*>(again.get())->GetHash() != hash)
			abort();
	}
	std::vector<int32_t> stack;
	MOR::Box box;
	if (grid->m_width > 0 && grid->m_height > 0)
		grid->FloodFill(grid->m_width / 2, grid->m_height / 2, uint32_t(sum) + 1, stack, &box);
	std::unique_ptr<MOR::Grid> copy(grid->Clone());
	copy->CopyRect(*grid, MOR::Box{{-3, -3, MOR::nInvalidZ}, {40, 40, MOR::nInvalidZ}}, MOR::Point{5, 2, 0});
}

} // namespace fuzz
