// World-space text labels: a screen-facing quad of the label's coverage
// bitmap, drawn twice from the shared quad index buffer (12 indices, two
// quads of four corners): first the shadow copy, moved by the shadow offset,
// then the text. No vertex buffer: the corners come from the vertex index.
//
// Constants:
// - b0, per draw: the projected anchor (x/w, y/w, z/w, 1), the half size of
//   the label in normalised device units (so that the bitmap keeps its pixel
//   size at scale 100 %), the shadow offset in normalised device units, the
//   shadow and the text colour (opacity applied); with MOTION_VECTORS the
//   previous frame's anchor and half size.
// - t0 of the pixel stage: the 8-bit coverage bitmap.
//
// The label is centred on its anchor; the depth test (Z_ENABLE) compares the
// anchor's depth with the scene's.
#ifdef RENDER_STATE
SLOTS_LAYOUT = ForwardObject;
DATA_FORMAT_RT0 = fmt_float_r11g11b10;
WRITE_MASK = 15;
DEPTH = True;
#ifdef Z_ENABLE
DEPTH_FUNC = GreaterOrEqual;
#else
DEPTH_FUNC = Always;
#endif
DEPTH_WRITE = False;
CULL = CULL_MODE;
PRIMITIVE_TOPOLOGY = TOPOLOGY_TYPE;
BLEND = True;
BLEND_SRC = SrcAlpha;
BLEND_DST = InvSrcAlpha;
#else

cbuffer ObjectParams : register(b0)
{
	float4 Anchor;
	float2 HalfSize;
	float2 ShadowOffset;
	float4 ShadowColor;
	float4 TextColor;
#ifdef MOTION_VECTORS
	float4 PreviousAnchorAndSize;
#endif
};

Texture2D<float> Coverage : register(t0);
SamplerState LinearSampler : register(s0);

struct VertexOut {
	float4 position : SV_Position;
	float4 color : COLOR0;
	float2 uv : TEXCOORD0;
};

VertexOut VertexShaderMain(uint id : SV_VertexID)
{
	const uint corner = id & 3;
	const bool shadow = id < 4;
	const float2 uv = float2(corner & 1, corner >> 1);
	float2 position = Anchor.xy + float2(uv.x * 2 - 1, 1 - uv.y * 2) * HalfSize;
	if (shadow)
		position += ShadowOffset;
	VertexOut result;
	result.position = float4(position, Anchor.z, 1);
	result.color = shadow ? ShadowColor : TextColor;
	result.uv = uv;
	return result;
}

float4 PixelShaderMain(VertexOut input) : SV_Target0
{
	const float coverage = Coverage.Sample(LinearSampler, input.uv);
	return float4(input.color.rgb, input.color.a * coverage);
}

#endif
