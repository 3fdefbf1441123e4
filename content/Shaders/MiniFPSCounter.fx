// The frame-rate overlay's digits: rectangles of a seven-segment glyph,
// vertices in pixels (two 16-bit integers), placed by the transform (rows,
// column vectors) and filled with one colour.
#ifdef RENDER_STATE
SLOTS_LAYOUT = MiscGraphics;
PRIMITIVE_TOPOLOGY = TriangleList;
CULL = None;
DATA_FORMAT_RT0 = fmt_srgb8_bgra;
WRITE_MASK = 15;
__DEF_VATTR(pos) TYPE = fmt_sint16_c2;
#else

cbuffer OverlayConstants : register(b0)
{
	row_major float4x4 Transform;
	float4 Colour;
};

float4 VertexShaderMain(int2 pos : VA0) : SV_Position
{
	return mul(Transform, float4(float2(pos), 0, 1));
}

float4 PixelShaderMain() : SV_Target
{
	return Colour;
}

#endif
