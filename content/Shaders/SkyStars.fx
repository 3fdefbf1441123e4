// The stars over the lit image: one small quad per star (the deferred
// module's screen quad, one instance per star record), added where nothing
// was drawn in front of the sky.
//
// A star record (vertex stream 1, one per instance) is 12 bytes read as
// three words: x, y and z of the unit direction as 16-bit integers (x 32767),
// then the red, green and blue half floats of its colour times brightness.
#ifdef RENDER_STATE
SLOTS_LAYOUT = MiscGraphics;
PRIMITIVE_TOPOLOGY = TriangleList;
CULL = None;
DEPTH = True;
DEPTH_WRITE = False;
// Reversed depth: the far plane is 0, so only the cleared sky passes.
DEPTH_FUNC = GreaterOrEqual;
DATA_FORMAT_RT0 = fmt_float_r11g11b10;
WRITE_MASK = 7;
BLEND = True;
BLEND_SRC = One;
BLEND_DST = One;
BLEND_FUNC = Add;
__DEF_VATTR(corner) TYPE = fmt_float32_c3;
__DEF_VATTR(star) TYPE = fmt_uint32_c3; STREAM = 1; STEP_RATE = 1;
#else

#include "FrameParams.fxh"

cbuffer StarConstants : register(b0)
{
	float2 Size;      // tan(fov / 2) / render size x 2.8
	float Intensity;
	float BlueTint;   // at least 1
	row_major float4x4 StarViewProjection;
	row_major float4x4 SkyRotation;
};

struct VSIn {
	float3 corner : VA0;
	uint3 star : VA1;
};

struct VSOut {
	float4 pos : SV_Position;
	float3 color : COLOR0;
	float2 corner : TEXCOORD0;
};

float Signed16(uint bits) { return float(int(bits << 16) >> 16) / 32767.0; }

VSOut VertexShaderMain(VSIn i)
{
	const float3 direction = float3(Signed16(i.star.x & 0xFFFF), Signed16(i.star.x >> 16), Signed16(i.star.y & 0xFFFF));
	const float3 color = float3(f16tof32(i.star.y >> 16), f16tof32(i.star.z & 0xFFFF), f16tof32(i.star.z >> 16));
	VSOut o;
	float4 clip = mul(StarViewProjection, float4(direction, 0));
	// The rows' lengths are the projection's scales (the rest is rotation),
	// so the quad covers a fixed number of pixels.
	const float2 scale = float2(length(StarViewProjection[0].xyz), length(StarViewProjection[1].xyz));
	clip.xy += i.corner.xy * Size * scale * 2.0 * clip.w;
	clip.z = 0;
	o.pos = clip;
	const float tint = saturate((BlueTint - 1.0) / 100.0);
	// Daylight hides the stars: all of them with the sun 6 degrees below the
	// horizon (sine -0.1), none from 6 degrees above it.
	const float night = saturate((0.1 + SkySunDirWorld.z) / 0.2);
	o.color = color * Intensity * night * lerp(float3(1, 1, 1), float3(0.8, 0.9, 1.3), tint);
	o.corner = i.corner.xy;
	return o;
}

float4 PixelShaderMain(VSOut i) : SV_Target
{
	const float falloff = exp(-4.0 * dot(i.corner, i.corner));
#if BLINKING
	return float4(i.color * falloff * (0.8 + 0.2 * frac(i.pos.x * 0.37 + i.pos.y * 0.61)), 1);
#else
	return float4(i.color * falloff, 1);
#endif
}

#endif
