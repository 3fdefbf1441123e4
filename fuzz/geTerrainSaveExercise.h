// Drives the terrain's side-file reader over one input: the bytes follow a
// saved game's header for a terrain of 9 x 9 vertices. Whatever is read, the
// grass and colorization grids must keep the terrain's sizes and hash without
// a crash or a read out of bounds. Shared by the libFuzzer target and a unit
// test.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <string>

#include "MOR/memory/crObjectPool.h"
#include "VEX/world/geTerrain.h"

namespace fuzz {

inline VEX::Terrain& SideFileTerrain()
{
	static VEX::Terrain terrain;
	return terrain;
}

// A valid side file of the 9 x 9 terrain, stored in full.
inline std::string ValidSideFile()
{
	VEX::Terrain& terrain = SideFileTerrain();
	terrain.SetSize(9, 9, 0);
	for (int32_t i = 0; i < 81; ++i)
		terrain.m_heights[i] = uint16_t(1000 + i * 13 % 50);
	terrain.m_grass->SetValue(1, 1, 3);
	MOR::RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock();
	MOR::RCPtr<MOR::PersistWriteStream> out;
	if (MOR::OpenPersistWrite(out, block, MOR::kRawStreamTag, 1, 0x1000, 0) || terrain.WriteSaveData(*out) ||
		out->Finish())
		return {};
	out.reset();
	std::string bytes(block->GetSize(), '\0');
	block->Read(0, bytes.data(), bytes.size());
	return bytes;
}

inline void ExerciseSideFile(const uint8_t* data, size_t size)
{
	VEX::Terrain& terrain = SideFileTerrain();
	terrain.SetSize(9, 9, 0);
	MOR::RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock();
	block->SetSize(size);
	block->Write(0, data, size);
	MOR::RCPtr<MOR::PersistReadStream> in;
	if (MOR::OpenPersistRead(in, block, MOR::kRawStreamTag, 0x1000, 0))
		return;
	terrain.ReadSaveData(*in);
	if (!terrain.m_grass || terrain.m_grass->m_width != terrain.m_grassWidth ||
		terrain.m_grass->m_height != terrain.m_grassHeight || !terrain.m_colorization ||
		terrain.m_colorization->m_width != terrain.m_colorWidth ||
		terrain.m_colorization->m_height != terrain.m_colorHeight)
		abort();
	terrain.m_grass->GetHash();
	terrain.m_colorization->GetHash();
}

} // namespace fuzz
