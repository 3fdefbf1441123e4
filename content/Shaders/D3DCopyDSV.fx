// Copies a region of depth or stencil values where the copy command can
// only take whole subresources: drawn into a render target or a depth
// target, or written by a compute shader into an unordered-access view.
#define PASTE_(a, b) a##b
#define PASTE(a, b) PASTE_(a, b)

#ifdef TARGET_DEPTH
#define TARGET_FORMAT_NAME PASTE(fmt_, TARGET_DEPTH_FMT)
#else
#define TARGET_FORMAT_NAME fmt_uint8_c1
#endif

#ifdef RENDER_STATE
#ifdef DST_BINDING_UAV
SLOTS_LAYOUT = MiscCompute;
#else
SLOTS_LAYOUT = MiscGraphics;
CULL = None;
#ifdef DST_BINDING_RTV
DATA_FORMAT_RT0 = TARGET_FORMAT_NAME;
// A target's write mask is none unless stated.
WRITE_MASK = 15;
#else
DEPTH = True;
DEPTH_WRITE = True;
DEPTH_FUNC = Always;
DATA_FORMAT_DS = TARGET_FORMAT_NAME;
#endif
#endif
#else

#ifdef TARGET_DEPTH
#define VALUE float
Texture2D<float> Source : register(t0);
VALUE Read(int2 at) { return Source.Load(int3(at, 0)); }
#elif defined(SRC_STENCIL_ONLY)
#define VALUE uint
Texture2D<uint> Source : register(t0);
VALUE Read(int2 at) { return Source.Load(int3(at, 0)); }
#else
// The stencil plane of a depth-stencil texture reads in its second channel.
#define VALUE uint
Texture2D<uint2> Source : register(t0);
VALUE Read(int2 at) { return Source.Load(int3(at, 0)).y; }
#endif

#ifdef DST_BINDING_UAV

cbuffer Constants : register(b0)
{
	uint2 TargetOrigin;
	uint2 SourceOrigin;
	uint2 Size;
};
RWTexture2D<VALUE> Target : register(u0);

[numthreads(8, 8, 1)]
void ComputeShaderMain(uint3 id : SV_DispatchThreadID)
{
	if (any(id.xy >= Size))
		return;
	Target[TargetOrigin + id.xy] = Read(int2(SourceOrigin + id.xy));
}

#else

cbuffer Constants : register(b0)
{
	int2 Offset; // from a target pixel to its source texel
};

struct VSOut {
	float4 pos : SV_Position;
};

// One triangle that covers the viewport, which is the copied region.
VSOut VertexShaderMain(uint id : SV_VertexID)
{
	const float2 t = float2((id << 1) & 2, id & 2);
	VSOut o;
	o.pos = float4(t * float2(2, -2) + float2(-1, 1), 0, 1);
	return o;
}

#ifdef DST_BINDING_RTV
VALUE PixelShaderMain(VSOut i) : SV_Target
{
	return Read(int2(i.pos.xy) + Offset);
}
#else
float PixelShaderMain(VSOut i) : SV_Depth
{
	return Read(int2(i.pos.xy) + Offset);
}
#endif

#endif
#endif
