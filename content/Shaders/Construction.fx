// Objects under construction, over the lit scene in the translucent queue:
// each is drawn as a see-through shell in the colour of its construction
// stage ("ConstructionStageColors" of the frame parameters, the variables
// ShadingConst.ConstructionStage0Color to 2). The record's construction
// value picks the stage: its whole part, 0 to 2 (beyond them the nearest).
// The stage colour is lit as a rough surface by the sun and the ambient
// environment (SurfaceLighting.fxh), so that the shell keeps the scene's
// exposure and shows the object's shape; it covers the scene by the
// colour's alpha, more toward the silhouette, where the shell is seen
// edge-on. The material's maps and blend mode play no part.
//
// Vertices and constants: MeshVertex.fxh, whose record ends here with the
// construction value. DISCARDABLE keeps only the clip plane's cut. The
// scene depth is bound read-only: nothing here writes depth.
#ifdef RENDER_STATE
SLOTS_LAYOUT = ForwardObject;
// The scene colour; the translucent pass also binds G-buffer targets after
// an empty entry, which these draws leave as they are.
DATA_FORMAT_RT0 = fmt_float_r11g11b10;
WRITE_MASK_RT0 = 15;
DATA_FORMAT_RT2 = fmt_srgb8_c4;
DATA_FORMAT_RT3 = fmt_unorm8_c4;
WRITE_MASK_RT2 = 0;
WRITE_MASK_RT3 = 0;
DEPTH = True;
DEPTH_FUNC = GreaterOrEqual;
DEPTH_WRITE = False;
// The far side shows through the near one.
CULL = None;
BLEND = True;
BLEND_SRC = SrcAlpha;
BLEND_DST = InvSrcAlpha;
#include "MeshVertex.fxh"
#else

#define MESH_WORLD_POSITION 1
#define MESH_CONSTRUCTION_VALUE 1
#include "MeshVertex.fxh"
#include "FrameParams.fxh"
#include "SurfaceLighting.fxh"

Texture2D<float4> ShlickBrdf : register(t8);
SamplerState LinearClamp : register(s2);

float4 PixelShaderMain(VSOut i, bool front : SV_IsFrontFace) : SV_Target0
{
	const InstanceDataStruct data = Instances[i.instance];
#ifdef DISCARDABLE
	if (dot(data.ClipPlane.xyz, i.local) + data.ClipPlane.w < 0)
		discard;
#endif
	const int stage = clamp(int(data.ConstructionValue), 0, 2);
	const float4 tint = ConstructionStageColors[stage];
	// Both sides of the shell face the viewer.
	float3 normal = normalize(i.normal);
	const float3 toEye = normalize(EyePosWorld - i.world);
	if (dot(normal, toEye) < 0)
		normal = -normal;
	const float nv = saturate(dot(normal, toEye)) + 1e-4;
	const float2 brdf = ShlickBrdf.SampleLevel(LinearClamp, float2(nv, 0.8), 0).rg;
	const SurfaceLight light = LightSurface(normal, toEye, SrgbToLinear(tint.rgb), 0.8, 0, 1, brdf);
	const float edge = pow(1 - nv, 3);
	return float4(light.diffuse + light.specular, saturate(tint.a + (1 - tint.a) * 0.5 * edge));
}

#endif
