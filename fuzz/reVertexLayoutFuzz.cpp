// libFuzzer target of stored vertex layouts (built by tools/fuzz): the input
// is a layout body in a raw persist stream. A layout that reads is then used
// as a mesh's would be: registered, matched, given its variants, and three
// vertices are converted between it and them, in buffers of exactly the size
// its strides give, so that a layout that passed the reader's checks and
// still addresses bytes outside its vertices shows as an overflow.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BT/resources/reVertexLayout.h"
#include "MOR/images/crDataFormat.h"
#include "MOR/streams/crBlock.h"
#include "fuzz/fuzzBlocks.h"
#include "fuzz/fuzzSeeds.h"

namespace {

constexpr uint32_t kVertices = 3;
// Streams wider than this are read but not converted (the buffers would be
// the fuzzer's memory limit, not a finding).
constexpr int32_t kMaxConvertedStride = 1 << 16;

// One exactly sized allocation per stream.
struct Buffers {
	std::vector<std::unique_ptr<uint8_t[]>> blocks;
	std::vector<uint8_t*> streams;

	explicit Buffers(const BT::VertexLayout& layout)
	{
		for (int32_t stride : layout.m_strides) {
			const size_t bytes = size_t(stride) * kVertices;
			blocks.emplace_back(new uint8_t[bytes ? bytes : 1]());
			streams.push_back(blocks.back().get());
		}
	}
};

bool Convertible(const BT::VertexLayout& layout)
{
	for (int32_t stride : layout.m_strides)
		if (stride < 0 || stride > kMaxConvertedStride)
			return false;
	return true;
}

void Convert(BT::VertexLayoutRegistry& registry, const BT::VertexLayout& from, const BT::VertexLayout& to)
{
	if (!Convertible(from) || !Convertible(to))
		return;
	Buffers src(from), dst(to);
	registry.ConvertVertices(from, const_cast<const uint8_t* const*>(src.streams.data()), to, dst.streams.data(),
							 kVertices, BT::VertexQuantization());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	// The packed form of a full mesh vertex, as a mesh file stores it.
	const char* const names[] = {"pos", "normal", "tangent", "binormal", "tc1", "bw", "bi", "color"};
	const uint32_t formats[] = {MOR::fmt_float32_c3, MOR::fmt_float32_c3, MOR::fmt_float32_c3,
								MOR::fmt_float32_c3, MOR::fmt_float32_c2, MOR::fmt_unorm8_c4,
								MOR::fmt_uint8_c4,   MOR::fmt_unorm8_bgra};
	BT::VertexAttr attrs[8];
	for (int i = 0; i < 8; ++i) {
		attrs[i].name = MOR::StrID(names[i]);
		attrs[i].format = formats[i];
	}
	BT::VertexLayoutRegistry registry;
	BT::VertexLayout packed = *registry.GetVariant(BT::VertexLayout(MOR::StrID("mesh"), attrs, 8), BT::kVertexPacked);
	const std::string bytes = fuzz::PersistedBytes(MOR::kRawStreamTag, 1, 4096,
												   [&](MOR::PersistWriteStream& out) { return packed.Persist(out); });
	if (!bytes.empty())
		fuzz::WriteSeeds({{"packed", bytes}});
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	MOR::RCPtr<MOR::CMemBlock> block = fuzz::BlockOf(data, size);
	MOR::RCPtr<MOR::PersistReadStream> in;
	if (MOR::OpenPersistRead(in, block, MOR::kRawStreamTag, 4096, 0))
		return 0;
	BT::VertexLayout layout;
	if (layout.Persist(*in))
		return 0;

	BT::VertexLayoutRegistry registry;
	const BT::VertexLayout* canonical = registry.Register(layout);
	if (canonical != registry.Register(layout))
		__builtin_trap();
	const BT::VertexLayout* packed = registry.GetVariant(*canonical, BT::kVertexPacked);
	const BT::VertexLayout* unpacked = registry.GetVariant(*canonical, BT::kVertexUnpacked);
	registry.MatchLayout(packed, canonical);
	registry.MatchLayout(canonical, unpacked);
	Convert(registry, *canonical, *packed);
	Convert(registry, *packed, *unpacked);
	Convert(registry, *unpacked, *canonical);
	return 0;
}
