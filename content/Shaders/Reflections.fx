// Screen-space reflection tracing. Each reflection pixel (the scene scaled
// down by Coefficient) reflects the view ray about its G-buffer normal and
// marches the reflected ray across the screen against the frame's depth:
// the linear depth pyramid (TRACE_HIZ takes coarse steps over a reduced
// level first) or the hardware depth (USE_HYPERBOLIC_DEPTH). A hit takes the
// scene colour there; alpha is how far to trust it (faded towards the
// screen edges, the end of the ray and with roughness), 0 for a miss.
//
// REFLECT_RAYS walks 8 x 8 tiles through the tile tree: groups take tiles
// from a shared counter and trace the tree's levels in order; a pixel whose
// depth and normal are close to its parent's takes the parent's result
// instead of a ray. REFLECT_FULL covers the texture with REFLECT_TILE-square
// groups, one ray per pixel.
#ifdef RENDER_STATE
SLOTS_LAYOUT = MiscCompute;
#else

cbuffer TraceConstants : register(b0)
{
	float4 FrustumRays[4];
	float2 SceneSize;
	float Coefficient;
	float SkipPixels;
	float PyramidMips; // of the first depth input
	int ReflectionMips;
	float Log2Coefficient;
	int PassBehindPixels;
	float ThresholdParentDistance;
	float ThresholdNormalCos;
	float ZThickness;
	float ZThicknessCoef;
	// Per node: (x, y, parent, level), then the four children.
	int4 TileNodes[128];
	int PassBehindPixelsRough;
	float PassBehindRoughnessForMultiplier;
	float PassBehindRoughness;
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

Texture2D<float> TraceDepth : register(t0);  // from the level of the reflection's scale
Texture2D<float> PixelDepth : register(t1);  // full resolution
Texture2D<float4> SceneColor : register(t2);
Texture2D<float4> GBufferNormal : register(t3);
Texture2D<float4> GBufferRM : register(t4);
TextureCube<float4> EnvironmentCube : register(t5);
RWTexture2D<float4> Output : register(u0);
RWByteAddressBuffer TileCounter : register(u1);

static const int MaxSteps = 64;
static const float MaxRoughness = 0.7;

// View depth of a full-resolution pixel.
float SceneDepth(int2 pixel)
{
#if defined(USE_HYPERBOLIC_DEPTH)
	const float depth = PixelDepth.Load(int3(pixel, 0));
	return depth > 0 ? 1.0 / (DepthLinearization.x * depth + DepthLinearization.y) : 1e30;
#else
	return PixelDepth.Load(int3(pixel, 0));
#endif
}

// The nearest depth over the coarse texel holding a full-resolution pixel.
float CoarseDepth(int2 pixel, int level)
{
#if defined(USE_HYPERBOLIC_DEPTH)
	return SceneDepth(pixel);
#else
	const int shift = int(Log2Coefficient + 0.5) + level;
	return TraceDepth.Load(int3(pixel >> shift, level));
#endif
}

float3 RayThrough(float2 uv)
{
	const float3 top = lerp(FrustumRays[1].xyz, FrustumRays[3].xyz, uv.x);
	const float3 bottom = lerp(FrustumRays[0].xyz, FrustumRays[2].xyz, uv.x);
	return lerp(top, bottom, uv.y);
}

struct Surface {
	float3 world;
	float3 normal;
	float depth;
	float roughness;
};

Surface SurfaceAt(int2 pixel)
{
	Surface s;
	const float2 uv = (float2(pixel) + 0.5) / SceneSize;
	s.depth = SceneDepth(pixel);
	s.world = EyePosWorld + RayThrough(uv) * s.depth;
	s.normal = normalize(GBufferNormal.Load(int3(pixel, 0)).xyz * 2 - 1);
	s.roughness = GBufferRM.Load(int3(pixel, 0)).r;
	return s;
}

bool IsSky(Surface s) { return !(s.depth < FrustumFarZ * 0.999); }

float4 Trace(Surface s)
{
	if (IsSky(s) || s.roughness > MaxRoughness)
		return float4(0, 0, 0, 0);
	const float3 view = normalize(s.world - EyePosWorld);
	const float3 dir = reflect(view, s.normal);
	// A ray towards the camera leaves the screen's depth range at once.
	const float4 start = mul(ViewProjection, float4(s.world, 1));
	float travel = s.depth * 2;
	const float4 probe = mul(ViewProjection, float4(s.world + dir * travel, 1));
	if (probe.w < FrustumNearZ)
		travel *= (s.depth - FrustumNearZ) / max(s.depth - probe.w, 1e-4) * 0.99;
	const float4 end = mul(ViewProjection, float4(s.world + dir * travel, 1));
	const float2 a = (start.xy / start.w * float2(0.5, -0.5) + 0.5) * SceneSize;
	const float2 b = (end.xy / end.w * float2(0.5, -0.5) + 0.5) * SceneSize;
	const float pixels = max(abs(b.x - a.x), abs(b.y - a.y));
	if (pixels < 1)
		return float4(0, 0, 0, 0);
	const int steps = min(MaxSteps, int(pixels));
	const float stride = 1.0 / float(steps);
	const float behind = lerp(float(PassBehindPixels), float(PassBehindPixelsRough),
							  saturate((s.roughness - PassBehindRoughness) /
									   max(PassBehindRoughnessForMultiplier - PassBehindRoughness, 1e-4)));
	float t = stride * (1 + SkipPixels);
	int iterations = 0;
	float behindPixels = 0;
#if defined(TRACE_HIZ)
	// Coarse steps while the ray stays in front of the nearest depth of a
	// reduced level.
	const int level = clamp(int(PyramidMips) - 1, 0, 2);
	[loop] for (; t < 1 && iterations < MaxSteps; ++iterations) {
		const float next = t + stride * float(1 << (level + 1));
		const float2 at = lerp(a, b, min(next, 1));
		const float w = 1.0 / lerp(1.0 / start.w, 1.0 / end.w, min(next, 1));
		if (any(at < 0) || any(at >= SceneSize) || w >= CoarseDepth(int2(at), level))
			break;
		t = next;
	}
#endif
	[loop] for (; t < 1 && iterations < MaxSteps * 2; t += stride, ++iterations) {
		const float2 at = lerp(a, b, t);
		if (any(at < 0) || any(at >= SceneSize))
			break;
		const float rayDepth = 1.0 / lerp(1.0 / start.w, 1.0 / end.w, t);
		const float sceneDepth = SceneDepth(int2(at));
		const float thickness = ZThickness + ZThicknessCoef * rayDepth;
		if (rayDepth > sceneDepth && rayDepth - sceneDepth < thickness) {
			const float2 edge = saturate(min(at, SceneSize - at) / (SceneSize * 0.1));
			const float confidence = edge.x * edge.y * saturate((1 - t) * 4) *
									 saturate(1 - s.roughness / MaxRoughness);
#if defined(REFLECTION_ITERATIONS)
			return float4(float(iterations) / MaxSteps, 1 - float(iterations) / MaxSteps, 0, 1);
#elif defined(REFLECTION_DEBUG)
			return float4(at / SceneSize, 0, 1);
#else
			return float4(SceneColor.Load(int3(int2(at), 0)).rgb, confidence);
#endif
		}
		// Passing behind a surface is allowed for a limited distance only.
		behindPixels = rayDepth > sceneDepth + thickness ? behindPixels + pixels * stride : 0;
		if (behindPixels > behind)
			break;
	}
#if defined(REFLECTION_ITERATIONS)
	return float4(float(iterations) / MaxSteps, 0, 0, 1);
#else
	return float4(0, 0, 0, 0);
#endif
}

// A full-resolution pixel for a reflection pixel.
int2 ScenePixel(int2 pixel)
{
	return min(int2((float2(pixel) + 0.5) * Coefficient), int2(SceneSize) - 1);
}

#if defined(REFLECT_FULL)

[numthreads(REFLECT_TILE, REFLECT_TILE, 1)]
void ComputeShaderMain(uint3 id : SV_DispatchThreadID)
{
	uint width, height;
	Output.GetDimensions(width, height);
	if (any(id.xy >= uint2(width, height)))
		return;
	Output[id.xy] = Trace(SurfaceAt(ScenePixel(int2(id.xy))));
}

#else // REFLECT_RAYS: the tile-tree tracer

groupshared uint TileIndex;
groupshared float4 NodeResults[64];

[numthreads(64, 1, 1)]
void ComputeShaderMain(uint3 thread : SV_GroupThreadID)
{
	uint width, height;
	Output.GetDimensions(width, height);
	const uint2 tiles = (uint2(width, height) + 7) / 8;
	const uint node = thread.x;
	const int4 record = TileNodes[node * 2];
	const int parent = record.z;
	const int level = record.w;
	[loop] for (;;) {
		if (node == 0) {
			uint taken;
			TileCounter.InterlockedAdd(0u, 1u, taken);
			TileIndex = taken;
		}
		GroupMemoryBarrierWithGroupSync();
		const uint tile = TileIndex;
		GroupMemoryBarrierWithGroupSync();
		if (tile >= tiles.x * tiles.y)
			break;
		const int2 pixel = int2(tile % tiles.x, tile / tiles.x) * 8 + record.xy;
		const bool inside = all(uint2(pixel) < uint2(width, height));
		const Surface s = SurfaceAt(ScenePixel(min(pixel, int2(width, height) - 1)));
		[unroll] for (int l = 0; l < 4; ++l) {
			if (level == l) {
				bool reuse = false;
				if (parent >= 0) {
					const int2 parentPixel = int2(tile % tiles.x, tile / tiles.x) * 8 + TileNodes[parent * 2].xy;
					const Surface p = SurfaceAt(ScenePixel(min(parentPixel, int2(width, height) - 1)));
					reuse = abs(p.depth - s.depth) < ThresholdParentDistance * s.depth &&
							dot(p.normal, s.normal) > ThresholdNormalCos;
				}
				NodeResults[node] = reuse ? NodeResults[parent] : Trace(s);
			}
			GroupMemoryBarrierWithGroupSync();
		}
		if (inside)
			Output[pixel] = NodeResults[node];
	}
}

#endif

#endif
