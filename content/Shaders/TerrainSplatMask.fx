// The per-type blend masks of a bake: mask texel (i, j) of a type's slice is
// 1 where the cell it stands for, the mask rectangle's corner plus (i, j)
// times the step, has that type. The splat finds the corner again from its
// own rectangle less the margin.
//
// RT_COUNT 0: the compute way, one thread per texel of the mask rectangle,
// writing every present type's slice and widening each type's rectangle
// (in mask texels, from the rectangle's corner) in MaterialRectBuffer.
// RT_COUNT 1-3: one quad over the mask rectangle into the slices of a group
// of types; "TerrainMaskRect.fx" finds the rectangles afterwards.
#ifdef RENDER_STATE
#if RT_COUNT == 0
SLOTS_LAYOUT = TerrainCompute;
// The dispatch counts groups of this size: it must match numthreads.
THREAD_GROUP_SIZE_X = 8;
THREAD_GROUP_SIZE_Y = 8;
THREAD_GROUP_SIZE_Z = 1;
#else
SLOTS_LAYOUT = TerrainProcess;
PRIMITIVE_TOPOLOGY = TriangleStrip;
CULL = None;
DATA_FORMAT_RT0 = fmt_unorm8_c1;
WRITE_MASK = 15;
#if RT_COUNT >= 2
DATA_FORMAT_RT1 = fmt_unorm8_c1;
#endif
#if RT_COUNT >= 3
DATA_FORMAT_RT2 = fmt_unorm8_c1;
#endif
#endif
#else

#if RT_COUNT == 0

cbuffer MaskConstants : register(b0)
{
	int4 TypeList[64]; // the present types, four to a row
	int4 MaskRect;     // cells
	int TypeCount;
	int Step;
	int ChunkSize;
};

Texture2D<uint> Types : register(t0);
RWTexture2DArray<float> Masks : register(u0);
RWStructuredBuffer<int4> Rects : register(u1);

int TypeAt(int i)
{
	const int4 row = TypeList[i >> 2];
	const int k = i & 3;
	return k == 0 ? row.x : k == 1 ? row.y : k == 2 ? row.z : row.w;
}

[numthreads(8, 8, 1)]
void ComputeShaderMain(uint3 id : SV_DispatchThreadID)
{
	const int2 local = int2(id.xy);
	const int2 cell = MaskRect.xy + local * Step;
	if (any(cell >= MaskRect.zw) || any(local >= ChunkSize))
		return;
	uint width, height;
	Types.GetDimensions(width, height);
	const int2 clamped = clamp(cell, int2(0, 0), int2(width, height) - 1);
	const int type = int(Types.Load(int3(clamped, 0)));
	const uint2 texel = uint2(local);
	for (int i = 0; i < TypeCount; ++i) {
		const int t = TypeAt(i);
		const bool here = t == type;
		Masks[uint3(texel, t)] = here ? 1.0 : 0.0;
		if (here) {
			int previous;
			InterlockedMin(Rects[t].x, local.x, previous);
			InterlockedMin(Rects[t].y, local.y, previous);
			InterlockedMax(Rects[t].z, local.x + 1, previous);
			InterlockedMax(Rects[t].w, local.y + 1, previous);
		}
	}
}

#else

cbuffer MaskDrawConstants : register(b0)
{
	float4 MaskRect; // cells
	int3 GroupTypes;
	int ChunkSize;
	int Step;
};

Texture2D<uint> Types : register(t5);

struct VSOut {
	float4 pos : SV_Position;
};

VSOut VertexShaderMain(uint id : SV_VertexID)
{
	const float2 corner = float2(id & 1, id >> 1);
	const float2 texels = min(ceil((MaskRect.zw - MaskRect.xy) / float(Step)), float(ChunkSize));
	VSOut o;
	o.pos = float4(corner * texels / float(ChunkSize) * float2(2, -2) + float2(-1, 1), 0, 1);
	return o;
}

struct PSOut {
	float t0 : SV_Target0;
#if RT_COUNT >= 2
	float t1 : SV_Target1;
#endif
#if RT_COUNT >= 3
	float t2 : SV_Target2;
#endif
};

PSOut PixelShaderMain(VSOut i)
{
	const int2 cell = int2(MaskRect.xy) + int2(i.pos.xy) * Step;
	uint width, height;
	Types.GetDimensions(width, height);
	const int type = int(Types.Load(int3(clamp(cell, int2(0, 0), int2(width, height) - 1), 0)));
	PSOut o;
	o.t0 = type == GroupTypes.x ? 1.0 : 0.0;
#if RT_COUNT >= 2
	o.t1 = type == GroupTypes.y ? 1.0 : 0.0;
#endif
#if RT_COUNT >= 3
	o.t2 = type == GroupTypes.z ? 1.0 : 0.0;
#endif
	return o;
}

#endif

#endif
