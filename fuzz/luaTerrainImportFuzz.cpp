// libFuzzer target of the height and type imports the terrain script
// functions feed with files and script grids (built by tools/fuzz). Byte 0
// picks the reader, byte 1 the map's size and the import's range; the rest
// are the samples: RAW 8-bit or 16-bit height-map bytes, float grid cells
// for heights, or float grid cells and dither parameters for types. A
// failed height import must leave the heights as they were.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "VEX/terrain/luaTerrainFuncs.h"
#include "VEX/world/geTerrain.h"
#include "fuzz/fuzzSeeds.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	std::string raw8(2 + 12, '\0'), raw16(2 + 24, '\0'), dither(2 + 40 + 20 * 4, '\0');
	raw8[0] = 0, raw8[1] = 0x10;
	raw16[0] = 1, raw16[1] = 0x10;
	for (size_t k = 2; k < raw8.size(); ++k)
		raw8[k] = char(k * 7);
	for (size_t k = 2; k < raw16.size(); ++k)
		raw16[k] = char(k * 13);
	dither[0] = 3;
	const float half = 0.5f;
	for (size_t k = 2 + 40; k + 4 <= dither.size(); k += 4)
		std::memcpy(&dither[k], &half, 4);
	fuzz::WriteSeeds({{"raw8", raw8}, {"raw16", raw16}, {"dither", dither}});
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	if (size < 2)
		return 0;
	const uint8_t reader = data[0] % 4;
	const int32_t w = 2 + (data[1] & 3), h = 2 + ((data[1] >> 2) & 3);
	const int32_t minHeight = (data[1] & 0x40) ? -1 : 0, maxHeight = (data[1] & 0x80) ? 131070 : 0;
	data += 2, size -= 2;

	if (reader == 3) {
		// Ten 32-bit parameters, then as many float cells as remain.
		int32_t words[10] = {};
		const size_t head = std::min<size_t>(size, sizeof words);
		std::memcpy(words, data, head);
		VEX::TypeDitherParams params;
		params.type = uint8_t(words[0]);
		params.gammaMul = words[1] ? words[1] : 1;
		params.gammaDiv = words[2] > 0 ? words[2] : 1;
		params.alphaDiv = words[4] > 0 ? words[4] : 1;
		params.alphaMul = words[3] >= 0 && words[3] <= params.alphaDiv ? words[3] : 0;
		params.seed = int64_t(words[5]) << 32 | uint32_t(words[6]);
		std::memcpy(&params.gridMin, &words[7], 4);
		std::memcpy(&params.gridMax, &words[8], 4);
		if (!(params.gridMin < params.gridMax))
			return 0;
		std::vector<float> cells((size - head) / 4);
		if (!cells.empty())
			std::memcpy(cells.data(), data + head, cells.size() * 4);
		std::vector<uint8_t> types(cells.size(), 7);
		VEX::ImportTypesDithered(cells.data(), types.data(), cells.size(), params);
		for (uint8_t type : types)
			if (type != 7 && type != params.type)
				abort();
		return 0;
	}

	std::vector<uint16_t> heights(size_t(w) * size_t(h), 0x1234);
	const std::vector<uint16_t> before = heights;
	const char* error;
	if (reader == 0) {
		error = VEX::ImportHeights8(data, int64_t(size), w, h, heights.data(), minHeight, maxHeight);
	} else if (reader == 1) {
		std::vector<uint16_t> samples(size / 2);
		if (!samples.empty())
			std::memcpy(samples.data(), data, samples.size() * 2);
		error = VEX::ImportHeights16(samples.data(), int64_t(samples.size()), w, h, heights.data(), minHeight,
									 maxHeight);
	} else {
		std::vector<float> samples(size / 4);
		if (!samples.empty())
			std::memcpy(samples.data(), data, samples.size() * 4);
		error = VEX::ImportHeightsFloat(samples.data(), int64_t(samples.size()), w, h, heights.data(), minHeight,
										maxHeight);
	}
	if (error && heights != before)
		abort();
	return 0;
}
