// The third-person camera: follows one or more game objects from behind and
// above. The look-at sits on the attached objects' average position raised
// by a vertical offset, the eye at a pitch-dependent distance back along the
// viewing direction; mouse, left sticks and auto-rotation turn it, a spring
// integrator can smooth the follow, and an obstacle probe keeps the eye in
// front of walls and above the ground. Scripts run timed moves of eye,
// look-at, pan, zoom and roll ("camera3p").
//
// Positions are integer millimetres, angles minutes of arc, times
// milliseconds on the camera clock (game time, or real time with
// "const.Camera3pRealTime").
//
// g_thirdPersonCamLock guards every field of both views' cameras: the
// frame's Update holds it on a render worker, the script functions take it
// on the game thread. It is taken inside VEX::g_CameraLock and outside
// g_CameraOffsetLock, never the other way round. The published eye, look-at
// and follow position are for readers that take no lock.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "BT/cameras/btCamera.h"
#include "MOR/math/crIntMath.h"
#include "MOR/math/crPoint.h"

struct lua_State;

namespace VEX {
class GameObject;
class LuaInt;
class LuaBool;
} // namespace VEX

namespace BT {

// Wrapping point sums and differences; no z when either has none.
inline MOR::Point TpPointAdd(const MOR::Point& a, const MOR::Point& b)
{
	return {MOR::WrapAdd(a.x, b.x), MOR::WrapAdd(a.y, b.y),
		a.IsValidZ() && b.IsValidZ() ? MOR::WrapAdd(a.z, b.z) : MOR::nInvalidZ};
}
inline MOR::Point TpPointSub(const MOR::Point& a, const MOR::Point& b)
{
	return {MOR::WrapSub(a.x, b.x), MOR::WrapSub(a.y, b.y),
		a.IsValidZ() && b.IsValidZ() ? MOR::WrapSub(a.z, b.z) : MOR::nInvalidZ};
}

// A value that runs linearly from `from` at `start` to `to` at `end`.
struct TimedPoint {
	MOR::Point from{0, 0, 0}, to{0, 0, 0};
	int32_t start = 0, end = 0;

	MOR::Point At(int32_t now) const;
	// To value over duration ms from current (the value a caller sees now);
	// a duration of 0, or a value equal to current, applies at once.
	void Set(const MOR::Point& value, int32_t duration, int32_t now, const MOR::Point& current);
	// from = to = value, start = end = now.
	void SetNow(const MOR::Point& value, int32_t now) { Set(value, 0, now, value); }
};

struct TimedInt {
	int32_t from = 0, to = 0;
	int32_t start = 0, end = 0;

	int32_t At(int32_t now) const;
	void Set(int32_t value, int32_t duration, int32_t now);
};

// A point that one writer publishes and lock-free readers read whole: a
// sequence lock. The count is odd while the writer writes; a reader that saw
// it odd, or changed, reads again (two slots and an index are not enough: a
// reader still copying one slot may meet the writer's next-but-one write).
class PublishedPoint {
public:
	PublishedPoint() { Reset(); }
	void Publish(const MOR::Point& p);
	MOR::Point Read() const;
	void Reset() { Publish(MOR::InvalidPoint); }

private:
	std::atomic<int32_t> m_coords[3] = {};
	std::atomic<uint32_t> m_sequence{0};
};

// m_bindToObjRotation.
enum EBindToObjRotation : uint8_t { kBindOff = 0, kBindFollow = 1, kBindInverse = 2 };

// The longest eye distance and pan (about 1000 km): values from saved
// records and scripts are bounded to it, so that rotating them in floats
// stays within 32 bits.
inline constexpr int32_t kTpMaxLength = 1 << 30;

// m_defaultPitchOverride when no override is set.
inline constexpr int32_t kNoPitchOverride = -5400;

class ThirdPersonCam final : public CameraControllerBase {
public:
	ThirdPersonCam();

	// Controller slots. Attach is the activation.
	void Attach() override;
	void Reset() override;
	void Update(float dt) override;
	const char* PersistRecord(MOR::PersistWriteStream& stream) const override;
	const char* UnpersistRecord(MOR::PersistReadStream& stream) override;

	// The camera clock.
	static int32_t Now();
	// The game time of the frame being built; the script clock while no
	// render engine runs.
	static int32_t FrameGameTime();

	void SetDefaults();
	void SetEye(const MOR::Point& eye, int32_t durationMs);
	MOR::Point PublishEye();
	MOR::Point PublishLookAt();
	MOR::Point PublishFollowPos();
	MOR::Point GetLockedLookAt() const;
	int32_t GetYaw() const;
	int32_t GetPitch() const;
	int32_t EffectiveDefaultPitch() const;
	int32_t DistanceAtPitch(int32_t pitch) const;
	// The vector from eye to look-at for the viewing direction dir (x, y)
	// at the pitch: the eye is look-at minus it.
	MOR::Point MakeEyeOffset(const MOR::Point& dir, int32_t pitch) const;
	void AlignBehindCharacter();

	// The steps of Update (btThirdPersonCamMotion.cpp).
	struct InputMoves {
		bool mouse = false, stick = false;
	};
	InputMoves HandleInput(float dt);
	void RotateYaw(float arcMinutes);
	void ChangePitch(float arcMinutes);
	void UpdateFollow(float dt);
	void SmoothFollow(const MOR::Point& target, int32_t now);

	bool IsAttached(const VEX::GameObject* object) const;
	// The object-replace handler "ThirdPersonCam": in both views' cameras old
	// becomes replacement; a null replacement drops the entries.
	static void OnObjectReplaced(VEX::GameObject* old, VEX::GameObject* replacement);

	std::vector<VEX::GameObject*> m_attachedObjects; // not owned
	uint8_t m_followEnabled = 1;
	uint8_t m_collisionAdjust = 1;
	uint8_t m_alignWatch = 0;
	uint8_t m_alignWatchStick = 0;
	uint8_t m_resetPitch = 0;
	int32_t m_pitch = 0;
	int32_t m_alignWatchStart = -1;
	uint32_t m_controllerMask = 0;
	uint8_t m_mouseControl = 0;
	uint8_t m_lockedLookAtActive = 0;
	int32_t m_defaultPitchOverride = kNoPitchOverride;
	float m_autoRotateSpeed = 0; // arc-minutes per second
	uint8_t m_extrapolation = 1; // kept and saved only
	TimedPoint m_pan;
	TimedInt m_zoom; // hundredths of a percent of the eye distance
	TimedInt m_roll;
	TimedPoint m_lookAt;
	TimedPoint m_eye;
	TimedPoint m_lockedLookAt;
	MOR::Point m_smoothPos{0, 0, 0};
	MOR::Point m_smoothTarget = MOR::InvalidPoint;
	float m_smoothVelocity[3] = {0, 0, 0}; // mm per second
	int32_t m_smoothTime = 0;
	PublishedPoint m_publishedEye;
	PublishedPoint m_publishedLookAt;
	PublishedPoint m_publishedFollowPos;
	uint8_t m_bindToObjRotation = kBindOff;
};

// Stream versions from which the record carries its later fields.
inline constexpr uint16_t k3pVersionBindToObjRotation = 16;
inline constexpr uint16_t k3pVersionExtrapolation = 28;

// Over both views' third-person cameras.
extern std::recursive_mutex g_thirdPersonCamLock;

// --- The obstacle probe (btThirdPersonCamProbe.cpp) -------------------------------------------

// Raises eye above the terrain, then pulls it in along the target's line in
// front of the nearest obstacle that a bundle of nine parallel segments from
// behind the target to the eye meets. True when eye changed.
bool AdjustForCollision(MOR::Point& eye, const MOR::Point& target, int32_t minLookAtDist, int32_t minObstacleDist,
	int32_t minTerrainDist);
// The colliders touching a 0.5 m capsule from the eye 0.5 m up.
int CountEyeCollisions(const MOR::Point& eye);
// Keeps a copy of the probe's segments (18 points) and hits (9) for the game
// thread, which may not be waited for while the camera lock is held.
void PublishCollisionDebug(const MOR::Point* segments, int segmentCount, const MOR::Point* hits, int hitCount);
// The game thread's step: writes a pending copy as the globals
// "CameraDebugSegments" and "CameraDebugPoints".
void FlushCollisionDebug(lua_State* L);

// The camera's variables ("const." + the name).
extern VEX::LuaInt CameraDebugCollision;
extern VEX::LuaInt CameraVerticalOffset;
extern VEX::LuaInt CameraHorizontalOffset;
extern VEX::LuaInt CameraStartUpPitch;
extern VEX::LuaInt CameraDistModAtMaxPitch;
extern VEX::LuaInt CameraDistModAtMinPitch;
extern VEX::LuaInt CameraMaxPitch;
extern VEX::LuaInt CameraMinPitch;
extern VEX::LuaInt CameraCharSpeedTreshold;
extern VEX::LuaInt CameraMinLookAtDist;
extern VEX::LuaInt CameraMinObstacleDist;
extern VEX::LuaInt CameraMinTerrainDist;
extern VEX::LuaInt CameraResetPitchSpeed;
extern VEX::LuaInt CameraResetTriggerTime;
extern VEX::LuaInt CameraControlRotationSpeed;
extern VEX::LuaInt CameraControlMouseSensitivityX;
extern VEX::LuaInt CameraControlMouseSensitivityY;
extern VEX::LuaInt CameraControlPitchTreshold;
extern VEX::LuaInt Camera3pLerp;
extern VEX::LuaInt Camera3pFriction;
extern VEX::LuaInt Camera3pAcceleration;
extern VEX::LuaInt Camera3pMaxAcceleration;
extern VEX::LuaInt Camera3pFps;
extern VEX::LuaBool Camera3pRealTime;
extern VEX::LuaInt Camera3pTerrainCollisionHeight;

} // namespace BT
