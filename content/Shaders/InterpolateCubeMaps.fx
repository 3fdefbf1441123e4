// Blends one face of two specular cubes into a level of the output cube:
// each texel is previous + (current - previous) x t, both sampled in the
// texel's direction at the level's roughness.
#ifdef RENDER_STATE
SLOTS_LAYOUT = MiscCompute;
#else

cbuffer Constants : register(b0)
{
	float Level;
	float Blend; // t
	uint Face;
	uint Side;   // of the level
};

TextureCube<float4> Previous : register(t0);
TextureCube<float4> Current : register(t1);
RWTexture2DArray<float4> Target : register(u0);
// Linear filtering, clamped.
SamplerState LinearClamp : register(s2);

// The direction through texel (x, y) of a face, in the cube's face order
// +x, -x, +y, -y, +z, -z.
float3 FaceDirection(uint face, float2 uv)
{
	const float2 p = uv * 2.0 - 1.0;
	switch (face) {
	case 0: return float3(1, -p.y, -p.x);
	case 1: return float3(-1, -p.y, p.x);
	case 2: return float3(p.x, 1, p.y);
	case 3: return float3(p.x, -1, -p.y);
	case 4: return float3(p.x, -p.y, 1);
	default: return float3(-p.x, -p.y, -1);
	}
}

[numthreads(8, 8, 1)]
void ComputeShaderMain(uint3 id : SV_DispatchThreadID)
{
	if (any(id.xy >= Side))
		return;
	const float3 direction = normalize(FaceDirection(Face, (float2(id.xy) + 0.5) / float(Side)));
	const float4 from = Previous.SampleLevel(LinearClamp, direction, Level);
	const float4 to = Current.SampleLevel(LinearClamp, direction, Level);
	// The target view holds the one face.
	Target[uint3(id.xy, 0)] = lerp(from, to, Blend);
}

#endif
