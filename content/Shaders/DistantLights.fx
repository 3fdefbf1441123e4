// Distant lights: small, far point and spot lights, drawn as one instanced
// screen quad each after the deferred lighting. The vertex stage spans the
// quad over the light's sphere with the camera's right and up axes; the
// pixel stage lights the G-buffer under it and adds to the lit target.
//
// A record is four float4: (position, 1 / radius), (-direction, 0),
// (colour, secondary radius), (cone scale, cone bias, attribute bytes, 0).
#ifdef RENDER_STATE
SLOTS_LAYOUT = MiscGraphics;
PRIMITIVE_TOPOLOGY = TriangleList;
CULL = None;
DEPTH = True;
DEPTH_FUNC = Always;
DEPTH_WRITE = False;
DATA_FORMAT_RT0 = fmt_float_r11g11b10;
WRITE_MASK_RT0 = 7;
BLEND_RT0 = True;
BLEND_SRC_RT0 = One;
BLEND_DST_RT0 = One;
__DEF_VATTR(pos) TYPE = fmt_float32_c3;
#else

cbuffer DistantConstants : register(b0)
{
	float4 CameraRight;
	float4 CameraUp;
	float4 CornerRays[4];
};

#include "FrameParams.fxh"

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

Buffer<float4> DistantRecords : register(t0);
Texture2D<float4> GBufferNormal : register(t1);
Texture2D<float4> GBufferBaseColor : register(t2);
Texture2D<float4> GBufferRM : register(t3);
Texture2D<float> DepthBuffer : register(t4);

struct VSOut {
	float4 pos : SV_Position;
	nointerpolation uint light : LIGHT;
};

VSOut VertexShaderMain(float3 pos : VA0, uint instance : SV_InstanceID)
{
	const float4 record0 = DistantRecords.Load(instance * 4);
	const float radius = 1 / max(record0.w, 1e-6);
	const float3 world = record0.xyz + (CameraRight.xyz * pos.x + CameraUp.xyz * pos.y) * radius;
	VSOut o;
	o.pos = mul(ViewProjection, float4(world, 1));
	o.light = instance;
	return o;
}

float4 PixelShaderMain(VSOut i) : SV_Target
{
	const int2 pixel = int2(i.pos.xy);
	const float depth = DepthBuffer.Load(int3(pixel, 0));
	if (depth == 0)
		discard;
	const float2 uv = i.pos.xy * ClusterViewport;
	const float4 clip = float4(uv.x * 2 - 1, 1 - uv.y * 2, depth, 1);
	const float4 position = mul(ViewProjectionInverse, clip);
	const float3 world = position.xyz / position.w;

	const float4 record0 = DistantRecords.Load(i.light * 4);
	const float4 record1 = DistantRecords.Load(i.light * 4 + 1);
	const float4 record2 = DistantRecords.Load(i.light * 4 + 2);
	const float4 record3 = DistantRecords.Load(i.light * 4 + 3);
	const float3 toLight = record0.xyz - world;
	const float distance = length(toLight);
	const float x = saturate(distance * record0.w);
	float attenuation = (1 - x * x) * (1 - x * x);
	const float3 l = toLight / max(distance, 1e-5);
	// Spot lights carry their cone terms; a point light's are zero.
	if (record3.x != 0 || record3.y != 0) {
		const float cone = saturate(dot(l, record1.xyz) * record3.x + record3.y);
		attenuation *= cone * cone;
	}
	if (attenuation <= 0)
		discard;

	const float3 normal = normalize(GBufferNormal.Load(int3(pixel, 0)).xyz * 2 - 1);
	const float3 baseColor = GBufferBaseColor.Load(int3(pixel, 0)).rgb;
	const float4 rm = GBufferRM.Load(int3(pixel, 0));
	const float roughness = max(rm.r, 0.04);
	const float metallic = rm.g;
	const float3 toEye = normalize(EyePosWorld - world);
	const float nl = saturate(dot(normal, l));
	const float3 radiance = record2.rgb * attenuation * nl;
	const float3 halfway = normalize(l + toEye);
	const float a2 = roughness * roughness * roughness * roughness;
	const float nh = saturate(dot(normal, halfway));
	const float dTerm = a2 / (3.14159265 * pow(nh * nh * (a2 - 1) + 1, 2));
	const float3 f0 = lerp(float3(0.04, 0.04, 0.04), baseColor, metallic);
	const float3 diffuse = baseColor * (1 - metallic) * radiance;
	const float3 specular = f0 * dTerm * 0.25 * radiance;
#if defined(DEBUG_MODE) && defined(LIGHTS_DIFFUSE)
	return float4(diffuse, 1);
#elif defined(DEBUG_MODE) && defined(LIGHTS_SPECULAR)
	return float4(specular, 1);
#elif defined(DEBUG_MODE) && defined(LIGHTS_ATTENUATION)
	return float4(attenuation.xxx, 1);
#elif defined(DEBUG_MODE)
	return float4(0.05, 0.05, 0.05, 1);
#else
	return float4(diffuse + specular, 1);
#endif
}

#endif
