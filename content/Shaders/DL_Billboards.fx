// Billboards: distant objects drawn as upright quads that turn about z to
// face the view, textured from their entity's atlas of pre-rendered views.
// PASS_DEFER writes the G-buffer; PASS_SHADOW only depth (alpha-tested).
//
// Vertices (stream 0): corner x, y in -1..1 and its atlas u, v; five of them,
// the fifth the centre that the BLEND_DIRECTIONS fan draws around.
// Instances (stream 1): the 16-byte record, read as four words:
//   x: i16 x, i16 y in the patch, 1/q metres from its origin
//   y: i16 height of the box centre in centimetres, u8 radius in decimetres
//   z: u16 1497, i8 half extent in x, i8 in y, decimetres
//   w: u8 array slice, u8 complement of the angle in 1/255 turns, u16 RGB565
//      colour modifier
//
// Constants:
// - b0, per draw: the patch origin x, y in metres, 0, metres per step; then
//   the distance within which directions blend, less the patch edge.
// - b2: the scene's view block (matrices stored row by row).
// - t0 of the vertex stage: the border array, one texel per atlas cell; its
//   width is the atlas grid's. Each texel's four bytes narrow the quad from
//   the left, right, top and bottom (of 255).
// - t0-t4 of the pixel stage: the atlases (colour, depth, roughness and
//   metallic, specular and occlusion, normal), t5 the frame's dither.
//
// The atlas holds grid x grid views: a column per turn step around the
// object, a row per elevation step from the horizon to straight down.
#ifdef RENDER_STATE
SLOTS_LAYOUT = BillboardObject;
PRIMITIVE_TOPOLOGY = TriangleList;
CULL = None;
DEPTH = True;
DEPTH_WRITE = True;
DEPTH_FUNC = GreaterOrEqual;
#ifdef PASS_DEFER
DATA_FORMAT_RT0 = fmt_unorm8_c4;
DATA_FORMAT_RT1 = fmt_srgb8_c4;
DATA_FORMAT_RT2 = fmt_unorm8_c4;
DATA_FORMAT_RT3 = fmt_unorm8_c2;
WRITE_MASK_RT0 = 15;
WRITE_MASK_RT1 = 15;
WRITE_MASK_RT2 = 15;
WRITE_MASK_RT3 = 15;
#ifdef MOTION_VECTORS
DATA_FORMAT_RT4 = fmt_float16_c2;
WRITE_MASK_RT4 = 15;
#endif
#endif
__DEF_VATTR(corner) TYPE = fmt_float32_c4;
__DEF_VATTR(record) TYPE = fmt_uint32_c4; STREAM = 1; STEP_RATE = 1;
#else

static const float Pi = 3.14159265;

cbuffer ObjectParams : register(b0)
{
	float4 Patch;      // origin x, y (metres), 0, metres per step
	float4 BlendRange; // x: blend distance less the patch edge
};

cbuffer ViewParams : register(b2)
{
	row_major float4x4 View;
	row_major float4x4 ViewInverse;
	row_major float4x4 ViewProjection;
	row_major float4x4 Projection;
};

Texture2DArray<float4> Borders : register(t0);
Texture2DArray<float4> AtlasColor : register(t0);
Texture2DArray<float4> AtlasDepth : register(t1);
Texture2DArray<float4> AtlasRM : register(t2);
Texture2DArray<float4> AtlasSIAO : register(t3);
Texture2DArray<float4> AtlasNormal : register(t4);
SamplerState LinearClamp : register(s4);

struct VSIn {
	float4 corner : VA0;
	uint4 record : VA1;
};

struct VSOut {
	float4 pos : SV_Position;
	float2 uv : TEXCOORD0; // in the cell, 0..1
	nointerpolation float4 cells : TEXCOORD1; // two cells' columns and rows
	nointerpolation float4 look : TEXCOORD2;  // slice, blend weight, grid, unused
	nointerpolation float3 tint : TEXCOORD3;
	float3 right : TEXCOORD4;
};

int SignExtend16(uint v) { return int(v << 16) >> 16; }
int SignExtend8(uint v) { return int(v << 24) >> 24; }

VSOut VertexShaderMain(VSIn i)
{
	const uint4 r = i.record;
	const float3 centre = float3(Patch.xy + float2(SignExtend16(r.x & 0xFFFF), SignExtend16(r.x >> 16)) * Patch.w,
								 float(SignExtend16(r.y & 0xFFFF)) * 0.01);
	const float radius = float((r.y >> 16) & 0xFF) * 0.1;
	const float halfWidth = max(max(abs(float(SignExtend8((r.z >> 16) & 0xFF))),
									abs(float(SignExtend8(r.z >> 24)))) * 0.1, radius * 0.5);
	const uint slice = r.w & 0xFF;
	const float objectAngle = float(255 - ((r.w >> 8) & 0xFF)) / 255.0 * 2.0 * Pi;

	// The view's axes in the world; an orthographic cascade has the same.
	float3 right = float3(View[0].x, View[0].y, 0);
	right = dot(right, right) > 1e-8 ? normalize(right) : float3(1, 0, 0);
	const float3 forward = -float3(View[2].x, View[2].y, View[2].z);

	uint width, height, layers;
	Borders.GetDimensions(width, height, layers);
	const float grid = max(float(width), 1.0);
	const float turn = frac((atan2(-forward.y, -forward.x) - objectAngle) / (2.0 * Pi) + 1.0) * grid;
	const float elevation = saturate(asin(saturate(-forward.z)) / (0.5 * Pi)) * (grid - 1.0);
	const float column = floor(turn);
	const float row = floor(elevation + 0.5);
	const float nextColumn = fmod(column + 1.0, grid);

	float4 border = 0;
	if (width > 0)
		border = Borders.Load(int4(int(column), int(row), int(slice), 0));
	float2 corner = i.corner.xy;
	corner.x = corner.x < 0 ? lerp(-1.0, 1.0, border.x) : (corner.x > 0 ? lerp(1.0, -1.0, border.y) : 0.0);
	corner.y = corner.y > 0 ? lerp(1.0, -1.0, border.z) : (corner.y < 0 ? lerp(-1.0, 1.0, border.w) : 0.0);
	float2 uv = i.corner.zw;
	uv.x = corner.x * 0.5 + 0.5;
	uv.y = 0.5 - corner.y * 0.5;

	const float3 world = centre + right * corner.x * halfWidth + float3(0, 0, corner.y * halfWidth);
	VSOut o;
	o.pos = mul(ViewProjection, float4(world, 1));
	o.uv = uv;
	o.cells = float4(column, row, nextColumn, row);
#ifdef BLEND_DIRECTIONS
	o.look = float4(float(slice), turn - column, grid, 0);
#else
	o.look = float4(float(slice), 0, grid, 0);
#endif
	const uint rgb = r.w >> 16;
	// The default modifier (100 of 255 in each channel) leaves the atlas as it is.
	o.tint = float3(float(rgb >> 11) / 31.0, float((rgb >> 5) & 0x3F) / 63.0, float(rgb & 0x1F) / 31.0) * 2.55;
	o.right = right;
	return o;
}

float3 AtlasUV(float2 cell, float2 uv, float grid, float slice)
{
	return float3((cell + saturate(uv)) / grid, slice);
}

float4 SampleBlended(Texture2DArray<float4> atlas, VSOut i)
{
	const float4 a = atlas.Sample(LinearClamp, AtlasUV(i.cells.xy, i.uv, i.look.z, i.look.x));
#ifdef BLEND_DIRECTIONS
	const float4 b = atlas.Sample(LinearClamp, AtlasUV(i.cells.zw, i.uv, i.look.z, i.look.x));
	return lerp(a, b, i.look.y);
#else
	return a;
#endif
}

#ifdef PASS_SHADOW

void PixelShaderMain(VSOut i)
{
	clip(SampleBlended(AtlasColor, i).a - 0.5);
}

#else

struct GBufferOut {
	float4 normal : SV_Target0;
	float4 baseColor : SV_Target1;
	float4 rm : SV_Target2;
	float2 geometryNormal : SV_Target3;
#ifdef MOTION_VECTORS
	float2 motion : SV_Target4;
#endif
};

float2 EncodeOctahedral(float3 n)
{
	n /= abs(n.x) + abs(n.y) + abs(n.z);
	float2 e = n.xy;
	if (n.z < 0)
		e = (1.0 - abs(n.yx)) * float2(n.x >= 0 ? 1.0 : -1.0, n.y >= 0 ? 1.0 : -1.0);
	return e * 0.5 + 0.5;
}

GBufferOut PixelShaderMain(VSOut i)
{
	const float4 color = SampleBlended(AtlasColor, i);
	clip(color.a - 0.5);
	const float2 rm = SampleBlended(AtlasRM, i).xy;
	const float2 siao = SampleBlended(AtlasSIAO, i).xy;
	const float2 packedNormal = SampleBlended(AtlasNormal, i).xy * 2.0 - 1.0;
	// The atlas normal is in the view's plane: x along the quad, y up, z
	// towards the viewer.
	const float3 right = normalize(i.right);
	const float3 toward = float3(-right.y, right.x, 0);
	const float nz = sqrt(saturate(1.0 - dot(packedNormal, packedNormal)));
	const float3 normal = normalize(right * packedNormal.x + float3(0, 0, 1) * packedNormal.y - toward * nz);

	GBufferOut o;
	float3 baseColor = saturate(color.rgb * i.tint);
#ifdef SNOW
	baseColor = lerp(baseColor, float3(0.9, 0.9, 0.95), saturate(normal.z));
#endif
#ifdef DEBUG_BILLBOARDS
	baseColor = float3(1, 0, 1);
#endif
	o.normal = float4(normal * 0.5 + 0.5, siao.y);
	o.baseColor = float4(baseColor, 0);
	o.rm = float4(rm.x, rm.y, 0, 0);
	o.geometryNormal = EncodeOctahedral(normal);
#ifdef MOTION_VECTORS
	// Billboards stand still.
	o.motion = 0;
#endif
	return o;
}

#endif

#endif
