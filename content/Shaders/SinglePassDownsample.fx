// Builds up to twelve levels below a source level in one dispatch. Each work
// group of 64 threads reduces one 64 x 64 tile of the source down to a single
// texel of the sixth level: every thread builds its texels of the first
// three levels from 8 x 8 source texels, and the levels below go through
// group-shared memory. Few threads doing much each suit processor drivers,
// which run a group's threads a few at a time and take every barrier by
// turns. When more levels are wanted, the groups of a slice count themselves
// on that slice's counter: the last one to arrive reads the whole sixth
// level back and builds the rest the same way, then resets the counter for
// the next dispatch.
#define PASTE_(a, b) a##b
#define PASTE(a, b) PASTE_(a, b)

#ifdef RENDER_STATE
SLOTS_LAYOUT = MiscCompute;
#else

#ifndef PIXEL_FORMAT_COMPONENTS
#define PIXEL_FORMAT_COMPONENTS 1
#endif

// Integer formats share the float type class; their names tell them
// apart: 1 unsigned, 2 signed, 0 not integer.
#define float32_c1 0
#define float32_c2 0
#define float32_c4 0
#define uint32_c1 1
#define uint32_c2 1
#define uint32_c4 1
#define sint32_c1 2
#define sint32_c2 2
#define sint32_c4 2
#define float16_c1 0
#define float16_c2 0
#define float16_c4 0
#define unorm16_c1 0
#define snorm16_c1 0
#define unorm16_c2 0
#define snorm16_c2 0
#define unorm16_c4 0
#define snorm16_c4 0
#define uint16_c1 1
#define sint16_c1 2
#define uint16_c2 1
#define sint16_c2 2
#define uint16_c4 1
#define sint16_c4 2
#define unorm8_c1 0
#define snorm8_c1 0
#define unorm8_c2 0
#define snorm8_c2 0
#define unorm8_c4 0
#define snorm8_c4 0
#define uint8_c1 1
#define sint8_c1 2
#define uint8_c2 1
#define sint8_c2 2
#define uint8_c4 1
#define sint8_c4 2
#define unorm_r10g10b10a2 0
#define uint_r10g10b10a2 1
#define float_r11g11b10 0
#ifdef PIXEL_FORMAT
#define INT_FORMAT_KIND PIXEL_FORMAT
#else
#define INT_FORMAT_KIND 0
#endif

#if INT_FORMAT_KIND == 1
#define SCALAR uint
#elif INT_FORMAT_KIND == 2
#define SCALAR int
#else
#define SCALAR float
#endif
#if PIXEL_FORMAT_COMPONENTS == 1
#define VALUE SCALAR
#define FVALUE float
#else
#define VALUE PASTE(SCALAR, PIXEL_FORMAT_COMPONENTS)
#define FVALUE PASTE(float, PIXEL_FORMAT_COMPONENTS)
#endif

cbuffer Constants : register(b0)
{
	int MipCount;       // levels to build below the source
	int WorkGroupCount; // groups per slice
	int2 WorkGroupOffset; // of the first tile, in tiles
};

RWStructuredBuffer<uint> Counters : register(u0);
RWTexture2DArray<VALUE> Source : register(u1);
RWTexture2DArray<VALUE> Mip1 : register(u2);
RWTexture2DArray<VALUE> Mip2 : register(u3);
RWTexture2DArray<VALUE> Mip3 : register(u4);
RWTexture2DArray<VALUE> Mip4 : register(u5);
RWTexture2DArray<VALUE> Mip5 : register(u6);
globallycoherent RWTexture2DArray<VALUE> Mip6 : register(u7);
RWTexture2DArray<VALUE> Mip7 : register(u8);
RWTexture2DArray<VALUE> Mip8 : register(u9);
RWTexture2DArray<VALUE> Mip9 : register(u10);
RWTexture2DArray<VALUE> Mip10 : register(u11);
RWTexture2DArray<VALUE> Mip11 : register(u12);
RWTexture2DArray<VALUE> Mip12 : register(u13);

// Two halves of 8 x 8 values: each level reads one and writes the other.
groupshared FVALUE Shared[8][16];
groupshared uint LastGroup;

float SrgbToLinear(float c) { return c <= 0.04045 ? c / 12.92 : pow((c + 0.055) / 1.055, 2.4); }
float LinearToSrgb(float c) { return c <= 0.0031308 ? c * 12.92 : 1.055 * pow(c, 1.0 / 2.4) - 0.055; }

FVALUE Unpack(VALUE v)
{
	FVALUE f = (FVALUE)v;
#ifdef SRGB
	// Alpha stays linear.
#if PIXEL_FORMAT_COMPONENTS >= 3
	f.x = SrgbToLinear(f.x);
	f.y = SrgbToLinear(f.y);
	f.z = SrgbToLinear(f.z);
#elif PIXEL_FORMAT_COMPONENTS == 1
	f = SrgbToLinear(f);
#endif
#endif
	return f;
}

VALUE Pack(FVALUE f)
{
#ifdef SRGB
#if PIXEL_FORMAT_COMPONENTS >= 3
	f.x = LinearToSrgb(f.x);
	f.y = LinearToSrgb(f.y);
	f.z = LinearToSrgb(f.z);
#elif PIXEL_FORMAT_COMPONENTS == 1
	f = LinearToSrgb(f);
#endif
#endif
#if INT_FORMAT_KIND != 0
	// Averages of integers round to nearest.
	return (VALUE)floor(f + 0.5);
#else
	return (VALUE)f;
#endif
}

FVALUE Reduce(FVALUE a, FVALUE b, FVALUE c, FVALUE d)
{
#if defined(REDUCE_MIN)
	return min(min(a, b), min(c, d));
#elif defined(REDUCE_MAX)
	return max(max(a, b), max(c, d));
#else
	return (a + b + c + d) * 0.25;
#endif
}

void WriteMip(int level, uint2 at, uint slice, FVALUE value)
{
	const VALUE v = Pack(value);
	const uint3 texel = uint3(at, slice);
	uint width, height, slices;
	// Texels past a level's edge belong to no level.
	switch (level) {
	case 1: Mip1.GetDimensions(width, height, slices); if (all(at < uint2(width, height))) Mip1[texel] = v; break;
	case 2: Mip2.GetDimensions(width, height, slices); if (all(at < uint2(width, height))) Mip2[texel] = v; break;
	case 3: Mip3.GetDimensions(width, height, slices); if (all(at < uint2(width, height))) Mip3[texel] = v; break;
	case 4: Mip4.GetDimensions(width, height, slices); if (all(at < uint2(width, height))) Mip4[texel] = v; break;
	case 5: Mip5.GetDimensions(width, height, slices); if (all(at < uint2(width, height))) Mip5[texel] = v; break;
	case 6: Mip6.GetDimensions(width, height, slices); if (all(at < uint2(width, height))) Mip6[texel] = v; break;
	case 7: Mip7.GetDimensions(width, height, slices); if (all(at < uint2(width, height))) Mip7[texel] = v; break;
	case 8: Mip8.GetDimensions(width, height, slices); if (all(at < uint2(width, height))) Mip8[texel] = v; break;
	case 9: Mip9.GetDimensions(width, height, slices); if (all(at < uint2(width, height))) Mip9[texel] = v; break;
	case 10: Mip10.GetDimensions(width, height, slices); if (all(at < uint2(width, height))) Mip10[texel] = v; break;
	case 11: Mip11.GetDimensions(width, height, slices); if (all(at < uint2(width, height))) Mip11[texel] = v; break;
	case 12: Mip12.GetDimensions(width, height, slices); if (all(at < uint2(width, height))) Mip12[texel] = v; break;
	}
}

// The texel at, clamped to the level's last texel, of the source or (fromMip6)
// of the sixth level.
FVALUE LoadClamped(bool fromMip6, int2 at, uint2 size, uint slice)
{
	const uint3 texel = uint3(min(uint2(max(at, 0)), size - 1), slice);
	if (fromMip6)
		return Unpack(Mip6[texel]);
	return Unpack(Source[texel]);
}

uint2 LevelSize(int level)
{
	uint width = 1, height = 1, slices;
	switch (level) {
	case 0: Source.GetDimensions(width, height, slices); break;
	case 1: Mip1.GetDimensions(width, height, slices); break;
	case 2: Mip2.GetDimensions(width, height, slices); break;
	case 3: Mip3.GetDimensions(width, height, slices); break;
	case 4: Mip4.GetDimensions(width, height, slices); break;
	case 5: Mip5.GetDimensions(width, height, slices); break;
	case 6: Mip6.GetDimensions(width, height, slices); break;
	case 7: Mip7.GetDimensions(width, height, slices); break;
	case 8: Mip8.GetDimensions(width, height, slices); break;
	case 9: Mip9.GetDimensions(width, height, slices); break;
	case 10: Mip10.GetDimensions(width, height, slices); break;
	case 11: Mip11.GetDimensions(width, height, slices); break;
	}
	return uint2(width, height);
}

// The texel at of a level from the 2 x 2 texels v of the level above (of
// size above) that it covers: reads clamp to that level's last texel, which
// for every texel of a level is one of the four.
FVALUE ReduceQuad(FVALUE v[4], uint2 at, uint2 above)
{
	const bool2 inside = at * 2 + 1 < above;
	const FVALUE right = inside.x ? v[1] : v[0];
	return Reduce(v[0], right, inside.y ? v[2] : v[0], inside.y ? (inside.x ? v[3] : v[2]) : right);
}

// The levels level and level + 1 from 4 x 4 texels of the level above (the
// source, or the sixth level when fromMip6): writes the 2 x 2 texels of the
// first when it is wanted and returns the texel at of the second.
FVALUE ReduceBlock(bool fromMip6, int level, int levels, uint2 at, uint slice)
{
	const uint2 above = LevelSize(level - 1);
	FVALUE v[4];
	[unroll] for (uint i = 0; i < 4; ++i) {
		const uint2 texel = at * 2 + uint2(i & 1, i >> 1);
		const int2 from = int2(texel * 2);
		v[i] = Reduce(LoadClamped(fromMip6, from, above, slice), LoadClamped(fromMip6, from + int2(1, 0), above, slice),
					  LoadClamped(fromMip6, from + int2(0, 1), above, slice),
					  LoadClamped(fromMip6, from + int2(1, 1), above, slice));
		if (levels >= level)
			WriteMip(level, texel, slice, v[i]);
	}
	return ReduceQuad(v, at, LevelSize(level));
}

// The levels level .. level + 2 from 8 x 8 texels of the level above: the
// first two written when wanted, the texel at of the third returned.
FVALUE ReduceBigBlock(bool fromMip6, int level, int levels, uint2 at, uint slice)
{
	FVALUE v[4];
	[unroll] for (uint i = 0; i < 4; ++i) {
		const uint2 texel = at * 2 + uint2(i & 1, i >> 1);
		v[i] = ReduceBlock(fromMip6, level, levels, texel, slice);
		if (levels >= level + 1)
			WriteMip(level + 1, texel, slice, v[i]);
	}
	return ReduceQuad(v, at, LevelSize(level + 1));
}

// The value of the level above at index at of the half of Shared that starts
// at column, clamped to that level's last texel as every level's reads are;
// origin is the level's texel of that half's first value.
FVALUE SharedClamped(uint2 at, uint2 origin, uint2 size, uint column)
{
	const uint2 clamped = uint2(max(int2(min(origin + at, size - 1)) - int2(origin), 0));
	return Shared[clamped.y][column + clamped.x];
}

// One level from the values of the level above in one half of Shared into
// the other; step counts the levels since the one Shared was filled with
// (8 x 8 values, the first being texel base of that level).
void ReduceSharedLevel(uint thread, int level, uint step, uint2 base, uint slice)
{
	const uint size = 8u >> (step + 1);
	const uint from = (step & 1) * 8;
	const uint2 at = uint2(thread % size, thread / size);
	const uint2 origin = base >> step;
	const uint2 above = LevelSize(level - 1);
	if (thread < size * size) {
		const FVALUE value =
			Reduce(SharedClamped(at * 2, origin, above, from), SharedClamped(at * 2 + uint2(1, 0), origin, above, from),
				   SharedClamped(at * 2 + uint2(0, 1), origin, above, from),
				   SharedClamped(at * 2 + uint2(1, 1), origin, above, from));
		Shared[at.y][8 - from + at.x] = value;
		WriteMip(level, (origin >> 1) + at, slice, value);
	}
	GroupMemoryBarrierWithGroupSync();
}

// Reduces the 8 x 8 values in Shared down to one, writing levels
// firstLevel .. lastLevel (at most three); base is the texel of Shared[0][0]
// in the level above the first. Spelled out level by level rather than
// looped: once inlined every level is a constant, so that each write and
// size names its one view instead of going through all twelve.
void ReduceShared(uint thread, int firstLevel, int lastLevel, uint2 base, uint slice)
{
	if (lastLevel >= firstLevel)
		ReduceSharedLevel(thread, firstLevel, 0, base, slice);
	if (lastLevel >= firstLevel + 1)
		ReduceSharedLevel(thread, firstLevel + 1, 1, base, slice);
	if (lastLevel >= firstLevel + 2)
		ReduceSharedLevel(thread, firstLevel + 2, 2, base, slice);
}

[numthreads(64, 1, 1)]
void ComputeShaderMain(uint3 group : SV_GroupID, uint thread : SV_GroupIndex)
{
	const uint slice = group.z;
	const uint2 tile = uint2(WorkGroupOffset) + group.xy;
	const int levels = min(MipCount, 12);
	const uint2 at = uint2(thread % 8, thread / 8);

	// The first three levels below the source, from 8 x 8 texels a thread.
	const uint2 third = tile * 8 + at;
	const FVALUE value = ReduceBigBlock(false, 1, levels, third, slice);
	if (levels < 3)
		return;
	WriteMip(3, third, slice, value);
	if (levels == 3)
		return;
	Shared[at.y][at.x] = value;
	GroupMemoryBarrierWithGroupSync();
	ReduceShared(thread, 4, min(levels, 6), tile * 8, slice);
	if (levels <= 6)
		return;

	// Only the last group of the slice goes on, once the sixth level is whole.
	DeviceMemoryBarrierWithGroupSync();
	if (thread == 0) {
		uint before;
		InterlockedAdd(Counters[slice], 1, before);
		LastGroup = before == uint(WorkGroupCount - 1) ? 1 : 0;
	}
	GroupMemoryBarrierWithGroupSync();
	if (LastGroup == 0)
		return;
	if (thread == 0)
		Counters[slice] = 0;

	// The seventh to ninth levels from the whole sixth: a source of at most
	// 4096 texels a side leaves it 64 x 64 texels at most, so that the
	// levels below start at texel 0 and halve evenly.
	const FVALUE ninth = ReduceBigBlock(true, 7, levels, at, slice);
	if (levels < 9)
		return;
	WriteMip(9, at, slice, ninth);
	if (levels == 9)
		return;
	Shared[at.y][at.x] = ninth;
	GroupMemoryBarrierWithGroupSync();
	ReduceShared(thread, 10, levels, uint2(0, 0), slice);
}

#endif
