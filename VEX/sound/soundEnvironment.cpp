/*
 * Answers how the rooms of the map change a sound: a level factor between ear and sound, and the
 * reverb slot of a position. One environment is neutral (1.0 and slot 0); the other walks
 * g_VolumeList on each call and keeps no result between calls. Callers reach the current one
 * through a pointer that starts at the neutral one and is never null, since installing null puts
 * the neutral one back.
 */
#include "VEX/sound/soundEnvironment.h"

#include "MOR/core/appConfig.h"
#include "MOR/core/appStartup.h"
#include "VEX/world/geVolume.h"
#include "platform/steam.h"

namespace VEX {

namespace {

SoundEnvironment s_engineSoundEnvironment;
SoundEnvironment* s_listenerSoundEnvironment = &s_engineSoundEnvironment;
MirtSoundEnvironment s_mirtSoundEnvironment;

LuaInt VoiceRoomAttenuationsStrength("config.VoiceRoomAttenuationsStrength", 500);

// Owned by the renderer's and the stealth code's modules; read by name so
// that the sound code does not depend on them.
constexpr char kShadowDetailVar[] = "bt.LightShadowsDetailLevel";
constexpr char kInsideVolumeZOffsetVar[] = "const.vsInsideVolumeZOffset";
constexpr int64_t kDefaultShadowDetail = 3;
constexpr int64_t kDefaultInsideVolumeZOffset = 100;

int64_t EnvironmentIntVar(const char* name, int64_t fallback)
{
	// dynamic_cast gives null for a null pointer as well as for a variable of another type, so
	// either case takes the fallback.
	const LuaInt* var = dynamic_cast<const LuaInt*>(FindLuaVar(name));
	return var ? int64_t(var->m_value) : fallback;
}

// The upper bounds are exclusive, so a point on the face shared by two rooms counts for one of
// them only. A missing height on either side leaves x and y to decide.
bool IsInsideRoom(const MOR::Box& b, const MOR::Point& p)
{
	if (p.x < b.min.x || p.x >= b.max.x || p.y < b.min.y || p.y >= b.max.y)
		return false;
	return !p.IsValidZ() || !b.min.IsValidZ() || !b.max.IsValidZ() || (b.min.z <= p.z && p.z < b.max.z);
}

} // namespace

float SoundEnvironment::GetAttenuation(const MOR::Point&, const MOR::Point&) { return 1.0f; }

int32_t SoundEnvironment::GetReverbSlot(const MOR::Point&) { return 0; }

float MirtSoundEnvironment::GetAttenuation(const MOR::Point& listener, const MOR::Point& sound)
{
	if (g_VolumeList.empty())
		return 1.0f;
	auto toUnits = [](const MOR::Point& p) {
		return MOR::Point{int32_t(uint32_t(p.x) * 1000u), int32_t(uint32_t(p.y) * 1000u),
						  p.IsValidZ() ? int32_t(uint32_t(p.z) * 1000u) : MOR::nInvalidZ};
	};
	const MOR::Point L = toUnits(listener), S = toUnits(sound);
	// The flags gather over the whole list, so what counts is being in some room, not in the same
	// one: two different rooms give 1.0, as do two points outdoors. One inside and one outside
	// gives the strength, 500 / 1000 = 0.5 by default.
	bool listenerInside = false, soundInside = false;
	for (uint32_t handle : g_VolumeList) {
		const GameObject* room = LiveVolumeObject(handle);
		if (!room)
			continue;
		const MOR::Box& box = room->GetComponentVolume()->m_box;
		listenerInside = listenerInside || IsInsideRoom(box, L);
		soundInside = soundInside || IsInsideRoom(box, S);
		if (listenerInside && soundInside)
			break;
	}
	if (listenerInside == soundInside)
		return 1.0f;
	return float(VoiceRoomAttenuationsStrength.m_value) / 1000.0f;
}

int32_t MirtSoundEnvironment::GetReverbSlot(const MOR::Point& p)
{
	if ((g_SteamUtils && g_SteamUtils->IsSteamRunningOnSteamDeck()) ||
		EnvironmentIntVar(kShadowDetailVar, kDefaultShadowDetail) <= 1)
		return 0;
	const int32_t z = p.IsValidZ()
						  ? int32_t(uint32_t(p.z) + uint32_t(EnvironmentIntVar(kInsideVolumeZOffsetVar,
																			   kDefaultInsideVolumeZOffset)))
						  : MOR::nInvalidZ;
	// The query box reaches m_queryX and m_queryY around the point; with a z
	// half-size of 0 it is the point's height itself, which a room holds when
	// min z <= z < max z.
	const int64_t x0 = int64_t(p.x) - m_queryX, x1 = int64_t(p.x) + m_queryX;
	const int64_t y0 = int64_t(p.y) - m_queryY, y1 = int64_t(p.y) + m_queryY;
	const bool anyHeight = z == MOR::nInvalidZ || m_queryZ == MOR::nInvalidZ;
	for (size_t i = 0; i < g_VolumeList.size(); ++i) {
		const GameObject* room = LiveVolumeObject(g_VolumeList[i]);
		if (!room)
			continue;
		const ComponentVolume* volume = room->GetComponentVolume();
		const MOR::Box& b = volume->m_box;
		// Touching edges do not overlap: for x 5000 the query spans 3800 to 6200, and a room whose
		// max x is 3800 is passed over.
		if (x0 >= b.max.x || x1 <= b.min.x || y0 >= b.max.y || y1 <= b.min.y)
			continue;
		if (!anyHeight && b.min.IsValidZ() && b.max.IsValidZ() &&
			(int64_t(z) + m_queryZ < b.min.z || int64_t(z) - m_queryZ >= b.max.z))
			continue;
		return volume->m_reverbIndex;
	}
	return 0;
}

MirtSoundEnvironment& GetMirtSoundEnvironment() { return s_mirtSoundEnvironment; }

SoundEnvironment& GetListenerSoundEnvironment() { return *s_listenerSoundEnvironment; }

void SetListenerSoundEnvironment(SoundEnvironment* environment)
{
	s_listenerSoundEnvironment = environment ? environment : &s_engineSoundEnvironment;
}

} // namespace VEX
