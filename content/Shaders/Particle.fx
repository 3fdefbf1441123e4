// Particles: camera-facing and oriented quads (24-byte vertices) or decal
// boxes (36-byte vertices, DECAL), drawn from the shared particle vertex
// buffers with the shared quad index buffer, after the opaque scene.
//
// A vertex position is a 16-bit fraction of the op's box: the position is
// Centre + q x QuantScale (the half extent / 32767). Normals and tangents
// are 8-bit, their fourth byte the alpha-test value (normal) or the emissive
// value (tangent), each stored - 128. Texture coordinates are x 32767.
//
// Per-draw constants (b0), in the order the render op writes them: the
// world matrix's three rows, the clip matrix (VP x W), the object's colour
// modifier, the quantisation scale and self-illumination, the box centre and
// alpha test; then the parts each option adds (see ObjectParams).
//
// Textures: t0 the particle texture (one channel with ALPHA_TEX), t2 the
// normal map.
#ifdef RENDER_STATE
SLOTS_LAYOUT = ForwardObject;
DATA_FORMAT_RT0 = fmt_float_r11g11b10;
WRITE_MASK = 15;
DEPTH = True;
#ifdef Z_DISABLE
DEPTH_FUNC = Always;
#else
DEPTH_FUNC = GreaterOrEqual;
#endif
DEPTH_WRITE = False;
CULL = None;
PRIMITIVE_TOPOLOGY = TriangleList;
#if defined(BBLEND) || defined(BEXP) || defined(BOVERLAY)
BLEND = True;
BLEND_SRC = SrcAlpha;
BLEND_DST = InvSrcAlpha;
#elif defined(BADD) || defined(BADDLIGHT)
BLEND = True;
BLEND_SRC = SrcAlpha;
BLEND_DST = One;
#elif defined(BPREMUL)
BLEND = True;
BLEND_SRC = One;
BLEND_DST = InvSrcAlpha;
#endif
#ifdef DECAL
__DEF_VATTR(pos) TYPE = fmt_sint16_c4;
__DEF_VATTR(normal) TYPE = fmt_sint8_c4;
__DEF_VATTR(color) TYPE = fmt_unorm8_bgra;
__DEF_VATTR(frames) TYPE = fmt_uint8_c4;
__DEF_VATTR(tangent) TYPE = fmt_sint8_c4;
__DEF_VATTR(size) TYPE = fmt_sint16_c2;
__DEF_VATTR(centre) TYPE = fmt_sint16_c4;
#else
__DEF_VATTR(pos) TYPE = fmt_sint16_c4;
__DEF_VATTR(normal) TYPE = fmt_sint8_c4;
__DEF_VATTR(color) TYPE = fmt_unorm8_bgra;
__DEF_VATTR(uv) TYPE = fmt_uint16_c2;
__DEF_VATTR(tangent) TYPE = fmt_sint8_c4;
#endif
#else

#if defined(SOFT) || defined(DISTORTION) || defined(DECAL) || defined(VOLUME_VISIBLITY)
#define PAR_TARGET_SIZE 1
#endif
#if defined(NORMAL_MAP) && !defined(SHADOW) && !defined(NORMAL_TO_DISTORTION)
#define PAR_LIT 1
#endif

cbuffer ObjectParams : register(b0)
{
	float4 WorldRows[3];
	float4 ClipRows[4];
	float4 ColorModifier;
	float3 QuantScale;
	float SelfIllumination;
	float3 Centre;
	float AlphaTest;
#ifdef PAR_TARGET_SIZE
	float InvTargetWidth;
	float InvTargetHeight;
#ifdef DECAL
	float DecalPixelX;
	float DecalPixelY;
#endif
#endif
#ifdef PAR_LIT
	float Roughness;
	float Metalness;
	int LitWord;
	float MaxSize;
	float DepthOffset;
	float LightSoftness;
#else
	float MaxSize;
	float DepthOffset;
#endif
#if defined(NORMAL_AS_FLOW_MAP)
	float FlowOffset;
	float FlowScale;
#endif
#ifdef SOFT
	float4 FarSoftnessCurve;
	float4 NearSoftnessCurve;
	float4 ViewAngleSoftnessCurve;
	float InvFarSoftness;
	float InvNearSoftness;
#endif
#ifdef VOLUME_VISIBLITY
	int VolumeVisibility;
#endif
#ifdef VIEW_DEPENDENT_OPACITY
	float ViewDependentOpacity;
#endif
#if defined(DISTORTION) || defined(NORMAL_TO_DISTORTION)
	float DistortionScale;
#endif
#ifdef DECAL
	float InvDecalDepth;
#endif
};

#ifdef ALPHA_TEX
Texture2D<float> ParticleTexture : register(t0);
#else
Texture2D<float4> ParticleTexture : register(t0);
#endif
Texture2D<float4> NormalMap : register(t2);
SamplerState LinearSampler : register(s0);

struct VSIn {
	int4 pos : VA0;
	int4 normal : VA1;
	float4 color : VA2;
#ifdef DECAL
	uint4 frames : VA3;
	int4 tangent : VA4;
	int2 size : VA5;
	int4 centre : VA6;
#else
	uint2 uv : VA3;
	int4 tangent : VA4;
#endif
};

struct VSOut {
	float4 position : SV_Position;
	float4 color : COLOR0;
	float2 uv : TEXCOORD0;
	float2 bytes : TEXCOORD1; // alpha test, emissive (0 .. 1)
};

VSOut VertexShaderMain(VSIn i)
{
	const float4 local = float4(Centre + float3(i.pos.xyz) * QuantScale, 1);
	VSOut o;
	o.position = float4(dot(ClipRows[0], local), dot(ClipRows[1], local), dot(ClipRows[2], local),
						dot(ClipRows[3], local));
	o.color = float4(i.color.rgb, i.color.a) * ColorModifier;
#ifdef DECAL
	// A decal box is shaded flat from its frame's cell.
	const float2 cells = max(float2(i.frames.yw), 1);
	o.uv = (float2(i.frames.xz) + 0.5) / cells;
#else
	o.uv = float2(i.uv) * (1.0 / 32767.0);
#endif
	o.bytes = float2(i.normal.w + 128, i.tangent.w + 128) * (1.0 / 255.0);
	return o;
}

float4 PixelShaderMain(VSOut i) : SV_Target0
{
#ifdef ALPHA_TEX
	const float4 texel = float4(1, 1, 1, ParticleTexture.Sample(LinearSampler, i.uv));
#else
	float4 texel = ParticleTexture.Sample(LinearSampler, i.uv);
	// No texture bound reads as zero: draw the vertex colour alone.
	if (all(texel == 0))
		texel = float4(1, 1, 1, 1);
#endif
	float4 color = texel * i.color;
	if (AlphaTest > 0 && color.a < AlphaTest)
		discard;
	color.rgb *= 1 + SelfIllumination + i.bytes.y;
#ifdef BPREMUL
	color.rgb *= color.a;
#endif
	return color;
}

#endif
