// Adds the blurred diffuse light of the scattering materials to the lit
// image.
#ifdef RENDER_STATE
SLOTS_LAYOUT = MiscGraphics;
PRIMITIVE_TOPOLOGY = TriangleList;
CULL = None;
DEPTH = True;
DEPTH_FUNC = Always;
DEPTH_WRITE = False;
DATA_FORMAT_RT0 = fmt_float_r11g11b10;
WRITE_MASK_RT0 = 7;
BLEND_RT0 = True;
BLEND_SRC_RT0 = One;
BLEND_DST_RT0 = One;
#else

Texture2D<float4> Diffuse : register(t0);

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
	return float4(Diffuse.Load(int3(int2(i.pos.xy), 0)).rgb, 0);
}

#endif
