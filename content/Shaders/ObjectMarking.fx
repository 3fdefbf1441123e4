// Marked meshes into the object-marking target that the post-process stage
// "Object Marking" draws into: each pixel of a marked object gets its
// style's highlight, which a later stage lays over the scene (the default
// graph's "Overlay" pass, by the highlight's alpha).
//
// A style (SetObjectMarkingParams) has a colour, an interlaced colour taken
// on every other pixel row, a rim-light colour towards the object's silhouette
// height edges and a scanline colour on a band that sweeps up the object's
// marked height range. All styles blink on one rhythm: on for the on fraction
// of the period, at half strength for the rest.
//
// Vertices: the quantised position (stream 0, as the depth-only effect reads
// it) and, under NUM_BONES, the bone weights and indices.
//
// Constants:
// - b0, per draw: the mesh's quantisation, then one record per instance, as
//   the mesh render operations write it for the variant; the marking word
//   follows the shadow bias (and the blend weights): bits 0-3 the style,
//   4-15 the range's height in units of 1000/63 mm (0: none given), 16-31
//   its base in units of 2 mm.
// - b1: the frame parameters (AnimTime); b2: the view block.
// - b5: the styles: blink period (s), on fraction, scanline speed (ranges
//   per second), scanline half width (fraction of the range), then per style
//   the colour, interlaced, rim-light and scanline colours as ARGB words.
// - t7 of the vertex stage under NUM_BONES: the frame's bone buffer.
#ifdef RENDER_STATE
SLOTS_LAYOUT = ForwardObject;
DATA_FORMAT_RT0 = fmt_unorm8_c4;
WRITE_MASK = 15;
DEPTH = True;
DEPTH_WRITE = True;
DEPTH_FUNC = GreaterOrEqual;
__DEF_VATTR(pos) TYPE = fmt_sint16_c4;
#ifdef NUM_BONES
__DEF_VATTR(bw) TYPE = fmt_unorm8_c4;
__DEF_VATTR(bi) TYPE = fmt_uint8_c4;
#endif
#else

// The frame parameters up to AnimTime (seconds), at the offsets of the
// block every frame-lit shader reads (FrameParams.fxh).
cbuffer FrameParams : register(b1)
{
	float4 FrameParamsHead[33];
	float2 AnimTimeMS;
	float GameTime;
	float AnimTime;
};

// The record in 16-byte rows as the block packs it. The block declares as
// many records as fit 64 KiB after Quantization: a draw holds no more.
#if defined(ANIMATED_TEXTURE)
#define ROWS_ANIMATED 1
#else
#define ROWS_ANIMATED 0
#endif
#if defined(DISCARDABLE)
#define ROWS_CLIP 1
#else
#define ROWS_CLIP 0
#endif
#if defined(GRASS_WIND) || defined(VEGETATION_WIND)
#define ROWS_WIND 1
#else
#define ROWS_WIND 0
#endif
#if defined(STATIC_WARP) || defined(GRASS_WIND) || defined(VEGETATION_WIND)
#define ROWS_EXTENTS 1
#else
#define ROWS_EXTENTS 0
#endif
#if defined(NUM_BONES)
#define WORDS_BONES 1
#else
#define WORDS_BONES 0
#endif
#if defined(ALPHA_TEST)
#define WORDS_ALPHA 1
#else
#define WORDS_ALPHA 0
#endif
#define RECORD_ROWS (5 + ROWS_ANIMATED + ROWS_CLIP + ROWS_WIND + ROWS_EXTENTS + \
	(WORDS_BONES + 2 + WORDS_ALPHA + 3) / 4)

// The record of one instance, as the mesh render operations write it for
// the defines this effect can get.
struct InstanceDataStruct {
	float4 WorldRows[3];
	uint4 ColorWords;
#ifdef ANIMATED_TEXTURE
	float4 MaterialColorParams;
#endif
#ifdef DISCARDABLE
	float4 ClipPlane;
#endif
#if defined(GRASS_WIND) || defined(VEGETATION_WIND)
	float4 DeformationPoint;
#endif
	uint Color;
	float PercentParam;
	uint ContourId;
	uint Flags;
#if defined(STATIC_WARP) || defined(GRASS_WIND) || defined(VEGETATION_WIND)
	float4 DeformationExtents;
#endif
#ifdef NUM_BONES
	int BonePalette;
#endif
	float ShadowDepthBias;
	uint MarkingWord;
#ifdef ALPHA_TEST
	float AlphaTestRef;
#endif
};

cbuffer ObjectParams : register(b0)
{
	float4 Quantization;
	InstanceDataStruct Instances[(4096 - 1) / RECORD_ROWS];
};

cbuffer ViewParams : register(b2)
{
	row_major float4x4 View;
	row_major float4x4 ViewInverse;
	row_major float4x4 ViewProjection;
	row_major float4x4 Projection;
};

cbuffer MarkingParams : register(b5)
{
	float BlinkPeriod;
	float OnFraction;
	float ScanlineSpeed;
	float ScanlineWidth;
	uint4 Styles[16];
};

#ifdef NUM_BONES
Buffer<float4> Bones : register(t7);

void BlendBoneRows(int palette, float4 weights, uint4 indices, out float4 rows[3])
{
	rows[0] = 0;
	rows[1] = 0;
	rows[2] = 0;
	[unroll] for (int i = 0; i < NUM_BONES; ++i) {
		const float w = NUM_BONES == 1 ? 1.0 : weights[i];
		const int at = palette + int(indices[i]) * 3;
		rows[0] += w * Bones[at];
		rows[1] += w * Bones[at + 1];
		rows[2] += w * Bones[at + 2];
	}
}
#endif

struct VSOut {
	float4 pos : SV_Position;
	float height : TEXCOORD0; // world z, metres
	nointerpolation uint marking : MARKING;
};

VSOut VertexShaderMain(int4 pos : VA0,
#ifdef NUM_BONES
					   float4 boneWeights : VA1, uint4 boneIndices : VA2,
#endif
					   uint instance : SV_InstanceID)
{
	const InstanceDataStruct data = Instances[instance];
	float4 local = float4(float3(pos.xyz) * Quantization.w + Quantization.xyz, 1);
#ifdef NUM_BONES
	if (data.BonePalette >= 0) {
		float4 skin[3];
		BlendBoneRows(data.BonePalette, boneWeights, boneIndices, skin);
		local = float4(dot(skin[0], local), dot(skin[1], local), dot(skin[2], local), 1);
	}
#endif
	const float4 world = float4(dot(data.WorldRows[0], local), dot(data.WorldRows[1], local),
								dot(data.WorldRows[2], local), 1);
	VSOut o;
	o.pos = mul(ViewProjection, world);
	o.height = world.z;
	o.marking = data.MarkingWord;
	return o;
}

float4 UnpackARGB(uint word)
{
	return float4((word >> 16) & 0xFF, (word >> 8) & 0xFF, word & 0xFF, word >> 24) / 255.0;
}

float4 PixelShaderMain(VSOut input) : SV_Target0
{
	const uint4 style = Styles[input.marking & 15];
	const float base = float(input.marking >> 16) * 0.002;
	const float range = float((input.marking >> 4) & 0xFFF) * (1.0 / 63.0);
	const float t = range > 0 ? saturate((input.height - base) / range) : 0;

	float4 color = (uint(input.pos.y) & 1) != 0 ? UnpackARGB(style.y) : UnpackARGB(style.x);
	// Towards the bottom and top of the range the rim light takes over.
	const float4 rim = UnpackARGB(style.z);
	color = lerp(color, rim, rim.a * pow(abs(t * 2 - 1), 4));
	const float sweep = frac(AnimTime * ScanlineSpeed);
	const float4 scanline = UnpackARGB(style.w);
	if (ScanlineWidth > 0 && abs(t - sweep) < ScanlineWidth)
		color = lerp(color, scanline, scanline.a);
	// A period of 0 (or none given) never blinks.
	const bool blinking = BlinkPeriod > 0 && BlinkPeriod < 1e30;
	if (blinking && frac(AnimTime / BlinkPeriod) >= OnFraction)
		color.a *= 0.5;
	return color;
}

#endif
