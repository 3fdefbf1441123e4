// Screen-space ambient obscurance. PASS_SAO estimates, for each pixel of
// the reduced view, how much of the hemisphere above the surface the
// nearby depth hides: samples on a spiral around the pixel (6, 12 or 20 for
// LOW, HIGH and ULTRA) within a fixed view-space radius. It writes the
// visibility (1 open, 0 closed) and the pixel's view depth, the key of
// PASS_BILATERAL, which blurs the visibility along one axis with weights
// that fall off across depth edges.
#ifdef RENDER_STATE
SLOTS_LAYOUT = MiscCompute;
#else

RWTexture2D<float2> Target : register(u0);

#if defined(PASS_SAO)

cbuffer Constants : register(b0)
{
	float2 ViewSizeMinusOne;
	float2 ViewToPyramid;
	// View position = ((x, y) * Scale + Offset) * depth.
	float4 ProjectionInfo;
	float2 InvPyramidSize;
	float ProjectionScale; // pixels per view unit at depth 1
	float Intensity;
};

Texture2D<float> LinearDepth : register(t0);
Texture2D<float4> GBufferNormal : register(t1);

#if defined(ULTRA)
#define SAO_SAMPLES 20
#elif defined(HIGH)
#define SAO_SAMPLES 12
#else
#define SAO_SAMPLES 6
#endif

static const float Radius = 1.0;
static const float Bias = 0.01;
static const float SpiralTurns = 7;

float3 ViewPosition(int2 pixel)
{
	uint width, height;
	LinearDepth.GetDimensions(width, height);
	const int2 clamped = clamp(pixel, int2(0, 0), int2(width, height) - 1);
	const float z = LinearDepth.Load(int3(clamped, 0));
	const float2 at = float2(clamped) + 0.5;
	return float3((at * ProjectionInfo.xz + ProjectionInfo.yw) * z, z);
}

[numthreads(8, 8, 1)]
void ComputeShaderMain(uint3 id : SV_DispatchThreadID)
{
	if (any(float2(id.xy) > ViewSizeMinusOne))
		return;
	const int2 pixel = int2(id.xy);
	const float3 p = ViewPosition(pixel);
	// Nothing to hide under the sky; the far plane counts as sky.
	if (!(p.z > 0) || p.z > 1e5) {
		Target[pixel] = float2(1, p.z);
		return;
	}
	// The normal from the depth itself, in the same space as the samples.
	const float3 dx = ViewPosition(pixel + int2(1, 0)) - p;
	const float3 dy = ViewPosition(pixel + int2(0, 1)) - p;
	const float3 dx2 = p - ViewPosition(pixel - int2(1, 0));
	const float3 dy2 = p - ViewPosition(pixel - int2(0, 1));
	float3 n = cross(abs(dx2.z) < abs(dx.z) ? dx2 : dx, abs(dy2.z) < abs(dy.z) ? dy2 : dy);
	n = dot(n, n) > 0 ? normalize(n) : float3(0, 0, -1);
	if (dot(n, p) > 0)
		n = -n;

	const float screenRadius = ProjectionScale * Radius / p.z;
	// A per-pixel rotation of the spiral hides the pattern; the blur evens it.
	const float angle0 = float((((3 * pixel.x) ^ pixel.y) + pixel.x * pixel.y) * 10);
	float sum = 0;
	[loop] for (int i = 0; i < SAO_SAMPLES; ++i) {
		const float alpha = (float(i) + 0.5) / SAO_SAMPLES;
		const float angle = alpha * SpiralTurns * 6.2831853 + angle0;
		const float2 offset = float2(cos(angle), sin(angle)) * alpha * screenRadius;
		if (dot(offset, offset) < 1)
			continue;
		const float3 v = ViewPosition(pixel + int2(round(offset))) - p;
		const float vv = dot(v, v);
		const float vn = dot(v, n);
		const float f = max(Radius * Radius - vv, 0);
		sum += f * f * f * max((vn - Bias * p.z) / (vv + 0.01), 0);
	}
	const float scale = 5.0 / (Radius * Radius * Radius * Radius * Radius * Radius);
	const float visibility = saturate(1 - sum * scale * Intensity / SAO_SAMPLES);
	Target[pixel] = float2(visibility, p.z);
}

#else // PASS_BILATERAL

cbuffer Constants : register(b0)
{
	float2 ViewSizeMinusOne;
	float2 ViewToPyramid;
	int2 Direction;
};

Texture2D<float2> Source : register(t0);

static const int BlurRadius = 4;
static const float DepthSharpness = 200;

[numthreads(8, 8, 1)]
void ComputeShaderMain(uint3 id : SV_DispatchThreadID)
{
	if (any(float2(id.xy) > ViewSizeMinusOne))
		return;
	const int2 pixel = int2(id.xy);
	const int2 last = int2(ViewSizeMinusOne);
	const float2 centre = Source.Load(int3(pixel, 0));
	float sum = 0, weights = 0;
	[unroll] for (int r = -BlurRadius; r <= BlurRadius; ++r) {
		const int2 at = clamp(pixel + Direction * r, int2(0, 0), last);
		const float2 s = Source.Load(int3(at, 0));
		const float gaussian = exp(-float(r * r) / (2.0 * 2.0 * 2.0));
		const float edge = exp(-abs(s.y - centre.y) * DepthSharpness / max(centre.y, 1e-4));
		const float w = gaussian * edge;
		sum += s.x * w;
		weights += w;
	}
	Target[pixel] = float2(weights > 0 ? sum / weights : centre.x, centre.y);
}

#endif

#endif
