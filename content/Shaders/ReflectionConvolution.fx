// One direction of the blur that fills the reflection texture's levels.
// HGAUSS reads the level above (or level 0 itself) with bilinear taps, so a
// level of half the size is also a 2 x 2 average, and writes the top-left
// X x Y of the scratch texture; VGAUSS blurs that region vertically into
// the level being made.
#ifdef RENDER_STATE
SLOTS_LAYOUT = MiscCompute;
#else

static const int Taps = 4;
static const float Weights[Taps + 1] = {0.227027, 0.1945946, 0.1216216, 0.054054, 0.016216};

#if defined(HGAUSS)

cbuffer BlurConstants : register(b0)
{
	float2 HalfTexel; // 0.5 / (X, Y), X x Y the size being made
};

Texture2D<float4> Source : register(t0);
RWTexture2D<float4> Target : register(u0);
SamplerState LinearClamp : register(s2);

[numthreads(8, 8, 1)]
void ComputeShaderMain(uint3 id : SV_DispatchThreadID)
{
	const float2 size = 0.5 / HalfTexel;
	if (any(float2(id.xy) >= size - 0.25))
		return;
	const float2 uv = (float2(id.xy) + 0.5) * HalfTexel * 2;
	float4 sum = Source.SampleLevel(LinearClamp, uv, 0) * Weights[0];
	[unroll] for (int k = 1; k <= Taps; ++k) {
		const float2 offset = float2(HalfTexel.x * 2 * k, 0);
		sum += (Source.SampleLevel(LinearClamp, uv + offset, 0) + Source.SampleLevel(LinearClamp, uv - offset, 0)) *
			   Weights[k];
	}
	Target[id.xy] = sum;
}

#else // VGAUSS

Texture2D<float4> Source : register(t0);
RWTexture2D<float4> Target : register(u0);

[numthreads(8, 8, 1)]
void ComputeShaderMain(uint3 id : SV_DispatchThreadID)
{
	uint width, height;
	Target.GetDimensions(width, height);
	if (any(id.xy >= uint2(width, height)))
		return;
	const int2 pixel = int2(id.xy);
	float4 sum = Source.Load(int3(pixel, 0)) * Weights[0];
	[unroll] for (int k = 1; k <= Taps; ++k) {
		const int2 up = int2(pixel.x, max(pixel.y - k, 0));
		const int2 down = int2(pixel.x, min(pixel.y + k, int(height) - 1));
		sum += (Source.Load(int3(up, 0)) + Source.Load(int3(down, 0))) * Weights[k];
	}
	Target[id.xy] = sum;
}

#endif

#endif
