// Auto exposure. The measurement passes turn the lit scene into either a
// histogram of log2 luminance or a 512 x 512 image of log2 luminance whose
// mip chain averages it; the adaptation pass moves the remembered log2
// luminance towards the measured one at the scene's speeds and writes the
// exposure; the constant pass writes a fixed exposure.
#ifdef RENDER_STATE
SLOTS_LAYOUT = MiscCompute;
#else

// The histogram spans these log2 luminances.
static const float MinLog2Luminance = -16.0;
static const float MaxLog2Luminance = 16.0;

float Luminance(float3 color) { return dot(color, float3(0.2126, 0.7152, 0.0722)); }
float Log2Luminance(float3 color) { return log2(max(Luminance(color), 1e-6)); }

#if defined(PASS_BUILD_LUMINANCE_HISTOGRAM)

cbuffer Constants : register(b0)
{
	int2 Tile; // pixels a thread covers along each axis
};
Texture2D<float4> Scene : register(t0);
RWBuffer<uint> Histogram : register(u0);

[numthreads(8, 8, 1)]
void ComputeShaderMain(uint3 id : SV_DispatchThreadID)
{
	uint width, height, bins;
	Scene.GetDimensions(width, height);
	Histogram.GetDimensions(bins);
	if (bins == 0)
		return;
	const uint2 first = id.xy * uint2(Tile);
	for (int y = 0; y < Tile.y; ++y)
		for (int x = 0; x < Tile.x; ++x) {
			const uint2 at = first + uint2(x, y);
			if (any(at >= uint2(width, height)))
				continue;
			const float t = saturate((Log2Luminance(Scene.Load(int3(at, 0)).rgb) - MinLog2Luminance) /
									 (MaxLog2Luminance - MinLog2Luminance));
			InterlockedAdd(Histogram[min(uint(t * bins), bins - 1)], 1);
		}
}

#elif defined(PASS_SCENE_LUMINANCE)

cbuffer Constants : register(b0)
{
	float2 Step;      // scene UV per texel of the image
	float2 HalfPixel; // UV of the first pixel centre
};
Texture2D<float4> Scene : register(t0);
RWTexture2D<float> Luminance512 : register(u0);

[numthreads(8, 8, 1)]
void ComputeShaderMain(uint3 id : SV_DispatchThreadID)
{
	uint width, height;
	Scene.GetDimensions(width, height);
	const float2 uv = HalfPixel + float2(id.xy) * Step;
	const uint2 at = min(uint2(uv * float2(width, height)), uint2(width, height) - 1);
	Luminance512[id.xy] = Log2Luminance(Scene.Load(int3(at, 0)).rgb);
}

#elif defined(PASS_SCENE_EYE_ADAPT)

cbuffer Constants : register(b0)
{
	float KeyBias;
	float MinLuminance;
	float MaxLuminance;
	float TimeStep;
	float SpeedBright;
	float SpeedDark;
	int TargetRank;
	int Mode;
};
Texture2D<float> LuminanceImage : register(t0);
Buffer<uint> Histogram : register(t1);
RWTexture2D<float> Exposure : register(u0);
RWTexture2D<float> Adapted : register(u1); // log2 luminance

[numthreads(1, 1, 1)]
void ComputeShaderMain(uint3 id : SV_DispatchThreadID)
{
	const float previous = Adapted[uint2(0, 0)];
	float measured = previous;
	if (Mode == 1) {
		uint bins;
		Histogram.GetDimensions(bins);
		uint seen = 0;
		for (uint bin = 0; bin < bins; ++bin) {
			seen += Histogram[bin];
			if (seen > uint(TargetRank)) {
				measured = lerp(MinLog2Luminance, MaxLog2Luminance, (bin + 0.5) / bins);
				break;
			}
		}
	} else if (Mode == 2) {
		uint width, height, levels;
		LuminanceImage.GetDimensions(0, width, height, levels);
		measured = LuminanceImage.Load(int3(0, 0, levels - 1));
	}
	measured = clamp(measured, log2(MinLuminance), log2(MaxLuminance));
	const float speed = measured > previous ? SpeedBright : SpeedDark;
	const float adapted = previous + (measured - previous) * (1.0 - exp(-TimeStep * speed));
	Adapted[uint2(0, 0)] = adapted;
	// Middle grey for the adapted luminance, scaled by the key bias.
	Exposure[uint2(0, 0)] = KeyBias * 0.18 / exp2(adapted);
}

#elif defined(PASS_CONST_LUMINANCE)

cbuffer Constants : register(b0)
{
	float FixedExposure;
};
RWTexture2D<float> Exposure : register(u0);

[numthreads(1, 1, 1)]
void ComputeShaderMain(uint3 id : SV_DispatchThreadID) { Exposure[uint2(0, 0)] = FixedExposure; }

#else // PASS_DEBUG: the exposure as the adapted luminance gives it

RWTexture2D<float> Exposure : register(u0);
RWTexture2D<float> Adapted : register(u1);

[numthreads(1, 1, 1)]
void ComputeShaderMain(uint3 id : SV_DispatchThreadID) { Exposure[uint2(0, 0)] = 0.18 / exp2(Adapted[uint2(0, 0)]); }

#endif
#endif
