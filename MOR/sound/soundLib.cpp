/*
 * Keeps the playing sounds in a 64-slot table indexed by the low six bits of their handle, and
 * decides which older sound gives way when a new one needs a place. StartSound checks the type's
 * rules, picks a slot, stops its occupant and has the current SoundLib create the new sound.
 * SoundTask::Run, scheduled every 50 ms, advances fades, volumes and the output. Stop only takes a
 * sound out of the table and queues it; the task destroys it later. SoundLibLock guards the table,
 * the fades and the release queue.
 */
#include "MOR/sound/soundLib.h"

#include <algorithm>

#include "MOR/core/crSystem.h"
#include "MOR/math/crRandom.h"
#include "MOR/sound/geSound.h"
#include "MOR/sound/soundFile.h"
#include "MOR/sound/soundMetadata.h"
#include "MOR/sound/soundXAudio.h"
#include "MOR/tasks/crThread.h"

namespace MOR {

uint32_t g_SoundPauseMask = 0;

namespace {

constexpr int kSoundSlots = 64;
constexpr int32_t kSoundTaskPeriodMs = 50;
constexpr int32_t kMaxVolume = 5000;
// Replacing within a full type needs at least this age; taking a voice from
// another type or by distance needs more.
constexpr int32_t kReplaceAgeMs = 500;
// Sound task runs at shutdown, at most, for the stopped voices to end.
constexpr int kShutdownReleaseRuns = 2000;
// What GetPosition answers for a sound without a position.
constexpr float kNoPosition = -2147483.75f;

// The table and its bookkeeping, under SoundLibLock.
struct SoundTable {
	Sound* m_slots[kSoundSlots] = {};
	uint32_t m_lastHandle = 0;
	int32_t m_count = 0;
	std::vector<Sound*> m_pendingRelease;
	SoundLib* m_lib = nullptr;
};

SoundTable& Table()
{
	static SoundTable table;
	return table;
}

SoundClockFn s_clock = nullptr;
SoundOwnerFinishedFn s_ownerFinished = nullptr;

int64_t NowMs() { return s_clock ? s_clock() : int64_t(GetPreciseTicks(1000)); }

int32_t ImportanceOf(const Sound* sound) { return sound->m_type ? sound->m_type->m_importance : 0; }

bool IsPositional(const Sound* sound) { return sound->m_playFlags & Sound::pfPositional; }

float Dist2From(Sound* sound, const float* listener)
{
	float p[3];
	sound->GetPosition(p);
	const float dx = p[0] - listener[0], dy = p[1] - listener[1], dz = p[2] - listener[2];
	return dx * dx + dy * dy + dz * dz;
}

// Scans visit 64 consecutive handle values from the counter, skipping 0,
// so every slot once in the same order; the counter runs on between scans.
template <class F>
bool ScanSlots(uint32_t& counter, uint32_t& chosen, F&& take)
{
	for (int i = 0; i < kSoundSlots; ++i) {
		uint32_t handle = counter++;
		if (handle == 0)
			handle = counter++;
		if (take(Table().m_slots[handle & 63])) {
			chosen = handle;
			return true;
		}
	}
	return false;
}

} // namespace

// Recursive because holders call functions that lock again, as when SoundTask::Run calls
// Sound::Stop.
std::recursive_mutex& SoundLibLock()
{
	static std::recursive_mutex lock;
	return lock;
}

// --- Sound -------------------------------------------------------------------------------------

Sound::Sound(const char* sampleName, VEX::SoundType* type, VEX::SoundBank* bank, int32_t startOffsetMs,
			 uint32_t playFlags, SoundFile* file)
	: m_sampleName(sampleName), m_type(type), m_bank(bank), m_playFlags(playFlags), m_file(file),
	  m_playPosition(startOffsetMs)
{
}

Sound::~Sound() { delete m_file; }

// True means the object is gone and SoundTask::Run must forget the pointer; on false the task asks
// again on its next run.
bool Sound::TryDestroy()
{
	delete this;
	return true;
}

void Sound::Stop()
{
	std::lock_guard lock(SoundLibLock());
	SoundTable& table = Table();
	Sound*& slot = table.m_slots[m_handle & 63];
	// A repeated Stop finds the slot empty or reused by another sound, so the counts drop once and
	// the sound is queued for release once.
	if (m_handle != 0 && slot == this) {
		slot = nullptr;
		if (m_type)
			--m_type->m_liveCount;
		--table.m_count;
		table.m_pendingRelease.push_back(this);
	}
	// The owner is told only when the state is already Finished; a sound cut off earlier ends
	// without a call. The callback runs under the lock.
	if (m_state == Finished && m_owner && s_ownerFinished)
		s_ownerFinished(m_owner, m_handle);
}

int32_t Sound::GetDurationMs() { return m_file ? m_file->GetDurationMs() : -1; }

int32_t Sound::GetPlayTimeMs() { return m_file ? m_file->BytesToMs(uint32_t(m_playPosition)) : -1; }

void Sound::GetPosition(float out[3]) { out[0] = out[1] = out[2] = kNoPosition; }

int32_t Sound::ComputeEffectiveVolume() const
{
	if (m_volume == -1)
		return -1;
	// A chain of 1000 leaves the volume as it is; volume 2000 through a chain of 500 gives 1000.
	// The value -1 is passed on unscaled, since SoundTask::Run takes it as the order to stop.
	const int64_t chain = m_type ? m_type->VolumeChain() : 1000;
	return int32_t(int64_t(m_volume) * chain / 1000);
}

// A timed fade only records the remaining change, which SoundTask::Run applies in steps; a time
// below 1 takes effect here. Fading to -1 ends with the task stopping the sound.
void Sound::FadeVolume(int32_t target, int32_t timeMs)
{
	std::lock_guard lock(SoundLibLock());
	target = std::clamp(target, -1, kMaxVolume);
	if (timeMs >= 1) {
		m_fadeLeft = target - m_volume;
		m_fadeTimeLeft = timeMs;
		return;
	}
	m_volume = target;
	m_fadeLeft = m_fadeTimeLeft = 0;
	const int32_t effective = ComputeEffectiveVolume();
	if (effective != m_effectiveVolume || effective == -1) {
		m_effectiveVolume = effective;
		SetVolume(effective);
	}
}

// --- Library -----------------------------------------------------------------------------------

Sound* SoundLib::CreateSound(const char* sampleName, VEX::SoundType* type, VEX::SoundBank* bank,
							 int32_t startOffsetMs, uint32_t playFlags, SoundFile* file)
{
	Sound* sound = new Sound(sampleName, type, bank, startOffsetMs, playFlags, file);
	CountCreatedSound(type);
	return sound;
}

// Stop undoes both counts, but only for a sound found in its table slot, so a created sound has to
// be stored there.
void CountCreatedSound(VEX::SoundType* type)
{
	++Table().m_count;
	if (type)
		++type->m_liveCount;
}

SoundLib* GetSoundLib() { return Table().m_lib; }

void SetSoundLib(SoundLib* lib)
{
	std::lock_guard lock(SoundLibLock());
	Table().m_lib = lib;
}

Sound* FindSound(uint32_t handle)
{
	// Handles 5 and 69 share slot 5, so the whole handle is compared and an old handle to a reused
	// slot gives null. No lock is taken here: hold SoundLibLock for as long as the pointer is
	// used.
	Sound* sound = Table().m_slots[handle & 63];
	return handle != 0 && sound && sound->m_handle == handle ? sound : nullptr;
}

void ForEachSound(void (*fn)(Sound&, void*), void* context)
{
	std::lock_guard lock(SoundLibLock());
	for (Sound* sound : Table().m_slots)
		if (sound)
			fn(*sound, context);
}

int32_t GetSoundCount() { return Table().m_count; }

size_t GetPendingSoundReleases()
{
	std::lock_guard lock(SoundLibLock());
	return Table().m_pendingRelease.size();
}

// Returns null or an error text, yet out is also null when no SoundLib is set, so callers must
// check out as well. The file is not touched before CreateSound, so on an error return it stays
// the caller's. Below the type's channel limit, sounds of other types may give way too; at the
// limit, only one of the same type may.
const char* StartSound(Sound*& out, const char* sampleName, VEX::SoundType* type, VEX::SoundBank* bank,
					   int32_t startOffsetMs, uint32_t playFlags, SoundFile* file, int32_t loopStartMs,
					   int32_t loopEndMs, float distance2, const float* listenerPos)
{
	out = nullptr;
	if (!sampleName || !*sampleName || !type)
		return kSoundInvalidParam;
	const bool full = type->m_liveCount >= type->m_channels;
	if (full) {
		if (!(type->m_flags & VEX::SoundType::fReplace))
			return kSoundReplacingNotAvailable;
		if (startOffsetMs > 0 && !(playFlags & Sound::pfLooping))
			return kSoundNewerSoundExists;
	}
	if (type->m_flags & VEX::SoundType::fDisabled)
		return kSoundDisabled;
	if (g_SoundPauseMask && (type->m_flags & VEX::SoundType::fPausable))
		return kSoundPaused;

	// Ages on the 32-bit clock of the start times, wrapping.
	const int32_t now = int32_t(uint32_t(uint64_t(NowMs())));
	std::lock_guard lock(SoundLibLock());
	SoundTable& table = Table();
	uint32_t counter = table.m_lastHandle + 1;
	uint32_t handle = 0;
	Sound* victim = nullptr;
	// Unsigned subtraction keeps the age right across the wrap: start 0x7FFFFFF0 and now
	// 0x80000010 are 32 ms apart.
	auto age = [&](const Sound* s) { return int32_t(uint32_t(now) - uint32_t(s->m_startTime)); };
	const bool farthestRule = listenerPos && (type->m_flags & VEX::SoundType::fPositional);
	// The farthest positional sound among the candidates, beyond the new
	// sound's own distance.
	auto takeFarthest = [&](auto&& candidate) {
		// Distances are squared. With the new sound at 100 and candidates at 81, 400 and 900, the
		// one at 900 gives way; if none is farther than the new sound, none does.
		float best = distance2;
		uint32_t bestHandle = 0;
		Sound* bestSound = nullptr;
		uint32_t chosen = 0;
		ScanSlots(counter, chosen, [&](Sound* s) {
			// ScanSlots has already moved the counter one past the handle under test.
			const uint32_t at = counter - 1;
			if (s && candidate(s) && IsPositional(s)) {
				const float d = Dist2From(s, listenerPos);
				if (d > best) {
					best = d;
					bestHandle = at;
					bestSound = s;
				}
			}
			return false;
		});
		if (bestSound) {
			handle = bestHandle;
			victim = bestSound;
		}
		return bestSound != nullptr;
	};

	// Candidates in order of preference: an empty or finished slot; a sound of another type, older
	// than 500 ms and less important; then, under the distance rule, one of equal importance,
	// those without a position before the farthest positional one.
	if (!full) {
		bool found = ScanSlots(counter, handle, [&](Sound* s) {
			if (s && s->m_state != Sound::Finished)
				return false;
			victim = s;
			return true;
		});
		if (!found)
			found = ScanSlots(counter, handle, [&](Sound* s) {
				if (s->m_type == type || age(s) <= kReplaceAgeMs || ImportanceOf(s) >= type->m_importance)
					return false;
				victim = s;
				return true;
			});
		if (!found && farthestRule) {
			auto sameRank = [&](Sound* s) { return ImportanceOf(s) == type->m_importance && age(s) > kReplaceAgeMs; };
			found = ScanSlots(counter, handle, [&](Sound* s) {
				if (!sameRank(s) || IsPositional(s))
					return false;
				victim = s;
				return true;
			});
			if (!found)
				found = takeFarthest(sameRank);
		}
		if (!found)
			return kSoundTooMany;
	} else {
		bool found = ScanSlots(counter, handle, [&](Sound* s) {
			if (!s || s->m_type != type)
				return false;
			// Under the distance rule, unfinished positional sounds are left to the farthest scan
			// below; otherwise the first old one would go whatever its distance.
			if (s->m_state == Sound::Finished || (age(s) >= kReplaceAgeMs && !(farthestRule && IsPositional(s)))) {
				victim = s;
				return true;
			}
			return false;
		});
		if (!found && farthestRule)
			found = takeFarthest([&](Sound* s) { return s->m_type == type && age(s) >= kReplaceAgeMs; });
		if (!found)
			return kSoundCannotReplace;
	}

	if (victim)
		victim->Stop();
	// The slot must be empty before it is overwritten: a sound still in it would not be counted
	// off or queued for release.
	if (Sound* still = table.m_slots[handle & 63])
		still->Stop();
	if (!table.m_lib)
		return nullptr;
	Sound* sound = table.m_lib->CreateSound(sampleName, type, bank, startOffsetMs, playFlags, file);
	table.m_lastHandle = handle;
	sound->m_handle = handle;
	sound->m_metadata = FindSoundMetadata(sampleName);
	table.m_slots[handle & 63] = sound;
	sound->m_startTime = now;
	sound->m_loopStart = loopStartMs;
	sound->m_loopEnd = loopEndMs;
	out = sound;
	return nullptr;
}

void StopAllSounds()
{
	std::lock_guard lock(SoundLibLock());
	for (Sound* sound : Table().m_slots)
		if (sound)
			sound->Stop();
}

void FadeStep(int32_t& value, int32_t& left, int32_t& timeLeft)
{
	if (left == 0)
		return;
	// The step is worked out afresh from what is left, so rounding does not add up: 1000 over 200
	// ms moves 250 in each of four runs, and the last run takes the whole remainder.
	const int32_t step = timeLeft > kSoundTaskPeriodMs ? int32_t(int64_t(left) * kSoundTaskPeriodMs / timeLeft) : left;
	value += step;
	left -= step;
	timeLeft = timeLeft >= kSoundTaskPeriodMs + 1 ? timeLeft - kSoundTaskPeriodMs : 0;
}

void SoundTask::Run()
{
	std::lock_guard lock(SoundLibLock());
	// Types fade before the sounds, so the effective volumes computed below already use this
	// period's type and group volumes.
	VEX::ForEachSoundType(
		[](VEX::SoundType& type, void*) {
			FadeStep(type.m_typeVolume, type.m_typeFadeLeft, type.m_typeFadeTimeLeft);
			FadeStep(type.m_groupVolume, type.m_groupFadeLeft, type.m_groupFadeTimeLeft);
		},
		nullptr);
	SoundTable& table = Table();
	for (Sound* sound : table.m_slots) {
		if (!sound)
			continue;
		sound->Update();
		FadeStep(sound->m_volume, sound->m_fadeLeft, sound->m_fadeTimeLeft);
		const int32_t effective = sound->ComputeEffectiveVolume();
		if (effective != sound->m_effectiveVolume) {
			sound->m_effectiveVolume = effective;
			sound->SetVolume(effective);
		}
		if (effective == -1)
			sound->Stop();
	}
	std::vector<Sound*>& pending = table.m_pendingRelease;
	// Going backwards, the entry moved into the gap is one already tried in this run, so none is
	// skipped or asked twice.
	for (size_t i = pending.size(); i-- > 0;) {
		if (pending[i]->TryDestroy()) {
			pending[i] = pending.back();
			pending.pop_back();
		}
	}
	if (table.m_lib)
		table.m_lib->Update(kSoundTaskPeriodMs);
}

SoundTask& GetSoundTask()
{
	static SoundTask task;
	return task;
}

void SetSoundClock(SoundClockFn clock) { s_clock = clock; }

void SetSoundOwnerFinished(SoundOwnerFinishedFn finished) { s_ownerFinished = finished; }

int64_t SoundNowMs() { return NowMs(); }

uint64_t NextRandom() { return uint64_t(AsyncRand()); }

void InitSoundLib()
{
	// A library set beforehand is kept, so calling SetSoundLib first replaces the default output.
	if (!GetSoundLib())
		SetSoundLib(CreateOutputSoundLib());
	SetSoundFileLength([](const char* file) { return GetSoundDurationMs(file, false); });
	AddPeriodicTask(&GetSoundTask(), kSoundTaskPeriodMs);
}

void ShutdownSoundLib()
{
	StopAllSounds();
	// The periodic task is removed first; the loop below then runs it by hand from this thread.
	RemovePeriodicTask(&GetSoundTask(), true);
	// A stopped voice is freed once its queued buffers have ended, which the
	// output reports on its own thread: a few more runs free them.
	for (int i = 0; i < kShutdownReleaseRuns; ++i) {
		GetSoundTask().Run();
		if (GetPendingSoundReleases() == 0)
			break;
		AudioTasks.RunOne();
	}
	WaitForXAudioSounds();
	std::lock_guard lock(SoundLibLock());
	if (SoundLib* lib = GetSoundLib()) {
		// The pointer is cleared before Shutdown, so StartSound finds no library and creates
		// nothing on one that is closing.
		SetSoundLib(nullptr);
		lib->Shutdown();
	}
}

} // namespace MOR
