// The sky lookup texture: one column of 256 view directions from straight
// up (row 0) to straight down (row 255), in two layers. Layer 0 is the sky's
// radiance seen in that direction, averaged over the azimuth around the sun;
// layer 1 is the transmittance of the atmosphere along it, which gives the
// sun's colour at that elevation. The deferred lighting samples it for the
// sky, the ambient light and the sun.
//
// The sky's program also declares the frame's "FrameParams" block for the
// whole frame (FrameParams.fxh).
#ifdef RENDER_STATE
SLOTS_LAYOUT = MiscGraphics;
PRIMITIVE_TOPOLOGY = TriangleList;
CULL = None;
DEPTH = False;
DATA_FORMAT_RT0 = fmt_float16_c4;
DATA_FORMAT_RT1 = fmt_float16_c4;
WRITE_MASK = 15;
WRITE_MASK_RT1 = 15;
__DEF_VATTR(pos) TYPE = fmt_float32_c4;
#else

#include "FrameParams.fxh"

static const float kPi = 3.14159265;
static const float kGroundRadius = 6360000.0;
static const float kTopRadius = 6420000.0;
static const int kSteps = 24;
// Scattering at sea level per metre for coefficient 1 (255 in the block).
static const float3 kRayleigh = float3(5.8e-6, 13.5e-6, 33.1e-6);
static const float kMie = 21e-6;

struct VSIn {
	float4 pos : VA0; // x, y, u, v
};

struct VSOut {
	float4 pos : SV_Position;
	float2 uv : TEXCOORD0;
};

VSOut VertexShaderMain(VSIn i)
{
	VSOut o;
	o.pos = float4(i.pos.xy, 0, 1);
	o.uv = i.pos.zw;
	return o;
}

struct PSOut {
	float4 radiance : SV_Target0;
	float4 transmittance : SV_Target1;
};

// Distance from a point at height h above the ground along a direction of
// zenith cosine mu to the top of the atmosphere.
float DistanceToTop(float h, float mu)
{
	const float r = kGroundRadius + h;
	const float d = r * r * (mu * mu - 1.0) + kTopRadius * kTopRadius;
	return max(0.0, -r * mu + sqrt(max(d, 0.0)));
}

float HeightAt(float h, float mu, float t)
{
	const float r = kGroundRadius + h;
	return sqrt(r * r + t * t + 2.0 * r * mu * t) - kGroundRadius;
}

// Optical depths (Rayleigh, Mie) from height h along mu to the top.
float2 OpticalDepth(float h, float mu, float2 scaleHeights)
{
	const float length = DistanceToTop(h, mu);
	const float step = length / 8.0;
	float2 depth = 0;
	for (int i = 0; i < 8; ++i) {
		const float height = max(HeightAt(h, mu, (i + 0.5) * step), 0.0);
		depth += exp(-height / scaleHeights) * step;
	}
	return depth;
}

float3 Extinction(float2 depth, float3 rayleigh, float mie)
{
	return exp(-(rayleigh * depth.x + 1.1 * mie * depth.y));
}

PSOut PixelShaderMain(VSOut i)
{
	const float mu = 1.0 - 2.0 * i.uv.y;
	const float muSun = -SkySunDirWorld.z;
	const float2 scaleHeights = max(float2(RaySH, MieSH), 1.0);
	const float3 rayleigh = kRayleigh * RayCoefs / 255.0;
	const float mie = kMie * dot(MieCoefs, 1.0 / 3.0) / 255.0;
	const float g = clamp(MieMC, -0.99, 0.99);
	const float sunIntensity = SunIntensity * 20.0;

	// Below the horizon the view looks at the ground: the path ends there.
	const float toTop = DistanceToTop(0.0, mu);
	const float length = mu >= 0.0 ? toTop : min(toTop, 2.0 * scaleHeights.x);
	const float step = length / kSteps;
	// The azimuth-averaged cosine of the angle between view and sun.
	const float cosAngle = mu * muSun;
	const float rayPhase = 3.0 / (16.0 * kPi) * (1.0 + cosAngle * cosAngle);
	const float miePhase =
		3.0 / (8.0 * kPi) * (1.0 - g * g) * (1.0 + cosAngle * cosAngle) /
		((2.0 + g * g) * pow(max(1.0 + g * g - 2.0 * g * cosAngle, 1e-4), 1.5));

	float3 inscatter = 0;
	float2 viewDepth = 0;
	for (int s = 0; s < kSteps; ++s) {
		const float t = (s + 0.5) * step;
		const float height = max(HeightAt(0.0, mu, t), 0.0);
		const float2 density = exp(-height / scaleHeights);
		viewDepth += density * step;
		// The sun's light reaches the sample along its own direction.
		const float2 sunDepth = OpticalDepth(height, muSun, scaleHeights);
		const float3 attenuation = Extinction(viewDepth + sunDepth, rayleigh, mie);
		inscatter += attenuation * (density.x * rayleigh * rayPhase + density.y * mie * miePhase) * step;
	}
	// The sun below the horizon lights the sky only a little longer.
	const float twilight = saturate(muSun * 10.0 + 1.0);

	PSOut o;
	o.radiance = float4(inscatter * sunIntensity * SunDiffuseColor * twilight * SkyExp, 1.0);
	o.transmittance = float4(Extinction(OpticalDepth(0.0, max(mu, 0.0), scaleHeights), rayleigh, mie), 1.0);
	return o;
}

#endif
