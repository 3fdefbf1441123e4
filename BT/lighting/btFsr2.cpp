// The FSR2 back end. Its library is not part of this build: the type is
// registered as "fsr2", its support test answers false and it never
// creates a library context. It keeps the shape of the back end: the
// motion vectors and the two masks that post-process passes draw into, and
// the reactivity adjustment queued before its temporal pass.
#include "BT/lighting/btTemporalUpscaler.h"

#include "MOR/core/appRegistry.h"
#include "MOR/images/crDataFormat.h"

namespace BT {

class Fsr2 final : public UnavailableUpscaler {
public:
	void CreateContext(int32_t renderWidth, int32_t renderHeight, int32_t outputWidth, int32_t outputHeight) override
	{
		UnavailableUpscaler::CreateContext(renderWidth, renderHeight, outputWidth, outputHeight);
		m_reactiveMask = CreateUpscalerTexture(MOR::fmt_unorm8_c1, renderWidth, renderHeight);
		m_transparentMask = CreateUpscalerTexture(MOR::fmt_unorm8_c1, renderWidth, renderHeight);
	}
	void PreDispatch(TSubmissionQueue& queue, const TSceneDescr*, GFXResource*, GFXResource*, GFXResource*) override
	{
		RunUpscaleDebugPass(queue, m_reactiveMask.get(), UpscaleDebugAdjustReactivity);
	}
};

namespace {

VEX::CallbackRegistration<VEX::VoidCallback> s_fsr2PreMain(VEX::PreMainCallbacks, "btFsr2",
														   [] { RegisterUnavailableUpscaler<Fsr2>("fsr2"); });

} // namespace

} // namespace BT
