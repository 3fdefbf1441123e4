// A post-process pass that grades input 0 through the 3D table of input 1,
// taking each colour as the table's coordinate (linear signal): texel centres
// hold coordinates 0 and 1 at the table's ends.
#ifdef RENDER_STATE
SLOTS_LAYOUT = PostProcess;
PRIMITIVE_TOPOLOGY = TriangleList;
CULL = None;
DATA_FORMAT_RT0 = fmt_float32_c4;
WRITE_MASK = 15;
#else

Texture2D<float4> Input0 : register(t0);
Texture3D<float4> GradingLUT : register(t1);
// The standard bilinear clamping sampler.
SamplerState LinearClamp : register(s2);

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
	const float4 c = Input0.Load(int3(i.pos.xy, 0));
	uint3 size;
	GradingLUT.GetDimensions(size.x, size.y, size.z);
	const float3 at = (saturate(c.rgb) * float3(size - 1) + 0.5) / float3(size);
	return float4(GradingLUT.SampleLevel(LinearClamp, at, 0).rgb, c.a);
}

#endif
