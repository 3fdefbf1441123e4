// The single-pass downsampler as texture creation sees it: whether it can
// build a texture's mips with one compute dispatch, in which case a texture
// that wants generated mips gets unordered access instead of render-target
// use. The downsampler itself is not in this build, so the answer comes from
// a replaceable check that says no by default: such textures take the
// render-target path, which mip generation can always use.
#pragma once
#include "BT/reGFXResource.h"

namespace BT {

class SinglePassDownsample {
public:
	static bool CanGenerateMips(const GFXResourceDesc& desc);

	using MipCheck = bool (*)(const GFXResourceDesc& desc);
	// Replaces the check; null restores the default.
	static void SetMipCheck(MipCheck check);
};

} // namespace BT
