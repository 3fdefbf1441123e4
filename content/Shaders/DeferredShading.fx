// The deferred lighting of the main view: one screen quad per pass, read
// against the G-buffer and the depth. PASS_SKY fills the pixels no surface
// wrote (their depth is still the clear value 0); PASS_SHADING lights the
// others with the sun (with its cascade shadows under SHADOW), the ambient
// environment and the three camera lights. DEBUG_MODE with a FORCE_DS_*
// define shows one term instead of the lit colour.
//
// Subsurface scattering (SSS) splits the light of the materials marked for
// it: the shading pass leaves out their diffuse light, and the RENDER_IN_SSS
// pass draws only that diffuse light into the scattering texture, which is
// blurred and added back to the lit image. Debug views keep every term in
// the shading pass and draw nothing for the blur.
//
// G-buffer channels: #GBufferNormal xyz = shading normal * 0.5 + 0.5, w =
// ambient occlusion; #GBufferBaseColor rgb = base colour, a = a byte of
// marks / 255: bits 0-4 the object's precise-selection index, bit 7 set for
// a scattering material (cleared to 0 every frame);
// #GBufferRM r = roughness, g = metallic, b = object mask; and
// #GBufferGeometryNormal = the geometric normal's octahedral encoding.
#ifdef RENDER_STATE
SLOTS_LAYOUT = DeferredShading;
PRIMITIVE_TOPOLOGY = TriangleList;
CULL = None;
// The depth stays bound read-only: the test always passes.
DEPTH = True;
DEPTH_FUNC = Always;
DEPTH_WRITE = False;
DATA_FORMAT_RT0 = fmt_float_r11g11b10;
WRITE_MASK = 15;
__DEF_VATTR(pos) TYPE = fmt_float32_c3;
#else

#ifndef PCF_SIZE
#define PCF_SIZE 2
#endif

Texture2D<float4> ShlickBrdf : register(t0);
Texture2D<float> DepthBuffer : register(t5);
Texture2D<float4> GBufferNormal : register(t7);
Texture2D<float4> GBufferBaseColor : register(t8);
Texture2D<float4> GBufferRM : register(t9);
Texture2D<float2> GBufferGeometryNormal : register(t10);
Texture2DArray<float> SunShadowCascades : register(t11);
Texture2D<float> AmbientObscurance : register(t12);
TextureCube<float4> EnvironmentCube0 : register(t1);
Texture3D<uint2> FroxelGrid : register(t13);
Texture2D<uint> LightIndices : register(t14);
Texture2DArray<float4> SkyLookup : register(t17);

// The standard samplers: point and linear, clamped.
SamplerState PointClamp : register(s0);
SamplerState LinearClamp : register(s2);
SamplerComparisonState ShadowCompare : register(s8);

// The shared constants: the main block, then three-point lighting.
cbuffer DeferredConstants : register(b0)
{
	float4 FrustumRays[4];
	float2 InvRenderSize;
	float2 DeferredPad;
	float4 TplLights[3]; // xyz direction, w the packed colour's bits
	uint TplEnabled;
	uint3 TplPad;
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

#ifdef SHADOW
// The sun's cascades and the cloud shadows (608 bytes).
cbuffer ShadowParams : register(b3)
{
	row_major float4x4 CascadeMatrices[4]; // world to shadow texture
	row_major float4x4 CascadeViews[4];
	float4 CascadeTexelSize;                // world metres per texel
	float4 CascadeFade;                     // blend length at the far end
	float4 CascadeEnd;                      // view distance of the far end
	float ShadowStrength;
	int CascadeCount;
	float2 ShadowPad;
	float CloudsStrength;
	float CloudsCoverageLow;
	float CloudsCoverageHigh;
	float CloudsOscillation;
	float2 CloudsOffset;
	float CloudsInvScale;
	float CloudsPad;
};
Texture2D<float4> CloudsTexture : register(t20);
#endif

// The clustered light records (four float4 each) after the volume count.
cbuffer ClusteredLightData : register(b4)
{
	uint4 ClusteredHeader;
	float4 ClusteredRecords[4092];
};

struct VSOut {
	float4 pos : SV_Position;
};

VSOut VertexShaderMain(float3 pos : VA0)
{
	VSOut o;
	o.pos = float4(pos.xy, 0.5, 1);
	return o;
}

// Bit 7 of the base colour's mark byte: the material scatters.
static const uint kScatteringMark = 0x80;

float3 DecodeOctahedral(float2 e)
{
	e = e * 2 - 1;
	float3 n = float3(e.xy, 1 - abs(e.x) - abs(e.y));
	const float t = saturate(-n.z);
	n.xy += float2(n.x >= 0 ? -t : t, n.y >= 0 ? -t : t);
	return normalize(n);
}

float3 WorldPosition(float2 uv, float depth)
{
	const float4 clip = float4(uv.x * 2 - 1, 1 - uv.y * 2, depth, 1);
	const float4 world = mul(ViewProjectionInverse, clip);
	return world.xyz / world.w;
}

float3 ViewDirection(float2 uv)
{
	const float3 top = lerp(FrustumRays[1].xyz, FrustumRays[3].xyz, uv.x);
	const float3 bottom = lerp(FrustumRays[0].xyz, FrustumRays[2].xyz, uv.x);
	return normalize(lerp(top, bottom, uv.y));
}

// The ambient irradiance of a direction: the exterior set's blended
// irradiance terms (rows 0-8 of "EnvDiffuseSH", each applied to
// x^2 - y^2, z^2, 1, xy, xz, yz, x, y, z of the normal), or while they are
// all zero the environment colour when the scripts set one, or else the
// sky's own light (SkyAmbient, below).
float3 SkyAmbient(float3 n);

float3 Irradiance(float3 n)
{
	const float monomials[9] = {n.x * n.x - n.y * n.y, n.z * n.z, 1, n.x * n.y, n.x * n.z, n.y * n.z, n.x, n.y, n.z};
	float3 sum = 0, weight = 0;
	[unroll] for (int i = 0; i < 9; ++i) {
		sum += EnvDiffuseSH[i].rgb * monomials[i];
		weight += abs(EnvDiffuseSH[i].rgb);
	}
	if (dot(weight, 1) > 0)
		return max(sum, 0);
	const float3 environment = EnvDiffuseColor * EnvDiffuseMultiplier;
	if (dot(environment, 1) > 0)
		return environment * (0.6 + 0.4 * n.z);
	return SkyAmbient(n);
}

float3 UnpackColor(uint packed)
{
	return float3((packed >> 16) & 0xFF, (packed >> 8) & 0xFF, packed & 0xFF) / 255.0 * float(packed >> 24) / 12.0;
}

// The sky: the sky module's lookup (layer 0 the radiance, layer 1 the
// transmittance, by the view's zenith cosine); while it is not bound (it
// reads as zero) a zenith-to-horizon gradient by the sun's height. The sun
// directions of the frame point from the sun toward the ground.
float SkyLookupRow(float zenithCosine)
{
	return (1 - clamp(zenithCosine, -1, 1)) * 0.5;
}

// The sky's radiance at a height (the zenith cosine), the sun's disc left
// out: the lookup, or while it is not bound the gradient.
float3 SkyDome(float zenithCosine)
{
	const float4 radiance = SkyLookup.SampleLevel(LinearClamp, float3(0.5, SkyLookupRow(zenithCosine), 0), 0);
	if (radiance.a > 0)
		return radiance.rgb;
	const float3 sun = normalize(-SkySunDirWorld + float3(0, 0, 1e-4));
	const float daylight = saturate(sun.z * 4 + 0.2);
	const float3 zenith = float3(0.18, 0.32, 0.62) * daylight;
	const float3 horizon = float3(0.62, 0.70, 0.80) * daylight;
	return lerp(horizon, zenith, sqrt(saturate(zenithCosine)));
}

float3 SkyColor(float3 direction)
{
	const float3 sun = normalize(-SkySunDirWorld + float3(0, 0, 1e-4));
	const float cosine = dot(direction, sun);
	float3 color = SkyDome(direction.z);
	// An unbound lookup reads as zero and leaves the gradient.
	const float4 radiance = SkyLookup.SampleLevel(LinearClamp, float3(0.5, SkyLookupRow(direction.z), 0), 0);
	if (radiance.a > 0) {
		const float3 transmittance =
			SkyLookup.SampleLevel(LinearClamp, float3(0.5, SkyLookupRow(direction.z), 1), 0).rgb;
		color += transmittance * SunDiffuseColor * SunIntensity * pow(saturate(cosine), 2000.0) * 50.0;
	} else {
		color += SunDiffuseColor * pow(saturate(cosine), 600.0) * 4.0;
	}
	return color;
}

// Without an environment the sky lights what the sun does not reach: the
// dome's radiance averaged over three heights, times the share of the sky
// a surface of normal n faces (all of it facing up, none facing down).
float3 SkyAmbient(float3 n)
{
	const float3 dome = (SkyDome(0.9) + SkyDome(0.5) + SkyDome(0.1)) / 3;
	return dome * (0.5 + 0.5 * n.z);
}

// A froxel's list: its first entry and the three counts (lights with a
// secondary radius, lights without, cluster volumes).
struct FroxelList {
	uint first;
	uint count;
	uint volumes;
};

FroxelList FroxelAt(float2 pixel, float viewDepth)
{
	// The constants may name a grid size the texture no longer has for the
	// frame in which the grid is remade.
	uint3 texels;
	FroxelGrid.GetDimensions(texels.x, texels.y, texels.z);
	const uint3 size = min(uint3(ClusterSlices), texels);
	FroxelList list;
	list.first = list.count = list.volumes = 0;
	// No grid yet: no lights.
	if (any(size == 0))
		return list;
	const uint column = min(uint(pixel.x * ClusterViewport.x * size.x), size.x - 1);
	const uint row = min(uint(pixel.y * ClusterViewport.y * size.y), size.y - 1);
	const float g = log2(max(viewDepth, 1e-6)) * ClusterParams.x + ClusterParams.y;
	const uint slice = uint(clamp(g, 0, float(size.z - 1)));
	const uint2 cell = FroxelGrid.Load(int4(column, row, slice, 0));
	list.first = cell.x;
	list.count = (cell.y & 0x1FFF) + ((cell.y >> 13) & 0x1FFF) + (cell.y >> 26);
	list.volumes = cell.y >> 26;
	return list;
}

uint FroxelEntry(uint index)
{
	return LightIndices.Load(int3(index & 4095, index >> 12, 0));
}

// A light of a volume group lights only inside the group's first volume.
bool InsideVolume(uint volume, float3 world)
{
	if (volume == 0xFFFF)
		return true;
	const float3 center = ClusteredRecords[volume * 4].xyz;
	const float3 extents = ClusteredRecords[volume * 4 + 2].xyz;
	return all(abs(world - center) <= extents);
}

// Windowed falloff to the light's range, and the cone of spot lights.
float LightAttenuation(float4 record0, float4 record1, float4 record3, uint type, float3 world)
{
	const float3 toLight = record0.xyz - world;
	const float distance = length(toLight);
	const float x = saturate(distance * record0.w);
	float attenuation = (1 - x * x) * (1 - x * x);
	if (type == 1) {
		const float cone = saturate(dot(toLight / max(distance, 1e-5), record1.xyz) * record3.x + record3.y);
		attenuation *= cone * cone;
	}
	return attenuation;
}

#ifdef SHADOW
// The lit fraction of cascade c at the point, or -1 outside the cascade.
float CascadeLit(int c, float3 world)
{
	const float4 shadow = mul(CascadeMatrices[c], float4(world, 1));
	const float3 uvz = shadow.xyz / shadow.w;
	if (any(uvz.xy <= 0) || any(uvz.xy >= 1))
		return -1;
	float width, height, layers;
	SunShadowCascades.GetDimensions(width, height, layers);
	const float2 texel = 1.0 / float2(width, height);
	// A little toward the sun, against the 16-bit steps of the map.
	const float reference = uvz.z + 2.0 / 65535.0;
	float sum = 0;
	// Manual taps over a point comparison, so that depth formats without
	// linear filtering shade the same.
	[unroll] for (int y = 0; y < PCF_SIZE; ++y)
		[unroll] for (int x = 0; x < PCF_SIZE; ++x) {
			const float2 at = uvz.xy + (float2(x, y) - (PCF_SIZE - 1) * 0.5) * texel;
			sum += SunShadowCascades.SampleCmpLevelZero(ShadowCompare, float3(at, c), reference);
		}
	return sum / (PCF_SIZE * PCF_SIZE);
}

// The cloud cover over the point: the cloud texture in the sun's plane,
// drifted by the offset, between the two coverage levels.
float CloudShadow(float3 world)
{
	if (CloudsStrength <= 0)
		return 1;
	const float2 uv = world.xy * 0.001 * CloudsInvScale + CloudsOffset;
	const float density = CloudsTexture.SampleLevel(LinearClamp, frac(uv), 0).r + CloudsOscillation;
	const float cover = smoothstep(CloudsCoverageLow, CloudsCoverageHigh, density);
	return 1 - cover * CloudsStrength;
}
#endif

// The sun's light reaching the point: the cascade whose range holds the
// view distance, blended into the next one (or into full light after the
// last) over its fade length, weakened by the shadow strength.
float SunShadow(float3 world, float3 normal)
{
#ifdef SHADOW
	const float distance = length(world - EyePosWorld);
	const int count = min(CascadeCount, 4);
	float lit = 1;
	for (int c = 0; c < count; ++c) {
		if (distance > CascadeEnd[c])
			continue;
		const float3 at = world + normal * CascadeTexelSize[c] * 1.5;
		float value = CascadeLit(c, at);
		if (value < 0)
			continue;
		const float fadeStart = CascadeEnd[c] - CascadeFade[c];
		if (CascadeFade[c] > 0 && distance > fadeStart) {
			const float t = saturate((distance - fadeStart) / CascadeFade[c]);
			float next = 1;
			if (c + 1 < count) {
				next = CascadeLit(c + 1, world + normal * CascadeTexelSize[c + 1] * 1.5);
				if (next < 0)
					next = value;
			}
			value = lerp(value, next, t);
		}
		lit = value;
		break;
	}
	return lerp(1, lit, saturate(ShadowStrength)) * CloudShadow(world);
#else
	return world.x * 0 + normal.x * 0 + 1;
#endif
}

float4 PixelShaderMain(VSOut i) : SV_Target
{
	const int2 pixel = int2(i.pos.xy);
	const float2 uv = i.pos.xy * InvRenderSize;
	const float depth = DepthBuffer.Load(int3(pixel, 0));

#ifdef PASS_SKY
	if (depth != 0)
		discard;
	return float4(SkyColor(ViewDirection(uv)), 1);
#else
	if (depth == 0)
		discard;
	const float4 baseColorMarks = GBufferBaseColor.Load(int3(pixel, 0));
#ifdef SSS
	const bool scatters = (uint(baseColorMarks.a * 255 + 0.5) & kScatteringMark) != 0;
#ifdef RENDER_IN_SSS
#ifdef DEBUG_MODE
	const bool blurred = false;
#else
	const bool blurred = scatters;
#endif
	if (!blurred)
		discard;
#endif
#endif
	const float4 normalAO = GBufferNormal.Load(int3(pixel, 0));
	const float3 normal = normalize(normalAO.xyz * 2 - 1);
	const float3 baseColor = baseColorMarks.rgb;
	const float4 rm = GBufferRM.Load(int3(pixel, 0));
	const float3 geometryNormal = DecodeOctahedral(GBufferGeometryNormal.Load(int3(pixel, 0)));
	const float roughness = max(rm.r, 0.04);
	const float metallic = rm.g;
	const float3 world = WorldPosition(uv, depth);
	const float3 toEye = normalize(EyePosWorld - world);

	float ao = normalAO.w;
#ifdef SAO
	ao *= AmbientObscurance.Load(int3(pixel, 0));
#endif
	const float shadow = SunShadow(world, geometryNormal);
	const float3 sun = normalize(-SunDirWorld + float3(0, 0, 1e-4));
	const float nl = saturate(dot(normal, sun));
	const float3 diffuseColor = baseColor * (1 - metallic);
	const float3 f0 = lerp(float3(0.04, 0.04, 0.04), baseColor, metallic);
	const float nv = saturate(dot(normal, toEye)) + 1e-4;
	const float2 brdf = ShlickBrdf.SampleLevel(LinearClamp, float2(nv, roughness), 0).rg;
	const float3 halfway = normalize(sun + toEye);
	const float a2 = roughness * roughness * roughness * roughness;
	const float nh = saturate(dot(normal, halfway));
	const float dTerm = a2 / (3.14159265 * pow(nh * nh * (a2 - 1) + 1, 2));
	const float3 sunLight = SunDiffuseColor * SunIntensity * nl * shadow;
	const float3 sunDiffuse = diffuseColor * sunLight;
	const float3 sunSpecular = f0 * dTerm * 0.25 * sunLight;
	const float3 envIrradiance = Irradiance(normal);
	const float3 envDiffuse = diffuseColor * envIrradiance * ao;
	// The blended specular cube of the exterior set; without one the
	// irradiance stands in for it.
	const float3 reflected = reflect(-toEye, normal);
	const float4 cube =
		EnvironmentCube0.SampleLevel(LinearClamp, reflected, roughness * max(EnvMapsMipCount - 1, 0));
	const float3 envRadiance = cube.a > 0 ? cube.rgb * EnvSpecularMultiplier : Irradiance(reflected) * 0.25;
	const float3 envSpecular = (f0 * brdf.x + brdf.y) * envRadiance * ao;

	// The froxel's clustered lights.
	const float viewDepth = mul(View, float4(world, 1)).z;
	const FroxelList froxel = FroxelAt(i.pos.xy, viewDepth);
	float3 clusterDiffuse = 0, clusterSpecular = 0;
	float clusterAttenuation = 0;
	for (uint e = froxel.volumes; e < froxel.count; ++e) {
		const uint index = FroxelEntry(froxel.first + e);
		// The constant block holds 1023 whole records.
		if (index >= 1023)
			continue;
		const float4 record0 = ClusteredRecords[index * 4];
		const float4 record1 = ClusteredRecords[index * 4 + 1];
		const float4 record2 = ClusteredRecords[index * 4 + 2];
		const float4 record3 = ClusteredRecords[index * 4 + 3];
		const uint type = asuint(record3.w) & 7;
		if (type > 1 || !InsideVolume(asuint(record3.z) >> 16, world))
			continue;
		const float attenuation = LightAttenuation(record0, record1, record3, type, world);
		const float3 toLight = normalize(record0.xyz - world + 1e-6);
		const float lightNl = saturate(dot(normal, toLight));
		const float3 radiance = record2.rgb * attenuation * lightNl;
		const float3 lightHalf = normalize(toLight + toEye);
		const float lightNh = saturate(dot(normal, lightHalf));
		const float lightD = a2 / (3.14159265 * pow(lightNh * lightNh * (a2 - 1) + 1, 2));
		clusterDiffuse += diffuseColor * radiance;
		clusterSpecular += f0 * lightD * 0.25 * radiance;
		clusterAttenuation += attenuation;
	}

	float3 lights = clusterDiffuse;
	if (TplEnabled != 0)
		[unroll] for (int l = 0; l < 3; ++l)
			lights += diffuseColor * UnpackColor(asuint(TplLights[l].w)) *
					  saturate(dot(normal, -normalize(TplLights[l].xyz + 1e-6)));

	const float3 diffuse = sunDiffuse + envDiffuse + lights;
	const float3 specular = sunSpecular + envSpecular + clusterSpecular;
#ifdef RENDER_IN_SSS
	return float4(diffuse, 1);
#else
	float3 color = diffuse + specular;
#ifdef SSS
	// The scattering composition adds this diffuse light back, blurred.
	if (scatters)
		color = specular;
#endif

#if defined(FORCE_DS_NORMAL)
	color = normal * 0.5 + 0.5;
#elif defined(FORCE_DS_GEOMETRY_NORMAL)
	color = geometryNormal * 0.5 + 0.5;
#elif defined(FORCE_DS_BASECOLOR)
	color = baseColor;
#elif defined(FORCE_DS_ROUGHNESS)
	color = rm.rrr;
#elif defined(FORCE_DS_METALLIC)
	color = rm.ggg;
#elif defined(FORCE_DS_AO)
	color = ao.xxx;
#elif defined(FORCE_DS_DEPTH)
	color = frac(length(world - EyePosWorld) * 0.01).xxx;
#elif defined(FORCE_DS_OBJ_MASK)
	color = rm.bbb;
#elif defined(FORCE_DS_BRDF)
	color = float3(brdf, 0);
#elif defined(FORCE_DS_ENV_IRRAD)
	color = envIrradiance;
#elif defined(FORCE_DS_ENV_DIFFUSE)
	color = envDiffuse;
#elif defined(FORCE_DS_SUN_DIFFUSE)
	color = sunDiffuse;
#elif defined(FORCE_DS_DIFFUSE)
	color = diffuse;
#elif defined(FORCE_DS_ENV_SPECULAR)
	color = envSpecular;
#elif defined(FORCE_DS_SUN_SPECULAR)
	color = sunSpecular;
#elif defined(FORCE_DS_SPECULAR)
	color = specular;
#elif defined(FORCE_DS_SUN_SHADOW)
	color = (shadow * saturate(dot(geometryNormal, sun) * 1e3)).xxx;
#elif defined(FORCE_DS_LIGHTS)
	color = lights + clusterSpecular;
#elif defined(FORCE_DS_LIGHTS_DIFFUSE)
	color = lights;
#elif defined(FORCE_DS_LIGHTS_SPECULAR)
	color = clusterSpecular;
#elif defined(FORCE_DS_LIGHTS_ATTENUATION)
	color = clusterAttenuation.xxx;
#elif defined(FORCE_DS_LIGHTS_COUNT) || defined(FORCE_DS_LIGHTS_CLUSTER)
	// The froxel's list length: blue for one light through red for eight.
	{
		const float heat = saturate(float(froxel.count) / 8);
		color = froxel.count == 0 ? float3(0, 0, 0) : lerp(float3(0, 0.2, 1), float3(1, 0.1, 0), heat);
#if defined(FORCE_DS_LIGHTS_CLUSTER)
		// The froxel edges, to see the grid.
		const float2 cellSize = 1 / (ClusterViewport * ClusterSlices.xy);
		const float2 inCell = frac(i.pos.xy / cellSize);
		if (any(inCell < 1 / cellSize))
			color = float3(1, 1, 1);
#endif
	}
#elif defined(DEBUG_MODE)
	// Terms whose inputs are not bound (light shadows).
	color = 0;
#endif
	return float4(color, 1);
#endif
#endif
}

#endif
