// libFuzzer target of the sky's star catalogue (built by tools/fuzz). SetSky
// names the file; the input is its bytes, plain or in a compressed block:
// whatever they hold, reading gives whole 12-byte records up to the cap and
// never reads past the file.
#include <cstdlib>
#include <cstring>
#include <string>

#include "BT/lighting/reSky.h"
#include "MOR/fs/fsMount.h"
#include "fuzz/fuzzBlocks.h"
#include "fuzz/fuzzSeeds.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	const std::vector<BT::TSkyStar> stars = BT::GenerateSkyStars(4, BT::kSkyDefaultSeed);
	fuzz::WriteSeeds({
		{"four", std::string(reinterpret_cast<const char*>(stars.data()), stars.size() * sizeof(BT::TSkyStar))},
		{"tail", std::string(reinterpret_cast<const char*>(stars.data()), sizeof(BT::TSkyStar) + 5)},
	});
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	MOR::RCPtr<MOR::CMemBlock> block = fuzz::BlockOf(data, size);
	MOR::RCPtr<MOR::IBlock> file;
	if (FS::WrapDecompressingBlock(block.get(), file) || !file)
		return 0;
	const std::vector<BT::TSkyStar> stars = BT::ReadSkyStars(*file);
	if (stars.size() > BT::kSkyMaxStars)
		abort();
	// A plain file's records are its bytes.
	if (file.get() == block.get() &&
		(stars.size() != size / sizeof(BT::TSkyStar) ||
		 (!stars.empty() && std::memcmp(stars.data(), data, stars.size() * sizeof(BT::TSkyStar)) != 0)))
		abort();
	return 0;
}
