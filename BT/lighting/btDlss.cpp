// The DLSS back end. Its vendor runtime is not part of this build: the type
// is registered as "dlss" so that scripts know the name, its support test
// answers false, and nothing is initialised at start-up or shut down at
// exit. The module keeps the frame's depth pre-pass switches and its own
// settings, which scripts may still set.
#include "BT/lighting/btTemporalUpscaler.h"

#include "MOR/core/appConfig.h"
#include "MOR/core/appRegistry.h"

namespace BT {

VEX::LuaInt DepthPrepass("bt.DepthPrepass", 0);
VEX::LuaInt DepthPrepassTerrain("bt.DepthPrepassTerrain", 1);
VEX::LuaInt DepthPrepassPixelThreshold("bt.DepthPrepassPixelThreshold", 200);

class Dlss final : public UnavailableUpscaler {};

namespace {

VEX::LuaInt s_dlssLogLevel("bt.DlssLogLevel", 0);
VEX::LuaInt s_dlssRenderPresetIndex("bt.DlssRenderPresetIndex", 0);

VEX::CallbackRegistration<VEX::VoidCallback> s_dlssPreMain(VEX::PreMainCallbacks, "btDlss",
														   [] { RegisterUnavailableUpscaler<Dlss>("dlss"); });

} // namespace

} // namespace BT
