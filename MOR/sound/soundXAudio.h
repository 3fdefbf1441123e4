// The sound output: the library and sounds that play through the audio
// output engine (platform/xaudio2.h). The library owns the engine, one
// mastering voice, the 3D panning instance and two reverb submix voices;
// every sound streams its file through one source voice fed by two
// alternating buffers, which its task on the "Audio Task" queue fills.
// Positional sounds are panned against the listener with Doppler, a
// distance low-pass and an optional reverb send.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "MOR/sound/soundLib.h"
#include "MOR/tasks/crTask.h"
#include "platform/xaudio2.h"

namespace VEX {
class LuaFloat;
class LuaBool;
extern LuaFloat DopplerFactor; // "config.DopplerFactor": the Doppler scaler of every emitter
extern LuaBool UseReverb;      // "config.UseReverb": reverb sounds are sent to a reverb slot
} // namespace VEX

namespace MOR {

inline constexpr char kXAudioCreateFailed[] = "[Sound] XAudio2Create failed: %08x";
inline constexpr char kXAudioNoDevices[] = "Failed to enum devices!";
inline constexpr char kXAudioMasteringFailed[] = "XAudio::CreateMasteringVoice failed: %x";
inline constexpr char kXAudioChannelMaskFailed[] = "IXAudio2MasteringVoice::GetChannelMask failed: %x";
inline constexpr char kXAudioReverbFailed[] = "XAudio2CreateReverb failed: %x";

// Held around destroying voices, submitting buffers and shutting the engine
// down, so that no voice call runs on a destroyed engine.
std::recursive_mutex& XAudioLock();

class XAudioLib final : public SoundLib {
public:
	// Loads the output module and makes the engine, the mastering voice and
	// the reverb slots; false (the reason printed on the "Debug" channel)
	// when the engine or the mastering voice is missing.
	bool Setup();

	void Shutdown() override;
	Sound* CreateSound(const char* sampleName, VEX::SoundType* type, VEX::SoundBank* bank, int32_t startOffsetMs,
					   uint32_t playFlags, SoundFile* file) override;
	void SetListener(const float* position, const float* lookAt) override;
	void SetReverb(const ReverbParams* params, int32_t slot) override;
	void SetMute(bool mute) override;

	int32_t m_mute = 0;
};

class XAudioSound final : public Sound, public Task, public platform::IXAudio2VoiceCallback {
public:
	enum : uint8_t {
		vfQueued0 = 1,
		vfQueued1 = 2,
		vfStop = 4,
		vfRelease = 8,
		vfDestroyed = 16,
	};
	static constexpr int kMatrixSize = 128;

	XAudioSound(const char* sampleName, VEX::SoundType* type, VEX::SoundBank* bank, int32_t startOffsetMs,
				uint32_t playFlags, SoundFile* file);
	~XAudioSound() override;

	// Sound
	void Pause() override;
	bool TryDestroy() override;
	void Play() override;
	void Stop() override;
	void SetVolume(int32_t effectiveVolume) override;
	int32_t GetPlayTimeMs() override;
	void SetPosition3D(int32_t reverbSlot, const float* position, const float* velocity, float attenuation) override;
	void UpdateDucking() override;
	void GetPosition(float out[3]) override;
	void Calculate3D() override;
	void Apply3D() override;
	float GetLoudness() override;
	void CalculateMatrix();
	void ApplyMatrix();

	// Task: prepares the voice, fills buffers, and frees the voice when
	// released.
	void Run() override;
	bool OnDone() override;

	// Voice callbacks, on the output engine's thread.
	void OnVoiceProcessingPassStart(uint32_t) override {}
	void OnVoiceProcessingPassEnd() override {}
	void OnStreamEnd() override;
	void OnBufferStart(void*) override {}
	void OnBufferEnd(void* context) override;
	void OnLoopEnd(void*) override {}
	void OnVoiceError(void*, platform::XAudioResult) override;

	uint8_t VoiceFlags() const { return m_voiceFlags.load(); }
	const float* OutputMatrix() const { return m_outputMatrix; }

	platform::IXAudio2SourceVoice* m_voice = nullptr;
	uint32_t m_bufferSize = 0;
	uint8_t* m_buffers[2] = {};
	std::atomic<uint8_t> m_voiceFlags{0};
	int32_t m_envelopeStep = 0;
	float m_position[3];
	float m_velocity[3] = {};
	float m_volumeScale = 1.0f;
	int32_t m_reverbSlot = 0;
	float m_dopplerRatio = 1.0f;
	float m_lowPass = 1.0f;
	float m_baseMatrix[kMatrixSize] = {};
	float m_outputMatrix[kMatrixSize] = {};
	float m_reverbMatrix[kMatrixSize] = {};

private:
	bool PrepareVoice();
	bool FillBuffer();
	void ReleaseVoice();
	bool UsesReverb() const;
	void SetFinished();
	void SubmitTask();
};

// The output library when it can be set up, else the base library.
SoundLib* CreateOutputSoundLib();
// Runs voice tasks until every output sound has been destroyed, a bounded
// number of times; the output sounds still alive after it.
int32_t WaitForXAudioSounds();

// What the set-up made (tests).
struct XAudioOutputInfo {
	bool m_engine = false;
	bool m_mastering = false;
	uint32_t m_channels = 0;
	uint32_t m_sampleRate = 0; // of the mastering voice
	uint32_t m_reverbSampleRate = 0;
	platform::IXAudio2SubmixVoice* m_submix[2] = {};
	platform::IXAudio2MasteringVoice* m_masteringVoice = nullptr;
	float m_dryLevel = 1.0f;
};
XAudioOutputInfo GetXAudioOutputInfo();

} // namespace MOR
