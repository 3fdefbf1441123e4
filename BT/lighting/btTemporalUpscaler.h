// Choosing the temporal upscaler: upscalers are reflected types derived from
// BT::TemporalUpscaler, registered under their names ("fsr", ...) with two
// type attributes, "IsPlatformSupported" (a TemporalUpscalerSupportTest) and
// "Create" (a TemporalUpscalerFactory). "bt.ResolutionUpscale" names the one
// the renderer uses.
#pragma once
#include "BT/device/reRenderPass.h"
#include "BT/frame/btRenderConfig.h"

namespace MOR {
struct TypeInfo;
}

namespace BT {

using TemporalUpscalerSupportTest = bool (*)();
using TemporalUpscalerFactory = TemporalUpscaler* (*)();
inline constexpr char kUpscalerSupportAttribute[] = "IsPlatformSupported";
inline constexpr char kUpscalerFactoryAttribute[] = "Create";

// The type named by "bt.ResolutionUpscale" when it is registered, derives from
// TemporalUpscaler and its support test answers true; otherwise null.
const MOR::TypeInfo* SelectTemporalUpscaler();
// A new upscaler of the type; null for no type or one without a factory.
TemporalUpscaler* CreateTemporalUpscaler(const MOR::TypeInfo* type);

} // namespace BT
