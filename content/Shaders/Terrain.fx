// The terrain's chunk parts. A part is a shared grid mesh (vertex (u, v) in
// grid steps, z the skirt's drop) placed by its instance record: the vertex
// reads its height from the height texture at the cell under it and goes
// through the part's transform times the view projection.
//
// The main pass writes the four G-buffer targets that the deferred lighting
// reads, as the objects' effect does. The pixel finds the chunk baked for its
// cell through the chunk index texture (one texel a leaf) and the chunk
// table, and reads the chunk's layers: the colour, the materials' normal
// (bent around the terrain normal map's), roughness and metal, and the SI
// when the chunk's word says a decal stamped one. A cell without a chunk is
// a neutral grey of roughness 1.
//
// Where a chunk borders a coarser one (the neighbour table), its layers fade
// into the coarser chunk's over a band of two of that chunk's texels, so
// that the detail does not end in a seam.
//
// PASS_DEPTH_ONLY (with SHADOW_BIAS): depth alone, without the grid scales
// in the record. DEBUG_TEXTURES: the chunk index as the base colour, under
// the overlay's texture (over the whole terrain) by its alpha.
// MOTION_VECTORS: the previous projection in the record and motion into the
// target after the G-buffer.
#ifdef RENDER_STATE
SLOTS_LAYOUT = TerrainRender;
PRIMITIVE_TOPOLOGY = TriangleList;
CULL = None;
DEPTH = True;
DEPTH_WRITE = True;
DEPTH_FUNC = GreaterOrEqual;
#ifndef PASS_DEPTH_ONLY
DATA_FORMAT_RT0 = fmt_unorm8_c4;
DATA_FORMAT_RT1 = fmt_srgb8_c4;
DATA_FORMAT_RT2 = fmt_unorm8_c4;
DATA_FORMAT_RT3 = fmt_unorm8_c2;
// One mask for all: without independent blending they must agree.
WRITE_MASK_RT0 = 15;
WRITE_MASK_RT1 = 15;
WRITE_MASK_RT2 = 15;
WRITE_MASK_RT3 = 15;
#ifdef MOTION_VECTORS
DATA_FORMAT_RT4 = fmt_float16_c2;
WRITE_MASK_RT4 = 15;
#endif
#endif
__DEF_VATTR(pos) TYPE = fmt_float32_c3;
#else

// The record in 16-byte rows. The block declares as many records as fit
// 64 KiB: a draw holds no more.
#ifdef MOTION_VECTORS
#define ROWS_MOTION 4
#else
#define ROWS_MOTION 0
#endif
#ifdef PASS_DEPTH_ONLY
#define ROWS_PART 1
#else
#define ROWS_PART 2
#endif
#define RECORD_ROWS (4 + ROWS_MOTION + ROWS_PART)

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
	InstanceDataStruct Instances[4096 / RECORD_ROWS];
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

// x, y, size (cells), word: chunk index + 0x100 when a decal stamped SI; the
// records by chunk index, then sorted by size.
cbuffer ChunkTable : register(b3)
{
	int4 Records[512];
};

// By chunk index: the size of the smallest other chunk holding the cell
// past the left, right, low-y and high-y edge (0x7FFFFFFF: none).
cbuffer ChunkNeighbours : register(b4)
{
	int4 Neighbours[256];
};

Texture2D<uint> ChunkIndex : register(t0);
Texture2D<float2> NormalMap : register(t1);
Texture2DArray<float4> ChunkColor : register(t2);
Texture2DArray<float2> ChunkNM : register(t3);
Texture2DArray<float2> ChunkRM : register(t4);
Texture2DArray<float> ChunkSI : register(t5);
#ifdef DEBUG_TEXTURES
// The fifth frame texture.
Texture2D<float4> Overlay : register(t12);
#endif
SamplerState LinearClamp : register(s2);
// The first shared sampler: anisotropic, clamped.
SamplerState ChunkSampler : register(s6);

struct GBufferOut {
	float4 normal : SV_Target0;
	float4 baseColor : SV_Target1;
	float4 rm : SV_Target2;
	float2 geometryNormal : SV_Target3;
#ifdef MOTION_VECTORS
	float2 motion : SV_Target4;
#endif
};

float2 EncodeOctahedral(float3 n)
{
	n /= abs(n.x) + abs(n.y) + abs(n.z);
	float2 e = n.xy;
	if (n.z < 0)
		e = (1 - abs(n.yx)) * float2(n.x >= 0 ? 1 : -1, n.y >= 0 ? 1 : -1);
	return e * 0.5 + 0.5;
}

// What a chunk's layers give a point.
struct ChunkSample {
	float3 albedo;
	float2 nm;
	float2 rm;
	float si;
};

// The chunk's layers at a cell position, clamped to its square.
ChunkSample SampleChunk(uint index, float2 cell, float2 cellDx, float2 cellDy)
{
	const int4 r = Records[index];
	const float size = max(float(r.z), 1.0);
	const float3 at = float3(saturate((cell - float2(r.xy)) / size), float(index));
	const float2 dx = cellDx / size, dy = cellDy / size;
	ChunkSample o;
	o.albedo = ChunkColor.SampleGrad(ChunkSampler, at, dx, dy).rgb;
	o.nm = ChunkNM.SampleGrad(ChunkSampler, at, dx, dy);
	o.rm = ChunkRM.SampleGrad(ChunkSampler, at, dx, dy);
	o.si = (r.w & 0x100) ? ChunkSI.SampleGrad(ChunkSampler, at, dx, dy) : 0.0;
	return o;
}

ChunkSample MixChunkSamples(ChunkSample a, ChunkSample b, float w)
{
	ChunkSample o;
	o.albedo = lerp(a.albedo, b.albedo, w);
	o.nm = lerp(a.nm, b.nm, w);
	o.rm = lerp(a.rm, b.rm, w);
	o.si = lerp(a.si, b.si, w);
	return o;
}

// A normal stored as x and y mapped to 0..1, z positive.
float3 UnpackNormal(float2 xy)
{
	const float2 n = xy * 2.0 - 1.0;
	return float3(n, sqrt(saturate(1.0 - dot(n, n))));
}

GBufferOut PixelShaderMain(VSOut i)
{
	uint n, unusedHeight, indexSide, unusedRows;
	NormalMap.GetDimensions(n, unusedHeight);
	ChunkIndex.GetDimensions(indexSide, unusedRows);
	const float leaf = indexSide > 0 ? float(n - 1) / float(indexSide) : 1.0;
	const int2 lastLeaf = int2(indexSide, indexSide) - 1;
	const int2 leafAt = clamp(int2(i.cell / leaf), int2(0, 0), lastLeaf);
	const uint index = ChunkIndex.Load(int3(leafAt, 0));
	// Derivatives outside the branch: neighbouring pixels may lie in other
	// chunks, whose coordinates jump.
	const float2 cellDx = ddx(i.cell), cellDy = ddy(i.cell);

	ChunkSample layers;
	layers.albedo = float3(0.5, 0.5, 0.5);
	layers.nm = float2(0.5, 0.5);
	layers.rm = float2(1, 0);
	layers.si = 0;
	uint side = 0, slices = 0;
	{
		uint rows;
		ChunkColor.GetDimensions(side, rows, slices);
	}
	if (index < 255 && index < slices) {
		layers = SampleChunk(index, i.cell, cellDx, cellDy);
		const int4 r = Records[index];
		const int4 around = Neighbours[index];
		// Distance to the left, right, low-y and high-y edge, the cell just
		// past each, and whether the chunk there is coarser.
		const float2 low = i.cell - float2(r.xy), high = float2(r.xy + r.z) - i.cell;
		const float4 distances = float4(low.x, high.x, low.y, high.y);
		const float2 past[4] = {float2(float(r.x) - 0.5, i.cell.y), float2(float(r.x + r.z) + 0.5, i.cell.y),
								float2(i.cell.x, float(r.y) - 0.5), float2(i.cell.x, float(r.y + r.z) + 0.5)};
		[unroll]
		for (int e = 0; e < 4; ++e) {
			const int coarser = around[e];
			if (coarser == 0x7FFFFFFF || coarser <= r.z)
				continue;
			// Two texels of the coarser chunk, at most a quarter of this one.
			const float band = min(2.0 * float(coarser) / float(max(side, 1u)), 0.25 * float(r.z));
			const float w = saturate(1.0 - distances[e] / band);
			if (w <= 0)
				continue;
			const int2 otherLeaf = clamp(int2(past[e] / leaf), int2(0, 0), lastLeaf);
			const uint other = ChunkIndex.Load(int3(otherLeaf, 0));
			if (other >= 255 || other >= slices || other == index || Records[other].z <= r.z)
				continue;
			layers = MixChunkSamples(layers, SampleChunk(other, i.cell, cellDx, cellDy), w);
		}
	}
	float3 albedo = layers.albedo;
	const float3 detail = UnpackNormal(layers.nm);
	// The normal map has one texel a height vertex.
	const float3 geometry = UnpackNormal(NormalMap.SampleLevel(LinearClamp, (i.cell + 0.5) / float(n), 0));
	// The materials' normals are in the ground plane's frame (their texture
	// axes run along x and y): bent around the terrain's as a whiteout blend.
	const float3 normal = normalize(float3(geometry.xy + detail.xy, geometry.z * detail.z));
#ifdef DEBUG_TEXTURES
	albedo = frac(float(index) * float3(0.13, 0.37, 0.71));
	const float4 overlay = Overlay.SampleLevel(LinearClamp, i.cell / float(max(n - 1, 1u)), 0);
	albedo = lerp(albedo, overlay.rgb, overlay.a);
#endif

	GBufferOut o;
	o.normal = float4(normal * 0.5 + 0.5, 1);
	o.baseColor = float4(albedo, 0);
	// Roughness, metal, no object mask; the SI in the free channel.
	o.rm = float4(layers.rm, 0, layers.si);
	o.geometryNormal = EncodeOctahedral(geometry);
#ifdef MOTION_VECTORS
	o.motion = i.current.xy / i.current.w - i.previous.xy / i.previous.w;
#endif
	return o;
}

#endif

#endif
