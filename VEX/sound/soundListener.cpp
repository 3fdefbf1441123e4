/*
 * Places the ear of the game and ties sounds to objects. The frame callback drives OnFrame(),
 * which at a set interval runs Update(): it derives a position per view from the cameras, hands
 * the main one to the sound lib, moves or fades the sounds in the table and starts those of
 * objects in range. PlaySound() is the direct way in for a single sound and shares the placement.
 * A sound points at its object through m_owner, which the destroy, replace and map change hooks
 * clear or redirect.
 */
#include "VEX/sound/soundListener.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

#include "MOR/core/appConfig.h"
#include "MOR/core/appRegistry.h"
#include "MOR/math/crIntMath.h"
#include "MOR/sound/geSound.h"
#include "MOR/sound/soundDucking.h"
#include "MOR/sound/soundLib.h"
#include "MOR/sound/soundMetadata.h"
#include "MOR/sound/soundReverb.h"
#include "VEX/objects/geMap.h"
#include "VEX/objects/geMapEnum.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectServices.h"
#include "VEX/sound/soundEnvironment.h"
#include "VEX/world/geViews.h"

namespace VEX {

namespace {

// Squares of the play threshold (12) and of threshold plus hysteresis (12 + 2). Times a sound's
// squared radius they give the squared distances for starting and leaving: with 400 a sound starts
// under 240 m and fades past 280 m, so one at the edge does not flicker.
float s_playFactor2 = 144.0f;
float s_stopFactor2 = 196.0f;

void OnListenerThresholdChanged(LuaVar*);

// A destroyed object with this game flag keeps its sounds playing.
constexpr uint64_t kGameFlagKeepsSounds = uint64_t(1) << 41;
constexpr uint32_t kListenerSoundEnumFlags = efAlive | efAudible;
constexpr int32_t kListenerInvalidCoord = int32_t(0x80000000u);
// The fallback loud distance of a script sound, square metres.
constexpr float kDefaultLoudDistance2 = 400.0f;

std::unique_ptr<SoundListener> s_listener;

void OnListenerThresholdChanged(LuaVar*)
{
	const float play = ListenerPlayThreshold.m_value;
	const float stop = play + ListenerStopHysteresis.m_value;
	s_playFactor2 = play * play;
	s_stopFactor2 = stop * stop;
}

// Metres to millimetres, truncated after adding 0.1 (saturating).
int32_t ListenerToUnits(float metres) { return MOR::SaturateTrunc(double(metres) * 1000 + 0.1); }

float ListenerDist2(const float* a, const float* b)
{
	const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
	return dx * dx + dy * dy + dz * dz;
}

// The object's visual position now, metres with z scaled.
void ObjectSoundPos(GameObject* object, float out[3])
{
	const MOR::Point p = object->GetVisualPos(object->GetObjectTime());
	out[0] = float(p.x) * 0.001f;
	out[1] = float(p.y) * 0.001f;
	out[2] = float(p.z) * 0.001f * ListenerSoundPosZFactor.m_value;
}

void ObjectSoundVelocity(GameObject* object, float out[3])
{
	const MOR::Point v = object->GetVelocityVector(object->GetObjectTime(), false);
	out[0] = float(v.x) * 0.001f;
	out[1] = float(v.y) * 0.001f;
	out[2] = float(v.z) * 0.001f;
}

// The environment's attenuation between the main position and the sound (as
// whole metres without height), its reverb slot at the world point (mm), and
// the placement handed to the sound.
void PlaceListenerSound(MOR::Sound& sound, const float* mainPos, const float* pos, const float* velocity,
						const MOR::Point& world)
{
	SoundEnvironment& environment = GetListenerSoundEnvironment();
	const MOR::Point listener{int32_t(mainPos[0]), int32_t(mainPos[1]), MOR::nInvalidZ};
	const MOR::Point at{int32_t(pos[0]), int32_t(pos[1]), MOR::nInvalidZ};
	const float attenuation = environment.GetAttenuation(listener, at);
	sound.SetPosition3D(environment.GetReverbSlot(world), pos, velocity, attenuation);
}

template <class Fn>
void ForEachListenerSound(Fn&& fn)
{
	MOR::ForEachSound([](MOR::Sound& sound, void* context) { (*static_cast<Fn*>(context))(sound); }, &fn);
}

void OnListenerFrame(lua_State*, int nowMs)
{
	if (SoundListener* listener = GetSoundListener())
		listener->OnFrame(nowMs);
}

void OnListenerObjectDestroyed(GameObject* object)
{
	if (SoundListener* listener = GetSoundListener())
		listener->OnObjectDestroyed(object);
}

void OnListenerObjectReplaced(GameObject* old, GameObject* replacement)
{
	if (SoundListener* listener = GetSoundListener())
		listener->OnObjectReplaced(old, replacement);
}

void OnListenerMapChange()
{
	if (SoundListener* listener = GetSoundListener())
		listener->StopObjectSounds();
}

const CallbackRegistration<TickCallback> s_listenerFrame(FrameCallbacks, "soundListener", OnListenerFrame);
const CallbackRegistration<ObjectCallback> s_listenerObjectDone(ObjectDoneCallbacks, "soundListener",
																 OnListenerObjectDestroyed);
const CallbackRegistration<VoidCallback> s_listenerMapChange(MapChangeCallbacks, "soundListener",
															  OnListenerMapChange);
struct ListenerReplaceRegistration {
	ListenerReplaceRegistration() { RegisterObjectReplaceHandler("soundListener", OnListenerObjectReplaced); }
} s_listenerReplace;

} // namespace

LuaInt ListenerUpdateTime("listener.UpdateTime", 20);
// Bit i stands for view i. A position is recomputed only with the bit in both masks, but the scan
// for object sounds needs the listen bit alone, so a view that listens without following scans
// around its last position.
LuaInt ListenerViewListenMask("listener.ViewListenMask", 1);
LuaInt ListenerViewFollowMask("listener.ViewFollowMask", 1);
LuaInt ListenerMainView("listener.MainView", 0);
LuaFloat ListenerRTSLookAtContribution("listener.RTSLookAtContribution", 0.5f);
// The meaning depends on the camera kind: metres along the view direction for Rts, a weight from
// eye (0) to look-at point (1) for Tactical, metres sideways for kinds without their own branch.
// ThirdPerson does not read it.
LuaFloat ListenerDistanceFromCamera("listener.DistanceFromCamera", 0.0f);
LuaFloat ListenerCameraTacVerticalOffset("listener.CameraTacVerticalOffset", 1.5f);
LuaFloat ListenerCamera3pVerticalOffset("listener.Camera3pVerticalOffset", 1.5f);
LuaFloat ListenerCamera3pLookAtContribution("listener.Camera3pLookAtContribution", 0.8f);
LuaFloat ListenerSoundPosZFactor("listener.SoundPosZFactor", 1.0f);
LuaFloat ListenerRadius("listener.Radius", 100.0f);
LuaFloat ListenerHeightRadiusIncrease("listener.HeightRadiusIncrease", 100.0f);
LuaFloat ListenerLowHeight("listener.LowHeight", 20.0f);
LuaFloat ListenerHighHeight("listener.HighHeight", 100.0f);
LuaFloat ListenerPlayThreshold("listener.PlayThreshold", 12.0f, OnListenerThresholdChanged);
LuaFloat ListenerStopHysteresis("listener.StopHysteresis", 2.0f, OnListenerThresholdChanged);
LuaInt ListenerLeavingSoundsFadeOutTime("listener.LeavingSoundsFadeOutTime", 1500);
LuaInt ListenerEnteringSoundsFadeInTime("listener.EnteringSoundsFadeInTime", 150);

float SoundPlayFactor2() { return s_playFactor2; }
float SoundStopFactor2() { return s_stopFactor2; }

SoundListener* GetSoundListener() { return s_listener.get(); }

void CreateSoundListener()
{
	// The reset comes before the callbacks, so that an environment installed by one of them stays.
	SetListenerSoundEnvironment(nullptr);
	s_listener = std::make_unique<SoundListener>();
	SoundListenerCallbacks.Fire();
}

void DestroySoundListener()
{
	// The sounds have to let go of their objects while the listener exists: once it is gone the
	// destroy hook does nothing, and m_owner would be left pointing at dead objects.
	if (s_listener)
		s_listener->StopObjectSounds();
	s_listener.reset();
}

void SoundListener::OnFrame(int32_t nowMs)
{
	if (!m_frameStarted) {
		m_frameStarted = true;
		m_nextDue = nowMs;
	}
	if (int32_t(uint32_t(nowMs) - uint32_t(m_nextDue)) < 0)
		return;
	// Lateness is added to the interval: with 20 ms, due at 100 and called at 107, Update() gets
	// 27 and the next is due at 127. Counting from now keeps a long frame from causing a burst of
	// updates.
	const int32_t previousDue = m_nextDue;
	const int32_t interval = int32_t(ListenerUpdateTime.m_value);
	m_nextDue = nowMs + interval;
	Update(interval + int32_t(uint32_t(nowMs) - uint32_t(previousDue)));
}

// Widens the search radius with the ear's height over ground or water, whichever is higher. With
// the defaults it is 100 m up to a height of 20, 200 m above 100, and linear between: at 60, 100 +
// 40 * 100 / 80 = 150. It also scales the z of a recomputed position, so it must run once per
// computed position and before that position is used.
void SoundListener::UpdateRadius(int32_t view, bool recomputed)
{
	float* pos = m_positions[view];
	const float zFactor = ListenerSoundPosZFactor.m_value;
	// A stale view's z was scaled when it was computed.
	const float z = recomputed || zFactor == 0 ? pos[2] : pos[2] / zFactor;
	float r = ListenerRadius.m_value;
	const float increase = ListenerHeightRadiusIncrease.m_value;
	const float low = ListenerLowHeight.m_value, high = ListenerHighHeight.m_value;
	if (increase > 1 && high - low > 1) {
		const MOR::Point at{ListenerToUnits(pos[0]), ListenerToUnits(pos[1]), ListenerToUnits(z)};
		IObjectRealm& realm = ObjectRealm();
		const int32_t ground = std::max(realm.GetTerrainHeight(at), realm.GetWaterHeight(at));
		const float h = z - float(ground) * 0.001f;
		if (h > high)
			r += increase;
		else if (h > low)
			r += (h - low) * increase / (high - low);
	}
	m_radii[view] = r;
	if (recomputed)
		pos[2] *= zFactor;
}

void SoundListener::Update(int32_t elapsedMs)
{
	if (!ObjectRealm().HasGround()) {
		ForEachListenerSound([](MOR::Sound& sound) {
			if (sound.m_state == MOR::Sound::Finished)
				sound.Stop();
		});
		return;
	}

	// 1-2: the ears of the views.
	ViewSet* views = g_ViewSet;
	const int32_t viewCount = views ? std::min(views->m_viewCount, int32_t(kViews)) : 0;
	const int64_t listenMask = ListenerViewListenMask.m_value;
	const int64_t followMask = ListenerViewFollowMask.m_value;
	bool recomputed[kViews] = {};
	if (views) {
		// Held for the camera reads only and released at the end of this block, so this method
		// never holds it together with the sound lock.
		std::lock_guard cameraLock(g_CameraLock);
		const ECameraKind kind = views->GetControllerKind(-1);
		TView& current = views->View(-1);
		const float D = ListenerDistanceFromCamera.m_value;
		for (int32_t i = 0; i < viewCount; ++i) {
			if (!((listenMask & followMask) >> i & 1))
				continue;
			TView& view = views->View(i);
			const BT::TCamera& camera = view.m_camera;
			const MOR::Pointf E = camera.GetEye();
			if (std::isnan(E.x))
				return;
			const MOR::Pointf R = camera.GetAxis(0);
			const MOR::Pointf F = camera.GetAxis(2);
			float* pos = m_positions[i];
			float* lookAt = m_lookAts[i];
			// Kind and look-at point come from view -1, eye and axes from view i. The ear lies
			// between the eye, pushed D metres forward, and the look-at point: with weight 0.5 and
			// D 0, an eye at height 40 over a point at 0 gives 20.
			if (kind == ECameraKind::Rts) {
				const float length = std::sqrt(F.x * F.x + F.y * F.y + F.z * F.z);
				const float k = length > 0 ? D / length : 0;
				const MOR::Pointf T = current.m_rts.m_lookAt.value;
				const float w = ListenerRTSLookAtContribution.m_value;
				pos[0] = (E.x + F.x * k) * w + T.x * (1 - w);
				pos[1] = (E.y + F.y * k) * w + T.y * (1 - w);
				pos[2] = (E.z + F.z * k) * w + T.z * (1 - w);
			} else if (kind == ECameraKind::ThirdPerson) {
				BT::ThirdPersonCam& cam = view.m_thirdPerson;
				const MOR::Point eye = cam.m_eye.At(BT::ThirdPersonCam::Now());
				const MOR::Point follow = cam.m_publishedFollowPos.Read();
				// The minimum int32 marks a missing coordinate. Skipping leaves recomputed[i]
				// false, so the view keeps its last position, whose z is already scaled.
				if (eye.x == kListenerInvalidCoord || eye.y == kListenerInvalidCoord || eye.z == kListenerInvalidCoord ||
					follow.x == kListenerInvalidCoord || follow.y == kListenerInvalidCoord || follow.z == kListenerInvalidCoord)
					continue;
				// The vertical offset raises the followed point alone, so only its share counts:
				// 1.5 m at weight 0.8 lifts the ear by 0.3 m.
				const float w = ListenerCamera3pLookAtContribution.m_value;
				pos[0] = float(eye.x) * 0.001f * w + float(follow.x) * 0.001f * (1 - w);
				pos[1] = float(eye.y) * 0.001f * w + float(follow.y) * 0.001f * (1 - w);
				pos[2] = (float(follow.z) * 0.001f + ListenerCamera3pVerticalOffset.m_value) * (1 - w) +
						 float(eye.z) * 0.001f * w;
			} else if (kind == ECameraKind::Tactical) {
				const MOR::Pointf T = current.m_tactical.GetLookAt();
				pos[0] = T.x * D + E.x * (1 - D);
				pos[1] = T.y * D + E.y * (1 - D);
				pos[2] = (T.z + ListenerCameraTacVerticalOffset.m_value) * D + E.z * (1 - D);
			} else {
				const float length = std::sqrt(R.y * R.y + R.x * R.x);
				const float k = length > 0 ? D / length : 0;
				pos[0] = E.x + R.y * k;
				pos[1] = E.y - R.x * k;
				pos[2] = E.z;
			}
			if (kind == ECameraKind::Tactical) {
				// The view direction is flattened to one level metre, so that a camera looking
				// down does not tilt the ear.
				const float length = std::sqrt(F.x * F.x + F.y * F.y);
				const float k = length > 0 ? 1 / length : 0;
				lookAt[0] = pos[0] + F.x * k;
				lookAt[1] = pos[1] + F.y * k;
				lookAt[2] = pos[2];
			} else {
				lookAt[0] = pos[0] + F.x;
				lookAt[1] = pos[1] + F.y;
				lookAt[2] = pos[2] + F.z;
			}
			recomputed[i] = true;
		}
	}
	for (int32_t i = 0; i < viewCount; ++i)
		UpdateRadius(i, recomputed[i]);

	// 3: the ear and the reverb slots.
	std::lock_guard lock(MOR::SoundLibLock());
	if (ListenerMainView.m_value > kViews - 1)
		ListenerMainView.Set(kViews - 1);
	else if (ListenerMainView.m_value < 0)
		ListenerMainView.Set(0);
	const int32_t main = int32_t(ListenerMainView.m_value);
	const float zero[3] = {0, 0, 0};
	if (MOR::SoundLib* lib = MOR::GetSoundLib()) {
		lib->SetListenerMotion(m_positions[main], m_lookAts[main], zero);
		MOR::UpdateDucking();
		lib->SetListener(m_positions[main], m_lookAts[main]);
		for (int32_t slot = 0; slot < MOR::kReverbSlotCount; ++slot) {
			const MOR::ReverbParams params = MOR::GetCurrentReverb(slot);
			lib->SetReverb(&params, slot);
		}
	} else {
		MOR::UpdateDucking();
	}
	// Decides whether an object sound starts at its beginning: after a 27 ms update the limit is
	// 28, so one that began 25 ms ago plays from 0 and one that began 500 ms ago joins at 500. Set
	// before the object sounds are started below.
	m_resumeThreshold = elapsedMs + 1;
	std::copy(m_positions[main], m_positions[main] + 3, m_mainPosition);

	// 4: the sounds in the table.
	ForEachListenerSound([this](MOR::Sound& sound) {
		if (sound.m_state == MOR::Sound::Finished) {
			sound.Stop();
			return;
		}
		GameObject* owner = sound.m_owner;
		if (!owner) {
			sound.UpdateDucking();
			return;
		}
		if (!owner->IsAlive() || !owner->IsOnMap()) {
			sound.Stop();
			return;
		}
		float pos[3], velocity[3];
		ObjectSoundPos(owner, pos);
		ObjectSoundVelocity(owner, velocity);
		PlaceListenerSound(sound, m_mainPosition, pos, velocity, owner->GetPos());
		// m_volume + m_fadeLeft is where the running fade ends (800 with -801 left gives -1), so a
		// sum of -1 means the sound is already leaving. Without that test each update would start
		// the fade again.
		if (ListenerDist2(pos, m_mainPosition) > s_stopFactor2 * sound.m_radius2 && sound.m_volume + sound.m_fadeLeft != -1) {
			const int32_t fadeOut = int32_t(ListenerLeavingSoundsFadeOutTime.m_value);
			sound.FadeVolume(-1, fadeOut);
			ComponentSound* component = owner->GetComponentSound();
			if (component && uint32_t(component->m_voice) == sound.m_handle &&
				(component->m_flags & MOR::Sound::pfPeriodic)) {
				// The fade becomes the current period, so StartObjectSound() waits it out before
				// the next pick, unless the period follows an animation.
				component->m_startTime = owner->GetObjectTime();
				component->m_length = fadeOut;
			}
		}
	});

	// 5: object sounds to start.
	for (GameObject* object : AlwaysAudibleList().Snapshot())
		if ((object->m_enumFlags & kListenerSoundEnumFlags) == kListenerSoundEnumFlags && object->IsOnMap())
			StartObjectSound(object);
	if (MapGridExists()) {
		auto start = [this](GameObject* object) {
			if (!(object->m_gameFlags & gofAlwaysAudible))
				StartObjectSound(object);
			return esContinue;
		};
		// The circles of two views may overlap. An object whose sound was started for the first is
		// turned away for the second, as its voice is found in the table.
		for (int32_t i = 0; i < viewCount; ++i) {
			if (!(listenMask >> i & 1))
				continue;
			const MOR::Point at{ListenerToUnits(m_positions[i][0]), ListenerToUnits(m_positions[i][1]),
								ListenerToUnits(m_positions[i][2])};
			const int32_t radius = ListenerToUnits(m_radii[i]);
			if (radius >= 1) {
				MapEnumCircle(MOR::Circle{at, radius}, start, kListenerSoundEnumFlags, ~0u);
			} else if (MapCell* cell = MapGetCell(at)) {
				cell->Enum(start, kListenerSoundEnumFlags, ~0u);
			}
		}
	}
}

// Starts the component's sound if it is due, allowed and near enough. A return before the sample
// is chosen leaves the component to be tried again at a later update, while StopSound() is for one
// that has nothing to play or whose time has passed.
void SoundListener::StartObjectSound(GameObject* object)
{
	ComponentSound* component = object->GetComponentSound();
	if (!component)
		return;
	// The flag tells whether m_reference points at a SoundBank or a SoundType. A flagged null
	// yields no type and ends in StopSound().
	const bool hasBank = component->m_flags & ComponentSound::kBankReference;
	SoundBank* bank = hasBank ? static_cast<SoundBank*>(component->m_reference) : nullptr;
	SoundType* type = bank ? bank->m_type : hasBank ? nullptr : static_cast<SoundType*>(component->m_reference);
	if (!type || (!bank && !component->m_name)) {
		object->StopSound();
		return;
	}
	// Update() already holds this lock when it gets here, so it has to be one that the same thread
	// can take again.
	std::lock_guard lock(MOR::SoundLibLock());
	if (MOR::g_SoundPauseMask && (type->m_flags & SoundType::fPausable))
		return;
	if (MOR::FindSound(uint32_t(component->m_voice)))
		return;
	if (type->m_liveCount >= type->m_channels && !(type->m_flags & SoundType::fReplace))
		return;

	const uint32_t flags = component->m_flags;
	const bool periodic = flags & MOR::Sound::pfPeriodic;
	const bool animSync = flags & MOR::Sound::pfAnimSync;
	const int32_t now = object->GetObjectTime();
	const int32_t elapsed = int32_t(uint32_t(now) - uint32_t(component->m_startTime));
	// A length of -1 skips the time tests. A one-shot of 3000 ms first reached after 3200 ms has
	// ended unheard and is stopped; a looping or periodic one goes on.
	if (component->m_length != -1) {
		if (elapsed >= component->m_length && !(flags & (MOR::Sound::pfLooping | MOR::Sound::pfPeriodic))) {
			object->StopSound();
			return;
		}
		if (periodic) {
			const int32_t period =
				animSync ? object->GetAnimDuration(int32_t(object->GetState()), false) : component->m_length;
			if (elapsed < period)
				return;
		}
	}

	float pos[3];
	ObjectSoundPos(object, pos);
	const float d2 = ListenerDist2(pos, m_mainPosition);
	if (s_playFactor2 * component->m_radius2 <= d2)
		return;

	const char* sample = nullptr;
	int32_t offset = 0;
	if (!periodic) {
		sample = component->m_name;
		offset = elapsed > m_resumeThreshold ? elapsed : 0;
	} else {
		if (!bank) {
			object->StopSound();
			return;
		}
		// A null pick is a silent turn. Without animation sync its duration goes into the period
		// like that of a sample, and the method returns below with the wait already set.
		sample = bank->PickRandom();
		if (!animSync) {
			component->m_startTime = now;
			// With a delay of 2000, a random part of 1000 and a 1500 ms sample, the next turn
			// comes 3500 to 4499 ms from now. The zero test keeps the remainder from dividing by
			// zero.
			int32_t period = bank->m_periodicDelay;
			if (bank->m_randomPeriodicDelay != 0)
				period += int32_t(uint32_t(MOR::NextRandom()) % uint32_t(bank->m_randomPeriodicDelay));
			period += sample ? MOR::GetSoundDurationMs(sample, true) : bank->m_silenceDuration;
			component->m_length = period;
		} else {
			int32_t duration = 0;
			// The start is moved back to the beginning of the current animation cycle, so the next
			// turn falls on the next cycle.
			const int32_t phase = object->GetAnimPhase(0, now, duration);
			component->m_startTime = now - phase;
			offset = phase > m_resumeThreshold ? phase : 0;
		}
		if (!sample)
			return;
	}
	const int32_t loopStart = bank ? bank->m_loopStart : 0;
	const int32_t loopEnd = bank ? bank->m_loopEnd : 0;

	MOR::Sound* sound = nullptr;
	if (MOR::StartSound(sound, sample, type, bank, offset, flags, nullptr, loopStart, loopEnd, d2, m_mainPosition) ||
		!sound)
		return;
	sound->m_owner = object;
	float velocity[3];
	ObjectSoundVelocity(object, velocity);
	PlaceListenerSound(*sound, m_mainPosition, pos, velocity, object->GetPos());

	// A sound joined part way fades in over 150 ms by default or the type's fade time if longer.
	// The component's own fade counts from its start: 2000 ms joined at 500 leaves 1500, which
	// wins over 150.
	const int32_t entering = offset ? std::max(int32_t(ListenerEnteringSoundsFadeInTime.m_value), type->m_fadeTime) : 0;
	const int32_t fade = std::max(entering, component->m_fadeTime - offset);
	const int32_t target = (flags & ComponentSound::kSurvivesReset) ? 0 : component->m_volume;
	if (fade >= 1) {
		sound->m_volume = 0;
		if (sound->m_effectiveVolume != 0) {
			sound->m_effectiveVolume = 0;
			sound->SetVolume(0);
		}
		sound->FadeVolume(target, fade);
	} else {
		sound->FadeVolume(target, 0);
	}
	sound->SetRadiusSq(component->m_radius2);
	// The FindSound() test above looks this handle up in the next update; without it the object
	// would start a second copy.
	component->m_voice = int32_t(sound->m_handle);
	sound->Play();
}

// Returns null or an error text, and handle stays 0 unless a sound was started. Null with handle 0
// means StartSound() gave neither sound nor error. An object takes precedence over the point; with
// neither, the sound is not placed and skips the range test.
const char* SoundListener::PlaySound(uint32_t& handle, const char* sample, SoundType* type, SoundBank* bank,
									 int32_t volume, uint32_t playFlags, int32_t fadeMs, const MOR::Point* point,
									 GameObject* object, float loudDistance2, int32_t startOffsetMs,
									 int32_t loopStartMs, int32_t loopEndMs)
{
	handle = 0;
	bool pointValid = point != nullptr;
	if (point && (point->x == kListenerInvalidCoord || point->y == kListenerInvalidCoord || point->z == kListenerInvalidCoord))
		pointValid = false;
	if (point && !pointValid && !object)
		return kSoundInvalidPos;
	if (object && !object->IsOnMap())
		return kSoundInvalidPos;

	const int32_t main = std::clamp(int32_t(ListenerMainView.m_value), 0, kViews - 1);
	float pos[3] = {0, 0, 0};
	MOR::Point world{0, 0, 0};
	const bool placed = object || pointValid;
	float radius2 = loudDistance2;
	if (placed) {
		if (object) {
			ObjectSoundPos(object, pos);
			world = object->GetPos();
		} else {
			world = *point;
			pos[0] = float(point->x) * 0.001f;
			pos[1] = float(point->y) * 0.001f;
			// A point without height sounds at the ear's height.
			pos[2] = point->IsValidZ() ? float(point->z) * 0.001f : m_positions[main][2];
		}
		// A negative distance asks for the type's own, then for 400 (20 m). At the default
		// threshold, 400 refuses a sound 240 m or more away, before the sound lock is taken.
		if (radius2 < 0)
			radius2 = type && type->m_radius2 >= 0 ? type->m_radius2 : kDefaultLoudDistance2;
		if (s_playFactor2 * radius2 <= ListenerDist2(pos, m_positions[main]))
			return kSoundPosTooFar;
	}

	std::lock_guard lock(MOR::SoundLibLock());
	MOR::Sound* sound = nullptr;
	if (const char* error = MOR::StartSound(sound, sample, type, bank, startOffsetMs, playFlags, nullptr, loopStartMs,
											loopEndMs, 0, nullptr))
		return error;
	if (!sound)
		return nullptr;
	if (placed) {
		float velocity[3] = {0, 0, 0};
		if (object) {
			sound->m_owner = object;
			ObjectSoundVelocity(object, velocity);
		}
		PlaceListenerSound(*sound, m_mainPosition, pos, velocity, world);
		sound->SetRadiusSq(radius2);
	}
	ApplySoundStartVolume(*sound, volume, fadeMs);
	handle = sound->m_handle;
	return nullptr;
}

void SoundListener::StopObjectSounds()
{
	std::lock_guard lock(MOR::SoundLibLock());
	ForEachListenerSound([](MOR::Sound& sound) {
		if (sound.m_owner) {
			// Cleared before Stop(), so that a sound still in the table afterwards does not point
			// at an object that is going away.
			sound.m_owner = nullptr;
			sound.Stop();
		}
	});
}

void SoundListener::OnObjectDestroyed(GameObject* object)
{
	if ((object->m_gameFlags & kGameFlagKeepsSounds) || ObjectRealm().IsTearingDown())
		return;
	std::lock_guard lock(MOR::SoundLibLock());
	ForEachListenerSound([object](MOR::Sound& sound) {
		if (sound.m_owner == object) {
			sound.m_owner = nullptr;
			sound.Stop();
		}
	});
}

// The sounds play on, and the next update takes their position from the replacement.
void SoundListener::OnObjectReplaced(GameObject* old, GameObject* replacement)
{
	std::lock_guard lock(MOR::SoundLibLock());
	ForEachListenerSound([old, replacement](MOR::Sound& sound) {
		if (sound.m_owner == old)
			sound.m_owner = replacement;
	});
}

// Leftover fade is cleared first, since Update() reads m_volume + m_fadeLeft as the target.
// Without fade time a negative volume becomes exactly -1 and bypasses ComputeEffectiveVolume();
// others are capped at 5000 and sent only if the effective volume changes. With fade time the
// sound rises from 0. Play() comes last, once the volume is set.
void ApplySoundStartVolume(MOR::Sound& sound, int32_t volume, int32_t fadeMs)
{
	std::lock_guard lock(MOR::SoundLibLock());
	sound.m_fadeLeft = sound.m_fadeTimeLeft = 0;
	if (fadeMs < 1) {
		if (volume <= -1) {
			sound.m_volume = sound.m_effectiveVolume = -1;
			sound.SetVolume(-1);
		} else {
			sound.m_volume = std::min(volume, 5000);
			const int32_t effective = sound.ComputeEffectiveVolume();
			if (effective != sound.m_effectiveVolume) {
				sound.m_effectiveVolume = effective;
				sound.SetVolume(effective);
			}
		}
	} else {
		sound.m_volume = 0;
		if (sound.m_effectiveVolume != 0) {
			sound.m_effectiveVolume = 0;
			sound.SetVolume(0);
		}
		sound.FadeVolume(volume, fadeMs);
	}
	sound.Play();
}

} // namespace VEX
