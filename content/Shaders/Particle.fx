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
// normal map; decals read the scene depth at t18 (bound by the post-lighting
// stage, so decals show only in "post_lighting" systems).
//
// A decal box is drawn by its faces that look away from the camera, where
// they lie behind the scene; each pixel takes the scene point behind it into
// the box's frame (width axis, height axis, normal, from the vertex) and is
// kept only inside the box, textured by where it falls in the outline.
#ifdef RENDER_STATE
SLOTS_LAYOUT = ForwardObject;
DATA_FORMAT_RT0 = fmt_float_r11g11b10;
WRITE_MASK = 15;
DEPTH = True;
#ifdef Z_DISABLE
DEPTH_FUNC = Always;
#elif defined(DECAL)
DEPTH_FUNC = LessOrEqual;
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

#ifdef DECAL
Texture2D<float> SceneDepth : register(t18);

float3 UnpackAxis(int3 packed)
{
	return float3(packed + 128) / 127.5 - 1;
}

float4x4 Inverse(float4x4 m)
{
	const float a00 = m[0][0], a01 = m[0][1], a02 = m[0][2], a03 = m[0][3];
	const float a10 = m[1][0], a11 = m[1][1], a12 = m[1][2], a13 = m[1][3];
	const float a20 = m[2][0], a21 = m[2][1], a22 = m[2][2], a23 = m[2][3];
	const float a30 = m[3][0], a31 = m[3][1], a32 = m[3][2], a33 = m[3][3];
	const float b00 = a00 * a11 - a01 * a10, b01 = a00 * a12 - a02 * a10, b02 = a00 * a13 - a03 * a10;
	const float b03 = a01 * a12 - a02 * a11, b04 = a01 * a13 - a03 * a11, b05 = a02 * a13 - a03 * a12;
	const float b06 = a20 * a31 - a21 * a30, b07 = a20 * a32 - a22 * a30, b08 = a20 * a33 - a23 * a30;
	const float b09 = a21 * a32 - a22 * a31, b10 = a21 * a33 - a23 * a31, b11 = a22 * a33 - a23 * a32;
	const float det = b00 * b11 - b01 * b10 + b02 * b09 + b03 * b08 - b04 * b07 + b05 * b06;
	return float4x4(a11 * b11 - a12 * b10 + a13 * b09, a02 * b10 - a01 * b11 - a03 * b09,
					a31 * b05 - a32 * b04 + a33 * b03, a22 * b04 - a21 * b05 - a23 * b03,
					a12 * b08 - a10 * b11 - a13 * b07, a00 * b11 - a02 * b08 + a03 * b07,
					a32 * b02 - a30 * b05 - a33 * b01, a20 * b05 - a22 * b02 + a23 * b01,
					a10 * b10 - a11 * b08 + a13 * b06, a01 * b08 - a00 * b10 - a03 * b06,
					a30 * b04 - a31 * b02 + a33 * b00, a21 * b02 - a20 * b04 - a23 * b00,
					a11 * b07 - a10 * b09 - a12 * b06, a00 * b09 - a01 * b07 + a02 * b06,
					a31 * b01 - a30 * b03 - a32 * b00, a20 * b03 - a21 * b01 + a22 * b00) /
		   det;
}
#endif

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
#ifdef DECAL
	// From the clip position of a scene point to its box coordinates: the
	// outline's s and t and the depth, each -0.5 .. 0.5 inside the box, as
	// xyz / w.
	nointerpolation float4 clipToBox[4] : TEXCOORD2;
	nointerpolation float4 cell : TEXCOORD6; // frame column and row, 1 / frames
#endif
};

VSOut VertexShaderMain(VSIn i)
{
	const float4 local = float4(Centre + float3(i.pos.xyz) * QuantScale, 1);
	VSOut o;
	o.position = float4(dot(ClipRows[0], local), dot(ClipRows[1], local), dot(ClipRows[2], local),
						dot(ClipRows[3], local));
	o.color = float4(i.color.rgb, i.color.a) * ColorModifier;
#ifdef DECAL
	// In the box's own space, that of its corners: the axes run as the
	// outline's (a corner is the centre + width x s - height x t); sizes are
	// fractions of the largest size, which like the depth carries the scale
	// that the world matrix applies.
	const float scale = length(WorldRows[0].xyz);
	const float3 normal = UnpackAxis(i.normal.xyz);
	const float3 across = UnpackAxis(i.tangent.xyz);
	const float2 size = max(abs(float2(i.size)) * (MaxSize / 32767.0 / scale), 1e-6);
	const float3 centre = Centre + float3(i.centre.xyz) * QuantScale;
	const float3 axes[3] = {across / size.x, -cross(across, normal) / size.y, normal * (InvDecalDepth * scale)};
	const float4x4 toLocal = Inverse(float4x4(ClipRows[0], ClipRows[1], ClipRows[2], ClipRows[3]));
	[unroll] for (int k = 0; k < 3; ++k)
		o.clipToBox[k] = axes[k].x * toLocal[0] + axes[k].y * toLocal[1] + axes[k].z * toLocal[2] -
						 dot(axes[k], centre) * toLocal[3];
	o.clipToBox[3] = toLocal[3];
	o.cell = float4(i.frames.xz, 1 / max(float2(i.frames.yw), 1));
	o.uv = 0;
#else
	o.uv = float2(i.uv) * (1.0 / 32767.0);
#endif
	o.bytes = float2(i.normal.w + 128, i.tangent.w + 128) * (1.0 / 255.0);
	return o;
}

float4 PixelShaderMain(VSOut i) : SV_Target0
{
#ifdef DECAL
	const float depth = SceneDepth.Load(int3(int2(i.position.xy), 0));
	const float2 screen = i.position.xy * float2(InvTargetWidth, InvTargetHeight);
	const float4 clip = float4(screen.x * 2 - 1, 1 - screen.y * 2, depth, 1);
	const float3 box = float3(dot(i.clipToBox[0], clip), dot(i.clipToBox[1], clip), dot(i.clipToBox[2], clip)) /
					   dot(i.clipToBox[3], clip);
	if (any(abs(box) > 0.5))
		discard;
	i.uv = (i.cell.xy + box.xy + 0.5) * i.cell.zw;
#endif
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
