// libFuzzer target of the render-state scanner and of vertex attributes read
// from persist streams (built by tools/fuzz). The first byte picks the
// reader; the rest is a shader text (copied into a buffer of exactly its
// size) or a stream body.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "BT/resources/reVertexAttr.h"
#include "BT/resources/reVertexLayout.h"
#include "BT/shaders/btRenderState.h"
#include "MOR/streams/crBlock.h"
#include "fuzz/fuzzSeeds.h"

namespace {

class NoLayouts : public BT::IVertexLayoutRegistry {
public:
	const BT::VertexLayout* Register(const BT::VertexLayout& layout) override
	{
		if (layout.m_attrs.size() > BT::kMaxVertexAttributes || layout.m_strides.size() > BT::kMaxVertexStreams)
			__builtin_trap();
		return nullptr;
	}
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	const std::string text = "DEPTH = TRUE; STENCIL_REF = 0x80; DEPTH_BIAS_SLOPE = -1.5; SLOTS_LAYOUT = Mesh;\n"
							 "// comment\n__DEF_VATTR(pos) TYPE = fmt_float32_c3; STREAM = 0; /* x */ DO_NOT_EMIT_IA = 1;";
	fuzz::WriteSeeds({{"text", std::string(1, '\0') + text},
					  {"attr", std::string("\x01\x02\x03\0\0\0pos\x03\0\0\0\x0E\0\0\0fmt_float32_c3\0\0\0\0\xFF\xFF\xFF\xFF\x01", 40)}});
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	if (size == 0)
		return 0;
	if (data[0] == 0) {
		std::unique_ptr<char[]> text(new char[size]);
		memcpy(text.get(), data + 1, size - 1);
		text[size - 1] = '\0';
		BT::ProgramDescription desc;
		BT::ScanRenderState(text.get(), desc);
		NoLayouts layouts;
		BT::BuildVertexAttributes(desc, layouts);
		return 0;
	}
	MOR::RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock();
	block->SetSize(size - 1);
	block->Write(0, data + 1, size - 1);
	MOR::RCPtr<MOR::PersistReadStream> in;
	if (MOR::OpenPersistRead(in, block, MOR::kRawStreamTag, 64, 0))
		return 0;
	BT::VertexAttr attr;
	attr.Persist(*in);
	return 0;
}
