// Fills the first level of the hierarchical depth buffer: for each texel of
// the view rectangle, the view depth under it. The levels below are reduced
// from it by the mip-generation pass.
#ifdef RENDER_STATE
SLOTS_LAYOUT = MiscCompute;
#else

cbuffer Constants : register(b0)
{
	int2 Size; // of the view rectangle
};

// The frame constants up to what this shader reads.
cbuffer FrameParams : register(b1)
{
	float4 FrameParamsHead[32];
	// ((far - near) / (far x near), 1 / far) of the frame camera.
	float2 DepthLinearization;
};

Texture2D<float> Depth : register(t0);
RWTexture2D<float> Target : register(u0);

[numthreads(16, 16, 1)]
void ComputeShaderMain(uint3 id : SV_DispatchThreadID)
{
	if (any(id.xy >= uint2(Size)))
		return;
	const float depth = Depth.Load(int3(id.xy, 0));
#ifdef PASS_LINEARIZE_DEPTH
	// Hardware depth is reversed: 1 at the near plane, 0 at the far plane.
	Target[id.xy] = 1.0 / (DepthLinearization.x * depth + DepthLinearization.y);
#else
	Target[id.xy] = depth;
#endif
}

#endif
