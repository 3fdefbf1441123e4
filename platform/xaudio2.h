// The audio output engine in the shape the sound library drives: an engine
// object that makes mastering, submix and source voices, voice callbacks, a
// reverb effect, the 3D panning maths, and the count of output devices that
// stands for the default-endpoint check.
//
// The library "xaudio2_9.dll" is a built-in module (platform/module.h) whose
// entry points are named below. Two back ends serve it: FAudio, which plays
// through SDL2's audio drivers (SDL_AUDIODRIVER picks one: "dummy" and "disk"
// in the tests), and a deterministic fake that records every voice call and
// finishes buffers only when told (UseFakeXAudio2). The 3D maths is FAudio's
// in both.
//
// Results are 32-bit status codes, 0 for success.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

using XAudioResult = uint32_t;
inline constexpr XAudioResult kXAudioOk = 0;
inline constexpr XAudioResult kXAudioFail = 0x80004005;
inline constexpr XAudioResult kXAudioInvalidCall = 0x88960001;
// The system's "module not found", as the loader reports a missing library.
inline constexpr uint32_t kErrorModNotFound = 0x7E;

inline constexpr char kXAudio2Module[] = "xaudio2_9.dll";
inline constexpr char kXAudio2CreateProc[] = "XAudio2Create";
inline constexpr char kX3DAudioInitializeProc[] = "X3DAudioInitialize";
inline constexpr char kX3DAudioCalculateProc[] = "X3DAudioCalculate";
inline constexpr char kCreateAudioReverbProc[] = "CreateAudioReverb";

inline constexpr uint32_t kXAudio2DefaultProcessor = 1;
inline constexpr uint32_t kXAudio2DefaultChannels = 0;
inline constexpr uint32_t kXAudio2DefaultSampleRate = 0;
// The rates a source voice takes.
inline constexpr uint32_t kXAudio2MinSampleRate = 1000;
inline constexpr uint32_t kXAudio2MaxSampleRate = 200000;
inline constexpr uint32_t kXAudio2CommitNow = 0;
inline constexpr uint32_t kXAudio2VoiceUseFilter = 0x8;
inline constexpr uint32_t kXAudio2EndOfStream = 0x40;
inline constexpr int32_t kAudioCategoryGameEffects = 6;

#pragma pack(push, 1)
// The reverb effect's parameter block, byte-packed.
struct XAudio2ReverbParameters {
	float WetDryMix;
	uint32_t ReflectionsDelay;
	uint8_t ReverbDelay;
	uint8_t RearDelay;
	uint8_t SideDelay;
	uint8_t PositionLeft;
	uint8_t PositionRight;
	uint8_t PositionMatrixLeft;
	uint8_t PositionMatrixRight;
	uint8_t EarlyDiffusion;
	uint8_t LateDiffusion;
	uint8_t LowEQGain;
	uint8_t LowEQCutoff;
	uint8_t HighEQGain;
	uint8_t HighEQCutoff;
	float RoomFilterFreq;
	float RoomFilterMain;
	float RoomFilterHF;
	float ReflectionsGain;
	float ReverbGain;
	float DecayTime;
	float Density;
	float RoomSize;
	int32_t DisableLateField; // always 0: the late field stays on
};

// An extensible wave format (format tag 0xFFFE).
struct WaveFormatExtensible {
	uint16_t formatTag;
	uint16_t channels;
	uint32_t samplesPerSec;
	uint32_t avgBytesPerSec;
	uint16_t blockAlign;
	uint16_t bitsPerSample;
	uint16_t extraSize; // 22
	uint16_t validBitsPerSample;
	uint32_t channelMask;
	uint8_t subFormat[16];
};
#pragma pack(pop)
static_assert(sizeof(XAudio2ReverbParameters) == 57);
static_assert(sizeof(WaveFormatExtensible) == 40);

inline constexpr uint16_t kWaveFormatExtensible = 0xFFFE;
// Sub-formats: integer PCM and IEEE float.
inline constexpr uint8_t kSubFormatPcm[16] = {0x01, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
inline constexpr uint8_t kSubFormatFloat[16] = {0x03, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};

struct XAudio2Buffer {
	uint32_t flags = 0;
	uint32_t audioBytes = 0;
	const uint8_t* audioData = nullptr;
	uint32_t playBegin = 0;
	uint32_t playLength = 0;
	uint32_t loopBegin = 0;
	uint32_t loopLength = 0;
	uint32_t loopCount = 0;
	void* context = nullptr;
};

struct XAudio2VoiceState {
	void* currentBufferContext = nullptr;
	uint32_t buffersQueued = 0;
	uint64_t samplesPlayed = 0;
};

struct XAudio2VoiceDetails {
	uint32_t creationFlags = 0;
	uint32_t activeFlags = 0;
	uint32_t inputChannels = 0;
	uint32_t inputSampleRate = 0;
};

inline constexpr int32_t kXAudio2LowPassFilter = 0;
struct XAudio2FilterParameters {
	int32_t type = kXAudio2LowPassFilter;
	float frequency = 1.0f; // radian frequency, 2 sin(pi f / rate)
	float oneOverQ = 1.0f;
};

class IXAudio2Voice;
struct XAudio2SendDescriptor {
	uint32_t flags = 0;
	IXAudio2Voice* outputVoice = nullptr;
};
struct XAudio2VoiceSends {
	uint32_t sendCount = 0;
	XAudio2SendDescriptor* sends = nullptr;
};

// A created effect, handed to a voice's effect chain; the voice keeps its
// own reference.
class IXAudio2Effect {
public:
	virtual uint32_t Release() = 0;

protected:
	~IXAudio2Effect() = default;
};
struct XAudio2EffectDescriptor {
	IXAudio2Effect* effect = nullptr;
	bool initialState = true;
	uint32_t outputChannels = 0;
};
struct XAudio2EffectChain {
	uint32_t effectCount = 0;
	XAudio2EffectDescriptor* descriptors = nullptr;
};

// Called on the engine's own thread (the fake: on the thread that finishes
// buffers).
class IXAudio2VoiceCallback {
public:
	virtual void OnVoiceProcessingPassStart(uint32_t bytesRequired) = 0;
	virtual void OnVoiceProcessingPassEnd() = 0;
	virtual void OnStreamEnd() = 0;
	virtual void OnBufferStart(void* context) = 0;
	virtual void OnBufferEnd(void* context) = 0;
	virtual void OnLoopEnd(void* context) = 0;
	virtual void OnVoiceError(void* context, XAudioResult error) = 0;

protected:
	~IXAudio2VoiceCallback() = default;
};

class IXAudio2Voice {
public:
	virtual void GetVoiceDetails(XAudio2VoiceDetails* details) = 0;
	// Null: the voice sends to nothing.
	virtual XAudioResult SetOutputVoices(const XAudio2VoiceSends* sends) = 0;
	virtual XAudioResult SetEffectParameters(uint32_t effectIndex, const void* parameters, uint32_t size,
											 uint32_t operationSet) = 0;
	virtual XAudioResult SetFilterParameters(const XAudio2FilterParameters* parameters, uint32_t operationSet) = 0;
	virtual XAudioResult SetVolume(float volume, uint32_t operationSet) = 0;
	// Null destination: the voice's only output.
	virtual XAudioResult SetOutputMatrix(IXAudio2Voice* destination, uint32_t sourceChannels,
										 uint32_t destinationChannels, const float* matrix, uint32_t operationSet) = 0;
	virtual void GetOutputMatrix(IXAudio2Voice* destination, uint32_t sourceChannels, uint32_t destinationChannels,
								 float* matrix) = 0;
	virtual void DestroyVoice() = 0;

protected:
	~IXAudio2Voice() = default;
};

class IXAudio2SourceVoice : public IXAudio2Voice {
public:
	virtual XAudioResult Start(uint32_t flags, uint32_t operationSet) = 0;
	virtual XAudioResult Stop(uint32_t flags, uint32_t operationSet) = 0;
	virtual XAudioResult SubmitSourceBuffer(const XAudio2Buffer* buffer) = 0;
	virtual XAudioResult FlushSourceBuffers() = 0;
	virtual XAudioResult Discontinuity() = 0;
	virtual void GetState(XAudio2VoiceState* state, uint32_t flags) = 0;
	virtual XAudioResult SetFrequencyRatio(float ratio, uint32_t operationSet) = 0;

protected:
	~IXAudio2SourceVoice() = default;
};

class IXAudio2SubmixVoice : public IXAudio2Voice {
protected:
	~IXAudio2SubmixVoice() = default;
};

class IXAudio2MasteringVoice : public IXAudio2Voice {
public:
	virtual XAudioResult GetChannelMask(uint32_t* mask) = 0;

protected:
	~IXAudio2MasteringVoice() = default;
};

class IXAudio2 {
public:
	virtual uint32_t Release() = 0;
	virtual XAudioResult CreateSourceVoice(IXAudio2SourceVoice** voice, const WaveFormatExtensible* format,
										   uint32_t flags, float maxFrequencyRatio, IXAudio2VoiceCallback* callback,
										   const XAudio2VoiceSends* sends, const XAudio2EffectChain* effects) = 0;
	virtual XAudioResult CreateSubmixVoice(IXAudio2SubmixVoice** voice, uint32_t channels, uint32_t sampleRate,
										   uint32_t flags, uint32_t processingStage, const XAudio2VoiceSends* sends,
										   const XAudio2EffectChain* effects) = 0;
	virtual XAudioResult CreateMasteringVoice(IXAudio2MasteringVoice** voice, uint32_t channels, uint32_t sampleRate,
											  uint32_t flags, const char* deviceId,
											  const XAudio2EffectChain* effects, int32_t streamCategory) = 0;

protected:
	~IXAudio2() = default;
};

// --- 3D maths --------------------------------------------------------------------------------------

inline constexpr uint32_t kX3DAudioCalculateMatrix = 0x1;
inline constexpr uint32_t kX3DAudioCalculateLpfDirect = 0x4;
inline constexpr uint32_t kX3DAudioCalculateLpfReverb = 0x8;
inline constexpr uint32_t kX3DAudioCalculateReverb = 0x10;
inline constexpr uint32_t kX3DAudioCalculateDoppler = 0x20;

struct X3DAudioHandle {
	uint8_t bytes[20];
};

// Left-handed: x right, y up, z front. No cones.
struct X3DAudioListener {
	float front[3];
	float top[3];
	float position[3];
	float velocity[3];
	bool operator==(const X3DAudioListener&) const = default;
};

// One emitter with the default distance curves and no cone.
struct X3DAudioEmitter {
	float front[3];
	float top[3];
	float position[3];
	float velocity[3];
	float innerRadius;
	float innerRadiusAngle;
	uint32_t channelCount;
	float channelRadius;
	float curveDistanceScaler;
	float dopplerScaler;
};

struct X3DAudioDspSettings {
	float* matrixCoefficients; // source x destination channels
	uint32_t sourceChannelCount;
	uint32_t destinationChannelCount;
	float lpfDirectCoefficient;
	float lpfReverbCoefficient;
	float reverbLevel;
	float dopplerFactor;
};

// The module's entry points.
using XAudio2CreateFn = XAudioResult (*)(IXAudio2** engine, uint32_t flags, uint32_t processor);
using X3DAudioInitializeFn = XAudioResult (*)(uint32_t speakerMask, float speedOfSound, X3DAudioHandle* instance);
using X3DAudioCalculateFn = void (*)(const X3DAudioHandle* instance, const X3DAudioListener* listener,
									 const X3DAudioEmitter* emitter, uint32_t flags, X3DAudioDspSettings* settings);
using CreateAudioReverbFn = XAudioResult (*)(IXAudio2Effect** effect);

// The device count behind the default-endpoint check: 0 when no output
// device can be opened.
uint32_t AudioRenderDeviceCount();

// --- The fake back end -------------------------------------------------------------------------

// Switches the module's entry points (and the device count) to the fake or
// back to FAudio; engines made before keep their back end.
void UseFakeXAudio2(bool fake);

struct FakeXAudio2Setup {
	uint32_t deviceCount = 1;
	uint32_t channels = 2;
	uint32_t sampleRate = 48000;
	uint32_t channelMask = 0x3;
};
// The next fake engine's world; also clears the records of earlier voices.
void ResetFakeXAudio2(const FakeXAudio2Setup& setup = {});

// What the fake saw of one voice; kept after the voice is destroyed until
// the next reset.
struct FakeVoiceRecord {
	char kind = 's'; // 's' source, 'u' submix, 'm' mastering
	uint32_t channels = 0;
	uint32_t sampleRate = 0;
	uint32_t flags = 0;
	bool started = false;
	bool destroyed = false;
	float volume = 1.0f;
	float frequencyRatio = 1.0f;
	XAudio2FilterParameters filter;
	WaveFormatExtensible format{};
	std::vector<IXAudio2Voice*> sends; // empty: the mastering voice alone
	bool sendsSet = false;
	std::vector<float> matrixToMaster;
	std::vector<float> matrixToSubmix;
	std::vector<std::vector<uint8_t>> submitted; // bytes of each buffer, in order
	std::vector<uint32_t> submitFlags;
	std::vector<uint8_t> effectParameters; // the last block given to effect 0
	uint32_t effectCount = 0;
	std::vector<std::string> calls; // method names in order
	IXAudio2Voice* voice = nullptr;
};
// Every voice the fake made since the last reset, in creation order.
std::vector<FakeVoiceRecord*> FakeXAudio2Voices();
// Ends every queued buffer of every live source voice in order, calling
// OnBufferEnd (and OnStreamEnd after an end-of-stream buffer) on this
// thread; the number of buffers ended.
int32_t FakeXAudio2FinishBuffers();

} // namespace platform
