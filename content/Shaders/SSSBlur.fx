// One direction of the separable subsurface-scattering blur: the kernel's
// samples along the direction, spread by the blur width over the field of
// view and shrinking with the pixel's distance, each taken back towards the
// centre where its depth differs (light does not scatter across edges).
#ifdef RENDER_STATE
SLOTS_LAYOUT = MiscGraphics;
PRIMITIVE_TOPOLOGY = TriangleList;
CULL = None;
DEPTH = True;
DEPTH_FUNC = Always;
DEPTH_WRITE = False;
DATA_FORMAT_RT0 = fmt_float_r11g11b10;
WRITE_MASK_RT0 = 15;
#else

cbuffer BlurConstants : register(b0)
{
	float2 Direction;  // a third of a step
	float2 WidthOverFov;
	float2 InvTargetSize;
};

#include "FrameParams.fxh"

// Entry 0 holds the sample count; then (weights, offset) per sample.
cbuffer Kernel : register(b3)
{
	int4 KernelCount;
	float4 KernelSamples[64];
};

Texture2D<float4> Source : register(t0);
Texture2D<float> Depth : register(t1);
SamplerState LinearClamp : register(s2);

struct VSOut {
	float4 pos : SV_Position;
};

VSOut VertexShaderMain(uint id : SV_VertexID)
{
	const float2 uv = float2((id << 1) & 2, id & 2);
	VSOut o;
	o.pos = float4(uv * float2(2, -2) + float2(-1, 1), 0, 1);
	return o;
}

float ViewDepth(float depth)
{
	return 1.0 / (DepthLinearization.x * depth + DepthLinearization.y);
}

float4 PixelShaderMain(VSOut i) : SV_Target
{
	const int2 pixel = int2(i.pos.xy);
	const float2 uv = i.pos.xy * InvTargetSize;
	const float4 centre = Source.Load(int3(pixel, 0));
	const float depth = Depth.Load(int3(pixel, 0));
	// Only what the scattering materials wrote is blurred.
	if (depth == 0 || all(centre.rgb == 0))
		return centre;
	const float z = ViewDepth(depth);
	const float2 step = Direction * WidthOverFov / z;
	float3 sum = centre.rgb * KernelSamples[0].rgb;
	const int count = clamp(KernelCount.x, 1, 64);
	[loop] for (int k = 1; k < count; ++k) {
		const float2 at = uv + KernelSamples[k].a * step;
		float3 color = Source.SampleLevel(LinearClamp, at, 0).rgb;
		const float sampleDepth = ViewDepth(Depth.SampleLevel(LinearClamp, at, 0));
		float follow = saturate(300 * abs(sampleDepth - z) / z);
		// Nor does it come in from a surface that does not scatter (its
		// diffuse light was not drawn here).
		if (all(color == 0))
			follow = 1;
		color = lerp(color, centre.rgb, follow);
		sum += KernelSamples[k].rgb * color;
	}
	return float4(sum, centre.a);
}

#endif
