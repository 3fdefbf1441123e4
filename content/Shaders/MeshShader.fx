// Meshes lit where they are drawn, over the lit scene: the forward queue's
// materials (forward ones: HAIR; sky objects), the translucent queue's
// blended materials and those drawn after the lighting (UI_ELEMENT). The vertex
// stage, the constants and the surface are the G-buffer effect's
// (MeshVertex.fxh); the pixel lights the surface with the sun and the
// ambient environment as the deferred lighting does (SurfaceLighting.fxh)
// and writes the scene colour. The scene depth is bound read-only in these
// passes: nothing here writes depth.
//
// Blend modes (the material's blend type):
// - none (forward and after-lighting materials) and BSKYOBJECT: opaque;
// - BBLEND, BOVERLAY, BEXP: the lit colour over the scene by its opacity;
// - BPREMUL: the same with the colour weighed by the opacity in the shader;
// - BGLASS: the lit colour weighed by the opacity, and the specular
//   highlights on top at full strength: a pane of glass that reflects;
// - BADD: the unlit colour added by its opacity (glow);
// - BADDLIGHT: the lit colour added by its opacity.
// The opacity is the base colour map's alpha times the object's opacity (the
// colour word's alpha). DISCARDABLE keeps only the clip plane's cut: the
// opacity blends here instead of being dithered away.
//
// Faces: a material with TWO_SIDED_SHADING is drawn in two operations (back
// faces, then front faces), so its program culls back faces and the second
// operation's state culls the front ones; others draw both faces at once,
// their normals turned toward the viewer.
//
// Constants besides the mesh's: b1 the frame parameters (the sun, the
// ambient environment). Textures besides the material's: t8 the split-sum
// lookup of the frame table.
#ifdef RENDER_STATE
SLOTS_LAYOUT = ForwardObject;
// The scene colour. The forward and translucent passes also bind G-buffer
// targets (the translucent one with an empty entry before them), which these
// draws leave as they are; after the lighting only the scene colour is bound.
DATA_FORMAT_RT0 = fmt_float_r11g11b10;
WRITE_MASK_RT0 = 15;
#ifndef UI_ELEMENT
#if defined(HAIR) || defined(BSKYOBJECT)
DATA_FORMAT_RT1 = fmt_unorm8_c4;
WRITE_MASK_RT1 = 0;
#endif
DATA_FORMAT_RT2 = fmt_srgb8_c4;
DATA_FORMAT_RT3 = fmt_unorm8_c4;
WRITE_MASK_RT2 = 0;
WRITE_MASK_RT3 = 0;
#endif
DEPTH = True;
#ifdef NO_DEPTH_TEST
DEPTH_FUNC = Always;
#else
DEPTH_FUNC = GreaterOrEqual;
#endif
DEPTH_WRITE = False;
#ifdef TWO_SIDED_SHADING
CULL = Back;
#else
CULL = None;
#endif
#if defined(BBLEND) || defined(BOVERLAY) || defined(BEXP)
BLEND = True;
BLEND_SRC = SrcAlpha;
BLEND_DST = InvSrcAlpha;
#elif defined(BPREMUL) || defined(BGLASS)
BLEND = True;
BLEND_SRC = One;
BLEND_DST = InvSrcAlpha;
#elif defined(BADD) || defined(BADDLIGHT)
BLEND = True;
BLEND_SRC = SrcAlpha;
BLEND_DST = One;
#endif
#include "MeshVertex.fxh"
#else

#define MESH_WORLD_POSITION 1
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
	const MeshSurface s = EvaluateMeshSurface(i, data, front);
	const float opacity = s.opacity * float(data.Color >> 24) / 255.0;
	const float3 toEye = normalize(EyePosWorld - i.world);
	const float nv = saturate(dot(s.normal, toEye)) + 1e-4;
	const float2 brdf = ShlickBrdf.SampleLevel(LinearClamp, float2(nv, max(s.roughness, 0.04)), 0).rg;
	const SurfaceLight light = LightSurface(s.normal, toEye, s.baseColor, s.roughness, s.metallic, s.ao, brdf);

#if defined(BADD)
	return float4(s.baseColor, opacity);
#elif defined(BGLASS)
	return float4(light.diffuse * opacity + light.specular, opacity);
#elif defined(BPREMUL)
	return float4((light.diffuse + light.specular) * opacity, opacity);
#elif defined(BBLEND) || defined(BOVERLAY) || defined(BEXP) || defined(BADDLIGHT)
	return float4(light.diffuse + light.specular, opacity);
#else
	return float4(light.diffuse + light.specular, 1);
#endif
}

#endif
