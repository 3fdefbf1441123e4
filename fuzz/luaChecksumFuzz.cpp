// libFuzzer target of the checksum check of protected texts (built by
// tools/fuzz): any bytes, as a whole or cut short, must be answered without
// reading outside them, and a text protected here must pass.
#include <cstdint>
#include <cstring>
#include <string>

#include "VEX/script/luaSharedLib.h"
#include "fuzz/fuzzSeeds.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	char header[VEX::kChecksumHeaderSize];
	const std::string payload = "return {1, 2, 3}";
	VEX::ChecksumHeader(payload.data(), payload.size(), header);
	fuzz::WriteSeeds({{"protected", std::string(header, sizeof header) + payload}, {"plain", payload}});
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	// An exact-size copy so that a read past the end is caught.
	std::string input(reinterpret_cast<const char*>(data), size);
	const char* text = size ? input.data() : nullptr;
	size_t length = size;
	const bool ok = VEX::ChecksumVerifyAndSkip(text, length);
	if (length > size || (size && (text < input.data() || text + length != input.data() + size)))
		__builtin_trap();
	(void)ok;

	char header[VEX::kChecksumHeaderSize];
	VEX::ChecksumHeader(input.data(), size, header);
	const std::string protectedText = std::string(header, sizeof header) + input;
	text = protectedText.data();
	length = protectedText.size();
	if (size && !VEX::ChecksumVerifyAndSkip(text, length))
		__builtin_trap();
	return 0;
}
