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
// The layout and targets of the scene pass that draws the variant: the
// G-buffer pass, or the post-lighting passes into the scene colour.
#ifdef PASS_DEFER
SLOTS_LAYOUT = DeferredObject;
DATA_FORMAT_RT0 = fmt_unorm8_c4;
DATA_FORMAT_RT1 = fmt_srgb8_c4;
DATA_FORMAT_RT2 = fmt_unorm8_c4;
DATA_FORMAT_RT3 = fmt_unorm8_c2;
WRITE_MASK_RT0 = 15;
WRITE_MASK_RT1 = 15;
WRITE_MASK_RT2 = 15;
WRITE_MASK_RT3 = 15;
#else
SLOTS_LAYOUT = ForwardObject;
DATA_FORMAT_RT0 = fmt_float_r11g11b10;
WRITE_MASK = 15;
#endif
// The scene depth stays bound: without Z_ENABLE the test always passes.
DEPTH = True;
#ifdef Z_ENABLE
DEPTH_FUNC = GreaterOrEqual;
#else
DEPTH_FUNC = Always;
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

#ifdef PASS_DEFER
struct GBufferOut {
	float4 normal : SV_Target0;
	float4 baseColor : SV_Target1;
	float4 rm : SV_Target2;
	float2 geometryNormal : SV_Target3;
};

// Lines and flat shapes face up: the G-buffer gets the up normal.
GBufferOut PixelShaderMain(VertexOut input)
{
	GBufferOut o;
	o.normal = float4(0.5, 0.5, 1, 1);
	o.baseColor = float4(input.color.rgb, 0);
	o.rm = float4(0.6, 0, 0, 0);
	o.geometryNormal = float2(0.5, 0.5);
	return o;
}
#else
float4 PixelShaderMain(VertexOut input) : SV_Target0
{
	return input.color;
}
#endif

#endif
