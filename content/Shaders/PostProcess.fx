// The default post-process passes, one program variant each (PASS_<NAME>):
// Copy scales input 0 into the target, BlurH and BlurV are the two halves of
// a separable linear-sampled Gaussian, Upscale is an edge-adaptive upscale
// that keeps each result within the range of the four texels around it, and
// Sharpen is a contrast-adaptive sharpening whose strength follows
// bt.Sharpness, and Overlay lays input 0 over the target by its alpha (the
// marked objects over the lit scene). Every pass draws one triangle over its
// viewport.
#ifdef RENDER_STATE
SLOTS_LAYOUT = PostProcess;
PRIMITIVE_TOPOLOGY = TriangleList;
CULL = None;
// A target's write mask is none unless stated.
WRITE_MASK = 15;
#ifdef PASS_OVERLAY
// The overlay draws into the lit scene ("#screen"), the other passes into
// the back buffer or a target of its format.
DATA_FORMAT_RT0 = fmt_float_r11g11b10;
BLEND_RT0 = True;
BLEND_SRC_RT0 = SrcAlpha;
BLEND_DST_RT0 = InvSrcAlpha;
#else
DATA_FORMAT_RT0 = fmt_srgb8_bgra;
#endif
#else

Texture2D<float4> Input0 : register(t0);
// The standard bilinear clamping sampler.
SamplerState LinearClamp : register(s2);

cbuffer PostConstants : register(b0)
{
	float2 RenderTargetParams; // 1/w, 1/h
	float4 ViewportData;       // x, y: 1/(w fx + 0.5), 1/(h fy + 0.5); z, w: fx, fy
#if defined(PASS_BLURH) || defined(PASS_BLURV)
	int BlurTaps;
#endif
#ifdef PASS_BLURH
	float4 HBlurOffsetsAndWeigths[64];
#endif
#ifdef PASS_BLURV
	float4 VBlurOffsetsAndWeigths[64];
#endif
#ifdef PASS_UPSCALE
	float4 FsrUpscaleData[4];
#endif
#ifdef PASS_SHARPEN
	uint4 FsrRcasData[4];
#endif
};

struct VSOut {
	float4 pos : SV_Position;
	float2 uv : TEXCOORD0;
};

VSOut VertexShaderMain(uint id : SV_VertexID)
{
	const float2 uv = float2((id << 1) & 2, id & 2);
	VSOut o;
	o.pos = float4(uv * float2(2, -2) + float2(-1, 1), 0, 1);
	o.uv = uv;
	return o;
}

float4 Tap(float2 uv) { return Input0.SampleLevel(LinearClamp, uv, 0); }

float4 PixelShaderMain(VSOut i) : SV_Target
{
	// The viewport may cover part of the target: uv spans the part drawn.
	const float2 uv = i.uv * ViewportData.zw;
#if defined(PASS_BLURH) || defined(PASS_BLURV)
#ifdef PASS_BLURH
	float4 c = Tap(uv) * HBlurOffsetsAndWeigths[0].y;
	for (int k = 1; k <= BlurTaps && k < 64; ++k) {
		const float2 o = float2(HBlurOffsetsAndWeigths[k].x, 0);
		c += (Tap(uv + o) + Tap(uv - o)) * HBlurOffsetsAndWeigths[k].y;
	}
#else
	float4 c = Tap(uv) * VBlurOffsetsAndWeigths[0].y;
	for (int k = 1; k <= BlurTaps && k < 64; ++k) {
		const float2 o = float2(0, VBlurOffsetsAndWeigths[k].x);
		c += (Tap(uv + o) + Tap(uv - o)) * VBlurOffsetsAndWeigths[k].y;
	}
#endif
	return c;
#elif defined(PASS_UPSCALE)
	// Input texel space from the output pixel, as the constants lay it out.
	const float2 p = i.pos.xy * FsrUpscaleData[0].xy + FsrUpscaleData[0].zw;
	const float2 base = floor(p);
	const float2 texel = FsrUpscaleData[1].xy;
	const float4 a = Tap((base + float2(0.5, 0.5)) * texel);
	const float4 b = Tap((base + float2(1.5, 0.5)) * texel);
	const float4 c = Tap((base + float2(0.5, 1.5)) * texel);
	const float4 d = Tap((base + float2(1.5, 1.5)) * texel);
	const float2 f = p - base;
	// Along a strong edge the weights lean to the side the pixel is on.
	const float lx = dot(abs(b - a) + abs(d - c), 1), ly = dot(abs(c - a) + abs(d - b), 1);
	const float2 sharp = lx + ly > 0 ? float2(ly, lx) / (lx + ly) : float2(0.5, 0.5);
	const float2 w = lerp(f, smoothstep(0, 1, f), sharp);
	const float4 r = lerp(lerp(a, b, w.x), lerp(c, d, w.x), w.y);
	return clamp(r, min(min(a, b), min(c, d)), max(max(a, b), max(c, d)));
#elif defined(PASS_SHARPEN)
	const float sharpness = asfloat(FsrRcasData[0].x);
	const float2 t = RenderTargetParams;
	const float4 e = Tap(uv);
	const float4 n = Tap(uv - float2(0, t.y)), s = Tap(uv + float2(0, t.y));
	const float4 w = Tap(uv - float2(t.x, 0)), r = Tap(uv + float2(t.x, 0));
	const float4 mn = min(min(min(n, s), min(w, r)), e);
	const float4 mx = max(max(max(n, s), max(w, r)), e);
	const float4 hitMin = mn / max(4 * mx, 1e-4);
	const float4 hitMax = (1 - mx) / min(4 * mn - 4, -1e-4);
	const float4 lobe4 = max(-hitMin, hitMax);
	const float lobe = max(-0.1875, min(max(max(lobe4.r, lobe4.g), lobe4.b), 0)) * sharpness;
	return float4(((n + s + w + r) * lobe + e).rgb / (4 * lobe + 1), e.a);
#else
	return Tap(uv);
#endif
}

#endif
