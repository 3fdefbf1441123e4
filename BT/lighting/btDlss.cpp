// The DLSS back end. Its vendor runtime is not part of this build: the type
// is registered as "dlss" so that scripts know the name, its support test
// answers false, and nothing is initialised at start-up or shut down at
// exit. The module keeps the frame's depth pre-pass switches and its own
// settings, which scripts may still set.
#include "BT/lighting/btTemporalUpscaler.h"

#include "MOR/images/crDataFormat.h"
#include "MOR/streams/crTypeInfo.h"
#include "app/appConfig.h"
#include "app/appRegistry.h"

namespace BT {

VEX::LuaInt DepthPrepass("bt.DepthPrepass", 0);
VEX::LuaInt DepthPrepassTerrain("bt.DepthPrepassTerrain", 1);
VEX::LuaInt DepthPrepassPixelThreshold("bt.DepthPrepassPixelThreshold", 200);

namespace {

VEX::LuaInt s_dlssLogLevel("bt.DlssLogLevel", 0);
VEX::LuaInt s_dlssRenderPresetIndex("bt.DlssRenderPresetIndex", 0);

} // namespace

class Dlss final : public TemporalUpscaler {
public:
	~Dlss() override { DestroyContext(); }
	void CreateContext(int32_t renderWidth, int32_t renderHeight, int32_t outputWidth, int32_t outputHeight) override
	{
		TemporalUpscaler::CreateContext(renderWidth, renderHeight, outputWidth, outputHeight);
		m_motionVectors = CreateUpscalerTexture(MOR::fmt_float16_c2, renderWidth, renderHeight);
	}
	// No feature exists to evaluate.
	void Dispatch(TSubmissionRecorder*, const uint8_t*, const TemporalDispatchParams&) override {}
	static bool IsPlatformSupported() { return false; }
};

namespace {

void RegisterDlssType()
{
	RegisterTemporalUpscalerType(MOR::TypeOf<Dlss>(), "dlss", &Dlss::IsPlatformSupported,
								 +[]() -> TemporalUpscaler* { return new Dlss(); });
}
VEX::CallbackRegistration<VEX::VoidCallback> s_dlssPreMain(VEX::PreMainCallbacks, "btDlss", RegisterDlssType);

} // namespace

} // namespace BT
