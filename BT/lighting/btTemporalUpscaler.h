// Choosing the temporal upscaler: upscalers are reflected types derived from
// BT::TemporalUpscaler, registered under their names ("dlss", "fsr2",
// "xess") with two type attributes, "IsPlatformSupported" (a
// TemporalUpscalerSupportTest) and "Create" (a TemporalUpscalerFactory).
// "bt.ResolutionUpscale" names the one the renderer uses. The vendor
// libraries are not part of this build: their types stay registered, so
// scripts can tell the names apart, but their support tests answer false.
#pragma once
#include "BT/device/reRenderPass.h"
#include "BT/frame/btRenderConfig.h"
#include "MOR/streams/crTypeInfo.h"

struct lua_State;

namespace MOR {
struct TypeInfo;
}

namespace BT {

struct ShaderDefine;

using TemporalUpscalerSupportTest = bool (*)();
using TemporalUpscalerFactory = TemporalUpscaler* (*)();
inline constexpr char kUpscalerSupportAttribute[] = "IsPlatformSupported";
inline constexpr char kUpscalerFactoryAttribute[] = "Create";

inline constexpr char kUpscaleDebugShader[] = "UpscaleDebug.fx";
// UpscaleDebug.fx's modes (the variant's low two bits).
enum EUpscaleDebugMode : uint32_t {
	UpscaleDebugMotionVectors = 0,
	UpscaleDebugReactivity = 1,
	UpscaleDebugTransparency = 2,
	UpscaleDebugAdjustReactivity = 3,
};
const ShaderDefine* UpscaleDebugDefines();

// The module's settings.
extern VEX::LuaInt TemporalDebug;                    // "bt.TemporalDebug"
extern VEX::LuaFloat TemporalDebugScale;             // "bt.TemporalDebugScale"
extern VEX::LuaFloat TemporalAdjustReactivityScale;  // "bt.TemporalAdjustReactivityScale"

// The type named by "bt.ResolutionUpscale" when it is registered, derives from
// TemporalUpscaler and its support test answers true; otherwise null.
const MOR::TypeInfo* SelectTemporalUpscaler();
// A new upscaler of the type; null for no type or one without a factory.
TemporalUpscaler* CreateTemporalUpscaler(const MOR::TypeInfo* type);
// Whether the type's support test exists and answers true.
bool IsTemporalUpscalerSupported(const MOR::TypeInfo* type);
// True for the names of the vendor upscalers, which are never available
// here: with one of them chosen the renderer draws at the output size.
bool IsVendorUpscalerName(const char* name);

// Registers the type under the name with TemporalUpscaler as its base and
// its two attributes.
void RegisterTemporalUpscalerType(MOR::TypeInfo* type, const char* name, TemporalUpscalerSupportTest supported,
								  TemporalUpscalerFactory create);

// The functions of the table `bt`: TemporalIsTypeSupported,
// TemporalGetType, TemporalReset, IsTemporalResolutionUpscale.
void RegisterTemporalLua(lua_State* L);

// The texture every back end makes at its render size: two-dimensional,
// flags 0x34, of the format (motion vectors 14, masks 33).
MOR::RCPtr<GFXResource> CreateUpscalerTexture(uint32_t format, int32_t width, int32_t height);

// A back end whose library is not part of this build: the base context
// with its motion vectors, nothing dispatched, never supported.
class UnavailableUpscaler : public TemporalUpscaler {
public:
	~UnavailableUpscaler() override { UnavailableUpscaler::DestroyContext(); }
	void CreateContext(int32_t renderWidth, int32_t renderHeight, int32_t outputWidth, int32_t outputHeight) override;
	void Dispatch(TSubmissionRecorder*, const uint8_t*, const TemporalDispatchParams&) override {}
	static bool IsPlatformSupported() { return false; }
};

// Registers T (an UnavailableUpscaler) under the name with its support
// test and a factory.
template <class T>
void RegisterUnavailableUpscaler(const char* name)
{
	RegisterTemporalUpscalerType(MOR::TypeOf<T>(), name, &T::IsPlatformSupported,
								 +[]() -> TemporalUpscaler* { return new T(); });
}

} // namespace BT
