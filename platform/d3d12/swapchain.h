// Swap-chain rules shared by the GPU back ends.
#pragma once
#include "platform/d3d12/d3d12.h"

namespace platform::d3d12 {

// Flip-model buffers come in these formats only; an sRGB swap chain is
// refused, its buffers are viewed as sRGB instead.
inline bool ValidSwapChainDesc(const DXGI_SWAP_CHAIN_DESC1& d)
{
	const bool format = d.Format == 10 || d.Format == 24 || d.Format == 28 || d.Format == 87;
	return d.Width > 0 && d.Height > 0 && format && !d.Stereo && d.SampleDesc.Count == 1 &&
		   d.SampleDesc.Quality == 0 && d.BufferCount >= 2 && d.BufferCount <= 16 &&
		   (d.SwapEffect == DXGI_SWAP_EFFECT_FLIP_DISCARD || d.SwapEffect == DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL) &&
		   (d.BufferUsage & DXGI_USAGE_RENDER_TARGET_OUTPUT);
}

// A present may tear only without vertical sync and only on a swap chain made
// to allow it.
inline bool ValidPresent(const DXGI_SWAP_CHAIN_DESC1& d, UINT syncInterval, UINT flags)
{
	if (syncInterval > 4 || (flags & ~DXGI_PRESENT_ALLOW_TEARING))
		return false;
	return !(flags & DXGI_PRESENT_ALLOW_TEARING) ||
		   (syncInterval == 0 && (d.Flags & DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING));
}

} // namespace platform::d3d12
