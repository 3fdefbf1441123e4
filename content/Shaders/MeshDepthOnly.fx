// Depth of meshes without their surface: the depth pre-pass, shadow maps and
// contours. It reads the quantised position alone, so an uploaded mesh draws
// with stream 0 of its vertex buffer bound and nothing else.
//
// Constants:
// - b0, per draw: the object's 3 x 4 world transform as three rows, then the
//   mesh's quantisation (centre in xyz, step in w): a position is
//   pos x step + centre in the mesh's own space.
// - b2, per view: the view constant block (b1 holds the frame's, as every
//   scene binds them), of which the view-projection and projection matrices
//   are read; matrices are stored row by row and take column vectors.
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
#else

cbuffer ObjectParams : register(b0)
{
	float4 WorldRows[3];
	float4 Quantization;
};

cbuffer ViewParams : register(b2)
{
	row_major float4x4 View;
	row_major float4x4 ViewInverse;
	row_major float4x4 ViewProjection;
	row_major float4x4 Projection;
};

float4 VertexShaderMain(int4 pos : VA0) : SV_Position
{
	const float4 local = float4(float3(pos.xyz) * Quantization.w + Quantization.xyz, 1);
	const float4 world = float4(dot(WorldRows[0], local), dot(WorldRows[1], local), dot(WorldRows[2], local), 1);
	float4 position = mul(ViewProjection, world);
	const bool orthographic = all(Projection[3] == float4(0, 0, 0, 1));
	if (orthographic)
		position.z = min(position.z, position.w);
	return position;
}

#endif
