// One level of the terrain normal map's mips over a rectangle: each texel
// averages the four normals under it in the level above and renormalises
// them. Step e writes level e + 1, reading level e from the normal map
// itself (even steps, into an intermediate target) or from the intermediate
// target that holds it (odd steps, into the normal map).
#ifdef RENDER_STATE
SLOTS_LAYOUT = TerrainProcess;
PRIMITIVE_TOPOLOGY = TriangleStrip;
CULL = None;
DATA_FORMAT_RT0 = fmt_unorm8_c2;
WRITE_MASK = 3;
#else

cbuffer NormalMipConstants : register(b0)
{
	int4 Rect;       // x0, y0, x1, y1 in vertices at level 0; the ends exclusive
	int VertexCount; // N
	int SourceMip;   // the level of the source view to read
	int Step;        // e
};

Texture2D<float2> Source : register(t0);

struct VSOut {
	float4 pos : SV_Position;
};

VSOut VertexShaderMain(uint id : SV_VertexID)
{
	const int level = Step + 1;
	const float2 size = float2(max(VertexCount >> level, 1), max(VertexCount >> level, 1));
	const float2 lo = floor(float2(Rect.xy) / float(1 << level));
	const float2 hi = ceil(float2(Rect.zw) / float(1 << level));
	const float2 texel = lerp(lo, hi, float2(id & 1, id >> 1));
	VSOut o;
	o.pos = float4(texel / size * float2(2, -2) + float2(-1, 1), 0, 1);
	return o;
}

float3 Decode(float2 e)
{
	const float2 xy = e * 2 - 1;
	return float3(xy, sqrt(saturate(1 - dot(xy, xy))));
}

float2 PixelShaderMain(VSOut i) : SV_Target
{
	uint width, height, levels;
	Source.GetDimensions(SourceMip, width, height, levels);
	const int2 last = int2(width, height) - 1;
	const int2 p = int2(i.pos.xy) * 2;
	float3 sum = 0;
	for (int y = 0; y < 2; ++y)
		for (int x = 0; x < 2; ++x)
			sum += Decode(Source.Load(int3(min(p + int2(x, y), last), SourceMip)));
	return normalize(sum).xy * 0.5 + 0.5;
}

#endif
