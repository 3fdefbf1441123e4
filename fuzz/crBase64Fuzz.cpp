// libFuzzer target of the Base64 decoder and the PEM key reader (built by
// tools/fuzz). The first byte picks what the rest of the input is fed to.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "MOR/net/crBase64.h"
#include "MOR/net/crCrypto.h"

namespace {

const char* const kLabels[] = {"PUBLIC KEY", "PRIVATE KEY", "RSA PUBLIC KEY", "RSA PRIVATE KEY"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	if (size == 0)
		return 0;
	const uint8_t mode = data[0];
	const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
	if (mode < 128) {
		// Base64 text of either alphabet, measured, then decoded into a buffer
		// exactly the measured size: nothing may be written past it.
		const int alphabet = mode & 1 ? MOR::kBase64Url : MOR::kBase64Standard;
		const int64_t length = mode & 2 ? -1 : int64_t(input.size());
		const int64_t n = MOR::Base64Decode(input.c_str(), length, nullptr, 0, alphabet);
		if (n < 0 || uint64_t(n) > input.size() + 2) // a lone last character counts 3 bytes
			__builtin_trap();
		std::vector<uint8_t> out(static_cast<size_t>(n));
		if (MOR::Base64Decode(input.c_str(), length, out.data(), out.size(), alphabet) != n)
			__builtin_trap();
		return 0;
	}
	// A PEM text: the input as the body of a key of the picked kind, with or
	// without its end line.
	const char* label = kLabels[mode & 3];
	std::string text = std::string("-----BEGIN ") + label + "-----\n" + input;
	if (mode & 4)
		text += std::string("\n-----END ") + label + "-----\n";
	MOR::RsaKey key;
	MOR::ReadPemRsaKey(text.c_str(), &key);
	return 0;
}
