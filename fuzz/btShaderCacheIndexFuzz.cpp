// libFuzzer target of the shader cache's index reader (built by tools/fuzz):
// the input is a whole index stream, header included, read into a fresh
// cache; the handles it made are then looked up by their keys.
#include <cstdint>
#include <string>

#include "BT/shaders/btShaderCache.h"
#include "MOR/streams/crBlock.h"
#include "fuzz/fuzzBlocks.h"
#include "fuzz/fuzzSeeds.h"

namespace {

void Put32(std::string& s, uint32_t v) { s.append(reinterpret_cast<const char*>(&v), sizeof v); }
void Put64(std::string& s, uint64_t v) { s.append(reinterpret_cast<const char*>(&v), sizeof v); }
void PutText(std::string& s, const std::string& text)
{
	Put32(s, uint32_t(text.size()));
	s += text;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	// A blob, a program of it, an unlisted program, a source and an unknown record.
	std::string body;
	Put32(body, BT::kIndexBlob), Put64(body, 42);
	Put32(body, BT::kIndexProgram), PutText(body, "Foo.fx|BAR 1"), Put64(body, 42);
	Put32(body, BT::kIndexProgram), PutText(body, "Other.fx"), Put64(body, 7);
	Put32(body, BT::kIndexSource), PutText(body, "Foo.fx"), Put64(body, 9);
	Put32(body, 99);
	Put32(body, BT::kIndexEnd);
	const std::string bytes = fuzz::PersistedBytes(BT::kShaderCacheIndexTag, 0, MOR::kPersistDefaultPage,
												   [&](MOR::PersistWriteStream& out) { return out.WriteBytes(body.data(), body.size()); });
	if (!bytes.empty())
		fuzz::WriteSeeds({{"index", bytes}});
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	MOR::RCPtr<MOR::CMemBlock> block = fuzz::BlockOf(data, size);
	MOR::RCPtr<MOR::PersistReadStream> in;
	if (MOR::OpenPersistRead(in, block, BT::kShaderCacheIndexTag, 4096, 0))
		return 0;
	BT::ShaderCache cache([]() -> BT::ShaderProgram* { return nullptr; });
	std::unique_lock guard(cache.lock);
	cache.ReadIndexRecords(*in);
	for (auto& entry : cache.handles)
		for (BT::ProgramHandle* handle : entry.second)
			if (cache.FindProgram(handle->key, handle->stateKey) != handle || !cache.compiled.Contains(handle->hash))
				__builtin_trap();
	return 0;
}
