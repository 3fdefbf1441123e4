// Tileable fractal noise for map generation: value noise built coarse to
// fine. A 2 x 2 square of random values is doubled with a wrap-around
// 9/3/3/1 upsampling until it covers the targets, and each level adds a
// uniform random offset to every cell with its own amplitude. The wrap-around
// makes the noise periodic over its working square d x d (the smallest power
// of two >= 2 that covers the targets and has at least n doublings' room), so
// it tiles. Equal seeds, amplitudes and sizes give bit-identical grids.
#pragma once
#include "MOR/grids/crComputeGrid.h"

namespace MOR {

// Fills each target (float or uint16 grids of the first target's size; others
// are skipped) with noise of amplitudes p[0..n]: p[0] for the base square,
// p[k] for the k-th doubling. A level whose amplitude is 0 still draws its
// values, so the later levels do not depend on it. Returns the generator
// state after the last draw, which continues the sequence in a later call.
// When the working square cannot be allocated nothing is drawn and the seed
// comes back unchanged.
template <class T>
int64_t PerlinNoise(ComputeGrid<T>* const* grids, int32_t count, const int32_t* p, int32_t n, int64_t seed);

// f x f to 2f x 2f with the weights of Upsample2x, neighbours wrapping around
// the square's edges.
template <class T>
void Upsample2xWrap(const T* src, int32_t f, T* dst);

} // namespace MOR
