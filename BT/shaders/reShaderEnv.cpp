#include "BT/shaders/reShaderEnv.h"

#include "BT/device/reRenderDevice.h"

#include <iterator>

namespace BT {

namespace {

constexpr uint8_t V = SlotVisibilityVertex, P = SlotVisibilityPixel, A = SlotVisibilityAll;
constexpr uint8_t Samplers = SlotStaticSamplers, SamplerTable = SlotSamplerTable, SRV = SlotSRVTable,
				  UAV = SlotUAVTable, CBVTable = SlotCBVTable, RootCBV = SlotRootCBV;

// Constant tables, so a builder run from any static initialiser finds them.
// The object layouts share one shape; the depth-only and forward ones
// differ in a few slots. Empty records keep their slot numbers.
constexpr TSlotRecord kDeferredObject[] = {
	{V, RootCBV, 0, 1},     // b0
	{P, RootCBV, 0, 1},     // b0
	{P, SRV, 0, 7},         // t0-t6
	{P, SamplerTable, 0, 0},
	{P, SamplerTable, 6, 2}, // s6-s7
	{V, SRV, 0, 9},         // t0-t8
	{P, SRV, 7, 10},        // t7-t16
	{P, SRV, 18, 14},       // t18-t31
	{V, Samplers, 0, 4},    // s0-s3
	{P, Samplers, 0, 6},    // s0-s5
	{V, CBVTable, 1, 6},    // b1-b6
	{P, CBVTable, 1, 4},    // b1-b4
};

constexpr TSlotRecord kMiscGraphics[] = {
	{V, RootCBV, 0, 1},      // b0
	{P, RootCBV, 0, 1},      // b0
	{V, SRV, 0, 8},          // t0-t7
	{P, SRV, 0, 16},         // t0-t15
	{V, SamplerTable, 4, 1}, // s4
	{P, SamplerTable, 6, 3}, // s6-s8
	{V, Samplers, 0, 4},     // s0-s3
	{P, Samplers, 0, 6},     // s0-s5
	{V, CBVTable, 1, 2},     // b1-b2
	{P, CBVTable, 1, 5},     // b1-b5
};

} // namespace

void ShaderEnvSlotsLayout(uint32_t deviceKind, TSlotList* lists)
{
	lists[SlotsLayoutMiscGraphics].assign(std::begin(kMiscGraphics), std::end(kMiscGraphics));

	// The UAV table of compute shaders holds 16 descriptors, 8 on the kind
	// that binds no more.
	const uint8_t uavs = deviceKind == DeviceKindD3D11 ? 8 : 16;
	lists[SlotsLayoutMiscCompute] = {
		{A, RootCBV, 0, 1},  // b0
		{A, SRV, 0, 8},      // t0-t7
		{A, UAV, 0, uavs},   // u0-
		{A, CBVTable, 1, 3}, // b1-b3
		{A, Samplers, 0, 4}, // s0-s3
	};

	for (uint32_t layout : {SlotsLayoutDeferredObject, SlotsLayoutDepthOnlyObject, SlotsLayoutForwardObject})
		lists[layout].assign(std::begin(kDeferredObject), std::end(kDeferredObject));

	TSlotList& depthOnly = lists[SlotsLayoutDepthOnlyObject];
	depthOnly[5] = {V, SRV, 0, 7}; // t0-t6
	depthOnly[6] = {P, SRV, 7, 1}; // t7
	depthOnly[7] = {P, SRV, 18, 0};

	TSlotList& forward = lists[SlotsLayoutForwardObject];
	forward[3] = {P, SamplerTable, 9, 1}; // s9
	forward[4] = {P, SamplerTable, 6, 3}; // s6-s8
	forward[11] = {P, CBVTable, 1, 6};    // b1-b6
}

static SlotsLayoutRegistration s_reShaderEnvRegistration("ShaderEnv", ShaderEnvSlotsLayout);

} // namespace BT
