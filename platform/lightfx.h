// The lighting devices' library ("LightFX.dll"), loaded at run time through
// the built-in module table (platform/module.h). No back end registers it on
// this platform, so loading it fails, as on a machine without the devices'
// software; tests register a fake under the same name.
#pragma once
#include <cstdint>

namespace platform {

// Result codes: 0 is success; the others are the library's own.
using LfxResult = uint32_t;
inline constexpr LfxResult kLfxSuccess = 0;

inline constexpr char kLightFxLibrary[] = "LightFX.dll";

struct LfxColor {
	uint8_t red, green, blue, brightness;
};
static_assert(sizeof(LfxColor) == 4);

struct LfxPosition {
	uint8_t x, y, z;
};
static_assert(sizeof(LfxPosition) == 3);

// The entry points, by exported name.
using LfxInitializeFn = LfxResult (*)();       // "LFX_Initialize"
using LfxReleaseFn = LfxResult (*)();          // "LFX_Release"
using LfxResetFn = LfxResult (*)();            // "LFX_Reset"
using LfxUpdateFn = LfxResult (*)();           // "LFX_Update"
using LfxUpdateDefaultFn = LfxResult (*)();    // "LFX_UpdateDefault"
using LfxGetNumDevicesFn = LfxResult (*)(uint32_t* count);
using LfxGetDeviceDescriptionFn = LfxResult (*)(uint32_t device, char* description, uint32_t size, uint8_t* type);
using LfxGetNumLightsFn = LfxResult (*)(uint32_t device, uint32_t* count);
using LfxGetLightDescriptionFn = LfxResult (*)(uint32_t device, uint32_t light, char* description, uint32_t size);
using LfxGetLightLocationFn = LfxResult (*)(uint32_t device, uint32_t light, LfxPosition* position);
using LfxGetLightColorFn = LfxResult (*)(uint32_t device, uint32_t light, LfxColor* color);
using LfxSetLightColorFn = LfxResult (*)(uint32_t device, uint32_t light, const LfxColor* color);
// colour: brightness in bits 24-31, then red, green and blue.
using LfxLightFn = LfxResult (*)(uint32_t locationMask, uint32_t color);
using LfxGetVersionFn = LfxResult (*)(char* version, uint32_t size);

} // namespace platform
