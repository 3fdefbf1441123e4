// Rain ripples on a tiling map. PASS_SIMULATE runs one 15 ms step of the
// wave equation (the current heights in one state, the previous ones in the
// auxiliary map) and throws the step's drops, which each thread finds
// through the cell map of its own cell. FINAL_OUTPUT writes the normals of
// the heights (with PASS_SIMULATE, of the new ones). PASS_DRAW is the wet
// ground: over the G-buffer it darkens the base colour, smooths the
// roughness and lays the ripple normals on surfaces that face the sky and
// that the occlusion map shows open to it. It cannot read the targets it
// writes, so it blends: the normal towards the rippled one, the colour and
// roughness multiplied.
#ifdef RENDER_STATE
#if PASS_DRAW
SLOTS_LAYOUT = MiscGraphics;
PRIMITIVE_TOPOLOGY = TriangleList;
CULL = None;
DATA_FORMAT_RT0 = fmt_unorm8_c4;
DATA_FORMAT_RT1 = fmt_srgb8_c4;
DATA_FORMAT_RT2 = fmt_unorm8_c4;
WRITE_MASK_RT0 = 7;
WRITE_MASK_RT1 = 7;
WRITE_MASK_RT2 = 1;
BLEND_RT0 = True;
BLEND_SRC_RT0 = SrcAlpha;
BLEND_DST_RT0 = InvSrcAlpha;
BLEND_RT1 = True;
BLEND_SRC_RT1 = Zero;
BLEND_DST_RT1 = SrcColor;
BLEND_RT2 = True;
BLEND_SRC_RT2 = Zero;
BLEND_DST_RT2 = SrcColor;
#else
SLOTS_LAYOUT = MiscCompute;
#endif
#else

#if PASS_DRAW

cbuffer WetGround : register(b0)
{
	float4 FrustumCorners[4];
	float Wetness; // 0..1
};

cbuffer ViewParams : register(b2)
{
	row_major float4x4 View;
	row_major float4x4 ViewInverse;
	row_major float4x4 ViewProjection;
	row_major float4x4 Projection;
	row_major float4x4 ViewProjectionInverse;
	row_major float4x4 ViewProjectionMotion;
	float3 EyePosWorld;
};

// RipplesScale (ripple-map coordinates per metre; 0 without an occlusion
// map) and the world-to-occlusion-map matrix, as the materials read them.
#include "FrameParams.fxh"

Texture2D<float> DepthBuffer : register(t0);
Texture2D<float2> GBufferGeometryNormal : register(t1);
Texture2D<float2> RippleNormals : register(t2);
Texture2D<float> Occlusion : register(t3);
SamplerState PointClamp : register(s0);
SamplerState LinearWrap : register(s3);

struct VSOut {
	float4 pos : SV_Position;
};

struct PSOut {
	float4 normal : SV_Target0;
	float4 baseColor : SV_Target1;
	float4 rm : SV_Target2;
};

VSOut VertexShaderMain(uint id : SV_VertexID)
{
	const float2 uv = float2((id << 1) & 2, id & 2);
	VSOut o;
	o.pos = float4(uv * float2(2, -2) + float2(-1, 1), 0, 1);
	return o;
}

float3 DecodeOctahedral(float2 e)
{
	e = e * 2 - 1;
	float3 n = float3(e.xy, 1 - abs(e.x) - abs(e.y));
	const float t = saturate(-n.z);
	n.xy += float2(n.x >= 0 ? -t : t, n.y >= 0 ? -t : t);
	return normalize(n);
}

PSOut PixelShaderMain(VSOut i)
{
	const int2 pixel = int2(i.pos.xy);
	const float depth = DepthBuffer.Load(int3(pixel, 0));
	// Cleared depth (0) is sky.
	if (depth == 0 || Wetness <= 0)
		discard;
	uint width, height;
	DepthBuffer.GetDimensions(width, height);
	const float2 uv = i.pos.xy / float2(width, height);
	const float4 clip = mul(ViewProjectionInverse, float4(uv.x * 2 - 1, 1 - uv.y * 2, depth, 1));
	const float3 world = clip.xyz / clip.w;

	// Walls stay dry; ground under a roof too. The map's depth is reversed:
	// a roof above the point is nearer the map's eye, so deeper.
	const float up = saturate(DecodeOctahedral(GBufferGeometryNormal.Load(int3(pixel, 0))).z * 2 - 1);
	float open = 1;
	if (RipplesScale > 0) {
		const float4 at = mul(WorldToRainOcclusion(), float4(world, 1));
		const float2 texel = at.xy / at.w;
		if (all(texel >= 0) && all(texel <= 1) && Occlusion.SampleLevel(PointClamp, texel, 0) > at.z / at.w + 1e-4)
			open = 0;
	}
	const float wet = saturate(Wetness) * up * open;
	if (wet <= 0)
		discard;

	const float2 ripple = RippleNormals.SampleLevel(LinearWrap, world.xy * RipplesScale, 0);
	const float3 normal = normalize(float3(ripple * 4, 1));
	PSOut o;
	o.normal = float4(normal * 0.5 + 0.5, wet);
	o.baseColor = float4((1 - 0.45 * wet).xxx, 1);
	o.rm = float4(1 - 0.7 * wet, 1, 1, 1);
	return o;
}

#else

cbuffer Drops : register(b0)
{
	int4 Header; // drop count, cell size
	int4 Drop[1023]; // x, y, previous drop of the cell (0xFFFF none), strength bits
};
Texture2D<float> Current : register(t0);
Texture2D<uint> Cells : register(t1);
#if PASS_SIMULATE
RWTexture2D<float> Next : register(u0);
RWTexture2D<float> Previous : register(u1);
#if FINAL_OUTPUT
RWTexture2D<float2> Normals : register(u2);
#endif
#else
RWTexture2D<float2> Normals : register(u0);
#endif

float HeightAt(Texture2D<float> t, int2 p, uint size)
{
	return t.Load(int3((p + int(size)) % int(size), 0));
}

[numthreads(8, 8, 1)]
void ComputeShaderMain(uint3 id : SV_DispatchThreadID)
{
	uint size, h;
	Current.GetDimensions(size, h);
	const int2 p = int2(id.xy);
	if (id.x >= size || id.y >= h)
		return;
#if PASS_SIMULATE
	const float sum = HeightAt(Current, p + int2(1, 0), size) + HeightAt(Current, p - int2(1, 0), size) +
					  HeightAt(Current, p + int2(0, 1), size) + HeightAt(Current, p - int2(0, 1), size);
	float next = (sum * 0.5 - Previous[id.xy]) * 0.985;
	const uint cellSize = max(uint(Header.y), 1u);
	uint k = Cells.Load(int3(id.xy / cellSize, 0));
	for (int guard = 0; k != 0xFFFF && k < 1023 && guard < 1023; ++guard) {
		const int4 d = Drop[k];
		const float2 delta = float2(d.xy - p);
		next -= asfloat(d.w) * exp(-dot(delta, delta) * 0.5);
		k = uint(d.z);
	}
	Previous[id.xy] = HeightAt(Current, p, size);
	next = clamp(next, -1.0, 1.0);
	Next[id.xy] = next;
#if FINAL_OUTPUT
	Normals[id.xy] = float2(HeightAt(Current, p - int2(1, 0), size) - HeightAt(Current, p + int2(1, 0), size),
							HeightAt(Current, p - int2(0, 1), size) - HeightAt(Current, p + int2(0, 1), size));
#endif
#else
	Normals[id.xy] = float2(HeightAt(Current, p - int2(1, 0), size) - HeightAt(Current, p + int2(1, 0), size),
							HeightAt(Current, p - int2(0, 1), size) - HeightAt(Current, p + int2(0, 1), size));
#endif
}

#endif
#endif
