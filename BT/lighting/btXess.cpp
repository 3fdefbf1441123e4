// The XeSS back end. Its library is not part of this build: the type is
// registered as "xess", its support test answers false and no library is
// ever loaded.
#include "BT/lighting/btTemporalUpscaler.h"

#include "MOR/core/appConfig.h"
#include "MOR/core/appRegistry.h"

namespace BT {

class Xess final : public UnavailableUpscaler {};

namespace {

VEX::LuaInt s_xessLogLevel("bt.XessLogLevel", 3);

VEX::CallbackRegistration<VEX::VoidCallback> s_xessPreMain(VEX::PreMainCallbacks, "btXess",
														   [] { RegisterUnavailableUpscaler<Xess>("xess"); });

} // namespace

} // namespace BT
