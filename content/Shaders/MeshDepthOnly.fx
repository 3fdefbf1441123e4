// Depth of meshes without their surface: the depth pre-pass, shadow maps and
// contours. It reads the quantised position alone, so an uploaded mesh draws
// with stream 0 of its vertex buffer bound and nothing else.
//
// Constants:
// - b0, per draw: the mesh's quantisation (centre in xyz, step in w): a
//   position is pos x step + centre in the mesh's own space; then one record
//   per instance, the one the mesh render operations write for every mesh
//   effect (see InstanceDataStruct), so that the copies of an instanced mesh
//   and the objects of a batched draw each stand at their own place.
// - b2, per view: the view constant block (b1 holds the frame's, as every
//   scene binds them), of which the view-projection and projection matrices
//   are read; matrices are stored row by row and take column vectors.
//
// - t7 of the vertex stage under NUM_BONES: the frame's bone buffer, three
//   rows of the skinning matrix per bone from the record's palette offset
//   (in rows); each vertex blends NUM_BONES influences, as the G-buffer
//   effect does, so that a skinned mesh's depth and shadow follow its pose.
//   An offset below 0 (no bone data this frame) draws the bind pose.
//
// The sun's cascades are the views with an orthographic projection: their
// casters between the sun and the near plane are flattened onto it, so that
// they still cast, instead of being clipped.
#ifdef RENDER_STATE
SLOTS_LAYOUT = DepthOnlyObject;
DEPTH = True;
DEPTH_WRITE = True;
DEPTH_FUNC = GreaterOrEqual;
// The packed position: three signed 16-bit steps and their padding.
__DEF_VATTR(pos) TYPE = fmt_sint16_c4;
#ifdef NUM_BONES
__DEF_VATTR(bw) TYPE = fmt_unorm8_c4;
__DEF_VATTR(bi) TYPE = fmt_uint8_c4;
#endif
#else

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
	(WORDS_BONES + 1 + WORDS_ALPHA + 3) / 4)

// The record of one instance, in the order the mesh render operations write
// it: the G-buffer effect's record with only the members whose defines this
// effect's program keys can select. Most are not read here; they hold their
// place.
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
	int BonePalette; // in rows of the bone buffer; below 0 none
#endif
	float ShadowDepthBias;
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

float4 VertexShaderMain(int4 pos : VA0,
#ifdef NUM_BONES
						float4 boneWeights : VA1, uint4 boneIndices : VA2,
#endif
						uint instance : SV_InstanceID) : SV_Position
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
	float4 position = mul(ViewProjection, world);
	const bool orthographic = all(Projection[3] == float4(0, 0, 0, 1));
	if (orthographic)
		position.z = min(position.z, position.w);
	return position;
}

#endif
