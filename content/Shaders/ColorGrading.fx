// Colour grading look-up tables. A table maps a colour encoded by the
// transfer function COLOR_GAMMA in the colour space COLOR_SPACE (both 0 when
// undefined: linear Rec.709) to its graded colour. The identity pass writes
// each texel's own coordinate; the update pass blends two tables; the process
// pass resamples a table of any size into the target; the tone-mapping pass
// writes the renderer's tone curve as a table.
#ifdef RENDER_STATE
SLOTS_LAYOUT = MiscCompute;
#else

#ifndef COLOR_SPACE
#define COLOR_SPACE 0
#endif
#ifndef COLOR_GAMMA
#define COLOR_GAMMA 0
#endif

RWTexture3D<float4> Target : register(u0);

// Texel centres: coordinate 0 and 1 fall on the first and last texel.
float3 LutCoordinate(uint3 id, uint3 size) { return float3(id) / float3(max(size, 2u) - 1u); }

// Trilinear through loads, so that no sampler state is involved.
float4 SampleLut(Texture3D<float4> lut, float3 coordinate)
{
	uint3 size;
	uint mips;
	lut.GetDimensions(0, size.x, size.y, size.z, mips);
	const float3 at = saturate(coordinate) * float3(max(size, 1u) - 1u);
	const int3 low = int3(floor(at));
	const int3 high = min(low + 1, int3(size) - 1);
	const float3 f = at - float3(low);
	const float4 c000 = lut.Load(int4(low.x, low.y, low.z, 0));
	const float4 c100 = lut.Load(int4(high.x, low.y, low.z, 0));
	const float4 c010 = lut.Load(int4(low.x, high.y, low.z, 0));
	const float4 c110 = lut.Load(int4(high.x, high.y, low.z, 0));
	const float4 c001 = lut.Load(int4(low.x, low.y, high.z, 0));
	const float4 c101 = lut.Load(int4(high.x, low.y, high.z, 0));
	const float4 c011 = lut.Load(int4(low.x, high.y, high.z, 0));
	const float4 c111 = lut.Load(int4(high.x, high.y, high.z, 0));
	const float4 y0 = lerp(lerp(c000, c100, f.x), lerp(c010, c110, f.x), f.y);
	const float4 y1 = lerp(lerp(c001, c101, f.x), lerp(c011, c111, f.x), f.y);
	return lerp(y0, y1, f.z);
}

// The encoded signal to linear light (1 = diffuse white).
float3 DecodeGamma(float3 v)
{
#if COLOR_GAMMA == 1
	// ST.2084: absolute luminance up to 10000 nits, white at 100.
	const float m1 = 0.1593017578125, m2 = 78.84375;
	const float c1 = 0.8359375, c2 = 18.8515625, c3 = 18.6875;
	const float3 p = pow(max(v, 0.0), 1.0 / m2);
	return pow(max(p - c1, 0.0) / (c2 - c3 * p), 1.0 / m1) * 100.0;
#elif COLOR_GAMMA == 2
	// Rec.2100 hybrid log-gamma, scene light scaled so that 0.75 is white.
	const float a = 0.17883277, b = 0.28466892, c = 0.55991073;
	const float3 low = v * v / 3.0;
	const float3 high = (exp((v - c) / a) + b) / 12.0;
	return lerp(low, high, step(0.5, v)) / 0.26496256;
#elif COLOR_GAMMA == 3
	// F-Log.
	const float a = 0.555556, b = 0.009468, c = 0.344676, d = 0.790453;
	const float e = 8.735631, f = 0.092864, cut = 0.100537775223865;
	const float3 logPart = (pow(10.0, (v - d) / c) - b) / a;
	const float3 linearPart = (v - f) / e;
	return lerp(linearPart, logPart, step(cut, v)) / 0.18;
#elif COLOR_GAMMA == 4
	// S-Log3.
	const float3 code = v * 1023.0;
	const float3 logPart = pow(10.0, (code - 420.0) / 261.5) * 0.19 - 0.01;
	const float3 linearPart = (code - 95.0) * 0.01125 / (171.2102946929 - 95.0);
	return lerp(linearPart, logPart, step(171.2102946929, code)) / 0.18;
#else
	return v;
#endif
}

// Linear light of the table's colour space to linear Rec.709.
float3 ToRec709(float3 c)
{
#if COLOR_SPACE == 1
	return mul(float3x3(1.6605, -0.5876, -0.0728, -0.1246, 1.1329, -0.0083, -0.0182, -0.1006, 1.1187), c);
#elif COLOR_SPACE == 2
	return mul(float3x3(1.2249, -0.2247, 0.0, -0.0420, 1.0419, 0.0, -0.0197, -0.0786, 1.0979), c);
#elif COLOR_SPACE == 3
	return mul(float3x3(1.3982, -0.3982, 0.0, 0.0, 1.0, 0.0, 0.0, -0.0429, 1.0429), c);
#else
	return c;
#endif
}

// The renderer's filmic tone curve.
float3 ToneMap(float3 x)
{
	x = max(x, 0.0);
	return saturate(x * (2.51 * x + 0.03) / (x * (2.43 * x + 0.59) + 0.14));
}

#if defined(UPDATE)

cbuffer Constants : register(b0)
{
	float Blend; // 0: From, 1: To
};
Texture3D<float4> From : register(t0);
Texture3D<float4> To : register(t1);

[numthreads(4, 4, 4)]
void ComputeShaderMain(uint3 id : SV_DispatchThreadID)
{
	uint3 size;
	Target.GetDimensions(size.x, size.y, size.z);
	if (any(id >= size))
		return;
	const float3 coordinate = LutCoordinate(id, size);
	Target[id] = lerp(SampleLut(From, coordinate), SampleLut(To, coordinate), Blend);
}

#elif defined(PROCESS)

Texture3D<float4> Source : register(t0);

[numthreads(4, 4, 4)]
void ComputeShaderMain(uint3 id : SV_DispatchThreadID)
{
	uint3 size;
	Target.GetDimensions(size.x, size.y, size.z);
	if (any(id >= size))
		return;
	Target[id] = float4(SampleLut(Source, LutCoordinate(id, size)).rgb, 1.0);
}

#elif defined(GENERATE_IDENTITY)

[numthreads(4, 4, 4)]
void ComputeShaderMain(uint3 id : SV_DispatchThreadID)
{
	uint3 size;
	Target.GetDimensions(size.x, size.y, size.z);
	if (any(id >= size))
		return;
	Target[id] = float4(LutCoordinate(id, size), 1.0);
}

#elif defined(EXPORT_TONE_MAPPING)

[numthreads(4, 4, 4)]
void ComputeShaderMain(uint3 id : SV_DispatchThreadID)
{
	uint3 size;
	Target.GetDimensions(size.x, size.y, size.z);
	if (any(id >= size))
		return;
	Target[id] = float4(ToneMap(ToRec709(DecodeGamma(LutCoordinate(id, size)))), 1.0);
}

#endif
#endif
