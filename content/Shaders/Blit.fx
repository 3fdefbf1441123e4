// Scales one texture into another with bilinear filtering. MAIN_RT_COPY is
// the compute blit between textures: it writes a rectangle of the target,
// each texel sampling the source at Start + (texel - rectangle origin) *
// Step. BACK_BUFFER draws one triangle over the whole back buffer; its pixel
// p samples the scene colour at Start + p * Scale.
#ifdef RENDER_STATE
#if BACK_BUFFER
SLOTS_LAYOUT = MiscGraphics;
PRIMITIVE_TOPOLOGY = TriangleList;
CULL = None;
DATA_FORMAT_RT0 = fmt_srgb8_bgra;
// A target's write mask is none unless stated.
WRITE_MASK = 15;
#else
SLOTS_LAYOUT = MiscCompute;
#endif
#else

Texture2D<float4> Source : register(t0);
// The standard bilinear clamping sampler.
SamplerState LinearClamp : register(s2);

#if BACK_BUFFER

cbuffer BlitConstants : register(b0)
{
	float2 Start;
	float2 Scale;
};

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
	return Source.SampleLevel(LinearClamp, Start + i.pos.xy * Scale, 0);
}

#else

cbuffer BlitConstants : register(b0)
{
	int4 Rect; // x0, y0, x1, y1; the ends exclusive
	float2 Start;
	float2 Step;
};
RWTexture2D<float4> Target : register(u0);

// A group covers 32 x 32 texels, each thread a 4 x 4 block of them.
[numthreads(8, 8, 1)]
void ComputeShaderMain(uint3 id : SV_DispatchThreadID)
{
	for (uint y = 0; y < 4; ++y)
		for (uint x = 0; x < 4; ++x) {
			const int2 offset = int2(id.xy * 4 + uint2(x, y));
			const int2 at = Rect.xy + offset;
			if (any(at >= Rect.zw))
				continue;
			Target[at] = Source.SampleLevel(LinearClamp, Start + float2(offset) * Step, 0);
		}
}

#endif
#endif
