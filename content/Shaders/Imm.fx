// Immediate geometry: lines, strips and triangles that the CPU builds each
// frame (debug shapes), drawn over the scene colour target and tested
// against the scene depth. A vertex is a position, then with DIFFUSE a
// colour (bytes red, green, blue, alpha), then with TEX0 a texture
// coordinate, packed without gaps.
//
// Constants (b0, both stages): the transform (view-projection times the
// batch's world matrix, stored row by row, taking column vectors), then
// four parameters.
//
// The colour and alpha sources combine the vertex colour (white without
// DIFFUSE) with the texture at t0 (its sample swizzled by SWIZZLE 1-4 to
// r, g, b or a): COLOR_TEX and ALPHA_TEX take the texture alone,
// COLOR_MODULATE and ALPHA_MODULATE the product; COLOR_OUTLINE lights the
// edges of the texture's alpha in the vertex colour; COLOR_DEPTHTEX and
// COLOR_SHADOWTEX show the first channel as grey, scaled by the first
// parameter (1 when 0); COLOR_PACKEDMATERIAL shows the raw channels;
// COLOR_ENCODEDNORMAL decodes an octahedral normal from r and g into
// 0.5 + 0.5 n. PPSPACE takes positions already in clip space (the
// transform's x and y rows; depth 1, the near plane, no perspective). MOTION_VECTORS
// writes zero motion to the second target.
#ifdef RENDER_STATE
SLOTS_LAYOUT = MiscGraphics;
PRIMITIVE_TOPOLOGY = TOPOLOGY_TYPE;
CULL = CULL_MODE;
DATA_FORMAT_RT0 = fmt_float_r11g11b10;
WRITE_MASK = 15;
// The scene depth stays bound: without Z_ENABLE the test always passes.
DEPTH = True;
#if Z_ENABLE
DEPTH_FUNC = GreaterOrEqual;
#else
DEPTH_FUNC = Always;
#endif
#if Z_WRITE
DEPTH_WRITE = True;
#else
DEPTH_WRITE = False;
#endif
#if Z_FIGHTING_BIAS
DEPTH_BIAS_OFFSET = 0.01;
DEPTH_BIAS_SLOPE = 1.0;
#endif
#if ALPHA_BLEND
BLEND = True;
BLEND_SRC = SrcAlpha;
BLEND_DST = InvSrcAlpha;
BLEND_FUNC = Add;
#endif
__DEF_VATTR(pos) TYPE = fmt_float32_c3;
#if DIFFUSE
__DEF_VATTR(color) TYPE = fmt_unorm8_c4;
#endif
#if TEX0
__DEF_VATTR(uv) TYPE = fmt_float32_c2;
#endif
#else

cbuffer ImmConstants : register(b0)
{
	row_major float4x4 Transform;
	float4 Params;
};

Texture2D<float4> Texture : register(t0);
// The standard bilinear clamping sampler.
SamplerState LinearClamp : register(s2);

struct VSIn {
	float3 pos : VA0;
#if DIFFUSE
	float4 color : VA1;
#if TEX0
	float2 uv : VA2;
#endif
#elif TEX0
	float2 uv : VA1;
#endif
};

struct PSIn {
	float4 pos : SV_Position;
	float4 color : COLOR0;
	float2 uv : TEXCOORD0;
};

// Point lists need their size; other topologies ignore it.
struct VSOut {
	float4 pos : SV_Position;
	float4 color : COLOR0;
	float2 uv : TEXCOORD0;
	[[vk::builtin("PointSize")]] float psize : PSIZE;
};

VSOut VertexShaderMain(VSIn i)
{
	VSOut o;
	o.psize = 1;
	const float4 p = mul(Transform, float4(i.pos, 1));
#if PPSPACE
	o.pos = float4(p.xy, 1, 1);
#else
	o.pos = p;
#endif
#if DIFFUSE
	o.color = i.color;
#else
	o.color = float4(1, 1, 1, 1);
#endif
#if TEX0
	o.uv = i.uv;
#else
	o.uv = float2(0, 0);
#endif
	return o;
}

float4 SampleTexture(float2 uv)
{
	const float4 t = Texture.Sample(LinearClamp, uv);
#if SWIZZLE == 1
	return t.rrrr;
#elif SWIZZLE == 2
	return t.gggg;
#elif SWIZZLE == 3
	return t.bbbb;
#elif SWIZZLE == 4
	return t.aaaa;
#else
	return t;
#endif
}

float3 DecodeOctahedral(float2 e)
{
	e = e * 2 - 1;
	float3 n = float3(e.xy, 1 - abs(e.x) - abs(e.y));
	if (n.z < 0)
		n.xy = (1 - abs(n.yx)) * float2(n.x >= 0 ? 1 : -1, n.y >= 0 ? 1 : -1);
	return normalize(n);
}

struct PSOut {
	float4 color : SV_Target0;
#if MOTION_VECTORS
	float2 motion : SV_Target1;
#endif
};

PSOut PixelShaderMain(PSIn i)
{
	const float4 diffuse = i.color;
#if COLOR_TEX || COLOR_MODULATE || COLOR_OUTLINE || COLOR_DEPTHTEX || COLOR_SHADOWTEX || COLOR_PACKEDMATERIAL || \
	COLOR_ENCODEDNORMAL || ALPHA_TEX || ALPHA_MODULATE
	const float4 texel = SampleTexture(i.uv);
#else
	const float4 texel = float4(1, 1, 1, 1);
#endif
	const float scale = Params.x != 0 ? Params.x : 1;

	float3 rgb = diffuse.rgb;
#if COLOR_TEX
	rgb = texel.rgb;
#elif COLOR_MODULATE
	rgb = diffuse.rgb * texel.rgb;
#elif COLOR_OUTLINE
	rgb = diffuse.rgb * saturate(fwidth(texel.a) * 4);
#elif COLOR_DEPTHTEX || COLOR_SHADOWTEX
	rgb = saturate(texel.rrr * scale);
#elif COLOR_PACKEDMATERIAL
	rgb = texel.rgb;
#elif COLOR_ENCODEDNORMAL
	rgb = DecodeOctahedral(texel.rg) * 0.5 + 0.5;
#endif

	float alpha = diffuse.a;
#if ALPHA_TEX
	alpha = texel.a;
#elif ALPHA_MODULATE
	alpha = diffuse.a * texel.a;
#endif

	PSOut o;
	o.color = float4(rgb, alpha);
#if MOTION_VECTORS
	o.motion = float2(0, 0);
#endif
	return o;
}

#endif
