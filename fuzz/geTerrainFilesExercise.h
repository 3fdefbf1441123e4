// Drives the readers of a map folder's grid files over one input. The first
// byte chooses the reader and the start: a raw 16- or 8-bit grid, or a
// persisted grid file read into a terrain slot of one of the five kinds
// (empty, or holding a grid of the terrain's size). The rest is the file, or,
// with the top bit set, patches (offset, byte) to a valid LZ4-compressed grid
// file, so that damaged but plausible files are reached at once. Whatever is
// read must leave the slot's grid of the terrain's size when it had one, and
// hash without a crash or a read out of bounds. Shared by the libFuzzer
// target and a unit test.
#pragma once
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "MOR/fs/fsMount.h"
#include "MOR/memory/crObjectPool.h"
#include "VEX/world/geTerrain.h"

namespace fuzz {

// A valid grid file of the kind: a 70 x 50 grid with uniform and mixed
// tiles, stored as the terrain stores it (tag "drgt", version 4, LZ4 pages).
template <class G>
std::string ValidGridFile()
{
	G grid(70, 50, 1);
	for (int32_t i = 0; i < 50; ++i)
		grid.SetValue(i + 10, i, uint32_t(i * 37));
	MOR::RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock();
	MOR::RCPtr<MOR::PersistWriteStream> out;
	if (MOR::OpenPersistWrite(out, block, VEX::kGridFileTag, VEX::kGridFileVersion, 0x20000, 1))
		return {};
	out->WriteObject(&grid);
	if (out->Finish())
		return {};
	out.reset();
	std::string bytes(block->GetSize(), '\0');
	block->Read(0, bytes.data(), bytes.size());
	return bytes;
}

template <class G>
void ExerciseGridFile(const std::string& bytes, bool presized)
{
	std::unique_ptr<G> slot;
	if (presized)
		slot = std::make_unique<G>(64, 48);
	MOR::RCPtr<MOR::CMemBlock> raw = new MOR::CMemBlock();
	raw->SetSize(bytes.size());
	raw->Write(0, bytes.data(), bytes.size());
	MOR::RCPtr<MOR::IBlock> file;
	if (FS::WrapDecompressingBlock(raw, file))
		return;
	const char* error = VEX::ReadGridFile(slot, file, "fuzz.grid");
	if (presized && (!slot || slot->m_width != 64 || slot->m_height != 48))
		abort(); // the terrain keeps its own grid size
	if (!error && !slot)
		abort();
	if (slot)
		(void)slot->GetHash();
}

inline void ExerciseTerrainFile(const uint8_t* data, size_t size)
{
	MOR::CreateObjectPool();
	if (size == 0)
		return;
	// Mode bits: 0..2 the reader (7 reads as 6), 3..5 the valid file patched,
	// 6 a presized slot, 7 patches rather than a whole file.
	const uint8_t mode = data[0];
	std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
	const int kind = std::min(mode & 7, 6);
	if (mode & 0x80) {
		static const std::string valid[5] = {
			ValidGridFile<MOR::HierarchicalGrid<16, 8>>(), ValidGridFile<MOR::HierarchicalGrid<16, 32>>(),
			ValidGridFile<MOR::HierarchicalGrid<64, 1>>(), ValidGridFile<MOR::HierarchicalGrid<64, 8>>(),
			ValidGridFile<MOR::HierarchicalGrid<64, 16>>()};
		std::string patched = valid[((mode >> 3) & 7) % 5];
		for (size_t i = 0; i + 3 <= bytes.size(); i += 3) {
			const size_t at = (uint8_t(bytes[i]) | size_t(uint8_t(bytes[i + 1])) << 8) % patched.size();
			patched[at] = bytes[i + 2];
		}
		bytes = patched;
	}
	const bool presized = (mode & 0x40) != 0;
	switch (kind) {
	case 0:
	case 1: {
		const int32_t cell = kind == 0 ? 2 : 1;
		std::vector<uint8_t> dst(64 * 48 * cell, 0xEE);
		MOR::RCPtr<MOR::CMemBlock> raw = new MOR::CMemBlock();
		raw->SetSize(bytes.size());
		raw->Write(0, bytes.data(), bytes.size());
		MOR::RCPtr<MOR::IBlock> file;
		if (!FS::WrapDecompressingBlock(raw, file))
			VEX::ReadRawGrid(file, dst.data(), cell, 64, 48, "fuzz.grid");
		break;
	}
	case 2: ExerciseGridFile<MOR::HierarchicalGrid<16, 8>>(bytes, presized); break;
	case 3: ExerciseGridFile<MOR::HierarchicalGrid<16, 32>>(bytes, presized); break;
	case 4: ExerciseGridFile<MOR::HierarchicalGrid<64, 1>>(bytes, presized); break;
	case 5: ExerciseGridFile<MOR::HierarchicalGrid<64, 8>>(bytes, presized); break;
	default: ExerciseGridFile<MOR::HierarchicalGrid<64, 16>>(bytes, presized); break;
	}
}

} // namespace fuzz
