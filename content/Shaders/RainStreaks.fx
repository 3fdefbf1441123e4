// Rain streaks. PASS_SIMULATE moves every streak of the state texture (a
// position in a box of cells around the camera, in 0..1, and a random phase)
// down and along the wind, wrapping it round the box. PASS_DRAW turns each
// streak into a camera-facing quad textured with the streak image of its
// angles and oscillation, tinted by the rain colour and hidden where the
// occlusion map is above it. The QUALITY_ defines pick the quality row.
#ifdef RENDER_STATE
#if PASS_DRAW
SLOTS_LAYOUT = MiscGraphics;
PRIMITIVE_TOPOLOGY = TriangleList;
CULL = None;
DATA_FORMAT_RT0 = fmt_float_r11g11b10;
WRITE_MASK = 15;
BLEND = True;
BLEND_SRC = SrcAlpha;
BLEND_DST = One;
BLEND_FUNC = Add;
#else
SLOTS_LAYOUT = MiscCompute;
#endif
#else

cbuffer StreakConstants : register(b0)
{
	row_major float4x4 WorldToOcclusion; // texture space; the identity without occlusion
	float4 RainColor;
	float2 WindPush;
	float2 InvRenderSize;
	float StreakSpacing;  // (streaks / drops) ^ 1/3
	float StepSeconds;
	int StreakCount;
	int StreakDivisor;
	float DropRadius;
	float DropRadiusRange;
	int LastViewSet;
	int Oscillations;
	float4 StreakSizes;
	float StreakAlpha;
	int VerticalStep;
	int HorizontalStep;
	int LastVertical;
	int LastHorizontal;
};

// The box of streaks around the camera, in metres.
static const float3 StreakBox = float3(24, 24, 16);
static const float FallSpeed = 9.0;

#if PASS_SIMULATE

RWTexture2D<float4> State : register(u0);

[numthreads(256, 1, 1)]
void ComputeShaderMain(uint3 id : SV_DispatchThreadID)
{
	if (int(id.x) >= StreakCount)
		return;
	const uint2 at = uint2(id.x % 256, id.x / 256);
	float4 s = State[at];
	const float3 move = float3(WindPush * 0.1, -FallSpeed) * StepSeconds / StreakBox;
	s.xyz = frac(s.xyz + move + 1.0);
	s.w = frac(s.w + StepSeconds * 0.5);
	State[at] = s;
}

#else

Texture2D<float4> State : register(t0);
Texture2D<float> Occlusion : register(t1);
Buffer<float> Scales : register(t2);
Texture2DArray<float> Streaks : register(t3);
SamplerState LinearClamp : register(s2);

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

struct VSOut {
	float4 pos : SV_Position;
	float3 uvw : TEXCOORD0;
	float alpha : TEXCOORD1;
};

VSOut VertexShaderMain(uint vertex : SV_VertexID, uint instance : SV_InstanceID)
{
	VSOut o;
	const float4 s = State.Load(int3(instance % 256, instance / 256, 0));
	const float3 world = EyePosWorld + (s.xyz - 0.5) * StreakBox;
	const float2 corner = float2((vertex == 1 || vertex >= 4) ? 1 : 0, (vertex == 2 || vertex == 3 || vertex == 5) ? 1 : 0);
	const float3 side = float3(0.02, 0, 0) * max(DropRadius * 0.001, 1.0);
	const float3 down = float3(WindPush * 0.02, -0.5);
	const float3 p = world + side * (corner.x * 2 - 1) + down * corner.y;
	o.pos = mul(ViewProjection, float4(p, 1));
	const int slice = int(s.w * Oscillations) % max(Oscillations, 1);
	o.uvw = float3(corner, slice);
	const float4 occ = mul(WorldToOcclusion, float4(world, 1));
	// An empty map (0) has nothing above the streak.
	const float shade = occ.w > 0 ? Occlusion.SampleLevel(LinearClamp, occ.xy / occ.w, 0) : 0;
	const float spacing = StreakSpacing > 0 ? saturate(1.0 / StreakSpacing) : 1.0;
	o.alpha = (shade > 0 && shade > occ.z / max(occ.w, 1e-6)) ? 0 : RainColor.a * (Scales[slice] + 0.25) * spacing;
	return o;
}

float4 PixelShaderMain(VSOut i) : SV_Target
{
	const float streak = Streaks.SampleLevel(LinearClamp, i.uvw, 0);
	return float4(RainColor.rgb, saturate(streak * i.alpha));
}

#endif
#endif
