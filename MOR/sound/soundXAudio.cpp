/*
 * Plays sounds through XAudio2. The library object sets up one engine, a mastering voice and two
 * reverb submix voices, while each sound streams itself: its task creates a source voice, turns
 * its times into byte positions and keeps up to two buffers queued, and the end of a buffer
 * submits the task again. Release goes in steps, because the engine may still be reading the
 * buffers: stopping flushes the voice, TryDestroy requests the release once both buffers are back,
 * the next task run frees the voice, and OnDone deletes the object.
 */
#include "MOR/sound/soundXAudio.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "MOR/core/appConfig.h"
#include "MOR/core/crDebug.h"
#include "MOR/sound/geSound.h"
#include "MOR/sound/soundFile.h"
#include "MOR/sound/soundMetadata.h"
#include "MOR/sound/soundReverb.h"
#include "platform/module.h"

namespace VEX {
// Read at each 3D calculation, so a change takes effect the next time a sound is placed.
LuaFloat DopplerFactor("config.DopplerFactor", 1.0f);
LuaBool UseReverb("config.UseReverb", true);
} // namespace VEX

namespace MOR {

namespace {

constexpr float kSpeedOfSound = 340.0f;
constexpr uint32_t kReverbRateMin = 20000;
constexpr uint32_t kReverbRateMax = 48000;
constexpr uint32_t kReverbChannels = 2;
// The pitch limit given to each source voice at its creation; a larger Doppler ratio cannot take
// effect.
constexpr float kMaxFrequencyRatio = 2.0f;
// Files on disk get the longer buffer to ride out slow reads. In 16-bit stereo at 44100 Hz, 65536
// bytes last about 371 ms and 8192 about 46 ms.
constexpr uint32_t kDiskBufferBytes = 65536;
constexpr uint32_t kMemoryBufferBytes = 8192;
constexpr float kInnerRadiusAngle = float(M_PI / 6.0);
// The system's "procedure not found", for a module without its entry point.
constexpr uint32_t kErrorProcNotFound = 0x7F;
// Voice tasks run at most this many times while the output waits for its
// sounds to go.
constexpr int kVoiceDrainRuns = 2000;

// m_sends points into the slot's own m_sendList, so a copied slot would still refer to the
// original's list.
struct ReverbSlot {
	platform::IXAudio2SubmixVoice* m_submix = nullptr;
	platform::XAudio2SendDescriptor m_sendList[2] = {};
	platform::XAudio2VoiceSends m_sends{};
	platform::XAudio2ReverbParameters m_parameters{};
};

// The output's one instance of everything; written by the set-up and the
// shutdown under XAudioLock.
struct XAudioOutput {
	platform::ModuleHandle m_module = nullptr;
	platform::X3DAudioCalculateFn m_calculate = nullptr;
	platform::IXAudio2* m_engine = nullptr;
	platform::IXAudio2MasteringVoice* m_master = nullptr;
	uint32_t m_channels = 0;
	uint32_t m_sampleRate = 0;
	uint32_t m_channelMask = 0;
	platform::X3DAudioHandle m_x3d{};
	platform::X3DAudioListener m_listener{{0, 0, 1}, {0, 1, 0}, {0, 0, 0}, {0, 0, 0}};
	uint32_t m_reverbRate = 0;
	ReverbSlot m_slots[2];
	float m_dryLevel = 1.0f;
	// Counts sounds from constructor to destructor, so WaitForXAudioSounds can tell when the last
	// object is gone.
	std::atomic<int32_t> m_liveSounds{0};
};

XAudioOutput& Output()
{
	static XAudioOutput output;
	return output;
}

// State changes of a sound (Created, Playing, Draining, Finished) and the
// play request are made under this lock, so that the voice task and the game
// thread see one order. The voice callbacks take no lock of ours: the output
// engine runs them holding its own, which the voice calls made under this
// lock take too. Their one change, to Finished, is a plain store, and the
// other moves are compare-exchanges that never undo it.
std::recursive_mutex& VoiceStateLock()
{
	static std::recursive_mutex lock;
	return lock;
}

void PrintSetupFailure(const char* format, uint32_t code)
{
	if (LogDebug.m_enabled)
		LogDebug.Print(format, code);
}

float Clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

} // namespace

std::recursive_mutex& XAudioLock()
{
	static std::recursive_mutex lock;
	return lock;
}

// --- Library -----------------------------------------------------------------------------------

bool XAudioLib::Setup()
{
	// A false return can leave the module, the engine or the mastering voice in place;
	// CreateOutputSoundLib then calls Shutdown, which frees whatever was made.
	std::lock_guard lock(XAudioLock());
	XAudioOutput& out = Output();
	platform::XAudioResult result = 0;
	if (!out.m_module)
		out.m_module = platform::LoadSystemModule(platform::kXAudio2Module);
	auto create = reinterpret_cast<platform::XAudio2CreateFn>(platform::GetModuleProc(out.m_module, platform::kXAudio2CreateProc));
	// Loader failures are put into the form of a system result code, so one message covers them
	// and the engine's own errors: 0x7F becomes 0x8007007F.
	if (!out.m_module)
		result = 0x80070000u | (platform::kErrorModNotFound & 0xFFFF);
	else if (!create)
		result = 0x80070000u | (kErrorProcNotFound & 0xFFFF);
	else
		result = create(&out.m_engine, 0, platform::kXAudio2DefaultProcessor);
	if (result != 0) {
		out.m_engine = nullptr;
		PrintSetupFailure(kXAudioCreateFailed, result);
		return false;
	}

	if (platform::AudioRenderDeviceCount() == 0) {
		if (LogDebug.m_enabled)
			LogDebug.Print("%s", kXAudioNoDevices);
		return false;
	}
	result = out.m_engine->CreateMasteringVoice(&out.m_master, platform::kXAudio2DefaultChannels, platform::kXAudio2DefaultSampleRate, 0,
												nullptr, nullptr, platform::kAudioCategoryGameEffects);
	if (result != 0) {
		out.m_master = nullptr;
		PrintSetupFailure(kXAudioMasteringFailed, result);
		return false;
	}
	result = out.m_master->GetChannelMask(&out.m_channelMask);
	if (result != 0) {
		PrintSetupFailure(kXAudioChannelMaskFailed, result);
		return false;
	}
	platform::XAudio2VoiceDetails details;
	out.m_master->GetVoiceDetails(&details);
	// Limited to kMatrixSize because the channel count sizes the loops over the fixed matrices of
	// a sound.
	out.m_channels = std::min<uint32_t>(details.inputChannels, XAudioSound::kMatrixSize);
	out.m_sampleRate = details.inputSampleRate;
	// The reverb effect accepts only rates in this range. On a 96000 Hz device the submix voices
	// run at 48000 and the engine converts.
	out.m_reverbRate = std::clamp(details.inputSampleRate, kReverbRateMin, kReverbRateMax);

	auto initialize = reinterpret_cast<platform::X3DAudioInitializeFn>(platform::GetModuleProc(out.m_module, platform::kX3DAudioInitializeProc));
	out.m_calculate = reinterpret_cast<platform::X3DAudioCalculateFn>(platform::GetModuleProc(out.m_module, platform::kX3DAudioCalculateProc));
	auto createReverb = reinterpret_cast<platform::CreateAudioReverbFn>(platform::GetModuleProc(out.m_module, platform::kCreateAudioReverbProc));
	if (initialize)
		initialize(out.m_channelMask, kSpeedOfSound, &out.m_x3d);

	for (ReverbSlot& slot : out.m_slots) {
		platform::IXAudio2Effect* effect = nullptr;
		// A failed reverb does not fail the set-up: the loop ends, the remaining slots have no
		// submix voice, and sounds play dry.
		result = createReverb ? createReverb(&effect) : platform::kXAudioFail;
		if (result != 0) {
			PrintSetupFailure(kXAudioReverbFailed, result);
			break;
		}
		platform::XAudio2EffectDescriptor descriptor{effect, true, kReverbChannels};
		platform::XAudio2EffectChain chain{1, &descriptor};
		if (out.m_engine->CreateSubmixVoice(&slot.m_submix, kReverbChannels, out.m_reverbRate, 0, 1, nullptr, &chain) !=
			0)
			slot.m_submix = nullptr;
		// The submix voice holds its own reference to the effect, so ours is dropped whether or
		// not the voice was made.
		effect->Release();
		slot.m_sendList[0] = {0, out.m_master};
		slot.m_sendList[1] = {0, slot.m_submix};
		// Without a submix voice the list is cut to its first entry, the mastering voice, so the
		// null second entry is not used.
		slot.m_sends = {slot.m_submix ? 2u : 1u, slot.m_sendList};
		platform::XAudio2ReverbParameters& p = slot.m_parameters;
		p = {};
		p.WetDryMix = 100.0f;
		p.ReflectionsDelay = 5;
		p.ReverbDelay = 5;
		p.RearDelay = 5;
		p.SideDelay = 0;
		p.PositionLeft = 6;
		p.PositionRight = 6;
		p.PositionMatrixLeft = 27;
		p.PositionMatrixRight = 27;
		p.EarlyDiffusion = 8;
		p.LateDiffusion = 8;
		p.LowEQGain = 8;
		p.LowEQCutoff = 4;
		p.HighEQGain = 8;
		p.HighEQCutoff = 4;
		p.RoomFilterFreq = 5000.0f;
		p.DecayTime = 1.0f;
		p.Density = 100.0f;
		p.RoomSize = 100.0f;
		p.DisableLateField = 0;
	}
	return true;
}

void XAudioLib::Shutdown()
{
	{
		std::lock_guard lock(XAudioLock());
		XAudioOutput& out = Output();
		// Voices are destroyed before the voice they send to: the submix voices first, then the
		// mastering voice, then the engine. The module goes last, because the code of all of them
		// lives in it.
		for (ReverbSlot& slot : out.m_slots) {
			if (slot.m_submix)
				slot.m_submix->DestroyVoice();
			slot = {};
		}
		if (out.m_master)
			out.m_master->DestroyVoice();
		out.m_master = nullptr;
		if (out.m_engine)
			out.m_engine->Release();
		out.m_engine = nullptr;
		out.m_calculate = nullptr;
		out.m_channels = 0;
		out.m_dryLevel = 1.0f;
		if (out.m_module)
			platform::FreeSystemModule(out.m_module);
		out.m_module = nullptr;
	}
	// The object is gone after this call.
	delete this;
}

Sound* XAudioLib::CreateSound(const char* sampleName, VEX::SoundType* type, VEX::SoundBank* bank,
							  int32_t startOffsetMs, uint32_t playFlags, SoundFile* file)
{
	XAudioSound* sound = new XAudioSound(sampleName, type, bank, startOffsetMs, playFlags, file);
	CountCreatedSound(type);
	// The task may start on another thread at once. What the caller still sets under SoundLibLock
	// is picked up by PrepareVoice, which takes that lock before reading.
	AudioTasks.Submit(sound);
	return sound;
}

void XAudioLib::SetListener(const float* position, const float* lookAt)
{
	// The second and third coordinates are swapped, because the game's height is the third and
	// X3DAudio's is the second. Calculate3D swaps the emitter the same way, and the two must
	// agree.
	float f[3] = {lookAt[0] - position[0], lookAt[2] - position[2], lookAt[1] - position[1]};
	const float fl = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
	// With the look-at point equal to the position the length is 0; the direction then stays zero
	// instead of being divided.
	if (fl > 0)
		for (float& v : f)
			v /= fl;
	// T = F x (F x up), normalised.
	auto cross = [](const float* a, const float* b, float* o) {
		o[0] = a[1] * b[2] - a[2] * b[1];
		o[1] = a[2] * b[0] - a[0] * b[2];
		o[2] = a[0] * b[1] - a[1] * b[0];
	};
	const float up[3] = {0, 1, 0};
	float side[3], t[3];
	cross(f, up, side);
	cross(f, side, t);
	const float tl = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
	if (tl > 0)
		for (float& v : t)
			v /= tl;
	platform::X3DAudioListener listener{{f[0], f[1], f[2]},
							  {t[0], t[1], t[2]},
							  {position[0], position[2], position[1]},
							  {0, 0, 0}};
	std::lock_guard lock(SoundLibLock());
	// An unmoved listener costs no recalculation of the sounds.
	if (listener == Output().m_listener)
		return;
	Output().m_listener = listener;
	// Sounds placed at a point are heard anew from the moved ear; the
	// listener update places the sounds of objects itself.
	ForEachSound(
		[](Sound& sound, void*) {
			if (!sound.m_owner) {
				sound.Calculate3D();
				sound.Apply3D();
			}
		},
		nullptr);
}

void XAudioLib::SetReverb(const ReverbParams* params, int32_t slot)
{
	if (!params || slot < 0 || slot > 1)
		return;
	std::lock_guard lock(XAudioLock());
	XAudioOutput& out = Output();
	platform::XAudio2ReverbParameters& p = out.m_slots[slot].m_parameters;
	// Fields not assigned here, such as the rear delay and the position values, keep what Setup
	// gave them. The integer fields drop the fraction: 5.9 becomes 5.
	p.WetDryMix = params->WetDryMix;
	p.ReflectionsDelay = uint32_t(int32_t(params->ReflectionsDelay));
	p.ReverbDelay = uint8_t(int32_t(params->ReverbDelay));
	p.EarlyDiffusion = uint8_t(int32_t(params->EarlyDiffusion));
	p.LateDiffusion = uint8_t(int32_t(params->LateDiffusion));
	p.LowEQGain = uint8_t(int32_t(params->LowEQGain));
	p.LowEQCutoff = uint8_t(int32_t(params->LowEQCutoff));
	p.HighEQGain = uint8_t(int32_t(params->HighEQGain));
	p.HighEQCutoff = uint8_t(int32_t(params->HighEQCutoff));
	p.RoomFilterFreq = params->RoomFilterFreq;
	p.RoomFilterMain = params->RoomFilterMain;
	p.RoomFilterHF = params->RoomFilterHF;
	p.ReflectionsGain = params->ReflectionsGain;
	p.ReverbGain = params->ReverbGain;
	p.DecayTime = params->DecayTime;
	p.Density = params->Density;
	p.RoomSize = params->RoomSize;
	// The dry gain is a percentage, so 80 gives a level of 0.8. Calculate3D applies it to the
	// direct path; the effect itself does not receive it.
	out.m_dryLevel = params->DryGain / 100.0f;
	// Without a submix voice the values are only stored.
	if (platform::IXAudio2SubmixVoice* submix = out.m_slots[slot].m_submix)
		submix->SetEffectParameters(0, &p, sizeof p, platform::kXAudio2CommitNow);
}

void XAudioLib::SetMute(bool mute)
{
	m_mute = mute;
	std::lock_guard lock(XAudioLock());
	if (platform::IXAudio2MasteringVoice* master = Output().m_master)
		master->SetVolume(mute ? 0.0f : 1.0f, platform::kXAudio2CommitNow);
}

SoundLib* CreateOutputSoundLib()
{
	XAudioLib* lib = new XAudioLib;
	if (lib->Setup())
		return lib;
	// Shutdown also deletes the object, so the base library returned next is a new one that plays
	// nothing.
	lib->Shutdown();
	return new SoundLib;
}

int32_t WaitForXAudioSounds()
{
	// Runs the queued voice tasks on the calling thread, since a sound is deleted only after a
	// task run that releases it. The result is the number of sounds left, 0 when all are gone.
	for (int i = 0; i < kVoiceDrainRuns && Output().m_liveSounds.load() > 0; ++i)
		AudioTasks.RunOne();
	return Output().m_liveSounds.load();
}

XAudioOutputInfo GetXAudioOutputInfo()
{
	std::lock_guard lock(XAudioLock());
	const XAudioOutput& out = Output();
	XAudioOutputInfo info;
	info.m_engine = out.m_engine != nullptr;
	info.m_mastering = out.m_master != nullptr;
	info.m_channels = out.m_channels;
	info.m_sampleRate = out.m_sampleRate;
	info.m_reverbSampleRate = out.m_reverbRate;
	info.m_submix[0] = out.m_slots[0].m_submix;
	info.m_submix[1] = out.m_slots[1].m_submix;
	info.m_masteringVoice = out.m_master;
	info.m_dryLevel = out.m_dryLevel;
	return info;
}

// --- Sound -------------------------------------------------------------------------------------

XAudioSound::XAudioSound(const char* sampleName, VEX::SoundType* type, VEX::SoundBank* bank, int32_t startOffsetMs,
						 uint32_t playFlags, SoundFile* file)
	: Sound(sampleName, type, bank, startOffsetMs, playFlags, file)
{
	Sound::GetPosition(m_position);
	++Output().m_liveSounds;
}

XAudioSound::~XAudioSound()
{
	free(m_buffers[0]);
	free(m_buffers[1]);
	--Output().m_liveSounds;
}

// A sound goes to the reverb when it was started for it or its type is sent
// there.
bool XAudioSound::UsesReverb() const
{
	return VEX::UseReverb.m_value &&
		   ((m_playFlags & pfReverb) || (m_type && (m_type->m_flags & VEX::SoundType::fReverb)));
}

void XAudioSound::SetFinished() { m_state.store(Finished); }

void XAudioSound::SubmitTask() { AudioTasks.Submit(this); }

void XAudioSound::Run()
{
	bool libraryGone;
	{
		std::lock_guard lock(SoundLibLock());
		libraryGone = GetSoundLib() == nullptr;
	}
	// With no library the sound is marked finished and no voice is prepared or filled; a requested
	// release below still happens.
	if (libraryGone)
		SetFinished();
	const uint8_t flags = m_voiceFlags.load();
	if (!libraryGone && !(flags & (vfStop | vfRelease))) {
		if (m_state == Created && !PrepareVoice()) {
			SetFinished();
			return;
		}
		// Fills until both buffers are queued, the stream ends or the sound is stopped.
		while (m_state == Playing && FillBuffer()) {
		}
	}
	// A released sound is freed even when the library has gone, so that
	// nothing outlives the shutdown.
	if (m_voiceFlags.load() & vfRelease)
		ReleaseVoice();
}

void XAudioSound::ReleaseVoice()
{
	// Tells OnDone to delete the object after this run.
	m_voiceFlags.fetch_or(vfDestroyed);
	{
		std::lock_guard lock(XAudioLock());
		// The voice goes before the buffers are freed: DestroyVoice waits until the engine has
		// stopped using the voice, and its queued data is not copied. If the engine has already
		// been released, the pointer is only dropped.
		if (m_voice && Output().m_engine)
			m_voice->DestroyVoice();
		m_voice = nullptr;
	}
	delete m_file;
	m_file = nullptr;
	free(m_buffers[0]);
	free(m_buffers[1]);
	m_buffers[0] = m_buffers[1] = nullptr;
}

bool XAudioSound::OnDone()
{
	const uint8_t flags = m_voiceFlags.load();
	if (flags & vfDestroyed) {
		// False tells the caller that the object no longer exists.
		delete this;
		return false;
	}
	// OnBufferEnd submits the task only when it is idle, so a buffer that ended during the run
	// would go unnoticed; this check submits the task again for it.
	if (m_state == Playing && (flags & (vfQueued0 | vfQueued1)) != (vfQueued0 | vfQueued1) &&
		!(flags & (vfStop | vfRelease)))
		SubmitTask();
	return true;
}

bool XAudioSound::PrepareVoice()
{
	// What the starter wrote after CreateSound: read under the lock it held.
	int32_t loopStart, loopEnd, position;
	uint32_t playFlags;
	{
		std::lock_guard lock(SoundLibLock());
		loopStart = m_loopStart;
		loopEnd = m_loopEnd;
		position = m_playPosition;
		playFlags = m_playFlags;
		if (m_metadata)
			m_envelopeStep = m_metadata->m_envelopeStep;
	}
	if (!m_file)
		m_file = FindSoundFile(m_sampleName);
	if (!m_file)
		return false;
	const uint32_t channels = m_file->GetChannels();
	// A positional sound must be mono, as Calculate3D describes it as an emitter with one channel.
	if ((playFlags & pfPositional) && channels != 1)
		return false;
	const uint32_t frame = std::max<uint32_t>(m_file->GetFrameSize(), 1);
	const uint32_t size = m_file->GetSizeBytes();
	if (playFlags & pfLooping) {
		const int32_t d = m_file->GetDurationMs();
		// Brings the loop into the file. In a file of 1000 ms a start of 1200 becomes 200, and an
		// end of 0, at or before the start, or past the duration becomes 1000.
		if (d > 0)
			loopStart %= d;
		if (loopStart >= loopEnd || d < loopEnd)
			loopEnd = d;
		// A start position past the loop is folded into it: with a loop from 200 to 600, position
		// 900 becomes 200 + 700 % 400 = 500.
		if (position >= loopEnd && loopEnd > loopStart)
			position = loopStart + (position - loopStart) % (loopEnd - loopStart);
		const uint32_t startBytes = m_file->MsToBytes(loopStart) / frame * frame;
		// A loop to the end of the file takes the file's size rather than a converted time, so no
		// tail is lost to millisecond rounding. Both ends are rounded down to whole frames to keep
		// the channels aligned.
		const uint32_t endBytes = (loopEnd < d ? m_file->MsToBytes(loopEnd) : size) / frame * frame;
		loopStart = int32_t(startBytes);
		loopEnd = int32_t(endBytes);
	}
	position = int32_t(m_file->MsToBytes(position));
	{
		std::lock_guard lock(SoundLibLock());
		// From here these three fields hold bytes, where the starter wrote milliseconds; for a
		// sound that does not loop, only the position has been converted.
		m_loopStart = loopStart;
		m_loopEnd = loopEnd;
		m_playPosition = position;
	}

	const uint32_t bits = m_file->GetBitsPerSample();
	const uint32_t rate = m_file->GetSampleRate();
	platform::WaveFormatExtensible format{};
	format.formatTag = platform::kWaveFormatExtensible;
	format.channels = uint16_t(channels);
	format.samplesPerSec = rate;
	// Bytes per second: 16 bits, 2 channels and 44100 Hz give 176400.
	format.avgBytesPerSec = bits * channels * rate / 8;
	format.blockAlign = uint16_t(m_file->GetBlockAlign());
	format.bitsPerSample = uint16_t(bits);
	format.extraSize = 22;
	format.validBitsPerSample = uint16_t(bits);
	format.channelMask = channels == 1 ? 0x4 : 0x3;
	memcpy(format.subFormat, bits == 8 || bits == 16 ? platform::kSubFormatPcm : platform::kSubFormatFloat, sizeof format.subFormat);
	{
		std::lock_guard lock(XAudioLock());
		platform::IXAudio2* engine = Output().m_engine;
		// Passing this makes the sound the voice's callback object, so it must outlive the voice.
		if (!engine || engine->CreateSourceVoice(&m_voice, &format, platform::kXAudio2VoiceUseFilter, kMaxFrequencyRatio, this,
												 nullptr, nullptr) != 0) {
			m_voice = nullptr;
			return false;
		}
	}

	int32_t effective;
	{
		std::lock_guard lock(SoundLibLock());
		// Volume set before the voice existed did not reach the engine, since SetVolume does
		// nothing without a voice; it is applied now.
		effective = m_effectiveVolume;
	}
	SetVolume(effective);
	uint32_t bufferSize = m_file->IsInMemory() ? kMemoryBufferBytes : kDiskBufferBytes;
	// Rounded up to whole frames: with 12-byte frames, 8192 becomes 8196. A sound that does not
	// loop needs no buffer larger than its file.
	bufferSize = (bufferSize + frame - 1) / frame * frame;
	if (!(playFlags & pfLooping))
		bufferSize = std::min(bufferSize, size);
	m_bufferSize = bufferSize;

	{
		std::lock_guard lock(VoiceStateLock());
		int32_t created = Created;
		// Moves only from Created, so a Finished set by a callback stays. Play on a Created sound
		// just records pfPlay, and the start happens here; the shared lock ensures that a play
		// request is not lost between the two.
		if (m_state.compare_exchange_strong(created, Playing)) {
			if (m_playFlags & pfPlay) {
				// Comes after the move to Playing, because both calls do nothing in the Created
				// state.
				Calculate3D();
				Apply3D();
				if (m_voice->Start(0, platform::kXAudio2CommitNow) != 0) {
					m_state = Finished;
					return false;
				}
			}
		}
	}
	if (!(playFlags & pfPositional)) {
		const uint32_t masterChannels = Output().m_channels;
		if (channels * masterChannels <= uint32_t(kMatrixSize)) {
			// The engine's default matrix is kept unscaled, so that CalculateMatrix can apply each
			// new ducking level to it rather than to an already scaled one.
			m_voice->GetOutputMatrix(Output().m_master, channels, masterChannels, m_baseMatrix);
			memcpy(m_outputMatrix, m_baseMatrix, sizeof m_outputMatrix);
		}
	}
	return true;
}

bool XAudioSound::FillBuffer()
{
	const uint8_t flags = m_voiceFlags.load();
	if (!m_file || (flags & (vfStop | vfRelease)) || (flags & (vfQueued0 | vfQueued1)) == (vfQueued0 | vfQueued1))
		return false;
	const int index = (flags & vfQueued0) ? 1 : 0;
	if (!m_buffers[index]) {
		// aligned_alloc wants a size that is a multiple of the alignment: 100 bytes become 112.
		m_buffers[index] = static_cast<uint8_t*>(aligned_alloc(16, (m_bufferSize + 15) / 16 * 16));
		if (!m_buffers[index])
			return false;
	}
	uint8_t* buffer = m_buffers[index];
	const bool looping = m_playFlags & pfLooping;
	const bool endless = m_playFlags & pfEndless;
	const uint32_t end = looping ? uint32_t(m_loopEnd) : m_file->GetSizeBytes();
	uint32_t position = uint32_t(m_playPosition);
	if (!endless && position >= end)
		return false;
	const uint32_t frame = std::max<uint32_t>(m_file->GetFrameSize(), 1);
	position = position / frame * frame;

	uint32_t filled = 0;
	bool endOfStream = false;
	if (endless) {
		// An endless source has no end to compare with; it ends when a read delivers nothing.
		filled = m_file->Read(buffer, position, m_bufferSize);
		position += filled;
		endOfStream = filled == 0;
	} else if (looping) {
		// One buffer may wrap several times. With a loop from 40 to 100, position 80 and a 96-byte
		// buffer, the reads are 20, 60 and 16 bytes, and the next position is 56.
		while (m_bufferSize - filled >= frame) {
			const uint32_t want = std::min(m_bufferSize - filled, end - position);
			const uint32_t got = want ? m_file->Read(buffer + filled, position, want) : 0;
			// Nothing to read ends the stream, which also keeps an empty loop from spinning here.
			if (got == 0) {
				position = end;
				endOfStream = true;
				break;
			}
			const uint32_t whole = got / frame * frame;
			filled += whole;
			position = position + got >= end ? uint32_t(m_loopStart) : position + whole;
			if (whole == 0)
				break;
		}
		if (filled == 0 && !endOfStream)
			return false;
	} else {
		const uint32_t got = m_file->Read(buffer, position, std::min(m_bufferSize, end - position));
		if (got == 0 || position + got >= end) {
			// The last piece is submitted with the end-of-stream flag, which makes the engine call
			// OnStreamEnd once it has played.
			filled = got;
			position = end;
			endOfStream = true;
		} else {
			filled = got / frame * frame;
			position += filled;
		}
	}
	m_playPosition = int32_t(position);
	if (filled == 0 && !endOfStream)
		return false;

	{
		std::lock_guard lock(VoiceStateLock());
		// The file was read without a lock, so the sound may have been stopped or finished
		// meanwhile; the data is then dropped.
		if ((m_voiceFlags.load() & (vfStop | vfRelease)) || m_state != Playing)
			return false;
		int32_t playing = Playing;
		// Draining ends the filling while the queued buffers play out; OnStreamEnd later makes it
		// Finished.
		if (endOfStream && !m_state.compare_exchange_strong(playing, Draining))
			return false;
	}
	std::lock_guard lock(XAudioLock());
	if (!m_voice || m_state == Finished)
		return false;
	platform::XAudio2Buffer submit;
	submit.flags = endOfStream ? platform::kXAudio2EndOfStream : 0;
	submit.audioBytes = filled;
	submit.audioData = buffer;
	// The index comes back in OnBufferEnd and says which buffer is free.
	submit.context = reinterpret_cast<void*>(intptr_t(index));
	// Set before the submission, because the engine may end the buffer on its own thread before
	// the call returns. Set afterwards, the bit could stay on for good and block both refilling
	// and release.
	m_voiceFlags.fetch_or(index ? vfQueued1 : vfQueued0);
	if (m_voice->SubmitSourceBuffer(&submit) != 0) {
		m_voiceFlags.fetch_and(uint8_t(~(index ? vfQueued1 : vfQueued0)));
		SetFinished();
		return false;
	}
	return true;
}

void XAudioSound::OnBufferEnd(void* context)
{
	const uint8_t bit = intptr_t(context) ? vfQueued1 : vfQueued0;
	// fetch_and returns the flags from before the change, so the bit is masked out again to get
	// the current ones.
	const uint8_t flags = m_voiceFlags.fetch_and(uint8_t(~bit)) & uint8_t(~bit);
	if (m_state.load() == Playing && IsIdle() && !(flags & (vfStop | vfRelease)))
		SubmitTask();
}

void XAudioSound::OnStreamEnd() { SetFinished(); }

void XAudioSound::OnVoiceError(void*, platform::XAudioResult) { SetFinished(); }

void XAudioSound::Play()
{
	std::lock_guard lock(VoiceStateLock());
	if (m_playFlags & pfPlay)
		return;
	m_playFlags |= pfPlay;
	// A Created sound is started later by PrepareVoice, and a finished one is not started again.
	if (m_state == Created || m_state == Finished || !m_voice)
		return;
	Calculate3D();
	Apply3D();
	if (m_voice->Start(0, platform::kXAudio2CommitNow) != 0)
		m_state = Finished;
}

void XAudioSound::Pause()
{
	std::lock_guard lock(VoiceStateLock());
	if (!(m_playFlags & pfPlay))
		return;
	m_playFlags &= ~uint32_t(pfPlay);
	// The queued buffers stay in the voice, so Play resumes where the sound was paused.
	if (m_voice)
		m_voice->Stop(0, platform::kXAudio2CommitNow);
}

void XAudioSound::Stop()
{
	{
		std::lock_guard lock(XAudioLock());
		if (m_voice) {
			// Set before the flush, since flushing ends the queued buffers and their OnBufferEnd
			// calls would otherwise submit the task again. Those calls clear the queued bits,
			// which TryDestroy waits for.
			m_voiceFlags.fetch_or(vfStop);
			m_voice->Stop(0, platform::kXAudio2CommitNow);
			m_voice->FlushSourceBuffers();
			m_voice->Discontinuity();
		}
	}
	Sound::Stop();
}

void XAudioSound::SetVolume(int32_t volume)
{
	// Thousandths become a gain: 500 is 0.5, while 0 and -1 are silent.
	if (m_voice && m_voice->SetVolume(volume < 1 ? 0.0f : float(volume) / 1000.0f, platform::kXAudio2CommitNow) != 0)
		SetFinished();
}

bool XAudioSound::TryDestroy()
{
	// Refuses while a task is pending or the engine holds a buffer, as both still use the object;
	// the sound task has to ask again.
	if (!IsIdle() || (m_voiceFlags.load() & (vfQueued0 | vfQueued1)))
		return false;
	m_voiceFlags.fetch_or(vfRelease);
	{
		std::lock_guard lock(XAudioLock());
		// A null list sends the voice to the mastering voice alone, which detaches it from the
		// reverb submix.
		if (m_voice && Output().m_engine)
			m_voice->SetOutputVoices(nullptr);
	}
	// The object may be deleted at any moment from here on, so the caller must not touch it after
	// true.
	SubmitTask();
	return true;
}

int32_t XAudioSound::GetPlayTimeMs()
{
	if (!m_voice || m_envelopeStep == 0 || m_state != Playing || !m_file)
		return -1;
	platform::XAudio2VoiceState state;
	m_voice->GetState(&state, 0);
	const uint32_t rate = m_file->GetSampleRate();
	const int32_t duration = m_file->GetDurationMs();
	if (rate == 0 || duration <= 0)
		return 0;
	// The modulo folds repeated passes of a loop into the file's length: 110250 samples at 44100
	// Hz are 2500 ms, which in a 2000 ms file reads 500.
	return int32_t(state.samplesPlayed * 1000 / rate % uint64_t(duration));
}

void XAudioSound::SetPosition3D(int32_t reverbSlot, const float* position, const float* velocity, float attenuation)
{
	memcpy(m_position, position, sizeof m_position);
	memcpy(m_velocity, velocity, sizeof m_velocity);
	// Ducking and distance attenuation are combined before Calculate3D, which multiplies them into
	// its matrices.
	m_volumeScale = GetDuckingFactor() * attenuation;
	// From the first call the sound counts as positional, and the plain matrix functions leave it
	// alone.
	m_playFlags |= pfPositional;
	m_reverbSlot = std::clamp(reverbSlot, 0, 1);
	Calculate3D();
	Apply3D();
}

void XAudioSound::UpdateDucking()
{
	m_volumeScale = GetDuckingFactor();
	// Both calls do nothing for a positional sound, whose ducking enters through SetPosition3D.
	CalculateMatrix();
	ApplyMatrix();
}

void XAudioSound::GetPosition(float out[3]) { memcpy(out, m_position, sizeof m_position); }

void XAudioSound::Calculate3D()
{
	XAudioOutput& out = Output();
	if (!(m_playFlags & pfPositional) || (m_state != Playing && m_state != Draining) || !m_voice || !m_file ||
		!out.m_calculate)
		return;
	const uint32_t sourceChannels = m_file->GetChannels();
	const uint32_t masterChannels = out.m_channels;
	// Both products are checked because the loops below write that many values into arrays of
	// kMatrixSize.
	if (sourceChannels * masterChannels > uint32_t(kMatrixSize) || sourceChannels * kReverbChannels > uint32_t(kMatrixSize))
		return;
	// The stored radius is squared: 400 gives 20. FLT_MIN stands in for a radius of 0, since
	// distances are divided by it.
	const float radius = m_radius2 > 0 ? std::sqrt(m_radius2) : FLT_MIN;
	platform::X3DAudioEmitter emitter{};
	emitter.front[0] = 1 + m_velocity[0];
	emitter.front[1] = m_velocity[2];
	emitter.front[2] = m_velocity[1];
	emitter.top[1] = 1;
	emitter.position[0] = m_position[0];
	emitter.position[1] = m_position[2];
	emitter.position[2] = m_position[1];
	emitter.velocity[0] = m_velocity[0];
	emitter.velocity[1] = m_velocity[2];
	emitter.velocity[2] = m_velocity[1];
	emitter.innerRadius = radius;
	emitter.innerRadiusAngle = kInnerRadiusAngle;
	emitter.channelCount = 1;
	emitter.channelRadius = 0;
	emitter.curveDistanceScaler = radius;
	emitter.dopplerScaler = VEX::DopplerFactor.m_value;

	float matrix[kMatrixSize] = {};
	platform::X3DAudioDspSettings dsp{matrix, sourceChannels, masterChannels, 0, 0, 0, 1};
	out.m_calculate(&out.m_x3d, &out.m_listener, &emitter,
					platform::kX3DAudioCalculateMatrix | platform::kX3DAudioCalculateLpfDirect | platform::kX3DAudioCalculateDoppler, &dsp);
	const bool reverb = UsesReverb();
	const float dry = reverb ? out.m_dryLevel : 1.0f;
	// The direct path takes the dry level and the volume scale: 0.8 with a dry level of 0.5 and a
	// scale of 0.5 gives 0.2. The reverb send below takes only the scale.
	for (uint32_t i = 0; i < sourceChannels * masterChannels; ++i)
		m_outputMatrix[i] = Clamp01(matrix[i] * dry * m_volumeScale);
	m_dopplerRatio = dsp.dopplerFactor;
	m_lowPass = dsp.lpfDirectCoefficient;
	if (reverb) {
		// The reverb submix voices take two channels.
		float send[kMatrixSize] = {};
		platform::X3DAudioDspSettings wet{send, sourceChannels, kReverbChannels, 0, 0, 0, 1};
		out.m_calculate(&out.m_x3d, &out.m_listener, &emitter,
						platform::kX3DAudioCalculateMatrix | platform::kX3DAudioCalculateLpfReverb | platform::kX3DAudioCalculateReverb, &wet);
		for (uint32_t i = 0; i < sourceChannels * kReverbChannels; ++i)
			m_reverbMatrix[i] = Clamp01(send[i] * m_volumeScale);
	}
}

void XAudioSound::Apply3D()
{
	XAudioOutput& out = Output();
	if (!(m_playFlags & pfPositional) || (m_state != Playing && m_state != Draining) || !m_voice || !m_file)
		return;
	const uint32_t sourceChannels = m_file->GetChannels();
	const bool reverb = UsesReverb();
	ReverbSlot& slot = out.m_slots[m_reverbSlot];
	// The submix voice must be among the voice's outputs before a matrix can be set for it at the
	// end of this function.
	if (reverb && slot.m_submix)
		m_voice->SetOutputVoices(&slot.m_sends);
	m_voice->SetOutputMatrix(out.m_master, sourceChannels, out.m_channels, m_outputMatrix, platform::kXAudio2CommitNow);
	m_voice->SetFrequencyRatio(m_dopplerRatio, platform::kXAudio2CommitNow);
	// Turns the low-pass coefficient into the filter's frequency value: 1 gives 2 * sin(30
	// degrees) = 1, fully open, and 0 gives 0.
	const platform::XAudio2FilterParameters filter{platform::kXAudio2LowPassFilter, 2.0f * std::sin(float(M_PI / 6.0) * m_lowPass), 1.0f};
	m_voice->SetFilterParameters(&filter, platform::kXAudio2CommitNow);
	if (reverb && slot.m_submix)
		m_voice->SetOutputMatrix(slot.m_submix, sourceChannels, kReverbChannels, m_reverbMatrix, platform::kXAudio2CommitNow);
}

void XAudioSound::CalculateMatrix()
{
	if ((m_playFlags & pfPositional) || (m_state != Playing && m_state != Draining) || !m_voice || !m_file)
		return;
	const uint32_t n = std::min<uint32_t>(m_file->GetChannels() * Output().m_channels, kMatrixSize);
	// Starts from the base matrix each time, so repeated ducking does not add up and a scale of 1
	// restores the original levels.
	for (uint32_t i = 0; i < n; ++i)
		m_outputMatrix[i] = Clamp01(m_baseMatrix[i] * m_volumeScale);
}

void XAudioSound::ApplyMatrix()
{
	if ((m_playFlags & pfPositional) || (m_state != Playing && m_state != Draining) || !m_voice || !m_file)
		return;
	m_voice->SetOutputMatrix(Output().m_master, m_file->GetChannels(), Output().m_channels, m_outputMatrix,
							 platform::kXAudio2CommitNow);
}

float XAudioSound::GetLoudness()
{
	if ((m_state != Playing && m_state != Draining) || !m_voice || !m_file)
		return 0.0f;
	const uint32_t n = std::min<uint32_t>(m_file->GetChannels() * Output().m_channels, kMatrixSize);
	if (n == 0)
		return 0.0f;
	float sum = 0;
	for (uint32_t i = 0; i < n; ++i)
		sum += m_outputMatrix[i];
	// The mean of the output levels, not a measure of the audio itself: a stereo matrix of 1, 0,
	// 0, 1 gives 0.5.
	return sum / float(n);
}

} // namespace MOR
