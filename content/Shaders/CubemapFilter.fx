// The HDR cubemap tools. Every variant draws the shared screen quad into one
// face (or the thumbnail sheet) and reads its source at t0:
//   BUILD_THUMBNAIL  cells of the capture cube's faces into an 8-bit sheet,
//                    one instance per cell;
//   SPECULAR_LD      the capture cube prefiltered for the roughness of a level;
//   SPECULAR_DFG     the split-sum scale and bias over (N.V, roughness);
//   SSAA             the frame's colour, averaged down into a 512 face;
//   CONVERT_PANO     an equirectangular panorama resampled into a face.
#ifdef RENDER_STATE
SLOTS_LAYOUT = MiscGraphics;
PRIMITIVE_TOPOLOGY = TriangleList;
CULL = None;
WRITE_MASK = 15;
#if BUILD_THUMBNAIL
DATA_FORMAT_RT0 = fmt_unorm8_bgra;
#else
DATA_FORMAT_RT0 = fmt_float_r11g11b10;
#endif
__DEF_VATTR(pos) TYPE = fmt_float32_c3;
#else

static const float Pi = 3.14159265;

SamplerState LinearClamp : register(s2);

// The direction through uv (0 .. 1) of a face, in the cube's face order
// +x, -x, +y, -y, +z, -z.
float3 FaceDirection(uint face, float2 uv)
{
	const float2 p = uv * 2.0 - 1.0;
	switch (face) {
	case 0: return float3(1, -p.y, -p.x);
	case 1: return float3(-1, -p.y, p.x);
	case 2: return float3(p.x, 1, p.y);
	case 3: return float3(p.x, -1, -p.y);
	case 4: return float3(p.x, -p.y, 1);
	default: return float3(-p.x, -p.y, -1);
	}
}

struct VSOut {
	float4 pos : SV_Position;
	float2 uv : TEXCOORD0;
	nointerpolation uint face : FACE;
};

float2 QuadUV(float3 pos) { return float2(pos.x * 0.5 + 0.5, 0.5 - pos.y * 0.5); }

#if BUILD_THUMBNAIL

struct ThumbnailCell {
	int column, row, face, unused;
};
cbuffer ThumbnailConstants : register(b0)
{
	int Level;
	int Cell;
	int Columns;
	int Rows;
	ThumbnailCell Cells[6];
};
TextureCube<float4> Source : register(t0);

VSOut VertexShaderMain(float3 pos : VA0, uint instance : SV_InstanceID)
{
	const ThumbnailCell cell = Cells[instance];
	const float2 uv = QuadUV(pos);
	const float2 sheet = (float2(cell.column, cell.row) + uv) / float2(max(Columns, 1), max(Rows, 1));
	VSOut o;
	o.pos = float4(sheet.x * 2 - 1, 1 - sheet.y * 2, 0, 1);
	o.uv = uv;
	o.face = uint(cell.face);
	return o;
}

float4 PixelShaderMain(VSOut i) : SV_Target
{
	const float3 c = Source.SampleLevel(LinearClamp, FaceDirection(i.face, i.uv), Level).rgb;
	// An 8-bit picture of HDR light: clamped, then gamma-encoded.
	return float4(pow(saturate(c), 1.0 / 2.2), 1);
}

#else

VSOut VertexShaderMain(float3 pos : VA0)
{
	VSOut o;
	o.pos = float4(pos.xy, 0, 1);
	o.uv = QuadUV(pos);
	o.face = 0;
	return o;
}

// Hammersley point i of n.
float2 Hammersley(uint i, uint n)
{
	return float2(float(i) / float(n), float(reversebits(i)) * 2.3283064365386963e-10);
}

// A GGX half vector around n for the point xi.
float3 ImportanceSampleGGX(float2 xi, float roughness, float3 n)
{
	const float a = roughness * roughness;
	const float phi = 2 * Pi * xi.x;
	const float cosTheta = sqrt((1 - xi.y) / (1 + (a * a - 1) * xi.y));
	const float sinTheta = sqrt(1 - cosTheta * cosTheta);
	const float3 h = float3(sinTheta * cos(phi), sinTheta * sin(phi), cosTheta);
	const float3 up = abs(n.z) < 0.999 ? float3(0, 0, 1) : float3(1, 0, 0);
	const float3 x = normalize(cross(up, n));
	const float3 y = cross(n, x);
	return x * h.x + y * h.y + n * h.z;
}

static const uint SampleCount = 64;

#if SPECULAR_LD

cbuffer FilterConstants : register(b0)
{
	int Level; // from the first level filtered
	int Face;
	int LevelCount;
	int Size;
};
TextureCube<float4> Source : register(t0);

float4 PixelShaderMain(VSOut i) : SV_Target
{
	const float3 n = normalize(FaceDirection(uint(Face), i.uv));
	const float roughness = LevelCount > 1 ? float(Level) / float(LevelCount - 1) : 0;
	if (roughness <= 0)
		return float4(Source.SampleLevel(LinearClamp, n, 0).rgb, 1);
	float3 sum = 0;
	float weight = 0;
	for (uint s = 0; s < SampleCount; ++s) {
		const float3 h = ImportanceSampleGGX(Hammersley(s, SampleCount), roughness, n);
		const float3 l = 2 * dot(n, h) * h - n;
		const float nl = saturate(dot(n, l));
		if (nl > 0) {
			sum += Source.SampleLevel(LinearClamp, l, Level).rgb * nl;
			weight += nl;
		}
	}
	return float4(sum / max(weight, 1e-4), 1);
}

#elif SPECULAR_DFG

cbuffer FilterConstants : register(b0)
{
	int Level;
	int Face;
	int LevelCount;
	int Size;
};

float GeometrySchlick(float nx, float roughness)
{
	const float k = roughness * roughness / 2;
	return nx / (nx * (1 - k) + k);
}

// x: N.V, y: roughness; out: the scale and bias applied to F0.
float4 PixelShaderMain(VSOut i) : SV_Target
{
	const float nv = max(i.uv.x, 1e-3), roughness = i.uv.y;
	const float3 v = float3(sqrt(1 - nv * nv), 0, nv), n = float3(0, 0, 1);
	float a = 0, b = 0;
	for (uint s = 0; s < SampleCount; ++s) {
		const float3 h = ImportanceSampleGGX(Hammersley(s, SampleCount), roughness, n);
		const float3 l = 2 * dot(v, h) * h - v;
		const float nl = saturate(l.z), nh = saturate(h.z), vh = saturate(dot(v, h));
		if (nl > 0) {
			const float g = GeometrySchlick(nv, roughness) * GeometrySchlick(nl, roughness);
			const float visibility = g * vh / max(nh * nv, 1e-4);
			const float fc = pow(1 - vh, 5);
			a += (1 - fc) * visibility;
			b += fc * visibility;
		}
	}
	return float4(a / SampleCount, b / SampleCount, 0, 1);
}

#elif SSAA

cbuffer CaptureConstants : register(b0)
{
	float SourceScale; // source width / 512
};
Texture2D<float4> Source : register(t0);

// A face texel covers SourceScale x SourceScale source pixels: four
// bilinear taps spread over that footprint.
float4 PixelShaderMain(VSOut i) : SV_Target
{
	float width, height;
	Source.GetDimensions(width, height);
	const float2 step = float2(0.25, 0.25) * max(SourceScale, 1) / float2(width, height);
	float3 c = Source.SampleLevel(LinearClamp, i.uv + float2(-step.x, -step.y), 0).rgb;
	c += Source.SampleLevel(LinearClamp, i.uv + float2(step.x, -step.y), 0).rgb;
	c += Source.SampleLevel(LinearClamp, i.uv + float2(-step.x, step.y), 0).rgb;
	c += Source.SampleLevel(LinearClamp, i.uv + float2(step.x, step.y), 0).rgb;
	return float4(c / 4, 1);
}

#elif CONVERT_PANO

cbuffer PanoConstants : register(b0)
{
	int PanoWidth;
	int Face;
};
Texture2D<float4> Source : register(t0);

float4 PixelShaderMain(VSOut i) : SV_Target
{
	const float3 d = normalize(FaceDirection(uint(Face), i.uv));
	const float2 uv = float2(atan2(d.x, -d.z) / (2 * Pi) + 0.5, acos(clamp(d.y, -1, 1)) / Pi);
	// The seam column: one texel of the panorama's width wide.
	const float2 clamped = float2(clamp(uv.x, 0.5 / max(PanoWidth, 1), 1 - 0.5 / max(PanoWidth, 1)), uv.y);
	return float4(Source.SampleLevel(LinearClamp, clamped, 0).rgb, 1);
}

#else

float4 PixelShaderMain(VSOut i) : SV_Target { return 0; }

#endif
#endif
#endif
