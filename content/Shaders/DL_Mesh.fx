// Meshes into the G-buffer: the opaque queues' effect. It writes the four
// G-buffer targets the deferred lighting reads: the shading normal with the
// ambient occlusion, the base colour with the selection index and the
// scattering mark (SSS: the material's light is blurred as skin), roughness
// and metallic with the object mask, and the geometric normal in octahedral
// form. Under MOTION_VECTORS (a temporal upscaler runs) it also writes the
// upscaler's three targets: the motion vector and zero reactivity and
// transparency.
//
// Vertices, constants and the surface: MeshVertex.fxh.
// DISCARDABLE (a translucent object, or one with a clip plane) keeps the
// share of pixels its opacity says and drops those below its clip plane; it
// reads the dither texture at t7 of the frame table.
#ifdef RENDER_STATE
SLOTS_LAYOUT = DeferredObject;
DEPTH = True;
DEPTH_WRITE = True;
DEPTH_FUNC = GreaterOrEqual;
DATA_FORMAT_RT0 = fmt_unorm8_c4;
DATA_FORMAT_RT1 = fmt_srgb8_c4;
DATA_FORMAT_RT2 = fmt_unorm8_c4;
DATA_FORMAT_RT3 = fmt_unorm8_c2;
// One mask for all targets: without independent blending they must agree.
WRITE_MASK_RT0 = 15;
WRITE_MASK_RT1 = 15;
WRITE_MASK_RT2 = 15;
WRITE_MASK_RT3 = 15;
#ifdef MOTION_VECTORS
DATA_FORMAT_RT4 = fmt_float16_c2;
DATA_FORMAT_RT5 = fmt_unorm8_c1;
DATA_FORMAT_RT6 = fmt_unorm8_c1;
WRITE_MASK_RT4 = 15;
WRITE_MASK_RT5 = 15;
WRITE_MASK_RT6 = 15;
#endif
#include "MeshVertex.fxh"
#else

#include "MeshVertex.fxh"

#ifdef DISCARDABLE
// The 4 x 4 thresholds in blue, first of the frame table.
Texture2D<float4> DitherTexture : register(t7);
#endif

struct GBufferOut {
	float4 normal : SV_Target0;
	float4 baseColor : SV_Target1;
	float4 rm : SV_Target2;
	float2 geometryNormal : SV_Target3;
#ifdef MOTION_VECTORS
	float2 motion : SV_Target4;
	float reactive : SV_Target5;
	float transparency : SV_Target6;
#endif
};

float2 EncodeOctahedral(float3 n)
{
	n /= abs(n.x) + abs(n.y) + abs(n.z);
	float2 e = n.xy;
	if (n.z < 0)
		e = (1 - abs(n.yx)) * float2(n.x >= 0 ? 1 : -1, n.y >= 0 ? 1 : -1);
	return e * 0.5 + 0.5;
}

#ifdef MOTION_VECTORS
// Where the surface was last frame less where it is, in texture coordinates
// (y down), without the jitter of either frame.
float2 MotionVector(VSOut i)
{
	const float2 now = i.clip.xy / i.clip.w, before = i.clipMotion.xy / i.clipMotion.w;
	return (before - now) * float2(0.5, -0.5) + JitterCancel;
}
#endif

#ifdef DISCARDABLE
// An object below full opacity keeps the share of its pixels that its
// opacity (the colour word's alpha) says, in a 4 x 4 pattern; a clip plane
// (object space, zero for none) cuts away what lies below it.
void DiscardByOpacityAndPlane(InstanceDataStruct data, float4 position, float3 local)
{
	const float opacity = float(data.Color >> 24) / 255.0;
	const uint2 cell = uint2(position.xy) & 3;
	if (opacity < DitherTexture.Load(int3(cell, 0)).b)
		discard;
	if (dot(data.ClipPlane.xyz, local) + data.ClipPlane.w < 0)
		discard;
}
#endif

GBufferOut PixelShaderMain(VSOut i, bool front : SV_IsFrontFace)
{
	const InstanceDataStruct data = Instances[i.instance];
#ifdef DISCARDABLE
	DiscardByOpacityAndPlane(data, i.pos, i.local);
#endif
	const MeshSurface s = EvaluateMeshSurface(i, data, front);

	GBufferOut o;
	o.normal = float4(s.normal * 0.5 + 0.5, s.ao);
	o.baseColor = float4(s.baseColor, 0);
	o.rm = float4(s.roughness, s.metallic, float(data.ContourId & 0xFF) / 255.0, 0);
	o.geometryNormal = EncodeOctahedral(s.geometryNormal);
#ifdef MOTION_VECTORS
	o.motion = MotionVector(i);
	o.reactive = 0;
	o.transparency = 0;
#endif
	// Precise selection: the object's index for the frame (bits 16-20 of
	// the contour word, 0 none) in the base colour's fourth channel, which
	// the read-back under the cursor carries as a byte and masks to its low
	// five bits. Bit 7 of that byte marks a scattering material for the
	// lighting's subsurface pass.
	uint marks = (data.ContourId >> 16) & 0x1F;
#ifdef SSS
	marks |= 0x80;
#endif
	o.baseColor.a = float(marks) / 255.0;
	return o;
}

#endif
