// The listener: its ears from the cameras, when object sounds start and fade
// out, what follows destroyed and replaced objects, and the rooms of the
// game's sound environment.
#include "VEX/sound/soundListener.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <utility>

#include "MOR/core/appConfig.h"
#include "MOR/sound/geSound.h"
#include "MOR/sound/soundLib.h"
#include "VEX/objects/geObjectComponents.h"
#include "VEX/script/luaThreads.h"
#include "VEX/sound/soundEnvironment.h"
#include "VEX/world/geViews.h"
#include "VEX/world/geVolume.h"
#include "app/services/appSteam.h"
#include "tests/MOR/sound/soundTestSupport.h"
#include "tests/VEX/objects/geMapTestSupport.h"
#include "tests/platform/steamFake.h"

namespace {

using namespace VEX;

// Component masks for AllocateObjectRecord: a record needs the matching bit before its sound or
// volume component can be used.
constexpr uint32_t kSoundMask = 1u << ComponentBit::Sound;
constexpr uint32_t kVolumeMask = 1u << ComponentBit::Volume;

// A sound that keeps its last placement.
class PlacedSound final : public MOR::Sound {
public:
	using Sound::Sound;
	// Keeps x alone of the position, as the distance tests move objects along that axis only.
	void SetPosition3D(int32_t slot, const float* position, const float*, float attenuation) override
	{
		m_slot = slot;
		m_attenuation = attenuation;
		m_x = position[0];
	}
	void Play() override { ++m_plays; }
	int32_t m_slot = -1;
	float m_attenuation = -1;
	float m_x = 0;
	int m_plays = 0;
};

// A map of 600 m x 600 m, a listener, a positional type of 20 m loud distance
// and the probe library.
class SoundListenerTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_EQ(MOR::CreateObjectPool(), nullptr);
		m_band = std::exchange(MapSlotsBand.m_value, 0);
		SetObjectRealm(&realm);
		SetObjectGeometry(&geometry);
		MapInit(MOR::Point{600000, 600000, 0});
		m_previousLib = MOR::GetSoundLib();
		MOR::StopAllSounds();
		MOR::GetSoundTask().Run();
		MOR::SetSoundLib(&m_lib);
		ClearSoundBanks();
		SoundType type;
		type.m_name = "Fx";
		type.m_channels = 8;
		// Squared, in metres: 20 * 20. Sounds of this type therefore start within 12 * 20 = 240 m
		// and fade out beyond 14 * 20 = 280 m.
		type.m_radius2 = 400.0f;
		type.m_flags = SoundType::fPositional;
		m_type = AddSoundType(type);
		// One view whose fly camera stands at the origin.
		m_viewSet = std::make_unique<ViewSet>();
		m_viewSet->m_viewCount = 1;
		TView& view = m_viewSet->View(0);
		view.m_camera.m_transform.m_translation = {0, 0, 0};
		// The controller points at a camera inside the same view, so it is valid only as long as
		// the view set lives.
		view.m_controller = &view.m_flying;
		m_views = std::exchange(g_ViewSet, m_viewSet.get());
		m_radius = std::exchange(ListenerRadius.m_value, 400.0f);
		// Starts each test with no volumes, which the room test relies on for its first check.
		m_others = std::exchange(g_VolumeList, {});
		// Late enough that a start time 10000 ms in the past is still positive.
		m_gameTime = GameTimeScheduler.m_time.exchange(100000);
	}
	void TearDown() override
	{
		// Sounds go before the objects that own them, and the probe library is replaced only once
		// the sound task has run. The realm and geometry stay set until the last object is freed.
		m_listener.StopObjectSounds();
		MOR::StopAllSounds();
		MOR::GetSoundTask().Run();
		MOR::SetSoundLib(m_previousLib);
		realm.MapDone();
		// Rooms are never inserted into the map, so they are released and freed by hand here.
		for (GameObject* object : m_unfiled) {
			object->ReleaseDestroyed();
			FreeObjectRecord(object);
		}
		g_VolumeList = std::move(m_others);
		SetObjectRealm(nullptr);
		SetObjectGeometry(nullptr);
		MapSlotsBand.m_value = m_band;
		ListenerRadius.m_value = m_radius;
		ListenerMainView.m_value = 0;
		GameTimeScheduler.m_time = m_gameTime;
		g_ViewSet = m_views;
		// Cleared before the fixture destroys the view set, since it points into that set.
		m_viewSet->View(0).m_controller = nullptr;
		SetListenerSoundEnvironment(nullptr);
		ClearSoundBanks();
	}

	// An object on the map at (x m, 0, 0), or at the point, carrying a sound
	// of the type.
	GameObject* Sounding(float xMetres, bool looping = false) { return SoundingAt({int32_t(xMetres * 1000), 0, 0}, looping); }
	// The position is stored before MapInsertObject, which is given the object alone. Positions
	// are in millimetres, unlike those the sounds receive.
	GameObject* SoundingAt(const MOR::Point& pos, bool looping = false)
	{
		GameObject* object = AllocateObjectRecord(kSoundMask);
		object->m_enumFlags = efAlive;
		InitComponents(object);
		object->SetStoredPos(pos);
		EXPECT_TRUE(MapInsertObject(object));
		EXPECT_TRUE(object->SetSound("boom.wav", "Fx", 1000, 0, looping ? 1 : 0, 20000));
		return object;
	}
	// Makes a live object with a volume component and notes it in m_unfiled, from which TearDown
	// frees it.
	GameObject* Room(const MOR::Box& box, int32_t reverbIndex)
	{
		GameObject* object = AllocateObjectRecord(kVolumeMask);
		object->m_enumFlags = efAlive;
		InitComponents(object);
		object->GetComponentVolume()->m_box = box;
		object->GetComponentVolume()->m_reverbIndex = reverbIndex;
		m_unfiled.push_back(object);
		return object;
	}
	// Null while the object has no running sound. The cast relies on m_lib being the current
	// library.
	static PlacedSound* SoundOf(GameObject* object)
	{
		return static_cast<PlacedSound*>(MOR::FindSound(uint32_t(object->GetComponentSound()->m_voice)));
	}
	// Changes the stored position only; the object is not inserted into the map again.
	void MoveTo(GameObject* object, float xMetres) { object->SetStoredPos({int32_t(xMetres * 1000), 0, 0}); }

	test::FakeRealm realm;
	// Built on realm, so it has to be declared after it.
	test::FakeGeometry geometry{realm};
	test::ProbeSoundLib<PlacedSound> m_lib;
	SoundListener m_listener;
	std::unique_ptr<ViewSet> m_viewSet;
	SoundType* m_type = nullptr;

private:
	// Globals as SetUp found them, for TearDown to put back; m_unfiled is instead the list of
	// rooms to free.
	int64_t m_band = 0;
	int32_t m_gameTime = 0;
	float m_radius = 0;
	MOR::SoundLib* m_previousLib = nullptr;
	ViewSet* m_views = nullptr;
	std::vector<uint32_t> m_others;
	std::vector<GameObject*> m_unfiled;
};

TEST_F(SoundListenerTest, ObjectSoundsStartWithinTwelveLoudDistancesAndFadeOutBeyondFourteen)
{
	// One metre to either side of the 240 m start distance.
	GameObject* near = Sounding(239);
	GameObject* far = Sounding(241);
	m_listener.Update(20);
	PlacedSound* sound = SoundOf(near);
	ASSERT_NE(sound, nullptr);
	EXPECT_EQ(SoundOf(far), nullptr);
	EXPECT_EQ(sound->m_plays, 1);
	EXPECT_EQ(sound->m_owner, near);
	EXPECT_FLOAT_EQ(sound->m_x, 239.0f);

	// Between the two distances nothing changes.
	MoveTo(near, 279);
	m_listener.Update(20);
	EXPECT_EQ(sound->m_fadeLeft, 0);
	EXPECT_FLOAT_EQ(sound->m_x, 279.0f);
	MoveTo(near, 281);
	m_listener.Update(20);
	// The fade aims at -1 and not at 0: a volume of 1000 would have -1001 left to go.
	EXPECT_EQ(sound->m_volume + sound->m_fadeLeft, -1);
	EXPECT_EQ(sound->m_fadeTimeLeft, 1500);
	EXPECT_EQ(SoundOf(far), nullptr);
}

TEST_F(SoundListenerTest, UpdatesFollowTheIntervalAndThresholdChangesApplyAtOnce)
{
	// The threshold is the update's elapsed time plus 1. The first frame counts as one interval of
	// 20 ms, giving 21.
	m_listener.OnFrame(1000);
	EXPECT_EQ(m_listener.m_resumeThreshold, 21) << "the first frame updates";
	// Only 10 ms since the last update, so this frame is skipped and its time carries over: the
	// next one sees 25 ms and sets 26.
	m_listener.OnFrame(1010);
	EXPECT_EQ(m_listener.m_resumeThreshold, 21);
	m_listener.OnFrame(1025);
	EXPECT_EQ(m_listener.m_resumeThreshold, 26) << "20 ms and the 5 ms late";

	// The stop threshold lies 2 above the play threshold, and both are compared squared: 13 * 13 =
	// 169 and 15 * 15 = 225.
	ListenerPlayThreshold.Set(13.0f);
	EXPECT_FLOAT_EQ(SoundPlayFactor2(), 169.0f);
	EXPECT_FLOAT_EQ(SoundStopFactor2(), 225.0f);
	// 255 m is beyond the usual 240 m but within 13 * 20 = 260 m.
	GameObject* object = Sounding(255);
	m_listener.Update(20);
	EXPECT_NE(SoundOf(object), nullptr);
	// Put back here because TearDown does not restore this variable.
	ListenerPlayThreshold.Set(12.0f);
	EXPECT_FLOAT_EQ(SoundPlayFactor2(), 144.0f);
}

TEST_F(SoundListenerTest, ALoopingSoundReachedLateResumesInItsMiddleWithAFadeIn)
{
	m_listener.Update(20); // resume threshold 21 ms
	GameObject* object = Sounding(100, true);
	// 10000 ms late is far above the threshold of 21 ms, so the loop is entered at 10000 ms
	// instead of at its start.
	object->GetComponentSound()->m_startTime = GameTime() - 10000;
	m_listener.StartObjectSound(object);
	PlacedSound* sound = SoundOf(object);
	ASSERT_NE(sound, nullptr);
	EXPECT_EQ(sound->m_playPosition, 10000);
	// Starts silent with the whole 1000 still to gain, so that entering mid-loop is not abrupt.
	EXPECT_EQ(sound->m_volume, 0);
	EXPECT_EQ(sound->m_fadeLeft, 1000);
	EXPECT_GE(sound->m_fadeTimeLeft, 150);
}

TEST_F(SoundListenerTest, DestroyedObjectsLoseTheirSoundsUnlessKeptOrTheMapIsTornDown)
{
	struct Case {
		uint64_t flags;
		bool tearingDown;
		bool stops;
	};
	// In order: a plain object, one with bit 41 set, which keeps its sound, and a plain one during
	// map teardown.
	const Case cases[] = {{0, false, true}, {uint64_t(1) << 41, false, false}, {0, true, false}};
	for (const Case& c : cases) {
		GameObject* object = Sounding(10);
		m_listener.StartObjectSound(object);
		PlacedSound* sound = SoundOf(object);
		ASSERT_NE(sound, nullptr);
		object->m_gameFlags |= c.flags;
		realm.tearingDown = c.tearingDown;
		m_listener.OnObjectDestroyed(object);
		// Teardown is switched on for the one call only, so that the checks and the cleanup run in
		// the normal state.
		realm.tearingDown = false;
		// The probe is read after a possible stop, which relies on a stopped sound outliving the
		// call.
		EXPECT_EQ(MOR::FindSound(sound->m_handle) == nullptr, c.stops);
		EXPECT_EQ(sound->m_owner == nullptr, c.stops);
		object->m_gameFlags &= ~c.flags;
		// Ends the sounds that the second and third case kept, so each case begins with none.
		m_listener.StopObjectSounds();
		EXPECT_EQ(MOR::FindSound(sound->m_handle), nullptr);
	}
}

TEST_F(SoundListenerTest, AReplacedObjectsSoundsMoveToTheNewRecord)
{
	GameObject* object = Sounding(10);
	GameObject* other = Sounding(20);
	m_listener.StartObjectSound(object);
	PlacedSound* sound = SoundOf(object);
	ASSERT_NE(sound, nullptr);
	m_listener.OnObjectReplaced(object, other);
	EXPECT_EQ(sound->m_owner, other);
	// Placement follows the owner: the sound started at 10 m and now takes the 20 m of the new
	// record.
	m_listener.Update(20);
	EXPECT_FLOAT_EQ(sound->m_x, 20.0f);
}

TEST_F(SoundListenerTest, MainViewIsClampedAndAnUnplacedCameraSkipsTheUpdate)
{
	auto set = std::make_unique<ViewSet>();
	ViewSet& views = *set;
	views.m_viewCount = 1;
	g_ViewSet = &views;
	ListenerMainView.m_value = 7;
	m_listener.Update(20);
	EXPECT_EQ(ListenerMainView.m_value, 7) << "the unplaced camera ended the update first";
	// Still the initial 0, so no update got through.
	EXPECT_EQ(m_listener.m_resumeThreshold, 0);

	TView& view = views.View(0);
	view.m_camera.m_transform.m_translation = {5, 6, 7};
	view.m_controller = &view.m_flying;
	m_listener.Update(30);
	// The index is clamped to 0..3 although the set has only one view: 7 becomes 3, and -2 becomes
	// 0 below.
	EXPECT_EQ(ListenerMainView.m_value, 3);
	EXPECT_EQ(m_listener.m_resumeThreshold, 31);
	ListenerMainView.m_value = -2;
	m_listener.Update(20);
	EXPECT_EQ(ListenerMainView.m_value, 0);
	// The local set is destroyed when the test body ends, before TearDown runs, so neither pointer
	// may be left behind.
	view.m_controller = nullptr;
	g_ViewSet = nullptr;
}

TEST_F(SoundListenerTest, EachCameraKindPlacesTheEar)
{
	auto set = std::make_unique<ViewSet>();
	ViewSet& views = *set;
	views.m_viewCount = 1;
	g_ViewSet = &views;
	TView& view = views.View(0);
	view.m_camera.m_transform.m_translation = {10, 20, 60};
	// With no distance from the camera the expected ears follow from the camera points alone.
	// TearDown restores ListenerRadius but not this value, hence the copy.
	const float distance = std::exchange(ListenerDistanceFromCamera.m_value, 0.0f);
	ListenerRadius.m_value = 100.0f;

	view.m_controller = &view.m_tactical;
	view.m_tactical.m_lookAt = {30, 40, 0};
	// The tactical ear sits at the camera itself and the look-at point does not move it. Height
	// widens the radius from 100 to 150.
	m_listener.Update(20);
	EXPECT_FLOAT_EQ(m_listener.m_positions[0][0], 10.0f);
	EXPECT_FLOAT_EQ(m_listener.m_positions[0][1], 20.0f);
	EXPECT_FLOAT_EQ(m_listener.m_positions[0][2], 60.0f);
	EXPECT_FLOAT_EQ(m_listener.m_radii[0], 150.0f) << "60 m above the ground";

	view.m_controller = &view.m_rts;
	view.m_rts.m_lookAt.value = {30, 40, 0};
	// The RTS ear is halfway between camera and look-at point: (10, 20, 60) and (30, 40, 0) give
	// (20, 30, 30).
	m_listener.Update(20);
	EXPECT_FLOAT_EQ(m_listener.m_positions[0][0], 20.0f);
	EXPECT_FLOAT_EQ(m_listener.m_positions[0][1], 30.0f);
	EXPECT_FLOAT_EQ(m_listener.m_positions[0][2], 30.0f);

	view.m_controller = &view.m_thirdPerson;
	view.m_thirdPerson.m_eye.SetNow({10000, 20000, 5000}, BT::ThirdPersonCam::Now());
	view.m_thirdPerson.m_publishedFollowPos.Publish({20000, 40000, 1000});
	// Four fifths eye and one fifth follow point, the latter raised by 1.5 m. Both are given in
	// millimetres and come out in metres: x = 8 + 4 = 12, z = 0.5 + 4 = 4.5.
	m_listener.Update(20);
	EXPECT_FLOAT_EQ(m_listener.m_positions[0][0], 0.8f * 10 + 0.2f * 20);
	EXPECT_FLOAT_EQ(m_listener.m_positions[0][1], 0.8f * 20 + 0.2f * 40);
	EXPECT_FLOAT_EQ(m_listener.m_positions[0][2], (1.0f + 1.5f) * 0.2f + 5.0f * 0.8f);

	ListenerDistanceFromCamera.m_value = distance;
	view.m_controller = nullptr;
	g_ViewSet = nullptr;
}

TEST_F(SoundListenerTest, RoomsAttenuateAcrossTheirWallsAndPickTheReverbIndex)
{
	MirtSoundEnvironment& rooms = GetMirtSoundEnvironment();
	// GetAttenuation takes coarser coordinates than the room's box: 5 falls within its
	// 2000..10000, 50 and 60 do not. GetReverbSlot below uses the box's own unit.
	const MOR::Point outside{50, 50, MOR::nInvalidZ}, otherOutside{60, 60, MOR::nInvalidZ};
	const MOR::Point inside{5, 5, MOR::nInvalidZ};
	EXPECT_EQ(rooms.GetAttenuation(inside, outside), 1.0f) << "no rooms at all";
	// The listener stands at the origin, outside the room.
	Room({{2000, 2000, 0}, {10000, 10000, 3000}}, 1);

	struct Case {
		int64_t strength;
		MOR::Point listener, sound;
		float attenuation;
	};
	// The strength is per mille and applies only when exactly one of the two points is in the
	// room, so 500 gives 0.5. On the same side of the walls nothing is attenuated.
	const Case cases[] = {
		{500, outside, otherOutside, 1.0f}, {500, inside, outside, 0.5f},   {500, outside, inside, 0.5f},
		{500, inside, inside, 1.0f},        {1000, inside, outside, 1.0f},  {0, inside, outside, 0.0f},
	};
	auto* strength = static_cast<LuaInt*>(FindLuaVar("config.VoiceRoomAttenuationsStrength"));
	ASSERT_NE(strength, nullptr);
	for (const Case& c : cases) {
		strength->m_value = c.strength;
		EXPECT_FLOAT_EQ(rooms.GetAttenuation(c.listener, c.sound), c.attenuation) << c.strength;
	}
	// The 0.5 expected at the end of the test depends on this value.
	strength->m_value = 500;

	// The room reaches a little past its side walls: 1100 beyond the wall at 10000 still counts,
	// 1300 does not. There is no such margin upwards, as 1000 above the top already gives 0.
	EXPECT_EQ(rooms.GetReverbSlot({5000, 5000, 1000}), 1);
	EXPECT_EQ(rooms.GetReverbSlot({11100, 5000, 1000}), 1) << "1.1 m outside the wall";
	EXPECT_EQ(rooms.GetReverbSlot({11300, 5000, 1000}), 0);
	EXPECT_EQ(rooms.GetReverbSlot({5000, 5000, 4000}), 0) << "above the room";
	auto* detail = static_cast<LuaInt*>(FindLuaVar("bt.LightShadowsDetailLevel"));
	ASSERT_NE(detail, nullptr);
	// Detail level 1 turns room reverb off, even inside a room.
	const int64_t level = std::exchange(detail->m_value, 1);
	EXPECT_EQ(rooms.GetReverbSlot({5000, 5000, 1000}), 0);
	detail->m_value = level;

	test::FakeSteam steam;
	steam.onDeck = true;
	// A Steam Deck gets no room reverb either, with the detail level already restored. The global
	// must be put back before steam goes out of scope.
	platform::ISteamUtils* utils = std::exchange(g_SteamUtils, static_cast<platform::ISteamUtils*>(&steam));
	EXPECT_EQ(rooms.GetReverbSlot({5000, 5000, 1000}), 0);
	g_SteamUtils = utils;

	// The listener hands both to the sounds it places.
	SetListenerSoundEnvironment(&rooms);
	// Inside the room while the listener is outside: reverb index 1 and one wall crossed at
	// strength 500.
	GameObject* object = SoundingAt({5000, 5000, 1000});
	m_listener.StartObjectSound(object);
	PlacedSound* sound = SoundOf(object);
	ASSERT_NE(sound, nullptr);
	EXPECT_EQ(sound->m_slot, 1);
	EXPECT_FLOAT_EQ(sound->m_attenuation, 0.5f);
}

} // namespace
