// Renders the terrain normal map from the height texture over a rectangle of
// height vertices. A normal is stored as its x and y halves mapped to 0..1
// (z is positive and follows from them); it comes from central differences
// of the heights, one-sided at the terrain's edges.
#ifdef RENDER_STATE
SLOTS_LAYOUT = TerrainProcess;
PRIMITIVE_TOPOLOGY = TriangleStrip;
CULL = None;
DATA_FORMAT_RT0 = fmt_unorm8_c2;
WRITE_MASK = 3;
#else

cbuffer NormalMapConstants : register(b0)
{
	int4 Rect;       // x0, y0, x1, y1 in vertices; the ends exclusive
	int CellUnits;   // world units between two vertices
	int VertexCount; // N: vertices per side, also the target's size
	int HeightUnits; // world units per height value
};

Texture2D<uint> Heights : register(t0);

struct VSOut {
	float4 pos : SV_Position;
};

VSOut VertexShaderMain(uint id : SV_VertexID)
{
	const float2 corner = float2(id & 1, id >> 1);
	const float2 texel = lerp(float2(Rect.xy), float2(Rect.zw), corner);
	VSOut o;
	o.pos = float4(texel / float(VertexCount) * float2(2, -2) + float2(-1, 1), 0, 1);
	return o;
}

float HeightAt(int2 p)
{
	return float(Heights.Load(int3(clamp(p, int2(0, 0), int2(VertexCount - 1, VertexCount - 1)), 0)));
}

float2 PixelShaderMain(VSOut i) : SV_Target
{
	const int2 p = int2(i.pos.xy);
	const int2 lo = max(p - 1, int2(0, 0)), hi = min(p + 1, int2(VertexCount - 1, VertexCount - 1));
	const float2 span = float2(max(hi - lo, int2(1, 1))) * float(CellUnits);
	const float dx = (HeightAt(int2(hi.x, p.y)) - HeightAt(int2(lo.x, p.y))) * float(HeightUnits) / span.x;
	const float dy = (HeightAt(int2(p.x, hi.y)) - HeightAt(int2(p.x, lo.y))) * float(HeightUnits) / span.y;
	const float3 n = normalize(float3(-dx, -dy, 1));
	return n.xy * 0.5 + 0.5;
}

#endif
