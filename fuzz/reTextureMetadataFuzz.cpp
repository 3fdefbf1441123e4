// libFuzzer target of texture metadata records read from persist streams
// (built by tools/fuzz): the input is a raw stream body. A record that reads
// holds sizes the loader can use and a known type, and reads back the same
// after it is written.
#include <cstdint>
#include <string>

#include "BT/resources/reTexture.h"
#include "MOR/streams/crBlock.h"
#include "fuzz/fuzzBlocks.h"
#include "fuzz/fuzzSeeds.h"

namespace {

bool ReadTextureRecord(const std::string& bytes, BT::TTexture::TMetadata& record)
{
	MOR::RCPtr<MOR::CMemBlock> block = fuzz::BlockOf(bytes.data(), bytes.size());
	MOR::RCPtr<MOR::PersistReadStream> in;
	return !MOR::OpenPersistRead(in, block, MOR::kRawStreamTag, 64, 0) && !record.Persist(*in);
}

std::string WriteTextureRecord(BT::TTexture::TMetadata& record)
{
	MOR::RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock();
	{
		MOR::RCPtr<MOR::PersistWriteStream> out;
		if (MOR::OpenPersistWrite(out, block, MOR::kRawStreamTag, 1, 64, 0) || record.Persist(*out))
			return {};
	}
	return fuzz::BytesOf(*block);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	BT::TTexture::TMetadata seed(MOR::rfDds);
	seed.Width = seed.Height = 1024;
	seed.Depth = 1;
	seed.NumLevels = 11;
	seed.Format = MOR::fmt_unorm_bc7;
	seed.Type = BT::TextureType2D;
	BT::TTexture::TMetadata cube = seed;
	cube.Depth = 6;
	cube.Type = BT::TextureTypeCubemap;
	fuzz::WriteSeeds({{"2d", WriteTextureRecord(seed)}, {"cube", WriteTextureRecord(cube)}});
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	BT::TTexture::TMetadata record;
	if (!ReadTextureRecord(std::string(reinterpret_cast<const char*>(data), size), record))
		return 0;
	if (record.Width < 0 || record.Height < 0 || record.Depth < 0 || record.NumLevels > BT::kMaxTextureLevels ||
		(record.Type > BT::TextureTypeCubemap && record.Type != BT::TextureTypeUnknown))
		__builtin_trap();
	BT::TTexture::TMetadata again;
	if (!ReadTextureRecord(WriteTextureRecord(record), again) || again.Width != record.Width ||
		again.Height != record.Height || again.Depth != record.Depth || again.NumLevels != record.NumLevels ||
		again.Format != record.Format || again.Type != record.Type || again.m_format != record.m_format)
		__builtin_trap();
	return 0;
}
