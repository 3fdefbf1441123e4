// Water surfaces (the water materials, WATER1 and WATER2), drawn back to
// front in the forward queue over the lit scene. The vertex stage, the
// constants and the surface are the G-buffer effect's (MeshVertex.fxh).
//
// The pixel looks through the surface at the scene depth behind it: the
// water between the two absorbs the view, from clear at the shore to the
// water's colour where it is deep; the sky (nothing behind) is seen through
// deep water. The colour is a dark blue-green, or the base colour map, tinted
// by the object's colour modifier (100 neutral) and the scene's "WaterColor"
// (white neutral); the scene's "AbsorptionCoef" (per metre once the frame
// has scaled it) and "MinimumDepth" (metres added to every depth) shape the
// fade where they are set. The surface normal moves with three waves along the
// game time (still while the game is paused). The water reflects the sky by
// Fresnel's law (the sky's lookup where the sky bound it, else the sky
// gradient) and the sun as a sharp highlight; screen-space reflections are
// not available to the forward pass.
//
// Constants besides the mesh's: b1 the frame parameters. Textures besides the
// material's: t18 the scene depth and t27 the sky's lookup (forward table).
#ifdef RENDER_STATE
SLOTS_LAYOUT = ForwardObject;
// The scene colour; the forward pass also binds three G-buffer targets,
// which the water leaves as they are.
DATA_FORMAT_RT0 = fmt_float_r11g11b10;
WRITE_MASK_RT0 = 15;
DATA_FORMAT_RT1 = fmt_unorm8_c4;
DATA_FORMAT_RT2 = fmt_srgb8_c4;
DATA_FORMAT_RT3 = fmt_unorm8_c4;
WRITE_MASK_RT1 = 0;
WRITE_MASK_RT2 = 0;
WRITE_MASK_RT3 = 0;
DEPTH = True;
DEPTH_FUNC = GreaterOrEqual;
DEPTH_WRITE = False;
CULL = None;
// The colour comes weighed by its opacity: the reflection is added whole.
BLEND = True;
BLEND_SRC = One;
BLEND_DST = InvSrcAlpha;
#include "MeshVertex.fxh"
#else

#define MESH_WORLD_POSITION 1
#include "MeshVertex.fxh"
#include "FrameParams.fxh"
#include "SurfaceLighting.fxh"

Texture2D<float> SceneDepth : register(t18);
Texture2DArray<float4> SkyLookup : register(t27);
SamplerState LinearClamp : register(s2);

// Linear water colour without a map, and its absorption per metre without
// the scene's.
static const float3 kWaterColor = float3(0.012, 0.045, 0.055);
static const float kAbsorption = 1.4;

// The slope (dh/dx, dh/dy) of a wave along `direction` (unit) of the
// wavelength (m), speed (m/s) and steepness at the point, at time t (s).
float2 WaveSlope(float2 p, float2 direction, float wavelength, float speed, float steepness, float t)
{
	const float k = 6.2831853 / wavelength;
	return direction * steepness * cos(k * (dot(direction, p) - speed * t));
}

float3 WaterNormal(float3 geometryNormal, float2 p, float t)
{
	float2 slope = WaveSlope(p, float2(0.96, 0.28), 3.1, 1.1, 0.05, t);
	slope += WaveSlope(p, float2(-0.42, 0.91), 1.7, 0.8, 0.04, t);
	slope += WaveSlope(p, float2(0.66, -0.75), 0.9, 0.6, 0.03, t);
	return normalize(geometryNormal + float3(-slope, 0));
}

// The sky seen along a direction: the lookup's radiance by the zenith
// cosine where the sky bound it, else a gradient by the sun's height.
float3 SkyReflection(float3 direction)
{
	const float4 radiance =
		SkyLookup.SampleLevel(LinearClamp, float3(0.5, (1 - clamp(direction.z, -1, 1)) * 0.5, 0), 0);
	if (radiance.a > 0)
		return radiance.rgb;
	const float daylight = saturate(SunToward().z * 4 + 0.2);
	return lerp(float3(0.62, 0.70, 0.80), float3(0.18, 0.32, 0.62), sqrt(saturate(direction.z))) * daylight;
}

float4 PixelShaderMain(VSOut i, bool front : SV_IsFrontFace) : SV_Target0
{
	const InstanceDataStruct data = Instances[i.instance];
	const MeshSurface s = EvaluateMeshSurface(i, data, front);

	// The scene point behind the surface (reversed depth: 0 is the sky).
	const float depth = SceneDepth.Load(int3(int2(i.pos.xy), 0));
	const float2 uv = i.pos.xy * InvRenderSize;
	const float4 behind = mul(ViewProjectionInverse, float4(uv.x * 2 - 1, 1 - uv.y * 2, depth, 1));
	const float thickness = depth > 0 ? distance(behind.xyz / behind.w, i.world) : 1e4;
	const float absorption = TerrainWaterAbsorptionCoef > 0 ? TerrainWaterAbsorptionCoef : kAbsorption;
	const float body = 1 - exp(-absorption * (max(thickness, 0) + TerrainWaterMinimumDepth));

	const float3 sceneTint = any(TerrainWaterColor > 0) ? TerrainWaterColor : float3(1, 1, 1);
#ifdef BASECOLOR_MAP
	const float3 color = s.baseColor * sceneTint;
#else
	const float3 color = kWaterColor * ColorWordRgb(data.Color) / 100.0 * sceneTint;
#endif

	const float3 normal = WaterNormal(s.geometryNormal, i.world.xy, GameTime);
	const float3 toEye = normalize(EyePosWorld - i.world);
	const float3 sun = SunToward();
	const float3 sunLight = SunDiffuseColor * SunIntensity * saturate(dot(s.geometryNormal, sun));
	const float3 lit = color * (sunLight + Irradiance(s.geometryNormal));
	const float fresnel = 0.02 + 0.98 * pow(1 - saturate(dot(normal, toEye)), 5);
	const float3 reflection = SkyReflection(reflect(-toEye, normal));
	const float3 highlight = SpecularDistribution(normal, normalize(sun + toEye), 0.12) * 0.25 * fresnel * sunLight;

	const float seen = body * (1 - fresnel);
	return float4(lit * seen + reflection * fresnel + highlight, seen + fresnel);
}

#endif
