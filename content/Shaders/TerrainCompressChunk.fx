// Block-compresses one mip of a baked chunk rectangle: one thread per 4 x 4
// block, written as raw block words into the uint targets that are then
// copied into the chunk's layer arrays.
//
// The splat targets carry: target 0 the normal's x and y (0..1), roughness
// and metal; target 1 the base colour (sRGB) and SI; target 2 the height.
// The bake fills the targets' mips before this runs: mip i is read from its
// own level.
//
// BC "1": colour as BC1 and, from the same texels, SI as BC4; BC "4":
// height as BC4; BC "5": normal and roughness-metal as BC5. A block of one colour takes the optimal endpoints
// of BCEndpointTable; the other blocks take the colours at both ends of the
// colours' principal axis as endpoints, or with LOW_QUALITY the corners of
// the colours' box. Each texel takes the palette entry nearest to it: the
// palette lies on one line, so the nearest is the one nearest to the
// texel's projection onto that line.
#ifdef RENDER_STATE
SLOTS_LAYOUT = TerrainCompute;
#else

cbuffer CompressConstants : register(b0)
{
	int4 Rect; // texels at this mip
	int Mip;
};

// expand5[32], expand6[64], then match5 a, match5 b, match6 a, match6 b of
// 256 entries each: one uint a component, four to a row.
cbuffer BCEndpointTable : register(b3)
{
	uint4 EndpointRows[280];
};

Texture2D<float4> Splat0 : register(t0);
Texture2D<float4> Splat1 : register(t1);
Texture2D<float4> Splat2 : register(t2);

#if BC == 1
RWTexture2D<uint2> TempBC : register(u1);
RWTexture2D<uint2> TempSI : register(u3);
#elif BC == 4
RWTexture2D<uint2> TempHeight : register(u4);
#else
RWTexture2D<uint4> TempNormal : register(u0);
RWTexture2D<uint4> TempRM : register(u2);
#endif

// One component: a processor driver reads constants at an index that
// varies lane by lane one lane at a time.
uint Endpoint(uint index) { return EndpointRows[index >> 2][index & 3]; }

float4 MipTexel(Texture2D<float4> source, int2 texel) { return source.Load(int3(texel, Mip)); }

// One BC4 block of 16 values in 0..1: (endpoints and the first indices,
// the remaining indices).
uint2 EncodeBC4(float values[16])
{
	float lo = values[0], hi = values[0];
	[unroll]
	for (int i = 1; i < 16; ++i) {
		lo = min(lo, values[i]);
		hi = max(hi, values[i]);
	}
	const uint a0 = uint(round(saturate(hi) * 255.0));
	const uint a1 = uint(round(saturate(lo) * 255.0));
	uint2 block = uint2(a0 | (a1 << 8), 0);
	if (a0 == a1)
		return block;
	const float scale = 7.0 / (float(a0) - float(a1));
	const float top = float(a0);
	[unroll]
	for (int k = 0; k < 16; ++k) {
		const float v = saturate(values[k]) * 255.0;
		const uint ramp = uint(clamp(round((top - v) * scale), 0.0, 7.0));
		const uint index = ramp == 0 ? 0u : ramp == 7 ? 1u : ramp + 1u;
		const uint bit = 16u + 3u * uint(k);
		if (bit < 32u) {
			block.x |= index << bit;
			if (bit + 3u > 32u)
				block.y |= index >> (32u - bit);
		} else {
			block.y |= index << (bit - 32u);
		}
	}
	return block;
}

float3 SrgbEncode(float3 value)
{
	return value <= 0.0031308 ? value * 12.92 : 1.055 * pow(max(value, 0.0031308), 1.0 / 2.4) - 0.055;
}

uint Pack565(uint3 c) { return (c.r << 11) | (c.g << 5) | c.b; }

float3 Unpack565(uint c)
{
	const uint r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
	return float3((r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2));
}

// One BC1 block of 16 colours in 0..255 (sRGB-encoded).
uint2 EncodeBC1(float3 colors[16])
{
	float3 lo = colors[0], hi = colors[0], sum = colors[0];
	[unroll]
	for (int i = 1; i < 16; ++i) {
		lo = min(lo, colors[i]);
		hi = max(hi, colors[i]);
		sum += colors[i];
	}
	const uint3 bytes = uint3(round(colors[0]));
	if (all(round(lo) == round(hi))) {
		// One colour: the table's pair, drawn at index 2 = (2a + b) / 3.
		const uint c0 = Pack565(uint3(Endpoint(96 + bytes.r), Endpoint(608 + bytes.g), Endpoint(96 + bytes.b)));
		const uint c1 = Pack565(uint3(Endpoint(352 + bytes.r), Endpoint(864 + bytes.g), Endpoint(352 + bytes.b)));
		if (c0 > c1)
			return uint2(c0 | (c1 << 16), 0xAAAAAAAAu);
		if (c0 < c1)
			return uint2(c1 | (c0 << 16), 0xFFFFFFFFu);
		return uint2(c0 | (c1 << 16), 0u);
	}
	const float3 mean = sum * (1.0 / 16.0);
#ifdef LOW_QUALITY
	// The box's diagonal, turned along the channels that fall while red
	// rises.
	float3 covariance = 0;
	[unroll]
	for (int c = 0; c < 16; ++c)
		covariance += (colors[c] - mean) * (colors[c].r - mean.r);
	if (covariance.g < 0) {
		const float swap = hi.g;
		hi.g = lo.g;
		lo.g = swap;
	}
	if (covariance.b < 0) {
		const float swap = hi.b;
		hi.b = lo.b;
		lo.b = swap;
	}
#else
	// The principal axis by a few power steps from the box's diagonal, then
	// the colours at its two ends.
	float3 diagonal = 0, across = 0; // xx, yy, zz; xy, xz, yz
	[unroll]
	for (int c = 0; c < 16; ++c) {
		const float3 d = colors[c] - mean;
		diagonal += d * d;
		across += d.xxy * d.yzz;
	}
	float3 axis = hi - lo;
	[unroll]
	for (int step = 0; step < 4; ++step) {
		axis = float3(dot(float3(diagonal.x, across.x, across.y), axis), dot(float3(across.x, diagonal.y, across.z), axis),
					  dot(float3(across.y, across.z, diagonal.z), axis));
		axis *= 1.0 / max(max(abs(axis.x), max(abs(axis.y), abs(axis.z))), 1e-20);
	}
	float low = 3.4e38, high = -3.4e38;
	[unroll]
	for (int p = 0; p < 16; ++p) {
		const float along = dot(colors[p], axis);
		if (along < low) {
			low = along;
			lo = colors[p];
		}
		if (along > high) {
			high = along;
			hi = colors[p];
		}
	}
#endif
	const float3 q5 = float3(31, 63, 31);
	uint c0 = Pack565(uint3(round(saturate(hi / 255.0) * q5)));
	uint c1 = Pack565(uint3(round(saturate(lo / 255.0) * q5)));
	if (c0 < c1) {
		const uint swap = c0;
		c0 = c1;
		c1 = swap;
	}
	if (c0 == c1)
		return uint2(c0 | (c1 << 16), 0u);
	const float3 e0 = Unpack565(c0), e1 = Unpack565(c1);
	// Position along e1 -> e0 in thirds: 3 is e0 (index 0), 0 is e1 (1), 2
	// and 1 the two mixes (2 and 3).
	const float3 span = e0 - e1;
	const float thirds = 3.0 / dot(span, span);
	uint indices = 0;
	[unroll]
	for (int k = 0; k < 16; ++k) {
		const uint q = uint(clamp(round(dot(colors[k] - e1, span) * thirds), 0.0, 3.0));
		const uint index = q == 3 ? 0u : q == 0 ? 1u : 4u - q;
		indices |= index << (2u * uint(k));
	}
	return uint2(c0 | (c1 << 16), indices);
}

[numthreads(16, 16, 1)]
void ComputeShaderMain(uint3 id : SV_DispatchThreadID)
{
	const int2 block = Rect.xy / 4 + int2(id.xy);
	if (any(block * 4 >= Rect.zw))
		return;
#if BC == 1
	float3 colors[16];
	float si[16];
	[unroll]
	for (int k = 0; k < 16; ++k) {
		const float4 texel = MipTexel(Splat1, block * 4 + int2(k & 3, k >> 2));
		colors[k] = SrgbEncode(texel.rgb) * 255.0;
		si[k] = texel.a;
	}
	TempBC[block] = EncodeBC1(colors);
	TempSI[block] = EncodeBC4(si);
#elif BC == 4
	float height[16];
	[unroll]
	for (int k = 0; k < 16; ++k)
		height[k] = MipTexel(Splat2, block * 4 + int2(k & 3, k >> 2)).r;
	TempHeight[block] = EncodeBC4(height);
#else
	float nx[16], ny[16], rough[16], metal[16];
	[unroll]
	for (int k = 0; k < 16; ++k) {
		const float4 v = MipTexel(Splat0, block * 4 + int2(k & 3, k >> 2));
		nx[k] = v.r;
		ny[k] = v.g;
		rough[k] = v.b;
		metal[k] = v.a;
	}
	TempNormal[block] = uint4(EncodeBC4(nx), EncodeBC4(ny));
	TempRM[block] = uint4(EncodeBC4(rough), EncodeBC4(metal));
#endif
}

#endif
