// A separable box blur of one splat target along HORIZONTAL or VERTICAL:
// each texel averages its neighbours within the radius of the constants.
#ifdef RENDER_STATE
SLOTS_LAYOUT = TerrainProcess;
PRIMITIVE_TOPOLOGY = TriangleStrip;
CULL = None;
DATA_FORMAT_RT0 = fmt_unorm8_c4;
WRITE_MASK = 15;
#else

cbuffer BlurConstants : register(b0)
{
	int4 BlurRect;  // texels
	int2 TargetSize; // texels
	int Radius;
};

Texture2D<float4> Source : register(t5);

struct VSOut {
	float4 pos : SV_Position;
};

VSOut VertexShaderMain(uint id : SV_VertexID)
{
	const float2 corner = float2(id & 1, id >> 1);
	const float2 texel = lerp(float2(BlurRect.xy), float2(BlurRect.zw), corner);
	VSOut o;
	o.pos = float4(texel / float2(max(TargetSize, int2(1, 1))) * float2(2, -2) + float2(-1, 1), 0, 1);
	return o;
}

float4 PixelShaderMain(VSOut i) : SV_Target
{
	uint width, height;
	Source.GetDimensions(width, height);
#ifdef HORIZONTAL
	const int2 axis = int2(1, 0);
#else
	const int2 axis = int2(0, 1);
#endif
	const int2 at = int2(i.pos.xy);
	float4 sum = 0;
	for (int k = -Radius; k <= Radius; ++k)
		sum += Source.Load(int3(clamp(at + axis * k, int2(0, 0), int2(width, height) - 1), 0));
	return sum / float(2 * Radius + 1);
}

#endif
