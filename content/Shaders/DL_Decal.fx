// Decal meshes into the G-buffer, after the opaque surfaces and before the
// lighting (the decal queue): a decal's mesh lies on or just off the surface
// it marks and lays its material over what the opaque passes wrote there, by
// its opacity (the base colour map's alpha times the object's opacity, the
// colour word's alpha). The material chooses what it changes: WRITE_BC the
// base colour, WRITE_NM the shading normal, WRITE_RM roughness and metallic.
// What it leaves, and the targets' fourth channels (ambient occlusion, the
// selection index and scattering mark, the object mask), stay as the
// surface beneath wrote them; so does the geometric normal, which this pass
// does not bind. The scene depth is bound read-only: decals test against it
// and write none.
//
// Faces: a decal shows from its front only unless its material is
// double-sided (bit 0 of the record's decal word).
//
// Vertices, constants and the surface: MeshVertex.fxh (the G-buffer
// effect's; DL_SkinnedDecal.fx draws a body's skinned parts with this code).
#ifdef RENDER_STATE
SLOTS_LAYOUT = DeferredObject;
DEPTH = True;
DEPTH_WRITE = False;
DEPTH_FUNC = GreaterOrEqual;
CULL = None;
DATA_FORMAT_RT0 = fmt_unorm8_c4;
DATA_FORMAT_RT1 = fmt_srgb8_c4;
DATA_FORMAT_RT2 = fmt_unorm8_c4;
BLEND = True;
BLEND_SRC = SrcAlpha;
BLEND_DST = InvSrcAlpha;
#ifdef WRITE_NM
WRITE_MASK_RT0 = 7;
#else
WRITE_MASK_RT0 = 0;
#endif
#ifdef WRITE_BC
WRITE_MASK_RT1 = 7;
#else
WRITE_MASK_RT1 = 0;
#endif
#ifdef WRITE_RM
WRITE_MASK_RT2 = 3;
#else
WRITE_MASK_RT2 = 0;
#endif
#include "MeshVertex.fxh"
#else

#include "MeshVertex.fxh"

struct DecalOut {
	float4 normal : SV_Target0;
	float4 baseColor : SV_Target1;
	float4 rm : SV_Target2;
};

DecalOut PixelShaderMain(VSOut i, bool front : SV_IsFrontFace)
{
	const InstanceDataStruct data = Instances[i.instance];
	// A mirrored transform turns the winding round.
	const bool backFace = front == ((data.Flags & 1) != 0);
	if (backFace && (data.ColorWords.w & 1) == 0)
		discard;
	const MeshSurface s = EvaluateMeshSurface(i, data, front);
	const float opacity = s.opacity * float(data.Color >> 24) / 255.0;
	DecalOut o;
	o.normal = float4(s.normal * 0.5 + 0.5, opacity);
	o.baseColor = float4(s.baseColor, opacity);
	o.rm = float4(s.roughness, s.metallic, 0, opacity);
	return o;
}

#endif
