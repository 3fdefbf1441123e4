/*
 * Turns a camera into view rays through its frustum corners, models the sun's daily path and the
 * star pole, and unlinks render objects across the map. UpdateSunModel reduces the sunrise,
 * sunset, azimuth and elevation settings to coefficients on the engine. GetSunPosition evaluates
 * them and GetCelestialPole samples GetSunPosition in turn, so the model has to be updated before
 * either is asked. A static object installs the sun update and the unlinking as frame feature
 * hooks.
 */
#include "BT/frame/btFrameUtils.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "BT/frame/btFrameFeatures.h"
#include "BT/frame/btRenderConfig.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btScene.h"
#include "MOR/math/crPointf.h"
#include "MOR/math/crRenderMath.h"
#include "VEX/objects/geMap.h"
#include "VEX/objects/geObject.h"
#include "VEX/script/luaThreads.h"

namespace BT {

namespace {

constexpr float kFrameUtilsPi = std::numbers::pi_v<float>;
constexpr float kMinutesOfArcToRadians = 0.00029088822f;
constexpr float kMinutesToHourAngle = 0.004363323f; // pi / 720
constexpr float kNorthRotationToRadians = 0.0002908882f;

float FrameUtilsDegrees(float degrees) { return degrees * kFrameUtilsPi / 180.0f; }

// Every map object, each cell in turn: the grid, then the objects beyond its
// bounds and those without a position.
template <class F> void FrameUtilsForEachMapObject(F&& fn)
{
	if (!VEX::MapGridExists())
		return;
	auto visit = [&fn](VEX::GameObject* object) {
		fn(object);
		return VEX::esContinue;
	};
	const VEX::MapGrid& grid = VEX::GetMapGrid();
	for (int32_t i = 0, n = grid.width * grid.height; i < n; ++i)
		grid.cells[i].Enum(visit, VEX::efAlive, VEX::efAlive);
	VEX::MapOutsideCell().Enum(visit, VEX::efAlive, VEX::efAlive);
	VEX::MapDetachedCell().Enum(visit, VEX::efAlive, VEX::efAlive);
}

struct FrameUtilsHooks {
	FrameUtilsHooks()
	{
		g_FrameFeatures.m_updateSunModel = [](RenderEngine& engine) { engine.UpdateSunModel(); };
		g_FrameFeatures.m_destroyAllRenderObjs = &DestroyAllRenderObjs;
	}
} s_frameUtilsHooks;

} // namespace

// Each corner ray starts as the normalised forward axis plus the right and up axes scaled by the
// half-angle tangents, then is divided by its length along f. With both fields of view at 90
// degrees, unit axes and no jitter, row 0 comes out as f - r - u.
void ComputeFrustumCornerRays(const TCamera& camera, float (&rows)[4][4])
{
	const MOR::Pointf f = camera.GetAxis(2);
	if (!(camera.m_flags & kCameraPerspective)) {
		for (auto& row : rows)
			row[0] = f.x, row[1] = f.y, row[2] = f.z, row[3] = 0;
		return;
	}
	const MOR::Pointf r = camera.GetAxis(0), u = camera.GetAxis(1);
	const MOR::Pointf n = MOR::Normalize3f(f);
	const float tx = std::tan(camera.m_fovX * 0.5f), ty = std::tan(camera.m_fovY * 0.5f);
	const float jx = camera.m_jitter[0], jy = camera.m_jitter[1];
	const float corners[4][2] = {{-1 - jx, -1 - jy}, {-1 - jx, 1 - jy}, {1 - jx, -1 - jy}, {1 - jx, 1 - jy}};
	for (int i = 0; i < 4; ++i) {
		const MOR::Pointf v = MOR::Normalize3f(n + r * (tx * corners[i][0]) + u * (ty * corners[i][1]));
		const float depth = MOR::Dot(v, f);
		const MOR::Pointf ray = depth != 0 ? v * (1 / depth) : v;
		rows[i][0] = ray.x, rows[i][1] = ray.y, rows[i][2] = ray.z, rows[i][3] = 0;
	}
}

void ComputeFrustumCornerRays(float (&rows)[4][4])
{
	const RenderEngine* engine = g_RenderEngine.load();
	if (!engine || !engine->m_mainView || !engine->m_mainView->scene) {
		std::fill(&rows[0][0], &rows[0][0] + 16, 0.0f);
		return;
	}
	ComputeFrustumCornerRays(engine->m_mainView->scene->camera, rows);
}

void RenderEngine::UpdateSunModel()
{
	const SunPathSettings settings = ReadSunPathSettings();
	const float rise = float(settings.m_sunriseTime), set = float(settings.m_sunsetTime);
	const float day = set - rise;
	// The model needs a day that ends after it begins (h < 1).
	if (day <= 0)
		return;
	// The sun turns a quarter degree a minute, so half the day spans day / 8 degrees and h is the
	// cosine of the hour angle at sunrise: for 360 to 1080, day is 720, the angle 90 degrees and h
	// 0.
	const float h = std::cos(FrameUtilsDegrees(day / 8));
	const float e = FrameUtilsDegrees(float(settings.m_maxElevation) / 60);
	const float s = std::sin(e);
	// sin(elevation) = K1 + K2 * cos(hour angle), fitted to give s at noon (K1 + K2) and 0 at
	// sunrise and sunset (K1 + K2 * h).
	m_sunK1 = s * h / (h - 1);
	m_sunK2 = s - m_sunK1;
	const float ar = float(settings.m_sunriseAzimuth), as = float(settings.m_sunsetAzimuth);
	const float b = std::cos(FrameUtilsDegrees(ar / 60));
	const float c = std::cos(FrameUtilsDegrees(((as - ar) * 0.5f + ar) / 60));
	// cos(azimuth) * cos(elevation) = K3 + K4 * cos(hour angle), fitted to the sunrise azimuth at
	// the horizon and, at noon, to the azimuth halfway between sunrise and sunset.
	m_sunK4 = (c * std::cos(e) - b) / (1 - h);
	m_sunK3 = b - m_sunK4 * h;
	m_sunNoon = day * 0.5f + rise;
	m_sunAzimuthSum = (ar + as) * kMinutesOfArcToRadians;
	m_sunShadowMinAltitude = float(settings.m_shadowMinAltitude) / 60 * kFrameUtilsPi / 180;

	// The probes below go through GetSunPosition, which applies the flips, so both must be 0
	// first. acos cannot tell the two sides of the circle apart: an azimuth that falls with time
	// marks the half of the day to be mirrored.
	m_sunMorningFlip = m_sunAfternoonFlip = 0;
	float early, later, elevation;
	GetSunPosition(rise, early, elevation);
	GetSunPosition(rise + 2, later, elevation);
	m_sunMorningFlip = early > later;
	GetSunPosition(m_sunNoon + 10, early, elevation);
	GetSunPosition(m_sunNoon + 30, later, elevation);
	m_sunAfternoonFlip = early > later;
}

// The day clock's minutes at a game time. Without a length of day the clock
// stands at midnight.
static float FrameUtilsDayClock(const RenderEngine& engine, int32_t gameTime)
{
	const int32_t msPerHour = engine.m_msPerHour;
	const int64_t dayMs = int64_t(msPerHour) * 24;
	if (dayMs <= 0)
		return 0;
	// A game time before the day start gives a negative remainder, which wraps to the end of the
	// day. With 60000 ms to the hour, 90000 ms after the start reads 90 minutes, or 01:30.
	int64_t sinceDayStart = (int64_t(gameTime) - engine.m_dayStart) % dayMs;
	if (sinceDayStart < 0)
		sinceDayStart += dayMs;
	return float(sinceDayStart * 60) / float(msPerHour);
}

float RenderEngine::TimeOfDayAt(int32_t gameTime) const
{
	return TODForceTime.m_value >= 0 ? float(TODForceTime.m_value) / 1000.0f : FrameUtilsDayClock(*this, gameTime);
}

void RenderEngine::GetCelestialPole(int32_t gameTime, float (&pole)[4], float& angle) const
{
	// Three points of the sun's daily circle around noon, in the day (a
	// negative time would mean "now"); the circle's axis is the pole, about
	// which the stars turn with the sun.
	const float step = std::min({360.0f, m_sunNoon, 1440.0f - m_sunNoon});
	MOR::Pointf path[3];
	for (int i = 0; i < 3; ++i) {
		float azimuth, elevation;
		GetSunPosition(m_sunNoon + float(i - 1) * step, azimuth, elevation);
		path[i] = -MOR::DirFromAzimuthElevation(azimuth, elevation);
	}
	// The cross product of two chords is normal to the circle's plane. When the points coincide or
	// lie on a line its length is near 0 and the z axis stands in. The sign is chosen so that the
	// pole never points below the horizon.
	MOR::Pointf axis = MOR::Cross(path[1] - path[0], path[2] - path[0]);
	const float length = std::sqrt(MOR::Dot(axis, axis));
	axis = length > 1e-6f ? axis * (1 / length) : MOR::Pointf{0, 0, 1};
	if (axis.z < 0)
		axis = -axis;
	pole[0] = axis.x, pole[1] = axis.y, pole[2] = axis.z, pole[3] = 1;
	// The angle is 0 at noon; six hours later, 360 * pi / 720 gives a quarter turn.
	angle = (TimeOfDayAt(gameTime) - m_sunNoon) * kMinutesToHourAngle;
}

void RenderEngine::GetSunPosition(float t, float& azimuth, float& elevation) const
{
	if (t < 0)
		t = FrameUtilsDayClock(*this, VEX::GameTime());
	const float a = (t - m_sunNoon) * kMinutesToHourAngle;
	const float cosA = std::cos(a);
	// Rounding can push the sine just past 1, where asin would give NaN.
	elevation = std::asin(std::clamp(cosA * m_sunK2 + m_sunK1, -1.0f, 1.0f));
	// Straight overhead the azimuth is undefined; it reads 0 there.
	const float cosElevation = std::cos(elevation);
	const float ratio = cosElevation != 0 ? (cosA * m_sunK4 + m_sunK3) / cosElevation : 1.0f;
	azimuth = std::acos(std::clamp(ratio, -1.0f, 1.0f));
	if ((a < 0 && m_sunMorningFlip) || (a > 0 && m_sunAfternoonFlip))
		azimuth = m_sunAzimuthSum - azimuth;
	// The setting counts minutes of arc: 5400 turns the azimuth by 90 degrees.
	if (TODNorthRotation.m_value >= 1)
		azimuth = std::fmod(float(TODNorthRotation.m_value) * kNorthRotationToRadians + azimuth, 2 * kFrameUtilsPi);
}

VEX::LuaInt GameTimePresented("bt.GameTimePresented", 0);
VEX::LuaInt AnimTimePresented("bt.AnimTimePresented", 0);
VEX::LuaInt PreciseTicksPresented("bt.PreciseTicksPresented", 0);
VEX::LuaInt ShowFrustum("bt.ShowFrustum", 0);
VEX::LuaInt DbgInvalidationMask("bt.DbgInvalidationMask", 0);
VEX::LuaInt EditorSelectionColorOBB("bt.EditorSelectionColorOBB", 0xFFFFFFFF);
VEX::LuaInt EditorInvalidZSelectionColorOBB("bt.EditorInvalidZSelectionColorOBB", 0xFF7FE0FF);
VEX::LuaInt EditorOnRoofSelectionColorOBB("bt.EditorOnRoofSelectionColorOBB", 0xFFFF90FF);
VEX::LuaInt EditorSelectionTopmostParentColorOBB("bt.EditorSelectionTopmostParentColorOBB", 0xFF00FF00);
VEX::LuaInt EditorSelectionAttachesColorOBB("bt.EditorSelectionAttachesColorOBB", 0xFFFFFF00);
VEX::LuaInt EditorNonPermanentColorOBB("bt.s_EditorNonPermanentColorOBB", 0xFFFF0000);
VEX::LuaInt PostProcessClearEarly("bt.PostProcessClearEarly", 0);
VEX::LuaInt DisplayGamma("bt.DisplayGamma", 1000);
VEX::LuaInt ObjectCounter("bt.ObjectCounter", 0);
VEX::LuaInt VerticesCounter("bt.VerticesCounter", 0);

void DestroyAllRenderObjs()
{
	FrameUtilsForEachMapObject([](VEX::GameObject* object) { object->UnlinkRenderObject(); });
}

} // namespace BT
