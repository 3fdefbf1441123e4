// The UI layer: every UI draw over the back buffer. A vertex is a position
// (-1 .. 1 over the output, y = -1 at the top), a texture coordinate, a
// desaturation factor, a colour (bytes red, green, blue, alpha, in display
// space) and two distance-field thresholds (16-bit fractions, upper in the
// high half; 0: not a distance field).
//
// KIND selects the program: 0 pictures, solids and minimap objects from the
// texture at t0; 1 videos from the Y, U and V planes at t0-t2; 4 lines (a
// list of segments); 5 anti-aliased lines, whose texture coordinate carries
// the quad's full width and length in pixels; 6 the back-buffer capture,
// the horizontal half of the blur into the blur texture; 7 the composite,
// the vertical half over the blurred capture (t0), combined with the
// panel's own texture (t1).
//
// Textures are sampled as linear light and written to the back buffer
// viewed without sRGB conversion, so colours are encoded back to display
// space here, where the vertex colour and the gamma apply.
//
// Per-draw constants (b0): Gamma, then (kinds 6 and 7) the tap count, the
// uv offset and scale and the taps (offset, weight); the other kinds have
// the two shader parameters and the modifier's payload after the first row.
//
// MASKED_FX (the mask modifier) shows a picture through a mask, t1, bound
// as stored (not decoded from sRGB). ParamsA is the masked part of the
// picture in its texture coordinates (left, top, right, bottom), over which
// the mask lies whole, turned clockwise by ParamsB.x quarter turns; the
// mask's red times its alpha is the share of the picture that shows.
#ifdef RENDER_STATE
SLOTS_LAYOUT = ForwardObject;
#if KIND == 4
PRIMITIVE_TOPOLOGY = LineList;
#elif KIND == 1
// A video is one four-vertex strip.
PRIMITIVE_TOPOLOGY = TriangleStrip;
#else
PRIMITIVE_TOPOLOGY = TriangleList;
#endif
CULL = None;
DEPTH = False;
#if KIND == 6
DATA_FORMAT_RT0 = fmt_srgb8_bgra;
#else
DATA_FORMAT_RT0 = fmt_unorm8_bgra;
#endif
WRITE_MASK = 15;
#if BLEND_NORMAL
BLEND = True;
BLEND_SRC = SrcAlpha;
BLEND_DST = InvSrcAlpha;
BLEND_FUNC = Add;
#elif BLEND_ADDITIVE
BLEND = True;
BLEND_SRC = SrcAlpha;
BLEND_DST = One;
BLEND_FUNC = Add;
#endif
__DEF_VATTR(pos) TYPE = fmt_float32_c2;
__DEF_VATTR(uv) TYPE = fmt_float32_c2;
__DEF_VATTR(desaturation) TYPE = fmt_float32_c1;
__DEF_VATTR(color) TYPE = fmt_unorm8_c4;
__DEF_VATTR(sdf) TYPE = fmt_uint32_c1;
#else

#if KIND == 6 || KIND == 7
#define UIL_BLUR 1
#endif

cbuffer UILDrawConstants : register(b0)
{
	float4 Row0; // x: gamma; y (blur): tap count as an integer's bits; z (composite): 1 with a panel texture
#if UIL_BLUR
	float4 UVMap; // composite: uv offset, uv scale
#if KIND == 7
	float4 Taps[129];
#else
	float4 Taps[2049];
#endif
#else
	float4 ParamsA;
	float4 ParamsB;
	float4 Payload[13];
#endif
};

Texture2D<float4> Texture0 : register(t0);
Texture2D<float4> Texture1 : register(t1);
Texture2D<float4> Texture2 : register(t2);
// The standard bilinear clamping sampler.
SamplerState LinearClamp : register(s2);

struct VSIn {
	float2 pos : VA0;
	float2 uv : VA1;
	float desaturation : VA2;
	float4 color : VA3;
	uint sdf : VA4;
};

struct VSOut {
	float4 pos : SV_Position;
	float4 color : COLOR0;
	float2 uv : TEXCOORD0;
	float2 screen : TEXCOORD1; // 0 .. 1 over the output, v = 0 at the top
	float2 lineFrame : TEXCOORD2;
	float desaturation : TEXCOORD3;
	nointerpolation uint sdf : TEXCOORD4;
};

VSOut VertexShaderMain(VSIn i, uint id : SV_VertexID)
{
	VSOut o;
	o.pos = float4(i.pos.x, -i.pos.y, 0, 1);
	o.color = i.color;
	o.uv = i.uv;
	o.screen = i.pos * 0.5 + 0.5;
	o.desaturation = i.desaturation;
	o.sdf = i.sdf;
	// An anti-aliased line's six corners: across the line +, -, +, -, +, -
	// and along it start, start, end, start, end, end; in pixels from the
	// centre.
	const uint corner = id % 6;
	const float across = (corner == 0 || corner == 2 || corner == 4) ? 1 : -1;
	const float along = (corner == 0 || corner == 1 || corner == 3) ? -1 : 1;
	o.lineFrame = float2(across, along) * i.uv * 0.5;
	return o;
}

float3 ToDisplay(float3 c)
{
	c = saturate(c);
	return c <= 0.0031308 ? c * 12.92 : 1.055 * pow(c, 1.0 / 2.4) - 0.055;
}

float4 Finish(float4 c, float desaturation)
{
	const float grey = dot(c.rgb, float3(0.299, 0.587, 0.114));
	c.rgb = lerp(c.rgb, grey.xxx, saturate(desaturation));
	const float gamma = Row0.x > 0 ? Row0.x : 1;
	c.rgb = pow(saturate(c.rgb), 1.0 / gamma);
#if IGNORE_ALPHA
	c.a = 1;
#endif
	return c;
}

#if UIL_BLUR
float4 BlurTap(float2 uv) { return Texture0.SampleLevel(LinearClamp, uv, 0); }
#endif

#if MASKED_FX
float MaskCoverage(float2 uv)
{
	const float2 extent = ParamsA.zw - ParamsA.xy;
	float2 m = (uv - ParamsA.xy) * sign(extent) / max(abs(extent), 1e-8);
	// A quarter turn clockwise shows the mask's (u, v) at (1 - v, u).
	const int turns = int(ParamsB.x) & 3;
	for (int k = 0; k < turns; ++k)
		m = float2(m.y, 1 - m.x);
	const float4 mask = Texture1.Sample(LinearClamp, m);
	return mask.r * mask.a;
}
#endif

float4 PixelShaderMain(VSOut i) : SV_Target
{
#if KIND == 1
	// BT.601 in studio range, as VP8 frames are.
	const float y = 1.164 * (Texture0.Sample(LinearClamp, i.uv).r - 16.0 / 255);
	const float u = Texture1.Sample(LinearClamp, i.uv).r - 128.0 / 255;
	const float v = Texture2.Sample(LinearClamp, i.uv).r - 128.0 / 255;
	const float3 rgb = float3(y + 1.596 * v, y - 0.813 * v - 0.391 * u, y + 2.018 * u);
	return Finish(float4(saturate(rgb), 1) * i.color, i.desaturation);
#elif KIND == 5
	const float2 reach = abs(i.uv) * 0.5;
	const float2 inside = saturate(reach - abs(i.lineFrame));
	float4 c = i.color;
	c.a *= min(inside.x, inside.y);
	return Finish(c, i.desaturation);
#elif KIND == 4
	return Finish(i.color, i.desaturation);
#elif KIND == 6
	const int taps = asint(Row0.y);
	float4 c = BlurTap(i.screen) * Taps[0].y;
	for (int k = 1; k <= taps; ++k) {
		const float2 o = float2(Taps[k].x, 0);
		c += (BlurTap(i.screen + o) + BlurTap(i.screen - o)) * Taps[k].y;
	}
	return float4(c.rgb, 1);
#elif KIND == 7
	const int taps = min(asint(Row0.y), 128);
	float4 blurred = BlurTap(i.screen) * Taps[0].y;
	for (int k = 1; k <= taps; ++k) {
		const float2 o = float2(0, Taps[k].x);
		blurred += (BlurTap(i.screen + o) + BlurTap(i.screen - o)) * Taps[k].y;
	}
	float3 rgb = ToDisplay(blurred.rgb);
	if (Row0.z != 0) {
		const float4 panel = Texture1.Sample(LinearClamp, (i.screen + UVMap.xy) * UVMap.zw);
		rgb = lerp(rgb, ToDisplay(panel.rgb), panel.a);
	}
	return Finish(float4(rgb, 1) * i.color, i.desaturation);
#else
	float4 t = Texture0.Sample(LinearClamp, i.uv);
	t.rgb = ToDisplay(t.rgb);
	float4 c = t * i.color;
	if (i.sdf != 0) {
		// Distance-field text: the texel's alpha is the distance, mapped
		// through the two thresholds.
		const float lower = float(i.sdf & 0xFFFF) / 65535, upper = float(i.sdf >> 16) / 65535;
		c = float4(i.color.rgb, i.color.a * smoothstep(lower, max(upper, lower + 1e-4), t.a));
	}
#if IMAGE_COMP_ALPHA
	c.a *= Texture1.Sample(LinearClamp, i.uv).a;
#endif
#if MASKED_FX
	c.a *= MaskCoverage(i.uv);
#endif
#if COLOR_PICKER
	// Colour pickers draw the parameter colour (A) over the item's shape,
	// ramped along the picked channel.
	c.rgb = lerp(ParamsA.rgb, ParamsB.rgb, i.uv.x);
#endif
	return Finish(c, i.desaturation);
#endif
}

#endif
