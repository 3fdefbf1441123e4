/*
 * Fills the shader constants for three lights whose directions come from script-set integers,
 * where 4096 stands for 1.0. The mode is tested first; when it is on, one axis and angle give a
 * rotation, and from that comes a fixed change of axes. The mode then picks the matrix applied
 * after it. The three lights go through the same two matrices in turn, and the enabled flag is
 * written last.
 */
#include "BT/lighting/btThreePointLighting.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <numbers>

#include "BT/frame/btRenderConfig.h"
#include "BT/frame/btScene.h"
#include "MOR/math/crMatrix.h"
#include "MOR/math/crRotate.h"

namespace BT {

VEX::LuaInt TPLCameraDirX("bt.TPLCameraDirX", 0);
VEX::LuaInt TPLCameraDirY("bt.TPLCameraDirY", 0);
VEX::LuaInt TPLCameraDirZ("bt.TPLCameraDirZ", 0);
VEX::LuaInt TPLCameraAngle("bt.TPLCameraAngle", 0);

namespace {

struct TplLightVars {
	VEX::LuaInt dirX, dirY, dirZ, angle, color, intensity;
};

// Adjacent string literals join, so "Key" yields the variable bt.KeyLightDirX. The entries must
// follow the member order of TplLightVars.
#define TPL_LIGHT_VARS(name)                                                                                        \
	{                                                                                                               \
		{"bt." name "LightDirX", 0}, {"bt." name "LightDirY", 0}, {"bt." name "LightDirZ", 0},                      \
			{"bt." name "LightAngle", 0}, {"bt." name "LightColor", -1}, {"bt." name "LightIntensity", 12}          \
	}
// The order must match Constants::lights, since FillConstants uses one index for both.
TplLightVars s_tplLights[3] = {TPL_LIGHT_VARS("Key"), TPL_LIGHT_VARS("Fill"), TPL_LIGHT_VARS("Back")};
#undef TPL_LIGHT_VARS

using TplMatrix = float[3][3];

// The two arrays must differ: in place, elements still to be read would be overwritten.
void TplTranspose(const TplMatrix& in, TplMatrix& out)
{
	for (int r = 0; r < 3; ++r)
		for (int c = 0; c < 3; ++c)
			out[r][c] = in[c][r];
}

void TplApply(const TplMatrix& m, const float (&v)[3], float (&out)[3])
{
	for (int r = 0; r < 3; ++r)
		out[r] = m[r][0] * v[0] + m[r][1] * v[1] + m[r][2] * v[2];
}

// A singular matrix stays as it is rather than filling with infinities.
void TplInvert(const TplMatrix& m, TplMatrix& out)
{
	MOR::Matrix3 in, inverse;
	std::memcpy(in.m, m, sizeof in.m);
	if (!MOR::InvertMatrix3(inverse, in))
		inverse = in;
	std::memcpy(out, inverse.m, sizeof inverse.m);
}

} // namespace

void ThreePointLighting::FillConstants(const TSceneDescr& scene, uint8_t* destination)
{
	auto* block = reinterpret_cast<Constants*>(destination);
	const int64_t mode = EnableThreePointLighting.m_value;
	// Modes outside 0-2 have no camera to follow: off.
	if (mode != 1 && mode != 2) {
		// Just the flag is written here, so the light entries keep whatever destination held.
		block->enabled = 0;
		return;
	}

	// The rig rotation M; a zero axis gives none.
	TplMatrix rotation = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
	const MOR::Pointf axis{float(TPLCameraDirX.m_value) / 4096.0f, float(TPLCameraDirY.m_value) / 4096.0f,
						   float(TPLCameraDirZ.m_value) / 4096.0f};
	if (axis.x != 0 || axis.y != 0 || axis.z != 0) {
		// The angle counts sixtieths of a degree: 5400 * pi / 10800 is pi / 2, a quarter turn.
		const float angle = float(double(TPLCameraAngle.m_value) * std::numbers::pi / 10800.0);
		// The function gives the transpose of the rotation.
		const MOR::Matrix4 turned = MOR::Matrix4FromAxisAngle(axis, angle);
		for (int r = 0; r < 3; ++r)
			for (int c = 0; c < 3; ++c)
				rotation[r][c] = turned.m[c][r];
	}
	// T: the transpose of M, row 0 negated, rows 1 and 2 exchanged.
	TplMatrix t;
	TplTranspose(rotation, t);
	for (float& value : t[0])
		value = -value;
	std::swap(t[1], t[2]);
	TplMatrix tTransposed;
	TplTranspose(t, tTransposed);

	// F transposed, the map applied last: camera to world for mode 1, the
	// inverse of T for mode 2.
	TplMatrix frameTransposed;
	if (mode == 1) {
		const MOR::Matrix4 cameraToWorld = MOR::InvertMatrix4x4NoCheck(scene.camera.m_view);
		// Taking the upper 3x3 part leaves the camera's position out, as a direction needs.
		for (int r = 0; r < 3; ++r)
			for (int c = 0; c < 3; ++c)
				frameTransposed[r][c] = cameraToWorld.m[r][c];
	} else {
		TplMatrix inverse;
		TplInvert(tTransposed, inverse);
		TplTranspose(inverse, frameTransposed);
	}

	for (int i = 0; i < 3; ++i) {
		const TplLightVars& vars = s_tplLights[i];
		const MOR::Point turned = MOR::RotateAxis(
			MOR::Point{int32_t(vars.dirX.m_value), int32_t(vars.dirY.m_value), int32_t(vars.dirZ.m_value)},
			MOR::Point{0, 0, 4096}, int32_t(vars.angle.m_value));
		const float v[3] = {float(turned.x) / 4096.0f, float(turned.y) / 4096.0f, float(turned.z) / 4096.0f};
		float w[3];
		TplApply(tTransposed, v, w);
		TplApply(frameTransposed, w, block->lights[i].direction);
		// The masks keep the two fields apart: the defaults, colour -1 and intensity 12, pack to
		// 0x0CFFFFFF, and an intensity of 256 wraps to 0.
		block->lights[i].color =
			uint32_t(vars.intensity.m_value & 0xFF) << 24 | uint32_t(vars.color.m_value & 0xFFFFFF);
	}
	block->enabled = 1;
}

} // namespace BT
