// Terrain decals stamped into a chunk's splat targets: up to sixteen
// instances of one decal mesh, each placed by its world transform and
// projected straight down onto the chunk's square (metres, from the shared
// constants). The decal's base colour, tinted by the instance colour and
// faded by its opacity, blends over the colour target; SI also fades it by
// the decal's SI map. MIRRORED mirrors the mesh across its y axis, as the
// object's mirrored flag does in the scene.
//
// Vertices are the mesh's packed ones: positions quantised around the
// mesh's centre (Bounds: centre in xyz, step in w), the first texture
// coordinates in steps of 1/4000, placed by the material's offset and size
// (DecalParams).
#ifdef RENDER_STATE
SLOTS_LAYOUT = TerrainProcess;
CULL = None;
DATA_FORMAT_RT0 = fmt_unorm8_c4;
WRITE_MASK = 15;
DATA_FORMAT_RT1 = fmt_srgb8_c4;
DATA_FORMAT_RT2 = fmt_unorm8_c4;
// One blend for all targets (devices without independent blending): the
// targets the decal leaves alone take alpha 0.
BLEND = True;
BLEND_SRC = SrcAlpha;
BLEND_DST = InvSrcAlpha;
__DEF_VATTR(pos) TYPE = fmt_sint16_c4;
__DEF_VATTR(tc1) TYPE = fmt_sint16_c2;
#else

cbuffer DecalBatchConstants : register(b0)
{
	float2 Mapping;
	uint MappingWord;
	float InvWorld;
	float4 Bounds;
	float4 DecalParams;
	float4 Colors[16];
	float4 Scales[4];
	float4 World[48]; // three rows an instance
	float4 TranslationScale[48];
	float4 Rotation[48];
};

cbuffer DecalSharedConstants : register(b3)
{
	float3 ChunkMetres; // origin x, y and size
	uint SharedUnused;
	uint4 InsideMask[2];
};

Texture2D<float4> DecalBaseColor : register(t0);
Texture2D<float4> DecalSI : register(t4);

struct VSOut {
	float4 pos : SV_Position;
	float2 uv : TEXCOORD0;
	nointerpolation uint instance : TEXCOORD1;
};

VSOut VertexShaderMain(int4 position : VA0, int2 uv : VA1, uint instance : SV_InstanceID)
{
	float4 local = float4(float3(position.xyz) * Bounds.w + Bounds.xyz, 1);
#ifdef MIRRORED
	local.y = -local.y;
#endif
	const float2 world = float2(dot(World[instance * 3], local), dot(World[instance * 3 + 1], local));
	const float2 unit = (world - ChunkMetres.xy) / ChunkMetres.z;
	VSOut o;
	o.pos = float4(unit * float2(2, -2) + float2(-1, 1), 0.5, 1);
	o.uv = float2(uv) / 4000.0 * DecalParams.zw + DecalParams.xy;
	o.instance = instance;
	return o;
}

struct PSOut {
	float4 splat0 : SV_Target0;
	float4 splat1 : SV_Target1;
	float4 splat2 : SV_Target2;
};

PSOut PixelShaderMain(VSOut i)
{
	uint width, height;
	DecalBaseColor.GetDimensions(width, height);
	const int2 texel = int2(frac(i.uv) * float2(max(width, 1u), max(height, 1u)));
	const float4 base = width > 0 ? DecalBaseColor.Load(int3(texel, 0)) : float4(1, 1, 1, 1);
	const float4 tint = Colors[i.instance];
	PSOut o;
	o.splat0 = 0;
	o.splat1 = float4(base.rgb * tint.rgb, base.a * tint.a);
#ifdef SI
	o.splat1.a *= DecalSI.Load(int3(texel, 0)).r;
#endif
	o.splat2 = 0;
	return o;
}

#endif
