// The blend of the terrain materials over one rectangle of a chunk: each
// texel weighs the present types by their masks (blurred over each type's
// blur radius with SAMPLE_SPIRAL) and mixes the types' materials, tiled in
// world space by each type's size, offset and rotation.
//
// Outputs: target 0 the normal's x and y (0..1), roughness and metal;
// target 1 the base colour (sRGB) and SI; target 2 the height (unused: 0).
// A material array that is not there (bound as a 1 x 1 placeholder) reads
// as a neutral material.
#ifdef RENDER_STATE
SLOTS_LAYOUT = TerrainProcess;
PRIMITIVE_TOPOLOGY = TriangleStrip;
CULL = None;
DATA_FORMAT_RT0 = fmt_unorm8_c4;
WRITE_MASK = 15;
DATA_FORMAT_RT1 = fmt_srgb8_c4;
DATA_FORMAT_RT2 = fmt_unorm8_c4;
#else

cbuffer SplatConstants : register(b0)
{
	float4 SplatRect; // cells, clipped to the chunk
	int2 Origin;      // cells
	int Size;         // cells
	float InvExtent;
	int4 TypeList[64]; // the present types, four to a row
	int ChunkSize;     // T
	int GridWidth;     // W
	int TypeCount;
	float Margin;      // c
	float InvWorld;    // 1 / (W m)
	float MetresPerCell;
};

// Per type three rows: colour rgb and blur radius; two colour factors and
// the offset; size, sin and cos of the rotation and the material slice.
cbuffer MaterialParams : register(b3)
{
	float4 Params[768];
};

Texture2DArray<float> Masks : register(t0);
// The standard bilinear sampler, clamped.
SamplerState MaskSampler : register(s2);
Buffer<int4> Rects : register(t1);
Texture2DArray<float4> MaterialBC : register(t6);
Texture2DArray<float4> MaterialRM : register(t7);
Texture2DArray<float4> MaterialNM : register(t8);
Texture2DArray<float4> MaterialSI : register(t10);

struct VSOut {
	float4 pos : SV_Position;
};

VSOut VertexShaderMain(uint id : SV_VertexID)
{
	const float2 corner = float2(id & 1, id >> 1);
	const float2 cells = lerp(SplatRect.xy, SplatRect.zw, corner) - float2(Origin);
	VSOut o;
	o.pos = float4(cells / float(Size) * float2(2, -2) + float2(-1, 1), 0, 1);
	return o;
}

// One component of a row: a processor driver reads constants at an index
// that varies lane by lane one lane at a time, so a loop reads only the
// components it uses.
int TypeAt(int i) { return TypeList[i >> 2][i & 3]; }

// The type's mask at a point in mask texels, bilinear between texel
// centres (the mask's edge texels hold beyond it).
float MaskAt(int type, float2 at, float2 invSize)
{
	return Masks.SampleLevel(MaskSampler, float3((at + 0.5) * invSize, float(type)), 0);
}

// A material array's texel size and slice count; no size when it is the
// placeholder or missing.
int3 MaterialSize(Texture2DArray<float4> source)
{
	uint width, height, slices;
	source.GetDimensions(width, height, slices);
	return width <= 1 ? int3(0, 0, 0) : int3(width, height, slices);
}

float4 MaterialAt(Texture2DArray<float4> source, int3 size, int slice, float2 uv, float4 missing)
{
	// frac(uv) * size lies in [0, size], size itself only by rounding.
	int2 texel = int2(frac(uv) * float2(size.xy));
	texel = texel >= size.xy ? texel - size.xy : texel;
	// Read in bounds whatever the slice (a placeholder's size reads as 0,
	// texel 0 of slice 0), and chosen after: a processor driver runs a
	// branch's body at every lane anyway.
	const bool there = slice >= 0 && slice < size.z;
	const float4 read = source.Load(int4(texel, there ? slice : 0, 0));
	return there ? read : missing;
}

// The next listed type from n on that weighs above 0 at this texel, and its
// weight; n moves past it. The weight is 0 when none is left.
//
// A processor driver runs every branch's body at every lane and leaves a
// loop only once all its lanes are done. So the loops here leave by their
// tests alone: a break or continue costs it a mask on all that follows.
// And they test at the end: with the test at the top it runs the body once
// more with every lane off.
float NextType(inout int n, out int type, float2 maskAt, float2 maskScale, float step)
{
	float weight = 0;
	type = 0;
	if (n < TypeCount)
	do {
		type = TypeAt(n++);
		const float blur = Params[type * 3].w / step;
		// Outside its rectangle a type's mask reads 0 anyway: the test only
		// saves a blurred type's spiral.
		const int4 rect = Rects[type];
		const bool outside =
			blur > 0 && (any(maskAt < float2(rect.xy) - blur - 1) || any(maskAt > float2(rect.zw) + blur));
#ifdef SAMPLE_SPIRAL
		// The centre, then eight turns of a spiral out to the blur radius.
		// The centre's offset is exactly 0 (radius 0), so it is the plain
		// sample; without a radius the body runs once.
		const int samples = blur > 0 && !outside ? 16 : 0;
		weight = 0;
		int k = 0;
		do {
			const float r = k == 0 ? 0.0 : blur * float(k) / 16.0;
			const float a = float(k) * 2.39996;
			weight += MaskAt(type, maskAt + r * float2(cos(a), sin(a)), maskScale);
		} while (++k <= samples);
		weight /= float(samples + 1);
#else
		weight = MaskAt(type, maskAt, maskScale);
#endif
		weight = outside ? 0.0 : weight;
	} while (weight <= 0 && n < TypeCount);
	return weight;
}

struct PSOut {
	float4 splat0 : SV_Target0;
	float4 splat1 : SV_Target1;
	float4 splat2 : SV_Target2;
};

PSOut PixelShaderMain(VSOut i)
{
	const float2 cell = float2(Origin) + i.pos.xy * float(Size) / float(ChunkSize);
	const float2 corner = trunc(SplatRect.xy - Margin);
	const float step = ceil((float(Size) + 2 * Margin) / float(ChunkSize));
	const float2 maskAt = (cell - corner - 0.5) / step;
	const float2 metres = cell * MetresPerCell;

	uint maskWidth, maskHeight, maskSlices;
	Masks.GetDimensions(maskWidth, maskHeight, maskSlices);
	const float2 maskScale = 1.0 / float2(maskWidth, maskHeight);
	const int3 sizeBC = MaterialSize(MaterialBC), sizeNM = MaterialSize(MaterialNM), sizeRM = MaterialSize(MaterialRM),
			   sizeSI = MaterialSize(MaterialSI);

	float total = 0;
	float3 color = 0, rm = 0;
	float2 normal = 0;
	float si = 0;
	// Each texel steps on to its own next type with weight. A group of
	// texels on a processor driver then reads materials as often as its
	// most mixed texel has types, not once for every listed type.
	int n = 0, type;
	float weight = NextType(n, type, maskAt, maskScale, step);
	if (weight > 0)
	do {
		const float4 p2 = Params[type * 3 + 2];
		const float tile = max(p2.x, 0.001);
		const float2 local = (metres + float2(Params[type * 3 + 1].z, Params[type * 3 + 1].w)) / tile;
		const float2 uv = float2(local.x * p2.z - local.y * p2.y, local.x * p2.y + local.y * p2.z);
		const int slice = asint(p2.w);
		const float4 bc = MaterialAt(MaterialBC, sizeBC, slice, uv, float4(0.5, 0.5, 0.5, 1));
		const float4 nm = MaterialAt(MaterialNM, sizeNM, slice, uv, float4(0.5, 0.5, 1, 1));
		const float4 r = MaterialAt(MaterialRM, sizeRM, slice, uv, float4(1, 0, 0, 1));
		const float4 s = MaterialAt(MaterialSI, sizeSI, slice, uv, float4(0, 0, 0, 0));
		total += weight;
		color += weight * bc.rgb;
		normal += weight * nm.rg;
		rm += weight * r.rgb;
		si += weight * s.r;
		weight = NextType(n, type, maskAt, maskScale, step);
	} while (weight > 0);
	PSOut o;
	const float inv = 1.0 / total;
	o.splat0 = total > 0 ? float4(normal * inv, rm.r * inv, rm.g * inv) : float4(0.5, 0.5, 1, 0);
	o.splat1 = total > 0 ? float4(color * inv, si * inv) : float4(0.5, 0.5, 0.5, 0);
	o.splat2 = 0;
	return o;
}

#endif
