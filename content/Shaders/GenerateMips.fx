// Builds one mip level from the level above: each texel is the average,
// minimum or maximum of the 2 x 2 texels it covers. The compute variant
// reads and writes the two levels as unordered-access views; the draw
// variant reads the level above as a texture and draws a quad into the
// top-left corner of a render target, from where it is copied into the level.
#define PASTE_(a, b) a##b
#define PASTE(a, b) PASTE_(a, b)

#ifdef RENDER_STATE
#ifdef TARGET_BINDING_SRV
SLOTS_LAYOUT = MiscGraphics;
PRIMITIVE_TOPOLOGY = TriangleStrip;
CULL = None;
DATA_FORMAT_RT0 = PASTE(fmt_, TARGET_FORMAT);
// A target's write mask is none unless stated.
WRITE_MASK = 15;
#else
SLOTS_LAYOUT = MiscCompute;
#endif
#else

#ifndef TARGET_FORMAT_COMPONENTS
#define TARGET_FORMAT_COMPONENTS 1
#endif
// Integer formats reduce as unsigned values.
#if defined(TARGET_FORMAT_FLOAT) || defined(TARGET_FORMAT_UNORM) || defined(TARGET_FORMAT_SNORM)
#define SCALAR float
#else
#define SCALAR uint
#endif
#if TARGET_FORMAT_COMPONENTS == 1
#define VALUE SCALAR
#else
#define VALUE PASTE(SCALAR, TARGET_FORMAT_COMPONENTS)
#endif

VALUE Reduce(VALUE a, VALUE b, VALUE c, VALUE d)
{
#if defined(REDUCE_OP_MIN)
	return min(min(a, b), min(c, d));
#elif defined(REDUCE_OP_MAX)
	return max(max(a, b), max(c, d));
#else
	return (a + b + c + d) / 4;
#endif
}

#ifdef TARGET_BINDING_SRV

cbuffer Constants : register(b0)
{
	uint2 SourceOrigin; // of the region in the level above
	float2 Corner;      // where the quad ends, in clip space
};
// A slice of an array texture is read through a one-slice array view.
#ifdef TARGET_ARRAY
Texture2DArray<VALUE> Source : register(t0);
#define TEXEL(xy) int4(xy, 0, 0)
#else
Texture2D<VALUE> Source : register(t0);
#define TEXEL(xy) int3(xy, 0)
#endif

struct VSOut {
	float4 pos : SV_Position;
};

VSOut VertexShaderMain(uint id : SV_VertexID)
{
	const float2 t = float2(id & 1, id >> 1);
	VSOut o;
	o.pos = float4(lerp(float2(-1, 1), Corner, t), 0, 1);
	return o;
}

VALUE PixelShaderMain(VSOut i) : SV_Target
{
	uint width, height;
#ifdef TARGET_ARRAY
	uint slices;
	Source.GetDimensions(width, height, slices);
#else
	Source.GetDimensions(width, height);
#endif
	const int2 last = int2(width, height) - 1;
	const int2 at = int2(SourceOrigin) + int2(i.pos.xy) * 2;
	return Reduce(Source.Load(TEXEL(min(at, last))), Source.Load(TEXEL(min(at + int2(1, 0), last))),
				  Source.Load(TEXEL(min(at + int2(0, 1), last))), Source.Load(TEXEL(min(at + int2(1, 1), last))));
}

#else

cbuffer Constants : register(b0)
{
	uint2 Origin; // of the region in the level written
	uint2 Size;
};
// The slices of an array texture are the dispatch's depth.
#ifdef TARGET_ARRAY
RWTexture2DArray<VALUE> Source : register(u0);
RWTexture2DArray<VALUE> Target : register(u1);
#define TEXEL(xy) uint3(xy, id.z)
#else
RWTexture2D<VALUE> Source : register(u0);
RWTexture2D<VALUE> Target : register(u1);
#define TEXEL(xy) (xy)
#endif

[numthreads(8, 8, 1)]
void ComputeShaderMain(uint3 id : SV_DispatchThreadID)
{
	if (any(id.xy >= Size))
		return;
	uint width, height;
#ifdef TARGET_ARRAY
	uint slices;
	Source.GetDimensions(width, height, slices);
#else
	Source.GetDimensions(width, height);
#endif
	const uint2 last = uint2(width, height) - 1;
	const uint2 at = Origin + id.xy;
	const uint2 from = at * 2;
	Target[TEXEL(at)] = Reduce(Source[TEXEL(min(from, last))], Source[TEXEL(min(from + uint2(1, 0), last))],
							   Source[TEXEL(min(from + uint2(0, 1), last))], Source[TEXEL(min(from + uint2(1, 1), last))]);
}

#endif
#endif
