// The outer contour. The contour-outer queue drew each outlined object's id
// (1-14) into bits 3-6 of the stencil; id 15 marks objects that hide
// outlines. A jump flood spreads, to every pixel, the position of the
// nearest id pixel: the initial pass seeds the id pixels and already looks
// one step (2^N) around, each jump pass looks at the nine positions a step
// away in the previous pass's result, halving the step down to 1. The apply
// pass draws, outside the silhouettes, each id's outline: its colour where
// the nearest id pixel lies within its width, fading towards the edge by its
// curve power and pulsing with its period (seconds per cycle, 0 steady).
// Overlay outlines are drawn over objects that hide outlines too.
#ifdef RENDER_STATE
#if defined(PASS_APPLY) || defined(PASS_APPLY_MOTION)
SLOTS_LAYOUT = MiscGraphics;
PRIMITIVE_TOPOLOGY = TriangleList;
CULL = None;
DATA_FORMAT_RT0 = fmt_float_r11g11b10;
WRITE_MASK_RT0 = 7;
BLEND_RT0 = True;
BLEND_SRC_RT0 = SrcAlpha;
BLEND_DST_RT0 = InvSrcAlpha;
#if defined(PASS_APPLY_MOTION)
DATA_FORMAT_RT1 = fmt_unorm8_c1;
DATA_FORMAT_RT2 = fmt_unorm8_c1;
WRITE_MASK_RT1 = 1;
WRITE_MASK_RT2 = 1;
#endif
#else
SLOTS_LAYOUT = MiscCompute;
#endif
#else

// No seed within reach.
static const float2 NoSeed = float2(-1, -1);

uint ContourId(uint stencil) { return (stencil >> 3) & 15; }
bool IsSeed(uint id) { return id != 0 && id != 15; }

#if defined(PASS_INITIAL) || defined(PASS_JUMP)

cbuffer FloodStep : register(b0)
{
	uint Step;
};
Texture2D<uint> Ids : register(t0);
#if defined(PASS_JUMP)
Texture2D<float2> Previous : register(t1);
#endif
RWTexture2D<float2> Target : register(u0);

[numthreads(8, 8, 1)]
void ComputeShaderMain(uint3 id : SV_DispatchThreadID)
{
	uint width, height;
	Ids.GetDimensions(width, height);
	if (any(id.xy >= uint2(width, height)))
		return;
	const int2 here = int2(id.xy);
	float2 best = NoSeed;
	float bestDistance = 1e30;
	for (int y = -1; y <= 1; ++y)
		for (int x = -1; x <= 1; ++x) {
			const int2 at = here + int2(x, y) * int(Step);
			if (any(at < 0) || any(at >= int2(width, height)))
				continue;
#if defined(PASS_INITIAL)
			const float2 seed = IsSeed(ContourId(Ids.Load(int3(at, 0)))) ? float2(at) : NoSeed;
#else
			const float2 seed = Previous.Load(int3(at, 0));
#endif
			if (seed.x < 0)
				continue;
			const float2 d = seed - float2(here);
			const float distance = dot(d, d);
			if (distance < bestDistance) {
				bestDistance = distance;
				best = seed;
			}
		}
#if defined(PASS_INITIAL)
	// The pixel itself wins over anything a step away.
	if (IsSeed(ContourId(Ids.Load(int3(here, 0)))))
		best = float2(here);
#endif
	Target[id.xy] = best;
}

#else

struct IdParams {
	uint Size;
	uint Color; // ARGB
	uint Overlay;
	float Period;
	float CurvePow;
	uint3 Padding;
};
cbuffer ContourOuterParams : register(b0)
{
	IdParams Params[16];
};
Texture2D<float2> Flood : register(t0);
Texture2D<uint> Ids : register(t1);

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

struct PSOut {
	float4 color : SV_Target0;
#if defined(PASS_APPLY_MOTION)
	// The outline has no history: the upscaler takes it as it is.
	float reactive : SV_Target1;
	float transparency : SV_Target2;
#endif
};

PSOut PixelShaderMain(VSOut i)
{
	const int2 here = int2(i.pos.xy);
	const uint own = ContourId(Ids.Load(int3(here, 0)));
	if (IsSeed(own))
		discard; // inside a silhouette
	const float2 seed = Flood.Load(int3(here, 0));
	if (seed.x < 0)
		discard;
	const uint id = ContourId(Ids.Load(int3(int2(seed), 0)));
	if (!IsSeed(id))
		discard;
	const IdParams p = Params[id];
	const float distance = length(seed - float2(here));
	if (p.Size == 0 || distance > float(p.Size) || (own == 15 && p.Overlay == 0))
		discard;
	float alpha = float((p.Color >> 24) & 255) / 255.0;
	if (p.CurvePow > 0)
		alpha *= pow(saturate(1 - distance / float(p.Size + 1)), p.CurvePow);
	const float3 rgb = float3((p.Color >> 16) & 255, (p.Color >> 8) & 255, p.Color & 255) / 255.0;
	PSOut o;
	o.color = float4(rgb, alpha);
#if defined(PASS_APPLY_MOTION)
	o.reactive = alpha;
	o.transparency = alpha;
#endif
	return o;
}

#endif

#endif
