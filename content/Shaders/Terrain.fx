// The terrain's chunk parts. A part is a shared grid mesh (vertex (u, v) in
// grid steps, z the skirt's drop) placed by its instance record: the vertex
// reads its height from the height texture at the cell under it and goes
// through the part's transform times the view projection.
//
// The pixel finds the chunk baked for its cell through the chunk index
// texture (one texel a leaf) and the chunk table, and shades the chunk's
// colour layer with the terrain normal map under a fixed sun until the
// deferred lighting takes the terrain in.
//
// PASS_DEPTH_ONLY (with SHADOW_BIAS): depth alone, without the grid scales
// in the record. DEBUG_TEXTURES: the chunk index as a colour. MOTION_VECTORS:
// the previous projection in the record and motion into a second target.
#ifdef RENDER_STATE
SLOTS_LAYOUT = TerrainRender;
CULL = None;
DEPTH = True;
DEPTH_WRITE = True;
DEPTH_FUNC = GreaterOrEqual;
#ifndef PASS_DEPTH_ONLY
DATA_FORMAT_RT0 = fmt_float_r11g11b10;
WRITE_MASK = 15;
#ifdef MOTION_VECTORS
DATA_FORMAT_RT1 = fmt_float16_c2;
#endif
#endif
__DEF_VATTR(pos) TYPE = fmt_float32_c3;
#else

struct InstanceDataStruct {
	row_major float4x4 ClipFromGrid;
#ifdef MOTION_VECTORS
	row_major float4x4 PreviousClipFromGrid;
#endif
#ifdef PASS_DEPTH_ONLY
	float3 Part; // origin x, y (cells), cells per grid step
#else
	float4 Part; // origin x, y (cells), cells per grid step, 1 / N
	float InvStepCount;
#endif
};

cbuffer ObjectParams : register(b0)
{
	InstanceDataStruct Instances[16];
};

Texture2D<uint> Heights : register(t0);

struct VSOut {
	float4 pos : SV_Position;
	float2 cell : TEXCOORD0;
#ifdef MOTION_VECTORS
	float4 current : TEXCOORD1;
	float4 previous : TEXCOORD2;
#endif
};

VSOut VertexShaderMain(float3 grid : VA0, uint instance : SV_InstanceID)
{
	const InstanceDataStruct part = Instances[instance];
	uint width, height;
	Heights.GetDimensions(width, height);
	const float2 cell = part.Part.xy + grid.xy * part.Part.z;
	const int2 vertex = clamp(int2(round(cell)), int2(0, 0), int2(width, height) - 1);
	const float4 position = float4(grid.xy, float(Heights.Load(int3(vertex, 0))) + grid.z, 1);
	VSOut o;
	o.pos = mul(part.ClipFromGrid, position);
	o.cell = cell;
#ifdef MOTION_VECTORS
	o.current = o.pos;
	o.previous = mul(part.PreviousClipFromGrid, position);
#endif
	return o;
}

#ifdef PASS_DEPTH_ONLY

void PixelShaderMain(VSOut i)
{
}

#else

// x, y, size (cells), word: chunk index + 0x100 when baked; the records by
// chunk index, then sorted by size.
cbuffer ChunkTable : register(b3)
{
	int4 Records[512];
};

Texture2D<uint> ChunkIndex : register(t0);
Texture2D<float2> NormalMap : register(t1);
Texture2DArray<float4> ChunkColor : register(t2);

struct PSOut {
	float4 color : SV_Target0;
#ifdef MOTION_VECTORS
	float2 motion : SV_Target1;
#endif
};

PSOut PixelShaderMain(VSOut i)
{
	uint n, unusedHeight, indexSide, unusedRows;
	NormalMap.GetDimensions(n, unusedHeight);
	ChunkIndex.GetDimensions(indexSide, unusedRows);
	const float leaf = indexSide > 0 ? float(n - 1) / float(indexSide) : 1.0;
	const int2 leafAt = clamp(int2(i.cell / leaf), int2(0, 0), int2(indexSide, indexSide) - 1);
	const uint index = ChunkIndex.Load(int3(leafAt, 0));
	float3 albedo = float3(0.5, 0.5, 0.5);
	if (index < 255) {
		const int4 r = Records[index];
		uint side, rows, slices;
		ChunkColor.GetDimensions(side, rows, slices);
		const float2 uv = saturate((i.cell - float2(r.xy)) / max(float(r.z), 1.0));
		const int2 texel = min(int2(uv * float(side)), int2(side, rows) - 1);
		if (index < slices)
			albedo = ChunkColor.Load(int4(texel, int(index), 0)).rgb;
	}
	const int2 vertex = clamp(int2(round(i.cell)), int2(0, 0), int2(n, n) - 1);
	const float2 nxy = NormalMap.Load(int3(vertex, 0)) * 2.0 - 1.0;
	const float3 normal = float3(nxy, sqrt(saturate(1.0 - dot(nxy, nxy))));
	const float3 sun = normalize(float3(0.3, 0.4, 0.85));
	PSOut o;
	o.color = float4(albedo * (0.35 + 0.65 * saturate(dot(normal, sun))), 1);
#ifdef DEBUG_TEXTURES
	o.color = float4(frac(float(index) * float3(0.13, 0.37, 0.71)), 1);
#endif
#ifdef MOTION_VECTORS
	o.motion = i.current.xy / i.current.w - i.previous.xy / i.previous.w;
#endif
	return o;
}

#endif

#endif
