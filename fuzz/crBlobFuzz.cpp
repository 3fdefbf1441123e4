// libFuzzer target of the blob readers (built by tools/fuzz): Base64 blobs,
// with the codecs registered as the application registers them, and
// compressed buffers. The first byte picks the reader.
#include <cstdint>
#include <string>

#include "MOR/memory/crAlloc.h"
#include "MOR/net/crBase64.h"
#include "MOR/streams/crBlob.h"
#include "MOR/streams/crPageCompress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	static const bool registered = [] {
		MOR::BlockCodecTable.Register(MOR::kSignatureLZ4, MOR::OpenLZ4Block);
		MOR::BlockCodecTable.Register(MOR::kSignatureZstd, MOR::OpenZstdBlock);
		return true;
	}();
	(void)registered;
	if (size == 0)
		return 0;
	const uint8_t mode = data[0] % 3;
	const uint8_t* bytes = data + 1;
	const size_t n = size - 1;
	if (mode == 0) {
		// The input as Base64 text.
		MOR::RCPtr<MOR::CMemBlock> out;
		MOR::BlobFromBase64(reinterpret_cast<const char*>(bytes), n, out);
	} else if (mode == 1) {
		// The input as the decoded bytes of a blob: straight to the codecs.
		const std::string text = MOR::Base64EncodeToString(bytes, n);
		MOR::RCPtr<MOR::CMemBlock> out;
		MOR::BlobFromBase64(text.data(), text.size(), out);
	} else {
		uint8_t* out = nullptr;
		size_t length = 0;
		MOR::DecompressBuffer(bytes, n, &out, &length);
		MorFree(out);
	}
	return 0;
}
