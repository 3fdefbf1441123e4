// Meshes into the G-buffer: the opaque queues' effect. It writes the four
// G-buffer targets the deferred lighting reads: the shading normal with the
// ambient occlusion, the base colour, roughness and metallic, and the
// geometric normal in octahedral form.
//
// Vertices: the quantised position (stream 0, as the depth-only effect
// reads it) and the packed normal; a base-colour map adds the texture
// coordinates. Without maps the base colour is the object's colour word and
// the surface a dielectric of roughness 0.6.
//
// Constants:
// - b0, per draw: the mesh's quantisation (centre in xyz, step in w), then
//   one record per instance: the 3 x 4 world transform as three rows, the
//   object's colour words, then its colour, percent parameter, contour id
//   and flags.
// - b2: the view block, of which the view-projection matrix is read.
#ifdef RENDER_STATE
SLOTS_LAYOUT = DeferredObject;
DEPTH = True;
DEPTH_WRITE = True;
DEPTH_FUNC = GreaterOrEqual;
DATA_FORMAT_RT0 = fmt_unorm8_c4;
DATA_FORMAT_RT1 = fmt_srgb8_c4;
DATA_FORMAT_RT2 = fmt_unorm8_c4;
DATA_FORMAT_RT3 = fmt_unorm8_c2;
// One mask for all four: without independent blending they must agree.
WRITE_MASK_RT0 = 15;
WRITE_MASK_RT1 = 15;
WRITE_MASK_RT2 = 15;
WRITE_MASK_RT3 = 15;
__DEF_VATTR(pos) TYPE = fmt_sint16_c4;
__DEF_VATTR(normal) TYPE = fmt_unorm8_c4;
#ifdef BASECOLOR_MAP
__DEF_VATTR(uv) TYPE = fmt_sint16_c2;
#endif
#else

struct InstanceDataStruct {
	float4 WorldRows[3];
	uint4 ColorWords;
	uint Color;
	float PercentParam;
	uint ContourId;
	uint Flags;
};

cbuffer ObjectParams : register(b0)
{
	float4 Quantization;
	InstanceDataStruct Instances[16];
};

cbuffer ViewParams : register(b2)
{
	row_major float4x4 View;
	row_major float4x4 ViewInverse;
	row_major float4x4 ViewProjection;
};

#ifdef BASECOLOR_MAP
Texture2D<float4> BaseColorMap : register(t0);
SamplerState MaterialSampler : register(s3);
#endif

struct VSOut {
	float4 pos : SV_Position;
	float3 normal : NORMAL;
	nointerpolation uint instance : INSTANCE;
#ifdef BASECOLOR_MAP
	float2 uv : TEXCOORD0;
#endif
};

VSOut VertexShaderMain(int4 pos : VA0, float4 normal : VA1,
#ifdef BASECOLOR_MAP
					   int2 uv : VA2,
#endif
					   uint instance : SV_InstanceID)
{
	const InstanceDataStruct data = Instances[instance];
	const float4 local = float4(float3(pos.xyz) * Quantization.w + Quantization.xyz, 1);
	const float4 world = float4(dot(data.WorldRows[0], local), dot(data.WorldRows[1], local),
								dot(data.WorldRows[2], local), 1);
	const float3 n = normal.xyz * 2 - 1;
	VSOut o;
	o.pos = mul(ViewProjection, world);
	o.normal = float3(dot(data.WorldRows[0].xyz, n), dot(data.WorldRows[1].xyz, n), dot(data.WorldRows[2].xyz, n));
	o.instance = instance;
#ifdef BASECOLOR_MAP
	o.uv = float2(uv) / 4000.0;
#endif
	return o;
}

struct GBufferOut {
	float4 normal : SV_Target0;
	float4 baseColor : SV_Target1;
	float4 rm : SV_Target2;
	float2 geometryNormal : SV_Target3;
};

float2 EncodeOctahedral(float3 n)
{
	n /= abs(n.x) + abs(n.y) + abs(n.z);
	float2 e = n.xy;
	if (n.z < 0)
		e = (1 - abs(n.yx)) * float2(n.x >= 0 ? 1 : -1, n.y >= 0 ? 1 : -1);
	return e * 0.5 + 0.5;
}

float3 SrgbToLinear(float3 c)
{
	return c <= 0.04045 ? c / 12.92 : pow((c + 0.055) / 1.055, 2.4);
}

GBufferOut PixelShaderMain(VSOut i, bool front : SV_IsFrontFace)
{
	const InstanceDataStruct data = Instances[i.instance];
	float3 normal = normalize(i.normal);
	if (!front)
		normal = -normal;
	// The colour word is 0xAARRGGBB in display colour; the target stores
	// linear values and encodes them again.
	float3 baseColor = SrgbToLinear(float3((data.Color >> 16) & 0xFF, (data.Color >> 8) & 0xFF, data.Color & 0xFF) /
									255.0);
#ifdef BASECOLOR_MAP
	baseColor *= BaseColorMap.Sample(MaterialSampler, i.uv).rgb;
#endif
	GBufferOut o;
	o.normal = float4(normal * 0.5 + 0.5, 1);
	o.baseColor = float4(baseColor, 0);
	o.rm = float4(0.6, 0, float(data.ContourId & 0xFF) / 255.0, 0);
	o.geometryNormal = EncodeOctahedral(normal);
	// Precise selection: the object's index for the frame (bits 16-20 of
	// the contour word, 0 none) in the base colour's fourth channel, which
	// the read-back under the cursor carries as a byte.
	o.baseColor.a = float((data.ContourId >> 16) & 0x1F) / 255.0;
	return o;
}

#endif
