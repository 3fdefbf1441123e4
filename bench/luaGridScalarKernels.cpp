// The compute-grid cell kernels built a second time, without the
// vectoriser (cmake/Bench.cmake), as the baseline of luaGridKernelsBench.
#define MIRT_GRID_KERNELS ScalarGridKernels
#include "VEX/grids/luaGridKernels.cpp"
