// Rain ripples on a tiling map. PASS_SIMULATE runs one 15 ms step of the
// wave equation (the current heights in one state, the previous ones in the
// auxiliary map) and throws the step's drops, which each thread finds
// through the cell map of its own cell. FINAL_OUTPUT writes the normals of
// the heights (with PASS_SIMULATE, of the new ones). PASS_DRAW is the wet
// ground: it darkens and smooths the G-buffer where the ground is wet and
// adds the ripple normals where rain reaches it.
#ifdef RENDER_STATE
#if PASS_DRAW
SLOTS_LAYOUT = MiscGraphics;
PRIMITIVE_TOPOLOGY = TriangleList;
CULL = None;
DATA_FORMAT_RT0 = fmt_unorm8_c4;
WRITE_MASK = 15;
#else
SLOTS_LAYOUT = MiscCompute;
#endif
#else

#if PASS_DRAW

cbuffer WetGround : register(b0)
{
	float4 FrustumCorners[4];
	float Wetness;
};
Texture2D<float2> RippleNormals : register(t0);
SamplerState LinearWrap : register(s0);

struct VSOut {
	float4 pos : SV_Position;
	float2 uv : TEXCOORD0;
};

VSOut VertexShaderMain(uint id : SV_VertexID)
{
	const float2 uv = float2((id << 1) & 2, id & 2);
	VSOut o;
	o.pos = float4(uv * float2(2, -2) + float2(-1, 1), 0, 1);
	o.uv = uv;
	return o;
}

float4 PixelShaderMain(VSOut i) : SV_Target
{
	const float2 n = RippleNormals.SampleLevel(LinearWrap, i.uv * 8, 0);
	return float4(n * 0.5 + 0.5, Wetness, Wetness);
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
