// Precise selection: an object drawn with its selection index (1 to 31,
// 0 none) writes the index into the fourth channel of the G-buffer's base
// colour (as "DL_Mesh.fx" does), over 255, so the 8-bit read-back carries
// it as a byte. The position is the
// object's quantised position as the depth-only draw reads it.
#ifdef RENDER_STATE
SLOTS_LAYOUT = DepthOnlyObject;
DEPTH = True;
DEPTH_WRITE = False;
DEPTH_FUNC = GreaterOrEqual;
DATA_FORMAT_RT0 = fmt_srgb8_c4;
WRITE_MASK = 8;
__DEF_VATTR(pos) TYPE = fmt_sint16_c4;
#else

cbuffer ObjectParams : register(b0)
{
	float4 WorldRows[3];
	float4 Quantization;
	float SelectionIndex;
};

cbuffer ViewParams : register(b1)
{
	row_major float4x4 View;
	row_major float4x4 ViewInverse;
	row_major float4x4 ViewProjection;
};

float4 VertexShaderMain(int4 pos : VA0) : SV_Position
{
	const float4 local = float4(float3(pos.xyz) * Quantization.w + Quantization.xyz, 1);
	const float4 world = float4(dot(WorldRows[0], local), dot(WorldRows[1], local), dot(WorldRows[2], local), 1);
	return mul(ViewProjection, world);
}

float4 PixelShaderMain() : SV_Target
{
	return float4(0, 0, 0, SelectionIndex / 255.0);
}

#endif
