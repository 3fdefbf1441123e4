// libFuzzer target of the cascade update intervals (built by tools/fuzz):
// the text a script sets in "bt.ShadowCSMUpdateFrequency", read into the
// four intervals for every cascade count. Whatever the text holds, the
// reader must fill exactly the intervals asked for and read nothing beyond
// the text.
#include <cstdint>
#include <string>

#include "BT/frame/btShadowmap.h"
#include "fuzz/fuzzSeeds.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	fuzz::WriteSeeds({
		{"one", "0"},
		{"two", "0,100"},
		{"odd", " 5, 7x,,-9,99999999999999999999"},
	});
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	// The variable holds a string: the text ends at its first NUL.
	const std::string text(reinterpret_cast<const char*>(data), size);
	for (int32_t count = 0; count <= BT::kMaxCascades; ++count) {
		int32_t intervals[BT::kMaxCascades] = {-7, -7, -7, -7};
		BT::ParseCascadeIntervals(text.c_str(), intervals, count);
		for (int32_t i = count; i < BT::kMaxCascades; ++i)
			if (intervals[i] != -7)
				__builtin_trap();
	}
	return 0;
}
