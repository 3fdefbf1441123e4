// The frame-rate overlay's bar: the unit square (a strip of four vertices)
// stretched by the transform; the part left of Fraction is the CPU's share
// of the frame time, drawn orange, the rest the GPU's, drawn blue.
#ifdef RENDER_STATE
SLOTS_LAYOUT = MiscGraphics;
PRIMITIVE_TOPOLOGY = TriangleStrip;
CULL = None;
DATA_FORMAT_RT0 = fmt_srgb8_bgra;
WRITE_MASK = 15;
__DEF_VATTR(pos) TYPE = fmt_sint16_c2;
#else

cbuffer BarConstants : register(b0)
{
	row_major float4x4 Transform;
	float Fraction;
	float One;
};

struct VSOut {
	float4 pos : SV_Position;
	float u : TEXCOORD0;
};

VSOut VertexShaderMain(int2 pos : VA0)
{
	VSOut o;
	o.pos = mul(Transform, float4(float2(pos), 0, One));
	o.u = float(pos.x);
	return o;
}

float4 PixelShaderMain(VSOut i) : SV_Target
{
	return i.u < Fraction ? float4(1.0, 0.35, 0.0, 0) : float4(0.1, 0.3, 1.0, 0);
}

#endif
