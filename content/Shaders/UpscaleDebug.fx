// The temporal upscaler's debug views and its reactivity adjustment. The
// views draw one of the upscaler's inputs into the output: motion vectors
// scaled into colours around mid-grey, or the reactive or transparency mask
// as grey. The adjustment scales the reactive mask in place.
#ifdef RENDER_STATE
SLOTS_LAYOUT = MiscCompute;
#else

cbuffer UpscaleDebugConstants : register(b0)
{
	int2 Size;    // the render size
	float2 Scale;
	float2 Offset;
};

#if defined(ADJUST_REACTIVITY)

RWTexture2D<float> Target : register(u0);

[numthreads(8, 8, 1)]
void ComputeShaderMain(uint3 id : SV_DispatchThreadID)
{
	uint width, height;
	Target.GetDimensions(width, height);
	if (any(id.xy >= uint2(width, height)))
		return;
	Target[id.xy] = Target[id.xy] * Scale.x;
}

#else

RWTexture2D<float4> Target : register(u0);
#if defined(MOTION_VECTORS)
Texture2D<float2> Source : register(t0);
#else
Texture2D<float> Source : register(t0);
#endif

[numthreads(8, 8, 1)]
void ComputeShaderMain(uint3 id : SV_DispatchThreadID)
{
	uint width, height;
	Target.GetDimensions(width, height);
	if (any(id.xy >= uint2(width, height)))
		return;
	// The source is at the render size, the target may be larger.
	const uint2 at = min(uint2(float2(id.xy) * float2(Size) / float2(width, height)), uint2(max(Size, 1) - 1));
#if defined(MOTION_VECTORS)
	const float2 v = Source.Load(int3(at, 0)) * Scale + Offset;
	Target[id.xy] = float4(saturate(v), 0.5, 1);
#else
	const float v = Source.Load(int3(at, 0)) * Scale.x + Offset.x;
	Target[id.xy] = float4(v, v, v, 1);
#endif
}

#endif

#endif
