// Procedural meshes that scripts build: vertex colour times the object's
// colour modifier and opacity, optionally modulated by the first bound
// texture. The variant's defines choose depth, culling, topology and blending.
//
// Vertex stream 0, 32 bytes: position (metres), unit normal, colour (RGBA
// bytes), texture coordinates as 16-bit integers.
//
// Constants:
// - b0, per draw: the object parameters (world matrix and its inverse, the
//   world-view-projection matrix, colour modifier and opacity, texel size,
//   object time, mesh flags), then the rule's uniforms.
#ifdef RENDER_STATE
SLOTS_LAYOUT = MiscGraphics;
#ifdef Z_ENABLE
DEPTH = True;
DEPTH_FUNC = GreaterOrEqual;
#else
DEPTH = False;
#endif
#ifdef Z_WRITE
DEPTH_WRITE = True;
#else
DEPTH_WRITE = False;
#endif
CULL = CULL_MODE;
PRIMITIVE_TOPOLOGY = TOPOLOGY_TYPE;
#ifdef BBLEND
BLEND = True;
BLEND_SRC = SrcAlpha;
BLEND_DST = InvSrcAlpha;
#endif
#ifdef BADD
BLEND = True;
BLEND_SRC = SrcAlpha;
BLEND_DST = One;
#endif
__DEF_VATTR(pos) TYPE = fmt_float32_c3;
__DEF_VATTR(normal) TYPE = fmt_float32_c3;
__DEF_VATTR(color) TYPE = fmt_unorm8_c4;
__DEF_VATTR(uv) TYPE = fmt_uint16_c2;
#else

cbuffer ObjectParams : register(b0)
{
	row_major float4x4 World;
	row_major float4x4 WorldInverse;
	row_major float4x4 WorldViewProjection;
	float3 ColorModifier;
	float Opacity;
	float2 InvRenderSize;
	int ObjectTime;
	uint MeshFlags;
};

Texture2D Texture0 : register(t0);
SamplerState LinearSampler : register(s0);

struct VertexOut {
	float4 position : SV_Position;
	float4 color : COLOR0;
	float2 uv : TEXCOORD0;
};

VertexOut VertexShaderMain(float3 pos : VA0, float3 normal : VA1, float4 color : VA2, uint2 uv : VA3)
{
	VertexOut result;
	result.position = mul(WorldViewProjection, float4(pos, 1));
	result.color = float4(color.rgb * ColorModifier, color.a * Opacity);
	result.uv = float2(uv) / 65535.0;
	return result;
}

float4 PixelShaderMain(VertexOut input) : SV_Target0
{
	return input.color;
}

#endif
