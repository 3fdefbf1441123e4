// Reduces the main view's depth to the nearest and farthest depth it sees:
// each thread group folds one 32 x 32 tile of its source into one texel of
// its target. STEP_INITIAL reads the depth buffer, STEP_REDUCE a level made
// by an earlier pass. A texel holds (farthest, nearest) in reversed depth
// (near 1, far 0), so read back as one 32-bit word the nearest depth is the
// high half. Pixels no surface wrote (depth 0, the sky) count for nothing;
// a tile of nothing but them holds (1, 0), which every real depth replaces.
#ifdef RENDER_STATE
SLOTS_LAYOUT = MiscCompute;
#else

cbuffer Constants : register(b0)
{
	int2 LastTexel; // of the source: its size less one
};

#ifdef STEP_REDUCE
Texture2D<float2> Source : register(t0);
#else
Texture2D<float> Source : register(t0);
#endif
RWTexture2D<float2> Target : register(u0);

groupshared float2 Folded[64];

[numthreads(8, 8, 1)]
void ComputeShaderMain(uint3 group : SV_GroupID, uint3 thread : SV_GroupThreadID, uint index : SV_GroupIndex)
{
	// Each thread folds a 4 x 4 block of the tile.
	const int2 origin = int2(group.xy) * 32 + int2(thread.xy) * 4;
	float2 folded = float2(1, 0);
	[unroll] for (int y = 0; y < 4; ++y)
		[unroll] for (int x = 0; x < 4; ++x) {
			const int2 at = origin + int2(x, y);
			if (any(at > LastTexel))
				continue;
#ifdef STEP_REDUCE
			const float2 v = Source.Load(int3(at, 0));
			folded = float2(min(folded.x, v.x), max(folded.y, v.y));
#else
			const float depth = Source.Load(int3(at, 0));
			if (depth > 0)
				folded = float2(min(folded.x, depth), max(folded.y, depth));
#endif
		}
	Folded[index] = folded;
	GroupMemoryBarrierWithGroupSync();
	[unroll] for (uint step = 32; step > 0; step >>= 1) {
		if (index < step) {
			const float2 other = Folded[index + step];
			Folded[index] = float2(min(Folded[index].x, other.x), max(Folded[index].y, other.y));
		}
		GroupMemoryBarrierWithGroupSync();
	}
	if (index == 0)
		Target[group.xy] = Folded[0];
}

#endif
