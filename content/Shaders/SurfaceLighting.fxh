// The sun and the ambient environment on a surface, as the deferred
// lighting shades the G-buffer, for the effects that light their pixels
// themselves (forward meshes, water). Reads the frame parameters
// (FrameParams.fxh, included before): the sun's direction, colour and
// intensity, the exterior set's SH9 irradiance or the environment colour.
// No shadows and no local lights: the forward passes bind neither.
#ifndef SURFACE_LIGHTING_FXH
#define SURFACE_LIGHTING_FXH

// The ambient irradiance of a direction: the exterior set's blended
// irradiance terms (rows 0-8 of "EnvDiffuseSH", each applied to
// x^2 - y^2, z^2, 1, xy, xz, yz, x, y, z of the normal), or while they are
// all zero the environment colour when the scripts set one, or else the
// sky's light as the deferred lighting takes it without its lookup (which
// the forward passes do not bind): a dome by the sun's height, times the
// share of the sky a surface of normal n faces.
float3 Irradiance(float3 n)
{
	const float monomials[9] = {n.x * n.x - n.y * n.y, n.z * n.z, 1, n.x * n.y, n.x * n.z, n.y * n.z, n.x, n.y, n.z};
	float3 sum = 0, weight = 0;
	[unroll] for (int i = 0; i < 9; ++i) {
		sum += EnvDiffuseSH[i].rgb * monomials[i];
		weight += abs(EnvDiffuseSH[i].rgb);
	}
	if (dot(weight, 1) > 0)
		return max(sum, 0);
	const float3 environment = EnvDiffuseColor * EnvDiffuseMultiplier;
	if (dot(environment, 1) > 0)
		return environment * (0.6 + 0.4 * n.z);
	const float3 sun = normalize(-SkySunDirWorld + float3(0, 0, 1e-4));
	const float daylight = saturate(sun.z * 4 + 0.2);
	const float3 dome = lerp(float3(0.62, 0.70, 0.80), float3(0.18, 0.32, 0.62), 0.7) * daylight;
	return dome * (0.5 + 0.5 * n.z);
}

// The direction toward the sun (the frame's points from the sun down).
float3 SunToward()
{
	return normalize(-SunDirWorld + float3(0, 0, 1e-4));
}

// The GGX distribution of the half vector at roughness r.
float SpecularDistribution(float3 normal, float3 halfway, float roughness)
{
	const float a2 = roughness * roughness * roughness * roughness;
	const float nh = saturate(dot(normal, halfway));
	return a2 / (3.14159265 * pow(nh * nh * (a2 - 1) + 1, 2));
}

struct SurfaceLight {
	float3 diffuse;
	float3 specular;
};

// The light leaving a surface toward the eye: the sun's diffuse and
// specular, the ambient irradiance, and the environment's specular with the
// split-sum terms `brdf` (scale, bias) standing in for a specular cube.
SurfaceLight LightSurface(float3 normal, float3 toEye, float3 baseColor, float roughness, float metallic, float ao,
						  float2 brdf)
{
	roughness = max(roughness, 0.04);
	const float3 sun = SunToward();
	const float3 diffuseColor = baseColor * (1 - metallic);
	const float3 f0 = lerp(float3(0.04, 0.04, 0.04), baseColor, metallic);
	const float3 sunLight = SunDiffuseColor * SunIntensity * saturate(dot(normal, sun));
	const float dTerm = SpecularDistribution(normal, normalize(sun + toEye), roughness);
	const float3 reflected = reflect(-toEye, normal);
	SurfaceLight light;
	light.diffuse = diffuseColor * (sunLight + Irradiance(normal) * ao);
	light.specular = f0 * dTerm * 0.25 * sunLight + (f0 * brdf.x + brdf.y) * Irradiance(reflected) * 0.25 * ao;
	return light;
}

#endif
