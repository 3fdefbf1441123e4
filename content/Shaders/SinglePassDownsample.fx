// Builds up to twelve levels below a source level in one dispatch. Each work
// group reduces one 64 x 64 tile of the source down to a single texel of the
// sixth level, keeping the partial levels in group-shared memory. When more
// levels are wanted, the groups of a slice count themselves on that slice's
// counter: the last one to arrive reads the whole sixth level back and
// builds the rest, then resets the counter for the next dispatch.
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

groupshared FVALUE Shared[32][32];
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

// Reads clamp to the level's last texel.
FVALUE LoadSource(int2 at, uint slice)
{
	uint width, height, slices;
	Source.GetDimensions(width, height, slices);
	return Unpack(Source[uint3(min(uint2(max(at, 0)), uint2(width, height) - 1), slice)]);
}

FVALUE LoadMip6(int2 at, uint slice)
{
	uint width, height, slices;
	Mip6.GetDimensions(width, height, slices);
	return Unpack(Mip6[uint3(min(uint2(max(at, 0)), uint2(width, height) - 1), slice)]);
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

// The shared value of the level above at index at, clamped to that level's
// last texel as every level's reads are; origin is the level's texel of
// Shared[0][0].
FVALUE SharedClamped(uint2 at, uint2 origin, uint2 size)
{
	const uint2 clamped = uint2(max(int2(min(origin + at, size - 1)) - int2(origin), 0));
	return Shared[clamped.y][clamped.x];
}

// Reduces the 32 x 32 values in Shared down to one, writing levels
// firstLevel .. lastLevel; base is the texel of Shared[0][0] in the level
// above the first.
void ReduceShared(uint thread, int firstLevel, int lastLevel, uint2 base, uint slice)
{
	for (int level = firstLevel; level <= lastLevel; ++level) {
		const uint step = uint(level - firstLevel);
		const uint size = 32u >> (step + 1);
		const uint2 at = uint2(thread % size, thread / size);
		const uint2 origin = base >> step;
		const uint2 above = LevelSize(level - 1);
		FVALUE value = (FVALUE)0;
		const bool active = thread < size * size;
		if (active)
			value = Reduce(SharedClamped(at * 2, origin, above), SharedClamped(at * 2 + uint2(1, 0), origin, above),
						   SharedClamped(at * 2 + uint2(0, 1), origin, above),
						   SharedClamped(at * 2 + uint2(1, 1), origin, above));
		GroupMemoryBarrierWithGroupSync();
		if (active) {
			Shared[at.y][at.x] = value;
			WriteMip(level, (origin >> 1) + at, slice, value);
		}
		GroupMemoryBarrierWithGroupSync();
	}
}

[numthreads(256, 1, 1)]
void ComputeShaderMain(uint3 group : SV_GroupID, uint thread : SV_GroupIndex)
{
	const uint slice = group.z;
	const uint2 tile = uint2(WorkGroupOffset) + group.xy;
	const int levels = min(MipCount, 12);

	// The first level below the source: 32 x 32 texels, four a thread.
	for (uint i = 0; i < 4; ++i) {
		const uint index = thread + i * 256;
		const uint2 at = uint2(index % 32, index / 32);
		const int2 from = int2(tile * 64 + at * 2);
		const FVALUE value = Reduce(LoadSource(from, slice), LoadSource(from + int2(1, 0), slice),
									LoadSource(from + int2(0, 1), slice), LoadSource(from + int2(1, 1), slice));
		Shared[at.y][at.x] = value;
		if (levels >= 1)
			WriteMip(1, tile * 32 + at, slice, value);
	}
	GroupMemoryBarrierWithGroupSync();
	ReduceShared(thread, 2, min(levels, 6), tile * 32, slice);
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

	// The seventh level from up to 64 x 64 texels of the sixth.
	const uint2 first = uint2(WorkGroupOffset) >> 1; // of the region in the seventh level
	for (uint j = 0; j < 4; ++j) {
		const uint index = thread + j * 256;
		const uint2 at = uint2(index % 32, index / 32);
		const int2 from = int2((first + at) * 2);
		const FVALUE value = Reduce(LoadMip6(from, slice), LoadMip6(from + int2(1, 0), slice),
									LoadMip6(from + int2(0, 1), slice), LoadMip6(from + int2(1, 1), slice));
		Shared[at.y][at.x] = value;
		WriteMip(7, first + at, slice, value);
	}
	GroupMemoryBarrierWithGroupSync();
	ReduceShared(thread, 8, levels, first, slice);
}

#endif
