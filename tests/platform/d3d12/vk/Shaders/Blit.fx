// Copies a texture over the whole target with one triangle that covers it.
Texture2D<float4> Source : register(t0);
SamplerState Sampler : register(s0);

struct VSOut {
	float4 pos : SV_Position;
	float2 uv : TEXCOORD0;
};

VSOut VertexShaderMain(uint id : SV_VertexID)
{
	VSOut o;
	const float2 uv = float2((id << 1) & 2, id & 2);
	o.pos = float4(uv * float2(2, -2) + float2(-1, 1), 0, 1);
	o.uv = uv;
	return o;
}

float4 PixelShaderMain(VSOut i) : SV_Target
{
	return Source.Sample(Sampler, i.uv);
}
