// The vertex stage and the surface of the mesh effects (the G-buffer's,
// the forward-lit one and the water's), which read the same vertices and
// the same instance records. An effect includes it at the end of its
// RENDER_STATE block, for the vertex attributes, and again in its code.
//
// Vertices: the quantised position (stream 0, as the depth-only effect
// reads it) and the packed normal, or under TANGENT_SPACE the packed
// tangent frame (tangent with the normal's sign byte, binormal); any map adds
// the first texture coordinates, an AO map of the second channel the second;
// NUM_BONES adds the bone weights and indices.
//
// Constants:
// - b0, per draw: the mesh's quantisation (centre in xyz, step in w), for
//   water, overlay and distortion materials the inverse render size, then
//   one record per instance, laid out as the mesh render operations write it
//   for the variant (see InstanceDataStruct).
// - b2: the view block: the view-projection matrices of this frame and the
//   last, the eye, the render size and the jitter difference the motion
//   vectors cancel.
// - t7 of the vertex stage under NUM_BONES: the frame's bone buffer, three
//   rows of the skinning matrix per bone; the object's bones start at its
//   palette offset (in rows). Each vertex blends NUM_BONES influences. An
//   object without bone data this frame (offset below 0) draws its bind pose.
// Material maps: t0 base colour, t1 RM, t3 AO, t2 normal (the material's
// slot order), sampled with the static linear wrapping sampler.
//
// Surface: without a base-colour map the base colour is the object's colour
// word; with one the map is scaled by the word's channels / 100 (so the
// default modifier 100, 100, 100 leaves it as it is). Roughness and metallic
// come from the RM map (red, green), else 0.6 and 0; the colour modifier's two
// signed extra bytes (the second colour word, 128 neutral) shift them, the
// way a colourisation palette stores its roughness and metallic. A normal map
// holds the tangent-space normal in red and green; without vertex tangents
// the frame comes from the screen derivatives of position and coordinates.
// Back faces turn their normal round unless the material disables two-sided
// normals; a mirrored transform swaps which faces are back faces.
#ifdef RENDER_STATE
__DEF_VATTR(pos) TYPE = fmt_sint16_c4;
#ifdef TANGENT_SPACE
__DEF_VATTR(tangent) TYPE = fmt_unorm8_c4;
__DEF_VATTR(binormal) TYPE = fmt_unorm8_c4;
#else
__DEF_VATTR(normal) TYPE = fmt_unorm8_c4;
#endif
#if defined(BASECOLOR_MAP) || defined(RM_MAP) || defined(NORMAL_MAP) || defined(AO_MAP)
__DEF_VATTR(tc1) TYPE = fmt_sint16_c2;
#endif
// AO_MAP "2": the AO map reads the second coordinates.
#ifdef AO_MAP
#if (AO_MAP + 0) == 2
__DEF_VATTR(tc2) TYPE = fmt_sint16_c2;
#endif
#endif
#ifdef NUM_BONES
__DEF_VATTR(bw) TYPE = fmt_unorm8_c4;
__DEF_VATTR(bi) TYPE = fmt_uint8_c4;
#endif
#else
#ifndef MESH_VERTEX_FXH
#define MESH_VERTEX_FXH

#if defined(BASECOLOR_MAP) || defined(RM_MAP) || defined(NORMAL_MAP) || defined(AO_MAP)
#define MATERIAL_UV 1
#endif
#ifdef AO_MAP
#if (AO_MAP + 0) == 2
#define MATERIAL_UV2 1
#endif
#endif
// Inputs are numbered in the order the attributes are declared above.
#ifdef TANGENT_SPACE
#define MATERIAL_UV_INPUT VA3
#define MATERIAL_UV2_INPUT VA4
#else
#define MATERIAL_UV_INPUT VA2
#define MATERIAL_UV2_INPUT VA3
#endif
// The bone attributes follow the frame vectors and the coordinates.
#if defined(TANGENT_SPACE) && defined(MATERIAL_UV2)
#define BONE_WEIGHTS_INPUT VA5
#define BONE_INDICES_INPUT VA6
#elif (defined(TANGENT_SPACE) && defined(MATERIAL_UV)) || defined(MATERIAL_UV2)
#define BONE_WEIGHTS_INPUT VA4
#define BONE_INDICES_INPUT VA5
#elif defined(TANGENT_SPACE) || defined(MATERIAL_UV)
#define BONE_WEIGHTS_INPUT VA3
#define BONE_INDICES_INPUT VA4
#else
#define BONE_WEIGHTS_INPUT VA2
#define BONE_INDICES_INPUT VA3
#endif

// The record in 16-byte rows as the block packs it. The block declares as
// many records as fit 64 KiB after Quantization: a draw holds no more.
#if defined(MOTION_TRANSFORM)
#define ROWS_MOTION 3
#else
#define ROWS_MOTION 0
#endif
#if defined(COLORIZATION_MAP) || defined(HAIR) || defined(WATER1) || defined(WATER2)
#define ROWS_TINT 1
#else
#define ROWS_TINT 0
#endif
#if defined(ANIMATED_TEXTURE)
#define ROWS_ANIMATED 1
#else
#define ROWS_ANIMATED 0
#endif
#if defined(HAIR)
#define ROWS_HAIR 1
#else
#define ROWS_HAIR 0
#endif
#if defined(DISCARDABLE)
#define ROWS_CLIP 1
#else
#define ROWS_CLIP 0
#endif
#if defined(WATER1) || defined(WATER2)
#define ROWS_WATER 1
#else
#define ROWS_WATER 0
#endif
#if defined(GRASS_WIND) || defined(VEGETATION_WIND)
#define ROWS_WIND 1
#else
#define ROWS_WIND 0
#endif
#if defined(DEPOSITION) || defined(TERRAIN_DEPOSITION)
#define ROWS_DEPOSITION 1
#else
#define ROWS_DEPOSITION 0
#endif
#if defined(STATIC_WARP) || defined(GRASS_WIND) || defined(VEGETATION_WIND)
#define ROWS_EXTENTS 1
#else
#define ROWS_EXTENTS 0
#endif
#if defined(NUM_BONES) && defined(MOTION_VECTORS)
#define WORDS_BONES 2
#elif defined(NUM_BONES)
#define WORDS_BONES 1
#else
#define WORDS_BONES 0
#endif
#if defined(BLEND_MATERIALS)
#define WORDS_BLEND 2
#else
#define WORDS_BLEND 0
#endif
#if defined(ALPHA_TEST)
#define WORDS_ALPHA 1
#else
#define WORDS_ALPHA 0
#endif
#if defined(DEPTH_SOFTNESS)
#define WORDS_SOFTNESS 1
#else
#define WORDS_SOFTNESS 0
#endif
// The construction effect's record ends with the construction value.
#if defined(MESH_CONSTRUCTION_VALUE)
#define WORDS_CONSTRUCTION 1
#else
#define WORDS_CONSTRUCTION 0
#endif
#define RECORD_ROWS (5 + ROWS_MOTION + ROWS_TINT + ROWS_ANIMATED + ROWS_HAIR + ROWS_CLIP + ROWS_WATER + \
	ROWS_WIND + ROWS_DEPOSITION + ROWS_EXTENTS + (WORDS_BONES + 1 + WORDS_BLEND + WORDS_ALPHA + WORDS_SOFTNESS + \
	WORDS_CONSTRUCTION + 3) / 4)

// The record of one instance, in the order the mesh render operations write
// it; the optional members are there exactly when the program key that
// selects the define also makes the writer add them.
struct InstanceDataStruct {
	float4 WorldRows[3];
#ifdef MOTION_TRANSFORM
	float4 MotionRows[3]; // this frame's world position to the last frame's
#endif
	uint4 ColorWords; // colour, extra bytes (128 neutral), neutral word, decal flag
#if defined(COLORIZATION_MAP) || defined(HAIR) || defined(WATER1) || defined(WATER2)
	float4 StateTint;
#endif
#ifdef ANIMATED_TEXTURE
	float4 MaterialColorParams;
#endif
#ifdef HAIR
	float4 ConvertedColorParams;
#endif
#ifdef DISCARDABLE
	float4 ClipPlane; // object space; all zero when there is none
#endif
#if defined(WATER1) || defined(WATER2)
	uint4 FrameAnimation;
#endif
#if defined(GRASS_WIND) || defined(VEGETATION_WIND)
	float4 DeformationPoint;
#endif
	uint Color;
	float PercentParam;
	uint ContourId; // contour outer id, sort priority above bit 8
	uint Flags;     // 1 mirrored, 2 no two-sided normals, 4 terrain-blended normals
#if defined(DEPOSITION) || defined(TERRAIN_DEPOSITION)
	float4 DepositionParams;
#endif
#if defined(STATIC_WARP) || defined(GRASS_WIND) || defined(VEGETATION_WIND)
	float4 DeformationExtents;
#endif
#ifdef NUM_BONES
	int BonePalette; // in rows of the bone buffer; below 0 none
#ifdef MOTION_VECTORS
	int BonePalettePrevious;
#endif
#endif
	float ShadowDepthBias;
#ifdef BLEND_MATERIALS
	float BlendWeight0;
	float BlendWeight1;
#endif
#ifdef ALPHA_TEST
	float AlphaTestRef;
#endif
#ifdef DEPTH_SOFTNESS
	float SpecialValue;
#endif
#ifdef MESH_CONSTRUCTION_VALUE
	float ConstructionValue;
#endif
};

// Water, overlay and distortion materials get the inverse render size after
// the quantisation, to find their pixel's place on the screen.
#if defined(WATER1) || defined(WATER2) || defined(BOVERLAY) || defined(DISTORTION)
#define OBJECT_SCREEN_ROWS 1
#else
#define OBJECT_SCREEN_ROWS 0
#endif

cbuffer ObjectParams : register(b0)
{
	float4 Quantization;
#if OBJECT_SCREEN_ROWS
	float2 InvRenderSize;
#endif
	InstanceDataStruct Instances[(4096 - 1 - OBJECT_SCREEN_ROWS) / RECORD_ROWS];
};

cbuffer ViewParams : register(b2)
{
	row_major float4x4 View;
	row_major float4x4 ViewInverse;
	row_major float4x4 ViewProjection;
	row_major float4x4 Projection;
	row_major float4x4 ViewProjectionInverse;
	row_major float4x4 ViewProjectionMotion; // the last frame's
	float3 EyePosWorld;
	float ViewPad0;
	float3 EyePosWorldMotion;
	float ViewPad1;
	float3 EyeAt;
	float ViewPad2;
	float2 RTSize;
	float2 JitterCancel; // this frame's jitter less the last's, over the render size
};

#ifdef NUM_BONES
Buffer<float4> Bones : register(t7);

// The weighted sum of the vertex's bones' skinning matrices, as three rows.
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

#ifdef BASECOLOR_MAP
Texture2D<float4> BaseColorMap : register(t0);
#endif
#ifdef RM_MAP
Texture2D<float4> RMMap : register(t1);
#endif
#ifdef NORMAL_MAP
Texture2D<float4> NormalMap : register(t2);
#endif
#ifdef AO_MAP
Texture2D<float4> AOMap : register(t3);
#endif
#ifdef MATERIAL_UV
SamplerState MaterialSampler : register(s3);
#endif
// The world position reaches the pixel stage for the effects that light
// there (MESH_WORLD_POSITION) and for the screen-derivative frame of a
// normal map without vertex tangents.
#if defined(MESH_WORLD_POSITION) || (defined(NORMAL_MAP) && !defined(TANGENT_SPACE))
#define VS_WORLD 1
#endif

struct VSOut {
	float4 pos : SV_Position;
	float3 normal : NORMAL;
	nointerpolation uint instance : INSTANCE;
#ifdef MATERIAL_UV
	float2 uv : TEXCOORD0;
#endif
#ifdef MATERIAL_UV2
	float2 uv2 : TEXCOORD1;
#endif
#ifdef TANGENT_SPACE
	float3 tangent : TANGENT;
	float3 binormal : BINORMAL;
#endif
#ifdef VS_WORLD
	float3 world : TEXCOORD2;
#endif
#ifdef MOTION_VECTORS
	float4 clip : TEXCOORD3;
	float4 clipMotion : TEXCOORD4;
#endif
#ifdef DISCARDABLE
	float3 local : TEXCOORD5;
#endif
};

// A packed unit vector's byte as the vertex converter wrote it: b = v * 127 + 127.
float3 UnpackFrameVector(float4 packed)
{
	return (packed.xyz * 255 - 127) / 127;
}

float3 SkinVector(float4 skin[3], float3 v)
{
	return float3(dot(skin[0].xyz, v), dot(skin[1].xyz, v), dot(skin[2].xyz, v));
}

float3 RotateByRows(InstanceDataStruct data, float3 v)
{
	return float3(dot(data.WorldRows[0].xyz, v), dot(data.WorldRows[1].xyz, v), dot(data.WorldRows[2].xyz, v));
}

#ifdef MOTION_VECTORS
// The clip positions of a world position in this frame and in the last one.
void WriteMotionClip(InstanceDataStruct data, float4 world, inout VSOut o)
{
	o.clip = mul(ViewProjection, world);
	float4 previous = world;
#ifdef MOTION_TRANSFORM
	previous.xyz = float3(dot(data.MotionRows[0], world), dot(data.MotionRows[1], world), dot(data.MotionRows[2], world));
#endif
	o.clipMotion = mul(ViewProjectionMotion, previous);
}
#endif

VSOut VertexShaderMain(int4 pos : VA0,
#ifdef TANGENT_SPACE
					   float4 tangent : VA1, float4 binormal : VA2,
#else
					   float4 normal : VA1,
#endif
#ifdef MATERIAL_UV
					   int2 uv : MATERIAL_UV_INPUT,
#endif
#ifdef MATERIAL_UV2
					   int2 uv2 : MATERIAL_UV2_INPUT,
#endif
#ifdef NUM_BONES
					   float4 boneWeights : BONE_WEIGHTS_INPUT, uint4 boneIndices : BONE_INDICES_INPUT,
#endif
					   uint instance : SV_InstanceID)
{
	const InstanceDataStruct data = Instances[instance];
	float4 local = float4(float3(pos.xyz) * Quantization.w + Quantization.xyz, 1);
	// The bind pose's frame vectors are skinned with the position.
	float4 skin[3] = {float4(1, 0, 0, 0), float4(0, 1, 0, 0), float4(0, 0, 1, 0)};
#ifdef NUM_BONES
	if (data.BonePalette >= 0) {
		BlendBoneRows(data.BonePalette, boneWeights, boneIndices, skin);
		local = float4(dot(skin[0], local), dot(skin[1], local), dot(skin[2], local), 1);
	}
#endif
	const float4 world = float4(dot(data.WorldRows[0], local), dot(data.WorldRows[1], local),
								dot(data.WorldRows[2], local), 1);
	VSOut o;
	o.pos = mul(ViewProjection, world);
#ifdef TANGENT_SPACE
	// The normal is tangent x binormal, turned round by a sign byte below 127.
	const float3 t = UnpackFrameVector(tangent), b = UnpackFrameVector(binormal);
	const float3 n = SkinVector(skin, normalize(cross(t, b)) * (tangent.w * 255 < 127 ? -1 : 1));
	o.tangent = RotateByRows(data, SkinVector(skin, t));
	o.binormal = RotateByRows(data, SkinVector(skin, b));
#else
	const float3 n = SkinVector(skin, normal.xyz * 2 - 1);
#endif
#ifdef VS_WORLD
	o.world = world.xyz;
#endif
	o.normal = RotateByRows(data, n);
	o.instance = instance;
#ifdef MATERIAL_UV
	o.uv = float2(uv) / 4000.0;
#endif
#ifdef MATERIAL_UV2
	o.uv2 = float2(uv2) / 4000.0;
#endif
#ifdef MOTION_VECTORS
	WriteMotionClip(data, world, o);
#endif
#ifdef DISCARDABLE
	o.local = local.xyz;
#endif
	return o;
}

float3 SrgbToLinear(float3 c)
{
	return c <= 0.04045 ? c / 12.92 : pow((c + 0.055) / 1.055, 2.4);
}

float3 ColorWordRgb(uint word)
{
	return float3((word >> 16) & 0xFF, (word >> 8) & 0xFF, word & 0xFF);
}

// A signed extra byte of the colour modifier (128 neutral) as a shift of -1 to 1.
float ExtraByteShift(uint word, uint shift)
{
	return (float((word >> shift) & 0xFF) - 128) / 127;
}

#ifdef NORMAL_MAP
// The map's normal in the surface frame: x along the tangent, y along the
// binormal, z out of the surface; blue is rebuilt from red and green.
float3 SampleTangentNormal(float2 uv)
{
	const float2 xy = NormalMap.Sample(MaterialSampler, uv).rg * 2 - 1;
	return float3(xy, sqrt(saturate(1 - dot(xy, xy))));
}

#ifndef TANGENT_SPACE
// The tangent and binormal of the texture coordinates, from the screen
// derivatives of the position and the coordinates, scaled alike.
void DerivativeFrame(float3 world, float2 uv, float3 normal, out float3 tangent, out float3 binormal)
{
	const float3 dpx = ddx(world), dpy = ddy(world);
	const float2 dux = ddx(uv), duy = ddy(uv);
	const float3 perpY = cross(dpy, normal), perpX = cross(normal, dpx);
	tangent = perpY * dux.x + perpX * duy.x;
	binormal = perpY * dux.y + perpX * duy.y;
	// The determinant's sign, which the common scale would lose: it turns
	// with the screen's handedness against the normal.
	const float orientation = dot(dpx, perpY) < 0 ? -1 : 1;
	const float scale = orientation * rsqrt(max(max(dot(tangent, tangent), dot(binormal, binormal)), 1e-20));
	tangent *= scale;
	binormal *= scale;
}
#endif
#endif

// What the pixel stage knows of the surface: the shading and geometric
// normals (unit, facing the viewer's side), the linear base colour, the base
// colour map's alpha (1 without one), roughness, metallic and occlusion.
struct MeshSurface {
	float3 normal;
	float3 geometryNormal;
	float3 baseColor;
	float opacity;
	float roughness;
	float metallic;
	float ao;
};

MeshSurface EvaluateMeshSurface(VSOut i, InstanceDataStruct data, bool front)
{
	MeshSurface s;
#ifdef MATERIAL_UV
	const float2 uv = i.uv;
#endif
	// A mirrored transform turns the winding round.
	const bool backFace = front == ((data.Flags & 1) != 0);
	const bool flip = backFace && (data.Flags & 2) == 0;
	s.geometryNormal = normalize(i.normal);
	if (flip)
		s.geometryNormal = -s.geometryNormal;
	s.normal = s.geometryNormal;
#ifdef NORMAL_MAP
	{
#ifdef TANGENT_SPACE
		// Scaled with the transform; the map's normal takes unit axes.
		const float3 tangent = normalize(i.tangent), binormal = normalize(i.binormal);
#else
		float3 tangent, binormal;
		DerivativeFrame(i.world, uv, s.geometryNormal, tangent, binormal);
#endif
		const float3 m = SampleTangentNormal(uv);
		const float3 mapped = tangent * m.x + binormal * m.y + s.geometryNormal * m.z;
		if (dot(mapped, mapped) > 1e-12)
			s.normal = normalize(mapped);
	}
#endif

	// The colour word is 0xAARRGGBB in display colour; the targets store
	// linear values.
	s.baseColor = SrgbToLinear(ColorWordRgb(data.Color) / 255.0);
	s.opacity = 1;
#ifdef BASECOLOR_MAP
	const float4 texel = BaseColorMap.Sample(MaterialSampler, uv);
#ifdef ALPHA_TEST
	clip(texel.a - data.AlphaTestRef);
#endif
	s.baseColor = saturate(texel.rgb * ColorWordRgb(data.Color) / 100.0);
	s.opacity = texel.a;
#endif

	s.roughness = 0.6;
	s.metallic = 0;
#ifdef RM_MAP
	const float2 rm = RMMap.Sample(MaterialSampler, uv).rg;
	s.roughness = rm.x;
	s.metallic = rm.y;
#endif
	s.roughness = saturate(s.roughness + ExtraByteShift(data.ColorWords.y, 0));
	s.metallic = saturate(s.metallic + ExtraByteShift(data.ColorWords.y, 8));

	s.ao = 1;
#ifdef AO_MAP
#ifdef MATERIAL_UV2
	s.ao = AOMap.Sample(MaterialSampler, i.uv2).r;
#else
	s.ao = AOMap.Sample(MaterialSampler, uv).r;
#endif
#endif
	return s;
}

#endif
#endif
