// Screenshots. PROGRAM 0 copies a crop of the back buffer into the picture,
// scaled with bilinear filtering (constants: 1 / output size, crop origin
// and crop size in back-buffer pixels). PROGRAM 1 adds the back buffer into
// the floating-point accumulation target. PROGRAM 2 averages the
// accumulation (constant: 1 / sample count) into an 8-bit picture, one
// group per 32 x 32 pixels. The back buffer is sampled through its sRGB
// view, so the 8-bit pictures encode back to sRGB when SRGB_ENCODE is set.
#ifdef RENDER_STATE
#if PROGRAM == 2
SLOTS_LAYOUT = MiscCompute;
#else
SLOTS_LAYOUT = MiscGraphics;
PRIMITIVE_TOPOLOGY = TriangleList;
CULL = None;
WRITE_MASK = 15;
#if PROGRAM == 1
DATA_FORMAT_RT0 = fmt_float32_c4;
BLEND = True;
BLEND_SRC = One;
BLEND_DST = One;
BLEND_FUNC = Add;
#else
DATA_FORMAT_RT0 = fmt_unorm8_bgra;
#endif
#endif
#else

float3 EncodeSrgb(float3 c)
{
	c = saturate(c);
	return lerp(1.055 * pow(c, 1.0 / 2.4) - 0.055, c * 12.92, step(c, 0.0031308));
}

float4 ToPicture(float4 c)
{
#if SRGB_ENCODE
	c.rgb = EncodeSrgb(c.rgb);
#endif
	return c;
}

#if PROGRAM == 2

cbuffer ScreenshotConstants : register(b0)
{
	float InvSampleCount;
};
Texture2D<float4> Accumulation : register(t0);
RWTexture2D<float4> Picture : register(u0);

// A thread covers a 4 x 4 block of the group's 32 x 32 pixels.
[numthreads(8, 8, 1)]
void ComputeShaderMain(uint3 id : SV_DispatchThreadID)
{
	uint width, height;
	Picture.GetDimensions(width, height);
	for (uint y = 0; y < 4; ++y)
		for (uint x = 0; x < 4; ++x) {
			const uint2 at = id.xy * 4 + uint2(x, y);
			if (at.x < width && at.y < height)
				Picture[at] = ToPicture(Accumulation.Load(int3(at, 0)) * InvSampleCount);
		}
}

#else

Texture2D<float4> Source : register(t0);
SamplerState LinearClamp : register(s2);

#if PROGRAM == 0
cbuffer ScreenshotConstants : register(b0)
{
	float2 InvOutputSize;
	float2 Origin;
	float2 CropSize;
};
#endif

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

float4 PixelShaderMain(VSOut i) : SV_Target
{
#if PROGRAM == 0
	float width, height;
	Source.GetDimensions(width, height);
	const float2 pixel = Origin + i.pos.xy * InvOutputSize * CropSize;
	return ToPicture(Source.SampleLevel(LinearClamp, pixel / float2(width, height), 0));
#else
	return Source.Load(int3(i.pos.xy, 0));
#endif
}

#endif
#endif
