// The XeSS back end. Its library is not part of this build: the type is
// registered as "xess", its support test answers false and no library is
// ever loaded.
#include "BT/lighting/btTemporalUpscaler.h"

#include "MOR/images/crDataFormat.h"
#include "MOR/streams/crTypeInfo.h"
#include "app/appConfig.h"
#include "app/appRegistry.h"

namespace BT {

namespace {

VEX::LuaInt s_xessLogLevel("bt.XessLogLevel", 3);

} // namespace

class Xess final : public TemporalUpscaler {
public:
	~Xess() override { DestroyContext(); }
	void CreateContext(int32_t renderWidth, int32_t renderHeight, int32_t outputWidth, int32_t outputHeight) override
	{
		TemporalUpscaler::CreateContext(renderWidth, renderHeight, outputWidth, outputHeight);
		m_motionVectors = CreateUpscalerTexture(MOR::fmt_float16_c2, renderWidth, renderHeight);
	}
	// No context exists to execute.
	void Dispatch(TSubmissionRecorder*, const uint8_t*, const TemporalDispatchParams&) override {}
	static bool IsPlatformSupported() { return false; }
};

namespace {

void RegisterXessType()
{
	RegisterTemporalUpscalerType(MOR::TypeOf<Xess>(), "xess", &Xess::IsPlatformSupported,
								 +[]() -> TemporalUpscaler* { return new Xess(); });
}
VEX::CallbackRegistration<VEX::VoidCallback> s_xessPreMain(VEX::PreMainCallbacks, "btXess", RegisterXessType);

} // namespace

} // namespace BT
