// A G-buffer without meshes for the light tests: every pixel's ray meets
// the ground (z = 0, grey, rough) or a wall across the view (y = 8, pale,
// smoother); the pass writes the four G-buffer targets and the depth.
#ifdef RENDER_STATE
SLOTS_LAYOUT = MiscGraphics;
PRIMITIVE_TOPOLOGY = TriangleList;
CULL = None;
DEPTH = True;
DEPTH_FUNC = Always;
DEPTH_WRITE = True;
DATA_FORMAT_RT0 = fmt_unorm8_c4;
DATA_FORMAT_RT1 = fmt_srgb8_c4;
DATA_FORMAT_RT2 = fmt_unorm8_c4;
DATA_FORMAT_RT3 = fmt_unorm8_c2;
WRITE_MASK_RT0 = 15;
WRITE_MASK_RT1 = 15;
WRITE_MASK_RT2 = 15;
WRITE_MASK_RT3 = 15;
#else

cbuffer ViewParams : register(b2)
{
	row_major float4x4 View;
	row_major float4x4 ViewInverse;
	row_major float4x4 ViewProjection;
	row_major float4x4 Projection;
	row_major float4x4 ViewProjectionInverse;
	row_major float4x4 ViewProjectionMotion;
	float3 EyePosWorld;
};

cbuffer SceneSize : register(b0)
{
	float2 InvSize;
};

struct VSOut {
	float4 pos : SV_Position;
};

VSOut VertexShaderMain(uint id : SV_VertexID)
{
	VSOut o;
	const float2 uv = float2((id << 1) & 2, id & 2);
	o.pos = float4(uv * float2(2, -2) + float2(-1, 1), 0, 1);
	return o;
}

struct PSOut {
	float4 normal : SV_Target0;
	float4 baseColor : SV_Target1;
	float4 rm : SV_Target2;
	float2 geometryNormal : SV_Target3;
	float depth : SV_Depth;
};

float3 Unproject(float2 uv, float depth)
{
	const float4 world = mul(ViewProjectionInverse, float4(uv.x * 2 - 1, 1 - uv.y * 2, depth, 1));
	return world.xyz / world.w;
}

// The octahedral encoding of a unit normal.
float2 EncodeOctahedral(float3 n)
{
	n /= abs(n.x) + abs(n.y) + abs(n.z);
	float2 e = n.xy;
	if (n.z < 0)
		e = (1 - abs(n.yx)) * float2(n.x >= 0 ? 1 : -1, n.y >= 0 ? 1 : -1);
	return e * 0.5 + 0.5;
}

PSOut PixelShaderMain(VSOut i)
{
	const float2 uv = i.pos.xy * InvSize;
	const float3 nearPoint = Unproject(uv, 1);
	const float3 ray = normalize(Unproject(uv, 0.001) - nearPoint);
	float t = 1e9;
	float3 normal = float3(0, 0, 1), color = float3(0.5, 0.5, 0.5);
	float roughness = 0.7;
	if (ray.z < 0)
		t = -nearPoint.z / ray.z;
	if (ray.y > 0) {
		const float wall = (8 - nearPoint.y) / ray.y;
		if (wall < t) {
			t = wall;
			normal = float3(0, -1, 0);
			color = float3(0.8, 0.78, 0.7);
			roughness = 0.4;
		}
	}
	PSOut o;
	const float3 world = nearPoint + ray * t;
	const float4 clip = mul(ViewProjection, float4(world, 1));
	o.depth = t < 1e8 ? saturate(clip.z / clip.w) : 0;
	o.normal = float4(normal * 0.5 + 0.5, 1);
	o.baseColor = float4(color, 0);
	o.rm = float4(roughness, 0, 0, 0);
	o.geometryNormal = EncodeOctahedral(normal);
	return o;
}

#endif
