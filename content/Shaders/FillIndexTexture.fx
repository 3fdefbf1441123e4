// Fills the chunk index texture: each texel, one leaf of cells, gets the
// index of the smallest published chunk covering the leaf's centre, 255
// where none does. The records are read from the table's sorted half,
// largest first, so the last match is the smallest chunk.
#ifdef RENDER_STATE
SLOTS_LAYOUT = TerrainCompute;
#else

cbuffer FillConstants : register(b0)
{
	int CellCount;   // N - 1
	int RecordCount; // sorted records in use
	int LeafSize;    // cells per texel
	int FillUnused;
};

// x, y, size (cells) and the word: the chunk index, + 0x100 when a decal
// stamped SI.
cbuffer ChunkTable : register(b3)
{
	int4 Records[512];
};

RWTexture2D<uint> IndexTexture : register(u0);

[numthreads(8, 8, 1)]
void ComputeShaderMain(uint3 id : SV_DispatchThreadID)
{
	uint width, height;
	IndexTexture.GetDimensions(width, height);
	if (id.x >= width || id.y >= height)
		return;
	const int2 cell = int2(id.xy) * LeafSize + LeafSize / 2;
	uint result = 255;
	for (int i = 0; i < RecordCount; ++i) {
		const int4 r = Records[256 + i];
		if (r.z > 0 && all(cell >= r.xy) && all(cell < r.xy + r.z))
			result = uint(r.w) & 0xFF;
	}
	IndexTexture[id.xy] = result;
}

#endif
