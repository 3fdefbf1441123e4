// Memory blocks in and out of the fuzz targets: the fuzzer's input as the
// block the stream readers take, and the bytes a persist stream writes, which
// the targets keep as seeds.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "MOR/streams/crBlock.h"
#include "MOR/streams/crPersist.h"

namespace fuzz {

inline MOR::RCPtr<MOR::CMemBlock> BlockOf(const void* data, size_t size)
{
	MOR::RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock();
	block->SetSize(size);
	block->Write(0, data, size);
	return block;
}

inline std::string BytesOf(MOR::IBlock& block)
{
	std::string bytes(block.GetSize(), '\0');
	block.Read(0, bytes.data(), bytes.size());
	return bytes;
}

// The whole stream that write(out) fills, header included; empty when
// opening, writing or finishing the stream fails. write returns an error
// (null or 0 on success), as the persist functions do.
template <class Write>
std::string PersistedBytes(uint32_t tag, uint16_t version, uint32_t page, Write&& write)
{
	MOR::RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock();
	{
		MOR::RCPtr<MOR::PersistWriteStream> out;
		if (MOR::OpenPersistWrite(out, block, tag, version, page, 0) || write(*out) || out->Finish())
			return {};
	}
	return BytesOf(*block);
}

} // namespace fuzz
