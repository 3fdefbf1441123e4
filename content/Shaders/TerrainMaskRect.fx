// The texel rectangle of each present type's mask after the graphics mask
// way: each thread scans a tile of texels of one type's slice and widens
// that type's rectangle in MaterialRectBuffer by what it found.
#ifdef RENDER_STATE
SLOTS_LAYOUT = TerrainCompute;
// The dispatch counts groups of this size: it must match numthreads.
THREAD_GROUP_SIZE_X = 8;
THREAD_GROUP_SIZE_Y = 8;
THREAD_GROUP_SIZE_Z = 1;
#else

cbuffer MaskRectConstants : register(b0)
{
	int4 TypeList[64]; // the present types, four to a row
	int MaskWidth;     // cells
	int MaskHeight;
	int Tile;
};

Texture2DArray<float> Masks : register(t0);
RWStructuredBuffer<int4> Rects : register(u0);

// One component: a processor driver reads constants at an index that
// varies lane by lane one lane at a time.
int TypeAt(int i) { return TypeList[i >> 2][i & 3]; }

[numthreads(8, 8, 1)]
void ComputeShaderMain(uint3 id : SV_DispatchThreadID)
{
	uint width, height, slices;
	Masks.GetDimensions(width, height, slices);
	const int type = TypeAt(int(id.z));
	if (type >= int(slices))
		return;
	const int2 first = int2(id.xy) * Tile;
	const int2 end = min(first + Tile, min(int2(MaskWidth, MaskHeight), int2(width, height)));
	int4 found = int4(100000, 100000, -100000, -100000);
	// Tested at the end: a processor driver runs a loop's body once more
	// with every lane off when the test leaves at the top.
	if (all(first < end)) {
		int y = first.y;
		do {
			int x = first.x;
			do {
				if (Masks.Load(int4(x, y, type, 0)) > 0.0)
					found = int4(min(found.xy, int2(x, y)), max(found.zw, int2(x + 1, y + 1)));
			} while (++x < end.x);
		} while (++y < end.y);
	}
	if (found.z < found.x)
		return;
	int previous;
	InterlockedMin(Rects[type].x, found.x, previous);
	InterlockedMin(Rects[type].y, found.y, previous);
	InterlockedMax(Rects[type].z, found.z, previous);
	InterlockedMax(Rects[type].w, found.w, previous);
}

#endif
