// Adds the traced reflections to the lit image: the reflection texture's
// level picked by the surface's roughness, weighted by its trust and by the
// surface's specular reflectance (and, with SAO, its ambient obscurance).
// Where the trace missed, the lighting's environment reflection stays as it
// was. APPLY_DEBUG shows the reflection level 0 itself.
#ifdef RENDER_STATE
SLOTS_LAYOUT = MiscGraphics;
PRIMITIVE_TOPOLOGY = TriangleList;
CULL = None;
DATA_FORMAT_RT0 = fmt_float_r11g11b10;
WRITE_MASK_RT0 = 7;
BLEND_RT0 = True;
BLEND_SRC_RT0 = One;
BLEND_DST_RT0 = One;
__DEF_VATTR(pos) TYPE = fmt_float32_c3;
#else

cbuffer ApplyConstants : register(b0)
{
	float4 FrustumRays[4];
	float2 InvSceneSize;
	float Log2Coefficient;
};

Texture2D<float4> Reflection : register(t0);
Texture2D<float4> GBufferNormal : register(t1);
Texture2D<float4> GBufferBaseColor : register(t2);
Texture2D<float4> GBufferRM : register(t3);
Texture2D<float> DepthBuffer : register(t4);
Texture2D<float> AmbientObscurance : register(t5);
SamplerState LinearClamp : register(s2);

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
	const int2 pixel = int2(i.pos.xy);
	const float2 uv = i.pos.xy * InvSceneSize;
#if defined(APPLY_DEBUG)
	return float4(Reflection.SampleLevel(LinearClamp, uv, 0).rgb, 0);
#else
	if (DepthBuffer.Load(int3(pixel, 0)) == 0)
		discard;
	uint width, height, levels;
	Reflection.GetDimensions(0, width, height, levels);
	const float4 rm = GBufferRM.Load(int3(pixel, 0));
	const float roughness = rm.r;
	const float metallic = rm.g;
	const float3 baseColor = GBufferBaseColor.Load(int3(pixel, 0)).rgb;
	// Level 0 is sharp at full resolution; a reduced one starts blurred.
	const float level = saturate(roughness / 0.7) * float(levels - 1);
	const float4 reflection = Reflection.SampleLevel(LinearClamp, uv, level);
	const float3 normal = normalize(GBufferNormal.Load(int3(pixel, 0)).xyz * 2 - 1);
	const float3 top = lerp(FrustumRays[1].xyz, FrustumRays[3].xyz, uv.x);
	const float3 bottom = lerp(FrustumRays[0].xyz, FrustumRays[2].xyz, uv.x);
	const float3 view = -normalize(lerp(top, bottom, uv.y));
	const float cosine = saturate(dot(normal, view));
	const float3 f0 = lerp(0.04, baseColor, metallic);
	const float3 fresnel = f0 + (max(1 - roughness, f0) - f0) * pow(1 - cosine, 5);
	float weight = reflection.a * (1 - roughness);
#if defined(SAO)
	weight *= AmbientObscurance.SampleLevel(LinearClamp, uv, 0);
#endif
	return float4(reflection.rgb * fresnel * weight, 0);
#endif
}

#endif
