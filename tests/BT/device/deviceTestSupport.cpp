#include "platform/module.h"

// The unit tests run the renderer on the null GPU, whatever MIRT_GPU says.
static const bool s_nullGpu = (platform::SetGpuBackend("null"), true);
