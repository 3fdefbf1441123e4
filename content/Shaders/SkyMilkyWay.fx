// The Milky Way over the lit image: the deferred module's unit sphere seen
// from inside, textured with the Milky Way in celestial coordinates
// (longitude along u, from the pole at v = 0) and added where nothing was
// drawn in front of the sky. MARK_CELESTIAL_POLE marks the pole in red.
#ifdef RENDER_STATE
SLOTS_LAYOUT = MiscGraphics;
PRIMITIVE_TOPOLOGY = TriangleList;
CULL = None;
DEPTH = True;
DEPTH_WRITE = False;
DEPTH_FUNC = GreaterOrEqual;
DATA_FORMAT_RT0 = fmt_float_r11g11b10;
WRITE_MASK = 7;
BLEND = True;
BLEND_SRC = One;
BLEND_DST = One;
BLEND_FUNC = Add;
__DEF_VATTR(pos) TYPE = fmt_float32_c3;
#else

#include "FrameParams.fxh"

cbuffer MilkyWayConstants : register(b0)
{
	float Intensity;
	float BlueTint;
	float2 Reserved;
	row_major float4x4 StarViewProjection;
	row_major float4x4 SkyRotation;
	float4 CelestialPole;
};

Texture2D<float4> MilkyWay : register(t0);
// Linear filtering, wrapped.
SamplerState LinearWrap : register(s5);

static const float kPi = 3.14159265;

struct VSIn {
	float3 pos : VA0;
};

struct VSOut {
	float4 pos : SV_Position;
	float3 direction : TEXCOORD0;
};

VSOut VertexShaderMain(VSIn i)
{
	VSOut o;
	float4 clip = mul(StarViewProjection, float4(i.pos, 0));
	clip.z = 0;
	o.pos = clip;
	o.direction = i.pos;
	return o;
}

float4 PixelShaderMain(VSOut i) : SV_Target
{
	const float3 d = normalize(i.direction);
	const float2 uv = float2(atan2(d.y, d.x) / (2.0 * kPi) + 0.5, acos(clamp(d.z, -1.0, 1.0)) / kPi);
	// Daylight hides it as it hides the stars (SkyStars.fx).
	const float night = saturate((0.1 + SkySunDirWorld.z) / 0.2);
	float3 color = MilkyWay.SampleLevel(LinearWrap, uv, 0).rgb * Intensity * night;
	color *= lerp(float3(1, 1, 1), float3(0.8, 0.9, 1.3), saturate(BlueTint));
#if MARK_CELESTIAL_POLE
	const float3 world = mul((float3x3)SkyRotation, d);
	if (dot(world, normalize(CelestialPole.xyz)) > 0.9995)
		color = float3(100, 0, 0);
#endif
	return float4(color, 1);
}

#endif
