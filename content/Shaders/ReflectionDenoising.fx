// Turns the traced reflection into level 0 of the reflection texture: a
// 3 x 3 neighbourhood averaged by the trust of each sample, with the
// centre's colour clamped to the neighbourhood's range against fireflies.
#ifdef RENDER_STATE
SLOTS_LAYOUT = MiscGraphics;
PRIMITIVE_TOPOLOGY = TriangleList;
CULL = None;
DATA_FORMAT_RT0 = fmt_float_r11g11b10;
WRITE_MASK_RT0 = 15;
__DEF_VATTR(pos) TYPE = fmt_float32_c3;
#else

Texture2D<float4> Traced : register(t0);

struct VSOut {
	float4 pos : SV_Position;
};

VSOut VertexShaderMain(float3 pos : VA0)
{
	VSOut o;
	o.pos = float4(pos.xy, 0.5, 1);
	return o;
}

float4 PixelShaderMain(VSOut i) : SV_Target
{
	uint width, height;
	Traced.GetDimensions(width, height);
	const int2 pixel = int2(i.pos.xy);
	const int2 last = int2(width, height) - 1;
	float4 sum = 0;
	float weights = 0;
	float3 low = 1e30, high = 0;
	[unroll] for (int y = -1; y <= 1; ++y)
		[unroll] for (int x = -1; x <= 1; ++x) {
			const float4 s = Traced.Load(int3(clamp(pixel + int2(x, y), int2(0, 0), last), 0));
			const float w = (x == 0 && y == 0 ? 2.0 : 1.0) * (s.a > 0 ? 1.0 : 0.25);
			sum += s * w;
			weights += w;
			if (x != 0 || y != 0) {
				low = min(low, s.rgb);
				high = max(high, s.rgb);
			}
		}
	float4 result = sum / weights;
	result.rgb = clamp(result.rgb, low, max(high, low));
	return result;
}

#endif
